// The heap policy keeps freed memory at the heap's top for the next frame
// instead of giving it back to the system at once.

#include "foundation/HeapPolicy.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <vector>

namespace {

#if !defined(QUELORA_ASAN) && !defined(QUELORA_TSAN)
// A frame's worth of blocks, each below the mmap threshold so that they
// come from the heap, freed newest first.
size_t keptAfterAFrame()
{
    constexpr size_t kBlock = 64 * 1024;
    constexpr size_t kBlocks = 256; // 16 MiB
    std::vector<void*> blocks;
    for (size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(std::malloc(kBlock));
        static_cast<char*>(blocks.back())[0] = 1;
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        std::free(*it);
    return mallinfo2().keepcost;
}
#endif

TEST(HeapPolicyTest, FreedFrameMemoryStaysForTheNextFrame)
{
#if defined(QUELORA_ASAN) || defined(QUELORA_TSAN)
    GTEST_SKIP() << "the sanitizer's allocator has its own policy";
#else
    zk::keepFreedHeapForReuse();
    // glibc's default gives back all but 128 kB of the freed top.
    EXPECT_GE(keptAfterAFrame(), size_t(4) << 20) << "the freed top of the heap is kept";
#endif
}

// A block over glibc's first mmap threshold (a name's pictures, a label's
// pixels) comes from the heap too, rather than being mapped for each use.
TEST(HeapPolicyTest, BlocksOfAFewMegabytesComeFromTheHeap)
{
#if defined(QUELORA_ASAN) || defined(QUELORA_TSAN)
    GTEST_SKIP() << "the sanitizer's allocator has its own policy";
#else
    zk::keepFreedHeapForReuse();
    // Larger than all the heap has kept free, so that it cannot be served
    // from what is there already.
    for (const size_t size : {size_t(24) << 20, size_t(30) << 20}) {
        const size_t mapped = mallinfo2().hblks;
        void* block = std::malloc(size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(mallinfo2().hblks, mapped) << size << " bytes mapped on their own";
        std::free(block);
    }
#endif
}

} // namespace
