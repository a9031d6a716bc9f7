/*
 * Each call to the owner tests the callbacks pointer and uses it under one lock, the same one
 * close() takes to clear it.
 */
#include "webrenderer/internal/CallbackGate.h"

namespace webkitplugin {

void CallbackGate::close()
{
    std::lock_guard lock(mutex_);
    callbacks_ = nullptr;
}

bool CallbackGate::isOpen() const
{
    // Only a snapshot: another thread may close the gate as soon as the lock is released.
    std::lock_guard lock(mutex_);
    return callbacks_ != nullptr;
}

bool CallbackGate::paint(const IBrowserCallbacks::Rect& rect, const void* bgra, int width, int height)
{
    std::lock_guard lock(mutex_);
    if (!callbacks_)
        return false;
    callbacks_->paintRect(&rect, 1, bgra, width, height);
    return true;
}

bool CallbackGate::beforeBrowse(const char* url, bool& cancel)
{
    std::lock_guard lock(mutex_);
    if (!callbacks_)
        return false;
    cancel = callbacks_->onBeforeBrowse(url);
    return true;
}

} // namespace webkitplugin
