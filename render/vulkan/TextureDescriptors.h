#pragma once
// Texture descriptor sets (set 2): the manager owns pools; each frame's
// lifetime hands out sets for the four bound image views and the sampler,
// cached within the frame, and gives its pools back when the frame's
// swapchain image comes round again.
// Not built yet: a lifetime makes no sets and counts no requests. Render
// thread.

#include <cstdint>
#include <memory>
#include <utility>

#include <vulkan/vulkan.h>

namespace zkvulkan {

class TextureDescriptorLifetime {
public:
    TextureDescriptorLifetime() = default;
    TextureDescriptorLifetime(const TextureDescriptorLifetime&) = delete;
    TextureDescriptorLifetime& operator=(const TextureDescriptorLifetime&) = delete;

    // The set of the four image views (texture units 0-3) and the sampler,
    // made or taken from the frame's cache. Not built yet: none, which the
    // command encoder takes as "no draw".
    VkDescriptorSet getDescriptorSetForImages(const VkImageView* views, VkSampler sampler)
    {
        (void)views;
        (void)sampler;
        return VK_NULL_HANDLE;
    }

    // (requests, cache hits) of the frame.
    std::pair<int32_t, int32_t> getStatistics() const { return {requestCount_, hitCount_}; }

private:
    int32_t requestCount_ = 0;
    int32_t hitCount_ = 0;
};

class TextureDescriptorManager {
public:
    TextureDescriptorManager(VkDevice device, VkDescriptorSetLayout setLayout);
    TextureDescriptorManager(const TextureDescriptorManager&) = delete;
    TextureDescriptorManager& operator=(const TextureDescriptorManager&) = delete;

    std::unique_ptr<TextureDescriptorLifetime> newLifetime();
    VkDevice device() const { return device_; }
    VkDescriptorSetLayout setLayout() const { return setLayout_; }

private:
    VkDevice device_;
    VkDescriptorSetLayout setLayout_;
};

} // namespace zkvulkan
