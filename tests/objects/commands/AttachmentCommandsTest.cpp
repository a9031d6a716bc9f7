// The light, sound, noise, seq, animation and group commands on standard
// objects: the lights that reach the world (kind, range, colour, effect,
// where they stand), and what the sound, sequence and group hooks receive.

#include <atomic>
#include <cmath>

#include <glm/gtc/constants.hpp>

#include "engine/lights/Light.h"
#include "engine/lights/LightAnimator.h"
#include "foundation/FrameClock.h"
#include "tests/objects/commands/CommandTestSupport.h"

namespace {

using namespace commands_test;
using zk::engine::Light;

// Seconds reported by the hand-driven clock. The value outlives a single test, so a test that
// depends on time sets its own start before building a CTiming, then moves time on by storing a
// new number.
std::atomic<double> gNowSeconds{500.0};
double testMonotonic()
{
    return gNowSeconds.load();
}
std::int64_t testUtc()
{
    return 0;
}

// Flattens the settings into one line so a whole sound call can be compared as text, in the order
// name, loop, place, source, volume, radius, left speaker, right speaker, channel. Empty fields
// keep their bars: with no speakers, radius 5 and channel world, the line ends in "5|||world".
std::string text(const zkobjects::SoundSettings& s)
{
    return s.name + "|" + (s.loop ? "loop" : "once") + "|" + (s.positional ? "here" : "everywhere") + "|" +
           (s.objectPathName ? "path" : "url") + "|" + CommandMesh::number(float(s.volume)) + "|" +
           CommandMesh::number(float(s.radius)) + "|" + s.leftSpeaker + "|" + s.rightSpeaker + "|" + s.channel;
}

class AttachmentCommandsTest : public CommandTest {
protected:
    // Each hook appends one line to calls, so a test sees both the arguments and the order of the
    // calls. googletest runs this constructor before SetUp and the test body, so the hooks are
    // filled in by then. They capture this and are only good while the fixture lives.
    AttachmentCommandsTest()
    {
        hooks.setSound = [this](zkobjects::StandardObject& object, const zkobjects::SoundSettings& settings) {
            calls.push_back(label(object) + "sound " + text(settings));
        };
        hooks.setSoundGain = [this](zkobjects::StandardObject& object, double gain) {
            calls.push_back(label(object) + "gain " + CommandMesh::number(float(gain)));
        };
        hooks.setSeq = [this](zkobjects::StandardObject& object, const std::string& name, bool loop, bool translate,
                              float hold) {
            calls.push_back(label(object) + "seq " + name + "|" + (loop ? "loop" : "once") + "|" +
                            (translate ? "translate" : "in place") + "|" + CommandMesh::number(hold));
        };
        hooks.setObjectGroup = [this](zkobjects::StandardObject& object, const std::string& name) {
            calls.push_back(label(object) + "group " + name);
        };
    }

    // "door: " for an object named door, nothing for the fixture's object.
    std::string label(zkobjects::StandardObject& of) const
    {
        const std::string name = of.name();
        return name.empty() ? std::string() : name + ": ";
    }

    // Clears the record first, so the result holds only what this one action caused. An empty
    // result means that no recording hook ran.
    Lines hookCalls(const std::string& action)
    {
        calls.clear();
        run("activate " + action);
        return calls;
    }

    // The pointer does not own the light. A later light command replaces or removes that light, so
    // fetch the pointer again after each one.
    Light* lightOf(const std::shared_ptr<zkobjects::StandardObject>& of) { return of->light(); }

    Lines calls;
};

// Compares each component on its own with an absolute tolerance, which absorbs rounding from
// rotations and colour scaling; what names the failing case.
void expectNear(const glm::vec3& actual, const glm::vec3& expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-4f) << what;
}

enum class Effect { None, Pulse, Fire, Blink, Rainbow, Fade };

// Tells the effect by the animator's runtime type. An animator of a type not listed here also
// gives None, so a new one needs its own value in Effect and its own cast before the table can
// tell it apart.
Effect effectOf(const Light& light)
{
    zk::engine::LightAnimator* a = light.getAnimator();
    if (!a)
        return Effect::None;
    if (dynamic_cast<zk::engine::PulseLightAnimator*>(a))
        return Effect::Pulse;
    if (dynamic_cast<zk::engine::FireLightAnimator*>(a))
        return Effect::Fire;
    if (dynamic_cast<zk::engine::BlinkLightAnimator*>(a))
        return Effect::Blink;
    if (dynamic_cast<zk::engine::RainbowLightAnimator*>(a))
        return Effect::Rainbow;
    if (dynamic_cast<zk::engine::FadeLightAnimator*>(a))
        return Effect::Fade;
    return Effect::None;
}

TEST_F(AttachmentCommandsTest, LightTable)
{
    // Cutoffs are compared in radians, while the angle option is written in degrees.
    const float degree = glm::pi<float>() / 180.0f;
    struct Case {
        const char* action;
        zk::engine::LightType type;
        float range;
        float maximumDistance;
        float cutoff;
        glm::vec3 diffuse;
        Effect effect;
    };
    const auto point = zk::engine::LIGHT_TYPE_POINT;
    const auto spot = zk::engine::LIGHT_TYPE_SPOT;
    // Radius and maxdist arrive as tenths: 20 gives a range of 2 and 50 a distance of 5. Diffuse
    // is the colour times twice the brightness, so red at 0.25 gives 0.5, and leaving brightness
    // out matches 0.5. Angles are held between 0.001 and 180 degrees. Option values are
    // case-sensitive, so Spot stays a point light and Pulse adds no effect. An unknown colour
    // stays white, and rainbow ignores the colour but keeps the brightness.
    const Case cases[] = {
        {"light", point, 1.0f, 100.0f, 45 * degree, {1, 1, 1}, Effect::None},
        {"light radius=20 maxdist=50 brightness=1", point, 2.0f, 5.0f, 45 * degree, {2, 2, 2}, Effect::None},
        {"light type=spot angle=500", spot, 1.0f, 100.0f, 180 * degree, {1, 1, 1}, Effect::None},
        {"light type=spot angle=0", spot, 1.0f, 100.0f, 0.001f * degree, {1, 1, 1}, Effect::None},
        {"light type=Spot", point, 1.0f, 100.0f, 45 * degree, {1, 1, 1}, Effect::None},
        {"light color=ff8000", point, 1.0f, 100.0f, 45 * degree, {1, 128 / 255.0f, 0}, Effect::None},
        {"light color=red brightness=0.25", point, 1.0f, 100.0f, 45 * degree, {0.5f, 0, 0}, Effect::None},
        {"light color=nosuch", point, 1.0f, 100.0f, 45 * degree, {1, 1, 1}, Effect::None},
        {"light fx=rainbow brightness=2 color=red", point, 1.0f, 100.0f, 45 * degree, {4, 4, 4}, Effect::Rainbow},
        {"light fx=pulse brightness=0.25 color=red", point, 1.0f, 100.0f, 45 * degree, {0.5f, 0, 0}, Effect::Pulse},
        {"light fx=fire", point, 1.0f, 100.0f, 45 * degree, {1, 1, 1}, Effect::Fire},
        {"light fx=blink time=2", point, 1.0f, 100.0f, 45 * degree, {1, 1, 1}, Effect::Blink},
        {"light fx=fadein", point, 1.0f, 100.0f, 45 * degree, {1, 1, 1}, Effect::Fade},
        {"light fx=fadeout", point, 1.0f, 100.0f, 45 * degree, {1, 1, 1}, Effect::Fade},
        {"light fx=Pulse", point, 1.0f, 100.0f, 45 * degree, {1, 1, 1}, Effect::None},
    };
    for (const Case& c : cases) {
        // A fresh object for each row, so no light or animator from the row before can satisfy the
        // checks.
        object = makeObject();
        run(std::string("activate ") + c.action);
        Light* light = lightOf(object);
        // Must be an ASSERT, since the lines below dereference the pointer.
        ASSERT_NE(light, nullptr) << c.action;
        EXPECT_EQ(light->getType(), c.type) << c.action;
        EXPECT_FLOAT_EQ(light->getRange(), c.range) << c.action;
        EXPECT_FLOAT_EQ(light->getMaximumDistance(), c.maximumDistance) << c.action;
        // The smallest cutoff, 0.001 degree, is about 0.0000175 radians, so the tolerance has to
        // stay well below that to tell it from zero.
        EXPECT_NEAR(light->getCutoff(), c.cutoff, 1e-6f) << c.action;
        expectNear(light->diffuse(), c.diffuse, c.action);
        EXPECT_EQ(effectOf(*light), c.effect) << c.action;
    }
}

TEST_F(AttachmentCommandsTest, DarkLightsRemoveTheLight)
{
    for (const char* dark : {"light brightness=0", "light color=black", "light color=000000", "light radius=0",
                             "light maxdist=0.0001", "light brightness=-1"}) {
        // Lights the object again on each pass, because the dark command of the previous pass took
        // its light away.
        run("activate light");
        ASSERT_NE(lightOf(object), nullptr);
        // Counted after lighting, so the dark command must bring the world down by exactly one.
        const std::size_t lights = world.lights().size();
        run(std::string("activate ") + dark);
        EXPECT_EQ(lightOf(object), nullptr) << dark;
        EXPECT_EQ(world.lights().size(), lights - 1) << dark;
    }
}

TEST_F(AttachmentCommandsTest, LightsJoinTheWorldAndReplaceEachOther)
{
    auto door = makeObject();
    registerName(door, "door");
    run("activate light name=door");
    EXPECT_EQ(world.lights(), std::vector<Light*>({lightOf(door)}));
    EXPECT_EQ(lightOf(object), nullptr);
    run("activate light color=red name=door");
    EXPECT_EQ(world.lights(), std::vector<Light*>({lightOf(door)}));
    // The order matters: the old light leaves before its replacement joins, so the world does not
    // list two lights for one object.
    EXPECT_EQ(world.lightEvents(), Lines({"add", "remove", "add"}));
}

TEST_F(AttachmentCommandsTest, LightStandsAtTheObjectAndPointsDownOrPitched)
{
    zkobjects::BaseObject::ObjectData data;
    // Reads the full data and changes only the position, so writing it back leaves the other
    // fields as they were.
    object->getObjectData(&data);
    data.position = glm::dvec3(10, 2, 5);
    object->setObjectData(data);
    run("activate light");
    Light* light = lightOf(object);
    light->update();
    expectNear(light->getPosition(), {10, 2, 5}, "position");
    expectNear(light->getDirection(), {0, -1, 0}, "straight down");
    run("activate light pitch=90");
    // The second command made a new light, so the earlier pointer must not be used. Turning (0,
    // -1, 0) by 90 degrees about x gives (0, 0, -1).
    light = lightOf(object);
    light->update();
    expectNear(light->getDirection(), {0, 0, -1}, "pitched a quarter turn about x");
}

TEST_F(AttachmentCommandsTest, LightFollowsAMovingObject)
{
    gNowSeconds = 500.0;
    // The clock is made active before the command runs, so that the move starts at 500.0 on this
    // clock.
    CTiming clock(CTiming::Clocks{testMonotonic, testUtc});
    clock.setActive();
    run("activate move 10 loop, light");
    Light* light = lightOf(object);
    light->update();
    expectNear(light->getPosition(), {0, 0, 0}, "at the start");
    gNowSeconds = 500.5;
    // The frame clock has to take in the new reading before the light asks where its object is.
    // Half a second then puts the object at 0.5, half of the full distance of 1.
    clock.update();
    light->update();
    expectNear(light->getPosition(), {0.5f, 0, 0}, "half way out");
}

TEST_F(AttachmentCommandsTest, LightUpdateNeverEndsItsObject)
{
    // The light update holds the object only for the call; that reference
    // is let go on the frame's task queue, never inside the update (where
    // the object's end would take the world's lights mutex again).
    run("activate light");
    // Watches the object without keeping it alive, so expired() shows when the last owner has let
    // go.
    std::weak_ptr<zkobjects::StandardObject> weak = object;
    {
        // Held across the update and the reset. The inner scope must close before the render tasks
        // run, because the object's end takes this mutex again.
        std::lock_guard lights(world.lightsMutex());
        lightOf(object)->update();
        // Drops the test's own reference, leaving the one waiting on the task queue to keep the
        // object alive.
        object.reset();
    }
    EXPECT_FALSE(weak.expired());
    // Running the queue releases that last reference; the object ends here and its light leaves
    // the world with it.
    world.runRenderTasks();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(world.lights().empty());
}

TEST_F(AttachmentCommandsTest, SoundTable)
{
    // Rows without a channel option show this default as their last field.
    world.services()->actionInterpreter().setDefaultSoundChannel("world");
    const std::string here = "|loop|here|path|1|5||";
    const std::vector<std::pair<const char*, Lines>> cases = {
        {"sound bell.WAV", {"sound bell.zip" + here + "|world"}},
        {"sound bell.ogg", {"sound bell.ogg" + here + "|world"}},
        {"sound bell", {"sound bell.zip" + here + "|world"}},
        {"sound sounds/bell.wav", {"sound sounds/bell.zip" + here + "|world"}},
        {"noise bell", {"sound bell.zip|once|everywhere|path|1|5|||world"}},
        {"noise bell loop", {"sound bell.zip|loop|everywhere|path|1|5|||world"}},
        {"sound bell noloop", {"sound bell.zip|once|here|path|1|5|||world"}},
        // Names that begin with "loop" play; only the whole words are options.
        {"sound loop1.wav", {"sound loop1.zip" + here + "|world"}},
        {"sound loop bell", {"sound bell.zip" + here + "|world"}},
        {"sound noloop loopy", {"sound loopy.zip|once|here|path|1|5|||world"}},
        {"sound volume=0.3", {"gain 0.3"}},
        {"sound", {"gain 1"}},
        {"sound volume=7 bell", {"sound bell.zip|loop|here|path|1|5|||world"}},
        {"sound bell volume=-2", {"sound bell.zip|loop|here|path|0|5|||world"}},
        {"sound radius=20", {"sound radius=20.zip|loop|here|path|1|2|||world"}}, // the option is the name
        {"sound bell radius=0", {"sound bell.zip|loop|here|path|1|0.001|||world"}},
        {"sound bell leftspk=l rightspk=r channel=music", {"sound bell.zip|loop|here|path|1|5|l|r|music"}},
        {"sound example.com/s.WAV", {"sound http://example.com/s.WAV|loop|here|url|1|5|||world"}},
        {"sound https://example.com/s.mp3", {"sound https://example.com/s.mp3|loop|here|url|1|5|||world"}},
        {"sound file:///etc/a.wav", {}},
    };
    for (const auto& [action, expected] : cases)
        EXPECT_EQ(hookCalls(action), expected) << action;
}

TEST_F(AttachmentCommandsTest, SoundsByName)
{
    auto door = makeObject();
    registerName(door, "door");
    // No default channel is set in this test, so the line ends with an empty last field.
    EXPECT_EQ(hookCalls("sound bell name=door"), Lines({"door: sound bell.zip|loop|here|path|1|5|||"}));
    EXPECT_EQ(hookCalls("noise volume=0.5 name=door"), Lines({"door: gain 0.5"}));
}

TEST_F(AttachmentCommandsTest, SeqAndGroup)
{
    // The time option arrives as the hold value, with -1 standing for none given. Unlike sound,
    // seq and group still call their hook when the name is missing, passing an empty one.
    const std::vector<std::pair<const char*, Lines>> cases = {
        {"seq walk", {"seq walk|once|in place|-1"}},
        {"seq walk loop translate time=2.5", {"seq walk|loop|translate|2.5"}},
        {"seq", {"seq |once|in place|-1"}},
        {"group hut", {"group hut"}},
        {"group", {"group "}},
    };
    for (const auto& [action, expected] : cases)
        EXPECT_EQ(hookCalls(action), expected) << action;

    // Copies that the building tools have not stored get no group.
    auto copy = makeObject();
    // Both objects answer to "hut" and would be labelled alike, so a call for the unstored copy
    // would show up as a second, equal line.
    copy->setInWorld(false);
    registerName(copy, "hut");
    auto stored = makeObject();
    registerName(stored, "hut");
    EXPECT_EQ(hookCalls("group village name=hut"), Lines({"hut: group village"}));
}

TEST_F(AttachmentCommandsTest, CommandsWithoutHooksDoNothing)
{
    // Registers the commands again without passing hooks. The fixture's recorders are still filled
    // in, so an empty record shows that the commands no longer reach them. The fixture sets up no
    // recorder for animation, so that action is only checked to run through.
    zkobjects::registerActionCommands(world.services()->actionInterpreter());
    EXPECT_EQ(hookCalls("sound bell, noise, seq walk, group hut, animation wave"), Lines());
}

} // namespace
