#pragma once
// Per-draw uniform slices (set 1): the manager hands each frame a lifetime
// that gives out 256-byte slices of 1 MiB uniform buffers and returns them
// wholesale when the frame's swapchain image comes round again.
// Not built yet: a lifetime hands out nothing, and the command encoder
// draws nothing. Render thread.

#include <cstdint>
#include <memory>

#include <vulkan/vulkan.h>

namespace zkvulkan {

class Allocator;

// One per-draw slice: where the CPU writes its bytes, its offset in its
// buffer (the dynamic offset of set 1) and the buffer's set.
struct UniformSlice {
    void* data = nullptr;
    uint32_t offset = 0;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
};

class UniformBufferLifetime {
public:
    UniformBufferLifetime() = default;
    UniformBufferLifetime(const UniformBufferLifetime&) = delete;
    UniformBufferLifetime& operator=(const UniformBufferLifetime&) = delete;

    // The next slice of the frame; `commandBuffer` is the frame's, for a
    // buffer that needs an upload. Not built yet: an empty slice (no set),
    // which the command encoder takes as "no draw".
    UniformSlice allocate(VkCommandBuffer commandBuffer)
    {
        (void)commandBuffer;
        return {};
    }
};

class UniformBufferManager {
public:
    static constexpr uint32_t kSliceBytes = 256;

    UniformBufferManager(VkDevice device, Allocator& allocator, VkDescriptorSetLayout objectSetLayout,
                         uint32_t sliceBytes);
    UniformBufferManager(const UniformBufferManager&) = delete;
    UniformBufferManager& operator=(const UniformBufferManager&) = delete;

    std::unique_ptr<UniformBufferLifetime> newLifetime();

    VkDevice device() const { return device_; }
    Allocator& allocator() const { return allocator_; }
    VkDescriptorSetLayout objectSetLayout() const { return objectSetLayout_; }
    uint32_t sliceBytes() const { return sliceBytes_; }

private:
    VkDevice device_;
    Allocator& allocator_;
    VkDescriptorSetLayout objectSetLayout_;
    uint32_t sliceBytes_;
};

} // namespace zkvulkan
