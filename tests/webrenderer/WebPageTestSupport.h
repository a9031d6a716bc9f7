#pragma once
// What the web renderer's page tests share: a display check, the GLib loop
// turned until something happens, pages written to a folder and served by
// the loopback HTTP server, an owner that records what the renderer hands
// it, and one renderer application per test program.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "objectpath/textures/WebRendererInterface.h"
#include "tests/support/Requirement.h"
#include "tests/support/WaitLimit.h"
#include "tests/support/http/HttpTestServer.h"

namespace webtest {

using namespace std::chrono_literals;

// Tests skip without an X display (scripts/test starts Xvfb).
bool hasDisplay();

// Turns the GLib default main loop until done() or the time is up; true
// when done() came true. Records the longest gap between two turns.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = zktest::kWaitLimit);
// Turns the loop for a while.
void pumpFor(std::chrono::milliseconds duration);
// The longest time the loop did not turn during the last pumpUntil/pumpFor.
std::chrono::milliseconds longestLoopGap();

// A fresh folder under QUELORA_TEST_TMP.
std::filesystem::path makeTempFolder(const std::string& prefix);

// Pages served from one folder by one loopback server for the whole program.
class PageServer {
public:
    static PageServer& instance();
    // Writes the page and answers its address.
    std::string page(const std::string& name, const std::string& html);
    // A path of the server's own (e.g. "/drip/x").
    std::string url(const std::string& path) const { return server_->url(path); }
    const std::filesystem::path& folder() const { return folder_; }

private:
    PageServer();
    std::filesystem::path folder_;
    std::unique_ptr<quelora::test::HttpTestServer> server_;
};

// The owner's side of a browser: keeps a copy of the whole view from every
// paint, the rectangles, and the navigations it was asked about. Thread-safe.
class RecordingOwner final : public IBrowserCallbacks {
public:
    void paintRect(const Rect* rects, int count, const void* bgra, int width, int height) override;
    void popup(const char*, int, int) override {}
    bool onBeforeBrowse(const char* url) override;

    // Navigations for which this returns true are cancelled (default: none).
    void setFilter(std::function<bool(const std::string&)> filter);
    // Runs inside every paint (after the copy), e.g. to destroy the browser.
    void setOnPaint(std::function<void()> hook);

    int paints() const;
    std::vector<std::string> navigations() const;
    int width() const;
    int height() const;
    // BGRA of the pixel at (x, y) of the last painted view; zeros when none.
    std::array<std::uint8_t, 4> pixel(int x, int y) const;
    // True when the pixel is within tolerance of the colour (red, green, blue).
    bool pixelIs(int x, int y, int red, int green, int blue, int tolerance = 8) const;
    std::vector<Rect> rects() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> view_;
    int width_ = 0;
    int height_ = 0;
    int paints_ = 0;
    std::vector<Rect> rects_;
    std::vector<std::string> navigations_;
    std::function<bool(const std::string&)> filter_;
    std::function<void()> onPaint_;
};

// A browser disposed of through destroy().
struct BrowserDeleter {
    void operator()(IWebRendererBrowser* browser) const { browser->destroy(); }
};
using BrowserPtr = std::unique_ptr<IWebRendererBrowser, BrowserDeleter>;

// The program's renderer application, started on first use with its cache
// under a test folder (null without a display).
IWebRendererApp* app();
std::filesystem::path appCacheFolder();

// The process ids of the engine's running page processes below this process.
std::vector<int> pageProcesses();
// The same for all of the engine's processes (page and network).
std::vector<int> engineProcesses();

} // namespace webtest

#define WEBTEST_REQUIRE_DISPLAY()                                                                                      \
    do {                                                                                                               \
        ZKTEST_REQUIRE(webtest::hasDisplay(), "an X display (DISPLAY)");                                               \
        ASSERT_NE(webtest::app(), nullptr);                                                                            \
    } while (0)
