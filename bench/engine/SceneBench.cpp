// The scene's per-frame update (cull and sort) per registered object, and
// the memory that one more object showing an already loaded RWX model
// costs (its mesh, its scene entry, its handle).
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "engine/formats/RWXLoader.h"
#include "engine/rwx/RWXMesh.h"
#include "engine/scene/Scene.h"
#include "tests/support/recording_device/RecordingDevice.h"

// --- live heap bytes of this process (usable sizes, so vector slack counts) ---

namespace {
std::atomic<long long> liveHeapBytes{0};

// Out of line, so that the compiler does not pair these with the
// replaced operators below and warn about a mismatch.
[[gnu::noinline]] void* rawAllocate(std::size_t size)
{
    return std::malloc(size ? size : 1);
}
[[gnu::noinline]] void rawFree(void* p)
{
    std::free(p);
}
} // namespace

void* operator new(std::size_t size)
{
    void* p = rawAllocate(size);
    if (!p)
        throw std::bad_alloc();
    liveHeapBytes += static_cast<long long>(malloc_usable_size(p));
    return p;
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    if (!p)
        return;
    liveHeapBytes -= static_cast<long long>(malloc_usable_size(p));
    rawFree(p);
}
void operator delete[](void* p) noexcept
{
    operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    operator delete(p);
}

namespace {

constexpr float kNoRange = std::numeric_limits<float>::max();
constexpr float kViewDistance = 200.0f;
constexpr float kWorldHalfSize = 500.0f; // objects spread over 1 km x 1 km around the camera

// What the scene sees of a world object.
class BenchObject final : public zk::SceneObject {
public:
    explicit BenchObject(const glm::vec3& position) : position_(position) {}
    glm::vec3 update() override { return position_; }
    void render() override {}
    void renderDesignMode() override {}
    zk::SceneObjectHandle handle;

private:
    glm::vec3 position_;
};

zkmath::Frustum cameraFrustum()
{
    const glm::mat4 projection = glm::perspective(glm::radians(60.0f), 16.0f / 9.0f, 0.1f, kViewDistance);
    const glm::mat4 view = glm::lookAt(glm::vec3(0, 2, 0), glm::vec3(0, 2, -1), glm::vec3(0, 1, 0));
    const glm::mat4 viewProjection = projection * view;
    return zkmath::Frustum(glm::value_ptr(viewProjection));
}

// Objects as a world has them: 70 % opaque static, 20 % transparent
// static, 10 % dynamic (moving or facing). inView places every object in
// front of the camera and within the view distance (the worst case: all
// kept, the transparent ones all sorted).
std::vector<std::shared_ptr<BenchObject>> populate(zk::Scene& scene, int count, bool inView)
{
    std::mt19937 random(42);
    std::uniform_real_distribution<float> spread(-kWorldHalfSize, kWorldHalfSize);
    std::uniform_real_distribution<float> ahead(-150.0f, -5.0f);
    std::uniform_real_distribution<float> across(-0.4f, 0.4f);
    std::uniform_real_distribution<float> height(0.0f, 4.0f);
    std::uniform_int_distribution<int> kind(0, 9);
    std::vector<std::shared_ptr<BenchObject>> objects;
    objects.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        glm::vec3 position;
        if (inView) {
            const float z = ahead(random);
            position = glm::vec3(across(random) * -z, height(random), z);
        } else {
            position = glm::vec3(spread(random), height(random), spread(random));
        }
        const int k = kind(random);
        const zk::SceneLayer layer = k < 7 ? zk::SCENE_LAYER_OPAQUE_1
                                           : (k < 9 ? zk::SCENE_LAYER_TRANSPARENT_2 : zk::SCENE_LAYER_OPAQUE_2);
        const bool dynamic = k == 9;
        auto object = std::make_shared<BenchObject>(position);
        object->handle = zk::SceneObjectHandle(&scene, scene.add(layer, object, position, 1.5f, kNoRange, dynamic));
        objects.push_back(std::move(object));
    }
    return objects;
}

void BM_ScenePrepare(benchmark::State& state)
{
    const int count = int(state.range(0));
    const bool inView = state.range(1) != 0;
    zk::Scene scene;
    auto objects = populate(scene, count, inView);
    const zkmath::Frustum frustum = cameraFrustum();
    size_t kept = 0;
    for (auto _ : state) {
        scene.prepare(glm::vec3(0, 2, 0), kViewDistance, frustum, false);
        kept = 0;
        for (int layer = 0; layer < zk::kSceneLayerCount; ++layer)
            kept += scene.prepared(zk::SceneLayer(layer)).size();
        benchmark::DoNotOptimize(kept);
    }
    state.counters["per_object"] = benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate |
                                                                         benchmark::Counter::kInvert);
    state.counters["kept"] = double(kept);
}
BENCHMARK(BM_ScenePrepare)
    ->ArgNames({"objects", "all_in_view"})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMicrosecond);

// A model of `groups` material groups of 12 triangles each.
std::string model(int groups)
{
    std::ostringstream text;
    for (int g = 0; g < groups; ++g) {
        text << "clumpbegin\ncolor " << (g % 2) << " 0.5 0.5\ntexture wall" << g << "\n";
        for (int c = 0; c < 8; ++c)
            text << "vertex " << (c & 1) << ' ' << ((c >> 1) & 1) << ' ' << ((c >> 2) & 1) << " uv 0 1\n";
        text << "quad 1 2 4 3\nquad 5 7 8 6\nquad 1 5 6 2\nquad 3 4 8 7\nquad 1 3 7 5\nquad 2 6 8 4\nclumpend\n";
    }
    return text.str();
}

// Bytes that one more object showing an already loaded model costs: its
// mesh (with its own groups), its scene entry and the object's handle. The
// model data and its one vertex buffer are shared and not counted.
void BM_MemoryPerAdditionalObject(benchmark::State& state)
{
    const int groups = int(state.range(0));
    constexpr int kObjects = 10000;
    zktest::RecordingDevice device;
    std::istringstream input(model(groups));
    CRWXLoader loader(input, [](int, const std::string&) {});
    auto data = std::make_shared<CRWXData>(&loader, &device);
    auto texture = std::make_shared<zk::engine::Texture>();
    auto textures = [&](zkdeviceinterface::Device*, const std::string&, bool) { return texture; };
    double meshBytes = 0;
    double entryBytes = 0;
    for (auto _ : state) {
        zk::Scene scene;
        std::vector<std::unique_ptr<CRWXMesh>> meshes;
        std::vector<std::shared_ptr<BenchObject>> objects;
        meshes.reserve(kObjects);
        objects.reserve(kObjects);
        for (int i = 0; i < kObjects; ++i)
            objects.push_back(std::make_shared<BenchObject>(glm::vec3(0, 0, -float(i))));
        const long long start = liveHeapBytes.load();
        for (int i = 0; i < kObjects; ++i)
            meshes.push_back(std::make_unique<CRWXMesh>(data, textures));
        const long long afterMeshes = liveHeapBytes.load();
        for (int i = 0; i < kObjects; ++i) {
            BenchObject& object = *objects[size_t(i)];
            object.handle = zk::SceneObjectHandle(
                &scene, scene.add(zk::SCENE_LAYER_OPAQUE_1, objects[size_t(i)], {0, 0, -float(i)}, 1, kNoRange, false));
        }
        const long long afterEntries = liveHeapBytes.load();
        meshBytes = double(afterMeshes - start) / kObjects;
        entryBytes = double(afterEntries - afterMeshes) / kObjects;
        for (auto& mesh : meshes)
            mesh->render(); // all draw from the one buffer
    }
    if (device.created(zktest::ObjectKind::Buffer) != 1)
        state.SkipWithError("the model's buffer should be made once for every object");
    state.counters["mesh_bytes"] = meshBytes;
    state.counters["scene_entry_bytes"] = entryBytes;
    state.counters["handle_bytes"] = double(sizeof(zk::SceneObjectHandle));
    state.counters["bytes_per_object"] = meshBytes + entryBytes;
    state.counters["device_buffers"] = double(device.created(zktest::ObjectKind::Buffer));
}
BENCHMARK(BM_MemoryPerAdditionalObject)
    ->ArgName("groups")
    ->Arg(1)
    ->Arg(3)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
