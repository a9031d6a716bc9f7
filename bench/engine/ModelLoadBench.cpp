// MD5 and MD2 model loading, ours against libassimp on the same real files
// (Debian's assimp-testmodels) in the same process and run, and skinning on
// the CPU per vertex.
//
// Each load benchmark times both readers in every iteration, alternating
// which goes first, and reports the mean of each and their ratio (ours /
// assimp); the benchmark's own time is ours. Our load is what the object
// code pays: reading and checking the file and building what is drawn (the
// MD5 render data with its bind-pose vertices; every MD2 key frame decoded).
// Assimp reads from memory with no post-processing steps.

#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/formats/MD5MeshLoader.h"
#include "engine/md2/MD2Mesh.h"
#include "engine/md5/MD5Mesh.h"
#include "engine/md5/SoftwareMD5RenderData.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

// Two kinds of benchmark share this program. The loading ones read a model file into memory once,
// then hand the same bytes to our reader and to assimp through compareWithAssimp, which does the
// timing itself and reports our time by hand. Our readers expect a seekable stream, so
// MemoryBuffer presents the string as one without copying it. The skinning benchmark needs no
// files: it builds a random model in memory, sets up one instance on a recording device and times
// only the pose updates.
const std::filesystem::path kModels = "/usr/share/assimp/models";

// A file that cannot be opened gives an empty string, so the caller checks that it exists first.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Reads a string in place, as the model loading reads an archive entry.
class MemoryBuffer : public std::streambuf {
public:
    // setg wants char*, hence the const_cast; no put area is set, so the text is only read. The
    // buffer points into the string, which must outlive it.
    explicit MemoryBuffer(const std::string& text)
    {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }

protected:
    // The base class refuses every seek, so tellg and seekg on the stream work only through these
    // overrides. The target may be anywhere from the start up to and including the end: in 10
    // bytes with the read position at 4, +3 from the current position gives 7, while +1 from the
    // end fails and leaves the position alone.
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override
    {
        char* target = direction == std::ios_base::beg   ? eback() + offset
                       : direction == std::ios_base::cur ? gptr() + offset
                                                         : egptr() + offset;
        if (target < eback() || target > egptr())
            return pos_type(off_type(-1));
        setg(eback(), target, egptr());
        return pos_type(target - eback());
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override
    {
        return seekoff(off_type(position), std::ios_base::beg, mode);
    }
};

// The render data is created and released within the call, so its teardown is part of the measured
// time.
bool loadMD5(const std::string& text)
{
    MemoryBuffer buffer(text);
    std::istream input(&buffer);
    zk::engine::MD5MeshLoader loader;
    // load returns true on failure, the reverse of this function's own result.
    if (loader.load(input))
        return false;
    auto data = zkdeviceinterface::makeDeviceShared(zk::engine::MD5Mesh::createRenderData(nullptr, &loader));
    benchmark::DoNotOptimize(data.get());
    return true;
}

bool loadMD2(const std::string& bytes)
{
    MemoryBuffer buffer(bytes);
    std::istream input(&buffer);
    CMD2Mesh mesh(input, nullptr);
    // Keeps the compiler from dropping the decoded frames as unused.
    benchmark::DoNotOptimize(mesh.blendBuffer().data());
    return mesh.valid();
}

bool loadAssimp(Assimp::Importer& importer, const std::string& bytes, const char* hint)
{
    const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, hint);
    const bool loaded = scene && scene->mNumMeshes > 0;
    benchmark::DoNotOptimize(scene);
    // The scene is freed inside the timed call, to match our loaders, which destroy their objects
    // before they return. The importer itself is reused over all iterations.
    importer.FreeScene();
    return loaded;
}

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Times ours and assimp in each iteration on one file.
template <typename Ours>
void compareWithAssimp(benchmark::State& state, const char* relativePath, const char* hint, Ours ours)
{
    // The callable receives the file's bytes and returns whether it could load them; its result is
    // checked once here and ignored in the timed loop.
    const std::filesystem::path path = kModels / relativePath;
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("assimp-testmodels not installed");
        return;
    }
    const std::string bytes = readFile(path);
    Assimp::Importer importer;
    // An untimed first load by both readers. It stops the benchmark if either one fails, so that a
    // quick refusal is not timed as a fast load, and it warms up caches and allocator for both.
    if (!ours(bytes) || !loadAssimp(importer, bytes, hint)) {
        state.SkipWithError("a reader refused the file");
        return;
    }
    double oursTotal = 0.0;
    double assimpTotal = 0.0;
    bool oursFirst = true;
    for (auto _ : state) {
        double oursTime = 0.0;
        double assimpTime = 0.0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = Clock::now();
            // With oursFirst true, turn 0 is ours and turn 1 assimp's; with it false, 0 == false
            // makes turn 0 assimp's. Each reader thus runs exactly once per iteration.
            if ((turn == 0) == oursFirst) {
                ours(bytes);
                oursTime = seconds(Clock::now() - start);
            } else {
                loadAssimp(importer, bytes, hint);
                assimpTime = seconds(Clock::now() - start);
            }
        }
        // Swapping the order evens out what the first load leaves behind for the second in caches
        // and heap.
        oursFirst = !oursFirst;
        oursTotal += oursTime;
        assimpTotal += assimpTime;
        // Only our share is reported, which is why these benchmarks are registered with
        // UseManualTime.
        state.SetIterationTime(oursTime);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["ours_us"] = oursTotal / runs * 1e6;
    state.counters["assimp_us"] = assimpTotal / runs * 1e6;
    // A ratio of the totals, not a mean of ratios per iteration, so one odd iteration weighs
    // little. Below 1 means ours is faster.
    state.counters["ratio"] = oursTotal / assimpTotal;
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}

void BM_LoadMD5_SimpleCube(benchmark::State& state)
{
    compareWithAssimp(state, "MD5/SimpleCube.md5mesh", "md5mesh", loadMD5);
}
BENCHMARK(BM_LoadMD5_SimpleCube)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_LoadMD2_Faerie(benchmark::State& state)
{
    compareWithAssimp(state, "MD2/faerie.md2", "md2", loadMD2);
}
BENCHMARK(BM_LoadMD2_Faerie)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_LoadMD2_Sydney(benchmark::State& state)
{
    compareWithAssimp(state, "MD2/sydney.md2", "md2", loadMD2);
}
BENCHMARK(BM_LoadMD2_Sydney)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// A model of 16384 vertices on 64 joints, each vertex with range(0)
// influences, skinned into a mapped buffer once per pose.
void BM_SoftwareSkinning(benchmark::State& state)
{
    using Description = zkdeviceinterface::MD5DataDescription;
    // Must stay within 65536, as the indices built below are 16-bit.
    constexpr int kVertices = 16384;
    constexpr int kJoints = 64;
    const auto influences = static_cast<int>(state.range(0));
    // A fixed seed gives the same model in each run, which keeps results comparable.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<Description::Vertex> vertices(kVertices);
    for (Description::Vertex& vertex : vertices) {
        vertex = Description::Vertex{};
        for (int k = 0; k < 3; ++k) {
            vertex.position[k] = unit(random) * 100.0f;
            vertex.normal[k] = unit(random);
        }
        for (int k = 0; k < influences; ++k) {
            // Equal weights that sum to 1, for example 0.25 each with four influences.
            vertex.weights[k] = 1.0f / static_cast<float>(influences);
            vertex.jointIndices[k] = static_cast<std::uint8_t>(random() % kJoints);
        }
    }
    // Rounded down to whole triangles: 16384 / 3 is 5461, so there are 16383 indices, and the
    // group gets 5461 as its triangle count.
    std::vector<std::uint16_t> indices(3 * (kVertices / 3));
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::uint16_t>(i);
    std::vector<Description::Joint> joints(kJoints);
    for (Description::Joint& joint : joints)
        joint = Description::Joint{glm::mat4(1.0f), {}};
    Description::Group group{0, 0, static_cast<std::uint16_t>(indices.size() / 3), {}};
    Description description;
    description.numGroups = 1;
    description.numJoints = kJoints;
    description.numVertices = kVertices;
    description.numIndices = static_cast<std::int32_t>(indices.size());
    description.groups = &group;
    description.joints = joints.data();
    description.vertices = vertices.data();
    description.indices = indices.data();

    // Declared before the render data and the instance so that it is destroyed after them.
    zktest::RecordingDevice device;
    auto data = zkdeviceinterface::makeDeviceShared<zkdeviceinterface::IMD5RenderData>(
        new zk::engine::SoftwareMD5RenderData(&device, description));
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::IMD5Instance> instance(data->createInstance());
    instance->setup();
    // A different rotation and offset for each joint, so the joints do not all share one matrix.
    std::vector<glm::mat4> pose(kJoints);
    for (int j = 0; j < kJoints; ++j)
        pose[static_cast<std::size_t>(j)] = glm::rotate(
            glm::translate(glm::mat4(0.001f), glm::vec3(static_cast<float>(j), 0, 0)), static_cast<float>(j) * 0.1f,
            glm::vec3(0, 0, 1));
    for (auto _ : state) {
        instance->setPose(pose.data(), kJoints);
        // Makes the compiler treat the skinned vertices as read, so their writes cannot be
        // removed.
        benchmark::ClobberMemory();
    }
    device.log().clear();
    // The inverted rate is elapsed seconds per vertex; the console shows it with an SI prefix, so
    // 5e-9 appears as 5n.
    state.counters["ns/vertex"] = benchmark::Counter(static_cast<double>(state.iterations()) * kVertices,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_SoftwareSkinning)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
