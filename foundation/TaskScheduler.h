#pragma once

#include "foundation/Mutex.h"
#include "foundation/TagHandler.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace zk {

// Runs one-shot tasks at a given time on the thread that calls run(). Times
// are absolute values of the caller's clock (the frame clock's whole
// milliseconds); the scheduler never reads a clock itself.
class TaskScheduler {
public:
    class ITask {
    public:
        virtual ~ITask() = default;
        virtual void operator()() = 0;
    };

    // Returned by run() when no task is pending.
    static constexpr unsigned long kNothingPending = 1000;

    TaskScheduler() = default;
    // Deletes the tasks that never ran.
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    // Takes ownership of the task (null is ignored). Any thread.
    void schedule(unsigned long time, ITask* task);

    // Runs, on the calling thread and without the lock held, every task due
    // at or before `now` (earliest first; equal times in task address order),
    // deleting each after it ran; tasks they schedule for `now` or earlier
    // run in the same call. Returns the due time of the earliest task still
    // pending, or kNothingPending.
    unsigned long run(unsigned long now);

private:
    using Entry = std::pair<std::uint64_t, ITask*>;
    // Orders the heap as a min-heap on (time, address).
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const;
    };

    std::vector<Entry> m_heap;
    ZKMutex m_mutex;
};

} // namespace zk
