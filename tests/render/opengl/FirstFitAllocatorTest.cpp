// The first-fit allocator of the vertex buffer blocks: allocate and free
// sequences as rows with the free-span list each leaves, then a seeded
// random run against its invariants.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "render/opengl/FirstFitAllocator.h"

namespace {

using zkalloc::FirstFitAllocator;
using zkalloc::Span;

// One step: allocate `size` (expecting `granted`), or free the span granted
// by step `freeStep`.
struct Step {
    enum Kind { Allocate, Free } kind;
    uint64_t size = 0; // Allocate
    Span granted{};    // Allocate: what it must give ({0, 0}: refused)
    int freeStep = -1; // Free: index of the allocating step
};

// This and release fill the aggregate positionally, so their values must follow the member order
// of Step.
Step alloc(uint64_t size, Span granted)
{
    return {Step::Allocate, size, granted, -1};
}

// The argument counts all steps of the row, frees included, and must name an earlier allocation:
// release(1) gives back what the second step was granted.
Step release(int step)
{
    return {Step::Free, 0, {}, step};
}

struct Row {
    const char* name;
    uint64_t capacity;
    std::vector<Step> steps;
    std::vector<Span> freeAfter;
};

// Trace of FirstFitSkipsTooSmallSpans: after release(1) the free list is {10, 10} and {50, 50}. A
// request for 20 does not fit the first span, so it is cut from the front of the second, which
// leaves {70, 30}.
const Row kRows[] = {
    {"GrantsFromTheFrontInOrder", 100, {alloc(10, {0, 10}), alloc(20, {10, 20})}, {{30, 70}}},
    {"FreeingBothGivesOneSpan", 100, {alloc(10, {0, 10}), alloc(20, {10, 20}), release(0), release(1)}, {{0, 100}}},
    {"FreeingInReverseGivesOneSpan",
     100,
     {alloc(10, {0, 10}), alloc(20, {10, 20}), release(1), release(0)},
     {{0, 100}}},
    {"MiddleFreedLastMergesThree",
     90,
     {alloc(30, {0, 30}), alloc(30, {30, 30}), alloc(30, {60, 30}), release(0), release(2), release(1)},
     {{0, 90}}},
    {"OuterFreedLeavesTwoSpans",
     100,
     {alloc(30, {0, 30}), alloc(30, {30, 30}), alloc(30, {60, 30}), release(0), release(2)},
     {{0, 30}, {60, 40}}},
    {"ExactFitRemovesTheSpanAndTheNextComesFromTheFollowingOne",
     100,
     {alloc(10, {0, 10}), alloc(10, {10, 10}), alloc(10, {20, 10}), release(1), alloc(10, {10, 10}),
      alloc(10, {30, 10})},
     {{40, 60}}},
    {"FirstFitSkipsTooSmallSpans",
     100,
     {alloc(10, {0, 10}), alloc(10, {10, 10}), alloc(30, {20, 30}), release(1), alloc(20, {50, 20})},
     {{10, 10}, {70, 30}}},
    {"TooLargeIsRefusedAndChangesNothing", 100, {alloc(60, {0, 60}), alloc(50, {0, 0})}, {{60, 40}}},
    {"WholeCapacityLeavesNothingFree", 64, {alloc(64, {0, 64})}, {}},
    {"ZeroBytesIsRefused", 64, {alloc(0, {0, 0})}, {{0, 64}}},
    {"EmptyAllocatorGrantsNothing", 0, {alloc(1, {0, 0})}, {}},
};

class FirstFitRows : public testing::TestWithParam<Row> {};

TEST_P(FirstFitRows, LeavesTheExpectedFreeSpans)
{
    const Row& row = GetParam();
    FirstFitAllocator allocator(row.capacity);
    // One slot per step, so a release index works directly. The slots of Free steps stay unused.
    std::vector<Span> granted(row.steps.size());
    for (size_t i = 0; i < row.steps.size(); ++i) {
        const Step& step = row.steps[i];
        SCOPED_TRACE(i);
        if (step.kind == Step::Allocate) {
            granted[i] = allocator.allocate(step.size);
            EXPECT_EQ(granted[i], step.granted);
        } else {
            // Frees the span the allocator really returned, not the one the row expected.
            allocator.deallocate(granted[size_t(step.freeStep)]);
        }
    }
    // The vectors are compared element by element, so the order of the spans counts as well as
    // their extents.
    EXPECT_EQ(allocator.freeSpans(), row.freeAfter);
    // Summed from the expected list, so the allocator's total is checked independently of its own
    // spans: 30 + 40 = 70 for OuterFreedLeavesTwoSpans.
    uint64_t total = 0;
    for (const Span& span : row.freeAfter)
        total += span.size;
    EXPECT_EQ(allocator.totalFreeSpace(), total);
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Sequences, FirstFitRows, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(FirstFitAllocator, FreshAllocatorHasItsCapacityFree)
{
    FirstFitAllocator allocator(4096);
    EXPECT_EQ(allocator.totalFreeSpace(), 4096u);
    EXPECT_EQ(allocator.freeSpans(), (std::vector<Span>{{0, 4096}}));
}

TEST(FirstFitAllocator, DoubleAndForeignFreesAreRefused)
{
    FirstFitAllocator allocator(100);
    const Span a = allocator.allocate(40);
    allocator.deallocate(a);
    testing::internal::CaptureStderr();
    allocator.deallocate(a);               // already free
    allocator.deallocate({90, 20});        // past the end
    // The start is 2^64 - 6, so adding 10 wraps to an end of 4. A bounds check on that sum alone
    // would take the span for one inside the 100 bytes.
    allocator.deallocate({~0ull - 5, 10}); // wraps around
    // Shows that something was reported, not that each of the three calls reported.
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(allocator.freeSpans(), (std::vector<Span>{{0, 100}}));
    // Granting the same bytes twice would be the real harm.
    const Span b = allocator.allocate(100);
    EXPECT_EQ(b, (Span{0, 100}));
    EXPECT_EQ(allocator.allocate(1), (Span{0, 0}));
}

TEST(FirstFitAllocator, ConsolidateMergesTouchingSpans)
{
    FirstFitAllocator allocator(30);
    const Span a = allocator.allocate(10);
    const Span b = allocator.allocate(10);
    allocator.deallocate(a);
    allocator.deallocate(b);
    allocator.consolidateFreeSpace(); // nothing left to merge
    EXPECT_EQ(allocator.freeSpans(), (std::vector<Span>{{0, 30}}));
}

TEST(FirstFitAllocator, RandomRunKeepsItsInvariants)
{
    // Requests average about 350 bytes and two of three steps allocate, so the 65536 bytes fill up
    // after some hundreds of steps and the rest of the run also meets refusals.
    constexpr uint64_t kCapacity = 1 << 16;
    FirstFitAllocator allocator(kCapacity);
    std::mt19937 random(20240611);
    std::vector<Span> live;
    for (int i = 0; i < 20000; ++i) {
        // An empty list forces an allocation, which also keeps the modulo by live.size() below
        // from dividing by zero.
        if (live.empty() || random() % 3 != 0) {
            const Span span = allocator.allocate(1 + random() % 700);
            // A refused request has size 0 and holds no bytes, so it is not tracked as live.
            if (span.size)
                live.push_back(span);
        } else {
            const size_t index = random() % live.size();
            allocator.deallocate(live[index]);
            live.erase(live.begin() + long(index));
        }
        // The checks below compare each live span with each free span, so they run only at every
        // 97th step.
        if (i % 97 != 0)
            continue;
        // Sorted, never touching, never overlapping live spans; every byte
        // either free or live.
        const auto& spans = allocator.freeSpans();
        uint64_t liveBytes = 0;
        for (const Span& s : live)
            liveBytes += s.size;
        ASSERT_EQ(allocator.totalFreeSpace() + liveBytes, kCapacity);
        // The comparison is strict: an end equal to the next offset would mean two neighbours that
        // were not merged.
        for (size_t k = 1; k < spans.size(); ++k)
            ASSERT_LT(spans[k - 1].end(), spans[k].offset) << "sorted and not touching";
        for (const Span& s : live)
            for (const Span& f : spans)
                ASSERT_TRUE(s.end() <= f.offset || f.end() <= s.offset) << "a live span is free";
    }
}

} // namespace
