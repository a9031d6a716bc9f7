/*
 * Keeps tasks first in, first out behind one mutex and runs each with the mutex released, so a
 * task may call the queue itself. Both runTasks and drain go through runBatch. The counters
 * queued_ and taken_ let a caller ask whether everything up to a mark has been taken out.
 */
#include "world/WorldTaskQueue.h"

#include <cstdio>
#include <exception>

#include "foundation/FrameClock.h"
#include "foundation/Log.h"

namespace zk {

WorldTaskQueue::WorldTaskQueue(Clock clock) : clock_(clock ? clock : &CTiming::sysGetCurrentTimeMilliseconds) {}

void WorldTaskQueue::runOnRenderThread(std::function<void()> task)
{
    if (!task)
        return;
    {
        // Testing closed_ and pushing under one lock means nothing enters the queue after close().
        // The lock ends before a task is run on the spot.
        ZKMutex::Lock lock(mutex_);
        if (!closed_) {
            tasks_.push_back(std::move(task));
            ++queued_;
            return;
        }
    }
    runGuarded(task);
}

void WorldTaskQueue::runGuarded(std::function<void()>& task)
{
    try {
        task();
    } catch (const std::exception& error) {
        LOG_ERROR("World: a render task failed: %s\n", error.what());
    } catch (...) {
        LOG_ERROR("World: a render task failed\n");
    }
}

size_t WorldTaskQueue::runTasks()
{
    return runBatch(true);
}

size_t WorldTaskQueue::runBatch(bool budgeted)
{
    size_t ran = 0;
    mutex_.lock();
    const std::uint64_t start = clock_();
    const size_t queuedBefore = tasks_.size();
    while (!tasks_.empty()) {
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        ++taken_;
        mutex_.unlock();
        runGuarded(task);
        // Destroying what the task captured may call back into the queue, which needs the mutex.
        task = nullptr; // destroyed before the lock is taken again
        ++ran;
        // Exactly 10 ms passed still goes on, 11 ends a budgeted batch. Draining with 3 tasks
        // queued runs all 3 before the time counts.
        const bool overBudget = clock_() - start > kBudgetMilliseconds;
        // Tasks queued during this call run only within the budget, also
        // when draining: a task that queues itself again cannot hold the
        // caller for ever.
        if (overBudget && (budgeted || ran >= queuedBefore))
            return ran;
        mutex_.lock();
    }
    mutex_.unlock();
    return ran;
}

size_t WorldTaskQueue::drain(int maxRounds)
{
    size_t ran = 0;
    for (int round = 0; round < maxRounds; ++round) {
        const size_t now = runBatch(false);
        if (now == 0)
            return ran;
        ran += now;
    }
    const size_t left = size();
    if (left > 0)
        LOG_WARNING("World: %zu render tasks kept queueing further tasks and were left\n", left);
    return ran;
}

void WorldTaskQueue::close()
{
    ZKMutex::Lock lock(mutex_);
    // Tasks already queued stay and still need runTasks or drain to run.
    closed_ = true;
}

size_t WorldTaskQueue::size() const
{
    ZKMutex::Lock lock(mutex_);
    return tasks_.size();
}

std::uint64_t WorldTaskQueue::queuedSoFar() const
{
    ZKMutex::Lock lock(mutex_);
    return queued_;
}

bool WorldTaskQueue::ranThrough(std::uint64_t mark) const
{
    ZKMutex::Lock lock(mutex_);
    return taken_ >= mark;
}

} // namespace zk
