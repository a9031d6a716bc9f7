/*
 * Supplies the table of renderers to compare and the stage that brings one up. A RendererStage
 * makes a GL context, or for Vulkan only sets up lavapipe, and then starts the device with
 * startRenderer. If either step fails, device() stays null and error() holds the reason, so
 * callers test device() before finish(), which dereferences it.
 */
#include "bench/render/device/BenchRenderers.h"

#include <GL/glew.h>

#include "render/gles2/CreateGLES2Device.h"
#include "render/opengl/CreateOpenGLDevice.h"
#include "render/vulkan/CreateVulkanDevice.h"
#include "tests/support/gpu/VulkanTestContext.h"

namespace zkbench {

using namespace zkdeviceinterface;
using Profile = zktest::GlTestContext::Profile;

namespace {

Device* createHeadlessVulkanDevice()
{
    WindowInfo window;
    window.kind = WINDOW_KIND_HEADLESS;
    return zkvulkan::createVulkanDevice(window);
}

} // namespace

// The ratio tables in RendererFrameBench divide by entry 0, so the OpenGL 4 entry must stay first.
const BenchRenderer kBenchRenderers[5] = {
    kOpenGL4Renderer,
    {0, "FixedFunction", Profile::Compatibility, &zkopengl::createFixedFunctionDevice, nullptr, nullptr},
    {1, "PixelShaded", Profile::Compatibility, &zkopengl::createPixelShadedDevice, "opengl_shader_path", "opengl"},
    {5, "GLES2", Profile::Es2, &zkgles2::createGLES2Device, nullptr, nullptr},
    {6, "Vulkan", Profile::Core45, &createHeadlessVulkanDevice, "vulkan_shader_path", "vulkan/", true},
};

void finishFrame(Device& device, bool vulkan)
{
    if (!vulkan) {
        glFinish();
        return;
    }
    // Vulkan has no GL context for glFinish, so reading back one pixel does the waiting.
    unsigned char pixel[4];
    device.copyPixels(pixel, 1, 1);
}

RendererStage::RendererStage(const BenchRenderer& renderer, int width, int height) : renderer_(renderer)
{
    if (renderer.vulkan) {
        // Points the loader at lavapipe.
        zktest::VulkanTestContext::Options options;
        options.validation = false;
        zktest::VulkanTestContext lavapipe(options);
    } else {
        context_ = std::make_unique<zktest::GlTestContext>(renderer.context, width, height);
        if (!context_->ok()) {
            error_ = context_->error();
            return;
        }
    }
    device_ = startRenderer(renderer, width, height, error_);
}

RendererStage::~RendererStage()
{
    device_.reset(); // while its context is current
}

} // namespace zkbench
