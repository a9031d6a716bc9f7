#pragma once
// A textured quad drawn on the renderer's own device, for reading textures
// back as the shaders see them: a full-target quad samples one image view
// with a sampler at a chosen level and texture coordinate, into a small
// RGBA8 (linear) image that is read back. Uses the renderer's utility
// command buffers; the calling thread waits for each draw. Goes before the
// renderer does.

#include <array>
#include <cstdint>

#include <vulkan/vulkan.h>

#include "render/vulkan/ImageHelpers.h"
#include "render/vulkan/VulkanHandles.h"
#include "render/vulkan/VulkanRenderer.h"

namespace vktest {

class TextureProbe {
public:
    explicit TextureProbe(zkvulkan::VulkanRenderer& renderer);
    ~TextureProbe();
    TextureProbe(const TextureProbe&) = delete;
    TextureProbe& operator=(const TextureProbe&) = delete;

    bool ok() const { return ok_; }

    // Nearest texel of the nearest level, clamped: exact texel values.
    VkSampler nearestSampler() const { return nearest_.get(); }

    // RGBA bytes of the view sampled at (u, v) on mip level `lod`.
    std::array<uint8_t, 4> sample(VkImageView view, VkSampler sampler, float lod, float u = 0.5f, float v = 0.5f);

private:
    void create();

    zkvulkan::VulkanRenderer& renderer_;
    VkDevice device_;
    bool ok_ = false;
    zkvulkan::OwnedImage target_;
    zkvulkan::UniqueImageView targetView_;
    zkvulkan::UniqueRenderPass renderPass_;
    zkvulkan::UniqueFramebuffer framebuffer_;
    zkvulkan::UniqueDescriptorSetLayout setLayout_;
    zkvulkan::UniquePipelineLayout pipelineLayout_;
    zkvulkan::UniquePipeline pipeline_;
    zkvulkan::UniqueDescriptorPool descriptorPool_;
    VkDescriptorSet set_ = VK_NULL_HANDLE;
    zkvulkan::UniqueBuffer readback_;
    zkvulkan::UniqueMemory readbackMemory_;
    zkvulkan::UniqueSampler nearest_;
};

} // namespace vktest
