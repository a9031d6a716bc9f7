// The building tools' input handlers and picking against our loopback
// universe and world server over TLS: terrain cells edited through the
// terrain's handler are sent when the cell selection steps on, shown to the
// users in the world and kept by the server for users who come later (and
// refused without the right); a path's points edited through its handler
// are sent with or without a properties window; and a left click on
// another user's avatar, picked through the custom camera, reaches that
// user with the hit point, while a build click on it selects nothing.

#include <gtest/gtest.h>

#include <glib.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/camera/Camera.h"
#include "engine/mesh/Mesh.h"
#include "foundation/ConfigFile.h"
#include "objects/BuildInputHandler.h"
#include "objects/PathObject.h"
#include "objects/avatars/AvatarManager.h"
#include "objects/terrain/TerrainBuildInputHandler.h"
#include "objects/terrain/TerrainObject.h"
#include "tests/netsdk/testserver_support.h"
#include "tests/support/ObjectPropertiesDouble.h"
#include "tests/world/BoxMesh.h"
#include "tests/world/SessionTestSupport.h"
#include "tests/world/WorldTestSupport.h"
#include "world/BuildManager.h"
#include "world/ObjectTerrain.h"
#include "world/Universe.h"

namespace {

using namespace std::chrono_literals;
namespace ts = quelora::testserver;

constexpr int kTerrainSetMessage = 27;   // the world server's message type of a node upload
constexpr int kObjectChangeMessage = 11; // and of an object change
constexpr float kFixtureHeight = 1.5f;   // node (0, 0) of tile (0, 0) in the default fixture
constexpr int kPathId = 50;
constexpr int kAlice = 101;
constexpr double kNear = 1e-4;

// Records what the path's handler shows in the front end's path editor.
class PathEditor : public zk::IPathObjectEditor {
public:
    void setName(const std::string& text) override { name = text; }
    std::string getName() const override { return name; }
    void setPoints(zkobjects::PathObjectPoint* first, std::size_t count) override
    {
        points.assign(first, first + count);
    }
    void selectPoint(std::size_t index) override { selected = int(index); }
    void setCallbackHandler(Callbacks* handler) override { callbacks = handler; }

    std::string name;
    std::vector<zkobjects::PathObjectPoint> points;
    int selected = -1;
    Callbacks* callbacks = nullptr;
};

class BuildInputSessionTest : public worldtest::LoopbackSessionTest {
protected:
    void SetUp() override
    {
        LoopbackSessionTest::SetUp();
        ts::ServerOptions options = ts::test::defaultOptions();
        // The Lobby with its fixture terrain switched on and a path of alice's.
        ts::WorldFixture* lobby = options.fixture.findWorld("Lobby");
        lobby->settings.emplace_back("terrain", "1");
        ts::ObjectRecord path;
        path.id = kPathId;
        path.type = zkobjects::OBJECT_TYPE_PATH;
        path.x = 1.25;
        path.z = -0.75;
        path.owner = kAlice;
        path.time = 1700000100;
        path.data = "1\nroute\n0 0\n0 0 0 0 0 1 0 0\n2 2 0 0 0 1 0 0\n";
        lobby->objects.push_back(path);
        server_ = ts::test::startServer(options);
    }

    // Streams until the object is filed in the session's world.
    std::shared_ptr<zkobjects::BaseObject> streamed(Universe& u, int id)
    {
        LoopbackSessionTest::streamed(u, {id});
        return u.world()->findObject(id);
    }

    static std::shared_ptr<zkobjects::TerrainObject> terrainOf(Universe& u)
    {
        const auto* terrain = dynamic_cast<const zk::ObjectTerrain*>(u.world()->getTerrainObject());
        return terrain ? terrain->object() : nullptr;
    }
    // Frames until the terrain shows cell (x, z) at the height.
    bool cellReaches(Universe& u, int x, int z, float height)
    {
        return pumpUntil([&] {
            u.world()->render();
            const auto terrain = terrainOf(u);
            return terrain && terrain->terrain() && terrain->terrain()->getCell(x, z).height == height;
        });
    }
    int terrainUploads() const
    {
        const ts::ServerStats stats = server_->stats();
        const auto it = stats.worldReceived.find(kTerrainSetMessage);
        return it == stats.worldReceived.end() ? 0 : it->second;
    }

    // The session number of the other user's avatar as the GUI saw it arrive.
    int sessionOf(const std::string& name)
    {
        for (const std::string& line : installed_.gui.lines("avatarAdd "))
            if (line.ends_with(" " + name))
                return std::stoi(line.substr(10));
        return 0;
    }

    // A properties window for the worlds; they go (in TearDown) before it.
    PathEditor pathEditor_;
    zktest::ObjectPropertiesDouble properties_;
};

TEST_F(BuildInputSessionTest, TerrainEditsLeaveWithTheSelectionAndReachOtherUsers)
{
    Universe& alice = loggedIn("alice", "wonderland"); // admin: may change the terrain
    Universe& bob = loggedIn("bob", "builder");        // may build, not change the terrain
    ASSERT_TRUE(cellReaches(alice, 0, 0, kFixtureHeight)) << "the fixture's node reaches alice";
    ASSERT_TRUE(cellReaches(bob, 0, 0, kFixtureHeight)) << "and bob";

    const auto terrain = terrainOf(alice);
    terrain->selected({0.5f, 0.0f, 0.5f});
    std::unique_ptr<zk::BuildInputHandler> handler = terrain->createBuildInputHandler();
    ASSERT_NE(handler, nullptr);
    const unsigned rotation = terrain->getSelectedCell().getRotation();
    const unsigned texture = terrain->getSelectedCell().getTexture();
    handler->moveSelectionUp(0.25);
    handler->rotateSelection(0.0f, 1.0f, 0.0f, 90.0f);
    handler->rotateSelection(1.0f, 0.0f, 0.0f, 90.0f);
    EXPECT_EQ(terrainUploads(), 0);

    // Stepping on (view yaw 100, forward: +x) sends the cell left behind.
    bool keys[20] = {};
    ASSERT_TRUE(handler->handleKeyPress(0, keys, 100.0f));
    EXPECT_EQ(terrain->selection(), (std::array<int, 4>{1, 0, 1, 0}));
    EXPECT_TRUE(pumpUntil([&] { return terrainUploads() == 1; })) << "one node sent";

    // Bob, in the world all along, is told of the change and fetches it.
    ASSERT_TRUE(cellReaches(bob, 0, 0, kFixtureHeight + 0.25f)) << "alice's edit reaches bob";
    const zkobjects::TerrainObject::TerrainCell seen = terrainOf(bob)->terrain()->getCell(0, 0);
    EXPECT_EQ(seen.getRotation(), (rotation + 1) % 4);
    EXPECT_EQ(seen.getTexture(), texture + 1);
    // Bob's own edit of the same cell is refused by the server.
    const auto bobs = terrainOf(bob);
    bobs->selected({0.5f, 0.0f, 0.5f});
    std::unique_ptr<zk::BuildInputHandler> bobsHandler = bobs->createBuildInputHandler();
    bobsHandler->moveSelectionUp(1.0);
    ASSERT_TRUE(bobsHandler->handleKeyPress(1, keys, 100.0f));
    EXPECT_TRUE(pumpUntil([&] { return terrainUploads() == 2; }));

    // Carol, arriving later, is sent alice's edit and not bob's.
    Universe& carol = loggedIn("carol", "singer");
    ASSERT_TRUE(cellReaches(carol, 0, 0, kFixtureHeight + 0.25f)) << "the server keeps alice's edit";
    EXPECT_EQ(terrainOf(carol)->terrain()->getCell(0, 0).getRotation(), (rotation + 1) % 4);
    EXPECT_EQ(terrainOf(carol)->terrain()->getCell(0, 0).getTexture(), texture + 1);
    EXPECT_EQ(terrainOf(carol)->terrain()->getCell(1, 0).height, kFixtureHeight) << "only the cell edited";
}

TEST_F(BuildInputSessionTest, TheBuildingToolsHandBuildKeysToTheHandlersAndSendTheirEdits)
{
    Universe& alice = loggedIn("alice", "wonderland");
    World& w = *alice.world();
    ASSERT_TRUE(pumpUntil([&] { return w.mayBuild(); })) << "alice's rights arrive";
    BuildManager* manager = w.buildManager();
    ASSERT_NE(manager, nullptr);

    // The front end's properties window with its path editor.
    PathEditor& editor = pathEditor_;
    properties_.path = &editor;
    installed_.gui.properties = &properties_;

    // A path: point 1 is picked in the editor, then keys move it.
    const auto path = std::dynamic_pointer_cast<zkobjects::PathObject>(streamed(alice, kPathId));
    ASSERT_NE(path, nullptr);
    w.selectObject(path, {}, true);
    ASSERT_NE(dynamic_cast<zk::PathBuildInputHandler*>(manager->inputHandler()), nullptr)
        << "the path's handler is installed";
    ASSERT_NE(editor.callbacks, nullptr) << "and takes the editor's point edits";
    EXPECT_EQ(editor.name, "route");
    editor.callbacks->selectPoint(1);
    w.setViewRotation(0.0f, 0.0f); // forward is -z
    w.buildKeyPress(BuildManager::BUILD_UP);
    w.buildKeyPress(BuildManager::BUILD_UP);
    w.buildKeyPress(BuildManager::BUILD_FORWARD);
    EXPECT_EQ(path->position(), glm::dvec3(1.25, 0.0, -0.75)) << "the path itself stays";
    w.buildKeyPress(BuildManager::BUILD_COPY); // a point after point 1
    EXPECT_EQ(manager->selection().count(), 1) << "no copy of the whole path";
    EXPECT_EQ(path->points().size(), 3u);
    EXPECT_EQ(editor.points.size(), 3u) << "the editor shows the new point";
    EXPECT_EQ(editor.selected, 2);
    manager->deselectAll();
    w.leaveBuildMode();
    EXPECT_EQ(editor.callbacks, nullptr) << "the handler went with the selection";

    // The terrain: cell (0, 0) raised, then the selection steps on.
    ASSERT_TRUE(cellReaches(alice, 0, 0, kFixtureHeight));
    const auto ground = terrainOf(alice);
    w.selectObject(ground, {0.5f, 0.0f, 0.5f}, true);
    ASSERT_NE(dynamic_cast<zk::TerrainBuildInputHandler*>(manager->inputHandler()), nullptr);
    w.buildKeyPress(BuildManager::BUILD_UP);
    w.setViewRotation(0.0f, 100.0f); // forward is +x
    w.buildKeyPress(BuildManager::BUILD_FORWARD);
    EXPECT_EQ(ground->selection(), (std::array<int, 4>{1, 0, 1, 0}));
    EXPECT_TRUE(pumpUntil([&] { return terrainUploads() == 1; }));
    manager->deselectAll();
    w.leaveBuildMode();
    EXPECT_TRUE(pumpUntil([&] { return terrainUploads() == 2; })) << "the last cell goes when deselected";

    // Carol, arriving later, is sent both edits.
    Universe& carol = loggedIn("carol", "singer");
    ASSERT_TRUE(cellReaches(carol, 0, 0, kFixtureHeight + float(BuildManager::kPlainSteps.distance)));
    std::shared_ptr<zkobjects::PathObject> seen;
    ASSERT_TRUE(pumpUntil([&] {
        carol.world()->checkQueries(carol.sdkInstance());
        seen = std::dynamic_pointer_cast<zkobjects::PathObject>(carol.world()->findObject(kPathId));
        return seen && seen->points().size() == 3;
    })) << "the path with its new point";
    const double step = BuildManager::kPlainSteps.distance;
    const std::vector<zkobjects::PathObjectPoint> points = seen->points();
    EXPECT_NEAR(points[1].position.x, 2.0, kNear);
    EXPECT_NEAR(points[1].position.y, 2 * step, kNear);
    EXPECT_NEAR(points[1].position.z, -step, kNear);
    EXPECT_FLOAT_EQ(points[2].timeOffset, 3.0f);
    EXPECT_TRUE(installed_.gui.lines("chat [Error]").empty());
}

TEST_F(BuildInputSessionTest, PathPointsEditedWithoutAPropertiesWindowAreSent)
{
    Universe& alice = loggedIn("alice", "wonderland");
    Universe& bob = loggedIn("bob", "builder");
    World& w = *alice.world();
    ASSERT_TRUE(pumpUntil([&] { return w.mayBuild(); }));
    BuildManager* manager = w.buildManager();
    ASSERT_EQ(installed_.gui.properties, nullptr) << "no properties window";
    const auto path = std::dynamic_pointer_cast<zkobjects::PathObject>(streamed(alice, kPathId));
    const auto bobsPath = std::dynamic_pointer_cast<zkobjects::PathObject>(streamed(bob, kPathId));
    ASSERT_NE(path, nullptr);
    ASSERT_NE(bobsPath, nullptr);
    const auto changesSent = [&] {
        const ts::ServerStats stats = server_->stats();
        const auto it = stats.worldReceived.find(kObjectChangeMessage);
        return it == stats.worldReceived.end() ? 0 : it->second;
    };

    // Point 1 raised through the path's handler, then let go.
    w.selectObject(path, {}, true);
    auto* handler = dynamic_cast<zk::PathBuildInputHandler*>(manager->inputHandler());
    ASSERT_NE(handler, nullptr);
    handler->selectPoint(1);
    w.buildKeyPress(BuildManager::BUILD_UP);
    manager->deselectAll();
    w.leaveBuildMode();
    EXPECT_TRUE(pumpUntil([&] { return changesSent() == 1; })) << "the path is sent";
    const double step = BuildManager::kPlainSteps.distance;
    EXPECT_TRUE(pumpUntil([&] {
        const std::vector<zkobjects::PathObjectPoint> points = bobsPath->points();
        return points.size() == 2 && std::abs(points[1].position.y - step) < kNear;
    })) << "bob sees the point raised";

    // A key that leaves the points as they were sends nothing.
    w.selectObject(path, {}, true);
    w.buildKeyPress(BuildManager::BUILD_FORWARD); // no point selected
    manager->deselectAll();
    w.leaveBuildMode();
    pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(changesSent(), 1);
    EXPECT_TRUE(installed_.gui.lines("chat [Error]").empty());
}

TEST_F(BuildInputSessionTest, ALeftClickOnAnotherUsersAvatarReachesThatUser)
{
    Universe& alice = loggedIn("alice", "wonderland");
    Universe& bob = loggedIn("bob", "builder");
    bob.world()->updatePosition(bob.sdkInstance());
    ASSERT_TRUE(pumpUntil([&] { return sessionOf("bob") != 0; }));
    const int session = sessionOf("bob");
    // Away from the fixture's objects at the entry point.
    bob.teleportToLocation(zk::TeleportLocation("", glm::vec3(12.0f, 0.5f, 13.0f), glm::vec2(0.0f, 90.0f)));
    bob.world()->render();
    bob.world()->updatePosition(bob.sdkInstance());
    zk::AvatarManager* avatars = alice.world()->remoteAvatarManager();
    ASSERT_NE(avatars, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return avatars->getAvatar(session).has_value(); }));

    // Bob's avatar gets a box model and settles where he stands (the
    // world's avatar list may remake the object meanwhile).
    std::shared_ptr<zkobjects::AvatarObject> avatar;
    glm::dvec3 at(0.0);
    ASSERT_TRUE(pumpUntil([&] {
        alice.world()->render();
        bob.world()->render();
        const std::optional<zk::AvatarManager::AvatarState> state = avatars->getAvatar(session);
        if (!state || !state->object)
            return false;
        if (state->object != avatar) {
            avatar = state->object;
            avatar->setMesh(std::make_unique<worldtest::BoxMesh>(0.5f));
        }
        const glm::dvec3 now = avatar->position();
        const bool settled = glm::length(now - at) < 1e-6;
        at = now;
        return settled && now.x > 6.0 && avatar->getCollisionObject();
    })) << at.x
        << " " << at.z;

    // Alice looks at it from 3 units in front (+z), through her own camera.
    zk::engine::FirstPersonCamera camera(alice.world()->getCustomProjection());
    camera.setTarget(at + glm::dvec3(0.0, 0.0, 3.0), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    alice.world()->setCustomCamera(&camera, false);
    alice.world()->viewResized(100, 100);
    std::vector<Physics::PickingResult> hits;
    alice.world()->pick(50, 50, hits);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().object, avatar.get());

    // A build click on it selects nothing: a copy would become a world object.
    World& w = *alice.world();
    ASSERT_TRUE(pumpUntil([&] { return w.mayBuild(); }));
    w.selectObject(avatar, hits.front().point, true);
    EXPECT_TRUE(w.buildManager()->selection().empty());
    EXPECT_FALSE(w.buildMode());

    worldtest::receivedClick = {};
    ASSERT_EQ(zk_event_set(bob.sdkInstance(), ZK_EVENT_AVATAR_CLICK, worldtest::recordAvatarClick), 0);
    EXPECT_FALSE(alice.world()->mouseUp(0, 50, 50, 1));
    ASSERT_TRUE(pumpUntil([&] { return worldtest::receivedClick.count == 1; })) << "the click reaches bob";
    EXPECT_NEAR(worldtest::receivedClick.hit.x, at.x, 1e-3);
    EXPECT_NEAR(worldtest::receivedClick.hit.y, at.y, 1e-3);
    EXPECT_NEAR(worldtest::receivedClick.hit.z, at.z + 0.5, 1e-3) << "on the box's front face";

    // A click beside the avatar reaches nobody.
    alice.world()->mouseUp(0, 2, 50, 1);
    pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(worldtest::receivedClick.count, 1);
    alice.world()->setCustomCamera(nullptr, false);
}

} // namespace
