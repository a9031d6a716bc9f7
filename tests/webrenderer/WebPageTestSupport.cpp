#include "tests/webrenderer/WebPageTestSupport.h"

#include "tests/support/Sanitizers.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "foundation/Log.h"
#include "tests/support/Requirement.h"
#include "webrenderer/WebRenderer.h"
#include "webrenderer/internal/WebEngine.h"
#include "webrenderer/internal/WebRendererApp.h"

namespace webtest {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds lastLongestGap{0};

constexpr char kEnded = 'Z';     // the state of a process that has ended
constexpr int kParentSteps = 16; // how far up a chain of parents is followed
constexpr const char* kGlibWorker = "gmain";
constexpr size_t kProcReadSize = 4096;

gboolean keepTurning(gpointer)
{
    return G_SOURCE_CONTINUE;
}

struct AppHolder {
    IWebRendererApp* app = nullptr;
    std::filesystem::path cache;
    bool tried = false;
};

AppHolder& holder()
{
    static AppHolder instance;
    return instance;
}

// Before main, while this is the only thread: the environment the client
// sets up, and no memory-pressure monitor in this process, whose thread of
// WebKit's cannot be ended and polls on through the program's exit. Page
// processes keep their own memory limit.
[[maybe_unused]] const bool processPrepared = [] {
    webkitplugin::prepareProcess();
    setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 1);
    return true;
}();

bool alive(GWeakRef& object)
{
    gpointer strong = g_weak_ref_get(&object);
    if (strong)
        g_object_unref(strong);
    return strong != nullptr;
}

// The text of a small file under /proc; empty when it cannot be read, as
// when its process or thread ends meanwhile (a read error that the
// standard streams would throw).
std::string procText(const std::filesystem::path& file)
{
    std::string text;
    std::FILE* in = std::fopen(file.c_str(), "r");
    if (!in)
        return text;
    char buffer[kProcReadSize];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        text.append(buffer, got);
    std::fclose(in);
    return text;
}

std::string firstLine(const std::filesystem::path& file)
{
    std::string text = procText(file);
    text.erase(std::min(text.find('\n'), text.size()));
    return text;
}

// The names of this process's threads that neither end with it by design
// nor belong to it: all but GLib's worker thread, which lives as long as the
// process, and those named after the program (this thread, a sanitizer's).
std::vector<std::string> borrowedThreads()
{
    const std::string program = firstLine("/proc/self/comm");
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::string name = firstLine(entry.path() / "comm");
        if (name != kGlibWorker && name != program)
            names.push_back(std::move(name));
    }
    return names;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// What is known of processes that were expected to end: name, state, threads.
std::string describe(const std::vector<int>& pids)
{
    std::string text;
    for (int pid : pids) {
        const std::string folder = "/proc/" + std::to_string(pid);
        text += std::to_string(pid) + " " + firstLine(folder + "/stat") + " wchan " + firstLine(folder + "/wchan") +
                "; threads:";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder + "/task", error))
            text += " " + firstLine(entry.path() / "comm") + "(" + firstLine(entry.path() / "wchan") + ")";
        text += "\n";
    }
    return text;
}

// Shuts the engine down at the end of the program and waits until it is
// gone: its web context, its page and network processes, and every thread
// it or GLib's pool started here, so that none runs on through the exit.
class AppEnvironment final : public testing::Environment {
public:
    void TearDown() override
    {
        AppHolder& h = holder();
        if (!h.app)
            return;
#if defined(QUELORA_TSAN)
        // Under ThreadSanitizer the engine's threads that end with the
        // web context (IPC receivers, the display's frame clock) run
        // WebKit's thread-local destructors after the sanitizer has let go of
        // the thread, and its runtime then crashes on a null thread state
        // (about one run in fifteen beside a full load). The engine is left
        // running instead; the process's exit ends its threads without those
        // destructors. The other trees check the whole shut-down.
        return;
#endif
        GWeakRef context;
        g_weak_ref_init(&context, static_cast<webkitplugin::WebRendererApp*>(h.app)->engine()->context());
        h.app->destroy();
        h.app = nullptr;
        EXPECT_TRUE(pumpUntil([&] { return !alive(context); })) << "the web context outlived the renderer";
        g_weak_ref_clear(&context);
        // Page and network processes end on their own once the context is
        // gone, within a tenth of a second here; twice in twenty runs beside
        // a full load two of them were still running after the wait limit.
        // They cannot touch this process's exit, so that is only noted.
        if (!pumpUntil([] { return engineProcesses().empty(); }))
            LOG_WARNING("Engine processes still running at the end: %s\n", describe(engineProcesses()).c_str());
        // Pool threads that finish their work end instead of idling.
        g_thread_pool_set_max_unused_threads(0);
        g_thread_pool_stop_unused_threads();
        EXPECT_TRUE(pumpUntil([] { return borrowedThreads().empty(); })) << joined(borrowedThreads());
    }
};

// The parent process id and name of a running process (not one that has
// ended and waits to be reaped), from /proc/<pid>/stat.
bool readStat(int pid, int& parent, std::string& name)
{
    const std::string text = procText("/proc/" + std::to_string(pid) + "/stat");
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    rest >> state >> parent;
    return rest && state != kEnded;
}

// Running processes whose name starts with prefix and whose chain of parents
// reaches this one.
std::vector<int> descendantsNamed(const std::string& prefix)
{
    std::map<int, std::pair<int, std::string>> table;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const int pid = std::atoi(entry->d_name);
            int parent = 0;
            std::string name;
            if (pid > 0 && readStat(pid, parent, name))
                table[pid] = {parent, name};
        }
        closedir(proc);
    }
    std::vector<int> found;
    const int self = getpid();
    for (const auto& [pid, info] : table) {
        if (info.second.rfind(prefix, 0) != 0)
            continue;
        for (int up = info.first, steps = 0; up > 1 && steps < kParentSteps; ++steps) {
            if (up == self) {
                found.push_back(pid);
                break;
            }
            auto it = table.find(up);
            if (it == table.end())
                break;
            up = it->second.first;
        }
    }
    return found;
}

} // namespace

bool hasDisplay()
{
    return zktest::hasXDisplay();
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // A short repeating timer wakes the loop, so done() is looked at often
    // even when nothing else happens.
    const guint ticker = g_timeout_add(5, keepTurning, nullptr);
    const auto end = Clock::now() + limit;
    auto last = Clock::now();
    lastLongestGap = std::chrono::milliseconds(0);
    bool result = done();
    while (!result && Clock::now() < end) {
        g_main_context_iteration(nullptr, TRUE);
        const auto now = Clock::now();
        lastLongestGap = std::max(lastLongestGap, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
        last = now;
        result = done();
    }
    g_source_remove(ticker);
    return result;
}

void pumpFor(std::chrono::milliseconds duration)
{
    const auto end = Clock::now() + duration;
    pumpUntil([&] { return Clock::now() >= end; }, duration + 1s);
}

std::chrono::milliseconds longestLoopGap()
{
    return lastLongestGap;
}

std::filesystem::path makeTempFolder(const std::string& prefix)
{
    const char* base = std::getenv("QUELORA_TEST_TMP");
    std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    std::string pattern = (root / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

PageServer& PageServer::instance()
{
    static PageServer server;
    return server;
}

PageServer::PageServer() : folder_(makeTempFolder("webpages"))
{
    quelora::test::HttpTestServer::Options options;
    options.filesFolder = folder_.string();
    server_ = std::make_unique<quelora::test::HttpTestServer>(options);
}

std::string PageServer::page(const std::string& name, const std::string& html)
{
    std::ofstream(folder_ / name, std::ios::binary) << html;
    return server_->url("/files/" + name);
}

void RecordingOwner::paintRect(const Rect* rects, int count, const void* bgra, int width, int height)
{
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        const auto* bytes = static_cast<const std::uint8_t*>(bgra);
        view_.assign(bytes, bytes + static_cast<size_t>(width) * height * 4);
        width_ = width;
        height_ = height;
        for (int i = 0; i < count; ++i)
            rects_.push_back(rects[i]);
        ++paints_;
        hook = onPaint_;
    }
    if (hook)
        hook();
}

bool RecordingOwner::onBeforeBrowse(const char* url)
{
    std::function<bool(const std::string&)> filter;
    {
        std::lock_guard lock(mutex_);
        navigations_.emplace_back(url);
        filter = filter_;
    }
    return filter ? filter(url) : false;
}

void RecordingOwner::setFilter(std::function<bool(const std::string&)> filter)
{
    std::lock_guard lock(mutex_);
    filter_ = std::move(filter);
}

void RecordingOwner::setOnPaint(std::function<void()> hook)
{
    std::lock_guard lock(mutex_);
    onPaint_ = std::move(hook);
}

int RecordingOwner::paints() const
{
    std::lock_guard lock(mutex_);
    return paints_;
}

std::vector<std::string> RecordingOwner::navigations() const
{
    std::lock_guard lock(mutex_);
    return navigations_;
}

int RecordingOwner::width() const
{
    std::lock_guard lock(mutex_);
    return width_;
}

int RecordingOwner::height() const
{
    std::lock_guard lock(mutex_);
    return height_;
}

std::array<std::uint8_t, 4> RecordingOwner::pixel(int x, int y) const
{
    std::lock_guard lock(mutex_);
    std::array<std::uint8_t, 4> out{};
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return out;
    std::memcpy(out.data(), view_.data() + (static_cast<size_t>(y) * width_ + x) * 4, 4);
    return out;
}

bool RecordingOwner::pixelIs(int x, int y, int red, int green, int blue, int tolerance) const
{
    const auto p = pixel(x, y);
    return std::abs(p[2] - red) <= tolerance && std::abs(p[1] - green) <= tolerance &&
           std::abs(p[0] - blue) <= tolerance && p[3] == 255;
}

std::vector<IBrowserCallbacks::Rect> RecordingOwner::rects() const
{
    std::lock_guard lock(mutex_);
    return rects_;
}

IWebRendererApp* app()
{
    AppHolder& h = holder();
    if (!h.tried && hasDisplay()) {
        h.tried = true;
        h.cache = makeTempFolder("webcache") / "browser";
        const std::string text = h.cache.string();
        const std::u16string path(text.begin(), text.end());
        IWebRendererApp::Settings settings;
        settings.cachePath = path.c_str();
        settings.cachePathLength = path.size();
        h.app = ZkWebRenderer_createInstance(&settings);
        testing::AddGlobalTestEnvironment(new AppEnvironment);
        // The engine judges a page process that has started but not yet
        // asked about its first address unresponsive after 3 s, and the hang
        // limit then ends it before it asks: with any address, a web one too
        // (a process held still there is ended the same way). On a loaded
        // 2-core machine starting a page process took longer than that, and
        // a test waiting for its first answer waited in vain. These tests
        // wait for that answer itself, bounded by the wait limit alone; the
        // one test of the hang limit sets its own.
        webkitplugin::engineLimits().unresponsiveLimit = zktest::kWaitLimit;
    }
    return h.app;
}

std::filesystem::path appCacheFolder()
{
    return holder().cache;
}

std::vector<int> pageProcesses()
{
    return descendantsNamed("WebKitWebProces");
}

std::vector<int> engineProcesses()
{
    return descendantsNamed("WebKit");
}

} // namespace webtest

// GTK, GLib, fontconfig and WebKit keep allocations for the life of the
// process on purpose (type system, caches, the display connection); they
// are not leaks of ours.
extern "C" const char* quelora_program_leak_suppressions()
{
    return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib\nleak:libgobject\nleak:libgio\nleak:libfontconfig\n"
           "leak:libpango\nleak:libcairo\nleak:libwebkit2gtk\nleak:libjavascriptcoregtk\nleak:libharfbuzz\n"
           "leak:libatk\nleak:libdbus\nleak:libX11\nleak:libepoxy\nleak:libgdk_pixbuf\n";
}

// GLib, GTK and WebKit lock with futexes and atomics of their own that the
// race checker cannot see in these uninstrumented libraries, so the memory
// and lock calls they make look unordered. Calls from uninstrumented
// libraries are ignored; our own code stays checked, and it hands work
// between threads only under locks of its own.
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
