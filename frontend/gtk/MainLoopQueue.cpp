#include "frontend/gtk/MainLoopQueue.h"

#include <deque>
#include <mutex>

#include <glib.h>

namespace zkfrontend {

struct MainLoopQueue::Shared {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool scheduled = false; // a slice is waiting on the loop
    bool alive = true;
    std::function<void()> afterSlice;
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
    schedule(shared_, G_PRIORITY_DEFAULT);
}

void MainLoopQueue::schedule(const std::shared_ptr<Shared>& shared, int priority)
{
    // The source holds the queue's state, so it may outlive the queue.
    g_idle_add_full(priority, runSlice, new std::shared_ptr<Shared>(shared),
                    [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
}

int MainLoopQueue::runSlice(void* data)
{
    const std::shared_ptr<Shared>& held = *static_cast<std::shared_ptr<Shared>*>(data);
    Shared& shared = *held;
    const gint64 end = g_get_monotonic_time() + kBudgetMicroseconds;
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
    // window draws between slices.
    if (more)
        schedule(held, G_PRIORITY_DEFAULT_IDLE);
    return G_SOURCE_REMOVE;
}

} // namespace zkfrontend
