#pragma once
// The web page renderer as the rest of the client sees it: one creation
// function and a few abstract interfaces. The renderer itself lies above the
// textures (webrenderer/) and is reached only through these, once it has
// registered its creation function with zk::engine::WebRendererPlugin.
//
// Threads: the renderer's own calls back into the client (IBrowserCallbacks,
// IWebRendererCallbacks) come on its user-interface thread, the thread that
// created the application. The client may call a browser from any thread;
// the renderer carries the call over to its user-interface thread.

#include <cstdint>

class IWebRendererBrowser;

// Asked by the engine for its message-pump work (unused by this client).
class IWebRendererCallbacks {
public:
    virtual void onScheduleMessagePumpWork(std::int64_t delayMilliseconds) = 0;

protected:
    ~IWebRendererCallbacks() = default;
};

// The renderer application: one per process. Disposed of through destroy().
class IWebRendererApp {
public:
    // The start settings; the renderer copies what it keeps, so the record
    // need not outlive the creation.
    struct Settings {
        std::uint64_t reserved0 = 0;                // not read
        std::uint64_t reserved1 = 0;                // not read
        const char16_t* cachePath = nullptr;        // folder of the engine's caches; empty: the default
        std::uint64_t cachePathLength = 0;          // in UTF-16 code units
        IWebRendererCallbacks* callbacks = nullptr; // may be null
        void* sandboxInfo = nullptr;                // opaque, may be null
    };

    virtual void destroy() = 0;
    // A new browser, not yet initialised; the caller disposes of it through
    // its destroy().
    virtual IWebRendererBrowser* createBrowser() = 0;
    virtual void runMessageLoop() = 0;
    virtual void doWork() = 0;
    virtual void quitMessageLoop() = 0;
    virtual ~IWebRendererApp() = default;
};

// Implemented by the owner of a browser. The owner keeps it alive until the
// browser's destroy() has returned; from then on the renderer never calls it.
class IBrowserCallbacks {
public:
    struct Rect {
        std::int32_t x, y, width, height; // view pixels, origin top left
    };

    // One call per changed rectangle (count 1). bgra: the whole view,
    // width x height pixels of 4 bytes (blue, green, red, alpha; straight
    // alpha), rows of width x 4 bytes; valid only during the call.
    virtual void paintRect(const Rect* rects, int count, const void* bgra, int width, int height) = 0;
    // Never called by this renderer.
    virtual void popup(const char* url, int, int) = 0;
    // Every navigation of the page is offered here first; true cancels it.
    virtual bool onBeforeBrowse(const char* url) = 0;

protected:
    ~IBrowserCallbacks() = default;
};

// One off-screen browser. No virtual destructor: disposed of through destroy().
class IWebRendererBrowser {
public:
    // Same layout as zk::engine::KeyEvent: type (0 down, 1 up, anything else
    // a character), modifiers (bit 0 Shift, bit 1 Control, bit 2 Alt), native
    // key code, Windows key code, character (low 16 bits, one UTF-16 unit).
    struct KeyEvent {
        std::int32_t type;
        std::int32_t modifiers;
        std::int32_t nativeKeyCode;
        std::int32_t windowsKeyCode;
        std::int32_t character;
    };

    // Cursor kinds answered by sendMouseMoved and sendMouseWheel.
    enum CursorKind : int {
        CURSOR_ARROW = 0,
        CURSOR_HAND = 1,
        CURSOR_CROSSHAIR = 2,
        CURSOR_BUSY = 3,
        CURSOR_IBEAM = 4
    };

    virtual void destroy() = 0;
    virtual void initialize(const char* url, int width, int height, IBrowserCallbacks* callbacks) = 0;
    virtual void resize(int width, int height) = 0;
    virtual void navigate(const char* url) = 0;
    // Buttons 0 left, 1 middle, 2 right; coordinates in view pixels.
    virtual void sendMouseDown(int button, int x, int y, int clickCount) = 0;
    virtual void sendMouseUp(int button, int x, int y, int clickCount) = 0;
    virtual int sendMouseMoved(int x, int y) = 0;
    virtual int sendMouseWheel(int x, int y, int deltaX, int deltaY) = 0;
    virtual void sendKeyEvent(const KeyEvent& event) = 0;
    virtual void setMuted(bool muted) = 0;

protected:
    ~IWebRendererBrowser() = default;
};

// The renderer's C entry point, registered with the plug-in holder.
extern "C" {
typedef IWebRendererApp* (*ZkWebRendererCreateFunction)(const IWebRendererApp::Settings* settings);
}
