// Figures of the web renderer on pages served by the loopback HTTP server
// (needs DISPLAY; each benchmark reports an error without one):
//  - first pixels: from making a web texture to its first painted pixels of
//    the page (engine already running, as in the client);
//  - animated frames: changed pictures per second of a page animating with
//    requestAnimationFrame, for 1 and 4 surfaces at once, with the client
//    process's CPU time per second;
//  - memory per surface: proportional set size (PSS) of the client and all
//    its page processes, per additional open surface.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "objectpath/textures/WebRendererPlugin.h"
#include "objectpath/textures/WebTexture.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/webrenderer/WebPageTestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zk::engine::WebTexture;

constexpr int kWidth = 512;
constexpr int kHeight = 256;

const char* kStillPage = R"(<html><body style="margin:0;background:#2040c0">
<h1 style="color:white;font-family:sans-serif">Welcome to the plaza</h1><p style="color:white">Opening hours and
events of the week, with a table of prices and a picture.</p></body></html>)";

// A box that moves every frame, over a background that changes colour.
const char* kAnimatedPage = R"(<html><body style="margin:0;background:#000">
<div id="b" style="position:absolute;top:40px;width:60px;height:60px;background:#0f0"></div><script>
var n = 0; function step() { n++; document.getElementById('b').style.left = (n * 4 % 450) + 'px';
document.body.style.background = 'rgb(' + (n % 256) + ',0,0)'; requestAnimationFrame(step); } step();
</script></body></html>)";

bool ready(benchmark::State& state)
{
    if (!webtest::hasDisplay() || !webtest::app()) {
        state.SkipWithError("needs an X display (DISPLAY)");
        return false;
    }
    zk::engine::WebRendererPlugin::setInstance(webtest::app());
    return true;
}

bool painted(const WebTexture& texture)
{
    uint8_t bgra[4];
    texture.getColor(kWidth - 1, kHeight - 1, bgra);
    return bgra[3] == 255 && bgra[0] == 0xc0 && bgra[2] == 0x20;
}

void BM_FirstPixels(benchmark::State& state)
{
    if (!ready(state))
        return;
    const std::string url = webtest::PageServer::instance().page("still.html", kStillPage);
    zktest::RecordingDevice device;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto texture = std::make_shared<WebTexture>(url, kWidth, kHeight, false, false);
        texture->load(&device);
        if (!webtest::pumpUntil([&] { return painted(*texture); }, 30s)) {
            state.SkipWithError("the page never painted");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        texture.reset();
        webtest::pumpFor(50ms); // let the view go before the next one
    }
}
BENCHMARK(BM_FirstPixels)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Counts the changed pictures of each surface.
class FrameCounter final : public IBrowserCallbacks {
public:
    void paintRect(const Rect*, int, const void*, int, int) override { ++paints; }
    void popup(const char*, int, int) override {}
    bool onBeforeBrowse(const char*) override { return false; }
    int paints = 0;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_AnimatedFrames(benchmark::State& state)
{
    if (!ready(state))
        return;
    const int surfaces = int(state.range(0));
    const std::string url = webtest::PageServer::instance().page("animated.html", kAnimatedPage);
    std::vector<FrameCounter> counters(static_cast<size_t>(surfaces));
    std::vector<webtest::BrowserPtr> browsers;
    for (auto& counter : counters) {
        browsers.emplace_back(webtest::app()->createBrowser());
        browsers.back()->initialize(url.c_str(), kWidth, kHeight, &counter);
    }
    webtest::pumpUntil(
        [&] {
            for (auto& counter : counters)
                if (counter.paints < 10)
                    return false;
            return true;
        },
        30s);
    double frames = 0;
    double seconds = 0;
    double cpu = 0;
    for (auto _ : state) {
        for (auto& counter : counters)
            counter.paints = 0;
        const double cpuStart = cpuSeconds();
        const auto start = Clock::now();
        webtest::pumpFor(3s);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        cpu += cpuSeconds() - cpuStart;
        for (auto& counter : counters)
            frames += counter.paints;
    }
    state.counters["fps_per_surface"] = frames / seconds / surfaces;
    state.counters["client_cpu_ms_per_s"] = cpu / seconds * 1000.0;
    browsers.clear();
    webtest::pumpFor(200ms);
}
BENCHMARK(BM_AnimatedFrames)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1);

// PSS in KiB of a process, from /proc/<pid>/smaps_rollup.
long pssKiB(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 10, '\n');
    }
    return 0;
}

long totalPssKiB()
{
    long total = pssKiB(getpid());
    for (int pid : webtest::pageProcesses())
        total += pssKiB(pid);
    return total;
}

void BM_MemoryPerSurface(benchmark::State& state)
{
    if (!ready(state))
        return;
    constexpr int kSurfaces = 4;
    const std::string url = webtest::PageServer::instance().page("still.html", kStillPage);
    zktest::RecordingDevice device;
    for (auto _ : state) {
        webtest::pumpFor(500ms);
        const long before = totalPssKiB();
        std::vector<std::shared_ptr<WebTexture>> textures;
        for (int i = 0; i < kSurfaces; ++i) {
            textures.push_back(std::make_shared<WebTexture>(url, kWidth, kHeight, false, false));
            textures.back()->load(&device);
        }
        webtest::pumpUntil(
            [&] {
                for (auto& texture : textures)
                    if (!painted(*texture))
                        return false;
                return true;
            },
            30s);
        webtest::pumpFor(1s); // settled
        const long after = totalPssKiB();
        state.counters["pss_mib_per_surface"] = double(after - before) / kSurfaces / 1024.0;
        state.counters["page_processes"] = double(webtest::pageProcesses().size());
        textures.clear();
        webtest::pumpFor(500ms);
    }
}
BENCHMARK(BM_MemoryPerSurface)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
