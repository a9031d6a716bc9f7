// Where the label blocks of a frame go: blocks that would touch are stacked,
// the farther moved up past the nearer; where the screen is too crowded to
// stack, or a block would be stacked out of the view's top, the farther is
// not drawn, so that no two blocks drawn ever touch.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "objects/labels/LabelBlockLayout.h"

namespace {

using zkobjects::LabelBlockLayout;
using Box = LabelBlockLayout::Box;
using Lifts = std::vector<std::optional<int>>;

constexpr int kHigh = 20;
constexpr int kStep = kHigh + LabelBlockLayout::kGap; // one block stacked on another
// Far enough below the view's top for every stack of these cases.
constexpr int kLow = 1000;
constexpr std::optional<int> kNotDrawn = std::nullopt;

Box at(int left, int top, int width = 100)
{
    return {left, kLow + top, left + width, kLow + top + kHigh};
}

Box lifted(Box box, int lift)
{
    box.top -= lift;
    box.bottom -= lift;
    return box;
}

// No two blocks drawn come within the gap of one another.
void expectApart(const std::vector<Box>& given, const Lifts& lifts, const std::string& what)
{
    ASSERT_EQ(given.size(), lifts.size()) << what;
    for (std::size_t i = 0; i < given.size(); ++i)
        for (std::size_t j = i + 1; j < given.size(); ++j)
            if (lifts[i] && lifts[j])
                EXPECT_FALSE(LabelBlockLayout::tooNear(lifted(given[i], *lifts[i]), lifted(given[j], *lifts[j])))
                    << what << ": blocks " << i << " and " << j;
}

TEST(LabelBlockLayoutTest, BlocksThatWouldTouchAreStackedTheFartherUp)
{
    const int gap = LabelBlockLayout::kGap;
    const struct {
        const char* what;
        std::vector<Box> nearestFirst;
        Lifts lifts;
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
    for (const auto& c : cases) {
        const Lifts lifts = layout.place(c.nearestFirst);
        EXPECT_EQ(lifts, c.lifts) << c.what;
        expectApart(c.nearestFirst, lifts, c.what);
    }
}

TEST(LabelBlockLayoutTest, AtTheViewsTopEdgeWordsNeverShowWithoutTheirName)
{
    constexpr int top = LabelBlockLayout::kViewTop;
    const auto edge = [](int left, int y, int width = 100) {
        return Box{left, top + y, left + width, top + y + kHigh};
    };
    const struct {
        const char* what;
        std::vector<Box> nearestFirst;
        Lifts lifts;
    } cases[] = {
        {"partly above the edge: brought down into the view", {edge(0, -5)}, {-5}},
        {"wholly above it: left out of the view", {edge(0, -kHigh - 1)}, {0}},
        {"stacked out past the edge: not drawn", {edge(0, 10), edge(0, 10)}, {0, kNotDrawn}},
        {"brought down, then stacked under another: drawn", {edge(0, 40), edge(0, -5)}, {0, -5}},
        {"room up to the edge: stacked", {edge(0, kStep), edge(0, kStep)}, {0, kStep}},
    };
    LabelBlockLayout layout;
    for (const auto& c : cases) {
        const Lifts lifts = layout.place(c.nearestFirst);
        EXPECT_EQ(lifts, c.lifts) << c.what;
        expectApart(c.nearestFirst, lifts, c.what);
    }
}

TEST(LabelBlockLayoutTest, ACrowdStacksAsFarAsItMayAndDrawsNoneOfTheRest)
{
    // A column of people, each farther one's block wider than the nearer:
    // a nearer plate would leave a farther block's ends showing on its rows.
    std::vector<Box> column;
    for (int i = 0; i < static_cast<int>(LabelBlockLayout::kFullCell) + 3; ++i)
        column.push_back(at(-10 * i, 0, 100 + 20 * i));
    LabelBlockLayout layout;
    const Lifts lifts = layout.place(column);
    for (std::size_t i = 0; i < column.size(); ++i) {
        if (i <= static_cast<std::size_t>(LabelBlockLayout::kMaxMoves))
            EXPECT_EQ(lifts[i], static_cast<int>(i) * kStep) << "block " << i;
        else
            EXPECT_EQ(lifts[i], kNotDrawn) << "block " << i << ": no room left apart from the nearer";
    }
    expectApart(column, lifts, "a column");

    // Many on one spot, past a full cell of the grid.
    const std::vector<Box> spot(LabelBlockLayout::kFullCell * 3, at(0, 0));
    expectApart(spot, layout.place(spot), "one spot");

    // The layout's room kept, the next frame places afresh.
    EXPECT_EQ(layout.place({at(0, 0), at(0, 0)}), (Lifts{0, kStep}));
}

} // namespace
