#pragma once
// A label's rectangle on the screen, and a block's (a person's name and
// words together), as the tests of labels read them.

#include <algorithm>

#include "objects/labels/TextObject.h"

namespace avatars_test {

// Window pixels, top-left origin, y down; right and bottom just outside.
struct LabelBox {
    int left = 0, top = 0, right = -1, bottom = 0;
    bool empty() const { return right < left; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool meets(const LabelBox& other) const
    {
        return !empty() && !other.empty() && left < other.right && other.left < right && top < other.bottom &&
               other.top < bottom;
    }
    // Both, and what lies between.
    LabelBox with(const LabelBox& other) const
    {
        if (empty())
            return other;
        if (other.empty())
            return *this;
        return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
                std::max(bottom, other.bottom)};
    }
};

// Where the label was drawn last.
inline LabelBox boxOf(const zkobjects::TextObject& label)
{
    const glm::dvec3 at = label.screenPosition();
    const int x = static_cast<int>(at.x);
    const int y = static_cast<int>(at.y);
    return {x, y - label.size().y, x + label.size().x, y};
}

} // namespace avatars_test
