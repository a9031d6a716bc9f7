// The defragmentation half of the memory allocator: proposing moves from
// the emptiest blocks of a list into the free ranges of fuller ones, and
// swapping the places once the caller has copied the contents.
//
// A move only ever goes to a block that held more bytes when the pass
// began, so the sum of the squared block fillings grows with every move and
// the passes come to an end.

#include <algorithm>

#include "render/vulkan/memory/MemoryAllocator.h"
#include "render/vulkan/memory/MemoryAllocatorInternal.h"

namespace zkvulkan::gpu {

bool MemoryAllocator::isMovable(const AllocationRecord* record) const
{
    return record->live && !record->dedicated() && !record->defragmentationTarget && record->mapCount == 0 &&
           record->userData != nullptr;
}

VkResult MemoryAllocator::beginDefragmentation(const DefragmentationInfo& info,
                                               std::unique_ptr<DefragmentationContext>* context)
{
    *context = std::make_unique<DefragmentationContext>(info);
    return VK_SUCCESS;
}

VkResult MemoryAllocator::beginDefragmentationPass(DefragmentationContext& context, DefragmentationPassMoveInfo* moves)
{
    context.moves.clear();
    const DefragmentationInfo& limits = context.info;
    VkDeviceSize bytes = 0;
    bool full = false;

    for (auto& list : blockLists_) {
        if (full || list->blocks.size() < 2)
            continue;
        std::vector<MemoryBlock*> order;
        for (auto& block : list->blocks)
            order.push_back(block.get());
        std::sort(order.begin(), order.end(), [](const MemoryBlock* a, const MemoryBlock* b) {
            if (a->metadata.usedBytes() != b->metadata.usedBytes())
                return a->metadata.usedBytes() > b->metadata.usedBytes();
            return a->id < b->id;
        });
        for (size_t source = order.size() - 1; source >= 1 && !full; --source) {
            std::vector<AllocationRecord*> movable;
            order[source]->metadata.forEachUsed([&](DeviceSize, DeviceSize, void* owner) {
                auto* record = static_cast<AllocationRecord*>(owner);
                if (isMovable(record))
                    movable.push_back(record);
            });
            for (AllocationRecord* record : movable) {
                if ((limits.maxAllocationsPerPass && context.moves.size() >= limits.maxAllocationsPerPass) ||
                    (limits.maxBytesPerPass && bytes + record->size > limits.maxBytesPerPass)) {
                    full = true;
                    break;
                }
                for (size_t destination = 0; destination < source; ++destination) {
                    MemoryBlock& target = *order[destination];
                    const auto placement = target.metadata.findLowest(record->size, record->alignment);
                    if (!placement)
                        continue;
                    AllocationRecord* temporary = newRecord();
                    temporary->defragmentationTarget = true;
                    placeAt(target, *placement, record->size, record->alignment, temporary);
                    context.moves.push_back({MoveOperation::Copy, record, temporary});
                    bytes += record->size;
                    break;
                }
            }
        }
    }

    moves->moveCount = static_cast<uint32_t>(context.moves.size());
    moves->moves = context.moves.empty() ? nullptr : context.moves.data();
    return context.moves.empty() ? VK_SUCCESS : VK_INCOMPLETE;
}

VkResult MemoryAllocator::endDefragmentationPass(DefragmentationContext& context, DefragmentationPassMoveInfo* moves)
{
    bool moved = false;
    for (DefragmentationMove& move : context.moves) {
        AllocationRecord* source = move.srcAllocation;
        AllocationRecord* temporary = move.dstTmpAllocation;
        switch (move.operation) {
        case MoveOperation::Copy: {
            // The source takes the new place; the temporary record takes the
            // old one and goes, freeing it.
            std::swap(source->block, temporary->block);
            std::swap(source->offset, temporary->offset);
            source->block->metadata.setOwner(source->offset, source);
            temporary->block->metadata.setOwner(temporary->offset, temporary);
            temporary->defragmentationTarget = false;
            freeMemory(temporary);
            context.stats.bytesMoved += source->size;
            ++context.stats.allocationsMoved;
            moved = true;
            break;
        }
        case MoveOperation::Ignore:
            freeMemory(temporary);
            break;
        case MoveOperation::Destroy:
            freeMemory(temporary);
            freeMemory(source);
            break;
        }
    }
    context.moves.clear();
    for (auto& list : blockLists_)
        freeEmptyBlocks(*list, 0, &context.stats);
    if (moves) {
        moves->moveCount = 0;
        moves->moves = nullptr;
    }
    return moved ? VK_INCOMPLETE : VK_SUCCESS;
}

void MemoryAllocator::endDefragmentation(std::unique_ptr<DefragmentationContext> context, DefragmentationStats* stats)
{
    if (!context)
        return;
    // A pass left open keeps every allocation where it was.
    for (DefragmentationMove& move : context->moves)
        freeMemory(move.dstTmpAllocation);
    context->moves.clear();
    if (stats)
        *stats = context->stats;
}

} // namespace zkvulkan::gpu
