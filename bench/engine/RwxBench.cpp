// RWX models read, built (tessellated) and flattened per second, single
// threaded, over a generated corpus of realistic models.
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/RwxCorpusGenerator.h"
#include "engine/formats/RWXLoader.h"

namespace {

// Reads a string in place, as the model loading reads an archive entry.
class MemoryBuffer : public std::streambuf {
public:
    // Measures how fast CRWXLoader turns model text into a flat vertex list. The corpus is
    // generated once and kept in memory, and each iteration runs every model through a fresh
    // stream and loader, so no file access is timed. Errors and triangles are summed across
    // iterations and turned into a verdict and counters after the loop.
    explicit MemoryBuffer(const std::string& text)
    {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

const std::vector<std::string>& corpus()
{
    // Static, because the library may call the benchmark function several times while it settles
    // the iteration count.
    static const std::vector<std::string> models = rwxbench::generateCorpus(rwxbench::kCorpusModels,
                                                                            rwxbench::kCorpusSeed);
    return models;
}

void BM_RwxReadBuildFlatten(benchmark::State& state)
{
    const auto& models = corpus();
    std::size_t bytes = 0;
    for (const std::string& model : models)
        bytes += model.size();
    int errors = 0;
    std::size_t triangles = 0;
    for (auto _ : state) {
        for (const std::string& model : models) {
            MemoryBuffer buffer(model);
            std::istream input(&buffer);
            // The constructor does all the work: it reads the stream, reports errors through the
            // callback and leaves the result in vertices.
            CRWXLoader loader(input, [&errors](int, const std::string&) { ++errors; });
            // Three consecutive vertices make one triangle.
            triangles += loader.vertices.size() / 3;
            benchmark::DoNotOptimize(loader.vertices.data());
        }
    }
    if (errors != 0)
        state.SkipWithError("the generated corpus should read without errors");
    const auto runs = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["models/s"] = benchmark::Counter(runs * static_cast<double>(models.size()),
                                                    benchmark::Counter::kIsRate);
    state.counters["corpus_MB"] = static_cast<double>(bytes) / 1e6;
    // The sum covers all iterations, so it is divided by both counts: 1,000,000 triangles over 10
    // runs of 200 models give 500.
    state.counters["tris/model"] = static_cast<double>(triangles) / runs / static_cast<double>(models.size());
}
BENCHMARK(BM_RwxReadBuildFlatten)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
