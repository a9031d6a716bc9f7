#pragma once
// The label blocks one frame draws after its models. A block is one
// person's name and the words he says: the models' pass puts on the block
// of each object it drew, and the 2D pass draws them without looking at the
// objects again. Each block stands on a plate of its own (LabelPlates);
// blocks that would touch are stacked, the farther moved up past the nearer
// (LabelBlockLayout), and the blocks are drawn from the farthest to the
// nearest; where a crowd leaves no room to stack, the farther block is not
// drawn: no line ever reads as part of another person's label.
//
// Held only from one pass to the other: a label replaced, or of an avatar
// who left, goes as it did before. Frame thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "objects/labels/LabelBlockLayout.h"

namespace zkobjects {

class LabelPlates;
class TextObject;

class FrameLabels {
public:
    // One person's block: his name and his words, either null while its
    // texture is not in yet (a block of neither is left out).
    void add(std::shared_ptr<TextObject> name, std::shared_ptr<TextObject> words);
    // Draws the blocks put on (the 2D projection set), each on its plate
    // (none without plates), and lets go of them.
    void render(LabelPlates* plates);
    std::size_t size() const { return blocks_.size(); }
    // Lets go of the blocks put on and not drawn.
    void clear() { blocks_.clear(); }

private:
    // How many blocks ahead of the one drawn the next are asked for.
    static constexpr std::size_t kAhead = 6;

    struct Block {
        std::shared_ptr<TextObject> name;
        std::shared_ptr<TextObject> words;
    };
    // A block in front of the eye, where its labels put it.
    struct Placed {
        LabelBlockLayout::Box box;
        double depth;
        std::uint32_t block;
    };
    // The boxes of the blocks to draw, nearest first.
    void measure();

    std::vector<Block> blocks_;
    // Kept from frame to frame for their room.
    std::vector<Placed> placed_;
    std::vector<LabelBlockLayout::Box> boxes_;
    LabelBlockLayout layout_;
};

} // namespace zkobjects
