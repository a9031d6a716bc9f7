// The world sky: which sky object it wraps, how its settings decode and
// convert, which cloud textures it fetches, and what it binds to draw.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Settings.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "world/WorldSky.h"

namespace {

// A cloud texture whose device texture is a recording one.
class CloudTexture final : public zk::engine::Texture {
public:
    // The texture is made from level_, so this relies on pixel_ and level_ being declared before
    // texture_: members are initialised in declaration order, not in the order written here.
    explicit CloudTexture(zktest::RecordingDevice& device)
        : texture_(device.createTexture(zkdeviceinterface::Device::TF_RGBA8, 1, &level_, "cloud"))
    {
    }
    zkdeviceinterface::Texture* get() const override { return texture_.get(); }

private:
    unsigned char pixel_[4] = {255, 255, 255, 255};
    zkdeviceinterface::Device::TextureLevel level_{1, 1, pixel_};
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Texture> texture_;
};

class WorldSkyTest : public testing::Test {
protected:
    // Each fetch is noted as name, address kind and colour space, such as "clouds.jpg relative
    // srgb", and succeeds with a new texture. The returned function holds this, so a sky using it
    // must not outlive the fixture.
    zk::WorldSky::TextureSource recorder()
    {
        return [this](const std::string& name, bool relative, bool sRGB) -> std::shared_ptr<zk::engine::Texture> {
            fetches.push_back(name + (relative ? " relative" : " full") + (sRGB ? " srgb" : " linear"));
            return std::make_shared<CloudTexture>(device);
        };
    }
    // A failed init is reported but the sky is still returned, since a fatal gtest assertion can't
    // be used in a function that returns a value.
    std::unique_ptr<zk::WorldSky> makeSky()
    {
        auto sky = std::make_unique<zk::WorldSky>(&device, recorder());
        EXPECT_TRUE(sky->init());
        return sky;
    }
    // Settings start empty on each call, so a key left out of values reads as unset, not as what
    // an earlier call gave it. Tests must repeat the keys they want to keep.
    void apply(zk::WorldSky& sky, const std::map<std::string, std::string>& values)
    {
        zk::util::Settings settings;
        for (const auto& [key, value] : values)
            settings.set(key, value);
        sky.updateSettings(settings);
    }

    // Skies and cloud textures keep using this device, so it belongs to the fixture and outlives
    // the skies local to a test body.
    zktest::RecordingDevice device;
    std::vector<std::string> fetches;
};

TEST_F(WorldSkyTest, TheDevicesOwnSkyOrTheBasicSkyOrNone)
{
    device.setProvidesSky(true);
    {
        // The inner scope destroys the sky before live() is checked for leftover device objects.
        auto sky = makeSky();
        EXPECT_EQ(device.created(zktest::ObjectKind::Sky), 1);
        EXPECT_EQ(device.created(zktest::ObjectKind::Buffer), 0);
    }
    EXPECT_EQ(device.live(), 0);

    device.setProvidesSky(false);
    {
        auto sky = makeSky();
        EXPECT_EQ(device.created(zktest::ObjectKind::Buffer), 2) << "the basic sky's dome";
        sky->render();
        EXPECT_GE(device.log().count("drawIndexedPrimitive"), 1u);
    }
    EXPECT_EQ(device.live(), 0);

    // The device still offers no sky of its own, so failing buffers takes away the basic sky's
    // dome too and init has nothing left to use.
    device.setFailBufferCreation(true);
    zk::WorldSky broken(&device, recorder());
    EXPECT_FALSE(broken.init()) << "neither sky can be had";
    // No expectation follows: the point is that drawing after a failed init returns without
    // crashing.
    broken.render();
    zk::WorldSky deviceless(nullptr, recorder());
    EXPECT_FALSE(deviceless.init());
}

TEST_F(WorldSkyTest, ColoursDecodeAndConvertToTheDevicesGamma)
{
    device.setProvidesSky(true);
    struct Row {
        float gamma;
        std::map<std::string, std::string> values;
        // Indexed by colour, then channel; sky_color1 is row 0. Colours a case doesn't set are
        // expected to be white.
        float expected[4][3];
        const char* what;
    };
    const float q = 0.25f;
    // At gamma 2.2, 0.25 becomes about 0.047 with sRGB on (power 2.2) and about 0.533 with it off
    // (power 1/2.2). The gap is far wider than the 1e-4 tolerance, so a conversion in the wrong
    // direction can't pass.
    const float dark = std::pow(q, 2.2f);
    const float light = std::pow(q, 1.0f / 2.2f);
    const Row rows[] = {
        {2.2f,
         {{"sky_color1", "0.25 0.25 0.25"}},
         {{dark, dark, dark}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
         "default sRGB"},
        {2.2f,
         {{"sky_color1", "0.25 0.25 0.25"}, {"sky_srgb_colors", "0"}},
         {{light, light, light}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
         "sRGB off"},
        {2.2f,
         {{"sky_color1", "0.25 0.25 0.25"}, {"sky_srgb_colors", "false"}},
         {{dark, dark, dark}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
         "anything but 0 is on"},
        {1.0f,
         {{"sky_color1", "0.25 0.25 0.25"}, {"sky_srgb_colors", "0"}},
         {{q, q, q}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
         "gamma 1 leaves it"},
        {1.0f,
         {{"sky_color4", "0 0.5 1"}, {"sky_color2", "1 0"}},
         {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0.5f, 1}},
         "two numbers: the default"},
        {1.0f, {{"sky_color3", "2 -1 0.5"}}, {{1, 1, 1}, {1, 1, 1}, {1, 0, 0.5f}, {1, 1, 1}}, "held within 0..1"},
    };
    for (const Row& row : rows) {
        device.setGamma(row.gamma);
        // A new sky for each row keeps one row's colours from leaking into the next.
        auto sky = makeSky();
        apply(*sky, row.values);
        for (int i = 0; i < 4; ++i)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(sky->settings().skyColor[i][c], row.expected[i][c], 1e-4) << row.what << " " << i << c;
    }
    EXPECT_NEAR(dark, 0.047, 1e-3);
    EXPECT_NEAR(light, 0.533, 1e-3);
}

TEST_F(WorldSkyTest, CloudLayersDecodeWithTheirDefaults)
{
    device.setProvidesSky(true);
    auto sky = makeSky();
    apply(*sky, {{"sky_clouds1_color", "1 1 1"},
                 {"sky_clouds2_color", "0.5 0.5 0.5 0.75"},
                 {"sky_clouds1_scale", "2 3"},
                 {"sky_clouds2_scale", "2"},
                 {"sky_clouds1_velocity", "0.1 -0.2"},
                 {"sky_clouds2_velocity", "x y"}});
    const zkdeviceinterface::SkySettings& s = sky->settings();
    // The input's red is 1 as well, so only the opacity shows that the incomplete value was
    // replaced as a whole.
    EXPECT_EQ(s.cloudColor[0][3], 0.0f) << "three numbers: the invisible default";
    EXPECT_EQ(s.cloudColor[0][0], 1.0f);
    EXPECT_FLOAT_EQ(s.cloudColor[1][0], 0.5f) << "gamma 1";
    EXPECT_FLOAT_EQ(s.cloudColor[1][3], 0.75f) << "opacity is not converted";
    EXPECT_FLOAT_EQ(s.cloudScale[0][0], 2.0f);
    EXPECT_FLOAT_EQ(s.cloudScale[0][1], 3.0f);
    EXPECT_FLOAT_EQ(s.cloudScale[1][0], 1.0f) << "one number: the default";
    EXPECT_FLOAT_EQ(s.cloudVelocity[0][1], -0.2f);
    // Text that holds no numbers gives the default too, here no movement.
    EXPECT_FLOAT_EQ(s.cloudVelocity[1][0], 0.0f);
    // One update hands all settings to the device sky in a single call, and init makes none of its
    // own.
    EXPECT_EQ(device.log().count("sky.setSettings"), 1u);
}

TEST_F(WorldSkyTest, CloudTexturesAreFetchedOnceAndOnlyOverHttpOrHttps)
{
    device.setProvidesSky(true);
    auto sky = makeSky();
    apply(*sky, {{"sky_clouds1", "clouds.jpg"}, {"sky_clouds2", "https://example.invalid/high.png"}});
    EXPECT_EQ(fetches,
              (std::vector<std::string>{"clouds.jpg relative srgb", "https://example.invalid/high.png full srgb"}));
    // Only a colour changes here, so the settings do differ while both cloud names stay the same.
    apply(
        *sky,
        {{"sky_clouds1", "clouds.jpg"}, {"sky_clouds2", "https://example.invalid/high.png"}, {"sky_color1", "0 0 0"}});
    EXPECT_EQ(fetches.size(), 2u) << "unchanged names keep their textures";

    testing::internal::CaptureStderr();
    // The second name is repeated because leaving it out would drop that layer, and the drawing
    // checks below need its texture.
    apply(*sky, {{"sky_clouds1", "file:///etc/passwd"}, {"sky_clouds2", "https://example.invalid/high.png"}});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not http or https"), std::string::npos);
    EXPECT_EQ(fetches.size(), 2u);
    EXPECT_EQ(sky->cloudTexture(0), nullptr);
    // The refused name is still remembered although the layer has no texture.
    EXPECT_EQ(sky->cloudName(0), "file:///etc/passwd");
    ASSERT_NE(sky->cloudTexture(1), nullptr);

    // Clearing the log lets the exact list below cover just one update and one render.
    device.log().clear();
    sky->update(40.0);
    sky->render();
    EXPECT_EQ(device.log().names(), (std::vector<std::string>{"sky.update", "setTexture", "setTexture", "sky.render"}));
    EXPECT_EQ(device.log().calls()[0].args, "sky#1, 40");
    // Slot 0 is bound to null, not skipped, so a texture bound there earlier can't show up in the
    // sky.
    EXPECT_EQ(device.log().calls()[1].args, "null, 0");
    EXPECT_EQ(device.log().calls()[2].args.substr(0, 8), "texture#");
    // The texture's number is left open; the last three characters, ", 1", check the slot.
    EXPECT_EQ(device.log().calls()[2].args.substr(device.log().calls()[2].args.size() - 3), ", 1");

    apply(*sky, {});
    EXPECT_EQ(sky->cloudTexture(1), nullptr) << "an empty name drops the layer";
}

} // namespace
