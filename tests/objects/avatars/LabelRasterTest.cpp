// When avatar labels are rasterised: only for avatars in view and within
// the view distance, once for the text they show when drawn, off the frame
// thread; a drawing of a text no longer asked for is dropped, and an avatar
// may go with its label's drawing under way. Through the avatar manager,
// the real label texture code and the recording device.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "engine/mesh/PlaceHolderMesh.h"
#include "objects/StandardObjectServices.h"
#include "objects/avatars/AvatarManager.h"
#include "objects/labels/LabelRasteriser.h"
#include "objects/labels/TextObject.h"
#include "tests/engine/md5/ModelTestSupport.h"
#include "tests/objects/avatars/AvatarManagerFixture.h"
#include "tests/objects/avatars/AvatarTestSupport.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

constexpr float kViewDistance = 50.0f;
constexpr double kSettleMilliseconds = 600.0; // past a move's 500 ms
// The camera stands at the origin looking down -z.
const glm::vec3 kInView(0.0f, 0.0f, -10.0f);
const glm::vec3 kBehind(0.0f, 0.0f, 10.0f);
const glm::vec3 kBeyondTheViewDistance(0.0f, 0.0f, -2.0f * kViewDistance);

zkmath::Frustum viewFrustum()
{
    const glm::mat4 projection = glm::perspective(glm::radians(60.0f), 4.0f / 3.0f, 0.1f, kViewDistance);
    const glm::mat4 view = glm::lookAt(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 both = projection * view;
    return zkmath::Frustum(glm::value_ptr(both));
}

// Holds the rasteriser's thread in a request of its own until released,
// so that what the test asks meanwhile waits in its queue.
class HeldRasteriser {
public:
    explicit HeldRasteriser(zkobjects::LabelRasteriser& rasteriser)
    {
        auto reached = std::make_shared<std::promise<void>>();
        std::future<void> inside = reached->get_future();
        zkobjects::LabelRasteriser::Request hold;
        hold.wanted = [reached, released = released_.get_future().share()] {
            reached->set_value();
            released.wait();
            return false;
        };
        rasteriser.rasterise(std::move(hold));
        inside.wait();
    }
    ~HeldRasteriser() { released_.set_value(); }
    HeldRasteriser(const HeldRasteriser&) = delete;
    HeldRasteriser& operator=(const HeldRasteriser&) = delete;

private:
    std::promise<void> released_;
};

class LabelRasterTest : public avatars_test::AvatarManagerFixture {
protected:
    LabelRasterTest() { frustum = viewFrustum(); }

    void add(int session, const std::string& name, const glm::vec3& where)
    {
        manager->avatarAdd(session, name, 0, where, glm::vec3(0.0f), 100 + session, "", "");
    }
    std::optional<std::string> label(int session) const
    {
        const auto drawn = object(session)->nameLabel();
        return drawn ? std::optional<std::string>(drawn->text()) : std::nullopt;
    }
};

struct PlaceCase {
    const char* name;
    glm::vec3 arrives;
    std::vector<std::string> renamed; // shown names, before any frame
    std::optional<glm::vec3> movesTo; // after the first frames
    std::uint64_t rasterised;
    std::optional<std::string> label;
};

class LabelPlaceTest : public LabelRasterTest, public testing::WithParamInterface<PlaceCase> {};

TEST_P(LabelPlaceTest, RasterisedOnceForTheFormShownWhenDrawn)
{
    const PlaceCase& c = GetParam();
    add(1, "Andy", c.arrives);
    for (const std::string& shown : c.renamed)
        object(1)->showName(shown);
    for (int i = 0; i < 3; ++i)
        frame();
    if (c.movesTo) {
        EXPECT_EQ(rasteriser().rasterised(), 0u) << "nothing before it comes into view";
        manager->avatarChange(1, 0, *c.movesTo, glm::vec3(0.0f));
        frame(kSettleMilliseconds);
        for (int i = 0; i < 3; ++i)
            frame();
    }
    EXPECT_EQ(rasteriser().rasterised(), c.rasterised);
    EXPECT_EQ(label(1), c.label);
}

INSTANTIATE_TEST_SUITE_P(
    Places, LabelPlaceTest,
    testing::Values(PlaceCase{"OutOfView", kBehind, {}, std::nullopt, 0, std::nullopt},
                    PlaceCase{"BeyondTheViewDistance", kBeyondTheViewDistance, {}, std::nullopt, 0, std::nullopt},
                    PlaceCase{"InView", kInView, {}, std::nullopt, 1, "Andy"},
                    PlaceCase{"BroughtIntoView", kBehind, {}, kInView, 1, "Andy"},
                    PlaceCase{"BroughtWithinTheViewDistance", kBeyondTheViewDistance, {}, kInView, 1, "Andy"},
                    PlaceCase{
                        "RenamedTwiceBeforeDrawn", kInView, {"Andy (#101)", "Andy (#7)"}, std::nullopt, 1, "Andy (#7)"},
                    PlaceCase{"RenamedOutOfViewThenBroughtIn", kBehind, {"Andy (#101)", "Andy"}, kInView, 1, "Andy"}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

// A crowd arrives and is renamed as its names are judged: only those in
// view are drawn, each once.
TEST_F(LabelRasterTest, ACrowdCostsOneDrawingPerAvatarInView)
{
    constexpr int kCrowd = 200;
    for (int i = 0; i < kCrowd; ++i)
        add(i, "guest" + std::to_string(i), i % 2 ? kBehind : kInView);
    for (int i = 0; i < kCrowd; ++i)
        object(i)->showName("guest" + std::to_string(i) + " (#" + std::to_string(100 + i) + ")");
    EXPECT_EQ(rasteriser().rasterised(), 0u) << "arrivals and renames draw nothing";
    frame();
    frame();
    EXPECT_EQ(rasteriser().rasterised(), std::uint64_t(kCrowd / 2));
    EXPECT_EQ(label(0), "guest0 (#100)");
    EXPECT_EQ(label(1), std::nullopt);
}

// The request of an old form is still queued when the name changes: it is
// never drawn.
TEST_F(LabelRasterTest, AFormReplacedWhileQueuedIsNeverDrawn)
{
    add(1, "Andy", kInView);
    {
        HeldRasteriser held(rasteriser());
        drawAvatars(); // asks for "Andy"
        object(1)->showName("Andy (#101)");
        drawAvatars(); // asks for the new form
    }
    rasteriser().waitIdle();
    world.runRenderTasks();
    EXPECT_EQ(rasteriser().rasterised(), 1u);
    EXPECT_EQ(label(1), "Andy (#101)");
}

// The old form's drawing is done and on its way to the frame when the name
// changes: it never shows, and the new form is drawn at the next frame.
// A return to a form whose drawing was dropped asks for it again.
TEST_F(LabelRasterTest, AStaleDrawingIsDiscarded)
{
    add(1, "Andy", kInView);
    drawAvatars();
    rasteriser().waitIdle(); // "Andy" drawn, its swap queued
    object(1)->showName("Andy (#101)");
    world.runRenderTasks();
    EXPECT_EQ(label(1), std::nullopt) << "the stale drawing is dropped";
    drawAvatars();
    rasteriser().waitIdle();
    object(1)->showName("Andy");
    world.runRenderTasks();
    EXPECT_EQ(label(1), std::nullopt) << "nor does a form asked for before the newest";
    frame();
    frame();
    EXPECT_EQ(label(1), "Andy");
    EXPECT_EQ(rasteriser().rasterised(), 3u);

    // Drawn labels are replaced only by the newest form.
    object(1)->showName("Andy (#101)");
    drawAvatars();
    rasteriser().waitIdle();
    object(1)->showName("Andy (#7)");
    world.runRenderTasks();
    EXPECT_EQ(label(1), "Andy") << "the previous form stays until the newest is in";
    frame();
    frame();
    EXPECT_EQ(label(1), "Andy (#7)");
}

TEST_F(LabelRasterTest, AnAvatarMayGoWithItsLabelBeingDrawn)
{
    add(1, "Andy", kInView);
    add(2, "Bea", kInView);
    frame();
    const int live = device.live();
    {
        // Queued when it goes: never drawn.
        HeldRasteriser held(rasteriser());
        object(1)->showName("Andy (#101)");
        drawAvatars();
        manager->avatarDelete(1);
    }
    rasteriser().waitIdle();
    // Drawn when it goes: dropped on the frame thread.
    object(2)->showName("Bea (#102)");
    drawAvatars();
    rasteriser().waitIdle();
    manager->avatarDelete(2);
    world.runRenderTasks();
    EXPECT_EQ(rasteriser().rasterised(), 3u);
    EXPECT_EQ(device.live(), live - 4) << "both labels' texture and rectangle freed";
}

// The own avatar's labels may outlive the world: with the world gone,
// nothing is drawn and nothing waits.
TEST_F(LabelRasterTest, ALabelOutlivingItsWorldDrawsNothing)
{
    const auto own = manager->createAvatarObject(0, "me", 0);
    manager.reset();
    world.destroyServices();
    own->showName("me (#1)");
    own->render();
    own->renderName();
    EXPECT_EQ(own->nameLabel(), nullptr);
}

// Chat lines: a line said out of view that expires before its avatar
// comes into view is never drawn; one in view is drawn once.
TEST_F(LabelRasterTest, ChatLinesAreDrawnOnlyWhenShown)
{
    add(1, "Andy", kBehind);
    add(2, "Bea", kInView);
    frame();
    const std::uint64_t names = rasteriser().rasterised();
    manager->avatarChat(1, "unseen", false);
    manager->avatarChat(2, "first", false);
    manager->avatarChat(2, "seen", false);
    frame();
    frame();
    EXPECT_EQ(rasteriser().rasterised(), names + 1);
    ASSERT_NE(object(2)->chatBubble(), nullptr);
    EXPECT_EQ(object(2)->chatBubble()->text(), "seen");
    clock.step(zkobjects::AvatarObject::kChatMilliseconds);
    manager->avatarChange(1, 0, kInView, glm::vec3(0.0f));
    frame(kSettleMilliseconds);
    frame();
    EXPECT_EQ(object(1)->chatBubble(), nullptr);
    EXPECT_EQ(object(2)->chatBubble(), nullptr);
    EXPECT_EQ(rasteriser().rasterised(), names + 2) << "only Andy's name, now in view";
}

// Names change on the main thread while frames draw on another and the
// rasteriser draws on its own: the label ends with the last name, each
// drawing swapped in whole.
TEST_F(LabelRasterTest, RenamesWhileFramesDraw)
{
    constexpr int kRenames = 300;
    add(1, "Andy", kInView);
    std::atomic<bool> done{false};
    std::thread frames([&] {
        while (!done.load()) {
            drawAvatars();
            world.runRenderTasks();
            if (const auto drawn = object(1)->nameLabel()) {
                EXPECT_EQ(drawn->text().rfind("Andy", 0), 0u);
            }
        }
    });
    for (int i = 0; i < kRenames; ++i)
        object(1)->showName("Andy (#" + std::to_string(i) + ")");
    done = true;
    frames.join();
    frame();
    frame();
    EXPECT_EQ(label(1), "Andy (#" + std::to_string(kRenames - 1) + ")");
    EXPECT_LE(rasteriser().rasterised(), std::uint64_t(kRenames + 1));
}

} // namespace
