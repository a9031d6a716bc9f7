#include "webrenderer/WebRenderer.h"

#include "objectpath/textures/WebRendererPlugin.h"
#include "webrenderer/internal/EngineRules.h"
#include "webrenderer/internal/WebRendererApp.h"

#include <cstdlib>

extern "C" IWebRendererApp* ZkWebRenderer_createInstance(const IWebRendererApp::Settings* settings)
{
    if (webkitplugin::rendererSuppressed(std::getenv("ZK_NO_CEF")))
        return nullptr;
    const IWebRendererApp::Settings none;
    return webkitplugin::WebRendererApp::create(settings ? *settings : none);
}

namespace webkitplugin {

void registerWebRenderer()
{
    zk::engine::WebRendererPlugin::setFactory(&ZkWebRenderer_createInstance);
}

} // namespace webkitplugin
