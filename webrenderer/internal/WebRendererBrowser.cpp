/*
 * Passes the owner's calls to the current view host through UiThread::run(). Each task captures a
 * shared pointer to the host it was made for, so a queued call stays valid when the host is
 * replaced or the browser destroyed. Held buttons are tracked on the calling side, so an event
 * carries the state at the moment of its call and not that of its later delivery. Without a host,
 * input is dropped and the cursor is the arrow.
 */
#include "webrenderer/internal/WebRendererBrowser.h"

#include "webrenderer/internal/CallbackGate.h"
#include "webrenderer/internal/InputMapping.h"
#include "webrenderer/internal/UiThread.h"
#include "webrenderer/internal/WebViewHost.h"

#include <string>
#include <utility>

namespace webkitplugin {

namespace {

void closeHost(const std::shared_ptr<WebViewHost>& host)
{
    if (!host)
        return;
    // Closed here, so that no owner call can follow, whatever thread this is;
    // the view itself goes on the user-interface thread.
    host->gate()->close();
    UiThread::run([host] { host->close(); });
}

} // namespace

WebRendererBrowser::WebRendererBrowser(std::shared_ptr<WebEngine> engine) : engine_(std::move(engine)) {}

WebRendererBrowser::~WebRendererBrowser() = default;

std::shared_ptr<WebViewHost> WebRendererBrowser::host() const
{
    std::lock_guard lock(mutex_);
    return host_;
}

void WebRendererBrowser::destroy()
{
    std::unique_ptr<WebRendererBrowser> self(this);
    std::shared_ptr<WebViewHost> host;
    {
        // The lock covers only the hand-over. On the user-interface thread the closing runs right
        // here, and a call back into host() would block on a mutex still held.
        std::lock_guard lock(mutex_);
        host = std::move(host_);
    }
    closeHost(host);
}

void WebRendererBrowser::initialize(const char* url, int width, int height, IBrowserCallbacks* callbacks)
{
    auto host = std::make_shared<WebViewHost>(engine_, std::make_shared<CallbackGate>(callbacks));
    std::shared_ptr<WebViewHost> previous;
    {
        std::lock_guard lock(mutex_);
        // A second initialize() puts the new host in place first and then closes the old one,
        // whose callbacks stop at its own gate.
        previous = std::exchange(host_, host);
    }
    closeHost(previous);
    held_.store(0);
    // The address is copied, since url need not outlive this call while the task waits; null
    // becomes an empty address.
    UiThread::run([host, address = std::string(url ? url : ""), width, height] { host->open(address, width, height); });
}

void WebRendererBrowser::resize(int width, int height)
{
    if (auto target = host())
        UiThread::run([target, width, height] { target->resize(width, height); });
}

void WebRendererBrowser::navigate(const char*) {}

void WebRendererBrowser::sendMouseDown(int button, int x, int y, int)
{
    auto target = host();
    if (!target)
        return;
    // GDK reports the state from before the event: a left press with nothing held sends 0 and
    // leaves held_ at 16.
    const int before = held_.fetch_or(heldFlagForButton(button));
    UiThread::run([target, button, x, y, before] { target->mouseButton(button, true, x, y, before); });
}

void WebRendererBrowser::sendMouseUp(int button, int x, int y, int)
{
    auto target = host();
    if (!target)
        return;
    // A release still counts its own button: with left and right held (80), releasing left sends
    // 80 and leaves 64.
    const int before = held_.fetch_and(~heldFlagForButton(button));
    UiThread::run([target, button, x, y, before] { target->mouseButton(button, false, x, y, before); });
}

int WebRendererBrowser::sendMouseMoved(int x, int y)
{
    auto target = host();
    if (!target)
        return CURSOR_ARROW;
    const int held = held_.load();
    UiThread::run([target, x, y, held] { target->mouseMove(x, y, held); });
    // The kind the engine set last; the effect of this move may only show in the answer to a later
    // call.
    return target->cursorKind();
}

int WebRendererBrowser::sendMouseWheel(int x, int y, int deltaX, int deltaY)
{
    auto target = host();
    if (!target)
        return CURSOR_ARROW;
    UiThread::run([target, x, y, deltaX, deltaY] { target->mouseWheel(x, y, deltaX, deltaY); });
    return target->cursorKind();
}

void WebRendererBrowser::sendKeyEvent(const KeyEvent& event)
{
    if (auto target = host())
        UiThread::run([target, event] { target->key(event); });
}

void WebRendererBrowser::setMuted(bool muted)
{
    auto target = host();
    if (!target)
        return;
    UiThread::run([target, muted] {
        // Timers of an earlier request are not cancelled, but the newest request has the last
        // word, as its 1000 ms timer fires last.
        for (std::chrono::milliseconds delay : kMuteDelays)
            target->setMutedAfter(muted, delay);
    });
}

} // namespace webkitplugin
