// Keys to avatar motion through the real physics world, picking rays
// against fixture objects and terrain, clicks and camera mode switching.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "engine/camera/Camera.h"
#include "engine/mesh/Mesh.h"
#include "objectpath/textures/KeyEvent.h"
#include "objects/BaseObject.h"
#include "objects/avatars/AvatarManager.h"
#include "objects/physics/Physics.h"
#include "tests/world/BoxMesh.h"
#include "tests/world/WorldTestSupport.h"
#include "world/WorldInput.h"

namespace {

using zk::WorldInput;

constexpr double kFrameMs = 1000.0 / 60.0;

// An object that records what the pointer did to it.
class ClickObject final : public zkobjects::BaseObject {
public:
    void activated(const glm::vec3& hit, const zkobjects::EventOrigin& origin) override
    {
        ++activations;
        lastHit = hit;
        lastOrigin = origin;
    }
    void mouseClick(const glm::vec3&, int, int button, bool down) override
    {
        clicks.push_back(std::to_string(button) + (down ? " down" : " up"));
    }
    void mouseMoved(const glm::vec3&, int) override { ++moves; }
    void mouseWheel(const glm::vec3&, int, int dx, int dy) override { wheel += glm::ivec2(dx, dy); }
    void handleKeyEvent(const zk::engine::KeyEvent& event) override { characters.push_back(event.character); }
    bool acceptsKeyboardFocus() const override { return focusable; }
    bool isActivatable() const override { return activatable; }

    int activations = 0;
    int moves = 0;
    glm::ivec2 wheel{0};
    std::vector<int> characters;
    glm::vec3 lastHit{0.0f};
    zkobjects::EventOrigin lastOrigin;
    std::vector<std::string> clicks;
    bool focusable = false;
    bool activatable = true;
};

// A box body in the picking tests, pointing back at its object.
struct Box {
    Box(const glm::vec3& centre, const glm::vec3& half, zkobjects::BaseObject* owner)
        : shape(btVector3(half.x, half.y, half.z)),
          body(btRigidBody::btRigidBodyConstructionInfo(0.0f, nullptr, &shape))
    {
        btTransform transform;
        transform.setIdentity();
        transform.setOrigin(btVector3(centre.x, centre.y, centre.z));
        body.setWorldTransform(transform);
        body.setUserPointer(owner);
    }
    btBoxShape shape;
    btRigidBody body;
};

class WorldInputTest : public worldtest::WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        makeWorld();
        world->setLocalUser(42, "Tester");
        input = std::make_unique<WorldInput>(*world, [this] { return nowMs; });
        world->getPhysics()->setGravity(false);
        world->viewResized(100, 100);
    }
    void TearDown() override
    {
        input.reset();
        WorldTest::TearDown();
    }

    // One frame: movement from the keys, then one physics step.
    void frame()
    {
        nowMs += kFrameMs;
        input->applyMovement(kFrameMs);
        world->getPhysics()->step(static_cast<float>(kFrameMs / 1000.0));
    }
    void frames(double seconds)
    {
        for (int i = 0; i < static_cast<int>(std::lround(seconds * 60.0)); ++i)
            frame();
    }
    glm::vec3 feet() const { return world->getPhysics()->getPositionInternal(); }

    // The camera the picking tests look through: at `eye`, looking down -z.
    void lookFrom(const glm::dvec3& eye)
    {
        camera = std::make_unique<zk::engine::FirstPersonCamera>(world->getCustomProjection());
        camera->setTarget(eye, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
        world->setCustomCamera(camera.get(), false);
    }

    double nowMs = 10000.0;
    std::unique_ptr<WorldInput> input;
    std::unique_ptr<zk::engine::FirstPersonCamera> camera;
};

// --- keys to motion ---------------------------------------------------------------

// Yaw change over one frame after the keys have been held for `heldSeconds`.
struct TurnCase {
    const char* name;
    std::vector<int> keys;
    double heldSeconds;
    double degreesPerSecond; // negative: to the left
};

TEST_F(WorldInputTest, TurnRatesFromHeldKeys)
{
    const std::vector<TurnCase> cases = {
        {"left a third of a second: full rate", {WorldInput::KEY_LEFT}, 1.0 / 3.0, -80.0},
        {"right half a second", {WorldInput::KEY_RIGHT}, 0.5, 80.0},
        {"left with option half a second: run rate", {WorldInput::KEY_OPTION, WorldInput::KEY_LEFT}, 0.5, -240.0},
        {"left with control: slow", {WorldInput::KEY_CONTROL, WorldInput::KEY_LEFT}, 0.5, -40.0},
        {"right with shift strafes, no turn", {WorldInput::KEY_SHIFT, WorldInput::KEY_RIGHT}, 0.5, 0.0},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        world->setViewRotation(0.0f, 0.0f);
        for (int key : c.keys)
            input->keyDown(key);
        frames(c.heldSeconds);
        const float before = world->yaw();
        frame();
        EXPECT_NEAR((world->yaw() - before) * 60.0, c.degreesPerSecond, 1.0);
        for (int key : c.keys)
            input->keyUp(key);
        frames(1.0);
    }
}

// Displacement of the feet after a script of key presses and releases.
struct MoveCase {
    const char* name;
    std::map<std::string, std::string> settings;
    std::vector<int> keys; // pressed together
    double holdSeconds;    // then released
    double afterSeconds;   // frames after the release
    glm::vec3 expected;    // displacement
    float tolerance;
};

TEST_F(WorldInputTest, KeySequencesMoveTheAvatar)
{
    // Default walk speed 0.3 per second; yaw 0 faces -z, right is +x.
    const std::vector<MoveCase> cases = {
        {"forward 1 s: 0.2 s ramp then full speed, 0.2 s to stop",
         {},
         {WorldInput::KEY_FORWARD},
         1.0,
         0.5,
         {0.0f, 0.0f, -0.3f * 1.0f},
         0.01f},
        {"forward 0.1 s: half speed falling to zero over 0.2 s",
         {},
         {WorldInput::KEY_FORWARD},
         0.1,
         0.5,
         {0.0f, 0.0f, -0.0225f},
         0.003f},
        {"backward 1 s", {}, {WorldInput::KEY_BACKWARD}, 1.0, 0.5, {0.0f, 0.0f, 0.3f}, 0.01f},
        {"strafe right with D", {}, {WorldInput::KEY_STRAFE_RIGHT}, 1.0, 0.5, {0.3f, 0.0f, 0.0f}, 0.01f},
        // Shift goes up with Q: no release ramp, 0.03 short.
        {"strafe left with shift and Q",
         {},
         {WorldInput::KEY_SHIFT, WorldInput::KEY_LEFT},
         1.0,
         0.5,
         {-0.27f, 0.0f, 0.0f},
         0.005f},
        // Half speed while held (0.135); the release ramp runs at full speed (0.03).
        {"control walks at half speed",
         {},
         {WorldInput::KEY_CONTROL, WorldInput::KEY_FORWARD},
         1.0,
         0.5,
         {0.0f, 0.0f, -0.165f},
         0.005f},
        {"walk speed setting",
         {{"walk_speed", "0.6"}},
         {WorldInput::KEY_FORWARD},
         1.0,
         0.5,
         {0.0f, 0.0f, -0.6f},
         0.02f},
        {"fly up", {}, {WorldInput::KEY_UP}, 1.0, 0.5, {0.0f, 0.667f * 0.3f, 0.0f}, 0.01f},
        {"up without flying does nothing",
         {{"allow_flying", "0"}},
         {WorldInput::KEY_UP},
         1.0,
         0.5,
         {0.0f, 0.0f, 0.0f},
         0.001f},
        {"down works without flying",
         {{"allow_flying", "0"}},
         {WorldInput::KEY_DOWN},
         1.0,
         0.5,
         {0.0f, -0.667f * 0.3f, 0.0f},
         0.01f},
        {"up and down together: down",
         {},
         {WorldInput::KEY_UP, WorldInput::KEY_DOWN},
         1.0,
         0.5,
         {0.0f, -0.667f * 0.3f, 0.0f},
         0.01f},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        world->setWorldSettings({{"walk_speed", "0.3"}, {"allow_flying", "1"}});
        world->setWorldSettings(c.settings);
        world->reloadWorldSettings();
        world->getPhysics()->warp({0.0f, 5.0f, 0.0f});
        world->getPhysics()->setGravity(false);
        world->setViewRotation(0.0f, 0.0f);
        frames(0.5);
        const glm::vec3 start = feet();
        for (int key : c.keys)
            input->keyDown(key);
        frames(c.holdSeconds);
        for (int key : c.keys)
            input->keyUp(key);
        frames(c.afterSeconds);
        const glm::vec3 moved = feet() - start;
        EXPECT_NEAR(moved.x, c.expected.x, c.tolerance);
        EXPECT_NEAR(moved.y, c.expected.y, c.tolerance);
        EXPECT_NEAR(moved.z, c.expected.z, c.tolerance);
        // Standing still once the ramps have died away.
        const glm::vec3 settled = feet();
        frames(0.5);
        EXPECT_NEAR(glm::length(feet() - settled), 0.0f, 1e-5f);
    }
}

TEST_F(WorldInputTest, OptionRunsUpToRunSpeedOverFourSeconds)
{
    // Walk 0.3 and run 2.4 per second; the blend after T seconds of Option
    // is (min(3, max(0, T - 1)) + 5 min(0.8, T)) / 7.
    world->setWorldSettings({{"walk_speed", "0.3"}, {"run_speed", "2.4"}});
    world->reloadWorldSettings();
    world->getPhysics()->setGravity(false);
    input->keyDown(WorldInput::KEY_OPTION);
    input->keyDown(WorldInput::KEY_FORWARD);
    struct Sample {
        double atSeconds;
        double unitsPerSecond;
    };
    double elapsed = 0.0;
    for (const Sample& sample :
         std::vector<Sample>{{0.5, 0.3 + (2.4 - 0.3) * 2.5 / 7.0}, {2.0, 0.3 + (2.4 - 0.3) * 5.0 / 7.0}, {4.5, 2.4}}) {
        frames(sample.atSeconds - elapsed);
        const glm::vec3 before = feet();
        frame();
        elapsed = sample.atSeconds + 1.0 / 60.0;
        EXPECT_NEAR(glm::length(feet() - before) * 60.0, sample.unitsPerSecond, 0.05) << sample.atSeconds;
    }
}

TEST_F(WorldInputTest, PitchStaysWithinAQuarterTurn)
{
    input->keyDown(WorldInput::KEY_LOOK_DOWN);
    frames(10.0);
    EXPECT_FLOAT_EQ(world->pitch(), 90.0f);
    input->keyUp(WorldInput::KEY_LOOK_DOWN);
    input->setGamePadState({0.0f, 0.0f}, {0.0f, 50.0f});
    frames(2.0);
    EXPECT_FLOAT_EQ(world->pitch(), -90.0f);
    // A pad reporting NaN leaves the view as it was.
    input->setGamePadState({NAN, 0.0f}, {NAN, NAN});
    frame();
    EXPECT_FLOAT_EQ(world->pitch(), -90.0f);
    EXPECT_TRUE(std::isfinite(world->yaw()));
}

TEST_F(WorldInputTest, KeyStateAndFocus)
{
    input->keyDown(WorldInput::KEY_FORWARD);
    EXPECT_TRUE(input->keyHeld(WorldInput::KEY_FORWARD));
    input->resetKeys();
    EXPECT_FALSE(input->keyHeld(WorldInput::KEY_FORWARD));
    // Codes outside the table are ignored.
    input->keyDown(-1);
    input->keyDown(WorldInput::kKeyCount);
    input->keyUp(WorldInput::kKeyCount);
    EXPECT_FALSE(input->keyHeld(WorldInput::kKeyCount));
}

// --- camera modes ---------------------------------------------------------------------

TEST_F(WorldInputTest, CameraModeKeys)
{
    struct Step {
        int key;
        World::CameraMode expected;
    };
    world->setCameraMode(World::CAMERA_FIRST_PERSON);
    const std::vector<Step> steps = {
        {WorldInput::KEY_END, World::CAMERA_BEHIND},        {WorldInput::KEY_END, World::CAMERA_FACING},
        {WorldInput::KEY_END, World::CAMERA_FIRST_PERSON},  {WorldInput::KEY_END, World::CAMERA_BEHIND},
        {WorldInput::KEY_HOME, World::CAMERA_FIRST_PERSON},
    };
    for (const Step& step : steps) {
        input->keyDown(step.key);
        input->keyUp(step.key);
        EXPECT_EQ(world->cameraMode(), step.expected);
    }
    // From the custom camera End goes back to the first person.
    lookFrom({0.0, 0.0, 0.0});
    EXPECT_EQ(world->cameraMode(), World::CAMERA_CUSTOM);
    input->keyDown(WorldInput::KEY_END);
    EXPECT_EQ(world->cameraMode(), World::CAMERA_FIRST_PERSON);
    // The facing camera turns the view rotation about.
    world->setViewRotation(0.0f, 10.0f);
    world->setCameraMode(World::CAMERA_FACING);
    EXPECT_FLOAT_EQ(world->getViewRotation(), 190.0f);
    // In build mode the keys belong to the building tools.
    world->setCameraMode(World::CAMERA_FIRST_PERSON);
    world->setBuildMode(true);
    input->keyUp(WorldInput::KEY_END);
    input->keyDown(WorldInput::KEY_END);
    EXPECT_EQ(world->cameraMode(), World::CAMERA_FIRST_PERSON);
    world->setBuildMode(false);
}

// --- picking and clicks --------------------------------------------------------------------

TEST_F(WorldInputTest, PickingRaysMeetFixturesNearestFirst)
{
    auto nearObject = std::make_shared<ClickObject>();
    auto farObject = std::make_shared<ClickObject>();
    Box nearBox({0.0f, 0.0f, -3.0f}, {0.5f, 0.5f, 0.5f}, nearObject.get());
    Box farBox({0.0f, 0.0f, -8.0f}, {2.0f, 2.0f, 0.5f}, farObject.get());
    // The ground is a world object too (the terrain object's tile bodies).
    auto ground = std::make_shared<ClickObject>();
    Box terrain({0.0f, -1.0f, 0.0f}, {50.0f, 0.1f, 50.0f}, ground.get());
    input->setPickTargets([&](std::vector<btCollisionObject*>& out) {
        out.push_back(&farBox.body);
        out.push_back(&terrain.body);
        out.push_back(&nearBox.body);
    });
    std::vector<Physics::PickingResult> hits;
    // The custom mode without a custom camera looks through the first
    // person's (at the origin until a frame places it).
    world->setCameraMode(World::CAMERA_CUSTOM);
    ASSERT_EQ(world->getCustomCamera(), nullptr);
    input->pick(50, 50, hits);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].object, nearObject.get());

    lookFrom({0.0, 0.0, 0.0});
    input->pick(50, 50, hits);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].object, nearObject.get());
    EXPECT_NEAR(hits[0].point.z, -2.5f, 1e-3f);
    EXPECT_EQ(hits[1].object, farObject.get());

    // Near the bottom edge the ray passes under the near box to the ground.
    input->pick(50, 99, hits);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].object, ground.get());
    EXPECT_NEAR(hits[0].point.y, -0.9f, 1e-3f);
    // Terrain cells by floor: -0.5 is in cell -1, -1.0 too (not -2).
    EXPECT_EQ(WorldInput::cellOfPoint(hits[0].point), glm::ivec2(0, -1));
    struct CellCase {
        float coordinate;
        int cell;
    };
    for (const CellCase& c :
         std::vector<CellCase>{{0.0f, 0}, {0.5f, 0}, {-0.5f, -1}, {-1.0f, -1}, {-1.5f, -2}, {3.0f, 3}}) {
        EXPECT_EQ(WorldInput::cellOfPoint({c.coordinate, 0.0f, c.coordinate}), glm::ivec2(c.cell, c.cell))
            << c.coordinate;
    }

    // Looking the other way nothing is hit but the ground under the eye.
    camera->setTarget({0.0, 0.0, 0.0}, glm::angleAxis(glm::pi<float>(), glm::vec3(0.0f, 1.0f, 0.0f)));
    input->pick(50, 50, hits);
    EXPECT_TRUE(hits.empty());

    // A view without area gives no ray and no NaN.
    world->viewResized(0, 0);
    input->pick(0, 0, hits);
    EXPECT_TRUE(hits.empty());
    EXPECT_TRUE(std::isfinite(world->getCustomProjection()->getAspectRatio()));
    // Back to a real size, the same pixel picks again.
    world->viewResized(100, 100);
    camera->setTarget({0.0, 0.0, 0.0}, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    input->pick(50, 50, hits);
    EXPECT_EQ(hits.size(), 2u);
}

TEST_F(WorldInputTest, LeftClickActivatesTheObjectUnderThePointer)
{
    auto object = std::make_shared<ClickObject>();
    object->focusable = true;
    Box box({0.0f, 0.0f, -3.0f}, {0.5f, 0.5f, 0.5f}, object.get());
    input->setPickTargets([&](std::vector<btCollisionObject*>& out) { out.push_back(&box.body); });
    lookFrom({0.0, 0.0, 0.0});

    EXPECT_EQ(input->mouseMoved(50, 50), WorldInput::kCursorHand);
    EXPECT_EQ(object->moves, 1);
    object->activatable = false;
    EXPECT_EQ(input->mouseMoved(50, 50), WorldInput::kCursorDefault);
    EXPECT_EQ(input->mouseMoved(0, 0), WorldInput::kCursorDefault);

    input->mouseDown(WorldInput::kLeftButton, 50, 50, 1);
    EXPECT_EQ(object->activations, 0);
    EXPECT_FALSE(input->mouseUp(WorldInput::kLeftButton, 50, 50, 1));
    EXPECT_EQ(object->activations, 1);
    EXPECT_EQ(object->lastOrigin.userId, 42);
    EXPECT_FALSE(object->lastOrigin.remote);
    EXPECT_TRUE(object->lastOrigin.userClick) << "the user's own click: the one that may open an address";
    EXPECT_NEAR(object->lastHit.z, -2.5f, 1e-3f);
    EXPECT_EQ(object->clicks, (std::vector<std::string>{"0 down", "0 up"}));
    // The focusable object takes the keyboard: key presses no longer move.
    EXPECT_EQ(input->keyboardFocus(), WorldInput::FOCUS_OBJECT);
    EXPECT_EQ(input->focusedObject(), object);
    input->keyDown(WorldInput::KEY_FORWARD);
    EXPECT_FALSE(input->keyHeld(WorldInput::KEY_FORWARD));

    // Typed keys go to the focused object; the wheel to the object under the pointer.
    zk::engine::KeyEvent typed;
    typed.type = zk::engine::KeyEvent::CHARACTER;
    typed.character = 'a';
    input->sendKeyEvent(typed);
    EXPECT_EQ(object->characters, std::vector<int>{'a'});
    EXPECT_EQ(input->mouseWheel(50, 50, 0, -3), WorldInput::kCursorDefault);
    EXPECT_EQ(object->wheel, glm::ivec2(0, -3));

    // Other buttons do not activate.
    input->mouseDown(1, 50, 50, 1);
    input->mouseUp(1, 50, 50, 1);
    EXPECT_EQ(object->activations, 1);

    // A click on nothing clears the focus; keys move again and typing reaches no object.
    input->mouseUp(WorldInput::kLeftButton, 0, 0, 1);
    EXPECT_EQ(input->keyboardFocus(), WorldInput::FOCUS_NONE);
    EXPECT_EQ(input->focusedObject(), nullptr);
    input->sendKeyEvent(typed);
    EXPECT_EQ(object->characters.size(), 1u);
    input->keyDown(WorldInput::KEY_FORWARD);
    EXPECT_TRUE(input->keyHeld(WorldInput::KEY_FORWARD));

    // A release in build mode ends it and still activates the object.
    world->setBuildMode(true);
    input->mouseUp(WorldInput::kLeftButton, 50, 50, 1);
    EXPECT_FALSE(world->buildMode());
    EXPECT_EQ(object->activations, 2);

    // A body whose object nobody owns any more is not activated.
    ClickObject loose;
    Box looseBox({0.0f, 0.0f, -2.0f}, {0.5f, 0.5f, 0.5f}, &loose);
    input->setPickTargets([&](std::vector<btCollisionObject*>& out) { out.push_back(&looseBox.body); });
    EXPECT_FALSE(input->mouseUp(WorldInput::kLeftButton, 50, 50, 1));
    EXPECT_EQ(loose.activations, 0);
    EXPECT_EQ(input->keyboardFocus(), WorldInput::FOCUS_NONE);
}

TEST_F(WorldInputTest, OtherUsersAvatarsArePickedAndClicked)
{
    zk::AvatarManager* avatars = world->remoteAvatarManager();
    ASSERT_NE(avatars, nullptr);
    // Bob stands 3 ahead, carol 6 ahead and 2 to the right; a wall behind both.
    struct Fixture {
        int session;
        const char* name;
        glm::vec3 feet;
    };
    const Fixture fixtures[] = {{7, "bob", {0.0f, -0.5f, -3.0f}}, {8, "carol", {2.0f, -0.5f, -6.0f}}};
    for (const Fixture& f : fixtures) {
        world->avatarAdd(f.session, f.name, 0, f.feet, glm::vec3(0.0f), 100 + f.session, "", "");
        const std::optional<zk::AvatarManager::AvatarState> state = avatars->getAvatar(f.session);
        ASSERT_TRUE(state && state->object) << f.name;
        state->object->setMesh(std::make_unique<worldtest::BoxMesh>(0.5f));
        state->object->setAvatarPosition(f.feet, 0.0f, 0.0f);
    }
    const auto avatarObject = [&](int session) { return avatars->getAvatar(session)->object.get(); };
    auto behind = std::make_shared<ClickObject>();
    Box wall({0.0f, 0.0f, -12.0f}, {5.0f, 5.0f, 0.5f}, behind.get());
    input->setPickTargets([&](std::vector<btCollisionObject*>& out) { out.push_back(&wall.body); });
    lookFrom({0.0, 0.0, 0.0});

    std::vector<Physics::PickingResult> hits;
    input->pick(50, 50, hits);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].object, avatarObject(7));
    EXPECT_NEAR(hits[0].point.z, -2.5f, 1e-3f);
    EXPECT_EQ(hits[1].object, behind.get());

    // Carol: the ray through her middle from the eye.
    const glm::vec3 carol(2.0f, 0.0f, -6.0f);
    int carolX = -1;
    for (int x = 50; x < 100 && carolX < 0; ++x) {
        input->pick(x, 50, hits);
        if (!hits.empty() && hits[0].object == avatarObject(8))
            carolX = x;
    }
    ASSERT_GE(carolX, 0) << "carol is seen right of the middle";
    // The oblique ray meets her box on its front or its left side.
    EXPECT_LE(std::abs(hits[0].point.x - carol.x), 0.5f + 1e-3f);
    EXPECT_LE(std::abs(hits[0].point.z - carol.z), 0.5f + 1e-3f);

    // A left click on bob activates his avatar (the click is for his
    // user, not an object click) and takes no keyboard focus.
    EXPECT_FALSE(input->mouseUp(WorldInput::kLeftButton, 50, 50, 1));
    EXPECT_EQ(behind->activations, 0);
    EXPECT_EQ(input->keyboardFocus(), WorldInput::FOCUS_NONE);

    // Bob leaves: the ray goes through to the wall; carol is still there.
    world->avatarDelete(7);
    input->pick(50, 50, hits);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].object, behind.get());
    input->pick(carolX, 50, hits);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].object, avatarObject(8));

    // Picks keep the avatars they met alive while their hits are used.
    input->pick(carolX, 50, hits);
    const std::weak_ptr<zkobjects::AvatarObject> held = avatars->getAvatar(8)->object;
    world->avatarDelete(8);
    EXPECT_FALSE(held.expired()) << "the last pick holds it";
    input->pick(carolX, 50, hits);
    EXPECT_TRUE(held.expired());
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].object, behind.get());
}

// A page over the view: opaque on its left half, see-through on the right.
class HalfOverlay final : public zk::IWebOverlay {
public:
    explicit HalfOverlay(std::vector<std::string>& log) : log_(log) {}
    void render() override {}
    void resize(int, int) override {}
    int alphaAt(int x, int) const override { return x < 50 ? 255 : 0; }
    void sendMouseDown(int button, int x, int, int) override { add("down", button, x); }
    void sendMouseUp(int button, int x, int, int) override { add("up", button, x); }
    int sendMouseMoved(int, int) override { return 7; }
    int sendMouseWheel(int, int, int, int) override { return 8; }
    void sendKeyEvent(const zk::engine::KeyEvent& event) override { add("key", event.character, 0); }

private:
    void add(const char* what, int a, int b)
    {
        log_.push_back(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b));
    }
    std::vector<std::string>& log_;
};

TEST_F(WorldInputTest, OverlayTakesPressesOnItsOpaquePixels)
{
    std::vector<std::string> overlayLog;
    world->setWebOverlayFactory([&](zkdeviceinterface::Device*, const std::string&, int, int) {
        return std::make_unique<HalfOverlay>(overlayLog);
    });
    world->setWebViewUrl("https://example.invalid/hud");
    ASSERT_NE(world->webOverlay(), nullptr);
    auto object = std::make_shared<ClickObject>();
    // Wide enough to lie behind both halves of the view.
    Box box({0.0f, 0.0f, -3.0f}, {3.0f, 0.5f, 0.5f}, object.get());
    input->setPickTargets([&](std::vector<btCollisionObject*>& out) { out.push_back(&box.body); });
    lookFrom({0.0, 0.0, 0.0});

    // Opaque: the press reaches the overlay and, as a press, the object;
    // the release goes to the overlay only.
    input->mouseDown(WorldInput::kLeftButton, 40, 50, 1);
    EXPECT_EQ(input->keyboardFocus(), WorldInput::FOCUS_OVERLAY);
    EXPECT_TRUE(input->mouseUp(WorldInput::kLeftButton, 40, 50, 1));
    EXPECT_EQ(overlayLog, (std::vector<std::string>{"down 0 40", "up 0 40"}));
    EXPECT_EQ(object->clicks, std::vector<std::string>{"0 down"});
    EXPECT_EQ(object->activations, 0);

    // The overlay has the keys: key presses do not move, typing goes to the page,
    // releases still release.
    input->keyDown(WorldInput::KEY_FORWARD);
    EXPECT_FALSE(input->keyHeld(WorldInput::KEY_FORWARD));
    zk::engine::KeyEvent typed;
    typed.character = 'x';
    input->sendKeyEvent(typed);
    EXPECT_EQ(overlayLog.back(), "key 120 0");
    EXPECT_EQ(input->mouseMoved(40, 50), 7);
    EXPECT_EQ(input->mouseWheel(40, 50, 0, 1), 8);

    // See-through: the click goes to the object behind and clears the focus.
    overlayLog.clear();
    input->mouseDown(WorldInput::kLeftButton, 60, 50, 1);
    EXPECT_EQ(input->keyboardFocus(), WorldInput::FOCUS_NONE);
    EXPECT_FALSE(input->mouseUp(WorldInput::kLeftButton, 60, 50, 1));
    EXPECT_TRUE(overlayLog.empty());
    EXPECT_EQ(object->activations, 1);

    // A page that goes while it has the keys gives them back.
    input->mouseDown(1, 10, 10, 1);
    EXPECT_EQ(input->keyboardFocus(), WorldInput::FOCUS_OVERLAY);
    world->setWebViewUrl("");
    EXPECT_FALSE(input->mouseUp(1, 10, 10, 1));
    input->keyDown(WorldInput::KEY_FORWARD);
    EXPECT_TRUE(input->keyHeld(WorldInput::KEY_FORWARD));
}

TEST_F(WorldInputTest, PermissionsOfEveryUserAndTheLocalUser)
{
    input->setPermissions({{0, "eminent"}, {42, "build"}, {7, "speak"}, {42, "Build2"}});
    struct Case {
        const char* name;
        bool held;
    };
    for (const Case& c : std::vector<Case>{
             {"eminent", true}, {"build", true}, {"Build2", true}, {"speak", false}, {"Build", false}, {"", false}})
        EXPECT_EQ(input->hasPermission(c.name), c.held) << c.name;
    // A new list replaces the old one.
    input->setPermissions({{7, "build"}});
    EXPECT_FALSE(input->hasPermission("build"));
    EXPECT_FALSE(input->hasPermission("eminent"));
}

// The front end's path: the world's own key methods, the frame loop's clock
// and physics step.
double frameSeconds = 100.0;
double frameMonotonic()
{
    return frameSeconds;
}
std::int64_t frameUtc()
{
    return 1700000000;
}

class WorldInputFrameTest : public worldtest::WorldTest {};

TEST_F(WorldInputFrameTest, KeysThroughTheWorldMoveTheAvatarInFrames)
{
    World::Options options;
    options.startObjectPath = false;
    options.clocks = CTiming::Clocks{&frameMonotonic, &frameUtc};
    World& w = makeWorld(options);
    w.getPhysics()->setGravity(false);
    const auto runFrames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            frameSeconds += 1.0 / 60.0;
            w.render();
        }
    };
    runFrames(30);
    const glm::vec3 start = w.getPhysics()->getPositionInternal();
    w.keyDown(WorldInput::KEY_FORWARD);
    runFrames(60);
    w.keyUp(WorldInput::KEY_FORWARD);
    runFrames(30);
    const glm::vec3 moved = w.getPhysics()->getPositionInternal() - start;
    EXPECT_NEAR(moved.z, -0.3f, 0.02f);
    EXPECT_NEAR(moved.x, 0.0f, 1e-4f);

    // Build mode holds the avatar still.
    w.setBuildMode(true);
    w.keyDown(WorldInput::KEY_FORWARD);
    const glm::vec3 held = w.getPhysics()->getPositionInternal();
    runFrames(30);
    EXPECT_NEAR(glm::length(w.getPhysics()->getPositionInternal() - held), 0.0f, 1e-5f);
    w.keyUp(WorldInput::KEY_FORWARD);
    w.setBuildMode(false);

    // Turning right through the world's view rotation.
    const float yaw = w.yaw();
    w.keyDown(WorldInput::KEY_RIGHT);
    runFrames(60);
    w.keyUp(WorldInput::KEY_RIGHT);
    EXPECT_GT(w.yaw(), yaw + 50.0f);

    // Mouse look turns the view in the next frame, by the sign it is given.
    const float beforeLook = w.yaw();
    w.mouseLook(50.0, 0.0);
    runFrames(1);
    EXPECT_GT(w.yaw(), beforeLook);

    w.setPermissions({{0, "build"}});
    EXPECT_TRUE(w.hasPermission("build"));
}

} // namespace
