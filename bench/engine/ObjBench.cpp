// OBJ model loading (reading the OBJ text and its MTL libraries, then the
// shared render data: triangles, shared vertices, normals and tangents)
// against libassimp reading the same files, in the same run and process.
// The files are Debian's assimp-testmodels and the glmark2 bunny; missing
// packages leave their files out. After the runs the ratio of our time to
// assimp's is printed for the whole set:
//   - "load": our full load against assimp with triangulation, joined
//     vertices, smooth normals and tangents (what our render data holds);
//   - "parse": our readers alone against assimp's import without steps.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include "engine/formats/MtlParser.h"
#include "engine/formats/ObjParser.h"
#include "engine/obj/OBJRenderData.h"

namespace {

namespace fs = std::filesystem;

const std::vector<fs::path>& files()
{
    static const std::vector<fs::path> list = [] {
        std::vector<fs::path> found;
        for (const char* folder :
             {"/usr/share/assimp/models/OBJ", "/usr/share/assimp/models/invalid", "/usr/share/glmark2/models"}) {
            if (!fs::is_directory(folder))
                continue;
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().extension() == ".obj")
                    found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        return found;
    }();
    return list;
}

constexpr unsigned kAssimpLoadSteps = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                      aiProcess_GenSmoothNormals | aiProcess_CalcTangentSpace;

// Our model loading of one file: the OBJ text, the libraries it names
// (beside it, "./" dropped), and with buildRenderData the render data.
std::size_t loadQuelora(const fs::path& path, bool buildRenderData)
{
    std::ifstream in(path, std::ios::binary);
    zk::engine::OBJParser parser;
    if (!parser.load(in))
        return 0;
    const std::map<std::string, zk::engine::MTLMaterial> materials = zk::engine::collectMaterials(
        parser.materialLibraries(), [&path](const std::string& name) {
            auto mtl = std::make_unique<std::ifstream>(path.parent_path() / name, std::ios::binary);
            if (!*mtl)
                return std::unique_ptr<std::istream>();
            return std::unique_ptr<std::istream>(std::move(mtl));
        });
    if (!buildRenderData)
        return parser.triangleIndices().size() / 3;
    zk::engine::OBJRenderData data(parser, materials, nullptr);
    return data.indices().size() / 3;
}

std::size_t loadAssimp(Assimp::Importer& importer, const fs::path& path, unsigned steps)
{
    const aiScene* scene = importer.ReadFile(path.string(), steps);
    std::size_t faces = 0;
    if (scene)
        for (unsigned m = 0; m < scene->mNumMeshes; ++m)
            faces += scene->mMeshes[m]->mNumFaces;
    return faces;
}

void setBytes(benchmark::State& state)
{
    std::size_t bytes = 0;
    for (const auto& path : files())
        bytes += fs::file_size(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["files"] = static_cast<double>(files().size());
}

void BM_ObjLoad_Quelora(benchmark::State& state)
{
    for (auto _ : state)
        for (const auto& path : files())
            benchmark::DoNotOptimize(loadQuelora(path, true));
    setBytes(state);
}

void BM_ObjLoad_Assimp(benchmark::State& state)
{
    Assimp::Importer importer;
    for (auto _ : state)
        for (const auto& path : files())
            benchmark::DoNotOptimize(loadAssimp(importer, path, kAssimpLoadSteps));
    setBytes(state);
}

void BM_ObjParse_Quelora(benchmark::State& state)
{
    for (auto _ : state)
        for (const auto& path : files())
            benchmark::DoNotOptimize(loadQuelora(path, false));
    setBytes(state);
}

void BM_ObjParse_Assimp(benchmark::State& state)
{
    Assimp::Importer importer;
    for (auto _ : state)
        for (const auto& path : files())
            benchmark::DoNotOptimize(loadAssimp(importer, path, 0));
    setBytes(state);
}

// The bunny alone: one large file of 69,666 triangles.
const fs::path kBunny = "/usr/share/glmark2/models/bunny.obj";

void BM_BunnyLoad_Quelora(benchmark::State& state)
{
    if (!fs::exists(kBunny))
        state.SkipWithError("glmark2-data is not installed");
    for (auto _ : state)
        benchmark::DoNotOptimize(loadQuelora(kBunny, true));
}

void BM_BunnyLoad_Assimp(benchmark::State& state)
{
    if (!fs::exists(kBunny))
        state.SkipWithError("glmark2-data is not installed");
    Assimp::Importer importer;
    for (auto _ : state)
        benchmark::DoNotOptimize(loadAssimp(importer, kBunny, kAssimpLoadSteps));
}

BENCHMARK(BM_ObjLoad_Quelora)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjLoad_Assimp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjParse_Quelora)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjParse_Assimp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BunnyLoad_Quelora)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BunnyLoad_Assimp)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const
    {
        for (const char* kind : {"ObjLoad", "ObjParse", "BunnyLoad"}) {
            const auto ours = times_.find(std::string("BM_") + kind + "_Quelora");
            const auto theirs = times_.find(std::string("BM_") + kind + "_Assimp");
            if (ours != times_.end() && theirs != times_.end() && theirs->second > 0)
                std::printf("%s: Quelora / assimp = %.3f\n", kind, ours->second / theirs->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
