// The motion commands on a standard object: the animators they start,
// sampled at chosen times of day (the frame clock is not running, so
// unsynced animators start at 0), and the shape fields and collision body
// that scale, shear and skew change.

#include <cmath>

#include <glm/gtc/constants.hpp>

#include "objects/PathObject.h"
#include "tests/objects/commands/CommandTestSupport.h"

namespace {

using namespace commands_test;
using zkobjects::StandardObject;

constexpr float kRpmToRadians = 2.0f * glm::pi<float>() / 60.0f;

struct Pose {
    glm::vec3 offset;
    glm::quat rotation;
};

class MotionCommandsTest : public CommandTest {
protected:
    // The object's animated offset and rotation at a time of day, or none
    // without animators.
    bool poseAt(double seconds, Pose* pose)
    {
        ZKMutex::Lock lock(object->mutex());
        zkobjects::CAnimationManager* manager = object->animationManagerLocked();
        if (!manager)
            return false;
        manager->update(seconds);
        pose->offset = manager->getOffset();
        pose->rotation = manager->getRotation().toGlm();
        return true;
    }

    // The angle of the animated rotation about an axis (radians, 0..2 pi).
    static float angleAbout(const glm::quat& q, const glm::vec3& axis)
    {
        const float sine = glm::dot(glm::vec3(q.x, q.y, q.z), axis);
        float angle = 2.0f * std::atan2(sine, q.w);
        if (angle < -1e-4f)
            angle += 2.0f * glm::pi<float>();
        return angle;
    }

    std::shared_ptr<zkobjects::PathObject> makePath(const std::string& name)
    {
        auto path = std::make_shared<zkobjects::PathObject>(world.services());
        zkobjects::BaseObject::ObjectData data;
        path->getObjectData(&data);
        data.owner = kOwner;
        data.type = zkobjects::OBJECT_TYPE_PATH;
        // Linear, from the origin to (10, 0, 0) in 10 s.
        data.data = "1\n" + name + "\n0 0\n0 0 0 0 0 1 0 0\n10 10 0 0 0 1 0 0\n";
        path->setObjectData(data);
        path->load(false);
        return path;
    }

    glm::vec3 bodyScaling()
    {
        ZKMutex::Lock lock(object->mutex());
        const btVector3 s = object->getCollisionObject()->getCollisionShape()->getLocalScaling();
        return glm::vec3(s.x(), s.y(), s.z());
    }
};

void expectNear(const glm::vec3& actual, const glm::vec3& expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-4f) << what;
}

TEST_F(MotionCommandsTest, MoveTable)
{
    struct Sample {
        double time;
        glm::vec3 offset;
    };
    struct Case {
        const char* action;
        std::vector<Sample> samples;
    };
    const Case cases[] = {
        // Out in 1 s, back in 1 s, then still; the vector is in tenths.
        {"move 5", {{0.5, {0.25f, 0, 0}}, {1, {0.5f, 0, 0}}, {1.5, {0.25f, 0, 0}}, {2, {0, 0, 0}}, {9, {0, 0, 0}}}},
        {"move 1 2", {{1, {0.1f, 0.2f, 0}}}},
        {"move 1 2 3 4", {{1, {0.1f, 0.2f, 0.3f}}}},
        {"move", {{1, {0, 0, 0}}}},
        {"move time=2 10 x 0 5", {{1, {0.5f, 0, 0.25f}}, {2, {1, 0, 0.5f}}}},
        // Every 4 s: out, rest, back, rest.
        {"move 5 loop wait=1", {{0.5, {0.25f, 0, 0}}, {1.5, {0.5f, 0, 0}}, {2.5, {0.25f, 0, 0}}, {4.5, {0.25f, 0, 0}}}},
        {"move 5 reset wait=1", {{0.5, {0.25f, 0, 0}}, {1.5, {0.5f, 0, 0}}, {2.5, {0, 0, 0}}}},
        {"move 5 loop reset", {{0.5, {0.25f, 0, 0}}, {1.5, {0.25f, 0, 0}}}},
        {"move 5 smooth", {{0.25, {0.5f * 0.0625f, 0, 0}}, {0.5, {0.25f, 0, 0}}}},
        // Synced: the start is the offset on the clock of the day, and it loops.
        {"move 5 sync offset=100", {{100.5, {0.25f, 0, 0}}, {102.5, {0.25f, 0, 0}}}},
        // A time of 0 or less moves at once (and stays finite).
        {"move 5 time=0", {{0.5, {0, 0, 0}}, {1e-12, {0.05f, 0, 0}}}},
        {"move 5 time=-3", {{0.5, {0, 0, 0}}}},
    };
    for (const Case& c : cases) {
        object = makeObject();
        run(std::string("activate ") + c.action);
        for (const Sample& s : c.samples) {
            Pose pose;
            ASSERT_TRUE(poseAt(s.time, &pose)) << c.action;
            expectNear(pose.offset, s.offset, std::string(c.action) + " at " + std::to_string(s.time));
        }
    }
}

TEST_F(MotionCommandsTest, MoveAlongTheObjectsOwnAxes)
{
    zkobjects::BaseObject::ObjectData data;
    object->getObjectData(&data);
    data.rotationAxis = glm::vec3(0, 1, 0);
    data.rotationAngle = glm::half_pi<float>();
    object->setObjectData(data);
    object->setMesh(std::make_unique<CommandMesh>(log)); // takes the record's rotation
    {
        ZKMutex::Lock lock(object->mutex());
        object->updateRotation();
    }
    run("activate move 10 ltm");
    Pose pose;
    ASSERT_TRUE(poseAt(1, &pose));
    expectNear(pose.offset, glm::vec3(0, 0, -1), "x turned a quarter about y");
}

TEST_F(MotionCommandsTest, RotateTable)
{
    const float speed = 10.0f * kRpmToRadians; // radians per second of "rotate 10"
    struct Sample {
        double time;
        glm::vec3 axis;
        float angle;
    };
    struct Case {
        const char* action;
        std::vector<Sample> samples;
    };
    const glm::vec3 y(0, 1, 0);
    const glm::vec3 x(1, 0, 0);
    const Case cases[] = {
        // For ever, in phase for everybody (the start is midnight).
        {"rotate 10", {{1.5, y, 1.5f * speed}, {3, y, std::fmod(3 * speed, 2 * glm::pi<float>())}}},
        {"rotate 10 0", {{1, x, speed}}},
        {"rotate 10 0 0", {{1, x, speed}}},
        {"rotate 10 0 0 7", {{1, y, 0}}}, // four numbers: no turn
        {"rotate", {{1, y, 0}}},
        // Turns for 3 s and keeps its end orientation.
        {"rotate 10 time=3", {{1, y, speed}, {5, y, 3 * speed}, {500, y, std::fmod(3 * speed, 2 * glm::pi<float>())}}},
        // Turns 3 s, back 3 s, without rest.
        {"rotate 10 time=3 loop", {{1, y, speed}, {4, y, 2 * speed}, {6, y, 0}}},
        {"rotate 10 time=3 wait=1", {{3.5, y, 3 * speed}, {5, y, 2 * speed}, {8, y, 0}}},
        // No period at all stays still instead of becoming NaN.
        {"rotate 10 time=0 loop", {{1, y, 0}, {7.25, y, 0}}},
        {"rotate 10 time=0 loop reset", {{1, y, 0}}},
        {"rotate 10 time=0", {{1, y, 0}}},
    };
    for (const Case& c : cases) {
        object = makeObject();
        run(std::string("activate ") + c.action);
        for (const Sample& s : c.samples) {
            Pose pose;
            ASSERT_TRUE(poseAt(s.time, &pose)) << c.action;
            const std::string what = std::string(c.action) + " at " + std::to_string(s.time);
            EXPECT_TRUE(std::isfinite(pose.rotation.w) && std::isfinite(pose.offset.x)) << what;
            EXPECT_NEAR(angleAbout(pose.rotation, s.axis), s.angle, 1e-3f) << what;
        }
    }
}

TEST_F(MotionCommandsTest, RotateSyncRules)
{
    // Unsynced animators start now: with the clock at 0 both start at 0,
    // so compare a synced one against a delayed start through the offset
    // of the day: a synced spin shows the same phase whatever the start.
    object = makeObject();
    run("activate rotate 10 time=3 loop nosync");
    Pose unsynced;
    ASSERT_TRUE(poseAt(1, &unsynced));
    object = makeObject();
    run("activate rotate 10 time=3 loop");
    Pose synced;
    ASSERT_TRUE(poseAt(1, &synced));
    EXPECT_NEAR(angleAbout(synced.rotation, {0, 1, 0}), angleAbout(unsynced.rotation, {0, 1, 0}), 1e-4f);
}

TEST_F(MotionCommandsTest, RotatePivot)
{
    struct Case {
        const char* action;
        glm::vec3 offsetAfterHalfTurn;
        int errors;
    };
    const Case cases[] = {
        {"rotate 30 pivot=\"10 0 0\"", {2, 0, 0}, 0},
        {"rotate 30 pivot=\"0 0 25\"", {0, 0, 4}, 1},    // clamped to 20: pivot (0, 0, 2)
        {"rotate 30 pivot=\"-30 0 25\"", {-4, 0, 4}, 2}, // one message per number
        {"rotate 30 pivot=10,0,0", {0, 0, 0}, 0},        // not quoted: no pivot
        {"rotate 30 pivot=\"10 0\"", {0, 0, 0}, 0},      // unreadable: no pivot
        {"rotate 30 pivot=\"\"", {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        object = makeObject();
        testing::internal::CaptureStderr();
        run(std::string("activate ") + c.action);
        const std::string errors = testing::internal::GetCapturedStderr();
        std::size_t count = 0;
        for (std::size_t at = errors.find("Error: Pivot value out of range\n"); at != std::string::npos;
             at = errors.find("Error: Pivot value out of range\n", at + 1))
            ++count;
        EXPECT_EQ(count, std::size_t(c.errors)) << c.action;
        Pose pose;
        ASSERT_TRUE(poseAt(1, &pose)) << c.action; // 30 rpm: half a turn in 1 s
        expectNear(pose.offset, c.offsetAfterHalfTurn, c.action);
    }
}

TEST_F(MotionCommandsTest, PathFollowsTheOwnersPath)
{
    auto path = makePath("route");
    const struct {
        const char* action;
        double time;
        glm::vec3 offset;
        bool animated;
    } cases[] = {
        {"path route", 5, {5, 0, 0}, true},
        {"path route", 30, {10, 0, 0}, true},
        {"path route resetafter=8", 12, {4, 0, 0}, true},
        // A period of 0 never restarts instead of giving NaN.
        {"path route resetafter=0", 5, {5, 0, 0}, true},
        {"path route resetafter=-4", 5, {5, 0, 0}, true},
        {"path nosuch", 5, {0, 0, 0}, false},
        {"path", 5, {0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        object = makeObject();
        run(std::string("activate ") + c.action);
        Pose pose;
        EXPECT_EQ(poseAt(c.time, &pose), c.animated) << c.action;
        if (c.animated)
            expectNear(pose.offset, c.offset, c.action);
    }
    // Another owner's path of the same name is not found.
    object = makeObject(kOwner + 1);
    run("activate path route");
    Pose pose;
    EXPECT_FALSE(poseAt(5, &pose));
}

TEST_F(MotionCommandsTest, MoveAndPathShareTheirSlotAndRotateCombines)
{
    auto path = makePath("route");
    run("activate path route, rotate 30");
    run("activate move 5");
    Pose pose;
    ASSERT_TRUE(poseAt(1, &pose));
    expectNear(pose.offset, glm::vec3(0.5f, 0, 0), "the move replaced the path");
    EXPECT_NEAR(angleAbout(pose.rotation, {0, 1, 0}), glm::pi<float>(), 1e-3f) << "the rotate stays";
    {
        ZKMutex::Lock lock(object->mutex());
        EXPECT_EQ(object->animationManagerLocked()->animatorCount(), 2u);
    }
}

TEST_F(MotionCommandsTest, MovingObjectsBecomeDynamicSceneEntries)
{
    zk::Scene scene;
    object->addToScene(&scene);
    object->updateSceneHandle();
    EXPECT_FALSE(zk::sceneKeyDynamic(object->sceneHandle().key()));
    run("activate move 5");
    EXPECT_TRUE(zk::sceneKeyDynamic(object->sceneHandle().key()));
}

TEST_F(MotionCommandsTest, NamedTargetsGetTheirOwnAnimators)
{
    auto door1 = makeObject();
    auto door2 = makeObject();
    registerName(door1, "door");
    registerName(door2, "door");
    run("activate move 5 name=door");
    for (const auto& door : {door1, door2}) {
        ZKMutex::Lock lock(door->mutex());
        ASSERT_NE(door->animationManagerLocked(), nullptr);
    }
    ZKMutex::Lock lock(object->mutex());
    EXPECT_EQ(object->animationManagerLocked(), nullptr);
}

TEST_F(MotionCommandsTest, ScaleTable)
{
    struct Case {
        std::vector<const char*> actions;
        glm::vec3 scale;
        glm::vec3 commandScale;
    };
    const Case cases[] = {
        {{"scale 2"}, {2, 2, 2}, {2, 2, 2}},
        {{"scale 2 3"}, {2, 3, 1}, {2, 3, 1}},
        {{"scale 2 3 4"}, {2, 3, 4}, {2, 3, 4}},
        {{"scale 2 x 4"}, {2, 2, 2}, {2, 2, 2}}, // word 1 not a number: uniform
        {{"scale"}, {1, 1, 1}, {1, 1, 1}},
        {{"scale 0.1"}, {0.2f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.2f}},
        {{"scale -5"}, {0.2f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.2f}},
        {{"scale 1e30"}, {1000, 1000, 1000}, {1000, 1000, 1000}},
        {{"scale 2", "scale 3"}, {3, 3, 3}, {3, 3, 3}},     // not six
        {{"skew 0 0 60", "scale 2"}, {1, 2, 2}, {2, 2, 2}}, // the skew's part stays
        {{"scale 2", "skew 0 0 60"}, {1, 2, 2}, {2, 2, 2}},
    };
    for (const Case& c : cases) {
        object = makeObject();
        std::string what;
        for (const char* action : c.actions) {
            run(std::string("activate ") + action);
            what += std::string(action) + "; ";
        }
        ZKMutex::Lock lock(object->mutex());
        expectNear(object->scaleLocked(), c.scale, what + "scale");
        expectNear(object->commandScaleLocked(), c.commandScale, what + "command scale");
    }
}

TEST_F(MotionCommandsTest, ScaleReachesRadiusAndCollisionBody)
{
    run("activate scale 2 3 1");
    EXPECT_FLOAT_EQ(object->radius(), 3.0f); // the model's radius is 1
    expectNear(bodyScaling(), glm::vec3(2, 3, 1), "body");
    run("activate skew 0 0 60");
    expectNear(bodyScaling(), glm::vec3(1, 3, 1), "the body follows the drawn scale");
}

TEST_F(MotionCommandsTest, ShearAndSkewTable)
{
    const float r = glm::pi<float>() / 180.0f;
    struct Case {
        const char* action;
        zkobjects::ShearValues shear;
        glm::vec3 scale;
    };
    const Case cases[] = {
        {"shear 1 2 3 4 5 6", {1, 2, 3, 4, 5, 6}, {1, 1, 1}},
        {"shear 50 1 -30", {20, 1, -20, 0, 0, 0}, {1, 1, 1}},
        {"shear", {0, 0, 0, 0, 0, 0}, {1, 1, 1}},
        {"skew 120", {89 * r, 0, 0, 0, 0, 0}, {1, std::cos(89 * r), 1}},
        {"skew 0 0 60 0 30", {0, 0, 60 * r, 0, 30 * r, 0}, {std::cos(60 * r) * std::cos(30 * r), 1, 1}},
        {"skew 0 -100 0 45", {0, -89 * r, 0, 45 * r, 0, 0}, {1, 1, std::cos(89 * r) * std::cos(45 * r)}},
    };
    for (const Case& c : cases) {
        object = makeObject();
        run(std::string("activate ") + c.action);
        ZKMutex::Lock lock(object->mutex());
        for (std::size_t i = 0; i < c.shear.size(); ++i)
            EXPECT_NEAR(object->shearLocked()[i], c.shear[i], 1e-5f) << c.action << " value " << i;
        expectNear(object->scaleLocked(), c.scale, c.action);
        EXPECT_NE(object->getCollisionObject(), nullptr) << c.action;
    }
}

} // namespace
