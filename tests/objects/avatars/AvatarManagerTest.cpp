// The avatar manager: avatars added, moved (interpolated over 500 ms from
// where they are drawn, turning the shorter way), changed, chatting and
// removed; what leaves is freed through the render-task queue; the world's
// adapters; and hostile reports held within bounds.

#include "foundation/names/Badges.h"
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "engine/mesh/PlaceHolderMesh.h"
#include "objectpath/textures/SignTexture.h"
#include "objects/avatars/AvatarList.h"
#include "objects/avatars/AvatarManager.h"
#include "objects/avatars/AvatarWorldAdapter.h"
#include "objects/avatars/RwxAvatarObject.h"
#include "objects/labels/LabelPlates.h"
#include "objects/labels/LabelRasteriser.h"
#include "objects/labels/TextObject.h"
#include "tests/engine/md5/ModelTestSupport.h"
#include "tests/objects/avatars/AvatarManagerFixture.h"
#include "tests/objects/avatars/AvatarTestSupport.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using zk::AvatarManager;

// Positions and yaws are float results of interpolation, so they are compared with this slack and
// not for equality.
constexpr float kTolerance = 1e-4f;

// Both helpers dereference object(session), which is null for an absent session, so ask only about
// avatars that are present.
class AvatarManagerTest : public avatars_test::AvatarManagerFixture {
protected:
    // The avatar's feet and yaw as drawn.
    glm::vec3 feet(int session) const { return glm::vec3(object(session)->position()); }
    // The object is turned by 180 minus the yaw, so the same subtraction gives the yaw back: a
    // stored turn of 135 reads as 45. The result is not brought into 0 to 360.
    float yaw(int session) const
    {
        zkobjects::BaseObject::ObjectData data;
        object(session)->getObjectData(&data);
        return 180.0f - data.rotationAxis.y;
    }
};

// The labels show the names as the session's names do, and follow them:
// a look-alike's arrival numbers both, and they stay numbered after he
// leaves (his lines may still be read); each label replaced is freed like
// any other, and only the labels whose name shows otherwise are replaced.
TEST_F(AvatarManagerTest, LabelsFollowHowTheNamesShow)
{
    // The test and the manager share this one registry. Each arrival is entered here first and
    // then added to the manager under the same session and user number, 100 + session, which is
    // why session 1 shows as #101.
    const auto names = std::make_shared<zk::ShownNames>();
    manager->setShownNames(names);
    const auto arrive = [&](int session, const std::string& name) {
        names->enterWorld(session, 100 + session, name);
        manager->avatarAdd(session, name, 0, glm::vec3(0.0f), glm::vec3(0.0f), 100 + session, "", "");
    };
    // As drawn in the next frame.
    const auto label = [&](int session) {
        // The label is null until a frame has rasterised it and swapped it in; "(none)" then fails
        // the comparison readably where a null dereference would crash.
        const auto drawn = object(session)->nameLabel();
        return drawn ? zk::plainShown(drawn->text()) : std::string("(none)");
    };
    arrive(1, "alice");
    arrive(2, "bob");
    frame(16.0);
    EXPECT_EQ(label(1), "alice");
    // The baseline with two labelled avatars. Once the third has come and gone, and alice's label
    // has been replaced, the count must be back at this number.
    const int live = device.live();
    // U+200B is a zero-width space, so this name would look exactly like alice if it were drawn as
    // it stands.
    arrive(3, "al\u200Bice");
    frame(16.0);
    EXPECT_EQ(label(1), "alice (#101)");
    EXPECT_EQ(label(2), "bob");
    EXPECT_EQ(label(3), "al<U+200B>ice (#103)");
    // The frame draws the labels as they are now, not the ones before, each
    // once (also after a pass whose names were not drawn).
    manager->renderAll(frustum);
    // Clearing the log here leaves only the calls of the next pass to be counted.
    device.log().clear();
    drawAvatars();
    for (const int session : {1, 2, 3}) {
        // The arguments of setTexture must begin with this label. The comma closes it, so a label
        // ending in 1 does not also match one ending in 12.
        const std::string texture = zktest::objectLabel(object(session)->nameLabel()->texture()->get()) + ",";
        int drawn = 0;
        for (const zktest::RecordedCall& call : device.log().calls())
            drawn += call.name == "setTexture" && call.args.rfind(texture, 0) == 0 ? 1 : 0;
        EXPECT_EQ(drawn, 1) << "session " << session;
    }
    manager->avatarDelete(3);
    names->leaveWorld(3);
    frame(16.0);
    EXPECT_EQ(label(1), "alice (#101)");
    // Replaced labels are freed by render tasks, so the queue gets one more run before the live
    // objects are counted.
    frame(16.0);
    EXPECT_EQ(device.live(), live) << "the labels replaced are freed";
    // A plain pointer, used only to compare identity: a shared one would keep bob's label alive
    // from the test's side.
    const zkobjects::TextObject* bobsLabel = object(2)->nameLabel().get();
    arrive(5, "carol");
    frame(16.0);
    EXPECT_EQ(object(2)->nameLabel().get(), bobsLabel) << "bob's label stays as it was";
    // The first letter is the Cyrillic U+0430, which looks like a Latin a but is a different
    // character.
    arrive(4, "\u0430lice");
    frame(16.0);
    EXPECT_EQ(label(4), "\u0430lice (#104)") << "mixed scripts, and alike alice";
    // Remade from a new avatar list, an avatar keeps its shown name.
    manager->reloadAvatarObjects();
    frame(16.0);
    EXPECT_EQ(label(1), "alice (#101)");
    EXPECT_EQ(label(4), "\u0430lice (#104)");
}

TEST_F(AvatarManagerTest, TwoAvatarsAddedMovedAndRemoved)
{
    manager->avatarAdd(1, "Andy", 0, glm::vec3(0.0f), glm::vec3(0.0f), 101, "a", "b");
    manager->avatarAdd(2, "Bea", 0, glm::vec3(10.0f, 0.0f, 0.0f), glm::vec3(0.0f), 102, "", "");
    EXPECT_EQ(manager->avatarCount(), 2u);
    EXPECT_EQ(manager->getUserId(2), 102);
    EXPECT_EQ(manager->getUserId(3), 0) << "not present";
    // Taken after both avatars are added, so the difference below is what the first frame creates.
    const int created = device.created(zktest::ObjectKind::Texture) + device.created(zktest::ObjectKind::Buffer);
    frame(16.0);
    EXPECT_EQ(object(1)->model(), "../avatars/cy.rwx") << "no list: the default avatar";
    // The 5 is two labels at two objects each, plus one for the placeholder, which both avatars
    // share.
    EXPECT_EQ(device.created(zktest::ObjectKind::Texture) + device.created(zktest::ObjectKind::Buffer),
              created + 5 + zkobjects::LabelPlates::kDeviceObjects)
        << "two labels, each a texture and a rectangle, the placeholder, and the world's label plates";
    // This includes the placeholder and the label plates, which outlive the avatars. Later counts
    // therefore fall by two for each avatar that leaves, not to zero.
    const int withBoth = device.live();

    // Two reports 250 ms apart: the second starts halfway along the first.
    manager->avatarChange(1, 0, glm::vec3(4.0f, 0.0f, 0.0f), glm::vec3(0.0f));
    frame(250.0);
    EXPECT_NEAR(feet(1).x, 2.0f, kTolerance);
    // The new move starts at (2, 0, 0), where the avatar is drawn, and takes its own 500 ms. After
    // 250 ms x is 2 + (4 - 2) / 2 = 3 and z is 8 / 2 = 4; starting from the old target would give
    // x = 4.
    manager->avatarChange(1, 0, glm::vec3(4.0f, 0.0f, 8.0f), glm::vec3(0.0f));
    frame(250.0);
    EXPECT_NEAR(feet(1).x, 3.0f, kTolerance) << "from (2, 0, 0) halfway to (4, 0, 8)";
    EXPECT_NEAR(feet(1).z, 4.0f, kTolerance);
    frame(250.0);
    EXPECT_NEAR(feet(1).x, 4.0f, kTolerance);
    EXPECT_NEAR(feet(1).z, 8.0f, kTolerance);
    // Twice the length of a move: the interpolation has to stop at its end and not run on past the
    // target.
    frame(1000.0);
    EXPECT_NEAR(feet(1).z, 8.0f, kTolerance) << "and stays";
    EXPECT_NEAR(feet(2).x, 10.0f, kTolerance) << "the other stood still";

    // Changes for an absent session are ignored.
    manager->avatarChange(7, 0, glm::vec3(1.0f), glm::vec3(0.0f));
    manager->avatarDelete(7);
    manager->avatarChat(7, "nobody", false);
    EXPECT_EQ(manager->avatarCount(), 2u);

    // The one who leaves takes its labels with it, freed on the frame thread.
    const std::weak_ptr<zkobjects::AvatarObject> leaving = object(1);
    // The test holds only a weak pointer, so the object must die within this call. Its label's
    // texture and rectangle stay live until the render tasks run.
    manager->avatarDelete(1);
    EXPECT_TRUE(leaving.expired());
    EXPECT_EQ(manager->avatarCount(), 1u);
    EXPECT_FALSE(manager->getAvatar(1));
    EXPECT_EQ(device.live(), withBoth) << "nothing freed off the frame thread";
    world.runRenderTasks();
    EXPECT_EQ(device.live(), withBoth - 2);
    manager->avatarDelete(2);
    world.runRenderTasks();
    EXPECT_EQ(device.live(), withBoth - 4);
}

TEST_F(AvatarManagerTest, NewAvatarsTurnInAndTurnsTakeTheShorterWay)
{
    manager->avatarAdd(1, "Andy", 0, glm::vec3(0.0f), glm::vec3(0.0f, 90.0f, 0.0f), 1, "", "");
    // No time passes, so this shows the yaw at the very start of the turn. At 250 of 500 ms it is
    // half of 90, that is 45.
    frame(0.0);
    EXPECT_NEAR(yaw(1), 0.0f, kTolerance) << "a new avatar turns from 0";
    frame(250.0);
    EXPECT_NEAR(yaw(1), 45.0f, kTolerance);
    frame(250.0);
    EXPECT_NEAR(yaw(1), 90.0f, kTolerance);

    // From 90 to 350 is 260 degrees one way and 100 the other. The full 500 ms let this turn
    // finish before the next one starts from its end.
    manager->avatarChange(1, 0, glm::vec3(0.0f), glm::vec3(0.0f, 350.0f, 0.0f));
    frame(500.0);
    // From 350 to 10 is 20 degrees across 0, so halfway is 0. Interpolating the bare numbers would
    // pass through 180.
    manager->avatarChange(1, 0, glm::vec3(0.0f), glm::vec3(0.0f, 10.0f, 0.0f));
    frame(250.0);
    // Adding 360 and taking the remainder makes 0 and 360 count as the same heading, whichever of
    // them the manager holds.
    EXPECT_NEAR(std::fmod(yaw(1) + 360.0f, 360.0f), 0.0f, kTolerance) << "across north, not back round";
}

TEST_F(AvatarManagerTest, TypeChangesRemakeTheObjectAndFreeTheOld)
{
    // The type given to avatarAdd and avatarChange picks an entry by position: 0 is a.rwx, 1 is
    // b.rwx. The list is loaded first because the object gets its model when it is made.
    manager->loadAvatarList(
        zk::AvatarListReader::parseQuietly("avatars:\n  - {name: A, model: a.rwx}\n  - {name: B, model: b.rwx}\n")
            .document);
    manager->avatarAdd(1, "Andy", 0, glm::vec3(0.0f), glm::vec3(0.0f), 1, "", "");
    auto first = object(1);
    // The model arrives and is drawn once: its buffer now exists.
    first->setMesh(avatars_test::rwxMesh(world));
    first->loadedMesh();
    frame(16.0);
    const auto releasedCount = [&] {
        return device.released(zktest::ObjectKind::Buffer) + device.released(zktest::ObjectKind::Texture);
    };
    const int releasedBefore = releasedCount();

    manager->avatarChange(1, 0, glm::vec3(1.0f), glm::vec3(0.0f));
    EXPECT_EQ(object(1), first) << "a move keeps the object";
    const std::weak_ptr<zkobjects::AvatarObject> old = first;
    // The test's own reference has to go first, or the old object would survive the type change
    // and the weak pointer would not expire.
    first.reset();
    manager->avatarChange(1, 1, glm::vec3(1.0f), glm::vec3(0.0f));
    EXPECT_TRUE(old.expired()) << "a new type makes a new object";
    EXPECT_EQ(object(1)->model(), "b.rwx");
    EXPECT_EQ(releasedCount(), releasedBefore) << "the old model and labels wait for the frame thread";
    frame(16.0);
    EXPECT_EQ(releasedCount(), releasedBefore + 3) << "label texture and rectangle, the model's buffer";

    // A reload remakes every object too; the new one stands where the
    // avatar stands still (frames do not place him again otherwise).
    frame(1000.0);
    // Holding the old object through the reload keeps its address in use, so the new one cannot be
    // allocated there and compare equal. The 500 ms move is over by now, so no interpolation
    // places the new object.
    const auto before = object(1);
    manager->reloadAvatarObjects();
    EXPECT_NE(object(1), before);
    frame(16.0);
    // Only x and z are compared, because the drawn height can also carry the model's offset above
    // the feet.
    EXPECT_NEAR(feet(1).x, 1.0f, kTolerance);
    EXPECT_NEAR(feet(1).z, 1.0f, kTolerance);
}

TEST_F(AvatarManagerTest, SameSessionAddedAgainReplacesItsRecord)
{
    manager->avatarAdd(5, "Andy", 0, glm::vec3(0.0f), glm::vec3(0.0f), 1, "", "");
    const std::weak_ptr<zkobjects::AvatarObject> ghost = object(5);
    manager->avatarAdd(5, "Andy", 0, glm::vec3(3.0f, 0.0f, 0.0f), glm::vec3(0.0f), 1, "", "");
    EXPECT_EQ(manager->avatarCount(), 1u);
    EXPECT_TRUE(ghost.expired());
    // One delete must empty the manager; if the second add had made a second record for session 5,
    // one would remain.
    manager->avatarDelete(5);
    EXPECT_EQ(manager->avatarCount(), 0u) << "no ghost left behind";
}

// Each report finds its avatar by session: after every step the records
// found are exactly those present, each with its latest name and user.
TEST_F(AvatarManagerTest, SessionsFindTheirRecordsThroughEveryChange)
{
    enum class Op { Add, Delete, Clear };
    // One report and the complete set of avatars expected after it.
    struct Step {
        const char* what;
        Op op;
        int session;
        const char* name;
        std::map<int, std::string> present; // session -> name
    };
    // The steps run in order on one manager, so each expected set builds on the rows above it; a
    // row moved or inserted changes those that follow.
    const Step steps[] = {
        {"add one", Op::Add, 1, "Andy", {{1, "Andy"}}},
        {"add another", Op::Add, 2, "Bea", {{1, "Andy"}, {2, "Bea"}}},
        {"the same session again", Op::Add, 1, "Ann", {{1, "Ann"}, {2, "Bea"}}},
        {"remove", Op::Delete, 1, "", {{2, "Bea"}}},
        {"remove one not present", Op::Delete, 1, "", {{2, "Bea"}}},
        {"back after leaving", Op::Add, 1, "Cy", {{1, "Cy"}, {2, "Bea"}}},
        {"a third", Op::Add, 3, "Dee", {{1, "Cy"}, {2, "Bea"}, {3, "Dee"}}},
        {"remove the middle", Op::Delete, 2, "", {{1, "Cy"}, {3, "Dee"}}},
        {"clear", Op::Clear, 0, "", {}},
        {"add after clearing", Op::Add, 2, "Eve", {{2, "Eve"}}},
    };
    // Each add takes a fresh number, so a stale record shows even where the name would not tell:
    // Andy is 101, Bea 102, and Ann, replacing Andy, 103.
    int user = 100;
    // The latest user number for each session. Entries stay after a delete or clear, which does no
    // harm as they are read only for sessions expected to be present.
    std::map<int, int> users;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        switch (step.op) {
        case Op::Add:
            manager->avatarAdd(step.session, step.name, 0, glm::vec3(0.0f), glm::vec3(0.0f), ++user, "", "");
            users[step.session] = user;
            break;
        case Op::Delete:
            manager->avatarDelete(step.session);
            break;
        case Op::Clear:
            manager->clear();
            break;
        }
        EXPECT_EQ(manager->avatarCount(), step.present.size());
        // The steps use sessions 1 to 3; 0 and 4 are never added and must stay unknown throughout.
        for (int session = 0; session <= 4; ++session) {
            const auto state = manager->getAvatar(session);
            const auto expected = step.present.find(session);
            if (expected == step.present.end()) {
                EXPECT_FALSE(state) << "session " << session;
                EXPECT_EQ(manager->getUserId(session), 0);
                continue;
            }
            ASSERT_TRUE(state) << "session " << session;
            EXPECT_EQ(state->sessionId, session);
            EXPECT_EQ(state->name, expected->second);
            EXPECT_EQ(state->userId, users[session]);
            EXPECT_EQ(manager->getUserId(session), users[session]);
            ASSERT_TRUE(state->object);
        }
    }
}

TEST_F(AvatarManagerTest, ChatAndPickingReachTheObjects)
{
    manager->avatarAdd(1, "Andy", 0, glm::vec3(0.0f), glm::vec3(0.0f), 1, "", "");
    manager->avatarAdd(2, "Bea", 0, glm::vec3(2.0f), glm::vec3(0.0f), 2, "", "");
    // The chat line can be read at once, but the bubble is a label and exists only after a frame
    // has rasterised it, so the two are checked on either side of frame().
    manager->avatarChat(2, "waves", true);
    EXPECT_EQ(object(2)->chatLine(), "* waves *");
    EXPECT_EQ(object(1)->chatLine(), std::nullopt);
    frame(16.0);
    ASSERT_NE(object(2)->chatBubble(), nullptr);
    EXPECT_EQ(object(2)->chatBubble()->text(), "* waves *");
    EXPECT_EQ(object(1)->chatBubble(), nullptr);
    // This reference keeps the object, and with it the body pointer in the vector, alive past
    // clear(). It ends with the test body, before TearDown runs the last render tasks.
    auto second = object(2);
    // Only the second avatar gets a model; the first keeps its placeholder and so must add no body
    // to the list.
    second->setMesh(avatars_test::rwxMesh(world));
    second->loadedMesh();
    std::vector<btCollisionObject*> bodies;
    manager->getCollisionObjects(&bodies);
    ASSERT_EQ(bodies.size(), 1u) << "placeholders have none";
    EXPECT_EQ(bodies[0], second->collisionObject());
    manager->clear();
    EXPECT_EQ(manager->avatarCount(), 0u);
}

TEST_F(AvatarManagerTest, HostileReportsStayWithinBounds)
{
    // NaN compares false with everything, so an ordinary clamp lets it through; it needs a check
    // of its own.
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    manager->avatarAdd(1, "Andy", 0, glm::vec3(nan, inf, -inf), glm::vec3(nan, inf, 0.0f), 1, "", "");
    // Longer than the 500 ms of a move, so the avatar is drawn at the target the manager accepted.
    frame(600.0);
    const glm::vec3 at = feet(1);
    EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z));
    EXPECT_TRUE(std::isfinite(yaw(1)));
    // 1e30 is finite, so a check for NaN and infinity alone would pass it; the position has to be
    // limited in size as well.
    manager->avatarChange(1, 0, glm::vec3(1e30f, 0.0f, 0.0f), glm::vec3(0.0f, 1e30f, 0.0f));
    frame(600.0);
    EXPECT_LE(feet(1).x, 1.0e6f);
}

TEST(AvatarManagerLimits, NoMoreThanTheMostAvatars)
{
    // No services are given: adding, replacing and counting avatars has to work without a world or
    // a device.
    AvatarManager manager(nullptr);
    for (std::size_t i = 0; i < AvatarManager::kMaxAvatars; ++i)
        manager.avatarAdd(static_cast<int>(i), "a", 0, glm::vec3(0.0f), glm::vec3(0.0f), 1, "", "");
    // Capturing starts after the manager is full, so the message found below can only come from
    // the add that is refused.
    testing::internal::CaptureStderr();
    // The loop used sessions from 0 upwards, so -1 is a true newcomer and not a replacement.
    manager.avatarAdd(-1, "one too many", 0, glm::vec3(0.0f), glm::vec3(0.0f), 1, "", "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("avatars"), std::string::npos);
    EXPECT_EQ(manager.avatarCount(), AvatarManager::kMaxAvatars);
    // A session already present is still replaced.
    manager.avatarAdd(3, "again", 0, glm::vec3(0.0f), glm::vec3(0.0f), 1, "", "");
    // Replacing session 3 does not raise the count, so the limit must not refuse it.
    EXPECT_EQ(manager.getAvatar(3)->name, "again");
}

// --- the world's interfaces, as world/ declares them ---------------------------------

class IOwnAvatar {
public:
    virtual ~IOwnAvatar() = default;
    virtual std::shared_ptr<zkobjects::StandardObject> object() const = 0;
    virtual void setAvatarPosition(const glm::vec3& feet, float yaw, float pitch) = 0;
    virtual void render() = 0;
    virtual void renderName() = 0;
    virtual void setChatMessage(const std::string& text, bool action) = 0;
    virtual void setPositionFilterEnabled(bool enabled) = 0;
};

// The adapter is a template over these two interfaces. A pure function it fails to implement
// leaves it abstract, and the test below no longer compiles.
class IAvatarManager {
public:
    virtual ~IAvatarManager() = default;
    virtual void clear() = 0;
    virtual std::shared_ptr<IOwnAvatar> createAvatarObject(int session, const std::string& name,
                                                           unsigned type) const = 0;
    virtual void loadAvatarList(const YAML::Node& document) = 0;
    virtual void reloadAvatarObjects() = 0;
    virtual void renderAll(const zkmath::Frustum& frustum) = 0;
    virtual void renderNames(const zkmath::Frustum& frustum) = 0;
    virtual void avatarChat(int session, const std::string& text, bool action) = 0;
};

TEST_F(AvatarManagerTest, WorldAdaptersForwardEveryCall)
{
    zk::AvatarManagerAdapter<IAvatarManager, IOwnAvatar> adapter(world.services());
    IAvatarManager& seam = adapter;
    // Loaded before the own avatar is made, so that type 0 finds r.rwx.
    seam.loadAvatarList(YAML::Load("avatars: [{name: R, model: r.rwx}]"));
    const std::shared_ptr<IOwnAvatar> own = seam.createAvatarObject(0, "me", 0);
    ASSERT_NE(own->object(), nullptr);
    EXPECT_EQ(own->object()->model(), "r.rwx");
    // The own avatar is placed directly and not interpolated: the clock is not stepped again, yet
    // the position must match exactly. No model has arrived, so no height offset is added.
    own->setAvatarPosition(glm::vec3(1.0f, 2.0f, 3.0f), 180.0f, 0.0f);
    own->render();
    own->setChatMessage("hi", false);
    own->renderName();
    own->setPositionFilterEnabled(false);
    EXPECT_EQ(glm::vec3(own->object()->position()), glm::vec3(1.0f, 2.0f, 3.0f));

    // The interface has no call to add avatars, so this one goes in through the adapter's manager.
    // The chat then sent through the interface must reach the same record.
    adapter.manager().avatarAdd(4, "Dora", 0, glm::vec3(0.0f), glm::vec3(0.0f), 9, "", "");
    seam.avatarChat(4, "hello", false);
    EXPECT_EQ(adapter.manager().getAvatar(4)->object->chatLine(), "hello");
    seam.renderAll(zkmath::Frustum());
    seam.renderNames(zkmath::Frustum());
    seam.reloadAvatarObjects();
    seam.clear();
    EXPECT_EQ(adapter.manager().avatarCount(), 0u);
}

} // namespace
