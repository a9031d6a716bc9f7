/*
 * Ties the engine to the GTK main loop. create() needs a display first, then makes its caller the
 * user-interface thread, and only then starts the engine, which looks up GDK's default display.
 * Browsers share the engine with the app, and both quitting and shutting down are passed to the
 * user-interface thread.
 */
#include "webrenderer/internal/WebRendererApp.h"

#include "foundation/Log.h"
#include "objectpath/ObjectPath.h"
#include "webrenderer/internal/EngineRules.h"
#include "webrenderer/internal/UiThread.h"
#include "webrenderer/internal/WebEngine.h"
#include "webrenderer/internal/WebRendererBrowser.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace webkitplugin {

namespace {

constexpr const char* kBrowserCacheFolder = "browser";

std::string cacheFolderOf(const IWebRendererApp::Settings& settings)
{
    std::string folder = utf8FromUtf16(settings.cachePath, settings.cachePathLength);
    if (folder.empty())
        folder = ObjectPath::getCachePath() + kBrowserCacheFolder;
    return folder;
}

} // namespace

IWebRendererApp* WebRendererApp::create(const Settings& settings)
{
    if (!gtk_init_check(nullptr, nullptr)) {
        LOG_WARNING("Web pages off: no display for the web engine\n");
        return nullptr;
    }
    UiThread::bindToCurrentThread();
    std::shared_ptr<WebEngine> engine = WebEngine::start(cacheFolderOf(settings), chooseSandbox());
    if (!engine)
        return nullptr;
    // The caller receives a bare owning pointer; destroy() takes that ownership back.
    return std::make_unique<WebRendererApp>(std::move(engine), settings.callbacks).release();
}

WebRendererApp::WebRendererApp(std::shared_ptr<WebEngine> engine, IWebRendererCallbacks* callbacks)
    : engine_(std::move(engine)), callbacks_(callbacks)
{
}

WebRendererApp::~WebRendererApp() = default;

void WebRendererApp::destroy()
{
    // self frees the app when this method returns. The task holds its own share of the engine, so
    // a shutdown queued from another thread still finds it alive.
    std::unique_ptr<WebRendererApp> self(this);
    UiThread::run([engine = engine_] { engine->shutDown(); });
}

IWebRendererBrowser* WebRendererApp::createBrowser()
{
    return std::make_unique<WebRendererBrowser>(engine_).release();
}

void WebRendererApp::runMessageLoop()
{
    gtk_main();
    LOG_DEBUG("Web page loop stopped");
}

void WebRendererApp::quitMessageLoop()
{
    UiThread::run([] {
        // gtk_main_quit() needs a running loop; a quit that arrives before runMessageLoop() has no
        // effect and is not remembered.
        if (gtk_main_level() > 0)
            gtk_main_quit();
    });
}

} // namespace webkitplugin
