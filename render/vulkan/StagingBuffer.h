#pragma once
// A host-visible, mapped buffer for one upload or read-back: texture and
// buffer uploads write their bytes into it and a transfer copies them on.
// Freed with its holder unless its buffer is released to another owner.
//
// Threads: any thread; the allocator locks itself.

#include <cstdint>

#include <vulkan/vulkan.h>

#include "render/vulkan/Allocator.h"

namespace zkvulkan {

struct StagingBuffer {
    explicit StagingBuffer(Allocator& allocator) : buffer(allocator) {}

    // False when no mapped memory of that size could be had. `hostAccess`
    // adds the allocation's host access pattern (sequential or random).
    bool create(VkDeviceSize size, VkBufferUsageFlags usage, gpu::MemoryUsage memory, uint32_t hostAccess = 0)
    {
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = size;
        info.usage = usage;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        gpu::AllocationCreateInfo allocation;
        allocation.usage = memory;
        allocation.flags = gpu::ALLOCATION_CREATE_MAPPED | hostAccess;
        gpu::AllocationInfo mapped;
        if (buffer.create(info, allocation, &mapped) != VK_SUCCESS || !mapped.mappedData)
            return false;
        data = static_cast<uint8_t*>(mapped.mappedData);
        return true;
    }

    AllocatedBuffer buffer;
    uint8_t* data = nullptr;
};

} // namespace zkvulkan
