#pragma once
// The graphics view: a GTK widget holding a native X11 child window with a
// GLX context (or, for the Vulkan renderer, a plain one it makes its own
// surface on), in which the rendering device chosen by "renderer" draws the
// world. It makes the device through the renderer table, paces the frames
// on the main loop (1/"maxfps" while the application is active, 5 a second
// while it is not, "vsync" through the swap interval; a frame other work
// keeps waiting is drawn all the same: world/FramePacer.h), keeps the device
// and the world told of the drawing area's size in pixels, and hands keyboard
// and mouse events to its input handler, all under the view's recursive
// render lock.
//
// A device that cannot be made or set up is reported through the failure
// callback with the device's own messages, and no frame is ever started.
//
// Threads: main thread only (frames run on the GLib loop).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "engine/scene/DrawStateWarmUp.h"
#include "foundation/IConfigSource.h"
#include "frontend/gtk/InputHandler.h"
#include "render/device/Device.h"
#include "world/FramePacer.h"

namespace zkfrontend {

class GlxSurface;

class GraphicsView {
public:
    static constexpr int kDefaultMaxFps = 1000;
    static constexpr int kInactiveFps = 5;
    static_assert(zk::FramePacer::kFramePriority > GDK_PRIORITY_REDRAW, "frames run below GTK's repainting");

    struct Callbacks {
        // Draws one frame (the world's render); null: the device clears.
        std::function<void(zkdeviceinterface::Device&)> frame;
        // The drawing area's new size in pixels.
        std::function<void(int width, int height)> resized;
        // The application became active or stopped being active.
        std::function<void(bool active)> activeChanged;
        // The device could not be made or set up; the text says why.
        std::function<void(const std::string& text)> failed;
    };

    // `settings` must outlive the view; `input` may be null (no input).
    GraphicsView(zkdeviceinterface::IConfigSource& settings, IWorldInput* input, Callbacks callbacks);
    ~GraphicsView();
    GraphicsView(const GraphicsView&) = delete;
    GraphicsView& operator=(const GraphicsView&) = delete;

    GtkWidget* widget() const { return area_; }
    std::recursive_mutex& renderLock() { return renderLock_; }
    // Null before the widget is realised and after a failed set-up.
    zkdeviceinterface::Device* device() const { return device_.get(); }
    // The renderer value the device was made for (-1 without a device).
    int renderer() const { return renderer_; }
    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }
    int framesDrawn() const { return frames_; }
    // Whether other work waits on the loop for the frames to let it through
    // (zk::FramePacer::setWorkWaiting); null: never.
    void setWorkWaiting(std::function<bool()> waiting) { pacer_.setWorkWaiting(std::move(waiting)); }
    // The frame timer's interval in milliseconds (0: no timer).
    int frameInterval() const { return pacer_.interval(); }
    bool active() const { return active_; }
    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }

    // Makes the view's GL context current (before device objects are
    // released outside a frame). False without one.
    bool makeCurrent();
    // Draws one frame now (nothing without a device).
    void drawFrame();
    // For the frame callback while no world is shown: draws the next of the
    // states a world's first frames use (zk::engine::DrawStateWarmUp, once
    // per device) as this frame; false once all are drawn, and the caller
    // draws its own frame.
    bool drawWarmUpStep();
    // The application's activation changed (the program watches its windows).
    void setActive(bool active);
    // The preferences changed: vsync and pacing are read again.
    void updateSettings();
    // RGBA bytes of the last presented frame's pixel (x, y), origin top left;
    // for tests and screenshots. Empty without a device.
    std::vector<unsigned char> readPixel(int x, int y);
    // RGBA rows of the whole drawing area as shown (pixelWidth x
    // pixelHeight), origin top left; empty without a device.
    std::vector<unsigned char> readFrame();

    // Frame interval in milliseconds for a "maxfps" value (0 or less: the default).
    static int intervalFor(int maxFps);

private:
    static void onRealize(GtkWidget* widget, gpointer self);
    static void onUnrealize(GtkWidget* widget, gpointer self);
    static void onSizeAllocate(GtkWidget* widget, GdkRectangle* allocation, gpointer self);
    static gboolean onKey(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static gboolean onButton(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
    static gboolean onScroll(GtkWidget* widget, GdkEventScroll* event, gpointer self);
    static gboolean onFocusOut(GtkWidget* widget, GdkEventFocus* event, gpointer self);

    void setUp();
    void fail(const std::string& text);
    void dropDevice();
    void resize();
    void startTimer(int interval);
    void stopTimer();
    int scale() const;

    class Pointer;

    zkdeviceinterface::IConfigSource& settings_;
    IWorldInput* input_;
    Callbacks callbacks_;
    std::recursive_mutex renderLock_;
    GtkWidget* area_ = nullptr; // a reference of ours
    std::unique_ptr<Pointer> pointer_;
    std::unique_ptr<InputHandler> handler_;
    std::unique_ptr<GlxSurface> surface_;
    zkdeviceinterface::XlibWindow xlib_; // what a renderer drawing on its own is given
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Device> device_;
    std::unique_ptr<zk::engine::DrawStateWarmUp> warmUp_; // released before the device
    bool warmedUp_ = false;
    int renderer_ = -1;
    bool failed_ = false;
    std::string failure_;
    bool active_ = true;
    bool vsync_ = false;
    int frames_ = 0;
    zk::FramePacer pacer_;
    int width_ = 0;
    int height_ = 0;
};

} // namespace zkfrontend
