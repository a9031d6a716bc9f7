#pragma once

#include <span>
#include <vector>

#include <glm/vec3.hpp>

struct GLUtesselator;

namespace zkmodelio {

// Splits one planar outline into triangles with the GLU tessellator, using
// only the outline's own corners (no combine callback, so no new vertices).
// This is the one place that talks to GLU; it needs no GL context.
// One instance belongs to one thread.
class GluPolygonTessellator {
public:
    GluPolygonTessellator();
    ~GluPolygonTessellator();
    GluPolygonTessellator(const GluPolygonTessellator&) = delete;
    GluPolygonTessellator& operator=(const GluPolygonTessellator&) = delete;

    // Appends to out three corner numbers (positions in corners) per
    // triangle. Returns false, with nothing appended, when the outline cannot
    // be split without new vertices (self-intersections), a corner is not
    // finite, or GLU failed.
    bool triangulate(std::span<const glm::vec3> corners, std::vector<int>& out);

private:
    GLUtesselator* tess_ = nullptr;
    // Both must live until the polygon ends: GLU keeps pointers into them.
    std::vector<double> coordinates_;
    std::vector<int> numbers_; // 0, 1, 2, ...: what GLU hands back per corner
    std::vector<int> triangles_;
};

} // namespace zkmodelio
