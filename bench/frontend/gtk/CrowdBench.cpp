// A crowd entering a world in one burst, through the path the program
// takes: the session's names (zk::ShownNames) with the font judge installed
// as the program installs it (the chat's GTK font and the labels' font) and
// drawing apart from the main loop, the GUI bridge (GtkGui, its session
// lists) and the main window's user list store and view, shown under the X
// display. All the avatar additions reach the main loop in one callback, as
// when the network delivers them in one read: for each, the names learn of
// him and the GUI bridge is told, as the network's handler does.
//
// Reported for each crowd: the longest time the main loop went without
// running a callback of the frames' priority (the longest stall a frame
// waited, in ms), and the time from the burst to the full list: every row
// in the store, showing its final name (manual time, and full_list_s).
// Crowds of 100, 1,000 and 10,000: look-alikes of one name, and ordinary
// names of many widths. Prints the ratios of 10,000 to 100 at the end, and
// the time to the full list for each arrival. burst_ms is
// the one callback that hands the whole crowd over (the network's), part of
// the longest stall when it is the longest.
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
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/PeopleNames.h"
#include "foundation/ConfigFile.h"
#include "foundation/Paths.h"
#include "foundation/names/ShownNames.h"
#include "frontend/gtk/GtkGui.h"
#include "frontend/gtk/MainThread.h"
#include "frontend/gtk/MainWindow.h"
#include "frontend/gtk/NameFonts.h"
#include "tests/support/Confusables.h"

namespace {

constexpr int kFullListLimitMs = 600000;
constexpr int kProbeMs = 1;
constexpr gint64 kCheckMicroseconds = 20000;
constexpr int kFirstSession = 100;

struct Preferences final : ConfigFile {
    using ConfigFile::ConfigFile;
};

std::string utf8(char32_t c)
{
    gchar bytes[6];
    return std::string(bytes, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), bytes)));
}

// Look-alikes of "alice": each letter one of its look-alikes (Unicode's)
// or itself, counted through in mixed radix, so every name differs.
std::vector<std::string> lookAlikes(std::size_t count)
{
    const std::string alice = "alice";
    std::vector<std::vector<std::string>> letters;
    for (const char letter : alice) {
        std::vector<std::string> forms{std::string(1, letter)};
        for (const char32_t c : zktest::confusablesOf(static_cast<char32_t>(letter)))
            forms.push_back(utf8(c));
        letters.push_back(forms);
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name;
        std::size_t rest = i;
        for (const auto& forms : letters) {
            name += forms[rest % forms.size()];
            rest /= forms.size();
        }
        names.push_back(name);
    }
    return names;
}

// Names like people choose: letters, a few capitals and digits, 3 to 24
// characters, some in Cyrillic; the same every run.
std::vector<std::string> ordinaryNames(std::size_t count)
{
    const zkbench::NameSpelling spelling{
        .shortest = 3,
        .longest = 24,
        .latin = zkbench::kLatinLettersAndDigits,
        .cyrillic = {"\u0431", "\u0433", "\u0434", "\u0436", "\u0437", "\u0438", "\u043B", "\u0444"}};
    std::vector<std::string> names = zkbench::peopleNames(count, spelling);
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] += std::to_string(i); // each its own
    return names;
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
        ui_ = gtk_builder_new();
        const std::string uiFolder = zk::paths::resourceFolder() + "/ui/";
        GError* error = nullptr;
        if (!gtk_builder_add_from_file(ui_, (uiFolder + "main.ui").c_str(), &error)) {
            std::fprintf(stderr, "no main window: %s\n", error ? error->message : "?");
            std::exit(1);
        }
        window_ = std::make_unique<zkfrontend::MainWindow>(ui_, uiFolder, *gui_, *preferences_,
                                                           zkfrontend::MainWindow::Session{}, 30000);
        gtk_window_set_default_size(window_->window(), 1000, 700);
        gtk_widget_show(GTK_WIDGET(window_->window()));
        zkfrontend::installNameDrawing(window_->widget("chat"), *preferences_,
                                       GTK_TREE_VIEW(window_->widget("user_list")));
        names_ = std::make_shared<zk::ShownNames>();
        names_->drawApart(zkfrontend::postToMainThread);
        names_->setOwnName(1, "me");
        gui_->setShownNames(names_);
        settle();
    }
    ~Window()
    {
        window_.reset();
        g_object_unref(ui_);
        gui_.reset();
        names_.reset();
        zk::setNameDrawing(nullptr);
        settle();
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
    std::shared_ptr<zk::ShownNames> names_;
};

// The longest wait of a callback of the frames' priority.
class StallProbe {
public:
    StallProbe()
    {
        last_ = g_get_monotonic_time();
        source_ = g_timeout_add_full(GDK_PRIORITY_REDRAW, kProbeMs, &StallProbe::tick, this, nullptr);
    }
    ~StallProbe() { g_source_remove(source_); }
    double longestMs() const { return static_cast<double>(longest_) / 1000.0; }
    // The bench's own work (reading the list) is not the program's: the
    // wait up to it counts, its own time does not.
    void pause() { longest_ = std::max(longest_, g_get_monotonic_time() - last_); }
    void resume() { last_ = g_get_monotonic_time(); }

private:
    static gboolean tick(gpointer data)
    {
        auto* self = static_cast<StallProbe*>(data);
        const gint64 now = g_get_monotonic_time();
        self->longest_ = std::max(self->longest_, now - self->last_);
        self->last_ = now;
        return G_SOURCE_CONTINUE;
    }
    guint source_ = 0;
    gint64 last_ = 0;
    gint64 longest_ = 0;
};

// Every row in the store, each as the names now show it.
bool fullList(Window& window, const std::vector<std::string>& names)
{
    if (!window.names_->settled())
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
        const int session = kFirstSession + static_cast<int>(i);
        if (shown[session] != window.names_->inWorld(session, names[i]))
            return false;
    }
    return true;
}

// The processor time of the calling thread.
gint64 threadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<gint64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::map<std::string, double> stalls;
std::map<std::string, double> fullTimes;

void crowd(benchmark::State& state, std::vector<std::string> (*make)(std::size_t), const char* kind)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> names = make(count);
    const std::string key = std::string(kind) + "/" + std::to_string(count);
    for (auto _ : state) {
        Window window;
        StallProbe probe;
        const gint64 start = g_get_monotonic_time();
        // The network's handler, for each avatar of one read.
        double burstMs = 0;
        double burstCpuMs = 0;
        zkfrontend::postToMainThread([&] {
            const gint64 begin = g_get_monotonic_time();
            const gint64 cpuBegin = threadCpuMicroseconds();
            for (std::size_t i = 0; i < names.size(); ++i) {
                const int session = kFirstSession + static_cast<int>(i);
                window.names_->enterWorld(session, 0, names[i]);
                window.gui_->avatarAdd(session, 0, names[i].c_str(), "", "");
            }
            burstMs = static_cast<double>(g_get_monotonic_time() - begin) / 1000.0;
            burstCpuMs = static_cast<double>(threadCpuMicroseconds() - cpuBegin) / 1000.0;
        });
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
                const bool full = fullList(window, names);
                probe.resume();
                return full;
            },
            kFullListLimitMs);
        const double seconds = static_cast<double>(g_get_monotonic_time() - start) / 1e6;
        if (!done)
            state.SkipWithError("the list was not full in time");
        state.SetIterationTime(seconds);
        state.counters["stall_ms"] = probe.longestMs();
        state.counters["full_list_s"] = seconds;
        state.counters["burst_ms"] = burstMs; // the network's one callback
        state.counters["burst_cpu_ms"] = burstCpuMs;
        stalls[key] = probe.longestMs();
        fullTimes[key] = seconds;
    }
}

void BM_LookAlikes(benchmark::State& state)
{
    crowd(state, lookAlikes, "look-alikes");
}
void BM_OrdinaryNames(benchmark::State& state)
{
    crowd(state, ordinaryNames, "ordinary");
}

// Each crowd once, at each size, timed to its full list.
void crowdSizes(benchmark::internal::Benchmark* bench)
{
    bench->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_LookAlikes)->Apply(crowdSizes);
BENCHMARK(BM_OrdinaryNames)->Apply(crowdSizes);

} // namespace

int main(int argc, char** argv)
{
    setenv("QUELORA_RESOURCES", QUELORA_BENCH_RESOURCES, 0);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "frontend_crowd_bench needs an X display (DISPLAY)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nCrowd of 10,000 against 100:\n");
    for (const char* kind : {"look-alikes", "ordinary"}) {
        const std::string small = std::string(kind) + "/100", large = std::string(kind) + "/10000";
        if (!fullTimes.count(small) || !fullTimes.count(large))
            continue;
        std::printf("  %-12s longest stall %.1f ms / %.1f ms (x%.2f), full list %.2f s / %.3f s (x%.1f)\n", kind,
                    stalls[large], stalls[small], stalls[large] / stalls[small], fullTimes[large], fullTimes[small],
                    fullTimes[large] / fullTimes[small]);
    }
    // Whether an arrival costs more the more are present.
    std::printf("Full list per arrival:\n");
    for (const char* kind : {"look-alikes", "ordinary"}) {
        std::printf("  %-12s", kind);
        for (const int count : {100, 1000, 10000}) {
            const std::string key = std::string(kind) + "/" + std::to_string(count);
            if (fullTimes.count(key))
                std::printf(" %d: %.2f ms", count, fullTimes[key] * 1000.0 / count);
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
