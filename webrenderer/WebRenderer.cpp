/*
 * Creates the web renderer for the textures' plug-in holder and sets the engine's environment
 * before that.
 */
#include "webrenderer/WebRenderer.h"

#include "objectpath/textures/WebRendererPlugin.h"
#include "webrenderer/internal/EngineRules.h"
#include "webrenderer/internal/WebRendererApp.h"

#include <cstdlib>

extern "C" IWebRendererApp* ZkWebRenderer_createInstance(const IWebRendererApp::Settings* settings)
{
    // Tested first, so that a suppressed renderer never reaches create and the caller gets null.
    if (webkitplugin::rendererSuppressed(std::getenv("ZK_NO_CEF")))
        return nullptr;
    // Stands in for a null settings pointer, which must not be dereferenced.
    const IWebRendererApp::Settings none;
    return webkitplugin::WebRendererApp::create(settings ? *settings : none);
}

namespace webkitplugin {

void registerWebRenderer()
{
    zk::engine::WebRendererPlugin::setFactory(&ZkWebRenderer_createInstance);
}

void prepareProcess()
{
    // Read once, when the engine's first web context is made.
    constexpr const char* kNoGlDisplay = "WEBKIT_DISABLE_DMABUF_RENDERER";
    constexpr int kKeepUsersValue = 0;
    setenv(kNoGlDisplay, "1", kKeepUsersValue);
}

} // namespace webkitplugin
