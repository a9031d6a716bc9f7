#pragma once

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <type_traits>
#include <utility>

namespace zk::util {

namespace detail {
// The element type of a queue-like container; void for containers without
// one (owners that manage such a container never call put or get).
template <typename Container, typename = void>
struct QueueElement {
    using type = void;
};
template <typename Container>
struct QueueElement<Container, std::void_t<typename Container::value_type>> {
    using type = typename Container::value_type;
};
} // namespace detail

// A container coupled with a mutex and a condition variable so that consumer
// threads can wait for work. Container is a first-in first-out queue
// (push/front/pop, e.g. std::queue over std::deque) for put() and get(); owners
// with another container (the URL-keyed download queue) lock `mutex`, work on
// `queue` and signal `condition` themselves.
//
// Shutdown: the owner sets its own stop flag and then calls stop(). stop()
// marks the queue stopped and broadcasts while holding the mutex, and get()
// checks that mark under the same mutex before it waits, so a consumer that
// tested its flag just before the stop can never sleep through the wake-up.
// Owners that wait on `condition` themselves must test `stopped` under
// `mutex` before waiting, for the same reason.
template <typename Container>
class BlockingQueue_Pthreads {
public:
    using value_type = typename detail::QueueElement<Container>::type;

    BlockingQueue_Pthreads()
    {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        // Timed waits measure against the monotonic clock, so setting the wall
        // clock neither cuts a wait short nor stretches it.
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        pthread_cond_init(&condition, &attributes);
        pthread_condattr_destroy(&attributes);
        pthread_mutex_init(&mutex, nullptr);
    }

    // Consumers must have stopped waiting before the queue is destroyed;
    // elements still queued are destroyed with it.
    ~BlockingQueue_Pthreads()
    {
        pthread_cond_destroy(&condition);
        pthread_mutex_destroy(&mutex);
    }

    BlockingQueue_Pthreads(const BlockingQueue_Pthreads&) = delete;
    BlockingQueue_Pthreads& operator=(const BlockingQueue_Pthreads&) = delete;

    // Appends at the back and wakes one waiting consumer; never blocks beyond
    // the mutex.
    template <typename U>
    void put(U&& element)
    {
        pthread_mutex_lock(&mutex);
        queue.push(std::forward<U>(element));
        pthread_mutex_unlock(&mutex);
        pthread_cond_signal(&condition);
    }

    // Takes the front element. On an empty queue waits once; false (out
    // untouched) when that wait ends without an element: a stop, a spurious
    // wake-up, or another consumer took it. Callers loop and check their own
    // stop flag after each false.
    bool get(value_type* out) { return getUntil(out, nullptr); }

    // As get(out), but waits at most `milliseconds`; 0 returns at once,
    // without a (system) call to wait on a deadline already past: frames
    // poll their task queues this way.
    bool get(value_type* out, unsigned long milliseconds)
    {
        if (milliseconds == 0) {
            pthread_mutex_lock(&mutex);
            const bool taken = takeFrontLocked(out);
            pthread_mutex_unlock(&mutex);
            return taken;
        }
        const timespec deadline = deadlineAfter(milliseconds);
        return getUntil(out, &deadline);
    }

    // Marks the queue stopped and wakes every waiting consumer. From then on
    // get() on an empty queue returns false at once; queued elements can
    // still be taken.
    void stop()
    {
        pthread_mutex_lock(&mutex);
        stopped = true;
        pthread_cond_broadcast(&condition);
        pthread_mutex_unlock(&mutex);
    }

    // Clears the stop mark so that the queue can serve new consumers.
    void restart()
    {
        pthread_mutex_lock(&mutex);
        stopped = false;
        pthread_mutex_unlock(&mutex);
    }

    // How many elements are queued now (containers with size()).
    auto size() const
    {
        pthread_mutex_lock(&mutex);
        const auto count = queue.size();
        pthread_mutex_unlock(&mutex);
        return count;
    }

    bool isStopped()
    {
        pthread_mutex_lock(&mutex);
        const bool result = stopped;
        pthread_mutex_unlock(&mutex);
        return result;
    }

    // Open to owners that manage the container themselves; guard with mutex.
    Container queue;
    pthread_cond_t condition;
    mutable pthread_mutex_t mutex; // also locked by the const size()
    bool stopped = false;

private:
    static constexpr long kNanosPerSecond = 1000000000L;

    static timespec deadlineAfter(unsigned long milliseconds)
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const unsigned long seconds = milliseconds / 1000;
        timespec deadline = now;
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= kNanosPerSecond) {
            deadline.tv_nsec -= kNanosPerSecond;
            deadline.tv_sec += 1;
        }
        // Saturate instead of overflowing on absurdly long waits.
        constexpr auto kMaxSeconds = std::numeric_limits<time_t>::max();
        if (seconds > static_cast<unsigned long>(kMaxSeconds - deadline.tv_sec))
            deadline.tv_sec = kMaxSeconds;
        else
            deadline.tv_sec += static_cast<time_t>(seconds);
        return deadline;
    }

    bool takeFrontLocked(value_type* out)
    {
        if (queue.empty())
            return false;
        *out = std::move(queue.front());
        queue.pop();
        return true;
    }

    bool getUntil(value_type* out, const timespec* deadline)
    {
        pthread_mutex_lock(&mutex);
        bool taken = takeFrontLocked(out);
        if (!taken && !stopped) {
            const int result = deadline ? pthread_cond_timedwait(&condition, &mutex, deadline)
                                        : pthread_cond_wait(&condition, &mutex);
            // Exactly one wait per call: an error, a time-out or a wake-up
            // that finds nothing yields false.
            if (result == 0)
                taken = takeFrontLocked(out);
        }
        pthread_mutex_unlock(&mutex);
        return taken;
    }
};

} // namespace zk::util
