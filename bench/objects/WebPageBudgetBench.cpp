// Figures of a world's web page budget: one frame's update while 100 000
// pages wait (a group of objects that each "create web"), the viewer
// walking, with the live pages at their count (pages of the default size)
// or at their pixels (pages of the largest size).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/Log.h"
#include "objects/WebPageBudget.h"

namespace {

using zkobjects::WebPageBudget;

constexpr std::uint64_t kDefaultPagePixels = 512ull * 512;
constexpr std::uint64_t kLargestPagePixels = 2048ull * 2048;
// The waiting pages stand on a square grid this far apart.
constexpr double kSpacing = 2.0;
// How far the viewer walks a frame.
constexpr double kStep = 0.1;

void waitingPagesFrame(benchmark::State& state, std::uint64_t pagePixels)
{
    const auto pages = static_cast<int>(state.range(0));
    WebPageBudget budget;
    std::vector<std::shared_ptr<int>> tokens;
    tokens.reserve(static_cast<std::size_t>(pages));
    int side = 1;
    while (side * side < pages)
        ++side;
    for (int i = 0; i < pages; ++i) {
        tokens.push_back(std::make_shared<int>(i));
        const glm::dvec3 position((i % side) * kSpacing, 0.0, (i / side) * kSpacing);
        budget.request(tokens.back(), pagePixels, position, "http://example.invalid/", [] {});
    }
    glm::dvec3 viewer(0.0);
    {
        // Each waiting page says once that it waits: set-up, not the frame.
        const zk::log::ScopedThreshold quiet(zk::log::Level::Error);
        budget.update(viewer);
    }
    for (auto _ : state) {
        viewer.x += kStep;
        benchmark::DoNotOptimize(budget.update(viewer));
    }
    state.counters["waiting"] = static_cast<double>(budget.waitingPages());
    state.counters["live"] = static_cast<double>(budget.livePages());
}

// The live pages at their count: four of the default size.
void BM_WebPageBudgetFrameAtPageCount(benchmark::State& state)
{
    waitingPagesFrame(state, kDefaultPagePixels);
}

// The live pages at their pixels: three of the largest size, room for a
// fourth page by count.
void BM_WebPageBudgetFrameAtPixels(benchmark::State& state)
{
    waitingPagesFrame(state, kLargestPagePixels);
}

BENCHMARK(BM_WebPageBudgetFrameAtPageCount)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebPageBudgetFrameAtPixels)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
