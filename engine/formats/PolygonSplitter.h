#pragma once

#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/formats/GluPolygonTessellator.h"

namespace zkmodelio {

// Splits a model face outline into triangles that use only its own corners.
// Outlines that are convex seen along their dominant axis (nearly every quad
// and cap of a real model) are split as a fan from the first corner, which
// covers exactly what any other split would; the rest go to the GLU
// tessellator. When the tessellator drops part of a face that has an area
// (a corner hidden behind another in its projection, a quad twisted far out
// of its plane), the fan is used instead, so no geometry is lost.
// One instance belongs to one thread.
class PolygonSplitter {
public:
    // Appends three ids per triangle to out, in the outline's winding.
    // Returns false, with nothing appended, when a corner is not finite or an
    // outline of more than four corners crosses itself. A quad that crosses
    // itself is split as a fan, as quads always were.
    bool split(std::span<const glm::vec3> corners, std::span<const int> ids, std::vector<int>& out);

private:
    // Whether the outline, seen along the dominant axis of its normal, turns
    // the same way at every corner and goes round exactly once.
    static bool convex(std::span<const glm::vec3> corners);
    // Whether the tessellator's triangles (corner numbers) miss part of the
    // outline: fewer than its distinct corners need, covering less area.
    static bool lostGeometry(std::span<const glm::vec3> corners, const std::vector<int>& triangles);
    // Corner numbers of the fan from the first corner.
    static void fan(std::size_t count, std::vector<int>& triangles);
    // The same over the corners that differ from their predecessor, without
    // triangles of no area.
    static void fanWithoutRepeats(std::span<const glm::vec3> corners, std::vector<int>& triangles);

    GluPolygonTessellator tessellator_;
    std::vector<int> triangles_; // corner numbers, three per triangle
};

} // namespace zkmodelio
