#pragma once
// A web renderer for tests of the layers that hold web pages (textures,
// the web view, objects): every browser call is written to a log as text
// ("mouseDown 0 5 6 1"), and the test paints through the callbacks the
// last browser was given. Registered as the plug-in holder's renderer for
// the life of a FakeWebRendererScope. Single-threaded.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "objectpath/textures/WebRendererPlugin.h"

namespace zktest {

struct FakeWebLog {
    std::vector<std::string> calls;
    IBrowserCallbacks* callbacks = nullptr; // of the last initialised browser
    int browsersMade = 0;
    int browsersAlive = 0;

    std::string last() const { return calls.empty() ? "" : calls.back(); }

    // Paints rect in one BGRA colour from a whole-view buffer of the given size.
    void paint(IBrowserCallbacks::Rect rect, int bufferWidth, int bufferHeight, std::array<std::uint8_t, 4> bgra)
    {
        std::vector<std::uint8_t> buffer(std::size_t(bufferWidth) * bufferHeight * 4, 0);
        for (int y = std::max(rect.y, 0); y < std::min(rect.y + rect.height, bufferHeight); ++y)
            for (int x = std::max(rect.x, 0); x < std::min(rect.x + rect.width, bufferWidth); ++x)
                std::copy(bgra.begin(), bgra.end(), buffer.begin() + (std::size_t(y) * bufferWidth + x) * 4);
        if (callbacks)
            callbacks->paintRect(&rect, 1, buffer.data(), bufferWidth, bufferHeight);
    }
};

class FakeWebBrowser final : public IWebRendererBrowser {
public:
    explicit FakeWebBrowser(FakeWebLog& log) : log_(log) { ++log_.browsersAlive; }
    ~FakeWebBrowser() { --log_.browsersAlive; }

    void destroy() override
    {
        log_.calls.push_back("destroy");
        log_.callbacks = nullptr;
        std::unique_ptr<FakeWebBrowser> self(this);
    }
    void initialize(const char* url, int width, int height, IBrowserCallbacks* callbacks) override
    {
        log_.callbacks = callbacks;
        add("initialize " + std::string(url) + " " + numbers({width, height}));
    }
    void resize(int width, int height) override { add("resize " + numbers({width, height})); }
    void navigate(const char* url) override { add(std::string("navigate ") + url); }
    void sendMouseDown(int button, int x, int y, int clicks) override
    {
        add("mouseDown " + numbers({button, x, y, clicks}));
    }
    void sendMouseUp(int button, int x, int y, int clicks) override
    {
        add("mouseUp " + numbers({button, x, y, clicks}));
    }
    int sendMouseMoved(int x, int y) override
    {
        add("mouseMoved " + numbers({x, y}));
        return CURSOR_HAND;
    }
    int sendMouseWheel(int x, int y, int dx, int dy) override
    {
        add("mouseWheel " + numbers({x, y, dx, dy}));
        return CURSOR_ARROW;
    }
    void sendKeyEvent(const KeyEvent& e) override
    {
        add("key " + numbers({e.type, e.modifiers, e.nativeKeyCode, e.windowsKeyCode, e.character}));
    }
    void setMuted(bool muted) override { add(muted ? "muted" : "unmuted"); }

private:
    static std::string numbers(std::initializer_list<int> values)
    {
        std::string out;
        for (int v : values)
            out += (out.empty() ? "" : " ") + std::to_string(v);
        return out;
    }
    void add(std::string call) { log_.calls.push_back(std::move(call)); }

    FakeWebLog& log_;
};

class FakeWebApp final : public IWebRendererApp {
public:
    explicit FakeWebApp(FakeWebLog& log) : log_(log) {}
    void destroy() override {}
    IWebRendererBrowser* createBrowser() override
    {
        ++log_.browsersMade;
        return std::make_unique<FakeWebBrowser>(log_).release();
    }
    void runMessageLoop() override {}
    void doWork() override {}
    void quitMessageLoop() override {}

private:
    FakeWebLog& log_;
};

// While it lives, the plug-in holder hands out a fake application writing
// to log (or none, with renderer off).
class FakeWebRendererScope {
public:
    explicit FakeWebRendererScope(FakeWebLog& log, bool rendererOn = true) : app_(log)
    {
        zk::engine::WebRendererPlugin::setInstance(rendererOn ? &app_ : nullptr);
    }
    ~FakeWebRendererScope() { zk::engine::WebRendererPlugin::setInstance(nullptr); }
    FakeWebRendererScope(const FakeWebRendererScope&) = delete;
    FakeWebRendererScope& operator=(const FakeWebRendererScope&) = delete;

private:
    FakeWebApp app_;
};

} // namespace zktest
