// The world under its threads: object-path loader threads loading models
// and textures from a loopback HTTP server while frames run, other threads
// using the entries the world opens to them (the task queues, user
// contexts, lights, the view yaw, the own avatar, textures, chat), and a
// teardown with downloads still in flight. Run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/lights/Light.h"
#include "objects/StandardObject.h"
#include "objects/UserContext.h"
#include "tests/objects/ObjectTestSupport.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/world/WorldTestSupport.h"

namespace {

using worldtest::WorldTest;

// Counts its runs and ignores the flag. Three helper threads activate the tag concurrently, so the
// counter has to be atomic.
class CountingTag final : public zk::ITagHandler {
public:
    void run(bool) override { ++runs; }
    std::atomic<int> runs{0};
};

class WorldThreadsTest : public WorldTest {
protected:
    static void SetUpTestSuite()
    {
        // The archives are on disk before the server starts. Each zip holds one model of the same
        // name, so m3.zip holds m3.rwx.
        const std::string files = worldtest::prepareEnvironment() + "/threads-files";
        zk::paths::createFolders(files + "/world/models", 0700);
        for (int model = 0; model < kModels; ++model)
            objects_test::writeZip(files + "/world/models/m" + std::to_string(model) + ".zip",
                                   {{"m" + std::to_string(model) + ".rwx", objects_test::kQuadRwx}});
        quelora::test::HttpTestServer::Options options;
        options.filesFolder = files;
        server = std::make_unique<quelora::test::HttpTestServer>(options);
    }
    static void TearDownTestSuite() { server.reset(); }

    static constexpr int kModels = 8;
    static constexpr int kObjects = 120;
    static inline std::unique_ptr<quelora::test::HttpTestServer> server;
};

// This thread draws the frames while the helpers call into the same world. The order at the end
// matters: helpers joined, tag handler removed, world destroyed, gate released.
TEST_F(WorldThreadsTest, LoaderThreadsAndOtherThreadsMeetTheFrames)
{
    ASSERT_TRUE(server->running());
    World::Options options;
    World& w = makeWorld(options);
    w.setLocalUser(2, "Threads");
    w.setAvatarManager(std::make_unique<worldtest::RecordingAvatars>(log()));
    w.reset();
    w.setWorldSettings({{"objectpath", server->url("/files/world/")}});
    w.runOnRenderThread([&w] { w.reloadWorldSettings(); });

    // Half the objects answer a cell query, half arrive live through the
    // audio-task queue.
    std::vector<zk::ObjectData> cell;
    for (int i = 0; i < kObjects; ++i) {
        zk::ObjectData record;
        // Ids start at 1, as allLoaded expects. For i = 13 the record has id 14, model m5.rwx,
        // name thing1, owner 1 and position x 0.5, z -0.5; being odd, it goes through the queue,
        // whose task keeps its own copy of the record.
        record.id = i + 1;
        record.model = "m" + std::to_string(i % kModels) + ".rwx";
        record.action = "create name thing" + std::to_string(i % 3);
        record.owner = i % 4;
        record.position = glm::dvec3((i % 12) * 0.5, 0.0, -(i / 12) * 0.5);
        if (i % 2 == 0)
            cell.push_back(record);
        else
            w.runOnAudioThread([&w, record] { w.eventObject(record); });
    }
    w.eventCellEnd(cell, 0, 0, 0, 1);

    std::atomic<bool> stop{false};
    // Queued tasks hold references to these counters, so both must outlive the world, which is
    // destroyed before the test returns.
    std::atomic<int> renderTasks{0};
    std::atomic<int> audioTasks{0};
    CountingTag tag;
    w.getUserContext(9)->addTagHandler("lamp", &tag);
    std::vector<std::thread> helpers;
    for (int t = 0; t < 3; ++t) {
        helpers.emplace_back([&, t] {
            // Each helper owns its light on its own stack. Every round removes what it added, and
            // stop is read only between rounds, so the world is not left with a light whose thread
            // has ended.
            zk::engine::Light light(zk::engine::LIGHT_TYPE_POINT);
            light.setPosition(glm::vec3(float(t), 1.0f, 0.0f));
            int round = 0;
            while (!stop.load()) {
                w.runOnRenderThread([&renderTasks] { ++renderTasks; });
                w.runOnAudioThread([&audioTasks] { ++audioTasks; });
                // Cycles through contexts 0 to 4, which overlap the object owners 0 to 3, while
                // context 9 is kept for the tag.
                w.getUserContext(round % 5);
                w.getUserContext(9)->activateTag("lamp", round % 2 == 0);
                w.addLight(&light);
                (void)w.getViewRotation();
                (void)w.getAvatarObject();
                (void)w.getAudioDevice();
                (void)w.getTexture("shared" + std::to_string(round % 4) + ".jpg", true, true);
                GUI_AddChat("helper", "line", 0, 0, 0, false, false, true, CHAT_ICON_OBJECT);
                w.removeLight(&light);
                ++round;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }

    const auto allLoaded = [&w] {
        for (int id = 1; id <= kObjects; ++id) {
            auto object = std::dynamic_pointer_cast<zkobjects::StandardObject>(w.findObject(id));
            if (!object || !object->hasMesh())
                return false;
        }
        return true;
    };
    bool loaded = false;
    // The pauses alone allow about 15 seconds (3000 times 5 ms) before loading counts as failed.
    for (int frame = 0; frame < 3000 && !loaded; ++frame) {
        w.render();
        w.addChatMessage(0, "Threads", "frame");
        w.setViewYaw(static_cast<float>(frame));
        loaded = allLoaded();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(loaded) << "every model arrived through the loader threads";
    // Names registered by the "create" triggers on loader threads.
    {
        zk::UserContext* context = w.getUserContext(0);
        // Held to the end of the block, because the iterators are compared after the lookup and
        // another thread could change the names meanwhile.
        ZKMutex::Lock lock(context->getNamedObjectsMutex());
        // Owner 0 and thing0 meet when i is a multiple of 12, so ten of the records qualify; equal
        // iterators would mean no name was registered.
        const auto [first, last] = context->getNamedObjects("thing0");
        EXPECT_NE(first, last);
    }

    // Downloads that never finish are in flight while the world goes.
    for (int i = 0; i < 10; ++i)
        w.getTexture(server->url("/gate/slow" + std::to_string(i) + ".png"), false, true);
    // The helpers use the world and the tag by reference, so they must be joined before either
    // goes.
    stop = true;
    for (std::thread& helper : helpers)
        helper.join();
    w.getUserContext(9)->removeTagHandler("lamp", &tag);
    // Counts the tasks already run, not those still waiting. Teardown may run or drop the rest,
    // and the check below accepts both.
    const int queuedRender = renderTasks.load();
    // From here on w refers to a destroyed world.
    world.reset();
    EXPECT_GE(renderTasks.load(), queuedRender);
    EXPECT_GT(audioTasks.load(), 0);
    EXPECT_GT(tag.runs.load(), 0);
    // Opened only after the world is gone, so the slow downloads are still pending throughout its
    // teardown.
    server->releaseGate();
}

} // namespace
