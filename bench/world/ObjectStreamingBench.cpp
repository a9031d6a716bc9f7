// Object streaming by sectors: the cost of one checkQueries around an
// avatar (sector window, candidate scan and sort) at view radii from 8 to
// the largest allowed, and of streaming every cell within the radius when
// each query is answered at once with a few objects. Run from a Release
// build.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "bench/support/QuietStdout.h"
#include "engine/scene/Scene.h"
#include "objects/BaseObject.h"
#include "world/ObjectStreaming.h"

namespace {

// Records the cells the streaming asks for, in order, so a benchmark can see what is new since its
// last look and answer it through handleCellObjects. Nothing is answered from inside queryCell;
// the loops below do that once checkQueries has returned.
class CountingSource final : public zk::IQuerySource {
public:
    std::vector<std::pair<int, int>> asked;
    int queryCell(int x, int z, int) override
    {
        asked.push_back({x, z});
        return 0;
    }
};

class PlainFactory final : public zkobjects::IObjectFactory {
public:
    // Ignores the type, so every streamed object costs the same plain BaseObject.
    std::shared_ptr<zkobjects::BaseObject> createObjectForType(int) override
    {
        return std::make_shared<zkobjects::BaseObject>(nullptr);
    }
};

void CheckQueriesSteadyState(benchmark::State& state)
{
    zkbench::QuietStdout quiet;
    zk::Scene scene;
    PlainFactory factory;
    auto source = std::make_unique<CountingSource>();
    // Taken before the move: the unique_ptr changes hands but the source stays at the same
    // address, so the list can still be read while the property holds it.
    CountingSource* counting = source.get();
    zk::WorldProperty property(std::move(source), scene, factory);
    const float radius = static_cast<float>(state.range(0));
    const glm::vec3 position(0.5f, 0.0f, 0.5f);
    // Everything within reach asked and answered first.
    for (size_t answered = 0;;) {
        property.checkQueries(position, radius);
        if (answered == counting->asked.size())
            break;
        // Answers just the cells added since the last pass, with no objects. If the first pass
        // asks for 5 cells, answered goes from 0 to 5; a second pass that asks for none finds 5 ==
        // 5 and ends the loop.
        for (; answered < counting->asked.size(); ++answered)
            property.handleCellObjects(counting->asked[answered].first, counting->asked[answered].second, 0, 0, {});
    }
    for (auto _ : state)
        property.checkQueries(position, radius);
    state.counters["sectors"] = static_cast<double>(property.sectorCount());
}
BENCHMARK(CheckQueriesSteadyState)->Arg(8)->Arg(20)->Arg(100)->Unit(benchmark::kMicrosecond);

void StreamEveryCellInReach(benchmark::State& state)
{
    zkbench::QuietStdout quiet;
    const float radius = static_cast<float>(state.range(0));
    constexpr int kObjectsPerCell = 3;
    size_t cells = 0;
    for (auto _ : state) {
        // Built anew inside the timed loop, so each iteration streams from nothing and its time
        // includes setup and teardown. The property is declared last and so destroyed before the
        // scene and factory it was given.
        zk::Scene scene;
        PlainFactory factory;
        auto source = std::make_unique<CountingSource>();
        CountingSource* counting = source.get();
        zk::WorldProperty property(std::move(source), scene, factory);
        const glm::vec3 position(0.5f, 0.0f, 0.5f);
        int id = 0;
        for (size_t answered = 0;;) {
            property.checkQueries(position, radius);
            if (answered == counting->asked.size())
                break;
            for (; answered < counting->asked.size(); ++answered) {
                // Copies the pair, so x and z stay valid even if the list grows and reallocates.
                const auto [x, z] = counting->asked[answered];
                std::vector<zk::ObjectData> objects(kObjectsPerCell);
                for (int i = 0; i < kObjectsPerCell; ++i) {
                    // Ids run on across cells, so none repeats within one scene.
                    objects[i].id = ++id;
                    // Spreads the objects between x and x + 1: for cell (4, 7) they stand at x
                    // 4.25, 4.5 and 4.75, all at z 7.5.
                    objects[i].position = {x + 0.25 * (i + 1), 0.0, z + 0.5};
                }
                property.handleCellObjects(x, z, 0, 0, objects);
            }
        }
        cells = counting->asked.size();
    }
    state.counters["cells"] = static_cast<double>(cells);
    // The library multiplies this by the iteration count before dividing by time, so one
    // iteration's cells are enough: 200 cells over 10 iterations in 2 s give 1000 cells/s.
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(cells),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(StreamEveryCellInReach)->Arg(8)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
