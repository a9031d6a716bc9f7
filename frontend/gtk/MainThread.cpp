/*
 * Moves each posted function onto the heap and gives it to GLib as a one-shot idle source of the
 * default context, and turns that same context by hand for callers that must wait for a condition.
 */
#include "frontend/gtk/MainThread.h"

#include <memory>

#include <glib.h>

namespace zkfrontend {
namespace {

using Task = std::function<void()>;

gboolean runTask(gpointer data)
{
    (*static_cast<Task*>(data))();
    return G_SOURCE_REMOVE;
}

void dropTask(gpointer data)
{
    std::unique_ptr<Task> owned(static_cast<Task*>(data));
}

} // namespace

void postToMainThread(std::function<void()> task)
{
    auto owned = std::make_unique<Task>(std::move(task));
    // GLib owns the task from here; dropTask frees it after it ran.
    g_idle_add_full(G_PRIORITY_DEFAULT, runTask, owned.release(), dropTask);
}

bool runMainLoopUntil(const std::function<bool()>& done, int timeoutMilliseconds)
{
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeoutMilliseconds) * 1000;
    while (!done()) {
        if (g_get_monotonic_time() >= end)
            return false;
        // Does not block; with nothing pending, a millisecond's sleep spares the processor.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
    return true;
}

} // namespace zkfrontend
