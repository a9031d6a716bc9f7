#include "webrenderer/internal/UiThread.h"

#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>

namespace webkitplugin {

namespace {

std::atomic<std::thread::id> uiThread{};

using Task = std::function<void()>;

gboolean runTask(gpointer data)
{
    Task& task = *static_cast<Task*>(data);
    if (task)
        task();
    return G_SOURCE_REMOVE;
}

void freeTask(gpointer data)
{
    std::unique_ptr<Task> owned(static_cast<Task*>(data));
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
    auto owned = std::make_unique<Task>(std::move(task));
    GSource* source = g_idle_source_new();
    // Ahead of redraws and idle work, in the order queued.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runTask, owned.release(), freeTask);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

} // namespace webkitplugin
