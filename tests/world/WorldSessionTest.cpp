// The world session's life: a fresh world's state, reset, teardown with
// work still queued, the render-task budget, the view size and cameras.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/camera/Camera.h"
#include "foundation/ConfigFile.h"
#include "objectpath/ObjectPath.h"
#include "objectpath/textures/FileTextureManager.h"
#include "objects/physics/Physics.h"
#include "tests/world/WorldTestSupport.h"
#include "world/WorldSky.h"
#include "world/WorldTaskQueue.h"

namespace {

using worldtest::WorldTest;

// Takes World and WorldTaskQueue through a session: construction, reset, frames and teardown. The
// world tests run on a test device and a recording bridge and check getters and logs. Work given
// to runOnRenderThread waits for the next render, which runs tasks until a time budget is passed,
// and destroying the world runs what is left. The budget tests use fakeClock, whose time moves
// only when code adds to fakeNow. That variable is shared, so a test that counts time sets it
// first.
TEST_F(WorldTest, AFreshWorldStartsFromTheDocumentedState)
{
    // The world takes its size from the bridge while it is made, so the size has to be set before
    // makeWorld.
    gui().view = {640, 480};
    World& w = makeWorld();
    const glm::vec3 direction = w.lightDirection();
    struct Row {
        const char* what;
        double actual;
        double expected;
    };
    // Flags and null checks are turned into 0 or 1 so that one table holds them all. The three
    // light components form a unit vector: (-1, -2.5, 2) divided by its length of about 3.354
    // gives -0.298142, -0.745356 and 0.596285.
    const Row rows[] = {
        {"view width", double(w.viewWidth()), 640},
        {"view height", double(w.viewHeight()), 480},
        {"aspect ratio", w.getDefaultProjection()->getAspectRatio(), 640.0 / 480.0},
        {"custom aspect ratio", w.getCustomProjection()->getAspectRatio(), 640.0 / 480.0},
        {"view distance", w.viewDistance(), 3.0},
        {"target view distance", w.targetViewDistance(), 8.0},
        {"camera mode", double(w.cameraMode()), 0},
        {"walk speed", w.walkSpeed(), 0.3},
        {"run speed", w.runSpeed(), 2.4},
        {"mouse speed", w.mouseSpeed(), 0.1},
        {"avatars visible", double(w.getAvatarsVisible()), 1},
        {"active", double(w.isActive()), 1},
        {"build mode", double(w.buildMode()), 0},
        {"light direction x", direction.x, -0.298142},
        {"light direction y", direction.y, -0.745356},
        {"light direction z", direction.z, 0.596285},
        {"object store", double(w.objectStore() != nullptr), 0},
        {"terrain", double(w.getTerrainObject() != nullptr), 0},
        {"sky", double(w.sky() != nullptr), 0},
        {"skybox", double(w.skybox() != nullptr), 0},
        {"audio device", double(w.getAudioDevice() != nullptr), 0},
        {"custom camera", double(w.getCustomCamera() != nullptr), 0},
        {"own avatar", double(w.getOwnAvatar() != nullptr), 0},
    };
    for (const Row& row : rows)
        EXPECT_NEAR(row.actual, row.expected, 1e-5) << row.what;
    EXPECT_EQ(w.currentCamera()->getPosition(), glm::dvec3(0.0)) << "no frame has placed the camera yet";
    EXPECT_EQ(w.getVisibleName(), "Nowhere");

    w.render();
    EXPECT_NE(w.getAudioDevice(), nullptr) << "the first frame makes the audio device (OpenAL's null output)";
}

TEST_F(WorldTest, AViewWithoutAreaNeverMakesTheProjectionNaN)
{
    // Dividing 0 by 0 would give NaN already in the constructor, before any resize could repair
    // it.
    gui().view = {0, 0};
    World& w = makeWorld();
    // Looks at both the parameters handed to the device and the aspect ratio. The ratio must also
    // be above zero, since zero and negative ratios are finite yet useless for a projection.
    const auto finiteProjection = [&w] {
        const zkdeviceinterface::CameraDescription camera = w.currentCamera()->description();
        for (float parameter : camera.projection.params)
            if (!std::isfinite(parameter))
                return false;
        return std::isfinite(w.getDefaultProjection()->getAspectRatio()) &&
               w.getDefaultProjection()->getAspectRatio() > 0.0;
    };
    EXPECT_EQ(w.viewWidth(), 0);
    EXPECT_TRUE(finiteProjection());
    // Each size would spoil a plain division in its own way: 800/0 is infinite, 0/600 is zero, 0/0
    // is NaN and -5/10 is negative.
    const std::pair<int, int> sizes[] = {{800, 0}, {0, 600}, {0, 0}, {-5, 10}};
    for (const auto& [width, height] : sizes) {
        w.viewResized(width, height);
        EXPECT_TRUE(finiteProjection()) << width << "x" << height;
    }
    w.viewResized(800, 600);
    EXPECT_DOUBLE_EQ(w.getDefaultProjection()->getAspectRatio(), 800.0 / 600.0);
    w.viewResized(0, 0);
    EXPECT_DOUBLE_EQ(w.getDefaultProjection()->getAspectRatio(), 800.0 / 600.0) << "the last aspect ratio stays";
    // A frame has to get through while the view is still empty.
    w.render();
}

TEST_F(WorldTest, ResetClearsTheSettingsSilentlyAndRegistersTheListenersOnce)
{
    World& w = makeWorld();
    auto avatars = std::make_unique<worldtest::RecordingAvatars>(log());
    w.setAvatarManager(std::move(avatars));
    w.worldSettings().set("override_visibility", "50"); // no listener yet
    // This makes the object store, so that the reset below has one to remove.
    w.checkQueries(nullptr);
    ASSERT_NE(w.objectStore(), nullptr);
    w.setViewRotation(30.0f, 40.0f);

    w.reset();
    EXPECT_TRUE(w.worldSettings().getAll().empty());
    EXPECT_EQ(gui().lines(), (std::vector<std::string>{"visibility 0", "debugMenu 1"}))
        << "the clearing fires no listener";
    EXPECT_EQ(w.objectStore(), nullptr);
    EXPECT_EQ(log().count("avatars.clear"), 1u);
    EXPECT_EQ(w.pitch(), 0.0f);
    EXPECT_EQ(w.yaw(), 0.0f);
    EXPECT_FALSE(w.getPhysics()->gravityEnabled());

    w.reset();
    // The bridge is cleared after the second reset, because reset itself sends lines. What remains
    // comes from the one change below, and a listener registered twice would send it twice.
    gui().clear();
    w.worldSettings().set("override_visibility", "0");
    EXPECT_EQ(gui().lines("visibility"), std::vector<std::string>{"visibility 0"}) << "one listener, not two";
}

// Every queued task of both queues runs exactly once during teardown, and
// every part a task may reach still exists when it runs.
TEST_F(WorldTest, TeardownRunsEveryQueuedTaskOnceWhileItsTargetsLive)
{
    device.setProvidesSky(true);
    World& w = makeWorld();
    // Reset registers the listeners. Without it the sky key below would be stored but would make
    // no sky.
    w.reset();
    w.setWorldSettings({{"sky", "1"}});
    ASSERT_NE(w.sky(), nullptr);
    w.checkQueries(nullptr);
    auto tools = std::make_unique<worldtest::RecordingBuildTools>(log());
    w.setBuildTools(std::move(tools));

    struct Counts {
        int render = 0;
        int audio = 0;
        int nested = 0;
        int missingTargets = 0;
    };
    // The tasks share ownership of the counts, so the totals can still be read after the world and
    // its queues are gone.
    auto counts = std::make_shared<Counts>();
    // Asks the world for each part a task may use. It holds the world by reference, so it may be
    // called only while the world is alive, as it is when the queued tasks run during its
    // destruction.
    const auto targetsLive = [&w] {
        return w.getObjectPath() && w.getTextureManager() && w.objectStore() && w.sky() && w.scene() && w.services() &&
               w.getPhysics();
    };
    constexpr int kRenderTasks = 25;
    constexpr int kAudioTasks = 17;
    for (int i = 0; i < kRenderTasks; ++i) {
        // Each of the 25 tasks queues one more on the other queue, so 25 nested runs are expected
        // in addition to the 17 audio tasks.
        w.runOnRenderThread([counts, targetsLive, &w] {
            ++counts->render;
            if (!targetsLive())
                ++counts->missingTargets;
            // A task may queue more work; it runs too.
            w.runOnAudioThread([counts] { ++counts->nested; });
        });
    }
    for (int i = 0; i < kAudioTasks; ++i) {
        w.runOnAudioThread([counts, targetsLive, &w, i] {
            ++counts->audio;
            if (!targetsLive())
                ++counts->missingTargets;
            zk::ObjectData record;
            // Ids 1000 to 1016 are distinct, so no record stands for the same object as another.
            record.id = 1000 + i;
            record.type = 1;
            record.position = glm::dvec3(i, 0.0, 0.0);
            w.eventObject(record); // the store must still be there
        });
    }
    // The settings reload the network session queues at world entry.
    w.runOnRenderThread([&w] { w.reloadWorldSettings(); });
    // A texture somebody keeps past the world releases where it is dropped.
    std::shared_ptr<zk::engine::Texture> kept = w.getTexture("kept.jpg", true, true);

    // This is the smart pointer's reset, which destroys the world, unlike w.reset() above, which
    // only restores its state. From here on w refers to nothing, and only the counts, the log and
    // the device may be read.
    world.reset();
    EXPECT_EQ(counts->render, kRenderTasks);
    EXPECT_EQ(counts->audio, kAudioTasks);
    EXPECT_EQ(counts->nested, kRenderTasks);
    EXPECT_EQ(counts->missingTargets, 0);
    EXPECT_EQ(log().names("tools."), (std::vector<std::string>{"tools.undo", "tools.deselectAll"}))
        << "pending edits are dropped first";
    // The texture has to go before the count, as it may hold the last device object still alive.
    kept.reset();
    EXPECT_EQ(device.live(), 0) << "every device object of the world was released";
}

TEST_F(WorldTest, TeardownWithLoaderThreadsRunning)
{
    World::Options options;
    // The loader threads are asked for here, so the teardown has to stop them while their requests
    // are still open.
    options.startObjectPath = true;
    World& w = makeWorld(options);
    w.reset();
    // Requests to an address nobody answers keep the threads busy.
    w.setWorldSettings({{"objectpath", "http://127.0.0.1:9/"}, {"sky", "0"}});
    // The returned textures are dropped at once, so the test itself holds none of them when the
    // live objects are counted.
    for (int i = 0; i < 20; ++i)
        w.getTexture("t" + std::to_string(i) + ".jpg", true, true);
    w.runOnRenderThread([&w] { w.reloadWorldSettings(); });
    // One frame gives the queued reload its turn, so the world is torn down after a full pass and
    // not before it.
    w.render();
    world.reset();
    EXPECT_EQ(device.live(), 0);
}

// The budget of the render-task queue, with a clock the tasks advance.
std::uint64_t fakeNow = 0;
// The queue is given the address of this function, so the time it reports has to live outside it,
// in fakeNow.
std::uint64_t fakeClock()
{
    return fakeNow;
}

TEST(WorldTaskQueueTest, BudgetTable)
{
    struct Row {
        const char* what;
        std::vector<int> taskMilliseconds;
        size_t expectedRan;
    };
    // The time is checked after each task, and the batch ends once more than 10 ms have passed.
    // With tasks of 2 ms the fifth reaches 10, which is still allowed, and the sixth reaches 12
    // and ends it. With 5, 5 and 1 the third brings the total to 11, so all three run.
    const Row rows[] = {
        {"one long task: it runs, the next waits", {50, 1}, 1},
        {"short tasks: until more than 10 ms passed", {2, 2, 2, 2, 2, 2, 2, 2}, 6},
        {"exactly 10 ms is within the budget", {5, 5, 1}, 3},
        {"an empty queue", {}, 0},
    };
    for (const Row& row : rows) {
        zk::WorldTaskQueue queue(&fakeClock);
        // Starting at 1000 shows that the budget is measured from the start of the batch and not
        // from zero.
        fakeNow = 1000;
        for (int milliseconds : row.taskMilliseconds)
            queue.runOnRenderThread([milliseconds] { fakeNow += static_cast<std::uint64_t>(milliseconds); });
        EXPECT_EQ(queue.runTasks(), row.expectedRan) << row.what;
        // What did not run must still be queued: of the eight short tasks six run and two stay.
        EXPECT_EQ(queue.size(), row.taskMilliseconds.size() - row.expectedRan) << row.what;
    }
}

TEST(WorldTaskQueueTest, TasksQueuedWhileRunningRunWithinTheBudgetEvenWhenDraining)
{
    zk::WorldTaskQueue queue(&fakeClock);
    fakeNow = 0;
    int ran = 0;
    // A task that queues itself again for ever must not hold the frame, nor
    // the teardown's drain.
    std::function<void()> again = [&] {
        ++ran;
        fakeNow += 1;
        queue.runOnRenderThread(again);
    };
    queue.runOnRenderThread(again);
    // At 1 ms a task, ten runs use exactly 10 ms and the eleventh passes the budget. The copy it
    // queued is the one left over.
    EXPECT_EQ(queue.runTasks(), 11u);
    EXPECT_EQ(ran, 11);
    EXPECT_EQ(queue.size(), 1u);
    // Two passes of eleven tasks each. The argument limits how often the drain starts over, which
    // is what ends it here, as the queue never becomes empty.
    EXPECT_EQ(queue.drain(2), 22u);
    EXPECT_EQ(queue.size(), 1u);

    // Closed: tasks run where they are handed in.
    int inline_ = 0;
    // The trailing underscore in the counter's name is needed because inline is a keyword.
    queue.close();
    queue.runOnRenderThread([&] { ++inline_; });
    EXPECT_EQ(inline_, 1);
}

TEST(WorldTaskQueueTest, DrainRunsEveryTaskWhateverTheTime)
{
    zk::WorldTaskQueue queue(&fakeClock);
    fakeNow = 0;
    // Tasks already waiting when a drain begins are not held to the budget: five of 50 ms take 250
    // ms and still go in one pass, where runTasks would stop after the first.
    for (int i = 0; i < 5; ++i)
        queue.runOnRenderThread([] { fakeNow += 50; });
    EXPECT_EQ(queue.drain(1), 5u);
    EXPECT_EQ(queue.size(), 0u);
}

TEST(WorldTaskQueueTest, AFailingTaskIsReportedAndTheBatchGoesOn)
{
    zk::WorldTaskQueue queue(&fakeClock);
    int ran = 0;
    // The exception must not leave runTasks. The failing task counts as run, so the result is 2,
    // and the clock stands still, so the budget plays no part.
    queue.runOnRenderThread([] { throw std::runtime_error("broken"); });
    queue.runOnRenderThread([&] { ++ran; });
    testing::internal::CaptureStderr();
    EXPECT_EQ(queue.runTasks(), 2u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("broken"), std::string::npos);
    EXPECT_EQ(ran, 1);
}

TEST_F(WorldTest, RenderTasksRunAtTheStartOfTheNextFrameWithinTheBudget)
{
    World::Options options = quietOptions();
    options.taskClock = &fakeClock;
    World& w = makeWorld(options);
    fakeNow = 0;
    std::vector<int> order;
    // This task uses 50 ms and so ends the first frame's batch alone. The other two cost no time
    // and share the second frame.
    w.runOnRenderThread([&] {
        order.push_back(1);
        fakeNow += 50;
    });
    w.runOnRenderThread([&] { order.push_back(2); });
    // The overload with a function and a data pointer keeps its place in the same queue. The
    // vector it points to must live until the task has run.
    w.runOnRenderThread([](void* data) { static_cast<std::vector<int>*>(data)->push_back(3); }, &order);
    w.render();
    EXPECT_EQ(order, std::vector<int>{1});
    w.render();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // Inactive, a frame holds every window as long: the same budget.
    w.setActive(false);
    // One task a frame takes the queue from 5 to 4 to 3. The three left run at teardown, after
    // this body has ended, and can do so because they touch only the global fakeNow.
    for (int i = 0; i < 5; ++i)
        w.runOnRenderThread([&] { fakeNow += 50; });
    w.render();
    EXPECT_EQ(w.queuedRenderTasks(), 4u);
    w.render();
    EXPECT_EQ(w.queuedRenderTasks(), 3u);
}

TEST(WorldTaskQueueTest, AMarkTellsWhenEveryTaskQueuedBeforeItHasRun)
{
    zk::WorldTaskQueue queue(&fakeClock);
    fakeNow = 0;
    EXPECT_TRUE(queue.ranThrough(queue.queuedSoFar())) << "nothing queued";
    for (int i = 0; i < 2; ++i)
        queue.runOnRenderThread([] { fakeNow += 50; });
    // The mark covers the two tasks queued so far and not the empty one added next. Each 50 ms
    // task fills a batch, so the mark is reached only after the second batch, while a mark taken
    // at the end still waits for the empty task.
    const std::uint64_t mark = queue.queuedSoFar();
    queue.runOnRenderThread([] {});
    EXPECT_EQ(queue.runTasks(), 1u);
    EXPECT_FALSE(queue.ranThrough(mark));
    EXPECT_EQ(queue.runTasks(), 1u) << "the budget ends the batch";
    EXPECT_TRUE(queue.ranThrough(mark)) << "a task queued after the mark may still wait";
    EXPECT_FALSE(queue.ranThrough(queue.queuedSoFar()));
}

// After how many more frames a world's content has settled for good (it
// stays settled through every later frame up to kFrames); -1 when it is
// not settled after kFrames.
int framesUntilSettled(World& w)
{
    // Must stay above the largest settling time in the table below, 2 + World::kSettledFrames, or
    // that row would read as -1.
    constexpr int kFrames = 10;
    // Holds the frame at which the present settled stretch began. If the world settles at frame 3,
    // becomes unsettled at 7 and settles again at 8, the result is 8. Zero means it was settled
    // before the first frame and stayed so.
    int since = w.contentSettled() ? 0 : -1;
    for (int frames = 1; frames <= kFrames; ++frames) {
        w.render();
        if (!w.contentSettled())
            since = -1;
        else if (since < 0)
            since = frames;
    }
    return since;
}

// A task that takes more than a frame's budget and queues itself again
// while `going`.
struct EveryFrame {
    World* world;
    // Read each time the task runs, so the flag must outlive the world's queue.
    const bool* going;
    void operator()() const
    {
        // One millisecond over the budget, so the copy queued below has to wait for the next
        // frame.
        fakeNow += zk::WorldTaskQueue::kBudgetMilliseconds + 1;
        if (*going)
            world->runOnRenderThread(EveryFrame{world, going});
    }
};

TEST_F(WorldTest, ContentSettlesOnceFramesBeginWithNothingOnItsWayIn)
{
    bool going = true;
    struct Row {
        const char* what;
        std::function<void(World&)> setUp;
        int frames; // until settled; -1: never
    };
    // Each task takes more than the frame's budget, so that a frame runs one.
    const auto overBudget = [] { fakeNow += zk::WorldTaskQueue::kBudgetMilliseconds + 1; };
    const Row rows[] = {
        {"nothing asked for", [](World&) {}, 0},
        {"a task queueing itself every frame, as a light letting go of its object",
         [&](World& w) {
             // There is a task waiting after each frame, yet the world must stay settled: a task
             // that only renews itself is not content on its way in.
             w.runOnRenderThread(EveryFrame{&w, &going});
         },
         0},
        {"three uploads, one a frame",
         [&](World& w) {
             // One upload runs in each frame, the third in frame 3, and the count of settled
             // frames starts with that one.
             for (int i = 0; i < 3; ++i)
                 w.runOnRenderThread(overBudget);
         },
         2 + World::kSettledFrames},
        {"an object from the server, made in the next frame", [](World& w) { w.runOnAudioThread([] {}); },
         1 + World::kSettledFrames},
        {"a texture whose file never comes (the object path is not started)",
         [](World& w) {
             // The request stays open for as long as the world lives, so the world never settles.
             w.getObjectPath()->downloadTexture(
                 "wood.jpg", [](bool, const std::string&) {}, true, false, -1);
         },
         -1},
    };
    for (const Row& row : rows) {
        World::Options options = quietOptions();
        options.taskClock = &fakeClock;
        World& w = makeWorld(options);
        fakeNow = 0;
        going = true;
        // The world must be settled before the row acts, so that the frames counted afterwards
        // come from the row alone.
        ASSERT_GE(framesUntilSettled(w), 0) << "a fresh world settles";
        row.setUp(w);
        EXPECT_EQ(framesUntilSettled(w), row.frames) << row.what;
        // The copy still waiting runs once more during the teardown and then queues nothing.
        going = false;
        world.reset();
    }
}

TEST_F(WorldTest, CamerasFollowTheModeAndTheCustomCameraIsKeptSafely)
{
    World& w = makeWorld();
    w.setCameraMode(World::CAMERA_CUSTOM);
    // No custom camera has been set, so this is the fallback, which is compared with the
    // first-person camera next.
    const zk::engine::Camera* firstPerson = w.currentCamera();
    w.setCameraMode(World::CAMERA_FIRST_PERSON);
    EXPECT_EQ(w.currentCamera(), firstPerson) << "mode 3 without a custom camera is the first-person camera";
    w.setCameraMode(World::CAMERA_BEHIND);
    EXPECT_NE(w.currentCamera(), firstPerson);

    // Ownership passes to the world with the true below, so the test must not delete this camera.
    auto* custom = new zk::engine::FirstPersonCamera(w.getCustomProjection());
    w.setCustomCamera(custom, true);
    EXPECT_EQ(w.cameraMode(), World::CAMERA_CUSTOM);
    EXPECT_EQ(w.currentCamera(), custom);
    // The same camera again (an action repeating itself) stays usable.
    w.setCustomCamera(custom, true);
    EXPECT_EQ(w.currentCamera(), custom);
    w.render();
    // A borrowed camera replaces the owned one, which goes.
    zk::engine::FirstPersonCamera borrowed(w.getCustomProjection());
    // The world deletes the camera it owned, so custom must not be used after this line. The
    // borrowed one is a local and must not be deleted by the world.
    w.setCustomCamera(&borrowed, false);
    EXPECT_EQ(w.currentCamera(), &borrowed);
    w.render();
    // Takes the place of the borrowed camera, which goes out of scope at the end of the test,
    // before the fixture tears the world down.
    w.setCustomCamera(new zk::engine::FirstPersonCamera(w.getCustomProjection()), true);
    // The owned one is deleted with the world (the leak checker watches).
}

TEST_F(WorldTest, ObjectsReachTheWorldThroughItsServices)
{
    World::Options options = quietOptions();
    options.clocks = worldtest::ManualClock::clocks();
    World& w = makeWorld(options);
    zk::UserContext* first = w.getUserContext(7);
    // A context is made once for each user id and kept, so pointers to it can be compared.
    EXPECT_EQ(w.getUserContext(7), first);
    EXPECT_NE(w.getUserContext(8), first);
    EXPECT_EQ(w.getObjectFactory(), &w);
    EXPECT_EQ(w.getGraphicsDevice(), &device);
    EXPECT_NE(w.renderTaskQueue(), nullptr);
    EXPECT_NE(w.getTaskScheduler(), nullptr);
    w.setCameraMode(World::CAMERA_FACING);
    w.setViewYaw(30.0f);
    EXPECT_FLOAT_EQ(w.getViewRotation(), 210.0f) << "facing the avatar adds half a turn";
    w.warpAvatar(glm::vec3(4.0f, 1.0f, -3.0f));
    // The warp shows in the view position only after frames with time between them, and the manual
    // clock moves only by the step added here.
    for (int frame = 0; frame < 3; ++frame) {
        worldtest::ManualClock::seconds += 0.05;
        w.render();
    }
    EXPECT_NEAR(w.getViewPosition().x, 4.0, 1e-3);
    EXPECT_NEAR(w.getViewPosition().z, -3.0, 1e-3);
    w.debugWriteObjects();
}

} // namespace
