// Web textures against a fake renderer that records every browser call and
// paints on demand, on the recording device: uploads of painted areas,
// loading, input mapping, resizing, colour reads, the navigation filter,
// sizes from world content and the plug-in holder.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "objectpath/textures/WebRendererPlugin.h"
#include "objectpath/textures/WebTexture.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/support/recording_device/RecordingObjects.h"
#include "tests/support/web/FakeWebRenderer.h"

namespace {

using zk::engine::WebRendererPlugin;
using zk::engine::WebTexture;
using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;
using zktest::RecordingDevice;

// Runs web textures through a fake renderer and a recording device, then compares what each logged
// with exact strings. The fixture points a file-wide pointer at its own log and registers a
// factory that builds the fake app on it, so a test that clears the pointer gets a renderer that
// cannot be made. Paints go in through the log and change the page's pixels at once, while the
// painted area is uploaded at the next get(), so tests call get() before they count uploads. The
// plug-in holder is global, so its instance and factory are reset around each test.
zktest::FakeWebLog* activeLog = nullptr;
// Also counts calls that return null. SetUp leaves it alone, so a test that reads it must zero it
// first.
int factoryCalls = 0;
std::u16string lastCachePath;

// The count and the path are taken before the null check, so a call that yields no app is still
// visible to the test.
IWebRendererApp* fakeFactory(const IWebRendererApp::Settings* settings)
{
    ++factoryCalls;
    lastCachePath.assign(settings->cachePath, settings->cachePathLength);
    // The static pointer owns the app and callers get a bare one. The next successful call
    // destroys the app handed out before it.
    static std::unique_ptr<zktest::FakeWebApp> app;
    if (!activeLog)
        return nullptr;
    app = std::make_unique<zktest::FakeWebApp>(*activeLog);
    return app.get();
}

class WebTextureTest : public testing::Test {
protected:
    void SetUp() override
    {
        activeLog = &log;
        // getInstance hands out an existing app without asking the factory, so one left from an
        // earlier test would still be tied to that test's log.
        WebRendererPlugin::setInstance(nullptr);
        WebRendererPlugin::setFactory(fakeFactory);
        // With this flag set, textures are made in the sRGB format unless a test turns it off.
        device.caps().set(DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRA8));
    }
    // The log is a member and ends with the fixture, so the global pointer and the app built on it
    // must be let go here.
    void TearDown() override
    {
        WebRendererPlugin::setInstance(nullptr);
        WebRendererPlugin::setFactory(nullptr);
        activeLog = nullptr;
    }

    std::shared_ptr<WebTexture> loaded(int width = 100, int height = 100, bool focus = false, bool muted = false)
    {
        auto texture = std::make_shared<WebTexture>("http://example.com/page", width, height, focus, muted);
        texture->load(&device);
        return texture;
    }

    // Paints a rectangle of one colour (BGRA) from a buffer of the given size.
    void paint(IBrowserCallbacks::Rect rect, int bufferWidth, int bufferHeight, std::array<uint8_t, 4> bgra)
    {
        // A failed assertion returns from this helper only; the calling test goes on. Callbacks
        // are there once a load has made a browser.
        ASSERT_NE(log.callbacks, nullptr);
        log.paint(rect, bufferWidth, bufferHeight, bgra);
    }

    // Each string ends in x, y, width, height and row pitch in bytes; a full 64 by 32 page ends in
    // "0, 0, 64, 32, 256", as 64 pixels take 4 bytes each.
    std::vector<std::string> uploads() const
    {
        std::vector<std::string> out;
        for (const auto& call : device.log().calls())
            if (call.name == "dyntexture.copySubImage")
                out.push_back(call.args);
        return out;
    }

    // This goes through get(), so it uploads any area still waiting and can itself add an entry to
    // uploads(). The result is null if the texture has no device texture.
    zktest::RecordingDynamicTexture* deviceTexture(const WebTexture& texture) const
    {
        return dynamic_cast<zktest::RecordingDynamicTexture*>(texture.get());
    }

    zktest::FakeWebLog log;
    RecordingDevice device;
};

TEST_F(WebTextureTest, LoadMakesTheBrowserAndUploadsTheBlankPageFirst)
{
    struct Case {
        bool srgb;
        bool muted;
        int format;
    };
    // The sRGB format is taken when the device offers it, plain BGRA otherwise. Muting varies
    // along with it to save a case.
    const Case cases[] = {{true, false, Device::TF_SRGB_BGRA8}, {false, true, Device::TF_BGRA8}};
    for (const Case& c : cases) {
        log.calls.clear();
        device.log().clear();
        device.caps().set(DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRA8), c.srgb);
        auto texture = loaded(64, 32, false, c.muted);
        EXPECT_EQ(device.log().last("createDynamicTexture")->args, std::to_string(c.format) + ", 64, 32");
        ASSERT_EQ(uploads().size(), 1u);
        EXPECT_TRUE(uploads()[0].ends_with(", 0, 0, 64, 32, 256")) << uploads()[0];
        std::vector<std::string> expected = {"initialize http://example.com/page 64 32"};
        if (c.muted)
            expected.push_back("muted");
        // Comparing the whole list also proves the order, muting after initialize, and that the
        // browser was told nothing else.
        EXPECT_EQ(log.calls, expected);
        EXPECT_NE(texture->get(), nullptr);
        texture.reset();
        EXPECT_EQ(log.last(), "destroy");
        EXPECT_EQ(log.browsersAlive, 0);
    }
    // A second load makes nothing more.
    auto texture = loaded();
    texture->load(&device);
    // Two browsers come from the loop and one from the last texture; the repeated load adds none.
    // Clearing log.calls does not reset this count.
    EXPECT_EQ(log.browsersMade, 3);
}

TEST_F(WebTextureTest, PaintedAreasUploadAsOneBoundingBoxPerFrame)
{
    auto texture = loaded();
    device.log().clear();
    // The two squares touch opposite corners, so their common box is the whole page: 0, 0, 100,
    // 100 with a pitch of 100 * 4 = 400.
    paint({0, 0, 10, 10}, 100, 100, {1, 2, 3, 255});
    paint({90, 90, 10, 10}, 100, 100, {4, 5, 6, 255});
    EXPECT_TRUE(uploads().empty()); // painting only copies
    texture->get();
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_NE(uploads()[0].find(", 0, 0, 100, 100, 400"), std::string::npos) << uploads()[0];
    texture->get();
    EXPECT_EQ(uploads().size(), 1u); // nothing painted, nothing uploaded
    const auto& pixels = deviceTexture(*texture)->pixels();
    EXPECT_EQ(pixels[0], 1);
    // Pixel (99, 99) is number 9999, and offset 2 is its red byte in BGRA order, 6 in the second
    // paint.
    EXPECT_EQ(pixels[(99 * 100 + 99) * 4 + 2], 6);

    // A small paint uploads just its rows, from the right place of the page.
    paint({20, 30, 5, 2}, 100, 100, {7, 7, 7, 255});
    texture->get();
    ASSERT_EQ(uploads().size(), 2u);
    EXPECT_NE(uploads()[1].find(", 20, 30, 5, 2, 400"), std::string::npos) << uploads()[1];
    // Pixel (24, 31) is the last one of the rectangle, as x runs from 20 to 24 and y from 30 to
    // 31. A wrong source offset or pitch would show here.
    EXPECT_EQ(deviceTexture(*texture)->pixels()[(31 * 100 + 24) * 4], 7);
}

// A paint changes only pixels that lie in its rectangle, in the page and in the renderer's buffer.
// One texture serves all the cases, so later ones start from pixels painted earlier.
TEST_F(WebTextureTest, PaintsAreClippedToThePageAndToTheRenderersBuffer)
{
    auto texture = loaded();
    struct Case {
        const char* what;
        IBrowserCallbacks::Rect rect;
        int bufferWidth, bufferHeight;
        int x, y;               // a pixel that must now be painted (or -1)
        int outsideX, outsideY; // a pixel that must stay blank (or -1)
    };
    // For the negative origin, -10 plus 20 leaves columns and rows 0 to 9. For the small buffer,
    // 40 by 30 makes (39, 29) the last pixel that has a source. The huge rectangle may reach no
    // further than (7, 7) of its 8 by 8 buffer.
    const Case cases[] = {
        {"beyond the page", {90, 90, 50, 50}, 200, 200, 99, 99, -1, -1},
        {"negative origin", {-10, -10, 20, 20}, 100, 100, 5, 5, -1, -1},
        {"buffer smaller than the page", {0, 0, 100, 100}, 40, 30, 39, 29, 45, 35},
        {"empty", {10, 10, 0, 0}, 100, 100, -1, -1, 10, 10},
        {"huge", {0, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max()}, 8, 8, 7, 7, 9, 9},
    };
    uint8_t shade = 10;
    for (const Case& c : cases) {
        // A new shade for each case, 20 up to 60, keeps an earlier paint from passing as the
        // current one.
        shade += 10;
        // The outside pixel is compared with its earlier value, not with zero: (9, 9) already
        // holds 40 from the third case when the huge one runs.
        uint8_t before[4] = {};
        if (c.outsideX >= 0)
            texture->getColor(c.outsideX, c.outsideY, before);
        paint(c.rect, c.bufferWidth, c.bufferHeight, {shade, shade, shade, 255});
        uint8_t out[4] = {};
        if (c.x >= 0) {
            texture->getColor(c.x, c.y, out);
            EXPECT_EQ(out[0], shade) << c.what;
        }
        if (c.outsideX >= 0) {
            texture->getColor(c.outsideX, c.outsideY, out);
            EXPECT_EQ(out[0], before[0]) << c.what;
        }
        texture->get(); // the upload of a clipped box stays within the page
    }
}

// Positions arrive as fractions of the page and count from 0 up to but not including 1. They are
// multiplied by the page size and truncated, so 0.999 of 200 is 199.8 and becomes 199. Anything
// else, NaN included, is dropped.
TEST_F(WebTextureTest, MouseInputBecomesPagePixels)
{
    auto texture = loaded(200, 100);
    auto* mouse = texture->getMouseHandler();
    ASSERT_NE(mouse, nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void()> act;
        std::string call; // empty: nothing reaches the page
    };
    // The first click passes 2 as its second argument, yet the page is told 1. Only button 0 gets
    // through.
    const Case cases[] = {
        {"move", [&] { mouse->move(0.5f, 0.25f); }, "mouseMoved 100 25"},
        {"move truncates", [&] { mouse->move(0.999f, 0.999f); }, "mouseMoved 199 99"},
        {"move at u 1 is outside", [&] { mouse->move(1.0f, 0.5f); }, ""},
        {"move below 0", [&] { mouse->move(-0.01f, 0.5f); }, ""},
        {"move NaN", [&] { mouse->move(nan, 0.5f); }, ""},
        {"move huge", [&] { mouse->move(1e30f, 0.5f); }, ""},
        {"left down, one click", [&] { mouse->click(0, 2, true, 0.1f, 0.1f); }, "mouseDown 0 20 10 1"},
        {"left up", [&] { mouse->click(0, 1, false, 0.1f, 0.1f); }, "mouseUp 0 20 10 1"},
        {"right button stays", [&] { mouse->click(2, 1, true, 0.1f, 0.1f); }, ""},
        {"middle button stays", [&] { mouse->click(1, 1, true, 0.1f, 0.1f); }, ""},
        {"click at u 1", [&] { mouse->click(0, 1, true, 1.0f, 0.1f); }, ""},
        {"wheel", [&] { mouse->wheel(0.5f, 0.5f, 0, -120); }, "mouseWheel 100 50 0 -120"},
        {"wheel outside", [&] { mouse->wheel(0.5f, 1.5f, 0, -120); }, ""},
    };
    for (const Case& c : cases) {
        // Without this, an input that is dropped would leave the previous case's call as the last
        // one.
        log.calls.clear();
        c.act();
        EXPECT_EQ(log.last(), c.call) << c.what;
    }

    // Keys go through field by field.
    auto* keys = texture->getKeyboardHandler();
    ASSERT_NE(keys, nullptr);
    zk::engine::KeyEvent event;
    event.type = 2;
    event.modifiers = 5;
    event.nativeKeyCode = 38;
    event.windowsKeyCode = 65;
    // 0x10061 is 65633 and needs more than 16 bits; cut to 16 it would arrive as 97.
    event.character = 0x10061;
    keys->handleKeyEvent(event);
    EXPECT_EQ(log.last(), "key 2 5 38 65 65633");
}

TEST_F(WebTextureTest, InputWithoutABrowserGoesNowhere)
{
    activeLog = nullptr; // the renderer is off
    testing::internal::CaptureStderr();
    {
        // The inner scope makes the destructor run while stderr is still captured, since its
        // message is checked below.
        WebTexture texture("http://example.com/", 100, 100, true, false);
        texture.load(&device);
        EXPECT_EQ(texture.get(), nullptr);
        EXPECT_EQ(texture.getBrowser(), nullptr);
        EXPECT_TRUE(texture.acceptsKeyboardFocus());
        texture.getMouseHandler()->move(0.5f, 0.5f);
        texture.getMouseHandler()->click(0, 1, true, 0.5f, 0.5f);
        texture.getKeyboardHandler()->handleKeyEvent({});
        texture.resize(10, 10); // no device texture: nothing
        // The resize is ignored as a whole, so the stored size stays as constructed.
        EXPECT_EQ(texture.width(), 100);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Deleting WebTexture without browser\n");
    // The browser comes first: without one, no device texture is asked for.
    EXPECT_EQ(device.log().count("createDynamicTexture"), 0u);
}

TEST_F(WebTextureTest, ARefusedDeviceTextureDestroysTheBrowser)
{
    device.setFailTextureCreation(true);
    testing::internal::CaptureStderr();
    {
        auto texture = loaded();
        EXPECT_EQ(texture->get(), nullptr);
        EXPECT_EQ(texture->getBrowser(), nullptr);
        // There is no initialize entry, so the page address is sent only once the device texture
        // exists.
        EXPECT_EQ(log.calls, std::vector<std::string>{"destroy"});
        EXPECT_EQ(log.browsersAlive, 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Deleting WebTexture without browser\n");
}

TEST_F(WebTextureTest, GetColorClampsIntoThePage)
{
    auto texture = loaded();
    paint({0, 99, 1, 1}, 100, 100, {11, 22, 33, 44});
    paint({99, 0, 1, 1}, 100, 100, {55, 66, 77, 88});
    struct Case {
        int x, y;
        uint8_t blue;
    };
    // Each coordinate is clamped by itself to 0 to 99: (-5, 500) reads (0, 99), and (1000, -1000)
    // reads (99, 0).
    const Case cases[] = {{-5, 500, 11}, {0, 99, 11}, {1000, -1000, 55}, {50, 50, 0}};
    for (const Case& c : cases) {
        // Starting from 9 tells a blank pixel, written as 0, from an output that was never
        // written.
        uint8_t out[4] = {9, 9, 9, 9};
        const uint32_t value = texture->getColor(c.x, c.y, out);
        EXPECT_EQ(out[0], c.blue) << c.x << "," << c.y;
        uint8_t bytes[4];
        std::memcpy(bytes, &value, 4);
        EXPECT_EQ(bytes[0], c.blue);
    }
    // The output pointer may be null; the returned value still carries blue in its lowest byte.
    EXPECT_EQ(texture->getColor(-5, 500, nullptr) & 0xFF, 11u);
}

TEST_F(WebTextureTest, ResizeKeepsTheOverlapAndTellsTheBrowser)
{
    auto texture = loaded();
    paint({0, 0, 100, 100}, 100, 100, {200, 100, 50, 255});
    texture->get();
    log.calls.clear();
    device.log().clear();
    // The old 100 by 100 page and the new 200 by 50 one share 100 by 50 pixels, so (99, 49) is the
    // last kept and (100, 0) the first new one in its row. The whole new page is uploaded at once,
    // without a get(), at a pitch of 200 * 4 = 800.
    texture->resize(200, 50);
    EXPECT_EQ(texture->width(), 200);
    EXPECT_EQ(texture->height(), 50);
    EXPECT_EQ(log.calls, std::vector<std::string>{"resize 200 50"});
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_NE(uploads()[0].find(", 0, 0, 200, 50, 800"), std::string::npos) << uploads()[0];
    uint8_t out[4];
    texture->getColor(99, 49, out);
    EXPECT_EQ(out[0], 200); // kept
    texture->getColor(100, 0, out);
    EXPECT_EQ(out[0], 0); // new, blank until repainted
    // Sizes from world content stay within the cap, both ways.
    texture->resize(1 << 20, -7);
    EXPECT_EQ(texture->width(), WebTexture::kMaxSide);
    EXPECT_EQ(texture->height(), 1);
}

// The constructor itself limits each side to 1 to 4096, so the size holds before any load.
TEST_F(WebTextureTest, SizesFromWorldContentAreCapped)
{
    struct Case {
        int width, height, keptWidth, keptHeight;
    };
    const Case cases[] = {{100000, 100000, 4096, 4096}, {0, -3, 1, 1}, {512, 256, 512, 256}};
    testing::internal::CaptureStderr(); // each says it had no browser
    for (const Case& c : cases) {
        WebTexture texture("http://example.com/", c.width, c.height, false, false);
        EXPECT_EQ(texture.width(), c.keptWidth);
        EXPECT_EQ(texture.height(), c.keptHeight);
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(WebTextureTest, TheFilterDecidesNavigations)
{
    auto texture = loaded();
    ASSERT_NE(log.callbacks, nullptr);
    EXPECT_FALSE(log.callbacks->onBeforeBrowse("rareri:?click door")); // no filter: everything goes
    std::vector<std::string> seen;
    // Returning true stops the navigation and false lets it go on. The rfind from position 0 is a
    // test for the prefix.
    texture->setOnBeforeBrowseHandler([&](const std::string& url) {
        seen.push_back(url);
        return url.rfind("rareri:?", 0) == 0;
    });
    EXPECT_TRUE(log.callbacks->onBeforeBrowse("rareri:?click door"));
    EXPECT_FALSE(log.callbacks->onBeforeBrowse("http://example.com/next"));
    // A null address still reaches the filter, as an empty string, which is the third entry in
    // seen.
    EXPECT_FALSE(log.callbacks->onBeforeBrowse(nullptr));
    EXPECT_EQ(seen, (std::vector<std::string>{"rareri:?click door", "http://example.com/next", ""}));
    log.callbacks->popup("http://example.com/popup", 0, 0); // does nothing

    // A filter may drop the last reference to its own texture.
    texture->setOnBeforeBrowseHandler([&texture](const std::string&) {
        // The lambda has yet to return after this reset, so the running handler must outlive the
        // last outside reference to the texture.
        texture.reset();
        return true;
    });
    IBrowserCallbacks* callbacks = log.callbacks;
    EXPECT_TRUE(callbacks->onBeforeBrowse("http://example.com/"));
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(log.browsersAlive, 0);
}

// With a queue given, dropping the texture destroys the browser at once but leaves the device
// texture to a queued task, which runs when runPending is called.
TEST_F(WebTextureTest, TheDeviceTextureIsReleasedOnTheRenderThread)
{
    auto queue = std::make_shared<zk::engine::RenderTaskQueue>();
    auto texture = std::make_shared<WebTexture>("http://example.com/", 32, 32, false, false, queue);
    texture->load(&device);
    texture.reset();
    EXPECT_EQ(log.last(), "destroy");
    EXPECT_EQ(device.released(zktest::ObjectKind::DynamicTexture), 0);
    EXPECT_EQ(queue->runPending(), 1u);
    EXPECT_EQ(device.released(zktest::ObjectKind::DynamicTexture), 1);
    EXPECT_EQ(device.live(), 0);
}

// Asking with false only looks, and asking with true makes the renderer if there is none. A failed
// attempt is not remembered, so the factory is called again next time, while a success is kept
// until destroy().
TEST_F(WebTextureTest, PluginMakesTheRendererOnDemandAndTriesAgain)
{
    EXPECT_EQ(WebRendererPlugin::getInstance(false), nullptr);
    // Settings are copied with their cache path.
    {
        std::u16string path = u"/home/user/.cache/Quelora/browser";
        IWebRendererApp::Settings settings;
        settings.cachePath = path.c_str();
        settings.cachePathLength = path.size();
        WebRendererPlugin::setSettings(settings);
        // Overwriting the buffer in place, before it goes out of scope, shows that the settings
        // hold their own copy of the path.
        path.assign(path.size(), u'x');
    }
    activeLog = nullptr;
    factoryCalls = 0;
    EXPECT_EQ(WebRendererPlugin::getInstance(true), nullptr); // web pages off
    EXPECT_EQ(factoryCalls, 1);
    EXPECT_EQ(lastCachePath, u"/home/user/.cache/Quelora/browser");
    activeLog = &log;
    IWebRendererApp* app = WebRendererPlugin::getInstance(true);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(factoryCalls, 2);
    EXPECT_EQ(WebRendererPlugin::getInstance(true), app);
    EXPECT_EQ(factoryCalls, 2);
    WebRendererPlugin::destroy();
    EXPECT_EQ(WebRendererPlugin::getInstance(false), nullptr);
    // Without a registered renderer there are no web pages.
    WebRendererPlugin::setFactory(nullptr);
    EXPECT_EQ(WebRendererPlugin::getInstance(true), nullptr);
}

} // namespace
