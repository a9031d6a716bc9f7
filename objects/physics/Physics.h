#pragma once
// The collision world of one world: it holds the collision bodies of loaded
// objects (filed by sector around the avatar, see PhysicsWorld), moves the
// local user's avatar through them with the character controller in fixed
// steps of 1/60 s, turns the avatar's contacts into bump events, and answers
// picking rays.
//
// The avatar is an ellipsoid 0.06 wide and 0.175 tall carried by two ghost
// objects at the same place: the solid ghost, which the controller moves and
// which is blocked by group 1 (solid objects), and the non-solid ghost,
// which only reports touches of group 2. Every position the class takes or
// returns is the avatar's feet.
//
// Threads: any. Every operation holds the physics mutex except the bump
// events, which step fires on the calling (frame) thread after releasing
// it, so object actions may call back in. The mutex is not recursive:
// nothing here may be called from inside another Physics operation.
// Registrations are held by PhysicsObjectHandle, which may outlive the
// Physics; every body is taken out of the collision world when it ends.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/Mutex.h"
#include "objects/physics/CollisionGroups.h"
#include "objects/physics/PhysicsObjectHandle.h"
#include "objects/physics/PhysicsObjectKey.h"
#include "objects/physics/PhysicsRegistry.h"

class btBroadphaseInterface;
class btCollisionDispatcher;
class btCollisionObject;
class btConvexShape;
class btGhostPairCallback;
class btPairCachingGhostObject;
class btRigidBody;
class btSequentialImpulseConstraintSolver;
class btSoftBody;
class btSoftBodyRigidBodyCollisionConfiguration;
class btSoftRigidDynamicsWorld;
class btTransform;
struct btSoftBodyWorldInfo;
class KinematicCharacterController;

namespace zkobjects {
class BaseObject;
}
namespace zk {
class PhysicsWorld;
}
namespace zk::physics {
class BumpHandler;
class TriangleShapeCache;
} // namespace zk::physics

class Physics final : public zk::PhysicsRegistry {
public:
    // One hit of a picking ray.
    struct PickingResult {
        zkobjects::BaseObject* object = nullptr;
        float distance = 0.0f;
        glm::vec3 point{0.0f};
        int triangleIndex = 0; // within a triangle mesh, else 0
    };

    // Collision filter groups.
    static constexpr int kGroupSolid = zk::physics::kGroupSolid;
    static constexpr int kGroupNonSolid = zk::physics::kGroupNonSolid;
    static constexpr int kGroupAvatar = zk::physics::kGroupAvatar;

    static constexpr double kFixedStep = 1.0 / 60.0;
    static constexpr float kMaxFrameTime = 0.06666667f; // four fixed steps after a stall
    static constexpr int kMaxSubSteps = 5;
    static constexpr float kAvatarHalfHeight = 0.0875f;
    static constexpr float kAvatarHalfWidth = 0.03f;
    static constexpr float kStepHeight = 0.02f;
    static constexpr float kLowestFeet = -100.0f;
    static constexpr int kRegionReach = 3; // cells around the avatar in the collision world
    static constexpr float kPickLength = 100.0f;
    static constexpr float kGroundProbeDepth = float(kRegionReach);
    static constexpr int kSequentialIndexCount = 65536;

    Physics();
    ~Physics();
    Physics(const Physics&) = delete;
    Physics& operator=(const Physics&) = delete;

    // The avatar's centre at (0, 2, 0), gravity off.
    void reset();
    void setGravity(bool enabled);
    // Frame thread: advances by the frame's time in seconds (at most 1/15 s
    // counts), then fires the bump events.
    void step(float seconds);
    // The feet, interpolated between the last two fixed steps.
    glm::dvec3 getPosition() const;
    // The feet now, not interpolated.
    glm::vec3 getPositionInternal() const;
    // Puts the feet there; getPosition follows from the next fixed step.
    // Non-finite positions are ignored.
    void warp(const glm::vec3& feet);
    // The wanted displacement per fixed step.
    void setDirection(const glm::vec3& walk);
    // Passes through everything, without gravity; only changes act.
    void setPassthrough(bool on);
    void jump();
    // While held the avatar does not fall (see the controller); the world
    // holds it where the ground may not have loaded yet.
    void holdFall(bool held);
    bool fallHeld() const;
    // Whether a solid body lies under the feet within kGroundProbeDepth
    // (the collision world holds no farther bodies).
    bool solidBelow() const;
    // The top of the highest solid surface a vertical ray from `top` meets
    // above `bottom` (only bodies in the collision world); none without one.
    // Bodies of `passedBy` (their user pointer) are not met.
    std::optional<float> surfaceBetween(const glm::vec3& top, float bottom,
                                        const zkobjects::BaseObject* passedBy = nullptr) const;
    // When solid bodies cross the avatar's body with its feet there, or
    // enclose it (put inside a house's walls): the lowest feet up that
    // column, `lift` above a surface, where it has room to stand and walk
    // off (see StandingRoom); none when the body is free there, or no such
    // place is within reach.
    std::optional<glm::vec3> roomToStand(const glm::vec3& feet, float lift) const;
    // Counts every solid body registered (or made solid) since the physics
    // was made: whoever waits for bodies looks again only when it changed.
    std::uint64_t solidArrivals() const { return solidArrivals_.load(std::memory_order_relaxed); }
    // Counts the user's steering: every wanted displacement that is not
    // zero, and every jump.
    std::uint64_t steerings() const { return steerings_.load(std::memory_order_relaxed); }
    // Counts every warp: what the avatar stood on before one says nothing
    // of where it is now.
    std::uint64_t warps() const { return warps_.load(std::memory_order_relaxed); }
    bool passthrough() const;
    void setLocalUserId(int userId);

    // Registrations. The body stays the caller's and must outlive the
    // handle's registration; its user pointer is its BaseObject or null.
    zk::PhysicsObjectHandle addStaticObject(const glm::ivec3& cell, btCollisionObject* object, int group);
    zk::PhysicsObjectHandle addDynamicObject(btCollisionObject* object, int group);
    // New filter group; the solid ghost forgets its cached pairs with it.
    void updateFilter(const zk::PhysicsObjectKey& key, int group) override;
    // Ends a registration without a bump end event.
    void removeObject(const zk::PhysicsObjectKey& key) override;
    // Refiling and conversion for the handle (see there); return new keys.
    zk::PhysicsObjectKey moveStaticObject(const zk::PhysicsObjectKey& key, const glm::ivec3& cell) override;
    zk::PhysicsObjectKey makeDynamic(const zk::PhysicsObjectKey& key) override;

    // Body changes; the broadphase box follows when the body is in it.
    void updateAabb(btRigidBody* body);
    // Scale factors are bounded (see PhysicsLimits.h).
    void setLocalScaling(btRigidBody* body, const glm::vec3& scale) override;
    // A non-finite transform is ignored; the origin is bounded.
    void updateTransform(btRigidBody* body, const btTransform& transform) override;
    void addSoftBody(btSoftBody* body);
    void removeSoftBody(btSoftBody* body);
    btSoftBodyWorldInfo& getSoftBodyWorldInfo();

    // Ray from `from` to `to` against the listed bodies only (in or out of
    // the collision world). Adds one result per object (its nearest hit) to
    // `results` and sorts the whole list nearest first.
    void pick(const std::vector<btCollisionObject*>& objects, const glm::vec3& from, const glm::vec3& to,
              std::vector<PickingResult>& results);
    // Nearest object hit in the collision world along 100 x direction;
    // *out is set only on a hit. True on a hit.
    bool pick(const glm::vec3& from, const glm::vec3& direction, zkobjects::BaseObject** out);

    // The triangle trees of model bodies, shared by bodies of one geometry.
    // Shapes handed out may outlive the Physics. Any thread.
    zk::physics::TriangleShapeCache& shapeCache() { return *shapeCache_; }

    // 0, 1, 2, ... 65,535: the index list of models without their own.
    const std::uint16_t* sequentialIndices() const;
    int sequentialIndexCount() const { return kSequentialIndexCount; }

    // State for tests, figures and the world's display.
    bool onGround() const;
    bool gravityEnabled() const;
    float verticalSpeed() const;
    int collisionObjectCount() const;
    std::size_t sectorCount() const;
    bool isInCollisionWorld(const zk::PhysicsObjectKey& key) const;
    // The ghosts' current contacts (solid, non-solid).
    std::size_t contactCount(bool solid) const;

    std::shared_ptr<zk::PhysicsLink> link() const { return link_; }
    // The store itself, for tests: read only while nothing registers.
    const zk::PhysicsWorld& store() const { return *store_; }

private:
    void setupCharacterController();
    glm::vec3 feetNow() const;
    void dropGhostPairsWith(btCollisionObject* object);

    int localUserId_ = 0;
    double accumulated_ = 0.0;
    glm::dvec3 previousFeet_{0.0};
    glm::dvec3 currentFeet_{0.0};
    mutable ZKMutex mutex_;
    bool passthrough_ = false;
    bool gravityBeforePassthrough_ = false;
    std::atomic<std::uint64_t> solidArrivals_{0};
    std::atomic<std::uint64_t> steerings_{0};
    std::atomic<std::uint64_t> warps_{0};

    std::unique_ptr<btSoftBodyRigidBodyCollisionConfiguration> configuration_;
    std::unique_ptr<btCollisionDispatcher> dispatcher_;
    std::unique_ptr<btBroadphaseInterface> broadphase_;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver_;
    std::unique_ptr<btSoftRigidDynamicsWorld> world_;
    glm::vec3 walk_{0.0f};
    std::unique_ptr<btConvexShape> avatarShape_;
    std::unique_ptr<btGhostPairCallback> ghostPairCallback_;
    std::unique_ptr<btPairCachingGhostObject> solidGhost_;
    std::unique_ptr<btPairCachingGhostObject> nonSolidGhost_;
    std::unique_ptr<KinematicCharacterController> controller_;
    std::unique_ptr<zk::physics::BumpHandler> solidBumps_;
    std::unique_ptr<zk::physics::BumpHandler> nonSolidBumps_;
    std::unique_ptr<btSoftBodyWorldInfo> softBodyWorldInfo_;
    std::unique_ptr<zk::PhysicsWorld> store_;
    std::unique_ptr<zk::physics::TriangleShapeCache> shapeCache_;
    std::shared_ptr<zk::PhysicsLink> link_;
};
