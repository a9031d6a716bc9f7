// Where the label blocks of a frame go: blocks that would touch are stacked,
// the farther moved up past the nearer; where the screen is too crowded to
// stack, a block stays for the nearer plates to cover.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/labels/LabelBlockLayout.h"

namespace {

using zkobjects::LabelBlockLayout;
using Box = LabelBlockLayout::Box;

constexpr int kHigh = 20;
constexpr int kStep = kHigh + LabelBlockLayout::kGap; // one block stacked on another

Box at(int left, int top, int width = 100)
{
    return {left, top, left + width, top + kHigh};
}

TEST(LabelBlockLayoutTest, BlocksThatWouldTouchAreStackedTheFartherUp)
{
    const int gap = LabelBlockLayout::kGap;
    const struct {
        const char* what;
        std::vector<Box> nearestFirst;
        std::vector<int> lifts;
    } cases[] = {
        {"apart", {at(0, 0), at(300, 0)}, {0, 0}},
        {"side by side, closer than the gap", {at(0, 0), at(100 + gap - 1, 0)}, {0, kStep}},
        {"side by side, the gap between", {at(0, 0), at(100 + gap, 0)}, {0, 0}},
        {"one above the other, the gap between", {at(0, 0), at(0, -kHigh - gap)}, {0, 0}},
        {"words level with a name, just after it", {at(0, 0), at(101, 2, 200)}, {0, kStep + 2}},
        {"close behind one another", {at(0, 0), at(5, 0), at(10, 0)}, {0, kStep, 2 * kStep}},
        {"the farther moved past whichever reaches highest", {at(0, 0), at(90, -kStep), at(40, 0)}, {0, 0, 2 * kStep}},
        {"the nearer never moves for a farther", {at(0, 0), at(0, 0)}, {0, kStep}},
        {"off the screen far from the eye plane", {at(-1000000, 0), at(1000000, 0), at(1000000, 0)}, {0, 0, kStep}},
        {"none", {}, {}},
    };
    LabelBlockLayout layout;
    for (const auto& c : cases)
        EXPECT_EQ(layout.place(c.nearestFirst), c.lifts) << c.what;
}

TEST(LabelBlockLayoutTest, ACrowdStacksAsFarAsItMayAndLeavesTheRestForThePlates)
{
    std::vector<Box> crowd(LabelBlockLayout::kFullCell + 3, at(0, 0));
    std::vector<int> expected;
    for (std::size_t i = 0; i < crowd.size(); ++i) {
        const int moves = std::min<int>(static_cast<int>(i), LabelBlockLayout::kMaxMoves);
        // Past a full cell nobody moves: the nearer plates cover him.
        expected.push_back(i < LabelBlockLayout::kFullCell ? moves * kStep : 0);
    }
    LabelBlockLayout layout;
    EXPECT_EQ(layout.place(crowd), expected);
    // The layout's room kept, the next frame places afresh.
    EXPECT_EQ(layout.place({at(0, 0), at(0, 0)}), (std::vector<int>{0, kStep}));
}

} // namespace
