// The world server's news reaching the world: the object factory, objects
// announced and filed, cell answers, chat lines and bubbles, terrain nodes,
// the avatar's own state going out through the network SDK, and the GUI
// bridge the world speaks through.

#include <gtest/gtest.h>

#include <chrono>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/Scene.h"
#include "foundation/ConfigFile.h"
#include "netsdk/zksdk.h"
#include "objects/PathObject.h"
#include "objects/StandardObject.h"
#include "objects/emitters/ParticleEmitterObject.h"
#include "objects/physics/Physics.h"
#include "tests/world/WorldTestSupport.h"
#include "world/ObjectTerrain.h"

namespace {

using worldtest::WorldTest;

// Adds two helpers to the shared fixture: enter() gives a world whose time stands still, and
// frames() moves that time on and renders. What a test expects from a rendered frame therefore
// depends on its own frames() calls and not on the speed of the machine.
class WorldEventsTest : public WorldTest {
protected:
    // The manual clock has to be in the options before makeWorld, since the world is built from
    // them. The local user is set before reset(), so the world starts with its user known. The
    // reference returned is good only until a test calls world.reset().
    World& enter()
    {
        World::Options options = quietOptions();
        options.clocks = worldtest::ManualClock::clocks();
        World& w = makeWorld(options);
        w.setLocalUser(3, "Me");
        w.reset();
        return w;
    }
    // Each step moves the clock on before it renders, so the frame sees the new time: frames(2)
    // renders at 0.05 and 0.1 seconds after the time it was called.
    void frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            worldtest::ManualClock::seconds += 0.05;
            world->render();
        }
    }
};

// Only id, type and position vary. The rest is fixed, so that a test can compare what comes out of
// the world with the same literals.
zk::ObjectData record(int id, int type, glm::dvec3 position)
{
    zk::ObjectData data;
    data.id = id;
    data.type = type;
    data.owner = 42;
    data.time = 1234567;
    data.position = position;
    data.rotationAxis = glm::vec3(0.0f, 1.0f, 0.0f);
    data.rotationAngle = 1.5f;
    data.model = "tree.rwx";
    data.description = "a tree";
    data.action = "create color red";
    // The length is given because the second byte is zero. Built from the bare literal, the string
    // would end after one byte, and a loss of binary data on the way through the world would go
    // unseen.
    data.data = std::string("\x01\x00\x02", 3);
    return data;
}

TEST_F(WorldEventsTest, TheFactoryMakesTheKindOfEachType)
{
    World& w = enter();
    struct Row {
        int type;
        bool standard;
        bool path;
        bool emitter;
    };
    // Types 0, 2 and 3 each have a class of their own. Types 1, 7 and -4 are none of the three
    // classes tried here, yet the factory must still return an object, not null, and that object
    // must report the number it was asked for.
    const Row rows[] = {{0, true, false, false}, {1, false, false, false}, {2, false, false, true},
                        {3, false, true, false}, {7, false, false, false}, {-4, false, false, false}};
    for (const Row& row : rows) {
        std::shared_ptr<zkobjects::BaseObject> object = w.createObjectForType(row.type);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->type(), row.type);
        EXPECT_EQ(dynamic_cast<zkobjects::StandardObject*>(object.get()) != nullptr, row.standard) << row.type;
        EXPECT_EQ(dynamic_cast<zkobjects::PathObject*>(object.get()) != nullptr, row.path) << row.type;
        EXPECT_EQ(dynamic_cast<zkobjects::ParticleEmitterObject*>(object.get()) != nullptr, row.emitter) << row.type;
        EXPECT_FALSE(object->inWorld()) << "made locally: not known to the server";
    }
}

TEST_F(WorldEventsTest, AnnouncedObjectsAreFiledLoadedAndDrawn)
{
    World& w = enter();
    EXPECT_EQ(w.findObject(10), nullptr) << "no store yet";
    // The announcement is made from the function handed to the audio thread, so the world has to
    // hold it until render() takes it in. That is why the lookup below still finds nothing and the
    // one after a frame does.
    w.runOnAudioThread([&w] { w.eventObject(record(10, 1, {1.0, 2.0, -3.0})); });
    EXPECT_EQ(w.findObject(10), nullptr) << "live objects arrive in the next frame";
    frames(1);
    std::shared_ptr<zkobjects::BaseObject> object = w.findObject(10);
    ASSERT_NE(object, nullptr);
    zkobjects::BaseObject::ObjectData data;
    object->getObjectData(&data);
    EXPECT_EQ(data.owner, 42);
    EXPECT_EQ(data.time, 1234567);
    EXPECT_EQ(data.model, "tree.rwx");
    EXPECT_EQ(data.description, "a tree");
    EXPECT_EQ(data.action, "create color red");
    // Compared with its full length of three bytes, so data cut off at the zero byte would fail.
    EXPECT_EQ(data.data, std::string("\x01\x00\x02", 3));
    EXPECT_EQ(data.position, glm::dvec3(1.0, 2.0, -3.0));
    EXPECT_EQ(data.rotationAxis, glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_FLOAT_EQ(data.rotationAngle, 1.5f);
    EXPECT_TRUE(object->inWorld());
    // The count of registrations in the layer is how the test sees that the object is drawn: one
    // for object 10 here, still one after it is replaced, and none once it is deleted.
    EXPECT_EQ(w.scene()->registrationCount(zk::SCENE_LAYER_OPAQUE_2, false), 1u);

    // A record without a finite position is left out.
    testing::internal::CaptureStderr();
    // The refusal shows only as a line on stderr, so the capture starts before the call and is
    // read straight after it. The NaN in x alone is enough to have the whole record left out.
    w.eventObject(record(11, 0, {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no finite position"), std::string::npos);
    EXPECT_EQ(w.findObject(11), nullptr);

    // The server re-announces object 10: the new one replaces it.
    w.eventObject(record(10, 0, {5.0, 0.0, 5.0}));
    // The test still holds the old object here, so the new one can't have been given the same
    // address, and a different pointer really means a different object. No frame is needed this
    // time: announced directly from the test, the record is filed within the call.
    ASSERT_NE(w.findObject(10), object);
    // Lets go of the test's own hold on the replaced object before counting, so that it can't keep
    // its registration alive. The one left must be the new object's.
    object.reset();
    EXPECT_EQ(w.scene()->registrationCount(zk::SCENE_LAYER_OPAQUE_2, false), 1u);

    w.deleteObject(10);
    EXPECT_EQ(w.findObject(10), nullptr);
    EXPECT_EQ(w.scene()->registrationCount(zk::SCENE_LAYER_OPAQUE_2, false), 0u) << "gone from the scene";
    w.deleteObject(99); // unknown: nothing
}

TEST_F(WorldEventsTest, CellAnswersGoToTheStore)
{
    World& w = enter();
    const std::vector<zk::ObjectData> cell = {record(1, 0, {0.5, 0.0, 0.5}), record(2, 1, {0.7, 0.0, 0.2}),
                                              record(3, 3, {0.1, 0.0, 0.9})};
    // The numbers after the records are x, z, status and revision, in the order handleCellObjects
    // takes them. The world's own store turns the three records into three objects within the
    // call, without a frame.
    w.eventCellEnd(cell, 0, 0, 0, 17);
    std::vector<std::shared_ptr<zkobjects::BaseObject>> all;
    w.getAllObjects(all);
    EXPECT_EQ(all.size(), 3u);
    for (int id : {1, 2, 3})
        EXPECT_NE(w.findObject(id), nullptr) << id;
    // Nothing is checked afterwards: the three kinds of object, an emitter among them, only have
    // to get through two frames.
    frames(2);
    // A store made by the streaming factory receives what the world hears.
    struct Store final : zk::IObjectStore {
        zktest::CallLog& log;
        explicit Store(zktest::CallLog& log) : log(log) {}
        void addObject(std::shared_ptr<zkobjects::BaseObject> object) override
        {
            log.add("store.add", std::to_string(object->id()));
        }
        // Knows no object, so the deletion expected further down shows that the world passes the
        // id on without first asking the store whether it has it.
        std::shared_ptr<zkobjects::BaseObject> findObject(int) override { return nullptr; }
        void deleteObject(int id) override { log.add("store.delete", std::to_string(id)); }
        void getAllObjects(std::vector<std::shared_ptr<zkobjects::BaseObject>>&) override {}
        void checkQueries(const glm::vec3& eye, float distance) override
        {
            log.add("store.checkQueries", std::to_string(distance));
            // Kept apart from the log, which records the distance only, so the test can compare
            // the eye as a vector.
            lastEye = eye;
        }
        glm::vec3 lastEye{0.0f};
        void handleCellObjects(int x, int z, int status, int revision,
                               const std::vector<zk::ObjectData>& objects) override
        {
            log.add("store.cell", std::to_string(x) + " " + std::to_string(z) + " " + std::to_string(status) + " " +
                                      std::to_string(revision) + " " + std::to_string(objects.size()));
        }
    };
    zk_instance* session = zk_create(nullptr);
    ASSERT_NE(session, nullptr);
    zk_instance* seen = nullptr;
    Store* made = nullptr;
    // The world calls this when it needs a store, and passes itself as the object factory. The
    // captures are references to locals of the test, which stay alive until the world is destroyed
    // at its end.
    w.setObjectStoreFactory([&](zk_instance* s, zk::Scene&, zkobjects::IObjectFactory& factory) {
        seen = s;
        EXPECT_EQ(&factory, static_cast<zkobjects::IObjectFactory*>(&w));
        auto store = std::make_unique<Store>(log());
        // A plain look at the store before its ownership goes to the world. It may be read only
        // while the world keeps that store, so the check of lastEye comes before world.reset().
        made = store.get();
        return store;
    });
    w.reset(); // drops the store
    // Cleared after the reset, so that whatever the reset itself logged doesn't count among the
    // store calls compared below.
    log().clear();
    // Has to come before the events: this call brings the session, and with it the store is made.
    // The same call then queries the new store, so store.checkQueries is the first entry expected.
    w.checkQueries(session);
    EXPECT_EQ(seen, session);
    w.eventCellEnd(cell, -3, 4, 1, 9);
    w.eventObject(record(8, 0, {0.0, 0.0, 0.0}));
    w.deleteObject(8);
    EXPECT_EQ(log().names("store."),
              (std::vector<std::string>{"store.checkQueries", "store.cell", "store.add", "store.delete"}));
    // Cell -3, 4 with status 1 and revision 9, then the size of the list, 3. The store gets the
    // records as they are, and making objects of them is left to it.
    EXPECT_EQ(log().last("store.cell")->args, "-3 4 1 9 3");
    EXPECT_EQ(log().last("store.checkQueries")->args, std::to_string(3.0f)) << "the view distance";
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->lastEye, glm::vec3(w.eyePosition()));
    // The world goes before the session it was given, so nothing it owns can still use the session
    // when that is destroyed.
    world.reset();
    zk_destroy(session);
}

TEST_F(WorldEventsTest, ChatLinesAndBubbles)
{
    World& w = enter();
    w.setAvatarManager(std::make_unique<worldtest::RecordingAvatars>(log()));
    w.reloadWorldSettings(); // makes the own avatar
    gui().clear();
    log().clear();
    struct Row {
        int session;
        const char* message;
        const char* line;
        const char* bubble; // the bubble call's arguments
    };
    // Session 0 is the user's own avatar, other sessions go to the avatar manager with their
    // number. "/me waves" loses its first four characters, turns to colour 0,128,128, drops the n
    // flag that shows the name, and its bubble is marked as an action. The prefix counts only in
    // lower case, with its space and with text after it, so the last three rows stay plain chat,
    // unchanged.
    const Row rows[] = {
        {0, "hello", "chat Anna|hello|0,0,0|--n|0", "own.chat hello"},
        {0, "/me waves", "chat Anna|waves|0,128,128|---|0", "own.chat waves action"},
        {7, "/me waves", "chat Anna|waves|0,128,128|---|0", "avatars.chat 7 waves action"},
        {7, "/me ", "chat Anna|/me |0,0,0|--n|0", "avatars.chat 7 /me "},
        {7, "/Me waves", "chat Anna|/Me waves|0,0,0|--n|0", "avatars.chat 7 /Me waves"},
        {7, "/mewaves", "chat Anna|/mewaves|0,0,0|--n|0", "avatars.chat 7 /mewaves"},
    };
    for (const Row& row : rows) {
        gui().clear();
        log().clear();
        w.addChatMessage(row.session, "Anna", row.message);
        EXPECT_EQ(gui().lines(), std::vector<std::string>{row.line}) << row.message;
        // Stops the test unless there is exactly one call, because front() on an empty list is
        // undefined.
        ASSERT_EQ(log().calls().size(), 1u) << row.message;
        const zktest::RecordedCall& call = log().calls().front();
        EXPECT_EQ(call.name + " " + call.args, row.bubble) << row.message;
    }
    ConfigFile::standardConfig()->setBool("show_chat_above_avatars", false);
    log().clear();
    w.addChatMessage(0, "Anna", "quiet");
    // Put back before the check, since this configuration is shared and later tests would
    // otherwise run without bubbles.
    ConfigFile::standardConfig()->setBool("show_chat_above_avatars", true);
    EXPECT_TRUE(log().calls().empty()) << "no bubbles when switched off";
}

TEST_F(WorldEventsTest, TerrainNodesReachOnlyAWorldWithTerrain)
{
    World& w = enter();
    zk_terrain_cell_t cells[64] = {};
    w.eventTerrainNode(1, 2, 3, 0, 5, cells); // no terrain: ignored
    w.setTerrainFactory(worldtest::recordingTerrainFactory(log()));
    w.setWorldSettings({{"terrain", "1"}});
    w.reloadWorldSettings();
    w.eventTerrainNode(1, 2, 3, 0, 5, cells);
    // Without cells the node is dropped. Three events were sent and one recorded, and its revision
    // 5, not 6, shows that this last one did not get through.
    w.eventTerrainNode(1, 2, 3, 0, 6, nullptr);
    EXPECT_EQ(log().count("terrain.node"), 1u);
    EXPECT_EQ(log().last("terrain.node")->args, "1 2 3 0 5");
}

TEST_F(WorldEventsTest, TheAvatarsStateIsSentOnlyWhenItMovedOrTurned)
{
    World& w = enter();
    zk_instance* session = zk_create(nullptr);
    ASSERT_NE(session, nullptr);
    // Overwrites the outgoing attributes with a value the avatar doesn't have, so an attribute
    // that still holds it was not written since. The loop relies on the SDK numbering the
    // attributes from ZK_MY_X to ZK_MY_PITCH without a gap, and on all of them being floats.
    const auto mark = [session] {
        for (int attribute = ZK_MY_X; attribute <= ZK_MY_PITCH; ++attribute)
            zk_float_set(session, attribute, -999.0f);
        zk_int_set(session, ZK_MY_TYPE, -1);
    };
    // Judges by X alone, which is enough for a turn on the spot too: a state that is sent writes
    // the position along with the angles.
    const auto sent = [session] { return zk_float(session, ZK_MY_X) != -999.0f; };
    frames(2);
    mark();
    w.updatePosition(session);
    ASSERT_TRUE(sent()) << "the first state always differs from nothing";
    EXPECT_FLOAT_EQ(zk_float(session, ZK_MY_X), static_cast<float>(w.eyePosition().x));
    EXPECT_NEAR(zk_float(session, ZK_MY_Y), w.eyePosition().y - 0.175, 1e-5) << "the feet, not the eye";
    EXPECT_EQ(zk_int(session, ZK_MY_TYPE), 0);

    struct Row {
        glm::vec3 move;
        float turn;
        bool sends;
        const char* what;
    };
    // The limit for a move lies between 0.005 and 0.02, that for a turn between 0.005 and 2
    // degrees. Each row starts where the one before left the avatar, so in the second row it
    // stands 0.025 from the place last sent.
    const Row rows[] = {
        {{0.005f, 0.0f, 0.0f}, 0.0f, false, "0.005 (squared 0.000025)"},
        {{0.02f, 0.0f, 0.0f}, 0.0f, true, "0.02"},
        {{0.0f, 0.0f, 0.0f}, 0.005f, false, "a tiny turn"},
        {{0.0f, 0.0f, 0.0f}, 2.0f, true, "two degrees"},
    };
    for (const Row& row : rows) {
        // warpAvatar takes the place of the feet, so the eye height comes off first. Without this
        // each row would also lift the avatar, and the rows that expect silence would send.
        const glm::dvec3 feet = w.eyePosition() - glm::dvec3(0.0, World::kEyeHeight, 0.0);
        w.warpAvatar(glm::vec3(feet) + row.move);
        w.setViewRotation(w.pitch(), w.yaw() + row.turn);
        frames(2);
        // Marked after the frames and right before updatePosition, so that only what this one call
        // writes is judged.
        mark();
        w.updatePosition(session);
        EXPECT_EQ(sent(), row.sends) << row.what;
        if (row.sends) {
            EXPECT_FLOAT_EQ(zk_float(session, ZK_MY_YAW), w.yaw()) << row.what;
        }
    }
    // A missing session has to be accepted: the call must simply return.
    w.updatePosition(nullptr);
    world.reset();
    zk_destroy(session);
}

TEST_F(WorldEventsTest, ServerAddressesOpenAtALimitedRateAndTheRestGoToTheChat)
{
    World& w = enter();
    gui().clear();
    using namespace std::chrono_literals;
    // The time is passed in with each call, so hours of waiting cost nothing. Starting an hour
    // after the clock's zero keeps the first case away from a time point that might look like "not
    // yet used".
    const auto start = zk::UrlOpenLimit::Clock::time_point{} + 1h;
    const auto interval = zk::UrlOpenLimit::kInterval;
    struct Case {
        zk::UrlOpenLimit::Clock::duration at;
        const char* address;
        bool opens;
    };
    // A burst opens, a loop is held back, time gives openings back one an
    // interval, never more than the burst.
    const Case cases[] = {
        {0s, "https://example.invalid/1", true},
        {0s, "https://example.invalid/2", true},
        {0s, "https://example.invalid/3", false},
        {interval / 2, "https://example.invalid/4", false},
        {interval, "https://example.invalid/5", true},
        {interval, "https://example.invalid/6", false},
        {interval * 100, "https://example.invalid/7", true},
        {interval * 100, "https://example.invalid/8", true},
        {interval * 100, "https://example.invalid/9", false},
        {interval * 100, "file:///etc/passwd", false},
    };
    for (const Case& c : cases) {
        gui().clear();
        w.openServerUrl(c.address, start + c.at);
        const std::string address = c.address;
        if (c.opens) {
            EXPECT_EQ(gui().lines(), std::vector<std::string>{"openUrl " + address}) << address;
        } else if (address.starts_with("https:")) {
            // The held-back address is in the chat line, where the chat makes it a link.
            EXPECT_EQ(gui().lines("openUrl "), std::vector<std::string>{}) << address;
            const auto chat = gui().lines("chat ");
            ASSERT_EQ(chat.size(), 1u) << address;
            // Searched for and not compared whole, because the recorded line also carries the
            // name, colour, flags and icon.
            EXPECT_NE(chat[0].find(World::kHeldBackAddressText + address), std::string::npos) << chat[0];
        } else {
            EXPECT_TRUE(gui().lines().empty()) << "only http and https, and not even as a link";
        }
    }
}

TEST_F(WorldEventsTest, ObjectsReachTheSessionAndTheDesktopThroughTheWorld)
{
    World& w = enter();
    gui().clear();
    zkobjects::ObjectChatLine line;
    line.name = "System";
    line.text = "I am a sign";
    line.red = 10;
    line.bold = true;
    line.showName = true;
    // Red 10 with the other colours left at zero gives 10,0,0, and bold with the name shown gives
    // the flags b-n. The icon is 2, where lines from addChatMessage have 0.
    w.addObjectChat(line);
    w.openUrl("https://example.invalid/page");
    w.openUrl("file:///etc/passwd");
    w.openUrl("");
    EXPECT_EQ(gui().lines(), (std::vector<std::string>{"chat System|I am a sign|10,0,0|b-n|2",
                                                       "openUrl https://example.invalid/page"}))
        << "object chat keeps the object icon whatever its name; only http and https reach the desktop";

    // Writes down every request in order. Locking and unlocking are recorded too, so a teleport
    // that touched the connections would break the exact list expected below.
    struct Requests final : zk::IUniverseSession {
        std::vector<std::string> calls;
        void addTeleportHistory() override { calls.push_back("history"); }
        void deferredTeleport(const zk::TeleportLocation& location) override
        {
            calls.push_back("to " + location.world);
        }
        void lockConnections() override { calls.push_back("lock"); }
        void unlockConnections() override { calls.push_back("unlock"); }
        zk::AddressGate& addressGate() override { return gate; }
        zk::AddressGate gate;
    } requests;
    w.addTeleportHistory(); // no universe session: nothing
    w.setUniverseSession(&requests);
    w.addTeleportHistory();
    w.deferredTeleport(zk::TeleportLocation("Elsewhere"));
    // The world holds a bare pointer to this local object and outlives it, so the pointer is taken
    // back before the test ends.
    w.setUniverseSession(nullptr);
    EXPECT_EQ(requests.calls, (std::vector<std::string>{"history", "to Elsewhere"}));

    w.setName("Gamma");
    EXPECT_EQ(w.getWorldName(), "Gamma");
    // The ambient light follows the settings at once, while the terrain tests need
    // reloadWorldSettings() before a setting takes effect.
    w.setWorldSettings({{"worldlight_ambient", "0.5 0.25 0"}});
    EXPECT_EQ(w.getAmbientLight(), glm::vec3(0.5f, 0.25f, 0.0f));
    EXPECT_EQ(w.getSoundManager(), w.soundManager());
    w.setViewRotation(0.0f, 90.0f);
    frames(1);
    // The back axis points away from the view, so looking along +x at yaw 90 gives -1 in x.
    EXPECT_NEAR(w.getViewBackAxis().x, -1.0f, 1e-5) << "looking along +x";
    EXPECT_NEAR(w.getViewUpAxis().y, 1.0f, 1e-5);

    // Terrain traffic without a session goes nowhere; with one it is sent.
    const int revisions[16] = {};
    zkengine::terrain::TerrainCell cells[64];
    w.queryTerrainTile(0, 0, revisions);
    w.sendTerrainNode(0, 0, 1, 1, cells);
    zk_instance* session = zk_create(nullptr);
    w.setNetworkSession(session);
    w.queryTerrainTile(0, 0, revisions);
    w.sendTerrainNode(0, 0, 1, 1, cells);
    // Here the world lives on after the session, so the session is taken from it before it is
    // destroyed.
    w.setNetworkSession(nullptr);
    zk_destroy(session);
}

TEST_F(WorldEventsTest, AWorldWithTerrainGetsTheTerrainObjectUnlessAnotherIsGiven)
{
    World& w = enter();
    w.setName("Hills");
    w.setWorldSettings({{"terrain", "1"}, {"terrainscale", "2"}});
    w.reloadWorldSettings();
    // No terrain factory is set in this test, so the world has to make its own kind. The cast
    // gives null both for no terrain and for another kind, and the check below catches either.
    auto* terrain = dynamic_cast<zk::ObjectTerrain*>(w.getTerrainObject());
    ASSERT_NE(terrain, nullptr);
    ASSERT_NE(terrain->object(), nullptr);
    frames(2);
    zk_terrain_cell_t cells[64] = {};
    for (zk_terrain_cell_t& cell : cells)
        cell.height = 1.5f;
    // The heights aren't read back: the node and the frame after it only have to go through. Once
    // terrain is set to 0 and the settings are reloaded, the pointer taken above must not be used.
    w.eventTerrainNode(0, 0, 0, 0, 3, cells);
    frames(1);
    w.setWorldSettings({{"terrain", "0"}});
    w.reloadWorldSettings();
    EXPECT_EQ(w.getTerrainObject(), nullptr);
}

TEST_F(WorldEventsTest, ConnectingSwitchesGravityOn)
{
    World& w = enter();
    // Entering alone leaves gravity off. The test of the avatar's state relies on this: it never
    // connects, so gravity doesn't move the avatar between its frames.
    EXPECT_FALSE(w.getPhysics()->gravityEnabled());
    w.worldHasConnected();
    EXPECT_TRUE(w.getPhysics()->gravityEnabled());
}

// Uses no fixture, so at the start no interface is installed and the bridge has to answer with a
// silent one of its own: never null, and with a view of 0 by 0.
TEST(GuiBridgeTest, TheFunctionsReachTheInstalledInterfaceAndASilentOneOtherwise)
{
    EXPECT_EQ(zkgui::get()->getViewDimensions(), (std::pair<int, int>{0, 0})) << "no front end: no view";
    GUI_AddChat("nobody", "listens", 1, 2, 3, false, false, true, CHAT_ICON_PLAIN);
    {
        // Installs the recording interface for this block only. When it goes out of scope the
        // bridge must fall back to the silent one, as the last two checks show.
        worldtest::InstalledGui installed;
        EXPECT_EQ(zkgui::get(), &installed.gui);
        testing::internal::CaptureStderr();
        // An error goes two ways: as text to stderr, and as a red chat line named [Error], which
        // is the first entry in the list below.
        GUI_ShowError(7);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: 7\n");
        GUI_Fps(60);
        GUI_SetNumDownloads(3);
        GUI_WorldList("Alpha", 4, 0);
        GUI_Friend("Bob", 1, 9);
        GUI_FriendAddCallback(0);
        GUI_FriendDeleteCallback(0, 9);
        GUI_AvatarAdd(5, 6, "Carl", "", "");
        GUI_AvatarDelete(5);
        GUI_ClearAvatars();
        GUI_UserAttributes(6, "Carl", "c@example.invalid", 1, 2, 3);
        GUI_OpenUrl("https://example.invalid/");
        GUI_ActivateTeleportMenus(true, false);
        GUI_BeginBuildMode();
        GUI_EndBuildMode();
        EXPECT_EQ(GUI_GetObjectProperties(), nullptr);
        // The whole list is compared, so the order counts as well. The recorder leaves some
        // arguments out, such as the 6 of avatarAdd, so a mix-up in those would not show here. The
        // two switches of the teleport menus appear as 10, on and off.
        EXPECT_EQ(installed.gui.lines(),
                  (std::vector<std::string>{"chat [Error]|7|255,0,0|--n|3", "fps 60", "downloads 3", "world Alpha 4",
                                            "friend Bob 1 9", "friendAdd 0", "friendDelete 0 9", "avatarAdd 5 Carl",
                                            "avatarDelete 5", "clearAvatars", "userAttributes Carl",
                                            "openUrl https://example.invalid/", "teleportMenus 10", "beginBuildMode",
                                            "endBuildMode"}));
    }
    EXPECT_NE(zkgui::get(), nullptr);
    EXPECT_EQ(zkgui::get()->getViewDimensions(), (std::pair<int, int>{0, 0}));
}

} // namespace
