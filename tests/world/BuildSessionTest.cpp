// A building session against our own loopback universe and world server
// over TLS: bob (who holds "build" in the Lobby) selects, moves, turns,
// copies, deletes, undoes and redoes, and alice, a second client, asks the
// server after every step what it holds. Also: a change the server refuses
// is put back and reported, an undo leaves an object that another user
// deleted alone, and a value the server would store broken is never sent.

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ConfigFile.h"
#include "tests/netsdk/ScenarioClient.h"
#include "tests/netsdk/testserver_support.h"
#include "tests/support/ObjectPropertiesDouble.h"
#include "tests/world/SessionTestSupport.h"
#include "tests/world/WorldTestSupport.h"
#include "tools/testserver/DemoWorld.h"
#include "world/BuildManager.h"
#include "world/Universe.h"

namespace {

using namespace std::chrono_literals;
namespace ts = quelora::testserver;
using zkobjects::BaseObject;

constexpr int kBob = 102;
constexpr int kBobsPlainObject = 4; // at (-0.5, 0, -0.5)
constexpr int kBobsEmitter = 3;
constexpr int kAlicesTree = 1;
constexpr double kNear = 1e-5;

class BuildSessionTest : public worldtest::LoopbackSessionTest {
protected:
    void SetUp() override
    {
        LoopbackSessionTest::SetUp();
        ts::ServerOptions options = ts::test::defaultOptions();
        // Building in the Lobby needs the right, so that taking it away
        // makes the server refuse.
        for (ts::WorldFixture& world : options.fixture.worlds)
            world.restrictedBuild = world.name == "Lobby";
        server_ = ts::test::startServer(options);
    }

    void TearDown() override
    {
        alice_.reset();
        LoopbackSessionTest::TearDown();
    }

    // Bob in the Lobby with its objects streamed and his rights known;
    // alice watching the same world.
    World& enterAsBob()
    {
        Universe& u = loggedIn("bob", "builder");
        bob_ = &u;
        EXPECT_TRUE(streamed(u, {kBobsPlainObject, kBobsEmitter, kAlicesTree}));
        EXPECT_TRUE(pumpUntil([&] { return u.world()->mayBuild(); })) << "bob's rights arrive";
        alice_ = std::make_unique<ts::test::Client>();
        alice_->enterWorld(*server_, "alice", "wonderland", "Lobby");
        return *u.world();
    }

    World& world() { return *bob_->world(); }
    BuildManager& manager() { return *world().buildManager(); }
    std::shared_ptr<BaseObject> object(int id) { return world().findObject(id); }

    // What the server holds under the id (nothing when it has none).
    std::optional<ts::test::Snapshot> held(int id) { return alice_->objectOnServer(id); }
    // Lets bob's session run until the server holds what check accepts.
    bool serverHolds(int id, const std::function<bool(const std::optional<ts::test::Snapshot>&)>& check)
    {
        return pumpUntil([&] { return check(held(id)); });
    }
    bool serverHeightIs(int id, double y)
    {
        return serverHolds(id, [y](const auto& s) { return s && std::abs(s->numbers[ZK_OBJECT_Y] - y) < kNear; });
    }
    // Runs bob's session for a while, so that anything sent arrives.
    void settle()
    {
        pumpUntil([] { return false; }, 300ms);
    }
    void deselectAll()
    {
        world().getBuildTools()->deselectAll();
        world().leaveBuildMode();
    }

    Universe* bob_ = nullptr; // one of sessions_
    std::unique_ptr<ts::test::Client> alice_;
};

TEST_F(BuildSessionTest, SelectMoveTurnCopyAndDeleteReachTheServer)
{
    World& w = enterAsBob();
    auto plain = object(kBobsPlainObject);
    ASSERT_TRUE(held(kBobsPlainObject));

    // Select and move up: sent when the object leaves the selection.
    w.selectObject(plain, {}, true);
    EXPECT_TRUE(w.buildMode());
    EXPECT_FALSE(installed_.gui.lines("beginBuildMode").empty());
    w.buildKeyPress(BuildManager::BUILD_UP);
    w.buildKeyPress(BuildManager::BUILD_UP);
    settle();
    EXPECT_NEAR(held(kBobsPlainObject)->numbers[ZK_OBJECT_Y], 0.0, kNear) << "nothing sent while selected";
    w.selectObject(plain, {}, false); // a second click lets it go
    EXPECT_FALSE(w.buildMode());
    EXPECT_TRUE(serverHeightIs(kBobsPlainObject, 0.1));

    // Turn left by 15 degrees about +y.
    w.selectObject(plain, {}, true);
    w.buildKeyPress(BuildManager::BUILD_TURN_LEFT);
    deselectAll();
    EXPECT_TRUE(serverHolds(kBobsPlainObject, [](const auto& s) {
        return s && std::abs(s->numbers[ZK_OBJECT_ROTATION_ANGLE] - glm::radians(15.0)) < 1e-4 &&
               std::abs(s->numbers[ZK_OBJECT_ROTATION_Y] - 1.0) < 1e-4;
    }));
    EXPECT_NEAR(held(kBobsPlainObject)->numbers[ZK_OBJECT_X], -0.5, kNear) << "turned about its own place";

    // Copy: a new object that the server adds when it leaves the selection.
    w.selectObject(plain, {}, true);
    w.buildKeyPress(BuildManager::BUILD_COPY);
    ASSERT_EQ(manager().selection().count(), 1);
    EXPECT_TRUE(manager().selection().entries().front().isNew);
    deselectAll();
    EXPECT_EQ(manager().pendingAdds().size(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return manager().pendingAdds().empty(); }));
    std::shared_ptr<BaseObject> copy;
    std::vector<std::shared_ptr<BaseObject>> all;
    w.getAllObjects(all);
    for (const auto& candidate : all)
        if (candidate->id() > 4)
            copy = candidate;
    ASSERT_NE(copy, nullptr) << "the confirmed copy is a world object with the server's id";
    EXPECT_TRUE(copy->inWorld());
    EXPECT_EQ(copy->owner(), kBob);
    const auto copied = held(copy->id());
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->strings[ZK_OBJECT_MODEL], "pp16.rwx");
    EXPECT_NEAR(copied->numbers[ZK_OBJECT_Y], 0.1, kNear);
    EXPECT_EQ(copied->objectData, std::string("raw\0bytes", 9));
    EXPECT_TRUE(held(kBobsPlainObject)) << "the original stays";

    // Delete: sent at once; the object goes when the server confirms.
    const int copyId = copy->id();
    w.selectObject(copy, {}, true);
    w.buildKeyPress(BuildManager::BUILD_DELETE);
    EXPECT_TRUE(manager().selection().empty());
    EXPECT_FALSE(w.buildMode());
    EXPECT_TRUE(serverHolds(copyId, [](const auto& s) { return !s; }));
    EXPECT_TRUE(pumpUntil([&] { return !w.findObject(copyId); }));

    // Nobody's edits were refused.
    EXPECT_TRUE(installed_.gui.lines("chat [Error]").empty());
}

// Remembers the owner's name it is shown.
class OwnerEditor final : public zk::IBaseObjectEditor {
public:
    void setOwnerName(const std::string& name) override { ownerName = name; }
    std::string ownerName;
};

TEST_F(BuildSessionTest, TheOwnersNameReachesTheEditorOfTheOneSelectedObject)
{
    World& w = enterAsBob();
    zktest::ObjectPropertiesDouble window;
    OwnerEditor editor;
    window.base = &editor;
    installed_.gui.properties = &window;
    w.selectObject(object(kBobsPlainObject), {}, true);
    EXPECT_EQ(window.getEditorType(), zk::OBJECT_EDITOR_BASE);
    EXPECT_TRUE(pumpUntil([&] { return editor.ownerName == "bob"; }));
    deselectAll();
    installed_.gui.properties = nullptr;
}

TEST_F(BuildSessionTest, UndoAndRedoDecideWhatIsSent)
{
    World& w = enterAsBob();
    auto plain = object(kBobsPlainObject);
    w.selectObject(plain, {}, true);
    w.buildKeyPress(BuildManager::BUILD_UP);
    w.buildKeyPress(BuildManager::BUILD_UP);
    manager().undo();
    EXPECT_NEAR(plain->position().y, 0.0, kNear);
    deselectAll();
    settle();
    EXPECT_NEAR(held(kBobsPlainObject)->numbers[ZK_OBJECT_Y], 0.0, kNear) << "an undone edit is not sent";

    w.selectObject(plain, {}, true);
    w.buildKeyPress(BuildManager::BUILD_DOWN);
    manager().undo();
    manager().redo();
    EXPECT_NEAR(plain->position().y, -0.05, kNear);
    deselectAll();
    EXPECT_TRUE(serverHeightIs(kBobsPlainObject, -0.05)) << "a redone edit is";
}

TEST_F(BuildSessionTest, AChangeTheServerRefusesIsPutBackAndReported)
{
    World& w = enterAsBob();
    auto plain = object(kBobsPlainObject);
    w.selectObject(plain, {}, true);
    w.buildKeyPress(BuildManager::BUILD_UP);
    // A new object joins the selection too.
    ASSERT_NE(worldtest::loadNewEntry(manager(), 0, {3, 0, 3}), nullptr);
    // Alice takes bob's right away before his edits leave the selection.
    ASSERT_EQ(zk_world_permission_user_set(**alice_, "build", kBob, 0), 0);
    ASSERT_EQ(alice_->result(ZK_CALLBACK_WORLD_PERMISSION_USER_SET), 0);
    deselectAll();
    EXPECT_TRUE(pumpUntil([&] { return installed_.gui.lines("chat [Error]").size() == 2; }));
    const std::vector<std::string> errors = installed_.gui.lines("chat [Error]");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("refused the change of object 4"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("refused the new object"), std::string::npos) << errors[1];
    EXPECT_NEAR(plain->position().y, 0.0, kNear) << "put back";
    EXPECT_NEAR(held(kBobsPlainObject)->numbers[ZK_OBJECT_Y], 0.0, kNear);
    EXPECT_TRUE(manager().pendingAdds().empty());
    std::vector<std::shared_ptr<BaseObject>> all;
    w.getAllObjects(all);
    for (const auto& candidate : all)
        EXPECT_LE(candidate->id(), 4) << "nothing was added";
}

TEST_F(BuildSessionTest, AnUndoLeavesAnObjectAnotherUserDeletedAlone)
{
    World& w = enterAsBob();
    auto emitter = object(kBobsEmitter);
    w.selectObject(emitter, {}, true);
    w.buildKeyPress(BuildManager::BUILD_UP);
    const glm::dvec3 moved = emitter->position();
    // Alice (an administrator) deletes it meanwhile; bob's world hears of it.
    ASSERT_EQ(zk_object_delete(**alice_, kBobsEmitter), 0);
    ASSERT_EQ(alice_->result(ZK_CALLBACK_OBJECT_DELETE), 0);
    ASSERT_TRUE(pumpUntil([&] { return !w.findObject(kBobsEmitter); }));
    manager().undo();
    EXPECT_EQ(emitter->position(), moved) << "not reverted";
    EXPECT_TRUE(manager().selection().empty());
    deselectAll();
    settle();
    EXPECT_FALSE(held(kBobsEmitter)) << "nothing brought it back";
}

TEST_F(BuildSessionTest, AValueTheServerWouldStoreBrokenIsNeverSent)
{
    World& w = enterAsBob();
    auto plain = object(kBobsPlainObject);
    w.selectObject(plain, {}, true);
    w.buildKeyPress(BuildManager::BUILD_UP);
    BaseObject::ObjectData data;
    plain->getObjectData(&data);
    data.action.assign(300, 'a'); // the protocol would cut it at 255 bytes
    plain->setObjectData(data);
    deselectAll();
    ASSERT_FALSE(installed_.gui.lines("chat [Error]").empty());
    EXPECT_NE(installed_.gui.lines("chat [Error]").front().find("action is longer than 255 bytes"), std::string::npos);
    EXPECT_NEAR(plain->position().y, 0.0, kNear) << "put back";
    EXPECT_EQ(plain->action(), "");
    settle();
    const auto stored = held(kBobsPlainObject);
    ASSERT_TRUE(stored);
    EXPECT_NEAR(stored->numbers[ZK_OBJECT_Y], 0.0, kNear);

    // Alice's tree is not bob's: his edit of it is refused before it is sent.
    w.selectObject(object(kAlicesTree), {}, true);
    w.buildKeyPress(BuildManager::BUILD_UP);
    deselectAll();
    EXPECT_EQ(installed_.gui.lines("chat [Error]").size(), 2u);
    EXPECT_NEAR(object(kAlicesTree)->position().y, 0.0, kNear);
}

// The demo village is the demo user's to build in: a village object moved
// is kept, not put back as another user's, and the server holds it where
// the demo user left it.
TEST_F(BuildSessionTest, TheDemoUserMovesAVillageObject)
{
    ts::ServerOptions options = ts::test::defaultOptions();
    // The files are never fetched: the session's worlds use no object path.
    options.fixture = ts::parseFixture(ts::demo::demoFixture("http://127.0.0.1:1/"));
    server_ = ts::test::startServer(std::move(options));
    Universe& u = loggedIn(ts::demo::kUserName, ts::demo::kUserPassword, ts::demo::kWorldName);
    ASSERT_NE(u.world(), nullptr);
    World& w = *u.world();
    std::shared_ptr<BaseObject> villageObject;
    ASSERT_TRUE(pumpUntil([&] {
        w.checkQueries(u.sdkInstance());
        std::vector<std::shared_ptr<BaseObject>> all;
        w.getAllObjects(all);
        for (const auto& candidate : all)
            if (candidate->inWorld() && candidate->id() > 0)
                villageObject = candidate;
        return villageObject != nullptr;
    })) << "a village object streamed";
    EXPECT_TRUE(pumpUntil([&] { return w.mayBuild(); })) << "the demo user's right to build arrives";
    const int id = villageObject->id();
    const double height = villageObject->position().y;

    ts::test::Client friendOfTheVisitor;
    friendOfTheVisitor.enterWorld(*server_, ts::demo::kFriendName, ts::demo::kFriendPassword, ts::demo::kWorldName);
    w.selectObject(villageObject, {}, true);
    w.buildKeyPress(BuildManager::BUILD_UP);
    w.buildKeyPress(BuildManager::BUILD_UP);
    w.getBuildTools()->deselectAll();
    w.leaveBuildMode();
    EXPECT_TRUE(pumpUntil([&] {
        const auto stored = friendOfTheVisitor.objectOnServer(id);
        return stored && std::abs(stored->numbers[ZK_OBJECT_Y] - (height + 0.1)) < kNear;
    })) << "the server holds the move";
    EXPECT_NEAR(villageObject->position().y, height + 0.1, kNear) << "not put back";
    EXPECT_TRUE(installed_.gui.lines("chat [Error]").empty());
}

} // namespace
