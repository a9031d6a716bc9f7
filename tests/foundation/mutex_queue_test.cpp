/*
 * Checks a mutex with its scoped guard, and a blocking queue, with real threads. The guard's tests
 * ask from a second thread whether the mutex is free, before and after ownership moves between
 * guards. The queue's tests lead from plain order through timed waits to stopping, restarting and
 * many producers and consumers at once. A get() that returns false only says that it brought no
 * element, so consumers pair it with a flag of their own: the owner sets the flag, stops the
 * queue, joins, and restarts only then.
 */
#include "foundation/BlockingQueue.h"
#include "foundation/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <thread>
#include <vector>

namespace {

using IntQueue = zk::util::BlockingQueue_Pthreads<std::queue<int>>;
using Clock = std::chrono::steady_clock;

// Asks from another thread, so that the answer does not depend on
// recursion rules.
bool tryLockFromOtherThread(ZKMutex& mutex)
{
    // A plain bool is enough, as join() puts the thread's write before the read below.
    bool locked = false;
    std::thread([&] {
        locked = mutex.tryLock();
        // The probe leaves the mutex as it found it, and the thread that locked it is the one that
        // unlocks.
        if (locked)
            mutex.unlock();
    }).join();
    return locked;
}

TEST(ZKMutex, TryLock)
{
    ZKMutex mutex;
    EXPECT_TRUE(tryLockFromOtherThread(mutex));
    ASSERT_TRUE(mutex.tryLock());
    EXPECT_FALSE(tryLockFromOtherThread(mutex));
    mutex.unlock();
    EXPECT_TRUE(tryLockFromOtherThread(mutex));
    mutex.lock();
    EXPECT_FALSE(tryLockFromOtherThread(mutex));
    mutex.unlock();
}

TEST(ZKMutexLock, HoldsForItsScope)
{
    ZKMutex mutex;
    {
        ZKMutex::Lock lock(mutex);
        EXPECT_TRUE(lock.ownsLock());
        EXPECT_FALSE(tryLockFromOtherThread(mutex));
    }
    EXPECT_TRUE(tryLockFromOtherThread(mutex));
}

TEST(ZKMutexLock, MoveConstructionUnlocksOnceAtTheEndOfTheSecondGuard)
{
    ZKMutex mutex;
    {
        // Declared outside the inner block so that it outlives the guard it takes the lock from.
        std::unique_ptr<ZKMutex::Lock> second;
        {
            ZKMutex::Lock first(mutex);
            second = std::make_unique<ZKMutex::Lock>(std::move(first));
            EXPECT_FALSE(first.ownsLock());
            EXPECT_TRUE(second->ownsLock());
        } // the moved-from guard ends and must not unlock
        EXPECT_FALSE(tryLockFromOtherThread(mutex));
    }
    EXPECT_TRUE(tryLockFromOtherThread(mutex));
}

ZKMutex::Lock lockAndReturn(ZKMutex& mutex)
{
    ZKMutex::Lock lock(mutex);
    // Whether the compiler builds the guard in place or moves it, the mutex must still be locked
    // when the caller gets it.
    return lock;
}

TEST(ZKMutexLock, CanBeReturnedFromAFunction)
{
    ZKMutex mutex;
    {
        ZKMutex::Lock lock = lockAndReturn(mutex);
        EXPECT_FALSE(tryLockFromOtherThread(mutex));
    }
    EXPECT_TRUE(tryLockFromOtherThread(mutex));
}

TEST(ZKMutexLock, MoveAssignmentReleasesTheOldMutexAndTakesTheNew)
{
    ZKMutex a;
    ZKMutex b;
    {
        ZKMutex::Lock holdsA(a);
        {
            ZKMutex::Lock holdsB(b);
            // The assignment has to unlock a before it takes over b, or nobody would be left to
            // unlock a. The checks below run while holdsA still lives, so a can only be free
            // because of this line.
            holdsA = std::move(holdsB);
            EXPECT_FALSE(holdsB.ownsLock());
        }
        EXPECT_TRUE(tryLockFromOtherThread(a));
        EXPECT_FALSE(tryLockFromOtherThread(b));
    }
    EXPECT_TRUE(tryLockFromOtherThread(b));
}

TEST(BlockingQueue, ElementsComeOutInOrderWithoutWaiting)
{
    IntQueue queue;
    for (int i = 0; i < 5; ++i)
        queue.put(i);
    for (int i = 0; i < 5; ++i) {
        int out = -1;
        ASSERT_TRUE(queue.get(&out));
        EXPECT_EQ(out, i);
    }
    int out = -1;
    EXPECT_FALSE(queue.get(&out, 0));
    // A get() that fails leaves the caller's variable untouched.
    EXPECT_EQ(out, -1);
}

TEST(BlockingQueue, MovesAndCopiesElements)
{
    // A unique_ptr cannot be copied, so this compiles only if elements are moved in and out; the
    // const task below can only be copied in.
    zk::util::BlockingQueue_Pthreads<std::queue<std::unique_ptr<int>>> queue;
    queue.put(std::make_unique<int>(7));
    std::unique_ptr<int> out;
    ASSERT_TRUE(queue.get(&out));
    EXPECT_EQ(*out, 7);

    zk::util::BlockingQueue_Pthreads<std::queue<std::function<void()>>> tasks;
    int calls = 0;
    const std::function<void()> task = [&] { ++calls; };
    tasks.put(task);
    std::function<void()> taken;
    ASSERT_TRUE(tasks.get(&taken, 10));
    taken();
    EXPECT_EQ(calls, 1);
}

TEST(BlockingQueue, ElementsLeftAtDestructionAreDestroyed)
{
    auto shared = std::make_shared<int>(1);
    {
        zk::util::BlockingQueue_Pthreads<std::queue<std::shared_ptr<int>>> queue;
        queue.put(shared);
        queue.put(shared);
        // Three owners: the local pointer and the two queued copies.
        EXPECT_EQ(shared.use_count(), 3);
    }
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(BlockingQueue, TimedGetWithZeroReturnsAtOnce)
{
    IntQueue queue;
    int out = 0;
    const auto start = Clock::now();
    EXPECT_FALSE(queue.get(&out, 0));
    // A wide bound, meant to tell returning from waiting and not to measure the delay, so a busy
    // machine does not fail it.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// The deadline carries nanoseconds over into seconds: an unnormalised
// deadline made the wait fail at once for most start times.
TEST(BlockingQueue, TimedGetWaitsTheWholeTimeOnAnEmptyQueue)
{
    IntQueue queue;
    // With 999 ms the sum passes a full second unless the start lies in the first millisecond of
    // one; with 100 ms only if it lies in the last tenth. The two thus cover both a deadline with
    // a carry and one without.
    for (unsigned long ms : {100ul, 999ul}) {
        SCOPED_TRACE(ms);
        int out = 0;
        const auto start = Clock::now();
        EXPECT_FALSE(queue.get(&out, ms));
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms));
    }
}

TEST(BlockingQueue, TimedGetReturnsAnElementThatArrivesWhileWaiting)
{
    IntQueue queue;
    std::thread producer([&] {
        // The pause makes it likely that get() is already waiting when the element arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.put(42);
    });
    int out = 0;
    // Generous: a wait may end spuriously, so try a few times.
    bool got = false;
    for (int attempt = 0; attempt < 100 && !got; ++attempt)
        got = queue.get(&out, 10000);
    producer.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(out, 42);
}

TEST(BlockingQueue, HugeTimeoutDoesNotOverflowTheDeadline)
{
    IntQueue queue;
    queue.put(1);
    int out = 0;
    // The largest unsigned long, first with an element ready, then below on an empty queue. There
    // a deadline wrapped into the past would end each wait at once, and the hundred attempts would
    // likely be used up before the element comes.
    EXPECT_TRUE(queue.get(&out, ~0ul));
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.put(2);
    });
    bool got = false;
    for (int attempt = 0; attempt < 100 && !got; ++attempt)
        got = queue.get(&out, ~0ul);
    producer.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(out, 2);
}

TEST(BlockingQueue, OwnerBroadcastWakesABlockedConsumerWithFalse)
{
    IntQueue queue;
    std::atomic<bool> returned{false};
    // Starts as true, so that the false checked at the end must come from get().
    bool result = true;
    std::thread consumer([&] {
        int out = 0;
        result = queue.get(&out);
        returned = true;
    });
    // The consumer may not be waiting yet: broadcast until it returns.
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (!returned && Clock::now() < limit) {
        // The queue's own mutex and condition are used directly, with no element put and no stop,
        // so get() must return false on a bare wake-up.
        pthread_mutex_lock(&queue.mutex);
        pthread_cond_broadcast(&queue.condition);
        pthread_mutex_unlock(&queue.mutex);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    consumer.join();
    EXPECT_FALSE(result);
}

TEST(BlockingQueue, StopWakesEveryWaitingConsumerAndLaterGetsReturnAtOnce)
{
    IntQueue queue;
    std::vector<std::future<bool>> results;
    for (int i = 0; i < 4; ++i)
        results.push_back(std::async(std::launch::async, [&] {
            int out = 0;
            return queue.get(&out);
        }));
    // Some consumers may not have reached get() yet. The stop is remembered, so they return false
    // as well instead of waiting for a signal already gone.
    queue.stop();
    for (auto& result : results)
        EXPECT_FALSE(result.get());
    EXPECT_TRUE(queue.isStopped());
    int out = 0;
    EXPECT_FALSE(queue.get(&out));
    // Queued elements can still be taken after a stop.
    queue.put(5);
    EXPECT_TRUE(queue.get(&out));
    EXPECT_EQ(out, 5);
    queue.restart();
    EXPECT_FALSE(queue.isStopped());
}

// The owner pattern of the object path's threads, started and stopped many
// times. A stop that lands between the consumer's flag test and its wait
// must still end the consumer (a lost wake-up would hang the join).
TEST(BlockingQueue, StopAndJoinNeverHangs)
{
    IntQueue queue;
    for (int cycle = 0; cycle < 500; ++cycle) {
        std::atomic<bool> stopping{false};
        std::atomic<int> handled{0};
        std::thread consumer([&] {
            while (!stopping.load()) {
                int out = 0;
                if (queue.get(&out))
                    ++handled;
            }
        });
        if (cycle % 2 == 0)
            queue.put(cycle);
        // The flag goes first, so that a consumer woken by stop() finds it set and leaves its
        // loop.
        stopping = true;
        queue.stop();
        consumer.join();
        int leftover = 0;
        // In even cycles the consumer may see the flag before it takes the element; what is left
        // must not reach the next cycle.
        while (queue.get(&leftover, 0)) {
        }
        // Only after the join: an earlier restart could let the consumer miss the stop and wait
        // again. Without any restart, later cycles would never wait at all.
        queue.restart();
    }
    SUCCEED();
}

TEST(BlockingQueue, ManyProducersAndConsumersDeliverEachElementOnce)
{
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 2000;
    IntQueue queue;
    std::atomic<bool> stopping{false};
    std::mutex seenMutex;
    // A multiset keeps duplicates, so an element delivered twice is seen.
    std::multiset<int> seen;
    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; ++c) {
        consumers.emplace_back([&] {
            for (;;) {
                int out = 0;
                if (queue.get(&out)) {
                    std::lock_guard lock(seenMutex);
                    seen.insert(out);
                } else if (stopping.load()) {
                    return;
                }
            }
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i)
                queue.put(p * kPerProducer + i);
        });
    }
    for (auto& producer : producers)
        producer.join();
    // Let the consumers drain, then stop them.
    const auto limit = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        {
            std::lock_guard lock(seenMutex);
            // After the time limit the loop ends too, and the size check below reports what is
            // missing.
            if (seen.size() == kProducers * kPerProducer || Clock::now() > limit)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stopping = true;
    queue.stop();
    for (auto& consumer : consumers)
        consumer.join();
    // No lock is needed any more, as all consumers have been joined.
    ASSERT_EQ(seen.size(), static_cast<size_t>(kProducers * kPerProducer));
    int expected = 0;
    // The multiset is sorted, so with 8000 values each must equal its position; a lost and a
    // doubled element cannot cancel out.
    for (int value : seen)
        EXPECT_EQ(value, expected++);
}

} // namespace
