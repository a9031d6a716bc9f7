// The OpenGL 4 device's blend, depth and cull state word: state already in
// force costs no GL call, only the parts that change reach GL, the debug
// switch sends everything, each frame starts from a state sent whole, and
// the pixels are the same either way. GL calls are counted by interposing
// libGL's entry points (tests/support/gpu/GlCallCounter.h).

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "tests/render/gl4/Gl4Fixture.h"
#include "tests/support/gpu/GlCallCounter.h"

namespace gl4test {
namespace {

using namespace zkdeviceinterface;
using zkgl4::kStateCacheKey;

// The state calls of one change with the cache off: blending on/off and
// factors, depth test and writes, culling on/off and face, colour writes.
constexpr unsigned long kWholeState = 7;

struct StateRow {
    const char* what;
    bool caching;
    std::function<void(Device&)> calls;
    unsigned long glStateCalls;
};

void times(int n, const std::function<void()>& call)
{
    for (int i = 0; i < n; ++i)
        call();
}

const StateRow kRows[] = {
    // After initialize: no blending (alpha factors set), depth off, back
    // faces culled.
    {"opaque again and again", true, [](Device& d) { times(10, [&] { d.setBlending(Device::BM_OPAQUE); }); }, 0},
    {"one blend mode repeated: turned on once", true,
     [](Device& d) { times(10, [&] { d.setBlending(Device::BM_ALPHA); }); }, 1},
    {"another blend mode: new factors only", true,
     [](Device& d) {
         d.setBlending(Device::BM_ALPHA);
         d.setBlending(Device::BM_ADDITIVE);
         d.setBlending(Device::BM_ADDITIVE);
     },
     2},
    {"blending off and on again keeps its factors", true,
     [](Device& d) {
         d.setBlending(Device::BM_PREMULTIPLIED_ALPHA);
         d.setBlending(Device::BM_OPAQUE);
         d.setBlending(Device::BM_PREMULTIPLIED_ALPHA);
     },
     4},
    {"unknown blend mode is opaque", true, [](Device& d) { d.setBlending(Device::BLENDMODE(9)); }, 0},
    {"depth mode repeated", true, [](Device& d) { times(10, [&] { d.setDepthMode(true, true); }); }, 2},
    {"depth writes only", true,
     [](Device& d) {
         d.setDepthMode(true, true);
         d.setDepthMode(true, false);
         d.setDepthMode(true, false);
     },
     3},
    {"debug switch: every change sends the whole state", false,
     [](Device& d) { times(10, [&] { d.setBlending(Device::BM_ALPHA); }); }, 10 * kWholeState},
    {"debug switch: depth too", false,
     [](Device& d) {
         d.setDepthMode(true, true);
         d.setDepthMode(true, true);
     },
     2 * kWholeState},
};

TEST(Gl4State, OnlyChangesReachGl)
{
    ASSERT_TRUE(bed().ok) << bed().error;
    for (const StateRow& row : kRows) {
        SCOPED_TRACE(row.what);
        InitResult result;
        MapConfig config;
        config.values[kStateCacheKey] = row.caching ? "1" : "0";
        DevicePtr device = makeDevice(result, config);
        ASSERT_FALSE(result.hasErrors());
        EXPECT_EQ(device->stateCaching(), row.caching);
        zktest::resetGlCallCounts();
        row.calls(*device);
        EXPECT_EQ(zktest::glCallCounts().state(), row.glStateCalls);
    }
}

TEST_F(Gl4Test, TheStateWordMatchesWhatGlHolds)
{
    struct Expectation {
        Device::BLENDMODE blend;
        bool test, write;
        GLenum source, destination;
    };
    const Expectation rows[] = {
        {Device::BM_ALPHA, true, false, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {Device::BM_PREMULTIPLIED_ALPHA, false, true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
        {Device::BM_ADDITIVE, true, true, GL_SRC_ALPHA, GL_ONE},
        {Device::BM_OPAQUE, false, false, GL_SRC_ALPHA, GL_ONE}, // factors kept while off
    };
    for (const Expectation& row : rows) {
        device->setBlending(row.blend);
        device->setDepthMode(row.test, row.write);
        EXPECT_EQ(bool(glIsEnabled(GL_BLEND)), row.blend != Device::BM_OPAQUE);
        GLint source = 0, destination = 0;
        glGetIntegerv(GL_BLEND_SRC_RGB, &source);
        glGetIntegerv(GL_BLEND_DST_RGB, &destination);
        EXPECT_EQ(GLenum(source), row.source);
        EXPECT_EQ(GLenum(destination), row.destination);
        EXPECT_EQ(bool(glIsEnabled(GL_DEPTH_TEST)), row.test);
        GLboolean mask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        EXPECT_EQ(bool(mask), row.write);
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    }
}

// The state calls of a transparent pass of n quads, each drawn after the
// state a mesh sets for itself.
unsigned long stateCallsOfFrame(Device& device, int quads)
{
    BufferPtr quad = makeQuad(device, -0.5f, -0.5f, 0.5f, 0.5f, -1.0f);
    Handler handler;
    unsigned long calls = 0;
    handler.transparent = [&](Device* d) {
        zktest::resetGlCallCounts();
        for (int i = 0; i < quads; ++i) {
            d->setBlending(Device::BM_ALPHA);
            d->setDepthMode(true, false);
            solidColour(d, glm::vec4(1, 0, 0, 0.5f));
            drawQuad(*d, quad.get());
            d->setDepthMode(true, true);
        }
        calls = zktest::glCallCounts().state();
        EXPECT_EQ(zktest::glCallCounts().draws(), unsigned(quads));
    };
    device.renderFrame(basicScene(), &handler);
    glFinish();
    return calls;
}

TEST_F(Gl4Test, RepeatedStateCostsNothingPerDraw)
{
    // Blending goes on once; per quad only the depth writes change (off
    // for the quad, on again after it).
    EXPECT_EQ(stateCallsOfFrame(*device, 1), 1u + 2u);
    EXPECT_EQ(stateCallsOfFrame(*device, 50), 1u + 50u * 2u);

    MapConfig off;
    off.values[kStateCacheKey] = "0";
    device->applySettings(&off);
    EXPECT_FALSE(device->stateCaching());
    EXPECT_EQ(stateCallsOfFrame(*device, 50), 50u * 3u * kWholeState);
}

TEST_F(Gl4Test, AFrameStartsFromItsWholeStateWhateverChangedGlMeanwhile)
{
    BufferPtr nearQuad = makeQuad(*device, -1, -1, 1, 1, -1);
    BufferPtr farQuad = makeQuad(*device, -2, -2, 2, 2, -2);
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, glm::vec4(0, 1, 0, 1));
        drawQuad(*d, nearQuad.get());
        solidColour(d, glm::vec4(1, 0, 0, 1));
        drawQuad(*d, farQuad.get());
    };
    frame(handler);
    EXPECT_EQ(readPixel(32, 32)[1], 255);
    // Someone else draws into the context between frames and leaves depth
    // testing and writes off, additive blending on and colour writes off.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    frame(handler);
    const auto pixel = readPixel(32, 32);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 255);
}

TEST(Gl4State, TheDebugSwitchDrawsTheSamePixels)
{
    ASSERT_TRUE(bed().ok) << bed().error;
    std::array<uint8_t, 4> pixels[2][2];
    for (int caching = 0; caching < 2; ++caching) {
        InitResult result;
        MapConfig config;
        config.values[kStateCacheKey] = caching ? "1" : "0";
        DevicePtr device = makeDevice(result, config);
        BufferPtr back = makeQuad(*device, -2, -2, 2, 2, -2);
        BufferPtr front = makeQuad(*device, -1, -1, 0, 0, -1);
        Handler handler;
        handler.opaque = [&](Device* d) {
            solidColour(d, glm::vec4(0, 0, 1, 1));
            drawQuad(*d, back.get());
        };
        handler.transparent = [&](Device* d) {
            for (Device::BLENDMODE mode : {Device::BM_ADDITIVE, Device::BM_ALPHA}) {
                d->setBlending(mode);
                d->setDepthMode(true, false);
                solidColour(d, glm::vec4(1, 0, 0, 0.5f));
                drawQuad(*d, front.get());
            }
            d->setBlending(Device::BM_OPAQUE);
            d->setDepthMode(true, true);
        };
        device->renderFrame(basicScene(), &handler);
        glFinish();
        pixels[caching][0] = readPixel(16, 16); // blended twice over the back quad
        pixels[caching][1] = readPixel(48, 48); // the back quad alone
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(pixels[0][i], pixels[1][i]) << i;
    EXPECT_GT(pixels[1][0][0], 0);
    EXPECT_GT(pixels[1][0][2], 0);
    EXPECT_EQ(pixels[1][1][0], 0);
    EXPECT_EQ(pixels[1][1][2], 255);
}

} // namespace
} // namespace gl4test
