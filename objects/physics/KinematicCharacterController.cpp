/*
 * Moves a ghost object through the collision world by sweeping its convex shape. On each
 * updateAction(), preStep() pushes the ghost out of what it overlaps and reads its origin;
 * playerStep() then lifts that position by the step height, moves it sideways, lowers it by the
 * lift plus gravity and writes it back to the ghost. The phases hand over their results in
 * currentPosition_, targetPosition_ and currentStepOffset_, so their order is fixed.
 * verticalSpeed_ counts downwards: positive falls, negative rises.
 */
#include "objects/physics/KinematicCharacterController.h"

#include <algorithm>
#include <cmath>

#include <BulletCollision/BroadphaseCollision/btBroadphaseInterface.h>
#include <BulletCollision/BroadphaseCollision/btCollisionAlgorithm.h>
#include <BulletCollision/BroadphaseCollision/btDispatcher.h>
#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>
#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionShapes/btConvexShape.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>

#include "objects/physics/GhostContacts.h"

static_assert(sizeof(btScalar) == sizeof(float), "the collision code expects Bullet's single-precision build");

namespace {

// The closest hit of a sweep that is not the sweeping ghost itself; unlike
// the library's stock controller there is no slope filter.
class ClosestNotMeConvexResultCallback : public btCollisionWorld::ClosestConvexResultCallback {
public:
    ClosestNotMeConvexResultCallback(const btCollisionObject* me, const btVector3& from, const btVector3& to)
        : ClosestConvexResultCallback(from, to), me_(me)
    {
    }

    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override
    {
        // The ghost lies at the start of its own sweep and would stop it at once. Not calling the
        // base class leaves the closest fraction as it was.
        if (result.m_hitCollisionObject == me_)
            return 1.0f;
        return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
    }

private:
    const btCollisionObject* me_;
};

} // namespace

KinematicCharacterController::KinematicCharacterController(btPairCachingGhostObject* ghost, btConvexShape* shape,
                                                           float stepHeight, int upAxis)
    : ghost_(ghost), shape_(shape), stepHeight_(stepHeight)
{
    up_ = btVector3(0, 0, 0);
    // An axis outside 0..2 goes to the nearest one, 5 to 2 for example. Exactly one component is
    // set, so up_ has length 1, and multiplying it by a height gives that height.
    up_[std::clamp(upAxis, 0, 2)] = 1.0f;
}

KinematicCharacterController::~KinematicCharacterController() = default;

btVector3 KinematicCharacterController::computeReflectionDirection(const btVector3& direction, const btVector3& normal)
{
    // Needs a normal of length 1. Direction (1, 0, -1) on normal (0, 0, 1) has a dot product of -1
    // and gives (1, 0, 1).
    return direction - (2.0f * direction.dot(normal)) * normal;
}

btVector3 KinematicCharacterController::parallelComponent(const btVector3& direction, const btVector3& normal)
{
    return normal * direction.dot(normal);
}

btVector3 KinematicCharacterController::perpindicularComponent(const btVector3& direction, const btVector3& normal)
{
    // What is left runs along the surface: (1, 0, -1) on normal (0, 0, 1) leaves (1, 0, 0).
    return direction - parallelComponent(direction, normal);
}

btVector3 KinematicCharacterController::normalizedOrZero(const btVector3& v)
{
    // Normalising a zero (or non-finite) vector gives NaN, which never
    // compares below the threshold: test the length first.
    const float length = v.length();
    // Written as a negation so that a NaN length also returns zero.
    if (!(length > 0.0f) || !std::isfinite(length))
        return btVector3(0, 0, 0);
    const btVector3 normalized = v / length;
    return normalized.length() < kEpsilon ? btVector3(0, 0, 0) : normalized;
}

void KinematicCharacterController::setWalkDirection(const btVector3& walk)
{
    useWalkDirection_ = true;
    // A displacement for each step, not a speed: playerStep() adds it without scaling by dt.
    walkDirection_ = walk;
    normalizedDirection_ = normalizedOrZero(walk);
    // Walking upwards leaves the ground; otherwise stepDown() would hold the ghost down by a whole
    // step height.
    if (walk.dot(up_) > 0.0f)
        onGround_ = false;
}

void KinematicCharacterController::setVelocityForTimeInterval(const btVector3& velocity, btScalar interval)
{
    useWalkDirection_ = false;
    // The same field holds a velocity in this mode, which playerStep() multiplies by time.
    walkDirection_ = velocity;
    normalizedDirection_ = normalizedOrZero(velocity);
    velocityTimeInterval_ = interval;
}

void KinematicCharacterController::warp(const btVector3& origin)
{
    btTransform transform;
    // The identity also drops any rotation the ghost had.
    transform.setIdentity();
    transform.setOrigin(origin);
    ghost_->setWorldTransform(transform);
    // Without this the ghost would go on with the speed of its earlier fall or jump.
    // currentPosition_ needs no update, as preStep() reads it from the ghost.
    verticalSpeed_ = 0.0f;
}

void KinematicCharacterController::jump(const btVector3&)
{
    // The vector passed in is ignored. Only the speed changes here; the movement comes from
    // stepDown().
    if (canJump())
        verticalSpeed_ = kJumpSpeed;
}

void KinematicCharacterController::updateAction(btCollisionWorld* world, btScalar dt)
{
    preStep(world);
    playerStep(world, dt);
}

void KinematicCharacterController::preStep(btCollisionWorld* world)
{
    touchingContact_ = false;
    // One pass may not free the ghost, and leaving one body can push it into another, so passes
    // repeat up to a limit. One pass that pushed is enough to set touchingContact_.
    for (int pass = 0; pass < kMaxRecoveryPasses && recoverFromPenetration(world); ++pass)
        touchingContact_ = true;
    currentPosition_ = ghost_->getWorldTransform().getOrigin();
    targetPosition_ = currentPosition_;
}

bool KinematicCharacterController::recoverFromPenetration(btCollisionWorld* world)
{
    btVector3 minAabb, maxAabb;
    // The previous pass moved the ghost, so its box and its contacts are computed again; old
    // contacts would push it from where it no longer is.
    shape_->getAabb(ghost_->getWorldTransform(), minAabb, maxAabb);
    world->getBroadphase()->setAabb(ghost_->getBroadphaseHandle(), minAabb, maxAabb, world->getDispatcher());
    world->getDispatcher()->dispatchAllCollisionPairs(ghost_->getOverlappingPairCache(), world->getDispatchInfo(),
                                                      world->getDispatcher());

    currentPosition_ = ghost_->getWorldTransform().getOrigin();
    float deepest = 0.0f;
    bool penetration = false;
    zk::physics::forEachGhostManifold(*ghost_, manifolds_, [&](const btPersistentManifold& manifold) {
        // Bullet's normal points from body B towards body A. With this sign it points from the
        // ghost into the obstacle, whichever body the ghost is.
        const float sign = manifold.getBody0() == ghost_ ? -1.0f : 1.0f;
        for (int p = 0; p < manifold.getNumContacts(); ++p) {
            const btManifoldPoint& point = manifold.getContactPoint(p);
            const float distance = point.getDistance();
            // Only a negative distance is an overlap; zero or more is mere nearness.
            if (distance >= 0.0f)
                continue;
            // The deepest contact of the pass supplies the normal that stepForwardAndStrafe()
            // slides along.
            if (distance < deepest) {
                deepest = distance;
                touchingNormal_ = point.m_normalWorldOnB * sign;
            }
            // The negative distance turns the push away from the obstacle. As body A with normal
            // (0, 0, 1) and distance -0.1, the ghost moves up by 0.1 times kPenetrationPush. Each
            // overlapping point adds its own push.
            currentPosition_ += point.m_normalWorldOnB * sign * distance * kPenetrationPush;
            penetration = true;
        }
    });
    btTransform transform = ghost_->getWorldTransform();
    transform.setOrigin(currentPosition_);
    ghost_->setWorldTransform(transform);
    return penetration;
}

KinematicCharacterController::SweepHit
KinematicCharacterController::sweep(btCollisionWorld* world, const btVector3& from, const btVector3& to) const
{
    btTransform start, end;
    // Both ends keep the identity rotation, so the shape is swept unrotated whatever the ghost's
    // own rotation.
    start.setIdentity();
    end.setIdentity();
    start.setOrigin(from);
    end.setOrigin(to);
    ClosestNotMeConvexResultCallback callback(ghost_, from, to);
    // The sweep takes the ghost's own filter, so the ghost must already be in the world and have a
    // broadphase handle.
    callback.m_collisionFilterGroup = ghost_->getBroadphaseHandle()->m_collisionFilterGroup;
    callback.m_collisionFilterMask = ghost_->getBroadphaseHandle()->m_collisionFilterMask;
    const float allowedPenetration = world->getDispatchInfo().m_allowedCcdPenetration;
    // The ghost's test looks only at bodies already overlapping its box, the world's test at the
    // whole world.
    if (useGhostSweepTest_)
        ghost_->convexSweepTest(shape_, start, end, callback, allowedPenetration);
    else
        world->convexSweepTest(shape_, start, end, callback, allowedPenetration);
    SweepHit hit;
    // Callers read a fraction below 1 as a hit; normal and point are filled in only then.
    if (callback.hasHit()) {
        hit.fraction = callback.m_closestHitFraction;
        hit.normal = callback.m_hitNormalWorld;
        hit.point = callback.m_hitPointWorld;
    }
    return hit;
}

void KinematicCharacterController::playerStep(btCollisionWorld* world, btScalar dt)
{
    // Once the velocity's time has run out the whole step is skipped, the drop included.
    if (!useWalkDirection_ && velocityTimeInterval_ <= 0.0f)
        return;
    // stepDown() divides by dt; the negated test also turns away NaN.
    if (!(dt > 0.0f))
        return;
    // Copied so that the ghost keeps its rotation; only the origin is replaced at the end.
    btTransform transform = ghost_->getWorldTransform();

    stepUp(world);
    btVector3 move = walkDirection_;
    if (!useWalkDirection_) {
        // With 0.01 seconds left and a dt of 0.02, the ghost moves for 0.01. The remainder then
        // becomes -0.01, and the next step returns at once.
        move = walkDirection_ * std::min(dt, velocityTimeInterval_);
        velocityTimeInterval_ -= dt;
    }
    stepForwardAndStrafe(world, move);
    stepDown(world, dt);

    transform.setOrigin(currentPosition_);
    ghost_->setWorldTransform(transform);
}

void KinematicCharacterController::stepUp(btCollisionWorld* world)
{
    targetPosition_ = currentPosition_ + up_ * stepHeight_;
    // Starts a little above the current position, clear of the floor the ghost stands on.
    const SweepHit hit = sweep(world, currentPosition_ + up_ * kStepUpStart, targetPosition_);
    if (hit.fraction < 1.0f) {
        // Records the height really gained, which stepDown() takes off again: a step of 0.4
        // stopped at fraction 0.5 gives 0.2.
        currentStepOffset_ = stepHeight_ * hit.fraction;
        currentPosition_.setInterpolate3(currentPosition_, targetPosition_, hit.fraction);
    } else {
        currentStepOffset_ = stepHeight_;
        currentPosition_ = targetPosition_;
    }
}

void KinematicCharacterController::updateTargetPositionBasedOnCollision(const btVector3& hitNormal,
                                                                        float /*tangentFactor*/, float normalFactor)
{
    const btVector3 movement = targetPosition_ - currentPosition_;
    const float length = movement.length();
    // Too short a movement has no usable direction, so the target stays as it is.
    if (!(length > kEpsilon))
        return;
    const btVector3 reflection = computeReflectionDirection(movement / length, hitNormal).normalized();
    targetPosition_ = currentPosition_;
    // Only the part along the surface is kept. Movement (0.3, 0.4, 0) against normal (-1, 0, 0)
    // has length 0.5 and reflects to (-0.6, 0.8, 0); without its normal part and scaled back it is
    // (0, 0.4, 0).
    if (normalFactor != 0.0f)
        targetPosition_ += perpindicularComponent(reflection, hitNormal) * (length * normalFactor);
}

void KinematicCharacterController::stepForwardAndStrafe(btCollisionWorld* world, const btVector3& move)
{
    targetPosition_ = currentPosition_ + move;
    float fraction = 1.0f;
    // touchingNormal_ points into the obstacle, so a positive product means walking against it;
    // the move is then turned along the surface before the first sweep.
    if (touchingContact_ && normalizedDirection_.dot(touchingNormal_) > 0.0f)
        updateTargetPositionBasedOnCollision(touchingNormal_, 0.0f, 1.0f);

    for (int iteration = 0; fraction > kMinStrafeFraction && iteration < kMaxStrafeIterations; ++iteration) {
        const float margin = shape_->getMargin();
        // The wider margin stops the sweep short of the surface. It is put back at once, because
        // the other sweeps and the recovery use the same shape.
        shape_->setMargin(margin + kAddedMargin);
        const SweepHit hit = sweep(world, currentPosition_, targetPosition_);
        shape_->setMargin(margin);
        // Each sweep spends part of a budget of 1: hits at 0.25 and 0.5 leave 0.75, then 0.25. A
        // clear sweep takes a full 1 and leaves zero or less.
        fraction -= hit.fraction;
        if (hit.fraction >= 1.0f) {
            currentPosition_ = targetPosition_;
            continue;
        }
        if ((hit.point - currentPosition_).length() > kAddedMargin)
            currentPosition_.setInterpolate3(currentPosition_, targetPosition_, hit.fraction);
        updateTargetPositionBasedOnCollision(hit.normal, 0.0f, 1.0f);
        const btVector3 remaining = targetPosition_ - currentPosition_;
        // Walking straight into a wall leaves nothing to slide, and a zero vector must not be
        // normalised below.
        if (remaining.length2() <= kEpsilon)
            break;
        // Stops when the slide no longer leads forwards, so that a corner does not send the ghost
        // back.
        if (remaining.normalized().dot(normalizedDirection_) <= 0.0f)
            break;
    }
}

void KinematicCharacterController::stepDown(btCollisionWorld* world, float dt)
{
    // Kept because verticalSpeed_ changes before the sweep, while the hit below must know whether
    // the ghost was rising.
    const float speedBefore = verticalSpeed_;
    const btVector3 stepDrop = up_ * currentStepOffset_;
    btVector3 gravityDrop(0, 0, 0);
    // A held ghost still loses the lift of stepUp(), but no height beyond it; a rise from a jump
    // goes on.
    if (fallHeld_ && speedBefore >= 0.0f) {
        verticalSpeed_ = 0.0f;
    } else if (gravityEnabled_) {
        if (!onGround_ || speedBefore < 0.0f) {
            // Gravity works against a rise too: a speed of -2 with a gain of 0.5 becomes -1.5, and
            // the drop points upwards. The limit caps only falling.
            verticalSpeed_ = std::min(kMaxFallSpeed, speedBefore + kFallAcceleration * dt);
            gravityDrop = up_ * (verticalSpeed_ * dt);
        } else {
            // Held to the ground over small drops while walking.
            gravityDrop = up_ * stepHeight_;
        }
    }
    targetPosition_ -= stepDrop + gravityDrop;
    const SweepHit hit = sweep(world, currentPosition_, targetPosition_);
    if (hit.fraction < 1.0f) {
        currentPosition_.setInterpolate3(currentPosition_, targetPosition_, hit.fraction);
        // A hit turns gravity on again if it was off.
        gravityEnabled_ = true;
        if (speedBefore < 0.0f) {
            // Rising after a jump and hit something above.
            verticalSpeed_ = 0.0f;
            onGround_ = false;
        } else {
            // The speed of the drop really made: 0.2 cut at fraction 0.5 in 0.02 seconds gives 5.
            // If the ghost next walks off an edge, its fall starts from this speed.
            verticalSpeed_ = gravityDrop.length() * hit.fraction / dt;
            onGround_ = true;
        }
    } else {
        currentPosition_ = targetPosition_;
        // With nothing below, the next step accelerates the fall instead of holding the ghost to
        // the ground.
        onGround_ = false;
    }
}
