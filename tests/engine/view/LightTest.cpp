// Lights, their colour animations sampled in tables, and the light manager's
// ordering and colour rules.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/lights/Light.h"
#include "engine/lights/LightAnimator.h"
#include "engine/lights/LightManager.h"

namespace {

using namespace zk::engine;

// Asks light animators for their colour at chosen times and compares it with hand-worked values,
// then puts lights through their manager and reads back what it hands out. Table rows build their
// animators through small factory functions that return the base type, so one loop can sample
// different kinds alike. The fire animator keeps state between samples and takes its random
// numbers from a callable, which lets a test fix the sequence. Lights are added to the manager by
// pointer, and updateLights() runs before getLights() is read.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Starts the channels at -1, a value no test here expects, so a channel that getColor() leaves
// unwritten shows up as a mismatch.
glm::vec3 sample(LightAnimator& animator, double t)
{
    float rgb[3] = {-1, -1, -1};
    animator.getColor(t, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

struct CurveRow {
    const char* name;
    std::function<std::unique_ptr<LightAnimator>()> make;
    double t;
    glm::vec3 expected;
};

std::unique_ptr<LightAnimator> blink(double start, double period)
{
    return std::make_unique<BlinkLightAnimator>(start, period);
}
std::unique_ptr<LightAnimator> pulse(double start, double period)
{
    return std::make_unique<PulseLightAnimator>(start, period);
}
std::unique_ptr<LightAnimator> rainbow(double start, double period)
{
    return std::make_unique<RainbowLightAnimator>(start, period);
}
std::unique_ptr<LightAnimator> fade(double start, double duration, float from, float to, bool loop)
{
    return std::make_unique<FadeLightAnimator>(start, duration, from, to, loop);
}

TEST(LightAnimator, CurvesSampledInTime)
{
    const glm::vec3 on(1), off(0);
    // Fading out, 0.5 of 2 s is a quarter done: 1 + (0 - 1) x 0.25 = 0.75. The looped fade at 2.5
    // s is 0.5 s into its second round, hence 0.25. One second before its start a fade gives -1 /
    // 2 = -0.5, as nothing clamps it. The rainbow at 1.5 of 6 s is at 90 degrees, halfway from
    // yellow to green; 3 s before its start it holds red and doesn't wrap round to cyan. With the
    // tiny period, 1e300 / 1e-320 overflows to infinity, and red must still come out.
    const CurveRow rows[] = {
        // Blink, period 2 from 0: dark for the first half of each period;
        // exactly half is not above a half.
        {"blink 0.5", [] { return blink(0, 2); }, 0.5, off},
        {"blink 1.0", [] { return blink(0, 2); }, 1.0, off},
        {"blink 1.5", [] { return blink(0, 2); }, 1.5, on},
        {"blink 3.5", [] { return blink(0, 2); }, 3.5, on},
        {"blink before start", [] { return blink(10, 2); }, 8.5, off},
        // Pulse, period 4: a triangle wave.
        {"pulse 0", [] { return pulse(0, 4); }, 0.0, glm::vec3(0)},
        {"pulse 1", [] { return pulse(0, 4); }, 1.0, glm::vec3(0.5)},
        {"pulse 2", [] { return pulse(0, 4); }, 2.0, glm::vec3(1)},
        {"pulse 3", [] { return pulse(0, 4); }, 3.0, glm::vec3(0.5)},
        {"pulse 5", [] { return pulse(0, 4); }, 5.0, glm::vec3(0.5)},
        // Fade in over 2 s, once: held at the end, unbounded before the start.
        {"fade in 1", [] { return fade(0, 2, 0, 1, false); }, 1.0, glm::vec3(0.5)},
        {"fade in 2", [] { return fade(0, 2, 0, 1, false); }, 2.0, glm::vec3(1)},
        {"fade in 7", [] { return fade(0, 2, 0, 1, false); }, 7.0, glm::vec3(1)},
        {"fade in before start", [] { return fade(4, 2, 0, 1, false); }, 3.0, glm::vec3(-0.5)},
        {"fade out 0.5", [] { return fade(0, 2, 1, 0, false); }, 0.5, glm::vec3(0.75)},
        {"fade looped 2.5", [] { return fade(0, 2, 0, 1, true); }, 2.5, glm::vec3(0.25)},
        // Rainbow, period 6: one sector a second.
        {"rainbow 0", [] { return rainbow(0, 6); }, 0.0, {1, 0, 0}},
        {"rainbow 1.5", [] { return rainbow(0, 6); }, 1.5, {0.5, 1, 0}},
        {"rainbow 2.5", [] { return rainbow(0, 6); }, 2.5, {0, 1, 0.5}},
        {"rainbow 3.5", [] { return rainbow(0, 6); }, 3.5, {0, 0.5, 1}},
        {"rainbow 4.5", [] { return rainbow(0, 6); }, 4.5, {0.5, 0, 1}},
        {"rainbow 5.5", [] { return rainbow(0, 6); }, 5.5, {1, 0, 0.5}},
        {"rainbow negative", [] { return rainbow(10, 6); }, 7.0, {1, 0, 0}},
        // A period or duration of 0, below 0 or NaN (action text) holds one
        // steady colour instead of NaN.
        {"blink period 0", [] { return blink(0, 0); }, 1.0, on},
        {"blink period NaN", [] { return blink(0, kNaN); }, 1.0, on},
        {"pulse period 0", [] { return pulse(0, 0); }, 1.0, on},
        {"pulse period -3", [] { return pulse(0, -3); }, 1.0, on},
        {"rainbow period 0", [] { return rainbow(0, 0); }, 1.0, {1, 0, 0}},
        {"rainbow period NaN", [] { return rainbow(0, kNaN); }, 1.0, {1, 0, 0}},
        {"fade duration 0", [] { return fade(0, 0, 0.2f, 0.7f, false); }, 1.0, glm::vec3(0.7f)},
        {"fade looped duration 0", [] { return fade(0, 0, 0.2f, 0.7f, true); }, 1.0, glm::vec3(0.7f)},
        {"rainbow tiny period", [] { return rainbow(0, 1e-320); }, 1e300, {1, 0, 0}},
        {"blink at NaN time", [] { return blink(0, 2); }, kNaN, on},
    };
    for (const CurveRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto animator = row.make();
        const glm::vec3 rgb = sample(*animator, row.t);
        // A NaN channel fails here too, because no comparison with NaN holds, so the rows for
        // broken periods do prove that a real number comes out.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(rgb[c], row.expected[c], 1e-6) << "channel " << c;
    }
}

TEST(LightAnimator, OnlyTheRainbowAffectsColour)
{
    LightAnimator base(0);
    EXPECT_FALSE(base.affectsColor());
    EXPECT_EQ(sample(base, 3.0), glm::vec3(1));
    EXPECT_FALSE(BlinkLightAnimator(0, 1).affectsColor());
    EXPECT_FALSE(FadeLightAnimator(0, 1, 0, 1, false).affectsColor());
    EXPECT_FALSE(FireLightAnimator(0).affectsColor());
    EXPECT_FALSE(PulseLightAnimator(0, 1).affectsColor());
    EXPECT_TRUE(RainbowLightAnimator(0, 1).affectsColor());
}

// The wheel has six sectors of 60 degrees: 30 is halfway from red to yellow, so green is 30 / 60 =
// 0.5, and 330 mirrors it in blue. Hues outside the wheel aren't wrapped: -10 gives plain red,
// where 350 would have a blue of 10 / 60. NaN gives red as well.
TEST(LightAnimator, HueWheelInDegrees)
{
    const struct {
        double hue;
        glm::vec3 rgb;
    } rows[] = {{0, {1, 0, 0}},     {30, {1, 0.5, 0}}, {120, {0, 1, 0}}, {180, {0, 1, 1}}, {240, {0, 0, 1}},
                {330, {1, 0, 0.5}}, {360, {1, 0, 0}},  {-10, {1, 0, 0}}, {kNaN, {1, 0, 0}}};
    for (const auto& row : rows) {
        float rgb[3];
        RainbowLightAnimator::hueToRgb(row.hue, rgb);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(rgb[c], row.rgb[c], 1e-6) << "hue " << row.hue << " channel " << c;
    }
}

TEST(FireLightAnimator, StartsDarkThenFlickersBetweenEightTenthsAndFull)
{
    std::mt19937 generator(1234);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    FireLightAnimator fire(5.0, [&] { return uniform(generator); });
    EXPECT_EQ(sample(fire, 5.0), glm::vec3(0)); // level starts at 0

    constexpr double kStep = 0.01;
    // The animator moves its start time to the sample at which it picks a new level, so a changed
    // getStartTime() is how the loop notices a jump.
    double lastJump = 5.0;
    double longestGap = 0.0;
    int jumps = 0;
    for (int i = 1; i <= 2000; ++i) {
        const double t = 5.0 + i * kStep;
        const glm::vec3 rgb = sample(fire, t);
        // Already at the first step, 5.01, the value must have left 0 for at least 0.8, so the
        // first change comes without a wait. A fatal check stops at the first bad sample instead
        // of reporting up to 2000.
        ASSERT_GE(rgb.r, 0.8f) << "at " << t;
        ASSERT_LE(rgb.r, 1.0f) << "at " << t;
        ASSERT_EQ(rgb.r, rgb.g);
        ASSERT_EQ(rgb.r, rgb.b);
        if (fire.getStartTime() != lastJump) {
            longestGap = std::max(longestGap, fire.getStartTime() - lastJump);
            lastJump = fire.getStartTime();
            ++jumps;
            // Right at a jump the value is the new level itself.
            EXPECT_EQ(fire.getStartTime(), t);
        }
    }
    // The run lasts 20 s. If each wait were the longest one, seen up to 10 ms late, there would be
    // about 20 / 0.41 = 49 jumps, so more than 50 needs shorter waits as well.
    EXPECT_GT(jumps, 50);
    // The next change comes at most 0.2 x 2 s after a jump (sampled every
    // 10 ms, so a jump is seen up to one step late).
    EXPECT_LE(longestGap, 0.4 + kStep + 1e-9);
}

TEST(FireLightAnimator, BrightensByHalfPerSecondUntilTheNextChange)
{
    // r1 = 0 gives level 0.8; r2 = 1 gives the longest wait, 0.2 x 2 s.
    std::vector<double> numbers = {0.0, 1.0, 0.5, 0.5};
    size_t next = 0;
    FireLightAnimator fire(0.0, [&] { return numbers[next++ % numbers.size()]; });
    EXPECT_FLOAT_EQ(sample(fire, 0.1).r, 0.8f); // jump at 0.1
    EXPECT_FLOAT_EQ(sample(fire, 0.3).r, 0.9f);
    EXPECT_FLOAT_EQ(sample(fire, 0.45).r, 0.975f);
    EXPECT_EQ(fire.getStartTime(), 0.1);
    EXPECT_FLOAT_EQ(sample(fire, 0.6).r, 0.9f); // (0.6 - 0.1) / 2 > 0.2: a new level of 0.9
    EXPECT_EQ(fire.getStartTime(), 0.6);
}

TEST(Light, DefaultsAndOwnedAnimator)
{
    Light light(LIGHT_TYPE_POINT);
    EXPECT_EQ(light.getRange(), 1.0f);
    EXPECT_EQ(light.getMaximumDistance(), 1000.0f);
    EXPECT_EQ(light.getCutoff(), 0.0f);
    EXPECT_EQ(light.getAnimator(), nullptr);
    float rgb[3] = {9, 9, 9};
    light.getDiffuse(rgb);
    EXPECT_EQ(glm::vec3(rgb[0], rgb[1], rgb[2]), glm::vec3(0));
    light.setSpecular(0.1f, 0.2f, 0.3f);
    light.getSpecular(rgb);
    EXPECT_EQ(glm::vec3(rgb[0], rgb[1], rgb[2]), glm::vec3(0.1f, 0.2f, 0.3f));

    // Replacing the animator frees the one before (LeakSanitizer checks).
    light.setAnimator(new PulseLightAnimator(0, 1));
    auto* blinkAnimator = new BlinkLightAnimator(0, 1);
    light.setAnimator(blinkAnimator);
    EXPECT_EQ(light.getAnimator(), blinkAnimator);
    // Freeing the old animator before looking at the new one would leave the light with a dangling
    // pointer here.
    light.setAnimator(blinkAnimator); // the same one again is kept, not freed
    EXPECT_EQ(light.getAnimator(), blinkAnimator);
    light.setAnimator(std::make_unique<FireLightAnimator>(0));
    light.setAnimator(nullptr);
    EXPECT_EQ(light.getAnimator(), nullptr);
}

TEST(Light, UpdateTakesPositionAndDirectionFromTheCallback)
{
    Light light(LIGHT_TYPE_SPOT);
    light.setPosition({1, 1, 1});
    light.update(); // no callback: unchanged
    EXPECT_EQ(light.getPosition(), glm::vec3(1));
    light.setPositionDirectionCallback([] { return Light::LightPositionDirection{{4, 5, 6}, {0, -1, 0}}; });
    light.update();
    EXPECT_EQ(light.getPosition(), glm::vec3(4, 5, 6));
    EXPECT_EQ(light.getDirection(), glm::vec3(0, -1, 0));
}

TEST(LightManager, PositionalLightColourCutoffAndReach)
{
    struct Row {
        const char* name;
        LightType type;
        glm::vec3 diffuse;
        float range;
        float cutoff;
        glm::vec3 colour;
        float expectedCutoff;
        float influence;
    };
    // In these rows the influence is 2 x the larger of range and 2 x the brightest channel: the
    // first gives 2 x 2 x 2 = 8, the spot 2 x 3 x 1 = 6, the clamped one 2 x 5 x 0.5 = 5. Just the
    // spot keeps the cutoff it was given.
    const Row rows[] = {
        {"point", LIGHT_TYPE_POINT, {0.5f, 1, 2}, 1.0f, 0.0f, {0.5f, 1, 2}, 6.2831855f, 8.0f},
        {"spot", LIGHT_TYPE_SPOT, {1, 1, 1}, 3.0f, 0.5f, {1, 1, 1}, 0.5f, 6.0f},
        {"point ignores its cutoff", LIGHT_TYPE_POINT, {1, 0, 0}, 1.0f, 0.5f, {1, 0, 0}, 6.2831855f, 4.0f},
        {"other types are point lights", static_cast<LightType>(7), {1, 0, 0}, 1.0f, 0.5f, {1, 0, 0}, 6.2831855f, 4.0f},
        {"negative diffuse clamps", LIGHT_TYPE_POINT, {-1, 0.5f, -0.25f}, 5.0f, 0.0f, {0, 0.5f, 0}, 6.2831855f, 5.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Light light(row.type);
        light.setDiffuse(row.diffuse.r, row.diffuse.g, row.diffuse.b);
        light.setRange(row.range);
        light.setCutoff(row.cutoff);
        light.setPosition({1, 2, 3});
        light.setDirection({0, 0, -1});
        // Declared after the light it points to, so it is destroyed first.
        LightManager manager;
        manager.addLight(&light);
        manager.updateLights({0, 0, 0}, 0.0);
        const auto lights = manager.getLights();
        ASSERT_EQ(lights.size(), 1u);
        EXPECT_EQ(lights[0].color, row.colour);
        EXPECT_EQ(lights[0].cutoff, row.expectedCutoff);
        EXPECT_EQ(lights[0].range, row.range);
        EXPECT_FLOAT_EQ(lights[0].influence, row.influence);
        EXPECT_EQ(lights[0].position, glm::vec3(1, 2, 3));
        EXPECT_EQ(lights[0].direction, glm::vec3(0, 0, -1));
    }
}

TEST(LightManager, NearestFirstAndAnimatedByTheFrameTime)
{
    // Seen from {10, 0, 0}, near, middle and far are 1, 3 and 5 away. Measured from the origin,
    // far would come first, so the order shows that the position passed in is used.
    Light far(LIGHT_TYPE_POINT), near(LIGHT_TYPE_POINT), middle(LIGHT_TYPE_POINT), lost(LIGHT_TYPE_POINT);
    far.setPosition({5, 0, 0});
    near.setPosition({10, 1, 0});
    middle.setPosition({10, 0, 3});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    lost.setPosition({nan, 0, 0}); // a broken position sorts last instead of breaking the sort
    for (Light* light : {&far, &near, &middle, &lost})
        light->setDiffuse(1, 1, 1);
    near.setAnimator(new PulseLightAnimator(0, 4));
    LightManager manager;
    // Added in an order unlike the expected one, so the result can't come from insertion order.
    for (Light* light : {&lost, &far, &near, &middle})
        manager.addLight(light);
    manager.updateLights({10, 0, 0}, 1.0);
    auto lights = manager.getLights();
    ASSERT_EQ(lights.size(), 4u);
    EXPECT_EQ(lights[0].position, near.getPosition());
    EXPECT_EQ(lights[0].color, glm::vec3(0.5f)); // pulse at t = 1
    EXPECT_EQ(lights[1].position, middle.getPosition());
    EXPECT_EQ(lights[2].position, far.getPosition());
    EXPECT_TRUE(std::isnan(lights[3].position.x));

    manager.removeLight(&lost);
    Light stranger(LIGHT_TYPE_POINT);
    manager.removeLight(&stranger); // never added: nothing changes
    // The time is absolute, not a step: were it added to the earlier 1.0, the pulse would be at 3
    // and give 0.5 again.
    manager.updateLights({10, 0, 0}, 2.0);
    lights = manager.getLights();
    ASSERT_EQ(lights.size(), 3u);
    EXPECT_EQ(lights[0].color, glm::vec3(1.0f)); // pulse at t = 2
}

// Adding a light twice lists it twice, and each removal takes out one entry, so a caller has to
// balance its adds and removes.
TEST(LightManager, RemovesOnlyTheFirstOccurrence)
{
    Light light(LIGHT_TYPE_POINT);
    LightManager manager;
    manager.addLight(&light);
    manager.addLight(&light);
    manager.removeLight(&light);
    manager.updateLights({0, 0, 0}, 0.0);
    EXPECT_EQ(manager.getLights().size(), 1u);
    manager.removeLight(&light);
    manager.updateLights({0, 0, 0}, 0.0);
    EXPECT_TRUE(manager.getLights().empty());
}

} // namespace
