#pragma once
// Owns one collision body with its shape, motion state and (for triangle
// shapes) the mesh interface or the shared triangle tree the shape reads,
// and the body's registration with the physics. The body's user pointer is
// the object it belongs to. The registration always ends first, so the
// physics never holds a body that is going.
//
// Threads: made under the owning object's mutex; freed on the frame thread
// (through the render-task queue) because picking reads bodies there.

#include <memory>

#include <btBulletDynamicsCommon.h>

#include "objects/physics/PhysicsObjectHandle.h"

namespace zkobjects {

struct CollisionBody {
    CollisionBody() = default;
    CollisionBody(const CollisionBody&) = delete;
    CollisionBody& operator=(const CollisionBody&) = delete;
    ~CollisionBody()
    {
        registration.remove();
        // The body refers to the motion state and shape, the shape to the
        // mesh interface or shared tree: free in that order.
        body.reset();
        motionState.reset();
        shape.reset();
        meshInterface.reset();
        sharedGeometry.reset();
    }

    zk::PhysicsObjectHandle registration;
    // Geometry shared with other bodies of the same model (read by shape).
    std::shared_ptr<const void> sharedGeometry;
    std::unique_ptr<btStridingMeshInterface> meshInterface;
    std::unique_ptr<btCollisionShape> shape;
    std::unique_ptr<btMotionState> motionState;
    std::unique_ptr<btRigidBody> body;
};

} // namespace zkobjects
