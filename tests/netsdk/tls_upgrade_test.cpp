// The TLS upgrade of the universe and world connections with someone on the
// path: frames injected ahead of the TLS go-ahead, replies nobody asked for,
// a world connection whose TLS request is refused or never answered. The real
// SDK talks to the loopback test server through a relay that plays the
// attacker.
#include "netsdk/internal/Clock.h"
#include "netsdk/zksdk.h"
#include "tests/netsdk/LoopbackPeer.h"
#include "tests/netsdk/ScenarioClient.h"
#include "tests/netsdk/testserver_support.h"
#include "tests/support/netsdk/MitmRelay.h"
#include "tools/testserver/Wire.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace quelora::testserver::test {
namespace {

using zksdk::testing::LoopbackPeer;
using zksdk::testing::MitmRelay;

const std::string kStartTls("\x00\x01\x27", 3);
const std::string kWorldTlsRefused = FrameBuilder(39).u8(1).finish();
const std::string kWorldLoginAccepted = FrameBuilder(1).u8(0).finish();
const std::string kSpoofedChat = FrameBuilder(9).str("mallory").str("spoofed").i32(9).u8(0).finish();
constexpr int kAttackerUserId = 666;

// An enter reply that sends the client to a plain world at 127.0.0.1:port.
std::string plainEnterReply(std::uint16_t port)
{
    const std::string token(32, 'T');
    const std::string address("\x7f\x00\x00\x01", 4);
    return FrameBuilder(2).u8(0).raw(token).raw(address).u16(port).str("127.0.0.1").u8(0).i32(0).finish();
}

// Everything a relay saw the client send, for checking what went out in clear.
struct ClientBytes {
    std::mutex mutex;
    std::string bytes;
    void add(const std::string& chunk)
    {
        std::lock_guard lock(mutex);
        bytes += chunk;
    }
    std::string get()
    {
        std::lock_guard lock(mutex);
        return bytes;
    }
};

// Puts `frames` ahead of the first bytes the server sends (its plain go-ahead).
MitmRelay::Hook injectAheadOfServer(std::string frames)
{
    return [frames, first = true](const std::string& chunk, std::string&) mutable {
        if (!first)
            return chunk;
        first = false;
        return frames + chunk;
    };
}

class TlsUpgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        options = defaultOptions();
        zksdk::setClockSourceForTesting(offsetClock);
    }
    void TearDown() override
    {
        server_.reset();
        zksdk::setClockSourceForTesting(nullptr);
        clockOffsetMs = 0;
    }
    TestServer& server()
    {
        if (!server_)
            server_ = startServer(options);
        return *server_;
    }
    ServerOptions options;
    std::unique_ptr<TestServer> server_;
};

// Frames injected in plain ahead of the universe's go-ahead raise nothing,
// complete nothing and open no world connection; the real session goes on.
TEST_F(TlsUpgrade, UniverseFramesAheadOfTheGoAheadAreDropped)
{
    for (const bool callbacks : {true, false}) {
        SCOPED_TRACE(callbacks ? "callbacks" : "blocking calls");
        LoopbackPeer attacker;
        MitmRelay relay;
        const std::string injected = FrameBuilder(3).u8(1).str("Spoofed").i32(5).finish() +
                                     FrameBuilder(42)
                                         .i32(1)
                                         .i32(kAttackerUserId)
                                         .f64(0)
                                         .f64(0)
                                         .f64(0)
                                         .f32(0)
                                         .f32(0)
                                         .str("Trap")
                                         .str("mallory")
                                         .finish() +
                                     FrameBuilder(37).i32(2).i32(kAttackerUserId).str("mallory").finish() +
                                     FrameBuilder(1).u8(0).i32(kAttackerUserId).str("Trap").finish() +
                                     plainEnterReply(attacker.port());
        relay.start(server().universePort(), nullptr, injectAheadOfServer(injected));

        Client a(callbacks);
        const int connected = zk_connect_universe(*a, "localhost", relay.port());
        ASSERT_EQ(callbacks ? a.result(ZK_CALLBACK_CONNECT_UNIVERSE) : connected, 0);
        a.pumpFor(200ms);
        attacker.step();
        EXPECT_EQ(a.count(ZK_EVENT_WORLD_LIST), 0);
        EXPECT_EQ(a.count(ZK_EVENT_INVITE), 0);
        EXPECT_EQ(a.count(ZK_EVENT_JOIN), 0);
        EXPECT_EQ(a.countCallbacks(ZK_CALLBACK_LOGIN), 0);
        EXPECT_EQ(zk_int(*a, ZK_MY_USER_ID), 0);
        EXPECT_FALSE(attacker.accepted()) << "a spoofed enter reply opened a world connection";
        EXPECT_EQ(zk_world_tls_state(*a), -1);

        // The secured session is untouched.
        const int login = zk_login(*a, "alice", "wonderland", "");
        EXPECT_EQ(callbacks ? a.result(ZK_CALLBACK_LOGIN) : login, 0);
        EXPECT_EQ(zk_int(*a, ZK_MY_USER_ID), 101);
        const int enter = zk_enter(*a, "Lobby");
        EXPECT_EQ(callbacks ? a.result(ZK_CALLBACK_ENTER) : enter, 0);
        EXPECT_EQ(zk_world_tls_state(*a), 2);
        server_.reset();
    }
}

// Inside TLS, a login or enter reply completes only a request that waits for
// it, and a world login reply only the enter it belongs to, once.
TEST_F(TlsUpgrade, RepliesNobodyAskedForAreDropped)
{
    LoopbackPeer attacker;
    // The user attributes come last and mark that the others are in.
    options.faults.extraUniverseFrames = {FrameBuilder(1).u8(0).i32(kAttackerUserId).str("Trap").finish(),
                                          plainEnterReply(attacker.port()),
                                          FrameBuilder(18).i32(101).i32(0).i32(0).i32(0).str("alice").str("").finish()};
    options.faults.extraWorldFrames = {FrameBuilder(1).u8(1).finish()};
    Client a;
    ASSERT_EQ(zk_connect_universe(*a, "localhost", server().universePort()), 0);
    ASSERT_EQ(a.result(ZK_CALLBACK_CONNECT_UNIVERSE), 0);
    ASSERT_EQ(zk_login(*a, "alice", "wonderland", ""), 0);
    ASSERT_EQ(a.result(ZK_CALLBACK_LOGIN), 0);
    ASSERT_TRUE(a.event(ZK_EVENT_USER_ATTRIBUTES));
    a.pumpFor(100ms);
    attacker.step();
    EXPECT_EQ(a.countCallbacks(ZK_CALLBACK_LOGIN), 1);
    EXPECT_EQ(zk_int(*a, ZK_MY_USER_ID), 101);
    EXPECT_EQ(zk_string(*a, ZK_START_WORLD), std::string("Lobby"));
    EXPECT_FALSE(attacker.accepted());
    EXPECT_EQ(zk_world_tls_state(*a), -1);
    ASSERT_EQ(zk_enter(*a, "Lobby"), 0);
    ASSERT_EQ(a.result(ZK_CALLBACK_ENTER), 0);
    ASSERT_TRUE(a.event(ZK_EVENT_WORLD_SETTINGS_CHANGED)); // sent after the extra world frames
    EXPECT_EQ(a.countCallbacks(ZK_CALLBACK_ENTER), 1);
    EXPECT_EQ(zk_world_tls_state(*a), 2);
    EXPECT_EQ(zk_say(*a, "still here"), 0);
}

// A world the universe named as a TLS world: the enter succeeds only after
// the handshake; a refused, skipped or stalled TLS request fails it with the
// TLS error, and nothing goes out in clear.
TEST_F(TlsUpgrade, WorldTlsCannotBeStripped)
{
    struct Row {
        const char* name;
        // Sets the relay's hooks.
        std::function<void(MitmRelay::Hook& fromClient, MitmRelay::Hook& fromServer)> hooks;
        bool blockingToo;  // also run with blocking calls
        bool needsTimeOut; // the enter ends only when its time limit has passed
        int expected;
        int tlsState; // world TLS state when the enter completed (-1: connection given up)
    };
    // Answers the client's TLS request instead of the world.
    auto answerTlsRequest = [](std::string answer) {
        return [answer](MitmRelay::Hook& fromClient, MitmRelay::Hook&) {
            fromClient = [answer](const std::string& chunk, std::string& back) {
                if (chunk == kStartTls) {
                    back += answer;
                    return std::string();
                }
                return chunk;
            };
        };
    };
    const Row rows[] = {
        {"refused, then a plain login acceptance",
         answerTlsRequest(kWorldTlsRefused + kWorldLoginAccepted + kSpoofedChat), true, false, ZK_RC_TLS_ERROR, 3},
        {"a plain login acceptance instead of the go-ahead", answerTlsRequest(kWorldLoginAccepted + kSpoofedChat),
         false, true, ZK_RC_TLS_ERROR, -1},
        {"frames injected ahead of the real go-ahead",
         [](MitmRelay::Hook&, MitmRelay::Hook& fromServer) {
             fromServer = injectAheadOfServer(kWorldLoginAccepted + kSpoofedChat);
         },
         true, false, 0, 2},
    };
    for (const Row& row : rows) {
        for (const bool callbacks : {true, false}) {
            if (!callbacks && !row.blockingToo)
                continue;
            SCOPED_TRACE(std::string(row.name) + (callbacks ? ", callbacks" : ", blocking calls"));
            server_.reset();
            clockOffsetMs = 0;
            MitmRelay relay;
            options = defaultOptions();
            options.fixture.findWorld("Lobby")->advertisedPort = relay.port();
            MitmRelay::Hook fromClient, fromServer;
            row.hooks(fromClient, fromServer);
            auto sent = std::make_shared<ClientBytes>();
            MitmRelay::Hook recordingFromClient = [sent, fromClient](const std::string& chunk, std::string& back) {
                sent->add(chunk);
                return fromClient ? fromClient(chunk, back) : chunk;
            };
            relay.start(server().worldPort("Lobby"), recordingFromClient, fromServer);

            Client a(callbacks);
            const int connected = zk_connect_universe(*a, "localhost", server().universePort());
            ASSERT_EQ(callbacks ? a.result(ZK_CALLBACK_CONNECT_UNIVERSE) : connected, 0);
            const int login = zk_login(*a, "alice", "wonderland", "");
            ASSERT_EQ(callbacks ? a.result(ZK_CALLBACK_LOGIN) : login, 0);
            const int enter = zk_enter(*a, "Lobby");
            int result = enter;
            int tlsAtCompletion = zk_world_tls_state(*a);
            if (callbacks) {
                ASSERT_EQ(enter, 0);
                if (row.needsTimeOut) {
                    a.pumpFor(300ms);
                    EXPECT_EQ(a.countCallbacks(ZK_CALLBACK_ENTER), 0) << "completed by a plain frame";
                    clockOffsetMs += 21000;
                }
                const Snapshot* entered = a.callback(ZK_CALLBACK_ENTER);
                ASSERT_TRUE(entered);
                result = entered->result;
                tlsAtCompletion = entered->worldTls;
            }
            EXPECT_EQ(result, row.expected);
            EXPECT_EQ(tlsAtCompletion, row.tlsState);
            a.pumpFor(200ms);
            EXPECT_EQ(a.count(ZK_EVENT_CHAT), 0) << "a plain frame raised chat";
            if (callbacks) {
                EXPECT_EQ(a.countCallbacks(ZK_CALLBACK_ENTER), 1);
            }
            const int say = zk_say(*a, "secret");
            a.pumpFor(100ms);
            if (row.expected == 0) {
                EXPECT_EQ(say, 0);
            } else {
                EXPECT_EQ(say, ZK_RC_NOT_IN_WORLD);
                EXPECT_EQ(sent->get(), kStartTls) << "the client sent more than its TLS request in clear";
            }
        }
    }
}

} // namespace
} // namespace quelora::testserver::test
