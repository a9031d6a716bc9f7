// zksdk::Socket on an in-memory back end with a fake clock: framing,
// keep-alive, stall detection, send queue, loss reports, the TLS start and
// reports with a time limit.
#include "netsdk/internal/Certificates.h"
#include "netsdk/internal/Socket.h"
#include "tests/support/netsdk/FakeNetBackend.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace zksdk;
using zksdk::testing::FakeClock;
using zksdk::testing::FakeConnection;
using zksdk::testing::FakeNetBackend;
using zksdk::testing::frame;

namespace {

struct Recorder {
    std::vector<std::string> messages; // type byte and body
    std::vector<int> connects;
    std::vector<int> disconnects;
    std::vector<int> tlsCompletions;
    std::unique_ptr<Socket>* owner = nullptr; // handlers may delete the socket through it
    bool deleteOnMessage = false;
    bool deleteOnTlsCompletion = false;
    bool startTlsOn39 = false;
    int startTlsResult = 99;
    FakeClock* clock = nullptr; // moved on a millisecond by every message when set
};

Recorder* recorderOf(void* user)
{
    return static_cast<Recorder*>(user);
}

void onTls(Socket*, void* user, int error)
{
    Recorder* r = recorderOf(user);
    r->tlsCompletions.push_back(error);
    if (r->deleteOnTlsCompletion)
        r->owner->reset();
}

const ConnectionHandlers kHandlers = {
    [](Socket*, void* user, int result) { recorderOf(user)->connects.push_back(result); },
    [](Socket*, void* user, int reason) { recorderOf(user)->disconnects.push_back(reason); },
    [](void* user, PacketReader& reader) {
        Recorder* r = recorderOf(user);
        std::string bytes(reader.getRemainingBytes(), '\0');
        reader.read(bytes.data(), bytes.size());
        r->messages.push_back(bytes);
        if (r->clock)
            r->clock->advanceMilliseconds(1);
        if (r->startTlsOn39 && !bytes.empty() && bytes[0] == 39)
            r->startTlsResult = (*r->owner)->startTls(onTls, universeCert, universeCertSize);
        if (r->deleteOnMessage)
            r->owner->reset();
    },
};

class SocketTest : public ::testing::Test {
public:
    void SetUp() override
    {
        socket = std::make_unique<Socket>(backend.config(), kHandlers, &recorder);
        recorder.owner = &socket;
    }
    FakeConnection& conn() { return backend.last(); }
    void notify(int kind, int value = 0) { zk_net_notify(conn().socket, kind, value); }
    void connect()
    {
        ASSERT_EQ(socket->connectToHost("localhost", 57000), 0);
        notify(ZK_NOTIFY_CONNECT, 0);
    }

    FakeClock clock;
    FakeNetBackend backend;
    Recorder recorder;
    std::unique_ptr<Socket> socket;
};

const std::string kKeepAlive("\x00\x05\x1C\x00\x00\x00\x00", 7);

} // namespace

TEST_F(SocketTest, FramesAreCutFromTheStream)
{
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"one frame",
         frame(7, "abc"),
         {"\x07"
          "abc"}},
        {"empty frame skipped",
         std::string("\x00\x00", 2) + frame(7, "abc"),
         {"\x07"
          "abc"}},
        {"two frames in one read", frame(1, "x") + frame(2, "yz"), {"\x01x", "\x02yz"}},
        {"incomplete frame waits",
         frame(3, "full") + frame(4, "partial").substr(0, 5),
         {"\x03"
          "full"}},
        {"type only", frame(28), {"\x1c"}},
    };
    for (const Case& c : cases) {
        SetUp();
        connect();
        FakeNetBackend::deliver(conn(), c.stream);
        EXPECT_EQ(recorder.messages, c.messages) << c.name;
        recorder = Recorder{};
        recorder.owner = &socket;
    }
}

TEST_F(SocketTest, AnySplitOfTheStreamGivesTheSameFrames)
{
    std::mt19937 random(1234);
    std::string stream;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        // Sizes up to the largest frame, so that the ring wraps many times.
        const std::size_t size = i % 7 == 0 ? 65534 : random() % 3000;
        std::string body(size, static_cast<char>('a' + i % 26));
        stream += frame(static_cast<std::uint8_t>(i), body);
        expected.push_back(std::string(1, static_cast<char>(i)) + body);
        if (i % 5 == 0)
            stream += std::string("\x00\x00", 2);
    }
    connect();
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t chunk = std::min<std::size_t>(stream.size() - at, 1 + random() % 20000);
        conn().recvLimits.push_back(static_cast<int>(1 + random() % chunk));
        FakeNetBackend::deliver(conn(), stream.substr(at, chunk));
        at += chunk;
    }
    notify(ZK_NOTIFY_READABLE);
    EXPECT_EQ(recorder.messages, expected);
}

TEST_F(SocketTest, ConnectArmsTheKeepAliveTimerAndIsReportedOnce)
{
    connect();
    EXPECT_EQ(conn().timer, kKeepAliveSeconds);
    notify(ZK_NOTIFY_CONNECT, -1);
    EXPECT_EQ(recorder.connects, std::vector<int>{0});
}

TEST_F(SocketTest, KeepAlive)
{
    connect();
    clock.advanceSeconds(12);
    notify(ZK_NOTIFY_TIMER);
    EXPECT_EQ(conn().timer, 18);
    EXPECT_TRUE(conn().sent.empty());

    clock.advanceSeconds(18);
    notify(ZK_NOTIFY_TIMER);
    EXPECT_EQ(conn().sent, kKeepAlive);
    EXPECT_EQ(conn().timer, 30);

    // Other traffic postpones the next keep-alive.
    clock.advanceSeconds(20);
    socket->Send("\x00\x01\x09", 3);
    clock.advanceSeconds(10);
    notify(ZK_NOTIFY_TIMER);
    EXPECT_EQ(conn().timer, 20);
    EXPECT_EQ(conn().sent.size(), kKeepAlive.size() + 3);
}

TEST_F(SocketTest, StalledFrameIsReportedOnceAndClosesTheConnection)
{
    connect();
    FakeNetBackend::deliver(conn(), std::string("\x00\x10\x07"
                                                "abc",
                                                6));
    clock.advanceSeconds(10);
    notify(ZK_NOTIFY_TIMER);
    EXPECT_TRUE(recorder.disconnects.empty()); // exactly 10 s is not a stall yet
    clock.advanceSeconds(1);
    notify(ZK_NOTIFY_TIMER);
    EXPECT_EQ(recorder.disconnects, std::vector<int>{kDisconnectStalled});
    EXPECT_TRUE(conn().destroyed);
    EXPECT_FALSE(socket->hasConnection());
    clock.advanceSeconds(30);
    notify(ZK_NOTIFY_TIMER);
    EXPECT_EQ(recorder.disconnects.size(), 1u);
    EXPECT_TRUE(conn().sent.empty()); // no keep-alive on a dead stream
}

TEST_F(SocketTest, SendQueueSurvivesPartialWritesAndWouldBlock)
{
    connect();
    conn().sendScript = {3, -2};
    std::string first = frame(9, "hello world");
    std::string second = frame(9, "again");
    socket->Send(first.data(), static_cast<int>(first.size()));
    EXPECT_EQ(conn().sent, first.substr(0, 3));
    EXPECT_TRUE(socket->wantsToSend());
    conn().sendScript = {-2};
    socket->Send(second.data(), static_cast<int>(second.size())); // queued behind
    EXPECT_EQ(conn().sent, first.substr(0, 3));
    conn().sendScript = {4, 4};
    notify(ZK_NOTIFY_WRITABLE);
    EXPECT_EQ(conn().sent, first + second);
    EXPECT_FALSE(socket->wantsToSend());
    EXPECT_TRUE(recorder.disconnects.empty());
}

TEST_F(SocketTest, LargeSendsGoOutInBoundedSteps)
{
    connect();
    std::string big(30000, 'b');
    socket->Send(big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(conn().sent, big);
    EXPECT_EQ(conn().sendCalls, 3); // at most 10240 bytes per attempt
}

TEST_F(SocketTest, OversizedFrameIsRefusedWithoutTouchingTheStream)
{
    connect();
    PacketWriter w;
    w.writeUInt8(10);
    w.write(std::string(65535, 'x').data(), 65535);
    EXPECT_EQ(socket->Send(w), ZK_RC_STRING_TOO_LONG);
    EXPECT_TRUE(conn().sent.empty());
    PacketWriter ok;
    ok.writeUInt8(9);
    EXPECT_EQ(socket->Send(ok), 0);
    EXPECT_EQ(conn().sent, std::string("\x00\x01\x09", 3));
}

TEST_F(SocketTest, LossIsReportedOnce)
{
    struct Case {
        const char* name;
        std::function<void(SocketTest&)> cause;
        int reason;
    };
    const std::vector<Case> cases = {
        {"back end reports loss", [](SocketTest& t) { t.notify(ZK_NOTIFY_LOST, 104); }, kDisconnectLost},
        {"send fails",
         [](SocketTest& t) {
             t.conn().sendScript = {-1};
             t.socket->Send("\x00\x01\x09", 3);
         },
         kDisconnectSendFailed},
    };
    for (const Case& c : cases) {
        SetUp();
        recorder = Recorder{};
        recorder.owner = &socket;
        connect();
        c.cause(*this);
        EXPECT_EQ(recorder.disconnects, std::vector<int>{c.reason}) << c.name;
        EXPECT_TRUE(conn().destroyed) << c.name;
        EXPECT_EQ(conn().timerHistory.back(), -1) << c.name;
        // Later reports and sends change nothing; the sends say they failed.
        zk_net_notify(conn().socket, ZK_NOTIFY_LOST, 0);
        EXPECT_EQ(socket->Send("\x00\x01\x09", 3), ZK_RC_CONNECTION_ERROR) << c.name;
        EXPECT_EQ(recorder.disconnects.size(), 1u) << c.name;
    }
}

TEST_F(SocketTest, HandlerMayDeleteTheSocketThatDeliversTheMessage)
{
    connect();
    recorder.deleteOnMessage = true;
    FakeNetBackend::deliver(conn(), frame(1, "a") + frame(2, "b"));
    EXPECT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(socket, nullptr);
    EXPECT_TRUE(backend.last().destroyed);
}

TEST_F(SocketTest, TlsStartFailureClosesAndDoesNotComplete)
{
    connect();
    ::testing::internal::CaptureStderr();
    const char garbage[] = "not a certificate";
    EXPECT_EQ(socket->startTls(onTls, garbage, sizeof garbage), -1);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("mbedtls init failed: mbedtls_x509_crt_parse returned"), std::string::npos) << out;
    EXPECT_EQ(socket->tlsState(), Socket::kTlsFailed);
    EXPECT_TRUE(recorder.tlsCompletions.empty());
    EXPECT_TRUE(conn().destroyed);
    EXPECT_EQ(socket->startTls(onTls, universeCert, universeCertSize), -1); // no second start
}

TEST_F(SocketTest, FailedFirstHandshakeStepEndsTheAttemptOnce)
{
    // The ClientHello cannot be sent: startTls reports the failure by its
    // return value alone, and later readiness must not run the handshake (and
    // its completion) again.
    connect();
    conn().sendScript = {-1};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(socket->startTls(onTls, universeCert, universeCertSize), -1);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("mbedtls handshake failed: mbedtls_ssl_handshake returned"), std::string::npos) << out;
    EXPECT_EQ(socket->tlsState(), Socket::kTlsFailed);
    EXPECT_EQ(socket->tlsError(), Socket::kTlsErrorHandshake);
    EXPECT_TRUE(conn().destroyed);
    const int sendsBefore = conn().sendCalls;
    conn().incoming = "\x16\x03\x03\x00\x01\x00";
    notify(ZK_NOTIFY_READABLE);
    notify(ZK_NOTIFY_WRITABLE);
    notify(ZK_NOTIFY_TIMER);
    EXPECT_TRUE(recorder.tlsCompletions.empty());
    EXPECT_EQ(conn().sendCalls, sendsBefore);
    EXPECT_EQ(socket->tlsState(), Socket::kTlsFailed);
}

TEST_F(SocketTest, SilentPeerEndsTheHandshakeAfterItsTimeLimit)
{
    // A peer that accepts the connection and never answers the ClientHello
    // must not leave the connect pending for ever (15 s, as a blocking connect).
    constexpr int kHandshakeSeconds = 15;
    connect();
    ASSERT_EQ(socket->startTls(onTls, universeCert, universeCertSize), 0);
    EXPECT_EQ(conn().timer, kHandshakeSeconds);
    clock.advanceSeconds(kHandshakeSeconds - 1);
    notify(ZK_NOTIFY_TIMER);
    EXPECT_TRUE(recorder.tlsCompletions.empty());
    EXPECT_EQ(conn().timer, 1); // the time limit, not the keep-alive period
    clock.advanceSeconds(1);
    ::testing::internal::CaptureStderr();
    notify(ZK_NOTIFY_TIMER);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(recorder.tlsCompletions, std::vector<int>{Socket::kTlsErrorHandshake});
    EXPECT_EQ(socket->tlsState(), Socket::kTlsFailed);
    EXPECT_TRUE(conn().destroyed);
    EXPECT_TRUE(recorder.disconnects.empty());
}

TEST_F(SocketTest, NoPlainReadsAfterTlsStarted)
{
    // The server's go-ahead and its first handshake bytes arrive in one read:
    // the bytes after the go-ahead belong to TLS and must not become frames.
    connect();
    recorder.startTlsOn39 = true;
    recorder.deleteOnTlsCompletion = true;
    std::string notTls = frame(7, "abc") + "garbage that is not a TLS record";
    FakeNetBackend::deliver(conn(), frame(39) + notTls);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.startTlsResult, 0);
    // The ClientHello went out on the stream.
    FakeConnection& c = *backend.connections.back();
    ASSERT_GE(c.sent.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(c.sent[0]), 0x16);
    // The handshake read the stray bytes and failed once; the completion
    // deleted the socket (the failing handshake must not touch it afterwards).
    EXPECT_EQ(recorder.tlsCompletions, std::vector<int>{Socket::kTlsErrorHandshake});
    EXPECT_EQ(socket, nullptr);
    EXPECT_TRUE(c.destroyed);
}

TEST_F(SocketTest, HandshakeWithAPeerThatDoesNotSpeakTls)
{
    connect();
    ASSERT_EQ(socket->startTls(onTls, universeCert, universeCertSize), 0);
    EXPECT_EQ(socket->tlsState(), Socket::kTlsHandshaking);
    FakeNetBackend::deliver(conn(), "HTTP/1.0 400 Bad Request\r\n\r\n");
    EXPECT_EQ(socket->tlsState(), Socket::kTlsFailed);
    EXPECT_EQ(socket->tlsError(), Socket::kTlsErrorHandshake);
    EXPECT_EQ(recorder.tlsCompletions, std::vector<int>{Socket::kTlsErrorHandshake});
    EXPECT_TRUE(conn().destroyed);
    // Frames queued now are dropped, not sent in the clear.
    socket->Send("\x00\x01\x09", 3);
    EXPECT_EQ(static_cast<unsigned char>(conn().sent[0]), 0x16);
    EXPECT_EQ(conn().sent.find(std::string("\x00\x01\x09", 3)), std::string::npos);
}

TEST_F(SocketTest, TlsNeedsAServerName)
{
    ASSERT_EQ(socket->connectToHost("", 57000), 0);
    notify(ZK_NOTIFY_CONNECT, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(socket->startTls(onTls, universeCert, universeCertSize), -1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(socket->tlsState(), Socket::kTlsFailed);
}

TEST(ZkNetNotify, IgnoresUnknownKindsAndNull)
{
    EXPECT_EQ(zk_net_notify(nullptr, ZK_NOTIFY_READABLE, 0), 0);
    FakeNetBackend backend;
    Recorder recorder;
    Socket socket(backend.config(), kHandlers, &recorder);
    EXPECT_EQ(zk_net_notify(&socket, 5, 0), 0);
    EXPECT_EQ(zk_net_notify(&socket, -1, 0), 0);
    EXPECT_TRUE(recorder.connects.empty() && recorder.disconnects.empty());
}

// A peer that never stops sending must not keep the SDK's thread in one
// readiness report: each report reads a bounded amount and returns, and the
// (level-triggered) back end reports the rest later.
TEST(SocketFlood, EachReadinessReportReadsABoundedAmount)
{
    struct Flood {
        std::size_t streamed = 0; // bytes handed out so far
        std::size_t limit = 0;    // the stream ends here (keeps a broken build from hanging)
        int messages = 0;
    } flood;
    flood.limit = 4u << 20;
    zk_net_config config{};
    config.create = [](zk_socket*, void* context) -> void* { return context; };
    config.destroy = [](void*) {};
    config.connect = [](void*, const char*, int) { return 0; };
    config.send = [](void*, const void*, int count) { return count; };
    config.recv = [](void* c, void* buffer, int capacity) {
        auto* f = static_cast<Flood*>(c);
        if (f->streamed >= f->limit)
            return -2;
        // Keep-alive answers (00 01 1C), back to back, cut anywhere.
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (int i = 0; i < capacity; ++i, ++f->streamed)
            out[i] = f->streamed % 3 == 2 ? 0x1c : f->streamed % 3 == 1 ? 0x01 : 0x00;
        return capacity;
    };
    config.timeout = [](void*, int) {};
    config.context = &flood;
    const ConnectionHandlers handlers = {nullptr, nullptr,
                                         [](void* user, PacketReader&) { ++static_cast<Flood*>(user)->messages; }};
    Socket socket(config, handlers, &flood);
    ASSERT_EQ(socket.connectToHost("localhost", 57000), 0);
    zk_net_notify(&socket, ZK_NOTIFY_CONNECT, 0);

    zk_net_notify(&socket, ZK_NOTIFY_READABLE, 0);
    EXPECT_GT(flood.messages, 0);
    EXPECT_LT(flood.streamed, flood.limit / 2);
    // Later reports go on where the last one stopped.
    const std::size_t first = flood.streamed;
    zk_net_notify(&socket, ZK_NOTIFY_READABLE, 0);
    EXPECT_GT(flood.streamed, first);
    EXPECT_EQ(static_cast<std::size_t>(flood.messages), flood.streamed / 3);
}

// A report with a time limit stops there and goes on, at the next report,
// with what it received before reading more; a loss noticed meanwhile is
// told after those messages, and nothing is sent or timed until then.
TEST_F(SocketTest, AReportStopsAtItsLimitAndALossWaitsForWhatCameBefore)
{
    constexpr int kLimitMs = 8;
    constexpr int kFrames = 30;
    struct Row {
        const char* name;
        std::function<void(SocketTest&)> lose;
        int reason;
    };
    const Row rows[] = {
        {"a send fails",
         [](SocketTest& t) {
             t.conn().sendScript.push_back(-1);
             t.socket->Send(kKeepAlive.data(), static_cast<int>(kKeepAlive.size()));
         },
         kDisconnectSendFailed},
        {"the back end reports the loss", [](SocketTest& t) { t.notify(ZK_NOTIFY_LOST); }, kDisconnectLost},
    };
    // A fresh connection with kFrames messages waiting to be read.
    const auto connectedWithABurst = [&] {
        SetUp();
        recorder = Recorder{};
        recorder.owner = &socket;
        recorder.clock = &clock;
        connect();
        std::string stream;
        for (int i = 0; i < kFrames; ++i)
            stream += frame(13, std::to_string(i));
        conn().incoming = stream;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        connectedWithABurst();
        EXPECT_EQ(zk_net_notify(conn().socket, ZK_NOTIFY_READABLE, kLimitMs), ZK_NOTIFY_MORE);
        EXPECT_EQ(recorder.messages.size(), static_cast<std::size_t>(kLimitMs));

        row.lose(*this);
        EXPECT_TRUE(recorder.disconnects.empty()) << "told after what came before";
        EXPECT_EQ(conn().timer, -1) << "no keep-alive meanwhile";
        EXPECT_EQ(socket->Send(kKeepAlive.data(), static_cast<int>(kKeepAlive.size())), ZK_RC_CONNECTION_ERROR);
        conn().incoming += frame(99, "after the loss"); // never read

        int reports = 2; // the first, and the one that finishes
        while (zk_net_notify(conn().socket, ZK_NOTIFY_READABLE, kLimitMs) == ZK_NOTIFY_MORE)
            ++reports;
        EXPECT_EQ(reports, (kFrames + kLimitMs - 1) / kLimitMs) << "a limit's worth in each";
        ASSERT_EQ(recorder.messages.size(), static_cast<std::size_t>(kFrames));
        for (int i = 0; i < kFrames; ++i)
            EXPECT_EQ(recorder.messages[static_cast<std::size_t>(i)], "\x0d" + std::to_string(i));
        EXPECT_EQ(recorder.disconnects, std::vector<int>{row.reason});
        EXPECT_TRUE(conn().destroyed);
    }
    // Without a limit the report hands everything over at once.
    connectedWithABurst();
    EXPECT_EQ(zk_net_notify(conn().socket, ZK_NOTIFY_READABLE, 0), ZK_NOTIFY_DONE);
    EXPECT_EQ(recorder.messages.size(), static_cast<std::size_t>(kFrames));
}
