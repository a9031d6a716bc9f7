/*
 * Ties five renderer ids to the functions that create their devices, in a table the caller passes
 * or in the program's own.
 */
#include "render/renderers/Renderers.h"

#include "render/gl4/CreateOpenGL4Device.h"
#include "render/gles2/CreateGLES2Device.h"
#include "render/opengl/CreateOpenGLDevice.h"
#include "render/vulkan/CreateVulkanDevice.h"

namespace zkrenderers {

void registerBuiltInRenderers(zkdeviceinterface::RendererTable& table)
{
    table.add(zkdeviceinterface::RENDERER_OPENGL4, &zkgl4::createOpenGL4Device);
    table.add(zkdeviceinterface::RENDERER_FIXED_FUNCTION_GL, &zkopengl::createFixedFunctionDevice);
    table.add(zkdeviceinterface::RENDERER_PER_PIXEL_GL, &zkopengl::createPixelShadedDevice);
    table.add(zkdeviceinterface::RENDERER_GLES2_STYLE, &zkgles2::createGLES2Device);
    table.addWindowed(zkdeviceinterface::RENDERER_VULKAN, &zkvulkan::createVulkanDevice);
}

// Delegates to the overload above, so a renderer added there reaches the program's table too.
void registerBuiltInRenderers()
{
    registerBuiltInRenderers(zkdeviceinterface::rendererTable());
}

} // namespace zkrenderers
