#pragma once
// The renderer's user-interface thread: the thread that started the engine
// and runs the GLib main loop (the GTK loop). Every GTK and WebKit call
// happens there; calls that come from other threads are queued onto the
// loop's default main context in the order they were made.

#include <functional>

namespace webkitplugin {

class UiThread {
public:
    UiThread() = delete;

    // Makes the calling thread the user-interface thread.
    static void bindToCurrentThread();
    static bool isCurrent();
    // Runs the task at once on the user-interface thread, else queues it.
    static void run(std::function<void()> task);
    // Queues the task for the next turn of the loop, from any thread.
    static void post(std::function<void()> task);
};

} // namespace webkitplugin
