// The Vulkan renderer on an X11 window under Xvfb (DISPLAY from the test
// script; skipped without one): a real swapchain with its own semaphores
// per image, rebuilt when the window is resized or "vsync" changes, with the
// validation layer on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include <X11/Xlib.h>

#include "tests/render/vulkan/VulkanTestSupport.h"
#include "tests/support/Requirement.h"

namespace {

using namespace vktest;
using zkdeviceinterface::InitResult;

// Owns one X connection and one window on it. When the connection fails the constructor stops with
// display_ still null, and ok() and the destructor both go by that; resize() and description()
// expect a window that is ok().
class XWindow {
public:
    XWindow(int width, int height)
    {
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            return;
        const int screen = DefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, unsigned(width), unsigned(height),
                                      0, BlackPixel(display_, screen), BlackPixel(display_, screen));
        XMapWindow(display_, window_);
        // Xlib only queues requests. XSync waits until the server has handled them, so the window
        // exists before a Vulkan surface is made from its id.
        XSync(display_, False);
    }
    ~XWindow()
    {
        if (!display_)
            return;
        // The destroy request travels over the connection, so it has to come before the close.
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;

    bool ok() const { return display_ != nullptr; }
    void resize(int width, int height)
    {
        XResizeWindow(display_, window_, unsigned(width), unsigned(height));
        XSync(display_, False);
    }
    // Lends the raw handles without giving them away: the description is good only as long as this
    // object lives.
    zkdeviceinterface::XlibWindow description() const { return {display_, window_}; }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

class SwapchainTest : public testing::Test {
protected:
    void SetUp() override
    {
        ZKTEST_REQUIRE(zktest::hasXDisplay(), "an X server in DISPLAY (scripts/test starts Xvfb)");
        window = std::make_unique<XWindow>(160, 120);
        ZKTEST_REQUIRE(window->ok(), "an X server that answers on DISPLAY " << std::getenv("DISPLAY"));
        // Held in the fixture, not in a local, because info.layer points at it and the renderer
        // lives on after SetUp returns.
        xlib = window->description();
        zkdeviceinterface::WindowInfo info;
        info.kind = zkdeviceinterface::WINDOW_KIND_XLIB;
        info.layer = &xlib;
        fillSettings(config);
        renderer = makeRenderer(info, config, result, 160, 120);
        ASSERT_TRUE(renderer->ready()) << joined(result.errors());
    }

    void TearDown() override
    {
        renderer.reset(); // before the window goes
        window.reset();
        // Checked last, so that messages raised while the renderer is torn down count too.
        watch.expectNone("during the test");
    }

    void frames(int count)
    {
        RecordingHandler handler(*renderer);
        for (int i = 0; i < count; ++i)
            renderer->renderFrame(basicScene(), &handler);
    }

    // Takes its starting count when the fixture is constructed, before SetUp makes the renderer,
    // so messages from initialisation count as well.
    ValidationWatch watch;
    std::unique_ptr<XWindow> window;
    zkdeviceinterface::XlibWindow xlib;
    ConfigFile config;
    InitResult result;
    RendererPtr renderer;
};

TEST_F(SwapchainTest, PresentsToTheWindowWithSemaphoresOfItsOwnPerImage)
{
    EXPECT_FALSE(renderer->offscreen());
    EXPECT_EQ(renderer->swapchainExtent().width, 160u);
    EXPECT_EQ(renderer->swapchainExtent().height, 120u);
    ASSERT_GE(renderer->swapchainImageCount(), 2u);
    frames(2 * int(renderer->swapchainImageCount()));
    // Each image has its present semaphore, and each image acquired so far
    // the acquisition semaphore its frame waited for; no two are the same.
    std::set<VkSemaphore> semaphores;
    // Counts the handles put into the set. A set drops duplicates, so its size equals this number
    // only when no two are the same: 3 images, each acquired, give 6 handles, and one shared
    // semaphore would leave 5.
    size_t expected = 0;
    for (size_t i = 0; i < renderer->swapchainImageCount(); ++i) {
        const auto& record = renderer->swapchainBuffer(i);
        ASSERT_NE(record.renderFinished.get(), VK_NULL_HANDLE);
        semaphores.insert(record.renderFinished.get());
        ++expected;
        if (record.imageAvailable) {
            semaphores.insert(record.imageAvailable.get());
            ++expected;
        }
    }
    EXPECT_GE(expected, renderer->swapchainImageCount() + 1) << "no image was acquired";
    EXPECT_EQ(semaphores.size(), expected) << "frames in flight share a semaphore";
    EXPECT_EQ(renderer->framesPresented(), 2 * renderer->swapchainImageCount());
    uint8_t pixel[4];
    EXPECT_FALSE(renderer->copyPixels(pixel, 1, 1)) << "a presented swapchain image is the window system's";
}

TEST_F(SwapchainTest, AResizedWindowGetsANewSwapchainOfItsSize)
{
    frames(3);
    const uint32_t recreations = renderer->swapchainRecreations();
    // The renderer is not told of the new size here; the loop gives it up to 10 frames to find out
    // through presenting, and stops as soon as the width is right.
    window->resize(200, 100);
    // The window system says so through the swapchain (out of date or
    // suboptimal); the view also reports the size.
    for (int i = 0; i < 10 && renderer->swapchainExtent().width != 200; ++i)
        frames(1);
    EXPECT_EQ(renderer->swapchainExtent().width, 200u);
    EXPECT_EQ(renderer->swapchainExtent().height, 100u);
    EXPECT_GT(renderer->swapchainRecreations(), recreations);
    renderer->resize(200, 100);
    const uint64_t presented = renderer->framesPresented();
    frames(4);
    EXPECT_EQ(renderer->framesPresented(), presented + 4) << "frames stopped after the rebuild";

    window->resize(120, 90);
    renderer->resize(120, 90);
    // No frame is drawn between the resize and this check, so the call itself has to rebuild the
    // swapchain.
    EXPECT_EQ(renderer->swapchainExtent().width, 120u);
    frames(4);
}

TEST_F(SwapchainTest, VsyncChangesThePresentModeOnTheSameWindow)
{
    frames(2);
    const uint32_t recreations = renderer->swapchainRecreations();
    config.setString("vsync", "1");
    renderer->applySettings(&config);
    // Read before the next frame: the setting takes effect inside applySettings, with exactly one
    // rebuild.
    EXPECT_EQ(renderer->swapchainRecreations(), recreations + 1);
    frames(4);
    config.setString("vsync", "0");
    renderer->applySettings(&config);
    frames(4);
    // 2 + 4 + 4 frames: neither change of the setting costs a frame.
    EXPECT_EQ(renderer->framesPresented(), 10u);
}

} // namespace
