// The local avatar in a real Bullet world, stepped like the world's frame
// loop: fixed steps and interpolation, falling and landing, jumps, and
// scripted walks against fixed geometry (steps below and above the step
// height, a staircase, slopes up and down, a wall head-on and at an angle, a
// gap, a ceiling while jumping), passthrough, and bounded input.
//
// Geometry facts the expectations rest on: the avatar is an ellipsoid 0.06
// wide and 0.175 tall, positions are its feet; it walks 0.01 per fixed step
// here; gravity accelerates it by 0.98/s² up to 5.5/s; a jump starts at
// 0.4/s upward.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "objects/physics/Physics.h"
#include "tests/objects/physics/PhysicsTestSupport.h"

namespace {

using physics_test::makeBox;
using physics_test::makeRamp;
using physics_test::runFixedSteps;

constexpr float kStride = 0.01f;                        // walk vector length per fixed step
constexpr float kHalfWidth = Physics::kAvatarHalfWidth; // 0.03
constexpr float kGravityPerStep = 0.98f / 60.0f;        // speed gained per fixed step in the air
constexpr float kGround = 0.001f;                       // resting feet lie this close to a surface

// A Physics with fixed geometry registered as a world would register it.
struct World {
    Physics physics;
    std::vector<std::unique_ptr<zkobjects::CollisionBody>> bodies;
    std::vector<zk::PhysicsObjectHandle> handles;

    World() { physics.setGravity(true); }

    // Large geometry (floors) is always in the world, as large models are.
    zk::PhysicsObjectHandle& addDynamic(std::unique_ptr<zkobjects::CollisionBody> body, int group = 1)
    {
        handles.push_back(physics.addDynamicObject(body->body.get(), group));
        bodies.push_back(std::move(body));
        return handles.back();
    }
    // Small geometry is filed by the cell of its centre.
    zk::PhysicsObjectHandle& addStatic(std::unique_ptr<zkobjects::CollisionBody> body, int group = 1)
    {
        handles.push_back(physics.addStaticObject(physics_test::cellOf(*body->body), body->body.get(), group));
        bodies.push_back(std::move(body));
        return handles.back();
    }
    void addFloor(float top = 0.0f) { addDynamic(makeBox({-5, top - 0.5f, -5}, {5, top, 5})); }

    glm::vec3 feet() const { return physics.getPositionInternal(); }
    // Stands the avatar at x on the floor and lets it settle.
    void standAt(float x, float y = 0.0f)
    {
        physics.warp({x, y, 0});
        runFixedSteps(physics, 30);
    }
    // Walks n fixed steps along the walk vector.
    void walk(const glm::vec3& direction, int steps)
    {
        physics.setDirection(direction);
        runFixedSteps(physics, steps);
        physics.setDirection({0, 0, 0});
    }
};

TEST(PhysicsFalling, LandsAndStaysAtRest)
{
    World world;
    world.addFloor();
    world.physics.warp({0, 0.3f, 0});
    runFixedSteps(world.physics, 120);
    EXPECT_NEAR(world.feet().y, 0.0f, kGround);
    EXPECT_TRUE(world.physics.onGround());
    EXPECT_TRUE(world.physics.gravityEnabled());
    const glm::vec3 rest = world.feet();
    runFixedSteps(world.physics, 120);
    EXPECT_NEAR(world.feet().y, rest.y, 1e-5f);
    // The idle walk vector (1.2e-7 per step) is all that moves it.
    EXPECT_NEAR(world.feet().x, 0.0f, 1e-4f);
}

// A held fall keeps the avatar where it was put, gravity on or not; a jump
// still rises; let go, it falls as before.
TEST(PhysicsFalling, AHeldFallKeepsTheAvatarUntilLetGo)
{
    World world; // nothing to land on
    world.physics.holdFall(true);
    world.physics.warp({1, 2, 2});
    runFixedSteps(world.physics, 120);
    EXPECT_TRUE(world.physics.fallHeld());
    EXPECT_FLOAT_EQ(world.feet().y, 2.0f);
    EXPECT_EQ(world.physics.verticalSpeed(), 0.0f);

    world.physics.holdFall(false);
    runFixedSteps(world.physics, 60);
    EXPECT_NEAR(world.physics.verticalSpeed(), 60 * kGravityPerStep, 1e-4f);
    EXPECT_LT(world.feet().y, 2.0f - 0.4f);
}

// What lies under the feet: only solid bodies, and only as deep as the
// collision world holds bodies around the avatar.
TEST(PhysicsFalling, FindsSolidGroundUnderTheFeet)
{
    struct Row {
        float top;   // of the box under the avatar
        int group;   // its filter group
        float feetX; // where the avatar stands
        bool solid;
        const char* what;
    };
    const Row rows[] = {
        {0.0f, Physics::kGroupSolid, 0.0f, true, "a solid floor just under the feet"},
        {-2.5f, Physics::kGroupSolid, 0.0f, true, "a floor 2.5 below"},
        {-3.5f, Physics::kGroupSolid, 0.0f, false, "a floor deeper than the probe"},
        {0.0f, Physics::kGroupNonSolid, 0.0f, false, "a floor that only bumps"},
        {0.0f, Physics::kGroupSolid, 3.0f, false, "beside the floor"},
        {0.5f, Physics::kGroupSolid, 0.0f, false, "a box above the feet"},
    };
    for (const Row& row : rows) {
        World world;
        world.physics.holdFall(true);
        world.addDynamic(makeBox({-1, row.top - 0.1f, -1}, {1, row.top, 1}), row.group);
        world.physics.warp({row.feetX, 0.0f, 0});
        EXPECT_EQ(world.physics.solidBelow(), row.solid) << row.what;
    }
}

// An avatar put where solid bodies cross its body is wedged, and one put
// inside a closed block (its nearest face above seen from behind, the block
// under it too) is enclosed: the place to stand is the lowest surface up
// its column with room to walk off (a low gap under a lid is no room).
// Standing on a floor, inside a room (faces looking in), under a roof
// seen from below with other ground under it, or across a passable block,
// it stays.
TEST(PhysicsRoom, AWedgedOrEnclosedAvatarGoesUpToTheFirstPlaceWithRoom)
{
    using physics_test::Faces;
    constexpr float kLift = 0.01f;
    constexpr int kSolid = Physics::kGroupSolid;
    const float none = std::numeric_limits<float>::quiet_NaN();
    struct Box {
        glm::vec3 min;
        glm::vec3 max;
        int group;
        Faces facing;
    };
    struct Row {
        const char* what;
        std::vector<Box> boxes;
        float feet;
        float room; // NaN: stays
    };
    const Box floor{{-1, -0.1f, -1}, {1, 0, 1}, kSolid, Faces::Outwards};
    const Box block{{-1, 0, -1}, {1, 0.25f, 1}, kSolid, Faces::Outwards};
    const Row rows[] = {
        {"on a floor", {floor}, kLift, none},
        {"across a block's top", {block}, 0.2f, 0.25f + kLift},
        {"across a passable block's top",
         {{block.min, block.max, Physics::kGroupNonSolid, Faces::Outwards}},
         0.2f,
         none},
        {"inside a closed block", {floor, {{-1, 0, -1}, {1, 1.0f, 1}, kSolid, Faces::Outwards}}, kLift, 1.0f + kLift},
        {"inside a room", {floor, {{-1, 0, -1}, {1, 1.0f, 1}, kSolid, Faces::Inwards}}, kLift, none},
        {"under a roof, on other ground",
         {floor, {{-1, 0.5f, -1}, {1, 0.6f, 1}, kSolid, Faces::Outwards}},
         kLift,
         none},
        {"across a block with a low lid over it",
         {block, {{-1, 0.45f, -1}, {1, 0.5f, 1}, kSolid, Faces::Outwards}},
         0.2f,
         0.5f + kLift},
        {"across a block's top under a ceiling with room",
         {block, {{-1, 0.8f, -1}, {1, 0.9f, 1}, kSolid, Faces::Outwards}},
         0.2f,
         0.25f + kLift},
    };
    for (const Row& row : rows) {
        World world;
        for (const Box& box : row.boxes)
            world.addDynamic(makeBox(box.min, box.max, nullptr, box.facing), box.group);
        const std::optional<glm::vec3> room = world.physics.roomToStand({0.0f, row.feet, 0.0f}, kLift);
        if (std::isnan(row.room)) {
            EXPECT_FALSE(room.has_value()) << row.what;
            continue;
        }
        ASSERT_TRUE(room.has_value()) << row.what;
        EXPECT_NEAR(room->y, row.room, 1e-4f) << row.what;
        EXPECT_EQ(room->x, 0.0f) << row.what;
    }
}

TEST(PhysicsFalling, ReachesTerminalSpeedAndStopsAtTheWorldsFloor)
{
    World world; // nothing to land on
    world.physics.warp({1, 90, 2});
    runFixedSteps(world.physics, 600);
    EXPECT_FLOAT_EQ(world.physics.verticalSpeed(), 5.5f);

    // Feet that reach -100.5 are put at exactly -100 before the step runs,
    // even in a frame too short for a fixed step.
    world.physics.warp({1, -100.5f, 2});
    world.physics.step(0.0f);
    EXPECT_FLOAT_EQ(world.feet().y, -100.0f);
    EXPECT_FLOAT_EQ(world.feet().x, 1.0f);
    EXPECT_FLOAT_EQ(world.feet().z, 2.0f);
}

TEST(PhysicsStepping, FramesRunFixedStepsAndPositionsInterpolate)
{
    // In free fall from rest, the vertical speed counts the fixed steps run.
    const struct {
        float frame;
        int steps;
    } rows[] = {{0.5f, 4},
                {0.06666667f, 4},
                {0.05f, 3},
                {0.02f, 1},
                {0.01f, 0},
                {-1.0f, 0},
                {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& row : rows) {
        World world;
        world.physics.warp({0, 50, 0});
        world.physics.step(row.frame);
        EXPECT_NEAR(world.physics.verticalSpeed(), row.steps * kGravityPerStep, 1e-6f) << row.frame;
    }

    // The drawn position lies between the last two fixed steps, weighted by
    // the time left over.
    World world;
    world.physics.setGravity(false);
    world.physics.warp({0, 10, 0});
    world.physics.setDirection({0.06f, 0, 0});
    world.physics.step(float(Physics::kFixedStep)); // one step: 0 -> 0.06 from the old place
    world.physics.step(float(Physics::kFixedStep));
    const double before = world.physics.getPosition().x;
    world.physics.step(float(Physics::kFixedStep) * 0.5f); // half a step accumulates, no step runs
    const double halfway = world.physics.getPosition().x;
    EXPECT_NEAR(halfway - before, 0.03, 1e-4);
}

TEST(PhysicsStepping, WarpShowsFromTheNextFixedStep)
{
    World world;
    world.addFloor();
    world.standAt(0.0f);
    const glm::dvec3 before = world.physics.getPosition();
    world.physics.warp({2, 0, 1});
    EXPECT_EQ(world.physics.getPosition(), before);
    EXPECT_NEAR(world.feet().x, 2.0f, 1e-6f) << "the controller is already there";
    runFixedSteps(world.physics, 2);
    EXPECT_NEAR(world.physics.getPosition().x, 2.0, 1e-3);
    EXPECT_NEAR(world.physics.getPosition().z, 1.0, 1e-3);
}

TEST(PhysicsStepping, ResetHoldsTheAvatarWithoutGravity)
{
    World world;
    world.physics.reset();
    EXPECT_FALSE(world.physics.gravityEnabled());
    EXPECT_NEAR(world.feet().y, 2.0f - Physics::kAvatarHalfHeight, 1e-6f);
    runFixedSteps(world.physics, 60);
    EXPECT_NEAR(world.feet().y, 2.0f - Physics::kAvatarHalfHeight, 1e-6f) << "idle flight keeps its height";

    // A zero walk vector still lets gravity act once it is on.
    world.physics.setGravity(true);
    world.physics.setDirection({0, 0, 0});
    runFixedSteps(world.physics, 10);
    EXPECT_LT(world.feet().y, 1.9f);
}

TEST(PhysicsController, JumpsOnlyFromTheGroundAndLandsWithGravityOn)
{
    World world;
    world.addFloor();
    world.standAt(0.0f);

    world.physics.jump();
    float highest = 0.0f;
    int airborne = 0;
    for (int i = 0; i < 120; ++i) {
        world.physics.step(float(Physics::kFixedStep));
        highest = std::max(highest, world.feet().y);
        airborne += world.physics.onGround() ? 0 : 1;
        if (i == 3) {
            // A jump in the air changes nothing.
            const float speed = world.physics.verticalSpeed();
            world.physics.jump();
            EXPECT_EQ(world.physics.verticalSpeed(), speed);
        }
    }
    // 0.4² / (2 x 0.98) = 0.082 in continuous time; fixed steps land a
    // little lower.
    EXPECT_NEAR(highest, 0.08f, 0.004f);
    EXPECT_GT(airborne, 30);
    EXPECT_NEAR(world.feet().y, 0.0f, kGround);
    EXPECT_TRUE(world.physics.onGround());

    // Flying ends at the first landing: gravity comes back on.
    world.physics.setGravity(false);
    world.physics.warp({0, 0.5f, 0});
    world.walk({0, -0.013f, 0}, 30);
    EXPECT_FALSE(world.physics.gravityEnabled()) << "still flying";
    world.walk({0, -0.013f, 0}, 20);
    EXPECT_TRUE(world.physics.gravityEnabled()) << "descending onto the floor lands";
    EXPECT_NEAR(world.feet().y, 0.0f, kGround);
}

TEST(PhysicsController, WarpRestartsAFallFromRest)
{
    World world;
    world.physics.warp({0, 50, 0});
    runFixedSteps(world.physics, 30);
    EXPECT_GT(world.physics.verticalSpeed(), 0.4f);
    world.physics.warp({0, 50, 0});
    EXPECT_EQ(world.physics.verticalSpeed(), 0.0f);
}

TEST(PhysicsWalks, StepsUpWithinTheRoundedFrontAndStopsAboveTheWaist)
{
    // A block whose near face is at x = 0.5, walked at from x = 0 for 150
    // steps (1.5 units on a flat floor).
    const struct {
        float height;
        bool climbs;
    } rows[] = {
        {0.015f, true}, // within the step height: taken in stride
        {0.05f, true},  // above it: the ellipsoid's round front rides over the edge
        {0.10f, true},  // still below the waist once lifted by the step height
        {0.12f, false}, // above the waist: a wall
        {0.30f, false},
    };
    for (const auto& row : rows) {
        World world;
        world.addFloor();
        world.addStatic(makeBox({0.5f, -0.5f, -1}, {3, row.height, 1}));
        world.standAt(0.0f);
        world.walk({kStride, 0, 0}, 150);
        const glm::vec3 feet = world.feet();
        if (row.climbs) {
            EXPECT_NEAR(feet.y, row.height, kGround) << row.height;
            EXPECT_GT(feet.x, 1.35f) << row.height;
        } else {
            EXPECT_NEAR(feet.y, 0.0f, kGround) << row.height;
            EXPECT_NEAR(feet.x, 0.5f - kHalfWidth, 0.002f) << row.height;
        }
    }

    // Within the step height the walk loses no pace at all.
    World world;
    world.addFloor();
    world.addStatic(makeBox({0.5f, -0.5f, -1}, {3, 0.015f, 1}));
    world.standAt(0.0f);
    world.walk({kStride, 0, 0}, 150);
    EXPECT_NEAR(world.feet().x, 1.5f, 0.002f);
}

TEST(PhysicsWalks, ClimbsAStaircaseOfLowSteps)
{
    World world;
    world.addFloor();
    constexpr int kSteps = 6;
    constexpr float kRise = 0.018f;
    constexpr float kTread = 0.1f;
    for (int i = 0; i < kSteps; ++i)
        world.addStatic(makeBox({0.3f + i * kTread, -0.5f, -1}, {3, (i + 1) * kRise, 1}));
    world.standAt(0.0f);
    // Each riser costs a little pace as the round front meets it.
    world.walk({kStride, 0, 0}, 150);
    EXPECT_NEAR(world.feet().y, kSteps * kRise, kGround);
    EXPECT_GT(world.feet().x, 0.3f + kSteps * kTread);
}

TEST(PhysicsWalks, FollowsSlopesUpAndDown)
{
    // Ramps rising along +x from x = 0.5; no slope is too steep to walk.
    for (float degrees : {10.0f, 30.0f, 60.0f}) {
        const float slope = std::tan(degrees * 3.14159265f / 180.0f);
        World world;
        world.addFloor();
        world.addDynamic(makeRamp(0.5f, 0.0f, 2.5f, 2.0f * slope, -1, 1, -0.5f));
        world.standAt(0.0f);
        world.walk({kStride, 0, 0}, 100);
        const glm::vec3 feet = world.feet();
        EXPECT_GT(feet.x, 0.6f) << degrees;
        EXPECT_NEAR(feet.y, (feet.x - 0.5f) * slope, 0.005f) << degrees;
    }

    // Walking down a gentle slope keeps the avatar on it, step by step.
    World world;
    world.addDynamic(makeRamp(-2, 0.4f, 0, 0, -1, 1, -0.5f));
    world.addDynamic(makeBox({0, -0.5f, -1}, {3, 0, 1}));
    world.standAt(-1.9f, 0.38f);
    world.physics.setDirection({kStride, 0, 0});
    for (int i = 0; i < 150; ++i) {
        world.physics.step(float(Physics::kFixedStep));
        const glm::vec3 feet = world.feet();
        const float surface = feet.x < 0.0f ? -feet.x * 0.2f : 0.0f;
        ASSERT_NEAR(feet.y, surface, 0.002f) << "step " << i;
        ASSERT_TRUE(world.physics.onGround()) << "step " << i;
    }
}

TEST(PhysicsWalks, AWallStopsHeadOnAndIsSlidAlongObliquely)
{
    World world;
    world.addFloor();
    world.addStatic(makeBox({1, 0, -2}, {1.2f, 1, 2}));
    world.standAt(0.0f);
    world.walk({kStride, 0, 0}, 200);
    EXPECT_NEAR(world.feet().x, 1.0f - kHalfWidth, 0.002f);
    EXPECT_NEAR(world.feet().z, 0.0f, 0.001f);
    EXPECT_NEAR(world.feet().y, 0.0f, kGround);

    // At an angle: held at the wall, moving along it at the sideways pace.
    world.walk({kStride, 0, 0.5f * kStride}, 100);
    EXPECT_NEAR(world.feet().x, 1.0f - kHalfWidth, 0.002f);
    EXPECT_NEAR(world.feet().z, 0.5f, 0.01f);
}

TEST(PhysicsWalks, FallsIntoAGapWiderThanTheAvatar)
{
    World world;
    world.addDynamic(makeBox({-5, -0.5f, -5}, {1, 0, 5}));
    world.addDynamic(makeBox({1.5f, -0.5f, -5}, {5, 0, 5}));
    world.addDynamic(makeBox({-5, -1.5f, -5}, {5, -1, 5})); // the gap's bottom
    world.standAt(0.0f);
    world.walk({kStride, 0, 0}, 120);
    runFixedSteps(world.physics, 120);
    EXPECT_NEAR(world.feet().y, -1.0f, kGround);
    EXPECT_GT(world.feet().x, 1.0f);
    EXPECT_LT(world.feet().x, 1.5f - kHalfWidth + 0.001f) << "stopped by the far side";
}

TEST(PhysicsWalks, CrossesAGapNarrowerThanItsFeet)
{
    World world;
    world.addDynamic(makeBox({-5, -0.5f, -5}, {1, 0, 5}));
    world.addDynamic(makeBox({1.01f, -0.5f, -5}, {5, 0, 5}));
    world.standAt(0.0f);
    world.walk({kStride, 0, 0}, 200);
    EXPECT_NEAR(world.feet().x, 2.0f, 0.01f);
    EXPECT_NEAR(world.feet().y, 0.0f, 0.005f);
}

TEST(PhysicsWalks, ACeilingStopsAJumpAtTheHead)
{
    constexpr float kCeiling = 0.22f; // below the 0.175 + 0.08 a jump would reach
    World world;
    world.addFloor();
    world.addDynamic(makeBox({-5, kCeiling, -5}, {5, 0.5f, 5}));
    world.standAt(0.0f);
    world.physics.jump();
    float highest = 0.0f;
    bool stopped = false;
    for (int i = 0; i < 120; ++i) {
        world.physics.step(float(Physics::kFixedStep));
        highest = std::max(highest, world.feet().y);
        stopped = stopped || (i < 20 && world.physics.verticalSpeed() == 0.0f && !world.physics.onGround());
    }
    EXPECT_TRUE(stopped) << "the hit zeroes the rising speed";
    EXPECT_NEAR(highest, kCeiling - 2 * Physics::kAvatarHalfHeight, 0.001f);
    EXPECT_NEAR(world.feet().y, 0.0f, kGround);
}

TEST(PhysicsController, PushesAPenetratingStartOutOverSeveralSteps)
{
    World world;
    world.addFloor();
    world.physics.setGravity(false);
    world.physics.warp({0, -0.05f, 0});
    world.physics.step(float(Physics::kFixedStep));
    EXPECT_LT(world.feet().y, -0.005f) << "not all at once";
    runFixedSteps(world.physics, 5);
    EXPECT_NEAR(world.feet().y, 0.0f, kGround);
}

TEST(PhysicsPassthrough, PassesWallsAndRestoresGravityAsItWas)
{
    World world;
    world.addFloor();
    world.addStatic(makeBox({0.5f, 0, -1}, {0.7f, 1, 1}));
    world.standAt(0.0f);

    world.physics.setPassthrough(true);
    world.physics.setPassthrough(true); // saves the gravity switch once only
    EXPECT_FALSE(world.physics.gravityEnabled());
    world.walk({kStride, 0, 0}, 100);
    EXPECT_NEAR(world.feet().x, 1.0f, 0.002f) << "through the wall";
    world.physics.setPassthrough(false);
    EXPECT_TRUE(world.physics.gravityEnabled());

    world.physics.setGravity(false);
    world.physics.setPassthrough(true);
    world.physics.setPassthrough(false);
    EXPECT_FALSE(world.physics.gravityEnabled()) << "off before, off after";
}

TEST(PhysicsInput, NonFiniteOrHugeInputNeverReachesTheWorld)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    World world;
    world.addFloor();
    world.standAt(0.0f);

    world.physics.warp({nan, 0, 0});
    world.physics.warp({0, inf, 0});
    EXPECT_NEAR(world.feet().x, 0.0f, 1e-4f);
    EXPECT_NEAR(world.feet().y, 0.0f, kGround);
    world.physics.setDirection({nan, 0, 0});
    runFixedSteps(world.physics, 5);
    EXPECT_TRUE(std::isfinite(world.feet().x));

    world.physics.warp({1e30f, 0, -1e30f});
    runFixedSteps(world.physics, 2);
    EXPECT_LE(std::fabs(world.feet().x), 1.0e6f);
    EXPECT_LE(std::fabs(world.feet().z), 1.0e6f);

    // Scales are bounded and finite; transforms must be finite.
    auto box = makeBox({-0.1f, -0.1f, -0.1f}, {0.1f, 0.1f, 0.1f});
    btRigidBody* body = box->body.get();
    auto& handle = world.addDynamic(std::move(box));
    const struct {
        glm::vec3 in, out;
    } rows[] = {
        {{2, 3, 4}, {2, 3, 4}},
        {{1e30f, -1e30f, 0}, {1000, -1000, 0.001f}},
        {{nan, inf, -0.0f}, {1, 1, -0.001f}},
    };
    for (const auto& row : rows) {
        world.physics.setLocalScaling(body, row.in);
        const btVector3 s = body->getCollisionShape()->getLocalScaling();
        EXPECT_FLOAT_EQ(s.x(), row.out.x);
        EXPECT_FLOAT_EQ(s.y(), row.out.y);
        EXPECT_FLOAT_EQ(std::fabs(s.z()), std::fabs(row.out.z));
    }
    btTransform bad;
    bad.setIdentity();
    bad.setOrigin(btVector3(nan, 0, 0));
    const btVector3 before = body->getWorldTransform().getOrigin();
    world.physics.updateTransform(body, bad);
    EXPECT_EQ(body->getWorldTransform().getOrigin(), before);
    runFixedSteps(world.physics, 2);
    EXPECT_TRUE(world.physics.isInCollisionWorld(handle.key()));
}

} // namespace
