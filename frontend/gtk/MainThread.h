#pragma once
// Hands work to the GLib main loop's thread (the GTK thread). post() may be
// called from any thread; the task runs once on the main loop, in the order
// of posting, and is dropped unrun if the loop's context is destroyed first.

#include <functional>

namespace zkfrontend {

void postToMainThread(std::function<void()> task);

// Runs pending main-loop work until `done` answers true or the time runs
// out; for tests and start-up waits on the main thread. True when done.
bool runMainLoopUntil(const std::function<bool()>& done, int timeoutMilliseconds);

} // namespace zkfrontend
