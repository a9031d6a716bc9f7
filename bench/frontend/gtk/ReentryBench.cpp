// World re-entry in the whole program: what each entry of the demo village
// leaves behind when the user enters it again and again through the
// Teleport > World window. Everything runs as the program does (see
// frontend/gtk/program/main.cpp): the web page engine started first, the
// login window and main window under the X display, the user's preferences
// file (renderer 4, OpenGL 4 on Mesa's llvmpipe), the login against the
// loopback test server over TLS and the start world. Each entry opens the
// teleport window, types the village's name, presses Enter there, and waits
// until every object of the village has its model and the view has drawn
// two frames more.
//
// Reported: the growth of the heap in use (malloc's own count after
// malloc_trim, in-process) and of the resident memory (whole process) per
// entry, read from the values taken after each entry from the end of the
// warm-up (caches and pools filling) on, and over the second half of the
// measured entries alone (growth that goes on); how many windows, threads
// and open files the measured entries added and the chat lines each entry
// added; the time of an entry (manual timing).
//
// QUELORA_REENTRY_WARMUP and QUELORA_REENTRY_ENTRIES set the warm-up and
// measured entries (default 40 and 160), e.g. to compare heap profiles of
// runs of different lengths. Run from a Release build with DISPLAY set.

#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/MemoryUse.h"
#include "foundation/Paths.h"
#include "frontend/gtk/ClientApp.h"
#include "frontend/gtk/MainThread.h"
#include "frontend/gtk/SmallWindows/EnterWorldWindow.h"
#include "frontend/gtk/WebPages.h"
#include "objectpath/ObjectPath.h"
#include "objectpath/textures/WebRendererPlugin.h"
#include "render/renderers/Renderers.h"
#include "tests/world/VillageEntry.h"

namespace {

namespace demo = quelora::testserver::demo;

constexpr int kDefaultWarmUpEntries = 40;
constexpr int kDefaultMeasuredEntries = 160;
constexpr int kRenderer = 4; // OpenGL 4
constexpr int kFramesAfterBuilt = 2;
constexpr int kLoginLimitMs = 120000;
constexpr int kWindowLimitMs = 10000;
constexpr int kEntryLimitMs = static_cast<int>(
    std::chrono::milliseconds(worldtest::VillageEntry::kBuildTimeout).count());

int fromEnvironment(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

// A home, configuration and cache of the run's own; the password reaches
// the login window through the preferences file (no session bus: no
// keyring), as in the start-up check.
class Home {
public:
    Home() : root_("/tmp/quelora-reentry-bench-" + std::to_string(getpid()))
    {
        zk::paths::createFolders(root_ + "/config", 0700);
        zk::paths::createFolders(root_ + "/cache", 0700);
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root_ + "/no-session-bus").c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("ALSOFT_DRIVERS", "null", 0);
        setenv("QUELORA_RESOURCES", QUELORA_BENCH_RESOURCES, 0);
        zk::paths::createFolders(zk::paths::preferencesFolder(), 0700);
        std::ofstream(zk::paths::preferencesFile())
            << "password=" << demo::kUserPassword << "\nrenderer=" << kRenderer << "\n";
        std::ofstream(caFile()) << quelora::testserver::test::testPki().caPem;
    }
    ~Home()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

    std::string root() const { return root_; }
    std::string caFile() const { return root_ + "/ca.pem"; }

private:
    std::string root_;
};

// The program's windows logged in to the village's universe.
class Program {
public:
    Program(const Home& home, int port)
    {
        zkrenderers::registerBuiltInRenderers();
        zkfrontend::startWebPages();
        zkfrontend::ClientApp::Options options;
        options.host = "127.0.0.1";
        options.port = port;
        options.user = demo::kUserName;
        options.universeCaFile = options.worldCaFile = home.caFile();
        options.quit = [](int) {};
        app_ = std::make_unique<zkfrontend::ClientApp>(std::move(options));
    }
    ~Program()
    {
        app_.reset();
        // After the worlds, whose web surfaces hold the engine's browsers.
        zk::engine::WebRendererPlugin::destroy();
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Logs in with what the login window shows and waits for the start
    // world (the village) drawn; the reason when that fails.
    std::string logIn()
    {
        if (!app_->start())
            return "no interface files";
        app_->login();
        if (!zkfrontend::runMainLoopUntil([&] { return app_->startWorldResult() != -1; }, kLoginLimitMs))
            return "no login: " + app_->gui().lastAlert().detail;
        if (app_->startWorldResult() != 0)
            return "the start world was not entered: error " + std::to_string(app_->startWorldResult());
        return waitDrawn() ? "" : "the village was not drawn";
    }

    // Enters the village again as the user does: Teleport > World, its
    // name typed, Enter. The seconds until it is drawn, or negative.
    double reenter()
    {
        zkfrontend::MainWindow& main = *app_->mainWindowController();
        g_action_group_activate_action(G_ACTION_GROUP(main.actions()), "teleport-world", nullptr);
        zkfrontend::EnterWorldWindow* window = main.enterWorldWindow();
        if (!window || !zkfrontend::runMainLoopUntil(
                           [&] { return gtk_widget_get_mapped(GTK_WIDGET(window->window())); }, kWindowLimitMs))
            return -1.0;
        const auto start = std::chrono::steady_clock::now();
        gtk_entry_set_text(window->worldField(), demo::kWorldName);
        g_signal_emit_by_name(window->worldField(), "activate");
        if (!waitDrawn())
            return -1.0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    zkfrontend::ClientApp& app() { return *app_; }

private:
    // Every object of the village has its model and no download or decoded
    // file waits, then two frames more.
    bool waitDrawn()
    {
        const size_t all = static_cast<size_t>(demo::demoObjectCount());
        auto built = [&] {
            zkfrontend::GraphicsView* view = app_->view();
            World* world = app_->universe() ? app_->universe()->world() : nullptr;
            if (!view || !world)
                return false;
            std::lock_guard<std::recursive_mutex> lock(view->renderLock());
            const ObjectPath* path = world->getObjectPath();
            return world->getName() == demo::kWorldName && (!path || path->getNumDownloads() == 0) &&
                   worldtest::VillageEntry::builtObjects(*world) >= all;
        };
        if (!zkfrontend::runMainLoopUntil(built, kEntryLimitMs))
            return false;
        const int frames = app_->view()->framesDrawn() + kFramesAfterBuilt;
        return zkfrontend::runMainLoopUntil([&] { return app_->view()->framesDrawn() >= frames; }, kEntryLimitMs);
    }

    std::unique_ptr<zkfrontend::ClientApp> app_;
};

// What would pile up if each entry left one behind: the program's windows,
// threads and open files; and the chat's lines (each entry says the
// world's welcome; the chat keeps GtkGui::kMaxChatLines).
struct LiveCounts {
    int windows = 0;
    int threads = 0;
    int files = 0;
    int chatLines = 0;

    static LiveCounts now(Program& program)
    {
        auto entries = [](const char* folder) {
            int count = 0;
            std::error_code ignored;
            for (auto it = std::filesystem::directory_iterator(folder, ignored);
                 it != std::filesystem::directory_iterator(); it.increment(ignored))
                ++count;
            return count;
        };
        GList* windows = gtk_window_list_toplevels();
        const int shown = static_cast<int>(g_list_length(windows));
        g_list_free(windows);
        return {shown, entries("/proc/self/task"), entries("/proc/self/fd"),
                gtk_text_buffer_get_line_count(program.app().gui().chatBuffer())};
    }
};

// Entries looked at together when reading the growth: some 4 MB of the heap
// are in use after one entry and free again after another, at random (work
// still in flight), far more than a run of entries keeps.
constexpr std::size_t kRunOfEntries = 8;

// Growth in bytes per entry of values taken once per entry: the
// least-squares slope through the lowest value of each run of entries.
double growthPerEntry(const std::vector<double>& values)
{
    std::vector<std::pair<double, double>> points;
    for (std::size_t start = 0; start + kRunOfEntries <= values.size(); start += kRunOfEntries) {
        const auto first = values.begin() + static_cast<std::ptrdiff_t>(start);
        const auto lowest = std::min_element(first, first + kRunOfEntries);
        points.emplace_back(static_cast<double>(lowest - values.begin()), *lowest);
    }
    if (points.size() < 2)
        return 0.0;
    const double n = static_cast<double>(points.size());
    double sumX = 0, sumY = 0, sumXY = 0, sumXX = 0;
    for (const auto& [x, y] : points) {
        sumX += x;
        sumY += y;
        sumXY += x * y;
        sumXX += x * x;
    }
    return (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
}

void FrontEndReentry(benchmark::State& state)
{
    if (!gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("no X display (set DISPLAY)");
        return;
    }
    Home home;
    worldtest::VillageEntry village(home.root() + "/objects");
    Program program(home, village.universePort());
    if (const std::string failed = program.logIn(); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    for (int entry = 0, warmUp = fromEnvironment("QUELORA_REENTRY_WARMUP", kDefaultWarmUpEntries); entry < warmUp;
         ++entry) {
        if (program.reenter() < 0) {
            state.SkipWithError("a warm-up entry was not drawn");
            return;
        }
    }
    std::vector<double> heap;
    std::vector<double> resident;
    const LiveCounts before = LiveCounts::now(program);
    auto sample = [&] {
        malloc_trim(0);
        heap.push_back(zkbench::heapInUse());
        resident.push_back(zkbench::residentBytes());
    };
    sample();
    for (auto _ : state) {
        const double seconds = program.reenter();
        if (seconds < 0) {
            state.SkipWithError("an entry was not drawn");
            return;
        }
        state.SetIterationTime(seconds);
        sample();
    }
    const auto secondHalf = [](const std::vector<double>& values) {
        return std::vector<double>(values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    };
    state.counters["heap_growth_per_entry_B"] = growthPerEntry(heap);
    state.counters["rss_growth_per_entry_B"] = growthPerEntry(resident);
    state.counters["heap_growth_2nd_half_B"] = growthPerEntry(secondHalf(heap));
    state.counters["rss_growth_2nd_half_B"] = growthPerEntry(secondHalf(resident));
    state.counters["rss_end_MB"] = resident.back() / (1024.0 * 1024.0);
    const LiveCounts after = LiveCounts::now(program);
    state.counters["windows_added"] = after.windows - before.windows;
    state.counters["threads_added"] = after.threads - before.threads;
    state.counters["files_added"] = after.files - before.files;
    state.counters["chat_lines_per_entry"] = (after.chatLines - before.chatLines) /
                                             static_cast<double>(heap.size() - 1);
}

BENCHMARK(FrontEndReentry)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(fromEnvironment("QUELORA_REENTRY_ENTRIES", kDefaultMeasuredEntries));

} // namespace

BENCHMARK_MAIN();
