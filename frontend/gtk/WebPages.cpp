/*
 * Starts the web renderer at most once, handing over its cache folder and registering it before
 * the first instance is asked for.
 */
#include "frontend/gtk/WebPages.h"

#include <cstdint>

#include <glib.h>

#include "objectpath/ObjectPath.h"
#include "objectpath/textures/WebRendererPlugin.h"
#include "webrenderer/WebRenderer.h"

namespace zkfrontend {

std::string webPagesCacheFolder()
{
    return ObjectPath::getCachePath() + "/browser";
}

IWebRendererApp* startWebPages()
{
    if (IWebRendererApp* running = zk::engine::WebRendererPlugin::getInstance(false))
        return running;
    glong units = 0;
    gunichar2* path = g_utf8_to_utf16(webPagesCacheFolder().c_str(), -1, nullptr, &units, nullptr);
    IWebRendererApp::Settings settings;
    settings.cachePath = reinterpret_cast<const char16_t*>(path);
    // `units` counts 16-bit units without the closing zero, not bytes. A path that is not valid
    // UTF-8 converts to null and is passed with length 0.
    settings.cachePathLength = path ? static_cast<std::uint64_t>(units) : 0;
    zk::engine::WebRendererPlugin::setSettings(settings); // keeps its own copy of the path
    g_free(path);
    webkitplugin::registerWebRenderer();
    return zk::engine::WebRendererPlugin::getInstance(true);
}

} // namespace zkfrontend
