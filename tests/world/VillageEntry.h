// Entering the demo village as the client does, for the end-to-end test and
// the world-entry benchmark: the test server and the village's object path
// on loopback, a real Universe and World on a device the caller gives, and
// the client's loop (the network's events; frames paced as the view paces
// them, each with the update timer's cell queries). enter() times the way
// from the enter request to the frame that draws every object of the
// village, and the longest time the view went without a frame meanwhile.
//
// Threads: everything on the caller's thread, which drives a GMainContext of
// its own; the servers answer on theirs.
#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netsdk/zksdk.h"
#include "objects/StandardObject.h"
#include "tests/netsdk/testserver_support.h"
#include "tools/testserver/DemoWorld.h"
#include "world/FramePacer.h"
#include "world/Universe.h"
#include "world/World.h"

namespace worldtest {

class VillageEntry {
public:
    struct Result {
        double seconds = -1.0; // negative: not every object was built in time
        int frames = 0;        // frames drawn from the enter request to the end
        size_t built = 0;
        // The longest time between two turns of the loop (each one a frame
        // in the client, an empty one before the world exists), from the
        // enter request on.
        double longestFrameGapSeconds = 0.0;
        double longestFrameSeconds = 0.0; // the longest frame itself
        // From the enter request to the end of the frame that first found
        // every object built, and to the last request for a model the
        // object path received (negative: none during the entry).
        double lastObjectSeconds = -1.0;
        double lastModelRequestSeconds = -1.0;
    };

    static constexpr std::chrono::seconds kBuildTimeout{240};

    // folder: where the object path is written.
    explicit VillageEntry(const std::string& folder)
    {
        namespace ts = quelora::testserver;
        context_ = g_main_context_new();
        objects_ = std::make_unique<ts::demo::StaticHttpServer>(folder);
        ts::demo::writeObjectPath(folder);
        ts::ServerOptions options = ts::test::defaultOptions();
        options.fixture = ts::parseFixture(ts::demo::demoFixture(objects_->url()));
        server_ = ts::test::startServer(std::move(options));
    }

    ~VillageEntry()
    {
        server_.reset();
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
    }

    VillageEntry(const VillageEntry&) = delete;
    VillageEntry& operator=(const VillageEntry&) = delete;

    quelora::testserver::demo::StaticHttpServer& objects() { return *objects_; }
    int universePort() const { return server_->universePort(); }

    std::unique_ptr<Universe> newSession(zkdeviceinterface::Device* device)
    {
        namespace ts = quelora::testserver;
        Universe::Options options;
        options.mainContext = context_;
        options.universeCaPem = ts::test::testPki().caPem;
        options.worldCaPem = ts::test::testPki().caPem;
        options.worldFactory = [device](zkgui::IGui* gui, zkdeviceinterface::Device*) {
            return std::make_unique<World>(gui, device);
        };
        return std::make_unique<Universe>(options);
    }

    // One frame of the client's: the update timer's work (the SDK's timers,
    // the cell queries) and the world's frame.
    static void frame(Universe& u)
    {
        u.update();
        if (World* w = u.world()) {
            w->checkQueries(u.sdkInstance());
            w->render();
        }
    }

    // One turn of the client's loop: the network, then a frame.
    void turn(Universe& u)
    {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        frame(u);
    }

    // Runs the main context until the operation completes (20 s at most);
    // its result, or -1000.
    int await(const std::function<void(Universe::Completion)>& operation)
    {
        int result = kNoResult;
        operation([&result](int r) { result = r; });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (result == kNoResult && std::chrono::steady_clock::now() < end) {
            if (!g_main_context_iteration(context_, FALSE))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return result;
    }

    static size_t builtObjects(World& w)
    {
        std::vector<std::shared_ptr<zkobjects::BaseObject>> all;
        w.getAllObjects(all);
        size_t built = 0;
        for (const auto& object : all)
            if (const auto standard = std::dynamic_pointer_cast<zkobjects::StandardObject>(object))
                built += standard->hasMesh() ? 1 : 0;
        return built;
    }

    // What a world that never got every model lacks: its count of objects,
    // and each object without its model (id, model, place), for the log.
    static std::string unbuiltObjects(World& w)
    {
        std::vector<std::shared_ptr<zkobjects::BaseObject>> all;
        w.getAllObjects(all);
        std::string text = std::to_string(all.size()) + " objects in the world";
        for (const auto& object : all) {
            const auto standard = std::dynamic_pointer_cast<zkobjects::StandardObject>(object);
            if (!standard || standard->hasMesh())
                continue;
            zkobjects::BaseObject::ObjectData data;
            standard->getObjectData(&data);
            text += "; no model yet: " + std::to_string(data.id) + " " + data.model + " at " +
                    std::to_string(data.position.x) + " " + std::to_string(data.position.y) + " " +
                    std::to_string(data.position.z);
        }
        return text;
    }

    // Logs in and connects; false when either fails.
    bool login(Universe& u)
    {
        namespace demo = quelora::testserver::demo;
        return await([&](auto done) { u.connect("127.0.0.1", server_->universePort(), done); }) == 0 &&
               await([&](auto done) { u.login(demo::kUserName, demo::kUserPassword, done); }) == 0;
    }

    // Enters the village and runs the loop as the client's view does (the
    // network's answers at their priority, frames paced every millisecond,
    // the default "maxfps") until every object has its model, then for one
    // more frame: the one that uploads and draws the last.
    Result enter(Universe& u, zkdeviceinterface::Device* device)
    {
        namespace demo = quelora::testserver::demo;
        using Clock = std::chrono::steady_clock;
        Result result;
        const auto start = Clock::now();
        int entered = kNoResult;
        u.enterWorldAtEntryPoint(demo::kWorldName, device, [&entered](int r) { entered = r; });
        const size_t all = static_cast<size_t>(demo::demoObjectCount());
        auto lastFrame = start;
        bool lastOne = false;
        bool done = false;
        zk::FramePacer pacer(context_, [&] {
            const auto frameStart = Clock::now();
            frame(u);
            const auto now = Clock::now();
            result.longestFrameSeconds = std::max(result.longestFrameSeconds,
                                                  std::chrono::duration<double>(now - frameStart).count());
            result.longestFrameGapSeconds = std::max(result.longestFrameGapSeconds,
                                                     std::chrono::duration<double>(now - lastFrame).count());
            lastFrame = now;
            if (!u.world() || done)
                return;
            ++result.frames;
            if (lastOne) {
                done = true;
                result.seconds = std::chrono::duration<double>(now - start).count();
            } else if ((lastOne = (result.built = builtObjects(*u.world())) >= all)) {
                result.lastObjectSeconds = std::chrono::duration<double>(now - start).count();
            }
        });
        pacer.setWorkWaiting([] { return zk_glib_waiting() > 0; });
        pacer.start(kFrameIntervalMilliseconds);
        while (!done && Clock::now() - start < kBuildTimeout) {
            if (entered != kNoResult && entered != 0)
                return result;
            g_main_context_iteration(context_, TRUE);
        }
        if (const auto asked = objects_->lastModelRequest(); done && asked > start)
            result.lastModelRequestSeconds = std::chrono::duration<double>(asked - start).count();
        return result;
    }

private:
    static constexpr int kNoResult = -1000;
    static constexpr int kFrameIntervalMilliseconds = 1;

    GMainContext* context_ = nullptr;
    std::unique_ptr<quelora::testserver::demo::StaticHttpServer> objects_;
    std::unique_ptr<quelora::testserver::TestServer> server_;
};

} // namespace worldtest
