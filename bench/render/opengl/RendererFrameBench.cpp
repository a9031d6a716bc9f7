// The OpenGL 4 renderer's frame benchmark (bench/render/device/
// StaticMeshScene: many small static meshes, each its own buffer, world
// matrix, material and draw) run on every renderer in the same run:
// OpenGL 4 (4), fixed-function (0), per-pixel-lit (1) and ES 2 style (5),
// each on its own kind of llvmpipe context, and Vulkan (6) on lavapipe
// with no window, at 1,000 and 10,000 meshes. After the runs a table gives
// each renderer's real time per frame as a ratio to renderer 4's at the
// same mesh count. The frame is finished inside the timed loop (glFinish;
// for Vulkan a one-pixel read-back, which waits for the frame), so real
// time includes the software rasteriser's work; a few frames before the
// timed ones let the drivers build their shader variants and pipelines.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench/render/device/BenchRenderers.h"
#include "bench/render/device/StaticMeshScene.h"

namespace {

using namespace zkdeviceinterface;

constexpr int kWidth = 256;
constexpr int kHeight = 256;
constexpr int kMeshCounts[] = {1000, 10000};
constexpr int kWarmUpFrames = 3;

using zkbench::BenchRenderer;
using zkbench::kBenchRenderers;

void staticMeshFrame(benchmark::State& state, const BenchRenderer* renderer)
{
    zkbench::RendererStage stage(*renderer, kWidth, kHeight);
    if (!stage.device()) {
        state.SkipWithError(stage.error().c_str());
        return;
    }
    Device& device = *stage.device();
    const int count = int(state.range(0));
    {
        zkbench::StaticMeshScene scene(device, count);
        if (scene.missing()) {
            state.SkipWithError("some meshes could not be made");
            return;
        }
        const SceneDescription description = scene.description(kWidth, kHeight);
        // The first frames build llvmpipe's shader variants for the state
        // in use; they are not what a frame costs.
        for (int frame = 0; frame < kWarmUpFrames; ++frame) {
            device.renderFrame(description, &scene);
            stage.finish();
        }
        for (auto _ : state) {
            device.renderFrame(description, &scene);
            stage.finish();
        }
        state.counters["meshes"] = count;
        state.counters["renderer"] = renderer->value;
    }
}

// The console report, then each renderer's time as a ratio to renderer 4's
// (the median of the repetitions where there are several).
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median)
                times_[run.run_name.str()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        table("Real time per frame (frame finished)", [](const Times& t) { return t.real; });
        table("CPU time per frame of the submitting thread", [](const Times& t) { return t.cpu; });
    }

private:
    struct Times {
        double real = 0;
        double cpu = 0;
    };

    static std::string name(const BenchRenderer& renderer, int count)
    {
        return std::string("StaticMeshFrame/") + renderer.name + "/" + std::to_string(count) + "/real_time";
    }

    template <typename Pick>
    void table(const char* title, Pick pick) const
    {
        std::printf("\n%s as a ratio to renderer 4 (OpenGL 4):\n%-16s", title, "renderer");
        for (int count : kMeshCounts)
            std::printf("%14d meshes", count);
        std::printf("\n");
        for (const BenchRenderer& renderer : kBenchRenderers) {
            std::printf("%d %-14s", renderer.value, renderer.name);
            for (int count : kMeshCounts) {
                const auto base = times_.find(name(kBenchRenderers[0], count));
                const auto own = times_.find(name(renderer, count));
                if (base == times_.end() || own == times_.end() || pick(base->second) <= 0)
                    std::printf("%21s", "-");
                else
                    std::printf("%21.2f", pick(own->second) / pick(base->second));
            }
            std::printf("\n");
        }
    }

    std::map<std::string, Times> times_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (const BenchRenderer& renderer : kBenchRenderers) {
        auto* bench = benchmark::RegisterBenchmark((std::string("StaticMeshFrame/") + renderer.name).c_str(),
                                                   staticMeshFrame, &renderer);
        for (int count : kMeshCounts)
            bench->Arg(count);
        bench->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
