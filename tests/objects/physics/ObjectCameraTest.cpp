// The object camera: the eye at the centre of the viewpoint's box, the view
// turned onto the looked-at object (also straight above it, and with both
// centres at one place), the viewpoint's own heading without a target, and
// the identity view once the viewpoint is gone.

#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/camera/CameraProjection.h"
#include "objects/ObjectCamera.h"

namespace {

using zkobjects::BaseObject;
using zkobjects::ObjectCamera;

constexpr float kHalfPi = 1.57079633f;

// An object with a chosen box and place.
class Placed : public BaseObject {
public:
    Placed(const glm::dvec3& at, BoundingBox box) : box_(box) { setPosition(at); }
    BoundingBox boundingBox() const override { return box_; }
    glm::dmat4 getWorldMatrix() override { return glm::translate(glm::dmat4(1.0), position()); }
    void turn(float radians)
    {
        ObjectData record;
        getObjectData(&record);
        record.rotationAxis = {0, 1, 0};
        record.rotationAngle = radians;
        setObjectData(record);
        updateRotation();
    }

private:
    BoundingBox box_;
};

const BaseObject::BoundingBox kUnitBox{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};

std::shared_ptr<Placed> placed(const glm::dvec3& at, BaseObject::BoundingBox box = kUnitBox)
{
    return std::make_shared<Placed>(at, box);
}

// Where the view puts a world point.
glm::dvec3 seen(const ObjectCamera& camera, const glm::dvec3& point)
{
    return glm::dvec3(camera.description().viewMatrix * glm::dvec4(point, 1.0));
}

// The world direction the view looks along (its -z).
glm::dvec3 forward(const ObjectCamera& camera)
{
    const glm::dmat3 rotation(camera.description().viewMatrix);
    return glm::transpose(rotation) * glm::dvec3(0, 0, -1);
}

void expectNear(const glm::dvec3& a, const glm::dvec3& b, double tolerance = 1e-5)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

struct CameraTest : ::testing::Test {
    zk::engine::PerspectiveProjection projection;
};

TEST_F(CameraTest, TheEyeIsTheCentreOfTheBoxNotTheOrigin)
{
    auto viewpoint = placed({10, 0, 0}, {{0, 0, 0}, {2, 2, 2}});
    ObjectCamera camera(std::static_pointer_cast<BaseObject>(viewpoint), nullptr, &projection);
    expectNear(camera.getPosition(), {11, 1, 1});
    expectNear(seen(camera, {11, 1, 1}), {0, 0, 0});
    viewpoint->setPosition({20, 0, 0});
    expectNear(camera.getPosition(), {21, 1, 1}); // follows the object
}

TEST_F(CameraTest, LooksAtTheTargetWhereverItGoes)
{
    auto viewpoint = placed({0, 1, 0});
    auto target = placed({0, 1, -10});
    std::shared_ptr<BaseObject> viewpointBase = viewpoint, targetBase = target;
    ObjectCamera camera(viewpointBase, targetBase, &projection);
    const struct {
        glm::dvec3 target;
    } rows[] = {
        {{0, 1, -10}}, {{7, 1, 3}}, {{0, 20, 0}} /* straight above */, {{0, -5, 0}} /* below */, {{1, 30, 0.5}}};
    for (const auto& row : rows) {
        target->setPosition(row.target);
        const glm::dvec3 p = seen(camera, row.target);
        const double distance = glm::length(row.target - glm::dvec3(0, 1, 0));
        // On the view's forward axis, at its distance.
        EXPECT_NEAR(p.x, 0.0, 1e-4) << row.target.x << "," << row.target.y << "," << row.target.z;
        EXPECT_NEAR(p.y, 0.0, 1e-4);
        EXPECT_NEAR(p.z, -distance, 1e-4);
        const glm::dmat4 view = camera.description().viewMatrix;
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                ASSERT_TRUE(std::isfinite(view[c][r]));
    }
    // Upright while the target is ahead: the world's up stays up in the view.
    target->setPosition({5, 1, -5});
    const glm::dvec3 up = seen(camera, {0, 2, 0}) - seen(camera, {0, 1, 0});
    EXPECT_NEAR(up.y, 1.0, 1e-5);
}

TEST_F(CameraTest, WithoutATargetTheViewpointsHeadingTurnsTheView)
{
    auto viewpoint = placed({0, 0, 0});
    ObjectCamera camera(std::static_pointer_cast<BaseObject>(viewpoint), nullptr, &projection);
    // It looks the way the object's +z points.
    for (float turn : {0.0f, kHalfPi, -kHalfPi, 2.0f}) {
        viewpoint->turn(turn);
        expectNear(forward(camera), glm::dvec3(std::sin(turn), 0, std::cos(turn)));
    }
}

TEST_F(CameraTest, CentresAtOnePlaceLookTheViewpointsWay)
{
    auto viewpoint = placed({3, 0, 3});
    auto twin = placed({3, 0, 3});
    viewpoint->turn(kHalfPi);
    ObjectCamera camera(std::static_pointer_cast<BaseObject>(viewpoint), std::static_pointer_cast<BaseObject>(twin),
                        &projection);
    expectNear(forward(camera), {1, 0, 0});
}

TEST_F(CameraTest, GoneObjectsFallBack)
{
    auto viewpoint = placed({0, 0, 0});
    auto target = placed({0, 0, 5});
    viewpoint->turn(kHalfPi);
    ObjectCamera camera(std::static_pointer_cast<BaseObject>(viewpoint), std::static_pointer_cast<BaseObject>(target),
                        &projection);
    expectNear(forward(camera), {0, 0, 1});
    target.reset();
    expectNear(forward(camera), {1, 0, 0}); // the looked-at object gone: the viewpoint's heading
    viewpoint.reset();
    EXPECT_EQ(camera.getPosition(), glm::dvec3(0.0));
    EXPECT_EQ(camera.description().viewMatrix, glm::dmat4(1.0));
}

} // namespace
