#pragma once
// The Vulkan renderer's GPU memory allocator (Debian packages no Vulkan
// Memory Allocator; this one offers the calls the renderer makes of it).
//
// - Memory objects ("blocks") per memory type, sub-allocated by best fit
//   with free neighbours merged; buffers and linear images never share a
//   block with optimal-tiling images, so bufferImageGranularity never
//   matters.
// - Dedicated memory objects for large resources (over half a block), for
//   resources the driver asks to have their own (VK_KHR_dedicated_allocation)
//   and on request.
// - Mapping by reference count: a block is mapped once, whatever number of
//   its allocations are mapped; persistently mapped allocations keep theirs.
// - Statistics and budgets per heap; a heap is never allocated beyond its
//   size.
// - Defragmentation in passes: moves proposed from the emptiest blocks into
//   the free ranges of fuller ones; the caller copies the contents and the
//   allocation handle then names the new place. Only allocations that carry
//   user data and are not mapped are proposed (an owner registers user
//   data when it can rebuild its resource; a mapping would go stale).
//
// Not thread-safe: the owner holds one lock around every call (the
// renderer's Allocator). Any thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "render/vulkan/memory/BlockMetadata.h"
#include "render/vulkan/memory/MemoryBackend.h"
#include "render/vulkan/memory/MemoryTypes.h"

namespace zkvulkan::gpu {

struct AllocationRecord;
struct MemoryBlock;
struct MemoryBlockList;
// An allocation, valid from its creation until it is freed.
using Allocation = AllocationRecord*;

struct AllocationInfo {
    uint32_t memoryType = 0;
    VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    void* mappedData = nullptr; // while mapped (always for persistently mapped ones)
    void* userData = nullptr;
};

struct Statistics {
    uint32_t blockCount = 0; // memory objects, dedicated ones included
    uint32_t allocationCount = 0;
    VkDeviceSize blockBytes = 0;
    VkDeviceSize allocationBytes = 0;
};

struct HeapBudget {
    Statistics statistics;
    VkDeviceSize usage = 0;  // bytes of memory objects this allocator holds in the heap
    VkDeviceSize budget = 0; // what it may use: 80 % of the heap
};

// What a memory request needs besides the create info.
struct MemoryRequest {
    VkMemoryRequirements requirements{};
    bool prefersDedicated = false;
    bool requiresDedicated = false;
    ResourceClass resourceClass = ResourceClass::Linear;
    DedicatedTarget dedicatedTarget; // passed to the backend for dedicated memory
};

enum DefragmentationFlagBits : uint32_t {
    DEFRAGMENTATION_FLAG_ALGORITHM_FAST = 0x1,
};

struct DefragmentationInfo {
    uint32_t flags = DEFRAGMENTATION_FLAG_ALGORITHM_FAST;
    VkDeviceSize maxBytesPerPass = 0;   // 0: no limit
    uint32_t maxAllocationsPerPass = 0; // 0: no limit
};

enum class MoveOperation : int {
    Copy = 0,    // the caller made the new resource on dstTmpAllocation and copied the contents
    Ignore = 1,  // leave the allocation where it is
    Destroy = 2, // the caller destroyed the resource; free the allocation
};

struct DefragmentationMove {
    MoveOperation operation = MoveOperation::Copy;
    Allocation srcAllocation = nullptr;
    // The new place, to bind the new resource to; after the pass the
    // source allocation names it.
    Allocation dstTmpAllocation = nullptr;
};

struct DefragmentationPassMoveInfo {
    uint32_t moveCount = 0;
    DefragmentationMove* moves = nullptr; // valid until the pass ends
};

struct DefragmentationStats {
    VkDeviceSize bytesMoved = 0;
    VkDeviceSize bytesFreed = 0;
    uint32_t allocationsMoved = 0;
    uint32_t deviceMemoryBlocksFreed = 0;
};

// One defragmentation run: its limits, the current pass's moves and what
// it has done so far.
struct DefragmentationContext {
    explicit DefragmentationContext(const DefragmentationInfo& info) : info(info) {}

    DefragmentationInfo info;
    std::vector<DefragmentationMove> moves; // the current pass's
    DefragmentationStats stats;
};

class MemoryAllocator {
public:
    struct Config {
        // Size of new blocks; 0: 64 MiB, or an eighth of a heap of 1 GiB or less.
        VkDeviceSize preferredBlockSize = 0;
        // The device enabled VK_KHR_get_memory_requirements2 and
        // VK_KHR_dedicated_allocation: ask drivers whether a resource wants
        // memory of its own.
        bool dedicatedAllocationExtension = false;
    };

    // device may be null when only memory (no buffers or images) is
    // allocated, as in host-only tests.
    MemoryAllocator(MemoryBackend& backend, VkDevice device, const Config& config);
    // Frees every block; allocations still live are counted in the log.
    ~MemoryAllocator();
    MemoryAllocator(const MemoryAllocator&) = delete;
    MemoryAllocator& operator=(const MemoryAllocator&) = delete;

    // --- memory ---------------------------------------------------------------
    VkResult allocateMemory(const MemoryRequest& request, const AllocationCreateInfo& info, Allocation* allocation,
                            AllocationInfo* allocationInfo = nullptr);
    // Null is accepted. An allocation that is still mapped is unmapped.
    void freeMemory(Allocation allocation);

    VkResult mapMemory(Allocation allocation, void** data);
    void unmapMemory(Allocation allocation);
    void getAllocationInfo(Allocation allocation, AllocationInfo* info) const;
    VkMemoryPropertyFlags getAllocationMemoryProperties(Allocation allocation) const;
    void setAllocationUserData(Allocation allocation, void* userData);

    // The first candidate type for the request (VK_ERROR_FEATURE_NOT_PRESENT when none).
    VkResult findMemoryTypeIndex(uint32_t typeBits, const AllocationCreateInfo& info, uint32_t* index) const;

    // --- buffers and images (need the device) ------------------------------
    // Creates, allocates and binds; on failure nothing is left and the
    // handles are null.
    VkResult createBuffer(const VkBufferCreateInfo& bufferInfo, const AllocationCreateInfo& info, VkBuffer* buffer,
                          Allocation* allocation, AllocationInfo* allocationInfo = nullptr);
    VkResult createImage(const VkImageCreateInfo& imageInfo, const AllocationCreateInfo& info, VkImage* image,
                         Allocation* allocation, AllocationInfo* allocationInfo = nullptr);
    // Null handles are accepted.
    void destroyBuffer(VkBuffer buffer, Allocation allocation);
    void destroyImage(VkImage image, Allocation allocation);
    VkResult bindBufferMemory(Allocation allocation, VkBuffer buffer);
    VkResult bindImageMemory(Allocation allocation, VkImage image);

    // --- statistics -------------------------------------------------------------
    // One entry per memory heap of the device.
    std::vector<HeapBudget> getHeapBudgets() const;
    Statistics totalStatistics() const;
    VkDeviceSize blockSizeForHeap(uint32_t heapIndex) const;
    const VkPhysicalDeviceMemoryProperties& memoryProperties() const { return backend_.memoryProperties(); }

    // --- defragmentation ------------------------------------------------------------
    // Starts a run over all blocks.
    VkResult beginDefragmentation(const DefragmentationInfo& info, std::unique_ptr<DefragmentationContext>* context);
    // VK_SUCCESS: nothing (more) to move, end the run. VK_INCOMPLETE: moves
    // to carry out; each has a temporary destination allocation.
    VkResult beginDefragmentationPass(DefragmentationContext& context, DefragmentationPassMoveInfo* moves);
    // Applies the moves as their operations say and frees blocks left
    // empty. VK_INCOMPLETE: another pass may find more to move.
    VkResult endDefragmentationPass(DefragmentationContext& context, DefragmentationPassMoveInfo* moves);
    void endDefragmentation(std::unique_ptr<DefragmentationContext> context, DefragmentationStats* stats);

    // Every block's bookkeeping is whole. For tests.
    bool isConsistent() const;

private:
    using BlockList = MemoryBlockList;

    AllocationRecord* newRecord();
    void deleteRecord(AllocationRecord* record);
    BlockList& blockList(uint32_t memoryType, ResourceClass resourceClass);
    bool canAllocateFromHeap(uint32_t memoryType, VkDeviceSize size) const;
    VkResult allocateDeviceMemory(uint32_t memoryType, VkDeviceSize size, const DedicatedTarget& target,
                                  VkDeviceMemory* memory);
    void freeDeviceMemory(uint32_t memoryType, VkDeviceSize size, VkDeviceMemory memory);
    VkResult allocateOfType(uint32_t memoryType, const MemoryRequest& request, bool dedicated,
                            const AllocationCreateInfo& info, AllocationRecord* record);
    VkResult allocateDedicated(uint32_t memoryType, const MemoryRequest& request, AllocationRecord* record);
    bool placeInBlock(MemoryBlock& block, VkDeviceSize size, VkDeviceSize alignment, AllocationRecord* record);
    void placeAt(MemoryBlock& block, const BlockMetadata::Placement& placement, VkDeviceSize size,
                 VkDeviceSize alignment, AllocationRecord* record);
    void releaseFromBlock(AllocationRecord* record);
    void freeEmptyBlocks(BlockList& list, size_t keep, DefragmentationStats* stats);
    VkResult mapRecord(AllocationRecord* record, void** data);
    void unmapRecord(AllocationRecord* record);
    void fillInfo(const AllocationRecord* record, AllocationInfo* info) const;
    void queryBufferRequirements(VkBuffer buffer, MemoryRequest& request) const;
    void queryImageRequirements(VkImage image, MemoryRequest& request) const;
    bool isMovable(const AllocationRecord* record) const;

    MemoryBackend& backend_;
    VkDevice device_;
    Config config_;
    PFN_vkGetBufferMemoryRequirements2KHR getBufferRequirements2_ = nullptr;
    PFN_vkGetImageMemoryRequirements2KHR getImageRequirements2_ = nullptr;

    std::vector<std::unique_ptr<BlockList>> blockLists_; // memory type x 2 resource classes
    VkDeviceSize heapUsage_[VK_MAX_MEMORY_HEAPS] = {};
    Statistics heapStatistics_[VK_MAX_MEMORY_HEAPS] = {};
    uint32_t deviceMemoryCount_ = 0;
    uint32_t nextBlockId_ = 0;

    std::deque<AllocationRecord> records_; // stable addresses
    std::vector<AllocationRecord*> freeRecords_;
};

} // namespace zkvulkan::gpu
