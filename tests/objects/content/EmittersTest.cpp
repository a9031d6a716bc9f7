// Particle emitter objects: the settings text read into emitter settings
// (defaults, fallbacks, limits and words in a table), written back for the
// editor, and the object made from it: its scene layer, its culling sphere,
// its textures, the tag that switches it, and its emitter freed on the
// frame thread.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "engine/particles/SingleSpriteParticleEmitter.h"
#include "engine/scene/Scene.h"
#include "foundation/FrameClock.h"
#include "foundation/Frustum.h"
#include "objects/UserContext.h"
#include "objects/emitters/ParticleEmitterObject.h"
#include "tests/objects/content/ContentTestSupport.h"
#include "tests/support/ObjectPropertiesDouble.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using zk::engine::ParticleEmitterSettings;
using zkobjects::ParticleEmitterObject;

// Each row checks just the fields its text is meant to affect, so a new setting needs no change to
// the older rows.
struct SettingsCase {
    const char* text;
    std::function<void(const ParticleEmitterSettings&)> check;
};

void expectVector(const glm::vec3& v, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

// readSettings is called on the class itself, so these rows need no device, world or scene. A row
// pairs one text with the values expected from it.
TEST(ParticleSettings, ReadFromTheDataText)
{
    const SettingsCase cases[] = {
        {"",
         [](const ParticleEmitterSettings& s) {
             // The empty text pins the defaults that the later rows lean on when they expect a
             // field to be left alone.
             EXPECT_EQ(s.texture, "c_soft1.jpg");
             EXPECT_EQ(s.mask, "");
             EXPECT_EQ(s.tag, "");
             EXPECT_EQ(s.releaseTimeMin, 25);
             EXPECT_EQ(s.releaseTimeMax, 25);
             EXPECT_EQ(s.releaseCountMin, 0);
             EXPECT_EQ(s.releaseCountMax, 0);
             expectVector(s.sizeMin, 0.1f, 0.1f, 0.1f);
             expectVector(s.sizeMax, 0.1f, 0.1f, 0.1f);
             expectVector(s.colorMin, 0, 0, 0);
             expectVector(s.colorMax, 1, 1, 1);
             EXPECT_FLOAT_EQ(s.opacity, 1.0f);
             EXPECT_EQ(s.layer, 1);
             EXPECT_EQ(s.particleType, 0);
             EXPECT_EQ(s.blend, 0);
             EXPECT_FALSE(s.interpolate);
         }},
        {"release_time=10",
         [](const ParticleEmitterSettings& s) {
             // A release time of 10 ends up as 25 at both ends. That equals the default, so this
             // row pins the result and not whether it came from a limit or a fallback.
             EXPECT_EQ(s.releaseTimeMin, 25);
             EXPECT_EQ(s.releaseTimeMax, 25);
         }},
        {"release_time=100\nrelease_time_max=300",
         [](const ParticleEmitterSettings& s) {
             // The plain key gives the lower end here, and release_time_max then sets the upper
             // end on its own.
             EXPECT_EQ(s.releaseTimeMin, 100);
             EXPECT_EQ(s.releaseTimeMax, 300);
         }},
        {"release_count=50",
         [](const ParticleEmitterSettings& s) {
             // The plain key fills both ends, and 50 is cut to the upper limit of 32.
             EXPECT_EQ(s.releaseCountMin, 32);
             EXPECT_EQ(s.releaseCountMax, 32);
         }},
        {"release_count_min=-3\nrelease_count_max=4",
         [](const ParticleEmitterSettings& s) {
             // A negative count passes through unchanged, so code that uses the counts has to cope
             // with values below zero.
             EXPECT_EQ(s.releaseCountMin, -3);
             EXPECT_EQ(s.releaseCountMax, 4);
         }},
        {"interpolate=true\nmultiply_world_ambient=yes",
         [](const ParticleEmitterSettings& s) {
             // Words such as "true" and "yes" read as false. The next row shows that "1" is what
             // turns a flag on.
             EXPECT_FALSE(s.interpolate);
             EXPECT_FALSE(s.multiplyWorldAmbient);
         }},
        {"interpolate=1\nmultiply_world_ambient=1",
         [](const ParticleEmitterSettings& s) {
             EXPECT_TRUE(s.interpolate);
             EXPECT_TRUE(s.multiplyWorldAmbient);
         }},
        {"size_min=0.5",
         [](const ParticleEmitterSettings& s) {
             // One number fills x, and y and z become 0 instead of keeping their default of 0.1.
             // The other end of the range is untouched.
             expectVector(s.sizeMin, 0.5f, 0, 0);
             expectVector(s.sizeMax, 0.1f, 0.1f, 0.1f);
         }},
        {"size_min = 1", [](const ParticleEmitterSettings& s) { expectVector(s.sizeMin, 0.1f, 0.1f, 0.1f); }},
        {"spin=1 2 3\nspin_max=4\nstart_angle=5 6 7",
         [](const ParticleEmitterSettings& s) {
             // A key without a suffix sets both ends, so spin gives 1 2 3 twice. The later
             // spin_max=4 then replaces the whole upper vector with 4 0 0, keeping nothing of the
             // 2 and 3.
             expectVector(s.spinMin, 1, 2, 3);
             expectVector(s.spinMax, 4, 0, 0);
             expectVector(s.startAngleMin, 5, 6, 7);
             expectVector(s.startAngleMax, 5, 6, 7);
         }},
        {"color=#ff0000",
         [](const ParticleEmitterSettings& s) {
             // The leading # is accepted, and each pair of hex digits maps 00..ff to 0..1.
             expectVector(s.colorMin, 1, 0, 0);
             expectVector(s.colorMax, 1, 0, 0);
         }},
        {"color_min=zz",
         [](const ParticleEmitterSettings& s) {
             // Text that is not hex gives black for that end and leaves the other end at its
             // default white.
             expectVector(s.colorMin, 0, 0, 0);
             expectVector(s.colorMax, 1, 1, 1);
         }},
        {"color_max=00ff0080\ncolor_min=ff",
         [](const ParticleEmitterSettings& s) {
             // With eight digits the first three pairs give the colour, here 00 ff 00, and the
             // trailing 80 does not change it. The short "ff" gives white, not the blue that
             // reading it as the number 0x0000ff would give.
             expectVector(s.colorMax, 0, 1, 0);
             expectVector(s.colorMin, 1, 1, 1);
         }},
        {"particle_type=Facer", [](const ParticleEmitterSettings& s) { EXPECT_EQ(s.particleType, 0); }},
        {"particle_type=facer", [](const ParticleEmitterSettings& s) { EXPECT_EQ(s.particleType, 1); }},
        {"particle_type=double_flat_panel\nblend=add",
         [](const ParticleEmitterSettings& s) {
             // Words are stored as numbers: double_flat_panel as 3 and add as 1. The rows above
             // show that case matters, since "Facer" falls back to 0 while "facer" gives 1.
             EXPECT_EQ(s.particleType, 3);
             EXPECT_EQ(s.blend, 1);
         }},
        {"layer=transparent1", [](const ParticleEmitterSettings& s) { EXPECT_EQ(s.layer, 0); }},
        {"layer=transparent3", [](const ParticleEmitterSettings& s) { EXPECT_EQ(s.layer, 2); }},
        {"layer=Transparent3", [](const ParticleEmitterSettings& s) { EXPECT_EQ(s.layer, 1); }},
        {"emitter_lifespan=abc\nopacity=0.25\nopacity=0.5",
         [](const ParticleEmitterSettings& s) {
             // A number that cannot be parsed becomes 0, and when a key is repeated the last line
             // wins.
             EXPECT_EQ(s.emitterLifespan, 0);
             EXPECT_FLOAT_EQ(s.opacity, 0.5f);
         }},
        {"texture=http://example.org/p.png\nmask=m\ntag=fire",
         [](const ParticleEmitterSettings& s) {
             // The colon and slashes of an address survive, as a value runs to the end of its
             // line.
             EXPECT_EQ(s.texture, "http://example.org/p.png");
             EXPECT_EQ(s.mask, "m");
             EXPECT_EQ(s.tag, "fire");
         }},
    };
    for (const SettingsCase& c : cases) {
        // The trace adds the row's text to a failure message. Without it, a failure inside
        // expectVector would point at the helper and not show which row broke.
        SCOPED_TRACE(c.text);
        c.check(ParticleEmitterObject::readSettings(c.text));
    }
}

TEST(ParticleSettings, WrittenBackForTheEditor)
{
    // The text sets both ends of some ranges and one end of others, and uses words, a flag and a
    // colour, so the round trip below covers each kind of value.
    ParticleEmitterSettings s = ParticleEmitterObject::readSettings(
        "release_time=100\nrelease_count_min=2\nrelease_count_max=5\nspeed_min=0 0.5 0\ncolor=#102030\n"
        "texture=spark.png\nmask=spark\ntag=t\nparticle_type=flat_panel\nblend=add\nlayer=transparent3\n"
        "interpolate=1\nopacity=0.75\nemitter_lifespan=3000");
    const std::string text = ParticleEmitterObject::writeSettings(s);
    // The lower release time is written under the plain key, unlike the release count, whose lower
    // end keeps its _min suffix.
    EXPECT_NE(text.find("release_time=100\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("release_time_min"), std::string::npos) << text;
    EXPECT_NE(text.find("release_count_min=2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("layer=transparent3\n"), std::string::npos) << text;
    // Colours are written as bare hex without the #. The reader takes both forms, so #102030 and
    // 102030 give the same settings.
    EXPECT_NE(text.find("color_min=102030\n"), std::string::npos) << text;
    // This is the rule the editor depends on: reading the written text must give equal settings. A
    // key added to the writer but not to the reader, or spelled differently there, would break it.
    EXPECT_TRUE(ParticleEmitterObject::readSettings(text) == s) << text;

    // Layer 1 is what the reader picks when no layer is named, so leaving the key out loses
    // nothing. Blend 7 has no word to write.
    s.layer = 1;
    s.blend = 7;
    const std::string plain = ParticleEmitterObject::writeSettings(s);
    EXPECT_EQ(plain.find("layer="), std::string::npos) << "the default layer writes nothing";
    EXPECT_EQ(plain.find("blend="), std::string::npos) << "an unknown blend writes nothing";
}

// A recording device, a scene and the world double, with emitter objects.
class EmitterObjectTest : public ::testing::Test {
protected:
    // The test framework calls this once before the suite's first test, ahead of the construction
    // of any fixture member.
    static void SetUpTestSuite() { content_test::isolateFromUser(); }

    // Builds an object through the same steps each time: create, set data, add to the scene, load.
    // Tests that change the text later repeat just the set and load steps on the same object.
    std::shared_ptr<ParticleEmitterObject> make(const std::string& text, int owner = 7)
    {
        auto object = std::static_pointer_cast<ParticleEmitterObject>(
            world.createObjectForType(zkobjects::OBJECT_TYPE_PARTICLE_EMITTER));
        zkobjects::BaseObject::ObjectData data;
        // The object's own data is fetched first, so the fields not set below go back as they
        // were.
        object->getObjectData(&data);
        data.data = text;
        data.owner = owner;
        // The culling test relies on this position: x is 1, far from the box it looks at.
        data.position = {1, 2, 3};
        object->setObjectData(data);
        object->addToScene(&scene);
        object->load(false);
        return object;
    }

    // Draws the object and counts the device's draws of it.
    size_t draws(ParticleEmitterObject& object)
    {
        // The log keeps everything since the last clear, so draws from an earlier call would
        // otherwise be counted again. Both draw calls are summed because the check should not
        // depend on which one an emitter uses.
        device.log().clear();
        object.render();
        return device.log().count("drawIndexedPrimitive") + device.log().count("drawPrimitive");
    }

    // The order matters: the world is given the device's address, so the device must be built
    // before it and destroyed after it.
    zktest::RecordingDevice device;
    content_test::ContentWorld world{&device};
    zk::Scene scene;
};

TEST_F(EmitterObjectTest, EmptyTextGivesAStaticEmitterInTheMiddleLayer)
{
    auto object = make("");
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_TRANSPARENT_2, false), 1u);
    EXPECT_TRUE(object->hasEmitter());
    EXPECT_TRUE(object->isStaticEmitter());
    // The radius is the length of the default largest size: 0.1 on each axis gives sqrt(3 * 0.01),
    // about 0.173.
    EXPECT_FLOAT_EQ(object->radius(), std::sqrt(0.03f));
    EXPECT_TRUE(object->transparent());
    // The whole list is compared, which also shows that an empty mask name requests no texture.
    EXPECT_EQ(world.textureRequests(), (std::vector<std::string>{"c_soft1.jpg path srgb"}));
    EXPECT_EQ(object->getSingleObjectEditorType(), zk::OBJECT_EDITOR_PARTICLE_EMITTER);
}

TEST_F(EmitterObjectTest, LayerWordsChooseTheSceneLayer)
{
    struct Case {
        const char* text;
        zk::SceneLayer layer;
    };
    const Case cases[] = {{"layer=transparent1", zk::SCENE_LAYER_TRANSPARENT_1},
                          {"layer=transparent2", zk::SCENE_LAYER_TRANSPARENT_2},
                          {"layer=transparent3", zk::SCENE_LAYER_TRANSPARENT_3},
                          {"layer=opaque", zk::SCENE_LAYER_TRANSPARENT_2}};
    for (const Case& c : cases) {
        // A scene for each row keeps the count at 1, which the shared fixture scene would not.
        // That is why make() is not used here.
        zk::Scene own;
        auto object = std::static_pointer_cast<ParticleEmitterObject>(
            world.createObjectForType(zkobjects::OBJECT_TYPE_PARTICLE_EMITTER));
        zkobjects::BaseObject::ObjectData data;
        object->getObjectData(&data);
        data.data = c.text;
        object->setObjectData(data);
        object->addToScene(&own);
        object->load(false);
        // "opaque" is not a known layer word, so the last row expects the default middle layer.
        EXPECT_EQ(own.registrationCount(c.layer, false), 1u) << c.text;
        EXPECT_EQ(object->sceneLayer(), c.layer) << c.text;
    }
}

TEST_F(EmitterObjectTest, TexturesByNameOrAddressAndTheMask)
{
    auto object = make("texture=https://example.org/p.png\nmask=smoke");
    // An address is requested as a url and kept whole, a plain name as a path. The mask name gets
    // ".zip" added and is requested after the texture.
    EXPECT_EQ(world.textureRequests(),
              (std::vector<std::string>{"https://example.org/p.png url srgb", "smoke.zip path srgb"}));
    EXPECT_TRUE(object->mask());

    // A text without a mask shows none, also after one that had it.
    zkobjects::BaseObject::ObjectData data;
    object->getObjectData(&data);
    data.data = "texture=p.png";
    object->setObjectData(data);
    object->load(false);
    // The list grows over both loads, so the last entry is checked. Its being the texture shows
    // that no mask request followed it.
    EXPECT_EQ(world.textureRequests().back(), "p.png path srgb");
    EXPECT_FALSE(object->mask());
}

TEST_F(EmitterObjectTest, MovingParticlesAreNeverCulledAndEveryLoadDecidesAgain)
{
    // A view of the box x 99..101, y and z -1..1: far from the object.
    const glm::mat4 view = glm::translate(glm::mat4(1.0f), glm::vec3(-100.0f, 0.0f, 0.0f));
    // With no projection the view volume is -1..1 on each axis, and the shift by -100 moves x
    // 99..101 into it. The object at x = 1 lands at -99, so even a sphere of radius 1 stays well
    // outside.
    const zkmath::Frustum nowhere(glm::value_ptr(view));

    // A speed of 0.001 on one axis is enough to count as moving. The object then gets the fixed
    // moving radius and passes a frustum that is nowhere near it.
    auto object = make("speed_min=0 0 0.001");
    EXPECT_FALSE(object->isStaticEmitter());
    EXPECT_FLOAT_EQ(object->radius(), ParticleEmitterObject::kMovingRadius);
    EXPECT_TRUE(object->isVisible(nowhere));

    zkobjects::BaseObject::ObjectData data;
    object->getObjectData(&data);
    // The new text replaces the old one whole, so the speed is gone and the emitter is still
    // again. The size 1 0 0 has length 1, which becomes the radius.
    data.data = "size_max=1 0 0";
    object->setObjectData(data);
    object->load(false);
    EXPECT_TRUE(object->isStaticEmitter());
    EXPECT_FLOAT_EQ(object->radius(), 1.0f);
    EXPECT_FALSE(object->isVisible(nowhere));

    // An upper acceleration alone also counts as motion, so the decision must look at more than
    // speed and at both ends of a range.
    data.data = "acceleration_max=0 -1 0";
    object->setObjectData(data);
    object->load(false);
    EXPECT_FALSE(object->isStaticEmitter()) << "settings that gained motion are not culled by the old sphere";
    EXPECT_FLOAT_EQ(object->radius(), ParticleEmitterObject::kMovingRadius);
}

TEST_F(EmitterObjectTest, TagSwitchesTheEmitter)
{
    // Frames of 50 ms.
    static double now = 1.0;
    // Time comes from the variable above, so the test decides how long a frame is. Being static,
    // it can be read by the lambda without a capture.
    CTiming clock(CTiming::Clocks{[] { return now; }, [] { return std::int64_t(0); }});
    clock.setActive();
    // The step comes before update() so that the frame spans 50 ms, longer than the sprite's 25 ms
    // release time. The clock is not moved again, so later changes in the draw count come from the
    // tag.
    now += 0.05;
    clock.update();
    // One still sprite, shown from 25 ms after its start: drawn exactly
    // while the emitter runs.
    const std::string sprite = "release_count=1\nemitter_lifespan=25\nrelease_time=25\nparticle_lifespan=1000000\n";
    auto untagged = make(sprite);
    EXPECT_GT(draws(*untagged), 0u) << "started at once";

    // The sprite text ends with a newline, so the tag starts a line of its own.
    auto tagged = make(sprite + "tag=fire");
    EXPECT_EQ(draws(*tagged), 0u) << "starts off";
    // Owner 7 is the default owner in make(), so this context's tags are the ones the object
    // listens to.
    zk::UserContext* owner = world.getUserContext(7);
    owner->activateTag("fire", true);
    EXPECT_GT(draws(*tagged), 0u);
    owner->activateTag("fire", false);
    EXPECT_EQ(draws(*tagged), 0u);
    world.getUserContext(8)->activateTag("fire", true);
    EXPECT_EQ(draws(*tagged), 0u) << "another owner's tag";

    // A reload replaces the registration; a destroyed object leaves none.
    tagged->load(false);
    owner->activateTag("fire", true);
    EXPECT_GT(draws(*tagged), 0u);
    tagged.reset();
    // There is no expectation here: returning normally is the check, as a registration left behind
    // could call into the destroyed object.
    owner->activateTag("fire", true);
}

TEST_F(EmitterObjectTest, EmitterIsFreedOnTheFrameThread)
{
    // Turning the option off makes load() choose the generic emitter, which owns device buffers
    // that can be counted. The option and the device capability must both be set before make(),
    // and the option is turned back on right after it because the configuration is shared with
    // other tests.
    ConfigFile::standardConfig()->setBool("single_sprite_pe", false);
    device.caps().set(zkdeviceinterface::DeviceCaps::LOAD_TIME_VERTEX_BUFFERS, true);
    auto object = make("");
    ConfigFile::standardConfig()->setBool("single_sprite_pe", true);
    const int live = device.live();
    EXPECT_GT(live, 0) << "the generic emitter made its buffers";
    // The test thread plays both parts: reset() drops the object, and runRenderTasks() stands for
    // the frame thread. The live count may fall only at the second step.
    object.reset();
    EXPECT_EQ(device.live(), live) << "nothing freed on the dropping thread";
    world.runRenderTasks();
    EXPECT_LT(device.live(), live);
}

// Keeps the last value passed to each setter and hands it back through the getters. A test can
// change a public field to act as the user editing the window.
class RecordingParticleEditor : public zk::IParticleEmitterObjectEditor {
public:
    std::string getData() const override { return data; }
    void setData(const std::string& text) override { data = text; }
    void setObjectType(int type) override { objectType = type; }
    void setOwner(int id) override { owner = id; }
    void setBuildDate(std::int64_t seconds) override { date = seconds; }
    void setSettings(const ParticleEmitterSettings& s) override { settings = s; }
    ParticleEmitterSettings getSettings() const override { return settings; }

    std::string data;
    // The -1 start values differ from what the test expects, so a setter that was not called shows
    // up as a failure.
    int objectType = -1;
    int owner = -1;
    std::int64_t date = -1;
    ParticleEmitterSettings settings;
};

class Properties : public zktest::ObjectPropertiesDouble {
public:
    Properties() { show(zk::OBJECT_EDITOR_PARTICLE_EMITTER); }
};

TEST_F(EmitterObjectTest, PropertyEditorShowsAndWritesTheSettings)
{
    auto object = make("release_time=100\ncolor=#ff0000");
    RecordingParticleEditor editor;
    Properties properties;
    properties.particles = &editor;
    // Setup must run before the update below, since it fills the editor with the object's settings
    // and the update compares against them.
    object->setupPropertyEditor(&properties);
    EXPECT_TRUE(editor.settings == object->settings());
    EXPECT_EQ(editor.owner, 7);
    EXPECT_EQ(editor.objectType, zkobjects::OBJECT_TYPE_PARTICLE_EMITTER);
    // The editor gets the text as it was stored, not a rewritten form.
    EXPECT_EQ(editor.data, "release_time=100\ncolor=#ff0000");

    // With nothing edited the update reports no change, so merely opening the window does not
    // count as an edit.
    EXPECT_FALSE(object->updateFromPropertyEditor(&properties)) << "unchanged settings";
    editor.settings.releaseTimeMax = 400;
    EXPECT_TRUE(object->updateFromPropertyEditor(&properties));
    // After an edit the whole text is produced again from the settings, so the user's own
    // spelling, such as color=#ff0000, is replaced by the written form.
    EXPECT_EQ(object->data(), ParticleEmitterObject::writeSettings(editor.settings));
    EXPECT_TRUE(object->hasOriginalData());
    // Loading again shows that the edited value survives the trip through the text.
    object->load(false);
    EXPECT_EQ(object->settings().releaseTimeMax, 400);

    // A window without the particle editor shows the base editor.
    RecordingParticleEditor baseEditor;
    Properties plain;
    plain.show(zk::OBJECT_EDITOR_BASE);
    plain.base = &baseEditor;
    object->setupPropertyEditor(&plain);
    // The base editor receives the raw text, which by now is the one rewritten by the edit above.
    EXPECT_EQ(baseEditor.data, object->data());
}

} // namespace
