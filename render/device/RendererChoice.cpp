/*
 * Turns the configured renderer number into the one to use. The chooseRenderer overloads form a
 * chain: the shortest supplies the warning log, the next reads the setting, the first decides.
 */
#include "render/device/RendererChoice.h"

#include "foundation/LogStream.h"

namespace zkdeviceinterface {

const char* rendererName(int renderer)
{
    switch (renderer) {
    case RENDERER_FIXED_FUNCTION_GL:
        return "fixed-function OpenGL";
    case RENDERER_PER_PIXEL_GL:
        return "per-pixel-lit OpenGL";
    case RENDERER_OPENGL4:
        return "OpenGL 4";
    case RENDERER_GLES2_STYLE:
        return "OpenGL ES 2 style";
    case RENDERER_VULKAN:
        return "Vulkan";
    case RENDERER_METAL:
        return "Metal";
    }
    // A number outside the cases ends here, so callers must check for null.
    return nullptr;
}

int chooseRenderer(int requested, std::ostream& errors)
{
    if (requested == RENDERER_METAL) {
        errors << "Renderer 7 (Metal) is not available on this platform; using renderer 4 (OpenGL 4)\n";
        return kDefaultRenderer;
    }
    // Not range-checked: an unknown number comes back unchanged, not as the default.
    return requested;
}

int chooseRenderer(const IConfigSource& settings, std::ostream& errors)
{
    return chooseRenderer(settings.getInteger(kRendererKey, kDefaultRenderer), errors);
}

int chooseRenderer(const IConfigSource& settings)
{
    return chooseRenderer(settings, zk::log::stream(zk::log::Level::Warning));
}

} // namespace zkdeviceinterface
