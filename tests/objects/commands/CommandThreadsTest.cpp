// Action commands from loader threads while frames run. Three loader
// threads give objects new models and run their "create" text (every
// command that may run there, by name and on the object itself), and make
// and drop named objects; the frame thread runs the render tasks, the
// frame clock and the task scheduler (the "adone" triggers), updates the
// lights under the world's lights lock (their callbacks read the objects),
// moves and draws the objects and runs clicks. Meant for ThreadSanitizer;
// it also must not deadlock.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "engine/lights/Light.h"
#include "foundation/FrameClock.h"
#include "tests/objects/commands/CommandTestSupport.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TextLibrarySanitizers.h"

namespace {

using namespace commands_test;
using zkobjects::EventOrigin;
using zkobjects::StandardObject;

constexpr int kOwner = 7;
constexpr int kObjects = 12;
constexpr int kLoaders = 3;
constexpr int kRoundsPerLoader = 150;

const char* const kCreateText =
    "create name door, color ff000080, texture wood tag=1 mask=holes, opacity 0.5, specular 0.5 20, "
    "diffuse 0.8, ambient 0.3, picture pic.jpg, sign \"Hello\" color=ffff00, web example.com, "
    "animate me f 3 3 5, astart, frame +1, move 1 2 3 loop time=0.2, rotate 10 time=0 loop, "
    "scale 1.5, shear 0.5, skew 10, light color=red fx=pulse, visible no radius=30, visible yes, solid no, "
    "solid yes, tag lamp, say \"Guide:\thi\", sound bell, noise hum volume=0.3, seq walk, group hut, "
    "camera location=chase, makeconvex;"
    "create color blue name=door, animate door f 2 2 5, astart door, astop door, frame door 1, "
    "move 0 1 0 name=door, rotate 5 name=door, light name=door, light brightness=0 name=door, "
    "scale 2 name=door, visible no name=door, solid off name=door, name gate name=door, name door name=gate;"
    "adone color green, astart;"
    "activate url example.com, teleportxyz 1 2 3, teleport 1n 1w, warp 1 1, lock, astop, frame -1";

// A model that reads its textures while it draws, as the model meshes do.
class DrawingMesh final : public CommandMesh {
public:
    using CommandMesh::CommandMesh;
    void render() override
    {
        for (unsigned int group = 0; group < getGroupCount(); ++group) {
            if (const TexturePtr texture = getTexture(group))
                drawn_ += texture->get() != nullptr ? 1 : 0;
        }
    }

private:
    int drawn_ = 0;
};

// The world's lights, updated as a frame does: under the lights lock.
class LightingWorld final : public CommandWorld {
public:
    using CommandWorld::CommandWorld;
    void addLight(zk::engine::Light* light) override
    {
        std::lock_guard lock(lightsMutex_);
        lights_.push_back(light);
    }
    void removeLight(zk::engine::Light* light) override
    {
        std::lock_guard lock(lightsMutex_);
        lights_.erase(std::remove(lights_.begin(), lights_.end(), light), lights_.end());
    }
    void updateLights()
    {
        std::lock_guard lock(lightsMutex_);
        for (zk::engine::Light* light : lights_)
            light->update();
    }

private:
    std::mutex lightsMutex_;
    std::vector<zk::engine::Light*> lights_;
};

TEST(CommandThreads, CommandsFromLoaderThreadsWhileFramesRun)
{
    zktest::RecordingDevice device;
    device.caps().set(zkdeviceinterface::DeviceCaps::renderModeFlag(zkdeviceinterface::Device::RM_NORMALMAP));
    CTiming clock;
    clock.setActive();
    LightingWorld world(&device);
    zkobjects::ActionCommandHooks hooks;
    std::atomic<int> attachments{0};
    hooks.setSound = [&](StandardObject&, const zkobjects::SoundSettings&) { ++attachments; };
    hooks.setSoundGain = [&](StandardObject&, double) { ++attachments; };
    hooks.setSeq = [&](StandardObject&, const std::string&, bool, bool, float) { ++attachments; };
    hooks.setObjectGroup = [&](StandardObject&, const std::string&) { ++attachments; };
    zkobjects::registerActionCommands(world.services()->actionInterpreter(), hooks);
    auto scene = std::make_unique<zk::Scene>();
    auto log = std::make_shared<CommandMesh::Log>();

    auto makeObject = [&] {
        auto object = world.makeStandardObject();
        zkobjects::BaseObject::ObjectData data;
        object->getObjectData(&data);
        data.owner = kOwner;
        data.action = kCreateText;
        object->setObjectData(data);
        object->setInWorld(true);
        object->addToScene(scene.get());
        return object;
    };
    std::mutex objectsMutex;
    std::vector<std::shared_ptr<StandardObject>> objects;
    for (int i = 0; i < kObjects; ++i)
        objects.push_back(makeObject());
    auto pick = [&](std::mt19937& random) {
        std::lock_guard lock(objectsMutex);
        return objects[random() % objects.size()];
    };

    std::atomic<bool> loadersDone{false};
    std::thread frame([&] {
        std::mt19937 random(1);
        while (!loadersDone) {
            clock.update();
            world.runRenderTasks();
            world.scheduler.run(static_cast<unsigned long>(CTiming::getTimeMilliseconds()));
            world.updateLights();
            std::vector<std::shared_ptr<StandardObject>> drawn;
            {
                std::lock_guard lock(objectsMutex);
                drawn = objects;
            }
            for (const auto& object : drawn) {
                object->update();
                object->render();
            }
            pick(random)->handleActionTrigger("activate", EventOrigin(kOwner, false));
            log->take();
            device.log().clear();
        }
        world.runRenderTasks();
    });

    std::vector<std::thread> loaders;
    for (int t = 0; t < kLoaders; ++t) {
        loaders.emplace_back([&, t] {
            std::mt19937 random(100 + t);
            for (int round = 0; round < kRoundsPerLoader; ++round) {
                std::shared_ptr<StandardObject> object = pick(random);
                if (random() % 4 == 0) {
                    // A model arrives, as after a download.
                    object->setMesh(std::make_unique<DrawingMesh>(log));
                } else if (random() % 8 == 0) {
                    // An object goes and a new one comes in its place.
                    auto fresh = makeObject();
                    fresh->setMesh(std::make_unique<DrawingMesh>(log));
                    std::lock_guard lock(objectsMutex);
                    objects[random() % objects.size()] = std::move(fresh);
                }
                object->handleActionTrigger("create", EventOrigin());
            }
        });
    }
    for (std::thread& loader : loaders)
        loader.join();
    loadersDone = true;
    frame.join();

    EXPECT_GT(attachments.load(), 0);
    objects.clear();
    scene.reset();
    world.runRenderTasks();
}

} // namespace

// Fontconfig and pango keep their caches for the life of the process.
extern "C" const char* quelora_program_leak_suppressions()
{
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\n";
}

#if defined(QUELORA_TSAN)
// The text libraries that draw signs are not built with ThreadSanitizer:
// their lazy set-up with atomics, and Pango loading fontconfig on a GLib
// worker thread of its own, show as races inside those libraries. Keep
// reports to code of ours.
extern "C" const char* __tsan_default_suppressions()
{
    return QUELORA_TEXT_LIBRARY_RACES;
}
#endif
