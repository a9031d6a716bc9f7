#pragma once
// Where the label blocks of one frame stand on the screen. A block is one
// person's name and the words he says, drawn on a plate of its own; two
// blocks that would touch are stacked: the farther is moved up past the
// nearer, so that no line of one reads on the row of another. Where the
// screen is too crowded to stack (a cell of the layout's grid already full,
// or a box still in the way after kMaxMoves moves), the farther block is not
// drawn at all: a plate covers only what lies inside it, and a wider block
// behind it would show its ends on the nearer one's rows. A block partly
// above the view's top edge comes down into the view, so that its words
// never show without the name over them; one stacked out past that edge is
// not drawn either. So no two blocks drawn ever touch, by construction.
//
// The boxes placed are found through a grid of cells over the frame's
// boxes, and each box looks at a bounded number of others, so a frame's
// layout costs a few steps per block whatever the crowd. The grid's room
// is kept from frame to frame. Frame thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zkobjects {

class LabelBlockLayout {
public:
    // Window pixels, y down; right and bottom lie just outside.
    struct Box {
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;
        bool operator==(const Box&) const = default;
    };

    // Pixels kept clear between two blocks.
    static constexpr int kGap = 2;
    // Moves a block makes at most past boxes in its way.
    static constexpr int kMaxMoves = 6;
    // The view's top edge, in window pixels.
    static constexpr int kViewTop = 0;
    // A cell holding this many boxes is full: blocks there are not moved.
    static constexpr std::size_t kFullCell = 8;
    static constexpr int kCellSide = 64;
    // Cells along each side of the grid at most (wider cells beyond).
    static constexpr int kMaxCellsPerSide = 64;

    // Places the boxes, nearest first: each is moved up past the boxes
    // placed before it that it would come within kGap of. Returns how far
    // each moved up, in pixels (down where negative), in the order given, or
    // none for a block not drawn (valid until the next call).
    const std::vector<std::optional<int>>& place(const std::vector<Box>& nearestFirst);

    // Whether two boxes come within kGap of one another.
    static bool tooNear(const Box& a, const Box& b);

private:
    // The grid over the boxes given.
    void spread(const std::vector<Box>& boxes);
    // The cells the box (kGap round it) falls in, held within the grid.
    void cellsOf(const Box& box, int& firstColumn, int& firstRow, int& lastColumn, int& lastRow) const;
    // What a box meets among those placed: nothing, the one in its way that
    // reaches highest, or a full cell (too crowded to tell).
    struct Meeting {
        const Box* highest = nullptr;
        bool crowded = false;
    };
    Meeting inTheWay(const Box& box) const;
    void insert(std::uint32_t placed);

    int originX_ = 0;
    int originY_ = 0;
    int cellWidth_ = kCellSide;
    int cellHeight_ = kCellSide;
    int columns_ = 1;
    int rows_ = 1;
    std::vector<std::vector<std::uint32_t>> cells_;
    std::vector<Box> placed_;
    std::vector<std::optional<int>> lifts_;
};

} // namespace zkobjects
