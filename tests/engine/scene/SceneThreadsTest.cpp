// The scene culled and drawn on one thread while others register, move and
// destroy objects, as loader threads do. Run under ThreadSanitizer (and
// AddressSanitizer in the ordinary build): an object drawn after another
// thread freed it, or a data race on the containers, fails the run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/scene/Scene.h"
#include "tests/engine/scene/SceneTestSupport.h"

namespace {

using scenetest::TestObject;

constexpr int kMinFrames = 400;
constexpr long kMinChanges = 20000;
constexpr auto kTimeLimit = std::chrono::seconds(60);
constexpr int kMutators = 3;
constexpr int kObjectsPerMutator = 64;

// Counts live objects so the test can tell that every one was destroyed.
class CountedObject final : public zk::SceneObject, public std::enable_shared_from_this<CountedObject> {
public:
    CountedObject(std::atomic<int>& live, glm::vec3 position) : live_(live), position_(position) { ++live_; }
    ~CountedObject() override
    {
        alive_ = 0;
        --live_;
    }

    glm::vec3 update() override
    {
        EXPECT_EQ(alive_.load(std::memory_order_relaxed), kAlive);
        return position_;
    }
    void render() override
    {
        EXPECT_EQ(alive_.load(std::memory_order_relaxed), kAlive);
        ++renders;
    }
    void renderDesignMode() override { render(); }

    zk::SceneObjectHandle handle;
    std::atomic<int> renders{0};

private:
    static constexpr int kAlive = 0x5ce1e;
    std::atomic<int>& live_;
    std::atomic<int> alive_{kAlive};
    const glm::vec3 position_;
};

TEST(SceneThreads, FramesCullWhileOtherThreadsChangeTheScene)
{
    std::atomic<int> live{0};
    std::atomic<bool> stop{false};
    std::atomic<long> drawn{0};
    std::atomic<long> changes{0};
    int contested = 0; // frames that overlapped changes
    {
        zk::Scene scene;
        const zkmath::Frustum frustum = scenetest::forwardFrustum();

        std::vector<std::thread> mutators;
        for (int t = 0; t < kMutators; ++t) {
            mutators.emplace_back([&, t] {
                std::mt19937 random(unsigned(1234 + t));
                std::uniform_real_distribution<float> coordinate(-20.0f, 20.0f);
                std::uniform_int_distribution<int> layer(0, zk::kSceneLayerCount - 1);
                std::uniform_int_distribution<int> action(0, 9);
                std::vector<std::shared_ptr<CountedObject>> mine(kObjectsPerMutator);
                while (!stop.load()) {
                    const size_t index = size_t(random()) % mine.size();
                    auto& object = mine[index];
                    const int what = action(random);
                    ++changes;
                    if (!object || what < 3) {
                        // A new object replaces (and destroys) the old one.
                        const glm::vec3 position(coordinate(random), coordinate(random), -std::abs(coordinate(random)));
                        object = std::make_shared<CountedObject>(live, position);
                        object->handle = zk::SceneObjectHandle(
                            &scene, scene.add(zk::SceneLayer(layer(random)), object, position, 1.0f, 1e30f, what == 0));
                    } else if (what < 7) {
                        object->handle.update(zk::SceneLayer(layer(random)), {coordinate(random), 0, -5}, 1.0f, 1e30f,
                                              what == 5);
                    } else {
                        object.reset();
                    }
                }
            });
        }

        const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
        // Only frames during which the other threads changed the scene count:
        // frames run before those threads start, or while a busy machine
        // leaves them unscheduled, cull a scene nobody touches.
        for (int frame = 0; contested < kMinFrames || changes.load() < kMinChanges || drawn.load() == 0; ++frame) {
            if (std::chrono::steady_clock::now() > deadline)
                break;
            const long changesBefore = changes.load();
            scene.prepare({0, 0, 0}, 1000.0f, frustum, frame % 7 == 0);
            for (int layer = 0; layer < zk::kSceneLayerCount; ++layer) {
                drawn += long(scene.prepared(zk::SceneLayer(layer)).size());
                scene.renderLayer(zk::SceneLayer(layer), frame % 5 == 0);
            }
            std::vector<std::shared_ptr<zk::SceneObject>> picked;
            scene.getPreparedObjects(picked);
            if (changes.load() != changesBefore)
                ++contested;
        }
        stop = true;
        for (auto& thread : mutators)
            thread.join();
    }
    EXPECT_GE(contested, kMinFrames);
    EXPECT_GT(drawn.load(), 0);
    EXPECT_GE(changes.load(), kMinChanges);
    EXPECT_EQ(live.load(), 0) << "every object was destroyed exactly once";
}

} // namespace
