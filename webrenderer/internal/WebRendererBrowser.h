#pragma once
// One off-screen browser as the client holds it (IWebRendererBrowser). It
// keeps the held-button flags and hands every call to its view host on the
// user-interface thread: at once when called there, queued in call order
// otherwise. Calls are made by one thread at a time (the owner's).

#include "objectpath/textures/WebRendererInterface.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace webkitplugin {

class WebEngine;
class WebViewHost;

class WebRendererBrowser final : public IWebRendererBrowser {
public:
    // The two moments at which a mute request takes effect.
    static constexpr std::chrono::milliseconds kMuteDelays[] = {std::chrono::milliseconds(100),
                                                                std::chrono::milliseconds(1000)};

    explicit WebRendererBrowser(std::shared_ptr<WebEngine> engine);
    ~WebRendererBrowser();
    WebRendererBrowser(const WebRendererBrowser&) = delete;
    WebRendererBrowser& operator=(const WebRendererBrowser&) = delete;

    // Closes the view (no owner call follows once this returns) and frees
    // the browser.
    void destroy() override;
    void initialize(const char* url, int width, int height, IBrowserCallbacks* callbacks) override;
    void resize(int width, int height) override;
    // Shows nothing new: an owner that wants another page makes a new browser.
    void navigate(const char* url) override;
    void sendMouseDown(int button, int x, int y, int clickCount) override;
    void sendMouseUp(int button, int x, int y, int clickCount) override;
    int sendMouseMoved(int x, int y) override;
    int sendMouseWheel(int x, int y, int deltaX, int deltaY) override;
    void sendKeyEvent(const KeyEvent& event) override;
    void setMuted(bool muted) override;

    int heldButtons() const { return held_.load(); }
    // The view host (null before initialize); for tests and diagnostics.
    std::shared_ptr<WebViewHost> host() const;

private:
    std::shared_ptr<WebEngine> engine_;
    mutable std::mutex mutex_; // host_ only
    std::shared_ptr<WebViewHost> host_;
    std::atomic<int> held_{0};
};

} // namespace webkitplugin
