#pragma once
// Where the GPU memory allocator gets whole memory objects: the Vulkan
// device in the program (VulkanMemoryBackend), host memory standing in for
// it in the allocator's own tests. Called only by MemoryAllocator, under its
// owner's lock; any thread.

#include <cstdint>

#include <vulkan/vulkan.h>

namespace zkvulkan::gpu {

// The one resource a dedicated allocation is made for; at most one is set.
struct DedicatedTarget {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
};

class MemoryBackend {
public:
    virtual ~MemoryBackend() = default;

    virtual const VkPhysicalDeviceMemoryProperties& memoryProperties() const = 0;
    // The device's limit on live memory objects.
    virtual uint32_t maxAllocationCount() const = 0;

    virtual VkResult allocate(uint32_t memoryType, VkDeviceSize size, const DedicatedTarget& target,
                              VkDeviceMemory* memory) = 0;
    virtual void free(VkDeviceMemory memory) = 0;
    // Maps the whole memory object; it is never mapped twice at once.
    virtual VkResult map(VkDeviceMemory memory, void** data) = 0;
    virtual void unmap(VkDeviceMemory memory) = 0;
};

// The real thing: vkAllocateMemory and friends on one device. Passes the
// dedicated-allocation record when the device has the extension enabled.
class VulkanMemoryBackend final : public MemoryBackend {
public:
    VulkanMemoryBackend(VkPhysicalDevice physicalDevice, VkDevice device, bool dedicatedAllocationExtension);

    const VkPhysicalDeviceMemoryProperties& memoryProperties() const override { return properties_; }
    uint32_t maxAllocationCount() const override { return maxAllocationCount_; }
    VkResult allocate(uint32_t memoryType, VkDeviceSize size, const DedicatedTarget& target,
                      VkDeviceMemory* memory) override;
    void free(VkDeviceMemory memory) override;
    VkResult map(VkDeviceMemory memory, void** data) override;
    void unmap(VkDeviceMemory memory) override;

    VkDevice device() const { return device_; }
    bool dedicatedAllocationExtension() const { return dedicatedAllocationExtension_; }

private:
    VkDevice device_;
    bool dedicatedAllocationExtension_;
    VkPhysicalDeviceMemoryProperties properties_{};
    uint32_t maxAllocationCount_ = 4096;
};

} // namespace zkvulkan::gpu
