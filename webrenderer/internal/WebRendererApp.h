#pragma once
// The renderer application (IWebRendererApp) on WebKitGTK: the engine runs
// inside the client's process on the GTK main loop, which is also the
// application's message loop; WebKit starts its own page and network
// processes, so no helper program is involved. Main thread (the thread
// that created it), except createBrowser(), which any thread may call.

#include "objectpath/textures/WebRendererInterface.h"

#include <memory>

namespace webkitplugin {

class WebEngine;

class WebRendererApp final : public IWebRendererApp {
public:
    // Null, with the reason in the log, when the engine cannot start
    // (no display, no cache folder).
    static IWebRendererApp* create(const Settings& settings);

    explicit WebRendererApp(std::shared_ptr<WebEngine> engine, IWebRendererCallbacks* callbacks);
    ~WebRendererApp() override;

    // Closes every browser's view and lets the engine go, then frees the app.
    void destroy() override;
    IWebRendererBrowser* createBrowser() override;
    // Runs the GTK main loop until quitMessageLoop(); then logs
    // "Web page loop stopped" (debug).
    void runMessageLoop() override;
    // Nothing: the engine's work happens inside the main loop.
    void doWork() override {}
    void quitMessageLoop() override;

    const std::shared_ptr<WebEngine>& engine() const { return engine_; }

private:
    std::shared_ptr<WebEngine> engine_;
    IWebRendererCallbacks* callbacks_; // kept, never called: the engine asks for no message-pump work
};

} // namespace webkitplugin
