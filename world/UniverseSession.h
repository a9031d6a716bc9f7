#pragma once
// What a world session asks of the universe session that made it, as the
// narrow interfaces the world reaches it through: the teleports that object
// actions request, the lock around network requests made off the event
// path, and the other users' avatars the network reports. The universe
// session implements IUniverseSession and hands itself to each World it
// makes; World implements IRemoteAvatars. The session also holds the one
// address gate of all its worlds.
//
// Threads: the main thread, except lockConnections/unlockConnections, which
// any thread may call around its network request.

#include <string>

#include <glm/vec3.hpp>

#include "foundation/TeleportLocation.h"
#include "world/AddressGate.h"

namespace zk {

// One permission entry of a world: user id 0 stands for every user.
struct Permission {
    int userId = 0;
    std::string name;
};

// The other users' avatars as the network reports them; the current World
// implements it by default (its avatar manager). Positions in world units,
// angles in degrees.
class IRemoteAvatars {
public:
    virtual ~IRemoteAvatars() = default;
    virtual void avatarAdd(int session, const std::string& name, int type, const glm::vec3& position,
                           const glm::vec3& rotation, int userId, const std::string& info1,
                           const std::string& info2) = 0;
    virtual void avatarChange(int session, int type, const glm::vec3& position, const glm::vec3& rotation) = 0;
    virtual void avatarDelete(int session) = 0;
    // 0 when no avatar has that session.
    virtual int getUserId(int session) const = 0;
};

// The universe session's side of teleports that object actions request.
class ITeleportRequests {
public:
    virtual ~ITeleportRequests() = default;
    // Records the current place in the teleport history.
    virtual void addTeleportHistory() = 0;
    // Goes to the place (another world, or one in this world) at the
    // session's next update.
    virtual void deferredTeleport(const zk::TeleportLocation& location) = 0;
};

// The universe session as a world sees it.
class IUniverseSession : public ITeleportRequests {
public:
    // Held around a network request made outside the network's own events,
    // so that no other thread's request overwrites its attributes.
    virtual void lockConnections() = 0;
    virtual void unlockConnections() = 0;
    // Where addresses from the session's worlds may go: one rate for the
    // whole session, kept across world entries. Any thread.
    virtual AddressGate& addressGate() = 0;
};

} // namespace zk
