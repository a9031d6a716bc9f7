#pragma once
// The part of a collision world that a registration handle reaches: ending,
// refiling and changing the one registration it holds. Physics implements
// it; PhysicsObjectHandle sees only this, so the handle can be read and
// tested without the collision world.
//
// Threads: any; each operation takes the collision world's own mutex.

#include <memory>
#include <shared_mutex>

#include <glm/vec3.hpp>

#include "objects/physics/PhysicsObjectKey.h"

class btRigidBody;
class btTransform;

namespace zk {

class PhysicsRegistry {
public:
    // New filter group for a registration.
    virtual void updateFilter(const PhysicsObjectKey& key, int group) = 0;
    // Ends a registration without a bump end event.
    virtual void removeObject(const PhysicsObjectKey& key) = 0;
    // Refiling and conversion of a registration; return its new key.
    virtual PhysicsObjectKey moveStaticObject(const PhysicsObjectKey& key, const glm::ivec3& cell) = 0;
    virtual PhysicsObjectKey makeDynamic(const PhysicsObjectKey& key) = 0;
    // Changes of a registered body.
    virtual void setLocalScaling(btRigidBody* body, const glm::vec3& scale) = 0;
    virtual void updateTransform(btRigidBody* body, const btTransform& transform) = 0;

protected:
    ~PhysicsRegistry() = default;
};

// The registry as handles see it: null once it is destroyed.
struct PhysicsLink {
    std::shared_mutex mutex;
    PhysicsRegistry* registry = nullptr;
};

} // namespace zk
