// The SDK instance behind the C handle: attribute stores, handler tables,
// transaction records, queued replies of blocking calls, the two connections.
// Everything here runs on the SDK's thread.
//
// How the universe and world message code (universe_*.cpp, world_*.cpp) plugs in:
// - a socket: makeSocket(ConnectionHandlers{connected, disconnected, message}),
//   stored in universeSocket / worldSocket, connected with connectSocket();
//   `message` is typically a function that calls MessageTable::dispatch on a
//   table of that connection (MessageTable.h), filled once per process;
// - TLS: socket->startTls(completion, universeChain().c_str(), universeChain().size() + 1);
// - sending: sendToUniverse / sendToWorld (or socket->Send for the frames
//   sent before the connection is ready: 39 and the world login);
// - transactions: id = fileTransaction(...); write the id; sendTransaction(...);
//   on message 17: takeTransaction(...), read further fields, map the result,
//   callCallback(record->callbackId, code, record->reference);
// - connect / login / enter: discardResponses(type) before the request,
//   completeBlocking(callback, type, result) to finish it, waitForResponse()
//   when no callback is registered.
#pragma once

#include "netsdk/internal/Codes.h"
#include "netsdk/internal/Packet.h"
#include "netsdk/internal/Socket.h"
#include "netsdk/zksdk.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

// Completes the opaque C handle.
struct zk_instance {};

namespace zksdk {

constexpr int kIntAttributes = ZK_INT_ATTRIBUTE_COUNT;
constexpr int kNumericAttributes = ZK_FLOAT_ATTRIBUTE_COUNT;
constexpr int kStringAttributes = ZK_STRING_ATTRIBUTE_COUNT;
constexpr int kDataAttributes = ZK_DATA_ATTRIBUTE_COUNT;
constexpr int kEvents = ZK_EVENT_COUNT;
constexpr int kCallbacks = ZK_CALLBACK_COUNT;

// Types of queued replies for the blocking calls, and their limits.
constexpr int kResponseConnectUniverse = -1;
constexpr int kResponseLogin = 1;
constexpr int kResponseEnter = 2;
constexpr int kConnectWaitSeconds = 15;
constexpr int kLoginWaitSeconds = 10;
constexpr int kEnterWaitSeconds = 20;
constexpr int kWaitStepMilliseconds = 100;

// The transaction reply message, on both connections.
constexpr std::uint8_t kMessageTransactionReply = 17;

struct DataEntry {
    std::uint64_t length = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint64_t capacity = 0; // of bytes; kept, so that each message need not allocate
    // Null bytes leave the entry empty (and without bytes) whatever the length.
    void set(const void* data, std::uint64_t count);
};

struct CallbackInfo {
    CallbackInfo(int transaction, int callback, int ref)
        : transactionId(transaction), callbackId(callback), reference(ref)
    {
    }
    virtual ~CallbackInfo() = default;
    int transactionId;
    int callbackId;
    int reference;
};

struct ObjectCallbackInfo : CallbackInfo {
    ObjectCallbackInfo(int transaction, int callback, int ref, int object)
        : CallbackInfo(transaction, callback, ref), objectId(object)
    {
    }
    int objectId;
};

struct Response {
    Response(int t, int i, int r) : type(t), id(i), result(r) {}
    virtual ~Response() = default;
    int type;
    int id;
    int result;
};

enum class Connection { Universe, World };

// Connect, login and enter while they wait for their answer. A reply of the
// universe is taken only while a request of its kind waits for it, so a
// reply nobody asked for completes nothing. On the callback path each also
// has the time limit of its blocking form, checked on the sockets' timers
// (universe_connection.cpp): a server that stays silent would otherwise leave
// them waiting for ever.
enum PendingKind { kPendingConnect, kPendingLogin, kPendingEnter, kPendingKinds };

struct PendingRequest {
    bool active = false;       // sent and not completed yet
    std::int64_t deadline = 0; // monotonic seconds; 0: no time limit running (blocking calls)
    int repliesDue = 0;        // replies the universe still owes (login, enter)
    int lateReplies = 0;       // replies of requests that timed out, dropped when they come
};

using TransactionMap = std::map<int, std::unique_ptr<CallbackInfo>>;

class ZKInstance_ : public zk_instance {
public:
    // Null config: the instance makes and owns a poll back end.
    explicit ZKInstance_(const zk_net_config* config);
    ~ZKInstance_();
    ZKInstance_(const ZKInstance_&) = delete;
    ZKInstance_& operator=(const ZKInstance_&) = delete;

    static ZKInstance_* fromHandle(zk_instance* handle) { return static_cast<ZKInstance_*>(handle); }
    zk_instance* handle() { return this; }

    // ---- Events and callbacks ----
    // Sets ZK_CURRENT_EVENT and calls the handler when one is registered.
    void callEvent(int event);
    // Sets ZK_CURRENT_CALLBACK and calls the handler; false when none is registered.
    bool callCallback(int callback, int result, int reference);
    // Completion of a blocking-capable request (connect 13/-1, login 10/1,
    // enter 11/2): the callback with reference 0 when registered, else a
    // queued reply of that type for the waiting request.
    void completeBlocking(int callback, int responseType, int result);

    // ---- Transactions ----
    std::uint32_t getNextUniverseTransactionID() { return nextUniverseTransactionId++; }
    std::uint32_t getNextWorldTransactionID() { return nextWorldTransactionId++; }
    TransactionMap& transactions(Connection which)
    {
        return which == Connection::Universe ? universeTransactions : worldTransactions;
    }
    // Files a record under the next id of that connection, with the current
    // ZK_REFERENCE_NUMBER; returns the id to put into the message.
    int fileTransaction(Connection which, int callback);
    int fileObjectTransaction(Connection which, int callback, int objectId);
    // Sends a message that carries transaction id; when the send fails the
    // record is dropped again (it could never be answered) and the send's
    // result returned.
    int sendTransaction(Connection which, int transactionId, PacketWriter& writer);
    // Takes the record of a transaction reply out of its map. An unknown id
    // prints "Unknown transaction ID %d with result %d\n" and gives null.
    std::unique_ptr<CallbackInfo> takeTransaction(Connection which, int transactionId, std::uint8_t rawResult);

    // ---- Blocking waits ----
    // Drops queued replies of this type; call before starting a blocking
    // request, so that a reply left over from an earlier one is not taken.
    void discardResponses(int type);
    // Runs zk_wait in 100 ms steps until a reply of (type, id) is queued (0,
    // *result set), the limit passes (16), or the wait fails (its code).
    int waitForResponse(int type, int id, int seconds, int* result);
    int runWait(int milliseconds); // zk_wait

    // ---- Connections ----
    // Direct or (ZK_PROXY_TYPE 1) through the proxy; returns the back end's result.
    int connectSocket(Socket& socket, const char* host, int port);
    std::unique_ptr<Socket> makeSocket(const ConnectionHandlers& handlers);
    // 17 without a ready universe connection, 4 when the frame is too long, else 0.
    int sendToUniverse(PacketWriter& writer);
    // 8 without a ready world connection, 4 when the frame is too long, else 0.
    int sendToWorld(PacketWriter& writer);
    // Completes an enter (world connection code).
    void sendEnterResult(int result);
    // Closes the world connection (leave, another enter, a connect that is
    // given up). The records of the requests sent over it go too: nothing
    // can answer them any more, and each left world would otherwise keep
    // its unanswered ones for the instance's life.
    void closeWorldConnection();
    // The same for the universe connection, which takes the world's along.
    void closeConnections();

    // ---- Connect, login and enter while they wait ----
    // A request was sent: it now waits for its answer (login and enter for a
    // universe reply); with a callback, its time limit starts.
    void startPending(PendingKind kind, bool blocking, int seconds);
    // The request is being completed: it waits no longer.
    void finishPending(PendingKind kind);
    // A universe reply to login or enter came: false when no request waits
    // for it, or it answers one that already timed out (drop it).
    bool takeReply(PendingKind kind);
    // Gives up a login or enter that ran out of time; returns the result to
    // complete it with (ZK_RC_TIMEOUT, or ZK_RC_TLS_ERROR for a TLS world that
    // never finished its handshake).
    int abandonPending(PendingKind kind);
    // Completes requests whose deadline passed, once.
    void checkPending();
    // Puts the earliest deadline on the sockets' timers.
    void armPending();

    // Pinned chains for startTls: pass c_str() and size() + 1 (the NUL counts).
    const std::string& universeChain() const { return universeChain_; }
    const std::string& worldChain() const { return worldChain_; }
    int setUniverseChain(const char* pem) { return setChain(universeChain_, pem, false); }
    int setWorldChain(const char* pem) { return setChain(worldChain_, pem, true); }

    // Why the universe connect failed, in words (zk_connect_error).
    std::string connectError;

    // ---- Attribute helpers for message code (numbers are in range) ----
    void setInt(int n, std::int32_t value) { ints[n] = value; }
    std::int32_t getInt(int n) const { return ints[n]; }
    void setNumber(int n, double value) { numbers[n] = value; }
    double getNumber(int n) const { return numbers[n]; }
    void setString(int n, std::string value) { strings[n] = std::move(value); }
    const std::string& getString(int n) const { return strings[n]; }
    // Reads a String field into attribute n in the attribute's own storage
    // (no allocation once it is large enough); a missing field empties it.
    void readString(int n, PacketReader& r)
    {
        if (!r.readString(&strings[n]))
            strings[n].clear();
    }
    // Empties attribute n and keeps its storage for the next message.
    void clearString(int n) { strings[n].clear(); }
    void setData(int n, const void* bytes, std::uint64_t length) { data[n].set(bytes, length); }

    // Members, in the order of the design.
    std::unique_ptr<Socket> universeSocket;
    std::unique_ptr<Socket> worldSocket;
    std::array<zk_event_handler, kEvents> eventHandlers{};
    std::array<zk_callback_handler, kCallbacks> callbackHandlers{};
    std::array<std::int32_t, kIntAttributes> ints{};
    std::array<double, kNumericAttributes> numbers{};
    std::array<std::string, kStringAttributes> strings;
    std::array<DataEntry, kDataAttributes> data;
    std::uint32_t nextWorldTransactionId = 0;
    std::uint32_t nextUniverseTransactionId = 0;
    std::deque<std::unique_ptr<Response>> queuedReplies;
    TransactionMap worldTransactions;
    TransactionMap universeTransactions;
    void* userData = nullptr;
    bool inWait = false;
    std::array<std::uint8_t, kSessionTokenSize> sessionToken{};
    zk_net_config netConfig{};
    bool ownConfig = false;
    bool universeReady = false;
    bool worldReady = false;
    // The world connection being entered: TLS by the universe's word, and
    // whether its world login was sent and waits for the reply.
    bool worldTls = false;
    bool worldLoginDue = false;
    // The world connection's enter completed with success: only such a
    // connection can be lost; one closed before that failed its enter.
    bool worldEntered = false;
    std::array<PendingRequest, kPendingKinds> pending{};

private:
    int setChain(std::string& chain, const char* pem, bool world);

    std::string universeChain_;
    std::string worldChain_;
};

} // namespace zksdk
