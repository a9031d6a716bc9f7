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
//
// First, the same village on every renderer (bench/render/device/
// BenchRenderers): 400 objects, 18 of them lamps, seen from above, then
// from eye height at its edge over a ground in a 1280 x 720 window; each
// renderer's finished frame time and memory, then a table of both as
// ratios to renderer 4's from the same run, one table per view.
//
// With QUELORA_VILLAGE_VIEWS set, only the village views run instead: the
// village and variants of it with broken content a foreign server could
// send, on renderer 4 at 1280x800 (QUELORA_VIEWS_WIDTH, _HEIGHT), seen
// from 2 to 80 units above its middle at every pitch and camera mode; the
// longest frame per scene and height. QUELORA_VIEWS_SCENES picks scenes by
// name; QUELORA_RESOURCES points at another resource folder (older shader
// files, or a diagnostic copy from make_loop_counter_shaders.py read with
// QUELORA_VIEWS_STATS). Run with LP_NUM_THREADS=2 to match a two-core
// machine.

#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zip.h>

#include <glm/gtc/quaternion.hpp>

#include "bench/render/device/BenchRenderers.h"
#include "bench/world/VillageViews.h"
#include "engine/camera/Camera.h"
#include "engine/camera/CameraProjection.h"
#include "engine/mesh/PlaceHolderMesh.h"
#include "engine/scene/Scene.h"
#include "foundation/Paths.h"
#include "objects/StandardObject.h"
#include "tests/support/http/HttpTestServer.h"
#include "world/GuiBridge.h"
#include "world/World.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kModels = 50;
constexpr double kSpacing = 1.0;
// The village: 400 objects close together, 18 of them lamps of radius 20
// (a reach of 6 units, over the whole village), seen from 3 units above
// its middle looking straight down.
constexpr int kVillageObjects = 400;
constexpr double kVillageSpacing = 0.4;
constexpr int kVillageLampEvery = 23;
constexpr const char* kLampAction = "create light radius=20 color=ffe0a0";
constexpr double kAboveVillage = 3.0;
constexpr float kLookDownDegrees = 90.0f;
constexpr int kVillageWarmUpFrames = 3;
constexpr int kVillageFrames = 10;
// The ground-level view: eye height at the village's edge, looking
// across it and a little down, over a ground model that reaches past the
// view distance, in a window of a usual size.
constexpr int kGroundWidth = 1280;
constexpr int kGroundHeight = 720;
constexpr double kEyeHeight = 1.7;
constexpr double kVillageEdge = 5.0;
constexpr float kLookAcrossDegrees = 10.0f;
constexpr float kGroundHalfSize = 250.0f;
constexpr const char* kGroundModel = "ground.rwx";
constexpr const char* kVillageChildVariable = "QUELORA_VILLAGE_RENDERER";
constexpr const char* kVillageViewVariable = "QUELORA_VILLAGE_VIEW";
// For a child run by hand (under a profiler, or to look at the view):
// how many frames to time, and a file for the last frame's image (PPM).
constexpr const char* kVillageFramesVariable = "QUELORA_VILLAGE_FRAMES";
constexpr const char* kVillageImageVariable = "QUELORA_VILLAGE_IMAGE";
constexpr const char* kVillageResultVariable = "QUELORA_VILLAGE_RESULT";

// A front end with a view of the benchmark's size and nothing else.
class BenchGui final : public zkgui::SilentGui {
public:
    std::pair<int, int> getViewDimensions() const override { return size; }
    std::pair<int, int> size{kWidth, kHeight};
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

// The ground: one grey-green quad facing up, wider than the view reaches.
std::string groundRwx()
{
    const float h = kGroundHalfSize;
    std::ostringstream out;
    out << "modelbegin\nclumpbegin\ncolor 0.35 0.45 0.3\nsurface 0.4 0.6 0\n";
    out << "vertex " << -h << " 0 " << -h << "\nvertex " << h << " 0 " << -h << "\nvertex " << h << " 0 " << h
        << "\nvertex " << -h << " 0 " << h << "\nquad 4 3 2 1\nclumpend\nmodelend\n";
    return out.str();
}

// Models a foreign server could send: coordinates beyond any world, not
// numbers, infinite; a flat glass pane.
std::vector<std::pair<std::string, std::string>> brokenModels()
{
    const auto quad = [](const char* a, const char* b) {
        std::ostringstream out;
        out << "modelbegin\nclumpbegin\ncolor 0.8 0.8 0.8\nsurface 0.4 0.6 0.3\n"
            << "vertex -0.5 0.5 -0.5\nvertex 0.5 0.5 -0.5\nvertex " << a << "\nvertex " << b << "\n"
            << "quad 1 2 3 4\nquad 4 3 2 1\nclumpend\nmodelend\n";
        return out.str();
    };
    return {{"huge", quad("1e30 0.5 1e30", "-1e30 0.5 1e30")},
            {"nan", quad("nan 0.5 0.5", "-0.5 nan 0.5")},
            {"inf", quad("inf 0.5 0.5", "-0.5 0.5 inf")},
            {"far", quad("1e7 0.5 0.5", "-0.5 0.5 1e7")},
            {"glass", "modelbegin\nclumpbegin\ncolor 0.5 0.7 1\nopacity 0.3\nsurface 0.4 0.6 0\n"
                      "vertex -0.6 0.7 -0.6\nvertex 0.6 0.7 -0.6\nvertex 0.6 0.7 0.6\nvertex -0.6 0.7 0.6\n"
                      "quad 1 2 3 4\nquad 4 3 2 1\nclumpend\nmodelend\n"}};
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

// The process's object server and GUI; the OpenGL 4 stage of the world
// benchmarks is made on first use.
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
        writeZip(root + "/files/world/models/ground.zip", kGroundModel, groundRwx());
        for (const auto& [name, text] : brokenModels())
            writeZip(root + "/files/world/models/" + name + ".zip", name + ".rwx", text);
        quelora::test::HttpTestServer::Options options;
        options.filesFolder = root + "/files";
        options.lifetimeSeconds = 3600;
        server = std::make_unique<quelora::test::HttpTestServer>(options);
        zkgui::install(&gui);
    }

    BenchGui gui;
    std::unique_ptr<quelora::test::HttpTestServer> server;
};

Stage& stage()
{
    static Stage instance;
    return instance;
}

zkbench::RendererStage& gl4Stage()
{
    static zkbench::RendererStage instance(zkbench::kBenchRenderers[0], kWidth, kHeight);
    return instance;
}

// Where the objects of a bed stand: `count` of them `spacing` apart on a
// square, every `lampEvery`-th one a lamp (none when 0), on the ground
// model when `ground` is set.
struct Layout {
    int count = 0;
    double spacing = kSpacing;
    int lampEvery = 0;
    bool ground = false;
    std::string lampAction = kLampAction;
    // Every `oddEvery`-th object (none when 0) shows `oddModel` (a box when
    // empty) with `oddAction`.
    int oddEvery = 0;
    std::string oddModel;
    std::string oddAction;
    bool operator==(const Layout&) const = default;
};

// `count` objects one unit apart, no lamps.
Layout plainLayout(int count)
{
    Layout layout;
    layout.count = count;
    return layout;
}

// The village: kVillageObjects close together, every kVillageLampEvery-th
// a lamp; `spacing` apart.
Layout villageLayout(double spacing = kVillageSpacing)
{
    Layout layout = plainLayout(kVillageObjects);
    layout.spacing = spacing;
    layout.lampEvery = kVillageLampEvery;
    return layout;
}

// A world laid out so, all loaded; kept while the runs of one layout last.
struct Bed {
    Layout layout;
    std::unique_ptr<World> world;
    double setupSeconds = 0.0;
};

Bed& bedStorage()
{
    static Bed bed;
    return bed;
}

Bed& bedFor(const Layout& layout, zkdeviceinterface::Device& device, const std::function<void()>& finish)
{
    Bed& bed = bedStorage();
    if (bed.layout == layout && bed.world)
        return bed;
    bed.world.reset();
    CSimplePlaceHolderMesh::releaseInstance();
    bed.layout = layout;
    const int count = layout.count;
    const auto start = std::chrono::steady_clock::now();
    Stage& s = stage();
    bed.world = std::make_unique<World>(&s.gui, &device);
    World& w = *bed.world;
    w.reset();
    w.setWorldSettings({{"objectpath", s.server->url("/files/world/")},
                        {"override_visibility", "200"},
                        {"ground", layout.ground ? kGroundModel : ""}});
    w.reloadWorldSettings();
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    std::vector<zk::ObjectData> records;
    records.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        zk::ObjectData record;
        record.id = i + 1;
        record.model = "box" + std::to_string(i % kModels) + ".rwx";
        record.position = glm::dvec3((i % side - side / 2) * layout.spacing, 0.0,
                                     (i / side - side / 2) * layout.spacing);
        if (layout.lampEvery > 0 && i % layout.lampEvery == 0)
            record.action = layout.lampAction;
        if (layout.oddEvery > 0 && i % layout.oddEvery == 1) {
            if (!layout.oddModel.empty())
                record.model = layout.oddModel + ".rwx";
            record.action += (record.action.empty() ? "" : ", ") + layout.oddAction;
        }
        records.push_back(record);
    }
    w.eventCellEnd(records, 0, 0, 0, 1);
    // Loaded when every object has its model (the loader threads' work).
    for (int round = 0; round < 100000; ++round) {
        w.render();
        finish();
        int missing = layout.ground && !(w.groundObject() && w.groundObject()->hasMesh()) ? 1 : 0;
        for (int id = 1; id <= count && missing == 0; ++id) {
            auto object = std::static_pointer_cast<zkobjects::StandardObject>(w.findObject(id));
            if (!object || (!object->hasMesh() && round < 200))
                ++missing;
        }
        if (missing == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The view distance eases to its target over some frames.
    for (int frame = 0; frame < 200; ++frame)
        w.render();
    finish();
    bed.setupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return bed;
}

void WorldFrame(benchmark::State& state)
{
    zkbench::RendererStage& gl4 = gl4Stage();
    if (!gl4.device() || !stage().server->running()) {
        state.SkipWithError("no OpenGL 4 device on llvmpipe");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    Bed& bed = bedFor(plainLayout(count), *gl4.device(), [&gl4] { gl4.finish(); });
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
    state.counters["per_object"] = benchmark::Counter(static_cast<double>(count) *
                                                          static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

double processCpuSeconds()
{
    return zkbench::views::processCpuMs() / 1000.0;
}

// The device's last frame as a binary PPM.
void writeFrameImage(zkdeviceinterface::Device& device, int width, int height, const char* path)
{
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    if (!device.copyPixels(rgba.data(), static_cast<unsigned>(width), static_cast<unsigned>(height)))
        return;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (size_t i = 0; i < rgba.size(); i += 4)
        out.write(reinterpret_cast<const char*>(&rgba[i]), 3);
}

// A view of the village: window size, eye and how far it looks down.
struct VillageView {
    const char* benchName;
    const char* name;
    int width;
    int height;
    glm::dvec3 eye;
    float lookDownDegrees;
    bool ground;
};

constexpr VillageView kVillageViews[] = {
    {"VillageFromAbove", "from above", kWidth, kHeight, {0.0, kAboveVillage, 0.0}, kLookDownDegrees, false},
    {"VillageAtGroundLevel",
     "at ground level",
     kGroundWidth,
     kGroundHeight,
     {0.0, kEyeHeight, kVillageEdge},
     kLookAcrossDegrees,
     true},
};

// The village seen so on one renderer: every frame must finish. Runs in a
// process of its own (this program again, told which renderer and view
// by kVillageChildVariable and kVillageViewVariable) so that each
// renderer's peak memory is its own; the mean finished frame time goes to
// the file kVillageResultVariable names.
void VillageFrame(benchmark::State& state, const zkbench::BenchRenderer* renderer, const VillageView* view)
{
    if (!stage().server->running()) {
        state.SkipWithError("no object server");
        return;
    }
    stage().gui.size = {view->width, view->height};
    zkbench::RendererStage rendererStage(*renderer, view->width, view->height);
    if (!rendererStage.device()) {
        state.SkipWithError(rendererStage.error().c_str());
        return;
    }
    Layout layout = villageLayout();
    layout.ground = view->ground;
    Bed& bed = bedFor(layout, *rendererStage.device(), [&rendererStage] { rendererStage.finish(); });
    World& w = *bed.world;
    auto camera = std::make_unique<zk::engine::FirstPersonCamera>(nullptr);
    auto projection = std::make_unique<zk::engine::PerspectiveProjection>();
    projection->setAspectRatio(static_cast<double>(view->width) / view->height);
    camera->setProjection(std::move(projection));
    camera->setTarget(view->eye, glm::angleAxis(glm::radians(view->lookDownDegrees), glm::vec3(1.0f, 0.0f, 0.0f)));
    w.setCustomCamera(camera.release(), true);
    for (int frame = 0; frame < kVillageWarmUpFrames; ++frame) {
        w.render();
        rendererStage.finish();
    }
    double seconds = 0.0;
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        w.render();
        rendererStage.finish();
        const double frame = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(frame);
        seconds += frame;
    }
    state.counters["renderer"] = renderer->value;
    state.counters["lights"] = static_cast<double>(kVillageObjects / kVillageLampEvery + 1);
    if (const char* path = std::getenv(kVillageResultVariable)) {
        std::ofstream out(path);
        const double frames = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
        out << seconds * 1000.0 / frames << " " << (processCpuSeconds() - cpuStart) * 1000.0 / frames;
    }
    if (const char* path = std::getenv(kVillageImageVariable))
        writeFrameImage(*rendererStage.device(), view->width, view->height, path);
    // The world goes while the renderer's context is current.
    bedStorage().world.reset();
    CSimplePlaceHolderMesh::releaseInstance();
}

// One renderer's village in a child process: its mean frame time and its
// peak resident memory (whole process).
struct VillageResult {
    bool ok = false;
    double milliseconds = 0.0;
    double cpuMilliseconds = 0.0;
    double peakMegabytes = 0.0;
};

VillageResult runVillageProcess(size_t rendererIndex, size_t viewIndex)
{
    const std::string resultPath = "/tmp/quelora-village-" + std::to_string(getpid()) + "-" +
                                   std::to_string(rendererIndex);
    const pid_t child = fork();
    if (child == 0) {
        setenv(kVillageChildVariable, std::to_string(rendererIndex).c_str(), 1);
        setenv(kVillageViewVariable, std::to_string(viewIndex).c_str(), 1);
        setenv(kVillageResultVariable, resultPath.c_str(), 1);
        execl("/proc/self/exe", "world_frame_bench", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    VillageResult result;
    std::ifstream in(resultPath);
    result.ok = static_cast<bool>(in >> result.milliseconds >> result.cpuMilliseconds);
    result.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes
    std::remove(resultPath.c_str());
    return result;
}

// Every renderer's village in one view, one after the other, then the
// table of frame time and peak memory as ratios to renderer 4's from the
// same run.
void compareRenderersOnTheVillage(size_t viewIndex)
{
    const VillageView& view = kVillageViews[viewIndex];
    VillageResult results[std::size(zkbench::kBenchRenderers)];
    for (size_t i = 0; i < std::size(zkbench::kBenchRenderers); ++i)
        results[i] = runVillageProcess(i, viewIndex);
    const VillageResult& base = results[0];
    std::printf("\nVillage %s (%d objects, %d lamps, %dx%d), each renderer in its own process, one run;\n"
                "ratios to renderer 4 (OpenGL 4); CPU ms: processor time of all the process's threads:\n"
                "%-18s%12s%8s%12s%8s%16s%8s\n",
                view.name, kVillageObjects, kVillageObjects / kVillageLampEvery + 1, view.width, view.height,
                "renderer", "ms/frame", "time", "CPU ms", "CPU", "peak RSS MB", "memory");
    for (size_t i = 0; i < std::size(zkbench::kBenchRenderers); ++i) {
        const zkbench::BenchRenderer& renderer = zkbench::kBenchRenderers[i];
        const VillageResult& own = results[i];
        if (!own.ok || !base.ok) {
            std::printf("%d %-16s%12s\n", renderer.value, renderer.name, "-");
            continue;
        }
        std::printf("%d %-16s%12.1f%8.2f%12.1f%8.2f%16.1f%8.2f\n", renderer.value, renderer.name, own.milliseconds,
                    own.milliseconds / base.milliseconds, own.cpuMilliseconds,
                    own.cpuMilliseconds / base.cpuMilliseconds, own.peakMegabytes,
                    own.peakMegabytes / base.peakMegabytes);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// The village comparison runs unless a filter leaves it out.
bool villageWanted(int argc, char** argv)
{
    constexpr std::string_view kFilter = "--benchmark_filter=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.substr(0, kFilter.size()) == kFilter)
            return argument.find("Village") != std::string_view::npos;
    }
    return true;
}

// Village views (QUELORA_VILLAGE_VIEWS, bench/world/VillageViews.h): the
// village and variants of it with broken content a foreign server could
// send, seen from above its middle.
namespace views = zkbench::views;
constexpr double kTownSpacing = 2.0; // the same village spread over 40 units

struct ViewsScene {
    const char* name;
    Layout layout;
};

std::vector<ViewsScene> viewsScenes()
{
    const Layout village = villageLayout();
    const Layout town = villageLayout(kTownSpacing);
    const auto with = [](Layout layout, const std::string& lamp, int every, const std::string& model,
                         const std::string& action) {
        layout.lampAction = lamp;
        layout.oddEvery = every;
        layout.oddModel = model;
        layout.oddAction = action;
        return layout;
    };
    return {
        {"village", village},
        {"town", town},
        {"huge-vertices", with(village, kLampAction, 7, "huge", "")},
        {"nan-vertices", with(village, kLampAction, 7, "nan", "")},
        {"inf-vertices", with(village, kLampAction, 7, "inf", "")},
        {"far-vertices", with(village, kLampAction, 7, "far", "")},
        {"glass-stack", with(village, kLampAction, 2, "glass", "")},
        {"light-radius-0", with(village, "create light radius=0", 0, "", "")},
        {"light-radius-neg", with(village, "create light radius=-20", 0, "", "")},
        {"light-radius-huge", with(village, "create light radius=1e38", 0, "", "")},
        {"light-radius-inf", with(village, "create light radius=inf", 0, "", "")},
        {"light-spot", with(village, "create light type=spot radius=20 angle=170 pitch=-90", 0, "", "")},
        {"light-bright-nan", with(village, "create light radius=20 brightness=nan", 0, "", "")},
        {"light-bright-huge", with(village, "create light radius=20 brightness=1e38", 0, "", "")},
        {"scale-huge", with(village, kLampAction, 9, "", "create scale 1000")},
        {"scale-tiny", with(village, kLampAction, 9, "", "create scale 0.0001")},
        {"opacity", with(village, kLampAction, 2, "", "create opacity 0.3")},
    };
}

int runVillageViews()
{
    const int width = static_cast<int>(views::envNumber("QUELORA_VIEWS_WIDTH", views::kWidth));
    const int height = static_cast<int>(views::envNumber("QUELORA_VIEWS_HEIGHT", views::kHeight));
    const char* only = std::getenv("QUELORA_VIEWS_SCENES");
    stage().gui.size = {width, height};
    zkbench::RendererStage gl4(zkbench::kOpenGL4Renderer, width, height);
    if (!gl4.device()) {
        std::fprintf(stderr, "no OpenGL 4 device: %s\n", gl4.error().c_str());
        return 1;
    }
    views::FrameWatchdog watchdog(views::envNumber("QUELORA_VIEWS_LIMIT", views::kReportSeconds));
    std::unique_ptr<views::LoopCounters> counters;
    if (std::getenv("QUELORA_VIEWS_STATS"))
        counters = std::make_unique<views::LoopCounters>();
    views::printHeader(width, height);
    for (const ViewsScene& scene : viewsScenes()) {
        if (only && std::string_view(only).find(scene.name) == std::string_view::npos)
            continue;
        Bed& bed = bedFor(scene.layout, *gl4.device(), [&gl4] { gl4.finish(); });
        for (double above : views::kHeights) {
            const views::HeightResult r = views::viewFromHeight(
                *bed.world, glm::dvec3(0.0), above, [&] { bed.world->render(), gl4.finish(); }, scene.name, watchdog,
                counters.get());
            views::printRow(scene.name, above, r, counters != nullptr);
        }
    }
    counters.reset();
    bedStorage().world.reset();
    CSimplePlaceHolderMesh::releaseInstance();
    return 0;
}

BENCHMARK(WorldFrame)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv(zkbench::views::kVariable))
        return runVillageViews();
    if (const char* child = std::getenv(kVillageChildVariable)) {
        const size_t index = std::strtoul(child, nullptr, 10);
        if (index >= std::size(zkbench::kBenchRenderers))
            return 2;
        const char* viewText = std::getenv(kVillageViewVariable);
        const size_t viewIndex = viewText ? std::strtoul(viewText, nullptr, 10) : 0;
        if (viewIndex >= std::size(kVillageViews))
            return 2;
        const zkbench::BenchRenderer& renderer = zkbench::kBenchRenderers[index];
        // Only the village: the worlds of WorldFrame, registered in every
        // process, would otherwise run here too and make this process's
        // peak memory and its renderer's frame theirs.
        const std::string name = std::string(kVillageViews[viewIndex].benchName) + "/" + renderer.name;
        std::string filter = "--benchmark_filter=^" + name + "/";
        char* childArguments[] = {argv[0], filter.data(), nullptr};
        int childCount = 2;
        benchmark::Initialize(&childCount, childArguments);
        benchmark::RegisterBenchmark(name.c_str(), VillageFrame, &renderer, &kVillageViews[viewIndex])
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(std::getenv(kVillageFramesVariable)
                             ? std::max(1L, std::strtol(std::getenv(kVillageFramesVariable), nullptr, 10))
                             : kVillageFrames);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    const bool village = villageWanted(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (village)
        for (size_t view = 0; view < std::size(kVillageViews); ++view)
            compareRenderersOnTheVillage(view);
    benchmark::RunSpecifiedBenchmarks();
    bedStorage().world.reset();
    CSimplePlaceHolderMesh::releaseInstance();
    benchmark::Shutdown();
    return 0;
}
