#pragma once
// A first-fit allocator over the byte range of one vertex buffer block: a
// list of free spans sorted by offset, never touching after a free. It
// remembers nothing of what it handed out; owners give back the span they
// got. Not thread-safe (render thread).

#include <cstdint>
#include <vector>

namespace zkalloc {

struct Span {
    uint64_t offset = 0;
    uint64_t size = 0; // 0: no span (a failed allocation)

    uint64_t end() const { return offset + size; }
    bool operator==(const Span&) const = default;
};

class FirstFitAllocator {
public:
    explicit FirstFitAllocator(uint64_t capacity);

    // The first free span (lowest offset) of at least `size` bytes gives
    // its front; {0, 0} when none is large enough or size is 0.
    Span allocate(uint64_t size);
    // Gives a span back and merges it with touching neighbours. A span that
    // lies outside the range or overlaps free space (a double free) is
    // refused with a line in the log.
    void deallocate(Span span);
    // Merges touching free spans (deallocate already does).
    void consolidateFreeSpace();
    uint64_t totalFreeSpace() const;

    uint64_t capacity() const { return capacity_; }
    const std::vector<Span>& freeSpans() const { return free_; }

private:
    uint64_t capacity_;
    std::vector<Span> free_;
};

} // namespace zkalloc
