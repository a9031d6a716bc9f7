#include "frontend/gtk/MainLoopQueue.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include <glib.h>

#include "world/FramePacer.h"

namespace zkfrontend {

namespace {

constexpr long kMicrosecondsPerMillisecond = 1000;
// What a slice left waits below the frames but above GTK's idle work (a tree
// view measuring its rows at GDK_PRIORITY_REDRAW + 5 while a long list
// fills): behind that it would wait until overdue and then run at the
// default priority in one pass with all else that waited as long. Apart from
// the network's leftovers (+ 1, ahead of the frames), so that the two never
// run in one pass.
constexpr int kLeftoverPriority = G_PRIORITY_HIGH_IDLE + 24;
static_assert(kLeftoverPriority > zk::FramePacer::kFramePriority, "a slice's leftover waits for the frames");

} // namespace

struct MainLoopQueue::Shared {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool scheduled = false; // a slice is waiting on the loop
    bool alive = true;
    std::function<void()> afterSlice;
};

// What a slice left, waiting on two sources of the loop: whichever comes
// first runs the next slice and removes both.
struct MainLoopQueue::Leftover {
    std::shared_ptr<Shared> shared;
    guint belowFrames = 0; // at kLeftoverPriority
    guint overdue = 0;     // at the default priority, once it waited too long
};

MainLoopQueue::MainLoopQueue(std::function<void()> afterSlice) : shared_(std::make_shared<Shared>())
{
    shared_->afterSlice = std::move(afterSlice);
}

MainLoopQueue::~MainLoopQueue()
{
    std::lock_guard lock(shared_->mutex);
    shared_->alive = false;
    shared_->tasks.clear();
}

void MainLoopQueue::post(std::function<void()> task)
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->tasks.push_back(std::move(task));
        if (shared_->scheduled)
            return;
        shared_->scheduled = true;
    }
    schedule(shared_);
}

// The sources hold the queue's state, so they may outlive the queue.
void MainLoopQueue::schedule(const std::shared_ptr<Shared>& shared)
{
    g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new std::shared_ptr<Shared>(shared),
                    [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
}

void MainLoopQueue::scheduleLeftover(const std::shared_ptr<Shared>& shared, long sliceMicroseconds)
{
    const auto leftover = std::make_shared<Leftover>();
    leftover->shared = shared;
    const GDestroyNotify drop = [](gpointer data) { delete static_cast<std::shared_ptr<Leftover>*>(data); };
    leftover->belowFrames = g_idle_add_full(kLeftoverPriority, runLeftover, new std::shared_ptr<Leftover>(leftover),
                                            drop);
    const long wait = std::max(kLongestWaitMilliseconds, sliceMicroseconds / kMicrosecondsPerMillisecond);
    leftover->overdue = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait), runLeftover,
                                           new std::shared_ptr<Leftover>(leftover), drop);
}

int MainLoopQueue::runPosted(void* data)
{
    runSlice(*static_cast<std::shared_ptr<Shared>*>(data));
    return G_SOURCE_REMOVE;
}

int MainLoopQueue::runLeftover(void* data)
{
    // A copy: removing the sources drops their holds.
    const std::shared_ptr<Leftover> leftover = *static_cast<std::shared_ptr<Leftover>*>(data);
    g_source_remove(leftover->belowFrames);
    g_source_remove(leftover->overdue);
    runSlice(leftover->shared);
    return G_SOURCE_REMOVE;
}

void MainLoopQueue::runSlice(const std::shared_ptr<Shared>& held)
{
    Shared& shared = *held;
    const gint64 start = g_get_monotonic_time();
    const gint64 end = start + kBudgetMicroseconds;
    bool ran = false;
    bool more = false;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(shared.mutex);
            more = shared.alive && !shared.tasks.empty();
            if (!more || (ran && g_get_monotonic_time() >= end)) {
                shared.scheduled = more;
                break;
            }
            task = std::move(shared.tasks.front());
            shared.tasks.pop_front();
        }
        task();
        ran = true;
    }
    bool alive = false;
    {
        std::lock_guard lock(shared.mutex);
        alive = shared.alive;
    }
    if (ran && alive && shared.afterSlice)
        shared.afterSlice();
    // What a slice left waits below the frames' priority, so that the
    // window draws between slices; not for ever, though.
    if (more)
        scheduleLeftover(held, static_cast<long>(g_get_monotonic_time() - start));
}

} // namespace zkfrontend
