/*
 * Creates and frees buffers and images through one memory allocator behind one mutex. The
 * allocator is built on a backend object, so the backend is made first and torn down last. The
 * buffer and image holders take the mutex themselves, so their create and reset must not be called
 * while it is held.
 */
#include "render/vulkan/Allocator.h"

namespace zkvulkan {

bool Allocator::init(VkPhysicalDevice physicalDevice, VkDevice device, VkInstance, const void*, uint32_t flags)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // On a repeated init the old allocator must go before the assignment below destroys the
    // backend it was built on.
    handle_.reset();
    const bool dedicated = (flags & CREATE_KHR_DEDICATED_ALLOCATION) != 0;
    backend_ = std::make_unique<gpu::VulkanMemoryBackend>(physicalDevice, device, dedicated);
    gpu::MemoryAllocator::Config config;
    config.dedicatedAllocationExtension = dedicated;
    handle_ = std::make_unique<gpu::MemoryAllocator>(*backend_, device, config);
    return true;
}

void Allocator::destroy()
{
    std::lock_guard<std::mutex> lock(mutex_);
    handle_.reset();
    backend_.reset();
}

std::vector<gpu::HeapBudget> Allocator::budgets()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handle_)
        return {};
    return handle_->getHeapBudgets();
}

VkResult AllocatedBuffer::create(const VkBufferCreateInfo& bufferInfo, const gpu::AllocationCreateInfo& info,
                                 gpu::AllocationInfo* allocationInfo)
{
    // Comes before the lock because reset takes the same mutex, which is not recursive. It also
    // frees what an earlier create left in the holder.
    reset();
    std::lock_guard<std::mutex> lock(allocator_.mutex());
    if (!allocator_.handle())
        return VK_ERROR_INITIALIZATION_FAILED;
    return allocator_.handle()->createBuffer(bufferInfo, info, &buffer, &allocation, allocationInfo);
}

void AllocatedBuffer::reset()
{
    // A released or never filled holder returns here without touching the mutex.
    if (!buffer && !allocation)
        return;
    std::lock_guard<std::mutex> lock(allocator_.mutex());
    if (allocator_.handle())
        allocator_.handle()->destroyBuffer(buffer, allocation);
    release();
}

VkResult AllocatedImage::create(const VkImageCreateInfo& imageInfo, const gpu::AllocationCreateInfo& info)
{
    reset();
    std::lock_guard<std::mutex> lock(allocator_.mutex());
    if (!allocator_.handle())
        return VK_ERROR_INITIALIZATION_FAILED;
    return allocator_.handle()->createImage(imageInfo, info, &image, &allocation);
}

void AllocatedImage::reset()
{
    if (!image && !allocation)
        return;
    std::lock_guard<std::mutex> lock(allocator_.mutex());
    // With no allocator left, the handles are only forgotten.
    if (allocator_.handle())
        allocator_.handle()->destroyImage(image, allocation);
    release();
}

} // namespace zkvulkan
