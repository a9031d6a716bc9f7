// The world server's settings: every key World reads, decoded with its
// default and its fallback for bad values, the listeners that apply keys at
// once, the full pass, and the addresses the client agrees to fetch.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/constants.hpp>

#include "foundation/ConfigFile.h"
#include "objectpath/ObjectPath.h"
#include "objectpath/textures/FileTextureManager.h"
#include "objects/ActionInterpreter.h"
#include "objects/StandardObject.h"
#include "objects/StandardObjectServices.h"
#include "objects/terrain/TerrainObject.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/world/WorldTestSupport.h"
#include "world/ObjectTerrain.h"
#include "world/UrlPolicy.h"
#include "world/WorldSky.h"

namespace {

using worldtest::WorldTest;
using Settings = std::map<std::string, std::string>;

// Feeds a world server's settings into a world and checks what the world makes of them. Listeners
// registered by reset apply a key as soon as it is set, while reloadWorldSettings does the full
// pass that builds terrain, ground and avatar and greets the user. The fixture's enter() takes
// these steps in the order they need. Where a table holds settings, each row gets its own world,
// ended by a TearDown called by hand. The last fixture serves avatar lists over local HTTP and
// draws frames until a loader thread has delivered one.
constexpr double kGamma = 2.2;
// Expected when the objectpath key is absent, empty or not a full http or https address.
constexpr const char* kDefaultObjectPath = "http://objects.quelora.invalid/zkbuild/";

// Gives the expected value of a colour component after the gamma step: 0.5 becomes about 0.218,
// while 0 and 1 stay as they are.
double raised(double value)
{
    return std::pow(value, kGamma);
}

class WorldSettingsTest : public WorldTest {
protected:
    // A reset world on a gamma-2.2 device with a recording terrain.
    World& enter(const Settings& settings, bool fullPass = false)
    {
        // A test may enter several worlds in turn, and the checks count log entries and compare
        // whole lists of lines, so traces of the previous world have to go first.
        log().clear();
        gui().clear();
        terrain.reset();
        // Has to be set before a colour is decoded, because the decoded values depend on the
        // device's gamma.
        device.setGamma(static_cast<float>(kGamma));
        World::Options options = quietOptions();
        options.clocks = worldtest::ManualClock::clocks();
        World& w = makeWorld(options);
        w.setLocalUser(12, "Tester");
        w.setAvatarManager(std::make_unique<worldtest::RecordingAvatars>(log()));
        w.setTerrainFactory(worldtest::recordingTerrainFactory(log(), &terrain));
        // Must come before the settings. Reset clears the stored settings and registers the
        // listeners, so in the other order the keys would be lost.
        w.reset();
        w.setWorldSettings(settings);
        // Without the full pass a test sees only what the listeners do by themselves.
        if (fullPass)
            w.reloadWorldSettings();
        return w;
    }

    // Filled by the recording factory when the world makes its terrain, and emptied by enter() so
    // that a terrain from an earlier row is not taken for the new one.
    std::shared_ptr<worldtest::RecordingTerrain> terrain;
};

// One value read back from the world after the settings were applied.
struct Row {
    Settings settings;
    // A function and not a value, because the table is written before the world it reads from
    // exists.
    std::function<double(World&)> read;
    double expected;
    const char* what;
};

double nearPlane(World& w)
{
    return w.getDefaultProjection()->getNearPlane();
}
double farPlane(World& w)
{
    return w.getDefaultProjection()->getFarPlane();
}
// The projection gives the angle in radians, while the setting is in degrees.
double fovDegrees(World& w)
{
    return w.getDefaultProjection()->getFov() * 180.0 / glm::pi<double>();
}

TEST_F(WorldSettingsTest, ListenerKeysDecodeWithDefaultsAndFallbacks)
{
    const auto fogRed = [](World& w) { return double(w.fogColor().r); };
    // Green tells the two colour fallbacks apart: a missing colour is white and an unreadable one
    // is red, and both have a red component of 1.
    const auto fogGreen = [](World& w) { return double(w.fogColor().g); };
    const auto ambient = [](World& w) { return double(w.lightAmbient().r); };
    // Makes a reader for one axis, 0 to 2. The direction is the position negated and scaled to
    // length one, so 0 2 0 gives -1 on axis 1. A zero position has no direction, and 1e39 does not
    // fit a float, so both fall back to the default.
    const auto direction = [](int axis) { return [axis](World& w) { return double(w.lightDirection()[axis]); }; };
    // Numbers are read from the start of the text and the rest is ignored, so 0.5abc gives 0.5,
    // while abc has no number and takes the default. The two planes are judged as a pair: near 2
    // with far 1 puts the far plane back to 40. A flag changes only on a proper 0 or 1, so no
    // leaves flying allowed. Visibility is in tenths, so 75 gives 7.5, and 100000 is held at 20.
    const Row rows[] = {
        // camera
        {{{"fov", "50"}}, nearPlane, 0.03, "near plane default"},
        {{{"fov", "50"}}, farPlane, 40.0, "far plane default"},
        {{{"nearplane", "0.5abc"}}, nearPlane, 0.5, "trailing text ignored"},
        {{{"nearplane", "-1"}}, nearPlane, 0.03, "a plane behind the eye: defaults"},
        {{{"nearplane", "2"}, {"farplane", "1"}}, farPlane, 40.0, "far before near: defaults"},
        {{{"farplane", "120"}}, farPlane, 120.0, "far plane"},
        {{{"fov", "abc"}}, fovDegrees, 50.0, "fov of letters"},
        {{{"fov", "0"}}, fovDegrees, 50.0, "fov without width"},
        {{{"fov", "200"}}, fovDegrees, 50.0, "fov past a half turn"},
        {{{"fov", "90"}}, fovDegrees, 90.0, "fov"},
        // fog
        {{{"fog_mode", "linear"}}, [](World& w) { return double(w.fogMode()); }, 3, "linear"},
        {{{"fog_mode", "Linear"}}, [](World& w) { return double(w.fogMode()); }, 0, "case sensitive"},
        {{{"fog_mode", "exp"}}, [](World& w) { return double(w.fogMode()); }, 1, "exp"},
        {{{"fog_mode", "exponential"}}, [](World& w) { return double(w.fogMode()); }, 1, "exponential"},
        {{{"fog_mode", "exp2"}}, [](World& w) { return double(w.fogMode()); }, 2, "exp2"},
        {{{"fog_mode", "exponential2"}}, [](World& w) { return double(w.fogMode()); }, 2, "exponential2"},
        {{{"fog_mode", "none"}}, [](World& w) { return double(w.fogMode()); }, 0, "none"},
        {{{"fog_begin", "3.5"}}, [](World& w) { return double(w.fogBegin()); }, 3.5, "fog begin"},
        {{{"fog_end", "x"}}, [](World& w) { return double(w.fogEnd()); }, 0.0, "fog end of letters"},
        {{{"fog_density", "0.25"}}, [](World& w) { return double(w.fogDensity()); }, 0.25, "fog density"},
        {{{"fog_mode", "linear"}}, fogGreen, 1.0, "missing colour: white"},
        {{{"fog_color", "zz"}}, fogRed, 1.0, "unreadable colour: red"},
        {{{"fog_color", "zz"}}, fogGreen, 0.0, "unreadable colour: red, no green"},
        {{{"fog_color", "#00FF00"}}, fogGreen, 1.0, "hex colour"},
        {{{"fog_color", "80"}}, fogRed, raised(128.0 / 255.0), "grey, raised to the gamma"},
        // world light
        {{{"worldlight_ambient", "0.5 0.5 0.5"}}, ambient, raised(0.5), "gamma applied"},
        {{{"worldlight_ambient", "0.5 0.5 0.5"}, {"worldlight_srgb_colors", "0"}}, ambient, 0.5, "sRGB off"},
        {{{"worldlight_ambient", "0.5 0.5 0.5"}, {"worldlight_srgb_colors", "yes"}},
         ambient,
         raised(0.5),
         "only 0 turns the conversion off"},
        {{{"worldlight_ambient", "0.5 0.5"}}, ambient, 1.0, "two numbers: default"},
        {{{"worldlight_ambient", "-1 0 0.5"}}, ambient, 0.0, "negative component: none"},
        {{{"worldlight_diffuse", "0.25 1 1"}},
         [](World& w) { return double(w.lightDiffuse().r); },
         raised(0.25),
         "diffuse"},
        {{{"worldlight_specular", "0 0 0"}}, [](World& w) { return double(w.lightSpecular().b); }, 0.0, "specular"},
        {{{"worldlight_position", "0 2 0"}}, direction(1), -1.0, "negated, normalised"},
        {{{"worldlight_position", "0 0 0"}}, direction(1), -0.745356, "zero: the default direction"},
        {{{"worldlight_position", "abc"}}, direction(2), 0.596285, "letters: the default direction"},
        {{{"worldlight_position", "1e39 0 0"}}, direction(0), -0.298142, "overflow: the default direction"},
        // movement
        {{{"walk_speed", "abc"}}, [](World& w) { return w.walkSpeed(); }, 0.3, "walk speed of letters"},
        {{{"walk_speed", "1.5"}}, [](World& w) { return w.walkSpeed(); }, 1.5, "walk speed"},
        {{{"run_speed", "3x"}}, [](World& w) { return w.runSpeed(); }, 3.0, "run speed"},
        {{{"allow_flying", "0"}}, [](World& w) { return double(w.allowFlying()); }, 0, "no flying"},
        {{{"allow_flying", "no"}}, [](World& w) { return double(w.allowFlying()); }, 1, "not a boolean"},
        {{{"allow_passthrough", "0"}}, [](World& w) { return double(w.allowPassthrough()); }, 0, "no passthrough"},
        // visibility
        {{{"override_visibility", "0"}}, [](World& w) { return double(w.targetViewDistance()); }, 8.0, "0: unchanged"},
        {{{"override_visibility", "75"}}, [](World& w) { return double(w.viewDistance()); }, 7.5, "tenths"},
        {{{"override_visibility", "75"}}, [](World& w) { return double(w.targetViewDistance()); }, 7.5, "target too"},
        {{{"override_visibility", "100000"}},
         [](World& w) { return double(w.viewDistance()); },
         20.0,
         "held within the user's largest view distance"},
        {{{"override_visibility", "-5"}}, [](World& w) { return double(w.viewDistance()); }, 3.0, "negative"},
    };
    for (const Row& row : rows) {
        World& w = enter(row.settings);
        // The tolerance covers values stored as floats and the default direction, which is written
        // here with six decimals.
        EXPECT_NEAR(row.read(w), row.expected, 1e-4) << row.what;
        TearDown();
    }
}

TEST_F(WorldSettingsTest, VisibilityAndDebugMenuAlwaysReachTheBridge)
{
    // The first two lines expected below come from the reset inside enter(), the other two from
    // the settings. The value x is not a boolean, so the debug menu stays allowed and is sent as
    // 1.
    enter({{"override_visibility", "0"}, {"allow_debug_menu", "x"}});
    // Map order: the keys fire in sorted order.
    EXPECT_EQ(gui().lines(), (std::vector<std::string>{"visibility 0", "debugMenu 1", "debugMenu 1", "visibility 0"}));
    gui().clear();
    world->setWorldSettings({{"override_visibility", "100000"}, {"allow_debug_menu", "0"}});
    // The bridge gets the number as the server sent it, although the world holds its own view
    // distance to the user's largest.
    EXPECT_EQ(gui().lines(), (std::vector<std::string>{"debugMenu 0", "visibility 100000"}));
}

TEST_F(WorldSettingsTest, TheFullPassBuildsTerrainGroundAndAvatarAndWelcomesTheUser)
{
    struct Case {
        Settings settings;
        bool terrain;
        const char* ground; // null: no ground object; else its model
        const char* what;
    };
    // The ground object is left out in one case only, when there is terrain and no model is named.
    // With neither of them, a ground object with an empty model is still made.
    const Case cases[] = {
        {{}, false, "", "no terrain and no ground model: a ground object with an empty model"},
        {{{"terrain", "1"}}, true, nullptr, "terrain and no ground model: no ground"},
        {{{"terrain", "1"}, {"ground", "grass.rwx"}}, true, "grass.rwx", "terrain and a ground model"},
        {{{"ground", "sand"}}, false, "sand", "a ground model"},
    };
    for (const Case& c : cases) {
        World& w = enter(c.settings, true);
        EXPECT_EQ(w.getTerrainObject() != nullptr, c.terrain) << c.what;
        // Stops the test on a mismatch, because the lines below use the ground object.
        ASSERT_EQ(w.groundObject() != nullptr, c.ground != nullptr) << c.what;
        if (c.ground) {
            EXPECT_EQ(w.groundObject()->model(), c.ground) << c.what;
            // The ground is an object of its own and is not entered among the world's objects.
            EXPECT_FALSE(w.groundObject()->inWorld()) << c.what;
        }
        EXPECT_EQ(log().last("avatars.create")->args, "0 Tester 0") << c.what;
        // The log was cleared on entry, so this counts the reloads of this one pass.
        EXPECT_EQ(log().count("avatars.reload"), 1u) << c.what;
        EXPECT_EQ(gui().lines("chat"),
                  std::vector<std::string>{"chat [World]|Welcome to Nowhere, Tester|0,0,255|--n|0"})
            << c.what;
        TearDown();
    }
}

TEST_F(WorldSettingsTest, TerrainParametersAreHeldWithinTheirRanges)
{
    struct Case {
        Settings settings;
        zk::TerrainParameters expected;
    };
    // The selection width is held within 1 to 32, so 0 becomes 1 and 100 becomes 32, while letters
    // give the default of 10. A scale of 0 and an offset of letters also fall back, to 1.0 and
    // -0.02.
    const Case cases[] = {
        {{}, {1.0f, -0.02f, false, 10}},
        {{{"terrainscale", "2.5"}, {"terrainoffset", "0.5"}, {"terrain_reverse_diagonals", "1"}},
         {2.5f, 0.5f, true, 10}},
        {{{"terrain_max_selection_width", "0"}}, {1.0f, -0.02f, false, 1}},
        {{{"terrain_max_selection_width", "100"}}, {1.0f, -0.02f, false, 32}},
        {{{"terrain_max_selection_width", "abc"}}, {1.0f, -0.02f, false, 10}},
        {{{"terrainscale", "0"}, {"terrainoffset", "x"}}, {1.0f, -0.02f, false, 10}},
    };
    for (const Case& c : cases) {
        Settings settings = c.settings;
        settings["terrain"] = "1";
        // Every row uses the same far plane, so the value the terrain receives after loading can
        // be checked exactly.
        settings["farplane"] = "60";
        enter(settings, true);
        ASSERT_NE(terrain, nullptr);
        EXPECT_FLOAT_EQ(terrain->parameters.scale, c.expected.scale);
        EXPECT_FLOAT_EQ(terrain->parameters.offset, c.expected.offset);
        EXPECT_EQ(terrain->parameters.reverseDiagonals, c.expected.reverseDiagonals);
        EXPECT_EQ(terrain->parameters.maxSelectionWidth, c.expected.maxSelectionWidth);
        // The order matters as well as the number: the terrain is loaded first, then told the far
        // plane, once each.
        EXPECT_EQ(log().names("terrain."), (std::vector<std::string>{"terrain.load", "terrain.farPlane"}));
        EXPECT_EQ(log().last("terrain.farPlane")->args, std::to_string(60.0f));
        // A later far plane reaches the terrain too.
        world->worldSettings().set("farplane", "70");
        EXPECT_EQ(log().last("terrain.farPlane")->args, std::to_string(70.0f));
        terrain.reset();
        TearDown();
    }
}

TEST_F(WorldSettingsTest, AFarTerrainFillsOverFramesWithinItsBoundsAndFollowsTheAvatar)
{
    using zkobjects::TerrainObject;
    // Before, these two lines made 64 x 64 tiles, each with a triangle tree,
    // in the first frame.
    World& w = enter({{"terrain", "1"}, {"farplane", "5000"}});
    // An empty factory makes the world build its own ObjectTerrain in place of the recording one.
    // This works because enter() ran without the full pass, so no terrain had been made yet.
    w.setTerrainFactory({});
    w.reloadWorldSettings();
    auto* objectTerrain = dynamic_cast<zk::ObjectTerrain*>(w.getTerrainObject());
    ASSERT_NE(objectTerrain, nullptr);
    const TerrainObject& ground = *objectTerrain->object();
    // The reach counts tiles to either side of the user's own tile, so a reach of 3 would give a
    // side of 7 and 49 tiles.
    const std::size_t side = 2 * static_cast<std::size_t>(TerrainObject::regionTileReach()) + 1;
    const std::size_t bodySide = 2 * TerrainObject::kBodyTileReach + 1;
    // Integer division rounds down, and the extra frame makes the remainder. With 49 tiles at 10 a
    // frame it would be 4 + 1 = 5 frames.
    const std::size_t fillFrames = side * side / TerrainObject::kTilesMadePerFrame + 1;
    // Frames a twentieth of a second apart, so that the avatar's place follows a warp.
    const auto frame = [&] {
        worldtest::ManualClock::seconds += 0.05;
        w.render();
        return ground.terrain()->tileCount();
    };

    EXPECT_LE(frame(), TerrainObject::kTilesMadePerFrame) << "one frame's share";
    // Tiles are made from the user outwards, so the one underfoot exists after a single frame,
    // even though the region is far from full.
    EXPECT_NE(ground.terrain()->getTile(0, 0), nullptr) << "the user's tile first";
    for (std::size_t i = 0; i < fillFrames; ++i)
        frame();
    EXPECT_EQ(ground.terrain()->tileCount(), side * side) << "the region is held to what the machine allows";
    EXPECT_EQ(ground.tileBodyCount(), bodySide * bodySide) << "bodies only near the user";

    // Walking away releases the tiles and bodies left behind.
    w.warpAvatar({10000.0f, 1.0f, 0.0f});
    for (std::size_t i = 0; i < fillFrames; ++i) {
        // While the region moves, one more ring of tiles around it is allowed, hence two more on
        // each side length. The check stops the test at the first frame that breaks it, so a
        // lasting fault is not reported for every frame.
        ASSERT_LE(frame(), (side + 2) * (side + 2)) << i;
        ASSERT_LE(ground.tileBodyCount(), (bodySide + 2) * (bodySide + 2)) << i;
    }
    EXPECT_EQ(ground.terrain()->getTile(0, 0), nullptr);
    // Tiles are 32 units wide, so x = 10000 falls in tile 312. The cast cuts towards zero, which
    // is right here because x is positive.
    const int tileX = static_cast<int>(w.getViewPosition().x) / 32;
    // Shows that the warp has arrived. Otherwise the next check could look at a tile near the
    // start.
    EXPECT_GT(tileX, 300);
    EXPECT_NE(ground.terrain()->getTile(tileX, 0), nullptr);
    EXPECT_EQ(ground.tileBodyCount(), bodySide * bodySide);
}

TEST_F(WorldSettingsTest, WelcomeLineNameAndRecommendation)
{
    World& w = enter({{"welcome", "Hello there"}}, true);
    EXPECT_EQ(gui().lines("chat"), std::vector<std::string>{"chat [World]|Hello there|0,0,255|--n|0"});
    EXPECT_EQ(gui().lines("separator").size(), 1u);
    TearDown();

    World& named = enter({});
    // The name is given before the full pass because the pass writes the welcome line, which
    // includes the name.
    named.setName("Alpha");
    EXPECT_EQ(named.getName(), "Alpha");
    EXPECT_EQ(named.getVisibleName(), "Alpha");
    named.reloadWorldSettings();
    EXPECT_EQ(gui().lines("chat"), std::vector<std::string>{"chat [World]|Welcome to Alpha, Tester|0,0,255|--n|0"});
    TearDown();

    enter({{"recommend_per_pixel_lighting", "1"}}, true);
    // Asking for the system lines alone leaves out the welcome line that the same pass writes.
    const std::vector<std::string> chat = gui().lines("chat [System]");
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0],
              "chat [System]|Your Quelora quality settings are below the recommended minimum for this world. Consider "
              "making the following changes to improve your experience:\n\t - Use a renderer that supports per pixel "
              "lighting (like OpenGL with shaders or Direct3D 11)|255,0,0|--n|3");
    TearDown();

    // The capability has to be on the device before the world is entered, since the full pass
    // compares it with the recommendation.
    device.caps().set(zkdeviceinterface::DeviceCaps::PER_PIXEL_LIGHTING);
    enter({{"recommend_per_pixel_lighting", "1"}}, true);
    EXPECT_TRUE(gui().lines("chat [System]").empty()) << "the device offers per-pixel lighting";
    (void)w;
}

TEST_F(WorldSettingsTest, ObjectPathPasswordAndActionSwitches)
{
    struct Case {
        Settings settings;
        std::string objectPath;
    };
    // The scheme is matched whatever its case, but the address is kept as written, so HTTPS stays
    // in capitals. Other schemes, and an address without one, give the default.
    const Case cases[] = {
        {{}, kDefaultObjectPath},
        {{{"objectpath", ""}}, kDefaultObjectPath},
        {{{"objectpath", "http://example.invalid/objects/"}}, "http://example.invalid/objects/"},
        {{{"objectpath", "HTTPS://example.invalid/o/"}}, "HTTPS://example.invalid/o/"},
        {{{"objectpath", "file:///etc/"}}, kDefaultObjectPath},
        {{{"objectpath", "ftp://example.invalid/"}}, kDefaultObjectPath},
        {{{"objectpath", "example.invalid/objects/"}}, kDefaultObjectPath},
    };
    for (const Case& c : cases) {
        // Whatever is printed about a refused address is caught and dropped, which keeps it out of
        // the test output.
        testing::internal::CaptureStderr();
        World& w = enter(c.settings, true);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(w.getObjectPath()->getObjectPath(), c.objectPath);
        TearDown();
    }

    // These keys go to different places: the password to the object path, the other two to the
    // action interpreter of the services.
    World& w = enter({{"objectpassword", "s3cret"}, {"locked_materials", "1"}, {"default_sound_channel", "music"}},
                     true);
    EXPECT_EQ(w.getObjectPath()->getObjectPassword(), "s3cret");
    EXPECT_TRUE(w.services()->actionInterpreter().enableLockedMaterials());
    EXPECT_EQ(w.services()->actionInterpreter().defaultSoundChannel(), "music");
}

TEST_F(WorldSettingsTest, SkyAndSkybox)
{
    struct Case {
        Settings settings;
        bool sky;
        bool skybox;
        const char* what;
    };
    // When both are asked for, the dome wins and no skybox is made. Only 1 switches the sky on, so
    // the word true leaves it off and the skybox is shown.
    const Case cases[] = {
        {{{"skybox", "clouds"}}, false, true, "a skybox"},
        {{{"sky", "1"}}, true, false, "a sky dome"},
        {{{"sky", "1"}, {"skybox", "clouds"}}, true, false, "sky on: no skybox, a dome"},
        {{{"sky", "true"}, {"skybox", "clouds"}}, false, true, "sky not a boolean: off"},
        {{{"sky", "0"}}, false, false, "nothing"},
    };
    for (const Case& c : cases) {
        World& w = enter(c.settings);
        EXPECT_EQ(w.sky() != nullptr, c.sky) << c.what;
        EXPECT_EQ(w.skybox() != nullptr, c.skybox) << c.what;
        TearDown();
    }

    // Sky settings follow their listeners; the full pass leaves them alone.
    World& w = enter({});
    w.worldSettings().set("sky", "1");
    ASSERT_NE(w.sky(), nullptr);
    // Kept to show that the later steps update this sky and do not replace it. It must not be used
    // after the object path changes, because the sky is then made afresh.
    zk::WorldSky* sky = w.sky();
    w.worldSettings().set("sky_color1", "0 0 1");
    EXPECT_EQ(w.sky(), sky) << "the sky stays and is updated";
    // The components 0 and 1 are the same before and after the gamma step, so they can be compared
    // directly. Index 2 is blue.
    EXPECT_FLOAT_EQ(sky->settings().skyColor[0][2], 1.0f);
    EXPECT_FLOAT_EQ(sky->settings().skyColor[0][0], 0.0f);
    w.reloadWorldSettings();
    EXPECT_EQ(w.sky(), sky);
    // A new object path starts the sky afresh.
    w.worldSettings().set("objectpath", "http://example.invalid/other/");
    // Only its presence is checked, since a new sky may be given the address of the old one.
    EXPECT_NE(w.sky(), nullptr);
    w.worldSettings().set("sky", "0");
    EXPECT_EQ(w.sky(), nullptr);
}

TEST_F(WorldSettingsTest, SkyColoursFollowTheSrgbSwitchInWhateverOrderTheKeysArrive)
{
    using Steps = std::vector<std::pair<std::string, std::string>>;
    // With the switch on, as it is by default, 0.25 is raised to 2.2 and becomes about 0.047.
    const float linearBlue = std::pow(0.25f, static_cast<float>(kGamma));
    // With the switch off, the colour is raised to 1/2.2 instead, which gives about 0.533.
    const float brightenedBlue = std::pow(0.25f, 1.0f / static_cast<float>(kGamma));
    struct Case {
        // A list and not a map, because the order is what is tested and one row sets the same key
        // twice.
        Steps steps;
        float expected;
        const char* what;
    };
    // In the second row the switch arrives after the colour, so the colour has to be worked out
    // again from its setting. The third row switches there and back and must end at the plain
    // value, which fails if conversions are applied on top of each other.
    const Case cases[] = {
        {{{"sky", "1"}, {"sky_srgb_colors", "0"}, {"sky_color1", "0 0 0.25"}}, brightenedBlue, "switch first"},
        {{{"sky", "1"}, {"sky_color1", "0 0 0.25"}, {"sky_srgb_colors", "0"}}, brightenedBlue, "switch after"},
        {{{"sky", "1"}, {"sky_color1", "0 0 0.25"}, {"sky_srgb_colors", "0"}, {"sky_srgb_colors", "1"}},
         linearBlue,
         "switch back"},
    };
    for (const Case& c : cases) {
        World& w = enter({});
        // The keys are set one by one, since passing them as a map would apply them in sorted
        // order.
        for (const auto& [key, value] : c.steps)
            w.worldSettings().set(key, value);
        ASSERT_NE(w.sky(), nullptr) << c.what;
        EXPECT_NEAR(w.sky()->settings().skyColor[0][2], c.expected, 1e-5f) << c.what;
        TearDown();
    }
}

TEST_F(WorldSettingsTest, SkyboxFacesAreNamedFromTheBaseWithTheSwapRule)
{
    struct Case {
        Settings settings;
        std::vector<std::string> names; // sorted
    };
    const Case cases[] = {
        {{{"skybox", "sb"}}, {"sb_bk.jpg", "sb_bt.jpg", "sb_fr.jpg", "sb_lf.jpg", "sb_rt.jpg", "sb_up.jpg"}},
        {{{"skybox", "night"}, {"skybox_swaplr", "0"}, {"skybox_extension", "png"}},
         {"night_bk.png", "night_bt.png", "night_fr.png", "night_lf.png", "night_rt.png", "night_up.png"}},
    };
    for (const Case& c : cases) {
        // The base last: no faces of a half-applied setting are requested
        // (requests to an object path without threads keep their textures).
        Settings others = c.settings;
        // The base is taken out of the settings and set last, by which time the extension and the
        // swap switch are known and the faces are requested just once.
        const std::string base = others["skybox"];
        others.erase("skybox");
        World& w = enter(others);
        w.worldSettings().set("skybox", base);
        ASSERT_NE(w.skybox(), nullptr);
        std::vector<std::string> names;
        for (const FileTextureInfo& info : w.getTextureManager()->getTextureInfos())
            names.push_back(info.fileName);
        // The order in which the texture manager lists its entries does not matter, so the names
        // are sorted like those in the table.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
        TearDown();
    }
}

TEST_F(WorldSettingsTest, EntryPointTable)
{
    struct Case {
        const char* value; // null: absent
        glm::vec3 position;
        float yaw;
    };
    // An entry point is x, y, z and the yaw in degrees. Fewer than four readable numbers give the
    // default, 2 units above the origin with a yaw of 0, and text after the fourth number is
    // ignored.
    const Case cases[] = {
        {nullptr, {0.0f, 2.0f, 0.0f}, 0.0f},
        {"10 3 -4 90", {10.0f, 3.0f, -4.0f}, 90.0f},
        {"10 3", {0.0f, 2.0f, 0.0f}, 0.0f},
        {"a b c d", {0.0f, 2.0f, 0.0f}, 0.0f},
        {"1 2 3 45 extra", {1.0f, 2.0f, 3.0f}, 45.0f},
    };
    for (const Case& c : cases) {
        Settings settings;
        if (c.value)
            settings["entry_point"] = c.value;
        World& w = enter(settings);
        // Turns the view away first, so that the yaw and the level pitch checked below must come
        // from the teleport.
        w.setViewRotation(20.0f, 10.0f);
        w.teleportToEntryPoint();
        // The position follows the teleport through frames, and the manual clock has to advance
        // between them.
        for (int frame = 0; frame < 3; ++frame) {
            worldtest::ManualClock::seconds += 0.05;
            w.render();
        }
        // The entry point names the place of the feet, so the eye height is taken off before
        // comparing.
        const glm::dvec3 feet = w.eyePosition() - glm::dvec3(0.0, World::kEyeHeight, 0.0);
        EXPECT_NEAR(feet.x, c.position.x, 1e-3) << (c.value ? c.value : "absent");
        EXPECT_NEAR(feet.y, c.position.y, 1e-3) << (c.value ? c.value : "absent");
        EXPECT_NEAR(feet.z, c.position.z, 1e-3) << (c.value ? c.value : "absent");
        EXPECT_FLOAT_EQ(w.yaw(), c.yaw);
        EXPECT_FLOAT_EQ(w.pitch(), 0.0f);
        TearDown();
    }
}

TEST(UrlPolicyTest, OnlyHttpAndHttpsAreFetched)
{
    struct Row {
        const char* address;
        bool full;
        bool fetchable;
    };
    const Row rows[] = {
        {"http://example.invalid/a.jpg", true, true},
        {"https://example.invalid/a.jpg", true, true},
        {"HtTpS://example.invalid/", true, true},
        {"file:///etc/passwd", true, false},
        {"ftp://example.invalid/a", true, false},
        {"gopher://x", true, false},
        {"http://", true, false},
        {"://nothing", true, false},
        {"javascript:alert(1)", false, false},
        {"clouds.jpg", false, false},
        {"", false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(zk::urlpolicy::isFullAddress(row.address), row.full) << row.address;
        EXPECT_EQ(zk::urlpolicy::isFetchableAddress(row.address), row.fetchable) << row.address;
    }
}

TEST_F(WorldSettingsTest, AWebOverlayOpensOnlyForHttpAndHttps)
{
    World& w = enter({});
    w.setWebOverlayFactory(worldtest::recordingOverlayFactory(log()));
    // The refusal is written to the error output during the call, so the capture has to start
    // before it.
    testing::internal::CaptureStderr();
    w.setWebViewUrl("file:///home/user/secret.html");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not an http or https"), std::string::npos);
    EXPECT_EQ(w.webOverlay(), nullptr);
    w.setWebViewUrl("https://example.invalid/hud");
    ASSERT_NE(w.webOverlay(), nullptr);
    EXPECT_EQ(log().last("overlay.make")->args, "https://example.invalid/hud 640x480");
    // The overlay is told of the new size and not made again.
    w.viewResized(320, 200);
    EXPECT_EQ(log().last("overlay.resize")->args, "320x200");
    // An empty address is the way to close the overlay.
    w.setWebViewUrl("");
    EXPECT_EQ(w.webOverlay(), nullptr);
}

// The avatar list comes from the object path on a loader thread and
// reaches the avatars in a later frame.
class AvatarListTest : public WorldSettingsTest {
protected:
    // Runs once for the whole suite: it writes the lists to disk and then starts the one server
    // that the tests share.
    static void SetUpTestSuite()
    {
        const std::string files = worldtest::prepareEnvironment() + "/avatar-files";
        zk::paths::createFolders(files + "/good/avatars", 0700);
        zk::paths::createFolders(files + "/bad/avatars", 0700);
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the server starts.
        std::ofstream(files + "/good/avatars/avatars.yml") << "- name: Andy\n- name: Betty\n";
        // The bracket is left open on purpose, which makes the document malformed YAML.
        std::ofstream(files + "/bad/avatars/avatars.yml") << "- name: [unclosed\n";
        std::ofstream(files + "/good/avatars/people.yml") << "- name: Carla\n";
        quelora::test::HttpTestServer::Options options;
        options.filesFolder = files;
        server = std::make_unique<quelora::test::HttpTestServer>(options);
    }
    // The server is static and would otherwise run on until the process ends.
    static void TearDownTestSuite() { server.reset(); }

    // Frames until the avatars received a list (at most 20 s).
    bool waitForList(World& w)
    {
        // Frames have to be drawn while waiting, because the list is handed to the avatars inside
        // a frame. The loop ends at the first list.
        for (int i = 0; i < 2000 && log().count("avatars.loadList") == 0; ++i) {
            w.render();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Asks for exactly one, so both a timeout and a list delivered twice give false.
        return log().count("avatars.loadList") == 1;
    }

    // Differs from enter() in using the default options, because the download needs running loader
    // threads. It also sets a gamma of 1, which leaves colours as they are, and does not install
    // the manual clock.
    World& enterServed(const Settings& settings)
    {
        log().clear();
        device.setGamma(1.0f);
        World::Options options;
        World& w = makeWorld(options);
        w.setLocalUser(12, "Tester");
        w.setAvatarManager(std::make_unique<worldtest::RecordingAvatars>(log()));
        w.reset();
        w.setWorldSettings(settings);
        // The full pass is queued and not called, so it runs in the first frame that waitForList
        // draws.
        w.runOnRenderThread([&w] { w.reloadWorldSettings(); });
        return w;
    }

    static inline std::unique_ptr<quelora::test::HttpTestServer> server;
};

TEST_F(AvatarListTest, AValidListReachesTheAvatarsAndTheOwnAvatarIsMadeAgain)
{
    ASSERT_TRUE(server->running());
    struct Case {
        Settings settings;
        const char* names;
    };
    // Without the avatars_file key the list is read from avatars.yml. With it, people becomes
    // people.yml in the same folder.
    const Case cases[] = {
        {{{"objectpath", server->url("/files/good/")}}, "Andy,Betty"},
        {{{"objectpath", server->url("/files/good/")}, {"avatars_file", "people"}}, "Carla"},
    };
    for (const Case& c : cases) {
        World& w = enterServed(c.settings);
        ASSERT_TRUE(waitForList(w));
        EXPECT_EQ(log().last("avatars.loadList")->args, c.names);
        EXPECT_EQ(log().count("avatars.create"), 2u) << "once in the pass, once with the list";
        EXPECT_EQ(log().last("own.positionFilter")->args, "0");
        TearDown();
    }
}

TEST_F(AvatarListTest, AMalformedListIsReportedAndAnEmptyDocumentGoesOn)
{
    // The capture starts before the world is entered, because the error may be reported at any
    // point in the frames that follow.
    testing::internal::CaptureStderr();
    World& w = enterServed({{"objectpath", server->url("/files/bad/")}});
    const bool loaded = waitForList(w);
    // Collected before the assertion, which would otherwise leave the test with the capture still
    // running.
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded);
    EXPECT_NE(errors.find("YAML exception: "), std::string::npos) << errors;
    // A list that cannot be parsed still reaches the avatars, as an empty document, so waiting for
    // it ends in the same way as for a valid one.
    EXPECT_EQ(log().last("avatars.loadList")->args, "null");
}

} // namespace
