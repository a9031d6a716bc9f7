// One frame of the world through the recording device: the passes in the
// device's order with what the world draws in each, the profiler's scopes,
// the scene record, the view distance, the lights and the frame-time graph.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/input/MouseInputFilter.h"
#include "engine/lights/Light.h"
#include "engine/scene/Scene.h"
#include "foundation/ConfigFile.h"
#include "objects/physics/Physics.h"
#include "tests/world/WorldTestSupport.h"
#include "world/FrameTimeIndicator.h"

namespace {

using worldtest::WorldTest;

// A frame clock the test moves: seconds since boot.
World::Options steppedClock()
{
    // With these options world time moves only when a test changes ManualClock::seconds. That
    // value is static and outlives a test, so the tests here that use these options set it before
    // they make their world.
    World::Options options;
    options.startObjectPath = false;
    options.clocks = worldtest::ManualClock::clocks();
    return options;
}

// Adds scene entries to the world fixture and holds both the entries and their registrations until
// the test ends, so that they can be let go in a set order.
class WorldFrameTest : public WorldTest {
protected:
    // Registers a logging entry in a scene layer at a place in view.
    void addSceneObject(zk::SceneLayer layer, const std::string& name, glm::vec3 position = {0.0f, 0.0f, -2.0f})
    {
        auto object = std::make_shared<worldtest::LoggingSceneObject>(log(), name);
        handles_.emplace_back(world->scene(), world->scene()->add(layer, object, position, 0.5f, 1e30f, false));
        objects_.push_back(object);
    }

    // A second owner for each entry, so an entry lives at least until TearDown whatever the scene
    // itself holds.
    std::vector<std::shared_ptr<worldtest::LoggingSceneObject>> objects_;
    std::vector<zk::SceneObjectHandle> handles_;

    void TearDown() override
    {
        // The handles belong to the scene of the fixture's world, so they go first, while that
        // world and the entries they register are still there. The base class tears down last.
        handles_.clear();
        objects_.clear();
        WorldTest::TearDown();
    }
};

// The calls of one frame that show the pass order: the world's own pieces
// and the device's frame steps.
std::vector<std::string> passTrace(const zktest::CallLog& log)
{
    std::vector<std::string> trace;
    for (const zktest::RecordedCall& call : log.calls()) {
        const std::string& n = call.name;
        // Searching backwards from position 0 can match at position 0 only, so each of these rfind
        // tests means "starts with". Frame steps and renderFrame are traced by name alone, because
        // their arguments are checked elsewhere or not at all; other calls carry theirs, so
        // setBlending with the argument 1 becomes "setBlending 1".
        if (n.rfind("frame.", 0) == 0 || n.rfind("object.", 0) == 0 || n.rfind("own.", 0) == 0 ||
            n.rfind("avatars.render", 0) == 0 || n.rfind("tools.render", 0) == 0 || n.rfind("terrain.render", 0) == 0 ||
            n == "sky.render" || n == "renderFrame" || n == "set2DProjection" || n == "set3DProjection" ||
            n == "setBlending" || n.rfind("overlay.render", 0) == 0)
            trace.push_back(call.args.empty() || n == "renderFrame" || n.rfind("frame.", 0) == 0 ? n
                                                                                                 : n + " " + call.args);
    }
    return trace;
}

// Fills each pass with something that logs, renders once and compares the whole trace as one list,
// so a missing, extra or moved call fails the test.
TEST_F(WorldFrameTest, AFrameRunsThePassesInTheDeviceOrderWithTheWorldsPiecesInEach)
{
    device.setProvidesSky(true);
    // The frame's clock stands still: with the real one, the frame's step is
    // however long the set-up took, and a step of a tenth of a second already
    // moves the avatar and its camera (physics, view distance easing) so far
    // that the objects two metres ahead leave the view.
    worldtest::ManualClock::seconds = 100.0;
    World& w = makeWorld(steppedClock());
    w.reset();
    // The recording pieces and factories are in place before the settings that ask for terrain and
    // an overlay are applied, so that what the world makes for those settings writes to the log.
    w.setAvatarManager(std::make_unique<worldtest::RecordingAvatars>(log()));
    w.setBuildTools(std::make_unique<worldtest::RecordingBuildTools>(log()));
    w.setTerrainFactory(worldtest::recordingTerrainFactory(log()));
    w.setWebOverlayFactory(worldtest::recordingOverlayFactory(log()));
    w.setLocalUser(5, "Tester");
    w.setWorldSettings({{"terrain", "1"}, {"sky", "1"}, {"web_overlay", "https://example.invalid/hud"}});
    w.reloadWorldSettings();
    // From behind, the own avatar is in the picture. In first person its entries are missing from
    // the trace, as the next test checks.
    w.setCameraMode(World::CAMERA_BEHIND);
    for (int layer = 0; layer < zk::kSceneLayerCount; ++layer)
        addSceneObject(static_cast<zk::SceneLayer>(layer), "layer" + std::to_string(layer));
    // In build mode the layer entries are expected to log renderDesignMode, and the build tools
    // add their two calls after the last layer.
    w.setBuildMode(true);

    zktiming::Timer timer;
    // Set-up also writes to the log, so it is emptied here to leave only the calls of the one
    // frame below.
    log().clear();
    {
        // The timer collects scopes while this object lives. The block ends before the timer is
        // read, so exactly one render is measured.
        zktiming::TimerScope scope(&timer);
        w.render();
    }
    // The 2D projection is entered twice: for the name tags, after which 3D is set again for the
    // remaining layers, and at the end for the overlay. The overlay draws with blending 2, and 1
    // is set again before the frame is presented.
    const std::vector<std::string> expected = {
        "renderFrame",
        "frame.camera",
        "object.renderDesignMode layer0",
        "terrain.render",
        "object.renderDesignMode layer1",
        "frame.backgroundView",
        "sky.render sky#1",
        "frame.fullView",
        "setBlending 1",
        "own.setAvatarPosition Tester 0.000000 0.000000",
        "own.render Tester",
        "avatars.renderAll",
        "set2DProjection",
        "own.renderName Tester",
        "avatars.renderNames",
        "set3DProjection",
        "object.renderDesignMode layer2",
        "object.renderDesignMode layer3",
        "object.renderDesignMode layer4",
        "tools.renderNewObjects",
        "tools.renderSelectionBoxes",
        "set2DProjection",
        "setBlending 2",
        "overlay.render https://example.invalid/hud",
        "setBlending 1",
        "frame.present",
    };
    EXPECT_EQ(passTrace(log()), expected);
    EXPECT_EQ(worldtest::scopeNames(timer),
              (std::vector<std::string>{"World render", "Update simulation", "Render frame", "Update scene",
                                        "Render layer opaque 1", "Render layer opaque 2", "Render layer background",
                                        "Render layer transparencies", "Render layer 2D"}));
    ASSERT_NE(log().last("renderFrame"), nullptr);
}

// No camera mode is set here, so the world's starting view is the one tested. The avatar manager
// and the local user are both present, which means that missing entries come from the view and the
// visibility switch and not from missing pieces.
TEST_F(WorldFrameTest, FirstPersonFramesHideTheOwnAvatarAndAHiddenCrowdDrawsNoNames)
{
    World& w = makeWorld();
    w.reset();
    w.setAvatarManager(std::make_unique<worldtest::RecordingAvatars>(log()));
    w.setLocalUser(5, "Tester");
    w.reloadWorldSettings();
    w.setAvatarsVisible(false);
    log().clear();
    w.render();
    const std::vector<std::string> trace = passTrace(log());
    // The two prefixes cover more than drawing: even own.setAvatarPosition must not appear, nor
    // any call for names.
    for (const std::string& entry : trace) {
        EXPECT_EQ(entry.rfind("own.", 0), std::string::npos) << entry;
        EXPECT_EQ(entry.rfind("avatars.", 0), std::string::npos) << entry;
    }
    EXPECT_EQ(log().count("sky.render"), 0u) << "no sky and no skybox: an empty background pass";
}

TEST_F(WorldFrameTest, TheSceneRecordCarriesCameraLightAndFog)
{
    World& w = makeWorld();
    w.reset();
    // Fog and light are expected to take effect without reloadWorldSettings, which the terrain,
    // sky and overlay test does call.
    w.setWorldSettings(
        {{"fog_mode", "linear"}, {"fog_begin", "2"}, {"fog_end", "9"}, {"worldlight_ambient", "0.5 0.25 1"}});
    w.render();
    const zktest::RecordedCall* frame = log().last("renderFrame");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->args, "0, 3, 1") << "no point lights, linear fog, the world as handler";
    EXPECT_EQ(w.fogMode(), zkdeviceinterface::FOG_LINEAR);
    EXPECT_FLOAT_EQ(w.fogBegin(), 2.0f);
    EXPECT_FLOAT_EQ(w.fogEnd(), 9.0f);
    EXPECT_EQ(w.lightAmbient(), glm::vec3(0.5f, 0.25f, 1.0f)) << "gamma 1 device";
    // The eye stands 0.175 above the avatar's feet.
    EXPECT_NEAR(w.eyePosition().y - w.getPhysics()->getPosition().y, 0.175, 1e-9);
}

// Checks the easing formula, its time limit and the final snap to the target. The rows share one
// world, so each starts from the distance the previous one left.
TEST_F(WorldFrameTest, ViewDistanceEasesTowardsItsTargetUnlessAFrameTookASecond)
{
    worldtest::ManualClock::seconds = 100.0;
    World& w = makeWorld(steppedClock());
    w.setActive(false); // the automatic view distance keeps the target at 8
    // This frame runs before the first measurement, so that each row's step is exactly the time
    // the row adds to the clock.
    w.render();
    struct Row {
        double frameMilliseconds;
        bool eases;
    };
    // The limit is exclusive: 999 ms still eases and 1000 ms leaves the distance alone. A frame of
    // 0 ms has no time to ease in and changes nothing either.
    const Row rows[] = {{16.0, true}, {999.0, true}, {1000.0, false}, {2500.0, false}, {0.0, false}};
    for (const Row& row : rows) {
        const float before = w.viewDistance();
        worldtest::ManualClock::seconds += row.frameMilliseconds / 1000.0;
        w.render();
        // Each millisecond closes 0.0005 of the gap to 8. From 10, a frame of 16 ms closes 0.008
        // of the gap of 2 and gives 9.984; 999 ms closes just under half of it.
        const float expected = row.eases ? before + (8.0f - before) * static_cast<float>(0.0005 * row.frameMilliseconds)
                                         : before;
        // Closer than 0.01 to the target the distance becomes the target itself, so an eased 8.006
        // is expected as 8.
        EXPECT_NEAR(w.viewDistance(), std::fabs(8.0f - expected) < 0.01f ? 8.0f : expected, 1e-4)
            << row.frameMilliseconds << " ms";
    }
}

TEST_F(WorldFrameTest, TheAutomaticViewDistanceFollowsTheFrameRateOncePerSecond)
{
    struct Row {
        const char* what;
        double frameMilliseconds; // frames of one second
        float startTarget;
        bool active;
        float expectedTarget;
    };
    // Bounds from the preferences: 6 to 20 units, 25 to 30 frames.
    const Row rows[] = {
        {"slow: one unit nearer", 100.0, 10.0f, true, 9.0f},
        {"slow at the minimum: stays", 100.0, 6.0f, true, 6.0f},
        {"slow just above the minimum", 100.0, 6.5f, true, 6.5f},
        {"fast: one unit farther", 10.0, 10.0f, true, 11.0f},
        {"fast near the maximum: capped", 10.0, 19.5f, true, 20.0f},
        {"in between: unchanged", 1000.0 / 27.0, 10.0f, true, 10.0f},
        {"inactive: frozen", 100.0, 10.0f, false, 10.0f},
    };
    // At 100 ms a frame the rate is 10, below 25, and the target comes one unit nearer, but only
    // if the whole unit fits: 6.5 stays, since 5.5 would be under 6. At 10 ms the rate is 100,
    // above 30, and the step outwards is cut at the maximum, so 19.5 becomes 20 and not 20.5. A
    // rate of 27 lies between the bounds.
    for (const Row& row : rows) {
        worldtest::ManualClock::seconds = 500.0;
        // The accumulator is static and survives the world of the previous row. Without this call,
        // time and frames counted there would run into this row's second.
        World::resetFpsAccumulator();
        World& w = makeWorld(steppedClock());
        w.reset();
        w.setActive(row.active);
        // The starting target through the world's own setting route.
        w.worldSettings().set("override_visibility", std::to_string(static_cast<int>(row.startTarget * 10)));
        // The setting holds tenths of a unit: 19.5 is written as "195" and has to read back as
        // 19.5 before the row starts.
        ASSERT_FLOAT_EQ(w.targetViewDistance(), row.startTarget) << row.what;
        gui().clear();
        // The world writes an "fps" line when its second is over, so the loop stops at the first
        // one; the gui is cleared beforehand so that an older line can't end it early. A second
        // takes about 100 frames at 10 ms, and the limit of 2000 only ends the loop for a world
        // that never reports.
        for (int frames = 0; gui().lines("fps").empty() && frames < 2000; ++frames) {
            worldtest::ManualClock::seconds += row.frameMilliseconds / 1000.0;
            w.render();
        }
        ASSERT_EQ(gui().lines("fps").size(), 1u) << row.what;
        EXPECT_FLOAT_EQ(w.targetViewDistance(), row.expectedTarget) << row.what;
        // The reference w dies with the world here; the next row makes both anew.
        world.reset();
    }
}

TEST_F(WorldFrameTest, LightsBeyondTheViewDistanceAreDroppedAndTheRestComeNearestFirst)
{
    worldtest::ManualClock::seconds = 100.0;
    World& w = makeWorld(steppedClock());
    // The first frame settles the eye and the view distance. The clock then stands still, so the
    // second frame measures the lights against the same values.
    w.render();
    const glm::dvec3 eye = w.eyePosition();
    const float reach = w.viewDistance();
    struct Row {
        float distance;
        bool kept;
    };
    // The distances are out of order on purpose of the sorting check, and the one exactly at the
    // view distance must stay while 0.001 more is dropped.
    const Row rows[] = {{2.0f, true}, {reach, true}, {reach + 0.001f, false}, {0.5f, true}, {reach * 3, false}};
    std::vector<std::unique_ptr<zk::engine::Light>> lights;
    for (const Row& row : rows) {
        auto light = std::make_unique<zk::engine::Light>(zk::engine::LIGHT_TYPE_POINT);
        light->setPosition(glm::vec3(eye) + glm::vec3(row.distance, 0.0f, 0.0f));
        light->setDiffuse(1.0f, 1.0f, 1.0f);
        // The world is given a plain pointer; the vector stays the owner.
        w.addLight(light.get());
        lights.push_back(std::move(light));
    }
    w.render();
    const auto& frameLights = w.frameLights();
    ASSERT_EQ(frameLights.size(), 3u);
    EXPECT_NEAR(frameLights[0].position.x - eye.x, 0.5, 1e-4);
    EXPECT_NEAR(frameLights[1].position.x - eye.x, 2.0, 1e-4);
    EXPECT_NEAR(frameLights[2].position.x - eye.x, reach, 1e-4);
    // The first number of the recorded arguments is the count of lights, a single digit here.
    EXPECT_EQ(log().last("renderFrame")->args.substr(0, 1), "3");
    // The vector is destroyed at the end of this test body, before the fixture's world, so the
    // lights are taken out of the world first. The next frame must then build an empty list
    // instead of keeping the last one.
    for (const auto& light : lights)
        w.removeLight(light.get());
    w.render();
    EXPECT_TRUE(w.frameLights().empty());
}

TEST_F(WorldFrameTest, MouseLookTurnsTheViewAndPitchStaysWithinAQuarterTurn)
{
    worldtest::ManualClock::seconds = 100.0;
    World& w = makeWorld(steppedClock());
    w.render();
    // With a single sample a movement is expected to reach the view whole in the next frame, so
    // 100 counts turn it by 100 times the mouse speed.
    w.mouseFilter().setSampleCount(1);
    w.mouseFilter().mouseMoved(100.0, 2000.0);
    worldtest::ManualClock::seconds += 0.016;
    w.render();
    EXPECT_NEAR(w.yaw(), 100.0 * w.mouseSpeed(), 1e-3);
    EXPECT_FLOAT_EQ(w.pitch(), 90.0f);
    w.setBuildMode(true);
    // The pitch starts at its upper limit of 90 and has to pass the lower one, hence twice the
    // earlier movement.
    w.mouseFilter().mouseMoved(-50.0, -4000.0);
    worldtest::ManualClock::seconds += 0.016;
    w.render();
    EXPECT_FLOAT_EQ(w.pitch(), -90.0f) << "mouse look still turns the view in build mode";
}

TEST_F(WorldFrameTest, TheFrameTimeGraphIsMadeOnceAndFedWhileShown)
{
    ConfigFile* preferences = ConfigFile::standardConfig();
    preferences->setBool("show_performance_indicators", true);
    worldtest::ManualClock::seconds = 100.0;
    World& w = makeWorld(steppedClock());
    // The world took the preference in when it was made, so switching it off now doesn't stop the
    // graph from appearing in the first frame. The configuration is shared, and later worlds
    // should not see the change.
    preferences->setBool("show_performance_indicators", false);
    EXPECT_EQ(w.frameTimeIndicator(), nullptr);
    w.render();
    ASSERT_NE(w.frameTimeIndicator(), nullptr);
    EXPECT_EQ(w.frameTimeIndicator()->nextBar(), 1);
    EXPECT_EQ(log().count("drawPrimitive"), 1u) << "the graph's 800 vertices";
    EXPECT_EQ(log().last("drawPrimitive")->args, "2, 0, 800");

    // Only this call makes the running world see that the preference is off. The graph object must
    // survive it with its position unchanged.
    w.reloadSettings(preferences);
    zk::util::FrameTimeIndicator* graph = w.frameTimeIndicator();
    w.render();
    EXPECT_EQ(w.frameTimeIndicator(), graph) << "kept while switched off";
    EXPECT_EQ(graph->nextBar(), 1) << "neither fed";
    EXPECT_EQ(log().count("drawPrimitive"), 1u) << "nor drawn";
}

TEST_F(WorldFrameTest, DebugTextComesAndGoesWithItsPreference)
{
    ConfigFile* preferences = ConfigFile::standardConfig();
    World& w = makeWorld();
    // Two rounds show that the text can be made again after it was dropped, and that
    // reloadSettings does both without a frame being rendered.
    for (bool shown : {true, false, true, false}) {
        preferences->setBool("show_debug_text", shown);
        w.reloadSettings(preferences);
        EXPECT_EQ(w.debugText() != nullptr, shown);
    }
    preferences->setBool("show_debug_text", false);
}

} // namespace

namespace {

// The placeholder mesh is shared by the whole process; a world that goes
// takes it along when it was made with the world's device, so the device
// has no buffer left when the front end releases it after the last world.
TEST_F(WorldFrameTest, TheWorldTakesThePlaceholderOfItsDeviceAlong)
{
    struct Case {
        const char* name;
        bool madeWithWorldDevice;
    };
    const Case cases[] = {{"placeholder of the world's device", true}, {"placeholder of another device", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case and gone at the end of it, so nothing of it may remain in the
        // shared placeholder by then.
        zktest::RecordingDevice other;
        makeWorld();
        zkdeviceinterface::Device* maker = c.madeWithWorldDevice ? static_cast<zkdeviceinterface::Device*>(&device)
                                                                 : static_cast<zkdeviceinterface::Device*>(&other);
        // The first request with a device makes the shared mesh on that device. A request with a
        // null device, as used further down, only tells whether a mesh exists.
        ASSERT_NE(CSimplePlaceHolderMesh::instance(maker), nullptr);
        ASSERT_EQ(maker->liveObjectCount(), 1u);
        world.reset();
        // This holds in both cases: either the world took the mesh along, or its device never held
        // one.
        EXPECT_EQ(device.liveObjectCount(), 0u);
        EXPECT_EQ(CSimplePlaceHolderMesh::instance(nullptr) != nullptr, !c.madeWithWorldDevice);
        // In the second case the mesh still has its buffer on the other device, which is destroyed
        // at the end of this round, so it has to be released before that.
        CSimplePlaceHolderMesh::releaseInstance();
        EXPECT_EQ(other.liveObjectCount(), 0u);
    }
}

} // namespace
