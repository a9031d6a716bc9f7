/*
 * Hands out pieces of device memory for buffers and images, either placed in large shared blocks
 * or as memory objects of their own. A create call asks Vulkan for the resource's requirements,
 * allocateMemory tries the suitable memory types in turn, and the resource is bound to the memory
 * and offset in the resulting record. Blocks are grouped in lists by memory type and resource
 * class, and mappings are counted per record and per block. The heap counters are shared by all
 * these paths and have to change together with each allocation and free. Nothing here takes a
 * lock, so callers must serialize their calls.
 */
#include "render/vulkan/memory/MemoryAllocator.h"

#include <algorithm>
#include <cstdio>

#include "foundation/Log.h"
#include "render/vulkan/memory/MemoryAllocatorInternal.h"

namespace zkvulkan::gpu {

namespace {

constexpr VkDeviceSize kMiB = 1024 * 1024;
constexpr VkDeviceSize kLargeHeapBlockSize = 64 * kMiB;
constexpr VkDeviceSize kSmallHeapLimit = 1024 * kMiB;
constexpr VkDeviceSize kSmallHeapBlockDivisor = 8;
// A new block may come out smaller when the driver refuses the full size.
constexpr int kBlockSizeHalvings = 3;
// Empty blocks kept per list, so that a free followed by an allocation does
// not give a memory object back and ask for it again.
constexpr size_t kEmptyBlocksKept = 1;
// The budget when the device reports none: 80 % of the heap.
constexpr VkDeviceSize kBudgetPercent = 80;

} // namespace

MemoryAllocator::MemoryAllocator(MemoryBackend& backend, VkDevice device, const Config& config)
    : backend_(backend), device_(device), config_(config)
{
    // Without the extension both pointers stay null, and the requirement queries fall back to the
    // core calls, which give no dedicated-allocation advice.
    if (device_ && config_.dedicatedAllocationExtension) {
        getBufferRequirements2_ = reinterpret_cast<PFN_vkGetBufferMemoryRequirements2KHR>(
            vkGetDeviceProcAddr(device_, "vkGetBufferMemoryRequirements2KHR"));
        getImageRequirements2_ = reinterpret_cast<PFN_vkGetImageMemoryRequirements2KHR>(
            vkGetDeviceProcAddr(device_, "vkGetImageMemoryRequirements2KHR"));
    }
    const uint32_t typeCount = backend_.memoryProperties().memoryTypeCount;
    for (uint32_t type = 0; type < typeCount; ++type) {
        // Linear is pushed before Optimal for each type, and blockList computes its index from
        // that order. Separate lists keep linear and optimal resources out of each other's blocks,
        // so placement does not have to deal with bufferImageGranularity.
        for (ResourceClass resourceClass : {ResourceClass::Linear, ResourceClass::Optimal}) {
            auto list = std::make_unique<BlockList>();
            list->memoryType = type;
            list->resourceClass = resourceClass;
            blockLists_.push_back(std::move(list));
        }
    }
}

// Gives back everything still held. A live allocation inside a block needs no call of its own, as
// it goes with the block, while a dedicated one owns a memory object and is freed here. The calls
// go straight to the backend because the counters end with the allocator; the backend therefore
// has to outlive it.
MemoryAllocator::~MemoryAllocator()
{
    size_t live = 0;
    for (AllocationRecord& record : records_) {
        if (!record.live)
            continue;
        ++live;
        if (record.dedicated()) {
            if (record.mapCount)
                backend_.unmap(record.dedicatedMemory);
            backend_.free(record.dedicatedMemory);
        }
    }
    if (live)
        LOG_ERROR("GPU memory allocator: destroyed with %zu live allocations\n", live);
    for (auto& list : blockLists_) {
        for (auto& block : list->blocks) {
            if (block->mapCount)
                backend_.unmap(block->memory);
            backend_.free(block->memory);
        }
    }
}

// --- records and blocks ------------------------------------------------------------

AllocationRecord* MemoryAllocator::newRecord()
{
    AllocationRecord* record;
    if (!freeRecords_.empty()) {
        record = freeRecords_.back();
        freeRecords_.pop_back();
    } else {
        // An Allocation given to callers is the address of a record, so records_ must be a
        // container that does not move its elements as it grows.
        record = &records_.emplace_back();
    }
    *record = AllocationRecord{};
    record->live = true;
    return record;
}

void MemoryAllocator::deleteRecord(AllocationRecord* record)
{
    // The record itself stays in records_, so that a later call with the old handle can still read
    // live and be turned away.
    record->live = false;
    freeRecords_.push_back(record);
}

MemoryAllocator::BlockList& MemoryAllocator::blockList(uint32_t memoryType, ResourceClass resourceClass)
{
    // Type 3 with Optimal is entry 3 * 2 + 1 = 7. This needs ResourceClass to number Linear 0 and
    // Optimal 1, in step with the constructor's push order.
    return *blockLists_[memoryType * 2 + static_cast<uint32_t>(resourceClass)];
}

// A configured size wins over the heap's. Otherwise a heap of 256 MiB gets blocks of 256 / 8 = 32
// MiB, so that one block does not claim most of a small heap, and a heap above 1024 MiB gets 64
// MiB blocks.
VkDeviceSize MemoryAllocator::blockSizeForHeap(uint32_t heapIndex) const
{
    if (config_.preferredBlockSize)
        return config_.preferredBlockSize;
    const VkDeviceSize heapSize = backend_.memoryProperties().memoryHeaps[heapIndex].size;
    return heapSize <= kSmallHeapLimit ? heapSize / kSmallHeapBlockDivisor : kLargeHeapBlockSize;
}

bool MemoryAllocator::canAllocateFromHeap(uint32_t memoryType, VkDeviceSize size) const
{
    const VkPhysicalDeviceMemoryProperties& properties = backend_.memoryProperties();
    const uint32_t heap = properties.memoryTypes[memoryType].heapIndex;
    const VkDeviceSize heapSize = properties.memoryHeaps[heap].size;
    // Testing size <= heapSize first keeps heapSize - size from wrapping. heapUsage_ counts whole
    // blocks and dedicated objects obtained by this allocator, not what other users of the heap
    // hold. The last test respects the device's limit on the number of memory objects.
    return size <= heapSize && heapUsage_[heap] <= heapSize - size &&
           deviceMemoryCount_ < backend_.maxAllocationCount();
}

VkResult MemoryAllocator::allocateDeviceMemory(uint32_t memoryType, VkDeviceSize size, const DedicatedTarget& target,
                                               VkDeviceMemory* memory)
{
    if (!canAllocateFromHeap(memoryType, size))
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    const VkResult result = backend_.allocate(memoryType, size, target, memory);
    if (result != VK_SUCCESS)
        return result;
    const uint32_t heap = backend_.memoryProperties().memoryTypes[memoryType].heapIndex;
    // Counters change only after the backend succeeded, so a refused allocation leaves nothing to
    // undo. freeDeviceMemory reverses exactly these four and must be given the same type and size.
    heapUsage_[heap] += size;
    ++heapStatistics_[heap].blockCount;
    heapStatistics_[heap].blockBytes += size;
    ++deviceMemoryCount_;
    return VK_SUCCESS;
}

void MemoryAllocator::freeDeviceMemory(uint32_t memoryType, VkDeviceSize size, VkDeviceMemory memory)
{
    backend_.free(memory);
    const uint32_t heap = backend_.memoryProperties().memoryTypes[memoryType].heapIndex;
    heapUsage_[heap] -= size;
    --heapStatistics_[heap].blockCount;
    heapStatistics_[heap].blockBytes -= size;
    --deviceMemoryCount_;
}

bool MemoryAllocator::placeInBlock(MemoryBlock& block, VkDeviceSize size, VkDeviceSize alignment,
                                   AllocationRecord* record)
{
    const auto placement = block.metadata.findBestFit(size, alignment);
    if (!placement)
        return false;
    placeAt(block, *placement, size, alignment, record);
    return true;
}

// Makes the range used and fills the record to match. The record is stored as the range's owner,
// which lets a walk over the block's used ranges find its way back to the allocation. Only the
// allocation counters rise here, as the block's bytes were counted when its memory was obtained.
void MemoryAllocator::placeAt(MemoryBlock& block, const BlockMetadata::Placement& placement, VkDeviceSize size,
                              VkDeviceSize alignment, AllocationRecord* record)
{
    block.metadata.take(placement, size, record);
    record->block = &block;
    record->offset = placement.offset;
    record->size = size;
    record->alignment = alignment;
    record->memoryType = block.memoryType;
    record->resourceClass = block.resourceClass;
    const uint32_t heap = backend_.memoryProperties().memoryTypes[block.memoryType].heapIndex;
    ++heapStatistics_[heap].allocationCount;
    heapStatistics_[heap].allocationBytes += size;
}

// Undoes placeAt but leaves the block in its list even when it is now empty; the caller decides
// whether to give it back. The record keeps its fields and still has to be deleted or placed
// again.
void MemoryAllocator::releaseFromBlock(AllocationRecord* record)
{
    MemoryBlock* block = record->block;
    block->metadata.release(record->offset);
    const uint32_t heap = backend_.memoryProperties().memoryTypes[block->memoryType].heapIndex;
    --heapStatistics_[heap].allocationCount;
    heapStatistics_[heap].allocationBytes -= record->size;
}

void MemoryAllocator::freeEmptyBlocks(BlockList& list, size_t keep, DefragmentationStats* stats)
{
    size_t emptySeen = 0;
    auto& blocks = list.blocks;
    for (auto it = blocks.begin(); it != blocks.end();) {
        MemoryBlock& block = **it;
        // emptySeen rises only for empty blocks, because || stops at the first test for the
        // others. With keep at 1 and three empty blocks, the first in the list counts 1 and stays,
        // and the other two are freed.
        if (!block.metadata.empty() || ++emptySeen <= keep) {
            ++it;
            continue;
        }
        if (stats) {
            ++stats->deviceMemoryBlocksFreed;
            stats->bytesFreed += block.metadata.size();
        }
        // The type, size and handle are read through block, which the erase below destroys, so the
        // memory has to be given back first.
        freeDeviceMemory(block.memoryType, block.metadata.size(), block.memory);
        it = blocks.erase(it);
    }
}

// --- allocation ---------------------------------------------------------------------

VkResult MemoryAllocator::allocateDedicated(uint32_t memoryType, const MemoryRequest& request, AllocationRecord* record)
{
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkDeviceSize size = request.requirements.size;
    const VkResult result = allocateDeviceMemory(memoryType, size, request.dedicatedTarget, &memory);
    if (result != VK_SUCCESS)
        return result;
    // A null block marks the record as having its own memory object, and its offset is 0 because
    // the object holds nothing else. Such an allocation counts in the heap statistics twice, as
    // one block in allocateDeviceMemory and as one allocation here.
    record->block = nullptr;
    record->dedicatedMemory = memory;
    record->offset = 0;
    record->size = size;
    record->alignment = std::max<VkDeviceSize>(request.requirements.alignment, 1);
    record->memoryType = memoryType;
    record->resourceClass = request.resourceClass;
    const uint32_t heap = backend_.memoryProperties().memoryTypes[memoryType].heapIndex;
    ++heapStatistics_[heap].allocationCount;
    heapStatistics_[heap].allocationBytes += size;
    return VK_SUCCESS;
}

VkResult MemoryAllocator::allocateOfType(uint32_t memoryType, const MemoryRequest& request, bool dedicated,
                                         const AllocationCreateInfo&, AllocationRecord* record)
{
    // Dedicated requests skip the blocks altogether. Others go through three stages: a gap in an
    // existing block, then a new block, then a memory object of their own.
    if (dedicated)
        return allocateDedicated(memoryType, request, record);

    const VkDeviceSize size = request.requirements.size;
    const VkDeviceSize alignment = std::max<VkDeviceSize>(request.requirements.alignment, 1);
    BlockList& list = blockList(memoryType, request.resourceClass);
    // The first block with room wins, so older blocks fill up first and newer ones get a chance to
    // become empty. Best fit applies only within a block.
    for (auto& block : list.blocks)
        if (placeInBlock(*block, size, alignment, record))
            return VK_SUCCESS;

    const uint32_t heap = backend_.memoryProperties().memoryTypes[memoryType].heapIndex;
    VkDeviceSize blockSize = blockSizeForHeap(heap);
    // Up to four sizes are tried, for example 64, 32, 16 and 8 MiB, but none smaller than the
    // request: for 20 MiB the loop ends after 32. A refused size goes on to the next half.
    for (int attempt = 0; attempt <= kBlockSizeHalvings && blockSize >= size; ++attempt, blockSize /= 2) {
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (allocateDeviceMemory(memoryType, blockSize, DedicatedTarget{}, &memory) != VK_SUCCESS)
            continue;
        // An empty DedicatedTarget is passed above because a block serves many resources and must
        // not be tied to one buffer or image. Blocks are held by pointer, so records pointing at
        // them survive growth of the list.
        list.blocks.push_back(
            std::make_unique<MemoryBlock>(memory, memoryType, request.resourceClass, blockSize, nextBlockId_++));
        if (placeInBlock(*list.blocks.back(), size, alignment, record))
            return VK_SUCCESS;
    }
    // No block could be had: a memory object of its own may still fit.
    return allocateDedicated(memoryType, request, record);
}

VkResult MemoryAllocator::allocateMemory(const MemoryRequest& request, const AllocationCreateInfo& info,
                                         Allocation* allocation, AllocationInfo* allocationInfo)
{
    *allocation = nullptr;
    const VkDeviceSize size = request.requirements.size;
    const VkDeviceSize alignment = request.requirements.alignment;
    // The mask test lets through powers of two and 0, which is later raised to 1. An alignment of
    // 48 fails, since 48 & 47 is 32; alignUp would give wrong offsets for it.
    if (size == 0 || (alignment & (alignment - 1)) != 0)
        return VK_ERROR_INITIALIZATION_FAILED;
    const std::vector<uint32_t> candidates = memoryTypeCandidates(backend_.memoryProperties(),
                                                                  request.requirements.memoryTypeBits, info);
    if (candidates.empty())
        return VK_ERROR_FEATURE_NOT_PRESENT;

    // One record serves all attempts. A failed attempt leaves no memory attached to it, so the
    // next type can fill it afresh, and after the last failure it only has to go back to the free
    // list.
    AllocationRecord* record = newRecord();
    VkResult result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    for (uint32_t memoryType : candidates) {
        const uint32_t heap = backend_.memoryProperties().memoryTypes[memoryType].heapIndex;
        // Decided anew for each type, because the block size depends on the type's heap. With 64
        // MiB blocks, a request of 32 MiB still shares a block and anything larger gets its own
        // memory, as it would leave little of a block usable.
        const bool dedicated = (info.flags & ALLOCATION_CREATE_DEDICATED_MEMORY) || request.requiresDedicated ||
                               request.prefersDedicated || size > blockSizeForHeap(heap) / 2;
        result = allocateOfType(memoryType, request, dedicated, info, record);
        if (result == VK_SUCCESS)
            break;
    }
    if (result != VK_SUCCESS) {
        deleteRecord(record);
        // With several candidates, the caller sees the error of the last one tried.
        return result;
    }
    record->userData = info.userData;
    // Asking for a mapping on memory the host cannot see is not an error: the allocation succeeds
    // and simply has no mapped pointer.
    if ((info.flags & ALLOCATION_CREATE_MAPPED) &&
        (getAllocationMemoryProperties(record) & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) {
        void* data = nullptr;
        result = mapRecord(record, &data);
        if (result != VK_SUCCESS) {
            // The memory is already placed and counted at this point, so it has to go through the
            // full free and not just deleteRecord.
            freeMemory(record);
            return result;
        }
        record->persistentlyMapped = true;
    }
    *allocation = record;
    // Filled after the mapping, so that mappedData already holds the pointer of a persistently
    // mapped allocation.
    if (allocationInfo)
        fillInfo(record, allocationInfo);
    return VK_SUCCESS;
}

void MemoryAllocator::freeMemory(Allocation allocation)
{
    if (!allocation)
        return;
    if (!allocation->live) {
        LOG_ERROR("GPU memory allocator: an allocation was freed twice\n");
        return;
    }
    AllocationRecord* record = allocation;
    // Drops all mappings the allocation still has, the persistent one included. Created mapped and
    // then mapped twice more, it holds 3 of the block's count, which falls by 3 in one step; the
    // block stays mapped while other allocations in it still count.
    if (record->mapCount) {
        if (record->dedicated()) {
            backend_.unmap(record->dedicatedMemory);
        } else {
            MemoryBlock& block = *record->block;
            block.mapCount -= record->mapCount;
            if (block.mapCount == 0) {
                backend_.unmap(block.memory);
                block.mapped = nullptr;
            }
        }
        record->mapCount = 0;
    }
    // Unmapping comes before this, as it needs the memory object, which either branch may give
    // back.
    if (record->dedicated()) {
        const uint32_t heap = backend_.memoryProperties().memoryTypes[record->memoryType].heapIndex;
        --heapStatistics_[heap].allocationCount;
        heapStatistics_[heap].allocationBytes -= record->size;
        freeDeviceMemory(record->memoryType, record->size, record->dedicatedMemory);
    } else {
        MemoryBlock* block = record->block;
        releaseFromBlock(record);
        // The block may be destroyed in this call, so nothing may use it afterwards. One empty
        // block stays in the list for the next allocation.
        if (block->metadata.empty())
            freeEmptyBlocks(blockList(block->memoryType, block->resourceClass), kEmptyBlocksKept, nullptr);
    }
    deleteRecord(record);
}

// --- mapping and information ---------------------------------------------------------

VkResult MemoryAllocator::mapRecord(AllocationRecord* record, void** data)
{
    // Vulkan permits mapping only host-visible memory, so other types are refused before the
    // backend is asked.
    if (!(getAllocationMemoryProperties(record) & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
        return VK_ERROR_MEMORY_MAP_FAILED;
    if (record->dedicated()) {
        if (record->mapCount == 0) {
            const VkResult result = backend_.map(record->dedicatedMemory, &record->dedicatedMapped);
            if (result != VK_SUCCESS)
                return result;
        }
        ++record->mapCount;
        *data = record->dedicatedMapped;
        return VK_SUCCESS;
    }
    MemoryBlock& block = *record->block;
    // Vulkan lets a memory object be mapped only once at a time, so allocations in a block share
    // one mapping. The block's count is the sum of its records' counts; the first user maps and
    // the last one unmaps. A failed map leaves both counts as they were.
    if (block.mapCount == 0) {
        const VkResult result = backend_.map(block.memory, &block.mapped);
        if (result != VK_SUCCESS)
            return result;
    }
    ++block.mapCount;
    ++record->mapCount;
    *data = static_cast<char*>(block.mapped) + record->offset;
    return VK_SUCCESS;
}

void MemoryAllocator::unmapRecord(AllocationRecord* record)
{
    // The last count of a persistently mapped allocation belongs to the allocator and is dropped
    // only by freeMemory. Created mapped, it has 1; mapMemory makes it 2 and unmapMemory 1 again,
    // and a further unmapMemory does nothing. Surplus unmaps of other allocations are ignored too,
    // so they cannot take away a neighbour's mapping.
    if (record->mapCount == 0 || (record->persistentlyMapped && record->mapCount == 1))
        return;
    --record->mapCount;
    if (record->dedicated()) {
        if (record->mapCount == 0) {
            backend_.unmap(record->dedicatedMemory);
            record->dedicatedMapped = nullptr;
        }
        return;
    }
    MemoryBlock& block = *record->block;
    if (--block.mapCount == 0) {
        backend_.unmap(block.memory);
        block.mapped = nullptr;
    }
}

VkResult MemoryAllocator::mapMemory(Allocation allocation, void** data)
{
    *data = nullptr;
    if (!allocation || !allocation->live)
        return VK_ERROR_MEMORY_MAP_FAILED;
    return mapRecord(allocation, data);
}

void MemoryAllocator::unmapMemory(Allocation allocation)
{
    if (allocation && allocation->live)
        unmapRecord(allocation);
}

void MemoryAllocator::fillInfo(const AllocationRecord* record, AllocationInfo* info) const
{
    info->memoryType = record->memoryType;
    info->deviceMemory = record->memory();
    info->offset = record->offset;
    info->size = record->size;
    info->userData = record->userData;
    info->mappedData = nullptr;
    // The record's own count decides, not the block's: a block mapped for a neighbour does not
    // make this allocation's pointer available.
    if (record->mapCount) {
        info->mappedData = record->dedicated() ? record->dedicatedMapped
                                               : static_cast<char*>(record->block->mapped) + record->offset;
    }
}

void MemoryAllocator::getAllocationInfo(Allocation allocation, AllocationInfo* info) const
{
    *info = AllocationInfo{};
    if (allocation && allocation->live)
        fillInfo(allocation, info);
}

VkMemoryPropertyFlags MemoryAllocator::getAllocationMemoryProperties(Allocation allocation) const
{
    // A null or freed allocation reports no properties, which callers such as mapRecord read as
    // not host visible.
    if (!allocation || !allocation->live)
        return 0;
    return backend_.memoryProperties().memoryTypes[allocation->memoryType].propertyFlags;
}

void MemoryAllocator::setAllocationUserData(Allocation allocation, void* userData)
{
    if (allocation && allocation->live)
        allocation->userData = userData;
}

VkResult MemoryAllocator::findMemoryTypeIndex(uint32_t typeBits, const AllocationCreateInfo& info,
                                              uint32_t* index) const
{
    // Gives the first type that allocateMemory would try for the same bits and info. The
    // allocation may still end up in a later candidate when this one is full.
    const std::vector<uint32_t> candidates = memoryTypeCandidates(backend_.memoryProperties(), typeBits, info);
    if (candidates.empty())
        return VK_ERROR_FEATURE_NOT_PRESENT;
    *index = candidates.front();
    return VK_SUCCESS;
}

// --- buffers and images -------------------------------------------------------------------

namespace {

// Reads a resource's requirements with the dedicated-allocation answer
// chained on; `query` makes the buffer's or the image's call.
template <typename Request, typename Query>
void readRequirements2(Request& request, Query query)
{
    VkMemoryDedicatedRequirementsKHR dedicated{};
    dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS_KHR;
    VkMemoryRequirements2KHR requirements{};
    requirements.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2_KHR;
    // The driver writes its dedicated-allocation answer into the chained structure during the
    // query, so the chain has to be complete before the call and both structures have to live
    // until the values are copied out.
    requirements.pNext = &dedicated;
    query(requirements);
    request.requirements = requirements.memoryRequirements;
    request.prefersDedicated = dedicated.prefersDedicatedAllocation;
    request.requiresDedicated = dedicated.requiresDedicatedAllocation;
}

} // namespace

void MemoryAllocator::queryBufferRequirements(VkBuffer buffer, MemoryRequest& request) const
{
    // On this path prefersDedicated and requiresDedicated keep the values the request came with.
    if (!getBufferRequirements2_) {
        vkGetBufferMemoryRequirements(device_, buffer, &request.requirements);
        return;
    }
    readRequirements2(request, [&](VkMemoryRequirements2KHR& requirements) {
        VkBufferMemoryRequirementsInfo2KHR info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2_KHR;
        info.buffer = buffer;
        getBufferRequirements2_(device_, &info, &requirements);
    });
}

void MemoryAllocator::queryImageRequirements(VkImage image, MemoryRequest& request) const
{
    if (!getImageRequirements2_) {
        vkGetImageMemoryRequirements(device_, image, &request.requirements);
        return;
    }
    readRequirements2(request, [&](VkMemoryRequirements2KHR& requirements) {
        VkImageMemoryRequirementsInfo2KHR info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2_KHR;
        info.image = image;
        getImageRequirements2_(device_, &info, &requirements);
    });
}

// Creates, allocates and binds as one step. The outputs stay null until all three have succeeded,
// and a failure undoes what was done before it, so the caller has nothing to clean up.
VkResult MemoryAllocator::createBuffer(const VkBufferCreateInfo& bufferInfo, const AllocationCreateInfo& info,
                                       VkBuffer* buffer, Allocation* allocation, AllocationInfo* allocationInfo)
{
    *buffer = VK_NULL_HANDLE;
    *allocation = nullptr;
    if (!device_)
        return VK_ERROR_INITIALIZATION_FAILED;
    VkBuffer created = VK_NULL_HANDLE;
    VkResult result = vkCreateBuffer(device_, &bufferInfo, nullptr, &created);
    if (result != VK_SUCCESS)
        return result;
    MemoryRequest request;
    queryBufferRequirements(created, request);
    request.resourceClass = ResourceClass::Linear;
    // Only an allocation with its own memory object uses this target; allocateOfType leaves it out
    // when it makes a shared block.
    request.dedicatedTarget.buffer = created;
    Allocation made = nullptr;
    result = allocateMemory(request, info, &made, allocationInfo);
    if (result == VK_SUCCESS) {
        // The offset already meets the buffer's alignment, since allocateMemory was given the
        // requirements read from this very buffer.
        result = vkBindBufferMemory(device_, created, made->memory(), made->offset);
        if (result != VK_SUCCESS)
            freeMemory(made);
    }
    if (result != VK_SUCCESS) {
        vkDestroyBuffer(device_, created, nullptr);
        return result;
    }
    *buffer = created;
    *allocation = made;
    return VK_SUCCESS;
}

VkResult MemoryAllocator::createImage(const VkImageCreateInfo& imageInfo, const AllocationCreateInfo& info,
                                      VkImage* image, Allocation* allocation, AllocationInfo* allocationInfo)
{
    *image = VK_NULL_HANDLE;
    *allocation = nullptr;
    if (!device_)
        return VK_ERROR_INITIALIZATION_FAILED;
    VkImage created = VK_NULL_HANDLE;
    VkResult result = vkCreateImage(device_, &imageInfo, nullptr, &created);
    if (result != VK_SUCCESS)
        return result;
    MemoryRequest request;
    queryImageRequirements(created, request);
    // Linear images share blocks with buffers, because both count as linear resources under
    // Vulkan's granularity rule; only optimal tiling goes to the other lists.
    request.resourceClass = imageInfo.tiling == VK_IMAGE_TILING_OPTIMAL ? ResourceClass::Optimal
                                                                        : ResourceClass::Linear;
    request.dedicatedTarget.image = created;
    Allocation made = nullptr;
    result = allocateMemory(request, info, &made, allocationInfo);
    if (result == VK_SUCCESS) {
        result = vkBindImageMemory(device_, created, made->memory(), made->offset);
        if (result != VK_SUCCESS)
            freeMemory(made);
    }
    if (result != VK_SUCCESS) {
        vkDestroyImage(device_, created, nullptr);
        return result;
    }
    *image = created;
    *allocation = made;
    return VK_SUCCESS;
}

// The buffer goes before its memory, so it never refers to bytes that may already have been handed
// to another resource. Either argument may be null. The GPU must have finished with the buffer.
void MemoryAllocator::destroyBuffer(VkBuffer buffer, Allocation allocation)
{
    if (buffer && device_)
        vkDestroyBuffer(device_, buffer, nullptr);
    freeMemory(allocation);
}

void MemoryAllocator::destroyImage(VkImage image, Allocation allocation)
{
    if (image && device_)
        vkDestroyImage(device_, image, nullptr);
    freeMemory(allocation);
}

// Binds a buffer the caller made to memory obtained separately. Vulkan allows a buffer to be bound
// only once, and the allocation has to match the buffer's requirements in size, alignment and
// type, which is not checked here.
VkResult MemoryAllocator::bindBufferMemory(Allocation allocation, VkBuffer buffer)
{
    if (!allocation || !allocation->live || !device_)
        return VK_ERROR_INITIALIZATION_FAILED;
    return vkBindBufferMemory(device_, buffer, allocation->memory(), allocation->offset);
}

VkResult MemoryAllocator::bindImageMemory(Allocation allocation, VkImage image)
{
    if (!allocation || !allocation->live || !device_)
        return VK_ERROR_INITIALIZATION_FAILED;
    return vkBindImageMemory(device_, image, allocation->memory(), allocation->offset);
}

// --- statistics -------------------------------------------------------------------------

std::vector<HeapBudget> MemoryAllocator::getHeapBudgets() const
{
    const VkPhysicalDeviceMemoryProperties& properties = backend_.memoryProperties();
    std::vector<HeapBudget> budgets(properties.memoryHeapCount);
    for (uint32_t heap = 0; heap < properties.memoryHeapCount; ++heap) {
        budgets[heap].statistics = heapStatistics_[heap];
        budgets[heap].usage = heapUsage_[heap];
        // Dividing before multiplying keeps huge heap sizes from overflowing, at the cost of
        // rounding down: a heap of 1050 bytes gives 10 * 80 = 800. usage is the memory objects'
        // full size, free space in blocks included.
        budgets[heap].budget = properties.memoryHeaps[heap].size / 100 * kBudgetPercent;
    }
    return budgets;
}

// Adds up the per-heap counters kept by the allocation and free paths, without walking blocks or
// records. blockBytes - allocationBytes is the space lying free inside blocks.
Statistics MemoryAllocator::totalStatistics() const
{
    Statistics total;
    for (uint32_t heap = 0; heap < backend_.memoryProperties().memoryHeapCount; ++heap) {
        total.blockCount += heapStatistics_[heap].blockCount;
        total.allocationCount += heapStatistics_[heap].allocationCount;
        total.blockBytes += heapStatistics_[heap].blockBytes;
        total.allocationBytes += heapStatistics_[heap].allocationBytes;
    }
    return total;
}

// Checks each block's range bookkeeping only; the heap counters, the records and the mapping
// counts are not compared with it.
bool MemoryAllocator::isConsistent() const
{
    for (const auto& list : blockLists_)
        for (const auto& block : list->blocks)
            if (!block->metadata.isConsistent())
                return false;
    return true;
}

} // namespace zkvulkan::gpu
