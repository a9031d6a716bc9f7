/*
 * Assigns a scene's lights to a grid of view-space boxes, so that shading can look up the lights
 * near a point. makeClusterCornerGrids unprojects the corners of the screen tiles, and
 * initializeClusterAABBs cuts the rays through them into depth slices, one box per cell.
 * createLightLists moves the lights into the same view space and drops those out of view.
 * fillAllClusterLights then writes, for each box, the byte indices of the lights that reach it;
 * these index the arrays createLightLists filled, so the lists are stale once those change.
 */
#include "render/device/ClusteredLights.h"

#include <algorithm>
#include <cmath>

#include "foundation/Paths.h"

namespace zkdevicecommon {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The point at depth z of the ray from n through f. A ray parallel to the
// slices (degenerate corners) has no such point; its near end stands in.
glm::vec3 pointAtDepth(const glm::vec3& n, const glm::vec3& f, float z)
{
    // Linear interpolation along the ray: with n.z = -1, f.z = -11 and z = -6 the factor is 0.5. A
    // z outside the two ends extrapolates.
    const glm::vec3 d = f - n;
    if (d.z == 0.0f)
        return n;
    return n + d * ((z - n.z) / d.z);
}

// Sums the squared gap on each axis where the point lies outside the box, so a point inside or on
// the surface gives 0.
float squaredDistanceToBox(const glm::vec3& p, const ClusterAABB& box)
{
    float d2 = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        if (p[axis] < box.min[axis]) {
            const float d = box.min[axis] - p[axis];
            d2 += d * d;
        } else if (p[axis] > box.max[axis]) {
            const float d = p[axis] - box.max[axis];
            d2 += d * d;
        }
    }
    return d2;
}

bool reaches(const glm::vec3& position, float range, const ClusterAABB& box)
{
    // A light counts up to three times its range, compared squared to save a root: range 2 reaches
    // a box at squared distance 36. createLightLists culls with the same factor; a smaller one
    // there would lose lights that clusters still need.
    const float reach = 3.0f * range;
    return reach * reach >= squaredDistanceToBox(position, box);
}

} // namespace

float sliceBoundary(int index, float z0)
{
    if (index <= 0)
        return z0;
    if (index >= kClusterSlices)
        return kClusterFarDepth;
    // Depths are negative, as view space looks down -z, and grow exponentially: an inner index
    // equal to kSliceExponentDivisor gives -2, twice that gives -4. Neighbouring slices share a
    // boundary, which leaves no gap between them.
    return -std::pow(2.0f, static_cast<float>(index) / kSliceExponentDivisor);
}

void initializeClusterAABBs(ClusterAABB* boxes, const CornerGrid& nearCorners, const CornerGrid& farCorners)
{
    if (!boxes)
        return;
    // One corner stands for the whole near plane, which assumes that all near corners have the
    // same view depth.
    const float z0 = nearCorners[0][0].z;
    for (int slice = 0; slice < kClusterSlices; ++slice) {
        const float depths[2] = {sliceBoundary(slice, z0), sliceBoundary(slice + 1, z0)};
        for (int row = 0; row < kClusterRows; ++row) {
            for (int column = 0; column < kClusterColumns; ++column) {
                // Start inverted, so that the first point sets both bounds. The box encloses eight
                // points, four corner rays at two depths; around a slanted cell it is larger than
                // the cell and may overlap its neighbours.
                glm::vec3 lo(INFINITY);
                glm::vec3 hi(-INFINITY);
                for (int dr = 0; dr < 2; ++dr) {
                    for (int dc = 0; dc < 2; ++dc) {
                        const glm::vec3& n = nearCorners[row + dr][column + dc];
                        const glm::vec3& f = farCorners[row + dr][column + dc];
                        for (float z : depths) {
                            const glm::vec3 p = pointAtDepth(n, f, z);
                            lo = glm::min(lo, p);
                            hi = glm::max(hi, p);
                        }
                    }
                }
                ClusterAABB& box = boxes[clusterIndex(slice, row, column)];
                box.min = lo;
                box.pad0 = 0.0f;
                box.max = hi;
                box.pad1 = 0.0f;
            }
        }
    }
}

void makeClusterCornerGrids(const glm::mat4& projection, CornerGrid& nearCorners, CornerGrid& farCorners,
                            float nearDepth, float farDepth)
{
    const glm::mat4 inverse = glm::inverse(projection);
    // The depths go through the inverse projection as clip-space z, so nearDepth and farDepth are
    // clip depths and not view distances. Dividing by w undoes the perspective.
    const auto unproject = [&inverse](float x, float y, float z) {
        const glm::vec4 p = inverse * glm::vec4(x, y, z, 1.0f);
        return glm::vec3(p) / p.w;
    };
    for (int r = 0; r < kCornerGridSize; ++r) {
        for (int c = 0; c < kCornerGridSize; ++c) {
            const float x = static_cast<float>(c) / kClusterColumns * 2.0f - 1.0f;
            // Row 0 is the top edge (y = 1) and row kClusterRows the bottom edge (y = -1), while
            // columns run from x = -1 to x = 1.
            const float y = (1.0f - static_cast<float>(r) / kClusterRows) * 2.0f - 1.0f;
            nearCorners[r][c] = unproject(x, y, nearDepth);
            farCorners[r][c] = unproject(x, y, farDepth);
        }
    }
}

void createLightLists(const zkdeviceinterface::SceneDescription& scene, const zkmath::Frustum& viewFrustum,
                      ClusteredShadingPointLight points[kMaxClusterLights],
                      ClusteredShadingSpotLight spots[kMaxClusterLights], unsigned* pointCount, unsigned* spotCount)
{
    unsigned nPoints = 0;
    unsigned nSpots = 0;
    const glm::dmat4& view = scene.camera.viewMatrix;
    // The upper 3x3 part leaves out the translation, which must not affect directions.
    const glm::dmat3 rotation(view);
    const size_t count = scene.lights ? scene.lightCount : 0;
    for (size_t i = 0; i < count; ++i) {
        const zkdeviceinterface::PositionalLight& light = scene.lights[i];
        const bool isPoint = light.cutoff > kPointLightCutoff;
        // Skips instead of stopping, because the other kind may still have room. Once a kind is
        // full, its later lights in scene order are dropped; culled lights take no place.
        if ((isPoint ? nPoints : nSpots) >= static_cast<unsigned>(kMaxClusterLights))
            continue;
        // Transformed in double and narrowed afterwards, so that large world coordinates cancel
        // against the camera's before precision is lost. The frustum tested next must therefore be
        // in view space too.
        const glm::vec3 position(view * glm::dvec4(glm::dvec3(light.position), 1.0));
        if (!viewFrustum.isSphereInFrustum(position, 3.0f * light.range))
            continue;
        const glm::vec4 color(light.color, 1.0f);
        if (isPoint) {
            ClusteredShadingPointLight& out = points[nPoints++];
            out.position = position;
            out.range = light.range;
            out.color = color;
        } else {
            ClusteredShadingSpotLight& out = spots[nSpots++];
            out.position = position;
            out.range = light.range;
            out.color = color;
            out.direction = glm::vec3(rotation * glm::dvec3(light.direction));
            // Maps the cutoff angle linearly: 0 gives 1 and a quarter turn of pi / 2 gives 0.5.
            out.coneFactor = static_cast<float>(1.0 - light.cutoff / kPi);
        }
    }
    if (pointCount)
        *pointCount = nPoints;
    if (spotCount)
        *spotCount = nSpots;
}

namespace {

// Writes one cluster's list from candidate light indices (ascending).
void fillFromCandidates(const ClusteredShadingPointLight* points, const ClusteredShadingSpotLight* spots,
                        const int* pointCandidates, int pointCandidateCount, const int* spotCandidates,
                        int spotCandidateCount, bool anySpots, const ClusterAABB& box, unsigned char* list,
                        unsigned short* clusterPoints, unsigned short* clusterSpots, unsigned alignment)
{
    // The list holds the point indices, then padding, then the spot indices. The counters are
    // incremented and not reset, so they must be zero on entry.
    size_t used = 0;
    for (int k = 0; k < pointCandidateCount; ++k) {
        const int i = pointCandidates[k];
        if (reaches(points[i].position, points[i].range, box)) {
            list[used++] = static_cast<unsigned char>(i);
            ++*clusterPoints;
        }
    }
    // Tells whether the whole scene has spots, not this cluster: a cluster that no spot reaches is
    // still padded, so the layout does not depend on how far the candidates were narrowed.
    if (!anySpots)
        return;
    // Spots start at the next multiple of alignment: 5 points with alignment 4 get 3 padding
    // bytes, and the spots begin at offset 8. An alignment of 0 would divide by zero here; both
    // callers turn it into 1.
    if (used % alignment != 0) {
        const size_t padding = alignment - used % alignment;
        std::fill_n(list + used, padding, 0); // deterministic padding bytes
        used += padding;
    }
    for (int k = 0; k < spotCandidateCount; ++k) {
        const int j = spotCandidates[k];
        if (reaches(spots[j].position, spots[j].range, box)) {
            list[used++] = static_cast<unsigned char>(j);
            ++*clusterSpots;
        }
    }
}

// The index arrays start uninitialised; entries are valid up to the matching count.
struct Candidates {
    int points[kMaxClusterLights];
    int spots[kMaxClusterLights];
    int pointCount = 0;
    int spotCount = 0;
};

ClusterAABB unionOf(const ClusterAABB* boxes, int first, int count, int step)
{
    ClusterAABB result;
    result.min = glm::vec3(INFINITY);
    result.max = glm::vec3(-INFINITY);
    for (int k = 0; k < count; ++k) {
        result.min = glm::min(result.min, boxes[first + k * step].min);
        result.max = glm::max(result.max, boxes[first + k * step].max);
    }
    return result;
}

// The candidates of `from` whose reach touches `region`.
void narrow(const ClusteredShadingPointLight* points, const ClusteredShadingSpotLight* spots, const Candidates& from,
            const ClusterAABB& region, Candidates& to)
{
    // Clearing the counts first means that `to` must not be the same object as `from`. Candidates
    // keep their ascending order.
    to.pointCount = 0;
    to.spotCount = 0;
    for (int k = 0; k < from.pointCount; ++k) {
        const int i = from.points[k];
        if (reaches(points[i].position, points[i].range, region))
            to.points[to.pointCount++] = i;
    }
    for (int k = 0; k < from.spotCount; ++k) {
        const int j = from.spots[k];
        if (reaches(spots[j].position, spots[j].range, region))
            to.spots[to.spotCount++] = j;
    }
}

} // namespace

void fillClusterLights(const ClusteredShadingPointLight* points, const ClusteredShadingSpotLight* spots, int pointCount,
                       int spotCount, const ClusterAABB& box, unsigned char* list, unsigned short* clusterPoints,
                       unsigned short* clusterSpots, unsigned alignment)
{
    // Indices are single bytes and the list holds 256 of each kind.
    pointCount = points ? std::clamp(pointCount, 0, kMaxClusterLights) : 0;
    spotCount = spots ? std::clamp(spotCount, 0, kMaxClusterLights) : 0;
    // The counts inside this struct stay 0 here, as the clamped counts are passed on separately.
    Candidates all;
    for (int i = 0; i < pointCount; ++i)
        all.points[i] = i;
    for (int j = 0; j < spotCount; ++j)
        all.spots[j] = j;
    fillFromCandidates(points, spots, all.points, pointCount, all.spots, spotCount, spotCount > 0, box, list,
                       clusterPoints, clusterSpots, alignment == 0 ? 1 : alignment);
}

bool fillAllClusterLights(const ClusteredShadingPointLight* points, const ClusteredShadingSpotLight* spots,
                          int pointCount, int spotCount, const ClusterAABB* boxes, unsigned char* lists,
                          size_t listStride, unsigned short* pointCounts, unsigned short* spotCounts,
                          unsigned alignment)
{
    if (alignment == 0)
        alignment = 1;
    // Checked before anything is written. With a stride below the capacity for this alignment, a
    // full cluster could run into the next one's list.
    if (!boxes || !lists || !pointCounts || !spotCounts || listStride < clusterListCapacity(alignment))
        return false;
    pointCount = points ? std::clamp(pointCount, 0, kMaxClusterLights) : 0;
    spotCount = spots ? std::clamp(spotCount, 0, kMaxClusterLights) : 0;
    const bool anySpots = spotCount > 0;

    Candidates all;
    all.pointCount = pointCount;
    all.spotCount = spotCount;
    for (int i = 0; i < pointCount; ++i)
        all.points[i] = i;
    for (int j = 0; j < spotCount; ++j)
        all.spots[j] = j;

    // Distance to a union of boxes is never more than to any box inside
    // it, so narrowing by slice and row drops no light a cluster needs.
    Candidates inSlice;
    Candidates inRow;
    const int perSlice = kClusterRows * kClusterColumns;
    for (int slice = 0; slice < kClusterSlices; ++slice) {
        // Treats a slice, and below it a row, as one contiguous run of boxes, so clusterIndex must
        // number columns fastest, then rows, then slices.
        narrow(points, spots, all, unionOf(boxes, clusterIndex(slice, 0, 0), perSlice, 1), inSlice);
        for (int row = 0; row < kClusterRows; ++row) {
            const int first = clusterIndex(slice, row, 0);
            narrow(points, spots, inSlice, unionOf(boxes, first, kClusterColumns, 1), inRow);
            for (int column = 0; column < kClusterColumns; ++column) {
                const int cluster = first + column;
                pointCounts[cluster] = 0;
                spotCounts[cluster] = 0;
                // Tests the exact box again, since a light that reaches the row's union may miss
                // this cluster. Bytes after the last index keep their old contents, so readers
                // must go by the counts.
                fillFromCandidates(points, spots, inRow.points, inRow.pointCount, inRow.spots, inRow.spotCount,
                                   anySpots, boxes[cluster], lists + size_t(cluster) * listStride,
                                   &pointCounts[cluster], &spotCounts[cluster], alignment);
            }
        }
    }
    return true;
}

std::string getDefaultShaderPath()
{
    const std::string resources = zk::paths::resourceFolder();
    if (resources.empty())
        return "./shaders/";
    return resources + "/shaders/";
}

} // namespace zkdevicecommon
