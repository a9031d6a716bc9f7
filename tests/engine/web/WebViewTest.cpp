// The web view over the 3D view, with a fake web renderer on the recording
// device: what it makes, how it draws, click-through colours and resizing.

#include <gtest/gtest.h>

#include <cstring>

#include "engine/web/WebView.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/support/recording_device/RecordingObjects.h"
#include "tests/support/web/FakeWebRenderer.h"

namespace {

using zk::engine::WebView;
using zkdeviceinterface::Device;
using zktest::RecordingDevice;

// Runs the web view against a fake renderer and a recording device and reads their logs to see
// which calls it made and in what order. The renderer scope has to exist before the view, which
// asks for its browser when it is constructed. Where the cleanup is checked, the view lives in an
// inner block, so that its destructor has run by the time the logs are read.
std::vector<std::string> names(const RecordingDevice& device, const std::string& prefix = {})
{
    return device.log().names(prefix);
}

TEST(WebView, MakesAPageWithoutKeysOrMuteAndDrawsItAtTheOrigin)
{
    zktest::FakeWebLog log;
    zktest::FakeWebRendererScope renderer(log);
    RecordingDevice device;
    {
        WebView view(&device, "http://example.com/overlay", 320, 200);
        ASSERT_NE(view.getBrowser(), nullptr);
        // The whole log is compared, so any further call, such as one for keys or mute, would fail
        // the test.
        EXPECT_EQ(log.calls, std::vector<std::string>{"initialize http://example.com/overlay 320 200"});
        EXPECT_FALSE(view.texture()->acceptsKeyboardFocus());
        EXPECT_EQ(device.log().last("createDynamicTexture")->args, "5, 320, 200");

        device.log().clear();
        view.render();
        const std::vector<std::string> expected = {"setWorldMatrix", "createVertexBuffer", "setRenderMode",
                                                   "setTexture",     "setTexture",         "internalBindVertexBuffer",
                                                   "drawPrimitive"};
        EXPECT_EQ(names(device), expected);
        EXPECT_EQ(device.getWorldMatrix(), glm::dmat4(1.0));
        // Index 3 is the first of the two setTexture calls in the order above; its arguments start
        // with the dynamic texture's name.
        const auto* texture = device.log().calls()[3].args.c_str();
        EXPECT_EQ(std::string(texture).rfind("dyntexture#", 0), 0u) << texture;
    }
    EXPECT_EQ(log.last(), "destroy");
    EXPECT_EQ(log.browsersAlive, 0);
    EXPECT_EQ(device.live(), 0);
}

TEST(WebView, UnpaintedPixelsLetClicksThroughAndColoursClamp)
{
    zktest::FakeWebLog log;
    zktest::FakeWebRendererScope renderer(log);
    RecordingDevice device;
    WebView view(&device, "http://example.com/", 100, 50);
    unsigned char out[4] = {9, 9, 9, 9};
    EXPECT_EQ(view.getColor(10, 10, out), 0u);
    EXPECT_EQ(out[3], 0); // transparent: the world takes the click
    log.paint({0, 0, 20, 20}, 100, 50, {10, 20, 30, 255});
    log.paint({99, 49, 1, 1}, 100, 50, {40, 50, 60, 128});
    struct Case {
        int x, y;
        unsigned char blue, alpha;
    };
    // Points outside move to the nearest edge pixel: -3, -3 reads 0, 0 from the first patch, and
    // 500, 500 reads 99, 49, the single pixel of the second. 50, 25 lies in neither patch and
    // stays transparent.
    const Case cases[] = {{5, 5, 10, 255}, {-3, -3, 10, 255}, {500, 500, 40, 128}, {50, 25, 0, 0}};
    for (const Case& c : cases) {
        view.getColor(c.x, c.y, out);
        EXPECT_EQ(out[0], c.blue) << c.x << "," << c.y;
        EXPECT_EQ(out[3], c.alpha) << c.x << "," << c.y;
    }
}

TEST(WebView, ResizeKeepsTheBrowserAndDrawsANewQuad)
{
    zktest::FakeWebLog log;
    zktest::FakeWebRendererScope renderer(log);
    RecordingDevice device;
    WebView view(&device, "http://example.com/", 100, 50);
    IWebRendererBrowser* browser = view.getBrowser();
    view.render();
    // Cleared after the first draw, so the counts below cover just the resize and the draw that
    // follows it.
    device.log().clear();
    view.resize(200, 80);
    EXPECT_EQ(view.getBrowser(), browser);
    EXPECT_EQ(log.browsersMade, 1);
    EXPECT_EQ(log.last(), "resize 200 80");
    EXPECT_EQ(view.texture()->width(), 200);
    // The texture is resized before the new quad exists, and the new quad
    // makes a buffer of its own at its first draw.
    EXPECT_EQ(names(device, "dyntexture.resize").size(), 1u);
    EXPECT_EQ(device.log().count("buffer.release"), 1u);
    view.render();
    EXPECT_EQ(device.log().count("createVertexBuffer"), 1u);
}

TEST(WebView, WithoutARendererTheViewIsBlank)
{
    zktest::FakeWebLog log;
    zktest::FakeWebRendererScope renderer(log, false);
    RecordingDevice device;
    // Captured from before the view is made until after its block ends, so that a message printed
    // by the destructor is included.
    testing::internal::CaptureStderr();
    {
        WebView view(&device, "http://example.com/", 64, 64);
        EXPECT_EQ(view.getBrowser(), nullptr);
        unsigned char out[4];
        view.getColor(1, 1, out);
        EXPECT_EQ(out[3], 0);
        view.render(); // draws without a texture
        EXPECT_EQ(device.log().last("setTexture")->args, "null, 1");
        view.resize(32, 32);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Deleting WebTexture without browser\n");
    EXPECT_EQ(device.live(), 0);
}

} // namespace
