// World content figures: object dumps read and written (records per
// second, as the building tools load and save groups), and terrain tiles
// loaded with their collision bodies around a user (tiles per second).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "objects/dumps/PropdumpLoader.h"
#include "objects/dumps/ZkptsvLoader.h"
#include "objects/dumps/ZkptsvWriter.h"
#include "objects/physics/Physics.h"
#include "objects/terrain/TerrainObject.h"
#include "tests/objects/ObjectTestSupport.h"

namespace {

constexpr int kRecords = 1000;

zkobjects::BaseObject::ObjectData sample(int i)
{
    zkobjects::BaseObject::ObjectData data;
    data.owner = 1000 + i;
    data.position = {i * 1.25, 0.5, -i * 0.75};
    data.rotationAxis = {0.0f, 1.0f, 0.0f};
    data.rotationAngle = 0.001f * static_cast<float>(i);
    data.model = "tree" + std::to_string(i % 40) + ".rwx";
    data.description = "a tree of the park";
    data.action = "create color green, scale 1.2; activate sound wind.wav";
    data.data = std::string(24, static_cast<char>(i));
    return data;
}

std::string propdumpText()
{
    std::ostringstream out;
    PropdumpWriter writer(out);
    for (int i = 0; i < kRecords; ++i) {
        const zkobjects::BaseObject::ObjectData d = sample(i);
        PropdumpLoader::Object o;
        o.owner = d.owner;
        o.x = d.position.x;
        o.y = d.position.y;
        o.z = d.position.z;
        o.yaw = i % 3600 / 10.0;
        o.model = d.model;
        o.description = d.description;
        o.action = d.action;
        o.data = "00ff00ff";
        writer.writeObject(o);
    }
    return out.str();
}

void BM_PropdumpRead(benchmark::State& state)
{
    const std::string text = propdumpText();
    for (auto _ : state) {
        std::istringstream in(text);
        PropdumpLoader loader(in, PropdumpLoader::FILE_TYPE_4);
        PropdumpLoader::Object object;
        int count = 0;
        while (loader.readNextObject(&object))
            ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PropdumpRead);

void BM_TsvWrite(benchmark::State& state)
{
    for (auto _ : state) {
        std::ostringstream out;
        zk::ZkptsvWriter writer(out);
        for (int i = 0; i < kRecords; ++i)
            writer.writeObject(sample(i));
        benchmark::DoNotOptimize(out.str().size());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_TsvWrite);

void BM_TsvRead(benchmark::State& state)
{
    std::ostringstream out;
    zk::ZkptsvWriter writer(out);
    for (int i = 0; i < kRecords; ++i)
        writer.writeObject(sample(i));
    const std::string text = out.str();
    for (auto _ : state) {
        std::istringstream in(text);
        zk::ZkptsvLoader loader(in);
        zk::ZkptsvLoader::Object object;
        int count = 0;
        while (loader.readNextObject(&object))
            ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_TsvRead);

// A world with a physics world, the user at (5, 5), and there the terrain
// of default settings once made.
struct TerrainBed {
    struct World : objects_test::FakeWorld {
        Physics* physics = nullptr;
        Physics* getPhysics() override { return physics; }
    };

    TerrainBed()
    {
        world.physics = &physics;
        world.viewPosition = glm::dvec3(5.0, 0.0, 5.0);
    }
    ~TerrainBed() { terrain.reset(); }

    void make(float farPlane)
    {
        terrain = std::make_shared<zkobjects::TerrainObject>(world.services(), 1.0f, -0.02f, false, 10);
        terrain->load(false);
        terrain->setFarPlane(farPlane);
    }

    Physics physics;
    World world;
    std::shared_ptr<zkobjects::TerrainObject> terrain;
};

// Tiles (with their bodies in a physics world) loaded in one frame for a
// user far plane cells around: 16 x 16 cells gives 2 x 2 tiles; 64 asks
// for 5 x 5, of which a frame makes its share.
void BM_TerrainRegionWithBodies(benchmark::State& state)
{
    const float farPlane = static_cast<float>(state.range(0));
    std::size_t tiles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bed = std::make_unique<TerrainBed>();
        bed->make(farPlane);
        state.ResumeTiming();
        bed->terrain->updateActiveRegion();
        tiles = bed->terrain->tileBodyCount();
        state.PauseTiming();
        bed.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tiles));
    state.counters["tiles"] = static_cast<double>(tiles);
}
BENCHMARK(BM_TerrainRegionWithBodies)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

// The world settings "terrain=1" and "farplane=5000": frames around a user
// standing still until the terrain stops making tiles. Counters: the first
// frame's time (the stall a user sees), the frames and time to fill, the
// tiles and bodies held, and the growth of the process's resident memory
// while the terrain lives (whole process, read from /proc/self/statm).
double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_TerrainFarPlaneFill(benchmark::State& state)
{
    constexpr float kFarPlane = 5000.0f;
    constexpr int kMaxFrames = 100000;
    for (auto _ : state) {
        TerrainBed bed;
        const double before = residentMiB();
        bed.make(kFarPlane);
        zkobjects::TerrainObject& terrain = *bed.terrain;
        const auto start = std::chrono::steady_clock::now();
        terrain.updateActiveRegion();
        const auto firstFrame = std::chrono::steady_clock::now();
        int frames = 1;
        std::size_t tiles = terrain.terrain()->tileCount();
        for (; frames < kMaxFrames; ++frames) {
            terrain.updateActiveRegion();
            const std::size_t now = terrain.terrain()->tileCount();
            if (now == tiles)
                break;
            tiles = now;
        }
        const auto filled = std::chrono::steady_clock::now();
        state.counters["first_frame_ms"] = std::chrono::duration<double, std::milli>(firstFrame - start).count();
        state.counters["fill_ms"] = std::chrono::duration<double, std::milli>(filled - start).count();
        state.counters["frames"] = frames;
        state.counters["tiles"] = static_cast<double>(tiles);
        state.counters["bodies"] = static_cast<double>(terrain.tileBodyCount());
        state.counters["resident_growth_MiB"] = residentMiB() - before;
    }
}
BENCHMARK(BM_TerrainFarPlaneFill)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
