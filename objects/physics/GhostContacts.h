#pragma once
// The contact manifolds of a ghost object's overlapping pairs, as the bump
// handler and the character controller both walk them.
//
// Threads: whichever thread steps the collision world.

#include <BulletCollision/BroadphaseCollision/btCollisionAlgorithm.h>
#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>

namespace zk::physics {

// True for a body that other bodies pass through (no contact response).
inline bool withoutContactResponse(const btBroadphaseProxy* proxy)
{
    const auto* object = proxy ? static_cast<const btCollisionObject*>(proxy->m_clientObject) : nullptr;
    return object && !object->hasContactResponse();
}

// Calls visit(const btPersistentManifold&) for every manifold of the ghost's
// overlapping pairs, leaving out pairs with a body that has no contact
// response. `manifolds` is the caller's scratch array, kept between calls so
// that it is not allocated again each step.
template <class Visit>
void forEachGhostManifold(btPairCachingGhostObject& ghost, btManifoldArray& manifolds, Visit&& visit)
{
    btBroadphasePairArray& pairs = ghost.getOverlappingPairCache()->getOverlappingPairArray();
    for (int i = 0; i < pairs.size(); ++i) {
        manifolds.resize(0);
        btBroadphasePair& pair = pairs[i];
        if (withoutContactResponse(pair.m_pProxy0) || withoutContactResponse(pair.m_pProxy1))
            continue;
        if (pair.m_algorithm)
            pair.m_algorithm->getAllContactManifolds(manifolds);
        for (int m = 0; m < manifolds.size(); ++m)
            visit(*manifolds[m]);
    }
}

} // namespace zk::physics
