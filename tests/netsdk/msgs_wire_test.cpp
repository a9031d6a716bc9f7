// Universe and world messages byte by byte on an in-memory back end: what
// each request puts on the wire, how received fields land in the attributes,
// and the time limits of connect, login and enter when a server stays silent.
#include "netsdk/internal/Instance.h"
#include "netsdk/zksdk.h"
#include "tests/support/netsdk/FakeNetBackend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using zksdk::testing::FakeClock;
using zksdk::testing::FakeConnection;
using zksdk::testing::FakeNetBackend;
using zksdk::testing::frame;

// "00 05 1C" -> bytes.
std::string hex(const std::string& text)
{
    // Pairs hex digits into bytes: high holds the first digit of a pair, and -1 means none is
    // waiting. For "1C" the 1 is kept, then C gives 1 << 4 | 12 = 0x1C. Any other character is
    // skipped, even between the two digits of a pair, so spacing in the expected strings is free.
    // An odd digit left at the end is dropped without an error, so a mistyped frame comes out one
    // byte short.
    std::string out;
    int high = -1;
    for (char ch : text) {
        int v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    return out;
}

// The inverse of hex() with one space between bytes. Comparing two toHex() results instead of the
// raw strings makes a failed expectation print readable bytes.
std::string toHex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The loop variable must be unsigned: with a signed char, 0x80 would be negative and b >> 4
    // would index before the start of digits.
    for (unsigned char b : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// One finished request as the callback reported it: which callback ran and with what result. Tests
// count these to show that a request completes exactly once.
struct Completion {
    int callback;
    int result;
};

// The callback is a plain function with no user pointer, so it reaches the running test's list
// through this global. SetUp points it at the fixture's seen vector and TearDown resets it.
std::vector<Completion>* completions = nullptr;

void recordCallback(zk_instance* zk, int result, int)
{
    // The instance itself says which callback is running, so one function can be installed for
    // several callbacks and still tell their results apart.
    completions->push_back({zk_int(zk, ZK_CURRENT_CALLBACK), result});
}

// Fixture that holds one instance on the fake back end. The helpers universe() and plainWorld()
// bring it to a known connection state, and each clears the sent bytes before it returns, so a
// test compares just what its own requests write. Everything is public because the table rows in
// later tests get the fixture as a parameter and work on its members from lambdas.
class MsgsWire : public ::testing::Test {
public:
    void SetUp() override
    {
        // Set before the instance exists, so a callback has a list to write to from the start.
        completions = &seen;
        zk = zk_create(&backend.config());
        ASSERT_NE(zk, nullptr);
        // Name and version are part of the login frames: "Q" and "1" appear there as 01 51 01 31,
        // each string behind a one-byte length.
        zk_string_set(zk, ZK_APPLICATION_NAME, "Q");
        zk_string_set(zk, ZK_APPLICATION_VERSION, "1");
        // The three requests with a time limit all report to the same recorder. Tests that replace
        // the instance must install these again, since they belong to the instance and not to the
        // fixture.
        for (int c : {ZK_CALLBACK_CONNECT_UNIVERSE, ZK_CALLBACK_LOGIN, ZK_CALLBACK_ENTER})
            zk_callback_set(zk, c, recordCallback);
    }
    void TearDown() override
    {
        // The instance goes first, while completions still points at seen, so a callback raised
        // during destruction would not write through a null pointer.
        zk_destroy(zk);
        completions = nullptr;
    }

    // Turns the public handle into the internal object, whose state universe() changes directly.
    zksdk::ZKInstance_& instance() { return *zksdk::ZKInstance_::fromHandle(zk); }

    // A universe connection past its TCP connect; TLS is not part of these
    // tests, so the connection is marked ready by hand.
    FakeConnection& universe()
    {
        // EXPECT and not ASSERT in this helper: ASSERT returns without a value and so compiles
        // only in functions returning void.
        EXPECT_EQ(zk_connect_universe(zk, "u.example", 57000), 0);
        FakeConnection& u = backend.last();
        // Status 0 reports a successful TCP connect. The instance answers with a frame of length 1
        // and type 0x27, its TLS request; the tests below deliver the server's reply to it as
        // frame type 39, the same number.
        zk_net_notify(u.socket, ZK_NOTIFY_CONNECT, 0);
        EXPECT_EQ(u.sent, hex("00 01 27"));
        // Both steps are needed: the flag lets requests and replies through, and finishPending
        // ends the connect so that its 15-second limit no longer waits. Neither may report a
        // completion, since a test below expects seen to be empty right after this helper.
        instance().universeReady = true;
        instance().finishPending(zksdk::kPendingConnect);
        u.sent.clear();
        return u;
    }

    // An enter answered with a plain world at 10.0.0.5:8000 (empty host).
    FakeConnection& plainWorld(FakeConnection& u)
    {
        EXPECT_EQ(zk_enter(zk, "Lobby"), 0);
        // The 32 token bytes run from A0 to BF, all different, so a swapped, cut or shifted token
        // would show in the world login checked below.
        std::string token;
        for (int i = 0; i < 32; ++i)
            token += static_cast<char>(0xA0 + i);
        // Enter reply: result 0, the 32-byte token, address 0A 00 00 05, port 1F 40 = 8000, a zero
        // length for the host, flags 0 for a plain world, then four more bytes.
        FakeNetBackend::deliver(u, frame(2, std::string(1, '\0') + token + hex("0A 00 00 05 1F 40 00 00 00 00 00 07")));
        // The enter reply made the instance open a second connection, so last() is now the world
        // and no longer the universe.
        FakeConnection& w = backend.last();
        EXPECT_EQ(w.host, "10.0.0.5");
        EXPECT_EQ(w.port, 8000);
        zk_net_notify(w.socket, ZK_NOTIFY_CONNECT, 0);
        // A plain world gets its login at once, without a TLS request before it. The length is
        // 0x25 = 37: one type byte, 32 token bytes and two strings of two bytes each.
        EXPECT_EQ(w.sent, hex("00 25 01") + token + hex("01 51 01 31")); // token, "Q", "1"
        w.sent.clear();
        return w;
    }

    // Number of completions recorded for one callback since seen was last cleared. The comparison
    // adds 0 or 1 for each entry.
    int count(int callback) const
    {
        int n = 0;
        for (const Completion& c : seen)
            n += c.callback == callback;
        return n;
    }
    // Searches from the newest entry back, so an earlier completion of the same callback does not
    // hide a later one. It gives -1 if the callback has not run, which makes a check for result 0
    // fail in that case too.
    int lastResult(int callback) const
    {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->callback == callback)
                return it->result;
        return -1;
    }

    // Time stands still until a test moves this clock, so the time limits can be tested to the
    // second without waiting.
    FakeClock clock;
    FakeNetBackend backend;
    // Owned by the fixture through a raw pointer. Some tests destroy it and create a new one for
    // each table row; TearDown then destroys the last one.
    zk_instance* zk = nullptr;
    std::vector<Completion> seen;
};

// One request and the bytes it must write. The expected text is a borrowed pointer, so a string
// built at run time has to outlive the table that refers to it.
struct WireRow {
    const char* name;
    std::function<int(zk_instance*)> request;
    const char* expected; // the whole frame, length prefix included
};

// The rows share one connection and one transaction counter, so their order matters. The number in
// a row's name is the transaction it must carry: the world list takes 0, friends 1, and so on to
// the invite with 5. Requests without a number in the name carry no transaction and use none up. A
// new row that takes a transaction shifts the bytes of those after it.
TEST_F(MsgsWire, UniverseRequestsByteByByte)
{
    FakeConnection& u = universe();
    const WireRow rows[] = {
        {"login", [](zk_instance* z) { return zk_login(z, "alice", "pw", "av"); },
         "00 12 01 00 05 61 6C 69 63 65 02 70 77 02 61 76 01 51 01 31"},
        {"enter", [](zk_instance* z) { return zk_enter(z, "Lobby"); }, "00 07 02 05 4C 6F 62 62 79"},
        {"world list (transaction 0)", [](zk_instance* z) { return zk_world_list(z, 0); },
         "00 09 03 00 00 00 00 00 00 00 00"},
        {"user attributes", [](zk_instance* z) { return zk_user_attributes_by_id(z, 258); }, "00 05 12 00 00 01 02"},
        {"friends (1)", [](zk_instance* z) { return zk_friends_get(z); }, "00 05 15 00 00 00 01"},
        {"add friend (2)", [](zk_instance* z) { return zk_friend_add_by_name(z, "bob"); },
         "00 09 16 00 00 00 02 03 62 6F 62"},
        {"delete friend (3)", [](zk_instance* z) { return zk_friend_delete(z, 9); },
         "00 09 18 00 00 00 03 00 00 00 09"},
        {"join (4)", [](zk_instance* z) { return zk_join(z, -1); }, "00 09 25 00 00 00 04 FF FF FF FF"},
        {"join accept", [](zk_instance* z) { return zk_join_accept(z, 6, "W", 1.0, 2.0, 3.0, 0.5f, -1.0f); },
         "00 28 26 00 00 00 06 01 3F F0 00 00 00 00 00 00 40 00 00 00 00 00 00 00 40 08 00 00 00 00 00 00"
         " 3F 00 00 00 BF 80 00 00 01 57"},
        {"join decline", [](zk_instance* z) { return zk_join_decline(z, 6); }, "00 06 26 00 00 00 06 00"},
        {"invite (5)", [](zk_instance* z) { return zk_invite(z, 7, "W", 1.0, 2.0, 3.0, 0.5f, -1.0f); },
         "00 2B 2A 00 00 00 05 00 00 00 07 3F F0 00 00 00 00 00 00 40 00 00 00 00 00 00 00"
         " 40 08 00 00 00 00 00 00 3F 00 00 00 BF 80 00 00 01 57"},
        {"invite accept", [](zk_instance* z) { return zk_invite_accept(z, 8); }, "00 06 2B 00 00 00 08 01"},
        {"invite decline", [](zk_instance* z) { return zk_invite_decline(z, 8); }, "00 06 2B 00 00 00 08 00"},
    };
    // Each row must return 0 and write exactly one frame: the comparison covers all bytes sent
    // since the clear, so an extra or split-off frame fails as well.
    for (const WireRow& row : rows) {
        u.sent.clear();
        EXPECT_EQ(row.request(zk), 0) << row.name;
        EXPECT_EQ(toHex(u.sent), toHex(hex(row.expected))) << row.name;
    }
}

// Object requests take their fields from the instance's attributes, so the test fills these first
// and then runs the table. No world login reply is delivered here: the rows also show that
// requests are taken as soon as the world login has been sent.
TEST_F(MsgsWire, WorldRequestsByteByByte)
{
    FakeConnection& w = plainWorld(universe());
    // The object in the attributes: position 1, 2, 3; axis (0, 1, 0); angle 0.5.
    zk_int_set(zk, ZK_OBJECT_TYPE, 0x102); // only the low byte goes out
    // 77 is 0x4D, which the change frame carries as 00 00 00 4D. The add frame has no id.
    zk_int_set(zk, ZK_OBJECT_ID, 77);
    zk_int_set(zk, ZK_OBJECT_TIME, 5);
    zk_int_set(zk, ZK_OBJECT_OWNER, 6);
    // The position is set once, as doubles, but goes out twice: as three floats near the front of
    // the frame and as three doubles at its end.
    zk_double_set(zk, ZK_OBJECT_X, 1.0);
    zk_double_set(zk, ZK_OBJECT_Y, 2.0);
    zk_double_set(zk, ZK_OBJECT_Z, 3.0);
    // The X and Z parts of the axis are left alone and must go out as zero.
    zk_float_set(zk, ZK_OBJECT_ROTATION_Y, 1.0f);
    zk_float_set(zk, ZK_OBJECT_ROTATION_ANGLE, 0.5f);
    zk_string_set(zk, ZK_OBJECT_MODEL, "m");
    zk_string_set(zk, ZK_OBJECT_DESCRIPTION, "d");
    zk_string_set(zk, ZK_OBJECT_ACTION, "a");
    // Data takes an explicit length and not a terminated string. On the wire its length has two
    // bytes, 00 02, where the three texts have one.
    zk_data_set(zk, ZK_OBJECT_DATA, 2, "xy");
    // The state row reads these: 1, 2, 3, yaw 0.5 and pitch -1 become the five floats after its
    // type byte.
    zk_float_set(zk, ZK_MY_X, 1.0f);
    zk_float_set(zk, ZK_MY_Y, 2.0f);
    zk_float_set(zk, ZK_MY_Z, 3.0f);
    zk_float_set(zk, ZK_MY_YAW, 0.5f);
    zk_float_set(zk, ZK_MY_PITCH, -1.0f);
    zk_int_set(zk, ZK_MY_TYPE, 3);
    // Read by the avatar click row, which expects 1, 0, 0. The object click row runs earlier with
    // 1, 2, 3 as arguments, so the zeros also show that those arguments do not end up in these
    // attributes.
    zk_float_set(zk, ZK_CLICK_HIT_X, 1.0f);
    // Position 1, 2, 3 and axis 0, 1, 0 as six big-endian floats, 24 bytes. This block and the two
    // below are shared by the three object frames, which differ in their heads and in where the
    // angle stands.
    const std::string floats = "3F 80 00 00 40 00 00 00 40 40 00 00 00 00 00 00 3F 80 00 00 00 00 00 00 ";
    const std::string texts = "01 6D 01 64 01 61 00 02 78 79 "; // model, description, action, data
    const std::string doubles = "3F F0 00 00 00 00 00 00 40 00 00 00 00 00 00 00 40 08 00 00 00 00 00 00";
    // Length 0x44 = 68: type 1, transaction 4, object type 1, floats 24, texts 10, angle 4,
    // doubles 24.
    const std::string add = "00 44 0A 00 00 00 00 02 " + floats + texts + "3F 00 00 00 " + doubles;
    // The add frame plus the four-byte object id after the transaction, hence 72 = 0x48.
    const std::string change = "00 48 0B 00 00 00 01 00 00 00 4D 02 " + floats + texts + "3F 00 00 00 " + doubles;
    // Time 5 and owner 6 follow the object type, and the angle comes before the texts, unlike in
    // add and change. The eight extra bytes over add give 76 = 0x4C.
    const std::string load = "00 4C 23 00 00 00 02 02 00 00 00 05 00 00 00 06 " + floats + "3F 00 00 00 " + texts +
                             doubles;
    // Transactions start at 0 on the first object request and run through the table to 10, so rows
    // cannot be reordered freely; the terrain requests after the loop continue with 11 and 12. The
    // permission rows pass 5 and 0 as the switch and expect 01 and 00: any non-zero value goes out
    // as 1. The strings add, change and load are locals of the test, so their c_str() pointers
    // stay valid while the table is used.
    const WireRow rows[] = {
        {"object add (0)", [](zk_instance* z) { return zk_object_add(z); }, add.c_str()},
        {"object change (1)", [](zk_instance* z) { return zk_object_change(z); }, change.c_str()},
        {"object load (2): type, time, owner, floats, angle, texts", [](zk_instance* z) { return zk_object_load(z); },
         load.c_str()},
        {"object delete (3)", [](zk_instance* z) { return zk_object_delete(z, 77); },
         "00 09 0C 00 00 00 03 00 00 00 4D"},
        {"object get (4)", [](zk_instance* z) { return zk_object_get(z, 77); }, "00 09 1D 00 00 00 04 00 00 00 4D"},
        {"say", [](zk_instance* z) { return zk_say(z, "hi"); }, "00 04 09 02 68 69"},
        {"console", [](zk_instance* z) { return zk_console_message(z, 5, "N", "t", 3, 255, 128, 1); },
         "00 0D 04 00 00 00 05 01 4E 01 74 03 FF 80 01"},
        {"state", [](zk_instance* z) { return zk_state_change(z); },
         "00 19 0E 3F 80 00 00 40 00 00 00 40 40 00 00 3F 00 00 00 BF 80 00 00 00 00 00 03"},
        {"query cell", [](zk_instance* z) { return zk_query_cell_revision(z, -1, 2, 3); },
         "00 0D 06 FF FF FF FF 00 00 00 02 00 00 00 03"},
        {"object click", [](zk_instance* z) { return zk_object_click(z, 7, 8, 1.0f, 2.0f, 3.0f); },
         "00 15 10 00 00 00 07 3F 80 00 00 40 00 00 00 40 40 00 00 00 00 00 08"},
        {"bump begin: object, then session", [](zk_instance* z) { return zk_object_bump_begin(z, 0x01020304, 9); },
         "00 09 21 01 02 03 04 00 00 00 09"},
        {"bump end", [](zk_instance* z) { return zk_object_bump_end(z, 1, 2); }, "00 09 22 00 00 00 01 00 00 00 02"},
        {"avatar click", [](zk_instance* z) { return zk_avatar_click(z, 4); },
         "00 11 1E 00 00 00 04 3F 80 00 00 00 00 00 00 00 00 00 00"},
        {"teleport", [](zk_instance* z) { return zk_teleport_avatar(z, 4, "W", 1.0f, 2.0f, 3.0f, 0.5f, -1.0f); },
         "00 1B 1F 00 00 00 04 01 57 3F 80 00 00 40 00 00 00 40 40 00 00 3F 00 00 00 BF 80 00 00"},
        {"URL", [](zk_instance* z) { return zk_url_send(z, 3, "ab", 1); }, "00 0A 20 00 00 00 03 01 00 02 61 62"},
        {"setting (5)", [](zk_instance* z) { return zk_world_setting_set(z, "k", "v", 9); },
         "00 0D 14 00 00 00 05 00 00 00 09 01 6B 01 76"},
        {"permission of a user (6)", [](zk_instance* z) { return zk_world_permission_user_set(z, "build", 42, 5); },
         "00 10 28 00 00 00 06 01 05 62 75 69 6C 64 00 00 00 2A"},
        {"permission of a session (7)",
         [](zk_instance* z) { return zk_world_permission_session_set(z, "build", 3, 0); },
         "00 10 29 00 00 00 07 00 05 62 75 69 6C 64 00 00 00 03"},
        {"my permissions (8)", [](zk_instance* z) { return zk_world_permissions_get_my(z); }, "00 05 2D 00 00 00 08"},
        {"permissions of a user (9)", [](zk_instance* z) { return zk_world_permissions_get_by_user(z, 2); },
         "00 09 2E 00 00 00 09 00 00 00 02"},
        {"all permissions (10)", [](zk_instance* z) { return zk_world_permissions_get_all(z); },
         "00 05 2F 00 00 00 0A"},
    };
    for (const WireRow& row : rows) {
        w.sent.clear();
        EXPECT_EQ(row.request(zk), 0) << row.name;
        EXPECT_EQ(toHex(w.sent), toHex(hex(row.expected))) << row.name;
    }

    // Terrain: 16 revisions; a node of 64 cells as (Float, UInt16), 403 bytes after the length.
    int revisions[16];
    // The values run from -1 to 14, so the first revision on the wire is FF FF FF FF, the last
    // four bytes of the 19 compared below.
    for (int i = 0; i < 16; ++i)
        revisions[i] = i - 1;
    w.sent.clear();
    ASSERT_EQ(zk_terrain_query(zk, 1, -2, revisions), 0);
    EXPECT_EQ(toHex(w.sent.substr(0, 19)), toHex(hex("00 4D 1A 00 00 00 0B 00 00 00 01 FF FF FF FE FF FF FF FF")));
    // Length prefix, type, transaction, two coordinates and 16 revisions of four bytes: 79 in all,
    // and 79 - 2 = 77 is the 0x4D in the prefix.
    EXPECT_EQ(w.sent.size(), 2u + 1 + 4 + 8 + 64);
    // Only the first and last cells are given values, to pin both ends of the array. 0x8003 has
    // its top bit set, so a cell's second field must go out with all 16 bits.
    zk_terrain_cell_t cells[64] = {};
    cells[0] = {1.0f, 0x8003, 0};
    cells[63] = {-1.0f, 0x0102, 0};
    w.sent.clear();
    ASSERT_EQ(zk_terrain_node_set(zk, 1, 2, 3, 0, cells), 0);
    // 64 cells of 6 bytes make 384, and the head after the length prefix adds 19: 403 = 0x0193.
    ASSERT_EQ(w.sent.size(), 2u + 403);
    EXPECT_EQ(toHex(w.sent.substr(0, 25)),
              toHex(hex("01 93 1B 00 00 00 0C 00 00 00 01 00 00 00 02 03 00 00 00 00 00 3F 80 00 00")));
    // The head ends at offset 21 and the first cell's float takes 21 to 24, so its 16-bit value
    // sits at 25.
    EXPECT_EQ(toHex(w.sent.substr(25, 2)), "80 03");
    // The last six bytes are cell 63: -1.0 as BF 80 00 00, then 01 02.
    EXPECT_EQ(toHex(w.sent.substr(w.sent.size() - 6)), "BF 80 00 00 01 02");
}

// Fields of received messages land in the attributes the names say (owner
// before time and action before description on the object message; the
// object-get reply stores the type last and its floats and doubles).
TEST_F(MsgsWire, ReceivedObjectFieldsByteByByte)
{
    FakeConnection& w = plainWorld(universe());
    // The world's acceptance of the login completes the enter, which the next line makes sure of
    // before objects are sent.
    FakeNetBackend::deliver(w, frame(1, hex("00")));
    ASSERT_EQ(lastResult(ZK_CALLBACK_ENTER), 0);
    // Static so that the handler below can use it without a capture. It outlives the test, hence
    // the clear, which keeps values of a repeated run out.
    static std::vector<std::string> seenTexts;
    seenTexts.clear();
    // The values are copied out inside the handler because the object attributes are emptied once
    // the event is over; reading them after deliver() would find empty strings.
    zk_event_set(zk, ZK_EVENT_OBJECT, [](zk_instance* z) {
        unsigned n = 0;
        // The data is taken with its length and may be null, in which case an empty string is
        // stored.
        const char* d = zk_data(z, ZK_OBJECT_DATA, &n);
        seenTexts = {zk_string(z, ZK_OBJECT_MODEL),
                     zk_string(z, ZK_OBJECT_ACTION),
                     zk_string(z, ZK_OBJECT_DESCRIPTION),
                     std::string(d ? d : "", n),
                     std::to_string(zk_int(z, ZK_OBJECT_ID)) + "/" + std::to_string(zk_int(z, ZK_OBJECT_OWNER)) + "/" +
                         std::to_string(zk_int(z, ZK_OBJECT_TIME)) + "/" + std::to_string(zk_int(z, ZK_OBJECT_TYPE)) +
                         "/" + std::to_string(zk_int(z, ZK_AVATAR_SESSION)),
                     std::to_string(zk_double(z, ZK_OBJECT_X)) + "/" +
                         std::to_string(zk_float(z, ZK_OBJECT_ROTATION_Y)) + "/" +
                         std::to_string(zk_float(z, ZK_OBJECT_ROTATION_ANGLE))};
    });
    // The X position is sent as 1.0 in the floats and 10.0 in the doubles, so that the test can
    // tell which one is kept. The numeric fields all differ, so two swapped ones would show.
    FakeNetBackend::deliver(w,
                            frame(7, hex("00 00 00 4D 01 6D 01 61 01 64"          // id, model, action, description
                                         "3F 80 00 00 40 00 00 00 40 40 00 00"    // x y z as floats
                                         "00 00 00 00 3F 80 00 00 00 00 00 00"    // axis
                                         "00 00 00 06 00 00 00 05 02 00 02 78 79" // owner, time, type, data
                                         "3F 00 00 00 00 00 00 09"                // angle, session
                                         "40 24 00 00 00 00 00 00 40 00 00 00 00 00 00 00 40 08 00 00 00 00 00 00")));
    // Fatal on purpose: if the event never came, the vector is empty and the indexing below would
    // run past its end.
    ASSERT_EQ(seenTexts.size(), 6u);
    EXPECT_EQ(seenTexts[0], "m");
    EXPECT_EQ(seenTexts[1], "a");
    EXPECT_EQ(seenTexts[2], "d");
    EXPECT_EQ(seenTexts[3], "xy");
    // Id, owner, time, type and session, in the order the handler joins them and not in wire
    // order.
    EXPECT_EQ(seenTexts[4], "77/6/5/2/9");
    EXPECT_EQ(seenTexts[5], "10.000000/1.000000/0.500000"); // the double position wins over the float
    // Cleared after the event.
    EXPECT_STREQ(zk_string(zk, ZK_OBJECT_MODEL), "");
    EXPECT_STREQ(zk_string(zk, ZK_OBJECT_DESCRIPTION), "");

    // Object get reply (transaction 0): id, type, 7 floats, owner, time, model, action, description, data, doubles.
    zk_callback_set(zk, ZK_CALLBACK_OBJECT_GET, recordCallback);
    // The first numbered request on this instance, so the reply has to carry transaction 0 to be
    // matched to it.
    ASSERT_EQ(zk_object_get(zk, 77), 0);
    FakeNetBackend::deliver(w,
                            frame(17, hex("00 00 00 00 00"                      // transaction 0, result 0
                                          "00 00 00 4E 03"                      // id, type
                                          "3F 80 00 00 40 00 00 00 40 40 00 00" // x y z
                                          "00 00 00 00 00 00 00 00 3F 80 00 00" // axis
                                          "40 00 00 00"                         // angle
                                          "00 00 00 08 00 00 00 07"             // owner, time
                                          "01 4D 01 41 01 44 00 01 7A"          // model, action, description, data
                                          "40 14 00 00 00 00 00 00 40 00 00 00 00 00 00 00 40 08 00 00 00 00 00 00")));
    EXPECT_EQ(lastResult(ZK_CALLBACK_OBJECT_GET), 0);
    // The reply names object 78 although 77 was requested, so the attribute must come from the
    // reply. Unlike after the object event, the values are still there once the callback has
    // returned.
    EXPECT_EQ(zk_int(zk, ZK_OBJECT_ID), 78);
    EXPECT_EQ(zk_int(zk, ZK_OBJECT_TYPE), 3);
    EXPECT_EQ(zk_int(zk, ZK_OBJECT_OWNER), 8);
    EXPECT_EQ(zk_int(zk, ZK_OBJECT_TIME), 7);
    EXPECT_STREQ(zk_string(zk, ZK_OBJECT_MODEL), "M");
    EXPECT_STREQ(zk_string(zk, ZK_OBJECT_ACTION), "A");
    EXPECT_STREQ(zk_string(zk, ZK_OBJECT_DESCRIPTION), "D");
    // X came as float 1.0 and double 5.0; as in the event, the double is kept.
    EXPECT_DOUBLE_EQ(zk_double(zk, ZK_OBJECT_X), 5.0);
    EXPECT_FLOAT_EQ(zk_float(zk, ZK_OBJECT_ROTATION_Z), 1.0f);
    EXPECT_FLOAT_EQ(zk_float(zk, ZK_OBJECT_ROTATION_ANGLE), 2.0f);
}

// Messages out of turn complete nothing and open nothing: universe messages
// before its TLS handshake, replies no request waits for, world frames of a
// TLS world before its go-ahead, a go-ahead a plain world never asked for,
// the reply of an enter that a later one replaced.
TEST_F(MsgsWire, MessagesOutOfTurnCompleteNothing)
{
    // The content of the token plays no part here, just its length of 32.
    const std::string token(32, '\x5A');
    // Enter replies for 127.0.0.1:8000, plain (flags 0) or TLS (flags 1).
    const std::string plainEnter = frame(2, std::string(1, '\0') + token + hex("7F 00 00 01 1F 40 00 00 00 00 00 00"));
    const std::string tlsEnter = frame(2, std::string(1, '\0') + token + hex("7F 00 00 01 1F 40 00 01 00 00 00 00"));
    struct Row {
        const char* name;
        std::function<void(MsgsWire&)> run;
    };
    const Row rows[] = {
        {"universe login and enter replies before TLS",
         [&](MsgsWire& t) {
             // Connects by hand, because universe() would mark the connection ready and this row
             // needs it before that.
             ASSERT_EQ(zk_connect_universe(t.zk, "u.example", 57000), 0);
             FakeConnection& u = t.backend.last();
             zk_net_notify(u.socket, ZK_NOTIFY_CONNECT, 0);
             // A login acceptance for user 0x29A = 666 and an enter reply, together in one
             // delivery. Had either been taken, the user id would be set or a second connection
             // opened.
             FakeNetBackend::deliver(u, frame(1, hex("00 00 00 02 9A 00")) + plainEnter);
             EXPECT_EQ(t.seen.size(), 0u);
             EXPECT_EQ(zk_int(t.zk, ZK_MY_USER_ID), 0);
             EXPECT_EQ(t.backend.connections.size(), 1u);
         }},
        {"login and enter replies nobody asked for",
         [&](MsgsWire& t) {
             FakeConnection& u = t.universe();
             FakeNetBackend::deliver(u, frame(1, hex("00 00 00 02 9A 00")) + plainEnter);
             EXPECT_EQ(t.seen.size(), 0u);
             EXPECT_EQ(t.backend.connections.size(), 1u);
         }},
        {"a second login reply for one login",
         [&](MsgsWire& t) {
             FakeConnection& u = t.universe();
             ASSERT_EQ(zk_login(t.zk, "alice", "pw", ""), 0);
             // The acceptance names user 5, the refusal that follows names 666. The id must still
             // be 5 afterwards, so the second reply may change neither the completion nor the
             // attributes.
             FakeNetBackend::deliver(u, frame(1, hex("00 00 00 00 05 00")) + frame(1, hex("01 00 00 02 9A")));
             EXPECT_EQ(t.count(ZK_CALLBACK_LOGIN), 1);
             EXPECT_EQ(t.lastResult(ZK_CALLBACK_LOGIN), 0);
             EXPECT_EQ(zk_int(t.zk, ZK_MY_USER_ID), 5);
         }},
        {"the reply of a replaced enter opens nothing",
         [&](MsgsWire& t) {
             FakeConnection& u = t.universe();
             // Replies carry no transaction and are matched by order. The first belongs to "Old"
             // and is used up silently; the second belongs to "New" and opens the world, giving
             // two connections.
             ASSERT_EQ(zk_enter(t.zk, "Old"), 0);
             ASSERT_EQ(zk_enter(t.zk, "New"), 0);
             FakeNetBackend::deliver(u, frame(2, hex("01"))); // the first enter's refusal
             EXPECT_EQ(t.count(ZK_CALLBACK_ENTER), 0);
             FakeNetBackend::deliver(u, plainEnter);
             EXPECT_EQ(t.backend.connections.size(), 2u);
         }},
        {"a TLS world's frames before its go-ahead, then its refusal",
         [&](MsgsWire& t) {
             FakeConnection& u = t.universe();
             ASSERT_EQ(zk_enter(t.zk, "Lobby"), 0);
             FakeNetBackend::deliver(u, tlsEnter);
             FakeConnection& w = t.backend.last();
             zk_net_notify(w.socket, ZK_NOTIFY_CONNECT, 0);
             // An acceptance before the TLS go-ahead must not complete the enter, or a world could
             // be entered without the encryption its enter reply called for.
             FakeNetBackend::deliver(w, frame(1, hex("00")));
             EXPECT_EQ(t.count(ZK_CALLBACK_ENTER), 0);
             // The refusal and an acceptance arrive in one delivery: the refusal ends the enter,
             // and the frame behind it must not complete it a second time.
             FakeNetBackend::deliver(w, frame(39, hex("01")) + frame(1, hex("00")));
             EXPECT_EQ(t.count(ZK_CALLBACK_ENTER), 1);
             EXPECT_EQ(t.lastResult(ZK_CALLBACK_ENTER), ZK_RC_TLS_ERROR);
             EXPECT_TRUE(w.destroyed) << "a refused TLS request gives the connection up";
             // The three values checked in these tests: 0 for a plain world, 1 once the go-ahead
             // has come, 3 after a refusal.
             EXPECT_EQ(zk_world_tls_state(t.zk), 3);
             EXPECT_EQ(zk_say(t.zk, "hi"), ZK_RC_NOT_IN_WORLD);
             EXPECT_EQ(w.sent, hex("00 01 27"));
         }},
        {"a plain world does not start TLS on a go-ahead",
         [&](MsgsWire& t) {
             FakeConnection& w = t.plainWorld(t.universe());
             FakeNetBackend::deliver(w, frame(39, hex("00")));
             EXPECT_EQ(zk_world_tls_state(t.zk), 0);
             EXPECT_EQ(w.sent, "");
             // The first reply settles the enter, so the refusal behind it in the same delivery is
             // ignored.
             FakeNetBackend::deliver(w, frame(1, hex("00")) + frame(1, hex("01")));
             EXPECT_EQ(t.count(ZK_CALLBACK_ENTER), 1);
             EXPECT_EQ(t.lastResult(ZK_CALLBACK_ENTER), 0);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts with a fresh instance and no recorded completions, so counts and user id
        // are the row's own. The connection list is emptied after the old instance is destroyed,
        // as the rows compare its absolute size.
        seen.clear();
        zk_destroy(zk);
        zk = zk_create(&backend.config());
        backend.connections.clear();
        zk_string_set(zk, ZK_APPLICATION_NAME, "Q");
        zk_string_set(zk, ZK_APPLICATION_VERSION, "1");
        for (int c : {ZK_CALLBACK_CONNECT_UNIVERSE, ZK_CALLBACK_LOGIN, ZK_CALLBACK_ENTER})
            zk_callback_set(zk, c, recordCallback);
        row.run(*this);
    }
}

// Fires the timer of every live connection whose timer is armed, the way a
// back end would once the armed time has passed.
void fireDueTimers(FakeNetBackend& backend)
{
    // The clock is not consulted: each armed timer fires, early or not. The instance has to
    // compare times itself, which the time-out test uses to show that an early run completes
    // nothing.
    for (auto& c : backend.connections)
        if (!c->destroyed && c->timer >= 0) {
            // Disarmed before the notification, because handling it may arm the timer again, and a
            // reset afterwards would wipe that out.
            c->timer = -1;
            zk_net_notify(c->socket, ZK_NOTIFY_TIMER, 0);
        }
}

// A server that stays silent: connect, login and enter complete once with
// the time-out result after 15, 10 and 20 seconds on the callback path, and a
// late answer does not complete them again.
TEST_F(MsgsWire, SilentServerTimesOutConnectLoginAndEnter)
{
    // One wait that can run out. The start lambdas return a pointer, so they check with EXPECT, as
    // ASSERT needs a void function.
    struct Row {
        const char* name;
        int callback;
        int seconds;
        std::function<FakeConnection*(MsgsWire&)> start;      // starts the request; the connection to answer on
        std::function<void(MsgsWire&, FakeConnection*)> late; // the answer, after the time-out
    };
    const Row rows[] = {
        {"connect: TCP never completes", ZK_CALLBACK_CONNECT_UNIVERSE, 15,
         [](MsgsWire& t) {
             EXPECT_EQ(zk_connect_universe(t.zk, "u.example", 57000), 0);
             return &t.backend.last();
         },
         [](MsgsWire&, FakeConnection* u) { EXPECT_TRUE(u->destroyed) << "the abandoned attempt is closed"; }},
        {"connect: no TLS go-ahead", ZK_CALLBACK_CONNECT_UNIVERSE, 15,
         [](MsgsWire& t) {
             EXPECT_EQ(zk_connect_universe(t.zk, "u.example", 57000), 0);
             zk_net_notify(t.backend.last().socket, ZK_NOTIFY_CONNECT, 0);
             return &t.backend.last();
         },
         [](MsgsWire&, FakeConnection* u) { EXPECT_TRUE(u->destroyed) << "the abandoned attempt is closed"; }},
        {"login", ZK_CALLBACK_LOGIN, 10,
         [](MsgsWire& t) {
             FakeConnection* u = &t.universe();
             EXPECT_EQ(zk_login(t.zk, "alice", "pw", ""), 0);
             return u;
         },
         [](MsgsWire&, FakeConnection* u) { FakeNetBackend::deliver(*u, frame(1, hex("00 00 00 00 05 00"))); }},
        {"enter: no enter reply", ZK_CALLBACK_ENTER, 20,
         [](MsgsWire& t) {
             FakeConnection* u = &t.universe();
             EXPECT_EQ(zk_enter(t.zk, "Lobby"), 0);
             return u;
         },
         [](MsgsWire& t, FakeConnection* u) {
             // Connections of earlier rows stay in the list in this test, so the count is compared
             // with the one just before and not with a fixed number.
             const std::size_t before = t.backend.connections.size();
             FakeNetBackend::deliver(*u, frame(2, std::string(33, '\0') + hex("7F 00 00 01 1F 40 00 00 00 00 00 00")));
             EXPECT_EQ(t.backend.connections.size(), before) << "a late enter reply opens no world connection";
         }},
        {"enter: no world login reply", ZK_CALLBACK_ENTER, 20, [](MsgsWire& t) { return &t.plainWorld(t.universe()); },
         [](MsgsWire&, FakeConnection* w) { EXPECT_TRUE(w->destroyed) << "the abandoned world connection is closed"; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        seen.clear();
        zk_destroy(zk);
        zk = zk_create(&backend.config());
        zk_string_set(zk, ZK_APPLICATION_NAME, "Q");
        zk_string_set(zk, ZK_APPLICATION_VERSION, "1");
        for (int c : {ZK_CALLBACK_CONNECT_UNIVERSE, ZK_CALLBACK_LOGIN, ZK_CALLBACK_ENTER})
            zk_callback_set(zk, c, recordCallback);
        // The clock does not move while the request is started, so the limit counts from this
        // moment.
        FakeConnection* answerOn = row.start(*this);
        // Timer runs before the limit change nothing.
        clock.advanceSeconds(row.seconds - 1);
        fireDueTimers(backend);
        EXPECT_EQ(count(row.callback), 0);
        // Reaches the limit exactly, for example 14 + 1 = 15 seconds for connect, so the time-out
        // must come at the limit and not a second later.
        clock.advanceSeconds(1);
        fireDueTimers(backend);
        ASSERT_EQ(count(row.callback), 1);
        EXPECT_EQ(lastResult(row.callback), ZK_RC_TIMEOUT);
        row.late(*this, answerOn);
        // The late answer is followed by another minute of timer runs, to show that neither leads
        // to a second completion.
        clock.advanceSeconds(60);
        fireDueTimers(backend);
        EXPECT_EQ(count(row.callback), 1);
    }
}

// A connection that was never made is reported by what waited on it, once:
// its connect (or the enter that opened it) fails, and nothing more comes of
// it, neither a keep-alive nor a loss, however long the timers run after. A
// world connection counts as made only once its enter completed: closed in
// its TLS step or its world login, it fails the enter and is not lost.
TEST_F(MsgsWire, AConnectionNeverMadeFailsOnceAndIsNeverLost)
{
    // One way a connection can fail before it counts as made, with the callback that must report
    // it and the expected result.
    struct Row {
        const char* name;
        int callback;
        int result;
        // Starts and fails the connection; the connection that failed.
        std::function<FakeConnection*(MsgsWire&)> fail;
    };
    // An enter answered with a world at 10.0.0.5:8000, TLS or plain, whose
    // TCP connect succeeded.
    static const auto connectedWorld = [](MsgsWire& t, FakeConnection& u, bool tls) {
        // Static, so that the row lambdas can use it without capturing it. The tls flag sets the
        // flags byte of the enter reply; the caller decides how the connection then ends.
        EXPECT_EQ(zk_enter(t.zk, "Lobby"), 0);
        FakeNetBackend::deliver(u, frame(2, std::string(33, '\0') + hex("0A 00 00 05 1F 40 00") +
                                                (tls ? hex("01") : hex("00")) + hex("00 00 00 00")));
        FakeConnection* w = &t.backend.last();
        zk_net_notify(w->socket, ZK_NOTIFY_CONNECT, 0);
        return w;
    };
    const Row rows[] = {
        {"universe refused", ZK_CALLBACK_CONNECT_UNIVERSE, ZK_RC_CONNECTION_ERROR,
         [](MsgsWire& t) {
             EXPECT_EQ(zk_connect_universe(t.zk, "u.example", 57000), 0);
             FakeConnection* u = &t.backend.last();
             // A status other than 0 reports that the TCP connect failed.
             zk_net_notify(u->socket, ZK_NOTIFY_CONNECT, -1);
             return u;
         }},
        {"universe closed before TLS", ZK_CALLBACK_CONNECT_UNIVERSE, ZK_RC_CONNECTION_ERROR,
         [](MsgsWire& t) {
             EXPECT_EQ(zk_connect_universe(t.zk, "u.example", 57000), 0);
             FakeConnection* u = &t.backend.last();
             zk_net_notify(u->socket, ZK_NOTIFY_CONNECT, 0);
             zk_net_notify(u->socket, ZK_NOTIFY_LOST, 0);
             return u;
         }},
        {"world refused", ZK_CALLBACK_ENTER, ZK_RC_CONNECTION_ERROR,
         [](MsgsWire& t) {
             FakeConnection& u = t.universe();
             EXPECT_EQ(zk_enter(t.zk, "Lobby"), 0);
             FakeNetBackend::deliver(u, frame(2, std::string(33, '\0') + hex("0A 00 00 05 1F 40 00 00 00 00 00 00")));
             FakeConnection* w = &t.backend.last();
             zk_net_notify(w->socket, ZK_NOTIFY_CONNECT, -1);
             return w;
         }},
        {"world closed before its TLS go-ahead", ZK_CALLBACK_ENTER, ZK_RC_CONNECTION_ERROR,
         [](MsgsWire& t) {
             FakeConnection* w = connectedWorld(t, t.universe(), true);
             EXPECT_EQ(w->sent, hex("00 01 27"));
             zk_net_notify(w->socket, ZK_NOTIFY_LOST, 0);
             return w;
         }},
        {"world closed during its TLS handshake", ZK_CALLBACK_ENTER, ZK_RC_CONNECTION_ERROR,
         [](MsgsWire& t) {
             FakeConnection* w = connectedWorld(t, t.universe(), true);
             FakeNetBackend::deliver(*w, frame(39, hex("00")));
             // The go-ahead has started the handshake. A close from here on counts as a connection
             // error and not as the TLS error that a refusal gives.
             EXPECT_EQ(zk_world_tls_state(t.zk), 1);
             zk_net_notify(w->socket, ZK_NOTIFY_LOST, 0);
             return w;
         }},
        {"world closed during its world login", ZK_CALLBACK_ENTER, ZK_RC_CONNECTION_ERROR,
         [](MsgsWire& t) {
             FakeConnection* w = &t.plainWorld(t.universe());
             zk_net_notify(w->socket, ZK_NOTIFY_LOST, 0);
             return w;
         }},
        {"world closed after refusing its login", ZK_CALLBACK_ENTER, ZK_RC_WORLD_LOGIN_REFUSED,
         [](MsgsWire& t) {
             FakeConnection* w = &t.plainWorld(t.universe());
             // The refusal already completes the enter with its own result; the close after it may
             // neither add a completion nor replace that result.
             FakeNetBackend::deliver(*w, frame(1, hex("01")));
             zk_net_notify(w->socket, ZK_NOTIFY_LOST, 0);
             return w;
         }},
        {"world closed during its login, after another world was entered", ZK_CALLBACK_ENTER, ZK_RC_CONNECTION_ERROR,
         [](MsgsWire& t) {
             FakeConnection& u = t.universe();
             FakeConnection& entered = t.plainWorld(u);
             FakeNetBackend::deliver(entered, frame(1, hex("00")));
             EXPECT_EQ(t.lastResult(ZK_CALLBACK_ENTER), 0);
             // Removes the first world's completion, so the count of 1 checked later is that of
             // the second enter alone.
             t.seen.clear();
             FakeConnection* w = connectedWorld(t, u, false);
             zk_net_notify(w->socket, ZK_NOTIFY_LOST, 0);
             return w;
         }},
    };
    static int losses = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        seen.clear();
        losses = 0;
        zk_destroy(zk);
        zk = zk_create(&backend.config());
        zk_string_set(zk, ZK_APPLICATION_NAME, "Q");
        zk_string_set(zk, ZK_APPLICATION_VERSION, "1");
        for (int c : {ZK_CALLBACK_CONNECT_UNIVERSE, ZK_CALLBACK_LOGIN, ZK_CALLBACK_ENTER})
            zk_callback_set(zk, c, recordCallback);
        // Both loss events share one counter, so a loss reported for the wrong connection is
        // caught too.
        for (int e : {ZK_EVENT_UNIVERSE_DISCONNECT, ZK_EVENT_WORLD_DISCONNECT})
            zk_event_set(zk, e, [](zk_instance*) { ++losses; });
        FakeConnection* failed = row.fail(*this);
        // Checked before the clock moves or a timer fires: the failure must be reported at once,
        // not left to the time limit.
        ASSERT_EQ(count(row.callback), 1);
        EXPECT_EQ(lastResult(row.callback), row.result);
        const std::string sentBefore = failed->sent;
        // Send attempts are counted apart from the bytes, since an attempt that fails may leave
        // the sent bytes unchanged.
        const int sendsBefore = failed->sendCalls;
        // A refused connection takes no bytes: whatever is sent on it fails.
        failed->sendScript.assign(8, -1);
        EXPECT_EQ(failed->timer, -1) << "no timer runs for it";
        // Six steps of ten seconds, one minute in all. fireDueTimers() passes over the failed
        // connection because its timer is -1, so its timer notification is also sent by hand.
        for (int second = 0; second < 60; second += 10) {
            clock.advanceSeconds(10);
            fireDueTimers(backend);
            zk_net_notify(failed->socket, ZK_NOTIFY_TIMER, 0); // a timer armed before the failure
        }
        EXPECT_EQ(losses, 0) << "no loss of a connection never made";
        EXPECT_EQ(failed->sendCalls, sendsBefore) << "no keep-alive tried on it";
        EXPECT_EQ(failed->sent, sentBefore);
        EXPECT_EQ(count(row.callback), 1);
    }
}

// A world connection whose enter completed is lost when it closes: one loss
// event with the reason, and the enter is not completed again.
TEST_F(MsgsWire, AWorldEnteredIsLostOnce)
{
    // Static for the captureless handler, and set to 0 separately because the initialiser runs
    // just once per process.
    static int losses = 0;
    losses = 0;
    zk_event_set(zk, ZK_EVENT_WORLD_DISCONNECT, [](zk_instance*) { ++losses; });
    FakeConnection& w = plainWorld(universe());
    FakeNetBackend::deliver(w, frame(1, hex("00")));
    ASSERT_EQ(lastResult(ZK_CALLBACK_ENTER), 0);
    zk_net_notify(w.socket, ZK_NOTIFY_LOST, 0);
    EXPECT_EQ(losses, 1);
    // The close is reported with status 0, and the reason attribute then reads -1.
    EXPECT_EQ(zk_int(zk, ZK_DISCONNECT_REASON), -1);
    EXPECT_EQ(count(ZK_CALLBACK_ENTER), 1);
    // After a loss the request fails with the connection error, while a world given up over TLS
    // before it was entered answers that there is no world.
    EXPECT_EQ(zk_say(zk, "anyone?"), ZK_RC_CONNECTION_ERROR) << "the lost connection takes nothing more";
    clock.advanceSeconds(60);
    fireDueTimers(backend);
    EXPECT_EQ(losses, 1);
}

// After a login that timed out, the next login is answered by its own reply.
TEST_F(MsgsWire, LoginAfterATimedOutLoginTakesItsOwnReply)
{
    FakeConnection& u = universe();
    ASSERT_EQ(zk_login(zk, "alice", "wrong", ""), 0);
    // Exactly the login's limit of ten seconds.
    clock.advanceSeconds(10);
    fireDueTimers(backend);
    ASSERT_EQ(lastResult(ZK_CALLBACK_LOGIN), ZK_RC_TIMEOUT);
    ASSERT_EQ(zk_login(zk, "alice", "pw", ""), 0);
    // The timed-out login keeps its place in the order of replies. If it did not, this refusal
    // would be taken for the second login and fail it; the count staying at 1 shows that it is
    // dropped.
    FakeNetBackend::deliver(u, frame(1, hex("01 00 00 00 00"))); // the first login's late refusal
    EXPECT_EQ(count(ZK_CALLBACK_LOGIN), 1);
    FakeNetBackend::deliver(u, frame(1, hex("00 00 00 00 05 00"))); // the second login's acceptance
    ASSERT_EQ(count(ZK_CALLBACK_LOGIN), 2);
    EXPECT_EQ(lastResult(ZK_CALLBACK_LOGIN), 0);
    // Well past the ten-second limit, so an answered login that was still being timed would show
    // up as a third completion.
    clock.advanceSeconds(30);
    fireDueTimers(backend);
    EXPECT_EQ(count(ZK_CALLBACK_LOGIN), 2);
}

// Losing a connection while connect, login or enter waits on it completes
// them at once with 9, once; a refused world TLS followed by the server's
// close completes the enter once with 24.
TEST_F(MsgsWire, LostConnectionCompletesWhatWaitsOnIt)
{
    {
        // Login and enter wait on the same connection, so one loss has to complete both, each
        // once.
        FakeConnection& u = universe();
        ASSERT_EQ(zk_login(zk, "alice", "pw", ""), 0);
        ASSERT_EQ(zk_enter(zk, "Lobby"), 0);
        zk_net_notify(u.socket, ZK_NOTIFY_LOST, 0);
        EXPECT_EQ(count(ZK_CALLBACK_LOGIN), 1);
        EXPECT_EQ(lastResult(ZK_CALLBACK_LOGIN), ZK_RC_CONNECTION_ERROR);
        EXPECT_EQ(count(ZK_CALLBACK_ENTER), 1);
        EXPECT_EQ(lastResult(ZK_CALLBACK_ENTER), ZK_RC_CONNECTION_ERROR);
    }
    seen.clear();
    {
        // The same instance connects again after the loss, which also shows that the loss left
        // nothing behind that blocks a new connection.
        FakeConnection& u = universe();
        ASSERT_EQ(zk_enter(zk, "Lobby"), 0);
        FakeNetBackend::deliver(u, frame(2, std::string(33, '\0') + hex("7F 00 00 01 1F 40 00 01 00 00 00 00")));
        FakeConnection& w = backend.last();
        zk_net_notify(w.socket, ZK_NOTIFY_CONNECT, 0);
        EXPECT_EQ(w.sent, hex("00 01 27"));
        FakeNetBackend::deliver(w, frame(39, hex("01")));
        // The refusal has already completed the enter with the TLS error; the close must not
        // report it again as a connection error.
        zk_net_notify(w.socket, ZK_NOTIFY_LOST, 0);
        EXPECT_EQ(count(ZK_CALLBACK_ENTER), 1);
        EXPECT_EQ(lastResult(ZK_CALLBACK_ENTER), ZK_RC_TLS_ERROR);
    }
    seen.clear();
    {
        FakeConnection& w = plainWorld(universe());
        zk_net_notify(w.socket, ZK_NOTIFY_LOST, 0);
        EXPECT_EQ(count(ZK_CALLBACK_ENTER), 1);
        EXPECT_EQ(lastResult(ZK_CALLBACK_ENTER), ZK_RC_CONNECTION_ERROR);
        // Past the enter's limit of 20 seconds, so a limit still running for the lost enter would
        // show as a second completion.
        clock.advanceSeconds(30);
        fireDueTimers(backend);
        EXPECT_EQ(count(ZK_CALLBACK_ENTER), 1);
    }
}

} // namespace
