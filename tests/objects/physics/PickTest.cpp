// Picking rays: the list form against given bodies (in the collision world
// or not), merged per object and sorted nearest first; the single form
// through the collision world, which never reports the avatar's ghosts.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "objects/physics/Physics.h"
#include "tests/objects/physics/PhysicsTestSupport.h"

namespace {

using physics_test::BumpLog;
using physics_test::makeBox;
using physics_test::RecordingObject;

struct PickTest : ::testing::Test {
    BumpLog log;
    Physics physics;
    std::vector<std::unique_ptr<zkobjects::CollisionBody>> bodies;
    std::vector<zk::PhysicsObjectHandle> handles;
    std::shared_ptr<RecordingObject> a = std::make_shared<RecordingObject>(&log, "a");
    std::shared_ptr<RecordingObject> b = std::make_shared<RecordingObject>(&log, "b");
    std::shared_ptr<RecordingObject> c = std::make_shared<RecordingObject>(&log, "c");

    btCollisionObject* body(const glm::vec3& min, const glm::vec3& max, zkobjects::BaseObject* owner,
                            bool registered = false)
    {
        bodies.push_back(makeBox(min, max, owner));
        if (registered)
            handles.push_back(physics.addDynamicObject(bodies.back()->body.get(), Physics::kGroupSolid));
        return bodies.back()->body.get();
    }
};

TEST_F(PickTest, ListPickGivesEachObjectItsNearestHitNearestFirst)
{
    // Along +x at y = 0.5: a has two parts (at 3 and 2), b one at 1.5, c lies
    // beside the ray and is skipped by its box.
    const std::vector<btCollisionObject*> list = {
        body({3, 0, -1}, {3.1f, 1, 1}, a.get()),
        body({1.5f, 0, -1}, {1.6f, 1, 1}, b.get()),
        body({2, 0, -1}, {2.1f, 1, 1}, a.get()),
        body({2, 0, 5}, {2.1f, 1, 6}, c.get()),
        nullptr,
    };
    std::vector<Physics::PickingResult> results;
    physics.pick(list, {0, 0.5f, 0}, {10, 0.5f, 0}, results);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].object, b.get());
    EXPECT_NEAR(results[0].distance, 1.5f, 1e-3f);
    EXPECT_EQ(results[1].object, a.get());
    EXPECT_NEAR(results[1].distance, 2.0f, 1e-3f) << "the nearer of a's two parts";
    EXPECT_NEAR(results[1].point.x, 2.0f, 1e-3f);
    EXPECT_NEAR(results[1].point.y, 0.5f, 1e-5f);

    // Results are added to what the list held: an entry of the same object
    // takes a nearer hit, others stay and everything is sorted again.
    std::vector<Physics::PickingResult> held = {{c.get(), 1.0f, {1, 0, 0}, 0}, {a.get(), 9.0f, {9, 0, 0}, 3}};
    physics.pick(list, {0, 0.5f, 0}, {10, 0.5f, 0}, held);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[0].object, c.get());
    EXPECT_EQ(held[1].object, b.get());
    EXPECT_EQ(held[2].object, a.get());
    EXPECT_NEAR(held[2].distance, 2.0f, 1e-3f);
}

TEST_F(PickTest, ListPickNamesTheTriangleHit)
{
    // The box's near (-x) face is triangles 8 (above its diagonal) and 9.
    const std::vector<btCollisionObject*> list = {body({1, 0, -0.5f}, {2, 1, 0.5f}, a.get())};
    const struct {
        float y, z;
        int triangle;
    } rows[] = {{0.7f, -0.2f, 8}, {0.3f, 0.2f, 9}};
    for (const auto& row : rows) {
        std::vector<Physics::PickingResult> results;
        physics.pick(list, {0, row.y, row.z}, {5, row.y, row.z}, results);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].triangleIndex, row.triangle) << row.y << "," << row.z;
    }
    // A segment that stops short hits nothing.
    std::vector<Physics::PickingResult> results;
    physics.pick(list, {0, 0.5f, 0}, {0.9f, 0.5f, 0}, results);
    EXPECT_TRUE(results.empty());
}

TEST_F(PickTest, SinglePickSkipsTheAvatarsGhosts)
{
    physics.setGravity(false);
    physics.warp({0, 0, 0});
    physics.step(float(Physics::kFixedStep));
    body({-1, 1, -1}, {1, 1.1f, 1}, a.get(), true); // a ceiling over the avatar
    body({2, 0, -1}, {2.1f, 1, 1}, b.get(), true);  // a wall ahead
    body({-3, 0, -1}, {-2.9f, 1, 1}, nullptr, true);

    // From the eye, inside both ghosts.
    const glm::vec3 eye(0, 0.15f, 0);
    zkobjects::BaseObject* hit = nullptr;
    EXPECT_TRUE(physics.pick(eye, {0, 1, 0}, &hit));
    EXPECT_EQ(hit, a.get());
    EXPECT_TRUE(physics.pick(eye, {1, 0, 0}, &hit));
    EXPECT_EQ(hit, b.get());

    // Nothing that belongs to a world object: no hit, the output untouched.
    hit = c.get();
    EXPECT_FALSE(physics.pick(eye, {-1, 0, 0}, &hit)) << "the body without an object is not reported";
    EXPECT_EQ(hit, c.get());
    EXPECT_FALSE(physics.pick(eye, {0, 0, 1}, &hit));
    // The ray is 100 times the direction long.
    EXPECT_FALSE(physics.pick({0, 0.5f, 0}, {0.019f, 0, 0}, &hit));
    EXPECT_TRUE(physics.pick({0, 0.5f, 0}, {0.021f, 0, 0}, &hit));
    EXPECT_EQ(hit, b.get());
}

} // namespace
