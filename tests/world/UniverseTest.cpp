// The universe session against our own loopback universe and world server
// over TLS, driven by a GLib main context: log in, list and enter worlds,
// stream cells, avatars and chat, teleports with the history, worlds
// without TLS, a world change with cell answers still on their way,
// requests that fail at once, lost connections, and a crowd announced in
// one burst (handed over in slices, in order, whatever comes in between).

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ConfigFile.h"
#include "foundation/FrameClock.h"
#include "foundation/Paths.h"
#include "netsdk/internal/Clock.h"
#include "objects/StandardObject.h"
#include "objects/avatars/AvatarManager.h"
#include "objects/physics/Physics.h"
#include "tests/netsdk/testserver_support.h"
#include "tests/objects/ObjectTestSupport.h"
#include "tests/support/WaitLimit.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/world/SessionTestSupport.h"
#include "tests/world/WorldTestSupport.h"
#include "tools/testserver/Wire.h"
#include "world/Universe.h"

namespace {

using namespace std::chrono_literals;
namespace ts = quelora::testserver;
using worldtest::kPending;

class UniverseTest : public worldtest::LoopbackSessionTest {
protected:
    void SetUp() override
    {
        LoopbackSessionTest::SetUp();
        server_ = ts::test::startServer(ts::test::defaultOptions());
    }

    bool guiHas(const std::string& prefix) { return !gui().lines(prefix).empty(); }

    // A folder of world files holding one model, a flat square of 2 by 2
    // at its origin (world/models/<name>.zip with <name>.rwx), for the
    // test's HTTP server; its path.
    static std::string filesWithOneSquare(const std::string& folder, const std::string& name)
    {
        constexpr const char* kSquareRwx = "modelbegin\nclumpbegin\n"
                                           "vertex -1 0 1\nvertex 1 0 1\nvertex 1 0 -1\nvertex -1 0 -1\n"
                                           "quad 1 2 3 4\nclumpend\nmodelend\n";
        const std::string files = worldtest::prepareEnvironment() + "/" + folder;
        zk::paths::createFolders(files + "/world/models", 0700);
        EXPECT_TRUE(objects_test::writeZip(files + "/world/models/" + name + ".zip", {{name + ".rwx", kSquareRwx}}));
        return files;
    }
};

TEST_F(UniverseTest, LogsInListsWorldsEntersOverTlsAndStreamsCells)
{
    Universe& u = loggedIn("alice", "wonderland");
    EXPECT_EQ(u.userId(), 101);
    ASSERT_NE(u.world(), nullptr);
    EXPECT_EQ(u.world()->getName(), "Lobby");
    EXPECT_TRUE(pumpUntil([&] { return guiHas("world Lobby") && guiHas("world Garden"); }));
    EXPECT_TRUE(pumpUntil([&] { return guiHas("friend bob"); }));
    EXPECT_TRUE(gui().lines("chat [Warning]").empty());
    EXPECT_TRUE(gui().lines("chat [Error]").empty());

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

// A console line the world relays from alice's session (she administers
// the Lobby) under a name of her choosing shows that name tagged as a
// console line, and whose it is: alice, as bob's lists show her; without
// a name, the world's. Its colour and effects are the line's.
TEST_F(UniverseTest, AConsoleLineShowsWhoseSessionSentIt)
{
    Universe& alice = loggedIn("alice", "wonderland");
    Universe& bob = loggedIn("bob", "builder");
    alice.world()->updatePosition(alice.sdkInstance());
    ASSERT_TRUE(pumpUntil([&] { return guiHas("avatarAdd") && gui().lines("avatarAdd").back().ends_with(" alice"); }))
        << "alice's avatar reaches bob";
    const auto console = [&](const char* name, const char* text) {
        alice.lockConnections();
        EXPECT_EQ(zk_console_message(alice.sdkInstance(), 0, name, text, 3, 255, 0, 0), 0);
        alice.unlockConnections();
    };
    console("bob", "you are banned");
    EXPECT_TRUE(pumpUntil([&] { return guiHas("chat bob [(console)] [from] alice|you are banned|255,0,0|bin|0"); }))
        << "bob's own name, from alice";
    console("", "the world restarts");
    // Without a name the world's own stands before the tag: only the
    // client's own lines show a badge alone as their sender.
    EXPECT_TRUE(pumpUntil([&] {
        return guiHas("chat Lobby [(console)] [from] alice|the world restarts|255,0,0|bin|0");
    })) << "no name";
    (void)bob;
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

// The server sends the world's settings after the entry's answer; the
// entry point among them still places the avatar, once, and a later
// settings pass (the world's owner changing one) leaves it where it went.
TEST_F(UniverseTest, AnEntryPointArrivingAfterTheEntryStillPlacesTheAvatar)
{
    ts::ServerOptions options = ts::test::defaultOptions();
    options.fixture.findWorld("Lobby")->settings.emplace_back("entry_point", "3 1 -2 90");
    server_ = ts::test::startServer(std::move(options));
    Universe& u = loggedIn("alice", "wonderland");
    Physics* physics = u.world()->getPhysics();
    ASSERT_NE(physics, nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        u.world()->render();
        return physics->getPositionInternal().x > 2.0f;
    })) << "at "
        << physics->getPositionInternal().x << " " << physics->getPositionInternal().z;
    const glm::vec3 entry = physics->getPositionInternal();
    EXPECT_NEAR(entry.x, 3.0f, 1e-4);
    EXPECT_NEAR(entry.z, -2.0f, 1e-4);
    EXPECT_FLOAT_EQ(u.world()->yaw(), 90.0f);

    physics->warp({10.0f, 1.0f, 10.0f});
    const glm::vec3 walked = physics->getPositionInternal();
    u.world()->reloadWorldSettings();
    EXPECT_EQ(physics->getPositionInternal(), walked);

    // A teleport before the settings arrive is kept: the user chose it.
    Universe& bob = newSession();
    ASSERT_EQ(await([&](auto done) { bob.connect("127.0.0.1", server_->universePort(), done); }), 0);
    ASSERT_EQ(await([&](auto done) { bob.login("bob", "builder", done); }), 0);
    ASSERT_EQ(await([&](auto done) { bob.enterWorldAtEntryPoint("Lobby", &device_, done); }), 0);
    bob.teleportToLocation(zk::TeleportLocation("", glm::vec3(-5.0f, 1.0f, 6.0f), glm::vec2(0.0f, 0.0f)));
    const glm::vec3 chosen = bob.world()->getPhysics()->getPositionInternal();
    pumpUntil(
        [&] {
            bob.world()->render();
            return false;
        },
        500ms);
    EXPECT_NEAR(bob.world()->getPhysics()->getPositionInternal().x, chosen.x, 1e-3);
    EXPECT_NEAR(bob.world()->getPhysics()->getPositionInternal().z, chosen.z, 1e-3);
}

// An avatar put where the world has not loaded yet does not fall through
// the ground that is still on its way: its fall waits until a solid body
// lies under it, or until the place is known to hold nothing (every cell
// around it answered and nothing asked for still under way).
TEST_F(UniverseTest, TheAvatarWaitsAtItsEntryPointUntilTheGroundThereIsKnown)
{
    constexpr float kEntry = -40.5f;
    constexpr int kFrames = 60;
    constexpr double kFrameSeconds = 0.1; // 6 s: far below the collision world's reach unheld
    constexpr int kGround = 77;
    ConfigFile::standardConfig()->setBool(Universe::kAllowInsecureWorldsKey, true); // the garden's
    const std::string files = filesWithOneSquare("ground-files", "ground");
    quelora::test::HttpTestServer http(worldtest::servingFiles(files));
    ASSERT_TRUE(http.running());

    ts::ServerOptions options = ts::test::defaultOptions();
    const std::string entry = std::to_string(kEntry) + " 0 " + std::to_string(kEntry) + " 0";
    // The lobby's ground under the entry point, its files held back by the
    // server until the test lets them go.
    ts::WorldFixture* lobby = options.fixture.findWorld("Lobby");
    lobby->settings.emplace_back("entry_point", entry);
    lobby->settings.emplace_back("objectpath", http.url("/gate-files/world/"));
    ts::ObjectRecord ground;
    ground.id = kGround;
    ground.x = kEntry;
    ground.z = kEntry;
    ground.model = "ground.rwx";
    lobby->objects.push_back(ground);
    // Nothing at the garden's.
    ts::WorldFixture* garden = options.fixture.findWorld("Garden");
    garden->settings.emplace_back("entry_point", entry);
    garden->settings.emplace_back("objectpath", http.url("/files/world/"));
    garden->objects.clear();
    server_ = ts::test::startServer(std::move(options));

    struct Row {
        const char* world;
        const char* user;
        const char* password;
        bool ground;
    };
    const Row rows[] = {{"Lobby", "alice", "wonderland", true}, {"Garden", "bob", "builder", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.world);
        Universe* entered = enteredOnManualClock(row.user, row.password, row.world);
        ASSERT_NE(entered, nullptr);
        Universe& u = *entered;
        World& w = *u.world();
        Physics& physics = *w.getPhysics();
        const auto frame = [&] {
            worldtest::ManualClock::seconds += kFrameSeconds;
            w.render();
        };
        const auto standsOnTheGround = [&] { return std::abs(physics.getPositionInternal().y) < 1e-3f; };
        // The entry point known, the cells around it answered.
        ASSERT_TRUE(pumpUntil([&] {
            frame();
            w.checkQueries(u.sdkInstance());
            const glm::vec3 feet = physics.getPositionInternal();
            return std::abs(feet.x - kEntry) < 1e-3f &&
                   w.objectStore()->cellsAnsweredAround(feet, Physics::kRegionReach) &&
                   (!row.ground || w.findObject(kGround));
        })) << "at "
            << physics.getPositionInternal().x;
        if (row.ground) {
            for (int i = 0; i < kFrames; ++i)
                frame();
            EXPECT_TRUE(physics.fallHeld());
            EXPECT_TRUE(standsOnTheGround()) << "held at the entry point, at " << physics.getPositionInternal().y;
            // The ground arrives; the avatar stands on it.
            http.releaseGate();
            const auto built = [&] {
                const auto object = std::dynamic_pointer_cast<zkobjects::StandardObject>(w.findObject(kGround));
                return object && object->hasMesh();
            };
            ASSERT_TRUE(pumpUntil([&] {
                frame();
                return built() && !physics.fallHeld();
            })) << "the ground's model arrives";
            for (int i = 0; i < kFrames; ++i)
                frame();
            EXPECT_TRUE(standsOnTheGround()) << "on the ground, at " << physics.getPositionInternal().y;
        } else {
            EXPECT_TRUE(pumpUntil([&] {
                frame();
                return physics.getPositionInternal().y < -1.0f;
            })) << "nothing there: it falls, at "
                << physics.getPositionInternal().y;
            EXPECT_FALSE(physics.fallHeld());
        }
    }
}

// The hold is for the ground under the feet only: an avatar put in the
// air, with nothing within the collision world's reach below it, falls
// once the cells around it are answered, while a model far from it is
// still on its way: held back by the server, or waiting for the world's
// settings, which this world never sends.
TEST_F(UniverseTest, AnAvatarInTheAirFallsWhileADownloadElsewhereHangs)
{
    constexpr float kEntry = 0.5f;
    constexpr float kHeight = 10.0f; // above the reach of the probe below the feet
    constexpr float kFarAway = 6.0f; // cells from the feet: outside the reach, inside the view
    constexpr double kFrameSeconds = 0.1;
    constexpr int kFar = 78;
    const std::string files = filesWithOneSquare("far-files", "far");
    quelora::test::HttpTestServer http(worldtest::servingFiles(files));
    ASSERT_TRUE(http.running());

    struct Row {
        const char* what;
        bool settings; // false: the world never sends them
    };
    const Row rows[] = {{"a model held back by the server", true}, {"a world that never sends its settings", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sessions_.clear();
        ts::ServerOptions options = ts::test::defaultOptions();
        ts::WorldFixture* lobby = options.fixture.findWorld("Lobby");
        lobby->settings.emplace_back("objectpath", http.url("/gate-files/world/"));
        lobby->noSettings = !row.settings;
        lobby->objects.clear();
        ts::ObjectRecord far;
        far.id = kFar;
        far.x = kEntry + kFarAway;
        far.z = kEntry;
        far.model = "far.rwx";
        lobby->objects.push_back(far);
        server_ = ts::test::startServer(std::move(options));

        Universe* entered = enteredOnManualClock("alice", "wonderland");
        ASSERT_NE(entered, nullptr);
        Universe& u = *entered;
        World& w = *u.world();
        Physics& physics = *w.getPhysics();
        const auto frame = [&] {
            worldtest::ManualClock::seconds += kFrameSeconds;
            w.render();
            w.checkQueries(u.sdkInstance());
        };
        const auto farModelOut = [&] {
            const std::shared_ptr<zkobjects::BaseObject> object = w.findObject(kFar);
            return object && object->loadUnderWay();
        };
        // The avatar where the far object is in view; its model asked for
        // and on its way.
        w.warpAvatar({kEntry, 0.0f, kEntry});
        ASSERT_TRUE(pumpUntil([&] {
            frame();
            return farModelOut() && (!row.settings || http.requestCount("/gate-files/world/models/far.zip") > 0);
        }));
        // Put into the air (as a teleport does), the far model still out.
        w.warpAvatar({kEntry, kHeight, kEntry});
        EXPECT_TRUE(physics.fallHeld());
        EXPECT_TRUE(pumpUntil([&] {
            frame();
            return physics.getPositionInternal().y < kHeight - 1.0f;
        })) << "nothing under it: it falls, at "
            << physics.getPositionInternal().y;
        EXPECT_FALSE(physics.fallHeld());
        EXPECT_TRUE(farModelOut()) << "fell while the far model was still on its way";
    }
    http.releaseGate();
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
    EXPECT_TRUE(pumpUntil([&] { return guiHas("chat [Error]"); }));
    EXPECT_TRUE(gui().lines("chat [Warning]").empty());
    EXPECT_EQ(zk_world_tls_state(u.sdkInstance()), -1) << "the plain world was left";

    ConfigFile::standardConfig()->setBool(Universe::kAllowInsecureWorldsKey, true);
    gui().clear();
    result = await([&](auto done) { u.enterWorld("Garden", &device_, done); });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(guiHas("chat [Warning]|This world is not using a secure connection"));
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

// A request whose world connection goes before its answer still reaches
// its caller, with an error, and nothing of it is kept.
TEST_F(UniverseTest, RequestsOfAWorldLeftCompleteTheirCaller)
{
    ConfigFile::standardConfig()->setBool(Universe::kAllowInsecureWorldsKey, true);
    Universe& u = loggedIn("alice", "wonderland");
    int all = kPending;
    int permission = kPending;
    u.getAllPermissions([&](int r, const std::vector<zk::Permission>&) { all = r; });
    u.setPermission("build", 103, true, [&](int r) { permission = r; });
    // Another world before the answers are read.
    u.enterWorld("Garden", &device_, nullptr);
    EXPECT_EQ(all, ZK_RC_NOT_IN_WORLD);
    EXPECT_EQ(permission, ZK_RC_NOT_IN_WORLD);
    ASSERT_TRUE(streamed(u, {10}));
    // A request in the new world is answered as usual.
    EXPECT_EQ(await([&](auto done) { u.setPermission("build", 103, true, done); }), 0);
}

TEST_F(UniverseTest, RequestsOfALostConnectionCompleteTheirCaller)
{
    Universe& u = loggedIn("alice", "wonderland");
    int permission = kPending;
    u.setPermission("build", 103, true, [&](int r) { permission = r; });
    server_->stop();
    // The answer may have been on its way before the server stopped; either
    // way the caller hears once.
    EXPECT_TRUE(pumpUntil([&] { return guiHas("worldDisconnected"); }, zktest::kWaitLimit));
    EXPECT_NE(permission, kPending);
}

TEST_F(UniverseTest, ALostConnectionIsReported)
{
    loggedIn("alice", "wonderland");
    server_->stop();
    EXPECT_TRUE(
        pumpUntil([&] { return guiHas("universeDisconnected") && guiHas("worldDisconnected"); }, zktest::kWaitLimit));
}

// A world that closes its connection before the entry completed is told
// once, by the entry's failure: one chat line, and no lost world after it.
TEST_F(UniverseTest, AWorldClosedBeforeTheEntryIsToldOnce)
{
    struct Row {
        const char* name;
        std::function<void(ts::Faults&)> fault;
        int result;
    };
    const Row rows[] = {
        {"closed in place of the TLS handshake", [](ts::Faults& f) { f.closeWorldInTls = true; },
         ZK_RC_CONNECTION_ERROR},
        {"closed during the world login", [](ts::Faults& f) { f.closeWorldAfterFrames = 0; }, ZK_RC_CONNECTION_ERROR},
        {"closed after refusing the world login", [](ts::Faults& f) { f.refuseWorldLogin = true; },
         ZK_RC_WORLD_LOGIN_REFUSED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ts::Faults faults;
        row.fault(faults);
        server_->setFaults(faults);
        Universe& u = newSession();
        ASSERT_EQ(await([&](auto done) { u.connect("127.0.0.1", server_->universePort(), done); }), 0);
        ASSERT_EQ(await([&](auto done) { u.login("alice", "wonderland", done); }), 0);
        gui().clear();
        EXPECT_EQ(await([&](auto done) { u.enterWorldAtEntryPoint("Lobby", &device_, done); }), row.result);
        // The session closed its end once it saw the server's close: only the
        // universe connections are left.
        EXPECT_TRUE(pumpUntil([&] { return server_->stats().openConnections == static_cast<int>(sessions_.size()); }));
        EXPECT_EQ(gui().lines("chat"), std::vector<std::string>{"chat [Error]|Could not enter world (error " +
                                                                std::to_string(row.result) + ")|255,0,0|bin|3"});
        EXPECT_TRUE(gui().lines("worldDisconnected").empty());
    }
}

// The session number of the other user's avatar as the GUI saw it arrive.
int sessionOf(worldtest::RecordingGui& gui, const std::string& name)
{
    for (const std::string& line : gui.lines("avatarAdd "))
        if (line.ends_with(" " + name))
            return std::stoi(line.substr(10));
    return 0;
}

TEST_F(UniverseTest, ServerTeleportsAndAddressesReachTheNamedUser)
{
    Universe& alice = loggedIn("alice", "wonderland");
    Universe& bob = loggedIn("bob", "builder");
    bob.world()->updatePosition(bob.sdkInstance());
    ASSERT_TRUE(pumpUntil([&] { return sessionOf(gui(), "bob") != 0; }));
    const int session = sessionOf(gui(), "bob");

    ASSERT_EQ(zk_teleport_avatar(alice.sdkInstance(), session, "", 12.0f, 0.5f, 13.0f, 90.0f, 5.0f), 0);
    ASSERT_TRUE(pumpUntil([&] { return bob.hasDeferredTeleport(); }));
    EXPECT_TRUE(bob.teleportHistory().canGoBack());
    bob.update();
    EXPECT_EQ(bob.world()->getName(), "Lobby");
    // The wire carries the position in its own units: equal to rounding.
    const glm::vec3 landed = bob.world()->getPhysics()->getPositionInternal();
    EXPECT_NEAR(landed.x, 12.0f, 1e-4f);
    EXPECT_NEAR(landed.y, 0.5f, 1e-4f);
    EXPECT_NEAR(landed.z, 13.0f, 1e-4f);
    EXPECT_FLOAT_EQ(bob.world()->yaw(), 90.0f);
    EXPECT_FLOAT_EQ(bob.world()->pitch(), 5.0f);

    // Only http and https addresses reach the desktop's browser.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "https://example.org/page"})
        ASSERT_EQ(zk_url_send(alice.sdkInstance(), session, url, 0), 0);
    EXPECT_TRUE(pumpUntil([&] {
        bob.world()->render();
        return guiHas("openUrl ");
    }));
    pumpUntil(
        [&] {
            bob.world()->render();
            return false;
        },
        200ms);
    EXPECT_EQ(gui().lines("openUrl "), std::vector<std::string>{"openUrl https://example.org/page"});
}

TEST_F(UniverseTest, AnotherUsersAvatarMovesInTheWorldAndTakesClicks)
{
    Universe& alice = loggedIn("alice", "wonderland");
    Universe& bob = loggedIn("bob", "builder");
    bob.world()->updatePosition(bob.sdkInstance());
    ASSERT_TRUE(pumpUntil([&] { return sessionOf(gui(), "bob") != 0; }));
    const int session = sessionOf(gui(), "bob");

    // The world installed its avatar manager and the universe's reports reach it.
    zk::AvatarManager* avatars = alice.world()->remoteAvatarManager();
    ASSERT_NE(avatars, nullptr);
    ASSERT_EQ(alice.remoteAvatars(), alice.world());
    ASSERT_TRUE(pumpUntil([&] { return avatars->getAvatar(session).has_value(); }));
    EXPECT_EQ(avatars->getAvatar(session)->name, "bob");
    EXPECT_EQ(alice.remoteAvatars()->getUserId(session), bob.userId());

    // Bob walks off; his avatar in alice's world follows to where he reported.
    bob.teleportToLocation(zk::TeleportLocation("", glm::vec3(12.0f, 0.5f, 13.0f), glm::vec2(0.0f, 90.0f)));
    bob.world()->render();
    const glm::dvec3 reported = bob.world()->eyePosition();
    ASSERT_GT(reported.x, 6.0);
    bob.world()->updatePosition(bob.sdkInstance());
    // Frames of both worlds: the frame clock in force is the newest world's.
    const auto placed = [&] {
        alice.world()->render();
        bob.world()->render();
        const std::optional<zk::AvatarManager::AvatarState> state = avatars->getAvatar(session);
        if (!state || !state->object)
            return false;
        const glm::dvec3 at = state->object->position();
        return std::abs(at.x - reported.x) < 1e-3 && std::abs(at.z - reported.z) < 1e-3;
    };
    EXPECT_TRUE(pumpUntil(placed)) << "bob's avatar reaches the reported position";
    EXPECT_EQ(avatars->avatarCount(), 1u);

    // A click on bob's avatar carries the hit point to bob's session.
    worldtest::receivedClick = {};
    ASSERT_EQ(zk_event_set(bob.sdkInstance(), ZK_EVENT_AVATAR_CLICK, worldtest::recordAvatarClick), 0);
    const glm::vec3 hit(12.25f, 1.5f, 12.75f);
    alice.world()->sendAvatarClick(session, hit);
    EXPECT_FLOAT_EQ(zk_float(alice.sdkInstance(), ZK_CLICK_HIT_X), hit.x);
    EXPECT_FLOAT_EQ(zk_float(alice.sdkInstance(), ZK_CLICK_HIT_Y), hit.y);
    EXPECT_FLOAT_EQ(zk_float(alice.sdkInstance(), ZK_CLICK_HIT_Z), hit.z);
    ASSERT_TRUE(pumpUntil([&] { return worldtest::receivedClick.count == 1; })) << "the click reaches bob";
    EXPECT_NEAR(worldtest::receivedClick.hit.x, hit.x, 1e-3f);
    EXPECT_NEAR(worldtest::receivedClick.hit.y, hit.y, 1e-3f);
    EXPECT_NEAR(worldtest::receivedClick.hit.z, hit.z, 1e-3f);
    // The connection lock was released again.
    EXPECT_TRUE(alice.tryLock());
    alice.unlock();

    // Bob leaves: his avatar goes from alice's world.
    sessions_.pop_back();
    EXPECT_TRUE(pumpUntil([&] { return !avatars->getAvatar(session).has_value(); }));
}

TEST_F(UniverseTest, LiveObjectsWaitForTheNextStepAndNeverReachADyingWorld)
{
    Universe& alice = loggedIn("alice", "wonderland");
    Universe& bob = loggedIn("bob", "builder");
    ASSERT_TRUE(streamed(alice, {1, 2, 3, 4}));
    const auto count = [](Universe& u) {
        std::vector<std::shared_ptr<zkobjects::BaseObject>> all;
        u.world()->getAllObjects(all);
        return all.size();
    };
    const size_t before = count(alice);
    const auto build = [&](double x) {
        zk_instance* sdk = bob.sdkInstance();
        zk_int_set(sdk, ZK_OBJECT_TYPE, 1);
        zk_double_set(sdk, ZK_OBJECT_X, x);
        zk_double_set(sdk, ZK_OBJECT_Y, 0.0);
        zk_double_set(sdk, ZK_OBJECT_Z, 1.5);
        zk_string_set(sdk, ZK_OBJECT_MODEL, "bench.rwx");
        ASSERT_EQ(zk_object_add(sdk), 0);
    };
    build(1.5);
    // Not made inside the handler: only a frame of alice's world makes it.
    pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(count(alice), before);
    EXPECT_TRUE(pumpUntil([&] {
        alice.world()->render();
        return count(alice) == before + 1;
    }));

    // Queued in the world about to be left: never made, neither there nor
    // in the next world.
    build(2.5);
    pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(await([&](auto done) { alice.enterWorld("Lobby", &device_, done); }), 0);
    alice.world()->render();
    EXPECT_EQ(count(alice), 0u);
}

TEST_F(UniverseTest, ProxyPreferencesReachTheNetworkSession)
{
    struct Row {
        const char* type;
        int port; // -1: absent
        int sdkType;
        int sdkPort;
    };
    const Row rows[] = {{"SOCKS4A", -1, 1, 1080}, {"socks4", 9050, 1, 9050}, {"http", -1, 0, -1}, {"", 3128, 0, 3128}};
    ConfigFile* config = ConfigFile::standardConfig();
    for (const Row& row : rows) {
        config->setString("proxytype", row.type);
        config->setString("proxyhost", "proxy.invalid");
        if (row.port == -1)
            config->setString("proxyport", "");
        else
            config->setInteger("proxyport", row.port);
        Universe& u = newSession();
        u.connect("127.0.0.1", 1, [](int) {});
        EXPECT_EQ(zk_int(u.sdkInstance(), ZK_PROXY_TYPE), row.sdkType) << row.type;
        EXPECT_EQ(zk_int(u.sdkInstance(), ZK_PROXY_PORT), row.sdkPort) << row.type;
        EXPECT_STREQ(zk_string(u.sdkInstance(), ZK_PROXY_HOST), "proxy.invalid");
    }
    config->setString("proxytype", "");
    config->setString("proxyhost", "");
    config->setString("proxyport", "");
}

TEST_F(UniverseTest, TeleportsBetweenWorldsComeBackToTheSpotLeft)
{
    ConfigFile::standardConfig()->setBool(Universe::kAllowInsecureWorldsKey, true);
    Universe& u = loggedIn("alice", "wonderland");
    u.world()->getPhysics()->warp({3.0f, 0.25f, 4.0f});
    u.world()->setViewRotation(0.0f, 120.0f);
    u.addTeleportHistory();
    u.teleportToLocation(zk::TeleportLocation("Garden", {1.0f, 0.0f, 1.0f}, {0.0f, 0.0f}));
    ASSERT_EQ(u.world()->getName(), "Garden");
    ASSERT_TRUE(
        pumpUntil([&] { return u.world()->getPhysics()->getPositionInternal() == glm::vec3(1.0f, 0.0f, 1.0f); }));

    u.teleportBack();
    ASSERT_EQ(u.world()->getName(), "Lobby");
    ASSERT_TRUE(pumpUntil([&] {
        return u.world()->getPhysics()->getPositionInternal() == glm::vec3(3.0f, 0.25f, 4.0f);
    })) << "the spot left, not 0.175 above it";
    EXPECT_FLOAT_EQ(u.world()->yaw(), 120.0f);
    EXPECT_TRUE(u.teleportHistory().canGoForward());

    u.teleportForward();
    ASSERT_EQ(u.world()->getName(), "Garden");
    EXPECT_TRUE(
        pumpUntil([&] { return u.world()->getPhysics()->getPositionInternal() == glm::vec3(1.0f, 0.0f, 1.0f); }));
}

// Teleports that objects' actions ask for go through the session the
// program made the world with: clicked in the Lobby, a teleporter within
// the world and one to another world record the spot left, so Back and
// Forward return.
TEST_F(UniverseTest, ObjectActionTeleportsReachTheHistoryAndOtherWorlds)
{
    ConfigFile::standardConfig()->setBool(Universe::kAllowInsecureWorldsKey, true);
    const std::string files = worldtest::prepareEnvironment() + "/teleporter-files";
    zk::paths::createFolders(files + "/world/models", 0700);
    ASSERT_TRUE(objects_test::writeZip(files + "/world/models/pad.zip", {{"pad.rwx", objects_test::kQuadRwx}}));
    quelora::test::HttpTestServer http(worldtest::servingFiles(files));
    ASSERT_TRUE(http.running());

    constexpr int kWithinWorld = 90;
    constexpr int kToGarden = 91;
    ts::ServerOptions options = ts::test::defaultOptions();
    ts::WorldFixture* lobby = options.fixture.findWorld("Lobby");
    lobby->settings.emplace_back("objectpath", http.url("/files/world/"));
    const auto teleporter = [](int id, double x, const std::string& action) {
        ts::ObjectRecord record;
        record.id = id;
        record.type = 0; // a model object
        record.x = x;
        record.owner = 101;
        record.model = "pad.rwx";
        record.action = action;
        return record;
    };
    lobby->objects.push_back(teleporter(kWithinWorld, 1.0, "activate teleportxyz 5 0.5 6 90"));
    lobby->objects.push_back(teleporter(kToGarden, -1.0, "activate teleport Garden"));
    server_ = ts::test::startServer(std::move(options));

    // The program's worlds, which load models through their object path.
    Universe::Options sessionOptions = worldtest::loopbackSessionOptions(device_, context_);
    sessionOptions.worldFactory = [this](zkgui::IGui* gui, zkdeviceinterface::Device*) {
        return std::make_unique<World>(gui, &device_);
    };
    sessions_.push_back(std::make_unique<Universe>(sessionOptions));
    Universe& u = *sessions_.back();
    ASSERT_EQ(await([&](auto done) { u.connect("127.0.0.1", server_->universePort(), done); }), 0);
    ASSERT_EQ(await([&](auto done) { u.login("alice", "wonderland", done); }), 0);
    ASSERT_EQ(await([&](auto done) { u.enterWorldAtEntryPoint("Lobby", &device_, done); }), 0);
    ASSERT_TRUE(pumpUntil([&] { return !u.world()->worldSettings().get<std::string>("objectpath", "").empty(); }));
    ASSERT_TRUE(streamed(u, {kWithinWorld, kToGarden}));
    const auto object = [&u](int id) {
        return std::dynamic_pointer_cast<zkobjects::StandardObject>(u.world()->findObject(id));
    };
    ASSERT_TRUE(pumpUntil([&] {
        u.world()->render();
        const auto within = object(kWithinWorld);
        const auto toGarden = object(kToGarden);
        return within && toGarden && within->hasMesh() && toGarden->hasMesh();
    })) << "the teleporters' model arrives";
    const zkobjects::EventOrigin local(u.userId(), false);
    // Where the avatar stands, within the float rounding of a warp.
    const auto standsAt = [&u](const glm::vec3& spot) {
        return glm::distance(u.world()->getPhysics()->getPositionInternal(), spot) < 1e-4f;
    };
    const glm::vec3 destination(5.0f, 0.5f, 6.0f);

    Physics* physics = u.world()->getPhysics();
    physics->warp({2.0f, 0.25f, 3.0f});
    const glm::vec3 start = physics->getPositionInternal();
    object(kWithinWorld)->activated(glm::vec3(0.0f), local);
    EXPECT_EQ(u.world()->getName(), "Lobby");
    EXPECT_TRUE(standsAt(destination));
    ASSERT_TRUE(u.teleportHistory().canGoBack()) << "the spot left is in the history";
    u.teleportBack();
    EXPECT_TRUE(standsAt(start));
    u.teleportForward();
    EXPECT_TRUE(standsAt(destination));

    object(kToGarden)->activated(glm::vec3(0.0f), local);
    EXPECT_TRUE(u.hasDeferredTeleport()) << "the other world is entered at the next update";
    EXPECT_EQ(u.world()->getName(), "Lobby");
    u.update();
    ASSERT_EQ(u.world()->getName(), "Garden");
    EXPECT_FALSE(u.hasDeferredTeleport());
    ASSERT_TRUE(pumpUntil([&] { return guiHas("chat [Warning]"); })) << "the Garden is entered";

    u.teleportBack();
    ASSERT_EQ(u.world()->getName(), "Lobby");
    EXPECT_TRUE(pumpUntil([&] { return standsAt(destination); }))
        << "back at the teleporter's destination, where the Garden's teleporter was clicked";
    u.teleportForward();
    EXPECT_EQ(u.world()->getName(), "Garden");
}

TEST_F(UniverseTest, AnEntryRefusedAtOnceReportsItsCode)
{
    Universe& u = loggedIn("alice", "wonderland");
    gui().clear();
    int result = kPending;
    u.enterWorld(std::string(300, 'w'), &device_, [&](int r) { result = r; });
    EXPECT_EQ(result, ZK_RC_STRING_TOO_LONG);
    ASSERT_NE(u.world(), nullptr);
    EXPECT_EQ(u.world()->getName(), std::string(300, 'w')) << "the new world replaced the old one";
    EXPECT_EQ(gui().lines("chat [Error]"),
              std::vector<std::string>{"chat [Error]|Could not enter world (error 4)|255,0,0|bin|3"});
}

constexpr int kCrowd = 600;
constexpr int kFirstSession = 1000;

// The GUI's lines of the crowd's arrivals and leavings and of the world's
// loss, in the order they came.
std::vector<std::string> crowdLines(const std::vector<std::string>& all)
{
    std::vector<std::string> lines;
    for (const std::string& line : all) {
        const std::size_t space = line.find(' ');
        const std::string kind = line.substr(0, space);
        if (kind == "worldDisconnected" ||
            ((kind == "avatarAdd" || kind == "avatarDelete") && std::stoi(line.substr(space + 1)) >= kFirstSession))
            lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> crowdLines(const worldtest::RecordingGui& gui)
{
    return crowdLines(gui.lines());
}

std::size_t crowdArrivals(const worldtest::RecordingGui& gui)
{
    const std::vector<std::string> lines = crowdLines(gui);
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("avatarAdd"); }));
}

// A crowd announced in one burst, as the world server's answer to the
// login brings it over TLS.
class CrowdTest : public UniverseTest {
protected:
    // The network's messages handed over in slices of this many ms, as the
    // universe session asks.
    static constexpr int kSlice = Universe::kNetworkSliceMilliseconds;
    // Each arrival, the one who leaves among them and comes back at the end.
    static std::vector<std::string> burst()
    {
        std::vector<std::string> frames;
        for (int i = 0; i < kCrowd; ++i) {
            frames.push_back(ts::avatarAddFrame({.session = kFirstSession + i, .name = name(i), .userId = 500 + i}));
            if (i == kCrowd / 2)
                frames.push_back(ts::FrameBuilder(15).i32(kFirstSession + 5).str(name(5)).finish());
        }
        frames.push_back(ts::avatarAddFrame({.session = kFirstSession + 5, .name = "back again", .userId = 505}));
        return frames;
    }
    static std::string name(int i)
    {
        const std::string digits = std::to_string(i);
        return "guest" + std::string(4 - digits.size(), '0') + digits;
    }
    // The GUI's lines of the crowd, in the order they came, as the burst
    // holds them.
    static std::vector<std::string> expectedLines()
    {
        std::vector<std::string> lines;
        for (int i = 0; i < kCrowd; ++i) {
            lines.push_back("avatarAdd " + std::to_string(kFirstSession + i) + " " + name(i));
            if (i == kCrowd / 2)
                lines.push_back("avatarDelete " + std::to_string(kFirstSession + 5));
        }
        lines.push_back("avatarAdd " + std::to_string(kFirstSession + 5) + " back again");
        return lines;
    }

    void startCrowdServer(int closeAfterFrames = -1)
    {
        ts::ServerOptions options = ts::test::defaultOptions();
        options.faults.extraWorldFrames = burst();
        options.faults.closeWorldAfterFrames = closeAfterFrames;
        server_.reset();
        server_ = ts::test::startServer(options);
    }

    // The network's clock moves a millisecond each time it is read and
    // stands still otherwise, so that every message handed over costs that
    // much of its 8 ms slice however fast the machine, and a wait between two
    // slices (which lengthens the next behind slow frames) lasts only the
    // readings made in it however slow the machine.
    static std::int64_t tickingClock()
    {
        static std::atomic<std::int64_t> ticks{kClockStartMilliseconds};
        return ++ticks;
    }
    static constexpr std::int64_t kClockStartMilliseconds = 1'000'000;
    void TearDown() override
    {
        UniverseTest::TearDown();
        zksdk::setClockSourceForTesting(nullptr);
    }
};

// A source of GTK's repainting's priority (the loop's work more urgent than
// the slices' leftovers) that is due whenever the GUI was told of arrivals
// since it last ran (a repaint after every change), and notes how many had
// come by then.
struct FrameProbe {
    GSource source;
    worldtest::RecordingGui* gui;
    std::vector<std::size_t>* seen;

    static std::size_t arrived(const FrameProbe& probe) { return crowdArrivals(*probe.gui); }
    static bool due(const FrameProbe& probe)
    {
        return arrived(probe) != (probe.seen->empty() ? 0 : probe.seen->back());
    }
};

constexpr int kRepaintPriority = G_PRIORITY_HIGH_IDLE + 20; // GTK's (GDK_PRIORITY_REDRAW)

GSourceFuncs frameProbeFuncs = {
    [](GSource* source, gint* timeout) -> gboolean {
        *timeout = -1;
        return FrameProbe::due(*reinterpret_cast<FrameProbe*>(source));
    },
    [](GSource* source) -> gboolean { return FrameProbe::due(*reinterpret_cast<FrameProbe*>(source)); },
    [](GSource* source, GSourceFunc, gpointer) -> gboolean {
        auto* probe = reinterpret_cast<FrameProbe*>(source);
        probe->seen->push_back(FrameProbe::arrived(*probe));
        return G_SOURCE_CONTINUE;
    },
    nullptr,
    nullptr,
    nullptr,
};

// Every arrival reaches the GUI and the world's avatars in the order of the
// burst; the loop turns between slices of it (never more than one slice's
// worth of arrivals in a turn), and GTK's repainting runs after every slice
// that stopped at its limit.
TEST_F(CrowdTest, ABurstReachesTheWorldInOrderWithRepaintsBetweenItsSlices)
{
    constexpr std::size_t kMostPerSlice = kSlice; // at least a millisecond each
    startCrowdServer();
    zksdk::setClockSourceForTesting(tickingClock);
    std::vector<std::size_t> seen;
    GSource* probe = g_source_new(&frameProbeFuncs, sizeof(FrameProbe));
    reinterpret_cast<FrameProbe*>(probe)->gui = &gui();
    reinterpret_cast<FrameProbe*>(probe)->seen = &seen;
    g_source_set_priority(probe, kRepaintPriority);
    g_source_attach(probe, context_);

    // The arrivals after every turn of the loop.
    std::vector<std::size_t> turns;
    const auto pump = [&](const std::function<bool()>& done) {
        return worldtest::pumpContextUntil(context_, done, worldtest::kPumpTimeout,
                                           [&] { turns.push_back(crowdArrivals(gui())); });
    };
    const auto awaitCounting = [&](const std::function<void(Universe::Completion)>& operation) {
        int result = kPending;
        operation([&result](int r) { result = r; });
        EXPECT_TRUE(pump([&] { return result != kPending; }));
        return result;
    };
    Universe& u = newSession();
    ASSERT_EQ(awaitCounting([&](auto done) { u.connect("127.0.0.1", server_->universePort(), done); }), 0);
    ASSERT_EQ(awaitCounting([&](auto done) { u.login("alice", "wonderland", done); }), 0);
    ASSERT_EQ(awaitCounting([&](auto done) { u.enterWorldAtEntryPoint("Lobby", &device_, done); }), 0);
    ASSERT_TRUE(pump([&] { return crowdLines(gui()).size() == expectedLines().size(); }));
    std::size_t before = 0;
    for (const std::size_t count : turns) {
        EXPECT_LE(count - before, kMostPerSlice) << "one slice in a turn, at " << before;
        before = count;
    }

    EXPECT_EQ(crowdLines(gui()), expectedLines());
    zk::AvatarManager* avatars = u.world()->remoteAvatarManager();
    ASSERT_NE(avatars, nullptr);
    EXPECT_EQ(avatars->avatarCount(), static_cast<std::size_t>(kCrowd));
    for (int i = 0; i < kCrowd; ++i) {
        const auto avatar = avatars->getAvatar(kFirstSession + i);
        ASSERT_TRUE(avatar) << i;
        EXPECT_EQ(avatar->name, i == 5 ? "back again" : name(i));
    }

    ASSERT_TRUE(pumpUntil([&] { return !seen.empty() && seen.back() == static_cast<std::size_t>(kCrowd + 1); }));
    // Only a slice that ran out of what was received before its limit (at
    // the end of a read) may be followed by the next read's before a frame.
    EXPECT_GE(seen.size(), kCrowd / (2 * kMostPerSlice)) << "a repaint after every slice stopped at its limit";
    g_source_destroy(probe);
    g_source_unref(probe);
}

// The world server closes in the middle of the burst: what came before the
// close is handed over in order, and the loss is told after it.
TEST_F(CrowdTest, AConnectionLostInTheMiddleOfABurstIsToldAfterWhatCameBefore)
{
    startCrowdServer(kCrowd / 3);
    zksdk::setClockSourceForTesting(tickingClock);
    loggedIn("alice", "wonderland");
    ASSERT_TRUE(pumpUntil([&] { return guiHas("worldDisconnected"); }));
    std::vector<std::string> lines = crowdLines(gui());
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("worldDisconnected")) << "nothing after the loss";
    lines.pop_back();
    const std::vector<std::string> expected = expectedLines();
    ASSERT_GT(lines.size(), 0u);
    ASSERT_LT(lines.size(), expected.size());
    EXPECT_TRUE(std::equal(lines.begin(), lines.end(), expected.begin())) << "the burst's start, in order";
}

// The user changes worlds in the middle of a burst: what the world left had
// not handed over yet never reaches the next one, which gets its own crowd
// (the same burst again, in clear this time) whole and in order.
TEST_F(CrowdTest, AWorldChangeInTheMiddleOfABurstDropsTheRestOfTheWorldLeft)
{
    ConfigFile::standardConfig()->setBool(Universe::kAllowInsecureWorldsKey, true);
    startCrowdServer();
    zksdk::setClockSourceForTesting(tickingClock);
    Universe& u = newSession();
    ASSERT_EQ(await([&](auto done) { u.connect("127.0.0.1", server_->universePort(), done); }), 0);
    ASSERT_EQ(await([&](auto done) { u.login("alice", "wonderland", done); }), 0);
    u.enterWorldAtEntryPoint("Lobby", &device_, [](int) {});
    ASSERT_TRUE(pumpUntil([&] { return crowdArrivals(gui()) > 0; }));
    ASSERT_LT(crowdArrivals(gui()), static_cast<std::size_t>(kCrowd)) << "in the middle of the burst";

    EXPECT_EQ(await([&](auto done) { u.enterWorldAtEntryPoint("Garden", &device_, done); }), 0);
    ASSERT_TRUE(pumpUntil([&] {
        const std::vector<std::string> lines = gui().lines();
        const auto cleared = std::find(lines.rbegin(), lines.rend(), "clearAvatars");
        return cleared != lines.rend() &&
               crowdLines(std::vector<std::string>(cleared.base(), lines.end())).size() == expectedLines().size();
    }));
    std::vector<std::string> lines = gui().lines();
    lines.erase(lines.begin(), std::find(lines.rbegin(), lines.rend(), "clearAvatars").base());
    EXPECT_EQ(crowdLines(lines), expectedLines());
    EXPECT_EQ(u.world()->getName(), "Garden");
    EXPECT_EQ(u.world()->remoteAvatarManager()->avatarCount(), static_cast<std::size_t>(kCrowd));
}

} // namespace
