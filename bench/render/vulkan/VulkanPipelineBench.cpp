// Start-up and pipeline costs of the Vulkan renderer on lavapipe (no
// window, no validation layer).
//
// BM_RendererStartUp: construction, initialize and release of a renderer;
// no pipeline is built (they are made on first use).
// BM_PipelineBuild: building the 64 pipelines (blend, depth and topology)
// of one program and vertex format through a fresh pipeline cache (seeded
// 0) or one seeded with the data of an earlier build of the same pipelines
// (seeded 1). The counters give the time per pipeline and what building
// the 1,344 pipelines of a complete up-front matrix would cost at start-up.
// BM_CachedPipelineLookup: the lookup of an already built pipeline, which
// is what every later draw with that state pays.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchDevice.h"
#include "foundation/ConfigFile.h"
#include "render/device/InitResult.h"
#include "render/vulkan/Pipelines.h"
#include "render/vulkan/VulkanRenderer.h"
#include "tests/support/gpu/VulkanTestContext.h"

namespace {

using zkdeviceinterface::Device;
using zkvulkan::Pipelines;

constexpr int kFullMatrixPipelines = 1344; // what an up-front build makes
constexpr int kDefaultProgram = 0;

struct RendererDeleter {
    void operator()(zkvulkan::VulkanRenderer* renderer) const { renderer->release(); }
};
using RendererPtr = std::unique_ptr<zkvulkan::VulkanRenderer, RendererDeleter>;

RendererPtr makeRenderer(zkdeviceinterface::InitResult& result)
{
    // Points the loader at lavapipe.
    zktest::VulkanTestContext::Options options;
    options.validation = false;
    zktest::VulkanTestContext context(options);
    zkdeviceinterface::WindowInfo window;
    window.kind = zkdeviceinterface::WINDOW_KIND_HEADLESS;
    RendererPtr renderer(new zkvulkan::VulkanRenderer(&window));
    renderer->resize(256, 256);
    ConfigFile config;
    config.setString(zkvulkan::kShaderPathKey, zkbench::resourcePath("shaders/vulkan/"));
    renderer->initialize(&config, &result);
    return renderer;
}

// The 64 pipelines of one program and vertex format.
void buildBlock(Pipelines& pipelines)
{
    for (int blend = 0; blend < Pipelines::kBlendModes; ++blend)
        for (int depth = 0; depth < Pipelines::kDepthModes; ++depth)
            for (int topology = 0; topology < Pipelines::kTopologies; ++topology)
                pipelines.get(kDefaultProgram, Device::VF_V3F_N3F_T2F, blend, depth, topology);
}

void BM_RendererStartUp(benchmark::State& state)
{
    size_t built = 0;
    for (auto _ : state) {
        zkdeviceinterface::InitResult result;
        RendererPtr renderer = makeRenderer(result);
        if (!renderer->ready()) {
            state.SkipWithError("the renderer did not start");
            return;
        }
        built = renderer->pipelines().builtCount();
    }
    state.counters["pipelines_built"] = double(built);
}
BENCHMARK(BM_RendererStartUp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipelineBuild(benchmark::State& state)
{
    zkdeviceinterface::InitResult result;
    RendererPtr renderer = makeRenderer(result);
    if (!renderer->ready()) {
        state.SkipWithError("the renderer did not start");
        return;
    }
    const Pipelines& own = renderer->pipelines();
    const bool seeded = state.range(0) != 0;
    std::vector<uint8_t> seed;
    if (seeded) {
        Pipelines earlier(own.shaderModules(), renderer->device(), own.renderPass(), own.sampleCount());
        earlier.init();
        buildBlock(earlier);
        seed = earlier.cacheData();
    }
    double seconds = 0;
    size_t pipelines = 0;
    for (auto _ : state) {
        Pipelines fresh(own.shaderModules(), renderer->device(), own.renderPass(), own.sampleCount());
        fresh.init(seed);
        const auto start = std::chrono::steady_clock::now();
        buildBlock(fresh);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds += elapsed;
        pipelines += fresh.builtCount();
        state.SetIterationTime(elapsed);
    }
    const double perPipeline = pipelines ? seconds / double(pipelines) : 0.0;
    state.counters["seeded"] = seeded;
    state.counters["cache_bytes"] = double(seed.size());
    state.counters["ms_per_pipeline"] = perPipeline * 1e3;
    state.counters["full_matrix_s"] = perPipeline * kFullMatrixPipelines;
}
BENCHMARK(BM_PipelineBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_CachedPipelineLookup(benchmark::State& state)
{
    zkdeviceinterface::InitResult result;
    RendererPtr renderer = makeRenderer(result);
    if (!renderer->ready()) {
        state.SkipWithError("the renderer did not start");
        return;
    }
    Pipelines& pipelines = renderer->pipelines();
    pipelines.get(kDefaultProgram, Device::VF_V3F_N3F_T2F, 0, 3, 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(pipelines.get(kDefaultProgram, Device::VF_V3F_N3F_T2F, 0, 3, 2));
}
BENCHMARK(BM_CachedPipelineLookup);

} // namespace

BENCHMARK_MAIN();
