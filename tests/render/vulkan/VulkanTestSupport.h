#pragma once
// Shared pieces of the Vulkan renderer's tests: a renderer on lavapipe with
// the validation layer on, a watch that fails a test on any validation
// message, a render handler that records what it saw, and textures made of
// solid colours.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ConfigFile.h"
#include "render/device/InitResult.h"
#include "render/vulkan/VulkanRenderer.h"

namespace vktest {

using zkdeviceinterface::Device;

// Points the Vulkan loader at lavapipe and keeps the driver loaded for the
// life of the process (once per process). Lavapipe makes a few blocks the
// first time a multisampled pass resolves and keeps them in its own
// globals; were the driver unloaded with the last instance, LeakSanitizer
// would count them as lost.
void useLavapipe();

// The installed SPIR-V folder of the build tree, ending in "/".
std::string shaderFolder();

using Settings = std::vector<std::pair<std::string, std::string>>;

// "vulkan_debug" on, the build's shader folder, and any extra key=value.
void fillSettings(ConfigFile& config, const Settings& extra = {});

struct RendererDeleter {
    void operator()(zkvulkan::VulkanRenderer* renderer) const
    {
        if (renderer)
            renderer->release();
    }
};
using RendererPtr = std::unique_ptr<zkvulkan::VulkanRenderer, RendererDeleter>;

// A renderer for the window, initialised with `config`; the result's
// messages land in `result`.
RendererPtr makeRenderer(const zkdeviceinterface::WindowInfo& window, ConfigFile& config,
                         zkdeviceinterface::InitResult& result, int width = 64, int height = 48);
zkdeviceinterface::WindowInfo headlessWindow();

// Every validation message reported after it was made fails the test.
class ValidationWatch {
public:
    ValidationWatch();
    // Adds a failure naming the messages seen; call at the end of a test.
    void expectNone(const char* where = "") const;
    uint64_t seen() const;

private:
    uint64_t start_;
};

std::string joined(const std::vector<std::string>& lines);

// Records the callbacks of a frame and what the device looked like in each.
class RecordingHandler : public zkdeviceinterface::IRenderHandler {
public:
    struct Pass {
        std::string name;
        glm::dmat4 view;
        int depthMode;
        std::array<VkImageView, 4> textureViews;
    };

    explicit RecordingHandler(zkvulkan::VulkanRenderer& renderer) : renderer_(renderer) {}
    ~RecordingHandler() = default;

    void updateScene(const zkmath::Frustum&) override { passes.push_back({"updateScene", {}, -1, {}}); }
    void renderOpaqueDeferred(Device*) override { record("renderOpaqueDeferred"); }
    void renderOpaqueForward(Device*) override { record("renderOpaqueForward"); }
    void renderBackground(Device*) override { record("renderBackground"); }
    void renderTransparencies(Device*) override { record("renderTransparencies"); }
    void render2D(Device*) override { record("render2D"); }

    // Runs inside every drawing pass (after the record is taken).
    std::function<void(zkvulkan::VulkanRenderer&)> during;
    std::vector<Pass> passes;

private:
    void record(const char* name);
    zkvulkan::VulkanRenderer& renderer_;
};

zkdeviceinterface::SceneDescription basicScene();

// One level of width x height texels, each the given bytes.
struct SolidLevel {
    int width;
    int height;
    std::vector<uint8_t> bytes;
};
std::vector<SolidLevel> solidChain(int width, int height, int levels, size_t bytesPerTexel,
                                   const std::vector<std::vector<uint8_t>>& texelPerLevel);
std::vector<Device::TextureLevel> levelsOf(const std::vector<SolidLevel>& chain);

} // namespace vktest
