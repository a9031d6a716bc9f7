// The object services' own behaviour: meshes freed on the frame thread in
// order, the teleport move of the avatar, camera changes handed to the
// frame thread, sign textures loaded there.

#include <gtest/gtest.h>

#include <glm/gtc/constants.hpp>

#include "engine/camera/Camera.h"
#include "objectpath/textures/SignTexture.h"
#include "tests/objects/ObjectTestSupport.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using objects_test::FakeWorld;
using objects_test::RecordingMesh;

// Drives the object services through a FakeWorld, whose queue holds render tasks until the test
// calls runRenderTasks(). The mesh and camera cases look at the state twice, straight after the
// service call and again once the queue has run, so work done too early fails as surely as work
// never done. The teleport case needs no queue run, because the move reaches the world before
// moveTo() returns.
TEST(ObjectServices, MeshesAreFreedOnTheFrameThreadInOrder)
{
    FakeWorld world;
    std::vector<int> order;
    struct OrderedMesh : RecordingMesh {
        OrderedMesh(std::vector<int>& order, int n) : order_(order), n_(n) {}
        ~OrderedMesh() override { order_.push_back(n_); }
        std::vector<int>& order_;
        int n_;
    };
    // A null mesh must not leave an empty task behind.
    world.services()->deleteMeshOnRenderThread(nullptr);
    EXPECT_EQ(world.queue().size(), 0u);
    world.services()->deleteMeshOnRenderThread(std::make_unique<OrderedMesh>(order, 1));
    world.services()->deleteMeshOnRenderThread(std::make_unique<OrderedMesh>(order, 2));
    EXPECT_TRUE(order.empty()) << "still alive when the call returns";
    // The queue has to run inside the test: order is declared after world and dies before it, so a
    // mesh freed by the world's destructor would write to a dead vector.
    world.runRenderTasks();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

struct MoveCase {
    glm::vec3 position;
    float yaw;
    bool relative;
    glm::vec3 feet;
};

TEST(ObjectServices, MoveToTakesFeetPositions)
{
    FakeWorld world;
    world.viewPosition = glm::dvec3(10.0, 2.175, -3.0);
    // The view is at y 2.175 and the feet are expected at 2.0, so 0.175 comes off. The second case
    // adds its offset to that: 2.175 - 0.175 + 0.5 = 2.5. The absolute case takes y 10 unchanged.
    // FakeWorld records the warp without moving viewPosition, so the cases don't build on each
    // other.
    const MoveCase cases[] = {
        {{0, 0, 0}, 45.0f, true, {10.0f, 2.0f, -3.0f}},
        {{1, 0.5f, 0}, 90.0f, true, {11.0f, 2.5f, -3.0f}},
        {{0, 10, 0}, 180.0f, false, {0.0f, 10.0f, 0.0f}},
    };
    for (const MoveCase& c : cases) {
        world.services()->moveTo(c.position, c.yaw, c.relative);
        EXPECT_NEAR(world.warpedTo.x, c.feet.x, 1e-5f);
        EXPECT_NEAR(world.warpedTo.y, c.feet.y, 1e-5f);
        EXPECT_NEAR(world.warpedTo.z, c.feet.z, 1e-5f);
        EXPECT_EQ(world.viewYaw, c.yaw);
    }
    // The world reports degrees and the services answer in radians.
    world.setViewRotation(180.0f);
    EXPECT_FLOAT_EQ(world.services()->getViewRotation(), glm::pi<float>());
}

struct StillCamera : zk::engine::Camera {
    StillCamera() : Camera(nullptr) {}
    glm::dvec3 getPosition() const override { return glm::dvec3(0.0); }
};

TEST(ObjectServices, CameraChangesWaitForTheFrameThread)
{
    FakeWorld world;
    world.services()->setCameraMode(2);
    world.services()->setCustomCamera(std::make_unique<StillCamera>());
    EXPECT_EQ(world.cameraMode, 0);
    EXPECT_EQ(world.customCamera, nullptr);
    world.runRenderTasks();
    // Mode 2 was queued first and is overwritten when the custom camera task sets 3. Tasks run in
    // the wrong order would end on 2.
    EXPECT_EQ(world.cameraMode, 3);
    EXPECT_NE(world.customCamera, nullptr);
    // A camera handed over but never taken is freed with the task.
    world.services()->setCustomCamera(std::make_unique<StillCamera>());
}

TEST(ObjectServices, SignTexturesLoadOnTheFrameThread)
{
    // Declared before the world so that it outlives it; the world's destructor still runs queued
    // tasks.
    zktest::RecordingDevice device;
    FakeWorld world(&device);
    const unsigned char white[4] = {255, 255, 255, 255};
    const unsigned char blue[4] = {0, 0, 192, 255};
    const zk::texture::SignDescription sign(&device, "Welcome", white, blue, 0, 5, 5, false, true, false);
    for (bool anyThread : {false, true}) {
        device.caps().set(zkdeviceinterface::DeviceCaps::ANY_THREAD_TEXTURES, anyThread);
        // Counted afresh in each pass, so only the tasks added by the two calls below are
        // compared.
        const size_t before = world.queue().size();
        auto first = world.services()->getSignTexture(sign);
        auto second = world.services()->getSignTexture(sign);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first, second) << "one cached sign";
        EXPECT_EQ(world.queue().size() - before, anyThread ? 0u : 2u) << "one load per call without any-thread uploads";
        world.runRenderTasks();
    }
}

} // namespace

// Fontconfig and pango keep their caches for the life of the process.
extern "C" const char* quelora_program_leak_suppressions()
{
    // LeakSanitizer's suppression format, one pattern per line; a leak is ignored when a function,
    // source file or library name in its allocation stack contains the pattern.
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\n";
}
