// The poll back end and the GLib main-loop back end on loopback TCP, driven
// through real zksdk::Socket objects: connect, address fallback, frames,
// peer close and reset, timers; the GLib back end's slices of a burst.
#include "netsdk/internal/Codes.h"
#include "netsdk/internal/SelectWaiter.h"
#include "netsdk/internal/Socket.h"
#include "netsdk/zksdk.h"
#include "tests/netsdk/LoopbackPeer.h"
#include "tests/support/netsdk/FakeNetBackend.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

using namespace zksdk;
using zksdk::testing::FakeClock;
using zksdk::testing::frame;
using zksdk::testing::LoopbackPeer;

namespace {

struct Recorder {
    std::vector<int> connects;
    std::vector<int> disconnects;
    std::vector<std::string> messages;
};

const ConnectionHandlers kHandlers = {
    [](Socket*, void* user, int result) { static_cast<Recorder*>(user)->connects.push_back(result); },
    [](Socket*, void* user, int reason) { static_cast<Recorder*>(user)->disconnects.push_back(reason); },
    [](void* user, PacketReader& reader) {
        std::string bytes(reader.getRemainingBytes(), '\0');
        reader.read(bytes.data(), bytes.size());
        static_cast<Recorder*>(user)->messages.push_back(bytes);
    },
};

// One back end under test: its table and one step of its loop.
class Driver {
public:
    virtual ~Driver() = default;
    virtual const zk_net_config& config() const = 0;
    virtual void step() = 0;
};

class PollDriver : public Driver {
public:
    PollDriver() { SelectWaiter::initNetConfig(&config_); }
    ~PollDriver() override { SelectWaiter::destroyNetConfig(&config_); }
    const zk_net_config& config() const override { return config_; }
    void step() override
    {
        if (config_.wait(config_.context, 10) != 0)
            ::poll(nullptr, 0, 10); // nothing registered: don't spin
    }
    SelectWaiter& waiter() { return *static_cast<SelectWaiter*>(config_.context); }

private:
    zk_net_config config_{};
};

class GlibDriver : public Driver {
public:
    GlibDriver() : context_(g_main_context_new()) { zk_glib_init(&config_, context_); }
    ~GlibDriver() override { g_main_context_unref(context_); }
    const zk_net_config& config() const override { return config_; }
    void step() override
    {
        if (!g_main_context_iteration(context_, FALSE))
            ::poll(nullptr, 0, 10);
    }

private:
    GMainContext* context_;
    zk_net_config config_{};
};

class BackendTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (std::string(GetParam()) == "poll")
            driver = std::make_unique<PollDriver>();
        else
            driver = std::make_unique<GlibDriver>();
        socket = std::make_unique<Socket>(driver->config(), kHandlers, &recorder);
    }
    void TearDown() override
    {
        socket.reset();
        driver.reset();
    }

    // Runs both ends until the condition holds; false after 10 s.
    bool runUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            driver->step();
            peer.step();
        }
        return true;
    }

    bool connectToPeer(const char* host = "127.0.0.1")
    {
        EXPECT_EQ(socket->connectToHost(host, peer.port()), 0);
        return runUntil([&] { return !recorder.connects.empty() && peer.accepted(); });
    }

    std::unique_ptr<Driver> driver;
    LoopbackPeer peer;
    Recorder recorder;
    std::unique_ptr<Socket> socket;
};

} // namespace

TEST_P(BackendTest, ConnectsSendsAndReceivesFrames)
{
    ASSERT_TRUE(connectToPeer());
    EXPECT_EQ(recorder.connects, std::vector<int>{0});
    peer.send(frame(3, "world") + std::string("\x00\x00", 2) + frame(28));
    ASSERT_TRUE(runUntil([&] { return recorder.messages.size() == 2; }));
    EXPECT_EQ(recorder.messages[0], "\x03world");
    EXPECT_EQ(recorder.messages[1], "\x1c");

    std::string big(200000, 'q');
    for (int i = 0; i < 4; ++i) {
        PacketWriter w;
        w.writeUInt8(9);
        w.write(big.data(), 50000);
        socket->Send(w);
    }
    // Reading happens only in peer.step, so the send queue fills and drains.
    ASSERT_TRUE(runUntil([&] { return peer.received.size() == 4 * 50003u; }));
    EXPECT_FALSE(socket->wantsToSend());
    EXPECT_TRUE(recorder.disconnects.empty());
}

TEST_P(BackendTest, FallsBackToTheNextAddress)
{
    if (std::string(GetParam()) == "glib")
        GTEST_SKIP() << "names resolve on a GLib worker thread: see glib_resolve_test.cpp";
    // "localhost" may resolve to ::1 first; the peer listens on 127.0.0.1 only.
    ASSERT_TRUE(connectToPeer("localhost"));
    EXPECT_EQ(recorder.connects, std::vector<int>{0});
}

TEST_P(BackendTest, RefusedConnectIsReportedOnce)
{
    const int port = peer.port();
    peer.stopListening();
    ASSERT_EQ(socket->connectToHost("127.0.0.1", port), 0);
    ASSERT_TRUE(runUntil([&] { return !recorder.connects.empty(); }));
    for (int i = 0; i < 5; ++i)
        driver->step();
    // The table's one failure value; the system's reason beside it.
    EXPECT_EQ(recorder.connects, std::vector<int>{-1});
    EXPECT_EQ(socket->connectFailure(), ECONNREFUSED);
}

TEST_P(BackendTest, UnresolvableHostIsReportedOnce)
{
    // The poll back end resolves at once and reports by return value; the
    // GLib one resolves in the background and reports by notification.
    // An empty name fails without asking a name server.
    const int returned = socket->connectToHost("", 1);
    ASSERT_TRUE(runUntil([&] { return returned != 0 || !recorder.connects.empty(); }));
    for (int i = 0; i < 5; ++i)
        driver->step();
    if (returned != 0) {
        EXPECT_EQ(returned, -1);
        EXPECT_TRUE(recorder.connects.empty());
    } else {
        EXPECT_EQ(recorder.connects, std::vector<int>{-1});
    }
    EXPECT_EQ(socket->connectFailure(), zksdk::kConnectNotFound);
}

TEST_P(BackendTest, PeerCloseAndResetAreNoticed)
{
    for (bool reset : {false, true}) {
        socket.reset();
        recorder = Recorder{};
        peer.closeClient();
        peer.received.clear();
        socket = std::make_unique<Socket>(driver->config(), kHandlers, &recorder);
        ASSERT_TRUE(connectToPeer());
        peer.send(frame(7, "last words"));
        if (reset)
            peer.resetClient();
        else
            peer.closeClient();
        ASSERT_TRUE(runUntil([&] { return !recorder.disconnects.empty(); })) << (reset ? "reset" : "close");
        for (int i = 0; i < 5; ++i)
            driver->step();
        EXPECT_EQ(recorder.disconnects, std::vector<int>{kDisconnectLost});
        EXPECT_FALSE(socket->hasConnection());
        if (!reset) {
            EXPECT_EQ(recorder.messages, std::vector<std::string>{"\x07last words"});
        }
    }
}

TEST_P(BackendTest, TimerRunsTheKeepAlive)
{
    FakeClock clock;
    ASSERT_TRUE(connectToPeer());
    clock.advanceSeconds(kKeepAliveSeconds);
    // Fire the armed timer now instead of in 30 s.
    driver->config().timeout(socket->connectionForTesting(), 0);
    ASSERT_TRUE(runUntil([&] { return peer.received.size() == 7; }));
    EXPECT_EQ(peer.received, std::string("\x00\x05\x1C\x00\x00\x00\x00", 7));
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, BackendTest, ::testing::Values("poll", "glib"));

TEST(PollBackend, TimeoutsAndEmptyWaits)
{
    PollDriver driver;
    const zk_net_config& config = driver.config();
    EXPECT_EQ(config.wait(config.context, 0), -1); // nothing to wait for
    Recorder recorder;
    Socket socket(config, kHandlers, &recorder);
    void* connection = socket.connectionForTesting();
    auto* stream = static_cast<BSDSocket*>(connection);
    config.timeout(connection, 2);
    EXPECT_TRUE(driver.waiter().hasTimeout(stream));
    // A wait shorter than the time-out returns without firing it.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(config.wait(config.context, 50), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(driver.waiter().hasTimeout(stream));
    config.timeout(connection, -1);
    EXPECT_FALSE(driver.waiter().hasTimeout(stream));
    // A due time-out cuts the wait short and fires; the socket's timer run
    // arms the keep-alive time-out again.
    config.timeout(connection, 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(config.wait(config.context, 20000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_TRUE(driver.waiter().hasTimeout(stream));
}

namespace {

// A source that is ready whenever messages arrived since it last ran (a
// frame is due after every change), and notes how many had arrived by then;
// each frame costs frameMilliseconds of the network's clock. At the view's
// frames' priority it is a frame due; at GTK's repainting, the loop's more
// urgent work; at the default priority, a frame its pacer found overdue.
struct FrameProbe {
    GSource source;
    const std::vector<std::string>* messages;
    std::vector<std::size_t>* seen;
    FakeClock* clock;
    int frameMilliseconds;
};

constexpr int kRepaintPriority = 120; // GTK's repainting
constexpr int kFramePriority = 122;   // a view's frames: below the slices' leftovers, above idle work

bool probeDue(const FrameProbe& probe)
{
    const std::size_t last = probe.seen->empty() ? 0 : probe.seen->back();
    return probe.messages->size() != last;
}

GSourceFuncs probeFuncs = {
    [](GSource* source, gint* timeout) -> gboolean {
        *timeout = -1;
        return probeDue(*reinterpret_cast<FrameProbe*>(source));
    },
    [](GSource* source) -> gboolean { return probeDue(*reinterpret_cast<FrameProbe*>(source)); },
    [](GSource* source, GSourceFunc, gpointer) -> gboolean {
        auto* probe = reinterpret_cast<FrameProbe*>(source);
        probe->seen->push_back(probe->messages->size());
        if (probe->clock)
            probe->clock->advanceMilliseconds(probe->frameMilliseconds);
        return G_SOURCE_CONTINUE;
    },
    nullptr,
    nullptr,
    nullptr,
};

// The frames' probe on the driver's loop, for a test's life.
class AttachedProbe {
public:
    AttachedProbe(GlibDriver& driver, const std::vector<std::string>& messages, std::vector<std::size_t>& seen,
                  FakeClock* clock = nullptr, int frameMilliseconds = 0, int priority = kFramePriority)
        : source_(g_source_new(&probeFuncs, sizeof(FrameProbe)))
    {
        auto* probe = reinterpret_cast<FrameProbe*>(source_);
        probe->messages = &messages;
        probe->seen = &seen;
        probe->clock = clock;
        probe->frameMilliseconds = frameMilliseconds;
        g_source_set_priority(source_, priority);
        g_source_attach(source_, static_cast<GMainContext*>(driver.config().context));
    }
    ~AttachedProbe()
    {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    AttachedProbe(const AttachedProbe&) = delete;
    AttachedProbe& operator=(const AttachedProbe&) = delete;

private:
    GSource* source_;
};

constexpr int kSlice = 8;

struct SlicesOn {
    SlicesOn() { zk_glib_slice_set(kSlice); }
    ~SlicesOn() { zk_glib_slice_set(0); }
    SlicesOn(const SlicesOn&) = delete;
    SlicesOn& operator=(const SlicesOn&) = delete;
};

// What a burst in one read left behind: the messages in the order handed
// over, how many there were when the close was told, and at each frame.
struct BurstSeen {
    std::vector<std::string> messages;
    // zk_glib_waiting() as each message was handed over, and once all were.
    std::vector<int> waitingAtMessages;
    int waitingAfter = -1;
    std::vector<std::size_t> atDisconnect;
    std::vector<std::size_t> atFrames;
};

// Sends count messages in one read and the peer's close, each message
// costing a millisecond of the network's clock and each frame (of the
// priority given) frameMilliseconds, and runs the loop until all is handed
// over and drawn.
BurstSeen burstInSlices(int count, int frameMilliseconds, int framePriority)
{
    const SlicesOn slices;
    FakeClock clock;
    struct Burst {
        FakeClock* clock;
        BurstSeen seen;
    } burst{&clock, {}};
    const ConnectionHandlers handlers = {
        [](Socket*, void*, int) {},
        [](Socket*, void* user, int) {
            auto* b = static_cast<Burst*>(user);
            b->seen.atDisconnect.push_back(b->seen.messages.size());
        },
        [](void* user, PacketReader& reader) {
            std::string bytes(reader.getRemainingBytes(), '\0');
            reader.read(bytes.data(), bytes.size());
            static_cast<Burst*>(user)->seen.messages.push_back(bytes);
            static_cast<Burst*>(user)->seen.waitingAtMessages.push_back(zk_glib_waiting());
            static_cast<Burst*>(user)->clock->advanceMilliseconds(1);
        },
    };
    GlibDriver driver;
    LoopbackPeer peer;
    Socket socket(driver.config(), handlers, &burst);
    const AttachedProbe probe(driver, burst.seen.messages, burst.seen.atFrames, &clock, frameMilliseconds,
                              framePriority);

    const auto runUntil = [&](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            driver.step();
            peer.step();
        }
        return condition();
    };
    EXPECT_EQ(socket.connectToHost("127.0.0.1", peer.port()), 0);
    EXPECT_TRUE(runUntil([&] { return peer.accepted() && socket.hasConnection(); }));
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += frame(13, std::to_string(i));
    peer.send(bytes);
    peer.closeClient();
    const BurstSeen& seen = burst.seen;
    EXPECT_TRUE(runUntil([&] {
        return !seen.atDisconnect.empty() && !seen.atFrames.empty() && seen.atFrames.back() == seen.messages.size();
    }));
    burst.seen.waitingAfter = zk_glib_waiting();
    return burst.seen;
}

// The most messages handed over between two frames.
std::size_t mostBetweenFrames(const std::vector<std::size_t>& atFrames)
{
    std::size_t most = 0;
    std::size_t before = 0;
    for (const std::size_t count : atFrames) {
        most = std::max(most, count - before);
        before = count;
    }
    return most;
}

} // namespace

// A burst in one read, each message costing a millisecond of the network's
// clock: the GLib back end hands it over 8 ms at a time and lets the loop's
// more urgent work (GTK's repainting) run between two slices, every message
// in order and the peer's close after the last of them.
TEST(GlibBackend, ABurstIsHandedOverInSlicesWithTheLoopTurningBetween)
{
    constexpr int kMessages = 2000;
    constexpr std::size_t kMostPerSlice = kSlice; // a millisecond each
    const BurstSeen seen = burstInSlices(kMessages, 0, kRepaintPriority);

    ASSERT_EQ(seen.messages.size(), static_cast<std::size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i)
        ASSERT_EQ(seen.messages[static_cast<std::size_t>(i)], "\x0d" + std::to_string(i)) << "in order";
    EXPECT_EQ(seen.atDisconnect, std::vector<std::size_t>{static_cast<std::size_t>(kMessages)})
        << "the close is told once, after every message before it";
    ASSERT_FALSE(seen.atFrames.empty());
    EXPECT_EQ(seen.atFrames.back(), static_cast<std::size_t>(kMessages));
    EXPECT_GE(seen.atFrames.size(), kMessages / kMostPerSlice) << "a turn after every slice";
    EXPECT_LE(mostBetweenFrames(seen.atFrames), kMostPerSlice) << "one slice between two turns";
    // What a slice leaves is said to wait (a view's pacer asks), until the
    // last of it is handed over.
    ASSERT_EQ(seen.waitingAtMessages.size(), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(seen.waitingAtMessages.front(), 0) << "the first slice did not wait";
    EXPECT_EQ(seen.waitingAtMessages.back(), 1) << "the last slice waited";
    EXPECT_EQ(seen.waitingAfter, 0) << "nothing waits once all is handed over";
}

// A view whose frames are always due (a fast rate on slow frames) does not
// hold the burst back: the slices' leftovers run ahead of a due frame, which
// gets the loop when its pacer finds it overdue (below), not after every
// slice. Behind frames at the view's priority alone the burst is handed
// over whole before the next frame.
TEST(GlibBackend, AFrameDueAllTheTimeDoesNotHoldTheBurstBack)
{
    constexpr int kMessages = 2000;
    const BurstSeen seen = burstInSlices(kMessages, 1, kFramePriority);

    ASSERT_EQ(seen.messages.size(), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(seen.atFrames, std::vector<std::size_t>{static_cast<std::size_t>(kMessages)});
}

// Behind slow frames that their pacer found overdue (drawn at the default
// priority, between two slices) a slice runs as long as the frame before it
// took, up to 100 ms: the burst gets half the loop, not a slice's worth of
// each frame, and never holds the loop longer than a frame did.
TEST(GlibBackend, ASliceBehindSlowFramesRunsAsLongAsTheFrameTook)
{
    constexpr int kMessages = 2000;
    const struct {
        int frameMilliseconds;
        std::size_t mostPerSlice;
    } cases[] = {{3, kSlice}, {30, 30}, {500, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE("frames of " + std::to_string(c.frameMilliseconds) + " ms");
        const BurstSeen seen = burstInSlices(kMessages, c.frameMilliseconds, G_PRIORITY_DEFAULT);
        ASSERT_EQ(seen.messages.size(), static_cast<std::size_t>(kMessages));
        for (int i = 0; i < kMessages; ++i)
            ASSERT_EQ(seen.messages[static_cast<std::size_t>(i)], "\x0d" + std::to_string(i)) << "in order";
        EXPECT_EQ(mostBetweenFrames(seen.atFrames), c.mostPerSlice);
        // Every slice but the first (before any frame) and the last runs its
        // full length: as many frames as slices of that length, and a few.
        EXPECT_LE(seen.atFrames.size(), kMessages / c.mostPerSlice + 3);
    }
}

// A burst that arrives a read at a time (as under TLS, where a report reads
// once), each read taking half a slice or more: the next read waits for the
// loop's more urgent work as a slice's leftover does, rather than following
// at the default priority with no turn of the loop between.
TEST(GlibBackend, ReadsOfABurstThatTookHalfASliceLetTheLoopTurnBetween)
{
    constexpr int kPerRead = kSlice / 2; // a millisecond each
    constexpr int kReads = 20;
    const SlicesOn slices;
    FakeClock clock;
    struct Burst {
        FakeClock* clock;
        std::vector<std::string> messages;
    } burst{&clock, {}};
    const ConnectionHandlers handlers = {
        [](Socket*, void*, int) {},
        [](Socket*, void*, int) {},
        [](void* user, PacketReader& reader) {
            std::string bytes(reader.getRemainingBytes(), '\0');
            reader.read(bytes.data(), bytes.size());
            static_cast<Burst*>(user)->messages.push_back(bytes);
            static_cast<Burst*>(user)->clock->advanceMilliseconds(1);
        },
    };
    GlibDriver driver;
    LoopbackPeer peer;
    Socket socket(driver.config(), handlers, &burst);
    std::vector<std::size_t> seen;
    const AttachedProbe probe(driver, burst.messages, seen, nullptr, 0, kRepaintPriority);

    ASSERT_EQ(socket.connectToHost("127.0.0.1", peer.port()), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(peer.accepted() && socket.hasConnection()) && std::chrono::steady_clock::now() < deadline) {
        driver.step();
        peer.step();
    }
    ASSERT_TRUE(peer.accepted() && socket.hasConnection());
    // The next read's bytes are sent once the last one is handed over, so
    // that each read brings one.
    std::size_t sent = 0;
    constexpr std::size_t kMessages = kReads * kPerRead;
    while ((burst.messages.size() < kMessages || seen.empty() || seen.back() != kMessages) &&
           std::chrono::steady_clock::now() < deadline) {
        if (burst.messages.size() == sent && sent < kMessages) {
            std::string bytes;
            for (int i = 0; i < kPerRead; ++i)
                bytes += frame(13, std::to_string(sent + static_cast<std::size_t>(i)));
            peer.send(bytes);
            sent += kPerRead;
        }
        driver.step();
        peer.step();
    }

    ASSERT_EQ(burst.messages.size(), kMessages);
    std::vector<std::size_t> everyRead;
    for (std::size_t count = kPerRead; count <= kMessages; count += kPerRead)
        everyRead.push_back(count);
    EXPECT_EQ(seen, everyRead) << "a turn after every read";
}
