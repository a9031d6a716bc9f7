#include "engine/formats/GluPolygonTessellator.h"

#include <cmath>

#include <GL/glu.h>

namespace zkmodelio {

namespace {

// What the callbacks of one polygon write to.
struct Run {
    const int* firstId = nullptr;
    const int* endId = nullptr;
    std::vector<int>* out = nullptr;
    bool failed = false;
};

void tessVertex(void* vertexData, void* polygonData)
{
    auto* run = static_cast<Run*>(polygonData);
    const auto* id = static_cast<const int*>(vertexData);
    // Without a combine callback GLU only ever hands back our own pointers,
    // but a null or foreign one must not be followed.
    if (id == nullptr || id < run->firstId || id >= run->endId) {
        run->failed = true;
        return;
    }
    run->out->push_back(*id);
}

// Its mere presence makes GLU emit separate triangles only (no fans, strips).
void tessEdgeFlag(GLboolean) {}

void tessError(GLenum, void* polygonData)
{
    static_cast<Run*>(polygonData)->failed = true;
}

template <typename F>
_GLUfuncptr callback(F* function)
{
    return reinterpret_cast<_GLUfuncptr>(function);
}

}  // namespace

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

bool GluPolygonTessellator::triangulate(std::span<const glm::vec3> corners, std::span<const int> ids,
                                        std::vector<int>& out)
{
    if (tess_ == nullptr || corners.size() != ids.size() || corners.size() < 3)
        return false;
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
    Run run{ids.data(), ids.data() + ids.size(), &triangles_, false};
    gluTessBeginPolygon(tess_, &run);
    gluTessBeginContour(tess_);
    for (std::size_t i = 0; i < corners.size(); ++i)
        gluTessVertex(tess_, &coordinates_[i * 3], const_cast<int*>(&ids[i]));
    gluTessEndContour(tess_);
    gluTessEndPolygon(tess_);

    if (run.failed)
        return false;
    triangles_.resize(triangles_.size() - triangles_.size() % 3);
    out.insert(out.end(), triangles_.begin(), triangles_.end());
    return true;
}

}  // namespace zkmodelio
