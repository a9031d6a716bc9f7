#pragma once
// Owns one collision body with its shape, motion state and (for triangle
// shapes) the mesh interface the shape reads. The body's user pointer is
// the object it belongs to.
//
// Threads: made under the owning object's mutex; freed on the frame thread
// (through the render-task queue) because picking reads bodies there.

#include <memory>

#include <btBulletDynamicsCommon.h>

namespace zkobjects {

struct CollisionBody {
    CollisionBody() = default;
    CollisionBody(const CollisionBody&) = delete;
    CollisionBody& operator=(const CollisionBody&) = delete;
    ~CollisionBody()
    {
        // The body refers to the motion state and shape, the shape to the
        // mesh interface: free in that order.
        body.reset();
        motionState.reset();
        shape.reset();
        meshInterface.reset();
    }

    std::unique_ptr<btStridingMeshInterface> meshInterface;
    std::unique_ptr<btCollisionShape> shape;
    std::unique_ptr<btMotionState> motionState;
    std::unique_ptr<btRigidBody> body;
};

} // namespace zkobjects
