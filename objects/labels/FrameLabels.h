#pragma once
// The labels one frame draws after its models, in the order they were put
// on it: the models' pass puts on each label of an object it drew, and the
// 2D pass draws them without looking at the objects again. Held only from
// one pass to the other: a label replaced, or of an avatar who left, goes
// as it did before. Frame thread only.

#include <cstddef>
#include <memory>
#include <vector>

namespace zkobjects {

class TextObject;

class FrameLabels {
public:
    // Null labels (textures not in yet) are left out.
    void add(std::shared_ptr<TextObject> label);
    // Draws the labels put on, in order (the 2D projection set), and lets
    // go of them.
    void render();
    std::size_t size() const { return labels_.size(); }
    // Lets go of the labels put on and not drawn.
    void clear() { labels_.clear(); }

private:
    // How many labels ahead of the one drawn the next are asked for.
    static constexpr std::size_t kAhead = 6;

    std::vector<std::shared_ptr<TextObject>> labels_;
};

} // namespace zkobjects
