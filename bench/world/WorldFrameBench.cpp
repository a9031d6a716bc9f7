// Frame time of a world on the OpenGL 4 device over Mesa's llvmpipe: one
// World::render (the simulation step, the scene's culling and sorting, and
// the device's submission of what is in view) for worlds of 1,000, 10,000
// and 100,000 static objects showing 50 distinct models, loaded the way a
// world loads them (announced, downloaded from a loopback object path,
// read on the loader threads). The objects stand one unit apart on a
// square around the avatar, which sees 20 units far.
//
// Reported per run: the frame's time (manual timing around render(); the
// GPU's work finishes outside it), the objects drawn, and the time per
// object of the world.

#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <zip.h>

#include "bench/world/Gl4BenchDevice.h"
#include "engine/mesh/PlaceHolderMesh.h"
#include "engine/scene/Scene.h"
#include "foundation/Paths.h"
#include "objects/StandardObject.h"
#include "tests/support/gpu/GlTestContext.h"
#include "tests/support/http/HttpTestServer.h"
#include "world/GuiBridge.h"
#include "world/World.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kModels = 50;
constexpr double kSpacing = 1.0;

// A front end with a view of the benchmark's size and nothing else.
class BenchGui final : public zkgui::SilentGui {
public:
    std::pair<int, int> getViewDimensions() const override { return {kWidth, kHeight}; }
};

// Model n: a box of its own size and colour (RWX, six quads).
std::string boxRwx(int n)
{
    const float s = 0.15f + 0.005f * static_cast<float>(n);
    const float h = 0.3f + 0.02f * static_cast<float>(n % 17);
    std::ostringstream out;
    out << "modelbegin\nclumpbegin\ncolor " << (n % 5) * 0.2 << " " << (n % 7) / 7.0 << " " << (n % 3) / 3.0
        << "\nsurface 0.4 0.6 0\n";
    const float v[8][3] = {{-s, 0, -s}, {s, 0, -s}, {s, h, -s}, {-s, h, -s},
                           {-s, 0, s},  {s, 0, s},  {s, h, s},  {-s, h, s}};
    for (const auto& p : v)
        out << "vertex " << p[0] << " " << p[1] << " " << p[2] << "\n";
    out << "quad 5 6 7 8\nquad 2 1 4 3\nquad 6 2 3 7\nquad 1 5 8 4\nquad 8 7 3 4\nquad 1 2 6 5\n";
    out << "clumpend\nmodelend\n";
    return out.str();
}

bool writeZip(const std::string& path, const std::string& entry, const std::string& content)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    zip_fileinfo info{};
    bool ok = zipOpenNewFileInZip64(zip, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// The process's GL context, device, object server and GUI.
struct Stage {
    Stage()
    {
        const std::string root = "/tmp/quelora-world-bench-" + std::to_string(getpid());
        zk::paths::createFolders(root + "/config", 0700);
        zk::paths::createFolders(root + "/cache", 0700);
        zk::paths::createFolders(root + "/files/world/models", 0700);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        setenv("ALSOFT_DRIVERS", "null", 0);
        for (int n = 0; n < kModels; ++n)
            writeZip(root + "/files/world/models/box" + std::to_string(n) + ".zip", "box" + std::to_string(n) + ".rwx",
                     boxRwx(n));
        quelora::test::HttpTestServer::Options options;
        options.filesFolder = root + "/files";
        options.lifetimeSeconds = 3600;
        server = std::make_unique<quelora::test::HttpTestServer>(options);
        context = std::make_unique<zktest::GlTestContext>(zktest::GlTestContext::Profile::Core45, kWidth, kHeight);
        if (!context->ok() || !zktest::initGlew())
            return;
        device = worldbench::createGl4Device(kWidth, kHeight);
        zkgui::install(&gui);
        ready = device != nullptr && server->running();
    }

    BenchGui gui;
    std::unique_ptr<quelora::test::HttpTestServer> server;
    std::unique_ptr<zktest::GlTestContext> context;
    worldbench::DevicePtr device;
    bool ready = false;
};

Stage& stage()
{
    static Stage instance;
    return instance;
}

// A world of `count` objects, all loaded; kept while the runs of one size last.
struct Bed {
    int count = 0;
    std::unique_ptr<World> world;
    double setupSeconds = 0.0;
};

Bed& bedStorage()
{
    static Bed bed;
    return bed;
}

Bed& bedFor(int count)
{
    Bed& bed = bedStorage();
    if (bed.count == count && bed.world)
        return bed;
    bed.world.reset();
    CSimplePlaceHolderMesh::releaseInstance();
    bed.count = count;
    const auto start = std::chrono::steady_clock::now();
    Stage& s = stage();
    bed.world = std::make_unique<World>(&s.gui, s.device.get());
    World& w = *bed.world;
    w.reset();
    w.setWorldSettings({{"objectpath", s.server->url("/files/world/")}, {"override_visibility", "200"}});
    w.reloadWorldSettings();
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    std::vector<zk::ObjectData> records;
    records.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        zk::ObjectData record;
        record.id = i + 1;
        record.model = "box" + std::to_string(i % kModels) + ".rwx";
        record.position = glm::dvec3((i % side - side / 2) * kSpacing, 0.0, (i / side - side / 2) * kSpacing);
        records.push_back(record);
    }
    w.eventCellEnd(records, 0, 0, 0, 1);
    // Loaded when every object has its model (the loader threads' work).
    for (int round = 0; round < 100000; ++round) {
        w.render();
        glFinish();
        int missing = 0;
        for (int id = 1; id <= count && missing == 0; ++id) {
            auto object = std::static_pointer_cast<zkobjects::StandardObject>(w.findObject(id));
            if (!object || !object->hasMesh())
                ++missing;
        }
        if (missing == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The view distance eases to its target over some frames.
    for (int frame = 0; frame < 200; ++frame)
        w.render();
    glFinish();
    bed.setupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return bed;
}

void WorldFrame(benchmark::State& state)
{
    if (!stage().ready) {
        state.SkipWithError("no OpenGL 4 device on llvmpipe");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    Bed& bed = bedFor(count);
    World& w = *bed.world;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        w.render();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        glFinish();
    }
    size_t drawn = 0;
    for (int layer = 0; layer < zk::kSceneLayerCount; ++layer)
        drawn += w.scene()->prepared(static_cast<zk::SceneLayer>(layer)).size();
    state.counters["objects"] = count;
    state.counters["drawn"] = static_cast<double>(drawn);
    state.counters["view_distance"] = w.viewDistance();
    state.counters["setup_s"] = bed.setupSeconds;
    // Frame time per object of the world (the counter is divided by the
    // iterations' time: invert it to read seconds per object).
    state.counters["per_object"] = benchmark::Counter(
        static_cast<double>(count) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(WorldFrame)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    bedStorage().world.reset();
    CSimplePlaceHolderMesh::releaseInstance();
    stage().device.reset();
    benchmark::Shutdown();
    return 0;
}
