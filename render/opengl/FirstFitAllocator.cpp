/*
 * Hands out byte ranges from a vector of free spans and takes them back. Allocation cuts from the
 * front of the first span that fits; freeing finds the place by binary search, checks both
 * neighbours, inserts the span and merges. The spans must stay sorted and apart, as the search and
 * the checks rely on it.
 */
#include "render/opengl/FirstFitAllocator.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "foundation/Log.h"

namespace zkalloc {

FirstFitAllocator::FirstFitAllocator(uint64_t capacity) : capacity_(capacity)
{
    if (capacity > 0)
        free_.push_back({0, capacity});
}

Span FirstFitAllocator::allocate(uint64_t size)
{
    if (size == 0)
        return {};
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->size < size)
            continue;
        const Span granted{it->offset, size};
        // An exact fit is erased so that no empty span stays; otherwise taking 30 from {0, 100}
        // leaves {30, 70}.
        if (it->size == size) {
            free_.erase(it);
        } else {
            it->offset += size;
            it->size -= size;
        }
        return granted;
    }
    return {};
}

void FirstFitAllocator::deallocate(Span span)
{
    if (span.size == 0)
        return;
    // The next free span after the freed one, by binary search.
    const auto next = std::upper_bound(free_.begin(), free_.end(), span.offset,
                                       [](uint64_t offset, const Span& s) { return offset < s.offset; });
    // Subtracting, once the offset is known to be in range, avoids the overflow that offset + size
    // could have.
    const bool outside = span.offset > capacity_ || span.size > capacity_ - span.offset;
    const bool overlapsNext = next != free_.end() && span.end() > next->offset;
    const bool overlapsPrevious = next != free_.begin() && std::prev(next)->end() > span.offset;
    if (outside || overlapsNext || overlapsPrevious) {
        // Merging it would grant the same bytes twice later.
        LOG_ERROR("Vertex buffer allocator: refused to free %" PRIu64 " bytes at %" PRIu64 "\n", span.size,
                  span.offset);
        return;
    }
    free_.insert(next, span);
    consolidateFreeSpace();
}

void FirstFitAllocator::consolidateFreeSpace()
{
    if (free_.empty())
        return;
    // Index of the last span kept: {0, 10}, {10, 5}, {20, 4} becomes {0, 15}, {20, 4} in one pass.
    size_t out = 0;
    for (size_t i = 1; i < free_.size(); ++i) {
        if (free_[out].end() == free_[i].offset)
            free_[out].size += free_[i].size;
        else
            free_[++out] = free_[i];
    }
    free_.resize(out + 1);
}

uint64_t FirstFitAllocator::totalFreeSpace() const
{
    uint64_t total = 0;
    for (const Span& span : free_)
        total += span.size;
    return total;
}

} // namespace zkalloc
