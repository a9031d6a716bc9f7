// World entry: the time from the enter request to the frame that draws
// every object of the demo village (about three hundred objects with lamps,
// streamed by cells over TLS from the loopback test server, models and
// textures from its loopback object path), on the OpenGL 4 device over
// Mesa's llvmpipe, through the real Universe and World and the client's
// loop. Cold: the disk cache emptied before each entry; warm: filled by the
// entry before. Reported per run: the time (manual timing), the frames
// drawn meanwhile, the longest time the view went without a frame, the
// longest frame, the objects built, the time to the frame that found the
// last object built (to_last_object_ms) and to the last request for a
// model the object path received (to_last_model_request_ms; a warm entry
// finds every model in its cache and asks for none). Run from a Release
// build.
//
// First entry: the first cold entry of a fresh process, as a user's first
// entry after starting the program: the shader variants llvmpipe needs that
// the draw-state warm-up (made with the device, as the client's view does
// while the user logs in) did not prepare are compiled meanwhile. Each run is a child process, forked before the
// benchmark process has a GL context (whole process, timed in the child).
//
// Re-entry: one session entering the village again and again (warm), and
// what each entry leaves behind: the growth of the heap in use (malloc's
// own count, in-process) and of the resident memory (whole process) per
// entry, after the first entries have filled the caches.
//
// With QUELORA_VILLAGE_VIEWS set, only the village views run instead
// (bench/world/VillageViews.h): the demo village entered as above, on
// renderer 4 at 1280x800, seen from above the middle of its objects, the
// client's loop turning between frames.

#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/render/device/BenchRenderers.h"
#include "bench/support/MemoryUse.h"
#include "bench/world/VillageViews.h"
#include "engine/mesh/PlaceHolderMesh.h"
#include "engine/scene/DrawStateWarmUp.h"
#include "foundation/Paths.h"
#include "tests/support/gpu/GlTestContext.h"
#include "tests/world/VillageEntry.h"
#include "world/GuiBridge.h"

namespace {

// A view of a usual window's size: each frame's cost is part of the entry.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr double kMillisecondsPerSecond = 1000.0;

// The views' size when they run, else the entry runs' own.
std::pair<int, int> viewSize()
{
    if (std::getenv(zkbench::views::kVariable))
        return {static_cast<int>(zkbench::views::envNumber("QUELORA_VIEWS_WIDTH", zkbench::views::kWidth)),
                static_cast<int>(zkbench::views::envNumber("QUELORA_VIEWS_HEIGHT", zkbench::views::kHeight))};
    return {kWidth, kHeight};
}

class BenchGui final : public zkgui::SilentGui {
public:
    std::pair<int, int> getViewDimensions() const override { return viewSize(); }
};

// The process's folders, GL context, device, servers and GUI.
struct Stage {
    Stage()
    {
        root = "/tmp/quelora-entry-bench-" + std::to_string(getpid());
        zk::paths::createFolders(root + "/config", 0700);
        zk::paths::createFolders(cacheRoot(), 0700);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", cacheRoot().c_str(), 1);
        setenv("ALSOFT_DRIVERS", "null", 0);
        village = std::make_unique<worldtest::VillageEntry>(root + "/objects");
        const auto [width, height] = viewSize();
        context = std::make_unique<zktest::GlTestContext>(zktest::GlTestContext::Profile::Core45, width, height);
        if (!context->ok() || !zktest::initGlew())
            return;
        zktest::warmUpDriver();
        std::string error;
        device = zkbench::startRenderer(zkbench::kOpenGL4Renderer, width, height, error);
        if (device) {
            // As the client's view does while the user logs in.
            zk::engine::DrawStateWarmUp warmUp(*device);
            while (warmUp.step()) {
            }
        }
        zkgui::install(&gui);
        ready = device != nullptr;
    }
    ~Stage()
    {
        CSimplePlaceHolderMesh::releaseInstance();
        device.reset();
        zkgui::install(nullptr);
        village.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::string cacheRoot() const { return root + "/cache"; }
    void emptyCache() const
    {
        std::error_code ignored;
        std::filesystem::remove_all(cacheRoot(), ignored);
        zk::paths::createFolders(cacheRoot(), 0700);
    }

    std::string root;
    BenchGui gui;
    std::unique_ptr<worldtest::VillageEntry> village;
    std::unique_ptr<zktest::GlTestContext> context;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Device> device;
    bool ready = false;
};

Stage& stage()
{
    static Stage instance;
    return instance;
}

// One entry per iteration; cold ones empty the cache first, warm ones enter
// once untimed so that the cache holds the village.
void Entry(benchmark::State& state, bool cold)
{
    Stage& s = stage();
    if (!s.ready) {
        state.SkipWithError("no OpenGL 4 device on llvmpipe");
        return;
    }
    if (!cold) {
        std::unique_ptr<Universe> u = s.village->newSession(s.device.get());
        if (!s.village->login(*u) || s.village->enter(*u, s.device.get()).seconds < 0) {
            state.SkipWithError("the village was not built");
            return;
        }
    }
    double frames = 0;
    double built = 0;
    double longestGap = 0;
    double longestFrame = 0;
    double lastObject = 0;
    double lastModelRequest = 0;
    int modelRequests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (cold)
            s.emptyCache();
        std::unique_ptr<Universe> u = s.village->newSession(s.device.get());
        const bool in = s.village->login(*u);
        state.ResumeTiming();
        const worldtest::VillageEntry::Result result = in ? s.village->enter(*u, s.device.get())
                                                          : worldtest::VillageEntry::Result{};
        if (result.seconds < 0) {
            state.SkipWithError("the village was not built");
            return;
        }
        state.SetIterationTime(result.seconds);
        frames += result.frames;
        built += static_cast<double>(result.built);
        longestGap = std::max(longestGap, result.longestFrameGapSeconds);
        longestFrame = std::max(longestFrame, result.longestFrameSeconds);
        lastObject += result.lastObjectSeconds;
        if (result.lastModelRequestSeconds >= 0) {
            lastModelRequest += result.lastModelRequestSeconds;
            ++modelRequests;
        }
        state.PauseTiming();
        u.reset();
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["frames_during_entry"] = frames / runs;
    state.counters["longest_frame_gap_ms"] = longestGap * kMillisecondsPerSecond;
    state.counters["longest_frame_ms"] = longestFrame * kMillisecondsPerSecond;
    state.counters["objects"] = built / runs;
    state.counters["to_last_object_ms"] = lastObject / runs * kMillisecondsPerSecond;
    if (modelRequests > 0)
        state.counters["to_last_model_request_ms"] = lastModelRequest / modelRequests * kMillisecondsPerSecond;
}

// Caches and pools fill during the first entries of a process: the heap
// grows by some 100 kB an entry over the first thirty.
constexpr int kSettlingEntries = 30;

void WorldReentry(benchmark::State& state)
{
    Stage& s = stage();
    if (!s.ready) {
        state.SkipWithError("no OpenGL 4 device on llvmpipe");
        return;
    }
    std::unique_ptr<Universe> u = s.village->newSession(s.device.get());
    if (!s.village->login(*u)) {
        state.SkipWithError("no login");
        return;
    }
    for (int entry = 0; entry < kSettlingEntries; ++entry) {
        if (s.village->enter(*u, s.device.get()).seconds < 0) {
            state.SkipWithError("the village was not built");
            return;
        }
    }
    malloc_trim(0);
    const double heapBefore = zkbench::heapInUse();
    const double residentBefore = zkbench::residentBytes();
    for (auto _ : state) {
        const worldtest::VillageEntry::Result result = s.village->enter(*u, s.device.get());
        if (result.seconds < 0) {
            state.SkipWithError("the village was not built");
            return;
        }
        state.SetIterationTime(result.seconds);
    }
    malloc_trim(0);
    const double entries = static_cast<double>(state.iterations());
    state.counters["heap_growth_per_entry_B"] = (zkbench::heapInUse() - heapBefore) / entries;
    state.counters["rss_growth_per_entry_B"] = (zkbench::residentBytes() - residentBefore) / entries;
}

// Runs one cold entry in a child process; the child writes its result.
worldtest::VillageEntry::Result firstEntryInChild()
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return {};
    }
    if (child == 0) {
        close(channel[0]);
        worldtest::VillageEntry::Result result;
        {
            Stage& s = stage();
            std::unique_ptr<Universe> u = s.ready ? s.village->newSession(s.device.get()) : nullptr;
            if (u && s.village->login(*u))
                result = s.village->enter(*u, s.device.get());
        }
        const ssize_t written = write(channel[1], &result, sizeof result);
        _exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
    }
    close(channel[1]);
    worldtest::VillageEntry::Result result;
    if (read(channel[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result))
        result = {};
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return result;
}

void WorldEntryFirst(benchmark::State& state)
{
    double frames = 0;
    double longestGap = 0;
    double longestFrame = 0;
    for (auto _ : state) {
        const worldtest::VillageEntry::Result result = firstEntryInChild();
        if (result.seconds < 0) {
            state.SkipWithError("the village was not built in the child");
            return;
        }
        state.SetIterationTime(result.seconds);
        frames += result.frames;
        longestGap = std::max(longestGap, result.longestFrameGapSeconds);
        longestFrame = std::max(longestFrame, result.longestFrameSeconds);
    }
    state.counters["frames_during_entry"] = frames / static_cast<double>(state.iterations());
    state.counters["longest_frame_gap_ms"] = longestGap * kMillisecondsPerSecond;
    state.counters["longest_frame_ms"] = longestFrame * kMillisecondsPerSecond;
}

void WorldEntryCold(benchmark::State& state)
{
    Entry(state, true);
}
void WorldEntryWarm(benchmark::State& state)
{
    Entry(state, false);
}

// First, while this process has no GL context to pass on to its children.
BENCHMARK(WorldEntryFirst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(WorldEntryCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(WorldEntryWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(WorldReentry)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// The demo village entered once, then seen from above the middle of its
// objects.
int runVillageViews()
{
    namespace views = zkbench::views;
    Stage& s = stage();
    if (!s.ready) {
        std::fprintf(stderr, "no OpenGL 4 device on llvmpipe\n");
        return 1;
    }
    std::unique_ptr<Universe> u = s.village->newSession(s.device.get());
    if (!s.village->login(*u) || s.village->enter(*u, s.device.get()).seconds < 0) {
        std::fprintf(stderr, "the village was not built\n");
        return 1;
    }
    World& w = *u->world();
    std::vector<std::shared_ptr<zkobjects::BaseObject>> all;
    w.getAllObjects(all);
    glm::dvec3 middle(0.0);
    for (const auto& object : all)
        middle += object->position() / static_cast<double>(all.size());
    middle.y = 0.0;
    views::FrameWatchdog watchdog(views::envNumber("QUELORA_VIEWS_LIMIT", views::kReportSeconds));
    std::unique_ptr<views::LoopCounters> counters;
    if (std::getenv("QUELORA_VIEWS_STATS"))
        counters = std::make_unique<views::LoopCounters>();
    const auto [width, height] = viewSize();
    views::printHeader(width, height);
    for (double above : views::kHeights) {
        const views::HeightResult r = views::viewFromHeight(
            w, middle, above, [&] { s.village->turn(*u), glFinish(); }, "demo village", watchdog, counters.get());
        views::printRow("demo village", above, r, counters != nullptr);
    }
    counters.reset();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv(zkbench::views::kVariable))
        return runVillageViews();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
