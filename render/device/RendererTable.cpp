/*
 * Keeps the renderer factories by preference value and makes a device from the one that fits. The
 * four create() forms funnel into the last: it resolves the value with chooseRenderer(), looks for
 * a factory, falls back to the default renderer if need be, and leaves the call itself to make().
 * Failures are reported as lines on the error stream and a CreatedDevice whose device is null.
 */
#include "render/device/RendererTable.h"

#include <ostream>
#include <string>

namespace zkdeviceinterface {

namespace {

// "6 (Vulkan)"; values outside the design have no name.
std::string describe(int renderer)
{
    const char* name = rendererName(renderer);
    return std::to_string(renderer) + (name ? std::string(" (") + name + ")" : std::string());
}

} // namespace

// A null factory is ignored and leaves the earlier entry in place. Erasing from the other map
// keeps a value in one map at most, so the latest registration wins whichever kind it is.
void RendererTable::add(int renderer, DeviceFactory factory)
{
    if (factory) {
        factories_[renderer] = factory;
        windowFactories_.erase(renderer);
    }
}

void RendererTable::addWindowed(int renderer, WindowDeviceFactory factory)
{
    if (factory) {
        windowFactories_[renderer] = factory;
        factories_.erase(renderer);
    }
}

bool RendererTable::has(int renderer) const
{
    return factories_.count(renderer) != 0 || windowFactories_.count(renderer) != 0;
}

CreatedDevice RendererTable::create(const IConfigSource& settings, std::ostream& errors) const
{
    return create(settings, WindowInfo{}, errors);
}

CreatedDevice RendererTable::create(int requested, std::ostream& errors) const
{
    return create(requested, WindowInfo{}, errors);
}

CreatedDevice RendererTable::create(const IConfigSource& settings, const WindowInfo& window, std::ostream& errors) const
{
    return create(settings.getInteger(kRendererKey, kDefaultRenderer), window, errors);
}

CreatedDevice RendererTable::create(int requested, const WindowInfo& window, std::ostream& errors) const
{
    const int renderer = chooseRenderer(requested, errors);
    if (has(renderer))
        return make(renderer, window, errors);
    // Tested after has(), so a registered value is made even if rendererName() has no name for it.
    if (!rendererName(renderer)) {
        errors << kUnsupportedRendererMessage << "\n";
        return {};
    }
    // With only 4 registered, a request for 6 logs one line and makes 4. With nothing registered
    // it logs that line and the one below.
    if (renderer != kDefaultRenderer) {
        errors << "Renderer " << describe(renderer) << " is not built into this program; using renderer "
               << describe(kDefaultRenderer) << "\n";
        if (has(kDefaultRenderer))
            return make(kDefaultRenderer, window, errors);
    }
    errors << "Renderer " << describe(kDefaultRenderer)
           << " is not built into this program; there is no renderer to use\n";
    return {};
}

// The caller must have checked has(renderer): at() throws when neither map holds the value. If the
// factory returns null, created.renderer stays -1.
CreatedDevice RendererTable::make(int renderer, const WindowInfo& window, std::ostream& errors) const
{
    CreatedDevice created;
    const auto plain = factories_.find(renderer);
    created.device.reset(plain != factories_.end() ? plain->second() : windowFactories_.at(renderer)(window));
    if (created.device)
        created.renderer = renderer;
    else
        errors << "Renderer " << describe(renderer) << " could not be created\n";
    return created;
}

RendererTable& rendererTable()
{
    static RendererTable table;
    return table;
}

} // namespace zkdeviceinterface
