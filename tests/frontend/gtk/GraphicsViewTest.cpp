// The graphics view under the test display: a device per renderer value in
// a GLX child window, frames read back from the window, frame pacing, and a
// refused renderer that starts no frames.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <gtk/gtk.h>

#include "engine/scene/DrawStateWarmUp.h"
#include "foundation/ConfigFile.h"
#include "frontend/gtk/GraphicsView.h"
#include "frontend/gtk/MainThread.h"
#include "render/device/EmptyFrame.h"
#include "render/renderers/Renderers.h"
#include "tests/frontend/gtk/OwnPixels.h"
#include "tests/support/Requirement.h"
#include "tests/support/WaitLimit.h"

using namespace zkfrontend;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
// Only a bound for a hung display: the waits end on the state they wait for.
constexpr int kShowTimeoutMs = 20000;

class GraphicsViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZKTEST_REQUIRE_GTK_DISPLAY();
        zkrenderers::registerBuiltInRenderers();
    }

    // A window holding the view, shown and realised, whose pixels read back
    // are its own even under another test program's window.
    GtkWidget* show(GraphicsView& view)
    {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
        gtk_container_add(GTK_CONTAINER(window), view.widget());
        EXPECT_TRUE(zktest::keepOwnPixels(window));
        gtk_widget_show_all(window);
        runMainLoopUntil([&] { return view.device() != nullptr || view.failed(); }, kShowTimeoutMs);
        if (view.device()) {
            EXPECT_TRUE(runMainLoopUntil([&] { return view.pixelWidth() == kWidth && view.pixelHeight() == kHeight; },
                                         kShowTimeoutMs))
                << view.pixelWidth() << "x" << view.pixelHeight();
        }
        return window;
    }

    ConfigFile settings_;
};

TEST_F(GraphicsViewTest, EachOpenGLRendererDrawsFramesThatTheWindowShows)
{
    struct Row {
        int renderer;
        int made; // the renderer the device is made for
    };
    const Row rows[] = {{4, 4}, {0, 0}, {1, 1}, {5, 5}, {7, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.renderer);
        settings_.setInteger("renderer", row.renderer);
        // Half the view green over the device's cleared frame.
        auto frame = [](zkdeviceinterface::Device& device) {
            struct Empty final : zkdeviceinterface::IRenderHandler {
                void updateScene(const zkmath::Frustum&) override {}
                void renderOpaqueDeferred(zkdeviceinterface::Device*) override {}
                void renderOpaqueForward(zkdeviceinterface::Device*) override {}
                void renderBackground(zkdeviceinterface::Device*) override {}
                void renderTransparencies(zkdeviceinterface::Device*) override {}
                void render2D(zkdeviceinterface::Device*) override {}
            } empty;
            device.renderFrame(zkdeviceinterface::SceneDescription{}, &empty);
            glEnable(GL_SCISSOR_TEST);
            glScissor(0, 0, kWidth / 2, kHeight);
            glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
        };
        std::vector<std::pair<int, int>> sizes;
        GraphicsView view(settings_, nullptr,
                          {frame, [&](int w, int h) { sizes.emplace_back(w, h); }, nullptr, nullptr});
        GtkWidget* window = show(view);
        ASSERT_NE(view.device(), nullptr) << view.failure();
        EXPECT_EQ(view.renderer(), row.made);
        EXPECT_FALSE(sizes.empty());
        EXPECT_EQ(sizes.back(), (std::pair<int, int>{kWidth, kHeight}));

        // The timer draws frames on its own.
        runMainLoopUntil([&] { return view.framesDrawn() >= 3; }, zktest::kWaitLimitMs);
        EXPECT_GE(view.framesDrawn(), 3);
        view.drawFrame();
        const std::vector<unsigned char> left = view.readPixel(10, kHeight / 2);
        const std::vector<unsigned char> right = view.readPixel(kWidth - 10, kHeight / 2);
        ASSERT_EQ(left.size(), 4u);
        ASSERT_EQ(right.size(), 4u);
        EXPECT_EQ(left[0], 0);
        EXPECT_EQ(left[1], 255);
        EXPECT_EQ(left[2], 0);
        // The other half keeps the device's own clear colour.
        EXPECT_FALSE(right[0] == 0 && right[1] == 255 && right[2] == 0);
        // The whole area reads the same, row by row from the top.
        const std::vector<unsigned char> shown = view.readFrame();
        ASSERT_EQ(shown.size(), static_cast<size_t>(kWidth * kHeight * 4));
        const size_t at = (static_cast<size_t>(kHeight / 2) * kWidth + (kWidth - 10)) * 4;
        EXPECT_EQ(std::vector<unsigned char>(shown.begin() + at, shown.begin() + at + 4), right);
        EXPECT_EQ(shown[(static_cast<size_t>(kHeight - 1) * kWidth + 10) * 4 + 1], 255);
        gtk_widget_destroy(window);
    }
}

TEST_F(GraphicsViewTest, VulkanDrawsOnItsOwnChildWindow)
{
    settings_.setInteger("renderer", 6);
    GraphicsView view(settings_, nullptr, {});
    GtkWidget* window = show(view);
    ASSERT_NE(view.device(), nullptr) << view.failure();
    EXPECT_EQ(view.renderer(), 6);
    ASSERT_TRUE(runMainLoopUntil([&] { return view.framesDrawn() >= 3; }, zktest::kWaitLimitMs));
    // The renderer clears to opaque black and presents it over the area
    // GTK would otherwise show in its light theme colour.
    const std::vector<unsigned char> pixel = view.readPixel(kWidth / 2, kHeight / 2);
    ASSERT_EQ(pixel.size(), 4u);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 0);
    gtk_widget_destroy(window);
}

TEST_F(GraphicsViewTest, PacingFollowsMaxFpsAndActivation)
{
    EXPECT_EQ(GraphicsView::intervalFor(1000), 1);
    EXPECT_EQ(GraphicsView::intervalFor(0), 1);
    EXPECT_EQ(GraphicsView::intervalFor(-20), 1);
    EXPECT_EQ(GraphicsView::intervalFor(60), 16);
    EXPECT_EQ(GraphicsView::intervalFor(100000), 1);

    settings_.setInteger("renderer", 4);
    settings_.setInteger("maxfps", 50);
    std::vector<bool> activity;
    GraphicsView view(settings_, nullptr,
                      {nullptr, nullptr, [&](bool active) { activity.push_back(active); }, nullptr});
    GtkWidget* window = show(view);
    ASSERT_NE(view.device(), nullptr) << view.failure();
    EXPECT_EQ(view.frameInterval(), 20);
    view.setActive(false);
    EXPECT_EQ(view.frameInterval(), 200);
    view.setActive(true);
    EXPECT_EQ(view.frameInterval(), 20);
    EXPECT_EQ(activity.back(), true);
    EXPECT_EQ(activity[activity.size() - 2], false);
    gtk_widget_destroy(window);
}

// Frames slower than "maxfps" asks for keep the frame timer due at every
// turn of the loop; the rest of the window must still repaint.
TEST_F(GraphicsViewTest, OtherWidgetsRepaintWhileFramesCannotKeepUp)
{
    settings_.setInteger("renderer", 4);
    settings_.setInteger("maxfps", 1000);
    auto slowFrame = [](zkdeviceinterface::Device&) { g_usleep(3000); };
    GraphicsView view(settings_, nullptr, {slowFrame, nullptr, nullptr, nullptr});
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth * 2, kHeight);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* sibling = gtk_drawing_area_new();
    gtk_widget_set_size_request(sibling, kWidth / 2, kHeight);
    int paints = 0;
    g_signal_connect(sibling, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, int* count) -> gboolean {
                         ++*count;
                         return FALSE;
                     }),
                     &paints);
    gtk_box_pack_start(GTK_BOX(box), view.widget(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), sibling, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    ASSERT_TRUE(runMainLoopUntil([&] { return view.framesDrawn() >= 5; }, zktest::kWaitLimitMs)) << view.failure();
    for (int round = 0; round < 3; ++round) {
        paints = 0;
        gtk_widget_queue_draw(sibling);
        EXPECT_TRUE(runMainLoopUntil([&] { return paints > 0; }, zktest::kWaitLimitMs)) << "round " << round;
    }
    gtk_widget_destroy(window);
}

// Until a world is entered the program's frames are the draw-state warm-up's:
// drawn through the renderer and shown, they must show nothing but the black
// of an empty frame, one state a frame, and then end.
TEST_F(GraphicsViewTest, TheDrawStateWarmUpShowsOnlyBlack)
{
    // Renderer 4, the default. The Vulkan renderer (6) passes too, but
    // lavapipe keeps the pipeline variants it compiles past the device's end
    // (tests/render/vulkan), which LeakSanitizer reports from a module it can
    // no longer name, so no suppression reaches it.
    for (int renderer : {4}) {
        settings_.setInteger("renderer", renderer);
        GraphicsView::Callbacks callbacks;
        int steps = 0;
        bool warming = true;
        GraphicsView* self = nullptr;
        callbacks.frame = [&](zkdeviceinterface::Device& device) {
            warming = self->drawWarmUpStep();
            steps += warming ? 1 : 0;
            if (!warming)
                zkdeviceinterface::renderEmptyFrame(device);
        };
        GraphicsView view(settings_, nullptr, std::move(callbacks));
        self = &view;
        GtkWidget* window = show(view);
        ASSERT_NE(view.device(), nullptr) << renderer << ": " << view.failure();
        ASSERT_TRUE(view.makeCurrent()) << renderer;
        const size_t states = zk::engine::DrawStateWarmUp(*view.device()).stateCount();
        int lit = 0;
        // The frames are waited for one at a time, each read once as it is
        // shown (reading the window back is slow on a software rasteriser and
        // would crowd out the frames). Each of the warm-up's frames has the
        // driver compile a state's shaders, seconds under a sanitizer on a
        // loaded machine: the warm-up's end is counted in frames, and no one
        // wait spans them all. Before its first frame the GLX window (no
        // background, so that a resize does not flash) holds a copy of what
        // was beneath it on the display: not the warm-up's to answer for.
        for (int framesRead = 0; warming;) {
            ASSERT_LE(static_cast<size_t>(steps), states) << renderer << ": the warm-up goes on past its states";
            ASSERT_TRUE(runMainLoopUntil([&] { return view.framesDrawn() != framesRead; }, zktest::kWaitLimitMs))
                << renderer << ": no frame after " << framesRead;
            framesRead = view.framesDrawn();
            const std::vector<unsigned char> shown = view.readFrame();
            for (size_t at = 0; at + 3 < shown.size(); at += 4)
                lit += shown[at] != 0 || shown[at + 1] != 0 || shown[at + 2] != 0 ? 1 : 0;
        }
        EXPECT_GT(steps, 0) << renderer;
        EXPECT_EQ(static_cast<size_t>(steps), states) << renderer << ": one state a frame";
        EXPECT_EQ(lit, 0) << renderer << ": pixels other than black";
        EXPECT_FALSE(view.drawWarmUpStep()) << renderer << ": once per device";
        gtk_widget_destroy(window);
    }
}

// What the view's input handler asks of the world, as text.
class RecordingInput final : public IWorldInput {
public:
    void sendKeyEvent(const zk::engine::KeyEvent&) override {}
    void keyDown(int code) override { calls.push_back("down " + std::to_string(code)); }
    void keyUp(int code) override { calls.push_back("up " + std::to_string(code)); }
    void resetKeys() override { calls.push_back("reset"); }
    void focusChat() override { calls.push_back("chat"); }
    void mouseDown(int button, int x, int y, int clicks) override
    {
        calls.push_back(text("press", button, x, y, clicks));
    }
    bool mouseUp(int button, int x, int y, int clicks) override
    {
        calls.push_back(text("release", button, x, y, clicks));
        return false;
    }
    int mouseMoved(int x, int y) override
    {
        calls.push_back(text("moved", x, y));
        return 0;
    }
    void mouseWheel(int x, int y, int dx, int dy) override { calls.push_back(text("wheel", x, y, dx, dy)); }
    void buildKeyPress(int key) override { calls.push_back(text("build", key)); }
    void selectAt(int x, int y, bool wholeCell, bool replace) override
    {
        calls.push_back(text("select", x, y, wholeCell, replace));
    }
    void chooseAt(int x, int y, bool replace) override { calls.push_back(text("choose", x, y, replace)); }
    void mouseLook(double, double) override { calls.push_back("look"); }

    std::vector<std::string> calls;

private:
    template <typename... Values>
    static std::string text(const char* what, Values... values)
    {
        std::string out = what;
        ((out += " " + std::to_string(values)), ...);
        return out;
    }
};

// An event as the window system delivers it to the view's window.
GdkEvent* viewEvent(GdkEventType type, GtkWidget* view)
{
    GdkEvent* event = gdk_event_new(type);
    GdkWindow* window = gtk_widget_get_window(view);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    const bool keyboard = type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE || type == GDK_FOCUS_CHANGE;
    gdk_event_set_device(event, keyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat));
    event->any.window = GDK_WINDOW(g_object_ref(window));
    event->any.send_event = TRUE;
    return event;
}

TEST_F(GraphicsViewTest, KeyAndMouseEventsOfTheViewReachTheWorld)
{
    struct Row {
        const char* what;
        std::function<GdkEvent*(GtkWidget*)> make;
        std::vector<std::string> calls;
    };
    const auto key = [](GdkEventType type, guint keyval, guint state = 0) {
        return [=](GtkWidget* view) {
            GdkEvent* event = viewEvent(type, view);
            event->key.keyval = keyval;
            event->key.state = state;
            return event;
        };
    };
    const auto button = [](GdkEventType type, guint number, double x, double y, guint state = 0) {
        return [=](GtkWidget* view) {
            GdkEvent* event = viewEvent(type, view);
            event->button.button = number;
            event->button.x = x;
            event->button.y = y;
            event->button.state = state;
            return event;
        };
    };
    const auto scroll = [](GdkScrollDirection direction, double x, double y) {
        return [=](GtkWidget* view) {
            GdkEvent* event = viewEvent(GDK_SCROLL, view);
            event->scroll.direction = direction;
            event->scroll.x = x;
            event->scroll.y = y;
            return event;
        };
    };
    const Row rows[] = {
        {"w pressed", key(GDK_KEY_PRESS, GDK_KEY_w), {"down 0"}},
        {"w released", key(GDK_KEY_RELEASE, GDK_KEY_w), {"up 0"}},
        {"up arrow", key(GDK_KEY_PRESS, GDK_KEY_Up), {"down 0"}},
        {"a strafes", key(GDK_KEY_PRESS, GDK_KEY_a), {"down 14"}},
        {"page up", key(GDK_KEY_PRESS, GDK_KEY_Page_Up), {"down 8"}},
        {"return goes to the chat", key(GDK_KEY_PRESS, GDK_KEY_Return), {"chat"}},
        {"left press", button(GDK_BUTTON_PRESS, 1, 20, 10), {"press 0 20 10 1"}},
        {"left release", button(GDK_BUTTON_RELEASE, 1, 20, 10), {"release 0 20 10 1"}},
        {"right release selects", button(GDK_BUTTON_RELEASE, 3, 30, 40), {"release 2 30 40 1", "select 30 40 0 1"}},
        {"shift extends the selection",
         button(GDK_BUTTON_RELEASE, 3, 30, 40, GDK_SHIFT_MASK),
         {"release 2 30 40 1", "select 30 40 0 0"}},
        {"wheel up turns a selection", scroll(GDK_SCROLL_UP, 5, 6), {"wheel 5 6 0 1", "build 8"}},
        {"wheel down", scroll(GDK_SCROLL_DOWN, 5, 6), {"wheel 5 6 0 -1", "build 9"}},
        {"pointer moves",
         [](GtkWidget* view) {
             GdkEvent* event = viewEvent(GDK_MOTION_NOTIFY, view);
             event->motion.x = 70;
             event->motion.y = 35;
             return event;
         },
         {"moved 70 35"}},
    };
    settings_.setInteger("renderer", 4);
    RecordingInput input;
    GraphicsView view(settings_, &input, {});
    GtkWidget* window = show(view);
    ASSERT_NE(view.device(), nullptr) << view.failure();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        input.calls.clear();
        GdkEvent* event = row.make(view.widget());
        gtk_main_do_event(event);
        gdk_event_free(event);
        // Only what this event caused (a press also gives the view the focus).
        std::vector<std::string> calls;
        for (const std::string& call : input.calls)
            if (call != "reset")
                calls.push_back(call);
        EXPECT_EQ(calls, row.calls);
    }
    gtk_widget_destroy(window);
}

TEST_F(GraphicsViewTest, AnUnsupportedRendererStartsNoFrames)
{
    for (int renderer : {2, 3, 8, -1}) {
        SCOPED_TRACE(renderer);
        settings_.setInteger("renderer", renderer);
        std::string reported;
        GraphicsView view(settings_, nullptr,
                          {nullptr, nullptr, nullptr, [&](const std::string& text) { reported = text; }});
        GtkWidget* window = show(view);
        EXPECT_TRUE(view.failed());
        EXPECT_NE(reported.find("Unsupported renderer"), std::string::npos) << reported;
        EXPECT_EQ(view.device(), nullptr);
        runMainLoopUntil([] { return false; }, 100);
        EXPECT_EQ(view.framesDrawn(), 0);
        EXPECT_EQ(view.frameInterval(), 0);
        gtk_widget_destroy(window);
    }
}

} // namespace
