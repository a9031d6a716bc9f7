#pragma once
// Hands work to the GLib main loop's thread in the order it was posted, and
// runs it a slice at a time: at most kBudgetMicroseconds of tasks per turn
// of the loop. Work posted runs at the default priority, as any posted
// task; what a slice leaves over runs below the priority of GTK's frames,
// so that a burst of work (a crowd entering a world) never keeps the window
// from drawing for longer than a slice. After each slice that ran tasks, `afterSlice` runs once
// (to show what the tasks changed together).
//
// Threads: post() from any thread; the tasks and afterSlice run on the main
// loop's thread. Made and destroyed on that thread; tasks not yet run when
// it goes are dropped.

#include <functional>
#include <memory>

namespace zkfrontend {

class MainLoopQueue {
public:
    static constexpr long kBudgetMicroseconds = 8000; // half a frame at 60 Hz

    explicit MainLoopQueue(std::function<void()> afterSlice = nullptr);
    ~MainLoopQueue();
    MainLoopQueue(const MainLoopQueue&) = delete;
    MainLoopQueue& operator=(const MainLoopQueue&) = delete;

    void post(std::function<void()> task);

private:
    struct Shared;
    static void schedule(const std::shared_ptr<Shared>& shared, int priority);
    static int runSlice(void* data); // a GSourceFunc
    std::shared_ptr<Shared> shared_;
};

} // namespace zkfrontend
