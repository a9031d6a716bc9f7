#pragma once
// One page off screen: a WebKitGTK web view inside a GtkOffscreenWindow.
// Paints reach the owner as the changed rectangles of the whole view in
// straight-alpha BGRA; mouse and keys arrive as synthetic GDK events; every
// navigation is offered to the owner first and then allowed only to http
// and https (other addresses reach the owner only from a click of the
// user, never from a page's script alone); pop-ups, downloads, dialogs, permission requests and menus of
// the page are refused (they would open real windows or files). A page
// that takes too long to load is stopped, a page process that stops
// answering is ended, and a page process that crashes leaves the last
// picture; none of these blocks the loop.
//
// User-interface thread only, except cursorKind(). Made on any thread by
// its browser, which then reaches it only through UiThread.

#include "webrenderer/internal/CallbackGate.h"
#include "webrenderer/internal/InputMapping.h"
#include "webrenderer/internal/LoopTimers.h"
#include "webrenderer/internal/WebEngine.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkWindow GdkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace webkitplugin {

class WebViewHost final : public TrackedView, public std::enable_shared_from_this<WebViewHost> {
public:
    // View sides are kept within 1 .. kMaxSide pixels.
    static constexpr int kMaxSide = 4096;

    // What tests and diagnostics can see of a view.
    struct Status {
        bool open = false;    // the view exists and is not closed
        bool loading = false; // between a load's start and its end
        int loadsFinished = 0;
        int loadTimeouts = 0;       // loads stopped for taking too long
        int navigationChecks = 0;   // navigations decided, the view's and its frames'
        int allowedNavigations = 0; // of those, let through
        int refusedAddresses = 0;   // of those, refused for their scheme
        int processEnds = 0;        // page processes that crashed or were ended
        int unresponsiveEnds = 0;   // of those, ended for not answering
        int paints = 0;             // rectangles handed to the owner
    };

    WebViewHost(std::shared_ptr<WebEngine> engine, std::shared_ptr<CallbackGate> gate);
    ~WebViewHost();
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    // Makes the view at that size and starts loading url. Once only; nothing
    // when the engine has stopped.
    void open(const std::string& url, int width, int height);
    // The same size again still has the view laid out and repainted.
    void resize(int width, int height);
    // heldFlags: the browser's held-button flags before this event.
    void mouseButton(int button, bool down, int x, int y, int heldFlags);
    void mouseMove(int x, int y, int heldFlags);
    void mouseWheel(int x, int y, int deltaX, int deltaY);
    void key(const IWebRendererBrowser::KeyEvent& event);
    // Sets the page's sound muted or not after delay.
    void setMutedAfter(bool muted, std::chrono::milliseconds delay);
    // Stops everything: no paint or question reaches the owner from here on,
    // timers go, and the view with its window is destroyed (on the next turn
    // of the loop when called from inside one of the view's own signals).
    void close() override;

    // Any thread: the cursor kind the page asked for last.
    int cursorKind() const { return cursorKind_.load(); }
    const std::shared_ptr<CallbackGate>& gate() const { return gate_; }
    Status status() const { return status_; }
    WebKitWebView* view() const { return view_; }

private:
    friend struct HostSignals; // the signal handlers (WebViewHost.cpp)

    void connectSignals();
    void focusView();
    void deliverDamage(int x, int y, int width, int height);
    void destroyWidgets();
    bool decideNavigation(const char* uri, bool userGesture);
    std::string currentAddress() const;
    GdkWindow* inputWindow() const;

    std::shared_ptr<WebEngine> engine_;
    std::shared_ptr<CallbackGate> gate_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GdkWindow* cursorWindow_ = nullptr;
    bool opened_ = false;
    bool closing_ = false;
    int signalDepth_ = 0; // inside a signal handler of this view
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> pixels_; // the whole view, straight-alpha BGRA
    int pixelsWidth_ = 0;
    int pixelsHeight_ = 0;
    std::atomic<int> cursorKind_{IWebRendererBrowser::CURSOR_ARROW};
    KeyTranslator keys_;
    LoopTimers timers_;
    LoopTimers::Id loadTimer_ = 0;
    LoopTimers::Id responsiveTimer_ = 0;
    Status status_;
};

} // namespace webkitplugin
