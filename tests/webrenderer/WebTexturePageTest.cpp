// Real pages on web textures: the page's pixels reach the device texture
// (the recording device, and drawn by the OpenGL 4 device on llvmpipe and
// read back), and mouse and keys given to the texture reach the page.

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <webkit2/webkit2.h>

#include <map>

#include "engine/mesh/TexturedQuad2D.h"
#include "objectpath/textures/WebRendererPlugin.h"
#include "objectpath/textures/WebTexture.h"
#include "objects/WebPageBudget.h"
#include "render/device/InitResult.h"
#include "render/gl4/CreateOpenGL4Device.h"
#include "render/gl4/OpenGL4Device.h"
#include "tests/support/MapConfig.h"
#include "tests/support/Requirement.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/gpu/GlTestContext.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/support/recording_device/RecordingObjects.h"
#include "tests/webrenderer/WebPageTestSupport.h"
#include "webrenderer/internal/WebRendererBrowser.h"
#include "webrenderer/internal/WebViewHost.h"

#ifdef QUELORA_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace webtest;
using zk::engine::WebTexture;
using zkdeviceinterface::Device;

// The halves are given in percent, so the border follows the view's width: x = 100 at 200 pixels,
// 50 at 100 and 32 at 64. The tests pick their sample points from that.
const char* kHalves = R"(<html><body style="margin:0">
<div style="position:absolute;left:0;top:0;width:50%;height:100%;background:#ff0000"></div>
<div style="position:absolute;left:50%;top:0;width:50%;height:100%;background:#0000ff"></div></body></html>)";

// The web textures of this program share the test program's renderer.
class WebTexturePage : public testing::Test {
protected:
    void SetUp() override
    {
        ZKTEST_REQUIRE(hasDisplay(), "an X display (DISPLAY)");
        ASSERT_NE(app(), nullptr);
        // This must come before a texture loads, since the textures reach the renderer through the
        // plugin's shared instance. TearDown clears it again so that it does not stay set for
        // other tests.
        zk::engine::WebRendererPlugin::setInstance(app());
    }
    void TearDown() override { zk::engine::WebRendererPlugin::setInstance(nullptr); }

    // Compares one pixel of the texture's own copy, whose bytes are in BGRA order. Each colour may
    // be off by up to 7, and alpha is not compared.
    static bool colourIs(const WebTexture& texture, int x, int y, int red, int green, int blue)
    {
        uint8_t bgra[4];
        texture.getColor(x, y, bgra);
        return std::abs(bgra[2] - red) < 8 && std::abs(bgra[1] - green) < 8 && std::abs(bgra[0] - blue) < 8;
    }

    // Gives "" while there is no browser, host, view or title yet, so it can be polled from the
    // moment the texture is made. The page scripts below report through the title. The cast is
    // unchecked and relies on the browser coming from the renderer installed in SetUp.
    static std::string title(const WebTexture& texture)
    {
        auto* browser = static_cast<webkitplugin::WebRendererBrowser*>(texture.getBrowser());
        auto host = browser ? browser->host() : nullptr;
        const char* text = host && host->view() ? webkit_web_view_get_title(host->view()) : nullptr;
        return text ? text : "";
    }

    // True once at least one load has finished; false, like an empty title, while the browser or
    // its host is missing.
    static bool loaded(const WebTexture& texture)
    {
        auto* browser = static_cast<webkitplugin::WebRendererBrowser*>(texture.getBrowser());
        auto host = browser ? browser->host() : nullptr;
        return host && host->status().loadsFinished > 0;
    }
};

TEST_F(WebTexturePage, PagePixelsReachTheDeviceTexture)
{
    // Declared before the texture so that it outlives it: the texture's device objects are
    // released first, and live() can then be asked whether any remain.
    zktest::RecordingDevice device;
    auto texture = std::make_shared<WebTexture>(PageServer::instance().page("halves.html", kHalves), 200, 100, false,
                                                false);
    texture->load(&device);
    ASSERT_NE(texture->getBrowser(), nullptr);
    // The page is painted by the web engine while the main loop is pumped, so the colours are
    // waited for. Both halves are needed, since either alone could match a partly painted page.
    ASSERT_TRUE(
        pumpUntil([&] { return colourIs(*texture, 150, 50, 0, 0, 255) && colourIs(*texture, 50, 50, 255, 0, 0); }));
    auto* uploaded = dynamic_cast<zktest::RecordingDynamicTexture*>(texture->get());
    ASSERT_NE(uploaded, nullptr);
    const auto& pixels = uploaded->pixels();
    // Byte offset for rows of 200 pixels at 4 bytes each: (150, 50) is at (50 * 200 + 150) * 4 =
    // 40600. It holds only until the resize below.
    auto at = [&](int x, int y) { return pixels.data() + (size_t(y) * 200 + x) * 4; };
    EXPECT_EQ(at(150, 50)[0], 255); // blue, in BGRA
    EXPECT_EQ(at(150, 50)[2], 0);
    EXPECT_EQ(at(50, 50)[2], 255); // red
    EXPECT_EQ(at(50, 50)[3], 255);

    // A resize repaints the page at the new size into the same texture.
    texture->resize(100, 40);
    ASSERT_TRUE(
        pumpUntil([&] { return colourIs(*texture, 75, 20, 0, 0, 255) && colourIs(*texture, 25, 20, 255, 0, 0); }));
    // get() is called again before the width is read. The check then goes through the pointer from
    // the first call, so it also shows that the device texture was resized and not replaced.
    texture->get();
    EXPECT_EQ(uploaded->width(), 100);
    texture.reset();
    EXPECT_EQ(device.live(), 0);
}

TEST_F(WebTexturePage, APageBudgetStartsRealPagesOnlyWithinItAndTheNextAsOneCloses)
{
    zktest::RecordingDevice device;
    // Two pages reach both limits at once: the count of 2 and the 200 * 100 * 2 = 40000 pixels.
    zkobjects::WebPageBudget budget({2, 200 * 100 * 2});
    const std::string url = PageServer::instance().page("budget.html", kHalves);
    std::vector<std::shared_ptr<WebTexture>> pages;
    for (int i = 0; i < 3; ++i) {
        auto page = std::make_shared<WebTexture>(url, 200, 100, false, false);
        // The callback holds the page weakly. A shared pointer in it would keep the page alive for
        // as long as the callback is stored, and dropping pages[0] below would not close it.
        const std::weak_ptr<WebTexture> weak = page;
        budget.request(page, 200 * 100, glm::dvec3(i, 0.0, 0.0), url, [weak, &device] {
            if (const auto opened = weak.lock())
                opened->load(&device);
        });
        pages.push_back(page);
    }
    // The pages stand at x = 0, 1 and 2 and the viewer at 0, so the first two are the nearest and
    // the third has to wait. The result is the number of pages started by this call.
    EXPECT_EQ(budget.update(glm::dvec3(0.0)), 2u);
    ASSERT_TRUE(
        pumpUntil([&] { return colourIs(*pages[0], 50, 50, 255, 0, 0) && colourIs(*pages[1], 50, 50, 255, 0, 0); }));
    EXPECT_EQ(pages[2]->getBrowser(), nullptr) << "beyond the budget: no page process";

    // This was the last strong reference, so the page closes here. Its place is given to the
    // waiting page only by the next update.
    pages[0].reset();
    EXPECT_EQ(budget.update(glm::dvec3(0.0)), 1u);
    ASSERT_NE(pages[2]->getBrowser(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return colourIs(*pages[2], 150, 50, 0, 0, 255); }));
    pages.clear();
    EXPECT_EQ(device.live(), 0);
}

TEST_F(WebTexturePage, ClicksAndKeysOnTheTextureReachThePage)
{
    zktest::RecordingDevice device;
    const std::string url = PageServer::instance().page("form.html", R"(<html><head><title>form</title></head>
<body style="margin:0;background:#808080">
<button style="position:absolute;left:0;top:0;width:100px;height:100px;border:0;background:#808080"
 onclick="this.style.background='#00ff00'">b</button>
<input style="position:absolute;left:110px;top:30px;width:80px;height:40px"
 onfocus="document.title='focused'" oninput="document.title='typed:'+this.value"></body></html>)");
    // The fourth argument is true here and false for the other textures in these tests; this is
    // the one whose mouse and keyboard handlers are used.
    auto texture = std::make_shared<WebTexture>(url, 200, 100, true, false);
    texture->load(&device);
    // The button has the same grey as the body, so the colour alone cannot tell that the page is
    // complete. The finished load is waited for too, before the first click is sent.
    ASSERT_TRUE(pumpUntil([&] { return loaded(*texture) && colourIs(*texture, 50, 50, 128, 128, 128); }));
    auto* mouse = texture->getMouseHandler();
    // Positions are fractions of the texture: 0.25 * 200 and 0.5 * 100 give pixel (50, 50), the
    // middle of the button.
    mouse->move(0.25f, 0.5f);
    // Press and release are both needed, at the same place, because a page's onclick fires only
    // when the button is let go over the element where it was pressed.
    mouse->click(0, 1, true, 0.25f, 0.5f);
    mouse->click(0, 1, false, 0.25f, 0.5f);
    ASSERT_TRUE(pumpUntil([&] { return colourIs(*texture, 50, 50, 0, 255, 0); }));

    // Into the text field, then type as the world forwards keys.
    mouse->click(0, 1, true, 0.75f, 0.5f);
    mouse->click(0, 1, false, 0.75f, 0.5f);
    // Keys go to whatever has the focus: wait until the click gave it to the field.
    ASSERT_TRUE(pumpUntil([&] { return title(*texture) == "focused"; })) << title(*texture);
    for (char c : std::string("ok")) {
        zk::engine::KeyEvent key;
        key.type = zk::engine::KeyEvent::CHARACTER;
        key.character = c;
        texture->getKeyboardHandler()->handleKeyEvent(key);
    }
    // The title changes after each character, first to "typed:o", so the test waits for the
    // complete text.
    EXPECT_TRUE(pumpUntil([&] { return title(*texture) == "typed:ok"; })) << title(*texture);
}

using zktest::MapConfig;

// Draws one 2D mesh over the whole view.
class OverlayHandler final : public zkdeviceinterface::IRenderHandler {
public:
    // Keeps only a reference, so the quad must live longer than the handler.
    explicit OverlayHandler(zk::engine::TexturedQuad2D& quad) : quad_(quad) {}
    void updateScene(const zkmath::Frustum&) override {}
    void renderOpaqueDeferred(Device*) override {}
    void renderOpaqueForward(Device*) override {}
    void renderBackground(Device*) override {}
    void renderTransparencies(Device*) override {}
    void render2D(Device* device) override
    {
        // The projection and the world matrix are set before the quad is drawn, so that its size
        // is taken in view pixels and no earlier matrix moves it.
        device->set2DProjection();
        device->setWorldMatrix(glm::dmat4(1.0));
        quad_.render();
    }

private:
    zk::engine::TexturedQuad2D& quad_;
};

TEST_F(WebTexturePage, PageDrawnByTheOpenGL4DeviceReadsBack)
{
    constexpr int kSize = 64;
    // The context comes first: GLEW and the device both need a current one. Being declared before
    // the device, it is also destroyed after it.
    zktest::GlTestContext gl(zktest::GlTestContext::Profile::Core45, kSize, kSize);
    ASSERT_TRUE(gl.ok()) << gl.error();
    ASSERT_TRUE(zktest::initGlew());
    MapConfig config;
    const char* resources = std::getenv("QUELORA_RESOURCES");
    config.values[zkgl4::kShaderPathKey] = std::string(resources ? resources : "resources") + "/shaders/gl4";
    config.values[zkgl4::kSrgbKey] = "0";
    zkdeviceinterface::InitResult result;
    zkdeviceinterface::DeviceUniquePtr<Device> device(zkgl4::createOpenGL4Device());
    device->initialize(&config, &result);
    ASSERT_TRUE(result.errors().empty()) << result.errors().front();
    device->resize(kSize, kSize);

    auto texture = std::make_shared<WebTexture>(PageServer::instance().page("halves.html", kHalves), kSize, kSize,
                                                false, false);
    texture->load(device.get());
    // Only one frame is drawn below, so the page's pixels must have arrived before it.
    ASSERT_TRUE(
        pumpUntil([&] { return colourIs(*texture, 48, 32, 0, 0, 255) && colourIs(*texture, 16, 32, 255, 0, 0); }));
    {
        // The quad shares ownership of the texture. The inner scope ends that share, so the reset
        // further down really frees the texture before the device's objects are counted.
        zk::engine::TexturedQuad2D quad(device.get(), texture, float(kSize), float(kSize));
        OverlayHandler handler(quad);
#ifdef QUELORA_ASAN
        // llvmpipe keeps an allocation from its first draw where the leak
        // checker cannot see it.
        __lsan_disable();
#endif
        device->renderFrame(zkdeviceinterface::SceneDescription{}, &handler);
        // Waits until the drawing is finished, while the leak checker is still off, so that the
        // allocations of the first draw fall within that stretch.
        glFinish();
#ifdef QUELORA_ASAN
        // Must pair with the disable above; otherwise leaks from the rest of the program would go
        // unreported.
        __lsan_enable();
#endif
        struct Probe {
            int x, y, red, blue;
        };
        // The points lie 8 pixels in from each corner. Both rows expect the same colours, so the
        // check does not depend on whether row 0 is at the top or the bottom.
        const Probe probes[] = {{8, 8, 255, 0}, {8, 56, 255, 0}, {56, 8, 0, 255}, {56, 56, 0, 255}};
        for (const Probe& p : probes) {
            // Read back as RGBA, so red is at index 0 here, unlike the BGRA bytes of the texture.
            const auto rgba = gl.readPixel(p.x, p.y);
            EXPECT_NEAR(rgba[0], p.red, 4) << p.x << "," << p.y;
            EXPECT_NEAR(rgba[1], 0, 4) << p.x << "," << p.y;
            EXPECT_NEAR(rgba[2], p.blue, 4) << p.x << "," << p.y;
        }
    }
    // Released while the device and its context still exist, so that the count shows whether the
    // texture left anything behind.
    texture.reset();
    EXPECT_EQ(device->liveObjectCount(), 0u);
}

} // namespace
