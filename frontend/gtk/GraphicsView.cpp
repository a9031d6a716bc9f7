/*
 * Ties a rendering device to the life of a GTK drawing area. Realizing the widget runs setUp,
 * which makes the device and its child surface and then, through setActive, starts the pacer whose
 * callback is drawFrame; unrealizing takes both down, so that a later realize builds a fresh pair.
 * Teardown keeps one order: timer stopped, context current, warm-up and device released, surface
 * last. A failure is final, because setUp returns at once when failed_ is set. The render lock has
 * to be recursive, since setUp holds it while it calls setActive, which takes it again.
 */
#include "frontend/gtk/GraphicsView.h"

#include <gdk/gdkx.h>

#include <sstream>

#include "foundation/LogStream.h"
#include "frontend/gtk/InputMapping.h"
#include "frontend/gtk/internal/GlxSurface.h"
#include "render/device/EmptyFrame.h"
#include "render/device/InitResult.h"
#include "render/device/RendererChoice.h"
#include "render/device/RendererTable.h"

namespace zkfrontend {
namespace {

constexpr int kMillisecondsPerSecond = 1000;

// A renderer value without a case of its own gets the compatibility profile, so a new renderer
// that needs another kind of context must be added here.
GlxSurface::Profile profileFor(int renderer)
{
    switch (renderer) {
    case zkdeviceinterface::RENDERER_OPENGL4:
        return GlxSurface::Profile::Core;
    case zkdeviceinterface::RENDERER_GLES2_STYLE:
        return GlxSurface::Profile::Es2;
    default:
        return GlxSurface::Profile::Compatibility;
    }
}

} // namespace

// The view's cursor and pointer warping on its GDK window.
class GraphicsView::Pointer final : public InputHandler::IPointer {
public:
    explicit Pointer(GtkWidget* widget) : widget_(widget) {}
    // Before the widget is realized there is no window, and the name is not remembered then, so
    // the same call made later still takes effect. Afterwards a repeated name costs only the
    // comparison.
    void setCursor(const char* name) override
    {
        GdkWindow* window = gtk_widget_get_window(widget_);
        if (!window || name == current_)
            return;
        current_ = name;
        GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget_), name);
        // An unknown name gives a null cursor, with which GDK falls back to the parent window's
        // cursor. GDK keeps its own reference to a cursor it is given, so ours is released right
        // after.
        gdk_window_set_cursor(window, cursor);
        if (cursor)
            g_object_unref(cursor);
    }
    void warpToCenter() override
    {
        GdkWindow* window = gtk_widget_get_window(widget_);
        if (!window)
            return;
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget_));
        GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!device)
            return;
        int x = 0;
        int y = 0;
        // Everything here is in GTK's logical units, which gdk_device_warp expects too, so the
        // scale factor must not be applied. An area 801 units wide is warped to x = 400 within its
        // window.
        gdk_window_get_root_coords(window, gtk_widget_get_allocated_width(widget_) / 2,
                                   gtk_widget_get_allocated_height(widget_) / 2, &x, &y);
        gdk_device_warp(device, gdk_window_get_screen(window), x, y);
    }

private:
    // Borrowed: the view holds the reference that keeps the widget alive.
    GtkWidget* widget_;
    std::string current_;
};

// The division rounds down and the result is kept at 1 or more, since 0 stands for no timer. 60
// gives 16 ms, 2000 would give 0 and becomes 1, and 0 or -5 takes the default of 1000, also 1 ms.
int GraphicsView::intervalFor(int maxFps)
{
    const int fps = maxFps > 0 ? maxFps : kDefaultMaxFps;
    const int interval = kMillisecondsPerSecond / fps;
    return interval > 0 ? interval : 1;
}

GraphicsView::GraphicsView(zkdeviceinterface::IConfigSource& settings, IWorldInput* input, Callbacks callbacks)
    : settings_(settings), input_(input), callbacks_(std::move(callbacks)), pacer_(nullptr, [this] { drawFrame(); })
{
    area_ = gtk_drawing_area_new();
    // Turns the new widget's floating reference into one the view owns, so the area outlives its
    // removal from a container until the destructor lets go.
    g_object_ref_sink(area_);
    gtk_widget_set_can_focus(area_, TRUE);
    gtk_widget_set_hexpand(area_, TRUE);
    gtk_widget_set_vexpand(area_, TRUE);
    gtk_widget_set_size_request(area_, 64, 64);
    gtk_widget_add_events(area_, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_BUTTON_PRESS_MASK |
                                     GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                     GDK_SMOOTH_SCROLL_MASK | GDK_FOCUS_CHANGE_MASK);
    // The child window covers the area; GTK paints nothing of its own.
    gtk_widget_set_app_paintable(area_, TRUE);
    pointer_ = std::make_unique<Pointer>(area_);
    // Without an input there is no handler, and the key, button, motion and scroll callbacks then
    // return FALSE to leave the event to GTK.
    if (input_)
        handler_ = std::make_unique<InputHandler>(*input_, pointer_.get());

    // GTK runs its own realize step before this handler, so setUp finds the window made; for
    // unrealize its own step comes after, so the window still exists while the device is released.
    g_signal_connect(area_, "realize", G_CALLBACK(onRealize), this);
    g_signal_connect(area_, "unrealize", G_CALLBACK(onUnrealize), this);
    g_signal_connect(area_, "size-allocate", G_CALLBACK(onSizeAllocate), this);
    g_signal_connect(area_, "key-press-event", G_CALLBACK(onKey), this);
    g_signal_connect(area_, "key-release-event", G_CALLBACK(onKey), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(onButton), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(onButton), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(onMotion), this);
    g_signal_connect(area_, "scroll-event", G_CALLBACK(onScroll), this);
    g_signal_connect(area_, "focus-out-event", G_CALLBACK(onFocusOut), this);
}

GraphicsView::~GraphicsView()
{
    stopTimer();
    // The container may keep the widget alive after our reference is gone. Its signals carry a
    // bare pointer to this view, so they must be cut before anything is torn down.
    g_signal_handlers_disconnect_by_data(area_, this);
    {
        std::lock_guard<std::recursive_mutex> lock(renderLock_);
        // The device frees its GL objects in whichever context is current, so it has to be this
        // view's own.
        if (surface_)
            surface_->makeCurrent();
        dropDevice();
        surface_.reset();
    }
    g_object_unref(area_);
}

int GraphicsView::scale() const
{
    return gtk_widget_get_scale_factor(area_);
}

// Records the failure before the callback runs, so a callback that asks the view sees the final
// state. The surface is not touched here: setUp resets one it has already made before it calls
// this.
void GraphicsView::fail(const std::string& text)
{
    failed_ = true;
    failure_ = text;
    stopTimer();
    dropDevice();
    LOG_ERROR("%s", text.c_str());
    if (callbacks_.failed)
        callbacks_.failed(text);
}

// Works on a local device and moves it into device_ only once it is initialized, so no frame can
// meet a half-made one. Each early return goes through fail, except when a device already exists
// or an earlier attempt failed.
void GraphicsView::setUp()
{
    std::lock_guard<std::recursive_mutex> lock(renderLock_);
    if (device_ || failed_)
        return;
    GdkWindow* window = gtk_widget_get_window(area_);
    if (!window || !GDK_IS_X11_WINDOW(window)) {
        fail("The graphics view needs an X11 display.");
        return;
    }
    // A GDK child window may have no X window of its own; this gives it one, whose id then serves
    // as the surface's parent.
    gdk_window_ensure_native(window);

    zkdeviceinterface::RendererTable& table = zkdeviceinterface::rendererTable();
    int requested = zkdeviceinterface::chooseRenderer(settings_, zk::log::stream(zk::log::Level::Warning));
    if (requested == zkdeviceinterface::RENDERER_VULKAN && !table.has(requested)) {
        LOG_WARNING("The Vulkan renderer is not built in; using OpenGL 4 instead.");
        requested = zkdeviceinterface::RENDERER_OPENGL4;
    }
    // Measured here because resize() ignores allocations while there is no surface, so the size
    // given before realizing was not recorded.
    width_ = gtk_widget_get_allocated_width(area_) * scale();
    height_ = gtk_widget_get_allocated_height(area_) * scale();
    void* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(window));
    const unsigned long parent = gdk_x11_window_get_xid(window);
    std::string error;
    std::ostringstream errors;
    zkdeviceinterface::CreatedDevice created;
    if (requested == zkdeviceinterface::RENDERER_VULKAN) {
        // Vulkan makes its own surface on a plain child window and presents
        // by itself.
        surface_ = GlxSurface::create(display, parent, width_, height_, GlxSurface::Profile::WindowOnly, 0, error);
        if (!surface_) {
            fail("Init error: " + error);
            return;
        }
        // Kept in a member, since info.layer holds only its address and a local would be gone when
        // setUp returns.
        xlib_ = {display, surface_->window()};
        zkdeviceinterface::WindowInfo info;
        info.kind = zkdeviceinterface::WINDOW_KIND_XLIB;
        info.layer = &xlib_;
        created = table.create(requested, info, errors);
    } else {
        created = table.create(requested, errors);
    }
    // The table may leave messages even when it made a device, so they are logged in either case;
    // without a device they also become the failure text.
    if (!errors.str().empty())
        zk::log::stream(zk::log::Level::Warning) << errors.str() << std::flush;
    if (!created.device) {
        surface_.reset();
        fail(errors.str().empty() ? std::string(zkdeviceinterface::kUnsupportedRendererMessage) : errors.str());
        return;
    }
    if (!surface_) {
        // The context follows the renderer the table reports for the device, not the one
        // requested. A Vulkan device skips this, as its plain window was made above.
        surface_ = GlxSurface::create(display, parent, width_, height_, profileFor(created.renderer),
                                      settings_.getInteger("multisample", 0), error);
        if (!surface_) {
            fail("Init error: " + error);
            return;
        }
    }
    vsync_ = settings_.getBool("vsync", false);
    surface_->setSwapInterval(vsync_ ? 1 : 0);

    zkdeviceinterface::InitResult result;
    created.device->initialize(&settings_, &result);
    for (const std::string& text : result.errors())
        LOG_ERROR("Init error: %s", text.c_str());
    for (const std::string& text : result.warnings())
        LOG_WARNING("Init warning: %s", text.c_str());
    if (result.hasErrors()) {
        // The device goes before the window it was made for. The messages live in result, so they
        // can still be read for the failure text below.
        created.device.reset();
        surface_.reset();
        std::string text = "The graphics device could not be set up:";
        for (const std::string& line : result.errors())
            text += "\n" + line;
        fail(text);
        return;
    }
    device_ = std::move(created.device);
    // The warm-up belongs to one device, so a device made after an unrealize goes through all of
    // its steps again.
    warmedUp_ = false;
    renderer_ = created.renderer;
    device_->resize(width_, height_);
    if (callbacks_.resized)
        callbacks_.resized(width_, height_);
    // Starts the timer, which needs device_ to be set, and reports the current activation through
    // activeChanged even though it has not changed.
    setActive(active_);
}

// Compares device pixels, not logical units: an area of 400 x 300 at scale 2 is 800 x 600.
// Allocations that leave the pixel size as it was are dropped, which spares the device a needless
// resize.
void GraphicsView::resize()
{
    std::lock_guard<std::recursive_mutex> lock(renderLock_);
    if (!surface_)
        return;
    const int width = gtk_widget_get_allocated_width(area_) * scale();
    const int height = gtk_widget_get_allocated_height(area_) * scale();
    if (width == width_ && height == height_)
        return;
    width_ = width;
    height_ = height;
    surface_->resize(width, height);
    if (device_) {
        surface_->makeCurrent();
        device_->resize(width, height);
    }
    if (callbacks_.resized)
        callbacks_.resized(width, height);
}

bool GraphicsView::makeCurrent()
{
    std::lock_guard<std::recursive_mutex> lock(renderLock_);
    return surface_ && surface_->makeCurrent();
}

// A frame counts only after its swap; without a device, a surface or a current context nothing is
// drawn and frames_ stays as it is.
void GraphicsView::drawFrame()
{
    std::lock_guard<std::recursive_mutex> lock(renderLock_);
    if (!device_ || !surface_ || !surface_->makeCurrent())
        return;
    if (callbacks_.frame)
        callbacks_.frame(*device_);
    else
        zkdeviceinterface::renderEmptyFrame(*device_);
    surface_->swapBuffers();
    ++frames_;
}

// The warm-up's device objects go before their device.
void GraphicsView::dropDevice()
{
    warmUp_.reset();
    device_.reset();
}

// The helper is made at the first call and freed after its last step; warmedUp_ then keeps later
// calls from starting it again. If the device is dropped midway, the helper goes with it.
bool GraphicsView::drawWarmUpStep()
{
    std::lock_guard<std::recursive_mutex> lock(renderLock_);
    if (!device_ || warmedUp_)
        return false;
    if (!warmUp_)
        warmUp_ = std::make_unique<zk::engine::DrawStateWarmUp>(*device_);
    if (warmUp_->step())
        return true;
    warmUp_.reset();
    warmedUp_ = true;
    return false;
}

void GraphicsView::startTimer(int interval)
{
    pacer_.start(interval);
}

void GraphicsView::stopTimer()
{
    pacer_.stop();
}

// Without a device only the flag is stored, and setUp applies it later. Inactive frames come every
// 1000 / 5 = 200 ms. Going inactive also releases held keys, whose release events may go to
// another window.
void GraphicsView::setActive(bool active)
{
    active_ = active;
    if (device_) {
        // With vsync the swap paces the frames; the timer only asks often.
        const int interval = active ? (vsync_ ? 1 : intervalFor(settings_.getInteger("maxfps", kDefaultMaxFps)))
                                    : kMillisecondsPerSecond / kInactiveFps;
        startTimer(interval);
    }
    std::lock_guard<std::recursive_mutex> lock(renderLock_);
    if (!active && input_)
        input_->resetKeys();
    if (callbacks_.activeChanged)
        callbacks_.activeChanged(active);
}

// Only vsync and the pacing follow a change at once; the renderer and the multisample count are
// read in setUp and so wait for the next device.
void GraphicsView::updateSettings()
{
    std::lock_guard<std::recursive_mutex> lock(renderLock_);
    if (!surface_)
        return;
    vsync_ = settings_.getBool("vsync", false);
    surface_->makeCurrent();
    surface_->setSwapInterval(vsync_ ? 1 : 0);
    if (device_)
        setActive(active_);
}

// The empty result keeps a failed read apart from a black pixel, which comes back as four bytes.
std::vector<unsigned char> GraphicsView::readPixel(int x, int y)
{
    std::lock_guard<std::recursive_mutex> lock(renderLock_);
    unsigned char rgba[4];
    if (!surface_ || !surface_->readPixel(x, y, rgba))
        return {};
    return {rgba[0], rgba[1], rgba[2], rgba[3]};
}

std::vector<unsigned char> GraphicsView::readFrame()
{
    std::lock_guard<std::recursive_mutex> lock(renderLock_);
    if (!surface_ || !device_)
        return {};
    return surface_->readWindow();
}

// --- GTK signals ---

void GraphicsView::onRealize(GtkWidget*, gpointer self)
{
    static_cast<GraphicsView*>(self)->setUp();
}

void GraphicsView::onUnrealize(GtkWidget*, gpointer self)
{
    auto* view = static_cast<GraphicsView*>(self);
    std::lock_guard<std::recursive_mutex> lock(view->renderLock_);
    view->stopTimer();
    if (view->surface_)
        view->surface_->makeCurrent();
    view->dropDevice();
    view->surface_.reset();
}

// The rectangle is not needed: GTK has stored the new allocation by the time this handler runs,
// and resize() reads it from the widget.
void GraphicsView::onSizeAllocate(GtkWidget*, GdkRectangle*, gpointer self)
{
    static_cast<GraphicsView*>(self)->resize();
}

gboolean GraphicsView::onKey(GtkWidget*, GdkEventKey* event, gpointer self)
{
    auto* view = static_cast<GraphicsView*>(self);
    if (!view->handler_)
        return FALSE;
    std::lock_guard<std::recursive_mutex> lock(view->renderLock_);
    view->handler_->key(*event);
    return TRUE;
}

gboolean GraphicsView::onButton(GtkWidget* widget, GdkEventButton* event, gpointer self)
{
    auto* view = static_cast<GraphicsView*>(self);
    // GDK reports a double click as further events of another type, and releases arrive here too,
    // so only a plain press takes the focus. It does so before the handler check, so a view
    // without input can be focused as well.
    if (event->type == GDK_BUTTON_PRESS)
        gtk_widget_grab_focus(widget);
    if (!view->handler_)
        return FALSE;
    std::lock_guard<std::recursive_mutex> lock(view->renderLock_);
    view->handler_->button(*event, view->scale());
    return TRUE;
}

gboolean GraphicsView::onMotion(GtkWidget*, GdkEventMotion* event, gpointer self)
{
    auto* view = static_cast<GraphicsView*>(self);
    if (!view->handler_)
        return FALSE;
    std::lock_guard<std::recursive_mutex> lock(view->renderLock_);
    // Event positions are in logical units, so the scale goes along for the conversion to device
    // pixels.
    view->handler_->motion(*event, view->scale());
    return TRUE;
}

gboolean GraphicsView::onScroll(GtkWidget*, GdkEventScroll* event, gpointer self)
{
    auto* view = static_cast<GraphicsView*>(self);
    if (!view->handler_)
        return FALSE;
    std::lock_guard<std::recursive_mutex> lock(view->renderLock_);
    view->handler_->scroll(*event, view->scale());
    return TRUE;
}

gboolean GraphicsView::onFocusOut(GtkWidget*, GdkEventFocus*, gpointer self)
{
    // Keys held while the view loses the keyboard would otherwise stay down.
    auto* view = static_cast<GraphicsView*>(self);
    std::lock_guard<std::recursive_mutex> lock(view->renderLock_);
    if (view->input_)
        view->input_->resetKeys();
    // Lets GTK's own focus handling go on.
    return FALSE;
}

} // namespace zkfrontend
