#pragma once
// Which bodies the avatar stands on and is stopped by, as the queries of
// the collision world ask: solid ones, never the avatar's own ghosts.
//
// Threads: any; the caller holds the collision world's lock.

#include <BulletCollision/BroadphaseCollision/btBroadphaseProxy.h>

#include "objects/physics/CollisionGroups.h"

namespace zk::physics {

inline bool isSolidBody(const btBroadphaseProxy* proxy)
{
    return proxy && (proxy->m_collisionFilterGroup & kGroupSolid) != 0 &&
           (proxy->m_collisionFilterGroup & kGroupAvatar) == 0;
}

} // namespace zk::physics
