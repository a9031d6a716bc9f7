// Frame CPU cost of animated avatars in view: 100 avatars of one kind,
// walking (a new position report every 500 ms), each frame moved to its
// interpolated place, its speed sampled, four animations advanced and
// blended, its model posed (RWX: clump matrices; MD5: skinning on the CPU)
// and drawn, and its name label placed and drawn, on a device that draws
// nothing. The figure is the time of one frame of the avatar pass.
//
// RWX avatar: 20 box clumps on joints 1 to 20, four SEQs of 20 joints and
// 31 keys. MD5 avatar: 30 joints, 1,200 vertices of two weights each, four
// animations of 30 frames.
//
// Standing crowd: a frame of 4,096 avatars standing where they arrived,
// all in view, each with its name label (the limit the manager keeps).
//
// Arrivals: a crowd announced at once, as the world's network layer hands it
// to the avatar manager on the main thread: each name entered in the
// session's names (judged on the names' thread, as the client does) and its
// avatar added, then the judged names handed back to the main thread and
// the labels renamed. The figure is the main thread's time for all of it;
// the counters say how many labels were rasterised meanwhile and how many
// once one frame draws the whole crowd (off the main thread). The manager
// keeps at most AvatarManager::kMaxAvatars avatars: of 10,000 arrivals the
// rest are refused, as in the client.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench/support/NullDevice.h"
#include "bench/support/PeopleNames.h"
#include "engine/formats/MD5MeshLoader.h"
#include "engine/formats/RWXLoader.h"
#include "engine/formats/SeqLoader.h"
#include "engine/md5/MD5Mesh.h"
#include "engine/mesh/PlaceHolderMesh.h"
#include "engine/rwx/RWXData.h"
#include "engine/rwx/RWXMesh.h"
#include "foundation/Log.h"
#include "foundation/names/ShownNames.h"
#include "objects/StandardObjectServices.h"
#include "objects/avatars/AvatarList.h"
#include "objects/avatars/AvatarManager.h"
#include "objects/avatars/MD5AvatarObject.h"
#include "objects/avatars/RwxAvatarObject.h"
#include "objects/labels/LabelRasteriser.h"
#include "tests/engine/md5/ModelTestSupport.h"
#include "tests/objects/ObjectTestSupport.h"

namespace {

using zkbench::NullDevice;

constexpr int kRwxJoints = 20;
constexpr int kMd5Joints = 30;
constexpr int kMd5VerticesPerJoint = 40;
constexpr int kAnimationFrames = 30;
constexpr double kFrameMilliseconds = 1000.0 / 60.0;
constexpr int kFramesPerReport = 30; // a report every 500 ms

std::string scratchFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/avatar-bench-XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string("/tmp");
}

// --- RWX avatars ---------------------------------------------------------------------

std::string rwxAvatar()
{
    std::ostringstream text;
    text << "modelbegin\nclumpbegin\n";
    for (int joint = 1; joint <= kRwxJoints; ++joint) {
        const float y = 0.01f * joint;
        text << "clumpbegin\ntag " << joint << "\n";
        for (int corner = 0; corner < 8; ++corner)
            text << "vertex " << ((corner & 1) ? 0.01f : -0.01f) << " " << y + ((corner & 2) ? 0.01f : 0.0f) << " "
                 << ((corner & 4) ? 0.01f : -0.01f) << "\n";
        text << "quad 1 2 4 3\nquad 5 7 8 6\nquad 1 5 6 2\nquad 3 4 8 7\nquad 1 3 7 5\nquad 2 6 8 4\nclumpend\n";
    }
    text << "clumpend\nmodelend\n";
    return text.str();
}

std::string seqText(int variant)
{
    std::ostringstream text;
    text << "AWSQ version=1 limbs=" << kRwxJoints << " duration=1000\n";
    for (int joint = 0; joint < kRwxJoints; ++joint) {
        text << zkmodelio::tagJointName[joint] << " frames=" << (kAnimationFrames + 1) << "\n";
        for (int key = 0; key <= kAnimationFrames; ++key) {
            const double angle = 30.0 * std::sin(key * 0.2 + joint + variant);
            text << key * 1000 / kAnimationFrames << " 1 0 0 " << angle << " 0 " << 0.001 * key << " 0\n";
        }
    }
    return text.str();
}

// --- MD5 avatars ----------------------------------------------------------------------

std::string md5Avatar()
{
    std::ostringstream text;
    text << "MD5Version 10\ncommandline \"\"\nnumJoints " << kMd5Joints << "\nnumMeshes 1\njoints {\n";
    for (int j = 0; j < kMd5Joints; ++j)
        text << "\t\"j" << j << "\" " << (j - 1) << " ( 0 0 " << 10 * j << " ) ( 0 0 0 )\n";
    const int vertices = kMd5Joints * kMd5VerticesPerJoint;
    text << "}\nmesh {\n\tshader \"skin\"\n\tnumverts " << vertices << "\n";
    for (int v = 0; v < vertices; ++v)
        text << "\tvert " << v << " ( 0 0 ) " << 2 * v << " 2\n";
    text << "\tnumtris " << vertices - 2 << "\n";
    for (int t = 0; t < vertices - 2; ++t)
        text << "\ttri " << t << " " << t << " " << t + 1 << " " << t + 2 << "\n";
    text << "\tnumweights " << 2 * vertices << "\n";
    for (int v = 0; v < vertices; ++v) {
        const int joint = v / kMd5VerticesPerJoint;
        const float x = 5.0f * std::cos(v * 0.3f);
        const float y = 5.0f * std::sin(v * 0.3f);
        text << "\tweight " << 2 * v << " " << joint << " 0.7 ( " << x << " " << y << " 2 )\n";
        text << "\tweight " << 2 * v + 1 << " " << std::min(joint + 1, kMd5Joints - 1) << " 0.3 ( " << x << " " << y
             << " -2 )\n";
    }
    text << "}\n";
    return text.str();
}

std::string md5Animation(int variant)
{
    std::ostringstream text;
    text << "MD5Version 10\ncommandline \"\"\nnumFrames " << kAnimationFrames << "\nnumJoints " << kMd5Joints
         << "\nframeRate 24\nnumAnimatedComponents " << 3 * kMd5Joints << "\nhierarchy {\n";
    for (int j = 0; j < kMd5Joints; ++j)
        text << "\t\"j" << j << "\" " << (j - 1) << " 56 " << 3 * j << "\n";
    text << "}\nbaseframe {\n";
    for (int j = 0; j < kMd5Joints; ++j)
        text << "\t( 0 0 " << (j ? 10 : 0) << " ) ( 0 0 0 )\n";
    text << "}\n";
    for (int f = 0; f < kAnimationFrames; ++f) {
        text << "frame " << f << " {\n";
        for (int j = 0; j < kMd5Joints; ++j) {
            const double a = 0.2 * std::sin(f * 0.2 + j + variant);
            text << "\t" << a << " " << 0.5 * a << " 0\n";
        }
        text << "}\n";
    }
    return text.str();
}

// --- the scene ---------------------------------------------------------------------------

enum class Kind { Rwx, Md5 };

// One world with `count` avatars of one kind, models and animations in place.
class AvatarCrowd {
public:
    AvatarCrowd(Kind kind, int count) : world_(&device_), manager_(world_.services())
    {
        const std::string folder = scratchFolder();
        const char* list =
            kind == Kind::Rwx
                ? "avatars:\n  - {model: a.rwx, implicitAnimations: {wait: a, walk: b, run: c, run2: d}}\n"
                : "avatars:\n  - {model: a.md5mesh, animations: {idle: a, walk: b, run: c, run2: d}}\n";
        manager_.loadAvatarList(zk::AvatarListReader::parseQuietly(list).document);
        std::vector<std::string> archives;
        for (int slot = 0; slot < zk::avatars::kSlotCount; ++slot) {
            const std::string path = folder + "/anim" + std::to_string(slot) + ".zip";
            if (kind == Kind::Rwx)
                objects_test::writeZip(path, {{"a.seq", seqText(slot)}});
            else
                objects_test::writeZip(path, {{"a.md5anim", md5Animation(slot)}});
            archives.push_back(path);
        }
        std::shared_ptr<CRWXData> rwxData;
        std::shared_ptr<zkdeviceinterface::IMD5RenderData> md5Data;
        if (kind == Kind::Rwx) {
            std::istringstream text(rwxAvatar());
            const CRWXLoader loader(text);
            rwxData = std::make_shared<CRWXData>(&loader, &device_, world_.renderTaskQueue());
        } else {
            zk::engine::MD5MeshLoader loader;
            std::istringstream text(md5Avatar());
            loader.load(text);
            md5Data = zkdeviceinterface::makeDeviceShared(zk::engine::MD5Mesh::createRenderData(&device_, &loader));
        }
        for (int i = 0; i < count; ++i) {
            manager_.avatarAdd(i, "Avatar " + std::to_string(i), 0, place(i, 0), glm::vec3(0.0f), i, "", "");
            const std::shared_ptr<zkobjects::AvatarObject> object = manager_.getAvatar(i)->object;
            if (kind == Kind::Rwx) {
                object->setMesh(std::make_unique<CRWXMesh>(rwxData, world_.services()->textureLoader()));
                object->loadedMesh();
                auto* rwx = static_cast<zkobjects::RwxAvatarObject*>(object.get());
                for (int slot = 0; slot < zk::avatars::kSlotCount; ++slot)
                    rwx->applySeq(slot, archives[slot]);
            } else {
                object->setMesh(std::make_unique<zk::engine::MD5Mesh>(md5Data));
                object->loadedMesh();
                auto* md5 = static_cast<zkobjects::MD5AvatarObject*>(object.get());
                for (int slot = 0; slot < zk::avatars::kSlotCount; ++slot)
                    md5->applyAnimation(slot, archives[slot]);
            }
        }
        // Uploads, first draws (MD5 instances are set up at their first).
        for (int i = 0; i < 3; ++i)
            frame();
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    ~AvatarCrowd()
    {
        manager_.clear();
        world_.runRenderTasks();
        CSimplePlaceHolderMesh::releaseInstance();
    }

    // The avatar pass of one frame, with a report per avatar every 500 ms.
    void frame()
    {
        clock_.step(kFrameMilliseconds);
        if (++frames_ % kFramesPerReport == 0) {
            const int report = frames_ / kFramesPerReport;
            for (std::size_t i = 0; i < manager_.avatarCount(); ++i)
                manager_.avatarChange(static_cast<int>(i), 0, place(static_cast<int>(i), report),
                                      glm::vec3(0.0f, float(report * 10 % 360), 0.0f));
        }
        manager_.renderAll(frustum_);
        manager_.renderNames(frustum_);
        world_.runRenderTasks();
    }
    std::size_t vertices() const { return device_.vertices; }

private:
    // Avatars in a grid, walking along x at varying speeds.
    static glm::vec3 place(int i, int report)
    {
        const float speed = 0.1f * float(i % 20);
        return glm::vec3(float(i % 10) * 2.0f + speed * 0.5f * float(report), 0.0f, float(i / 10) * 2.0f);
    }

    modeltest::StepClock clock_;
    NullDevice device_;
    objects_test::FakeWorld world_;
    zk::AvatarManager manager_;
    zkmath::Frustum frustum_;
    int frames_ = 0;
};

void BM_AvatarFrame(benchmark::State& state, Kind kind)
{
    const int count = static_cast<int>(state.range(0));
    AvatarCrowd crowd(kind, count);
    const std::size_t verticesBefore = crowd.vertices();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        crowd.frame();
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    const auto frames = static_cast<double>(state.iterations());
    state.counters["avatars"] = count;
    state.counters["us_per_avatar"] = spent.count() / (frames * count);
    // What reached the device per frame: models and labels drawn.
    state.counters["vertices"] = static_cast<double>(crowd.vertices() - verticesBefore) / frames;
}
BENCHMARK_CAPTURE(BM_AvatarFrame, rwx, Kind::Rwx)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AvatarFrame, md5, Kind::Md5)->Arg(100)->Unit(benchmark::kMillisecond);

// --- arrivals ----------------------------------------------------------------------------

// Tasks handed to the main thread (the bench's), as the main loop receives them.
class MainThreadTasks {
public:
    void post(std::function<void()> task)
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        posted_.notify_all();
    }
    // Runs the tasks as they come until `done`; returns the time spent
    // running them (not waiting).
    std::chrono::duration<double> runUntil(const std::function<bool()>& done)
    {
        std::chrono::duration<double> spent{0.0};
        while (!done()) {
            std::deque<std::function<void()>> batch;
            {
                std::unique_lock lock(mutex_);
                posted_.wait(lock, [this] { return !tasks_.empty(); });
                batch.swap(tasks_);
            }
            const auto start = std::chrono::steady_clock::now();
            for (std::function<void()>& task : batch)
                task();
            spent += std::chrono::steady_clock::now() - start;
        }
        return spent;
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

void BM_Arrivals(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> names = zkbench::ordinaryCrowd(count);
    // A name no crowd holds: its judgement, handed back last, ends the wait.
    const std::string lastName = "zz-last-of-the-crowd";
    const int lastSession = static_cast<int>(count) + 1;
    double mainSeconds = 0.0;
    double rasterisedOnMain = 0.0;
    double rasterisedWhenDrawn = 0.0;
    std::size_t kept = 0;
    for (auto _ : state) {
        modeltest::StepClock clock;
        NullDevice device;
        objects_test::FakeWorld world(&device);
        zkobjects::LabelRasteriser& rasteriser = *world.services()->labelRasteriser();
        MainThreadTasks mainThread;
        auto shown = std::make_shared<zk::ShownNames>();
        shown->drawApart([&mainThread](std::function<void()> task) { mainThread.post(std::move(task)); });
        bool lastJudged = false;
        const auto listening = shown->listen([&](const zk::ShownNames::Changes& changes) {
            for (const int session : changes.sessions)
                lastJudged = lastJudged || session == lastSession;
        });
        {
            zk::AvatarManager manager(world.services());
            manager.setShownNames(shown);
            const zk::log::Level level = zk::log::setThreshold(zk::log::Level::Error); // the refused
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < count; ++i) {
                const int session = static_cast<int>(i) + 1;
                shown->enterWorld(session, 1000 + session, names[i]);
                manager.avatarAdd(session, names[i], 0, glm::vec3(float(i % 64), 0.0f, float(i / 64)), glm::vec3(0.0f),
                                  1000 + session, "", "");
            }
            std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            zk::log::setThreshold(level);
            shown->enterWorld(lastSession, 1, lastName);
            spent += mainThread.runUntil([&] { return lastJudged; });
            mainSeconds = spent.count();
            rasterisedOnMain = static_cast<double>(rasteriser.rasterised());
            kept = manager.avatarCount();

            // One frame with the whole crowd in view draws every label.
            clock.step(kFrameMilliseconds);
            const zkmath::Frustum everywhere;
            manager.renderAll(everywhere);
            manager.renderNames(everywhere);
            rasteriser.waitIdle();
            world.runRenderTasks();
            rasterisedWhenDrawn = static_cast<double>(rasteriser.rasterised()) - rasterisedOnMain;
            manager.clear();
            world.runRenderTasks();
        }
        state.SetIterationTime(mainSeconds);
    }
    CSimplePlaceHolderMesh::releaseInstance();
    state.counters["arrivals"] = static_cast<double>(count);
    state.counters["kept"] = static_cast<double>(kept);
    state.counters["main_ms"] = mainSeconds * 1000.0;
    state.counters["rasterised_main"] = rasterisedOnMain;
    state.counters["rasterised_drawn"] = rasterisedWhenDrawn;
}
BENCHMARK(BM_Arrivals)->Arg(100)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One frame of a crowd standing still where it arrived, every avatar in
// view with its label drawn: the avatar pass as a world full of newcomers
// draws it each frame (placeholder models, as before their models come).
void BM_StandingCrowdFrame(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> names = zkbench::ordinaryCrowd(count);
    modeltest::StepClock clock;
    NullDevice device;
    objects_test::FakeWorld world(&device);
    zkobjects::LabelRasteriser& rasteriser = *world.services()->labelRasteriser();
    const zkmath::Frustum everywhere;
    {
        zk::AvatarManager manager(world.services());
        for (std::size_t i = 0; i < count; ++i)
            manager.avatarAdd(static_cast<int>(i) + 1, names[i], 0, glm::vec3(float(i % 64), 0.0f, float(i / 64)),
                              glm::vec3(0.0f), 1000 + static_cast<int>(i), "", "");
        const auto frame = [&] {
            clock.step(kFrameMilliseconds);
            manager.renderAll(everywhere);
            manager.renderNames(everywhere);
            world.runRenderTasks();
        };
        // Past the arrival's movement, every label drawn and uploaded.
        for (double waited = 0.0; waited <= zk::Avatar::kMovementMilliseconds; waited += kFrameMilliseconds)
            frame();
        rasteriser.waitIdle();
        frame();
        const std::size_t before = device.vertices;
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state)
            frame();
        const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
        const auto frames = static_cast<double>(state.iterations());
        state.counters["us_per_avatar"] = spent.count() / (frames * static_cast<double>(count));
        state.counters["vertices"] = static_cast<double>(device.vertices - before) / frames;
        manager.clear();
        world.runRenderTasks();
    }
    CSimplePlaceHolderMesh::releaseInstance();
}
BENCHMARK(BM_StandingCrowdFrame)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// Fontconfig, Pango and Cairo keep their caches for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\n";
}
