#pragma once
// Paces a view's frames on a GLib main context. A frame is due an interval
// after the last one began and waits, at a priority below GTK's repainting,
// until nothing more urgent is ready. Work at the default priority that keeps
// coming (a stream of cell answers while a world is entered, input) would
// hold it off for as long as it lasts, so a frame kept waiting
// kLongestWaitMilliseconds past its due time (or as long as the last frame
// took, if longer: that work keeps at least half the loop) is drawn at the
// default priority instead: GLib dispatches every ready source of the most
// urgent priority in one pass, so it comes between two of that work's
// dispatches. While other work waits on the loop for the frames to let it
// through (a world's answers handed over a slice at a time), slow frames
// take a smaller share: an overdue frame then waits kWaitingWorkShare times
// as long as the last frame took, up to kLongestWaitWhileWorkWaits, and as
// before as soon as nothing waits.
//
// Threads: the thread that iterates the context; the frame runs there.

#include <cstdint>
#include <functional>
#include <utility>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace zk {

class FramePacer {
public:
    // Below GTK's repainting (GDK_PRIORITY_REDRAW, 120) and input: a view
    // that cannot keep up with its rate has a frame due all the time, and at
    // the default priority it would starve the repainting of every other
    // widget. Above GTK's idle work (a tree view measuring its rows in 30 ms
    // turns at 125 while a long list fills): behind it a frame would wait
    // until overdue and then run at the default priority, in one pass with
    // whatever else waited as long. Below what a slice of the network's
    // answers left (121): above it, a frame due all the time would hold a
    // world's answers back until they were overdue; an overdue frame comes
    // between two slices instead.
    static constexpr int kFramePriority = 122;
    // How long a due frame waits for more urgent work at most, unless the
    // last frame took longer.
    static constexpr int kLongestWaitMilliseconds = 50;
    // While work waits: how many times as long as the last frame an overdue
    // frame waits (a frame of 100 ms then takes a quarter of the loop, not
    // half), and the longest it waits for that reason, so that the view
    // still moves a few times a second.
    static constexpr int kWaitingWorkShare = 3;
    static constexpr int kLongestWaitWhileWorkWaits = 400;

    // frame draws one frame. context null: the thread's default context.
    FramePacer(GMainContext* context, std::function<void()> frame);
    ~FramePacer();
    FramePacer(const FramePacer&) = delete;
    FramePacer& operator=(const FramePacer&) = delete;

    // A frame every interval milliseconds (at least 1) from now on, the
    // first an interval from now.
    void start(int intervalMilliseconds);
    void stop();
    // The interval in milliseconds; 0 while stopped.
    int interval() const { return interval_; }

    // Whether other work waits on the loop for the frames (null: never).
    // Asked at every turn of the loop.
    void setWorkWaiting(std::function<bool()> waiting) { workWaiting_ = std::move(waiting); }

    // Draws a frame now and counts the next ones from it. (The sources'
    // dispatch; a frame drawn outside the pacer need not come here.)
    void drawFrame();

    // When the frame is overdue, by what waits now (GLib's monotonic
    // microseconds).
    std::int64_t overdueAt() const;

private:
    // Times in GLib's monotonic microseconds.
    void schedule(std::int64_t frameStart, std::int64_t frameEnd);
    // How long an overdue frame waits past its due time.
    std::int64_t overdueWait(bool workWaiting) const;

    GMainContext* context_;
    std::function<void()> frame_;
    GSource* due_ = nullptr;     // at kFramePriority
    GSource* overdue_ = nullptr; // at the default priority
    int interval_ = 0;
    std::function<bool()> workWaiting_;
    std::int64_t lastFrame_ = 0; // how long the last frame took
    std::int64_t waitFrom_ = 0;  // its due time, or its end if later
};

} // namespace zk
