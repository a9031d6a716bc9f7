// The physics under threads, as a world uses it: loader threads register,
// move, rescale, refilter and drop bodies while the frame thread steps the
// avatar, picks and reads its position, and bump events call back in. Also
// a Physics destroyed while handles on other threads still hold bodies.
// Built and run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "objects/physics/Physics.h"
#include "tests/objects/physics/PhysicsTestSupport.h"

namespace {

using physics_test::BumpLog;
using physics_test::makeBox;
using physics_test::RecordingObject;

// One loader thread's objects: each owns its body and its registration,
// which ends before the body goes (members are destroyed last to first).
struct LoadedObject {
    std::shared_ptr<RecordingObject> object;
    std::unique_ptr<zkobjects::CollisionBody> body;
    zk::PhysicsObjectHandle handle;
};

void loaderWork(Physics& physics, BumpLog& log, int seed, std::atomic<bool>& stop)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> place(-2.0f, 2.0f);
    std::vector<std::unique_ptr<LoadedObject>> objects;
    while (!stop) {
        auto owned = std::make_unique<LoadedObject>();
        LoadedObject& loaded = *owned;
        loaded.object = std::make_shared<RecordingObject>(&log, "o");
        const glm::vec3 at(place(random), 0.0f, place(random));
        loaded.body = makeBox(at, at + glm::vec3(0.2f), loaded.object.get());
        const int group = (random() & 1) ? Physics::kGroupSolid : Physics::kGroupNonSolid;
        loaded.handle = (random() & 3) == 0 ? physics.addDynamicObject(loaded.body->body.get(), group)
                                            : physics.addStaticObject(physics_test::cellOf(*loaded.body->body),
                                                                      loaded.body->body.get(), group);
        objects.push_back(std::move(owned));

        LoadedObject& some = *objects[random() % objects.size()];
        btTransform moved;
        moved.setIdentity();
        moved.setOrigin(btVector3(place(random), 0.1f, place(random)));
        physics.updateTransform(some.body->body.get(), moved);
        some.handle.moveToCell(physics_test::cellOf(*some.body->body));
        physics.setLocalScaling(some.body->body.get(), glm::vec3(1.0f + 0.5f * (random() & 1)));
        some.handle.updateFilter((random() & 1) ? Physics::kGroupSolid : Physics::kGroupNonSolid);
        if ((random() & 7) == 0)
            some.handle.makeDynamic();
        if (objects.size() > 40) {
            // Dropped as an object is: the registration first, then the
            // body (here on this thread; the world defers it to the frame).
            objects.erase(objects.begin() + long(random() % objects.size()));
        }
    }
}

TEST(PhysicsThreads, LoadersChangeBodiesWhileTheFrameSteps)
{
    BumpLog log;
    Physics physics;
    physics.setGravity(true);
    auto floor = makeBox({-5, -0.5f, -5}, {5, 0, 5});
    zk::PhysicsObjectHandle floorHandle = physics.addDynamicObject(floor->body.get(), Physics::kGroupSolid);
    physics.warp({0, 0.1f, 0});

    std::atomic<bool> stop{false};
    std::vector<std::thread> loaders;
    for (int i = 0; i < 3; ++i)
        loaders.emplace_back([&, i] { loaderWork(physics, log, i + 1, stop); });

    std::vector<btCollisionObject*> pickList = {floor->body.get()};
    for (int frame = 0; frame < 400; ++frame) {
        const float angle = frame * 0.05f;
        physics.setDirection({0.01f * std::cos(angle), 0, 0.01f * std::sin(angle)});
        physics.step(float(Physics::kFixedStep) * (1 + frame % 3));
        const glm::dvec3 at = physics.getPosition();
        ASSERT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z));
        std::vector<Physics::PickingResult> results;
        physics.pick(pickList, glm::vec3(at) + glm::vec3(0, 1, 0), glm::vec3(at) - glm::vec3(0, 1, 0), results);
        zkobjects::BaseObject* hit = nullptr;
        physics.pick(glm::vec3(at) + glm::vec3(0, 0.15f, 0), {1, 0, 0}, &hit);
        if (frame % 50 == 0)
            physics.setPassthrough(frame % 100 == 0);
    }
    stop = true;
    for (auto& loader : loaders)
        loader.join();
    EXPECT_GE(physics.getPositionInternal().y, -0.01f) << "the floor held throughout";
}

TEST(PhysicsThreads, HandlesOnOtherThreadsOutliveThePhysics)
{
    BumpLog log;
    std::vector<LoadedObject> objects(64);
    auto physics = std::make_unique<Physics>();
    for (std::size_t i = 0; i < objects.size(); ++i) {
        objects[i].object = std::make_shared<RecordingObject>(&log, "o");
        const glm::vec3 at(float(i % 8) * 0.3f, 0.0f, float(i / 8) * 0.3f);
        objects[i].body = makeBox(at, at + glm::vec3(0.2f), objects[i].object.get());
        objects[i].handle = i % 2 ? physics->addDynamicObject(objects[i].body->body.get(), Physics::kGroupSolid)
                                  : physics->addStaticObject(physics_test::cellOf(*objects[i].body->body),
                                                             objects[i].body->body.get(), Physics::kGroupSolid);
    }
    physics->step(0.05f);

    // Half the objects are dropped on another thread while the Physics goes.
    std::atomic<bool> go{false};
    std::thread dropper([&] {
        while (!go) {
        }
        for (std::size_t i = 0; i < objects.size(); i += 2)
            objects[i].handle.remove();
    });
    go = true;
    physics.reset();
    dropper.join();
    for (auto& object : objects) {
        EXPECT_EQ(object.body->body->getBroadphaseHandle(), nullptr);
        EXPECT_EQ(object.handle.world(), nullptr);
    }
    objects.clear(); // bodies and handles go after their world
}

TEST(PhysicsThreads, ObjectsDroppedInsideABumpEventDieOutsideTheLock)
{
    // The last reference to a bumped object is dropped by its own event;
    // its registration then ends from inside step's firing, which must not
    // hold the physics mutex.
    BumpLog log;
    Physics physics;
    physics.setGravity(true);
    auto floor = makeBox({-5, -0.5f, -5}, {5, 0, 5});
    zk::PhysicsObjectHandle floorHandle = physics.addDynamicObject(floor->body.get(), Physics::kGroupSolid);
    physics.warp({0, 0, 0});
    physics_test::runFixedSteps(physics, 10);

    struct Owned : RecordingObject {
        using RecordingObject::RecordingObject;
        ~Owned() override { handle.remove(); }
        zk::PhysicsObjectHandle handle;
    };
    auto owned = std::make_shared<Owned>(&log, "self");
    auto body = makeBox({0.1f, 0, -0.5f}, {0.2f, 1, 0.5f}, owned.get());
    owned->handle = physics.addDynamicObject(body->body.get(), Physics::kGroupNonSolid);
    std::shared_ptr<Owned>* keeper = &owned;
    owned->onBump = [keeper] { keeper->reset(); };
    physics.setDirection({0.01f, 0, 0});
    physics_test::runFixedSteps(physics, 20);
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(log.take(), std::vector<std::string>{"begin self"});
    EXPECT_EQ(body->body->getBroadphaseHandle(), nullptr);
}

} // namespace
