#include "bench/render/device/BenchRenderers.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>

#include "bench/support/QuietStdout.h"
#include "render/device/InitResult.h"
#include "render/gl4/CreateOpenGL4Device.h"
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

class Settings final : public IConfigSource {
public:
    explicit Settings(const BenchRenderer& renderer) : renderer_(renderer) {}

    std::string getString(const std::string& key, const std::string& fallback) const override
    {
        if (renderer_.shaderKey && key == renderer_.shaderKey) {
            const char* resources = std::getenv("QUELORA_RESOURCES");
            return std::string(resources ? resources : QUELORA_BENCH_RESOURCES) + "/shaders/" +
                   renderer_.shaderFolder;
        }
        return fallback;
    }
    int getInteger(const std::string&, int fallback) const override { return fallback; }
    float getFloat(const std::string&, float fallback) const override { return fallback; }
    // Plain output everywhere, as the OpenGL 4 benchmark draws.
    bool getBool(const std::string& key, bool fallback) const override { return key == "srgb" ? false : fallback; }
    void setBool(const std::string&, bool) override {}

private:
    const BenchRenderer& renderer_;
};

} // namespace

const BenchRenderer kBenchRenderers[5] = {
    {4, "OpenGL4", Profile::Core45, &zkgl4::createOpenGL4Device, "opengl4_shader_path", "gl4"},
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
    device_.reset(renderer.create());
    Settings settings(renderer);
    InitResult result;
    {
        QuietStdout quiet; // the devices' start-up lines would split the report
        device_->initialize(&settings, &result);
    }
    if (result.hasErrors()) {
        error_ = result.errors().front();
        device_.reset();
        return;
    }
    device_->resize(width, height);
}

RendererStage::~RendererStage()
{
    device_.reset(); // while its context is current
}

} // namespace zkbench
