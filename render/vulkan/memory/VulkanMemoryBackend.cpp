/*
 * Carries out the allocator's memory requests as direct Vulkan calls on one device. The
 * constructor reads the memory table and limits once, and later queries answer from those copies.
 * Result codes go back to the caller unchanged.
 */
#include "render/vulkan/memory/MemoryBackend.h"

namespace zkvulkan::gpu {

VulkanMemoryBackend::VulkanMemoryBackend(VkPhysicalDevice physicalDevice, VkDevice device,
                                         bool dedicatedAllocationExtension)
    : device_(device), dedicatedAllocationExtension_(dedicatedAllocationExtension)
{
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties_);
    VkPhysicalDeviceProperties deviceProperties;
    vkGetPhysicalDeviceProperties(physicalDevice, &deviceProperties);
    // Replaces the member's default with the device's own limit.
    maxAllocationCount_ = deviceProperties.limits.maxMemoryAllocationCount;
}

VkResult VulkanMemoryBackend::allocate(uint32_t memoryType, VkDeviceSize size, const DedicatedTarget& target,
                                       VkDeviceMemory* memory)
{
    // Declared at function scope because info.pNext may point to it until vkAllocateMemory
    // returns.
    VkMemoryDedicatedAllocateInfoKHR dedicated{};
    dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO_KHR;
    dedicated.buffer = target.buffer;
    dedicated.image = target.image;

    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    info.allocationSize = size;
    info.memoryTypeIndex = memoryType;
    // Without the extension or a target, the record stays unchained and this is an ordinary
    // allocation.
    if (dedicatedAllocationExtension_ && (target.buffer || target.image))
        info.pNext = &dedicated;
    return vkAllocateMemory(device_, &info, nullptr, memory);
}

void VulkanMemoryBackend::free(VkDeviceMemory memory)
{
    vkFreeMemory(device_, memory, nullptr);
}

VkResult VulkanMemoryBackend::map(VkDeviceMemory memory, void** data)
{
    // Mapping starts at offset 0, so an allocation's address is this pointer plus its offset.
    return vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, data);
}

void VulkanMemoryBackend::unmap(VkDeviceMemory memory)
{
    vkUnmapMemory(device_, memory);
}

} // namespace zkvulkan::gpu
