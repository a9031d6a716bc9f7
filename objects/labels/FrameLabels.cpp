#include "objects/labels/FrameLabels.h"

#include "objects/labels/TextObject.h"

namespace zkobjects {

void FrameLabels::add(std::shared_ptr<TextObject> label)
{
    if (label)
        labels_.push_back(std::move(label));
}

void FrameLabels::render()
{
    const std::size_t count = labels_.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count)
            labels_[i + kAhead]->prefetchForFrame();
        labels_[i]->render();
    }
    labels_.clear(); // keeps its room for the next frame
}

} // namespace zkobjects
