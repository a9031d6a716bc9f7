#include "webrenderer/internal/UiThread.h"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace webkitplugin {

namespace {

using Task = std::function<void()>;

std::atomic<std::thread::id> uiThread{};

// Tasks wait in a queue of our own, under a lock of our own, so that the
// hand-over from the calling thread is plain to see (also for the race
// checker); the loop is only woken to drain it.
struct TaskQueue {
    std::mutex mutex;
    std::deque<Task> tasks;
    bool wakeQueued = false;
};

TaskQueue& queue()
{
    static TaskQueue instance;
    return instance;
}

gboolean drain(gpointer)
{
    std::deque<Task> batch;
    {
        TaskQueue& q = queue();
        std::lock_guard lock(q.mutex);
        batch.swap(q.tasks);
        q.wakeQueued = false;
    }
    // Tasks queued while these run wait for the next turn of the loop.
    for (Task& task : batch)
        if (task)
            task();
    return G_SOURCE_REMOVE;
}

} // namespace

void UiThread::bindToCurrentThread()
{
    uiThread.store(std::this_thread::get_id());
}

bool UiThread::isCurrent()
{
    return uiThread.load() == std::this_thread::get_id();
}

void UiThread::run(std::function<void()> task)
{
    if (isCurrent()) {
        if (task)
            task();
        return;
    }
    post(std::move(task));
}

void UiThread::post(std::function<void()> task)
{
    bool wake = false;
    {
        TaskQueue& q = queue();
        std::lock_guard lock(q.mutex);
        q.tasks.push_back(std::move(task));
        wake = !std::exchange(q.wakeQueued, true);
    }
    if (!wake)
        return;
    GSource* source = g_idle_source_new();
    // Ahead of redraws and idle work.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, nullptr, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

} // namespace webkitplugin
