// The universe session against our own loopback universe and world server
// over TLS, driven by a GLib main context: log in, list and enter worlds,
// stream cells, avatars and chat, teleports with the history, worlds
// without TLS, a world change with cell answers still on their way,
// requests that fail at once, and lost connections.

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ConfigFile.h"
#include "objects/physics/Physics.h"
#include "tests/netsdk/testserver_support.h"
#include "tests/world/WorldTestSupport.h"
#include "world/Universe.h"

namespace {

using namespace std::chrono_literals;
namespace ts = quelora::testserver;

constexpr int kPending = -1000;

class UniverseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        worldtest::prepareEnvironment();
        ConfigFile::standardConfig()->setBool(Universe::kAllowInsecureWorldsKey, false);
        context_ = g_main_context_new();
        server_ = ts::test::startServer(ts::test::defaultOptions());
    }

    void TearDown() override
    {
        sessions_.clear();
        server_.reset();
        // Let the sessions' sources finish on the context before it goes.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
    }

    Universe& newSession()
    {
        Universe::Options options;
        options.mainContext = context_;
        options.universeCaPem = ts::test::testPki().caPem;
        options.worldCaPem = ts::test::testPki().caPem;
        options.worldFactory = [this](zkgui::IGui* gui, zkdeviceinterface::Device*) {
            World::Options world;
            world.startObjectPath = false;
            return std::make_unique<World>(gui, &device_, world);
        };
        sessions_.push_back(std::make_unique<Universe>(options));
        return *sessions_.back();
    }

    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (!g_main_context_iteration(context_, FALSE))
                std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Runs an operation with a completion and waits for its result.
    int await(const std::function<void(Universe::Completion)>& operation)
    {
        int result = kPending;
        operation([&result](int r) { result = r; });
        EXPECT_TRUE(pumpUntil([&] { return result != kPending; })) << "no completion";
        return result;
    }

    // Connected, logged in and in the Lobby at its entry point.
    Universe& loggedIn(const std::string& name, const std::string& password, const std::string& world = "Lobby")
    {
        Universe& u = newSession();
        EXPECT_EQ(await([&](auto done) { u.connect("127.0.0.1", server_->universePort(), done); }), 0);
        EXPECT_EQ(await([&](auto done) { u.login(name, password, done); }), 0);
        EXPECT_EQ(await([&](auto done) { u.enterWorldAtEntryPoint(world, &device_, done); }), 0);
        return u;
    }

    // Streams until the ids are filed in the session's world.
    bool streamed(Universe& u, const std::vector<int>& ids)
    {
        return pumpUntil([&] {
            u.world()->checkQueries(u.sdkInstance());
            for (int id : ids)
                if (!u.world()->findObject(id))
                    return false;
            return true;
        });
    }

    bool guiHas(const std::string& prefix)
    {
        return !gui().lines(prefix).empty();
    }

    worldtest::RecordingGui& gui() { return installed_.gui; }

    GMainContext* context_ = nullptr;
    std::unique_ptr<ts::TestServer> server_;
    zktest::RecordingDevice device_;
    worldtest::InstalledGui installed_;
    std::vector<std::unique_ptr<Universe>> sessions_;
};

TEST_F(UniverseTest, LogsInListsWorldsEntersOverTlsAndStreamsCells)
{
    Universe& u = loggedIn("alice", "wonderland");
    EXPECT_EQ(u.userId(), 101);
    ASSERT_NE(u.world(), nullptr);
    EXPECT_EQ(u.world()->getName(), "Lobby");
    EXPECT_TRUE(pumpUntil([&] { return guiHas("world Lobby") && guiHas("world Garden"); }));
    EXPECT_TRUE(pumpUntil([&] { return guiHas("friend bob"); }));
    EXPECT_TRUE(gui().lines("chat Warning").empty());
    EXPECT_TRUE(gui().lines("chat Error").empty());

    // Every object of the fixture near the entry point, with its fields.
    ASSERT_TRUE(streamed(u, {1, 2, 3, 4}));
    const std::shared_ptr<zkobjects::BaseObject> tree = u.world()->findObject(1);
    zkobjects::BaseObject::ObjectData data;
    tree->getObjectData(&data);
    EXPECT_EQ(data.model, "tree01.rwx");
    EXPECT_EQ(data.owner, 101);
    EXPECT_EQ(data.time, 1700000000);
    EXPECT_EQ(data.description, "A tree");
    EXPECT_DOUBLE_EQ(data.position.x, 0.5);
    zkobjects::BaseObject::ObjectData raw;
    u.world()->findObject(4)->getObjectData(&raw);
    EXPECT_EQ(raw.data, std::string("raw\0bytes", 9));
    // The own permissions of the Lobby arrived with the entry.
    EXPECT_TRUE(pumpUntil([&] { return !u.worldPermissions().empty(); }));
    EXPECT_EQ(u.worldPermissions(), std::vector<std::string>{"admin"});
}

TEST_F(UniverseTest, AWrongPasswordLeavesTheUserIdAndAsksForNoWorlds)
{
    Universe& u = newSession();
    ASSERT_EQ(await([&](auto done) { u.connect("127.0.0.1", server_->universePort(), done); }), 0);
    EXPECT_NE(await([&](auto done) { u.login("alice", "wrong", done); }), 0);
    EXPECT_EQ(u.userId(), 0);
    pumpUntil([] { return false; }, 200ms);
    EXPECT_FALSE(guiHas("world "));
}

TEST_F(UniverseTest, AvatarsAndChatOfAnotherUserArrive)
{
    Universe& alice = loggedIn("alice", "wonderland");
    Universe& bob = loggedIn("bob", "builder");
    bob.world()->updatePosition(bob.sdkInstance());
    EXPECT_TRUE(pumpUntil([&] { return guiHas("avatarAdd") && !gui().lines("avatarAdd").back().ends_with(" alice"); }))
        << "bob's avatar reaches alice";
    EXPECT_EQ(bob.say("hello from bob"), 0);
    EXPECT_TRUE(pumpUntil([&] { return guiHas("chat bob|hello from bob"); }));
    (void)alice;
}

TEST_F(UniverseTest, TeleportsWithinTheWorldGoBackAndForwardWithoutDrift)
{
    Universe& u = loggedIn("alice", "wonderland");
    Physics* physics = u.world()->getPhysics();
    ASSERT_NE(physics, nullptr);
    physics->warp({2.0f, 0.0f, 3.0f});
    u.world()->setViewRotation(10.0f, 45.0f);
    const zk::TeleportLocation a = u.currentLocation();
    u.addTeleportHistory();
    u.teleportToLocation(zk::TeleportLocation("", {7.0f, 1.0f, -4.0f}, {0.0f, 90.0f}));
    EXPECT_EQ(u.world()->getName(), "Lobby") << "an empty world name stays in the world";
    EXPECT_EQ(physics->getPositionInternal(), glm::vec3(7.0f, 1.0f, -4.0f));
    EXPECT_FLOAT_EQ(u.world()->yaw(), 90.0f);

    for (int round = 0; round < 3; ++round) {
        u.teleportBack();
        EXPECT_EQ(physics->getPositionInternal(), a.position) << "round " << round;
        EXPECT_FLOAT_EQ(u.world()->yaw(), 45.0f);
        u.teleportForward();
        EXPECT_EQ(physics->getPositionInternal(), glm::vec3(7.0f, 1.0f, -4.0f)) << "round " << round;
    }
    EXPECT_EQ(gui().lines("teleportMenus").back(), "teleportMenus 10");

    // The current world without a position: its entry point, not the origin.
    physics->warp({30.0f, 5.0f, 30.0f});
    u.teleportToLocation(zk::TeleportLocation("Lobby"));
    const glm::vec3 entry = physics->getPositionInternal();
    u.world()->teleportToEntryPoint();
    EXPECT_EQ(entry, physics->getPositionInternal());
}

TEST_F(UniverseTest, AWorldWithoutTlsIsRefusedUnlessAllowed)
{
    Universe& u = loggedIn("alice", "wonderland");
    gui().clear();
    int result = kPending;
    u.deferredTeleportToLocation(zk::TeleportLocation("Lobby", {1, 0, 1}, {0, 0}));
    u.deferredTeleportToLocation(zk::TeleportLocation("Garden"));
    u.update();
    ASSERT_EQ(u.world()->getName(), "Garden") << "only the later deferred teleport";
    EXPECT_TRUE(pumpUntil([&] { return guiHas("chat Error"); }));
    EXPECT_TRUE(gui().lines("chat Warning").empty());
    EXPECT_EQ(zk_world_tls_state(u.sdkInstance()), -1) << "the plain world was left";

    ConfigFile::standardConfig()->setBool(Universe::kAllowInsecureWorldsKey, true);
    gui().clear();
    result = await([&](auto done) { u.enterWorld("Garden", &device_, done); });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(guiHas("chat Warning|This world is not using a secure connection"));
    EXPECT_TRUE(streamed(u, {10}));
}

TEST_F(UniverseTest, CellAnswersOfTheWorldLeftAreNotMadeInTheNextOne)
{
    ConfigFile::standardConfig()->setBool(Universe::kAllowInsecureWorldsKey, true);
    Universe& u = loggedIn("alice", "wonderland");
    u.world()->checkQueries(u.sdkInstance());
    // Leave before the Lobby's answers are read.
    EXPECT_EQ(await([&](auto done) { u.enterWorld("Garden", &device_, done); }), 0);
    ASSERT_TRUE(streamed(u, {10}));
    pumpUntil([] { return false; }, 300ms);
    for (int id : {1, 2, 3, 4})
        EXPECT_EQ(u.world()->findObject(id), nullptr) << id;
}

TEST_F(UniverseTest, RequestsThatFailAtOnceCompleteTheirCaller)
{
    Universe& u = newSession();
    // Not in a world: the network refuses at once.
    int permission = kPending;
    u.setPermission("build", 102, true, [&](int r) { permission = r; });
    EXPECT_EQ(permission, ZK_RC_NOT_IN_WORLD);
    int all = kPending;
    u.getAllPermissions([&](int r, const std::vector<zk::Permission>&) { all = r; });
    EXPECT_EQ(all, ZK_RC_NOT_IN_WORLD);
    EXPECT_EQ(await([&](auto done) { u.login("alice", "wonderland", done); }), ZK_RC_NOT_IN_UNIVERSE);
}

TEST_F(UniverseTest, PermissionsOfTheWorldArriveByReference)
{
    Universe& u = loggedIn("alice", "wonderland");
    int result = kPending;
    std::vector<zk::Permission> entries;
    u.getAllPermissions([&](int r, const std::vector<zk::Permission>& list) {
        result = r;
        entries = list;
    });
    ASSERT_TRUE(pumpUntil([&] { return result != kPending; }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(entries.size(), 2u) << "alice admin, bob build";
    EXPECT_EQ(await([&](auto done) { u.setPermission("build", 103, true, done); }), 0);
}

TEST_F(UniverseTest, ALostConnectionIsReported)
{
    loggedIn("alice", "wonderland");
    server_->stop();
    EXPECT_TRUE(pumpUntil([&] { return guiHas("universeDisconnected") && guiHas("worldDisconnected"); }, 20s));
}

} // namespace
