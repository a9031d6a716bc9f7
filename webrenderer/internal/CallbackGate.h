#pragma once
// The one road from a view to its owner's IBrowserCallbacks. Closing it
// (any thread) waits for a call in progress and stops all later ones, which
// is what lets an owner free its callbacks as soon as the browser's
// destroy() returns. The lock is recursive because an owner may destroy its
// browser from inside one of its own callbacks.

#include "objectpath/textures/WebRendererInterface.h"

#include <mutex>

namespace webkitplugin {

class CallbackGate {
public:
    explicit CallbackGate(IBrowserCallbacks* callbacks) : callbacks_(callbacks) {}

    // Any thread; no call is in progress or will follow once this returns.
    void close();
    bool isOpen() const;

    // User-interface thread. False when the gate is closed (nothing called).
    bool paint(const IBrowserCallbacks::Rect& rect, const void* bgra, int width, int height);
    // User-interface thread. False when the gate is closed; otherwise
    // cancel holds the owner's answer.
    bool beforeBrowse(const char* url, bool& cancel);

private:
    mutable std::recursive_mutex mutex_;
    IBrowserCallbacks* callbacks_;
};

} // namespace webkitplugin
