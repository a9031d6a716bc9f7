#include "objects/labels/FrameLabels.h"

#include <algorithm>
#include <cmath>

#include "objects/labels/LabelPlates.h"
#include "objects/labels/TextObject.h"

namespace zkobjects {

namespace {

// Anchors projected from near the eye plane land far off the screen; held
// here they stay whole numbers that sums cannot overflow.
constexpr double kFarthestPixel = 1.0e6;

int pixel(double at)
{
    return static_cast<int>(std::clamp(at, -kFarthestPixel, kFarthestPixel));
}

// Grows `box` (empty: right < left) to take in the label's rectangle.
void takeIn(LabelBlockLayout::Box& box, const TextObject& label)
{
    const int left = pixel(label.screenPosition().x);
    const int bottom = pixel(label.screenPosition().y);
    const LabelBlockLayout::Box own{left, bottom - label.size().y, left + label.size().x, bottom};
    if (box.right < box.left) {
        box = own;
        return;
    }
    box = {std::min(box.left, own.left), std::min(box.top, own.top), std::max(box.right, own.right),
           std::max(box.bottom, own.bottom)};
}

void prefetch(const std::shared_ptr<TextObject>& label)
{
    if (label)
        label->prefetchForFrame();
}

} // namespace

void FrameLabels::add(std::shared_ptr<TextObject> name, std::shared_ptr<TextObject> words)
{
    if (name || words)
        blocks_.push_back({std::move(name), std::move(words)});
}

void FrameLabels::measure()
{
    placed_.clear();
    const std::size_t count = blocks_.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) {
            prefetch(blocks_[i + kAhead].name);
            prefetch(blocks_[i + kAhead].words);
        }
        const Block& block = blocks_[i];
        LabelBlockLayout::Box box{0, 0, -1, 0};
        double depth = 0.0;
        for (const TextObject* label : {block.name.get(), block.words.get()})
            if (label && label->drawable()) {
                takeIn(box, *label);
                depth = label->screenPosition().z;
            }
        if (box.right < box.left)
            continue; // nothing of it drawn
        const int pad = LabelPlates::kPadding;
        placed_.push_back(
            {{box.left - pad, box.top - pad, box.right + pad, box.bottom + pad}, depth, static_cast<std::uint32_t>(i)});
    }
    // Nearest first; the order they came in among equals, so that a frame
    // draws a still crowd as the last one did (and sorts in place).
    std::sort(placed_.begin(), placed_.end(), [](const Placed& a, const Placed& b) {
        return a.depth < b.depth || (a.depth == b.depth && a.block < b.block);
    });
    boxes_.clear();
    for (const Placed& placed : placed_)
        boxes_.push_back(placed.box);
}

void FrameLabels::render(LabelPlates* plates)
{
    measure();
    const std::vector<std::optional<int>>& lifts = layout_.place(boxes_);
    // Farthest first: a nearer block drawn later covers a farther one.
    for (std::size_t k = placed_.size(); k-- > 0;) {
        if (k >= kAhead) {
            prefetch(blocks_[placed_[k - kAhead].block].name);
            prefetch(blocks_[placed_[k - kAhead].block].words);
        }
        if (!lifts[k])
            continue; // no room for it apart from every nearer block
        const Placed& placed = placed_[k];
        const Block& block = blocks_[placed.block];
        const int lift = *lifts[k];
        if (plates)
            plates->draw({placed.box.left, placed.box.top - lift, placed.box.right, placed.box.bottom - lift},
                         placed.depth);
        for (TextObject* label : {block.name.get(), block.words.get()})
            if (label) {
                label->lift(lift);
                label->render();
            }
    }
    blocks_.clear(); // keeps its room for the next frame
}

} // namespace zkobjects
