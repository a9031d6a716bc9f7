#pragma once
// Moves the local avatar's ghost through the collision world without rigid
// body dynamics. Each fixed step it pushes the ghost out of what it
// penetrates, lifts it by a small step height, sweeps it along the walk
// vector sliding along what it hits, and lowers it again under its own
// gravity model: a gravity switch (off while flying, switched back on by any
// landing), an on-ground flag, a terminal fall speed and a small jump.
// Vertical speed is positive downward.
//
// Threads: called by the dynamics world as an action during Physics::step,
// and by Physics under its mutex; no lock of its own.

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/Character/btCharacterControllerInterface.h>
#include <LinearMath/btAlignedObjectArray.h>
#include <LinearMath/btVector3.h>

class btConvexShape;
class btPersistentManifold;

class KinematicCharacterController : public btCharacterControllerInterface {
public:
    static constexpr float kFallAcceleration = 0.98f; // units per second squared
    static constexpr float kMaxFallSpeed = 5.5f;      // units per second
    static constexpr float kJumpSpeed = -0.4f;        // upward
    static constexpr float kAddedMargin = 0.002f;
    static constexpr float kPenetrationPush = 0.02f; // of the depth, per pass
    static constexpr int kMaxRecoveryPasses = 5;
    static constexpr float kStepUpStart = 0.01f;
    static constexpr int kMaxStrafeIterations = 10;
    static constexpr float kMinStrafeFraction = 0.01f;
    static constexpr float kEpsilon = 1.1920929e-7f;

    // The ghost and shape stay the caller's; the ghost must carry the shape.
    KinematicCharacterController(btPairCachingGhostObject* ghost, btConvexShape* shape, float stepHeight, int upAxis);
    ~KinematicCharacterController() override;
    KinematicCharacterController(const KinematicCharacterController&) = delete;
    KinematicCharacterController& operator=(const KinematicCharacterController&) = delete;

    void updateAction(btCollisionWorld* world, btScalar dt) override;
    void debugDraw(btIDebugDraw*) override {}
    void setWalkDirection(const btVector3& walk) override;
    void setVelocityForTimeInterval(const btVector3& velocity, btScalar interval) override;
    void reset(btCollisionWorld*) override {}
    // Identity rotation at origin; the vertical speed starts again from 0.
    void warp(const btVector3& origin) override;
    void preStep(btCollisionWorld* world) override;
    void playerStep(btCollisionWorld* world, btScalar dt) override;
    bool canJump() const override { return onGround_; }
    // The direction is ignored; only on the ground.
    void jump(const btVector3& direction = btVector3(0, 0, 0)) override;
    bool onGround() const override { return onGround_; }
    void setUpInterpolate(bool) override {}

    void reset() {}
    btPairCachingGhostObject* getGhostObject() { return ghost_; }
    void setGravityEnabled(bool enabled) { gravityEnabled_ = enabled; }
    // While held the avatar does not fall (a jump still rises), whatever
    // the gravity switch says.
    void setFallHeld(bool held) { fallHeld_ = held; }
    bool fallHeld() const { return fallHeld_; }
    // The gravity switch (false while flying, despite the name).
    bool isFlying() const { return gravityEnabled_; }
    void setMaxJumpHeight(float height) { maxJumpHeight_ = height; }
    float verticalSpeed() const { return verticalSpeed_; }

    static btVector3 computeReflectionDirection(const btVector3& direction, const btVector3& normal);
    static btVector3 parallelComponent(const btVector3& direction, const btVector3& normal);
    static btVector3 perpindicularComponent(const btVector3& direction, const btVector3& normal);

private:
    struct SweepHit {
        float fraction = 1.0f; // 1: nothing hit
        btVector3 normal{0, 0, 0};
        btVector3 point{0, 0, 0};
    };

    bool recoverFromPenetration(btCollisionWorld* world);
    void stepUp(btCollisionWorld* world);
    void stepForwardAndStrafe(btCollisionWorld* world, const btVector3& move);
    void stepDown(btCollisionWorld* world, float dt);
    void updateTargetPositionBasedOnCollision(const btVector3& hitNormal, float tangentFactor, float normalFactor);
    SweepHit sweep(btCollisionWorld* world, const btVector3& from, const btVector3& to) const;
    static btVector3 normalizedOrZero(const btVector3& v);

    btPairCachingGhostObject* ghost_;
    btConvexShape* shape_;
    bool gravityEnabled_ = true;
    bool fallHeld_ = false;
    float verticalSpeed_ = 0.0f;
    float maxJumpHeight_ = 0.0f; // stored only
    bool onGround_ = true;
    float stepHeight_;
    btVector3 walkDirection_{0, 0, 0};
    btVector3 normalizedDirection_{0, 0, 0};
    btVector3 currentPosition_{0, 0, 0};
    float currentStepOffset_ = 0.0f;
    btVector3 targetPosition_{0, 0, 0};
    btAlignedObjectArray<btPersistentManifold*> manifolds_;
    bool touchingContact_ = false;
    btVector3 touchingNormal_{0, 0, 0};
    bool useGhostSweepTest_ = true;
    bool useWalkDirection_ = true;
    float velocityTimeInterval_ = 0.0f;
    btVector3 up_{0, 1, 0};
};
