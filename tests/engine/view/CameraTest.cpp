// Cameras and projections: descriptions, view matrices against values worked
// out by hand, picking rays and projection ownership.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <glm/gtc/quaternion.hpp>

#include "engine/camera/Camera.h"

namespace {

using namespace zk::engine;

// Compares cameras and projections with matrices, points and rays worked out by hand. A camera is
// given a target position and rotation, derives its view matrix from them, and passes on the
// description of the projection it holds; picking sends the same view through that projection.
// Rotations enter as float quaternions while positions and matrices are double, which is why most
// comparisons allow a small error. Projections handed over as plain pointers stay with the test
// unless ownership is passed, so they have to outlive the camera.
constexpr double kTolerance = 1e-6;

// glm indexes by column first, so expected matrices are written as four columns and the fourth one
// holds the translation.
void expectMatrix(const glm::dmat4& actual, const glm::dmat4& expected, double tolerance = kTolerance)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << "column " << c << " row " << r;
}

// The tolerance is absolute and applies to each component on its own, so callers tighten it for
// small coordinates such as those on the near plane.
void expectPoint(const glm::dvec3& actual, const glm::dvec3& expected, double tolerance = 1e-6)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The axis has to be of unit length, since angleAxis doesn't normalise it. The angle is narrowed
// to float, which leaves errors of around 1e-7 in the matrices built from it.
glm::quat turn(double degrees, const glm::vec3& axis)
{
    return glm::angleAxis(static_cast<float>(glm::radians(degrees)), axis);
}

TEST(PerspectiveProjection, DescriptionIsAspectFovNearFarWithTheRestZero)
{
    PerspectiveProjection projection;
    auto d = projection.description();
    EXPECT_EQ(d.kind, zkdeviceinterface::PROJECTION_PERSPECTIVE);
    // Without any setter the view is 90 degrees (pi / 2 = 1.5707964) with an aspect of 1 and
    // clipping planes at 0.01 and 80.
    const float defaults[6] = {1.0f, 1.5707964f, 0.01f, 80.0f, 0.0f, 0.0f};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(d.params[i], defaults[i]) << i;

    projection.setAspectRatio(1.5);
    projection.setFov(1.0);
    projection.setClippingPlanes(0.5, 200.0);
    d = projection.description();
    const float changed[6] = {1.5f, 1.0f, 0.5f, 200.0f, 0.0f, 0.0f};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(d.params[i], changed[i]) << i;
    // The getters return the planes as doubles, while the description holds them as floats.
    EXPECT_DOUBLE_EQ(projection.getNearPlane(), 0.5);
    EXPECT_DOUBLE_EQ(projection.getFarPlane(), 200.0);
}

TEST(PerspectiveProjection, PickingRaysThroughPixels)
{
    struct Row {
        double aspect;
        int x, y;
        glm::dvec3 nearPoint, farPoint;
    };
    // Default 90-degree view, identity view matrix, 100 x 100 viewport; the
    // aspect ratio comes from the projection, never from the viewport.
    const Row rows[] = {
        {1.0, 50, 50, {0, 0, -0.01}, {0, 0, -80}},
        {1.0, 100, 0, {0.01, 0.01, -0.01}, {80, 80, -80}},
        {1.0, 0, 100, {-0.01, -0.01, -0.01}, {-80, -80, -80}},
        {1.0, 75, 50, {0.005, 0, -0.01}, {40, 0, -80}},
        {2.0, 100, 50, {0.02, 0, -0.01}, {160, 0, -80}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "aspect " << row.aspect << " pixel " << row.x << "," << row.y);
        PerspectiveProjection projection;
        projection.setAspectRatio(row.aspect);
        const PickingRay ray = projection.getPickingRay(glm::dmat4(1.0), 100, 100, row.x, row.y);
        expectPoint(ray.nearPoint, row.nearPoint, 1e-9);
        expectPoint(ray.farPoint, row.farPoint, 1e-6);
    }
}

TEST(PerspectiveProjection, ViewportWithoutAreaGivesZeroPoints)
{
    PerspectiveProjection projection;
    // Each pair has one side that is zero or negative. The comparison is exact, so a NaN from
    // dividing by a zero size would fail as well.
    for (auto [w, h] : {std::pair{0, 100}, std::pair{100, 0}, std::pair{-5, 10}}) {
        const PickingRay ray = projection.getPickingRay(glm::dmat4(1.0), w, h, 3, 4);
        EXPECT_EQ(ray.nearPoint, glm::dvec3(0.0));
        EXPECT_EQ(ray.farPoint, glm::dvec3(0.0));
    }
}

TEST(OrthographicProjection, DescriptionKeepsItsSixValuesAndPicksNothing)
{
    OrthographicProjection projection(-1, 2, -3, 4, 5, 6);
    const auto d = projection.description();
    EXPECT_EQ(d.kind, zkdeviceinterface::PROJECTION_ORTHOGRAPHIC);
    // The six values come out in constructor order, unsorted and with their signs, and small whole
    // numbers are exact in float.
    const float values[6] = {-1, 2, -3, 4, 5, 6};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d.params[i], values[i]);
    const PickingRay ray = projection.getPickingRay(glm::dmat4(1.0), 100, 100, 10, 10);
    EXPECT_EQ(ray.nearPoint, glm::dvec3(0.0));
    EXPECT_EQ(ray.farPoint, glm::dvec3(0.0));
}

TEST(FirstPersonCamera, ViewIsRotationTimesNegativeTranslation)
{
    struct Row {
        const char* name;
        glm::quat rotation;
        glm::dvec3 position;
        glm::dmat4 view; // columns
    };
    // For the quarter turn, -(1, 2, 3) is (-1, -2, -3); x goes to -z and z to x, which gives (-3,
    // -2, 1). Translating before rotating matters: in the other order the last column would stay
    // at (-1, -2, -3).
    const Row rows[] = {
        {"identity",
         glm::quat(1, 0, 0, 0),
         {1, 2, 3},
         glm::dmat4({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-1, -2, -3, 1})},
        // A quarter turn about +y takes x to -z and z to x; the translation
        // column is that rotation applied to -(1, 2, 3).
        {"quarter turn about y",
         turn(90, {0, 1, 0}),
         {1, 2, 3},
         glm::dmat4({0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {-3, -2, 1, 1})},
        // A half turn about +x: y to -y, z to -z.
        {"half turn about x",
         turn(180, {1, 0, 0}),
         {0, 5, -2},
         glm::dmat4({1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 5, -2, 1})},
    };
    PerspectiveProjection projection;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirstPersonCamera camera(&projection);
        camera.setTarget(row.position, row.rotation);
        // Exact equality: the position has to come back as the doubles that went in, untouched by
        // the float rotation.
        EXPECT_EQ(camera.getPosition(), row.position);
        const auto d = camera.description();
        expectMatrix(d.viewMatrix, row.view);
        EXPECT_EQ(d.projection.kind, zkdeviceinterface::PROJECTION_PERSPECTIVE);
        // Parameter 3 is the far plane, here still at its default, which shows that the camera
        // passes on its projection's values.
        EXPECT_FLOAT_EQ(d.projection.params[3], 80.0f);
    }
}

TEST(ThirdPersonCamera, SitsBehindTheTargetAndNeverFarBelowIt)
{
    struct Row {
        const char* name;
        glm::quat rotation;
        float distance;
        glm::dvec3 position;
    };
    // conj(rotation) turns (0, 0, distance) into the offset from the target.
    // A view pitched so that the offset would drop 0.4 (0.4 = 0.5 sin a) is
    // held at 0.1 below; the other components stay.
    const double a = std::asin(0.8);
    // With sin a = 0.8 and cos a = 0.6, a distance of 0.5 gives 0.4 in height and 0.3 in depth, so
    // the target (1, 2, 3) puts the camera at (1, 2.4, 3.3). Tilted the other way the height would
    // be 1.6 and is held at 2 - 0.1 = 1.9. The depth stays at 3.3, so the held camera is closer
    // than its set distance.
    const Row rows[] = {
        {"unrotated", glm::quat(1, 0, 0, 0), 0.5f, {1, 2, 3.5}},
        {"turned about y", turn(90, {0, 1, 0}), 2.0f, {1 - 2, 2, 3}},
        {"offset upwards", glm::angleAxis(static_cast<float>(a), glm::vec3(1, 0, 0)), 0.5f, {1, 2.4, 3.3}},
        {"offset downwards, held at 0.1",
         glm::angleAxis(static_cast<float>(-a), glm::vec3(1, 0, 0)),
         0.5f,
         {1, 1.9, 3.3}},
    };
    PerspectiveProjection projection;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ThirdPersonCamera camera(&projection);
        camera.setDistance(row.distance);
        camera.setTarget({1, 2, 3}, row.rotation);
        expectPoint(camera.getPosition(), row.position, 1e-6);
        // The view puts the camera's own position at the eye.
        const glm::dvec4 eye = camera.description().viewMatrix * glm::dvec4(camera.getPosition(), 1.0);
        // The view has to be built from the held position: built from the unheld one, the last row
        // would miss the origin by 0.3.
        expectPoint(glm::dvec3(eye), glm::dvec3(0.0), 1e-6);
    }
}

TEST(ThirdPersonCamera, DefaultDistanceIsHalfAUnit)
{
    PerspectiveProjection projection;
    ThirdPersonCamera camera(&projection);
    EXPECT_FLOAT_EQ(camera.getDistance(), 0.5f);
    // With no target set the camera sits at (0, 0, 0.5), so the view moves the world by -0.5 along
    // z.
    expectMatrix(camera.description().viewMatrix,
                 glm::dmat4({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -0.5, 1}));
}

TEST(MapCamera, LooksStraightDownWhateverTheRotation)
{
    MapCamera camera(50.0f, 1.0f, 500.0f);
    const auto d0 = camera.description();
    EXPECT_EQ(d0.projection.kind, zkdeviceinterface::PROJECTION_ORTHOGRAPHIC);
    // The first argument becomes the four side bounds, with the signs in the order -, +, +, -; the
    // other two are passed on as they are.
    const float values[6] = {-50, 50, 50, -50, 1, 500};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d0.projection.params[i], values[i]) << i;

    // Almost 0 and almost 1. Exact 0 and 1 would be off by about 3e-8 in the rotation, far outside
    // the 1e-12 allowed below.
    const double c = 3.422854177870249e-8;
    const double s = 0.9999999657714582;
    camera.setTarget({10, 20, 30}, glm::quat(1, 0, 0, 0));
    // The last column is the rotation applied to -(10, 20, 30), roughly (-10, -30, 20).
    const glm::dmat4 expected({1, 0, 0, 0}, {0, c, -s, 0}, {0, s, c, 0}, {-10, -20 * c - 30 * s, 20 * s - 30 * c, 1});
    expectMatrix(camera.description().viewMatrix, expected, 1e-12);
    // An arbitrary turn must give the very same matrix, so only the position of the target counts.
    camera.setTarget({10, 20, 30}, turn(70, glm::normalize(glm::vec3(1, 2, 3))));
    expectMatrix(camera.description().viewMatrix, expected, 1e-12);
    EXPECT_EQ(camera.getPosition(), glm::dvec3(10, 20, 30));

    // World +y lies along the view's -z.
    const glm::dvec4 above = camera.description().viewMatrix * glm::dvec4(10, 25, 30, 1);
    expectPoint(glm::dvec3(above), {0, 0, -5}, 1e-6);
}

TEST(Camera, PickingGoesThroughTheDerivedView)
{
    PerspectiveProjection projection;
    FirstPersonCamera camera(&projection);
    camera.setTarget({0, 0, 10}, glm::quat(1, 0, 0, 0));
    const PickingRay ray = camera.getPickingRay(100, 100, 50, 50);
    // The centre pixel looks along -z from z = 10: 10 - 0.01 = 9.99 on the near plane and 10 - 80
    // = -70 on the far one.
    expectPoint(ray.nearPoint, {0, 0, 9.99}, 1e-9);
    expectPoint(ray.farPoint, {0, 0, -70}, 1e-6);
}

// Counts its deletions so that ownership can be checked.
class CountingProjection final : public CameraProjection {
public:
    // Keeps a reference to the caller's counter, so the counter has to outlive the object and can
    // still be read once the object is gone.
    explicit CountingProjection(int& deletions) : deletions_(deletions) {}
    ~CountingProjection() override { ++deletions_; }
    zkdeviceinterface::ProjectionDescription description() const override { return {}; }
    PickingRay getPickingRay(const glm::dmat4&, int, int, int, int) const override { return {}; }

private:
    int& deletions_;
};

TEST(Camera, OwnedProjectionsAreDeletedOnceBorrowedOnesNever)
{
    int firstDeleted = 0;
    int secondDeleted = 0;
    int borrowedDeleted = 0;
    // Lives on the stack, so a camera that deleted it would be freeing memory that never came from
    // new.
    CountingProjection borrowed(borrowedDeleted);
    {
        FirstPersonCamera camera(&borrowed);
        EXPECT_EQ(camera.getProjection(), &borrowed);
        auto* first = new CountingProjection(firstDeleted);
        camera.setProjection(first, true);
        EXPECT_EQ(borrowedDeleted, 0);
        // If the old projection were deleted before the new pointer is compared, the camera would
        // be left holding a dead object.
        camera.setProjection(first, true); // the same one again changes nothing
        EXPECT_EQ(firstDeleted, 0);
        // The unique_ptr overload takes ownership without a flag, and the projection owned until
        // now is deleted at once, not when the camera goes.
        camera.setProjection(std::make_unique<CountingProjection>(secondDeleted));
        EXPECT_EQ(firstDeleted, 1);
        camera.setProjection(&borrowed, false);
        EXPECT_EQ(secondDeleted, 1);
    }
    // Read after the camera's end: replaced projections are not deleted a second time, and the
    // borrowed one it held last is left alone.
    EXPECT_EQ(firstDeleted, 1);
    EXPECT_EQ(secondDeleted, 1);
    EXPECT_EQ(borrowedDeleted, 0);

    int ownedDeleted = 0;
    {
        FirstPersonCamera camera(nullptr);
        camera.setProjection(new CountingProjection(ownedDeleted), true);
    }
    // Here the camera's own destructor does the deleting, as nothing replaced the projection
    // before the scope ended.
    EXPECT_EQ(ownedDeleted, 1);
}

TEST(Camera, WithoutProjectionDescribesIdentityAndPicksNothing)
{
    FirstPersonCamera camera(nullptr);
    // A null projection is a valid state: the description falls back to the identity view and
    // picking returns zero points.
    EXPECT_EQ(camera.description().viewMatrix, glm::dmat4(1.0));
    const PickingRay ray = camera.getPickingRay(100, 100, 1, 1);
    EXPECT_EQ(ray.farPoint, glm::dvec3(0.0));
}

} // namespace
