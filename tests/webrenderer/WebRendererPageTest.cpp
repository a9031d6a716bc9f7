// Real pages in the web renderer, served by the loopback HTTP server and
// rendered by WebKitGTK under the test display: pixels, input, resizing,
// navigation rules, pop-ups, and what happens when a page never finishes,
// hangs its process or loses it.

#include <gtest/gtest.h>

#include <webkit2/webkit2.h>

#include <csignal>
#include <sys/stat.h>
#include <thread>

#include "tests/support/WaitLimit.h"
#include "tests/webrenderer/WebPageTestSupport.h"
#include "webrenderer/internal/WebEngine.h"
#include "webrenderer/internal/WebRendererApp.h"
#include "webrenderer/internal/WebRendererBrowser.h"
#include "webrenderer/internal/WebViewHost.h"

namespace {

using namespace webtest;
using webkitplugin::WebViewHost;

// A loop that waited on a page process in these tests would stand still
// until that page ends, which is never: a gap this long means it did. Shorter
// gaps are only a loaded machine's scheduling.
constexpr std::chrono::milliseconds kBlockedLoop = std::chrono::seconds(15);

constexpr int kWidth = 200;
constexpr int kHeight = 100;

const char* kColours = R"(<html><body style="margin:0;background:#ffffff">
<div style="position:absolute;left:0;top:0;width:100px;height:100px;background:#ff0000"></div>
<div style="position:absolute;left:100px;top:0;width:100px;height:100px;background:#0000ff"></div>
</body></html>)";

const char* kButton = R"(<html><head><title>ready</title></head><body style="margin:0;background:#808080">
<button style="position:absolute;left:0;top:0;width:200px;height:100px;border:0;background:#808080"
 onclick="document.body.style.background='#00ff00';this.style.display='none';document.title='clicked'"></button>
</body></html>)";

const char* kTextField = R"(<html><head><title>empty</title></head><body style="margin:0;background:#ffffff">
<input id="t" style="position:absolute;left:10px;top:10px;width:180px;height:30px"
 onfocus="document.title='focused'" oninput="document.title='text:'+this.value"></body></html>)";

std::shared_ptr<WebViewHost> hostOf(IWebRendererBrowser* browser)
{
    return static_cast<webkitplugin::WebRendererBrowser*>(browser)->host();
}

std::string titleOf(IWebRendererBrowser* browser)
{
    auto host = hostOf(browser);
    const char* title = host && host->view() ? webkit_web_view_get_title(host->view()) : nullptr;
    return title ? title : "";
}

BrowserPtr openPage(RecordingOwner& owner, const std::string& url, int width = kWidth, int height = kHeight)
{
    BrowserPtr browser(app()->createBrowser());
    browser->initialize(url.c_str(), width, height, &owner);
    return browser;
}

bool loaded(IWebRendererBrowser* browser, int finished = 1)
{
    auto host = hostOf(browser);
    return host && host->status().loadsFinished >= finished;
}

void click(IWebRendererBrowser* browser, int x, int y)
{
    browser->sendMouseMoved(x, y);
    browser->sendMouseDown(0, x, y, 1);
    browser->sendMouseUp(0, x, y, 1);
}

// Shortened engine limits for one test.
class LimitsScope {
public:
    LimitsScope() : saved_(webkitplugin::engineLimits()) {}
    ~LimitsScope() { webkitplugin::engineLimits() = saved_; }

private:
    webkitplugin::EngineLimits saved_;
};

TEST(WebRendererPage, PaintsThePageIntoTheOwnersBuffer)
{
    WEBTEST_REQUIRE_DISPLAY();
    RecordingOwner owner;
    auto browser = openPage(owner, PageServer::instance().page("colours.html", kColours));
    ASSERT_TRUE(pumpUntil([&] { return owner.pixelIs(50, 50, 255, 0, 0) && owner.pixelIs(150, 50, 0, 0, 255); }))
        << "pixel (50,50) " << int(owner.pixel(50, 50)[2]) << " paints " << owner.paints();
    EXPECT_EQ(owner.width(), kWidth);
    EXPECT_EQ(owner.height(), kHeight);
    for (const auto& rect : owner.rects()) {
        EXPECT_GE(rect.x, 0);
        EXPECT_GE(rect.y, 0);
        EXPECT_LE(rect.x + rect.width, kWidth);
        EXPECT_LE(rect.y + rect.height, kHeight);
    }
    // The page's own address went past the owner first.
    ASSERT_FALSE(owner.navigations().empty());
    EXPECT_NE(owner.navigations().front().find("colours.html"), std::string::npos);
}

TEST(WebRendererPage, ResizeRepaintsAtTheNewSize)
{
    WEBTEST_REQUIRE_DISPLAY();
    RecordingOwner owner;
    auto browser = openPage(owner, PageServer::instance().page("colours.html", kColours));
    ASSERT_TRUE(pumpUntil([&] { return owner.pixelIs(150, 50, 0, 0, 255); }));
    browser->resize(120, 60);
    ASSERT_TRUE(
        pumpUntil([&] { return owner.width() == 120 && owner.height() == 60 && owner.pixelIs(110, 30, 0, 0, 255); },
                  zktest::kWaitLimit))
        << owner.width() << "x" << owner.height() << " paints " << owner.paints();
    EXPECT_TRUE(owner.pixelIs(50, 30, 255, 0, 0));
    // The same size again still repaints nothing wrong.
    const int paints = owner.paints();
    browser->resize(120, 60);
    pumpFor(200ms);
    EXPECT_GE(owner.paints(), paints);
    EXPECT_EQ(owner.width(), 120);
}

TEST(WebRendererPage, ClickReachesAButtonOfThePage)
{
    WEBTEST_REQUIRE_DISPLAY();
    RecordingOwner owner;
    auto browser = openPage(owner, PageServer::instance().page("button.html", kButton));
    ASSERT_TRUE(pumpUntil([&] { return loaded(browser.get()) && owner.pixelIs(100, 50, 128, 128, 128); }));
    click(browser.get(), 100, 50);
    // The page's new title reaches this process apart from its new paint, in
    // either order: wait for both.
    ASSERT_TRUE(pumpUntil([&] { return owner.pixelIs(100, 50, 0, 255, 0) && titleOf(browser.get()) == "clicked"; }))
        << "title " << titleOf(browser.get());
}

TEST(WebRendererPage, TypingIntoATextField)
{
    WEBTEST_REQUIRE_DISPLAY();
    RecordingOwner owner;
    auto browser = openPage(owner, PageServer::instance().page("text.html", kTextField));
    ASSERT_TRUE(pumpUntil([&] { return loaded(browser.get()) && owner.paints() > 0; }));
    click(browser.get(), 100, 25);
    // Keys go to whatever has the focus: wait until the click gave it to the field.
    ASSERT_TRUE(pumpUntil([&] { return titleOf(browser.get()) == "focused"; })) << titleOf(browser.get());
    // As the front end sends a typed key: down, character, up. Letters type
    // through their character; Backspace through its key code.
    struct Key {
        int type, modifiers, windowsKeyCode, character;
    };
    const Key keys[] = {
        {0, 1, 'H', 0},  {2, 1, 'H', 'H'},   {1, 1, 'H', 0},  // Shift+H
        {0, 0, 'I', 0},  {2, 0, 'I', 'i'},   {1, 0, 'I', 0},  // i
        {0, 0, 'X', 0},  {2, 0, 'X', 'x'},   {1, 0, 'X', 0},  // x
        {0, 0, 0x08, 0}, {2, 0, 0x08, 0x08}, {1, 0, 0x08, 0}, // Backspace
        {3, 0, 0, 0xE9},                                      // é, type 3 counts as a character
    };
    for (const Key& key : keys)
        browser->sendKeyEvent({key.type, key.modifiers, 0, key.windowsKeyCode, key.character});
    ASSERT_TRUE(pumpUntil([&] { return titleOf(browser.get()) == "text:Hi\xC3\xA9"; })) << titleOf(browser.get());
}

TEST(WebRendererPage, CursorFollowsWhatIsUnderTheMouse)
{
    WEBTEST_REQUIRE_DISPLAY();
    RecordingOwner owner;
    const std::string page = PageServer::instance().page("cursor.html", R"(<html><body style="margin:0">
<a href="#x" style="display:block;position:absolute;left:0;top:0;width:100px;height:100px">link</a>
<input style="position:absolute;left:110px;top:10px;width:80px;height:80px"></body></html>)");
    auto browser = openPage(owner, page);
    ASSERT_TRUE(pumpUntil([&] { return loaded(browser.get()) && owner.paints() > 0; }));
    struct Case {
        int x, y, cursor;
    };
    const Case cases[] = {{50, 50, IWebRendererBrowser::CURSOR_HAND}, {150, 50, IWebRendererBrowser::CURSOR_IBEAM}};
    for (const Case& c : cases) {
        int cursor = -1;
        // The page answers a move later; the next move reports it.
        EXPECT_TRUE(
            pumpUntil([&] { return (cursor = browser->sendMouseMoved(c.x, c.y)) == c.cursor; }, zktest::kWaitLimit))
            << "at " << c.x << "," << c.y << " cursor " << cursor;
    }
}

TEST(WebRendererPage, HeldButtonsTravelWithMoves)
{
    WEBTEST_REQUIRE_DISPLAY();
    RecordingOwner owner;
    auto browser = openPage(owner, PageServer::instance().page("colours.html", kColours));
    auto* ours = static_cast<webkitplugin::WebRendererBrowser*>(browser.get());
    struct Step {
        const char* what;
        std::function<void()> act;
        int held;
    };
    const Step steps[] = {
        {"right down", [&] { browser->sendMouseDown(2, 10, 10, 1); }, 64},
        {"move", [&] { browser->sendMouseMoved(20, 20); }, 64},
        {"left down", [&] { browser->sendMouseDown(0, 20, 20, 1); }, 64 | 16},
        {"button 3 down", [&] { browser->sendMouseDown(3, 20, 20, 1); }, 64 | 16},
        {"right up", [&] { browser->sendMouseUp(2, 20, 20, 1); }, 16},
        {"left up", [&] { browser->sendMouseUp(0, 20, 20, 1); }, 0},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(ours->heldButtons(), step.held) << step.what;
    }
    pumpFor(100ms);
}

TEST(WebRendererPage, OwnerDecidesEveryNavigationAndOnlyWebAddressesLoad)
{
    WEBTEST_REQUIRE_DISPLAY();
    PageServer& server = PageServer::instance();
    server.page("colours.html", kColours);
    const std::string page = server.page("links.html", R"(<html><head><title>links</title></head><body style="margin:0">
<a href="rareri:?click door" style="display:block;position:absolute;left:0;top:0;width:100px;height:50px">a</a>
<a href="file:///etc/passwd" style="display:block;position:absolute;left:100px;top:0;width:100px;height:50px">b</a>
<a href="quelora-test:thing" style="display:block;position:absolute;left:0;top:50px;width:100px;height:50px">c</a>
<a href="/files/colours.html" style="display:block;position:absolute;left:100px;top:50px;width:100px;height:50px">d</a>
</body></html>)");
    RecordingOwner owner;
    owner.setFilter([](const std::string& url) { return url.rfind("rareri:?", 0) == 0; });
    auto browser = openPage(owner, page);
    ASSERT_TRUE(pumpUntil([&] { return loaded(browser.get()) && titleOf(browser.get()) == "links"; }));
    auto host = hostOf(browser.get());

    struct Case {
        int x, y;
        const char* address; // what the owner is asked about
        int refusedAfter;    // addresses refused for their scheme so far
    };
    const Case cases[] = {
        {50, 25, "rareri:?click%20door", 0}, // the owner's own link: cancelled by the owner
        {50, 75, "quelora-test:thing", 1},   // passed by the owner, refused for its scheme
    };
    for (const Case& c : cases) {
        const size_t asked = owner.navigations().size();
        click(browser.get(), c.x, c.y);
        ASSERT_TRUE(pumpUntil([&] { return owner.navigations().size() > asked; })) << c.address;
        EXPECT_EQ(owner.navigations().back(), c.address);
        pumpFor(200ms);
        EXPECT_EQ(host->status().refusedAddresses, c.refusedAfter) << c.address;
        EXPECT_EQ(titleOf(browser.get()), "links") << c.address;
    }
    // A local file from a web page: the engine itself refuses it before
    // anyone is asked.
    click(browser.get(), 150, 25);
    pumpFor(300ms);
    EXPECT_EQ(titleOf(browser.get()), "links");
    // An http link loads.
    click(browser.get(), 150, 75);
    ASSERT_TRUE(pumpUntil([&] { return loaded(browser.get(), 2) && owner.pixelIs(150, 50, 0, 0, 255); }));
    EXPECT_NE(owner.navigations().back().find("/files/colours.html"), std::string::npos);
}

TEST(WebRendererPage, ASurfaceAddressThatIsNoWebAddressShowsNothing)
{
    WEBTEST_REQUIRE_DISPLAY();
    struct Case {
        const char* address;
    };
    const Case cases[] = {{"file:///etc/passwd"}, {"quelora-test:start"}, {"data:text/html,<body bgcolor=red>"}};
    for (const Case& c : cases) {
        RecordingOwner owner;
        auto browser = openPage(owner, c.address);
        auto host = hostOf(browser.get());
        // Asked by a page process that may be slow to start (see app()).
        ASSERT_TRUE(pumpUntil([&] { return host->status().refusedAddresses == 1; }, zktest::kWaitLimit)) << c.address;
        // Not from a click: the owner is not even asked.
        EXPECT_TRUE(owner.navigations().empty()) << c.address;
        pumpFor(200ms);
        EXPECT_EQ(host->status().loadsFinished, 0) << c.address;
        EXPECT_FALSE(owner.pixelIs(100, 50, 255, 0, 0)) << c.address;
    }
}

TEST(WebRendererPage, ScriptsAloneNeverFollowOtherLinks)
{
    WEBTEST_REQUIRE_DISPLAY();
    // Without any click: a frame, a script and a form all aim at the owner's
    // kind of link; a page of strangers must not act for the user. The
    // script's title comes after its attempts. How many of the attempts are
    // asked about is the engine's affair (a navigation still pending may
    // give way to a later one), so what counts is that some were, and that
    // none was let through.
    const std::string page = PageServer::instance().page("sneaky.html", R"(<html><head><title>sneaky</title></head>
<body style="margin:0"><iframe src="rareri:?click door" width="10" height="10"></iframe>
<form id="f" action="rareri:?click lamp"></form><script>
setTimeout(function () { location.href = 'rareri:?click gate'; }, 100);
setTimeout(function () {
  document.getElementById('f').submit();
  setTimeout(function () { document.title = 'tried'; }, 0);
}, 200);
</script></body></html>)");
    RecordingOwner owner;
    owner.setFilter([](const std::string& url) { return url.rfind("rareri:?", 0) == 0; });
    auto browser = openPage(owner, page);
    auto host = hostOf(browser.get());
    ASSERT_TRUE(pumpUntil([&] { return titleOf(browser.get()) == "tried" && host->status().refusedAddresses >= 1; },
                          zktest::kWaitLimit))
        << titleOf(browser.get()) << ", " << host->status().refusedAddresses << " refused";
    // The page's own load is the one navigation let through; every other
    // one asked about was refused, and none reached the owner.
    const WebViewHost::Status status = host->status();
    EXPECT_EQ(status.allowedNavigations, 1);
    EXPECT_EQ(status.navigationChecks, status.allowedNavigations + status.refusedAddresses);
    for (const std::string& asked : owner.navigations())
        EXPECT_EQ(asked.rfind("rareri:", 0), std::string::npos) << asked;
    const char* shown = webkit_web_view_get_uri(host->view());
    EXPECT_EQ(std::string(shown ? shown : ""), page) << "the page stays";
}

TEST(WebRendererPage, PopupsNeverOpen)
{
    WEBTEST_REQUIRE_DISPLAY();
    PageServer& server = PageServer::instance();
    server.page("colours.html", kColours);
    const std::string page = server.page("popup.html", R"(<html><head><title>stay</title></head><body style="margin:0">
<a href="/files/colours.html" target="_blank" style="display:block;position:absolute;left:0;top:0;width:100px;height:100px">new</a>
<button style="position:absolute;left:100px;top:0;width:100px;height:100px"
 onclick="var w = window.open('/files/colours.html'); document.title = w ? 'opened' : 'refused'">open</button>
</body></html>)");
    RecordingOwner owner;
    auto browser = openPage(owner, page);
    ASSERT_TRUE(pumpUntil([&] { return loaded(browser.get()); }));
    click(browser.get(), 50, 50);
    click(browser.get(), 150, 50);
    ASSERT_TRUE(pumpUntil([&] { return titleOf(browser.get()) == "refused"; })) << titleOf(browser.get());
    pumpFor(300ms);
    EXPECT_EQ(hostOf(browser.get())->status().loadsFinished, 1);
}

TEST(WebRendererPage, APageThatNeverFinishesIsStoppedWithoutBlockingTheLoop)
{
    WEBTEST_REQUIRE_DISPLAY();
    LimitsScope limits;
    webkitplugin::engineLimits().loadTimeout = 3000ms;
    PageServer& server = PageServer::instance();
    // The picture's answer trickles one byte every 100 ms for minutes.
    const std::string page = server.page("never.html", "<html><body style=\"margin:0;background:#00ff00\"><img src=\"" +
                                                           server.url("/drip/never") + "\"></body></html>");
    RecordingOwner owner;
    auto browser = openPage(owner, page);
    auto host = hostOf(browser.get());
    // The page shows while it is still loading.
    ASSERT_TRUE(pumpUntil([&] { return owner.pixelIs(100, 50, 0, 255, 0); }));
    // Still loading, unless a loaded machine took the whole load limit to
    // start the page process and show the page.
    EXPECT_TRUE(host->status().loading || host->status().loadTimeouts == 1);
    EXPECT_LT(longestLoopGap(), kBlockedLoop);
    ASSERT_TRUE(pumpUntil([&] { return host->status().loadTimeouts == 1; }, zktest::kWaitLimit));
    EXPECT_LT(longestLoopGap(), kBlockedLoop);
    EXPECT_TRUE(pumpUntil([&] { return !host->status().loading; }, zktest::kWaitLimit));
    EXPECT_TRUE(owner.pixelIs(100, 50, 0, 255, 0));
}

TEST(WebRendererPage, AKilledPageProcessLeavesTheLastPictureAndTheLoopRunning)
{
    WEBTEST_REQUIRE_DISPLAY();
    RecordingOwner owner;
    auto browser = openPage(owner, PageServer::instance().page("colours.html", kColours));
    auto host = hostOf(browser.get());
    ASSERT_TRUE(pumpUntil([&] { return loaded(browser.get()) && owner.pixelIs(150, 50, 0, 0, 255); }));
    const std::vector<int> processes = pageProcesses();
    ASSERT_FALSE(processes.empty());
    for (int pid : processes)
        kill(pid, SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return host->status().processEnds >= 1; }));
    // Input to the dead page, a resize and more loop turns are harmless.
    click(browser.get(), 50, 50);
    browser->sendKeyEvent({2, 0, 0, 0, 'a'});
    pumpFor(300ms);
    EXPECT_LT(longestLoopGap(), kBlockedLoop);
    EXPECT_TRUE(owner.pixelIs(50, 50, 255, 0, 0));
    EXPECT_TRUE(owner.pixelIs(150, 50, 0, 0, 255));
    browser.reset();

    // The engine still makes pages.
    RecordingOwner next;
    auto again = openPage(next, PageServer::instance().page("colours.html", kColours));
    EXPECT_TRUE(pumpUntil([&] { return next.pixelIs(150, 50, 0, 0, 255); }));
}

TEST(WebRendererPage, APageProcessThatStopsAnsweringIsEnded)
{
    WEBTEST_REQUIRE_DISPLAY();
    const std::string page = PageServer::instance().page("hang.html", R"(<html><head><title>hang</title></head>
<body style="margin:0;background:#0000ff" onclick="for (;;) {}"></body></html>)");
    RecordingOwner owner;
    auto browser = openPage(owner, page);
    auto host = hostOf(browser.get());
    // Loaded under the program's long limit, and answering again: a loaded
    // machine may keep a starting page process silent for seconds.
    ASSERT_TRUE(pumpUntil([&] {
        return loaded(browser.get()) && owner.pixelIs(100, 50, 0, 0, 255) &&
               webkit_web_view_get_is_web_process_responsive(host->view());
    }));
    // Only the hang the click starts meets the short limit (read when the
    // page stops answering).
    LimitsScope limits;
    webkitplugin::engineLimits().unresponsiveLimit = 1000ms;
    click(browser.get(), 100, 50);
    // The engine notices an unanswered page when it is sent something.
    int x = 0;
    ASSERT_TRUE(pumpUntil(
        [&] {
            browser->sendMouseMoved(x++ % kWidth, 50);
            return host->status().unresponsiveEnds == 1 && host->status().processEnds == 1;
        },
        zktest::kWaitLimit));
    EXPECT_LT(longestLoopGap(), kBlockedLoop);
    EXPECT_TRUE(owner.pixelIs(100, 50, 0, 0, 255));
}

TEST(WebRendererPage, NoOwnerCallAfterDestroyReturns)
{
    WEBTEST_REQUIRE_DISPLAY();
    const std::string page = PageServer::instance().page("spin.html", R"(<html><body style="margin:0">
<div id="d" style="width:200px;height:100px"></div><script>
var n = 0; function step() { n++; document.getElementById('d').style.background = n % 2 ? '#ff0000' : '#00ff00';
requestAnimationFrame(step); } step();</script></body></html>)");

    // Destroyed from inside its own paint.
    {
        RecordingOwner owner;
        IWebRendererBrowser* raw = app()->createBrowser();
        owner.setOnPaint([&] {
            if (raw) {
                IWebRendererBrowser* doomed = std::exchange(raw, nullptr);
                doomed->destroy();
            }
        });
        raw->initialize(page.c_str(), kWidth, kHeight, &owner);
        ASSERT_TRUE(pumpUntil([&] { return raw == nullptr; }));
        const int paints = owner.paints();
        pumpFor(300ms);
        EXPECT_EQ(owner.paints(), paints);
    }
    // Destroyed from another thread while the page animates.
    {
        RecordingOwner owner;
        BrowserPtr browser = openPage(owner, page);
        ASSERT_TRUE(pumpUntil([&] { return owner.paints() > 5; }));
        std::atomic<bool> done{false};
        int paintsAtDestroy = 0;
        std::thread other([&] {
            browser.reset();
            paintsAtDestroy = owner.paints();
            done = true;
        });
        pumpUntil([&] { return done.load(); });
        other.join();
        pumpFor(300ms);
        EXPECT_EQ(owner.paints(), paintsAtDestroy);
    }
}

TEST(WebRendererPage, CallsFromAnotherThreadAreCarriedToTheLoop)
{
    WEBTEST_REQUIRE_DISPLAY();
    RecordingOwner owner;
    const std::string url = PageServer::instance().page("button.html", kButton);
    BrowserPtr browser;
    std::atomic<bool> ready{false};
    std::thread other([&] {
        browser.reset(app()->createBrowser());
        browser->initialize(url.c_str(), kWidth, kHeight, &owner);
        ready = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return ready.load(); }));
    other.join();
    ASSERT_TRUE(pumpUntil([&] { return loaded(browser.get()) && owner.pixelIs(100, 50, 128, 128, 128); }));
    std::thread clicker([&] { click(browser.get(), 100, 50); });
    clicker.join();
    EXPECT_TRUE(pumpUntil([&] { return owner.pixelIs(100, 50, 0, 255, 0); }));
}

void recordMuted(WebKitWebView* view, GParamSpec*, gpointer data)
{
    static_cast<std::vector<bool>*>(data)->push_back(webkit_web_view_get_is_muted(view));
}

TEST(WebRendererPage, MuteTakesEffectLaterAndTheLastRequestWins)
{
    WEBTEST_REQUIRE_DISPLAY();
    RecordingOwner owner;
    auto browser = openPage(owner, PageServer::instance().page("colours.html", kColours));
    ASSERT_TRUE(pumpUntil([&] { return loaded(browser.get()); }));
    WebKitWebView* view = hostOf(browser.get())->view();
    std::vector<bool> changes;
    const gulong handler = g_signal_connect(view, "notify::is-muted", G_CALLBACK(recordMuted), &changes);
    const auto start = std::chrono::steady_clock::now();
    browser->setMuted(true);
    EXPECT_TRUE(changes.empty()); // nothing at once
    pumpUntil([&] { return std::chrono::steady_clock::now() - start >= 20ms; });
    browser->setMuted(false);
    // Muted at 100 ms, unmuted at 120 ms, muted again at 1000 ms and
    // unmuted for good at 1020 ms.
    EXPECT_TRUE(pumpUntil([&] { return changes.size() >= 4; }, zktest::kWaitLimit));
    pumpFor(100ms);
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
    EXPECT_FALSE(webkit_web_view_get_is_muted(view));
    g_signal_handler_disconnect(view, handler);
}

TEST(WebRendererPage, CachesLiveInThePrivateCacheFolder)
{
    WEBTEST_REQUIRE_DISPLAY();
    const auto folder = appCacheFolder();
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    auto* ours = static_cast<webkitplugin::WebRendererApp*>(app());
    EXPECT_EQ(ours->engine()->cacheFolder(), folder.string());
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(ours->engine()->context());
    gchar* cache = nullptr;
    gchar* stored = nullptr;
    g_object_get(data, "base-cache-directory", &cache, "base-data-directory", &stored, nullptr);
    EXPECT_STREQ(cache, folder.c_str());
    EXPECT_EQ(std::string(stored ? stored : ""), folder.string() + "/data");
    g_free(cache);
    g_free(stored);
}

} // namespace
