/*
 * Stacks one frame's boxes up the screen, nearest first, and gives each a lift or none. place
 * sizes the grid, then looks up what is in a box's way and moves it until it is free; its index
 * then goes into the cells it covers, where later boxes find it. Lookup and entry must map boxes
 * to cells alike, or two near boxes could miss each other.
 */
#include "objects/labels/LabelBlockLayout.h"

#include <algorithm>
#include <limits>

namespace zkobjects {

namespace {

// The + 1 takes in the far edge: a span of 1920 gives 31 cells of 64. A span of 4096 would need
// 65, so the cells widen instead: 4096 / 64 + 1 = 65 pixels, and 64 of them reach 4160.
int cellsFor(long long span, int& side)
{
    const long long wanted = span / LabelBlockLayout::kCellSide + 1;
    if (wanted <= LabelBlockLayout::kMaxCellsPerSide) {
        side = LabelBlockLayout::kCellSide;
        return static_cast<int>(wanted);
    }
    side = static_cast<int>(span / LabelBlockLayout::kMaxCellsPerSide + 1);
    return LabelBlockLayout::kMaxCellsPerSide;
}

} // namespace

bool LabelBlockLayout::tooNear(const Box& a, const Box& b)
{
    return a.left < b.right + kGap && b.left < a.right + kGap && a.top < b.bottom + kGap && b.top < a.bottom + kGap;
}

void LabelBlockLayout::spread(const std::vector<Box>& boxes)
{
    // Wide sums, as the distance between two int edges may not fit in an int.
    long long left = std::numeric_limits<int>::max();
    long long top = std::numeric_limits<int>::max();
    long long right = std::numeric_limits<int>::min();
    long long bottom = std::numeric_limits<int>::min();
    for (const Box& box : boxes) {
        left = std::min<long long>(left, box.left);
        top = std::min<long long>(top, box.top);
        right = std::max<long long>(right, box.right);
        bottom = std::max<long long>(bottom, box.bottom);
    }
    originX_ = boxes.empty() ? 0 : static_cast<int>(left);
    originY_ = boxes.empty() ? 0 : static_cast<int>(top);
    columns_ = boxes.empty() ? 1 : cellsFor(right - left, cellWidth_);
    rows_ = boxes.empty() ? 1 : cellsFor(bottom - top, cellHeight_);
    const std::size_t cells = static_cast<std::size_t>(columns_) * rows_;
    // Only the cells in use are emptied; their room stays.
    for (std::size_t i = 0; i < std::min(cells, cells_.size()); ++i)
        cells_[i].clear();
    if (cells_.size() < cells)
        cells_.resize(cells);
}

void LabelBlockLayout::cellsOf(const Box& box, int& firstColumn, int& firstRow, int& lastColumn, int& lastRow) const
{
    // A box moved up past the grid's origin counts in the edge cell, so boxes out there still find
    // one another.
    const auto column = [this](long long x) {
        return static_cast<int>(std::clamp<long long>((x - originX_) / cellWidth_, 0, columns_ - 1));
    };
    const auto row = [this](long long y) {
        return static_cast<int>(std::clamp<long long>((y - originY_) / cellHeight_, 0, rows_ - 1));
    };
    firstColumn = column(static_cast<long long>(box.left) - kGap);
    lastColumn = column(static_cast<long long>(box.right) + kGap);
    firstRow = row(static_cast<long long>(box.top) - kGap);
    lastRow = row(static_cast<long long>(box.bottom) + kGap);
}

LabelBlockLayout::Meeting LabelBlockLayout::inTheWay(const Box& box) const
{
    int firstColumn = 0, firstRow = 0, lastColumn = 0, lastRow = 0;
    cellsOf(box, firstColumn, firstRow, lastColumn, lastRow);
    Meeting meeting;
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const std::vector<std::uint32_t>& cell = cells_[static_cast<std::size_t>(row) * columns_ + column];
            // insert adds nothing to a full cell, so its list cannot prove that the box is free.
            if (cell.size() >= kFullCell)
                return {nullptr, true};
            for (const std::uint32_t index : cell) {
                const Box& other = placed_[index];
                // The highest is enough: once clear above it, the box is clear of the others met
                // too, as their tops lie no higher.
                if (tooNear(box, other) && (!meeting.highest || other.top < meeting.highest->top))
                    meeting.highest = &other;
            }
        }
    return meeting;
}

void LabelBlockLayout::insert(std::uint32_t placed)
{
    int firstColumn = 0, firstRow = 0, lastColumn = 0, lastRow = 0;
    cellsOf(placed_[placed], firstColumn, firstRow, lastColumn, lastRow);
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = firstColumn; column <= lastColumn; ++column) {
            // A full cell is never looked into again: a crowd's cells stay small.
            std::vector<std::uint32_t>& cell = cells_[static_cast<std::size_t>(row) * columns_ + column];
            if (cell.size() < kFullCell)
                cell.push_back(placed);
        }
}

const std::vector<std::optional<int>>& LabelBlockLayout::place(const std::vector<Box>& nearestFirst)
{
    spread(nearestFirst);
    placed_.clear();
    lifts_.clear();
    for (const Box& given : nearestFirst) {
        Box box = given;
        // A box from -5 to 20 comes down to 0 to 25, a lift of -5. The bottom moves first, as it
        // needs the old top.
        if (box.top < kViewTop && box.bottom > kViewTop) {
            box.bottom += kViewTop - box.top;
            box.top = kViewTop;
        }
        const bool inView = box.top >= kViewTop;
        bool free = false;
        for (int move = 0; move <= kMaxMoves; ++move) {
            const Meeting meeting = inTheWay(box);
            if (meeting.crowded)
                break;
            if (!meeting.highest) {
                free = true;
                break;
            }
            // Its bottom kGap above the other's top.
            const int up = box.bottom - (meeting.highest->top - kGap);
            // A box from 100 to 120 meeting a top of 110 goes up 120 - 108 = 12, to 88 to 108,
            // just out of tooNear's reach.
            box.top -= up;
            box.bottom -= up;
        }
        // Stacked out of the view's top: its name would be cut off its words.
        if (!free || (inView && box.top < kViewTop)) {
            // The empty entry keeps the lifts in step with the boxes given. The block is not
            // inserted, so it keeps no room from farther ones.
            lifts_.push_back(std::nullopt);
            continue;
        }
        placed_.push_back(box);
        lifts_.push_back(given.bottom - box.bottom);
        insert(static_cast<std::uint32_t>(placed_.size() - 1));
    }
    return lifts_;
}

} // namespace zkobjects
