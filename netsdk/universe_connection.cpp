// Universe connection: connect, TLS upgrade, login, enter, and every message
// the universe sends. Runs on the SDK's thread.
#include "netsdk/internal/Clock.h"
#include "netsdk/internal/Codes.h"
#include "netsdk/internal/FieldReaders.h"
#include "netsdk/internal/Instance.h"
#include "netsdk/internal/MessageTable.h"
#include "netsdk/internal/SdkLog.h"
#include "netsdk/world_connection.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace zksdk {

namespace {

// Universe message types (both directions use the same numbers here).
constexpr std::uint8_t kLogin = 1;
constexpr std::uint8_t kEnter = 2;
constexpr std::uint8_t kWorldList = 3;
constexpr std::uint8_t kUserAttributes = 18;
constexpr std::uint8_t kFriend = 21;
constexpr std::uint8_t kJoinRequest = 37;
constexpr std::uint8_t kInvitation = 42;

constexpr std::size_t kTlsRequestHint = 1;

ZKInstance_& instanceOf(void* user)
{
    return *static_cast<ZKInstance_*>(user);
}

// Why a connect failed, in words, from the back end's value (empty when
// it does not say).
std::string connectFailureText(int why)
{
    if (why == kConnectNotFound)
        return "Host not found";
    if (why > 0)
        return std::generic_category().message(why);
    return {};
}

// Why the TLS handshake of a socket failed, in words.
std::string tlsFailureText(const Socket& socket)
{
    if (socket.tlsError() != Socket::kTlsErrorVerify)
        return "TLS handshake failed";
    const std::string& problem = socket.tlsVerifyProblem();
    return problem.empty() ? "Certificate check failed" : "Certificate check failed: " + problem;
}

void completeConnect(ZKInstance_& instance, int result)
{
    // Completed once: a failure reported twice, or a late completion of an
    // abandoned attempt, must not complete it again.
    if (!instance.pending[kPendingConnect].active)
        return;
    instance.finishPending(kPendingConnect);
    instance.completeBlocking(ZK_CALLBACK_CONNECT_UNIVERSE, kResponseConnectUniverse, result);
}

void universeHandshakeFinished(Socket* socket, void* user, int error)
{
    ZKInstance_& instance = instanceOf(user);
    if (socket != instance.universeSocket.get())
        return;
    if (error == 0)
        instance.universeReady = true; // set before the completion, which may send at once
    else if (instance.pending[kPendingConnect].active)
        instance.connectError = tlsFailureText(*socket);
    completeConnect(instance, error == 0 ? ZK_RC_SUCCESS : ZK_RC_TLS_ERROR);
}

void handleUniverseConnected(Socket* socket, void* user, int result)
{
    ZKInstance_& instance = instanceOf(user);
    if (socket != instance.universeSocket.get())
        return;
    if (result != 0) {
        instance.setInt(ZK_DISCONNECT_REASON, result);
        instance.connectError = connectFailureText(socket->connectFailure());
        completeConnect(instance, ZK_RC_CONNECTION_ERROR);
        return;
    }
    PacketWriter writer(kTlsRequestHint);
    writer.writeUInt8(kMessageStartTls);
    socket->Send(writer);
}

void handleUniverseDisconnected(Socket* socket, void* user, int reason)
{
    ZKInstance_& instance = instanceOf(user);
    if (socket != instance.universeSocket.get())
        return;
    instance.setInt(ZK_DISCONNECT_REASON, reason);
    // Lost after the TCP connect but before TLS finished: the connect fails,
    // and that is all; a connection is lost only once it was made.
    if (instance.pending[kPendingConnect].active) {
        instance.connectError = "The server closed the connection";
        completeConnect(instance, ZK_RC_CONNECTION_ERROR);
        return;
    }
    instance.callEvent(ZK_EVENT_UNIVERSE_DISCONNECT);
    if (socket != instance.universeSocket.get())
        return; // the event handler started over
    // A login or enter waiting for this connection's reply will not get it.
    PendingRequest& login = instance.pending[kPendingLogin];
    if (login.active && login.repliesDue > 0) {
        login.repliesDue = 0;
        instance.finishPending(kPendingLogin);
        instance.completeBlocking(ZK_CALLBACK_LOGIN, kResponseLogin, ZK_RC_CONNECTION_ERROR);
    }
    PendingRequest& enter = instance.pending[kPendingEnter];
    if (enter.active && enter.repliesDue > 0) {
        enter.repliesDue = 0;
        instance.sendEnterResult(ZK_RC_CONNECTION_ERROR);
    }
}

// How each kind of waiting request completes.
struct PendingCompletion {
    int callback;
    int responseType;
};
constexpr PendingCompletion kPendingCompletions[kPendingKinds] = {
    {ZK_CALLBACK_CONNECT_UNIVERSE, kResponseConnectUniverse},
    {ZK_CALLBACK_LOGIN, kResponseLogin},
    {ZK_CALLBACK_ENTER, kResponseEnter},
};

void deadlineReached(Socket*, void* user)
{
    instanceOf(user).checkPending();
}

// ---- Messages from the universe ----

void onLoginReply(ZKInstance_& instance, PacketReader& r)
{
    if (!instance.takeReply(kPendingLogin))
        return;
    // Another login still waits for its own reply (it keeps its time limit).
    if (instance.pending[kPendingLogin].repliesDue == 0)
        instance.finishPending(kPendingLogin);
    const std::uint8_t status = uint8Or0(r);
    // The user id is stored whatever the status says.
    instance.setInt(ZK_MY_USER_ID, int32Or0(r));
    if (status == kLoginOk)
        instance.readString(ZK_START_WORLD, r);
    instance.completeBlocking(ZK_CALLBACK_LOGIN, kResponseLogin, kLoginResults(status));
}

void onEnterReply(ZKInstance_& instance, PacketReader& r)
{
    // A reply nobody waits for, or one of an enter that timed out, opens no
    // world connection; nor does one of an enter that a later one replaced.
    if (!instance.takeReply(kPendingEnter) || instance.pending[kPendingEnter].repliesDue > 0)
        return;
    if (uint8Or0(r) != kAccepted) {
        instance.sendEnterResult(ZK_RC_ENTER_REFUSED);
        return;
    }
    instance.sessionToken.fill(0);
    r.read(instance.sessionToken.data(), kSessionTokenSize);
    std::uint8_t address[kIpv4AddressSize] = {};
    r.read(address, sizeof address);
    std::uint16_t port = kDefaultWorldPort;
    r.readUInt16(&port);
    std::string host = stringOrEmpty(r);
    const std::uint8_t flags = uint8Or0(r);
    instance.setInt(ZK_WORLD_ENTER_VALUE, int32Or0(r));
    if (host.empty()) {
        char dotted[16];
        std::snprintf(dotted, sizeof dotted, "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
        host = dotted;
    }
    startWorldConnection(instance, host, port, (flags & kWorldFlagTls) != 0);
}

void onWorldListEntry(ZKInstance_& instance, PacketReader& r)
{
    instance.setInt(ZK_WORLD_STATE, uint8Or0(r));
    instance.readString(ZK_WORLD_NAME, r);
    instance.setInt(ZK_WORLD_USERS, int32Or0(r));
    instance.callEvent(ZK_EVENT_WORLD_LIST);
}

void onTransactionReply(ZKInstance_& instance, PacketReader& r)
{
    const std::int32_t id = int32Or0(r);
    const std::uint8_t raw = uint8Or0(r);
    std::unique_ptr<CallbackInfo> record = instance.takeTransaction(Connection::Universe, id, raw);
    if (!record)
        return;
    const int plain = kUniverseTransactionResults(raw);
    switch (record->callbackId) {
    case ZK_CALLBACK_FRIENDS_GET:
    case ZK_CALLBACK_FRIEND_ADD:
    case ZK_CALLBACK_WORLD_LIST:
        instance.callCallback(record->callbackId, plain, record->reference);
        break;
    case ZK_CALLBACK_FRIEND_DELETE: {
        const std::int32_t friendId = int32Or0(r);
        instance.setInt(ZK_FRIEND_USER_ID, friendId);
        instance.setInt(ZK_FRIEND_ID, friendId);
        instance.callCallback(record->callbackId, plain, record->reference);
        break;
    }
    case ZK_CALLBACK_JOIN:
        if (raw == kAccepted) {
            instance.setNumber(ZK_JOIN_X, doubleOr0(r));
            instance.setNumber(ZK_JOIN_Y, doubleOr0(r));
            instance.setNumber(ZK_JOIN_Z, doubleOr0(r));
            instance.setNumber(ZK_JOIN_YAW, floatOr0(r));
            instance.setNumber(ZK_JOIN_PITCH, floatOr0(r));
            instance.readString(ZK_JOIN_WORLD, r);
        } else {
            for (int n : {ZK_JOIN_X, ZK_JOIN_Y, ZK_JOIN_Z, ZK_JOIN_YAW, ZK_JOIN_PITCH})
                instance.setNumber(n, 0);
            instance.clearString(ZK_JOIN_WORLD);
        }
        instance.readString(ZK_JOIN_NAME, r);
        instance.callCallback(record->callbackId, kJoinResults(raw), record->reference);
        break;
    case ZK_CALLBACK_INVITE:
        instance.readString(ZK_INVITE_NAME, r);
        instance.callCallback(record->callbackId, kInviteResults(raw), record->reference);
        break;
    default:
        break; // no callback: the record is only removed
    }
}

void onUserAttributes(ZKInstance_& instance, PacketReader& r)
{
    instance.setInt(ZK_USER_ID, int32Or0(r));
    instance.setInt(ZK_USER_REGISTRATION_TIME, int32Or0(r));
    instance.setInt(ZK_USER_ONLINE_TIME, int32Or0(r));
    instance.setInt(ZK_USER_LAST_LOGIN, int32Or0(r));
    instance.readString(ZK_USER_NAME, r);
    instance.readString(ZK_USER_EMAIL, r);
    instance.callEvent(ZK_EVENT_USER_ATTRIBUTES);
}

void onFriend(ZKInstance_& instance, PacketReader& r)
{
    instance.setInt(ZK_FRIEND_ID, int32Or0(r));
    instance.setInt(ZK_FRIEND_USER_ID, int32Or0(r));
    instance.readString(ZK_FRIEND_NAME, r);
    uint8Or0(r); // not used
    instance.setInt(ZK_FRIEND_ONLINE, uint8Or0(r));
    instance.callEvent(ZK_EVENT_FRIEND);
}

void onKeepAlive(ZKInstance_&, PacketReader&) {}

void onJoinRequest(ZKInstance_& instance, PacketReader& r)
{
    std::int32_t joinId, userId;
    std::string name;
    if (!r.readInt32(&joinId) || !r.readInt32(&userId) || !r.readString(&name))
        return;
    instance.setInt(ZK_JOIN_ID, joinId);
    instance.setInt(ZK_USER_ID, userId);
    instance.setString(ZK_JOIN_NAME, std::move(name));
    instance.callEvent(ZK_EVENT_JOIN);
}

void onTlsGoAhead(ZKInstance_& instance, PacketReader&)
{
    Socket* socket = instance.universeSocket.get();
    // Only once, on a plain connection: a second go-ahead must not restart TLS.
    if (!socket || socket->tlsState() != Socket::kTlsPlain || !instance.pending[kPendingConnect].active)
        return;
    const std::string& chain = instance.universeChain();
    if (socket->startTls(universeHandshakeFinished, chain.c_str(), chain.size() + 1) != 0) {
        instance.connectError = tlsFailureText(*socket);
        completeConnect(instance, ZK_RC_TLS_ERROR);
    }
}

void onInvitation(ZKInstance_& instance, PacketReader& r)
{
    instance.setInt(ZK_INVITE_ID, int32Or0(r));
    instance.setInt(ZK_INVITE_USER_ID, int32Or0(r));
    instance.setNumber(ZK_INVITE_X, doubleOr0(r));
    instance.setNumber(ZK_INVITE_Y, doubleOr0(r));
    instance.setNumber(ZK_INVITE_Z, doubleOr0(r));
    instance.setNumber(ZK_INVITE_YAW, floatOr0(r));
    instance.setNumber(ZK_INVITE_PITCH, floatOr0(r));
    instance.readString(ZK_INVITE_WORLD, r);
    instance.readString(ZK_INVITE_NAME, r);
    instance.callEvent(ZK_EVENT_INVITE);
}

const MessageTable& universeTable()
{
    static const MessageTable table = [] {
        MessageTable t("universe");
        t.set(kLogin, onLoginReply);
        t.set(kEnter, onEnterReply);
        t.set(kWorldList, onWorldListEntry);
        t.set(kMessageTransactionReply, onTransactionReply);
        t.set(kUserAttributes, onUserAttributes);
        t.set(kFriend, onFriend);
        t.set(kMessageKeepAlive, onKeepAlive, BeforeTls::Accepted);
        t.set(kJoinRequest, onJoinRequest);
        t.set(kMessageStartTls, onTlsGoAhead, BeforeTls::Accepted);
        t.set(kInvitation, onInvitation);
        return t;
    }();
    return table;
}

} // namespace

void HandleUniverseData(void* user, PacketReader& reader)
{
    ZKInstance_& instance = instanceOf(user);
    // Universe ready means the TLS handshake has finished.
    universeTable().dispatch(instance, reader, instance.universeReady);
}

void ZKInstance_::startPending(PendingKind kind, bool blocking, int seconds)
{
    PendingRequest& p = pending[kind];
    p.active = true;
    if (kind != kPendingConnect)
        ++p.repliesDue;
    if (!blocking) {
        p.deadline = monotonicSeconds() + seconds;
        armPending();
    }
}

void ZKInstance_::finishPending(PendingKind kind)
{
    PendingRequest& p = pending[kind];
    p.active = false;
    if (p.deadline == 0)
        return;
    p.deadline = 0;
    armPending();
}

bool ZKInstance_::takeReply(PendingKind kind)
{
    PendingRequest& p = pending[kind];
    if (p.lateReplies > 0) {
        --p.lateReplies; // answers a request that already timed out
        return false;
    }
    if (p.repliesDue == 0) {
        sdkLog(ZK_LOG_WARNING, "netsdk: %s reply nobody asked for dropped\n",
               kind == kPendingLogin ? "login" : "enter");
        return false;
    }
    --p.repliesDue;
    return true;
}

int ZKInstance_::abandonPending(PendingKind kind)
{
    PendingRequest& p = pending[kind];
    p.active = false;
    p.deadline = 0;
    int result = ZK_RC_TIMEOUT;
    if (kind == kPendingConnect) {
        // Drop the attempt, so that nothing of it completes later.
        closeConnections();
    } else if (p.repliesDue > 0) {
        // Still owed by the universe: dropped when it comes.
        p.lateReplies += p.repliesDue;
        p.repliesDue = 0;
    } else if (kind == kPendingEnter) {
        // A world the universe named as a TLS world must finish its handshake.
        if (worldSocket && worldTls && worldSocket->tlsState() != Socket::kTlsEstablished)
            result = ZK_RC_TLS_ERROR;
        closeWorldConnection();
    }
    if (kind == kPendingEnter) {
        worldReady = false;
        worldLoginDue = false;
    }
    armPending();
    return result;
}

void ZKInstance_::armPending()
{
    std::int64_t earliest = 0;
    for (const PendingRequest& p : pending)
        if (p.deadline != 0 && (earliest == 0 || p.deadline < earliest))
            earliest = p.deadline;
    for (Socket* socket : {universeSocket.get(), worldSocket.get()})
        if (socket)
            socket->setDeadline(earliest, deadlineReached);
}

void ZKInstance_::checkPending()
{
    const std::int64_t now = monotonicSeconds();
    // Completions may call back into the SDK; every step reads the state afresh.
    for (int kind = 0; kind < kPendingKinds; ++kind) {
        PendingRequest& p = pending[kind];
        if (p.deadline == 0 || now < p.deadline)
            continue;
        const int result = abandonPending(static_cast<PendingKind>(kind));
        completeBlocking(kPendingCompletions[kind].callback, kPendingCompletions[kind].responseType, result);
    }
    armPending();
}

const ConnectionHandlers universeHandlers = {handleUniverseConnected, handleUniverseDisconnected, HandleUniverseData};

} // namespace zksdk

using namespace zksdk;

namespace {

ZKInstance_* from(zk_instance* handle)
{
    return handle ? ZKInstance_::fromHandle(handle) : nullptr;
}

bool tooLong(const char* text)
{
    return text && std::strlen(text) > kMaxStringLength;
}

// Sends and, when the request's callback is not registered, waits for the
// reply the completion queues instead.
int sendAndMaybeWait(ZKInstance_& instance, PacketWriter& writer, int callback, int responseType, int seconds,
                     PendingKind kind)
{
    const bool blocking = !instance.callbackHandlers[callback];
    if (blocking)
        instance.discardResponses(responseType);
    const int sent = instance.sendToUniverse(writer);
    if (sent != ZK_RC_SUCCESS)
        return sent;
    instance.startPending(kind, blocking, seconds);
    if (!blocking)
        return sent;
    int result = 0;
    const int waited = instance.waitForResponse(responseType, 0, seconds, &result);
    if (waited == ZK_RC_SUCCESS)
        return result;
    // A wait that could not run leaves the request going; one that ran out
    // of time gives it up, so that nothing of it completes later.
    if (waited != ZK_RC_TIMEOUT || !instance.pending[kind].active)
        return waited;
    return instance.abandonPending(kind);
}

} // namespace

extern "C" {

int zk_connect_universe(zk_instance* handle, const char* host, int port)
{
    ZKInstance_* instance = from(handle);
    if (!instance)
        return ZK_RC_CONNECTION_ERROR;
    instance->closeConnections();
    instance->connectError.clear();
    // Nothing of the old connections can answer any more.
    instance->pending = {};
    const bool blocking = !instance->callbackHandlers[ZK_CALLBACK_CONNECT_UNIVERSE];
    if (blocking)
        instance->discardResponses(kResponseConnectUniverse);
    instance->universeSocket = instance->makeSocket(universeHandlers);
    // Waiting before the connect starts: a back end may report its outcome
    // from inside the connect call.
    instance->startPending(kPendingConnect, blocking, kConnectWaitSeconds);
    const int rc = instance->connectSocket(*instance->universeSocket, host ? host : "", port);
    if (rc != 0 && rc != kBackendPending) {
        // Reported by this return alone: the back end does not also notify.
        instance->finishPending(kPendingConnect);
        instance->setInt(ZK_DISCONNECT_REASON, rc);
        instance->connectError = connectFailureText(instance->universeSocket->connectFailure());
        return ZK_RC_CONNECTION_ERROR;
    }
    if (!blocking)
        return ZK_RC_SUCCESS;
    int result = 0;
    const int waited = instance->waitForResponse(kResponseConnectUniverse, 0, kConnectWaitSeconds, &result);
    if (waited == ZK_RC_TIMEOUT && instance->pending[kPendingConnect].active)
        instance->abandonPending(kPendingConnect);
    return waited != ZK_RC_SUCCESS ? waited : result;
}

int zk_login(zk_instance* handle, const char* name, const char* password, const char* avatar)
{
    ZKInstance_* instance = from(handle);
    if (!instance)
        return ZK_RC_NOT_IN_UNIVERSE;
    if (tooLong(name) || tooLong(password) || tooLong(avatar))
        return ZK_RC_STRING_TOO_LONG;
    PacketWriter writer;
    writer.writeUInt8(kLogin);
    writer.writeUInt8(kLoginLeadingByte);
    writer.writeString(name);
    writer.writeString(password);
    writer.writeString(avatar);
    writer.writeString(instance->getString(ZK_APPLICATION_NAME));
    writer.writeString(instance->getString(ZK_APPLICATION_VERSION));
    return sendAndMaybeWait(*instance, writer, ZK_CALLBACK_LOGIN, kResponseLogin, kLoginWaitSeconds, kPendingLogin);
}

int zk_enter(zk_instance* handle, const char* world)
{
    ZKInstance_* instance = from(handle);
    if (!instance)
        return ZK_RC_NOT_IN_UNIVERSE;
    instance->worldReady = false;
    if (tooLong(world))
        return ZK_RC_STRING_TOO_LONG;
    instance->closeWorldConnection();
    PacketWriter writer;
    writer.writeUInt8(kEnter);
    writer.writeString(world);
    return sendAndMaybeWait(*instance, writer, ZK_CALLBACK_ENTER, kResponseEnter, kEnterWaitSeconds, kPendingEnter);
}

} // extern "C"
