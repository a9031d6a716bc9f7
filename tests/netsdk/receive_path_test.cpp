// What the SDK's thread pays per received message. Object messages cost no
// heap allocation once the attributes have grown to size (frames go from the
// receive ring to their handler without a buffer of their own, texts and data
// reuse the attributes' storage), counted with a replaced operator new in
// this test's own executable. Under TLS, one readiness report costs one
// receive from the back end, however many records it brings.
#include "netsdk/internal/Instance.h"
#include "netsdk/internal/SelectWaiter.h"
#include "netsdk/zksdk.h"
#include "tests/netsdk/testserver_support.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/netsdk/FakeNetBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// Counted only on the thread that turns counting on.
thread_local bool counting = false;
thread_local long allocations = 0;

// ThreadSanitizer's runtime defines the operators itself; that build skips the counts.
#ifndef QUELORA_TSAN
void* allocate(std::size_t size)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
#endif

} // namespace

#ifndef QUELORA_TSAN
void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
#endif

namespace {

using zksdk::testing::FakeConnection;
using zksdk::testing::FakeNetBackend;
using zksdk::testing::frame;

constexpr int kWarmUpObjects = 100; // attributes grow to their size meanwhile
constexpr int kObjects = 2000;

std::string be32(std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

std::string text(const std::string& s)
{
    return std::string(1, static_cast<char>(s.size())) + s;
}

// Object message body as a world sends it: id, model, action, description,
// 6 floats, owner, time, type, data, angle, session, 3 doubles.
std::string objectBody(int id)
{
    const std::string model = "model" + std::to_string(id % 500) + ".rwx";
    std::string body = be32(id) + text(model) + text("create color red; solid off") + text("a description") +
                       std::string(6 * 4, '\0') + be32(101) + be32(1000 + id) + std::string(1, '\1');
    const std::string data(40, 'd');
    body += std::string{0, static_cast<char>(data.size())} + data;
    body += std::string(4, '\0') + be32(0) + std::string(3 * 8, '\0');
    return body;
}

struct Seen {
    int objects = 0;
    bool cellEnded = false;
};
Seen seen;

void onObject(zk_instance* zk)
{
    // What a client copies out of every object, without allocating itself.
    volatile const char* model = zk_string(zk, ZK_OBJECT_MODEL);
    (void)model;
    if (++seen.objects == kWarmUpObjects)
        counting = true;
}

void onCellEnd(zk_instance*)
{
    counting = false;
    seen.cellEnded = true;
}

class ObjectPathAllocations : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef QUELORA_TSAN
        GTEST_SKIP() << "operator new belongs to ThreadSanitizer here";
#endif
        seen = {};
        allocations = 0;
    }
    void TearDown() override
    {
        counting = false;
    }
};

TEST_F(ObjectPathAllocations, PlainWorldConnection)
{
    FakeNetBackend backend;
    zk_instance* zk = zk_create(&backend.config());
    auto& instance = *zksdk::ZKInstance_::fromHandle(zk);
    zk_event_set(zk, ZK_EVENT_OBJECT, onObject);
    zk_event_set(zk, ZK_EVENT_CELL_END, onCellEnd);
    for (int cb : {ZK_CALLBACK_CONNECT_UNIVERSE, ZK_CALLBACK_ENTER})
        zk_callback_set(zk, cb, [](zk_instance*, int, int) {});
    // A ready universe connection and an enter answered with a plain world.
    ASSERT_EQ(zk_connect_universe(zk, "u.example", 57000), 0);
    zk_net_notify(backend.last().socket, ZK_NOTIFY_CONNECT, 0);
    instance.universeReady = true;
    instance.finishPending(zksdk::kPendingConnect);
    ASSERT_EQ(zk_enter(zk, "Lobby"), 0);
    const std::string address("\x7f\x00\x00\x01\x1f\x40", 6); // 127.0.0.1:8000
    FakeNetBackend::deliver(backend.last(), frame(2, std::string(33, '\0') + address + std::string(2, '\0') + be32(0)));
    FakeConnection& world = backend.last();
    zk_net_notify(world.socket, ZK_NOTIFY_CONNECT, 0);
    FakeNetBackend::deliver(world, frame(1, std::string(1, '\0')));

    for (int i = 1; i <= kObjects; ++i)
        world.incoming += frame(7, objectBody(i));
    world.incoming += frame(6, be32(0) + be32(0) + be32(1) + std::string(1, '\0'));
    zk_net_notify(world.socket, ZK_NOTIFY_READABLE, 0);

    EXPECT_EQ(seen.objects, kObjects);
    EXPECT_TRUE(seen.cellEnded);
    EXPECT_EQ(allocations, 0) << "allocations for " << kObjects - kWarmUpObjects << " object messages";
    zk_destroy(zk);
}

// A loopback server with one world whose cell (0, 0) holds kObjects objects,
// and an instance on `config` (null: the built-in back end) that has entered
// it; then the cell is streamed, each object raised to `onObjectEvent`.
// False when the instance could not enter.
bool streamCellOverTls(const zk_net_config* config, zk_event_handler onObjectEvent)
{
    using namespace quelora::testserver;
    ServerOptions options = test::defaultOptions();
    WorldFixture cell;
    cell.name = "Cell";
    for (int i = 1; i <= kObjects; ++i) {
        ObjectRecord o;
        o.id = i;
        o.x = (i % 100) / 100.0; // all inside cell (0, 0)
        o.model = "model" + std::to_string(i % 500) + ".rwx";
        o.action = "create color red; solid off";
        o.data = std::string(40, 'd');
        cell.objects.push_back(std::move(o));
    }
    options.fixture.worlds.push_back(std::move(cell));
    auto server = test::startServer(std::move(options));

    zk_instance* zk = zk_create(config);
    zk_universe_ca_set(zk, test::testPki().caPem.c_str());
    zk_world_ca_set(zk, test::testPki().caPem.c_str());
    zk_event_set(zk, ZK_EVENT_OBJECT, onObjectEvent);
    zk_event_set(zk, ZK_EVENT_CELL_END, onCellEnd);
    static int lastResult;
    for (int cb : {ZK_CALLBACK_CONNECT_UNIVERSE, ZK_CALLBACK_LOGIN, ZK_CALLBACK_ENTER})
        zk_callback_set(zk, cb, [](zk_instance*, int result, int) { lastResult = result; });
    auto step = [&](int rc) {
        lastResult = -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (rc == 0 && lastResult < 0 && std::chrono::steady_clock::now() < end)
            zk_wait(zk, 10);
        return rc == 0 && lastResult == 0;
    };
    const bool entered = step(zk_connect_universe(zk, "localhost", server->universePort())) &&
                         step(zk_login(zk, "alice", "wonderland", "")) && step(zk_enter(zk, "Cell"));
    if (entered && zk_query_cell(zk, 0, 0) == 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!seen.cellEnded && std::chrono::steady_clock::now() < end)
            zk_wait(zk, 10);
    }
    counting = false;
    zk_destroy(zk);
    return entered;
}

TEST_F(ObjectPathAllocations, TlsWorldConnection)
{
    ASSERT_TRUE(streamCellOverTls(nullptr, onObject));
    EXPECT_EQ(seen.objects, kObjects);
    EXPECT_TRUE(seen.cellEnded);
    EXPECT_EQ(allocations, 0) << "allocations for " << kObjects - kWarmUpObjects << " object messages";
}

// The poll back end with its receive counted per pass of its wait function
// (one readiness report per connection and pass).
struct CountedBackend {
    static inline zk_net_config base{};
    static inline int receivesThisPass = 0;
    static inline int mostReceivesInAPass = 0;
    static inline bool streaming = false;

    static int recv(void* connection, void* buffer, int capacity)
    {
        if (streaming)
            mostReceivesInAPass = std::max(mostReceivesInAPass, ++receivesThisPass);
        return base.recv(connection, buffer, capacity);
    }
    static int wait(void* context, int milliseconds)
    {
        receivesThisPass = 0;
        return base.wait(context, milliseconds);
    }
};

void onObjectCountingReceives(zk_instance* zk)
{
    onObject(zk);
    CountedBackend::streaming = seen.objects >= kWarmUpObjects; // TLS established well before
}

TEST(TlsReceive, OneReceivePerReadinessReport)
{
    seen = {};
    zksdk::SelectWaiter::initNetConfig(&CountedBackend::base);
    zk_net_config counted = CountedBackend::base;
    counted.recv = CountedBackend::recv;
    counted.wait = CountedBackend::wait;
    CountedBackend::mostReceivesInAPass = 0;
    ASSERT_TRUE(streamCellOverTls(&counted, onObjectCountingReceives));
    CountedBackend::streaming = false;
    zksdk::SelectWaiter::destroyNetConfig(&CountedBackend::base);
    EXPECT_EQ(seen.objects, kObjects);
    EXPECT_EQ(CountedBackend::mostReceivesInAPass, 1) << "receives in one readiness report";
}

} // namespace
