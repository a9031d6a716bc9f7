/*
 * Runs one page in a WebKit view inside a GTK off-screen window. open() builds the widgets and
 * connects the signals; then damage events go through deliverDamage() to the gate's paint(), and
 * navigation requests through decideNavigation() to its beforeBrowse(). Input methods make GDK
 * events and give them straight to GTK. close() shuts the gate and stops the timers, and
 * destroyWidgets() follows at once or, when a counted signal handler is still running, on a later
 * turn of the loop. Widgets, timers and status_ belong to the user-interface thread.
 */
#include "webrenderer/internal/WebViewHost.h"

#include "foundation/Log.h"
#include "webrenderer/internal/EngineRules.h"
#include "webrenderer/internal/PixelCopy.h"
#include "webrenderer/internal/UiThread.h"
#include "webrenderer/internal/WebEngine.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>

// Cairo's 32-bit pixels are native-endian words; read as bytes they are the
// BGRA order of the client's buffers only on a little-endian machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixel byte order assumes little-endian");

namespace webkitplugin {

namespace {

constexpr int kHostBytesPerPixel = 4;
// Refusals one to three of a view are logged and later ones only counted, so a page that keeps
// trying cannot flood the log.
constexpr int kRefusalLinesShown = 3;
constexpr size_t kLoggedAddressLength = 200;
// X11 key codes lie between 8 and 255.
constexpr unsigned kFirstHardwareKeycode = 8;
constexpr unsigned kLastHardwareKeycode = 255;

// Zero and negative sides become 1, so there is at least one pixel to paint.
int clampSide(int side)
{
    return std::clamp(side, 1, WebViewHost::kMaxSide);
}

// Addresses come from strangers' pages: no control characters reach the
// log, and no line grows without bound.
std::string loggable(const char* text)
{
    std::string out = text ? text : "";
    // The limit counts bytes: a text of 250 becomes its first 200 and three dots.
    if (out.size() > kLoggedAddressLength) {
        out.resize(kLoggedAddressLength);
        out += "...";
    }
    // The cast keeps UTF-8 bytes from 0x80 up, which are negative where char is signed and would
    // otherwise fall below 0x20.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

struct EventDeleter {
    void operator()(GdkEvent* event) const { gdk_event_free(event); }
};
using EventPtr = std::unique_ptr<GdkEvent, EventDeleter>;

guint32 eventTime()
{
    // Real times, so that the engine tells single clicks from double clicks.
    return static_cast<guint32>(g_get_monotonic_time() / 1000);
}

// A synthetic event aimed at window, carrying a device of the default seat.
EventPtr newEvent(GdkEventType type, GdkWindow* window, bool keyboard)
{
    EventPtr event(gdk_event_new(type));
    // gdk_event_free() gives back a reference to the window, so the event must own one.
    event->any.window = GDK_WINDOW(g_object_ref(window));
    event->any.send_event = TRUE;
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window))) {
        GdkDevice* device = keyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat);
        if (device)
            gdk_event_set_device(event.get(), device);
    }
    return event;
}

// A native code within the X11 range is taken as it is. Otherwise the first key that the display's
// keymap lists for keyval is used, and 0 when it lists none.
guint16 hardwareKeycode(unsigned keyval, int nativeKeyCode, GdkWindow* window)
{
    if (nativeKeyCode >= static_cast<int>(kFirstHardwareKeycode) &&
        nativeKeyCode <= static_cast<int>(kLastHardwareKeycode))
        return static_cast<guint16>(nativeKeyCode);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 code = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(window)), keyval, &keys,
                                          &count) &&
        count > 0)
        code = static_cast<guint16>(keys[0].keycode);
    // g_free() accepts null, so a failed lookup needs no branch of its own.
    g_free(keys);
    return code;
}

// Fills is_modifier, which GDK sets itself on real key events but not on events made by hand.
bool isModifierKey(unsigned keyval)
{
    switch (keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Caps_Lock:
        return true;
    default:
        return false;
    }
}

// The caller owns the returned reference and drops it once the view has taken its own.
WebKitSettings* pageSettings()
{
    WebKitSettings* settings = webkit_settings_new();
    // Software painting only: the composited mode costs the main thread far
    // more per frame and needs a GPU process.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    // A page that is left is dropped, not kept in memory for going back.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    return settings;
}

} // namespace

// The view's signal handlers. Each one that may call the owner counts
// itself in signalDepth_, so that a browser destroyed from inside the call
// tears its widgets down only after the signal has returned.
struct HostSignals {
    class Scope {
    public:
        // host_ takes its share before the count goes up, and the destructor lowers the count
        // before that share is let go, so the counter exists for both steps.
        explicit Scope(WebViewHost& host) : host_(host.shared_from_this()) { ++host_->signalDepth_; }
        ~Scope() { --host_->signalDepth_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<WebViewHost> host_; // alive until the handler returns
    };

    // Handlers get the host as a bare pointer without a share in it; destroyWidgets() disconnects
    // them by this same pointer.
    static WebViewHost& host(gpointer data) { return *static_cast<WebViewHost*>(data); }

    static gboolean damage(GtkWidget*, GdkEvent* event, gpointer data)
    {
        WebViewHost& self = host(data);
        // With a postponed teardown the signals stay connected after close(), so a damage event
        // can still arrive here.
        if (self.closing_)
            return FALSE;
        Scope scope(self);
        const GdkRectangle& area = event->expose.area;
        self.deliverDamage(area.x, area.y, area.width, area.height);
        return FALSE;
    }

    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data)
    {
        WebViewHost& self = host(data);
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // The owner may destroy the browser from inside beforeBrowse(). The scope puts off the
            // widget teardown, so the decision can still be answered below.
            Scope scope(self);
            if (self.decideNavigation(uri, webkit_navigation_action_is_user_gesture(action)))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            // TRUE tells WebKit that the decision was made here; types not listed fall out of the
            // switch and get its default.
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // Pop-ups never open; the page stays as it is.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            // What the engine cannot show it would save as a file.
            if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        WebViewHost& self = host(data);
        if (self.closing_)
            return;
        if (event == WEBKIT_LOAD_STARTED) {
            self.status_.loading = true;
            // A load that starts before the last one finished gets a full time limit of its own.
            // cancel() ignores 0, so the first load needs no special case.
            self.timers_.cancel(self.loadTimer_);
            // The task may use a bare reference, because timers_ belongs to the host and close()
            // clears it.
            self.loadTimer_ = self.timers_.start(engineLimits().loadTimeout, [&self] {
                // The timer has fired and its id is used up; 0 keeps a later cancel() from naming
                // it.
                self.loadTimer_ = 0;
                ++self.status_.loadTimeouts;
                LOG_WARNING("Web page still loading after %lld ms, stopped: %s\n",
                            static_cast<long long>(engineLimits().loadTimeout.count()),
                            loggable(self.currentAddress().c_str()).c_str());
                // Stopping reaches loadFailed() as a cancelled load, which is not logged a second
                // time there.
                webkit_web_view_stop_loading(self.view_);
            });
        } else if (event == WEBKIT_LOAD_FINISHED) {
            self.status_.loading = false;
            // WebKit reports the finish after a failed load too, so this counts ended loads, not
            // successful ones.
            ++self.status_.loadsFinished;
            self.timers_.cancel(self.loadTimer_);
            self.loadTimer_ = 0;
        }
    }

    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer)
    {
        // These two errors belong to loads ended on purpose: by a stop, or by an ignored policy
        // decision.
        const bool stopped = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                             g_error_matches(error, WEBKIT_POLICY_ERROR,
                                             WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
        if (!stopped)
            LOG_WARNING("Web page failed to load (%s): %s\n", loggable(error ? error->message : "").c_str(),
                        loggable(uri).c_str());
        return FALSE; // the engine shows its own error page
    }

    static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
    {
        WebViewHost& self = host(data);
        ++self.status_.processEnds;
        self.status_.loading = false;
        // A process that is gone can neither finish its load nor answer again, so neither timer
        // has anything left to wait for.
        self.timers_.cancel(self.loadTimer_);
        self.timers_.cancel(self.responsiveTimer_);
        self.loadTimer_ = self.responsiveTimer_ = 0;
        const std::string address = loggable(self.currentAddress().c_str());
        // An end asked for by responsiveChanged() matches neither branch, as it was logged there
        // already.
        if (reason == WEBKIT_WEB_PROCESS_CRASHED)
            LOG_WARNING("Web page process crashed; the surface keeps its last picture: %s\n", address.c_str());
        else if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
            LOG_WARNING("Web page process ended for using more than %u MiB: %s\n", engineLimits().processMemoryLimitMiB,
                        address.c_str());
    }

    // The first notice of silence starts a timer and an answer cancels it, so a page that is only
    // busy for a while is left alone.
    static void responsiveChanged(WebKitWebView* view, GParamSpec*, gpointer data)
    {
        WebViewHost& self = host(data);
        if (self.closing_)
            return;
        if (webkit_web_view_get_is_web_process_responsive(view)) {
            self.timers_.cancel(self.responsiveTimer_);
            self.responsiveTimer_ = 0;
            return;
        }
        // A running timer keeps counting from the first silence; starting it anew would put off
        // the end.
        if (self.responsiveTimer_)
            return;
        self.responsiveTimer_ = self.timers_.start(engineLimits().unresponsiveLimit, [&self] {
            self.responsiveTimer_ = 0;
            // Asked again at the last moment, as the process may have recovered or the view may be
            // gone.
            if (!self.view_ || webkit_web_view_get_is_web_process_responsive(self.view_))
                return;
            ++self.status_.unresponsiveEnds;
            LOG_WARNING("Web page stopped answering for %lld ms and was ended: %s\n",
                        static_cast<long long>(engineLimits().unresponsiveLimit.count()),
                        loggable(self.currentAddress().c_str()).c_str());
            // WebKit then emits web-process-terminated, and processTerminated() resets the loading
            // state and both timers.
            webkit_web_view_terminate_web_process(self.view_);
        });
    }

    static void cursorChanged(GdkWindow* window, GParamSpec*, gpointer data)
    {
        WebViewHost& self = host(data);
        // Kept for the browser's mouse calls, which return the last known kind without waiting for
        // the page.
        self.cursorKind_.store(self.engine_->cursorKind(gdk_window_get_cursor(window)));
    }

    // Everything below would open a real window, a file or a device, or
    // block the page on an answer nobody can give: refused.
    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer)
    {
        // alert returns at once, confirm answers no, prompt gives nothing; a
        // page may always be left.
        if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
    }

    static gboolean permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer)
    {
        // The request needs an explicit answer; TRUE alone would only hold back the default
        // handler. The same goes for the choosers and the authentication request below.
        webkit_permission_request_deny(request);
        return TRUE;
    }

    static gboolean fileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer)
    {
        webkit_file_chooser_request_cancel(request);
        return TRUE;
    }

    static gboolean colorChooser(WebKitWebView*, WebKitColorChooserRequest* request, gpointer)
    {
        webkit_color_chooser_request_cancel(request);
        return TRUE;
    }

    static gboolean optionMenu(WebKitWebView*, WebKitOptionMenu* menu, GdkEvent*, GdkRectangle*, gpointer)
    {
        // Closed without a choice, so the page's selection stays as it was.
        webkit_option_menu_close(menu);
        return TRUE;
    }

    static gboolean authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer)
    {
        webkit_authentication_request_cancel(request);
        return TRUE;
    }

    static gboolean contextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
    {
        // For this signal TRUE means that the menu is not shown.
        return TRUE;
    }

    // Two forms, because a C callback must match its signal's arguments: enter-fullscreen passes
    // none before the user data, print and show-notification pass one. TRUE stops the default
    // action.
    static gboolean refuse(WebKitWebView*, gpointer) { return TRUE; }
    static gboolean refuseWith(WebKitWebView*, gpointer, gpointer) { return TRUE; }
};

WebViewHost::WebViewHost(std::shared_ptr<WebEngine> engine, std::shared_ptr<CallbackGate> gate)
    : engine_(std::move(engine)), gate_(std::move(gate))
{
}

WebViewHost::~WebViewHost()
{
    // Normally close() has run on the user-interface thread already.
    if (window_ || view_ || cursorWindow_) {
        // Widgets may only be touched on the user-interface thread; on another thread they are
        // left as they are and the event is logged.
        if (UiThread::isCurrent())
            destroyWidgets();
        else
            LOG_ERROR("Web view dropped off the user-interface thread without closing\n");
    }
}

void WebViewHost::open(const std::string& url, int width, int height)
{
    // A host opens once. One that was closed while its open() still waited in the queue, or whose
    // engine has shut down, stays without a view.
    if (opened_ || closing_ || !engine_->running() || !engine_->context())
        return;
    opened_ = true;
    width_ = clampSide(width);
    height_ = clampSide(height);

    WebKitSettings* settings = pageSettings();
    // A new widget has a floating reference; sinking it makes it the host's own, so view_ stays
    // valid when the window around it is destroyed.
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine_->context(), "settings", settings, nullptr)));
    g_object_unref(settings);
    window_ = gtk_offscreen_window_new();
    // The off-screen window takes the size its child asks for; a default
    // size would stay its minimum and keep it from shrinking.
    gtk_widget_set_size_request(GTK_WIDGET(view_), width_, height_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Connected before the window is shown and the load starts, so that the first damage and
    // policy signals find their handlers.
    connectSignals();
    gtk_widget_show_all(window_);
    // The view has a GdkWindow only once it is realized, which showing it brings about. The extra
    // reference keeps that window valid until destroyWidgets() has disconnected from it.
    if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_))) {
        cursorWindow_ = GDK_WINDOW(g_object_ref(window));
        g_signal_connect(cursorWindow_, "notify::cursor", G_CALLBACK(HostSignals::cursorChanged), this);
    }
    focusView();
    status_.open = true;
    // shared_from_this() needs a host already owned by a shared pointer, as
    // WebRendererBrowser::initialize() makes it.
    engine_->track(shared_from_this());
    webkit_web_view_load_uri(view_, url.c_str());
}

// Each handler is given this as its data, the key by which destroyWidgets() removes them all. The
// cursor handler is connected in open(), because it sits on the GdkWindow and not on a widget.
void WebViewHost::connectSignals()
{
    g_signal_connect(window_, "damage-event", G_CALLBACK(HostSignals::damage), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(HostSignals::decidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(HostSignals::loadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(HostSignals::loadFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(HostSignals::processTerminated), this);
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(HostSignals::responsiveChanged), this);
    g_signal_connect(view_, "create", G_CALLBACK(HostSignals::create), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(HostSignals::scriptDialog), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(HostSignals::permission), this);
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(HostSignals::fileChooser), this);
    g_signal_connect(view_, "run-color-chooser", G_CALLBACK(HostSignals::colorChooser), this);
    g_signal_connect(view_, "show-option-menu", G_CALLBACK(HostSignals::optionMenu), this);
    g_signal_connect(view_, "authenticate", G_CALLBACK(HostSignals::authenticate), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(HostSignals::contextMenu), this);
    g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(HostSignals::refuse), this);
    g_signal_connect(view_, "print", G_CALLBACK(HostSignals::refuseWith), this);
    g_signal_connect(view_, "show-notification", G_CALLBACK(HostSignals::refuseWith), this);
}

// No window manager gives focus to an off-screen window, so the view gets a made-up focus event
// and the page behaves as a focused one.
void WebViewHost::focusView()
{
    GtkWidget* widget = GTK_WIDGET(view_);
    gtk_widget_grab_focus(widget);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window)
        return;
    // Aimed at the view: a focus event sent to the off-screen window itself
    // ends in an X error.
    EventPtr event = newEvent(GDK_FOCUS_CHANGE, window, true);
    event->focus_change.in = TRUE;
    gtk_widget_send_focus_change(widget, event.get());
}

// Null before open(), after close() and while the widget has no window; the input methods then
// drop their event.
GdkWindow* WebViewHost::inputWindow() const
{
    return view_ && !closing_ ? gtk_widget_get_window(GTK_WIDGET(view_)) : nullptr;
}

// Only asks GTK for the new size. The pixel buffer follows in deliverDamage(), once a damage event
// finds the window at other dimensions.
void WebViewHost::resize(int width, int height)
{
    if (!view_ || closing_)
        return;
    width_ = clampSide(width);
    height_ = clampSide(height);
    gtk_widget_set_size_request(GTK_WIDGET(view_), width_, height_);
    gtk_widget_queue_resize(GTK_WIDGET(view_));
}

void WebViewHost::mouseButton(int button, bool down, int x, int y, int heldFlags)
{
    GdkWindow* window = inputWindow();
    const unsigned number = gdkButton(button);
    if (!window || number == 0)
        return;
    EventPtr event = newEvent(down ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE, window, false);
    event->button.time = eventTime();
    // The off-screen window has no place on a screen, so the root position simply repeats the
    // position in the view.
    event->button.x = event->button.x_root = x;
    event->button.y = event->button.y_root = y;
    event->button.button = number;
    // The buttons held before this event, as GDK defines the state; the browser passes them in
    // that form.
    event->button.state = gdkButtonMask(heldFlags);
    // Dispatched synchronously, so the event can be freed as soon as this returns.
    gtk_main_do_event(event.get());
}

void WebViewHost::mouseMove(int x, int y, int heldFlags)
{
    GdkWindow* window = inputWindow();
    if (!window)
        return;
    EventPtr event = newEvent(GDK_MOTION_NOTIFY, window, false);
    event->motion.time = eventTime();
    event->motion.x = event->motion.x_root = x;
    event->motion.y = event->motion.y_root = y;
    event->motion.state = gdkButtonMask(heldFlags);
    gtk_main_do_event(event.get());
}

void WebViewHost::mouseWheel(int x, int y, int deltaX, int deltaY)
{
    GdkWindow* window = inputWindow();
    if (!window)
        return;
    EventPtr event = newEvent(GDK_SCROLL, window, false);
    event->scroll.time = eventTime();
    event->scroll.x = event->scroll.x_root = x;
    event->scroll.y = event->scroll.y_root = y;
    // Only with the smooth direction are the two deltas read; the other directions stand for one
    // fixed step.
    event->scroll.direction = GDK_SCROLL_SMOOTH;
    event->scroll.delta_x = gdkScrollDelta(deltaX);
    event->scroll.delta_y = gdkScrollDelta(deltaY);
    gtk_main_do_event(event.get());
}

void WebViewHost::key(const IWebRendererBrowser::KeyEvent& record)
{
    GdkWindow* window = inputWindow();
    if (!window)
        return;
    // One record can give several events or none, for example while the first half of a UTF-16
    // pair waits for its second. The translator keeps that half between calls, so records must
    // arrive in order.
    for (const SyntheticKey& key : keys_.translate(record)) {
        EventPtr event = newEvent(key.press ? GDK_KEY_PRESS : GDK_KEY_RELEASE, window, true);
        event->key.time = eventTime();
        event->key.keyval = key.keyval;
        event->key.state = key.state;
        event->key.hardware_keycode = hardwareKeycode(key.keyval, record.nativeKeyCode, window);
        event->key.is_modifier = isModifierKey(key.keyval);
        gtk_main_do_event(event.get());
    }
}

void WebViewHost::setMutedAfter(bool muted, std::chrono::milliseconds delay)
{
    if (!view_ || closing_)
        return;
    // The id is not kept: a mute timer is never cancelled singly, only with all others in close().
    timers_.start(delay, [this, muted] {
        if (view_)
            webkit_web_view_set_is_muted(view_, muted);
    });
}

// Cuts the damage to the window, copies that part into pixels_, which holds the whole view, and
// offers the owner the full buffer together with the changed rectangle.
void WebViewHost::deliverDamage(int x, int y, int width, int height)
{
    GdkWindow* gdkWindow = gtk_widget_get_window(window_);
    cairo_surface_t* surface = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(window_));
    if (!gdkWindow || !surface)
        return;
    const int viewWidth = gdk_window_get_width(gdkWindow);
    const int viewHeight = gdk_window_get_height(gdkWindow);
    if (viewWidth <= 0 || viewHeight <= 0)
        return;
    // The window's real size decides, not the requested width_ and height_. A change clears the
    // buffer to zero, and later damage fills it again.
    if (viewWidth != pixelsWidth_ || viewHeight != pixelsHeight_) {
        pixels_.assign(static_cast<size_t>(viewWidth) * static_cast<size_t>(viewHeight) * kHostBytesPerPixel, 0);
        pixelsWidth_ = viewWidth;
        pixelsHeight_ = viewHeight;
    }
    // Cutting both edges keeps the inner part in place: x -5 with width 20 gives left 0 and right
    // 15, so 15 columns remain. Damage wholly outside leaves right <= left and is dropped.
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + width, viewWidth);
    const int bottom = std::min(y + height, viewHeight);
    if (right <= left || bottom <= top)
        return;

    // The off-screen window's surface lives in the X server; mapping reads
    // back just the damaged rectangle.
    const cairo_rectangle_int_t area{left, top, right - left, bottom - top};
    cairo_surface_t* image = cairo_surface_map_to_image(surface, &area);
    const cairo_format_t format = cairo_image_surface_get_format(image);
    // Cairo reports a failed mapping through the surface's status and not as null; other pixel
    // formats do not have the four-byte layout copied below.
    const bool readable = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS &&
                          (format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24);
    if (readable) {
        cairo_surface_flush(image);
        const size_t stride = static_cast<size_t>(viewWidth) * kHostBytesPerPixel;
        // The mapped image begins at the damaged corner, so only the destination needs an offset:
        // in a view 100 pixels wide (stride 400), left 10 and top 2 start at byte 840. RGB24
        // leaves its fourth byte undefined, so those pixels are made opaque.
        copyUnpremultiplied(
            cairo_image_surface_get_data(image), static_cast<size_t>(cairo_image_surface_get_stride(image)),
            pixels_.data() + static_cast<size_t>(top) * stride + static_cast<size_t>(left) * kHostBytesPerPixel, stride,
            area.width, area.height, format == CAIRO_FORMAT_RGB24);
    }
    // Done before the check, because a mapping that failed has to be given back as well.
    cairo_surface_unmap_image(surface, image);
    if (!readable)
        return;
    // Counted only when the gate reports true. The owner may destroy the browser during this call;
    // the scope in damage() keeps the host alive for the count.
    if (gate_->paint({area.x, area.y, area.width, area.height}, pixels_.data(), viewWidth, viewHeight))
        ++status_.paints;
}

// Web addresses are put to the owner with or without a click, others only after one. Even when the
// owner lets a clicked link of another kind pass, it falls through to the refusal below, so only
// web addresses load.
bool WebViewHost::decideNavigation(const char* uri, bool userGesture)
{
    if (closing_)
        return false; // after destroy(): nobody left to ask, so nothing loads
    ++status_.navigationChecks;
    const bool webAddress = addressAllowed(uri ? uri : "");
    // Other addresses are links the owner may act on (world actions): only
    // a click of the user counts, never a page's script on its own.
    bool cancel = false;
    if (webAddress || userGesture) {
        // A false from the gate counts like a cancel. Both end here, without a log line and
        // without adding to refusedAddresses.
        if (!gate_->beforeBrowse(uri ? uri : "", cancel) || cancel)
            return false;
        if (webAddress) {
            ++status_.allowedNavigations;
            return true;
        }
    }
    if (status_.refusedAddresses < kRefusalLinesShown)
        LOG_WARNING("Web page address refused (only http and https load%s): %s\n",
                    userGesture ? "" : "; other links only on a click", loggable(uri).c_str());
    ++status_.refusedAddresses;
    return false;
}

std::string WebViewHost::currentAddress() const
{
    // WebKit has no address before the first load; that and a missing view both give an empty
    // string.
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
}

void WebViewHost::close()
{
    if (closing_)
        return;
    // Set first, so that a nested close() returns at once and handlers set off by the steps below
    // see a closing host.
    closing_ = true;
    status_.open = false;
    status_.loading = false;
    // From here on the owner is not called, even when the widgets stay for another turn of the
    // loop.
    gate_->close();
    timers_.clear();
    loadTimer_ = responsiveTimer_ = 0;
    if (signalDepth_ > 0) {
        // post() and not run(), which would destroy the widgets at once, under the handler still
        // using them. The captured share keeps the host alive until the task has run.
        UiThread::post([self = shared_from_this()] { self->destroyWidgets(); });
        return;
    }
    destroyWidgets();
}

// Handlers go before the widgets, so that signals sent during destruction do not come back into
// the host. Each pointer is cleared after its release, so a second call, such as the destructor's,
// finds nothing to do.
void WebViewHost::destroyWidgets()
{
    if (cursorWindow_) {
        g_signal_handlers_disconnect_by_data(cursorWindow_, this);
        g_object_unref(cursorWindow_);
        cursorWindow_ = nullptr;
    }
    if (view_)
        g_signal_handlers_disconnect_by_data(view_, this);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
        window_ = nullptr;
    }
    if (view_) {
        // Destroying the window gave up the container's reference to the view; this one is the
        // host's own from open().
        g_object_unref(view_);
        view_ = nullptr;
    }
}

} // namespace webkitplugin
