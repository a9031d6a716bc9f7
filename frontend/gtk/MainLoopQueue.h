#pragma once
// Hands work to the GLib main loop's thread in the order it was posted, and
// runs it a slice at a time: at most kBudgetMicroseconds of tasks per turn
// of the loop. Work posted runs at the default priority, as any posted
// task; what a slice leaves over waits below the priority of GTK's frames
// and the view's (above GTK's idle work), so that a burst of work (a crowd entering a world) never
// keeps the window from drawing for longer than a slice. A view that cannot
// keep up with its frame rate has a frame due all the time, and below it the
// rest would never run: what waited kLongestWaitMilliseconds (or as long as
// the last slice took, if longer: the frames keep at least half the loop)
// runs at the default priority instead. After each slice that ran tasks,
// `afterSlice` runs once (to show what the tasks changed together).
//
// Threads: post() from any thread; the tasks and afterSlice run on the main
// loop's thread (the default GMainContext). Made and destroyed on that
// thread; tasks not yet run when it goes are dropped.

#include <functional>
#include <memory>

namespace zkfrontend {

class MainLoopQueue {
public:
    static constexpr long kBudgetMicroseconds = 8000; // half a frame at 60 Hz
    // How long what a slice left waits for the frames at most, unless the
    // slice took longer.
    static constexpr long kLongestWaitMilliseconds = 50;

    explicit MainLoopQueue(std::function<void()> afterSlice = nullptr);
    ~MainLoopQueue();
    MainLoopQueue(const MainLoopQueue&) = delete;
    MainLoopQueue& operator=(const MainLoopQueue&) = delete;

    void post(std::function<void()> task);

private:
    struct Shared;
    struct Leftover;
    static void schedule(const std::shared_ptr<Shared>& shared);
    static void scheduleLeftover(const std::shared_ptr<Shared>& shared, long sliceMicroseconds);
    static int runPosted(void* data);   // a GSourceFunc
    static int runLeftover(void* data); // a GSourceFunc
    // Runs tasks for one slice and schedules what it left.
    static void runSlice(const std::shared_ptr<Shared>& shared);
    std::shared_ptr<Shared> shared_;
};

} // namespace zkfrontend
