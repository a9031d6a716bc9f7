#pragma once
// The renderer's memory allocator with the one lock every caller holds
// around its calls into it: textures are created on loader threads while
// the render thread draws and defragments. Lock order (the renderer's):
// after-frame task lock, then this lock, then the utility or the queue
// lock. Any thread.

#include <memory>
#include <mutex>
#include <vector>

#include "render/vulkan/memory/MemoryAllocator.h"

namespace zkvulkan {

// Old Vulkan objects of moved resources; a defragmentation pass destroys
// them once its copies have run (buffers, then views, then images).
struct RetiredObjects {
    std::vector<VkBuffer> buffers;
    std::vector<VkImageView> views;
    std::vector<VkImage> images;
};

// An owner that can rebuild its resource elsewhere: vertex and index
// buffers, textures, dynamic textures.
class MovableResource {
public:
    // Makes the resource anew on `destination`, records the copy of its
    // contents into `commands`, takes the new handles and hands the old
    // ones to `retired`. Called during defragmentation with the allocator
    // lock held: must not lock it again. Render thread.
    virtual void moveToAllocation(VkCommandBuffer commands, gpu::MemoryAllocator& memory, gpu::Allocation destination,
                                  RetiredObjects& retired) = 0;

protected:
    ~MovableResource() = default;
};

// What a movable resource registers as its allocation's user data, so that
// the per-frame defragmentation finds the owner that can rebuild it.
struct AllocationUserData {
    enum Kind : int {
        VERTEX_BUFFER = 0,
        TEXTURE = 1,
        DYNAMIC_TEXTURE = 2,
        DYNAMIC_TEXTURE_STAGING = 3,
    };
    static constexpr int KIND_COUNT = 4;

    int kind = VERTEX_BUFFER;
    MovableResource* object = nullptr;
};

class Allocator {
public:
    static constexpr uint32_t CREATE_KHR_DEDICATED_ALLOCATION = 0x1;

    Allocator() = default;
    ~Allocator() = default;
    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;

    // Sets the allocator up on the device (under the lock). flags:
    // CREATE_KHR_DEDICATED_ALLOCATION when the device enabled
    // VK_KHR_get_memory_requirements2 and VK_KHR_dedicated_allocation.
    // vulkanFunctions is accepted for the usual shape and not used.
    bool init(VkPhysicalDevice physicalDevice, VkDevice device, VkInstance instance, const void* vulkanFunctions,
              uint32_t flags);
    // Frees the allocator and its blocks (under the lock); every allocation
    // should have been freed before. The device must still exist.
    void destroy();

    // Per-heap budgets and statistics (under the lock); empty before init.
    std::vector<gpu::HeapBudget> budgets();

    // The allocator itself; call it only while holding mutex(). Null
    // before init.
    gpu::MemoryAllocator* handle() const { return handle_.get(); }
    std::mutex& mutex() { return mutex_; }

private:
    std::mutex mutex_;
    std::unique_ptr<gpu::VulkanMemoryBackend> backend_;
    std::unique_ptr<gpu::MemoryAllocator> handle_;
};

// A buffer or image made through the allocator, destroyed (under the lock)
// when the holder goes unless it was released. For set-up paths that may
// fail half way.
class AllocatedBuffer {
public:
    explicit AllocatedBuffer(Allocator& allocator) : allocator_(allocator) {}
    ~AllocatedBuffer() { reset(); }
    AllocatedBuffer(const AllocatedBuffer&) = delete;
    AllocatedBuffer& operator=(const AllocatedBuffer&) = delete;

    // Creates under the lock; the Vulkan result.
    VkResult create(const VkBufferCreateInfo& bufferInfo, const gpu::AllocationCreateInfo& info,
                    gpu::AllocationInfo* allocationInfo = nullptr);
    void reset();
    // Hands the buffer and its allocation over to the caller.
    void release()
    {
        buffer = VK_NULL_HANDLE;
        allocation = nullptr;
    }

    VkBuffer buffer = VK_NULL_HANDLE;
    gpu::Allocation allocation = nullptr;

private:
    Allocator& allocator_;
};

class AllocatedImage {
public:
    explicit AllocatedImage(Allocator& allocator) : allocator_(allocator) {}
    ~AllocatedImage() { reset(); }
    AllocatedImage(const AllocatedImage&) = delete;
    AllocatedImage& operator=(const AllocatedImage&) = delete;

    VkResult create(const VkImageCreateInfo& imageInfo, const gpu::AllocationCreateInfo& info);
    void reset();
    void release()
    {
        image = VK_NULL_HANDLE;
        allocation = nullptr;
    }

    VkImage image = VK_NULL_HANDLE;
    gpu::Allocation allocation = nullptr;

private:
    Allocator& allocator_;
};

} // namespace zkvulkan
