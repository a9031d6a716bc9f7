// World connection: optional TLS, world login, completion of an enter, and
// every message the world sends. Runs on the SDK's thread.
#include "netsdk/world_connection.h"

#include "netsdk/internal/Codes.h"
#include "netsdk/internal/FieldReaders.h"
#include "netsdk/internal/Instance.h"
#include "netsdk/internal/MessageTable.h"
#include "netsdk/internal/SdkLog.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace zksdk {

namespace {

constexpr std::uint8_t kLogin = 1;
constexpr std::uint8_t kCellEnd = 6;
constexpr std::uint8_t kObject = 7;
constexpr std::uint8_t kChat = 9;
constexpr std::uint8_t kObjectChange = 11;
constexpr std::uint8_t kObjectDelete = 12;
constexpr std::uint8_t kAvatarAdd = 13;
constexpr std::uint8_t kAvatarChange = 14;
constexpr std::uint8_t kAvatarDelete = 15;
constexpr std::uint8_t kObjectClick = 16;
constexpr std::uint8_t kSetting = 20;
constexpr std::uint8_t kSettingsDone = 25;
constexpr std::uint8_t kTerrain = 26;
constexpr std::uint8_t kAvatarClick = 30;
constexpr std::uint8_t kTeleport = 31;
constexpr std::uint8_t kUrl = 32;
constexpr std::uint8_t kBumpBegin = 33;
constexpr std::uint8_t kBumpEnd = 34;
constexpr std::uint8_t kTerrainChanged = 36;
constexpr std::uint8_t kPermissions = 44;

constexpr std::size_t kTlsRequestHint = 1;
constexpr std::size_t kAvatarClickMinimum = 8;
constexpr int kNodesPerSide = 4;
constexpr int kCellsPerNode = 64;

ZKInstance_& instanceOf(void* user)
{
    return *static_cast<ZKInstance_*>(user);
}

// Readers that leave the attribute as it was when the field is missing
// (objects, avatars, clicks).
void keepInt(ZKInstance_& instance, PacketReader& r, int n)
{
    std::int32_t v;
    if (r.readInt32(&v))
        instance.setInt(n, v);
}

void keepFloat(ZKInstance_& instance, PacketReader& r, int n)
{
    double v;
    if (r.readFloat(&v))
        instance.setNumber(n, v);
}

void keepDouble(ZKInstance_& instance, PacketReader& r, int n)
{
    double v;
    if (r.readDouble(&v))
        instance.setNumber(n, v);
}

void setDataFromLongString(ZKInstance_& instance, PacketReader& r)
{
    // A missing field leaves the data empty, not absent.
    static constexpr char kNone[1] = {};
    std::string_view data(kNone, 0);
    r.readLongString(&data);
    instance.setData(ZK_OBJECT_DATA, data.data(), data.size());
}

void sendWorldLogin(ZKInstance_& instance, Socket& socket)
{
    PacketWriter writer;
    writer.writeUInt8(kLogin);
    writer.write(instance.sessionToken.data(), instance.sessionToken.size());
    writer.writeString(instance.getString(ZK_APPLICATION_NAME));
    writer.writeString(instance.getString(ZK_APPLICATION_VERSION));
    socket.Send(writer);
    instance.worldLoginDue = true;
}

void worldHandshakeFinished(Socket* socket, void* user, int error)
{
    ZKInstance_& instance = instanceOf(user);
    if (socket != instance.worldSocket.get())
        return;
    if (error != 0) {
        instance.sendEnterResult(ZK_RC_TLS_ERROR);
        return;
    }
    sendWorldLogin(instance, *socket);
}

// The instance whose world socket's connect just succeeded; null for a
// stale socket, and for a failed connect, which answers the entry.
ZKInstance_* connectedWorld(Socket* socket, void* user, int result)
{
    ZKInstance_& instance = instanceOf(user);
    if (socket != instance.worldSocket.get())
        return nullptr;
    if (result != 0) {
        instance.setInt(ZK_DISCONNECT_REASON, result);
        instance.sendEnterResult(ZK_RC_CONNECTION_ERROR);
        return nullptr;
    }
    return &instance;
}

void handleWorldConnectedTls(Socket* socket, void* user, int result)
{
    if (!connectedWorld(socket, user, result))
        return;
    PacketWriter writer(kTlsRequestHint);
    writer.writeUInt8(kMessageStartTls);
    socket->Send(writer);
}

void handleWorldConnectedPlain(Socket* socket, void* user, int result)
{
    ZKInstance_* instance = connectedWorld(socket, user, result);
    if (!instance)
        return;
    // A plain world takes requests from the TCP connect on.
    instance->worldReady = true;
    sendWorldLogin(*instance, *socket);
}

void handleWorldDisconnected(Socket* socket, void* user, int reason)
{
    ZKInstance_& instance = instanceOf(user);
    if (socket != instance.worldSocket.get())
        return;
    // Nothing answers the requests sent over the lost connection.
    instance.worldTransactions.clear();
    instance.setInt(ZK_DISCONNECT_REASON, reason);
    // Closed before the enter completed (TLS, world login): the enter fails,
    // and that is all, as it is after a refusal; a world connection is lost
    // only once it was entered.
    if (!instance.worldEntered) {
        instance.sendEnterResult(ZK_RC_CONNECTION_ERROR);
        return;
    }
    instance.callEvent(ZK_EVENT_WORLD_DISCONNECT);
}

// ---- Messages from the world ----

void onLoginReply(ZKInstance_& instance, PacketReader& r)
{
    // Only the answer to our world login completes the enter, and only once.
    if (!instance.worldLoginDue) {
        sdkLog(ZK_LOG_WARNING, "netsdk: world login reply nobody asked for dropped\n");
        return;
    }
    instance.worldLoginDue = false;
    // A reply without its byte is no acceptance.
    std::uint8_t refused = 0;
    const bool accepted = r.readUInt8(&refused) && refused == kAccepted;
    instance.sendEnterResult(accepted ? ZK_RC_SUCCESS : ZK_RC_WORLD_LOGIN_REFUSED);
}

void onCellEnd(ZKInstance_& instance, PacketReader& r)
{
    instance.setInt(ZK_CELL_X, int32Or0(r));
    instance.setInt(ZK_CELL_Z, int32Or0(r));
    instance.setInt(ZK_CELL_REVISION, int32Or0(r));
    instance.setInt(ZK_CELL_STATUS, uint8Or0(r));
    instance.callEvent(ZK_EVENT_CELL_END);
}

void clearObjectTexts(ZKInstance_& instance)
{
    instance.clearString(ZK_OBJECT_MODEL);
    instance.clearString(ZK_OBJECT_ACTION);
    instance.clearString(ZK_OBJECT_DESCRIPTION);
}

void readObject(ZKInstance_& instance, PacketReader& r)
{
    keepInt(instance, r, ZK_OBJECT_ID);
    instance.readString(ZK_OBJECT_MODEL, r);
    instance.readString(ZK_OBJECT_ACTION, r);
    instance.readString(ZK_OBJECT_DESCRIPTION, r);
    for (int n :
         {ZK_OBJECT_X, ZK_OBJECT_Y, ZK_OBJECT_Z, ZK_OBJECT_ROTATION_X, ZK_OBJECT_ROTATION_Y, ZK_OBJECT_ROTATION_Z})
        keepFloat(instance, r, n);
    keepInt(instance, r, ZK_OBJECT_OWNER);
    keepInt(instance, r, ZK_OBJECT_TIME);
    instance.setInt(ZK_OBJECT_TYPE, uint8Or0(r));
    setDataFromLongString(instance, r);
    keepFloat(instance, r, ZK_OBJECT_ROTATION_ANGLE);
    instance.setInt(ZK_AVATAR_SESSION, 0);
    keepInt(instance, r, ZK_AVATAR_SESSION);
    keepDouble(instance, r, ZK_OBJECT_X);
    keepDouble(instance, r, ZK_OBJECT_Y);
    keepDouble(instance, r, ZK_OBJECT_Z);
}

void onObject(ZKInstance_& instance, PacketReader& r)
{
    readObject(instance, r);
    instance.callEvent(ZK_EVENT_OBJECT);
    clearObjectTexts(instance);
}

void onObjectChange(ZKInstance_& instance, PacketReader& r)
{
    readObject(instance, r);
    instance.callEvent(ZK_EVENT_OBJECT_CHANGE);
    clearObjectTexts(instance);
}

void onChat(ZKInstance_& instance, PacketReader& r)
{
    instance.readString(ZK_AVATAR_NAME, r);
    instance.readString(ZK_CHAT_MESSAGE, r);
    instance.setInt(ZK_AVATAR_SESSION, int32Or0(r));
    const std::uint8_t type = uint8Or0(r);
    instance.setInt(ZK_CHAT_TYPE, type);
    if (type == kChatTypeConsole) {
        instance.setInt(ZK_CHAT_EFFECTS, uint8Or0(r));
        instance.setInt(ZK_CHAT_COLOR_RED, uint8Or0(r));
        instance.setInt(ZK_CHAT_COLOR_GREEN, uint8Or0(r));
        instance.setInt(ZK_CHAT_COLOR_BLUE, uint8Or0(r));
    }
    instance.callEvent(ZK_EVENT_CHAT);
    instance.clearString(ZK_AVATAR_NAME);
    instance.clearString(ZK_CHAT_MESSAGE);
}

void onObjectDelete(ZKInstance_& instance, PacketReader& r)
{
    instance.setInt(ZK_AVATAR_SESSION, 0);
    instance.setInt(ZK_OBJECT_ID, 0);
    keepInt(instance, r, ZK_OBJECT_ID);
    keepInt(instance, r, ZK_AVATAR_SESSION);
    instance.callEvent(ZK_EVENT_OBJECT_DELETE);
}

void readAvatarPlace(ZKInstance_& instance, PacketReader& r)
{
    keepInt(instance, r, ZK_AVATAR_SESSION);
    for (int n : {ZK_AVATAR_X, ZK_AVATAR_Y, ZK_AVATAR_Z, ZK_AVATAR_YAW, ZK_AVATAR_PITCH})
        keepFloat(instance, r, n);
    keepInt(instance, r, ZK_AVATAR_TYPE);
    instance.readString(ZK_AVATAR_NAME, r);
}

void onAvatarAdd(ZKInstance_& instance, PacketReader& r)
{
    readAvatarPlace(instance, r);
    // Never the user id of another event: the client numbers names by it.
    instance.setInt(ZK_USER_ID, 0);
    keepInt(instance, r, ZK_USER_ID);
    instance.readString(ZK_AVATAR_INFO_1, r);
    instance.readString(ZK_AVATAR_INFO_2, r);
    instance.callEvent(ZK_EVENT_AVATAR_ADD);
    instance.clearString(ZK_AVATAR_NAME);
    instance.clearString(ZK_AVATAR_INFO_1);
    instance.clearString(ZK_AVATAR_INFO_2);
}

void onAvatarChange(ZKInstance_& instance, PacketReader& r)
{
    readAvatarPlace(instance, r);
    instance.callEvent(ZK_EVENT_AVATAR_CHANGE);
    instance.clearString(ZK_AVATAR_NAME);
}

void onAvatarDelete(ZKInstance_& instance, PacketReader& r)
{
    keepInt(instance, r, ZK_AVATAR_SESSION);
    instance.readString(ZK_AVATAR_NAME, r);
    instance.callEvent(ZK_EVENT_AVATAR_DELETE);
    instance.clearString(ZK_AVATAR_NAME);
}

void onObjectClick(ZKInstance_& instance, PacketReader& r)
{
    keepInt(instance, r, ZK_AVATAR_SESSION);
    instance.readString(ZK_AVATAR_NAME, r);
    keepInt(instance, r, ZK_OBJECT_ID);
    for (int n : {ZK_CLICK_HIT_X, ZK_CLICK_HIT_Y, ZK_CLICK_HIT_Z})
        keepFloat(instance, r, n);
    instance.callEvent(ZK_EVENT_OBJECT_CLICK);
}

void readObjectGet(ZKInstance_& instance, PacketReader& r)
{
    keepInt(instance, r, ZK_OBJECT_ID);
    const std::uint8_t type = uint8Or0(r);
    for (int n : {ZK_OBJECT_X, ZK_OBJECT_Y, ZK_OBJECT_Z, ZK_OBJECT_ROTATION_X, ZK_OBJECT_ROTATION_Y,
                  ZK_OBJECT_ROTATION_Z, ZK_OBJECT_ROTATION_ANGLE})
        keepFloat(instance, r, n);
    keepInt(instance, r, ZK_OBJECT_OWNER);
    keepInt(instance, r, ZK_OBJECT_TIME);
    instance.readString(ZK_OBJECT_MODEL, r);
    instance.readString(ZK_OBJECT_ACTION, r);
    instance.readString(ZK_OBJECT_DESCRIPTION, r);
    setDataFromLongString(instance, r);
    keepDouble(instance, r, ZK_OBJECT_X);
    keepDouble(instance, r, ZK_OBJECT_Y);
    keepDouble(instance, r, ZK_OBJECT_Z);
    instance.setInt(ZK_OBJECT_TYPE, type);
}

void onTransactionReply(ZKInstance_& instance, PacketReader& r)
{
    const std::int32_t id = int32Or0(r);
    const std::uint8_t raw = uint8Or0(r);
    std::unique_ptr<CallbackInfo> record = instance.takeTransaction(Connection::World, id, raw);
    if (!record)
        return;
    int result = raw;
    switch (record->callbackId) {
    case ZK_CALLBACK_OBJECT_ADD:
        instance.setInt(ZK_OBJECT_ID, int32Or0(r));
        result = kObjectResults(raw);
        break;
    case ZK_CALLBACK_OBJECT_CHANGE:
    case ZK_CALLBACK_OBJECT_DELETE: {
        const auto* object = dynamic_cast<const ObjectCallbackInfo*>(record.get());
        instance.setInt(ZK_OBJECT_ID, object ? object->objectId : 0);
        result = kObjectResults(raw);
        break;
    }
    case ZK_CALLBACK_OBJECT_GET:
        if (raw == kAccepted)
            readObjectGet(instance, r);
        result = kObjectGetResults(raw);
        break;
    case ZK_CALLBACK_OBJECT_LOAD:
        instance.setInt(ZK_OBJECT_ID, int32Or0(r));
        result = kObjectLoadResults(raw);
        break;
    case ZK_CALLBACK_WORLD_PERMISSION_USER_SET:
    case ZK_CALLBACK_WORLD_PERMISSION_SESSION_SET:
    case ZK_CALLBACK_WORLD_SETTING_SET:
        result = kSettingResults(raw);
        break;
    case ZK_CALLBACK_WORLD_PERMISSIONS_GET_MY:
    case ZK_CALLBACK_WORLD_PERMISSIONS_GET_BY_USER:
    case ZK_CALLBACK_WORLD_PERMISSIONS_GET_ALL:
        result = kPermissionListResults(raw);
        break;
    default:
        break; // terrain and others: the byte as it came
    }
    instance.callCallback(record->callbackId, result, record->reference);
}

void onSetting(ZKInstance_& instance, PacketReader& r)
{
    instance.readString(ZK_WORLD_SETTING_KEY, r);
    instance.readString(ZK_WORLD_SETTING_VALUE, r);
    instance.callEvent(ZK_EVENT_WORLD_SETTING);
    instance.clearString(ZK_WORLD_SETTING_KEY);
    instance.clearString(ZK_WORLD_SETTING_VALUE);
}

void onSettingsDone(ZKInstance_& instance, PacketReader&)
{
    instance.callEvent(ZK_EVENT_WORLD_SETTINGS_CHANGED);
}

void onTerrain(ZKInstance_& instance, PacketReader& r)
{
    const std::int32_t id = int32Or0(r);
    int32Or0(r); // not used
    const std::int32_t tileX = int32Or0(r);
    const std::int32_t tileZ = int32Or0(r);
    std::array<zk_terrain_cell_t, kCellsPerNode> cells;
    std::memset(cells.data(), 0, sizeof cells); // once per message: the spare bytes stay zero
    for (int nodeZ = 0; nodeZ < kNodesPerSide; ++nodeZ) {
        for (int nodeX = 0; nodeX < kNodesPerSide; ++nodeX) {
            std::int32_t revision = kNoRevision;
            r.readInt32(&revision);
            if (revision < 0)
                continue;
            for (zk_terrain_cell_t& cell : cells) {
                r.readFloat(&cell.height);
                r.readUInt16(&cell.flags);
            }
            instance.setInt(ZK_TERRAIN_TILE_X, tileX);
            instance.setInt(ZK_TERRAIN_TILE_Z, tileZ);
            instance.setInt(ZK_TERRAIN_NODE_X, nodeX);
            instance.setInt(ZK_TERRAIN_NODE_Z, nodeZ);
            instance.setInt(ZK_TERRAIN_NODE_REVISION, revision);
            instance.setData(ZK_TERRAIN_NODE_DATA, cells.data(), sizeof cells);
            instance.callEvent(ZK_EVENT_TERRAIN_NODE);
        }
    }
    // This message completes the query; an unknown id is not reported.
    auto it = instance.worldTransactions.find(id);
    if (it == instance.worldTransactions.end())
        return;
    // The answered tile, also when it brought no node.
    instance.setInt(ZK_TERRAIN_TILE_X, tileX);
    instance.setInt(ZK_TERRAIN_TILE_Z, tileZ);
    std::unique_ptr<CallbackInfo> record = std::move(it->second);
    instance.worldTransactions.erase(it);
    instance.callCallback(record->callbackId, ZK_RC_SUCCESS, record->reference);
}

void onKeepAlive(ZKInstance_&, PacketReader&) {}

void onAvatarClick(ZKInstance_& instance, PacketReader& r)
{
    if (r.getRemainingBytes() < kAvatarClickMinimum)
        return;
    keepInt(instance, r, ZK_AVATAR_SESSION);
    keepInt(instance, r, ZK_CLICKED_SESSION);
    for (int n : {ZK_CLICK_HIT_X, ZK_CLICK_HIT_Y, ZK_CLICK_HIT_Z})
        keepFloat(instance, r, n);
    instance.callEvent(ZK_EVENT_AVATAR_CLICK);
}

void onTeleport(ZKInstance_& instance, PacketReader& r)
{
    instance.setInt(ZK_AVATAR_SESSION, int32Or0(r));
    instance.readString(ZK_TELEPORT_WORLD, r);
    for (int n : {ZK_TELEPORT_X, ZK_TELEPORT_Y, ZK_TELEPORT_Z, ZK_TELEPORT_YAW, ZK_TELEPORT_PITCH})
        instance.setNumber(n, floatOr0(r));
    instance.callEvent(ZK_EVENT_TELEPORT);
}

void onUrl(ZKInstance_& instance, PacketReader& r)
{
    std::int32_t session;
    std::uint8_t target;
    std::string url;
    if (!r.readInt32(&session) || !r.readUInt8(&target) || !r.readLongString(&url))
        return;
    instance.setInt(ZK_URL_TARGET, target);
    instance.setInt(ZK_AVATAR_SESSION, session);
    instance.setString(ZK_URL, std::move(url));
    instance.callEvent(ZK_EVENT_URL);
    instance.clearString(ZK_URL);
}

void onBump(ZKInstance_& instance, PacketReader& r, int event)
{
    // Raised only when both fields came, like the other short relays.
    std::int32_t session, object;
    if (!r.readInt32(&session) || !r.readInt32(&object))
        return;
    instance.setInt(ZK_AVATAR_SESSION, session);
    instance.setInt(ZK_OBJECT_ID, object);
    instance.callEvent(event);
}

void onBumpBegin(ZKInstance_& instance, PacketReader& r)
{
    onBump(instance, r, ZK_EVENT_OBJECT_BUMP_BEGIN);
}

void onBumpEnd(ZKInstance_& instance, PacketReader& r)
{
    onBump(instance, r, ZK_EVENT_OBJECT_BUMP_END);
}

void onTerrainChanged(ZKInstance_& instance, PacketReader& r)
{
    std::int32_t tileX, tileZ;
    std::uint8_t nodeX, nodeZ;
    if (!r.readInt32(&tileX) || !r.readInt32(&tileZ) || !r.readUInt8(&nodeX) || !r.readUInt8(&nodeZ))
        return;
    instance.setInt(ZK_TERRAIN_TILE_X, tileX);
    instance.setInt(ZK_TERRAIN_TILE_Z, tileZ);
    instance.setInt(ZK_TERRAIN_NODE_X, nodeX);
    instance.setInt(ZK_TERRAIN_NODE_Z, nodeZ);
    instance.callEvent(ZK_EVENT_TERRAIN_NODE_CHANGED);
}

void onTlsGoAhead(ZKInstance_& instance, PacketReader& r)
{
    Socket* socket = instance.worldSocket.get();
    // Only in answer to our request, once: a plain world never asked, and a
    // second go-ahead must not restart TLS.
    if (!socket || !instance.worldTls || socket->tlsState() != Socket::kTlsPlain)
        return;
    if (uint8Or0(r) != kAccepted) {
        // Refused: the connection is given up, so nothing that comes on it in
        // clear can complete the enter after all.
        socket->abandonTls();
        instance.sendEnterResult(ZK_RC_TLS_ERROR);
        return;
    }
    const std::string& chain = instance.worldChain();
    if (socket->startTls(worldHandshakeFinished, chain.c_str(), chain.size() + 1) != 0)
        instance.sendEnterResult(ZK_RC_TLS_ERROR);
}

void onPermissions(ZKInstance_& instance, PacketReader& r)
{
    int32Or0(r); // not used
    const std::uint8_t count = uint8Or0(r);
    for (int i = 0; i < count; ++i) {
        // An entry cut short ends the list: no event for fields that never came.
        std::int32_t user;
        std::string name;
        if (!r.readInt32(&user) || !r.readString(&name))
            return;
        instance.setInt(ZK_PERMISSION_USER_ID, user);
        instance.setString(ZK_PERMISSION_NAME, std::move(name));
        instance.callEvent(ZK_EVENT_PERMISSION);
    }
}

const MessageTable& worldTable()
{
    static const MessageTable table = [] {
        MessageTable t("world");
        t.set(kLogin, onLoginReply);
        t.set(kCellEnd, onCellEnd);
        t.set(kObject, onObject);
        t.set(kChat, onChat);
        t.set(kObjectChange, onObjectChange);
        t.set(kObjectDelete, onObjectDelete);
        t.set(kAvatarAdd, onAvatarAdd);
        t.set(kAvatarChange, onAvatarChange);
        t.set(kAvatarDelete, onAvatarDelete);
        t.set(kObjectClick, onObjectClick);
        t.set(kMessageTransactionReply, onTransactionReply);
        t.set(kSetting, onSetting);
        t.set(kSettingsDone, onSettingsDone);
        t.set(kTerrain, onTerrain);
        t.set(kMessageKeepAlive, onKeepAlive, BeforeTls::Accepted);
        t.set(kAvatarClick, onAvatarClick);
        t.set(kTeleport, onTeleport);
        t.set(kUrl, onUrl);
        t.set(kBumpBegin, onBumpBegin);
        t.set(kBumpEnd, onBumpEnd);
        t.set(kTerrainChanged, onTerrainChanged);
        t.set(kMessageStartTls, onTlsGoAhead, BeforeTls::Accepted);
        t.set(kPermissions, onPermissions);
        return t;
    }();
    return table;
}

} // namespace

void HandleWorldData(void* user, PacketReader& reader)
{
    ZKInstance_& instance = instanceOf(user);
    // A world the universe named as a TLS world is secured only once its
    // handshake has finished; a plain world never is, and is taken as it is.
    const Socket* socket = instance.worldSocket.get();
    const bool secured = !instance.worldTls || (socket && socket->tlsState() == Socket::kTlsEstablished);
    worldTable().dispatch(instance, reader, secured);
}

void startWorldConnection(ZKInstance_& instance, const std::string& host, int port, bool tls)
{
    static const ConnectionHandlers tlsHandlers = {handleWorldConnectedTls, handleWorldDisconnected, HandleWorldData};
    static const ConnectionHandlers plainHandlers = {handleWorldConnectedPlain, handleWorldDisconnected,
                                                     HandleWorldData};
    // Replacing the socket closes one an earlier enter may have opened, so two
    // overlapping enters never leave two world connections feeding events.
    instance.closeWorldConnection();
    instance.worldTls = tls;
    instance.worldLoginDue = false;
    instance.worldSocket = instance.makeSocket(tls ? tlsHandlers : plainHandlers);
    const int rc = instance.connectSocket(*instance.worldSocket, host.c_str(), port);
    // -2 means under way, as for the universe connect.
    if (rc != 0 && rc != kBackendPending) {
        instance.worldSocket.reset();
        instance.setInt(ZK_DISCONNECT_REASON, rc);
        instance.sendEnterResult(ZK_RC_CONNECTION_ERROR);
        return;
    }
    instance.armPending(); // the enter's time limit now runs on this socket too
}

void ZKInstance_::sendEnterResult(int result)
{
    // Completed once: whatever comes after (a second login reply, a loss
    // after a refusal) finds no enter waiting.
    if (!pending[kPendingEnter].active)
        return;
    // A refused or failed enter leaves no world to send to (a plain world is
    // ready from its connect on, so this matters there).
    worldReady = result == ZK_RC_SUCCESS;
    worldEntered = worldReady;
    worldLoginDue = false;
    finishPending(kPendingEnter);
    completeBlocking(ZK_CALLBACK_ENTER, kResponseEnter, result);
}

} // namespace zksdk
