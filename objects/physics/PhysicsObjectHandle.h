#pragma once
// Owns one registration of a collision body with a Physics: moving the
// handle moves the registration, destroying, reassigning or remove() ends it.
//
// The handle may outlive its Physics (objects still held by queued tasks
// when a world ends): it reaches the Physics through a shared link that the
// Physics clears when it is destroyed, after which the handle's operations
// do nothing. The Physics takes every body out of its collision world before
// it goes, so no body is left pointing into a freed world.
//
// Threads: any; each operation holds the link shared while it calls into
// the Physics (which takes its own mutex). Must not be used with the physics
// mutex held.

#include <memory>

#include <glm/vec3.hpp>

#include "objects/physics/PhysicsObjectKey.h"
#include "objects/physics/PhysicsRegistry.h"

namespace zk {

class PhysicsObjectHandle {
public:
    PhysicsObjectHandle() = default;
    // Takes over registration `key` of the registry behind `link` (an add
    // operation's result).
    PhysicsObjectHandle(std::shared_ptr<PhysicsLink> link, PhysicsObjectKey key);
    PhysicsObjectHandle(PhysicsObjectHandle&& other) noexcept;
    // Removes this handle's own registration first, then takes over.
    PhysicsObjectHandle& operator=(PhysicsObjectHandle&& other) noexcept;
    ~PhysicsObjectHandle();
    PhysicsObjectHandle(const PhysicsObjectHandle&) = delete;
    PhysicsObjectHandle& operator=(const PhysicsObjectHandle&) = delete;

    // Ends the registration; the handle becomes empty.
    void remove();
    // Holds a registration (its Physics may since have gone).
    explicit operator bool() const { return link_ != nullptr; }
    // The Physics, or null when empty or once the Physics is gone.
    PhysicsRegistry* world() const;
    const PhysicsObjectKey& key() const { return key_; }
    // PhysicsRegistry::updateFilter with this key.
    void updateFilter(int group);
    // A static registration follows its body to the sector and slice of a
    // new cell (bodies moved by the building tools or the server).
    void moveToCell(const glm::ivec3& cell);
    // A static registration joins the list that is always in the world,
    // keeping its filter group.
    void makeDynamic();
    // PhysicsRegistry::updateTransform and setLocalScaling, made while the Physics
    // is sure to exist. False when there is none (the caller then changes
    // the body itself).
    bool updateTransform(btRigidBody* body, const btTransform& transform);
    bool setLocalScaling(btRigidBody* body, const glm::vec3& scale);

private:
    std::shared_ptr<PhysicsLink> link_;
    PhysicsObjectKey key_;
};

} // namespace zk
