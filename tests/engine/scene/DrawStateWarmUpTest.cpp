// The draw-state warm-up on the recording device: one frame per state, each
// with one draw in the state it stands for, every state a different one, and
// every device object released once the last is drawn.

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "engine/scene/DrawStateWarmUp.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using zkdeviceinterface::Device;

// What a driver's variants depend on, as the recording device saw it.
struct DrawnState {
    int mode;
    int blending;
    const zkdeviceinterface::Texture* texture;
    bool specular;
    bool masked;
    auto key() const { return std::tie(mode, blending, texture, specular, masked); }
    bool operator<(const DrawnState& other) const { return key() < other.key(); }
};

// The state of the frame's one draw: nothing changes it after the draw.
DrawnState lastDrawn(const zktest::RecordingDevice& device)
{
    return {device.renderMode(), device.blending(), device.texture(Device::UNIT_COLOR),
            device.material().specular.r > 0.0f, device.texture(Device::UNIT_MASK) != nullptr};
}

TEST(DrawStateWarmUp, DrawsEachStateInAFrameOfItsOwnAndReleasesEverything)
{
    for (bool sky : {false, true}) {
        zktest::RecordingDevice device;
        device.setProvidesSky(sky);
        std::set<DrawnState> drawn;
        size_t skies = 0;
        {
            zk::engine::DrawStateWarmUp warmUp(device);
            ASSERT_GT(warmUp.stateCount(), 0u);
            size_t steps = 0;
            while (warmUp.step()) {
                ++steps;
                EXPECT_EQ(device.log().count("renderFrame"), steps) << sky;
                const size_t models = device.log().count("drawPrimitive");
                EXPECT_EQ(models + device.log().count("sky.render"), steps) << sky << ": one draw a frame";
                if (models + skies == steps)
                    drawn.insert(lastDrawn(device));
                else
                    ++skies;
            }
            EXPECT_EQ(steps, warmUp.stateCount()) << sky;
            EXPECT_EQ(drawn.size() + skies, warmUp.stateCount()) << sky << ": no state drawn twice";
            EXPECT_EQ(skies, sky ? 2u : 0u) << "without clouds and with";
            EXPECT_EQ(device.live(), 0) << sky << ": released after the last state";
            EXPECT_FALSE(warmUp.step());
            EXPECT_EQ(device.log().count("renderFrame"), steps) << sky;
        }
        bool blended = false;
        bool textured = false;
        bool matte = false;
        bool masked = false;
        for (const DrawnState& state : drawn) {
            blended = blended || state.blending == Device::BM_ALPHA;
            textured = textured || state.texture != nullptr;
            matte = matte || !state.specular;
            masked = masked || (state.masked && state.blending == Device::BM_ALPHA);
        }
        EXPECT_TRUE(blended && textured && matte && masked) << sky;
    }
}

TEST(DrawStateWarmUp, ADeviceThatMakesNoBuffersGetsNoFrames)
{
    zktest::RecordingDevice device;
    device.setFailBufferCreation(true);
    {
        zk::engine::DrawStateWarmUp warmUp(device);
        EXPECT_EQ(warmUp.stateCount(), 0u);
        EXPECT_FALSE(warmUp.step());
    }
    EXPECT_EQ(device.log().count("renderFrame"), 0u);
    EXPECT_EQ(device.live(), 0);
}

} // namespace
