// The GPU memory allocator on host memory: block bookkeeping, sub-allocation
// with alignment, freeing and merging, dedicated memory, the choice of
// memory type, running out of memory, mapping, and defragmentation moves
// that keep the data. No GPU is needed; the same allocator on lavapipe is in
// MemoryAllocatorGpuTest.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "render/vulkan/memory/BlockMetadata.h"
#include "render/vulkan/memory/MemoryAllocator.h"
#include "tests/render/vulkan/FakeMemoryBackend.h"

namespace {

using namespace zkvulkan::gpu;
using vktest::FakeMemoryBackend;

// BlockMetadata is tested alone first, then MemoryAllocator on top of FakeMemoryBackend, whose
// call counters, live objects and raw bytes show what the allocator really did. The device handle
// is null throughout, as memory is reached through the backend. AllocatorTest supplies a 64 MiB
// heap with 1 MiB blocks, and most expected numbers follow from that block size and from the rule
// that requests over half a block get their own memory. DefragmentationTest builds on it with two
// full blocks and a run loop that does the copying a GPU would do. The random test at the end
// mixes all of these steps.
constexpr VkDeviceSize KiB = 1024;
constexpr VkDeviceSize MiB = 1024 * 1024;

// --- block bookkeeping ----------------------------------------------------------

struct BlockStep {
    enum Op { Take, Release } op;
    DeviceSize size;      // Take: bytes; Release: offset
    DeviceSize alignment; // Take only
    int64_t expected;     // Take: offset, -1 for no room; Release: 1 freed, 0 refused
};

// The steps run in order on one block, so each expected offset depends on the ones before it. The
// later take of 100 gets 120..220 out of the merged 108 bytes, and the 8 bytes left over must
// merge again when everything is released.
TEST(BlockMetadata, BestFitWithAlignmentAndMerging)
{
    const BlockStep steps[] = {
        {BlockStep::Take, 100, 1, 0},    {BlockStep::Take, 100, 64, 128}, // the gap 100..128 stays free
        {BlockStep::Take, 50, 1, 228},                                    // the 28-byte gap is too small
        {BlockStep::Take, 20, 4, 100},                                    // best fit: the gap
        {BlockStep::Release, 128, 0, 1}, {BlockStep::Release, 129, 0, 0}, // not the start of a range
        {BlockStep::Release, 128, 0, 0},                                  // already free
        {BlockStep::Take, 100, 8, 120},                                   // 120..128 merged with 128..228
        {BlockStep::Take, 2000, 1, -1},  {BlockStep::Release, 0, 0, 1},   {BlockStep::Release, 100, 0, 1},
        {BlockStep::Release, 120, 0, 1}, {BlockStep::Release, 228, 0, 1},
    };
    BlockMetadata block(1024);
    int owner = 0;
    for (const BlockStep& step : steps) {
        SCOPED_TRACE(testing::Message() << (step.op == BlockStep::Take ? "take " : "release ") << step.size);
        if (step.op == BlockStep::Take) {
            // findBestFit just proposes a place; the block changes when take is called with it.
            const auto placement = block.findBestFit(step.size, step.alignment);
            ASSERT_EQ(placement.has_value(), step.expected >= 0);
            if (placement) {
                EXPECT_EQ(int64_t(placement->offset), step.expected);
                block.take(*placement, step.size, &owner);
            }
        } else {
            // For a release the size field is the offset. A refused release must leave the block
            // as it was, which the consistency check after each step also covers.
            EXPECT_EQ(block.release(step.size), step.expected == 1);
        }
        EXPECT_TRUE(block.isConsistent());
    }
    EXPECT_TRUE(block.empty());
    // A single free range shows that all neighbours merged; the byte count alone would also be
    // right for a fragmented block.
    EXPECT_EQ(block.freeRangeCount(), 1u);
    EXPECT_EQ(block.freeBytes(), 1024u);
}

TEST(BlockMetadata, LowestPlaceIsNotTheBestFit)
{
    BlockMetadata block(1000);
    int owner = 0;
    block.take(*block.findBestFit(100, 1), 100, &owner); // 0..100
    block.take(*block.findBestFit(100, 1), 100, &owner); // 100..200
    block.take(*block.findBestFit(500, 1), 500, &owner); // 200..700, 700..1000 free
    block.release(0);                                    // 0..100 free
    // The free ranges are 0..100 and 700..1000. The smaller one is the tighter fit for 50 bytes.
    EXPECT_EQ(block.findBestFit(50, 1)->offset, 0u);
    // The search by lowest offset still has to skip a range that is too small: 150 bytes don't fit
    // in 0..100.
    EXPECT_EQ(block.findLowest(150, 1)->offset, 700u);
    EXPECT_EQ(block.findLowest(60, 32)->offset, 0u);
    // 100 + 300 = 400 bytes are free in total, but no single range has that many.
    EXPECT_FALSE(block.findLowest(400, 1).has_value());
}

// --- allocator fixture -----------------------------------------------------------------

MemoryRequest request(VkDeviceSize size, VkDeviceSize alignment = 1, uint32_t typeBits = ~0u)
{
    MemoryRequest made;
    made.requirements.size = size;
    made.requirements.alignment = alignment;
    // Bit i allows memory type i, so the default allows all of them. The dedicated-memory wishes
    // keep their defaults unless a test sets them.
    made.requirements.memoryTypeBits = typeBits;
    return made;
}

AllocationCreateInfo gpuOnly()
{
    AllocationCreateInfo info;
    info.usage = MemoryUsage::GpuOnly;
    return info;
}

// Base fixture with its own backend and allocator for each test. The fake memory has a single type
// that is both device-local and host-visible, so the same blocks serve every usage.
class AllocatorTest : public testing::Test {
protected:
    explicit AllocatorTest(VkDeviceSize heap = 64 * MiB, VkDeviceSize blockSize = MiB)
        : backend(FakeMemoryBackend::unified(heap)), allocator(*backend, VK_NULL_HANDLE, config(blockSize))
    {
    }

    static MemoryAllocator::Config config(VkDeviceSize blockSize)
    {
        MemoryAllocator::Config made;
        made.preferredBlockSize = blockSize;
        return made;
    }

    // A helper that returns a value can't use ASSERT, so a failure is recorded, null is returned
    // and the test goes on.
    Allocation allocate(VkDeviceSize size, VkDeviceSize alignment = 1, AllocationCreateInfo info = gpuOnly())
    {
        Allocation allocation = nullptr;
        EXPECT_EQ(allocator.allocateMemory(request(size, alignment), info, &allocation), VK_SUCCESS);
        return allocation;
    }

    AllocationInfo info(Allocation allocation)
    {
        AllocationInfo made;
        allocator.getAllocationInfo(allocation, &made);
        return made;
    }

    // Must be declared before the allocator: members are built in this order and destroyed in
    // reverse, and the allocator refers to the backend for its whole life.
    std::unique_ptr<FakeMemoryBackend> backend;
    MemoryAllocator allocator;
};

// --- sub-allocation, alignment, free and merge -----------------------------------------

TEST_F(AllocatorTest, SmallRequestsShareOneBlockAtAlignedOffsets)
{
    struct Row {
        VkDeviceSize size;
        VkDeviceSize alignment;
    };
    // The sizes add up to far less than 1 MiB, and the largest is below half a block, so one block
    // must be enough for all of them.
    const Row rows[] = {{100, 1}, {256, 256}, {1000, 64}, {3, 4}, {64 * KiB, 64 * KiB}, {17, 16}, {1, 1}};
    std::vector<AllocationInfo> made;
    std::vector<Allocation> held;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.size << " aligned to " << row.alignment);
        held.push_back(allocate(row.size, row.alignment));
        const AllocationInfo placed = info(held.back());
        EXPECT_EQ(placed.offset % row.alignment, 0u);
        // Padding skipped to reach the alignment is not counted in the allocation's size.
        EXPECT_EQ(placed.size, row.size);
        for (const AllocationInfo& other : made) {
            EXPECT_EQ(placed.deviceMemory, other.deviceMemory);
            // Two ranges are apart when one ends at or before the start of the other. Each new
            // range is checked against all earlier ones.
            EXPECT_TRUE(placed.offset + placed.size <= other.offset || other.offset + other.size <= placed.offset);
        }
        made.push_back(placed);
    }
    const Statistics total = allocator.totalStatistics();
    EXPECT_EQ(total.blockCount, 1u);
    EXPECT_EQ(total.blockBytes, MiB);
    EXPECT_EQ(total.allocationCount, uint32_t(std::size(rows)));
    // Seven allocations must reach the backend as one call; sub-allocation exists to keep that
    // number low.
    EXPECT_EQ(backend->allocateCalls, 1);
    EXPECT_TRUE(allocator.isConsistent());
    for (Allocation allocation : held)
        allocator.freeMemory(allocation);
}

TEST_F(AllocatorTest, FreedNeighboursMergeAndEmptyBlocksAreGivenBack)
{
    // The three lie at 0, 256 and 512 KiB, leaving the last 256 KiB of the block free.
    Allocation a = allocate(256 * KiB);
    Allocation b = allocate(256 * KiB);
    Allocation c = allocate(256 * KiB);
    const VkDeviceMemory first = info(a).deviceMemory;

    allocator.freeMemory(b);
    // 256 KiB holes on both sides of c: 300 KiB needs a second block.
    Allocation d = allocate(300 * KiB);
    EXPECT_NE(info(d).deviceMemory, first);
    EXPECT_EQ(allocator.totalStatistics().blockCount, 2u);

    allocator.freeMemory(a); // merges with b's hole: 0..512 KiB
    Allocation e = allocate(300 * KiB);
    EXPECT_EQ(info(e).deviceMemory, first);
    EXPECT_EQ(info(e).offset, 0u);

    // An empty block is kept for the next request, a second one goes.
    allocator.freeMemory(d);
    // The block of d is empty now but still counted, as it is the one kept in reserve.
    EXPECT_EQ(allocator.totalStatistics().blockCount, 2u);
    allocator.freeMemory(c);
    allocator.freeMemory(e);
    // With c and e gone the first block is empty too. One of the two empty blocks is released, so
    // the reserve doesn't grow.
    EXPECT_EQ(allocator.totalStatistics().blockCount, 1u);
    EXPECT_EQ(backend->liveObjects(), 1u);
    // An allocation and a free in the kept block must not reach the backend, which is what the
    // reserve is for.
    const int calls = backend->allocateCalls;
    allocator.freeMemory(allocate(KiB));
    EXPECT_EQ(backend->allocateCalls, calls) << "the kept block was not reused";
    EXPECT_EQ(allocator.totalStatistics().allocationCount, 0u);
    EXPECT_TRUE(allocator.isConsistent());
}

TEST_F(AllocatorTest, DoubleFreeAndNullAreHarmless)
{
    Allocation a = allocate(KiB);
    allocator.freeMemory(a);
    // The second free is reported on stderr; capturing it lets the test look for the message.
    testing::internal::CaptureStderr();
    allocator.freeMemory(a);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("freed twice"), std::string::npos);
    allocator.freeMemory(nullptr);
    // The count is unsigned, so taking the second free into account would wrap it to a huge
    // number.
    EXPECT_EQ(allocator.totalStatistics().allocationCount, 0u);
    EXPECT_TRUE(allocator.isConsistent());
}

// --- dedicated memory ---------------------------------------------------------------------

TEST_F(AllocatorTest, LargeOrMarkedRequestsGetMemoryOfTheirOwn)
{
    struct Row {
        const char* what;
        VkDeviceSize size;
        uint32_t flags;
        bool prefers;
        // The underscore is needed because requires is a keyword from C++20 on.
        bool requires_;
        bool dedicated;
    };
    // The limit is exact: 512 KiB, half of the 1 MiB block, is still shared, and one byte more
    // gets its own memory. A small request gets its own as well when the caller or the driver
    // wants it.
    const Row rows[] = {
        {"small", 64 * KiB, 0, false, false, false},
        {"half a block", 512 * KiB, 0, false, false, false},
        {"over half a block", 512 * KiB + 1, 0, false, false, true},
        {"larger than a block", 3 * MiB, 0, false, false, true},
        {"asked for", 4 * KiB, ALLOCATION_CREATE_DEDICATED_MEMORY, false, false, true},
        {"driver prefers", 4 * KiB, 0, true, false, true},
        {"driver requires", 4 * KiB, 0, false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MemoryRequest wanted = request(row.size, 256);
        wanted.prefersDedicated = row.prefers;
        wanted.requiresDedicated = row.requires_;
        AllocationCreateInfo createInfo = gpuOnly();
        createInfo.flags = row.flags;
        const int callsBefore = backend->allocateCalls;
        const Statistics before = allocator.totalStatistics();
        Allocation allocation = nullptr;
        ASSERT_EQ(allocator.allocateMemory(wanted, createInfo, &allocation), VK_SUCCESS);
        const Statistics after = allocator.totalStatistics();
        if (row.dedicated) {
            EXPECT_EQ(info(allocation).offset, 0u);
            EXPECT_EQ(backend->allocateCalls, callsBefore + 1);
            // Dedicated memory has exactly the requested size, with no rounding up to a block.
            EXPECT_EQ(after.blockBytes, before.blockBytes + row.size);
            allocator.freeMemory(allocation);
            // Nothing is held in reserve here, unlike an empty shared block, so the total falls
            // back at once.
            EXPECT_EQ(allocator.totalStatistics().blockBytes, before.blockBytes) << "dedicated memory kept";
        } else {
            // Both shared rows see one block in total, since the block of the first row is kept
            // and used again.
            EXPECT_EQ(after.blockBytes, MiB);
            allocator.freeMemory(allocation);
        }
    }
    EXPECT_TRUE(allocator.isConsistent());
}

// --- memory types ------------------------------------------------------------------------

TEST(MemoryTypes, UsageAndHostAccessPickTheType)
{
    constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    // The name includes the coherent bit, which is why the last type below spells out the bare
    // host-visible flag.
    constexpr VkMemoryPropertyFlags HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    constexpr VkMemoryPropertyFlags HC = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    // A discrete card: VRAM, system memory, cached system memory, a BAR
    // window, and host-visible memory that is not coherent.
    FakeMemoryBackend backend({256 * MiB, 1024 * MiB, 256 * MiB},
                              {{DL, 0}, {HV, 1}, {HV | HC, 1}, {DL | HV, 2}, {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 1}});
    struct Row {
        const char* what;
        MemoryUsage usage;
        uint32_t flags;
        // Bit i allows type i of the table above: 0b10111 leaves out type 3, the BAR window, and
        // 0b10110 leaves out the VRAM of type 0 as well.
        uint32_t typeBits;
        int expected; // -1: no type
    };
    constexpr uint32_t seq = ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE;
    constexpr uint32_t random = ALLOCATION_CREATE_HOST_ACCESS_RANDOM;
    constexpr uint32_t instead = ALLOCATION_CREATE_HOST_ACCESS_ALLOW_TRANSFER_INSTEAD;
    // The three uniform rows show the order of preference when a transfer is allowed instead of
    // direct access: memory that is both device-local and host-visible (3), then plain VRAM that
    // the host can't write (0), then system memory (1). Without that flag, staging goes straight
    // to system memory.
    const Row rows[] = {
        {"gpu only", MemoryUsage::GpuOnly, 0, ~0u, 0},
        {"cpu only", MemoryUsage::CpuOnly, 0, ~0u, 1},
        {"cpu to gpu", MemoryUsage::CpuToGpu, 0, ~0u, 3},
        {"gpu to cpu", MemoryUsage::GpuToCpu, 0, ~0u, 2},
        {"auto, no host access", MemoryUsage::Auto, 0, ~0u, 0},
        {"auto, staging", MemoryUsage::Auto, seq, ~0u, 1},
        {"auto, uniforms", MemoryUsage::Auto, seq | instead, ~0u, 3},
        {"auto, uniforms without a BAR", MemoryUsage::Auto, seq | instead, 0b10111, 0},
        {"auto, uniforms, VRAM not allowed", MemoryUsage::Auto, seq | instead, 0b10110, 1},
        {"auto, random access", MemoryUsage::Auto, random, ~0u, 2},
        {"host access, only VRAM allowed", MemoryUsage::CpuOnly, 0, 0b00001, -1},
        {"host access never gets incoherent memory", MemoryUsage::CpuOnly, 0, 0b10000, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AllocationCreateInfo info;
        info.usage = row.usage;
        info.flags = row.flags;
        // Candidates are ordered by preference and the first is the one checked here. An empty
        // list means that no allowed type meets the request's requirements.
        const std::vector<uint32_t> candidates = memoryTypeCandidates(backend.memoryProperties(), row.typeBits, info);
        if (row.expected < 0) {
            EXPECT_TRUE(candidates.empty());
        } else {
            ASSERT_FALSE(candidates.empty());
            EXPECT_EQ(candidates.front(), uint32_t(row.expected));
        }
    }
}

// --- running out of memory ------------------------------------------------------------------

TEST(AllocatorOutOfMemory, FailsCleanlyAndFallsBack)
{
    struct Row {
        const char* what;
        VkDeviceSize heap;
        VkDeviceSize request;
        int failNext; // the backend refuses this many allocations first
        VkDeviceSize refuseAbove;
        uint32_t maxObjects;
        VkResult expected;
        VkDeviceSize blockBytes; // held afterwards
    };
    // The fake backend doesn't compare requests with the heap size, so the first refusal is the
    // allocator's own. In the third row a 1 MiB block is refused and 512 KiB is granted. In the
    // fourth, four calls fail and the fifth succeeds for exactly the 100 KiB requested, as
    // dedicated memory.
    const Row rows[] = {
        {"beyond the heap", 4 * MiB, 5 * MiB, 0, ~0ull, 4096, VK_ERROR_OUT_OF_DEVICE_MEMORY, 0},
        {"driver refuses everything", 64 * MiB, 100 * KiB, 100, ~0ull, 4096, VK_ERROR_OUT_OF_DEVICE_MEMORY, 0},
        {"smaller block instead", 64 * MiB, 100 * KiB, 0, 512 * KiB, 4096, VK_SUCCESS, 512 * KiB},
        {"dedicated when no block can be had", 64 * MiB, 100 * KiB, 4, ~0ull, 4096, VK_SUCCESS, 100 * KiB},
        {"no memory objects left", 64 * MiB, 100 * KiB, 0, ~0ull, 0, VK_ERROR_OUT_OF_DEVICE_MEMORY, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto backend = FakeMemoryBackend::unified(row.heap);
        backend->failNextAllocations = row.failNext;
        backend->refuseAbove = row.refuseAbove;
        backend->maxAllocations = row.maxObjects;
        MemoryAllocator::Config config;
        config.preferredBlockSize = MiB;
        MemoryAllocator allocator(*backend, VK_NULL_HANDLE, config);
        // Starting from a non-null handle proves that a failed call sets it to null.
        Allocation allocation = reinterpret_cast<Allocation>(1);
        EXPECT_EQ(allocator.allocateMemory(request(row.request), gpuOnly(), &allocation), row.expected);
        EXPECT_EQ(allocator.totalStatistics().blockBytes, row.blockBytes);
        if (row.expected != VK_SUCCESS) {
            EXPECT_EQ(allocation, nullptr);
            EXPECT_EQ(allocator.totalStatistics().allocationCount, 0u);
            // No memory object may stay behind from the attempts that led to the failure.
            EXPECT_EQ(backend->liveObjects(), 0u);
        }
        // After a failure this frees null, which has no effect, so both outcomes share one path.
        allocator.freeMemory(allocation);
        EXPECT_TRUE(allocator.isConsistent());
    }
}

TEST(AllocatorOutOfMemory, AFullHeapRefusesTheNextBlockAndRecoversAfterAFree)
{
    auto backend = FakeMemoryBackend::unified(4 * MiB);
    MemoryAllocator::Config config;
    config.preferredBlockSize = MiB;
    MemoryAllocator allocator(*backend, VK_NULL_HANDLE, config);
    std::vector<Allocation> held;
    for (int i = 0; i < 4; ++i) {
        // Half of a block is the largest size that is still shared, so eight of these fill four
        // blocks, and the whole 4 MiB heap, without a gap.
        for (int half = 0; half < 2; ++half) {
            Allocation allocation = nullptr;
            ASSERT_EQ(allocator.allocateMemory(request(MiB / 2), gpuOnly(), &allocation), VK_SUCCESS);
            held.push_back(allocation);
        }
    }
    Allocation more = nullptr;
    // Just 1 KiB is asked for, but every block is full, and a fifth one would go beyond the heap.
    EXPECT_EQ(allocator.allocateMemory(request(KiB), gpuOnly(), &more), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(allocator.getHeapBudgets()[0].usage, 4 * MiB);
    // This opens a 512 KiB hole in an existing block, so the next request needs no new memory
    // object.
    allocator.freeMemory(held.back());
    EXPECT_EQ(allocator.allocateMemory(request(KiB), gpuOnly(), &more), VK_SUCCESS);
    allocator.freeMemory(more);
    // The last handle was freed above and must leave the list, or the loop below would free it
    // twice.
    held.pop_back();
    for (Allocation allocation : held)
        allocator.freeMemory(allocation);
}

// --- mapping ------------------------------------------------------------------------------------

TEST_F(AllocatorTest, ABlockIsMappedOnceWhateverNumberOfItsAllocationsAre)
{
    AllocationCreateInfo host;
    host.usage = MemoryUsage::CpuOnly;
    Allocation a = allocate(KiB, 1, host);
    Allocation b = allocate(KiB, 1, host);
    void* pa = nullptr;
    void* pb = nullptr;
    ASSERT_EQ(allocator.mapMemory(a, &pa), VK_SUCCESS);
    ASSERT_EQ(allocator.mapMemory(b, &pb), VK_SUCCESS);
    // Pointers as far apart as the offsets, with a single map call, mean one mapping of the block
    // shared by both allocations.
    EXPECT_EQ(static_cast<char*>(pb) - static_cast<char*>(pa), ptrdiff_t(info(b).offset) - ptrdiff_t(info(a).offset));
    EXPECT_EQ(backend->mapCalls, 1);
    EXPECT_EQ(info(a).mappedData, pa);
    allocator.unmapMemory(a);
    // The block stays mapped as long as one of its allocations needs it: a is done here, b is not.
    EXPECT_TRUE(backend->mapped(info(b).deviceMemory));
    allocator.unmapMemory(b);
    EXPECT_FALSE(backend->mapped(info(b).deviceMemory));
    // Once the last user has unmapped, no pointer may be handed out, since it would refer to
    // memory that is no longer mapped.
    EXPECT_EQ(info(a).mappedData, nullptr);

    AllocationCreateInfo persistent = host;
    persistent.flags = ALLOCATION_CREATE_MAPPED;
    Allocation c = allocate(KiB, 1, persistent);
    ASSERT_NE(info(c).mappedData, nullptr);
    // The mapping made at creation is not tied to mapMemory calls, so an unmap without a matching
    // map doesn't end it.
    allocator.unmapMemory(c); // keeps its persistent mapping
    EXPECT_NE(info(c).mappedData, nullptr);
    allocator.freeMemory(c);
    // Freeing c ends its persistent mapping. No other user is left, so the block is unmapped
    // although a and b still live in it.
    EXPECT_FALSE(backend->mapped(info(a).deviceMemory));
    allocator.freeMemory(a);
    allocator.freeMemory(b);
}

TEST(AllocatorMapping, MemoryTheHostCannotSeeIsNotMapped)
{
    FakeMemoryBackend backend({64 * MiB}, {{VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0}});
    MemoryAllocator allocator(backend, VK_NULL_HANDLE, MemoryAllocator::Config{});
    AllocationCreateInfo info;
    info.usage = MemoryUsage::Auto;
    // Allowing a transfer instead lets the allocation succeed in memory the host can't see, in
    // spite of the request for a mapping. Callers have to check mappedData and copy through a
    // staging buffer when it is null.
    info.flags = ALLOCATION_CREATE_MAPPED | ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE |
                 ALLOCATION_CREATE_HOST_ACCESS_ALLOW_TRANSFER_INSTEAD;
    Allocation allocation = nullptr;
    ASSERT_EQ(allocator.allocateMemory(request(KiB), info, &allocation), VK_SUCCESS);
    AllocationInfo placed;
    allocator.getAllocationInfo(allocation, &placed);
    EXPECT_EQ(placed.mappedData, nullptr);
    void* data = nullptr;
    EXPECT_EQ(allocator.mapMemory(allocation, &data), VK_ERROR_MEMORY_MAP_FAILED);
    // The fake backend would map any memory, so zero calls show that the allocator itself refused.
    EXPECT_EQ(backend.mapCalls, 0);
    allocator.freeMemory(allocation);
}

// --- defragmentation -----------------------------------------------------------------------------

class DefragmentationTest : public AllocatorTest {
protected:
    // Eight 256 KiB allocations filling two 1 MiB blocks, each holding its
    // own index in every byte, registered for moves.
    void fillTwoBlocks()
    {
        AllocationCreateInfo host;
        host.usage = MemoryUsage::CpuOnly;
        for (int i = 0; i < 8; ++i) {
            // The user data registers the allocation for moves, and its distinct address shows
            // later that it stayed with the right allocation.
            host.userData = &owners[i];
            slots[i] = allocate(256 * KiB, 256, host);
            void* data = nullptr;
            ASSERT_EQ(allocator.mapMemory(slots[i], &data), VK_SUCCESS);
            // The byte is i + 1 because fake memory starts out zeroed: with plain i, slot 0 would
            // look right without ever being written.
            std::memset(data, i + 1, 256 * KiB);
            allocator.unmapMemory(slots[i]);
        }
        // Four times 256 KiB fills 1 MiB exactly, so slots 0 to 3 are in the first block and 4 to
        // 7 in the second.
        ASSERT_EQ(allocator.totalStatistics().blockCount, 2u);
    }

    // Reads the fake memory directly at the slot's current place. Going through mapMemory would
    // add a mapping, and mapped allocations are not moved.
    bool holds(int i)
    {
        const AllocationInfo placed = info(slots[i]);
        const uint8_t* bytes = backend->bytes(placed.deviceMemory) + placed.offset;
        return std::all_of(bytes, bytes + placed.size, [i](uint8_t b) { return b == i + 1; });
    }

    // One run; the test's "GPU copy" is a memcpy between the fake memories.
    DefragmentationStats run(const DefragmentationInfo& limits = {}, MoveOperation operation = MoveOperation::Copy,
                             int* passes = nullptr)
    {
        std::unique_ptr<DefragmentationContext> context;
        EXPECT_EQ(allocator.beginDefragmentation(limits, &context), VK_SUCCESS);
        int count = 0;
        for (;;) {
            DefragmentationPassMoveInfo pass;
            // Any result other than VK_INCOMPLETE means that there is nothing to move, and such a
            // pass is neither counted nor ended.
            if (allocator.beginDefragmentationPass(*context, &pass) != VK_INCOMPLETE)
                break;
            ++count;
            for (uint32_t m = 0; m < pass.moveCount; ++m) {
                // A reference is needed: the operation is written into the pass, where
                // endDefragmentationPass reads it.
                DefragmentationMove& move = pass.moves[m];
                move.operation = operation;
                const AllocationInfo from = info(move.srcAllocation);
                const AllocationInfo to = info(move.dstTmpAllocation);
                EXPECT_EQ(to.size, from.size);
                EXPECT_NE(from.userData, nullptr) << "an unregistered allocation was proposed";
                // The bytes must be copied before the pass ends, because then the allocation takes
                // over the new place and the old one is released. An ignored move keeps its old
                // place and needs no copy.
                if (operation == MoveOperation::Copy)
                    std::memcpy(backend->bytes(to.deviceMemory) + to.offset,
                                backend->bytes(from.deviceMemory) + from.offset, from.size);
            }
            if (allocator.endDefragmentationPass(*context, &pass) != VK_INCOMPLETE)
                break;
        }
        DefragmentationStats stats;
        allocator.endDefragmentation(std::move(context), &stats);
        if (passes)
            *passes = count;
        return stats;
    }

    int owners[8] = {};
    Allocation slots[8] = {};
};

TEST_F(DefragmentationTest, MovesTheEmptierBlockIntoTheFullerOneAndKeepsTheData)
{
    fillTwoBlocks();
    // Remembered before the run, so that the test can tell which of the two blocks survived.
    const VkDeviceMemory fuller = info(slots[0]).deviceMemory;
    for (int i : {1, 2, 4, 5, 6})
        allocator.freeMemory(slots[i]);
    // Block one holds 0 and 3 (512 KiB), block two holds 7 (256 KiB).
    int passes = 0;
    const DefragmentationStats stats = run({}, MoveOperation::Copy, &passes);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(stats.allocationsMoved, 1u);
    EXPECT_EQ(stats.bytesMoved, 256 * KiB);
    EXPECT_EQ(stats.deviceMemoryBlocksFreed, 1u);
    // The handle in slots[7] is unchanged; what it refers to is now in the first block, in the
    // hole between 0 and 3.
    EXPECT_EQ(info(slots[7]).deviceMemory, fuller);
    // The user data must be the original's and not that of the temporary destination allocation.
    EXPECT_EQ(info(slots[7]).userData, &owners[7]);
    for (int i : {0, 3, 7})
        EXPECT_TRUE(holds(i)) << "allocation " << i;
    EXPECT_EQ(allocator.totalStatistics().blockCount, 1u);
    EXPECT_EQ(backend->liveObjects(), 1u);
    EXPECT_TRUE(allocator.isConsistent());
    // One block is left, so another run could not free any more.
    EXPECT_EQ(run().allocationsMoved, 0u) << "a second run finds nothing";
    for (int i : {0, 3, 7})
        allocator.freeMemory(slots[i]);
}

TEST_F(DefragmentationTest, WhatCannotOrMustNotMoveStays)
{
    struct Row {
        const char* what;
        bool userData;
        bool mapped;
        MoveOperation operation;
        uint32_t expectedMoved;
    };
    // The first row shows that the setup does produce a move; each of the others changes one thing
    // and expects none.
    const Row rows[] = {
        {"registered", true, false, MoveOperation::Copy, 1},
        {"no user data", false, false, MoveOperation::Copy, 0},
        {"mapped", true, true, MoveOperation::Copy, 0},
        {"ignored by the caller", true, false, MoveOperation::Ignore, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fillTwoBlocks();
        for (int i : {1, 2, 4, 5, 6})
            allocator.freeMemory(slots[i]);
        // Slots 0 and 3 stay registered, so it is the missing user data of 7 that keeps the second
        // block in place.
        if (!row.userData)
            allocator.setAllocationUserData(slots[7], nullptr);
        void* data = nullptr;
        if (row.mapped) {
            // The mapping is held during the run. Moving the allocation would leave this pointer
            // on the old memory.
            ASSERT_EQ(allocator.mapMemory(slots[7], &data), VK_SUCCESS);
        }
        const VkDeviceMemory before = info(slots[7]).deviceMemory;
        const DefragmentationStats stats = run({}, row.operation);
        EXPECT_EQ(stats.allocationsMoved, row.expectedMoved);
        EXPECT_EQ(info(slots[7]).deviceMemory != before, row.expectedMoved == 1);
        // The data must be intact in every row, whether the slot moved, was skipped or had its
        // move ignored.
        EXPECT_TRUE(holds(7));
        if (row.mapped) {
            EXPECT_EQ(info(slots[7]).mappedData, data) << "a mapping went stale";
            allocator.unmapMemory(slots[7]);
        }
        EXPECT_TRUE(allocator.isConsistent());
        for (int i : {0, 3, 7})
            allocator.freeMemory(slots[i]);
    }
}

TEST_F(DefragmentationTest, DedicatedMemoryIsNeverMoved)
{
    AllocationCreateInfo dedicated = gpuOnly();
    dedicated.flags = ALLOCATION_CREATE_DEDICATED_MEMORY;
    // Both allocations are registered, so missing user data can't be the reason that they stay.
    dedicated.userData = &owners[0];
    Allocation a = allocate(KiB, 1, dedicated);
    Allocation b = allocate(KiB, 1, dedicated);
    EXPECT_EQ(run().allocationsMoved, 0u);
    allocator.freeMemory(a);
    allocator.freeMemory(b);
}

TEST_F(DefragmentationTest, PassLimitsSpreadTheMovesOverPasses)
{
    fillTwoBlocks();
    for (int i : {1, 2, 4, 5})
        allocator.freeMemory(slots[i]);
    // Block two holds 6 and 7: two moves, one per pass.
    DefragmentationInfo limits;
    // The hole in block one, 256 to 768 KiB, has room for both slots, so it is this limit alone
    // that splits the work into two passes.
    limits.maxAllocationsPerPass = 1;
    int passes = 0;
    const DefragmentationStats stats = run(limits, MoveOperation::Copy, &passes);
    EXPECT_EQ(stats.allocationsMoved, 2u);
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(allocator.totalStatistics().blockCount, 1u);
    for (int i : {0, 3, 6, 7}) {
        EXPECT_TRUE(holds(i)) << "allocation " << i;
        allocator.freeMemory(slots[i]);
    }
}

// --- random sequences --------------------------------------------------------------------------

TEST(AllocatorRandom, LiveAllocationsNeverOverlapThroughAllocationsFreesAndDefragmentation)
{
    auto backend = FakeMemoryBackend::unified(256 * MiB);
    MemoryAllocator::Config config;
    config.preferredBlockSize = MiB;
    MemoryAllocator allocator(*backend, VK_NULL_HANDLE, config);
    // A fixed seed makes a failure repeatable. The draws use the engine with a plain remainder, so
    // they don't depend on a library's distributions.
    std::mt19937 random(20240611);
    std::vector<Allocation> live;
    int owner = 0;
    auto checkNoOverlap = [&] {
        std::vector<AllocationInfo> infos;
        for (Allocation allocation : live) {
            AllocationInfo placed;
            allocator.getAllocationInfo(allocation, &placed);
            infos.push_back(placed);
        }
        // After sorting by memory object and offset, an overlap must show up between neighbours,
        // so one pass over the list is enough.
        std::sort(infos.begin(), infos.end(), [](const AllocationInfo& a, const AllocationInfo& b) {
            return a.deviceMemory != b.deviceMemory ? a.deviceMemory < b.deviceMemory : a.offset < b.offset;
        });
        for (size_t i = 1; i < infos.size(); ++i)
            if (infos[i].deviceMemory == infos[i - 1].deviceMemory) {
                // Touching ranges are allowed: one may start exactly where the previous one ends.
                ASSERT_LE(infos[i - 1].offset + infos[i - 1].size, infos[i].offset);
            }
    };
    for (int round = 0; round < 4; ++round) {
        for (int step = 0; step < 500; ++step) {
            // About two steps in three allocate, so the number of live allocations grows over the
            // rounds while frees keep opening holes. An empty list forces an allocation.
            if (live.empty() || random() % 3 != 0) {
                // Sizes go from 1 byte to 200 KiB, below half a block, so all of them are
                // sub-allocated and can collide.
                const VkDeviceSize size = 1 + random() % (200 * KiB);
                // Shifts of 0 to 8 give alignments from 1 to 256.
                const VkDeviceSize alignment = VkDeviceSize(1) << (random() % 9);
                AllocationCreateInfo info = gpuOnly();
                // About half of the allocations are registered, so runs have to move some around
                // others that stay.
                info.userData = random() % 2 ? &owner : nullptr;
                Allocation allocation = nullptr;
                ASSERT_EQ(allocator.allocateMemory(request(size, alignment), info, &allocation), VK_SUCCESS);
                AllocationInfo placed;
                allocator.getAllocationInfo(allocation, &placed);
                ASSERT_EQ(placed.offset % alignment, 0u);
                live.push_back(allocation);
            } else {
                const size_t index = random() % live.size();
                allocator.freeMemory(live[index]);
                live.erase(live.begin() + ptrdiff_t(index));
            }
        }
        checkNoOverlap();
        ASSERT_TRUE(allocator.isConsistent());
        std::unique_ptr<DefragmentationContext> context;
        allocator.beginDefragmentation({}, &context);
        for (;;) {
            DefragmentationPassMoveInfo pass;
            // The moves are accepted without copying any bytes, since this test checks placement
            // and not contents.
            if (allocator.beginDefragmentationPass(*context, &pass) != VK_INCOMPLETE)
                break;
            if (allocator.endDefragmentationPass(*context, &pass) != VK_INCOMPLETE)
                break;
        }
        allocator.endDefragmentation(std::move(context), nullptr);
        // The same handles are checked again, now at the places that the moves gave them.
        checkNoOverlap();
        ASSERT_TRUE(allocator.isConsistent());
    }
    for (Allocation allocation : live)
        allocator.freeMemory(allocation);
    EXPECT_EQ(allocator.totalStatistics().allocationCount, 0u);
}

} // namespace
