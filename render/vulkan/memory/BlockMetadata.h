#pragma once
// The bookkeeping of one block of device memory: which byte ranges are in
// use and which are free, with best-fit placement and merging of free
// neighbours. Pure arithmetic, no Vulkan calls; the memory allocator keeps
// one per block and calls it under its owner's lock (any thread).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace zkvulkan::gpu {

using DeviceSize = uint64_t;

class BlockMetadata {
public:
    // Where an allocation would go: the free range it comes from and the
    // aligned offset inside it.
    struct Placement {
        DeviceSize rangeOffset = 0;
        DeviceSize offset = 0;
    };

    explicit BlockMetadata(DeviceSize size);
    BlockMetadata(const BlockMetadata&) = delete;
    BlockMetadata& operator=(const BlockMetadata&) = delete;

    // The smallest free range that holds size bytes at the alignment (a
    // power of two); none when no range does.
    std::optional<Placement> findBestFit(DeviceSize size, DeviceSize alignment) const;
    // The lowest-placed free range that holds them (compaction moves).
    std::optional<Placement> findLowest(DeviceSize size, DeviceSize alignment) const;

    // Marks [placement.offset, +size) used by `owner`. The alignment gap in
    // front of it and the rest of the free range stay free ranges.
    void take(const Placement& placement, DeviceSize size, void* owner);
    // Frees the used range at offset and merges it with free neighbours.
    // False (nothing changed) when no used range starts there.
    bool release(DeviceSize offset);
    // Gives the used range at offset another owner.
    void setOwner(DeviceSize offset, void* owner);

    DeviceSize size() const { return size_; }
    DeviceSize usedBytes() const { return usedBytes_; }
    DeviceSize freeBytes() const { return size_ - usedBytes_; }
    size_t allocationCount() const { return allocationCount_; }
    size_t freeRangeCount() const { return freeBySize_.size(); }
    bool empty() const { return allocationCount_ == 0; }

    // Calls visit(offset, size, owner) for every used range in offset order.
    template <typename Visit>
    void forEachUsed(Visit visit) const
    {
        for (const auto& [offset, range] : ranges_)
            if (!range.free)
                visit(offset, range.size, range.owner);
    }

    // Ranges cover the block without gaps, no two free ranges touch, the
    // size index and counters agree. For tests.
    bool isConsistent() const;

private:
    using SizeIndex = std::multimap<DeviceSize, DeviceSize>; // free size -> offset

    struct Range {
        DeviceSize size = 0;
        bool free = true;
        void* owner = nullptr;
        SizeIndex::iterator bySize; // valid while free
    };
    using RangeMap = std::map<DeviceSize, Range>;

    static std::optional<Placement> fit(DeviceSize offset, DeviceSize rangeSize, DeviceSize size, DeviceSize alignment);
    void insertFree(DeviceSize offset, DeviceSize size);
    void eraseFree(RangeMap::iterator range);

    DeviceSize size_;
    DeviceSize usedBytes_ = 0;
    size_t allocationCount_ = 0;
    RangeMap ranges_;
    SizeIndex freeBySize_;
};

// Rounds value up to a multiple of alignment (a power of two, or 0 and 1
// for none).
constexpr DeviceSize alignUp(DeviceSize value, DeviceSize alignment)
{
    return alignment > 1 ? (value + alignment - 1) & ~(alignment - 1) : value;
}

} // namespace zkvulkan::gpu
