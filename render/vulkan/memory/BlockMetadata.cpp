/*
 * Splits a block's bytes into used and free ranges, kept by offset in ranges_, with the free ones
 * also indexed by size in freeBySize_. A search returns a Placement without changing anything,
 * take turns it into a used range, and release gives the bytes back. A placement is good only
 * until the next take or release, as either may reshape the range it names. Release merges free
 * neighbours at once, so two free ranges never touch.
 */
#include "render/vulkan/memory/BlockMetadata.h"

namespace zkvulkan::gpu {

BlockMetadata::BlockMetadata(DeviceSize size) : size_(size)
{
    if (size > 0)
        insertFree(0, size);
}

// Tests one free range. For a range at 100 of 400 bytes, a request of 64 at alignment 256 is moved
// to 256, a gap of 156, and fits in the 244 bytes left. The gap is compared first so that
// rangeSize - gap cannot wrap below zero.
std::optional<BlockMetadata::Placement> BlockMetadata::fit(DeviceSize offset, DeviceSize rangeSize, DeviceSize size,
                                                           DeviceSize alignment)
{
    const DeviceSize aligned = alignUp(offset, alignment);
    if (aligned < offset) // wrapped around
        return std::nullopt;
    const DeviceSize gap = aligned - offset;
    if (gap > rangeSize || size > rangeSize - gap)
        return std::nullopt;
    return Placement{offset, aligned};
}

std::optional<BlockMetadata::Placement> BlockMetadata::findBestFit(DeviceSize size, DeviceSize alignment) const
{
    if (size == 0)
        return std::nullopt;
    // Ranges come smallest first; an alignment gap can only push a request
    // into a somewhat larger range, so few are looked at.
    for (auto it = freeBySize_.lower_bound(size); it != freeBySize_.end(); ++it)
        if (auto placement = fit(it->second, it->first, size, alignment))
            return placement;
    return std::nullopt;
}

// Walks ranges_ in offset order, so the first fit is also the lowest; the size index cannot answer
// this question.
std::optional<BlockMetadata::Placement> BlockMetadata::findLowest(DeviceSize size, DeviceSize alignment) const
{
    if (size == 0)
        return std::nullopt;
    for (const auto& [offset, range] : ranges_)
        if (range.free && range.size >= size)
            if (auto placement = fit(offset, range.size, size, alignment))
                return placement;
    return std::nullopt;
}

void BlockMetadata::insertFree(DeviceSize offset, DeviceSize size)
{
    Range range;
    range.size = size;
    range.free = true;
    // The range remembers its entry in the size index, so that eraseFree removes exactly this one
    // even when several free ranges have the same size. Multimap iterators stay valid while other
    // entries come and go.
    range.bySize = freeBySize_.emplace(size, offset);
    ranges_[offset] = range;
}

void BlockMetadata::eraseFree(RangeMap::iterator range)
{
    // The index entry has to go first, because its iterator is stored in the range that the next
    // line destroys.
    freeBySize_.erase(range->second.bySize);
    ranges_.erase(range);
}

void BlockMetadata::take(const Placement& placement, DeviceSize size, void* owner)
{
    auto it = ranges_.find(placement.rangeOffset);
    // A placement whose range is gone or already used changes nothing.
    if (it == ranges_.end() || !it->second.free)
        return;
    const DeviceSize rangeEnd = placement.rangeOffset + it->second.size;
    eraseFree(it);
    if (placement.offset > placement.rangeOffset)
        insertFree(placement.rangeOffset, placement.offset - placement.rangeOffset);
    Range used;
    used.size = size;
    used.free = false;
    used.owner = owner;
    ranges_[placement.offset] = used;
    const DeviceSize end = placement.offset + size;
    // Taking 64 bytes at 256 out of a free range 100..500 leaves 100..256 and 320..500 free. Empty
    // remainders are not inserted, as isConsistent rejects ranges of size 0.
    if (end < rangeEnd)
        insertFree(end, rangeEnd - end);
    usedBytes_ += size;
    ++allocationCount_;
}

bool BlockMetadata::release(DeviceSize offset)
{
    auto it = ranges_.find(offset);
    if (it == ranges_.end() || it->second.free)
        return false;
    DeviceSize start = offset;
    DeviceSize length = it->second.size;
    usedBytes_ -= length;
    --allocationCount_;

    auto next = std::next(it);
    // Erasing a neighbour leaves `it` usable, since a map erase invalidates only the erased
    // element's iterators.
    if (next != ranges_.end() && next->second.free) {
        length += next->second.size;
        eraseFree(next);
    }
    if (it != ranges_.begin()) {
        auto previous = std::prev(it);
        if (previous->second.free) {
            start = previous->first;
            length += previous->second.size;
            eraseFree(previous);
        }
    }
    ranges_.erase(offset);
    insertFree(start, length);
    return true;
}

void BlockMetadata::setOwner(DeviceSize offset, void* owner)
{
    auto it = ranges_.find(offset);
    if (it != ranges_.end() && !it->second.free)
        it->second.owner = owner;
}

bool BlockMetadata::isConsistent() const
{
    DeviceSize expected = 0;
    DeviceSize used = 0;
    size_t usedCount = 0;
    size_t freeCount = 0;
    bool previousFree = false;
    for (const auto& [offset, range] : ranges_) {
        // expected is where the previous range ended, so a gap or an overlap shows up as a
        // different offset.
        if (offset != expected || range.size == 0)
            return false;
        if (range.free) {
            if (previousFree)
                return false;
            if (range.bySize->first != range.size || range.bySize->second != offset)
                return false;
            ++freeCount;
        } else {
            used += range.size;
            ++usedCount;
        }
        previousFree = range.free;
        expected = offset + range.size;
    }
    // Each free range was matched to its index entry above, so equal counts also rule out leftover
    // entries in the index.
    return expected == size_ && used == usedBytes_ && usedCount == allocationCount_ && freeCount == freeBySize_.size();
}

} // namespace zkvulkan::gpu
