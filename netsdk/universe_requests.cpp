// Universe requests other than connect, login and enter: world list, user
// attributes, friends, join and invitation. Runs on the SDK's thread.
#include "netsdk/internal/Codes.h"
#include "netsdk/internal/Instance.h"

using namespace zksdk;

namespace {

// Turns C API calls into packets on the universe connection. Apart from the unimplemented lookup
// by name, an entry point resolves its handle, rejects a null one with ZK_RC_NOT_IN_UNIVERSE, and
// then takes one of two paths. Requests with a result to report go through transaction(), which
// files a callback record and puts its id in the packet so the reply can be matched. The attribute
// query and the answers to joins and invites file no record and return whatever sendToUniverse
// returns.
constexpr std::uint8_t kWorldList = 3;
constexpr std::uint8_t kUserAttributes = 18;
constexpr std::uint8_t kFriends = 21;
constexpr std::uint8_t kAddFriend = 22;
constexpr std::uint8_t kDeleteFriend = 24;
constexpr std::uint8_t kJoin = 37;
constexpr std::uint8_t kJoinAnswer = 38;
constexpr std::uint8_t kInvite = 42;
constexpr std::uint8_t kInviteAnswer = 43;

constexpr std::size_t kSmallRequestHint = 7;
constexpr std::size_t kJoinHint = 12;

ZKInstance_* from(zk_instance* handle)
{
    // A null handle passes through as null, so callers can leave the null test to the check that
    // follows.
    return handle ? ZKInstance_::fromHandle(handle) : nullptr;
}

bool hasUniverse(const ZKInstance_* instance)
{
    // Tests only that the socket object exists, not that a connect or login on it has finished.
    return instance && instance->universeSocket;
}

// A request answered by message 17: files its record, then sends.
template <typename Fill>
int transaction(ZKInstance_& instance, int callback, std::uint8_t type, std::size_t hint, Fill fill)
{
    // The id has to exist before the body is built, because fill writes it into the packet.
    const int id = instance.fileTransaction(Connection::Universe, callback);
    PacketWriter writer(hint);
    writer.writeUInt8(type);
    // Fill runs before this function returns, so the callers' lambdas may capture their arguments
    // by reference. It also decides where the id goes, since that differs between messages.
    fill(writer, id);
    return instance.sendTransaction(Connection::Universe, id, writer);
}

void writePlace(PacketWriter& writer, double x, double y, double z, float yaw, float pitch)
{
    // Field order and widths are part of the message: three doubles, then two floats. Join
    // acceptance and invite share this layout, and both write the world name after it.
    writer.writeDouble(x);
    writer.writeDouble(y);
    writer.writeDouble(z);
    writer.writeFloat(yaw);
    writer.writeFloat(pitch);
}

} // namespace

extern "C" {

int zk_world_list(zk_instance* handle, int argument)
{
    ZKInstance_* instance = from(handle);
    if (!hasUniverse(instance))
        return ZK_RC_NOT_IN_UNIVERSE;
    return transaction(*instance, ZK_CALLBACK_WORLD_LIST, kWorldList, kSmallRequestHint, [&](PacketWriter& w, int id) {
        // The argument comes before the id here; the other transactions in these requests write
        // the id first.
        w.writeInt32(argument);
        w.writeInt32(id);
    });
}

int zk_user_attributes_by_id(zk_instance* handle, int user_id)
{
    ZKInstance_* instance = from(handle);
    if (!hasUniverse(instance))
        return ZK_RC_NOT_IN_UNIVERSE;
    PacketWriter writer(kSmallRequestHint);
    writer.writeUInt8(kUserAttributes);
    // No transaction id is sent, so the user id is the only field after the type.
    writer.writeInt32(user_id);
    return instance->sendToUniverse(writer);
}

int zk_user_attributes_by_name(zk_instance*, const char*)
{
    // Neither parameter is looked at, so even a null handle gets this code.
    return ZK_RC_NOT_IMPLEMENTED;
}

int zk_friends_get(zk_instance* handle)
{
    ZKInstance_* instance = from(handle);
    if (!hasUniverse(instance))
        return ZK_RC_NOT_IN_UNIVERSE;
    return transaction(*instance, ZK_CALLBACK_FRIENDS_GET, kFriends, kSmallRequestHint,
                       [](PacketWriter& w, int id) { w.writeInt32(id); });
}

int zk_friend_add_by_name(zk_instance* handle, const char* name)
{
    ZKInstance_* instance = from(handle);
    if (!hasUniverse(instance))
        return ZK_RC_NOT_IN_UNIVERSE;
    // The name has no fixed length, hence the default hint instead of the small one.
    return transaction(*instance, ZK_CALLBACK_FRIEND_ADD, kAddFriend, kDefaultWriterHint, [&](PacketWriter& w, int id) {
        w.writeInt32(id);
        w.writeString(name);
    });
}

int zk_friend_delete(zk_instance* handle, int friend_id)
{
    ZKInstance_* instance = from(handle);
    if (!hasUniverse(instance))
        return ZK_RC_NOT_IN_UNIVERSE;
    return transaction(*instance, ZK_CALLBACK_FRIEND_DELETE, kDeleteFriend, kSmallRequestHint,
                       [&](PacketWriter& w, int id) {
                           w.writeInt32(id);
                           w.writeInt32(friend_id);
                       });
}

int zk_join(zk_instance* handle, int user_id)
{
    ZKInstance_* instance = from(handle);
    if (!hasUniverse(instance))
        return ZK_RC_NOT_IN_UNIVERSE;
    return transaction(*instance, ZK_CALLBACK_JOIN, kJoin, kJoinHint, [&](PacketWriter& w, int id) {
        w.writeInt32(id);
        // The cast keeps the bits and changes only the type: -1 goes out as 4294967295.
        w.writeUInt32(static_cast<std::uint32_t>(user_id));
    });
}

int zk_join_accept(zk_instance* handle, int join_id, const char* world, double x, double y, double z, float yaw,
                   float pitch)
{
    ZKInstance_* instance = from(handle);
    if (!hasUniverse(instance))
        return ZK_RC_NOT_IN_UNIVERSE;
    PacketWriter writer;
    writer.writeUInt8(kJoinAnswer);
    // The caller's join_id is sent back as given; it names the join being answered and is not a
    // transaction id from this side.
    writer.writeInt32(join_id);
    writer.writeUInt8(kAnswerAccept);
    // Place and world follow only an accepting byte; zk_join_decline sends the same message type
    // and stops after that byte.
    writePlace(writer, x, y, z, yaw, pitch);
    writer.writeString(world);
    return instance->sendToUniverse(writer);
}

int zk_join_decline(zk_instance* handle, int join_id)
{
    ZKInstance_* instance = from(handle);
    if (!hasUniverse(instance))
        return ZK_RC_NOT_IN_UNIVERSE;
    PacketWriter writer(kSmallRequestHint);
    writer.writeUInt8(kJoinAnswer);
    writer.writeInt32(join_id);
    writer.writeUInt8(kAnswerDecline);
    return instance->sendToUniverse(writer);
}

int zk_invite(zk_instance* handle, int user_id, const char* world, double x, double y, double z, float yaw, float pitch)
{
    ZKInstance_* instance = from(handle);
    if (!instance)
        return ZK_RC_NOT_IN_UNIVERSE;
    return transaction(*instance, ZK_CALLBACK_INVITE, kInvite, kDefaultWriterHint, [&](PacketWriter& w, int id) {
        w.writeInt32(id);
        w.writeInt32(user_id);
        // The destination travels with the invitation itself, which is why accepting one later
        // sends no place or world.
        writePlace(w, x, y, z, yaw, pitch);
        w.writeString(world);
    });
}

static int inviteAnswer(zk_instance* handle, int invite_id, std::uint8_t accept)
{
    ZKInstance_* instance = from(handle);
    if (!instance)
        return ZK_RC_NOT_IN_UNIVERSE;
    PacketWriter writer(kSmallRequestHint);
    writer.writeUInt8(kInviteAnswer);
    writer.writeInt32(invite_id);
    // This byte is the only difference between accepting and declining an invitation.
    writer.writeUInt8(accept);
    return instance->sendToUniverse(writer);
}

int zk_invite_accept(zk_instance* handle, int invite_id)
{
    return inviteAnswer(handle, invite_id, kAnswerAccept);
}

int zk_invite_decline(zk_instance* handle, int invite_id)
{
    return inviteAnswer(handle, invite_id, kAnswerDecline);
}

} // extern "C"
