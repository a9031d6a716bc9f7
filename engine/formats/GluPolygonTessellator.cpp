/*
 * Feeds one outline to the GLU tessellator and collects the corner numbers it reports. Each corner
 * is registered with a pointer to its own number, and the callbacks write through a Run passed
 * along as polygon data. Results gather in a member vector first and reach the caller's vector
 * only when the run did not fail, which is what leaves that vector unchanged on failure. The
 * working vectors stay between calls, so their memory is reused.
 */
#include "engine/formats/GluPolygonTessellator.h"

#include <cmath>
#include <numeric>

#include <GL/glu.h>

namespace zkmodelio {

namespace {

// What the callbacks of one polygon write to.
struct Run {
    const int* firstNumber = nullptr;
    const int* endNumber = nullptr;
    std::vector<int>* out = nullptr;
    bool failed = false;
};

void tessVertex(void* vertexData, void* polygonData)
{
    auto* run = static_cast<Run*>(polygonData);
    const auto* number = static_cast<const int*>(vertexData);
    // Without a combine callback GLU only ever hands back our own pointers,
    // but a null or foreign one must not be followed.
    if (number == nullptr || number < run->firstNumber || number >= run->endNumber) {
        run->failed = true;
        return;
    }
    run->out->push_back(*number);
}

// Its mere presence makes GLU emit separate triangles only (no fans, strips).
void tessEdgeFlag(GLboolean) {}

// Crossing edges end up here too: they need a new vertex, and GLU reports an error when no combine
// callback supplies one.
void tessError(GLenum, void* polygonData)
{
    static_cast<Run*>(polygonData)->failed = true;
}

// GLU takes callbacks as one generic pointer type and calls them by the signature the token
// implies, so token and function must match; the _DATA tokens add the polygon data argument.
template <typename F>
_GLUfuncptr callback(F* function)
{
    return reinterpret_cast<_GLUfuncptr>(function);
}

} // namespace

GluPolygonTessellator::GluPolygonTessellator() : tess_(gluNewTess())
{
    if (tess_ == nullptr)
        return;
    gluTessCallback(tess_, GLU_TESS_VERTEX_DATA, callback(&tessVertex));
    gluTessCallback(tess_, GLU_TESS_EDGE_FLAG, callback(&tessEdgeFlag));
    gluTessCallback(tess_, GLU_TESS_ERROR_DATA, callback(&tessError));
}

GluPolygonTessellator::~GluPolygonTessellator()
{
    if (tess_ != nullptr)
        gluDeleteTess(tess_);
}

bool GluPolygonTessellator::triangulate(std::span<const glm::vec3> corners, std::vector<int>& out)
{
    if (tess_ == nullptr || corners.size() < 3)
        return false;
    // Grows only, since a longer list also serves a shorter outline. It must happen before the
    // polygon begins, because a reallocation would invalidate the pointers GLU holds.
    if (numbers_.size() < corners.size()) {
        numbers_.resize(corners.size());
        std::iota(numbers_.begin(), numbers_.end(), 0);
    }
    coordinates_.resize(corners.size() * 3);
    for (std::size_t i = 0; i < corners.size(); ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            const float value = corners[i][axis];
            if (!std::isfinite(value))
                return false;
            coordinates_[i * 3 + axis] = value;
        }
    }

    triangles_.clear();
    // The end bound follows this outline's corner count, as numbers_ may be longer from an earlier
    // one.
    Run run{numbers_.data(), numbers_.data() + corners.size(), &triangles_, false};
    gluTessBeginPolygon(tess_, &run);
    gluTessBeginContour(tess_);
    for (std::size_t i = 0; i < corners.size(); ++i)
        gluTessVertex(tess_, &coordinates_[i * 3], &numbers_[i]);
    gluTessEndContour(tess_);
    gluTessEndPolygon(tess_);

    if (run.failed)
        return false;
    // Keeps whole triples only: 7 numbers would be cut to 6.
    triangles_.resize(triangles_.size() - triangles_.size() % 3);
    out.insert(out.end(), triangles_.begin(), triangles_.end());
    return true;
}

} // namespace zkmodelio
