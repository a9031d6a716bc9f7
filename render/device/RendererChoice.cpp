#include "render/device/RendererChoice.h"

#include <iostream>

namespace zkdeviceinterface {

int chooseRenderer(const IConfigSource& settings, std::ostream& errors)
{
    const int renderer = settings.getInteger(kRendererKey, kDefaultRenderer);
    if (renderer == RENDERER_METAL) {
        errors << "Renderer 7 (Metal) is not available on this platform; using renderer 4 (OpenGL 4)\n";
        return kDefaultRenderer;
    }
    return renderer;
}

int chooseRenderer(const IConfigSource& settings)
{
    return chooseRenderer(settings, std::cerr);
}

} // namespace zkdeviceinterface
