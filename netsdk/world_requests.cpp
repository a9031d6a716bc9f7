// World requests: chat, state, building, streaming, relays, terrain, world
// settings and permissions. Runs on the SDK's thread.
#include "netsdk/internal/Codes.h"
#include "netsdk/internal/Instance.h"

#include <cstring>

using namespace zksdk;

namespace {

// Turns each C call on the world connection into one binary packet, built in a PacketWriter and
// handed to the instance. The values below are the type bytes, written first in a packet to tell
// the requests apart. Requests that complete through a callback first file a transaction, write
// its id right after the type byte and go out by sendTransaction; the others go out by sendToWorld
// and file nothing. Inputs come from the parameters, from the instance's attributes, or from both.
// Checks that can refuse a request run before anything is filed, so a refused call leaves no
// pending record.
constexpr std::uint8_t kConsole = 4;
constexpr std::uint8_t kQueryCell = 6;
constexpr std::uint8_t kSay = 9;
constexpr std::uint8_t kObjectAdd = 10;
constexpr std::uint8_t kObjectChange = 11;
constexpr std::uint8_t kObjectDelete = 12;
constexpr std::uint8_t kStateChange = 14;
constexpr std::uint8_t kObjectClick = 16;
constexpr std::uint8_t kSetting = 20;
constexpr std::uint8_t kTerrainQuery = 26;
constexpr std::uint8_t kTerrainNodeSet = 27;
constexpr std::uint8_t kObjectGet = 29;
constexpr std::uint8_t kAvatarClick = 30;
constexpr std::uint8_t kTeleport = 31;
constexpr std::uint8_t kUrl = 32;
constexpr std::uint8_t kBumpBegin = 33;
constexpr std::uint8_t kBumpEnd = 34;
constexpr std::uint8_t kObjectLoad = 35;
constexpr std::uint8_t kPermissionUser = 40;
constexpr std::uint8_t kPermissionSession = 41;
constexpr std::uint8_t kPermissionsMine = 45;
constexpr std::uint8_t kPermissionsOfUser = 46;
constexpr std::uint8_t kPermissionsAll = 47;

constexpr std::size_t kChatLimit = 256;       // refused from this length on
constexpr std::size_t kUrlLimit = 2048;       // refused above
constexpr std::size_t kMaxObjectData = 65535; // the UInt16 length field
// Size hints for the PacketWriter constructor, not limits. The fields of an object click come to
// 21 bytes (1 + 4 + 3 * 4 + 4), those of a terrain node to 403 (19 of header + 64 * 6), so both
// hints cover their packet.
constexpr std::size_t kObjectClickHint = 23;
constexpr std::size_t kTerrainNodeSetHint = 406;
constexpr std::size_t kUrlHintExtra = 10;
// These match the array sizes 16 and 64 in the public declarations. C passes such arrays as plain
// pointers, so the loops trust the caller to supply that many elements.
constexpr int kTerrainNodes = 16;
constexpr int kTerrainCells = 64;

// Maps a null handle to a null instance, which lets the requests answer ZK_RC_NOT_IN_WORLD instead
// of dereferencing it.
ZKInstance_* from(zk_instance* handle)
{
    return handle ? ZKInstance_::fromHandle(handle) : nullptr;
}

// Tests only that a world socket object exists, not that its connect or TLS handshake has
// finished. Accepts null, so it can take the result of from directly.
bool hasWorld(const ZKInstance_* instance)
{
    return instance && instance->worldSocket;
}

// Counts bytes, not characters, and takes null as 0, so a null string passes the length checks.
std::size_t length(const char* text)
{
    return text ? std::strlen(text) : 0;
}

// For requests without a transaction: the returned code is all the caller gets, since no callback
// is filed.
int send(ZKInstance_& instance, PacketWriter& writer)
{
    return instance.sendToWorld(writer);
}

// The order of the list is the order on the wire. Attributes are stored as double and narrowed
// here, so large values lose precision: 16777217 goes out as 16777216.
void writeFloats(PacketWriter& w, ZKInstance_& instance, std::initializer_list<int> attributes)
{
    for (int n : attributes)
        w.writeFloat(static_cast<float>(instance.getNumber(n)));
}

// Object add (10), change (11) and load (35): the object from the attributes.
int objectWrite(zk_instance* handle, std::uint8_t type, int callback)
{
    // One builder serves three layouts that differ in a few fields, so a change to the order must
    // be checked for each type. The caller fills the ZK_OBJECT_ attributes beforehand.
    ZKInstance_* instance = from(handle);
    if (!hasWorld(instance))
        return ZK_RC_NOT_IN_WORLD;
    const std::string& model = instance->getString(ZK_OBJECT_MODEL);
    const std::string& description = instance->getString(ZK_OBJECT_DESCRIPTION);
    const std::string& action = instance->getString(ZK_OBJECT_ACTION);
    if (model.size() > kMaxStringLength || description.size() > kMaxStringLength || action.size() > kMaxStringLength)
        return ZK_RC_STRING_TOO_LONG;
    // A reference to the instance's own entry, not a copy: the bytes must stay in place until they
    // are written below.
    const DataEntry& data = instance->data[ZK_OBJECT_DATA];
    // Its length field holds 16 bits: a longer block would corrupt the stream.
    if (data.length > kMaxObjectData)
        return ZK_RC_STRING_TOO_LONG;
    // The object number is filed with the record for all three types, but only a change also sends
    // it, as the number of the object to alter.
    const int id = instance->fileObjectTransaction(Connection::World, callback, instance->getInt(ZK_OBJECT_ID));
    PacketWriter w;
    w.writeUInt8(type);
    w.writeInt32(id);
    if (type == kObjectChange)
        w.writeInt32(instance->getInt(ZK_OBJECT_ID));
    // Only the low 8 bits of the type are sent, so 256 would arrive as 0.
    w.writeUInt8(static_cast<std::uint8_t>(instance->getInt(ZK_OBJECT_TYPE)));
    // A load also carries the object's time and owner, taken from the attributes; add and change
    // leave both out.
    if (type == kObjectLoad) {
        w.writeInt32(instance->getInt(ZK_OBJECT_TIME));
        w.writeInt32(instance->getInt(ZK_OBJECT_OWNER));
    }
    writeFloats(
        w, *instance,
        {ZK_OBJECT_X, ZK_OBJECT_Y, ZK_OBJECT_Z, ZK_OBJECT_ROTATION_X, ZK_OBJECT_ROTATION_Y, ZK_OBJECT_ROTATION_Z});
    // The rotation angle has two places: directly after the other rotation values in a load, after
    // the data block in an add or change. Exactly one of the two branches writes it.
    if (type == kObjectLoad)
        writeFloats(w, *instance, {ZK_OBJECT_ROTATION_ANGLE});
    w.writeString(model);
    w.writeString(description);
    w.writeString(action);
    // The length is written even when it is 0, since the reader needs it to find the fields that
    // follow. The cast loses nothing because longer blocks were refused above.
    w.writeUInt16(static_cast<std::uint16_t>(data.length));
    if (data.length > 0)
        w.write(data.bytes.get(), data.length);
    if (type != kObjectLoad)
        writeFloats(w, *instance, {ZK_OBJECT_ROTATION_ANGLE});
    // The position goes out a second time in full double precision, after the float copy written
    // earlier, which keeps the digits that the narrowing drops.
    w.writeDouble(instance->getNumber(ZK_OBJECT_X));
    w.writeDouble(instance->getNumber(ZK_OBJECT_Y));
    w.writeDouble(instance->getNumber(ZK_OBJECT_Z));
    // The id must be the one filed and written into the packet, as it ties the request to its
    // record.
    return instance->sendTransaction(Connection::World, id, w);
}

// Begin and end share this layout and differ only in the type byte. The unsigned casts keep the
// bit pattern, so -1 is sent as 4294967295.
int bump(zk_instance* handle, std::uint8_t type, int object_id, int session)
{
    ZKInstance_* instance = from(handle);
    if (!hasWorld(instance))
        return ZK_RC_NOT_IN_WORLD;
    PacketWriter w;
    w.writeUInt8(type);
    w.writeUInt32(static_cast<std::uint32_t>(object_id));
    w.writeUInt32(static_cast<std::uint32_t>(session));
    return send(*instance, w);
}

// A null user leaves the user field out of the packet altogether, rather than sending a zero. The
// pointer is read before the function returns, so it may point to a caller's parameter.
int permissionsGet(zk_instance* handle, std::uint8_t type, int callback, const int* user)
{
    ZKInstance_* instance = from(handle);
    if (!instance)
        return ZK_RC_NOT_IN_WORLD;
    const int id = instance->fileTransaction(Connection::World, callback);
    PacketWriter w;
    w.writeUInt8(type);
    w.writeInt32(id);
    if (user)
        w.writeInt32(*user);
    return instance->sendTransaction(Connection::World, id, w);
}

} // namespace

// Both permission setters: message 40 (by user) or 41 (by session).
int zksdk_world_permission_set(zk_instance* handle, const char* name, int who, int enable, int type, int callback)
{
    // The meaning of who follows from type: a user number for message 40, a session for 41. The
    // caller must pass the callback that belongs to the same type, because nothing here checks the
    // pair.
    ZKInstance_* instance = from(handle);
    if (!instance)
        return ZK_RC_NOT_IN_WORLD;
    if (length(name) > kMaxStringLength)
        return ZK_RC_STRING_TOO_LONG;
    const int id = instance->fileTransaction(Connection::World, callback);
    PacketWriter w;
    w.writeUInt8(static_cast<std::uint8_t>(type));
    w.writeInt32(id);
    // Any non-zero enable counts as on; the caller's number itself is never sent.
    w.writeUInt8(enable ? kPermissionOn : kPermissionOff);
    w.writeString(name);
    w.writeInt32(who);
    return instance->sendTransaction(Connection::World, id, w);
}

extern "C" {

// Writes no message of its own: leaving is done by closing the connection. Without a world socket
// it reports ZK_RC_NOT_IN_WORLD.
int zk_leave(zk_instance* handle)
{
    ZKInstance_* instance = from(handle);
    if (!hasWorld(instance))
        return ZK_RC_NOT_IN_WORLD;
    instance->closeWorldConnection();
    return ZK_RC_SUCCESS;
}

int zk_say(zk_instance* handle, const char* message)
{
    ZKInstance_* instance = from(handle);
    if (!instance)
        return ZK_RC_NOT_IN_WORLD;
    // The limit is exclusive: 255 bytes pass, 256 are refused.
    if (length(message) >= kChatLimit)
        return ZK_RC_STRING_TOO_LONG;
    PacketWriter w;
    w.writeUInt8(kSay);
    w.writeString(message);
    return send(*instance, w);
}

int zk_console_message(zk_instance* handle, int session, const char* name, const char* message, int effects, int red,
                       int green, int blue)
{
    // Checks only the handle, so without a world connection the result is whatever sendToWorld
    // returns.
    ZKInstance_* instance = from(handle);
    if (!instance)
        return ZK_RC_NOT_IN_WORLD;
    if (length(message) >= kChatLimit || length(name) >= kChatLimit)
        return ZK_RC_STRING_TOO_LONG;
    PacketWriter w;
    w.writeUInt8(kConsole);
    w.writeInt32(session);
    w.writeString(name);
    w.writeString(message);
    // The list gives the wire order, one byte each. Values outside 0 to 255 wrap: a red of 300 is
    // sent as 44.
    for (int v : {effects, red, green, blue})
        w.writeUInt8(static_cast<std::uint8_t>(v));
    return send(*instance, w);
}

int zk_state_change(zk_instance* handle)
{
    ZKInstance_* instance = from(handle);
    if (!instance)
        return ZK_RC_NOT_IN_WORLD;
    PacketWriter w;
    w.writeUInt8(kStateChange);
    // Sends the ZK_MY_ attributes as they stand, so the caller sets them before the call. Yaw goes
    // before pitch.
    writeFloats(w, *instance, {ZK_MY_X, ZK_MY_Y, ZK_MY_Z, ZK_MY_YAW, ZK_MY_PITCH});
    w.writeInt32(instance->getInt(ZK_MY_TYPE));
    return send(*instance, w);
}

int zk_object_add(zk_instance* handle)
{
    return objectWrite(handle, kObjectAdd, ZK_CALLBACK_OBJECT_ADD);
}

int zk_object_change(zk_instance* handle)
{
    return objectWrite(handle, kObjectChange, ZK_CALLBACK_OBJECT_CHANGE);
}

int zk_object_load(zk_instance* handle)
{
    return objectWrite(handle, kObjectLoad, ZK_CALLBACK_OBJECT_LOAD);
}

// Takes the object from the parameter and does not read ZK_OBJECT_ID. The number is both filed
// with the record and sent.
int zk_object_delete(zk_instance* handle, int object_id)
{
    ZKInstance_* instance = from(handle);
    if (!hasWorld(instance))
        return ZK_RC_NOT_IN_WORLD;
    const int id = instance->fileObjectTransaction(Connection::World, ZK_CALLBACK_OBJECT_DELETE, object_id);
    PacketWriter w;
    w.writeUInt8(kObjectDelete);
    w.writeInt32(id);
    w.writeInt32(object_id);
    return instance->sendTransaction(Connection::World, id, w);
}

int zk_object_get(zk_instance* handle, int object_id)
{
    ZKInstance_* instance = from(handle);
    if (!hasWorld(instance))
        return ZK_RC_NOT_IN_WORLD;
    // Unlike a delete, the record is filed without the object number, which travels only in the
    // packet.
    const int id = instance->fileTransaction(Connection::World, ZK_CALLBACK_OBJECT_GET);
    PacketWriter w;
    w.writeUInt8(kObjectGet);
    w.writeInt32(id);
    w.writeInt32(object_id);
    return instance->sendTransaction(Connection::World, id, w);
}

// Files no transaction, so no callback is tied to this query.
int zk_query_cell_revision(zk_instance* handle, int cell_x, int cell_z, int revision)
{
    ZKInstance_* instance = from(handle);
    if (!hasWorld(instance))
        return ZK_RC_NOT_IN_WORLD;
    PacketWriter w;
    w.writeUInt8(kQueryCell);
    w.writeInt32(cell_x);
    w.writeInt32(cell_z);
    w.writeInt32(revision);
    return send(*instance, w);
}

int zk_query_cell(zk_instance* handle, int cell_x, int cell_z)
{
    return zk_query_cell_revision(handle, cell_x, cell_z, 0);
}

int zk_object_click(zk_instance* handle, int object_id, int session, float hit_x, float hit_y, float hit_z)
{
    ZKInstance_* instance = from(handle);
    if (!hasWorld(instance))
        return ZK_RC_NOT_IN_WORLD;
    PacketWriter w(kObjectClickHint);
    w.writeUInt8(kObjectClick);
    w.writeInt32(object_id);
    w.writeFloat(hit_x);
    w.writeFloat(hit_y);
    w.writeFloat(hit_z);
    w.writeInt32(session);
    return send(*instance, w);
}

int zk_object_bump_begin(zk_instance* handle, int object_id, int session)
{
    return bump(handle, kBumpBegin, object_id, session);
}

int zk_object_bump_end(zk_instance* handle, int object_id, int session)
{
    return bump(handle, kBumpEnd, object_id, session);
}

int zk_avatar_click(zk_instance* handle, int session)
{
    // The hit point comes from the ZK_CLICK_HIT_ attributes, whereas zk_object_click takes it as
    // parameters; set them before the call.
    ZKInstance_* instance = from(handle);
    if (!hasWorld(instance))
        return ZK_RC_NOT_IN_WORLD;
    PacketWriter w;
    w.writeUInt8(kAvatarClick);
    w.writeInt32(session);
    writeFloats(w, *instance, {ZK_CLICK_HIT_X, ZK_CLICK_HIT_Y, ZK_CLICK_HIT_Z});
    return send(*instance, w);
}

int zk_teleport_avatar(zk_instance* handle, int session, const char* world, float x, float y, float z, float yaw,
                       float pitch)
{
    ZKInstance_* instance = from(handle);
    if (!hasWorld(instance))
        return ZK_RC_NOT_IN_WORLD;
    PacketWriter w;
    w.writeUInt8(kTeleport);
    w.writeInt32(session);
    w.writeString(world);
    for (float v : {x, y, z, yaw, pitch})
        w.writeFloat(v);
    return send(*instance, w);
}

int zk_url_send(zk_instance* handle, int session, const char* url, int target)
{
    ZKInstance_* instance = from(handle);
    if (!hasWorld(instance))
        return ZK_RC_NOT_IN_WORLD;
    // Measured once and used for the limit, the size hint and the write, so the three agree. A URL
    // of exactly 2048 bytes still passes.
    const std::size_t n = length(url);
    if (n > kUrlLimit)
        return ZK_RC_STRING_TOO_LONG;
    PacketWriter w(n + kUrlHintExtra);
    w.writeUInt8(kUrl);
    w.writeInt32(session);
    w.writeUInt8(static_cast<std::uint8_t>(target));
    // A null url is replaced by an empty string, which matches the length of 0 measured for it.
    w.writeLongString(url ? url : "", n);
    return send(*instance, w);
}

int zk_terrain_query(zk_instance* handle, int tile_x, int tile_z, const int revisions[16])
{
    ZKInstance_* instance = from(handle);
    if (!hasWorld(instance))
        return ZK_RC_NOT_IN_WORLD;
    const int id = instance->fileTransaction(Connection::World, ZK_CALLBACK_TERRAIN_QUERY);
    PacketWriter w;
    w.writeUInt8(kTerrainQuery);
    w.writeInt32(id);
    w.writeInt32(tile_x);
    w.writeInt32(tile_z);
    // All sixteen revisions are always sent; a null array stands for sixteen zeros.
    for (int i = 0; i < kTerrainNodes; ++i)
        w.writeInt32(revisions ? revisions[i] : 0);
    return instance->sendTransaction(Connection::World, id, w);
}

int zk_terrain_node_set(zk_instance* handle, int tile_x, int tile_z, int node_x, int node_z,
                        const zk_terrain_cell_t cells[64])
{
    ZKInstance_* instance = from(handle);
    if (!hasWorld(instance))
        return ZK_RC_NOT_IN_WORLD;
    const int id = instance->fileTransaction(Connection::World, ZK_CALLBACK_TERRAIN_NODE_SET);
    PacketWriter w(kTerrainNodeSetHint);
    w.writeUInt8(kTerrainNodeSet);
    w.writeInt32(id);
    w.writeInt32(tile_x);
    w.writeInt32(tile_z);
    // Node numbers are cut to one byte each, while the tile numbers keep 32 bits.
    w.writeUInt8(static_cast<std::uint8_t>(node_x));
    w.writeUInt8(static_cast<std::uint8_t>(node_z));
    w.writeInt32(kZeroField);
    // A null array sends 64 cells of height 0 and flags 0. Each cell takes 6 bytes on the wire
    // against 8 in the struct, because reserved is not sent; the array therefore cannot be copied
    // out as one block.
    for (int i = 0; i < kTerrainCells; ++i) {
        w.writeFloat(cells ? cells[i].height : 0.0f);
        w.writeUInt16(cells ? cells[i].flags : 0);
    }
    return instance->sendTransaction(Connection::World, id, w);
}

int zk_world_setting_set(zk_instance* handle, const char* name, const char* value, int session)
{
    ZKInstance_* instance = from(handle);
    if (!instance)
        return ZK_RC_NOT_IN_WORLD;
    // Name and value are each held to 255 bytes, checked before the transaction is filed.
    if (length(name) >= kChatLimit || length(value) >= kChatLimit)
        return ZK_RC_STRING_TOO_LONG;
    const int id = instance->fileTransaction(Connection::World, ZK_CALLBACK_WORLD_SETTING_SET);
    PacketWriter w;
    w.writeUInt8(kSetting);
    w.writeInt32(id);
    w.writeInt32(session);
    w.writeString(name);
    w.writeString(value);
    return instance->sendTransaction(Connection::World, id, w);
}

int zk_world_permission_user_set(zk_instance* handle, const char* permission, int user_id, int enable)
{
    return zksdk_world_permission_set(handle, permission, user_id, enable, kPermissionUser,
                                      ZK_CALLBACK_WORLD_PERMISSION_USER_SET);
}

int zk_world_permission_session_set(zk_instance* handle, const char* permission, int session, int enable)
{
    return zksdk_world_permission_set(handle, permission, session, enable, kPermissionSession,
                                      ZK_CALLBACK_WORLD_PERMISSION_SESSION_SET);
}

int zk_world_permissions_get_my(zk_instance* handle)
{
    return permissionsGet(handle, kPermissionsMine, ZK_CALLBACK_WORLD_PERMISSIONS_GET_MY, nullptr);
}

int zk_world_permissions_get_by_user(zk_instance* handle, int user_id)
{
    // The address of the parameter is enough here, as permissionsGet reads it during the call.
    return permissionsGet(handle, kPermissionsOfUser, ZK_CALLBACK_WORLD_PERMISSIONS_GET_BY_USER, &user_id);
}

int zk_world_permissions_get_all(zk_instance* handle)
{
    return permissionsGet(handle, kPermissionsAll, ZK_CALLBACK_WORLD_PERMISSIONS_GET_ALL, nullptr);
}

} // extern "C"
