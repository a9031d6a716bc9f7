#pragma once
// Texture descriptor sets (set 2: the image views of texture units 0-3 and
// a sampler for each). The manager owns the descriptor pools; each frame's
// lifetime hands out sets, caches them by (four views, sampler) so that a
// repeated combination within the frame reuses its set, and gives its pools
// back (reset whole) when it goes, which the renderer does once the frame's
// swapchain image comes round again and its previous frame has finished.
//
// A texture's view is named to forgetImageView() before it is destroyed:
// no cache then hands out a set that names a destroyed view, even when the
// driver gives a later view the same handle.
//
// Render thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <vulkan/vulkan.h>

#include "render/vulkan/VulkanHandles.h"

namespace zkvulkan {

class TextureDescriptorManager;

class TextureDescriptorLifetime {
public:
    static constexpr int kUnits = 4;

    // What a set is cached by. The samplers are part of it: one frame may
    // draw the same textures clamped and repeated.
    struct Key {
        std::array<VkImageView, kUnits> views{};
        std::array<VkSampler, kUnits> samplers{};
        bool operator==(const Key& other) const { return views == other.views && samplers == other.samplers; }
    };
    struct KeyHasher {
        size_t operator()(const Key& key) const;
    };

    explicit TextureDescriptorLifetime(TextureDescriptorManager& manager);
    // Resets its pools and gives them back to the manager.
    ~TextureDescriptorLifetime();
    TextureDescriptorLifetime(const TextureDescriptorLifetime&) = delete;
    TextureDescriptorLifetime& operator=(const TextureDescriptorLifetime&) = delete;

    // The set of the four image views (texture units 0-3) and their four
    // samplers, made or taken from the frame's cache. Null when a view or a
    // sampler is null (the command encoder then skips the draw). A pool
    // that cannot be made throws VulkanError
    // ("vk::Device::createDescriptorPool").
    using Samplers = std::array<VkSampler, kUnits>;
    VkDescriptorSet getDescriptorSetForImages(const VkImageView* views, const Samplers& samplers);
    // The same with one sampler for all four units.
    VkDescriptorSet getDescriptorSetForImages(const VkImageView* views, VkSampler sampler);

    // (requests, cache hits) of the frame.
    std::pair<int32_t, int32_t> getStatistics() const { return {requestCount_, hitCount_}; }

    // Gives every pool back (reset) and empties the cache and the counts.
    void reset();

    // Drops the cached sets that name `view`; how many.
    size_t forgetImageView(VkImageView view);

    size_t poolCount() const { return pools_.size(); }
    size_t cachedSetCount() const { return cache_.size(); }

private:
    TextureDescriptorManager& manager_;
    std::vector<VkDescriptorPool> pools_;
    std::unordered_map<Key, VkDescriptorSet, KeyHasher> cache_;
    VkDescriptorPool currentPool_ = VK_NULL_HANDLE;
    uint32_t setsLeft_ = 0;
    int32_t requestCount_ = 0;
    int32_t hitCount_ = 0;
};

class TextureDescriptorManager {
public:
    static constexpr uint32_t kSetsPerPool = 2048;
    static constexpr uint32_t kSampledImagesPerPool = kSetsPerPool * TextureDescriptorLifetime::kUnits;
    static constexpr uint32_t kSamplersPerPool = kSetsPerPool * TextureDescriptorLifetime::kUnits;

    TextureDescriptorManager(VkDevice device, VkDescriptorSetLayout setLayout);
    // Destroys every pool it made; every lifetime must have gone first.
    ~TextureDescriptorManager();
    TextureDescriptorManager(const TextureDescriptorManager&) = delete;
    TextureDescriptorManager& operator=(const TextureDescriptorManager&) = delete;

    std::unique_ptr<TextureDescriptorLifetime> newLifetime();

    // A reset pool: the last one given back, or a new one.
    VkDescriptorPool acquireEmptyPool();
    VkDescriptorPool createNewPool();
    // Pools a lifetime has reset, in order.
    void returnPools(const std::vector<VkDescriptorPool>& pools);

    // `view` is about to be destroyed: every live lifetime forgets the sets
    // that name it. Call before vkDestroyImageView.
    void forgetImageView(VkImageView view);

    VkDevice device() const { return device_; }
    VkDescriptorSetLayout setLayout() const { return setLayout_; }
    size_t freePoolCount() const { return freePools_.size(); }
    size_t createdPoolCount() const { return pools_.size(); }
    VkDescriptorPool freePool(size_t i) const { return freePools_[i]; }

private:
    friend class TextureDescriptorLifetime;
    void addLifetime(TextureDescriptorLifetime* lifetime);
    void removeLifetime(TextureDescriptorLifetime* lifetime);

    VkDevice device_;
    VkDescriptorSetLayout setLayout_;
    std::vector<UniqueDescriptorPool> pools_; // every pool made
    std::vector<VkDescriptorPool> freePools_; // taken from and given back at the back
    std::vector<TextureDescriptorLifetime*> lifetimes_;
};

} // namespace zkvulkan
