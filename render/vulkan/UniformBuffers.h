#pragma once
// Per-draw uniform slices (set 1, a dynamic uniform buffer): the manager
// hands each frame a lifetime that cuts 256-byte slices from 1 MiB buffers,
// one descriptor set per buffer with the slice's offset as the dynamic
// offset. The renderer replaces an image's lifetime only after waiting for
// that image's previous frame; the old lifetime gives its buffers back
// then, so no slice is written while the GPU may still read it, and two
// frames in flight never share a buffer.
//
// The buffers are always in host-visible, coherent memory (every Vulkan
// device can put a buffer there): writes through `data` need no upload, and
// nothing is copied inside the render pass.
//
// Render thread only (the allocator lock is taken when a buffer is made).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "render/vulkan/VulkanHandles.h"
#include "render/vulkan/memory/MemoryAllocator.h"

namespace zkvulkan {

class Allocator;
class UniformBufferManager;

// One per-draw slice: where the CPU writes its bytes, its offset in its
// buffer (the dynamic offset of set 1) and the buffer's set.
struct UniformSlice {
    void* data = nullptr;
    uint32_t offset = 0;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
};

class UniformBufferLifetime {
public:
    explicit UniformBufferLifetime(UniformBufferManager& manager);
    // Gives the buffers back (returnBuffers).
    ~UniformBufferLifetime();
    UniformBufferLifetime(const UniformBufferLifetime&) = delete;
    UniformBufferLifetime& operator=(const UniformBufferLifetime&) = delete;

    // The next slice of the frame. `commandBuffer` is the frame's; nothing
    // is recorded into it (the memory is host-visible). Throws VulkanError
    // when no buffer can be had ("vk::Device::allocateDescriptorSets" once
    // the manager's sets run out, "vk::Device::createBuffer" without memory).
    UniformSlice allocate(VkCommandBuffer commandBuffer);

    // Moves every buffer back to the manager's free list, in order.
    void returnBuffers();

    size_t bufferCount() const { return buffers_.size(); }
    // The manager's records taken this frame, in order.
    const std::vector<size_t>& buffers() const { return buffers_; }

private:
    UniformBufferManager& manager_;
    std::vector<size_t> buffers_; // indices into the manager's records, in the order taken
    bool haveCurrent_ = false;
    uint32_t offset_ = 0;
};

class UniformBufferManager {
public:
    static constexpr uint32_t kSliceBytes = 256;
    static constexpr VkDeviceSize kBufferBytes = 1048576;
    static constexpr uint32_t kMaxBuffers = 256;

    // One 1 MiB buffer with its set.
    struct Buffer {
        void* mapped = nullptr;
        VkBuffer buffer = VK_NULL_HANDLE;
        gpu::Allocation allocation = nullptr;
        VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    };

    // sliceBytes: bytes per slice and the range of each set's descriptor;
    // at most kBufferBytes. Throws VulkanError
    // ("vk::Device::createDescriptorPool") when the pool cannot be made.
    UniformBufferManager(VkDevice device, Allocator& allocator, VkDescriptorSetLayout objectSetLayout,
                         uint32_t sliceBytes);
    // Destroys every buffer; every lifetime must have gone first.
    ~UniformBufferManager();
    UniformBufferManager(const UniformBufferManager&) = delete;
    UniformBufferManager& operator=(const UniformBufferManager&) = delete;

    std::unique_ptr<UniformBufferLifetime> newLifetime();

    // A buffer record's index: the last one given back, or a new one.
    size_t acquireBuffer();
    void returnBuffer(size_t index);
    const Buffer& buffer(size_t index) const { return buffers_[index]; }

    VkDevice device() const { return device_; }
    Allocator& allocator() const { return allocator_; }
    VkDescriptorSetLayout objectSetLayout() const { return objectSetLayout_; }
    uint32_t sliceBytes() const { return sliceBytes_; }
    size_t createdBufferCount() const { return buffers_.size(); }
    size_t freeBufferCount() const { return freeBuffers_.size(); }
    // The free list, the next one to be taken last.
    const std::vector<size_t>& freeBuffers() const { return freeBuffers_; }

private:
    VkDevice device_;
    Allocator& allocator_;
    VkDescriptorSetLayout objectSetLayout_;
    uint32_t sliceBytes_;
    UniqueDescriptorPool descriptorPool_;
    std::vector<Buffer> buffers_;     // every buffer made
    std::vector<size_t> freeBuffers_; // taken from and given back at the back
};

} // namespace zkvulkan
