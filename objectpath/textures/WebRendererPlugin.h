#pragma once
// The process-wide holder of the web page renderer: the start settings, the
// renderer's registered creation function and the one application, made on
// first demand. The renderer lives above this layer and registers itself
// (webrenderer/WebRenderer.h); without a registration there are no web pages.
// Every operation is serialised by one mutex; call from any thread, though
// the renderer is created on the thread that will run its message loop.

#include "objectpath/textures/WebRendererInterface.h"

#include <string>

namespace zk::engine {

class WebRendererPlugin {
public:
    WebRendererPlugin() = delete;

    // The renderer's creation function (null: web pages off).
    static void setFactory(ZkWebRendererCreateFunction factory);
    // Keeps a copy of the record and of the cache path it points to.
    static void setSettings(const IWebRendererApp::Settings& settings);
    // The application; with create, makes it through the factory when there
    // is none. A null result (web pages off) is returned as null, and a later
    // call with create tries again.
    static IWebRendererApp* getInstance(bool create);
    static void setInstance(IWebRendererApp* instance);
    // Destroys the application, if any, and forgets it.
    static void destroy();
};

} // namespace zk::engine
