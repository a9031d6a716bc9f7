#pragma once
// The records behind the allocator's handles; shared by its allocation and
// defragmentation halves only.

#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "render/vulkan/memory/BlockMetadata.h"
#include "render/vulkan/memory/MemoryTypes.h"

namespace zkvulkan::gpu {

struct MemoryBlock {
    MemoryBlock(VkDeviceMemory memory, uint32_t memoryType, ResourceClass resourceClass, VkDeviceSize size, uint32_t id)
        : memory(memory), memoryType(memoryType), resourceClass(resourceClass), metadata(size), id(id)
    {
    }

    VkDeviceMemory memory;
    uint32_t memoryType;
    ResourceClass resourceClass;
    BlockMetadata metadata;
    uint32_t id;            // creation order; ties in defragmentation
    uint32_t mapCount = 0;  // mapped allocations in the block
    void* mapped = nullptr; // the block's mapping while mapCount > 0
};

struct AllocationRecord {
    bool live = false;
    MemoryBlock* block = nullptr; // null for dedicated memory
    VkDeviceMemory dedicatedMemory = VK_NULL_HANDLE;
    void* dedicatedMapped = nullptr;
    uint32_t memoryType = 0;
    ResourceClass resourceClass = ResourceClass::Linear;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;      // bytes taken (the request's size)
    VkDeviceSize alignment = 1; // the resource's, kept for moves
    void* userData = nullptr;
    uint32_t mapCount = 0; // persistent mapping included
    bool persistentlyMapped = false;
    bool defragmentationTarget = false; // a pass's temporary destination

    bool dedicated() const { return block == nullptr; }
    VkDeviceMemory memory() const { return block ? block->memory : dedicatedMemory; }
};

// The blocks of one memory type and resource class.
struct MemoryBlockList {
    uint32_t memoryType = 0;
    ResourceClass resourceClass = ResourceClass::Linear;
    std::vector<std::unique_ptr<MemoryBlock>> blocks;
};

} // namespace zkvulkan::gpu
