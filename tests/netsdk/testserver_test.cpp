// The test server on its own, driven by a raw frame client: every service
// and every fault switch, so that SDK tests can rely on it.
#include "tests/netsdk/testserver_raw_client.h"
#include "tests/netsdk/testserver_support.h"
#include "tests/support/WaitLimit.h"
#include "tools/testserver/DemoWorld.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include <cstring>

namespace quelora::testserver::test {
namespace {

// Takes integers so that values above 127 need no cast at the call, and keeps zero bytes, at which
// a plain string literal would be cut when made into a string.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s.push_back(static_cast<char>(v));
    return s;
}

// ---- Codec ----

TEST(TestServerWire, GoldenEncodings)
{
    // A frame is a two-byte length, high byte first, then the type and the body; the length counts
    // the type but not itself. The keep-alive has one type byte and four body bytes, hence 0, 5.
    // In the uint16 row 57002 is 0xDEAA, sent as DE and AA.
    struct Case {
        const char* name;
        std::string frame;
        std::string expected;
    } cases[] = {
        {"keep-alive", FrameBuilder(28).i32(0).finish(), bytes({0, 5, 0x1C, 0, 0, 0, 0})},
        {"double 1.0", FrameBuilder(1).f64(1.0).finish(), bytes({0, 9, 1, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
        {"float 1.0", FrameBuilder(1).f32(1.0f).finish(), bytes({0, 5, 1, 0x3F, 0x80, 0, 0})},
        {"negative int", FrameBuilder(6).i32(-1).finish(), bytes({0, 5, 6, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"uint16", FrameBuilder(2).u16(57002).finish(), bytes({0, 3, 2, 0xDE, 0xAA})},
        {"string", FrameBuilder(9).str("hi").finish(), bytes({0, 4, 9, 2, 'h', 'i'})},
        {"long string", FrameBuilder(32).longStr("ab").finish(), bytes({0, 5, 32, 0, 2, 'a', 'b'})},
        {"no body", FrameBuilder(25).finish(), bytes({0, 1, 25})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.frame, c.expected) << c.name;

    // A short string has one length byte, so 300 characters are cut to 255. The frame is then 2
    // bytes of length, 1 of type, 1 of string length and the 255 characters, which puts the
    // string's length at index 3.
    const std::string cut = FrameBuilder(9).str(std::string(300, 'x')).finish();
    EXPECT_EQ(cut.size(), 2u + 1 + 1 + 255);
    EXPECT_EQ(static_cast<uint8_t>(cut[3]), 255);
    // The type byte counts towards the frame's length: 65535 bytes of body make 65536, one more
    // than two bytes can state, while 65534 make exactly 65535.
    EXPECT_THROW(FrameBuilder(10).raw(std::string(65535, 'x')).finish(), std::length_error);
    EXPECT_NO_THROW(FrameBuilder(10).raw(std::string(65534, 'x')).finish());
}

TEST(TestServerWire, ShortReadsLeaveThePositionAlone)
{
    // The first byte announces ten characters but four follow. The failed string read must give
    // back that byte too: afterwards it is read as a plain number, and the four letters as the
    // integer 0x61626364.
    const std::string body = bytes({10, 'a', 'b', 'c', 'd'});
    FieldReader r(body);
    std::string s = "unchanged";
    int32_t i = 7;
    EXPECT_FALSE(r.str(s));
    EXPECT_EQ(s, "unchanged");
    EXPECT_EQ(r.remaining(), 5u);
    uint8_t count;
    ASSERT_TRUE(r.u8(count));
    EXPECT_TRUE(r.i32(i));
    EXPECT_EQ(i, 0x61626364);
    EXPECT_FALSE(r.u8(count));
}

TEST(TestServerWire, AssemblerSkipsEmptyFramesAndJoinsPieces)
{
    // Starts with a frame of length zero, which must vanish without giving a message. With the 9
    // bytes of the string frame and the 3 of the bare one the stream is 14 bytes long, so the loop
    // tries 15 cuts, including those inside a length field and at both ends.
    const std::string stream = bytes({0, 0}) + FrameBuilder(9).str("hello").finish() + FrameBuilder(25).finish();
    // Every split point must give the same two messages.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        FrameAssembler a;
        a.append(std::string_view(stream).substr(0, cut));
        std::vector<Message> got;
        // Taking out what is complete between the two pieces checks that a partly received frame
        // stays in the assembler and is finished by the second piece.
        while (auto m = a.next())
            got.push_back(*m);
        a.append(std::string_view(stream).substr(cut));
        while (auto m = a.next())
            got.push_back(*m);
        ASSERT_EQ(got.size(), 2u) << cut;
        EXPECT_EQ(got[0].type, 9);
        EXPECT_EQ(got[0].body, bytes({5, 'h', 'e', 'l', 'l', 'o'}));
        EXPECT_EQ(got[1].type, 25);
        EXPECT_EQ(a.buffered(), 0u);
    }
}

// ---- Fixture ----

TEST(TestServerFixture, DefaultFixtureLoads)
{
    Fixture f = defaultFixture();
    ASSERT_NE(f.findUser("alice"), nullptr);
    EXPECT_EQ(f.findUser("alice")->id, 101);
    EXPECT_EQ(f.defaultWorld, "Lobby");
    ASSERT_NE(f.findWorld("Lobby"), nullptr);
    EXPECT_TRUE(f.findWorld("Lobby")->tls);
    EXPECT_FALSE(f.findWorld("Garden")->tls);
    const WorldFixture& lobby = *f.findWorld("Lobby");
    EXPECT_EQ(lobby.settings.at(0), (std::pair<std::string, std::string>{"welcome", "Welcome to the Lobby"}));
    EXPECT_EQ(lobby.settings.at(1).second, "80 120 200");
    EXPECT_EQ(lobby.objects.at(0).action, "create color green;");
    // The length is given because the data holds a zero byte, where a string made from the bare
    // literal would stop.
    EXPECT_EQ(lobby.objects.at(3).data, std::string("raw\0bytes", 9));
    EXPECT_FLOAT_EQ(lobby.objects.at(2).rotationAngle, 90.0f);
    EXPECT_EQ(lobby.terrain.size(), 2u);
    // A world is up unless its line says otherwise, the demo's village too.
    EXPECT_EQ(lobby.state, 0);
    EXPECT_EQ(f.findWorld("Garden")->state, 0);
    EXPECT_EQ(parseFixture("world W tls state=3\n").findWorld("W")->state, 3);
    Fixture village = parseFixture(demo::demoFixture("http://127.0.0.1:1/"));
    ASSERT_NE(village.findWorld(village.defaultWorld), nullptr);
    EXPECT_EQ(village.findWorld(village.defaultWorld)->state, 0);
}

TEST(TestServerFixture, FaultsNameTheLine)
{
    // In the rows of two lines the fault is in the second, which shows that the lines are counted
    // and that the first was accepted. The duplicate user row repeats the id under another name,
    // so it is the id that must be unique.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"user x alice pw", "line 1: not a number"},
        {"user 1 alice pw\nuser 1 bob pw", "line 2: duplicate user"},
        {"world W maybe", "line 1: world needs tls or plain"},
        {"setting Nowhere a b", "line 1: unknown world"},
        {"world W tls\nobject W 1 1 0 0 0", "line 2: too few fields"},
        {"world W tls\nobject W 1 1 0 0 0 m.rwx colour=red", "line 2: unknown object option"},
        {"world W tls\nterrain W 0 0 4 0 1 1", "line 2: terrain node out of range"},
        {"user 1 a%2 pw", "line 1: bad escape"},
        {"bogus", "line 1: unknown entry"},
    };
    for (const Case& c : cases) {
        try {
            // A text that is accepted reaches the failure below it. Each message is searched for a
            // part, so more words around it do no harm.
            parseFixture(c.text);
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// ---- Through the server ----

std::string loginFrame(const std::string& name, const std::string& password)
{
    // The universe login: a zero byte, name, password, an empty string, then the client's name and
    // version. The world login has the same type number but starts with the token instead.
    return FrameBuilder(1).u8(0).str(name).str(password).str("").str("Quelora").str("0.4.11").finish();
}

// The reply to an enter request. It starts out as refused, so a reply that never came looks to the
// caller like a refusal and not like a grant with empty fields.
struct EnterReply {
    uint8_t refused = 1;
    std::string token;
    std::string address;
    uint16_t port = 0;
    std::string host;
    uint8_t flags = 0;
    int32_t value = 0;
};

// Gives each test its own server and the steps a client takes to get into a world: universe()
// secures a connection, loggedIn() adds the login, enter() asks for a world and world() uses the
// answer to connect there. The steps check themselves with EXPECT, so a test goes on after a
// failed one.
class TestServerTest : public ::testing::Test {
protected:
    void SetUp() override { options = defaultOptions(); }

    // The server starts at the first call, with the options as they are then. A test that needs
    // other options has to set them before any helper that leads here; afterwards setFaults() is
    // the way to change a running server's faults.
    TestServer& server()
    {
        if (!server_)
            server_ = startServer(options);
        return *server_;
    }

    // Asks for TLS with type 39, waits for the go-ahead in plain and then starts the handshake,
    // since the server's next plain byte already belongs to it. A value other than 0 for expectTls
    // means that the handshake is expected to fail.
    std::unique_ptr<RawClient> universe(int expectTls = 0)
    {
        auto c = std::make_unique<RawClient>(server().universePort());
        c->send(FrameBuilder(39).finish());
        auto goAhead = c->read();
        EXPECT_TRUE(goAhead && goAhead->type == 39 && goAhead->body.empty());
        EXPECT_EQ(c->startTls(testPki().caPem, "localhost") == 0, expectTls == 0);
        return c;
    }

    std::unique_ptr<RawClient> loggedIn(const std::string& name, const std::string& password)
    {
        auto c = universe();
        c->send(loginFrame(name, password));
        auto reply = c->read();
        EXPECT_TRUE(reply && reply->type == 1 && reply->body[0] == 0);
        return c;
    }

    // Skips other messages until the reply of type 2. The fields after the first byte are read
    // just when that byte is 0, because a refusal leaves them at their defaults.
    EnterReply enter(RawClient& c, const std::string& world)
    {
        c.send(FrameBuilder(2).str(world).finish());
        EnterReply e;
        auto m = c.readType(2);
        if (!m)
            return e;
        FieldReader r(m->body);
        r.u8(e.refused);
        if (e.refused == 0) {
            // The token and the address have fixed sizes, 32 and 4 bytes, and carry no length of
            // their own.
            EXPECT_TRUE(r.bytes(32, e.token) && r.bytes(4, e.address) && r.u16(e.port) && r.str(e.host) &&
                        r.u8(e.flags) && r.i32(e.value));
        }
        return e;
    }

    // Opens the world connection of an enter reply up to the login reply.
    std::unique_ptr<RawClient> world(const EnterReply& e, uint8_t* loginResult = nullptr)
    {
        auto w = std::make_unique<RawClient>(e.port);
        // The lowest bit of the flags says whether this world wants TLS. If it is clear, the login
        // below goes out in plain on the same connection.
        if (e.flags & 1) {
            w->send(FrameBuilder(39).finish());
            auto goAhead = w->read();
            // A world's go-ahead has a body of one byte, 0 for yes, where the universe sends none.
            // The handshake then checks the certificate against the host named in the enter reply.
            EXPECT_TRUE(goAhead && goAhead->type == 39 && goAhead->body == bytes({0}));
            EXPECT_EQ(w->startTls(testPki().caPem, e.host), 0);
        }
        w->send(FrameBuilder(1).raw(e.token).str("Quelora").str("0.4.11").finish());
        auto reply = w->read();
        EXPECT_TRUE(reply && reply->type == 1);
        // 255 marks a missing reply. The result is overwritten on each call, so a value left over
        // from an earlier login cannot pass for a new one.
        if (loginResult)
            *loginResult = reply ? static_cast<uint8_t>(reply->body[0]) : 255;
        return w;
    }

    std::unique_ptr<RawClient> inWorld(const std::string& name, const std::string& password,
                                       const std::string& worldName, std::unique_ptr<RawClient>* universeOut = nullptr)
    {
        auto u = loggedIn(name, password);
        auto w = world(enter(*u, worldName));
        // Reads past the world's first settings up to the message that ends them, so a test that
        // later waits for a setting gets a new one.
        EXPECT_TRUE(w->readType(25)); // settings done
        // Unless the caller takes the universe connection, it is closed on return. The tests that
        // use this rely on the world session going on without it.
        if (universeOut)
            *universeOut = std::move(u);
        return w;
    }

    ServerOptions options;
    // Empty until server() is first called. It goes with the test object, after the clients that
    // are local to the test body.
    std::unique_ptr<TestServer> server_;
};

// Follows one user from the login to the objects of a cell. Most replies are taken with read() and
// not readType(), so an extra message in between makes the test fail.
TEST_F(TestServerTest, MainRoad)
{
    auto u = universe();
    u->send(loginFrame("alice", "wonderland"));
    auto login = u->read();
    ASSERT_TRUE(login);
    FieldReader lr(login->body);
    uint8_t status;
    int32_t userId;
    std::string start;
    ASSERT_TRUE(lr.u8(status) && lr.i32(userId) && lr.str(start));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(userId, 101);
    EXPECT_EQ(start, "Lobby");

    u->send(FrameBuilder(3).i32(0).i32(0).finish());
    // Each world of the default fixture up: state 0, which a client shows
    // online.
    std::vector<std::pair<std::string, int>> worlds;
    // One message of type 3 comes for each world, and a message of type 17 closes the list. Its
    // body is the transaction number 0 in four bytes and the result 0.
    for (;;) {
        auto m = u->read();
        ASSERT_TRUE(m);
        if (m->type == 17) {
            EXPECT_EQ(m->body, bytes({0, 0, 0, 0, 0}));
            break;
        }
        ASSERT_EQ(m->type, 3);
        FieldReader r(m->body);
        uint8_t state;
        std::string name;
        int32_t users;
        ASSERT_TRUE(r.u8(state) && r.str(name) && r.i32(users));
        worlds.emplace_back(name, state);
    }
    // The comparison covers the order too: the worlds have to come as Lobby and then Garden.
    EXPECT_EQ(worlds, (std::vector<std::pair<std::string, int>>{{"Lobby", 0}, {"Garden", 0}}));

    EnterReply e = enter(*u, "Lobby");
    ASSERT_EQ(e.refused, 0);
    EXPECT_EQ(e.address, bytes({127, 0, 0, 1}));
    EXPECT_EQ(e.port, server().worldPort("Lobby"));
    EXPECT_EQ(e.host, "127.0.0.1");
    EXPECT_EQ(e.flags, 1);
    EXPECT_EQ(e.value, 7);

    // Starts at 255, a value that is not a success, so the check below cannot pass unless a reply
    // has set it.
    uint8_t result = 255;
    auto w = world(e, &result);
    EXPECT_EQ(result, 0);
    std::vector<std::pair<std::string, std::string>> settings;
    for (;;) {
        auto m = w->read();
        ASSERT_TRUE(m);
        if (m->type == 25)
            break;
        ASSERT_EQ(m->type, 20);
        FieldReader r(m->body);
        std::string k, v;
        ASSERT_TRUE(r.str(k) && r.str(v));
        settings.emplace_back(k, v);
    }
    EXPECT_EQ(settings.size(), 2u);

    w->send(FrameBuilder(45).i32(0).finish());
    auto perms = w->read();
    ASSERT_TRUE(perms && perms->type == 44);
    // Transaction 0 in four bytes, a count of 1, then the one entry: user 101 in four bytes and
    // the name with its length 5.
    EXPECT_EQ(perms->body, bytes({0, 0, 0, 0, 1, 0, 0, 0, 101, 5, 'a', 'd', 'm', 'i', 'n'}));
    auto done = w->read();
    ASSERT_TRUE(done && done->type == 17);
    EXPECT_EQ(done->body, bytes({0, 0, 0, 0, 0}));

    // Cell (0, 0) holds objects 1 and 2 of the fixture.
    w->send(FrameBuilder(6).i32(0).i32(0).i32(0).finish());
    std::vector<int32_t> ids;
    for (;;) {
        auto m = w->read();
        ASSERT_TRUE(m);
        // The cell's answer is a series of objects, type 7, closed by type 6, which repeats the
        // cell and gives its revision. The request named revision 0, so the objects are sent.
        if (m->type == 6) {
            FieldReader r(m->body);
            int32_t x, z, rev;
            uint8_t st;
            ASSERT_TRUE(r.i32(x) && r.i32(z) && r.i32(rev) && r.u8(st));
            EXPECT_EQ(x, 0);
            EXPECT_EQ(z, 0);
            EXPECT_GE(rev, 1);
            EXPECT_EQ(r.remaining(), 0u);
            break;
        }
        ASSERT_EQ(m->type, 7);
        FieldReader r(m->body);
        int32_t id;
        ASSERT_TRUE(r.i32(id));
        ids.push_back(id);
    }
    // Holds both the set and the order of the objects; an object from another cell would show up
    // here as well.
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2}));

    // Keep-alive is answered.
    w->send(FrameBuilder(28).i32(0).finish());
    auto ka = w->read();
    ASSERT_TRUE(ka);
    EXPECT_EQ(ka->type, 28);
}

// A world with late settings sends them behind the first cell answer that
// carries objects, once: a client has those objects before any setting.
TEST_F(TestServerTest, LateSettingsFollowTheFirstObjects)
{
    // The switch is checked twice, first as a word in the fixture's text and then set directly in
    // the options before the server starts.
    EXPECT_TRUE(parseFixture("world W tls late-settings\n").findWorld("W")->lateSettings);
    EXPECT_FALSE(parseFixture("world W tls\n").findWorld("W")->lateSettings);
    options.fixture.findWorld("Lobby")->lateSettings = true;
    auto u = loggedIn("alice", "wonderland");
    auto w = world(enter(*u, "Lobby"));
    // An empty cell, the cell of objects 1 and 2, then another empty one.
    for (const auto& [x, z] : {std::pair{5, 5}, std::pair{0, 0}, std::pair{6, 6}})
        w->send(FrameBuilder(6).i32(x).i32(z).i32(0).finish());
    std::vector<int> types;
    int cellEnds = 0;
    // The three requests go out together, and the third type 6 ends the reading, so the settings
    // have to come before the last cell's end to be counted.
    while (cellEnds < 3) {
        auto m = w->read();
        ASSERT_TRUE(m) << "after " << types.size() << " messages";
        types.push_back(m->type);
        cellEnds += m->type == 6 ? 1 : 0;
    }
    // The first 6 is the empty cell, with no settings behind it. Then 7, 7, 6 is the cell with two
    // objects, followed by two settings and their end, 20, 20, 25. The last 6 stands alone, which
    // shows that the settings are not sent a second time.
    EXPECT_EQ(types, (std::vector<int>{6, 7, 7, 6, 20, 20, 25, 6}));
}

TEST_F(TestServerTest, LoginResults)
{
    // A forced value of -1 leaves the decision to the server, so the first three rows test the
    // real check of name and password. The others give the right password and must still get the
    // forced status; 9 shows that a number is passed on as it is.
    struct Case {
        const char* name;
        const char* password;
        int forced;
        uint8_t status;
    } cases[] = {
        {"alice", "wonderland", -1, 0}, {"alice", "wrong", -1, 1},     {"nobody", "wonderland", -1, 1},
        {"alice", "wonderland", 1, 1},  {"alice", "wonderland", 2, 2}, {"alice", "wonderland", 3, 3},
        {"alice", "wonderland", 9, 9},
    };
    for (const Case& c : cases) {
        Faults f;
        f.loginStatus = c.forced;
        // One server serves all rows, and each row replaces the whole set of faults, so nothing is
        // carried over from the row before.
        server().setFaults(f);
        auto u = universe();
        u->send(loginFrame(c.name, c.password));
        auto m = u->read();
        ASSERT_TRUE(m) << c.name;
        FieldReader r(m->body);
        uint8_t status;
        int32_t id;
        ASSERT_TRUE(r.u8(status) && r.i32(id));
        EXPECT_EQ(status, c.status) << c.name << " " << c.password;
        std::string start;
        // The name of the start world follows just after a successful login; in any other reply
        // the string read must find nothing left.
        EXPECT_EQ(r.str(start), status == 0);
        // Without a login nothing else is served.
        if (status != 0) {
            EXPECT_EQ(enter(*u, "Lobby").refused, 1);
        }
    }
}

TEST_F(TestServerTest, EnterRefusals)
{
    auto u = loggedIn("bob", "builder");
    EXPECT_EQ(enter(*u, "Nowhere").refused, 1);
    Faults f;
    f.refuseEnter = true;
    server().setFaults(f);
    // The same session that was good before the switch is refused now, and let in again once the
    // faults are cleared: the switch works on open connections and does no lasting harm to the
    // login.
    EXPECT_EQ(enter(*u, "Lobby").refused, 1);
    server().setFaults(Faults{});
    EXPECT_EQ(enter(*u, "Lobby").refused, 0);
}

TEST_F(TestServerTest, WorldLoginNeedsAFreshToken)
{
    auto u = loggedIn("bob", "builder");
    EnterReply e = enter(*u, "Lobby");
    uint8_t result = 255;
    // The first session is kept open, so the second use of its token meets one that is still in
    // use and not merely ended.
    auto first = world(e, &result);
    EXPECT_EQ(result, 0);
    // The same token a second time, a forged token and a token for another world.
    auto again = world(e, &result);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(again->waitClosed());
    EnterReply forged = enter(*u, "Lobby");
    // Changing one bit keeps the token's length right, so that its value is the reason for the
    // refusal and not its form.
    forged.token[0] ^= 1;
    world(forged, &result);
    EXPECT_EQ(result, 1);
    EnterReply garden = enter(*u, "Garden");
    // Keeps the Lobby's port, host and flags and takes the Garden's token, which is fresh and
    // valid but for another world.
    EnterReply wrongWorld = e;
    wrongWorld.token = garden.token;
    world(wrongWorld, &result);
    EXPECT_EQ(result, 1);
}

TEST_F(TestServerTest, PlainWorld)
{
    auto u = loggedIn("carol", "singer");
    EnterReply e = enter(*u, "Garden");
    ASSERT_EQ(e.refused, 0);
    // With no flag set world() skips the handshake, so the login and the cell request below travel
    // in plain.
    EXPECT_EQ(e.flags, 0);
    uint8_t result = 255;
    auto w = world(e, &result);
    EXPECT_EQ(result, 0);
    auto s = w->readType(20);
    ASSERT_TRUE(s);
    w->send(FrameBuilder(6).i32(0).i32(0).i32(0).finish());
    EXPECT_TRUE(w->readType(7));
    EXPECT_TRUE(w->readType(6));
}

TEST_F(TestServerTest, WorldFaultSwitches)
{
    auto u = loggedIn("bob", "builder");
    {
        Faults f;
        f.refuseWorldTls = true;
        server().setFaults(f);
        EnterReply e = enter(*u, "Lobby");
        // Connects by hand, because world() expects a go-ahead and a good handshake, and these two
        // faults are meant to break one or the other.
        RawClient w(e.port);
        w.send(FrameBuilder(39).finish());
        auto m = w.read();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->type, 39);
        EXPECT_EQ(m->body, bytes({1}));
        EXPECT_TRUE(w.waitClosed());
    }
    {
        Faults f;
        f.refuseWorldLogin = true;
        server().setFaults(f);
        uint8_t result = 255;
        auto w = world(enter(*u, "Lobby"), &result);
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(w->waitClosed());
    }
    {
        Faults f;
        f.foreignCaWorld = true;
        server().setFaults(f);
        EnterReply e = enter(*u, "Lobby");
        RawClient w(e.port);
        w.send(FrameBuilder(39).finish());
        ASSERT_TRUE(w.read());
        EXPECT_NE(w.startTls(testPki().caPem, "127.0.0.1"), 0);
        // Looks for the one reason wanted, an untrusted signer. The handshake could also fail
        // because of a wrong name or a date, and that would not show that the other certificate
        // was in use.
        EXPECT_NE(w.verifyFlags() & MBEDTLS_X509_BADCERT_NOT_TRUSTED, 0u);
    }
    // The server notices the failed handshake in its own time, after the client has already
    // returned, so the count is waited for and not read once.
    EXPECT_TRUE(server().waitFor([](const ServerStats& s) { return s.handshakeFailures >= 1; }, zktest::kWaitLimit));
}

TEST_F(TestServerTest, ForeignCaOnTheUniverse)
{
    // Set before the first call of server(), so the server starts with this fault already on.
    options.faults.foreignCaUniverse = true;
    auto c = std::make_unique<RawClient>(server().universePort());
    c->send(FrameBuilder(39).finish());
    ASSERT_TRUE(c->read());
    EXPECT_EQ(c->startTls(testPki().caPem, "localhost"), MBEDTLS_ERR_X509_CERT_VERIFY_FAILED);
    EXPECT_NE(c->verifyFlags() & MBEDTLS_X509_BADCERT_NOT_TRUSTED, 0u);
    // The foreign certificate itself is sound: its own CA accepts it.
    auto d = std::make_unique<RawClient>(server().universePort());
    d->send(FrameBuilder(39).finish());
    ASSERT_TRUE(d->read());
    EXPECT_EQ(d->startTls(testPki().otherCaPem, "localhost"), 0);
}

TEST_F(TestServerTest, PlainTrafficBeforeTlsIsRefused)
{
    RawClient c(server().universePort());
    // A login that would be right under TLS, so the plain connection is the reason why it is
    // turned away.
    c.send(loginFrame("alice", "wonderland"));
    EXPECT_TRUE(c.waitClosed());
    EXPECT_TRUE(server().waitFor([](const ServerStats& s) { return s.malformed >= 1; }, zktest::kWaitLimit));
}

// Each row sends the same two requests, which have four frames as their full answer: one for the
// login, two worlds and the end of the list. How many arrive, and whether the connection is still
// open afterwards, tells the faults apart. The go-ahead is read inside universe() and is not among
// the frames counted here.
TEST_F(TestServerTest, StreamFaults)
{
    struct Case {
        const char* name;
        Faults faults;
        int framesBeforeClose; // -1: not closed
        bool stalls;
    };
    Faults closeAfter3;
    closeAfter3.closeUniverseAfterFrames = 3;
    Faults stallAfter1;
    stallAfter1.stallUniverseAfterFrames = 1;
    Faults oneByte;
    oneByte.oneByteWrites = true;
    const Case cases[] = {
        {"close after 3", closeAfter3, 3, false},
        {"stall after 1", stallAfter1, -1, true},
        {"one-byte writes", oneByte, -1, false},
    };
    for (const Case& c : cases) {
        server().setFaults(c.faults);
        auto u = universe();
        u->send(loginFrame("alice", "wonderland"));      // 1 frame
        u->send(FrameBuilder(3).i32(0).i32(9).finish()); // 2 worlds + 17
        int frames = 0;
        // The loop ends when no frame comes in time or the peer closes. The first frame gets the
        // longest wait; a stall can be seen by silence alone, so that row waits one second to stay
        // short.
        while (auto m = u->read(frames == 0 ? 5s : c.stalls ? 1s : 3s))
            ++frames;
        if (c.framesBeforeClose >= 0) {
            EXPECT_EQ(frames, c.framesBeforeClose) << c.name;
            EXPECT_TRUE(u->peerClosed()) << c.name;
        } else if (c.stalls) {
            EXPECT_EQ(frames, 1) << c.name;
            // More than two bytes left over means that the server stopped inside a frame, after
            // its length field, and not neatly between two frames.
            EXPECT_GT(u->partialBytes(), 2u) << c.name;
            EXPECT_FALSE(u->peerClosed()) << c.name;
        } else {
            // Writing byte by byte changes how the data arrives but not what arrives, so all four
            // frames must be whole.
            EXPECT_EQ(frames, 4) << c.name;
        }
    }
}

TEST_F(TestServerTest, TruncatedAndUnknownMessages)
{
    options.faults.sendTruncated = true;
    options.faults.sendUnknown = true;
    // A frame handed to the server as it is, to be sent in the world. It accounts for one of the
    // messages of type 9 expected there.
    options.faults.extraWorldFrames = {FrameBuilder(9).str("x").str("scripted").i32(3).u8(0).finish()};
    auto u = universe();
    u->send(loginFrame("alice", "wonderland"));
    std::vector<int> types;
    // Nothing marks the end of the odd messages, so a second without a new one counts as the end.
    while (auto m = u->read(types.empty() ? 5s : 1s))
        types.push_back(m->type);
    EXPECT_EQ(types, (std::vector<int>{1, 45, 0, 200, 37, 3, 18}));
    auto w = world(enter(*u, "Lobby"));
    types.clear();
    while (auto m = w->read(types.empty() ? 5s : 1s))
        types.push_back(m->type);
    // The login reply is missing from this list because world() has read it. The regular settings
    // 20, 20, 25 still come last, which shows that the stream remains in step after the cut
    // messages.
    EXPECT_EQ(types, (std::vector<int>{45, 0, 200, 7, 30, 32, 9, 9, 20, 20, 25}));
}

TEST_F(TestServerTest, AvatarsAndChatBetweenSessions)
{
    auto a = inWorld("alice", "wonderland", "Lobby");
    auto b = inWorld("bob", "builder", "Lobby");
    a->send(FrameBuilder(14).f32(1).f32(2).f32(3).f32(90).f32(0).i32(4).finish());
    // The first type 14 that alice sends makes her appear for bob, who gets type 13 with her name.
    // Her second one reaches him as a change of type 14.
    auto add = b->readType(13);
    ASSERT_TRUE(add);
    FieldReader r(add->body);
    int32_t session, type, user;
    float x, y, z, yaw, pitch;
    std::string name, info1, info2;
    ASSERT_TRUE(r.i32(session) && r.f32(x) && r.f32(y) && r.f32(z) && r.f32(yaw) && r.f32(pitch) && r.i32(type) &&
                r.str(name) && r.i32(user) && r.str(info1) && r.str(info2));
    EXPECT_EQ(name, "alice");
    EXPECT_EQ(user, 101);
    EXPECT_EQ(type, 4);
    EXPECT_FLOAT_EQ(yaw, 90);

    b->send(FrameBuilder(14).f32(5).f32(0).f32(5).f32(0).f32(0).i32(1).finish());
    auto bobAdd = a->readType(13); // bob appears for alice
    ASSERT_TRUE(bobAdd);
    a->send(FrameBuilder(14).f32(2).f32(2).f32(3).f32(90).f32(0).i32(4).finish());
    auto change = b->readType(14);
    ASSERT_TRUE(change);
    FieldReader cr(change->body);
    ASSERT_TRUE(cr.i32(session) && cr.f32(x));
    // Of the three sent coordinates x alone differs from the first message, so it proves that the
    // change carries the new place.
    EXPECT_FLOAT_EQ(x, 2);

    a->send(FrameBuilder(9).str("hello bob").finish());
    auto chat = b->readType(9);
    ASSERT_TRUE(chat);
    FieldReader chr(chat->body);
    std::string text;
    uint8_t chatType;
    ASSERT_TRUE(chr.str(name) && chr.str(text) && chr.i32(session) && chr.u8(chatType));
    EXPECT_EQ(name, "alice");
    EXPECT_EQ(text, "hello bob");
    EXPECT_EQ(chatType, 0);
    // That nothing comes can be shown only by waiting, so the time is kept short.
    EXPECT_FALSE(a->readType(9, 200ms)); // not echoed to the sender

    // Console message from an administrator: chat type 1 with colour.
    a->send(FrameBuilder(4).i32(0).str("World").str("attention").u8(1).u8(255).u8(0).u8(0).finish());
    auto console = b->readType(9);
    ASSERT_TRUE(console);
    // The end of the body is compared: the chat type 1, then the four bytes 1, 255, 0, 0 just as
    // they were sent.
    EXPECT_EQ(console->body.substr(console->body.size() - 5), bytes({1, 1, 255, 0, 0}));

    a.reset(); // alice leaves: bob sees the delete
    auto gone = b->readType(15);
    ASSERT_TRUE(gone);
    FieldReader gr(gone->body);
    ASSERT_TRUE(gr.i32(session) && gr.str(name));
    EXPECT_EQ(name, "alice");
}

TEST_F(TestServerTest, InteractionRelays)
{
    // The order of the two lines fixes the session numbers: alice gets 1 and bob 2, and both the
    // sent frames and the expected bodies are written with them.
    auto a = inWorld("alice", "wonderland", "Lobby");
    auto b = inWorld("bob", "builder", "Lobby");
    struct Case {
        const char* name;
        std::string sent;
        uint8_t expectType;
        std::string expectTail; // the relayed body after the sender's session
    };
    // Bob's session is 2 in this fresh server: the relays to a session use it.
    const Case cases[] = {
        {"object click", FrameBuilder(16).i32(5).f32(1).f32(2).f32(3).i32(0).finish(), 16,
         FrameBuilder(0).str("alice").i32(5).f32(1).f32(2).f32(3).finish().substr(3)},
        {"avatar click", FrameBuilder(30).i32(2).f32(1).f32(2).f32(3).finish(), 30,
         FrameBuilder(0).i32(2).f32(1).f32(2).f32(3).finish().substr(3)},
        {"bump begin", FrameBuilder(33).u32(3).u32(1).finish(), 33, FrameBuilder(0).i32(3).finish().substr(3)},
        {"bump end", FrameBuilder(34).u32(3).u32(1).finish(), 34, FrameBuilder(0).i32(3).finish().substr(3)},
        {"teleport", FrameBuilder(31).i32(2).str("Garden").f32(1).f32(0).f32(2).f32(45).f32(0).finish(), 31,
         FrameBuilder(0).str("Garden").f32(1).f32(0).f32(2).f32(45).f32(0).finish().substr(3)},
        {"url", FrameBuilder(32).i32(2).u8(1).longStr("http://127.0.0.1/").finish(), 32,
         FrameBuilder(0).u8(1).longStr("http://127.0.0.1/").finish().substr(3)},
    };
    for (const Case& c : cases) {
        a->send(c.sent);
        auto m = b->readType(c.expectType);
        ASSERT_TRUE(m) << c.name;
        // Each relay begins with the session of the sender, which is 1 for alice, in four bytes.
        EXPECT_EQ(m->body, FrameBuilder(0).i32(1).finish().substr(3) + c.expectTail) << c.name;
    }
}

TEST_F(TestServerTest, BuildingWithIds)
{
    auto a = inWorld("alice", "wonderland", "Lobby");
    auto b = inWorld("bob", "builder", "Lobby");
    // Builds a complete add request. The data has a length of two bytes before it, and the place
    // is given twice, as 3.5 and 7.25 in single and again in double precision, so both have to be
    // kept in agreement when the numbers are changed.
    auto add = [](int32_t txn, const std::string& model) {
        return FrameBuilder(10)
            .i32(txn)
            .u8(1)
            .f32(3.5f)
            .f32(0)
            .f32(7.25f)
            .f32(0)
            .f32(1)
            .f32(0)
            .str(model)
            .str("desc")
            .str("create color red")
            .u16(3)
            .raw("abc")
            .f32(45)
            .f64(3.5)
            .f64(0)
            .f64(7.25)
            .finish();
    };
    b->send(add(1, "box.rwx"));
    auto reply = b->readType(17);
    ASSERT_TRUE(reply);
    FieldReader r(reply->body);
    int32_t txn, id;
    uint8_t result;
    ASSERT_TRUE(r.i32(txn) && r.u8(result) && r.i32(id));
    EXPECT_EQ(txn, 1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(id, 5); // after the world's highest fixture id

    auto seen = a->readType(7); // the others see the new object with the builder's session
    ASSERT_TRUE(seen);
    FieldReader sr(seen->body);
    int32_t sid;
    std::string model, action, description;
    ASSERT_TRUE(sr.i32(sid) && sr.str(model) && sr.str(action) && sr.str(description));
    EXPECT_EQ(sid, id);
    EXPECT_EQ(model, "box.rwx");
    EXPECT_EQ(action, "create color red");
    EXPECT_EQ(description, "desc");

    // Get returns it; cell (3, 7) lists it.
    b->send(FrameBuilder(29).i32(2).i32(id).finish());
    // A successful get is also answered with type 17: after the transaction and the result come
    // the object's fields in full. The check that nothing remains at the end holds the layout to
    // exactly these fields.
    auto got = b->readType(17);
    ASSERT_TRUE(got);
    FieldReader gr(got->body);
    uint8_t type;
    float fx, fy, fz, rx, ry, rz, angle;
    int32_t owner, time;
    std::string data;
    double dx, dy, dz;
    ASSERT_TRUE(gr.i32(txn) && gr.u8(result) && gr.i32(sid) && gr.u8(type) && gr.f32(fx) && gr.f32(fy) && gr.f32(fz) &&
                gr.f32(rx) && gr.f32(ry) && gr.f32(rz) && gr.f32(angle) && gr.i32(owner) && gr.i32(time) &&
                gr.str(model) && gr.str(action) && gr.str(description) && gr.longStr(data) && gr.f64(dx) &&
                gr.f64(dy) && gr.f64(dz));
    // The owner is bob's user id, not his session number, since the object stays when the session
    // ends.
    EXPECT_EQ(owner, 102);
    EXPECT_EQ(data, "abc");
    EXPECT_FLOAT_EQ(angle, 45);
    EXPECT_DOUBLE_EQ(dz, 7.25);
    EXPECT_EQ(gr.remaining(), 0u);

    // The rows run in order on one world and depend on it: bob's object has to exist for alice's
    // change and is deleted in the last row. Results seen here are 0 for done, 1 for not allowed
    // or a get that finds nothing, 2 for an unknown object and 4 for a request cut short.
    struct Case {
        const char* name;
        RawClient* who;
        std::string frame;
        uint8_t result;
        RawClient* observer = nullptr; // sees the change as this message
        uint8_t observed = 0;
    } cases[] = {
        {"alice (admin) changes bob's object", a.get(),
         FrameBuilder(11)
             .i32(3)
             .i32(id)
             .u8(1)
             .f32(0)
             .f32(0)
             .f32(0)
             .f32(0)
             .f32(1)
             .f32(0)
             .str("m")
             .str("")
             .str("")
             .u16(0)
             .f32(0)
             .f64(0.5)
             .f64(0)
             .f64(0.5)
             .finish(),
         0, b.get(), 11},
        {"change of an unknown id", b.get(),
         FrameBuilder(11)
             .i32(4)
             .i32(9999)
             .u8(1)
             .f32(0)
             .f32(0)
             .f32(0)
             .f32(0)
             .f32(1)
             .f32(0)
             .str("m")
             .str("")
             .str("")
             .u16(0)
             .f32(0)
             .f64(0)
             .f64(0)
             .f64(0)
             .finish(),
         2},
        {"bob deletes alice's tree", b.get(), FrameBuilder(12).i32(5).i32(1).finish(), 1},
        {"delete of an unknown id", b.get(), FrameBuilder(12).i32(6).i32(9999).finish(), 2},
        {"get of an unknown id", b.get(), FrameBuilder(29).i32(7).i32(9999).finish(), 1},
        {"load by a non-administrator", b.get(),
         FrameBuilder(35)
             .i32(8)
             .u8(1)
             .i32(5)
             .i32(6)
             .f32(0)
             .f32(0)
             .f32(0)
             .f32(0)
             .f32(1)
             .f32(0)
             .f32(0)
             .str("m")
             .str("")
             .str("")
             .u16(0)
             .f64(0)
             .f64(0)
             .f64(0)
             .finish(),
         1},
        {"load by an administrator", a.get(),
         FrameBuilder(35)
             .i32(9)
             .u8(1)
             .i32(5)
             .i32(6)
             .f32(0)
             .f32(0)
             .f32(0)
             .f32(0)
             .f32(1)
             .f32(0)
             .f32(0)
             .str("m")
             .str("")
             .str("")
             .u16(0)
             .f64(0)
             .f64(0)
             .f64(0)
             .finish(),
         0},
        {"add cut short", b.get(), FrameBuilder(10).i32(10).u8(1).f32(0).finish(), 4},
        {"bob deletes his object", b.get(), FrameBuilder(12).i32(11).i32(id).finish(), 0, a.get(), 12},
    };
    for (const Case& c : cases) {
        c.who->send(c.frame);
        auto m = c.who->readType(17);
        ASSERT_TRUE(m) << c.name;
        // The result follows the four bytes of the transaction number, hence index 4.
        EXPECT_EQ(static_cast<uint8_t>(m->body[4]), c.result) << c.name;
        if (c.observer) {
            // The observer is the other session, not the one that asked. The message it gets
            // starts with the object's id, which is compared in its four-byte form.
            auto seenBy = c.observer->readType(c.observed);
            ASSERT_TRUE(seenBy) << c.name;
            EXPECT_EQ(seenBy->body.substr(0, 4), FrameBuilder(0).i32(id).finish().substr(3)) << c.name;
        }
    }
    // The loaded object kept its owner and time.
    a->send(FrameBuilder(6).i32(0).i32(0).i32(0).finish());
    bool loadedSeen = false;
    // Goes through the cell's objects until the closing type 6; without a message in time it ends
    // too, and the flag below then fails the test.
    while (auto m = a->read()) {
        if (m->type == 6)
            break;
        FieldReader lr(m->body);
        int32_t lid;
        lr.i32(lid);
        // The loaded object got the next number after bob's, 6 after 5: the refused and failed
        // requests before it used up none.
        if (lid == id + 1) {
            std::string s;
            float f;
            lr.str(s);
            lr.str(s);
            lr.str(s);
            // Three strings and six floats lie between the id and the owner and are read just to
            // get past them.
            for (int i = 0; i < 6; ++i)
                lr.f32(f);
            lr.i32(owner);
            lr.i32(time);
            // The load request carried 5 and then 6. Two different numbers show that the first is
            // kept as the time and the second as the owner, and that alice, who sent it, does not
            // become the owner.
            EXPECT_EQ(owner, 6);
            EXPECT_EQ(time, 5);
            loadedSeen = true;
        }
    }
    EXPECT_TRUE(loadedSeen);
}

TEST_F(TestServerTest, PermissionsAndSettings)
{
    auto a = inWorld("alice", "wonderland", "Lobby");
    auto b = inWorld("bob", "builder", "Lobby");
    // The entries flag marks the requests that are answered by a list of type 44 before the
    // result. Refused queries get the result alone.
    struct Case {
        const char* name;
        RawClient* who;
        std::string frame;
        uint8_t result;
        bool entries;
    } cases[] = {
        {"bob's own", b.get(), FrameBuilder(45).i32(1).finish(), 0, true},
        {"bob asks for all", b.get(), FrameBuilder(47).i32(2).finish(), 1, false},
        {"alice asks for bob's", a.get(), FrameBuilder(46).i32(1).i32(102).finish(), 0, true},
        {"bob grants himself", b.get(), FrameBuilder(40).i32(3).u8(1).str("admin").i32(102).finish(), 1, false},
        {"alice grants carol", a.get(), FrameBuilder(40).i32(2).u8(1).str("build").i32(103).finish(), 0, false},
        {"alice grants an unknown user", a.get(), FrameBuilder(40).i32(3).u8(1).str("build").i32(999).finish(), 2,
         false},
        {"alice grants bob's session", a.get(), FrameBuilder(41).i32(4).u8(1).str("terrain").i32(2).finish(), 0, false},
        {"alice grants a missing session", a.get(), FrameBuilder(41).i32(5).u8(1).str("terrain").i32(77).finish(), 2,
         false},
        {"bob sets a setting", b.get(), FrameBuilder(20).i32(4).i32(2).str("welcome").str("hi").finish(), 1, false},
    };
    for (const Case& c : cases) {
        c.who->send(c.frame);
        if (c.entries) {
            // Uses read(), so the list has to be the very next message for that client and cannot
            // come after the result.
            auto list = c.who->read();
            ASSERT_TRUE(list) << c.name;
            EXPECT_EQ(list->type, 44) << c.name;
        }
        auto m = c.who->readType(17);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(static_cast<uint8_t>(m->body[4]), c.result) << c.name;
    }
    a->send(FrameBuilder(47).i32(6).finish());
    auto all = a->readType(44);
    ASSERT_TRUE(all);
    // The count is the byte after the transaction number. The two grants that failed must not be
    // in it, nor the one bob tried to give himself.
    EXPECT_EQ(static_cast<uint8_t>(all->body[4]), 4); // admin, build, build(carol), terrain(bob)

    // A setting from an administrator reaches every session, then 25.
    a->send(FrameBuilder(20).i32(7).i32(1).str("welcome").str("Changed").finish());
    // The sender gets the change like the others. Bob's refused attempt must have sent nothing:
    // his first setting since entering has to be alice's text, not "hi".
    for (RawClient* c : {a.get(), b.get()}) {
        auto s = c->readType(20);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->body, FrameBuilder(0).str("welcome").str("Changed").finish().substr(3));
        EXPECT_TRUE(c->readType(25));
    }
}

// Many long permission names: the list message stays one frame (and at most
// 255 entries) instead of failing to build.
TEST_F(TestServerTest, PermissionListFitsOneFrame)
{
    auto a = inWorld("alice", "wonderland", "Lobby");
    // More than the 255 entries that a count of one byte can state, so both limits come into play.
    constexpr int kGrants = 260;
    for (int i = 0; i < kGrants; ++i) {
        std::string name = std::to_string(i);
        // Fills each name up to the longest length a short string can have. The number in front
        // keeps the names different, so no grant repeats an earlier one.
        name.resize(255, 'p');
        a->send(FrameBuilder(40).i32(100 + i).u8(1).str(name).i32(102).finish());
    }
    for (int i = 0; i < kGrants; ++i) {
        auto m = a->readType(17);
        ASSERT_TRUE(m) << i;
        EXPECT_EQ(static_cast<uint8_t>(m->body[4]), 0) << i;
    }
    a->send(FrameBuilder(46).i32(999).i32(102).finish());
    auto list = a->readType(44);
    ASSERT_TRUE(list);
    const auto count = static_cast<uint8_t>(list->body[4]);
    // An entry takes 4 bytes for the user, 1 for the length and 255 for the name, 260 in all. With
    // 65535 bytes to a frame about 252 of them fit, so the frame's size ends the list before the
    // count does; more than 200 shows that it is cut late and not emptied.
    EXPECT_GT(count, 200);
    // The one added is the type byte, which the frame's length includes and the body does not.
    EXPECT_LE(list->body.size() + 1, kMaxFrameLength);
    auto done = a->readType(17);
    ASSERT_TRUE(done);
    EXPECT_EQ(static_cast<uint8_t>(done->body[4]), 0);
}

TEST_F(TestServerTest, Terrain)
{
    auto a = inWorld("alice", "wonderland", "Lobby");
    auto b = inWorld("bob", "builder", "Lobby");
    // The query names a tile and then the revision the client has for each of its 16 nodes; 0 asks
    // for whatever the server holds.
    FrameBuilder query(26);
    query.i32(1).i32(0).i32(0);
    for (int i = 0; i < 16; ++i)
        query.i32(i == 1 ? 2 : 0); // node (1, 0) is already known at revision 2
    a->send(query.finish());
    auto reply = a->readType(26);
    ASSERT_TRUE(reply);
    FieldReader r(reply->body);
    int32_t txn, skipped, tx, tz, rev;
    ASSERT_TRUE(r.i32(txn) && r.i32(skipped) && r.i32(tx) && r.i32(tz));
    int nodes = 0;
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(r.i32(rev));
        // A negative revision means that no points follow for that node, so the reader must not
        // try to read any. Of the fixture's two nodes one is sent: node 0 at revision 3, while
        // node 1 is held back because the client named its revision.
        if (rev < 0)
            continue;
        ++nodes;
        EXPECT_EQ(i, 0);
        EXPECT_EQ(rev, 3);
        float h;
        uint16_t flags;
        // Each node has 64 points, a height and a flag word apiece. The comparison after the loop
        // looks at the last one, which is right just when all before it were read in step.
        for (int c = 0; c < 64; ++c)
            ASSERT_TRUE(r.f32(h) && r.u16(flags));
        EXPECT_FLOAT_EQ(h, 1.5f);
        EXPECT_EQ(flags, 5);
    }
    EXPECT_EQ(nodes, 1);
    EXPECT_EQ(r.remaining(), 0u);

    // Builds a change of one node of tile (0, 0), with z fixed at 3 and x chosen by the caller.
    // All 64 points are sent, so the request is complete even where it has to be refused.
    auto nodeSet = [](int32_t txn2, uint8_t nx) {
        FrameBuilder f(27);
        f.i32(txn2).i32(0).i32(0).u8(nx).u8(3).i32(0);
        for (int c = 0; c < 64; ++c)
            f.f32(2.0f).u16(7);
        return f.finish();
    };
    b->send(nodeSet(2, 2)); // bob lacks the terrain right
    auto denied = b->readType(17);
    ASSERT_TRUE(denied);
    EXPECT_EQ(static_cast<uint8_t>(denied->body[4]), 1);
    // Node 9 lies outside the tile, whose nodes run from 0 to 3. Alice has the right, so the
    // answer is 2 for the bad node and not 1 as for bob.
    a->send(nodeSet(3, 9));
    auto bad = a->readType(17);
    ASSERT_TRUE(bad);
    EXPECT_EQ(static_cast<uint8_t>(bad->body[4]), 2);
    a->send(nodeSet(4, 2));
    auto ok = a->readType(17);
    ASSERT_TRUE(ok);
    EXPECT_EQ(static_cast<uint8_t>(ok->body[4]), 0);
    auto changed = b->readType(36);
    ASSERT_TRUE(changed);
    // The notice holds the place alone, tile (0, 0) and node (2, 3), without heights.
    EXPECT_EQ(changed->body, bytes({0, 0, 0, 0, 0, 0, 0, 0, 2, 3}));
}

TEST_F(TestServerTest, FriendsJoinAndInvite)
{
    auto alice = loggedIn("alice", "wonderland");
    // Bob has to be logged in before the list is asked for, because the list shows him as online
    // and carol as not.
    auto bob = loggedIn("bob", "builder");
    alice->send(FrameBuilder(21).i32(0).finish());
    std::vector<std::pair<std::string, int>> list;
    for (;;) {
        auto m = alice->read();
        ASSERT_TRUE(m);
        if (m->type == 17)
            break;
        FieldReader r(m->body);
        int32_t fid, uid;
        std::string name;
        uint8_t skip, online;
        ASSERT_TRUE(r.i32(fid) && r.i32(uid) && r.str(name) && r.u8(skip) && r.u8(online));
        list.emplace_back(name, online);
    }
    EXPECT_EQ(list, (std::vector<std::pair<std::string, int>>{{"bob", 1}, {"carol", 0}}));

    alice->send(FrameBuilder(22).i32(1).str("nobody").finish());
    EXPECT_EQ(alice->readType(17)->body, bytes({0, 0, 0, 1, 1}));
    alice->send(FrameBuilder(24).i32(2).i32(3).finish());
    // Transaction 2, result 0 and the id 3 that the request named.
    EXPECT_EQ(alice->readType(17)->body, bytes({0, 0, 0, 2, 0, 0, 0, 0, 3}));

    // Join: alice asks to join bob, bob accepts with his place.
    alice->send(FrameBuilder(37).i32(3).u32(102).finish());
    auto request = bob->readType(37);
    ASSERT_TRUE(request);
    FieldReader jr(request->body);
    int32_t joinId, from;
    std::string fromName;
    ASSERT_TRUE(jr.i32(joinId) && jr.i32(from) && jr.str(fromName));
    EXPECT_EQ(from, 101);
    EXPECT_EQ(fromName, "alice");
    bob->send(FrameBuilder(38).i32(joinId).u8(1).f64(1).f64(2).f64(3).f32(4).f32(5).str("Lobby").finish());
    // The answer bears alice's own transaction number 3 and not the server's request id that bob
    // saw. His place is passed on unchanged, with his name added at the end.
    EXPECT_EQ(
        alice->readType(17)->body,
        FrameBuilder(0).i32(3).u8(0).f64(1).f64(2).f64(3).f32(4).f32(5).str("Lobby").str("bob").finish().substr(3));
    // Declined, and a user who is not online.
    alice->send(FrameBuilder(37).i32(4).u32(102).finish());
    ASSERT_TRUE(bob->readType(37));
    // Counts on the server numbering its requests one after the other, so a request added between
    // these two would break this line.
    bob->send(FrameBuilder(38).i32(joinId + 1).u8(0).finish());
    EXPECT_EQ(alice->readType(17)->body, FrameBuilder(0).i32(4).u8(1).str("bob").finish().substr(3));
    alice->send(FrameBuilder(37).i32(5).u32(103).finish());
    // Together these replies show the result codes of a join: 0 accepted, 1 declined, 3 not
    // online. A declined or failed one carries the name but no place.
    EXPECT_EQ(alice->readType(17)->body, FrameBuilder(0).i32(5).u8(3).str("carol").finish().substr(3));

    // Invite: bob invites alice, who declines; then accepts.
    for (uint8_t answer : {0, 1}) {
        bob->send(FrameBuilder(42).i32(answer).i32(101).f64(1).f64(2).f64(3).f32(4).f32(5).str("Lobby").finish());
        auto inv = alice->readType(42);
        ASSERT_TRUE(inv);
        FieldReader ir(inv->body);
        int32_t inviteId, inviter;
        ASSERT_TRUE(ir.i32(inviteId) && ir.i32(inviter));
        EXPECT_EQ(inviter, 102);
        alice->send(FrameBuilder(43).i32(inviteId).u8(answer).finish());
        EXPECT_EQ(bob->readType(17)->body,
                  FrameBuilder(0).i32(answer).u8(answer ? 0 : 1).str("alice").finish().substr(3));
    }

    // A pending join whose target leaves ends as timed out.
    alice->send(FrameBuilder(37).i32(6).u32(102).finish());
    // Bob must have the request before he leaves; otherwise the join could end as "not online"
    // instead of timed out.
    ASSERT_TRUE(bob->readType(37));
    bob.reset();
    EXPECT_EQ(alice->readType(17)->body, FrameBuilder(0).i32(6).u8(2).str("bob").finish().substr(3));

    // User attributes.
    alice->send(FrameBuilder(18).i32(102).finish());
    auto attrs = alice->readType(18);
    ASSERT_TRUE(attrs);
    EXPECT_NE(attrs->body.find("bob@example.org"), std::string::npos);
}

TEST_F(TestServerTest, StopsByItselfWhenIdle)
{
    // Set before the server starts, and no client ever connects, so idleness is the one thing that
    // can end it.
    options.idleTimeout = 200ms;
    TestServer& s = server();
    EXPECT_TRUE(s.waitFor([](const ServerStats& st) { return !st.running; }, zktest::kWaitLimit));
}

TEST_F(TestServerTest, StopsAtTheEndOfItsLifetimeEvenWhenBusy)
{
    // The server's time stands still until the client is in, however long
    // its handshake takes; then the lifetime runs out at once.
    auto lifeTime = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(0);
    options.lifeClock = [lifeTime] {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lifeTime->load()));
    };
    options.maxLifetime = 500ms;
    auto u = universe();
    // The time may move just when the server itself counts the client; otherwise it could stop
    // before there was a connection and the test would not show a busy server ending.
    ASSERT_TRUE(server().waitFor([](const ServerStats& st) { return st.openConnections == 1; }, zktest::kWaitLimit));
    // Jumps from 0 to exactly 500 ms, so reaching the limit has to be enough and it need not be
    // passed. The idle limit is off by default here, so the lifetime alone can stop the server.
    lifeTime->store(std::chrono::steady_clock::duration(options.maxLifetime).count());
    EXPECT_TRUE(server().waitFor([](const ServerStats& st) { return !st.running; }, zktest::kWaitLimit));
    EXPECT_TRUE(u->waitClosed());
}

TEST_F(TestServerTest, ZeroIdleAndLifetimeAreNoLimit)
{
    // The server's clock leaps a century ahead at its first look; passes of
    // its loop read it again and again, idle and past any lifetime.
    auto reads = std::make_shared<std::atomic<int>>(0);
    // The first read gives 0 and each later one a hundred years, so whatever start time the server
    // notes, a limit taken as zero length would have run out by the next look.
    options.lifeClock = [reads] {
        const int read = reads->fetch_add(1);
        return std::chrono::steady_clock::time_point(read == 0 ? std::chrono::hours(0)
                                                               : std::chrono::hours(24 * 365 * 100));
    };
    options.idleTimeout = std::chrono::milliseconds(0);
    options.maxLifetime = std::chrono::milliseconds(0);
    TestServer& s = server();
    constexpr int kPasses = 5;
    // Waits until the clock has been read more than five times: the server has then had several
    // chances to stop, and still running means something.
    ASSERT_TRUE(s.waitFor([&](const ServerStats&) { return reads->load() > kPasses; }, zktest::kWaitLimit));
    EXPECT_TRUE(s.stats().running);
    auto u = universe();
    // A connection is still accepted after the leap, which shows more than the running flag alone.
    EXPECT_TRUE(s.waitFor([](const ServerStats& st) { return st.openConnections == 1; }, zktest::kWaitLimit));
    s.stop();
    EXPECT_FALSE(s.stats().running);
}

// ---- The demo's object path ----

// The status line of a GET of `path` from the loopback port.
std::string statusOfGet(uint16_t port, const std::string& path)
{
    const int socketFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::string reply;
    if (socketFd >= 0 && connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // Asks in HTTP/1.0 without a request to keep the connection, so the server is expected to
        // close it after the reply, and the reading below ends there.
        const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
        if (send(socketFd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t got; (got = read(socketFd, buffer, sizeof buffer)) > 0;)
                reply.append(buffer, static_cast<size_t>(got));
        }
    }
    if (socketFd >= 0)
        close(socketFd);
    // Without any reply, as when the connection fails, the result is an empty string, which
    // matches none of the expected status lines.
    return reply.substr(0, reply.find("\r\n"));
}

// Two runs of the demo name their object path alike, so that the client's
// cache (kept per address) serves the second from the first one's files:
// the same folder name for the same village, and the same port, which a
// run takes again as soon as the last one ended (its closed connections
// linger) and leaves for another when a running demo holds it.
TEST(DemoObjectPath, RunsOfTheSameVillageShareOneAddress)
{
    const char* tmp = std::getenv("QUELORA_TEST_TMP");
    const std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/demo-path-" + std::to_string(getpid());
    std::filesystem::remove_all(root);
    // Returns the name of the folder it made inside the given one, 16 characters long. The calls
    // below must give the same name, in another folder and when writing over an existing one.
    const std::string version = demo::writeVersionedObjectPath(root + "/first");
    EXPECT_EQ(version.size(), 16u);
    EXPECT_EQ(demo::writeVersionedObjectPath(root + "/second"), version) << "the same files, the same name";
    EXPECT_EQ(demo::writeVersionedObjectPath(root + "/second"), version) << "written again in the same folder";
    EXPECT_TRUE(std::filesystem::is_directory(root + "/first/" + version + "/models"));
    // A file that exists under both folders, so the same request path can be sent to each server
    // in turn.
    const std::string file = "/" + version + "/sounds/birds.zip";

    // Held by pointer so that it can be ended in the middle of the test, before another server
    // asks for its port.
    auto first = std::make_unique<demo::StaticHttpServer>(root + "/first");
    const uint16_t port = first->port();
    EXPECT_EQ(statusOfGet(port, file), "HTTP/1.1 200 OK");
    {
        // A second demo while the first runs: another port, and it works.
        demo::StaticHttpServer second(root + "/second", port);
        EXPECT_NE(second.port(), port);
        EXPECT_EQ(statusOfGet(second.port(), file), "HTTP/1.1 200 OK");
    }
    first.reset();
    // The first server has answered a request, so its closed connection may still linger on the
    // port. Taking the same port again must work in spite of that.
    demo::StaticHttpServer next(root + "/second", port);
    EXPECT_EQ(next.port(), port) << "the port the last run had, at once";
    EXPECT_EQ(statusOfGet(port, file), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusOfGet(port, "/" + version + "/../second/x"), "HTTP/1.1 404 Not Found");
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace quelora::testserver::test
