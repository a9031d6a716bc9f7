// Universe and world messages through the real SDK against the loopback test
// server over TLS: the main road, the other message kinds, the result maps the
// server can produce and every fault switch.
#include "netsdk/internal/Clock.h"
#include "netsdk/internal/Instance.h"
#include "netsdk/zksdk.h"
#include "tests/netsdk/LoopbackPeer.h"
#include "tests/netsdk/ScenarioClient.h"
#include "tests/netsdk/testserver_support.h"
#include "tools/testserver/Wire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>

namespace quelora::testserver::test {
namespace {

using namespace std::chrono_literals;

// Runs the SDK's public calls from client objects against a test server that the fixture starts in
// the same process, and checks return codes, callbacks, events and attributes. A test first sets
// options, then calls server(), which starts the server from them on its first use; after that,
// faults change through setFaults or by dropping the server. A request made with callbacks returns
// 0 once it is under way, and its outcome is read later through result() or callback(), while
// messages from other users arrive as events. What arrives is recorded as Snapshot copies, since
// the SDK clears attributes after an event. Time limits are reached by moving clockOffsetMs, which
// the SDK's clock source adds in, so a 30 second wait costs no real time.
class MsgsScenario : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock source goes in before a client exists, so no SDK timer starts on the real
        // clock and then sees a jump.
        options = defaultOptions();
        zksdk::setClockSourceForTesting(offsetClock);
    }
    void TearDown() override
    {
        // The server goes first, while the test clock is still in place. The offset is shared by
        // the tests in this file, so leaving 31000 in it would start the next test 31 seconds
        // ahead.
        server_.reset();
        zksdk::setClockSourceForTesting(nullptr);
        clockOffsetMs = 0;
    }
    TestServer& server()
    {
        // The late start lets a test body edit options first. Once the server runs, a change to
        // options has no effect until server_ is reset and this runs again.
        if (!server_)
            server_ = startServer(options);
        return *server_;
    }
    // Holds both the fixture data and the faults the server starts with; it is read at the first
    // server() call.
    ServerOptions options;
    std::unique_ptr<TestServer> server_;
};

// Walks one user through connect, login, world list, enter, cell query, state, chat and leave,
// with a second user as witness. The order is that of the protocol: a step needs the connection or
// world that an earlier one set up.
TEST_F(MsgsScenario, MainRoad)
{
    Client a;
    // The 0 here says that the connect has begun. Whether it worked comes with the callback, which
    // result() waits for on the next line.
    ASSERT_EQ(zk_connect_universe(*a, "localhost", server().universePort()), 0);
    ASSERT_EQ(a.result(ZK_CALLBACK_CONNECT_UNIVERSE), 0);
    ASSERT_EQ(zk_login(*a, "alice", "wonderland", ""), 0);
    ASSERT_EQ(a.result(ZK_CALLBACK_LOGIN), 0);
    EXPECT_EQ(zk_int(*a, ZK_MY_USER_ID), 101);
    EXPECT_STREQ(zk_string(*a, ZK_START_WORLD), "Lobby");

    ASSERT_EQ(zk_world_list(*a, 0), 0);
    ASSERT_EQ(a.result(ZK_CALLBACK_WORLD_LIST), 0);
    ASSERT_EQ(a.count(ZK_EVENT_WORLD_LIST), 2);
    // Indexing from 0 works because nothing before the world list raised an event; a new event
    // during connect or login would shift these positions.
    EXPECT_EQ(a.events[0].strings[ZK_WORLD_NAME], "Lobby");
    EXPECT_EQ(a.events[1].strings[ZK_WORLD_NAME], "Garden");

    ASSERT_EQ(zk_enter(*a, "Lobby"), 0);
    ASSERT_EQ(a.result(ZK_CALLBACK_ENTER), 0);
    // State 2 goes with the TLS world Lobby; the plain world Garden gives 0 in the blocking test
    // below.
    EXPECT_EQ(zk_world_tls_state(*a), 2);
    EXPECT_EQ(zk_int(*a, ZK_WORLD_ENTER_VALUE), 7);
    const Snapshot* setting = a.event(ZK_EVENT_WORLD_SETTING);
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->strings[ZK_WORLD_SETTING_KEY], "welcome");
    EXPECT_EQ(setting->strings[ZK_WORLD_SETTING_VALUE], "Welcome to the Lobby");
    ASSERT_TRUE(a.event(ZK_EVENT_WORLD_SETTINGS_CHANGED));
    EXPECT_STREQ(zk_string(*a, ZK_WORLD_SETTING_KEY), ""); // cleared after the event

    ASSERT_EQ(zk_world_permissions_get_my(*a), 0);
    ASSERT_EQ(a.result(ZK_CALLBACK_WORLD_PERMISSIONS_GET_MY), 0);
    // With 0ms there is no waiting: the permission events have to be there already when the
    // request's callback arrives.
    const Snapshot* perm = a.event(ZK_EVENT_PERMISSION, 0ms);
    ASSERT_TRUE(perm);
    EXPECT_EQ(perm->ints[ZK_PERMISSION_USER_ID], 101);
    EXPECT_EQ(perm->strings[ZK_PERMISSION_NAME], "admin");

    ASSERT_EQ(zk_query_cell(*a, 0, 0), 0);
    const Snapshot* cellEnd = a.event(ZK_EVENT_CELL_END);
    ASSERT_TRUE(cellEnd);
    EXPECT_EQ(cellEnd->ints[ZK_CELL_X], 0);
    EXPECT_EQ(cellEnd->ints[ZK_CELL_Z], 0);
    // The objects came before the cell end, so they are collected from the recorded events without
    // more waiting. They are read before the next request is made.
    std::vector<const Snapshot*> objects;
    for (const Snapshot& s : a.events)
        if (s.id == ZK_EVENT_OBJECT)
            objects.push_back(&s);
    ASSERT_EQ(objects.size(), 2u);
    const Snapshot& tree = *objects[0];
    EXPECT_EQ(tree.ints[ZK_OBJECT_ID], 1);
    EXPECT_EQ(tree.strings[ZK_OBJECT_MODEL], "tree01.rwx");
    EXPECT_EQ(tree.strings[ZK_OBJECT_ACTION], "create color green;");
    EXPECT_EQ(tree.strings[ZK_OBJECT_DESCRIPTION], "A tree");
    EXPECT_EQ(tree.ints[ZK_OBJECT_OWNER], 101);
    EXPECT_EQ(tree.ints[ZK_OBJECT_TIME], 1700000000);
    EXPECT_EQ(tree.ints[ZK_OBJECT_TYPE], 1);
    // An object out of a cell query has no acting avatar, hence session 0. In the Building test
    // the same event, raised by a live add, carries a session other than 0.
    EXPECT_EQ(tree.ints[ZK_AVATAR_SESSION], 0);
    EXPECT_DOUBLE_EQ(tree.numbers[ZK_OBJECT_X], 0.5);
    EXPECT_STREQ(zk_string(*a, ZK_OBJECT_MODEL), "");

    // A second user: state and chat between the two.
    Client b;
    // Bob enters before alice sends her first state, so he sees that first state as an avatar add
    // and her second one as a change.
    b.enterWorld(server(), "bob", "builder", "Lobby");
    // The position, yaw and type are attributes of the instance, and zk_state_change sends what
    // they hold at that moment.
    zk_float_set(*a, ZK_MY_X, 1.5f);
    zk_float_set(*a, ZK_MY_YAW, 90.0f);
    zk_int_set(*a, ZK_MY_TYPE, 3);
    ASSERT_EQ(zk_state_change(*a), 0);
    const Snapshot* add = b.event(ZK_EVENT_AVATAR_ADD);
    ASSERT_TRUE(add);
    EXPECT_EQ(add->strings[ZK_AVATAR_NAME], "alice");
    EXPECT_EQ(add->ints[ZK_USER_ID], 101);
    EXPECT_EQ(add->ints[ZK_AVATAR_TYPE], 3);
    EXPECT_DOUBLE_EQ(add->numbers[ZK_AVATAR_X], 1.5);
    EXPECT_DOUBLE_EQ(add->numbers[ZK_AVATAR_YAW], 90.0);
    ASSERT_EQ(zk_state_change(*a), 0);
    ASSERT_TRUE(b.event(ZK_EVENT_AVATAR_CHANGE));

    ASSERT_EQ(zk_say(*a, "hello bob"), 0);
    const Snapshot* chat = b.event(ZK_EVENT_CHAT);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->strings[ZK_AVATAR_NAME], "alice");
    EXPECT_EQ(chat->strings[ZK_CHAT_MESSAGE], "hello bob");
    EXPECT_EQ(chat->ints[ZK_CHAT_TYPE], 0);
    // A text of 256 characters is refused by the call's own return value, so there is no callback
    // to wait for.
    EXPECT_EQ(zk_say(*a, std::string(256, 'x').c_str()), ZK_RC_STRING_TOO_LONG);

    // Leaving shows on both sides: bob gets the delete event, and alice's next chat is turned down
    // locally for want of a world.
    ASSERT_EQ(zk_leave(*a), 0);
    ASSERT_TRUE(b.event(ZK_EVENT_AVATAR_DELETE));
    EXPECT_EQ(zk_say(*a, "gone"), ZK_RC_NOT_IN_WORLD);
}

// With no callbacks installed the calls block, and the return value is the final result. The same
// failures that come through callbacks in the other tests appear here directly.
TEST_F(MsgsScenario, BlockingRequestsWithoutCallbacks)
{
    // The false leaves the callbacks out, which is what switches the requests to blocking.
    Client a(false);
    EXPECT_EQ(zk_connect_universe(*a, "localhost", server().universePort()), 0);
    // The wrong password comes first to show that a refused login keeps the universe connection
    // usable: the next line logs in over it without a new connect.
    EXPECT_EQ(zk_login(*a, "alice", "wrong", ""), ZK_RC_INVALID_LOGIN);
    EXPECT_EQ(zk_login(*a, "alice", "wonderland", ""), 0);
    EXPECT_EQ(zk_enter(*a, "Nowhere"), ZK_RC_ENTER_REFUSED);
    EXPECT_EQ(zk_enter(*a, "Garden"), 0);
    EXPECT_EQ(zk_world_tls_state(*a), 0); // a plain world
    // Enters a second world without leaving the first; the TLS state must then follow the new
    // world, from 0 back to 2.
    EXPECT_EQ(zk_enter(*a, "Lobby"), 0);
    EXPECT_EQ(zk_world_tls_state(*a), 2);
}

// Bob builds and alice watches, so an add or change is checked both as bob's callback and as
// alice's event. Afterwards a table of requests checks how the server's refusals are mapped.
TEST_F(MsgsScenario, Building)
{
    Client a, b;
    a.enterWorld(server(), "alice", "wonderland", "Lobby");
    b.enterWorld(server(), "bob", "builder", "Lobby");
    zk_string_set(*b, ZK_OBJECT_MODEL, "box.rwx");
    zk_string_set(*b, ZK_OBJECT_DESCRIPTION, "a box");
    zk_string_set(*b, ZK_OBJECT_ACTION, "create color red");
    zk_data_set(*b, ZK_OBJECT_DATA, 3, "abc");
    zk_double_set(*b, ZK_OBJECT_X, 3.5);
    zk_double_set(*b, ZK_OBJECT_Z, 7.25);
    zk_float_set(*b, ZK_OBJECT_ROTATION_Y, 1);
    zk_float_set(*b, ZK_OBJECT_ROTATION_ANGLE, 45);
    zk_int_set(*b, ZK_OBJECT_TYPE, 1);
    // The reference number comes back in the callback for this add, so a program can match answers
    // to requests; the check below expects the same 77.
    zk_int_set(*b, ZK_REFERENCE_NUMBER, 77);
    ASSERT_EQ(zk_object_add(*b), 0);
    const Snapshot* added = b.callback(ZK_CALLBACK_OBJECT_ADD);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->result, 0);
    EXPECT_EQ(added->reference, 77);
    const int id = added->ints[ZK_OBJECT_ID];
    // The 5 rests on the objects in the default fixture and on this being the first add to this
    // test's own server. Changing the fixture's objects can change it.
    EXPECT_EQ(id, 5);

    const Snapshot* seen = a.event(ZK_EVENT_OBJECT);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->ints[ZK_OBJECT_ID], id);
    EXPECT_EQ(seen->strings[ZK_OBJECT_MODEL], "box.rwx");
    EXPECT_EQ(seen->strings[ZK_OBJECT_DESCRIPTION], "a box");
    EXPECT_EQ(seen->strings[ZK_OBJECT_ACTION], "create color red");
    EXPECT_EQ(seen->objectData, "abc");
    EXPECT_EQ(seen->ints[ZK_OBJECT_OWNER], 102);
    EXPECT_DOUBLE_EQ(seen->numbers[ZK_OBJECT_Z], 7.25);
    EXPECT_DOUBLE_EQ(seen->numbers[ZK_OBJECT_ROTATION_ANGLE], 45);
    EXPECT_NE(seen->ints[ZK_AVATAR_SESSION], 0);

    // A get returns the object through the callback's attributes, while a cell query or a live add
    // uses the object event. Both paths have to give the same strings and data.
    ASSERT_EQ(zk_object_get(*a, id), 0);
    const Snapshot* got = a.callback(ZK_CALLBACK_OBJECT_GET);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->result, 0);
    EXPECT_EQ(got->strings[ZK_OBJECT_MODEL], "box.rwx");
    EXPECT_EQ(got->strings[ZK_OBJECT_ACTION], "create color red");
    EXPECT_EQ(got->objectData, "abc");
    EXPECT_EQ(got->ints[ZK_OBJECT_TYPE], 1);
    EXPECT_DOUBLE_EQ(got->numbers[ZK_OBJECT_X], 3.5);

    // zk_object_change has no id parameter and takes the id from this attribute, unlike get and
    // delete, which are passed one.
    zk_int_set(*b, ZK_OBJECT_ID, id);
    zk_double_set(*b, ZK_OBJECT_X, 4.5);
    ASSERT_EQ(zk_object_change(*b), 0);
    const Snapshot* changed = b.callback(ZK_CALLBACK_OBJECT_CHANGE);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->result, 0);
    EXPECT_EQ(changed->ints[ZK_OBJECT_ID], id);
    ASSERT_TRUE(a.event(ZK_EVENT_OBJECT_CHANGE));

    // Result maps of the refusals this server gives.
    struct Case {
        const char* name;
        // Returns the immediate code of the call, which has to be 0 for each row; the refusal
        // comes later through the callback.
        std::function<int()> request;
        int callback;
        // The numbers belong to the kind of request. For example 13 answers both a change of an
        // unknown id and a setting without the right, while a delete without the right gives 14.
        int expected;
    } cases[] = {
        {"change of an unknown id",
         [&] {
             zk_int_set(*b, ZK_OBJECT_ID, 9999);
             return zk_object_change(*b);
         },
         ZK_CALLBACK_OBJECT_CHANGE, 13},
        {"delete of alice's tree", [&] { return zk_object_delete(*b, 1); }, ZK_CALLBACK_OBJECT_DELETE, 14},
        {"get of an unknown id", [&] { return zk_object_get(*b, 9999); }, ZK_CALLBACK_OBJECT_GET, 19},
        {"load without the right", [&] { return zk_object_load(*b); }, ZK_CALLBACK_OBJECT_LOAD, 14},
        {"setting without the right", [&] { return zk_world_setting_set(*b, "welcome", "x", 0); },
         ZK_CALLBACK_WORLD_SETTING_SET, 13},
        {"permission without the right", [&] { return zk_world_permission_user_set(*b, "admin", 102, 1); },
         ZK_CALLBACK_WORLD_PERMISSION_USER_SET, 13},
        {"all permissions without the right", [&] { return zk_world_permissions_get_all(*b); },
         ZK_CALLBACK_WORLD_PERMISSIONS_GET_ALL, 13},
        {"permission to a missing session", [&] { return zk_world_permission_session_set(*a, "build", 77, 1); },
         ZK_CALLBACK_WORLD_PERMISSION_SESSION_SET, 14},
        {"permissions of bob", [&] { return zk_world_permissions_get_by_user(*a, 102); },
         ZK_CALLBACK_WORLD_PERMISSIONS_GET_BY_USER, 0},
        {"load by the administrator", [&] { return zk_object_load(*a); }, ZK_CALLBACK_OBJECT_LOAD, 0},
        {"bob deletes his box", [&] { return zk_object_delete(*b, id); }, ZK_CALLBACK_OBJECT_DELETE, 0},
    };
    // The rows share state and run in order: bob's box must exist until the last row deletes it,
    // which is the deletion alice is checked for after the loop.
    for (const Case& c : cases) {
        ASSERT_EQ(c.request(), 0) << c.name;
        // Finds the client whose callback to wait for, since a row does not store it. Two
        // callbacks belong to alice's rows, and otherwise a name with "admin" in it selects her:
        // "load by the administrator" waits on a, "load without the right" on b, though both use
        // the same callback. A new row sent by alice must meet one of these conditions, or the
        // wait is on the wrong client.
        Client& who = (c.callback == ZK_CALLBACK_WORLD_PERMISSION_SESSION_SET ||
                       c.callback == ZK_CALLBACK_WORLD_PERMISSIONS_GET_BY_USER ||
                       std::string(c.name).find("admin") != std::string::npos)
                          ? a
                          : b;
        EXPECT_EQ(who.result(c.callback), c.expected) << c.name;
    }
    const Snapshot* deleted = a.event(ZK_EVENT_OBJECT_DELETE);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->ints[ZK_OBJECT_ID], id);

    // Too long for the protocol: refused before anything is filed or sent.
    std::string big(65536, 'd');
    // 65536 is one more than a 16-bit length can express, the largest being 65535.
    zk_data_set(*b, ZK_OBJECT_DATA, static_cast<unsigned>(big.size()), big.data());
    EXPECT_EQ(zk_object_add(*b), ZK_RC_STRING_TOO_LONG);
    // The data is emptied again so that the second refusal can come from the 256 character model
    // alone.
    zk_data_set(*b, ZK_OBJECT_DATA, 0, nullptr);
    zk_string_set(*b, ZK_OBJECT_MODEL, std::string(256, 'm').c_str());
    EXPECT_EQ(zk_object_add(*b), ZK_RC_STRING_TOO_LONG);
}

// Alice sends each kind of message that the server passes on to another user, and bob's events
// show what arrives. Terrain and a pushed world setting follow over the same two connections.
TEST_F(MsgsScenario, RelaysAndTerrain)
{
    Client a, b;
    a.enterWorld(server(), "alice", "wonderland", "Lobby");
    b.enterWorld(server(), "bob", "builder", "Lobby");
    // Sessions follow the order of entry: alice entered first, so bob is 2. Swapping the two
    // enterWorld calls would aim these messages at alice herself.
    const int bobSession = 2;

    ASSERT_EQ(zk_object_click(*a, 3, 0, 1, 2, 3), 0);
    const Snapshot* click = b.event(ZK_EVENT_OBJECT_CLICK);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->ints[ZK_OBJECT_ID], 3);
    EXPECT_EQ(click->strings[ZK_AVATAR_NAME], "alice");
    EXPECT_DOUBLE_EQ(click->numbers[ZK_CLICK_HIT_Z], 3);

    // An avatar click takes its hit point from attributes, whereas the object click above was
    // passed 1, 2, 3 as arguments.
    zk_float_set(*a, ZK_CLICK_HIT_X, 0.5f);
    ASSERT_EQ(zk_avatar_click(*a, bobSession), 0);
    const Snapshot* avatarClick = b.event(ZK_EVENT_AVATAR_CLICK);
    ASSERT_TRUE(avatarClick);
    EXPECT_EQ(avatarClick->ints[ZK_CLICKED_SESSION], bobSession);
    EXPECT_DOUBLE_EQ(avatarClick->numbers[ZK_CLICK_HIT_X], 0.5);

    // Both bumps are sent before either is awaited, so bob's client has to tell begin from end by
    // the message and not by timing.
    ASSERT_EQ(zk_object_bump_begin(*a, 4, 1), 0);
    ASSERT_EQ(zk_object_bump_end(*a, 4, 1), 0);
    ASSERT_TRUE(b.event(ZK_EVENT_OBJECT_BUMP_BEGIN));
    const Snapshot* bumpEnd = b.event(ZK_EVENT_OBJECT_BUMP_END);
    ASSERT_TRUE(bumpEnd);
    EXPECT_EQ(bumpEnd->ints[ZK_OBJECT_ID], 4);

    ASSERT_EQ(zk_teleport_avatar(*a, bobSession, "Garden", 1, 2, 3, 45, 5), 0);
    const Snapshot* tp = b.event(ZK_EVENT_TELEPORT);
    ASSERT_TRUE(tp);
    EXPECT_EQ(tp->strings[ZK_TELEPORT_WORLD], "Garden");
    EXPECT_DOUBLE_EQ(tp->numbers[ZK_TELEPORT_YAW], 45);

    ASSERT_EQ(zk_url_send(*a, bobSession, "http://127.0.0.1/page", 2), 0);
    const Snapshot* url = b.event(ZK_EVENT_URL);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->strings[ZK_URL], "http://127.0.0.1/page");
    EXPECT_EQ(url->ints[ZK_URL_TARGET], 2);
    EXPECT_EQ(zk_url_send(*a, bobSession, std::string(2049, 'u').c_str(), 0), ZK_RC_STRING_TOO_LONG);

    // A console message reaches bob as an ordinary chat event. Type 1 marks it, where zk_say gives
    // 0, and makes the effects and colour fields count.
    ASSERT_EQ(zk_console_message(*a, 0, "World", "attention", 1, 255, 128, 0), 0);
    const Snapshot* console = b.event(ZK_EVENT_CHAT);
    ASSERT_TRUE(console);
    EXPECT_EQ(console->ints[ZK_CHAT_TYPE], 1);
    EXPECT_EQ(console->ints[ZK_CHAT_EFFECTS], 1);
    EXPECT_EQ(console->ints[ZK_CHAT_COLOR_RED], 255);
    EXPECT_EQ(console->ints[ZK_CHAT_COLOR_GREEN], 128);

    // One known revision for each of a tile's 16 nodes, four to a row, so node (x, z) is at index
    // z * 4 + x. The server leaves out nodes the caller already has in that revision, which is why
    // a single node comes back here.
    int revisions[16] = {};
    revisions[1] = 2; // node (1, 0) already known
    ASSERT_EQ(zk_terrain_query(*a, 0, 0, revisions), 0);
    ASSERT_EQ(a.result(ZK_CALLBACK_TERRAIN_QUERY), 0);
    ASSERT_EQ(a.count(ZK_EVENT_TERRAIN_NODE), 1);
    const Snapshot* node = a.event(ZK_EVENT_TERRAIN_NODE, 0ms);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->ints[ZK_TERRAIN_NODE_REVISION], 3);
    // 64 cells of 8 bytes make 512. On the wire a cell is a float and a 16-bit value, 6 bytes, so
    // the SDK hands out a wider form with the reserved field set to 0.
    ASSERT_EQ(node->terrainData.size(), 512u);
    zk_terrain_cell_t cell;
    // Copying the bytes avoids reading a struct through a character buffer, which need not be
    // aligned for it.
    std::memcpy(&cell, node->terrainData.data(), sizeof cell);
    EXPECT_FLOAT_EQ(cell.height, 1.5f);
    EXPECT_EQ(cell.flags, 5);
    EXPECT_EQ(cell.reserved, 0);

    zk_terrain_cell_t cells[64];
    for (auto& c : cells)
        c = {2.0f, 7, 0};
    // The arguments are tile 0, 0 and then node 2, 3, the pair that bob's event has to repeat
    // further down. Bob tries first and is refused, then alice makes the same request with
    // success.
    ASSERT_EQ(zk_terrain_node_set(*b, 0, 0, 2, 3, cells), 0);
    EXPECT_EQ(b.result(ZK_CALLBACK_TERRAIN_NODE_SET), 1); // raw byte: bob lacks the right
    ASSERT_EQ(zk_terrain_node_set(*a, 0, 0, 2, 3, cells), 0);
    EXPECT_EQ(a.result(ZK_CALLBACK_TERRAIN_NODE_SET), 0);
    const Snapshot* changed = b.event(ZK_EVENT_TERRAIN_NODE_CHANGED);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->ints[ZK_TERRAIN_NODE_X], 2);
    EXPECT_EQ(changed->ints[ZK_TERRAIN_NODE_Z], 3);

    ASSERT_EQ(zk_world_setting_set(*a, "welcome", "Changed", 0), 0);
    EXPECT_EQ(a.result(ZK_CALLBACK_WORLD_SETTING_SET), 0);
    const Snapshot* pushed = b.event(ZK_EVENT_WORLD_SETTING);
    ASSERT_TRUE(pushed);
    // Bob was sent settings on entering as well, so the new text is what tells this push from the
    // earlier one.
    EXPECT_EQ(pushed->strings[ZK_WORLD_SETTING_VALUE], "Changed");
}

// Covers the messages between users that go through the universe server, with neither user in a
// world. A join or invite passes from the asker to the other user as an event, and the answer,
// given with the id from that event, comes back as the asker's callback.
TEST_F(MsgsScenario, FriendsJoinAndInvite)
{
    Client alice, bob;
    // The loop variable points to a Client, so **c first reaches the client and then its SDK
    // handle.
    for (auto* c : {&alice, &bob}) {
        ASSERT_EQ(zk_connect_universe(**c, "localhost", server().universePort()), 0);
        ASSERT_EQ(c->result(ZK_CALLBACK_CONNECT_UNIVERSE), 0);
    }
    ASSERT_EQ(zk_login(*alice, "alice", "wonderland", ""), 0);
    ASSERT_EQ(alice.result(ZK_CALLBACK_LOGIN), 0);
    // Bob has to be logged in before alice asks for her friends, since the list is expected to
    // show him online.
    ASSERT_EQ(zk_login(*bob, "bob", "builder", ""), 0);
    ASSERT_EQ(bob.result(ZK_CALLBACK_LOGIN), 0);

    ASSERT_EQ(zk_friends_get(*alice), 0);
    ASSERT_EQ(alice.result(ZK_CALLBACK_FRIENDS_GET), 0);
    ASSERT_EQ(alice.count(ZK_EVENT_FRIEND), 2);
    const Snapshot* f = alice.event(ZK_EVENT_FRIEND, 0ms);
    EXPECT_EQ(f->strings[ZK_FRIEND_NAME], "bob");
    EXPECT_EQ(f->ints[ZK_FRIEND_USER_ID], 102);
    EXPECT_EQ(f->ints[ZK_FRIEND_ONLINE], 1);

    ASSERT_EQ(zk_friend_add_by_name(*alice, "nobody"), 0);
    EXPECT_EQ(alice.result(ZK_CALLBACK_FRIEND_ADD), ZK_RC_SERVER_ERROR);
    // This 3 is the id of the friend entry, not a user id such as bob's 102, and the callback
    // gives the same id back.
    ASSERT_EQ(zk_friend_delete(*alice, 3), 0);
    const Snapshot* del = alice.callback(ZK_CALLBACK_FRIEND_DELETE);
    ASSERT_TRUE(del);
    EXPECT_EQ(del->result, 0);
    EXPECT_EQ(del->ints[ZK_FRIEND_ID], 3);

    ASSERT_EQ(zk_user_attributes_by_id(*alice, 102), 0);
    const Snapshot* attrs = alice.event(ZK_EVENT_USER_ATTRIBUTES);
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->strings[ZK_USER_EMAIL], "bob@example.org");
    // Looking up by name is turned down by the call at once, so unlike the lookup by id there is
    // no event to wait for.
    EXPECT_EQ(zk_user_attributes_by_name(*alice, "bob"), ZK_RC_NOT_IMPLEMENTED);

    ASSERT_EQ(zk_join(*alice, 102), 0);
    const Snapshot* request = bob.event(ZK_EVENT_JOIN);
    ASSERT_TRUE(request);
    // The same name field tells each side about the other: alice in the request that bob sees, bob
    // in the answer that alice gets.
    EXPECT_EQ(request->strings[ZK_JOIN_NAME], "alice");
    EXPECT_EQ(request->ints[ZK_USER_ID], 101);
    ASSERT_EQ(zk_join_accept(*bob, request->ints[ZK_JOIN_ID], "Lobby", 1, 2, 3, 45, 10), 0);
    const Snapshot* joined = alice.callback(ZK_CALLBACK_JOIN);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->result, 0);
    EXPECT_EQ(joined->strings[ZK_JOIN_WORLD], "Lobby");
    EXPECT_EQ(joined->strings[ZK_JOIN_NAME], "bob");
    EXPECT_DOUBLE_EQ(joined->numbers[ZK_JOIN_Z], 3);
    EXPECT_DOUBLE_EQ(joined->numbers[ZK_JOIN_YAW], 45);

    ASSERT_EQ(zk_join(*alice, 102), 0);
    // The second join has its own request, so its id must be read again; the one answered above is
    // finished.
    request = bob.event(ZK_EVENT_JOIN);
    ASSERT_TRUE(request);
    ASSERT_EQ(zk_join_decline(*bob, request->ints[ZK_JOIN_ID]), 0);
    EXPECT_EQ(alice.result(ZK_CALLBACK_JOIN), ZK_RC_JOIN_DECLINED);
    ASSERT_EQ(zk_join(*alice, 103), 0); // carol is not online
    // The server answers this itself, as there is nobody to pass the request to.
    // UniverseResultMaps checks that result byte 3 gives the same 15.
    EXPECT_EQ(alice.result(ZK_CALLBACK_JOIN), 15);

    // Declining comes first and accepting second, so the second round also shows that a declined
    // invitation does not block a new one.
    for (bool accept : {false, true}) {
        ASSERT_EQ(zk_invite(*bob, 101, "Lobby", 4, 5, 6, 7, 8), 0);
        const Snapshot* inv = alice.event(ZK_EVENT_INVITE);
        ASSERT_TRUE(inv);
        EXPECT_EQ(inv->strings[ZK_INVITE_NAME], "bob");
        EXPECT_EQ(inv->strings[ZK_INVITE_WORLD], "Lobby");
        EXPECT_DOUBLE_EQ(inv->numbers[ZK_INVITE_X], 4);
        ASSERT_EQ(accept ? zk_invite_accept(*alice, inv->ints[ZK_INVITE_ID])
                         : zk_invite_decline(*alice, inv->ints[ZK_INVITE_ID]),
                  0);
        const Snapshot* answered = bob.callback(ZK_CALLBACK_INVITE);
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->result, accept ? 0 : ZK_RC_INVITE_DECLINED);
        // The invited user's name is filled in for both answers, the declined one included.
        EXPECT_EQ(answered->strings[ZK_INVITE_NAME], "alice");
    }
}

// Runs connect, login and enter once per fault with a fresh client, against one server. A row ends
// at the step its fault breaks; the row without an expected error goes on to query a cell.
TEST_F(MsgsScenario, LoginAndEnterFaults)
{
    struct Case {
        const char* name;
        Faults faults;
        const char* world;
        int login; // expected login result
        int enter; // expected enter result (when the login succeeded)
    };
    // Starts from default faults and applies one change, so a table row names just the switch it
    // is about.
    auto with = [](auto set) {
        Faults f;
        set(f);
        return f;
    };
    // The login rows cover the status bytes 1, 2 and 3, which have results of their own, and 9,
    // which falls back to the general server error. The refused world login appears for a TLS and
    // a plain world, since the entry takes a different path in each.
    const Case cases[] = {
        {"login status 1", with([](Faults& f) { f.loginStatus = 1; }), "Lobby", ZK_RC_INVALID_LOGIN, 0},
        {"login status 2", with([](Faults& f) { f.loginStatus = 2; }), "Lobby", 14, 0},
        {"login status 3", with([](Faults& f) { f.loginStatus = 3; }), "Lobby", 23, 0},
        {"login status 9", with([](Faults& f) { f.loginStatus = 9; }), "Lobby", ZK_RC_SERVER_ERROR, 0},
        {"enter refused", with([](Faults& f) { f.refuseEnter = true; }), "Lobby", 0, ZK_RC_ENTER_REFUSED},
        {"world TLS refused", with([](Faults& f) { f.refuseWorldTls = true; }), "Lobby", 0, ZK_RC_TLS_ERROR},
        {"world certificate from another CA", with([](Faults& f) { f.foreignCaWorld = true; }), "Lobby", 0,
         ZK_RC_TLS_ERROR},
        {"world login refused (TLS)", with([](Faults& f) { f.refuseWorldLogin = true; }), "Lobby", 0,
         ZK_RC_WORLD_LOGIN_REFUSED},
        {"world login refused (plain)", with([](Faults& f) { f.refuseWorldLogin = true; }), "Garden", 0,
         ZK_RC_WORLD_LOGIN_REFUSED},
        {"one-byte writes", with([](Faults& f) { f.oneByteWrites = true; }), "Lobby", 0, 0},
    };
    for (const Case& c : cases) {
        // Replaces the whole set of faults, so nothing is left over from the row before. It is
        // done before the client connects, because the switches act on new connections.
        server().setFaults(c.faults);
        Client a;
        ASSERT_EQ(zk_connect_universe(*a, "localhost", server().universePort()), 0) << c.name;
        ASSERT_EQ(a.result(ZK_CALLBACK_CONNECT_UNIVERSE), 0) << c.name;
        ASSERT_EQ(zk_login(*a, "alice", "wonderland", ""), 0) << c.name;
        EXPECT_EQ(a.result(ZK_CALLBACK_LOGIN), c.login) << c.name;
        // After a failed login there is nothing to enter, and the row's enter value is not looked
        // at.
        if (c.login != 0)
            continue;
        ASSERT_EQ(zk_enter(*a, c.world), 0) << c.name;
        EXPECT_EQ(a.result(ZK_CALLBACK_ENTER), c.enter) << c.name;
        if (c.enter != 0) {
            // A failed enter leaves no world to talk to, on plain worlds too.
            EXPECT_EQ(zk_say(*a, "anyone?"), ZK_RC_NOT_IN_WORLD) << c.name;
        } else {
            // Reached by the one-byte writes row: the reply has to be put together from single
            // bytes, and both objects must still come out whole.
            ASSERT_EQ(zk_query_cell(*a, 0, 0), 0) << c.name;
            EXPECT_TRUE(a.event(ZK_EVENT_CELL_END)) << c.name;
            EXPECT_EQ(a.count(ZK_EVENT_OBJECT), 2) << c.name;
        }
    }
}

// The client must reject a universe server whose certificate was signed by another CA, give the
// reason as text, and complete the connect once although the server's close follows the failure.
TEST_F(MsgsScenario, UniverseCertificateFromAnotherCa)
{
    // Set before the first server() call, as this certificate is chosen from the options at start.
    options.faults.foreignCaUniverse = true;
    Client a;
    ASSERT_EQ(zk_connect_universe(*a, "localhost", server().universePort()), 0);
    EXPECT_EQ(a.result(ZK_CALLBACK_CONNECT_UNIVERSE), ZK_RC_TLS_ERROR);
    // What the certificate check found, in words.
    EXPECT_EQ(std::string(zk_connect_error(*a)),
              "Certificate check failed: The certificate is not correctly signed by the trusted CA");
    EXPECT_EQ(zk_login(*a, "alice", "wonderland", ""), ZK_RC_NOT_IN_UNIVERSE);
    a.pumpFor(300ms); // the server closes too: still one completion
    int completions = 0;
    for (const Snapshot& s : a.callbacks)
        completions += s.id == ZK_CALLBACK_CONNECT_UNIVERSE;
    // One completion, although both the failed check and the server's close could end the same
    // connect.
    EXPECT_EQ(completions, 1);
}

// Sends the client messages that are cut short or of unknown type and checks that it skips or
// reports them and keeps the connection.
TEST_F(MsgsScenario, TruncatedAndUnknownMessages)
{
    options.faults.sendTruncated = true;
    options.faults.sendUnknown = true;
    Client a;
    // Capturing begins before the entry, because the odd messages can arrive while enterWorld is
    // still running.
    testing::internal::CaptureStderr();
    a.enterWorld(server(), "alice", "wonderland", "Lobby");
    // That something did not happen can be checked only after the messages have had time to
    // arrive, so the pumping comes before the counts of 0.
    a.pumpFor(300ms);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Unknown message type: 45\n"), std::string::npos);
    EXPECT_NE(out.find("Unknown message type: 200\n"), std::string::npos);
    EXPECT_NE(out.find("Unknown message type: 0\n"), std::string::npos);
    // Cut short: a join request without name, an avatar click under 8 bytes
    // and a URL ending after its target raise nothing.
    EXPECT_EQ(a.count(ZK_EVENT_JOIN), 0);
    EXPECT_EQ(a.count(ZK_EVENT_AVATAR_CLICK), 0);
    EXPECT_EQ(a.count(ZK_EVENT_URL), 0);
    // The cut object still raises its event with what came.
    const Snapshot* cut = a.first(ZK_EVENT_OBJECT);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->ints[ZK_OBJECT_ID], 999999);
    EXPECT_EQ(cut->strings[ZK_OBJECT_MODEL], "cut.rwx");
    // And the connection still works.
    ASSERT_EQ(zk_query_cell(*a, 0, 0), 0);
    EXPECT_TRUE(a.event(ZK_EVENT_CELL_END));
}

TEST_F(MsgsScenario, ServerClosesAfterFrames)
{
    // With 4 frames let through the entry itself succeeds, and the loss that follows is reported
    // as a disconnect. Compare the 0 used further down, where the entry fails instead.
    options.faults.closeWorldAfterFrames = 4; // login reply, 2 settings, 25
    Client a;
    a.enterWorld(server(), "alice", "wonderland", "Lobby");
    const Snapshot* lost = a.event(ZK_EVENT_WORLD_DISCONNECT);
    ASSERT_TRUE(lost);
    // A close by the server gives -1, while a connection given up because of a stalled frame gives
    // 16 in StalledFrameIsReportedOnce.
    EXPECT_EQ(lost->ints[ZK_DISCONNECT_REASON], -1);
    // Losing the world leaves the universe connection in place.
    EXPECT_EQ(a.count(ZK_EVENT_UNIVERSE_DISCONNECT), 0);
}

// A world request's record lasts until its answer or until the connection
// it went over is gone: each way of closing the world connection drops the
// unanswered ones, so that entering again and again keeps none.
TEST_F(MsgsScenario, UnansweredWorldRequestsGoWithTheirConnection)
{
    struct Row {
        const char* name;
        // Ends the world connection in the row's own way, while one request is still unanswered.
        std::function<void(Client&)> close;
    };
    const Row rows[] = {
        {"left", [](Client& c) { EXPECT_EQ(zk_leave(*c), 0); }},
        {"another world entered", [](Client& c) { EXPECT_EQ(zk_enter(*c, "Garden"), 0); }},
        {"universe connected anew",
         [&](Client& c) { EXPECT_EQ(zk_connect_universe(*c, "localhost", server().universePort()), 0); }},
    };
    // Reads the SDK's internal table through the handle, because the public calls offer no view of
    // requests still waiting.
    const auto pendingWorldRequests = [](const Client& c) {
        return zksdk::ZKInstance_::fromHandle(*c)->worldTransactions.size();
    };
    for (const Row& row : rows) {
        Client c;
        c.enterWorld(server(), "alice", "wonderland", "Lobby");
        // The client is not pumped between this request and the check below, so an answer cannot
        // be taken in early and the count is sure to be 1.
        ASSERT_EQ(zk_world_permissions_get_my(*c), 0) << row.name;
        ASSERT_EQ(zk_query_cell(*c, 0, 0), 0) << row.name;
        EXPECT_EQ(pendingWorldRequests(c), 1u) << row.name << ": the cell query is no transaction";
        row.close(c);
        // Checked straight after the call, again without pumping: the records must go when the old
        // connection is given up, not when the new connect or enter completes.
        EXPECT_EQ(pendingWorldRequests(c), 0u) << row.name;
    }
    // An answered request leaves nothing either, and neither does one whose
    // connection the server closed.
    Client answered;
    answered.enterWorld(server(), "alice", "wonderland", "Lobby");
    ASSERT_EQ(zk_world_permissions_get_my(*answered), 0);
    ASSERT_EQ(answered.result(ZK_CALLBACK_WORLD_PERMISSIONS_GET_MY), 0);
    EXPECT_EQ(pendingWorldRequests(answered), 0u);
}

// The server stops answering, the client gives up the connection, and the waiting request is
// dropped with it. No completion is raised for that request; the disconnect event is the sign that
// its answer will not come.
TEST_F(MsgsScenario, ARequestOfAWorldConnectionTheServerClosedIsDropped)
{
    options.faults.stallWorldAfterFrames = 4; // nothing after the settings is answered
    Client a;
    a.enterWorld(server(), "alice", "wonderland", "Lobby");
    ASSERT_EQ(zk_world_permissions_get_my(*a), 0);
    EXPECT_EQ(zksdk::ZKInstance_::fromHandle(*a)->worldTransactions.size(), 1u);
    // Each step gives the sockets 250 ms of real time and then moves the SDK's clock 31 seconds
    // on. The limit of 40 steps, about 10 real seconds, ends the test if the disconnect does not
    // come.
    for (int step = 0; step < 40 && a.count(ZK_EVENT_WORLD_DISCONNECT) == 0; ++step) {
        a.pumpFor(250ms);
        clockOffsetMs += 31000;
    }
    // The loop has already waited for the event, so 0ms is enough, and the assertion tells a real
    // disconnect from running out of steps.
    ASSERT_TRUE(a.event(ZK_EVENT_WORLD_DISCONNECT, 0ms));
    EXPECT_EQ(zksdk::ZKInstance_::fromHandle(*a)->worldTransactions.size(), 0u);
    EXPECT_EQ(a.countCallbacks(ZK_CALLBACK_WORLD_PERMISSIONS_GET_MY), 0);
}

// A frame that stops halfway must end the world connection with one report, even when the clock
// runs on afterwards.
TEST_F(MsgsScenario, StalledFrameIsReportedOnce)
{
    options.faults.stallWorldAfterFrames = 4; // the next frame is cut in the middle
    Client a;
    a.enterWorld(server(), "alice", "wonderland", "Lobby");
    // Entry uses up the four whole frames, so the answer to this query is the one that is cut.
    ASSERT_EQ(zk_query_cell(*a, 0, 0), 0);
    // Step the SDK's clock past the stall limit and the keep-alive period
    // until the half frame has arrived and been noticed.
    for (int step = 0; step < 40 && a.count(ZK_EVENT_WORLD_DISCONNECT) == 0; ++step) {
        // Pumping comes before the clock step so that the half frame can arrive first; a frame
        // that has not begun cannot be seen as stalled.
        a.pumpFor(250ms);
        clockOffsetMs += 31000;
    }
    const Snapshot* lost = a.event(ZK_EVENT_WORLD_DISCONNECT);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->ints[ZK_DISCONNECT_REASON], 16);
    // Another period passes to give a second report its chance, and the count below must stay at
    // 1.
    clockOffsetMs += 31000;
    a.pumpFor(300ms);
    EXPECT_EQ(a.count(ZK_EVENT_WORLD_DISCONNECT), 1);
}

// Moves the clock past the 30 second silence limit and counts what the server receives, so the
// test rests on messages really sent and not on the client's state.
TEST_F(MsgsScenario, KeepAliveAfterThirtySilentSeconds)
{
    Client a;
    a.enterWorld(server(), "alice", "wonderland", "Lobby");
    // Taken before the clock moves, so that the check counts just the keep-alives caused by the
    // jump.
    const int before = server().stats().keepAlives;
    clockOffsetMs += 31000;
    EXPECT_TRUE(a.pumpUntil([&] { return server().stats().keepAlives >= before + 2; })); // universe and world
    EXPECT_EQ(a.count(ZK_EVENT_WORLD_DISCONNECT), 0);
}

// Raw world messages injected after the world login, with what the SDK must
// make of them (short forms included).
TEST_F(MsgsScenario, RawWorldMessages)
{
    // Builds a type 26 terrain reply by hand. Each present node is a revision and 64 cells of 6
    // bytes, 388 bytes in all.
    auto terrain = [] {
        FrameBuilder f(26);
        // No request of this client has the transaction number 4242; the row below checks that
        // this goes unreported. The last value, 2, is the tile z the events must show.
        f.i32(4242).i32(0).i32(1).i32(2);
        for (int node = 0; node < 16; ++node) {
            // Revision -1 says the node is missing, and no cells follow it. A reader that still
            // skipped 384 bytes here would lose its place for the twelve nodes after it.
            if (node == 3) {
                f.i32(-1);
                continue;
            }
            f.i32(node + 1);
            for (int c = 0; c < 64; ++c)
                f.f32(static_cast<float>(node)).u16(static_cast<uint16_t>(c));
        }
        return f.finish();
    };
    struct Row {
        const char* name;
        std::vector<std::string> frames;
        // Sets attributes before the client connects, to show whether a message overwrites them or
        // leaves them alone. It may be null when a row needs no such start.
        std::function<void(Client&)> before;
        // Gets the client with its recorded events, and the text the SDK wrote to stderr during
        // the entry.
        std::function<void(Client&, const std::string& out)> check;
    };
    // Rows mostly pair a frame with the fields it must or must not touch. The permission row
    // announces three entries but ends after the second user's id, so one whole entry is left to
    // report.
    const Row rows[] = {
        {"chat type 0 leaves effects and colour alone",
         {FrameBuilder(9).str("al").str("hi").i32(4).u8(0).u8(1).u8(2).u8(3).u8(4).finish()},
         [](Client& c) {
             // 9 and 8 differ from the 1 and 4 that the frame carries in these places, so a
             // wrongly read field would show.
             zk_int_set(*c, ZK_CHAT_EFFECTS, 9);
             zk_int_set(*c, ZK_CHAT_COLOR_BLUE, 8);
         },
         [](Client& c, const std::string&) {
             const Snapshot* e = c.first(ZK_EVENT_CHAT);
             ASSERT_TRUE(e);
             EXPECT_EQ(e->ints[ZK_CHAT_EFFECTS], 9);
             EXPECT_EQ(e->ints[ZK_CHAT_COLOR_BLUE], 8);
             EXPECT_EQ(e->ints[ZK_AVATAR_SESSION], 4);
             // Outside the event the message is empty again, so the text can be checked only
             // through the snapshot.
             EXPECT_STREQ(zk_string(*c, ZK_CHAT_MESSAGE), "");
         }},
        {"chat type 1 sets effects, red, green, blue in that order",
         {FrameBuilder(9).str("al").str("hi").i32(4).u8(1).u8(1).u8(2).u8(3).u8(4).finish()},
         nullptr,
         [](Client& c, const std::string&) {
             const Snapshot* e = c.first(ZK_EVENT_CHAT);
             ASSERT_TRUE(e);
             EXPECT_EQ(e->ints[ZK_CHAT_EFFECTS], 1);
             EXPECT_EQ(e->ints[ZK_CHAT_COLOR_RED], 2);
             EXPECT_EQ(e->ints[ZK_CHAT_COLOR_GREEN], 3);
             EXPECT_EQ(e->ints[ZK_CHAT_COLOR_BLUE], 4);
         }},
        {"avatar click under 8 bytes and URL cut after its target raise nothing",
         {FrameBuilder(30).i32(1).u8(0).u8(0).finish(), FrameBuilder(32).i32(1).u8(2).finish()},
         [](Client& c) { zk_string_set(*c, ZK_URL, "kept"); },
         [](Client& c, const std::string&) {
             // The click frame holds 4 + 1 + 1 = 6 bytes, under the 8 it needs, and the URL frame
             // stops after its target.
             EXPECT_EQ(c.count(ZK_EVENT_AVATAR_CLICK), 0);
             EXPECT_EQ(c.count(ZK_EVENT_URL), 0);
             // The cut message must not clear or change the URL attribute on its way to being
             // dropped.
             EXPECT_STREQ(zk_string(*c, ZK_URL), "kept");
         }},
        {"terrain with its fourth node missing: fifteen nodes",
         {terrain()},
         nullptr,
         [](Client& c, const std::string& out) {
             EXPECT_EQ(c.count(ZK_EVENT_TERRAIN_NODE), 15);
             for (const Snapshot& e : c.events)
                 if (e.id == ZK_EVENT_TERRAIN_NODE) {
                     // Node 3 is (3, 0), as 3 = 0 * 4 + 3. It must be left out and not reported as
                     // an empty node.
                     EXPECT_FALSE(e.ints[ZK_TERRAIN_NODE_X] == 3 && e.ints[ZK_TERRAIN_NODE_Z] == 0);
                     EXPECT_EQ(e.ints[ZK_TERRAIN_TILE_Z], 2);
                 }
             EXPECT_EQ(out.find("Unknown transaction"), std::string::npos); // 26 is not reported
         }},
        {"object delete zeroes session and id before reading",
         {FrameBuilder(12).i32(77).finish()},
         [](Client& c) { zk_int_set(*c, ZK_AVATAR_SESSION, 5); },
         [](Client& c, const std::string&) {
             const Snapshot* e = c.first(ZK_EVENT_OBJECT_DELETE);
             ASSERT_TRUE(e);
             EXPECT_EQ(e->ints[ZK_OBJECT_ID], 77);
             // The frame holds just the id, so the 5 set beforehand would show here if the session
             // were not reset.
             EXPECT_EQ(e->ints[ZK_AVATAR_SESSION], 0);
         }},
        {"bumps need both fields",
         {FrameBuilder(33).i32(1).finish(), FrameBuilder(34).i32(1).i32(9).finish()},
         nullptr,
         [](Client& c, const std::string&) {
             // The begin frame has one field and is dropped; the end frame has both and raises its
             // event.
             EXPECT_EQ(c.count(ZK_EVENT_OBJECT_BUMP_BEGIN), 0);
             EXPECT_EQ(c.count(ZK_EVENT_OBJECT_BUMP_END), 1);
         }},
        {"permission list cut short raises only whole entries",
         {FrameBuilder(44).i32(0).u8(3).i32(101).str("admin").i32(102).finish()},
         nullptr,
         [](Client& c, const std::string&) { EXPECT_EQ(c.count(ZK_EVENT_PERMISSION), 1); }},
        {"unknown types are printed",
         {FrameBuilder(45).finish(), FrameBuilder(3).finish()},
         nullptr,
         [](Client&, const std::string& out) {
             EXPECT_NE(out.find("Unknown message type: 45\n"), std::string::npos);
             EXPECT_NE(out.find("Unknown message type: 3\n"), std::string::npos);
         }},
        {"a second TLS go-ahead is ignored",
         {FrameBuilder(39).u8(0).finish()},
         nullptr,
         [](Client& c, const std::string&) {
             // State 2 alone would not show that the stream survived, so a query must also get
             // through after the repeated go-ahead.
             EXPECT_EQ(zk_world_tls_state(*c), 2);
             ASSERT_EQ(zk_query_cell(*c, 0, 0), 0);
             EXPECT_TRUE(c.event(ZK_EVENT_CELL_END));
         }},
    };
    for (const Row& row : rows) {
        // The extra frames come from options, which are read at the start, so each row needs a new
        // server. The client of the row before has already gone out of scope.
        server_.reset();
        options.faults.extraWorldFrames = row.frames;
        Client c;
        if (row.before)
            row.before(c);
        // Starts before the entry, since the extra frames are sent right after the world login.
        testing::internal::CaptureStderr();
        c.enterWorld(server(), "alice", "wonderland", "Lobby");
        c.pumpFor(200ms);
        const std::string out = testing::internal::GetCapturedStderr();
        // The checks run inside lambdas and do not name their row, so the trace adds the name to a
        // failure message.
        SCOPED_TRACE(row.name);
        row.check(c, out);
    }
}

// Result bytes the SDK maps, forced onto every transaction reply.
TEST_F(MsgsScenario, ResultMaps)
{
    struct Row {
        const char* name;
        // The result byte the server puts in its replies, whatever the request really led to.
        int forced;
        std::function<int(zk_instance*)> request;
        int callback;
        int expected;
    };
    // Shows that the maps are separate for each request: byte 5 gives 20 for an object get but 29
    // for a load, and byte 2 gives 14 for a get but 13 for a load. Terrain node set has no map and
    // hands the 9 through.
    const Row rows[] = {
        {"object add 7", 7, [](zk_instance* z) { return zk_object_add(z); }, ZK_CALLBACK_OBJECT_ADD, 20},
        {"object add 3", 3, [](zk_instance* z) { return zk_object_add(z); }, ZK_CALLBACK_OBJECT_ADD, 29},
        {"object get 5", 5, [](zk_instance* z) { return zk_object_get(z, 1); }, ZK_CALLBACK_OBJECT_GET, 20},
        {"object get 2", 2, [](zk_instance* z) { return zk_object_get(z, 1); }, ZK_CALLBACK_OBJECT_GET, 14},
        {"object load 5", 5, [](zk_instance* z) { return zk_object_load(z); }, ZK_CALLBACK_OBJECT_LOAD, 29},
        {"object load 2", 2, [](zk_instance* z) { return zk_object_load(z); }, ZK_CALLBACK_OBJECT_LOAD, 13},
        {"object delete 3", 3, [](zk_instance* z) { return zk_object_delete(z, 1); }, ZK_CALLBACK_OBJECT_DELETE, 29},
        {"setting 3", 3, [](zk_instance* z) { return zk_world_setting_set(z, "a", "b", 0); },
         ZK_CALLBACK_WORLD_SETTING_SET, 26},
        {"setting 4", 4, [](zk_instance* z) { return zk_world_setting_set(z, "a", "b", 0); },
         ZK_CALLBACK_WORLD_SETTING_SET, 20},
        {"permission set 2", 2, [](zk_instance* z) { return zk_world_permission_user_set(z, "build", 102, 1); },
         ZK_CALLBACK_WORLD_PERMISSION_USER_SET, 14},
        {"permissions get 2", 2, [](zk_instance* z) { return zk_world_permissions_get_my(z); },
         ZK_CALLBACK_WORLD_PERMISSIONS_GET_MY, 20},
        {"terrain node set passes the byte", 9,
         [](zk_instance* z) { return zk_terrain_node_set(z, 0, 0, 0, 0, nullptr); }, ZK_CALLBACK_TERRAIN_NODE_SET, 9},
    };
    Client c;
    c.enterWorld(server(), "alice", "wonderland", "Lobby");
    for (const Row& row : rows) {
        Faults f;
        f.forceWorldResult = row.forced;
        server().setFaults(f);
        // The switch acts on new connections: enter again for each row.
        ASSERT_EQ(zk_enter(*c, "Lobby"), 0) << row.name;
        // The forced byte does not touch the entry, which still has to succeed before the request
        // can be made.
        ASSERT_EQ(c.result(ZK_CALLBACK_ENTER), 0) << row.name;
        zk_string_set(*c, ZK_OBJECT_MODEL, "m");
        ASSERT_EQ(row.request(*c), 0) << row.name;
        EXPECT_EQ(c.result(row.callback), row.expected) << row.name;
    }
}

// Forces each result byte onto the universe server's replies and checks join, invite and world
// list, which map the same byte in different ways.
TEST_F(MsgsScenario, UniverseResultMaps)
{
    struct Row {
        int forced;
        int join;
        int invite;
    };
    // Byte 1 is where join and invite part, with 22 and 28. Bytes 2 and 3 give 16 and 15 for both,
    // and the unknown bytes 7 and 200 both end at 20.
    const Row rows[] = {{0, 0, 0}, {1, 22, 28}, {2, 16, 16}, {3, 15, 15}, {7, 20, 20}, {200, 20, 20}};
    Client alice, bob;
    for (const Row& row : rows) {
        Faults f;
        f.forceUniverseResult = row.forced;
        server().setFaults(f);
        for (auto* c : {&alice, &bob}) {
            // The same two clients connect anew in each row, because the forced byte acts on new
            // connections.
            ASSERT_EQ(zk_connect_universe(**c, "localhost", server().universePort()), 0);
            ASSERT_EQ(c->result(ZK_CALLBACK_CONNECT_UNIVERSE), 0);
        }
        ASSERT_EQ(zk_login(*alice, "alice", "wonderland", ""), 0);
        ASSERT_EQ(alice.result(ZK_CALLBACK_LOGIN), 0);
        ASSERT_EQ(zk_login(*bob, "bob", "builder", ""), 0);
        ASSERT_EQ(bob.result(ZK_CALLBACK_LOGIN), 0);
        ASSERT_EQ(zk_join(*alice, 102), 0);
        const Snapshot* request = bob.event(ZK_EVENT_JOIN);
        ASSERT_TRUE(request);
        // Bob accepts in each row, so a result other than 0 can come only from the forced byte.
        ASSERT_EQ(zk_join_accept(*bob, request->ints[ZK_JOIN_ID], "Lobby", 1, 2, 3, 4, 5), 0);
        const Snapshot* joined = alice.callback(ZK_CALLBACK_JOIN);
        ASSERT_TRUE(joined);
        EXPECT_EQ(joined->result, row.join) << row.forced;
        // A forced byte keeps the accepted layout, so the name is only right for 0.
        if (row.forced == 0) {
            EXPECT_EQ(joined->strings[ZK_JOIN_NAME], "bob");
        } else {
            EXPECT_EQ(joined->strings[ZK_JOIN_WORLD], ""); // not read unless 0
            // Bob's answer gave 1 for x, so 0 shows that the fields after a failing result were
            // left unread.
            EXPECT_EQ(joined->numbers[ZK_JOIN_X], 0);
        }
        ASSERT_EQ(zk_invite(*bob, 101, "Lobby", 1, 2, 3, 4, 5), 0);
        const Snapshot* inv = alice.event(ZK_EVENT_INVITE);
        ASSERT_TRUE(inv);
        ASSERT_EQ(zk_invite_accept(*alice, inv->ints[ZK_INVITE_ID]), 0);
        EXPECT_EQ(bob.result(ZK_CALLBACK_INVITE), row.invite) << row.forced;
        ASSERT_EQ(zk_world_list(*alice, 0), 0);
        // The world list does not tell the errors apart: a byte other than 0 gives 20, even 1, 2
        // and 3.
        EXPECT_EQ(alice.result(ZK_CALLBACK_WORLD_LIST), row.forced == 0 ? 0 : 20) << row.forced;
    }
}

TEST_F(MsgsScenario, EmptyHostDialsTheAddress)
{
    // Changes the fixture before the server starts from it. The result of findWorld is used
    // unchecked, so the default fixture must hold a world named Lobby.
    options.fixture.findWorld("Lobby")->host = "";
    Client a;
    a.enterWorld(server(), "alice", "wonderland", "Lobby");
    EXPECT_EQ(zk_world_tls_state(*a), 2); // verified against "127.0.0.1"
}

// Makes requests while the universe connect is still under way; they must be refused by their
// return value without reaching the server.
TEST_F(MsgsScenario, RequestsBeforeTheHandshake)
{
    Client a;
    struct Row {
        const char* name;
        std::function<int()> request;
        // The last three rows expect the length error although the client is neither in a universe
        // nor in a world, so the length is checked ahead of the connection state.
        int expected;
    } rows[] = {
        {"login", [&] { return zk_login(*a, "alice", "wonderland", ""); }, ZK_RC_NOT_IN_UNIVERSE},
        {"join", [&] { return zk_join(*a, 1); }, ZK_RC_NOT_IN_UNIVERSE},
        {"join accept", [&] { return zk_join_accept(*a, 1, "w", 0, 0, 0, 0, 0); }, ZK_RC_NOT_IN_UNIVERSE},
        {"join decline", [&] { return zk_join_decline(*a, 1); }, ZK_RC_NOT_IN_UNIVERSE},
        {"invite", [&] { return zk_invite(*a, 1, "w", 0, 0, 0, 0, 0); }, ZK_RC_NOT_IN_UNIVERSE},
        {"world list", [&] { return zk_world_list(*a, 0); }, ZK_RC_NOT_IN_UNIVERSE},
        {"say", [&] { return zk_say(*a, "x"); }, ZK_RC_NOT_IN_WORLD},
        {"object add", [&] { return zk_object_add(*a); }, ZK_RC_NOT_IN_WORLD},
        {"setting", [&] { return zk_world_setting_set(*a, "a", "b", 0); }, ZK_RC_NOT_IN_WORLD},
        {"leave", [&] { return zk_leave(*a); }, ZK_RC_NOT_IN_WORLD},
        {"login name too long", [&] { return zk_login(*a, std::string(256, 'n').c_str(), "", ""); },
         ZK_RC_STRING_TOO_LONG},
        {"enter name too long", [&] { return zk_enter(*a, std::string(256, 'w').c_str()); }, ZK_RC_STRING_TOO_LONG},
        {"console message too long",
         [&] { return zk_console_message(*a, 0, nullptr, std::string(256, 'c').c_str(), 0, 0, 0, 0); },
         ZK_RC_STRING_TOO_LONG},
    };
    // Nothing pumps the client after this call, so the handshake stays unfinished while the rows
    // run.
    ASSERT_EQ(zk_connect_universe(*a, "localhost", server().universePort()), 0); // not finished yet
    for (const Row& row : rows)
        EXPECT_EQ(row.request(), row.expected) << row.name;
}

// A universe that accepts TCP and closes before its TLS go-ahead: the
// connect completes with 9 (once) instead of waiting for ever, and that is
// the one report: the connection was never made, so it is not lost either.
TEST_F(MsgsScenario, UniverseLostBeforeTlsCompletesTheConnect)
{
    // A bare TCP peer, moved on by hand through step(), so the test decides when the connection is
    // accepted and when it is closed.
    zksdk::testing::LoopbackPeer universe;
    Client a;
    ASSERT_EQ(zk_connect_universe(*a, "127.0.0.1", universe.port()), 0);
    // The client is pumped first to get its connect out, and then the peer takes a step to accept
    // it. Closing before that would test a refused connect instead.
    a.pumpFor(200ms);
    universe.step();
    ASSERT_TRUE(universe.accepted());
    universe.closeClient();
    EXPECT_EQ(a.result(ZK_CALLBACK_CONNECT_UNIVERSE), ZK_RC_CONNECTION_ERROR);
    // Pumps on past the failure, so that a second completion or a late disconnect event would be
    // recorded before the counts.
    a.pumpFor(200ms);
    EXPECT_EQ(a.count(ZK_EVENT_UNIVERSE_DISCONNECT), 0);
    int completions = 0;
    for (const Snapshot& s : a.callbacks)
        completions += s.id == ZK_CALLBACK_CONNECT_UNIVERSE;
    EXPECT_EQ(completions, 1);
}

// A world that closes its connection before the entry completed: in place of
// its TLS handshake, during its world login, or after refusing the login.
// The enter completes once with its error, and that is the one report: the
// connection was never made, so it is not lost, however long the client
// runs on.
TEST_F(MsgsScenario, AWorldClosedBeforeTheEntryFailsTheEnterOnly)
{
    struct Row {
        const char* name;
        Faults faults;
        const char* world;
        // The result the enter callback must carry; the enter call itself returns 0 in each row.
        int enter;
    };
    auto with = [](auto set) {
        Faults f;
        set(f);
        return f;
    };
    // A closeWorldAfterFrames of 0 is a working setting: the server closes before its first world
    // frame, the login reply. The refused login keeps its own result and is not replaced by the
    // connection error from the close after it.
    const Row rows[] = {
        {"closed in place of the TLS handshake", with([](Faults& f) { f.closeWorldInTls = true; }), "Lobby",
         ZK_RC_CONNECTION_ERROR},
        {"closed during the world login (TLS)", with([](Faults& f) { f.closeWorldAfterFrames = 0; }), "Lobby",
         ZK_RC_CONNECTION_ERROR},
        {"closed during the world login (plain)", with([](Faults& f) { f.closeWorldAfterFrames = 0; }), "Garden",
         ZK_RC_CONNECTION_ERROR},
        {"closed after refusing the world login", with([](Faults& f) { f.refuseWorldLogin = true; }), "Lobby",
         ZK_RC_WORLD_LOGIN_REFUSED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().setFaults(row.faults);
        Client a;
        ASSERT_EQ(zk_connect_universe(*a, "localhost", server().universePort()), 0);
        ASSERT_EQ(a.result(ZK_CALLBACK_CONNECT_UNIVERSE), 0);
        ASSERT_EQ(zk_login(*a, "alice", "wonderland", ""), 0);
        ASSERT_EQ(a.result(ZK_CALLBACK_LOGIN), 0);
        ASSERT_EQ(zk_enter(*a, row.world), 0);
        EXPECT_EQ(a.result(ZK_CALLBACK_ENTER), row.enter);
        // The client closed its end once it saw the server's close: only the
        // universe connection is left.
        EXPECT_TRUE(a.pumpUntil([&] { return server().stats().openConnections == 1; }));
        // 61 seconds cover two keep-alive periods, so a timer left behind by the failed entry
        // would fire now and show in the counts below.
        clockOffsetMs += 61000;
        a.pumpFor(300ms);
        EXPECT_EQ(a.count(ZK_EVENT_WORLD_DISCONNECT), 0);
        EXPECT_EQ(a.count(ZK_EVENT_UNIVERSE_DISCONNECT), 0);
        EXPECT_EQ(a.countCallbacks(ZK_CALLBACK_ENTER), 1);
    }
}

// A universe that accepts TCP and then says nothing: the connect completes
// once with the time-out result when its 15 seconds have passed.
TEST_F(MsgsScenario, SilentUniverseTimesOutTheConnect)
{
    zksdk::testing::LoopbackPeer universe;
    Client a;
    ASSERT_EQ(zk_connect_universe(*a, "127.0.0.1", universe.port()), 0);
    a.pumpFor(200ms);
    universe.step();
    ASSERT_TRUE(universe.accepted());
    a.pumpFor(100ms);
    // Shows that the silence alone does not end the connect: the clock has not moved, so there
    // must be no callback yet.
    EXPECT_TRUE(a.callbacks.empty());
    // 16 seconds is just over the limit of 15, so the next pumping must find the connect overdue.
    clockOffsetMs += 16000;
    EXPECT_EQ(a.result(ZK_CALLBACK_CONNECT_UNIVERSE), ZK_RC_TIMEOUT);
    // A further minute would bring out a second completion if the timed-out connect were still
    // being watched.
    clockOffsetMs += 60000;
    a.pumpFor(200ms);
    int completions = 0;
    for (const Snapshot& s : a.callbacks)
        completions += s.id == ZK_CALLBACK_CONNECT_UNIVERSE;
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(zk_login(*a, "alice", "wonderland", ""), ZK_RC_NOT_IN_UNIVERSE);
}

// A world that stalls in the middle of its login reply: the enter completes
// once (time-out, or the stalled connection), never waits for ever.
TEST_F(MsgsScenario, StalledWorldLoginEndsTheEnter)
{
    // With 0 whole frames allowed, the first world frame, the login reply, is the one that stalls.
    options.faults.stallWorldAfterFrames = 0;
    Client a;
    ASSERT_EQ(zk_connect_universe(*a, "localhost", server().universePort()), 0);
    ASSERT_EQ(a.result(ZK_CALLBACK_CONNECT_UNIVERSE), 0);
    ASSERT_EQ(zk_login(*a, "alice", "wonderland", ""), 0);
    ASSERT_EQ(a.result(ZK_CALLBACK_LOGIN), 0);
    ASSERT_EQ(zk_enter(*a, "Lobby"), 0);
    // Waits until the server has seen the world login. Moving the clock sooner could time out an
    // earlier step of the entry and miss the case meant here.
    EXPECT_TRUE(a.pumpUntil([&] { return server().stats().worldLogins == 1; }));
    a.pumpFor(200ms);
    // The enter must still be open at this point, or the later completion would not be the work of
    // the clock.
    EXPECT_FALSE(a.callback(ZK_CALLBACK_ENTER, 0ms));
    clockOffsetMs += 21000;
    const Snapshot* entered = a.callback(ZK_CALLBACK_ENTER);
    ASSERT_TRUE(entered);
    // The enter's own time-out and the stall check can both be due after the same jump of 21
    // seconds, and the test accepts whichever ends it.
    EXPECT_TRUE(entered->result == ZK_RC_TIMEOUT || entered->result == ZK_RC_CONNECTION_ERROR) << entered->result;
    clockOffsetMs += 60000;
    a.pumpFor(300ms);
    int completions = 0;
    for (const Snapshot& s : a.callbacks)
        completions += s.id == ZK_CALLBACK_ENTER;
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(zk_say(*a, "anyone?"), ZK_RC_NOT_IN_WORLD);
}

// An object whose add fits one frame but whose object message (or get reply)
// would not: the server refuses it instead of failing on its own reply, and
// keeps serving.
TEST_F(MsgsScenario, ObjectTooLargeToRelayIsRefused)
{
    Client a, b;
    a.enterWorld(server(), "alice", "wonderland", "Lobby");
    b.enterWorld(server(), "bob", "builder", "Lobby");
    zk_string_set(*b, ZK_OBJECT_MODEL, "m");
    // Description and action are emptied so that the size is exact: 63 + 65460 + 1 = 65524 bytes
    // for the add.
    zk_string_set(*b, ZK_OBJECT_DESCRIPTION, "");
    zk_string_set(*b, ZK_OBJECT_ACTION, "");
    const std::string big(65460, 'd'); // the add is 63 + 65460 + 1 bytes long: fits
    zk_data_set(*b, ZK_OBJECT_DATA, static_cast<unsigned>(big.size()), big.data());
    // The SDK accepts the add as it fits a frame; the refusal is the server's and comes with the
    // callback.
    ASSERT_EQ(zk_object_add(*b), 0);
    const Snapshot* added = b.callback(ZK_CALLBACK_OBJECT_ADD);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->result, ZK_RC_SERVER_ERROR);
    // Still serving, and a block that fits everywhere is taken.
    const std::string fits(65000, 'e');
    zk_data_set(*b, ZK_OBJECT_DATA, static_cast<unsigned>(fits.size()), fits.data());
    ASSERT_EQ(zk_object_add(*b), 0);
    const Snapshot* second = b.callback(ZK_CALLBACK_OBJECT_ADD);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->result, 0);
    // Alice's object event must be the second add. Had the refused one been relayed, its data
    // would be the letter d and the comparison would fail.
    const Snapshot* seen = a.event(ZK_EVENT_OBJECT);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->objectData, fits);
}

} // namespace
} // namespace quelora::testserver::test
