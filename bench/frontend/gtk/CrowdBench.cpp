// A crowd entering a world in one burst, through the path the program
// takes: the world server (our loopback test server) announces every
// avatar right after the world's settings, in one stream over TLS, read by the
// network SDK's GLib back end on the main loop; the universe session hands
// each arrival to the session's names (judged in the fonts as the program
// installs the judge: the chat's GTK font and the labels' font, drawing
// apart from the main loop), the world's avatar manager (real avatar
// objects and labels, on a device that draws nothing, with the world's
// frames paced on the loop as the view paces them) and the GUI bridge
// (GtkGui, its session lists) with the main window's user list store and
// view, shown under the X display.
//
// Reported for each crowd: the longest time the main loop went without
// running a callback of the frames' priority (the longest hold, in ms), and
// the time from the entry to the full list: every row in the store, showing
// its final name (manual time, and full_list_s). Crowds of 100, 1,000 and
// 10,000: look-alikes of one name, ordinary names of many widths, and names
// of one width (alice0000 ... alice9999). Prints the ratios of 10,000 to 100
// at the end, and the time to the full list for each arrival. The avatar
// manager keeps at most its limit of avatars (`avatars`); the list shows
// everyone. QUELORA_CROWD_BENCH_AVATARS=0 runs without the avatars.
// QUELORA_CROWD_BENCH_HOLDS_MS=60 prints each hold of 60 ms or more with its
// start and end; recorded with `perf record -k mono`, `perf script --time`
// over that span shows what the main loop ran in it.
//
// Run from a Release build with DISPLAY set, on one core for the figures
// the targets speak of: taskset -c 2 bin/frontend_crowd_bench
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/LookAlikeCrowd.h"
#include "bench/support/NullDevice.h"
#include "bench/support/PeopleNames.h"
#include "engine/mesh/PlaceHolderMesh.h"
#include "foundation/ConfigFile.h"
#include "foundation/HeapPolicy.h"
#include "foundation/Paths.h"
#include "foundation/names/ShownNames.h"
#include "frontend/gtk/GtkGui.h"
#include "frontend/gtk/MainThread.h"
#include "frontend/gtk/MainWindow.h"
#include "frontend/gtk/NameFonts.h"
#include "netsdk/zksdk.h"
#include "objects/avatars/AvatarManager.h"
#include "tests/netsdk/testserver_support.h"
#include "tests/support/Confusables.h"
#include "tools/testserver/Wire.h"
#include "world/FramePacer.h"
#include "world/GuiBridge.h"
#include "world/Universe.h"
#include "world/World.h"

namespace {

constexpr int kFullListLimitMs = 600000;
constexpr int kLoginLimitMs = 60000;
constexpr int kProbeMs = 1;
constexpr gint64 kCheckMicroseconds = 20000;
constexpr int kFirstSession = 100000; // above the sessions the server gives
constexpr int kFrameIntervalMs = 16;  // the view's 60 frames a second
constexpr int kViewWidth = 1000;
constexpr int kViewHeight = 700;

namespace ts = quelora::testserver;

struct Preferences final : ConfigFile {
    using ConfigFile::ConfigFile;
};

// Every arrival as the world server announces it: at the entry point, in
// the first avatar of the list, with a user number of its own.
std::vector<std::string> burst(const std::vector<std::string>& names)
{
    std::vector<std::string> frames;
    frames.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        frames.push_back(ts::avatarAddFrame(
            {.session = kFirstSession + static_cast<int>(i), .name = names[i], .userId = 1000 + static_cast<int>(i)}));
    return frames;
}

// The main window as the program makes it, its names judged in its fonts.
class Window {
public:
    Window()
    {
        g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, "gtk-enable-animations", FALSE,
                     "gtk-theme-name", "Adwaita", "gtk-font-name", "DejaVu Sans 10", nullptr);
        folder_ = "/tmp/quelora-crowd-bench-" + std::to_string(getpid());
        zk::paths::createFolders(folder_, 0700);
        preferences_ = std::make_unique<Preferences>(folder_ + "/prefs");
        gui_ = std::make_unique<zkfrontend::GtkGui>();
        zkgui::install(gui_.get());
        ui_ = gtk_builder_new();
        const std::string uiFolder = zk::paths::resourceFolder() + "/ui/";
        GError* error = nullptr;
        if (!gtk_builder_add_from_file(ui_, (uiFolder + "main.ui").c_str(), &error)) {
            std::fprintf(stderr, "no main window: %s\n", error ? error->message : "?");
            std::exit(1);
        }
        window_ = std::make_unique<zkfrontend::MainWindow>(ui_, uiFolder, *gui_, *preferences_,
                                                           zkfrontend::MainWindow::Session{}, 30000);
        gtk_window_set_default_size(window_->window(), kViewWidth, kViewHeight);
        gtk_widget_show(GTK_WIDGET(window_->window()));
        zkfrontend::installNameDrawing(window_->widget("chat"), *preferences_,
                                       GTK_TREE_VIEW(window_->widget("user_list")));
        settle();
    }
    ~Window()
    {
        window_.reset();
        g_object_unref(ui_);
        zkgui::install(nullptr);
        gui_.reset();
        zk::setNameDrawing(nullptr);
        settle();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    static void settle()
    {
        zkfrontend::runMainLoopUntil([] { return g_main_context_pending(nullptr) == FALSE; }, 5000);
    }

    GtkListStore* store()
    {
        return GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(window_->widget("user_list"))));
    }

    std::string folder_;
    std::unique_ptr<Preferences> preferences_;
    std::unique_ptr<zkfrontend::GtkGui> gui_;
    GtkBuilder* ui_ = nullptr;
    std::unique_ptr<zkfrontend::MainWindow> window_;
};

// Avatars that are not kept: QUELORA_CROWD_BENCH_AVATARS=0 leaves the
// world's avatar manager out, to tell its share from the names' and the list's.
class NoAvatars final : public zk::IRemoteAvatars {
public:
    void avatarAdd(int, const std::string&, int, const glm::vec3&, const glm::vec3&, int, const std::string&,
                   const std::string&) override
    {
    }
    void avatarChange(int, int, const glm::vec3&, const glm::vec3&) override {}
    void avatarDelete(int) override {}
    int getUserId(int) const override { return 0; }
};

bool avatarsKept()
{
    const char* value = std::getenv("QUELORA_CROWD_BENCH_AVATARS");
    return !value || std::string(value) != "0";
}

// The universe session logged in to the loopback server, its names shown
// by the window's GUI bridge, its worlds on a device that draws nothing and
// drawn by a frame pacer on the main loop.
class Session {
public:
    explicit Session(Window& window) : universe_(options())
    {
        universe_.shownNames()->drawApart(zkfrontend::postToMainThread);
        window.gui_->setShownNames(universe_.shownNames());
        if (!avatarsKept())
            universe_.setRemoteAvatars(&noAvatars_);
        // As the program's view: a burst's slices waiting for the frames.
        pacer_.setWorkWaiting([] { return zk_glib_waiting() > 0; });
        pacer_.start(kFrameIntervalMs);
    }
    ~Session() { pacer_.stop(); }

    bool logIn(int port)
    {
        return await([&](Universe::Completion done) { universe_.connect("127.0.0.1", port, done); }) == 0 &&
               await([&](Universe::Completion done) { universe_.login("alice", "wonderland", done); }) == 0;
    }
    // Enters the world; the burst follows the world's settings.
    void enter()
    {
        universe_.enterWorldAtEntryPoint("Lobby", &device_, [this](int result) { entered_ = result; });
    }
    int entered() const { return entered_; }
    const std::shared_ptr<zk::ShownNames>& names() { return universe_.shownNames(); }
    std::size_t avatars()
    {
        const World* world = universe_.world();
        const zk::AvatarManager* manager = world ? world->remoteAvatarManager() : nullptr;
        return manager ? manager->avatarCount() : 0;
    }

private:
    Universe::Options options()
    {
        Universe::Options options;
        options.universeCaPem = ts::test::testPki().caPem;
        options.worldCaPem = ts::test::testPki().caPem;
        options.worldFactory = [this](zkgui::IGui* gui, zkdeviceinterface::Device*) {
            World::Options world;
            world.startObjectPath = false; // the labels are the figure, not the models
            return std::make_unique<World>(gui, &device_, world);
        };
        return options;
    }
    static int await(const std::function<void(Universe::Completion)>& operation)
    {
        int result = kPending;
        operation([&result](int r) { result = r; });
        zkfrontend::runMainLoopUntil([&] { return result != kPending; }, kLoginLimitMs);
        return result;
    }
    void frame()
    {
        if (World* world = universe_.world())
            world->render();
    }

    static constexpr int kPending = -1000;
    zkbench::NullDevice device_;
    NoAvatars noAvatars_;
    Universe universe_;
    zk::FramePacer pacer_{nullptr, [this] { frame(); }};
    int entered_ = kPending;
};

// Holds at least this long are printed with when they began and ended
// (monotonic seconds, as `perf record -k mono` stamps its samples), to find
// what ran in them: QUELORA_CROWD_BENCH_HOLDS_MS=60.
gint64 holdsShownFrom()
{
    const char* value = std::getenv("QUELORA_CROWD_BENCH_HOLDS_MS");
    return value ? std::atoll(value) * 1000 : 0;
}

// The longest wait of a callback of the frames' priority.
class StallProbe {
public:
    StallProbe()
    {
        shownFrom_ = holdsShownFrom();
        last_ = g_get_monotonic_time();
        source_ = g_timeout_add_full(GDK_PRIORITY_REDRAW, kProbeMs, &StallProbe::tick, this, nullptr);
    }
    ~StallProbe() { g_source_remove(source_); }
    double longestMs() const { return static_cast<double>(longest_) / 1000.0; }
    // The bench's own work (reading the list) is not the program's: the
    // wait up to it counts, its own time does not.
    void pause() { held(); }
    void resume() { last_ = g_get_monotonic_time(); }

private:
    static gboolean tick(gpointer data)
    {
        auto* self = static_cast<StallProbe*>(data);
        self->held();
        self->last_ = g_get_monotonic_time();
        return G_SOURCE_CONTINUE;
    }
    void held()
    {
        const gint64 now = g_get_monotonic_time();
        longest_ = std::max(longest_, now - last_);
        if (shownFrom_ > 0 && now - last_ >= shownFrom_)
            std::fprintf(stderr, "hold %.1f ms from %.6f to %.6f\n", static_cast<double>(now - last_) / 1000.0,
                         static_cast<double>(last_) / 1e6, static_cast<double>(now) / 1e6);
    }
    gint64 shownFrom_ = 0;
    guint source_ = 0;
    gint64 last_ = 0;
    gint64 longest_ = 0;
};

// Every row in the store, each as the names now show it.
bool fullList(Window& window, Session& session, const std::vector<std::string>& names)
{
    if (!session.names()->settled())
        return false;
    GtkTreeModel* model = GTK_TREE_MODEL(window.store());
    if (gtk_tree_model_iter_n_children(model, nullptr) != static_cast<int>(names.size()))
        return false;
    std::map<int, std::string> shown;
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter)) {
        gchar* text = nullptr;
        int session = 0;
        gtk_tree_model_get(model, &iter, zkfrontend::MainWindow::USER_NAME, &text, zkfrontend::MainWindow::USER_SESSION,
                           &session, -1);
        shown[session] = text ? text : "";
        g_free(text);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int number = kFirstSession + static_cast<int>(i);
        if (shown[number] != session.names()->inWorld(number, names[i]))
            return false;
    }
    return true;
}

std::map<std::string, double> stalls;
std::map<std::string, double> fullTimes;

void crowd(benchmark::State& state, std::vector<std::string> (*make)(std::size_t), const char* kind)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> names = make(count);
    const std::string key = std::string(kind) + "/" + std::to_string(count);
    for (auto _ : state) {
        ts::ServerOptions options = ts::test::defaultOptions();
        options.faults.worldFramesAfterSettings = burst(names);
        const std::unique_ptr<ts::TestServer> server = ts::test::startServer(options);
        Window window;
        Session session(window);
        if (!session.logIn(server->universePort())) {
            state.SkipWithError("no login");
            return;
        }
        Window::settle();
        StallProbe probe;
        const gint64 start = g_get_monotonic_time();
        session.enter();
        // Checked between turns of the loop; each check reads the whole
        // list, so a long one is read less often (every 10 us a row).
        const gint64 interval = std::max<gint64>(kCheckMicroseconds, static_cast<gint64>(names.size()) * 10);
        gint64 checked = 0;
        const bool done = zkfrontend::runMainLoopUntil(
            [&] {
                const gint64 now = g_get_monotonic_time();
                if (now - checked < interval)
                    return false;
                checked = now;
                probe.pause();
                const bool full = fullList(window, session, names);
                probe.resume();
                return full;
            },
            kFullListLimitMs);
        const double seconds = static_cast<double>(g_get_monotonic_time() - start) / 1e6;
        if (!done || session.entered() != 0)
            state.SkipWithError("the list was not full in time");
        state.SetIterationTime(seconds);
        state.counters["stall_ms"] = probe.longestMs();
        state.counters["full_list_s"] = seconds;
        state.counters["avatars"] = static_cast<double>(session.avatars());
        stalls[key] = probe.longestMs();
        fullTimes[key] = seconds;
    }
    CSimplePlaceHolderMesh::releaseInstance();
}

void BM_LookAlikes(benchmark::State& state)
{
    crowd(state, zkbench::lookAlikeCrowd, "look-alikes");
}
void BM_OrdinaryNames(benchmark::State& state)
{
    crowd(state, zkbench::ordinaryCrowd, "ordinary");
}
void BM_SameWidthNames(benchmark::State& state)
{
    crowd(state, zkbench::sameWidthCrowd, "same-width");
}

// Each crowd once, at each size, timed to its full list.
void crowdSizes(benchmark::internal::Benchmark* bench)
{
    bench->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_LookAlikes)->Apply(crowdSizes);
BENCHMARK(BM_OrdinaryNames)->Apply(crowdSizes);
BENCHMARK(BM_SameWidthNames)->Apply(crowdSizes);

} // namespace

int main(int argc, char** argv)
{
    zk::keepFreedHeapForReuse(); // as the client's main does
    setenv("QUELORA_RESOURCES", QUELORA_BENCH_RESOURCES, 0);
    // The avatars over the manager's limit are each a warning.
    setenv("QUELORA_LOG", "error", 0);
    // Preferences of the run's own (no secure worlds refused for want of them).
    const std::string home = "/tmp/quelora-crowd-bench-home-" + std::to_string(getpid());
    zk::paths::createFolders(home, 0700);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "frontend_crowd_bench needs an X display (DISPLAY)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nCrowd of 10,000 against 100:\n");
    for (const char* kind : {"look-alikes", "ordinary", "same-width"}) {
        const std::string small = std::string(kind) + "/100", large = std::string(kind) + "/10000";
        if (!fullTimes.count(small) || !fullTimes.count(large))
            continue;
        std::printf("  %-12s longest stall %.1f ms / %.1f ms (x%.2f), full list %.2f s / %.3f s (x%.1f)\n", kind,
                    stalls[large], stalls[small], stalls[large] / stalls[small], fullTimes[large], fullTimes[small],
                    fullTimes[large] / fullTimes[small]);
    }
    // Whether an arrival costs more the more are present.
    std::printf("Full list per arrival:\n");
    for (const char* kind : {"look-alikes", "ordinary", "same-width"}) {
        std::printf("  %-12s", kind);
        for (const int count : {100, 1000, 10000}) {
            const std::string key = std::string(kind) + "/" + std::to_string(count);
            if (fullTimes.count(key))
                std::printf(" %d: %.2f ms", count, fullTimes[key] * 1000.0 / count);
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
