#pragma once
// The world's render-task queue: work that other threads (loader threads,
// objects, textures, network events) hand to the frame. The frame runs the
// queued tasks at the start of its simulation step, within a time budget.
//
// Textures hold the queue by shared pointer and may outlive the world; once
// the world has closed the queue, a task handed to it runs at once on the
// calling thread (by then only releases of device objects remain, and the
// world's teardown runs on the render thread).
//
// Threads: post from any thread; runTasks and close on the render thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "foundation/Mutex.h"
#include "objectpath/textures/RenderTaskQueue.h"

namespace zk {

class WorldTaskQueue final : public zk::engine::IRenderTaskQueue {
public:
    // More than this many whole milliseconds of tasks end a batch.
    static constexpr std::uint64_t kBudgetMilliseconds = 10;

    using Clock = std::uint64_t (*)(); // whole milliseconds

    // clock: the time source of the budget (the system clock by default).
    explicit WorldTaskQueue(Clock clock = nullptr);

    void runOnRenderThread(std::function<void()> task) override;

    // Runs queued tasks front first, each taken out of the queue before it
    // runs and with no lock held (a task may queue further tasks, which run
    // in the same call when the budget allows). At least one task runs; the
    // batch ends once more than the budget has passed, also while the
    // application is not active: its frames are rarer, but each one holds
    // the main loop, and with it every window, for as long as it runs. A
    // task that throws is reported in the log and the batch goes on.
    // Returns how many ran.
    size_t runTasks();
    // Every task, including those queued meanwhile, whatever the time;
    // stops after maxRounds passes over a queue that keeps refilling.
    size_t drain(int maxRounds);
    // From now on tasks run at once where they are handed in.
    void close();
    size_t size() const;
    // How many tasks were queued since the queue was made: a mark for
    // ranThrough().
    std::uint64_t queuedSoFar() const;
    // Render thread: the tasks queued before the mark was taken have all
    // run (tasks run in the order they were queued).
    bool ranThrough(std::uint64_t mark) const;

private:
    static void runGuarded(std::function<void()>& task);
    // budgeted: until more than the budget has passed; otherwise every task
    // queued before the call, and those they queue within the budget.
    size_t runBatch(bool budgeted);

    Clock clock_;
    mutable ZKMutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::uint64_t queued_ = 0; // tasks ever queued
    std::uint64_t taken_ = 0;  // of those, taken out to run
    bool closed_ = false;
};

} // namespace zk
