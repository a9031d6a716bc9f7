// The C interface's attribute stores, handler tables, transactions and
// blocking waits, on an in-memory back end.
#include "netsdk/internal/Instance.h"
#include "netsdk/internal/MessageTable.h"
#include "netsdk/zksdk.h"
#include "tests/support/netsdk/FakeNetBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace zksdk;
using zksdk::testing::FakeClock;
using zksdk::testing::FakeNetBackend;

namespace {

// Lets a test own an instance through InstancePtr. unique_ptr does not call the deleter on null,
// so a failed zk_create causes no destroy call.
struct InstanceDeleter {
    void operator()(zk_instance* i) const { zk_destroy(i); }
};
using InstancePtr = std::unique_ptr<zk_instance, InstanceDeleter>;

class InstanceTest : public ::testing::Test {
protected:
    // Must stay declared before handle: handle is created from backend.config(), and members are
    // destroyed in reverse order, so the instance goes while the back end still exists.
    FakeNetBackend backend;
    InstancePtr handle{zk_create(&backend.config())};
    ZKInstance_& instance() { return *ZKInstance_::fromHandle(handle.get()); }
};

// Shared by the tests of this file, so a test that checks it clears it first.
std::vector<std::pair<int, int>> calls; // (callback, result) or (event, -1)
// Written by recordCallback alone; calls.clear() does not reset it.
int lastReference = 0;

// An event handler receives only the instance, so the event's number has to be read from the
// attribute that callEvent sets before the call.
void recordEvent(zk_instance* i)
{
    calls.emplace_back(zk_int(i, ZK_CURRENT_EVENT), -1);
}

void recordCallback(zk_instance* i, int result, int reference)
{
    calls.emplace_back(zk_int(i, ZK_CURRENT_CALLBACK), result);
    lastReference = reference;
}

} // namespace

TEST(ZkInit, AcceptsOnlyVersionFive)
{
    EXPECT_EQ(zk_init(5), ZK_RC_SUCCESS);
    EXPECT_EQ(zk_init(4), ZK_RC_VERSION_MISMATCH);
    EXPECT_EQ(zk_init(6), ZK_RC_VERSION_MISMATCH);
}

TEST_F(InstanceTest, AttributeBounds)
{
    zk_instance* i = handle.get();
    // One row of the bounds table: the highest valid index and a lambda without captures, which
    // converts to a plain function pointer.
    struct Bound {
        const char* kind;
        int last;
        int (*set)(zk_instance*, int);
    };
    const std::vector<Bound> bounds = {
        {"int", 44, [](zk_instance* in, int n) { return zk_int_set(in, n, 7); }},
        {"int get", 44,
         [](zk_instance* in, int n) {
             int v;
             return zk_int_get(in, n, &v);
         }},
        {"float", 34, [](zk_instance* in, int n) { return zk_float_set(in, n, 1.5f); }},
        {"float get", 34,
         [](zk_instance* in, int n) {
             float v;
             return zk_float_get(in, n, &v);
         }},
        {"double", 34, [](zk_instance* in, int n) { return zk_double_set(in, n, 2.5); }},
        {"double get", 34,
         [](zk_instance* in, int n) {
             double v;
             return zk_double_get(in, n, &v);
         }},
        {"string get", 23,
         [](zk_instance* in, int n) {
             const char* v;
             return zk_string_get(in, n, &v);
         }},
        {"data", 1, [](zk_instance* in, int n) { return zk_data_set(in, n, 1, "x"); }},
        {"event", 25, [](zk_instance* in, int n) { return zk_event_set(in, n, recordEvent); }},
        {"callback", 21, [](zk_instance* in, int n) { return zk_callback_set(in, n, recordCallback); }},
    };
    // Each row is probed at its last index, one past it and at -1. For events that is 25 accepted,
    // 26 and -1 refused.
    for (const Bound& b : bounds) {
        EXPECT_EQ(b.set(i, b.last), ZK_RC_SUCCESS) << b.kind;
        EXPECT_EQ(b.set(i, b.last + 1), ZK_RC_INVALID_INDEX) << b.kind;
        EXPECT_EQ(b.set(i, -1), ZK_RC_INVALID_INDEX) << b.kind;
    }
    // The 7 was left at index 44 by the first row. The getters without a status code answer an
    // index out of range with 0, or with a null pointer for strings.
    EXPECT_EQ(zk_int(i, 44), 7);
    EXPECT_EQ(zk_int(i, 45), 0);
    EXPECT_EQ(zk_float(i, 35), 0.0f);
    EXPECT_EQ(zk_double(i, 35), 0.0);
    EXPECT_EQ(zk_string(i, 24), nullptr);
    zk_string_set(i, 24, "x"); // ignored
    zk_string_set(i, 23, "perm");
    EXPECT_STREQ(zk_string(i, 23), "perm");
    // Setting null clears the entry to an empty string, so a null result from zk_string marks a
    // bad index and not a cleared attribute.
    zk_string_set(i, 23, nullptr);
    EXPECT_STREQ(zk_string(i, 23), "");
    // 99 is a marker: a bad index or a null instance must leave the caller's length untouched,
    // whereas a valid but empty entry writes 0.
    unsigned length = 99;
    EXPECT_EQ(zk_data(i, 2, &length), nullptr);
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(zk_data(nullptr, 0, &length), nullptr);
    EXPECT_EQ(length, 99u);
}

TEST_F(InstanceTest, NumericAttributesWidenFloats)
{
    zk_instance* i = handle.get();
    // Float and double calls work on the same entries. 1.5 is exact in both types, 1e300 lies
    // beyond the range of a float and so shows that doubles are stored, and 0.1 is rounded only
    // when read back as a float.
    EXPECT_EQ(zk_float_set(i, 34, 1.5f), ZK_RC_SUCCESS);
    EXPECT_EQ(zk_double(i, 34), 1.5);
    zk_double_set(i, ZK_OBJECT_X, 1e300);
    EXPECT_EQ(zk_double(i, ZK_OBJECT_X), 1e300);
    zk_double_set(i, ZK_OBJECT_Y, 0.1);
    EXPECT_EQ(zk_float(i, ZK_OBJECT_Y), 0.1f);
}

TEST_F(InstanceTest, DataAttributes)
{
    zk_instance* i = handle.get();
    unsigned length = 0;
    EXPECT_EQ(zk_data_set(i, ZK_OBJECT_DATA, 3, "abc"), ZK_RC_SUCCESS);
    const char* bytes = zk_data(i, ZK_OBJECT_DATA, &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes, length), "abc");
    // 0x80000000 is the smallest length with the top bit set, negative as a signed 32-bit number.
    // It is refused before the entry changes, so the next line still gets the same pointer.
    EXPECT_EQ(zk_data_set(i, ZK_OBJECT_DATA, 0x80000000u, "abc"), ZK_RC_NEGATIVE_LENGTH);
    EXPECT_EQ(zk_data(i, ZK_OBJECT_DATA, &length), bytes); // unchanged
    // Null bytes clear the entry whatever length is given: the 5 is ignored and the stored length
    // becomes 0.
    EXPECT_EQ(zk_data_set(i, ZK_OBJECT_DATA, 5, nullptr), ZK_RC_SUCCESS);
    EXPECT_EQ(zk_data(i, ZK_OBJECT_DATA, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(zk_data_set(i, ZK_TERRAIN_NODE_DATA, 0, "x"), ZK_RC_SUCCESS);
    // The assignment inside the check puts 7 into length, which was already 0, so that the 0
    // expected below must have been written by zk_data.
    EXPECT_EQ(length = 7, 7u);
    zk_data(i, ZK_TERRAIN_NODE_DATA, &length);
    EXPECT_EQ(length, 0u);
}

// A caller that hands an entry its own bytes back (re-sending what it was
// given, or a prefix of it) must get a copy, not bytes freed under it.
TEST_F(InstanceTest, DataSetFromTheEntrysOwnBytes)
{
    zk_instance* i = handle.get();
    unsigned length = 0;
    ASSERT_EQ(zk_data_set(i, ZK_OBJECT_DATA, 6, "abcdef"), ZK_RC_SUCCESS);
    const char* own = zk_data(i, ZK_OBJECT_DATA, &length);
    ASSERT_EQ(zk_data_set(i, ZK_OBJECT_DATA, length, own), ZK_RC_SUCCESS);
    // The pointer is fetched again after each set, because replacing the data may free the block
    // the old one pointed to.
    own = zk_data(i, ZK_OBJECT_DATA, &length);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(std::string(own, length), "abcdef");
    // The source starts inside the entry's own block: 3 bytes from offset 2 of "abcdef" are "cde".
    ASSERT_EQ(zk_data_set(i, ZK_OBJECT_DATA, 3, own + 2), ZK_RC_SUCCESS);
    own = zk_data(i, ZK_OBJECT_DATA, &length);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(std::string(own, length), "cde");
}

TEST_F(InstanceTest, AttributeNumbersOfObjects)
{
    // The numbers the world client relies on (owner/time, description/action).
    EXPECT_EQ(ZK_OBJECT_OWNER, 5);
    EXPECT_EQ(ZK_OBJECT_TIME, 6);
    EXPECT_EQ(ZK_OBJECT_DESCRIPTION, 3);
    EXPECT_EQ(ZK_OBJECT_ACTION, 4);
    EXPECT_EQ(ZK_CELL_REVISION, 38);
    EXPECT_EQ(ZK_PERMISSION_NAME, 23);
    EXPECT_EQ(ZK_INVITE_PITCH, 34);
    EXPECT_EQ(sizeof(zk_terrain_cell_t), 8u);
    // The structure is eight pointers wide, seven functions and the context pointer. Callers fill
    // it in themselves, so its size is part of the binary interface.
    EXPECT_EQ(sizeof(zk_net_config), 8 * sizeof(void*));
}

TEST_F(InstanceTest, EventsAndCallbacksSetTheirCurrentNumber)
{
    calls.clear();
    // 99 is a marker: an event without a handler must not even change the current event number.
    instance().setInt(ZK_CURRENT_EVENT, 99);
    instance().callEvent(ZK_EVENT_CHAT); // nothing registered
    EXPECT_EQ(zk_int(handle.get(), ZK_CURRENT_EVENT), 99);
    EXPECT_TRUE(calls.empty());

    zk_event_set(handle.get(), ZK_EVENT_URL, recordEvent);
    instance().callEvent(ZK_EVENT_URL);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, ZK_EVENT_URL);

    // The return value tells whether a handler ran; with none registered it is false.
    EXPECT_FALSE(instance().callCallback(ZK_CALLBACK_LOGIN, 0, 0));
    zk_callback_set(handle.get(), ZK_CALLBACK_INVITE, recordCallback);
    EXPECT_TRUE(instance().callCallback(ZK_CALLBACK_INVITE, 28, 5));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], std::make_pair(int(ZK_CALLBACK_INVITE), 28));
    EXPECT_EQ(lastReference, 5);

    // A null handler unregisters the event, so the count stays at the two calls recorded above.
    zk_event_set(handle.get(), ZK_EVENT_URL, nullptr);
    instance().callEvent(ZK_EVENT_URL);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(InstanceTest, UserData)
{
    int marker = 0;
    EXPECT_EQ(zk_user_data(handle.get()), nullptr);
    zk_user_data_set(handle.get(), &marker);
    EXPECT_EQ(zk_user_data(handle.get()), &marker);
}

TEST_F(InstanceTest, TransactionsAreFiledAndTakenOnce)
{
    ZKInstance_& in = instance();
    // Set before the transactions are filed; the record taken below carries it as its reference.
    zk_int_set(handle.get(), ZK_REFERENCE_NUMBER, 42);
    const int first = in.fileTransaction(Connection::Universe, ZK_CALLBACK_WORLD_LIST);
    const int second = in.fileObjectTransaction(Connection::World, ZK_CALLBACK_OBJECT_DELETE, 777);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0); // separate counters
    EXPECT_EQ(in.fileTransaction(Connection::Universe, ZK_CALLBACK_FRIENDS_GET), 1);

    // Taking a record removes it from the table and passes its ownership to the caller.
    auto record = in.takeTransaction(Connection::World, second, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->callbackId, ZK_CALLBACK_OBJECT_DELETE);
    EXPECT_EQ(record->reference, 42);
    // Object transactions use a derived record that also holds the object id, so the base pointer
    // has to be cast down to reach it.
    auto* object = dynamic_cast<ObjectCallbackInfo*>(record.get());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->objectId, 777);

    ::testing::internal::CaptureStderr();
    // The id was already taken, so a second reply finds nothing. The result, 200, appears in the
    // message on standard error.
    EXPECT_EQ(in.takeTransaction(Connection::World, second, 200), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unknown transaction ID 0 with result 200\n");
}

TEST_F(InstanceTest, TransactionWhoseSendFailsIsNotKept)
{
    ZKInstance_& in = instance();
    const int id = in.fileTransaction(Connection::World, ZK_CALLBACK_WORLD_SETTING_SET);
    PacketWriter w;
    w.writeUInt8(20);
    w.writeInt32(id);
    // There is no world connection, so the send fails and sendTransaction has to remove the record
    // filed above; no reply could ever complete it.
    EXPECT_EQ(in.sendTransaction(Connection::World, id, w), ZK_RC_NOT_IN_WORLD);
    EXPECT_TRUE(in.worldTransactions.empty());
    // The id is used up all the same.
    EXPECT_EQ(in.fileTransaction(Connection::World, ZK_CALLBACK_WORLD_SETTING_SET), id + 1);
}

TEST_F(InstanceTest, SendsNeedAReadyConnection)
{
    ZKInstance_& in = instance();
    PacketWriter w;
    w.writeUInt8(9);
    EXPECT_EQ(in.sendToUniverse(w), ZK_RC_NOT_IN_UNIVERSE);
    EXPECT_EQ(in.sendToWorld(w), ZK_RC_NOT_IN_WORLD);
    // Having a socket is not enough: sends are also held back until universeReady is set.
    in.universeSocket = in.makeSocket({nullptr, nullptr, nullptr});
    EXPECT_EQ(in.sendToUniverse(w), ZK_RC_NOT_IN_UNIVERSE); // not ready yet
    in.universeReady = true;
    EXPECT_EQ(in.sendToUniverse(w), ZK_RC_SUCCESS);
    // The frame is a two-byte length, high byte first, and then the payload: 00 01 for one byte,
    // then 09. The explicit 3 is needed because the literal starts with a zero byte, which would
    // otherwise end the string.
    EXPECT_EQ(backend.last().sent, std::string("\x00\x01\x09", 3));

    PacketWriter huge;
    huge.writeUInt8(10);
    // With its type byte the message has 70001 bytes, more than the 65535 a two-byte length can
    // express. It is refused whole, so the 3 bytes sent before remain the only ones.
    huge.write(std::string(70000, 'x').data(), 70000);
    EXPECT_EQ(in.sendToUniverse(huge), ZK_RC_STRING_TOO_LONG);
    EXPECT_EQ(backend.last().sent.size(), 3u);
}

TEST_F(InstanceTest, ProxyConnectFailsWithoutNetworkActivity)
{
    ZKInstance_& in = instance();
    auto socket = in.makeSocket({nullptr, nullptr, nullptr});
    zk_int_set(handle.get(), ZK_PROXY_TYPE, 1);
    EXPECT_EQ(in.connectSocket(*socket, "example.invalid", 57000), -1);
    // The fake connection's port is still -1, so the refusal came before the back end was asked to
    // connect. The same socket connects normally once the proxy type is 0 again.
    EXPECT_EQ(backend.last().port, -1);
    zk_int_set(handle.get(), ZK_PROXY_TYPE, 0);
    EXPECT_EQ(in.connectSocket(*socket, "127.0.0.1", 57000), 0);
    EXPECT_EQ(backend.last().host, "127.0.0.1");
    EXPECT_EQ(backend.last().port, 57000);
}

TEST_F(InstanceTest, WaitWithoutWaitFunction)
{
    // The fake back end's configuration has no wait function, so both the public call and the
    // internal blocking wait give up at once; BlockingWaitTest adds one.
    EXPECT_EQ(zk_wait(handle.get(), 0), ZK_RC_NO_WAIT);
    int result = 0;
    EXPECT_EQ(instance().waitForResponse(kResponseLogin, 0, kLoginWaitSeconds, &result), ZK_RC_NO_WAIT);
}

namespace {

// A wait function that lets 100 ms pass on the fake clock per call and can
// queue a reply on a given call.
struct ScriptedWait {
    FakeClock* clock = nullptr;
    ZKInstance_* instance = nullptr;
    // Counted up before it is compared, so the first call is number 1 and the -1 defaults below
    // never match.
    int calls = 0;
    int replyOnCall = -1;
    int failOnCall = -1;
    // What a zk_wait made from inside the wait function returned.
    int recursiveResult = -1;
};
ScriptedWait script;

int scriptedWait(void*, int milliseconds)
{
    ++script.calls;
    // Time moves on before a failure or reply is considered; without this the fake clock would
    // stand still and the time limit would never be reached.
    script.clock->advanceMilliseconds(milliseconds);
    if (script.calls == script.failOnCall)
        return -1;
    // Queues the reply while waitForResponse is still inside its wait, as an arriving message
    // would.
    if (script.calls == script.replyOnCall)
        script.instance->completeBlocking(ZK_CALLBACK_ENTER, kResponseEnter, ZK_RC_WORLD_LOGIN_REFUSED);
    script.recursiveResult = zk_wait(script.instance->handle(), 0);
    return 0;
}

class BlockingWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zk_net_config config = backend.config();
        config.wait = scriptedWait;
        handle.reset(zk_create(&config));
        // Replaces the whole script, so the counters and call numbers of an earlier test return to
        // their defaults.
        script = ScriptedWait{&clock, ZKInstance_::fromHandle(handle.get())};
    }
    // Declared before handle, like the back end, so that both outlive the instance.
    FakeClock clock{5000};
    FakeNetBackend backend;
    InstancePtr handle;
};

} // namespace

TEST_F(BlockingWaitTest, TimesOutAfterTheWholeSecondLimit)
{
    int result = -1;
    // On a timeout the result variable is not written, which the -1 below confirms.
    EXPECT_EQ(script.instance->waitForResponse(kResponseEnter, 0, kEnterWaitSeconds, &result), ZK_RC_TIMEOUT);
    EXPECT_EQ(script.calls, 200); // 20 s in 100 ms steps
    EXPECT_EQ(result, -1);
    EXPECT_EQ(script.recursiveResult, ZK_RC_RECURSIVE_WAIT);
}

TEST_F(BlockingWaitTest, TakesTheMatchingReply)
{
    script.replyOnCall = 3;
    // Queued ahead of the awaited reply, so the wait has to match by type and not take the first
    // entry. The login reply is still there afterwards, until discardResponses removes it.
    script.instance->completeBlocking(ZK_CALLBACK_LOGIN, kResponseLogin, 5); // another type stays queued
    int result = -1;
    EXPECT_EQ(script.instance->waitForResponse(kResponseEnter, 0, kEnterWaitSeconds, &result), ZK_RC_SUCCESS);
    EXPECT_EQ(result, ZK_RC_WORLD_LOGIN_REFUSED);
    EXPECT_EQ(script.calls, 3);
    ASSERT_EQ(script.instance->queuedReplies.size(), 1u);
    script.instance->discardResponses(kResponseLogin);
    EXPECT_TRUE(script.instance->queuedReplies.empty());
}

TEST_F(BlockingWaitTest, FailedWaitFunctionEndsTheWait)
{
    // The first call succeeds and the second returns -1, which ends the wait as a connection error
    // long before its time limit.
    script.failOnCall = 2;
    int result = -1;
    EXPECT_EQ(script.instance->waitForResponse(kResponseLogin, 0, kLoginWaitSeconds, &result), ZK_RC_CONNECTION_ERROR);
}

TEST_F(BlockingWaitTest, CallbackReplacesTheQueuedReply)
{
    calls.clear();
    // With a callback registered for enter, completeBlocking delivers the result to it and queues
    // nothing, so no stale reply is left for a later wait.
    zk_callback_set(handle.get(), ZK_CALLBACK_ENTER, recordCallback);
    script.instance->completeBlocking(ZK_CALLBACK_ENTER, kResponseEnter, 0);
    EXPECT_TRUE(script.instance->queuedReplies.empty());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(int(ZK_CALLBACK_ENTER), 0));
    EXPECT_EQ(lastReference, 0);
}

TEST(PinnedChains, CallerReplacesThemWithPem)
{
    InstancePtr handle(zk_create(nullptr));
    ZKInstance_& in = *ZKInstance_::fromHandle(handle.get());
    const std::string builtIn = in.universeChain();
    ASSERT_NE(builtIn.find("BEGIN CERTIFICATE"), std::string::npos);
    // Text that is refused leaves the current chain in place.
    EXPECT_EQ(zk_universe_ca_set(handle.get(), "not a certificate"), ZK_RC_TLS_ERROR);
    EXPECT_EQ(in.universeChain(), builtIn);
    // The PEM markers are right but the body is no certificate, so the content is parsed and not
    // just searched for its markers.
    EXPECT_EQ(zk_world_ca_set(handle.get(), "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
              ZK_RC_TLS_ERROR);
    // The built-in world chain is a valid PEM chain: it may be set explicitly.
    const std::string world = in.worldChain();
    EXPECT_EQ(zk_universe_ca_set(handle.get(), world.c_str()), ZK_RC_SUCCESS);
    EXPECT_EQ(in.universeChain(), world);
    // Null drops the caller's chain and brings the built-in one back.
    EXPECT_EQ(zk_universe_ca_set(handle.get(), nullptr), ZK_RC_SUCCESS);
    EXPECT_EQ(in.universeChain(), builtIn);
    EXPECT_EQ(zk_world_tls_state(handle.get()), -1);
}

TEST(MessageTable, DispatchesByTypeAndReportsUnknownTypes)
{
    // Static, because the handler is a lambda without captures and could not reach an ordinary
    // local variable.
    static int seen = 0;
    MessageTable table("test");
    table.set(7, [](ZKInstance_&, PacketReader& r) {
        std::int32_t v = 0;
        r.readInt32(&v);
        seen = v;
    });
    InstancePtr handle(zk_create(nullptr));
    ZKInstance_& in = *ZKInstance_::fromHandle(handle.get());
    // Type byte 7, then a 32-bit integer with its high byte first: 00 00 01 02 is 1 * 256 + 2 =
    // 258.
    const std::uint8_t known[] = {7, 0, 0, 1, 2};
    PacketReader r1(known, sizeof known);
    table.dispatch(in, r1, true);
    EXPECT_EQ(seen, 258);

    ::testing::internal::CaptureStderr();
    const std::uint8_t unknown[] = {45};
    PacketReader r2(unknown, sizeof unknown);
    table.dispatch(in, r2, true);
    // A message without even a type byte is ignored silently; the captured output holds only the
    // line for type 45.
    PacketReader empty(nullptr, 0);
    table.dispatch(in, empty, true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unknown message type: 45\n");
}

// Before the connection is secured only the types marked for it get through;
// the others, known or not, are dropped with a line on standard error.
TEST(MessageTable, BeforeTlsOnlyMarkedTypesGetThrough)
{
    static int handled = 0;
    MessageTable table("test");
    // The handlers add different amounts, so the total shows which of them ran: 100 means type 39
    // once and type 7 not at all.
    table.set(7, [](ZKInstance_&, PacketReader&) { handled += 1; });
    table.set(
        39, [](ZKInstance_&, PacketReader&) { handled += 100; }, BeforeTls::Accepted);
    InstancePtr handle(zk_create(nullptr));
    ZKInstance_& in = *ZKInstance_::fromHandle(handle.get());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (std::uint8_t type : {std::uint8_t{7}, std::uint8_t{45}, std::uint8_t{39}}) {
        PacketReader r(&type, 1);
        // False means not yet secured. Type 45 has no handler, yet it is reported as dropped
        // before TLS and not as unknown, so that check comes first.
        table.dispatch(in, r, false);
    }
    EXPECT_EQ(handled, 100);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "netsdk: test message 7 before TLS dropped\nnetsdk: test message 45 before TLS dropped\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(ZkCreate, OwnBackEndIsFreedWithTheInstance)
{
    // Without a configuration the instance makes its own back end, which has a wait function, and
    // must free it too.
    InstancePtr handle(zk_create(nullptr));
    ZKInstance_& in = *ZKInstance_::fromHandle(handle.get());
    EXPECT_TRUE(in.ownConfig);
    ASSERT_NE(in.netConfig.wait, nullptr);
    // Nothing registered: the poll back end has nothing to wait for.
    EXPECT_EQ(zk_wait(handle.get(), 0), ZK_RC_CONNECTION_ERROR);
    // Left open on purpose: the instance is destroyed at the end of the test with a socket still
    // held, so the teardown covers the socket and the back end it uses.
    in.universeSocket = in.makeSocket({nullptr, nullptr, nullptr});
    // Destroying null is allowed and does not affect the instance held by handle.
    EXPECT_EQ(zk_destroy(nullptr), ZK_RC_SUCCESS);
}
