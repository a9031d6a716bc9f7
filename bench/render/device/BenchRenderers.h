#pragma once
// The renderers the frame benchmarks compare, each on its own kind of
// llvmpipe context (Vulkan on lavapipe with no window), with the settings
// the benchmarks draw with: the build's shader folders, plain (not sRGB)
// output. Render thread.

#include <memory>
#include <string>

#include "bench/support/BenchDevice.h"
#include "render/device/Device.h"
#include "render/gl4/CreateOpenGL4Device.h"
#include "tests/support/gpu/GlTestContext.h"

namespace zkbench {

struct BenchRenderer {
    int value;
    const char* name;
    zktest::GlTestContext::Profile context;
    zkdeviceinterface::Device* (*create)();
    const char* shaderKey;    // null: built-in programs
    const char* shaderFolder; // under the resource folder
    bool vulkan = false;      // draws on lavapipe, with no GL context
};

// The anchor, also what the world benchmarks draw on.
inline constexpr BenchRenderer kOpenGL4Renderer{
    4, "OpenGL4", zktest::GlTestContext::Profile::Core45, &zkgl4::createOpenGL4Device, "opengl4_shader_path", "gl4"};

// OpenGL 4 (4, the anchor, first), fixed-function (0), per-pixel-lit (1),
// ES 2 style (5) and Vulkan (6).
extern const BenchRenderer kBenchRenderers[5];

// The renderer's device, initialised with the benchmarks' settings on the
// current context (or lavapipe) and sized; null, with the reason in
// `error`, when it reports errors.
inline zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Device>
startRenderer(const BenchRenderer& renderer, int width, int height, std::string& error)
{
    zktest::MapConfig settings = benchSettings(renderer.shaderKey, renderer.shaderFolder);
    return startDevice(renderer.create(), settings, width, height, error);
}

// Waits until the device's last frame is drawn.
void finishFrame(zkdeviceinterface::Device& device, bool vulkan);

// A renderer's context (none for Vulkan) and its initialised device of the
// given size; error() says why there is none.
class RendererStage {
public:
    RendererStage(const BenchRenderer& renderer, int width, int height);
    ~RendererStage();
    RendererStage(const RendererStage&) = delete;
    RendererStage& operator=(const RendererStage&) = delete;

    zkdeviceinterface::Device* device() const { return device_.get(); }
    const std::string& error() const { return error_; }
    void finish() { finishFrame(*device_, renderer_.vulkan); }

private:
    const BenchRenderer& renderer_;
    std::unique_ptr<zktest::GlTestContext> context_;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Device> device_;
    std::string error_;
};

} // namespace zkbench
