#pragma once
// The device-neutral half of clustered shading, shared by the OpenGL 4 and
// Vulkan back ends: view-space light records, the cluster boxes, choosing
// the frame's lights and filling one cluster's light list. Each back end
// keeps its own storage and upload.

#include <cstddef>
#include <string>

#include <glm/glm.hpp>

#include "foundation/Frustum.h"
#include "render/device/Device.h"

namespace zkdevicecommon {

// 32 x 32 tiles (columns left to right, rows top to bottom) x 16 depth
// slices; index = (slice x 32 + row) x 32 + column.
inline constexpr int kClusterColumns = 32;
inline constexpr int kClusterRows = 32;
inline constexpr int kClusterSlices = 16;
inline constexpr int kClusterCount = kClusterColumns * kClusterRows * kClusterSlices;
inline constexpr int kCornerGridSize = 33;        // tile corners per row and per column
inline constexpr float kClusterFarDepth = -50.0f; // the grid ends 50 units in front
inline constexpr float kSliceExponentDivisor = 2.85f;

// Per frame and per kind; indices in the lists are single bytes.
inline constexpr int kMaxClusterLights = 256;

// A light is a point light when its cutoff is above pi, else a spot light.
inline constexpr float kPointLightCutoff = 3.1415927f;

constexpr int clusterIndex(int slice, int row, int column)
{
    return (slice * kClusterRows + row) * kClusterColumns + column;
}

// Bytes one cluster's list may need: the point part padded to the
// alignment, then the spot part (512 at alignment 4).
constexpr size_t clusterListCapacity(unsigned alignment)
{
    const size_t a = alignment == 0 ? 1 : alignment;
    return (kMaxClusterLights + a - 1) / a * a + kMaxClusterLights;
}

struct ClusterAABB {
    glm::vec3 min{0.0f};
    float pad0 = 0.0f;
    glm::vec3 max{0.0f};
    float pad1 = 0.0f;
};

struct ClusteredShadingPointLight {
    glm::vec3 position{0.0f}; // view space
    float range = 0.0f;
    glm::vec4 color{0.0f}; // alpha 1
};

struct ClusteredShadingSpotLight {
    glm::vec3 position{0.0f}; // view space
    float range = 0.0f;
    glm::vec4 color{0.0f};     // alpha 1
    glm::vec3 direction{0.0f}; // view space
    float coneFactor = 0.0f;   // 1 - cutoff / pi
};

static_assert(sizeof(ClusterAABB) == 32);
static_assert(sizeof(ClusteredShadingPointLight) == 32);
static_assert(sizeof(ClusteredShadingSpotLight) == 48);

using CornerGrid = glm::vec3[kCornerGridSize][kCornerGridSize];

// The view-space depth bounding slices: boundary 0 is z0 (the near corner
// depth), then -2^(k / 2.85) for k = 1..15, then -50.
float sliceBoundary(int index, float z0);

// Fills the kClusterCount boxes from the near and far ends of the rays
// through the tile corners ([row][column], rows from the top).
void initializeClusterAABBs(ClusterAABB* boxes, const CornerGrid& nearCorners, const CornerGrid& farCorners);

// The corner grids of a projection: normalised device points
// (c / 32 x 2 - 1, (1 - r / 32) x 2 - 1) unprojected at nearDepth and
// farDepth (-1 and +1 for OpenGL, 0 and 1 for Vulkan).
void makeClusterCornerGrids(const glm::mat4& projection, CornerGrid& nearCorners, CornerGrid& farCorners,
                            float nearDepth = -1.0f, float farDepth = 1.0f);

// Chooses and converts the frame's positional lights (nearest first, at
// most 256 of each kind that pass the frustum test with 3 x range).
// viewFrustum is the frustum of the projection alone (view space).
void createLightLists(const zkdeviceinterface::SceneDescription& scene, const zkmath::Frustum& viewFrustum,
                      ClusteredShadingPointLight points[kMaxClusterLights],
                      ClusteredShadingSpotLight spots[kMaxClusterLights], unsigned* pointCount, unsigned* spotCount);

// Appends one cluster's light indices to `list` (which holds at least
// clusterListCapacity(alignment) bytes) and adds to the two counts, which
// the caller sets to 0 first. Counts above 256 are treated as 256;
// alignment 0 as 1.
void fillClusterLights(const ClusteredShadingPointLight* points, const ClusteredShadingSpotLight* spots, int pointCount,
                       int spotCount, const ClusterAABB& box, unsigned char* list, unsigned short* clusterPoints,
                       unsigned short* clusterSpots, unsigned alignment);

// Fills the lists of all kClusterCount clusters at once, with the same
// bytes and counts as fillClusterLights cluster by cluster: cluster c's
// list starts at lists + c x listStride and its counts are stored (not
// added) in pointCounts[c] and spotCounts[c]. Lights whose reach misses a
// whole slice or row of clusters are not tested against its clusters,
// which keeps many lights affordable per frame. Returns false, writing
// nothing, when listStride is below clusterListCapacity(alignment).
bool fillAllClusterLights(const ClusteredShadingPointLight* points, const ClusteredShadingSpotLight* spots,
                          int pointCount, int spotCount, const ClusterAABB* boxes, unsigned char* lists,
                          size_t listStride, unsigned short* pointCounts, unsigned short* spotCounts,
                          unsigned alignment);

// The default folder of the back ends' shader files, ending in "/":
// the resource folder's "shaders/", or "./shaders/" when there is none.
std::string getDefaultShaderPath();

} // namespace zkdevicecommon
