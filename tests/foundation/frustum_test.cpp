/*
 * Checks plane distances and the sphere and box tests of a frustum built from a 4x4 matrix. The
 * identity matrix gives planes that can be compared by hand, a perspective camera is compared with
 * an independent calculation on random points, and a zero matrix covers the degenerate case. Plane
 * normals point inward, so a positive distance means the inner side.
 */
#include "foundation/Frustum.h"

#include <gtest/gtest.h>

#include <random>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

namespace {

using zkmath::Frustum;
using zkmath::Plane;

TEST(PlaneTest, DistanceAndClassification)
{
    const Plane defaulted;
    EXPECT_EQ(defaulted.a, 0.0f);
    EXPECT_EQ(defaulted.d, 0.0f);

    // Before normalising, distances are scaled by the normal's length: at y = 3 the result is 2 *
    // 3 - 4 = 2, though the point is 1 away. Dividing by 2 gives b = 1 and d = -2.
    Plane p(0.0f, 2.0f, 0.0f, -4.0f); // y = 2, not yet normalised
    EXPECT_FLOAT_EQ(p.getDistance(glm::vec3(5, 3, 1)), 2.0f);
    p.normalize();
    EXPECT_FLOAT_EQ(p.b, 1.0f);
    EXPECT_FLOAT_EQ(p.d, -2.0f);

    struct Row {
        glm::vec3 point;
        float distance;
        int side;
    };
    const Row rows[] = {
        {{0, 3, 0}, 1.0f, 1},
        {{7, 2, -9}, 0.0f, 0}, // on the plane
        {{0, -1, 0}, -3.0f, -1},
    };
    for (const Row& r : rows) {
        EXPECT_FLOAT_EQ(p.getDistance(r.point), r.distance);
        EXPECT_EQ(p.classifyPoint(r.point), r.side);
    }
}

TEST(FrustumTest, IdentityMatrixIsTheUnitCube)
{
    const glm::mat4 identity(1.0f);
    const Frustum f(glm::value_ptr(identity));

    // Planes in the order right, left, bottom, top, far, near, normals inward.
    const glm::vec4 expected[] = {{-1, 0, 0, 1}, {1, 0, 0, 1},  {0, 1, 0, 1},
                                  {0, -1, 0, 1}, {0, 0, -1, 1}, {0, 0, 1, 1}};
    // A row reads as an inequality: {-1, 0, 0, 1} is 1 - x >= 0, the right side of the cube at x =
    // 1.
    for (int i = 0; i < Frustum::PlaneCount; ++i) {
        const Plane& p = f.plane(i);
        EXPECT_EQ(glm::vec4(p.a, p.b, p.c, p.d), expected[i]) << i;
    }

    struct Sphere {
        glm::vec3 centre;
        float radius;
        bool inside;
    };
    // With centre x = 2 and radius 1 the distance to the right plane is 1 - 2 = -1, exactly minus
    // the radius, and that is already outside. At x = 1.9 it is -0.9, so the sphere reaches in.
    const Sphere spheres[] =
        {
            {{0, 0, 0}, 0.5f, true},    {{3, 0, 0}, 1.0f, false},
            {{2, 0, 0}, 1.0f, false}, // touching from outside counts as outside
            {{1.9f, 0, 0}, 1.0f, true}, {{0, -2.5f, 0}, 1.0f, false},
            {{0, 0, 1.5f}, 1.0f, true}, {{0, 0, -3}, 1.0f, false},
            {{5, 5, 5}, 0.0f, false},
        };
    for (const Sphere& s : spheres)
        EXPECT_EQ(f.isSphereInFrustum(s.centre, s.radius), s.inside)
            << s.centre.x << "," << s.centre.y << "," << s.centre.z;

    struct Box {
        glm::vec3 centre;
        glm::vec3 half;
        bool inside;
    };
    // Unlike spheres, boxes that just touch count as inside. The box at x = 1.5 reaches back to
    // 1.5 - 0.5 = 1.0, on the plane; the one at 1.6 stops at 1.1 and is out.
    const Box boxes[] = {
        {{1.5f, 0, 0}, {0.5f, 0.5f, 0.5f}, true}, // furthest corner on the plane: inside
        {{1.6f, 0, 0}, {0.5f, 0.5f, 0.5f}, false},  {{0, 0, 0}, {10, 10, 10}, true},
        {{0, 0, -1.6f}, {0.5f, 0.5f, 0.5f}, false}, {{0, 1.4f, 0}, {0.5f, 0.5f, 0.5f}, true},
    };
    for (const Box& b : boxes)
        EXPECT_EQ(f.isAabbInFrustum(b.centre, b.half), b.inside)
            << b.centre.x << "," << b.centre.y << "," << b.centre.z;
}

TEST(FrustumTest, PerspectiveFrustumAgreesWithTheViewVolume)
{
    constexpr float kNear = 0.1f, kFar = 100.0f, kAspect = 1.5f;
    // Half of the 60 degree vertical field of view; the aspect ratio widens it for x.
    const float tanY = std::tan(glm::radians(30.0f));
    const float tanX = tanY * kAspect;
    const glm::mat4 projection = glm::perspective(glm::radians(60.0f), kAspect, kNear, kFar);
    const glm::mat4 view = glm::lookAt(glm::vec3(10, 2, 5), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0));
    const glm::mat4 combined = projection * view;
    const glm::mat4 eyeToWorld = glm::inverse(view);
    const Frustum f(glm::value_ptr(combined));

    // Points drawn in eye space, clearly inside or clearly outside the volume.
    std::mt19937 random(7);
    // Runs past 1, the edge of the view, so that points also fall beside the volume.
    std::uniform_real_distribution<float> unit(-1.6f, 1.6f);
    std::uniform_real_distribution<float> depthOf(-20.0f, 120.0f);
    int inside = 0, outside = 0;
    for (int i = 0; i < 20000; ++i) {
        const float depth = depthOf(random);
        const float sx = unit(random), sy = unit(random);
        // Keeps the sideways spread positive for points behind the eye and near depth 0.
        const float d = std::fabs(depth) + 1.0f;
        // Eye space looks along -z, so a positive depth becomes a negative z.
        const glm::vec3 eye(sx * tanX * d, sy * tanY * d, -depth);
        const glm::vec3 p = glm::vec3(eyeToWorld * glm::vec4(eye, 1.0f));
        // Points near a boundary meet neither condition and are skipped, because rounding could
        // put them on either side. At depth 50 that is the band from 49 to 51 times tanX or tanY.
        const bool clearlyIn = depth > kNear + 0.5f && depth < kFar - 0.5f && std::fabs(eye.x) < 0.98f * tanX * depth &&
                               std::fabs(eye.y) < 0.98f * tanY * depth;
        const bool clearlyOut = depth < kNear - 0.05f || depth > kFar + 0.5f ||
                                std::fabs(eye.x) > 1.02f * tanX * depth || std::fabs(eye.y) > 1.02f * tanY * depth;
        if (clearlyIn) {
            ++inside;
            // A zero radius and a zero half size turn both calls into tests of the same point.
            EXPECT_TRUE(f.isSphereInFrustum(p, 0.0f)) << depth;
            EXPECT_TRUE(f.isAabbInFrustum(p, glm::vec3(0.0f))) << depth;
        } else if (clearlyOut) {
            ++outside;
            EXPECT_FALSE(f.isSphereInFrustum(p, 0.0f)) << depth;
            EXPECT_FALSE(f.isAabbInFrustum(p, glm::vec3(0.0f))) << depth;
        }
    }
    // Guards against a loop that passes because hardly any point was classified.
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
}

TEST(FrustumTest, DegenerateMatrixCullsNothing)
{
    // Gives planes without a direction, whose normals have no length to divide by. Even a far
    // point must then count as visible.
    const float zeros[16] = {};
    const Frustum f(zeros);
    EXPECT_TRUE(f.isSphereInFrustum(glm::vec3(1e6f), 1.0f));
    EXPECT_TRUE(f.isAabbInFrustum(glm::vec3(1e6f), glm::vec3(1.0f)));
}

} // namespace
