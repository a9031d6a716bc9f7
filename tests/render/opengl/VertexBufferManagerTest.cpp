// The vertex buffer manager's policy, with a backend that records the
// blocks it is asked to make (and can refuse them) instead of GL.

#include <gtest/gtest.h>

#include <vector>

#include "render/opengl/VertexBufferManager.h"

namespace {

using namespace zkopengl;

// Buffer names are handed out in order of creation, so a test can tell from a name which request
// made it. The backend has to outlive the manager, whose destructor still calls destroyBuffer.
class RecordingBackend final : public BlockBackend {
public:
    std::vector<uint64_t> made;      // capacities asked for
    std::vector<unsigned> destroyed; // buffer names
    bool refuse = false;

    unsigned createBuffer(uint64_t capacity) override
    {
        made.push_back(capacity);
        // The name is the number of requests so far: 1 for the first, 2 for the second. A refused
        // request returns 0 but has already been added to made, so failed attempts can be counted
        // too.
        return refuse ? 0 : unsigned(made.size());
    }
    void destroyBuffer(unsigned buffer, const unsigned (&)[kBlockVertexArraySlots]) override
    {
        destroyed.push_back(buffer);
    }
};

TEST(VertexBufferManager, BlockSizeZeroSubAllocatesNothing)
{
    RecordingBackend backend;
    VertexBufferManager manager(backend);
    // No block size is given here, so the default applies: the request gets null and the backend
    // is never asked.
    EXPECT_EQ(manager.allocate(100), nullptr);
    EXPECT_TRUE(backend.made.empty());
}

TEST(VertexBufferManager, RequestsAreGrantedFromTheFirstBlockWithRoom)
{
    RecordingBackend backend;
    VertexBufferManager manager(backend, 1000);
    // a and b take 900 of the first block's 1000, so the 600 for c opens a second block and starts
    // again at offset 0.
    AllocationPtr a = manager.allocate(600);
    AllocationPtr b = manager.allocate(300);
    AllocationPtr c = manager.allocate(600); // no room left in the first block
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(backend.made, (std::vector<uint64_t>{1000, 1000}));
    EXPECT_EQ(a->block, b->block);
    EXPECT_NE(a->block, c->block);
    EXPECT_EQ(a->offset, 0u);
    EXPECT_EQ(b->offset, 600u);
    EXPECT_EQ(c->offset, 0u);
    EXPECT_EQ(b->size, 300u);
    // Freed room in the first block serves the next request; no third block.
    manager.deallocate(std::move(a));
    // The second block has only 400 left beside c, so 500 fits nowhere but in the 600 that a gave
    // back in block 0.
    AllocationPtr d = manager.allocate(500);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->block, &manager.block(0));
    EXPECT_EQ(manager.blockCount(), 2u);
    manager.deallocate(std::move(b));
    manager.deallocate(std::move(c));
    manager.deallocate(std::move(d));
    EXPECT_EQ(manager.block(0).allocator().totalFreeSpace(), 1000u);
}

TEST(VertexBufferManager, RequestsNotSmallerThanABlockAreRefusedUnlessABlockHasRoom)
{
    RecordingBackend backend;
    VertexBufferManager manager(backend, 1000);
    // The limit is strict: a request equal to the block size is refused just like a larger one.
    EXPECT_EQ(manager.allocate(1000), nullptr);
    EXPECT_EQ(manager.allocate(5000), nullptr);
    EXPECT_TRUE(backend.made.empty()) << "no block made for them";
    // A larger block made earlier may still hold one.
    manager.setBlockSize(4000);
    // This opens a block of 4000 and leaves 3990 free in it. With the size back at 1000, a request
    // for 2000 could not open a block of its own, so its success shows that existing blocks are
    // searched before the size limit is applied.
    AllocationPtr small = manager.allocate(10);
    manager.setBlockSize(1000);
    AllocationPtr large = manager.allocate(2000);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->block, small->block);
}

TEST(VertexBufferManager, SetBlockSizeAffectsOnlyNewBlocks)
{
    RecordingBackend backend;
    VertexBufferManager manager(backend, 100);
    // Only 20 of the 100 remain after this, which forces the next 80 into a new block made with
    // the new size.
    AllocationPtr a = manager.allocate(80);
    manager.setBlockSize(500);
    AllocationPtr b = manager.allocate(80);
    EXPECT_EQ(manager.block(0).capacity(), 100u);
    EXPECT_EQ(manager.block(1).capacity(), 500u);
    EXPECT_EQ(backend.made, (std::vector<uint64_t>{100, 500}));
}

TEST(VertexBufferManager, ABlockThatCannotBeMadeTurnsSubAllocationOff)
{
    RecordingBackend backend;
    backend.refuse = true;
    VertexBufferManager manager(backend, 1000);
    // Capturing has to start before the failing request. Only the presence of a message is
    // checked, not its wording.
    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.allocate(10), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(manager.blockCount(), 0u);
    // The failure leaves the manager with block size 0, the same state as one that never
    // sub-allocates.
    EXPECT_EQ(manager.blockSize(), 0u);
    // Later requests give up at once instead of failing a block each time.
    backend.refuse = false;
    EXPECT_EQ(manager.allocate(10), nullptr);
    // The backend would have agreed this time, so a count still at 1 proves it was not asked
    // again.
    EXPECT_EQ(backend.made.size(), 1u);
}

TEST(VertexBufferManager, BlocksAreKeptWhenEmptyAndDestroyedWithTheManager)
{
    RecordingBackend backend;
    {
        // The inner scope ends the manager's life before the last check, while the backend is
        // still there to be read.
        VertexBufferManager manager(backend, 100);
        AllocationPtr a = manager.allocate(50);
        manager.deallocate(std::move(a));
        EXPECT_EQ(manager.blockCount(), 1u);
        EXPECT_TRUE(backend.destroyed.empty());
    }
    EXPECT_EQ(backend.destroyed, (std::vector<unsigned>{1}));
}

TEST(VertexBufferBlock, KeepsAVertexArrayPerFormat)
{
    RecordingBackend backend;
    VertexBufferBlock block(backend, 64);
    EXPECT_TRUE(block.valid());
    // 0 means that no vertex array is stored for that format yet.
    EXPECT_EQ(block.vertexArray(3), 0u);
    block.setVertexArray(3, 17);
    EXPECT_EQ(block.vertexArray(3), 17u);
    EXPECT_EQ(block.vertexArray(2), 0u);
    block.setVertexArray(99, 5); // outside the table: ignored
    EXPECT_EQ(block.vertexArray(99), 0u);
}

} // namespace
