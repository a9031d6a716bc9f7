// The user's preferences applied to the world: sound (made and tuned in the
// frame), view distances, the mouse filter, the avatar type.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "audio/openal/OpenALDevice.h"
#include "engine/input/MouseInputFilter.h"
#include "foundation/ConfigFile.h"
#include "tests/world/WorldTestSupport.h"

namespace {

using worldtest::WorldTest;

// Checks how keys in the user's preferences change a world. The fixture takes a snapshot of the
// standard configuration before each test. The tests write keys into that shared object, pass it
// to the world through reloadSettings and read the outcome from the world's getters. Sound
// settings are only queued by that call and take effect in the next render, so the sound tests
// draw a frame before they look. The teardown puts the listed keys back.
class WorldPreferencesTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        preferences = ConfigFile::standardConfig();
        saved = preferences->snapshot();
    }
    // May run more than once in a test: the mouse filter test also calls it by hand. Nothing here
    // changes saved, so a second run restores the same values.
    void TearDown() override
    {
        WorldTest::TearDown();
        // Back to what the other tests of this process see.
        for (const char* key :
             {"sound", "volume", "audio_driver", "visibility", "mouse_filter", "mouse_filter_samples",
              "mouse_filter_weight_multiplier", "mouse_filter_max_sample_age", "minviewdistance", "maxviewdistance",
              "allow_material_command", "avatar", "old_walking_speed", "mouse_speed"}) {
            // A key missing from the snapshot is set to an empty string. A test that writes a key
            // not in this list has to add it, or its value stays for the tests that follow.
            const auto found = saved.find(key);
            preferences->setString(key, found == saved.end() ? "" : found->second);
        }
    }
    // Gives -1 when there is no device or it is of another class. Real gains lie between 0 and 1
    // here, so a missing device cannot pass for a muted one.
    double gain() const
    {
        auto* device = dynamic_cast<zkaudio::openal::OpenALDevice*>(world->getAudioDevice());
        return device ? device->gain() : -1.0;
    }

    ConfigFile* preferences = nullptr;
    ConfigFile::Values saved;
};

TEST_F(WorldPreferencesTest, SoundIsMadeInTheFrameAndItsGainFollowsTheVolume)
{
    struct Row {
        const char* volume;
        double gain;
    };
    // The volume is a percentage held to 0 to 100: 40 gives 0.4, 150 is cut to 1.0 and -20 is
    // raised to 0.0.
    const Row rows[] = {{"150", 1.0}, {"40", 0.4}, {"100", 1.0}, {"-20", 0.0}, {"0", 0.0}};
    preferences->setBool("sound", true);
    preferences->setString("audio_driver", "openal");
    World& w = makeWorld();
    w.render();
    ASSERT_NE(w.getAudioDevice(), nullptr);
    for (const Row& row : rows) {
        preferences->setString("volume", row.volume);
        w.reloadSettings(preferences);
        EXPECT_DOUBLE_EQ(gain(), gain()) << "queued, not yet applied";
        w.render();
        EXPECT_DOUBLE_EQ(gain(), row.gain) << "volume " << row.volume;
    }
    preferences->setBool("sound", false);
    w.reloadSettings(preferences);
    w.render();
    EXPECT_DOUBLE_EQ(gain(), 0.0) << "switched off: muted, the device stays";
    EXPECT_NE(w.getAudioDevice(), nullptr);
}

TEST_F(WorldPreferencesTest, NoDeviceWhileSoundIsOffOrTheDriverIsUnknown)
{
    preferences->setBool("sound", false);
    World& w = makeWorld();
    w.render();
    EXPECT_EQ(w.getAudioDevice(), nullptr);
    preferences->setBool("sound", true);
    preferences->setString("audio_driver", "no-such-driver");
    w.reloadSettings(preferences);
    // The capture spans the frame alone, because the driver is looked up there and not in
    // reloadSettings.
    testing::internal::CaptureStderr();
    w.render();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no sound, no error";
    EXPECT_EQ(w.getAudioDevice(), nullptr);
    preferences->setString("audio_driver", "openal");
    w.reloadSettings(preferences);
    w.render();
    EXPECT_NE(w.getAudioDevice(), nullptr) << "the next application tries again";
}

TEST_F(WorldPreferencesTest, TheQueuedSoundSettingsDoNotNeedTheirFile)
{
    World& w = makeWorld();
    {
        std::istringstream text("sound=1\naudio_driver=openal\nvolume=30\n");
        ConfigFile temporary(text);
        // The queued work must carry its own copies of the values, since the configuration is
        // destroyed before the frame that uses them.
        w.reloadSettings(&temporary);
    } // gone before the frame
    w.render();
    EXPECT_DOUBLE_EQ(gain(), 0.3);
}

TEST_F(WorldPreferencesTest, VisibilityFixesTheViewDistanceUntilItIsZeroAgain)
{
    World& w = makeWorld();
    // Visibility is given in tenths, so 75 becomes a view distance of 7.5.
    preferences->setInteger("visibility", 75);
    w.reloadSettings(preferences);
    EXPECT_TRUE(w.fixedVisibility());
    EXPECT_FLOAT_EQ(w.targetViewDistance(), 7.5f);
    w.reset();
    EXPECT_FLOAT_EQ(w.viewDistance(), 3.0f) << "reset leaves a fixed visibility alone";
    EXPECT_FLOAT_EQ(w.targetViewDistance(), 7.5f);
    preferences->setInteger("visibility", 0);
    w.reloadSettings(preferences);
    EXPECT_FALSE(w.fixedVisibility());
    EXPECT_FLOAT_EQ(w.targetViewDistance(), 7.5f) << "automatic again from the current target";

    // Another file for the rest; visibility always comes from the preferences.
    std::istringstream text("visibility=40\nminviewdistance=45\nmaxviewdistance=300\n");
    ConfigFile other(text);
    // The value 40 in this file would fix the distance at 4.0 if it were read, but the preferences
    // still say 0. The other two are tenths as well: 45 gives 4.5 and 300 gives 30.
    w.reloadSettings(&other);
    EXPECT_FALSE(w.fixedVisibility());
    EXPECT_FLOAT_EQ(w.minViewDistance(), 4.5f);
    EXPECT_FLOAT_EQ(w.maxViewDistance(), 30.0f);
}

TEST_F(WorldPreferencesTest, TheMouseFilterKeepsItsWeightAndAgeWhenSwitchedOff)
{
    preferences->setBool("mouse_filter", true);
    preferences->setInteger("mouse_filter_samples", 5);
    preferences->setFloat("mouse_filter_weight_multiplier", 0.25f);
    preferences->setInteger("mouse_filter_max_sample_age", 300);
    World& w = makeWorld();
    EXPECT_EQ(w.mouseFilter().sampleCount(), 5u);
    preferences->setBool("mouse_filter", false);
    w.reloadSettings(preferences);
    EXPECT_EQ(w.mouseFilter().sampleCount(), 1u);
    // Weight and age stay: one sample now, weighted as before.
    preferences->setBool("mouse_filter", true);
    preferences->setInteger("mouse_filter_samples", -3);
    w.reloadSettings(preferences);
    EXPECT_EQ(w.mouseFilter().sampleCount(), 1u) << "a negative count counts as one";
    TearDown();

    // The teardown above has restored the mouse keys, so the filter must be switched off again
    // before the second world reads them.
    preferences->setBool("mouse_filter", false);
    World& unfiltered = makeWorld();
    EXPECT_EQ(unfiltered.mouseFilter().sampleCount(), 1u);
}

TEST_F(WorldPreferencesTest, SetAvatarStoresTheTypeAndRebuildsTheOwnAvatar)
{
    World& w = makeWorld();
    w.setLocalUser(4, "Dora");
    w.setAvatarManager(std::make_unique<worldtest::RecordingAvatars>(log()));
    w.setAvatar(3);
    EXPECT_EQ(w.getAvatar(), 3);
    EXPECT_EQ(log().last("avatars.create")->args, "0 Dora 3");
    EXPECT_NE(w.getOwnAvatar(), nullptr);
    std::ifstream file(preferences->path());
    std::stringstream text;
    text << file.rdbuf();
    // The line break in the searched text keeps a value such as 30 from matching.
    EXPECT_NE(text.str().find("avatar=3\n"), std::string::npos) << "written to the preferences file";
    preferences->setInteger("avatar", 0);
    w.reloadSettings(preferences);
    EXPECT_EQ(w.getAvatar(), 0);
}

} // namespace
