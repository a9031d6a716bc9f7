#pragma once
// Test doubles for world content objects: a world whose factory makes
// standard and particle emitter objects, whose audio tasks wait for the
// test's frame, which keeps a sound manager, an audio device and a physics
// of the test's choosing, and which records the terrain messages it would
// send; plus temporary folders and the loopback object path.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "engine/terrain/TerrainCell.h"
#include "foundation/ConfigFile.h"
#include "objectpath/ObjectPath.h"
#include "objects/emitters/ParticleEmitterObject.h"
#include "tests/objects/ObjectTestSupport.h"
#include "tests/support/http/HttpTestServer.h"

namespace content_test {

inline std::string makeFolder(const std::string& tag)
{
    const char* base = std::getenv("QUELORA_TEST_TMP");
    std::string root = base && *base ? base : "/tmp";
    ::mkdir(root.c_str(), 0755);
    std::string pattern = root + "/content-" + tag + "-XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// Preferences and the download cache in folders of their own, without
// proxies, for every test program (call before the first preference read).
inline void isolateFromUser()
{
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    static const std::string config = makeFolder("config");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    static const std::string cache = makeFolder("cache");
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    ConfigFile* preferences = ConfigFile::standardConfig();
    preferences->setString("downloader", "curl");
    preferences->setInteger("loaders", 3);
    preferences->setBool("custom_cache_location_enabled", false);
}

class ContentWorld : public objects_test::FakeWorld {
public:
    using FakeWorld::FakeWorld;
    ~ContentWorld() override
    {
        destroyServices();
        runAudioTasks();
    }

    std::shared_ptr<zkobjects::BaseObject> createObjectForType(int type) override
    {
        if (type == zkobjects::OBJECT_TYPE_PARTICLE_EMITTER)
            return std::make_shared<zkobjects::ParticleEmitterObject>(services());
        return FakeWorld::createObjectForType(type);
    }

    // Audio tasks wait for runAudioTasks (the test's frame thread).
    void runOnAudioThread(std::function<void()>&& task) override
    {
        std::lock_guard lock(audioMutex_);
        audioTasks_.push_back(std::move(task));
    }
    size_t runAudioTasks()
    {
        size_t ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(audioMutex_);
                if (audioTasks_.empty())
                    return ran;
                task = std::move(audioTasks_.front());
                audioTasks_.pop_front();
            }
            task();
            ++ran;
        }
    }
    size_t pendingAudioTasks()
    {
        std::lock_guard lock(audioMutex_);
        return audioTasks_.size();
    }
    // Runs what is queued, newest first (work that arrives out of order).
    void runAudioTasksNewestFirst()
    {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(audioMutex_);
            tasks.swap(audioTasks_);
        }
        for (auto it = tasks.rbegin(); it != tasks.rend(); ++it)
            (*it)();
    }
    zkaudio::IAudioDevice* getAudioDevice() const override { return audioDevice; }
    zkaudio::SoundManager* getSoundManager() override { return soundManager; }
    Physics* getPhysics() override { return physics; }
    std::string getWorldName() const override { return worldName; }

    void queryTerrainTile(int tileX, int tileZ, const int* revisions) override
    {
        std::lock_guard lock(terrainMutex_);
        Query query{tileX, tileZ, {}};
        std::copy(revisions, revisions + 16, query.revisions.begin());
        queries_.push_back(query);
    }
    void sendTerrainNode(int tileX, int tileZ, int nodeX, int nodeZ,
                         const zkengine::terrain::TerrainCell* cells) override
    {
        std::lock_guard lock(terrainMutex_);
        SentNode node{tileX, tileZ, nodeX, nodeZ, {}};
        std::copy(cells, cells + 64, node.cells.begin());
        sent_.push_back(node);
    }

    struct Query {
        int tileX, tileZ;
        std::array<int, 16> revisions;
    };
    struct SentNode {
        int tileX, tileZ, nodeX, nodeZ;
        std::array<zkengine::terrain::TerrainCell, 64> cells;
    };
    std::vector<Query> takeQueries()
    {
        std::lock_guard lock(terrainMutex_);
        return std::exchange(queries_, {});
    }
    std::vector<SentNode> takeSentNodes()
    {
        std::lock_guard lock(terrainMutex_);
        return std::exchange(sent_, {});
    }

    zkaudio::IAudioDevice* audioDevice = nullptr;
    zkaudio::SoundManager* soundManager = nullptr;
    Physics* physics = nullptr;
    std::string worldName = "Test World";

private:
    std::mutex audioMutex_;
    std::deque<std::function<void()>> audioTasks_;
    std::mutex terrainMutex_;
    std::vector<Query> queries_;
    std::vector<SentNode> sent_;
};

// Polls the condition for up to 30 s, running the render (and unless told
// otherwise the audio) tasks between polls as the world's frame would.
inline bool waitFor(ContentWorld& world, const std::function<bool()>& condition,
                    const std::function<void()>& frame = {}, bool runAudio = true)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        world.runRenderTasks();
        if (runAudio)
            world.runAudioTasks();
        if (frame)
            frame();
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

} // namespace content_test
