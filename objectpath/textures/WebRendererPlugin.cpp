/*
 * Keeps one static PluginState behind a mutex and lets callers configure, create, replace and drop
 * the single renderer application in it. The factory and the settings have to be in place before
 * the getInstance(true) that creates the application, because the factory is handed the settings
 * as they stand at that moment.
 */
#include "objectpath/textures/WebRendererPlugin.h"

#include "foundation/Mutex.h"

#include <string>

namespace zk::engine {

namespace {

struct PluginState {
    ZKMutex mutex;
    ZkWebRendererCreateFunction factory = nullptr;
    IWebRendererApp* instance = nullptr;
    IWebRendererApp::Settings settings;
    // The settings' cache path points here, so the caller's text may go.
    std::u16string cachePath;
};

PluginState& state()
{
    static PluginState instance;
    return instance;
}

} // namespace

void WebRendererPlugin::setFactory(ZkWebRendererCreateFunction factory)
{
    PluginState& s = state();
    ZKMutex::Lock lock(s.mutex);
    s.factory = factory;
}

void WebRendererPlugin::setSettings(const IWebRendererApp::Settings& settings)
{
    PluginState& s = state();
    ZKMutex::Lock lock(s.mutex);
    s.settings = settings;
    if (settings.cachePath && settings.cachePathLength > 0)
        s.cachePath.assign(settings.cachePath, static_cast<size_t>(settings.cachePathLength));
    else
        s.cachePath.clear();
    // The copied record still points at the caller's text, so it is redirected to the owned copy;
    // without a path that is an empty string, not null.
    s.settings.cachePath = s.cachePath.c_str();
    s.settings.cachePathLength = s.cachePath.size();
}

IWebRendererApp* WebRendererPlugin::getInstance(bool create)
{
    PluginState& s = state();
    ZKMutex::Lock lock(s.mutex);
    // Creation happens with the lock held, so two threads asking at once get the same application.
    if (!s.instance && create && s.factory)
        s.instance = s.factory(&s.settings);
    return s.instance;
}

void WebRendererPlugin::setInstance(IWebRendererApp* instance)
{
    PluginState& s = state();
    ZKMutex::Lock lock(s.mutex);
    s.instance = instance;
}

void WebRendererPlugin::destroy()
{
    PluginState& s = state();
    IWebRendererApp* instance = nullptr;
    {
        ZKMutex::Lock lock(s.mutex);
        instance = s.instance;
        s.instance = nullptr;
    }
    // Outside the lock: shutting the engine down runs its own loop work.
    if (instance)
        instance->destroy();
}

} // namespace zk::engine
