// Bump begin and end events: the handler's phases driven directly with
// plain collision objects, then the avatar walking into and out of objects
// in a real Bullet world, with the events fired after the physics mutex is
// released (an action may call back into the physics).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <btBulletCollisionCommon.h>

#include "objects/physics/BumpHandler.h"
#include "objects/physics/Physics.h"
#include "tests/objects/physics/PhysicsTestSupport.h"

namespace {

using physics_test::BumpLog;
using physics_test::makeBox;
using physics_test::RecordingObject;
using physics_test::runFixedSteps;
using Strings = std::vector<std::string>;

// A collision object standing for a world object's body.
struct Touchable {
    Touchable(BumpLog* log, const std::string& name) : object(std::make_shared<RecordingObject>(log, name))
    {
        body.setUserPointer(static_cast<zkobjects::BaseObject*>(object.get()));
    }
    std::shared_ptr<RecordingObject> object;
    btCollisionObject body;
};

// One check in which exactly the given bodies are touched.
void check(zk::physics::BumpHandler& handler, const std::vector<const btCollisionObject*>& touched)
{
    handler.beforeHandleBumps();
    for (const btCollisionObject* body : touched)
        handler.handleBump(body);
    handler.afterHandleBumps();
}

struct BumpHandlerTest : ::testing::Test {
    BumpLog log;
    zk::physics::BumpHandler handler;
    Touchable a{&log, "a"}, b{&log, "b"}, c{&log, "c"};
    const zkobjects::EventOrigin origin{7, true};

    Strings fire()
    {
        handler.firePendingEvents(origin);
        return log.take();
    }
};

TEST_F(BumpHandlerTest, OneBeginPerTouchAndOneEndWhenItStops)
{
    // Each row: the bodies touched at one check, the events fired after it.
    const struct {
        std::vector<const btCollisionObject*> touched;
        Strings events;
    } rows[] = {
        {{&a.body}, {"begin a remote 7"}},
        {{&a.body, &a.body}, {}}, // several manifolds of one object count once
        {{&a.body, &b.body}, {"begin b remote 7"}},
        {{&c.body}, {"begin c remote 7", "end a remote 7", "end b remote 7"}}, // begins first
        {{&c.body}, {}},
        {{}, {"end c remote 7"}},
        {{}, {}},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        check(handler, rows[i].touched);
        EXPECT_EQ(fire(), rows[i].events) << "check " << i;
    }
}

TEST_F(BumpHandlerTest, ATouchBetweenChecksOrARemovedObjectGivesNothing)
{
    check(handler, {});
    // Touched and left again between two checks: never seen.
    check(handler, {});
    EXPECT_EQ(fire(), Strings{});

    check(handler, {&a.body, &b.body});
    EXPECT_EQ(fire(), (Strings{"begin a remote 7", "begin b remote 7"}));
    handler.removeObject(&a.body); // leaves physics while touched
    check(handler, {&b.body});
    check(handler, {});
    EXPECT_EQ(fire(), Strings{"end b remote 7"});
    EXPECT_TRUE(handler.contacts().empty());
}

TEST_F(BumpHandlerTest, ObjectsWithoutAnOwnerOrWorldObjectNeverFire)
{
    btCollisionObject ghost; // no user pointer
    check(handler, {&ghost});
    EXPECT_EQ(handler.contacts().size(), 1u) << "tracked as a contact";

    // The last owner let go while touching: no end event for it.
    auto gone = std::make_unique<Touchable>(&log, "gone");
    check(handler, {&gone->body});
    EXPECT_EQ(fire(), Strings{"begin gone remote 7"});
    gone->object.reset();
    check(handler, {});
    EXPECT_EQ(fire(), Strings{});

    // An object that was never owned by a shared pointer (the state of one
    // whose destructor runs on another thread) is tracked without events.
    RecordingObject unowned(&log, "unowned");
    btCollisionObject unownedBody;
    unownedBody.setUserPointer(static_cast<zkobjects::BaseObject*>(&unowned));
    check(handler, {&unownedBody});
    check(handler, {});
    EXPECT_EQ(fire(), Strings{});
}

TEST_F(BumpHandlerTest, QueuedEventsKeepTheirObjectsAliveAndDieUnfired)
{
    std::weak_ptr<RecordingObject> watch = a.object;
    check(handler, {&a.body});
    a.object.reset();
    EXPECT_FALSE(watch.expired()) << "the queue holds it until fired";
    {
        zk::physics::BumpHandler dropped;
        check(dropped, {&b.body});
    }
    EXPECT_EQ(log.take(), Strings{}) << "a destroyed handler fires nothing";
    EXPECT_EQ(fire(), Strings{"begin a remote 7"});
    EXPECT_TRUE(watch.expired());
}

// --- the avatar in a real world ---------------------------------------

struct AvatarBumpTest : ::testing::Test {
    BumpLog log;
    Physics physics;
    std::vector<std::unique_ptr<zkobjects::CollisionBody>> bodies;
    std::vector<zk::PhysicsObjectHandle> handles;

    AvatarBumpTest()
    {
        physics.setLocalUserId(42);
        physics.setGravity(true);
        add(makeBox({-5, -0.5f, -5}, {5, 0, 5}), nullptr, Physics::kGroupSolid, true);
        physics.warp({0, 0, 0});
        runFixedSteps(physics, 30);
        log.take(); // the floor has no world object; nothing else yet
    }

    std::shared_ptr<RecordingObject> object(const std::string& name)
    {
        return std::make_shared<RecordingObject>(&log, name);
    }
    zk::PhysicsObjectHandle& add(std::unique_ptr<zkobjects::CollisionBody> body, zkobjects::BaseObject* owner,
                                 int group, bool dynamic = false)
    {
        body->body->setUserPointer(owner);
        handles.push_back(dynamic
                              ? physics.addDynamicObject(body->body.get(), group)
                              : physics.addStaticObject(physics_test::cellOf(*body->body), body->body.get(), group));
        bodies.push_back(std::move(body));
        return handles.back();
    }
    void walk(const glm::vec3& direction, int steps)
    {
        physics.setDirection(direction);
        runFixedSteps(physics, steps);
        physics.setDirection({0, 0, 0});
    }
};

TEST_F(AvatarBumpTest, WalkingThroughANonSolidObjectBeginsAndEnds)
{
    auto curtain = object("curtain");
    add(makeBox({0.4f, 0, -1}, {0.5f, 1, 1}), curtain.get(), Physics::kGroupNonSolid);
    walk({0.01f, 0, 0}, 30); // up to x = 0.3: not yet
    EXPECT_EQ(log.take(), Strings{});
    walk({0.01f, 0, 0}, 20); // into it
    EXPECT_EQ(log.take(), Strings{"begin curtain"}) << "local origin";
    EXPECT_GT(physics.getPositionInternal().x, 0.45f) << "passed into it";
    walk({0.01f, 0, 0}, 40); // out the far side
    EXPECT_EQ(log.take(), Strings{"end curtain"});
}

TEST_F(AvatarBumpTest, StandingAgainstAWallBumpsOnceAndSteppingAwayEnds)
{
    auto wall = object("wall");
    add(makeBox({0.5f, 0, -1}, {0.7f, 1, 1}), wall.get(), Physics::kGroupSolid);
    walk({0.01f, 0, 0}, 200);
    walk({0.001f, 0, 0}, 100);   // keep pressing
    runFixedSteps(physics, 100); // and stand
    EXPECT_EQ(log.take(), Strings{"begin wall"});
    walk({-0.01f, 0, 0}, 20);
    EXPECT_EQ(log.take(), Strings{"end wall"});
}

TEST_F(AvatarBumpTest, TwoObjectsTouchedTogetherBothBegin)
{
    auto left = object("left");
    auto right = object("right");
    // Side by side with a gap narrower than the avatar between them.
    add(makeBox({0.3f, 0, -1}, {2, 1, -0.025f}), left.get(), Physics::kGroupSolid);
    add(makeBox({0.3f, 0, 0.025f}, {2, 1, 1}), right.get(), Physics::kGroupNonSolid);
    walk({0.01f, 0, 0}, 40);
    Strings events = log.take();
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (Strings{"begin left", "begin right"}));
}

TEST_F(AvatarBumpTest, RemovedWhileTouchedEndsSilently)
{
    auto wall = object("wall");
    auto& handle = add(makeBox({0.5f, 0, -1}, {0.7f, 1, 1}), wall.get(), Physics::kGroupSolid);
    walk({0.01f, 0, 0}, 80);
    EXPECT_EQ(log.take(), Strings{"begin wall"});
    EXPECT_EQ(physics.contactCount(true), 2u) << "the wall and the floor";
    handle.remove();
    EXPECT_EQ(physics.contactCount(true), 1u);
    walk({0.01f, 0, 0}, 40);
    EXPECT_EQ(log.take(), Strings{});
    EXPECT_GT(physics.getPositionInternal().x, 0.6f) << "nothing left to stop it";
}

TEST_F(AvatarBumpTest, ActionsMayCallBackIntoThePhysics)
{
    auto door = object("door");
    auto& handle = add(makeBox({0.5f, 0, -1}, {0.7f, 1, 1}), door.get(), Physics::kGroupSolid);
    auto extra = makeBox({3, 0, 3}, {3.1f, 0.1f, 3.1f});
    zk::PhysicsObjectHandle added;
    door->onBump = [&] {
        // The door opens: its body leaves, another appears, the avatar is
        // asked where it is — all from inside the event.
        handle.remove();
        added = physics.addDynamicObject(extra->body.get(), Physics::kGroupSolid);
        (void)physics.getPosition();
        physics.setGravity(true);
    };
    walk({0.01f, 0, 0}, 80);
    EXPECT_EQ(log.take(), Strings{"begin door"});
    EXPECT_TRUE(added);
    walk({0.01f, 0, 0}, 40);
    EXPECT_GT(physics.getPositionInternal().x, 0.8f) << "walked through the opened door";
}

TEST_F(AvatarBumpTest, ObjectsLeavingTheRegionEndTheirTouch)
{
    auto post = object("post");
    add(makeBox({0.1f, 0, -0.1f}, {0.3f, 1, 0.1f}), post.get(), Physics::kGroupNonSolid);
    walk({0.01f, 0, 0}, 20);
    EXPECT_EQ(log.take(), Strings{"begin post"});
    physics.warp({30, 0, 30}); // far away, the post's sector leaves the world
    runFixedSteps(physics, 3);
    EXPECT_EQ(log.take(), Strings{"end post"});
}

} // namespace
