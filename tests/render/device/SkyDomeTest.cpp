// The shared sky dome tables and the sky settings record.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

#include "render/device/Device.h"

namespace {

using zkdeviceinterface::kSkySphereIndexCount;
using zkdeviceinterface::kSkySphereVertexCount;
using zkdeviceinterface::skySphereIndices;
using zkdeviceinterface::skySphereVertices;

// Vertices are packed as three floats each, so vertex 2 starts at float 6. The index must stay
// below kSkySphereVertexCount.
glm::vec3 vertex(size_t i)
{
    return glm::vec3(skySphereVertices[3 * i], skySphereVertices[3 * i + 1], skySphereVertices[3 * i + 2]);
}

TEST(SkyDome, SizesAreFixed)
{
    // 162 vertices of 3 four-byte floats are 1944 bytes; 320 triangles of 3 two-byte indices are
    // 1920.
    EXPECT_EQ(sizeof(skySphereVertices), 1944u);
    EXPECT_EQ(sizeof(skySphereIndices), 1920u);
    EXPECT_EQ(sizeof(zkdeviceinterface::SkySettings), 28 * sizeof(float));
}

TEST(SkyDome, StartsWithTheIcosahedron)
{
    // An icosahedron of radius 1 with its y halved: the poles sit at -0.5 and 0.5 instead of -1
    // and 1, and the two rings at 0.2236 instead of 0.4472.
    const glm::vec3 expected[12] = {
        {0, -0.5f, 0},
        {0.723607f, -0.223607f, 0.525725f},
        {-0.276388f, -0.223607f, 0.850649f},
        {-0.894426f, -0.223607f, 0},
        {-0.276388f, -0.223607f, -0.850649f},
        {0.723607f, -0.223607f, -0.525725f},
        {0.276388f, 0.223607f, 0.850649f},
        {-0.723607f, 0.223607f, 0.525725f},
        {-0.723607f, 0.223607f, -0.525725f},
        {0.276388f, 0.223607f, -0.850649f},
        {0.894426f, 0.223607f, 0},
        {0, 0.5f, 0},
    };
    for (size_t i = 0; i < 12; ++i) {
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(vertex(i)[axis], expected[i][axis], 1e-5) << i << " axis " << axis;
    }
}

TEST(SkyDome, EveryVertexLiesOnTheHalvedSphere)
{
    for (size_t i = 0; i < kSkySphereVertexCount; ++i) {
        const glm::vec3 v = vertex(i);
        // Doubling y undoes the flattening, after which the length must be 1. Vertex 1 gives
        // 0.5236 + 0.2 + 0.2764 = 1.
        EXPECT_NEAR(glm::length(glm::vec3(v.x, 2.0f * v.y, v.z)), 1.0f, 1e-5f) << i;
    }
}

TEST(SkyDome, IsAClosedSurfaceWoundInward)
{
    // The first map counts an edge whichever way it runs, by putting the smaller index first; the
    // second keeps the direction. Together they show that the surface has no holes and that
    // neighbouring triangles agree on their winding.
    std::map<std::pair<int, int>, int> edges;
    std::map<std::pair<int, int>, int> directed;
    for (size_t t = 0; t < kSkySphereIndexCount; t += 3) {
        const int a = skySphereIndices[t], b = skySphereIndices[t + 1], c = skySphereIndices[t + 2];
        // These stop the test before vertex() could read past the end of the table.
        ASSERT_LT(a, 162);
        ASSERT_LT(b, 162);
        ASSERT_LT(c, 162);
        const int corners[3] = {a, b, c};
        for (int i = 0; i < 3; ++i) {
            // The modulo closes the triangle: the pairs are a-b, b-c and c-a.
            const int p = corners[i], q = corners[(i + 1) % 3];
            ++edges[{std::min(p, q), std::max(p, q)}];
            ++directed[{p, q}];
        }
        // Counter-clockwise seen from the origin: the right-hand normal
        // points toward the origin.
        const glm::vec3 va = vertex(a), vb = vertex(b), vc = vertex(c);
        const glm::vec3 normal = glm::cross(vb - va, vc - va);
        // The centroid serves as the outward direction, so a negative product means the normal
        // points inward. A triangle without area gives 0 and fails as well.
        EXPECT_LT(glm::dot(normal, (va + vb + vc) / 3.0f), 0.0f) << "triangle " << t / 3;
    }
    // 320 triangles have 960 sides, and each edge is shared by two of them, which leaves 480. This
    // agrees with Euler's formula for a closed surface: 162 - 480 + 320 = 2.
    EXPECT_EQ(edges.size(), 480u);
    for (const auto& [edge, count] : edges)
        EXPECT_EQ(count, 2) << edge.first << "-" << edge.second;
    // Consistent winding: each directed edge once (its twin runs the other way).
    for (const auto& [edge, count] : directed)
        EXPECT_EQ(count, 1);
}

TEST(SkySettings, StartAtZero)
{
    const zkdeviceinterface::SkySettings settings;
    // Reads the record as a run of 28 floats, which relies on the size checked in SizesAreFixed.
    const float* values = &settings.skyColor[0][0];
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(values[i], 0.0f) << i;
    // Offsets in bytes: 48, 80 and 96 are 12, 20 and 24 floats into the record, so a member added
    // or moved before one of them shows up here.
    EXPECT_EQ(reinterpret_cast<const char*>(&settings.cloudColor) - reinterpret_cast<const char*>(&settings), 48);
    EXPECT_EQ(reinterpret_cast<const char*>(&settings.cloudScale) - reinterpret_cast<const char*>(&settings), 80);
    EXPECT_EQ(reinterpret_cast<const char*>(&settings.cloudVelocity) - reinterpret_cast<const char*>(&settings), 96);
}

} // namespace
