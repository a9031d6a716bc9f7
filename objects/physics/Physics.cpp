/*
 * Runs one Bullet world for the local avatar and the bodies of world objects. The avatar is a pair
 * of ghosts sharing one shape: the controller moves the solid ghost, and the non-solid one is set
 * to its place after the steps to find its own contacts. A call to step cuts frame time into fixed
 * steps, collects bumps under mutex_ and fires their events once it is released. Bodies are
 * registered in the store, and callers get handles that reach back through link_, which the
 * destructor cuts before it takes the world apart. Calls that touch the world or the controller
 * take mutex_; the private helpers feetNow, dropGhostPairsWith and setupCharacterController rely
 * on the caller holding it.
 */
#include "objects/physics/Physics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletCollision/CollisionShapes/btMultiSphereShape.h>
#include <BulletSoftBody/btSoftBody.h>
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>

#include "objects/BaseObject.h"
#include "objects/physics/BumpHandler.h"
#include "objects/physics/KinematicCharacterController.h"
#include "objects/physics/ModelShapes.h"
#include "objects/physics/PhysicsLimits.h"
#include "objects/physics/PhysicsWorld.h"
#include "objects/physics/SolidBodies.h"
#include "objects/physics/StandingRoom.h"

namespace {

constexpr float kGravity = -1.0f;
constexpr float kAllowedCcdPenetration = 0.0005f;
constexpr int kContactPoolSize = 256;
// Contact manifolds are 880 bytes: 128 of them stay under the allocator's
// 128 KiB threshold for a block of its own, so that a new world takes its
// pool from memory already in use instead of faulting in fresh pages.
constexpr int kManifoldPoolSize = 128;
constexpr float kAvatarMargin = 0.01f;
constexpr float kIdleWalk = 1.1920929e-7f; // keeps the controller (and its gravity) running
constexpr int kUpAxis = 1;
constexpr float kGhostStartHeight = 4.0f;
constexpr float kControllerStartHeight = 1.0f;
constexpr float kResetHeight = 2.0f;
constexpr int kSolidGhostMask = Physics::kGroupSolid;
constexpr int kNonSolidGhostMask = Physics::kGroupNonSolid;
constexpr int kSoftBodyMask = -1;
constexpr float kAirDensity = 1.2f;
constexpr float kMaxDisplacement = 1000.0f;
constexpr int kSdfHashSize = 2383;
constexpr int kSdfMaxCells = 262144;
// Any real exit fraction is smaller, so a segment that ends inside the box keeps this value and
// passes the final comparison.
constexpr double kPickExitStart = 1e18;
constexpr int kAllGroups = -1;

// 0, 1, 2, ... for meshes without indices of their own: the same for every
// world, made once.
const std::array<std::uint16_t, Physics::kSequentialIndexCount>& sequentialIndexTable()
{
    // A function-local static is initialised once even when several threads arrive together, and
    // the table then stays valid for the rest of the program.
    static const auto table = [] {
        std::array<std::uint16_t, Physics::kSequentialIndexCount> made{};
        std::iota(made.begin(), made.end(), std::uint16_t(0));
        return made;
    }();
    return table;
}

btVector3 toBullet(const glm::vec3& v)
{
    return btVector3(v.x, v.y, v.z);
}
glm::vec3 toGlm(const btVector3& v)
{
    return glm::vec3(v.x(), v.y(), v.z());
}

bool isFinite(const btTransform& transform)
{
    const btMatrix3x3& basis = transform.getBasis();
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            if (!std::isfinite(basis[row][column]))
                return false;
    return zk::physics::isFinite(toGlm(transform.getOrigin()));
}

// Which faces of the box the point lies beyond: bits 0-2 below the minimum
// in x, y, z; bits 3-5 above the maximum.
int outcode(const btVector3& p, const btVector3& min, const btVector3& max)
{
    // In a box from 0 to 2 on each axis, the point (-1, 5, 0) gets bit 0 for x and 8 << 1 for y,
    // 17 in all. A point exactly on a face sets no bit for it.
    int code = 0;
    for (int axis = 0; axis < 3; ++axis) {
        if (p[axis] < min[axis])
            code |= 1 << axis;
        else if (p[axis] > max[axis])
            code |= 8 << axis;
    }
    return code;
}

// Whether the segment from -> to meets the box: a cheap test before the
// exact ray test against the object's shape.
bool segmentMeetsBox(const btVector3& from, const btVector3& to, const btVector3& min, const btVector3& max)
{
    const int fromCode = outcode(from, min, max);
    const int toCode = outcode(to, min, max);
    // Both ends lie beyond the same face, so the whole segment does too.
    if (fromCode & toCode)
        return false;
    const btVector3 ray = to - from;
    double enter = 0.0;
    double exit = kPickExitStart;
    // Fractions along the segment: enter is the last face plane crossed inward, exit the first
    // crossed outward. From (-1, 1, 1) to (3, 1, 1) through a box from 0 to 2, enter is 1/4 and
    // exit 3/4, so they meet. A bit reaching this loop is set for one end only, so the ends differ
    // on that axis and the divisor is not zero.
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            const int bit = (side == 0 ? 1 : 8) << axis;
            const double bound = side == 0 ? min[axis] : max[axis];
            if (fromCode & bit)
                enter = std::max(enter, (bound - from[axis]) / ray[axis]);
            else if (toCode & bit)
                exit = std::min(exit, (bound - from[axis]) / ray[axis]);
        }
    }
    return enter <= exit;
}

bool pickingDistSortFunc(const Physics::PickingResult& a, const Physics::PickingResult& b)
{
    return a.distance < b.distance;
}

zkobjects::BaseObject* worldObjectOf(const btCollisionObject* object)
{
    return static_cast<zkobjects::BaseObject*>(object->getUserPointer());
}

// Collects every hit of a ray along the whole segment, one entry per world
// object with its nearest hit.
class MyRayResultCallback : public btCollisionWorld::RayResultCallback {
public:
    MyRayResultCallback(const btVector3& from, const btVector3& to, const btCollisionObject* ghost1,
                        const btCollisionObject* ghost2, std::vector<Physics::PickingResult>& results)
        : from_(from), to_(to), ghost1_(ghost1), ghost2_(ghost2), results_(results)
    {
    }

    btScalar addSingleResult(btCollisionWorld::LocalRayResult& hit, bool) override
    {
        const btCollisionObject* object = hit.m_collisionObject;
        // The ghosts carry no world object; neither does anything else
        // without a user pointer, which could not be reported.
        if (object == ghost1_ || object == ghost2_ || !worldObjectOf(object))
            return 1.0f;
        btVector3 point;
        // The fraction runs over the whole segment: 0.25 of a 40 unit ray gives a point 10 units
        // from the start.
        point.setInterpolate3(from_, to_, hit.m_hitFraction);
        const float distance = (point - from_).length();
        // Bullet passes no shape info for shapes without parts, such as convex ones; those report
        // triangle 0.
        const int triangle = hit.m_localShapeInfo ? hit.m_localShapeInfo->m_triangleIndex : 0;
        zkobjects::BaseObject* owner = worldObjectOf(object);
        // Entries the caller's vector already held take part in this search as well, so an object
        // listed there is updated, not added twice.
        const auto found = std::find_if(results_.begin(), results_.end(),
                                        [owner](const Physics::PickingResult& r) { return r.object == owner; });
        if (found == results_.end()) {
            results_.push_back(Physics::PickingResult{owner, distance, toGlm(point), triangle});
        } else if (distance < found->distance) {
            // The three fields change together, so that point and triangle belong to the hit the
            // distance was measured to.
            found->distance = distance;
            found->point = toGlm(point);
            found->triangleIndex = triangle;
        }
        // Not the hit fraction: every hit along the segment is wanted.
        return 1.0f;
    }

private:
    btVector3 from_;
    btVector3 to_;
    const btCollisionObject* ghost1_;
    const btCollisionObject* ghost2_;
    std::vector<Physics::PickingResult>& results_;
};

// A closest-hit ray that meets every filter group: stored objects collide
// with everything but group 1, the default group of a query. Subclasses
// choose what it may hit.
class EveryGroupRayCallback : public btCollisionWorld::ClosestRayResultCallback {
public:
    EveryGroupRayCallback(const btVector3& from, const btVector3& to) : ClosestRayResultCallback(from, to)
    {
        // The base test compares group and mask in both directions, hence both are set. A proxy
        // whose own mask is 0, like a ghost during passthrough, still fails it.
        m_collisionFilterGroup = kAllGroups;
        m_collisionFilterMask = kAllGroups;
    }
};

// The closest hit that belongs to a world object (neither ghost).
class ClosestWorldObjectRayCallback : public EveryGroupRayCallback {
public:
    using EveryGroupRayCallback::EveryGroupRayCallback;

    // Rejecting a proxy here takes it out before its shape is tested, so a ghost in front cannot
    // hide the object behind it.
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        return object && worldObjectOf(object) && EveryGroupRayCallback::needsCollision(proxy);
    }
};

// The closest hit of a solid body (never a ghost), none of `passedBy`.
class ClosestSolidRayCallback : public EveryGroupRayCallback {
public:
    ClosestSolidRayCallback(const btVector3& from, const btVector3& to, const zkobjects::BaseObject* passedBy = nullptr)
        : EveryGroupRayCallback(from, to), passedBy_(passedBy)
    {
    }

    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        // Without this test a null passedBy would equal the null owner of every body that has no
        // world object, and all of those would be skipped.
        if (passedBy_) {
            const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
            if (object && worldObjectOf(object) == passedBy_)
                return false;
        }
        // The base class's group and mask test is not consulted here.
        return zk::physics::isSolidBody(proxy);
    }

private:
    const zkobjects::BaseObject* passedBy_;
};

} // namespace

Physics::Physics()
    : shapeCache_(std::make_unique<zk::physics::TriangleShapeCache>()), link_(std::make_shared<zk::PhysicsLink>())
{
    // Handles find this registry through the link, and the destructor clears the same field to cut
    // them off.
    link_->registry = this;

    ZKMutex::Lock lock(mutex_);
    solidBumps_ = std::make_unique<zk::physics::BumpHandler>();
    nonSolidBumps_ = std::make_unique<zk::physics::BumpHandler>();

    // Bullet's default pools hold 4096 contact manifolds and collision
    // algorithms, several megabytes filled at every world's start; the
    // avatar's surroundings need far fewer, and Bullet allocates beyond a
    // full pool.
    btDefaultCollisionConstructionInfo pools;
    pools.m_defaultMaxPersistentManifoldPoolSize = kManifoldPoolSize;
    pools.m_defaultMaxCollisionAlgorithmPoolSize = kContactPoolSize;
    // From here each part is handed pointers to the ones made before it, which fixes this order
    // and the reverse one in the destructor.
    configuration_ = std::make_unique<btSoftBodyRigidBodyCollisionConfiguration>(pools);
    dispatcher_ = std::make_unique<btCollisionDispatcher>(configuration_.get());
    broadphase_ = std::make_unique<btDbvtBroadphase>();
    solver_ = std::make_unique<btSequentialImpulseConstraintSolver>();
    // With a null soft body solver Bullet creates and owns its default one.
    world_ = std::make_unique<btSoftRigidDynamicsWorld>(dispatcher_.get(), broadphase_.get(), solver_.get(),
                                                        configuration_.get(), nullptr);
    store_ = std::make_unique<zk::PhysicsWorld>(world_.get());

    // Only active bodies need new boxes each step; moved bodies are updated
    // where they are moved.
    world_->setForceUpdateAllAabbs(false);
    // This pulls on dynamic bodies; the avatar falls by the controller's own gravity model
    // instead.
    world_->setGravity(btVector3(0, kGravity, 0));
    world_->getDispatchInfo().m_allowedCcdPenetration = kAllowedCcdPenetration;

    softBodyWorldInfo_ = std::make_unique<btSoftBodyWorldInfo>();
    softBodyWorldInfo_->air_density = kAirDensity;
    softBodyWorldInfo_->water_density = 0;
    softBodyWorldInfo_->water_offset = 0;
    softBodyWorldInfo_->water_normal = btVector3(0, 0, 0);
    softBodyWorldInfo_->m_maxDisplacement = kMaxDisplacement;
    softBodyWorldInfo_->m_gravity = btVector3(0, kGravity, 0);
    // Soft bodies built with this info collide through the same broadphase and dispatcher as the
    // world, so both must exist by now.
    softBodyWorldInfo_->m_broadphase = broadphase_.get();
    softBodyWorldInfo_->m_dispatcher = dispatcher_.get();

    setupCharacterController();
    softBodyWorldInfo_->m_sparsesdf.Initialize(kSdfHashSize, kSdfMaxCells);
}

const std::uint16_t* Physics::sequentialIndices() const
{
    return sequentialIndexTable().data();
}

void Physics::setupCharacterController()
{
    btTransform start;
    start.setIdentity();
    start.setOrigin(btVector3(0, kGhostStartHeight, 0));
    solidGhost_ = std::make_unique<btPairCachingGhostObject>();
    nonSolidGhost_ = std::make_unique<btPairCachingGhostObject>();
    solidGhost_->setWorldTransform(start);
    nonSolidGhost_->setWorldTransform(start);

    // Bullet reports overlaps to ghost objects only through this callback. It has to be in place
    // before the ghosts enter the world below, or pairs formed earlier would be missing from their
    // lists.
    ghostPairCallback_ = std::make_unique<btGhostPairCallback>();
    broadphase_->getOverlappingPairCache()->setInternalGhostPairCallback(ghostPairCallback_.get());

    // A unit sphere, scaled unevenly, becomes an ellipsoid whose radii are the avatar's half width
    // and half height.
    const btVector3 centre(0, 0, 0);
    const btScalar radius = 1.0f;
    auto shape = std::make_unique<btMultiSphereShape>(&centre, &radius, 1);
    shape->setLocalScaling(btVector3(kAvatarHalfWidth, kAvatarHalfHeight, kAvatarHalfWidth));
    shape->setMargin(kAvatarMargin);
    avatarShape_ = std::move(shape);
    for (btPairCachingGhostObject* ghost : {solidGhost_.get(), nonSolidGhost_.get()}) {
        ghost->setCollisionShape(avatarShape_.get());
        ghost->setCollisionFlags(ghost->getCollisionFlags() | btCollisionObject::CF_CHARACTER_OBJECT);
    }

    // Only the solid ghost is driven; step copies its transform to the other one.
    controller_ = std::make_unique<KinematicCharacterController>(solidGhost_.get(), avatarShape_.get(), kStepHeight,
                                                                 kUpAxis);
    world_->addCollisionObject(solidGhost_.get(), kGroupAvatar, kSolidGhostMask);
    world_->addCollisionObject(nonSolidGhost_.get(), kGroupAvatar, kNonSolidGhostMask);
    // As an action the controller is called by stepSimulation, once per internal step.
    world_->addAction(controller_.get());
    controller_->reset(world_.get());
    // Replaces the start height given to the solid ghost above. The non-solid ghost catches up in
    // the first call to step.
    controller_->warp(btVector3(0, kControllerStartHeight, 0));
}

Physics::~Physics()
{
    // Queued bump events hold objects; dropping the last reference runs an
    // object's destructor, whose handle calls back in: no lock held here.
    {
        // Both lists die at the end of this block, while the link still works and mutex_ is free.
        auto solid = solidBumps_->takePendingEvents();
        auto nonSolid = nonSolidBumps_->takePendingEvents();
    }
    // From here on handles do nothing; wait for any still inside.
    {
        // This lock is released before mutex_ is taken, so the destructor never holds the two
        // together.
        std::unique_lock linkLock(link_->mutex);
        link_->registry = nullptr;
    }
    ZKMutex::Lock lock(mutex_);
    // Take every body out, so none keeps a broadphase entry of a freed world
    // (bodies belong to objects that may well outlive this).
    world_->removeAction(controller_.get());
    store_->detachAll();
    // Each removal shortens the array, so the first element is taken until none is left.
    while (world_->getSoftBodyArray().size() > 0)
        world_->removeSoftBody(world_->getSoftBodyArray()[0]);
    world_->removeCollisionObject(nonSolidGhost_.get());
    world_->removeCollisionObject(solidGhost_.get());
    // Users go before what they point to: the store and the world first, then solver, broadphase
    // and dispatcher, and last the configuration the dispatcher was built on.
    store_.reset();
    world_.reset();
    solver_.reset();
    broadphase_.reset();
    dispatcher_.reset();
    configuration_.reset();
}

// Puts the avatar at a fixed place with the gravity switch off. The walk vector, the time left
// over in accumulated_ and the warps_ count stay as they are.
void Physics::reset()
{
    ZKMutex::Lock lock(mutex_);
    controller_->reset();
    controller_->warp(btVector3(0, kResetHeight, 0));
    controller_->setGravityEnabled(false);
}

void Physics::setGravity(bool enabled)
{
    ZKMutex::Lock lock(mutex_);
    controller_->setGravityEnabled(enabled);
}

// Takes no lock, so the caller must hold mutex_. The ghost's origin is the avatar's centre, half a
// height above the feet.
glm::vec3 Physics::feetNow() const
{
    glm::vec3 centre = toGlm(solidGhost_->getWorldTransform().getOrigin());
    centre.y -= kAvatarHalfHeight;
    return centre;
}

void Physics::step(float seconds)
{
    zk::physics::BumpHandler::PendingEvents solidEvents;
    zk::physics::BumpHandler::PendingEvents nonSolidEvents;
    int userId = 0;
    {
        ZKMutex::Lock lock(mutex_);
        const btVector3 centre = solidGhost_->getWorldTransform().getOrigin();
        const float feet = centre.y() - kAvatarHalfHeight;
        // An avatar that has dropped below the lowest level is put back with its feet on it, and
        // the warp also clears its fall speed.
        if (feet < kLowestFeet)
            controller_->warp(btVector3(centre.x(), kLowestFeet + kAvatarHalfHeight, centre.z()));

        // A NaN added to accumulated_ would stay there for good, so a non-finite time counts as 0.
        // Negative times are clamped to 0 as well, and the upper limit bounds how many fixed steps
        // one slow frame can cause.
        const float frame = std::isfinite(seconds) ? std::clamp(seconds, 0.0f, kMaxFrameTime) : 0.0f;
        accumulated_ += frame;

        // The region uses the place before this frame's steps.
        const glm::ivec3 cell(zk::physics::truncatedCell(centre.x()), zk::physics::truncatedCell(feet),
                              zk::physics::truncatedCell(centre.z()));
        store_->setActiveRegion(cell - glm::ivec3(kRegionReach), cell + glm::ivec3(kRegionReach));

        // Starting from nothing, a frame of 2.5 fixed steps runs two and leaves half a step, which
        // getPosition uses for blending and the next call adds to.
        while (accumulated_ >= kFixedStep) {
            const bool idle = walk_.x == 0.0f && walk_.y == 0.0f && walk_.z == 0.0f;
            controller_->setWalkDirection(idle ? btVector3(kIdleWalk, kIdleWalk, kIdleWalk) : toBullet(walk_));
            // Time and step size are equal, so Bullet's own accumulator comes out at one internal
            // step per call and the splitting of time stays with this loop.
            world_->stepSimulation(btScalar(kFixedStep), kMaxSubSteps, btScalar(kFixedStep));
            accumulated_ -= kFixedStep;
            // Keeps the places before and after the latest step for getPosition.
            previousFeet_ = currentFeet_;
            currentFeet_ = glm::dvec3(feetNow());
        }

        // Runs on each call, even when too little time had built up for a fixed step.
        solidBumps_->handleBumps(solidGhost_.get());

        // The non-solid ghost follows the solid one; its box and pairs are
        // brought up to date before its contacts are computed.
        nonSolidGhost_->setWorldTransform(solidGhost_->getWorldTransform());
        world_->updateSingleAabb(nonSolidGhost_.get());
        // The pairs found during the steps belong to the place the non-solid ghost had then, so
        // overlaps and contacts are worked out again for the new one.
        broadphase_->calculateOverlappingPairs(dispatcher_.get());
        dispatcher_->dispatchAllCollisionPairs(nonSolidGhost_->getOverlappingPairCache(), world_->getDispatchInfo(),
                                               dispatcher_.get());
        nonSolidBumps_->handleBumps(nonSolidGhost_.get());

        // Events are taken out under the lock but fired after it, so that event handlers run
        // without mutex_ held.
        solidEvents = solidBumps_->takePendingEvents();
        nonSolidEvents = nonSolidBumps_->takePendingEvents();
        userId = localUserId_;
    }
    const zkobjects::EventOrigin origin(userId, false);
    zk::physics::BumpHandler::fire(solidEvents, origin);
    zk::physics::BumpHandler::fire(nonSolidEvents, origin);
}

// Blends the last two fixed steps by the share of a step still waiting: with a quarter left over,
// the result is 0.25 of the current place and 0.75 of the previous. It therefore moves smoothly
// between steps but trails the ghost by up to one step; getPositionInternal gives the ghost's
// place unblended.
glm::dvec3 Physics::getPosition() const
{
    ZKMutex::Lock lock(mutex_);
    const double a = accumulated_ / kFixedStep;
    return a * currentFeet_ + (1.0 - a) * previousFeet_;
}

glm::vec3 Physics::getPositionInternal() const
{
    ZKMutex::Lock lock(mutex_);
    return feetNow();
}

void Physics::warp(const glm::vec3& feet)
{
    // A position that is not finite is ignored entirely and does not raise the warp count.
    if (!zk::physics::isFinite(feet))
        return;
    const glm::vec3 bounded = zk::physics::boundedPosition(feet);
    ZKMutex::Lock lock(mutex_);
    controller_->warp(btVector3(bounded.x, bounded.y + kAvatarHalfHeight, bounded.z));
    // Relaxed order is enough for a bare count; the avatar's state itself is guarded by mutex_.
    warps_.fetch_add(1, std::memory_order_relaxed);
}

void Physics::setDirection(const glm::vec3& walk)
{
    ZKMutex::Lock lock(mutex_);
    // A walk vector with a NaN or infinity in it means standing still, not the last good
    // direction.
    walk_ = zk::physics::isFinite(walk) ? walk : glm::vec3(0.0f);
    // Only real movement counts as steering; stopping does not.
    if (walk_ != glm::vec3(0.0f))
        steerings_.fetch_add(1, std::memory_order_relaxed);
}

void Physics::jump()
{
    ZKMutex::Lock lock(mutex_);
    controller_->jump();
    // Counted even when the controller ignores the jump because the avatar is in the air.
    steerings_.fetch_add(1, std::memory_order_relaxed);
}

bool Physics::passthrough() const
{
    ZKMutex::Lock lock(mutex_);
    return passthrough_;
}

void Physics::setLocalUserId(int userId)
{
    ZKMutex::Lock lock(mutex_);
    localUserId_ = userId;
}

void Physics::setPassthrough(bool on)
{
    ZKMutex::Lock lock(mutex_);
    // A repeated switch-on has to stop here: it would store the gravity switch that passthrough
    // itself turned off, and leaving would no longer restore it.
    if (on == passthrough_)
        return;
    passthrough_ = on;
    if (on) {
        // Despite its name isFlying returns the gravity switch, so this saves whether gravity was
        // on.
        gravityBeforePassthrough_ = controller_->isFlying();
        controller_->setGravityEnabled(false);
        // With an empty mask the broadphase filter accepts no new pairs for the ghost. Pairs that
        // already exist are not filtered again by this, hence the dropping below.
        solidGhost_->getBroadphaseHandle()->m_collisionFilterMask = 0;
        nonSolidGhost_->getBroadphaseHandle()->m_collisionFilterMask = 0;
    } else {
        // If gravity was off before, the switch is left alone, so one turned on during passthrough
        // stays on.
        if (gravityBeforePassthrough_)
            controller_->setGravityEnabled(true);
        solidGhost_->getBroadphaseHandle()->m_collisionFilterMask = kSolidGhostMask;
        nonSolidGhost_->getBroadphaseHandle()->m_collisionFilterMask = kNonSolidGhostMask;
    }
    // Copy: dropping pairs changes the ghost's list of overlapping objects.
    const btAlignedObjectArray<btCollisionObject*> overlapping = solidGhost_->getOverlappingPairs();
    for (int i = 0; i < overlapping.size(); ++i)
        dropGhostPairsWith(overlapping[i]);
}

// Removes the object's pairs from the solid ghost's own cache. An object without a broadphase
// handle is in no pair and is passed over, as is null. The dispatcher is needed to free the
// collision algorithm a pair may hold. The caller holds mutex_.
void Physics::dropGhostPairsWith(btCollisionObject* object)
{
    if (object && object->getBroadphaseHandle())
        solidGhost_->getOverlappingPairCache()->removeOverlappingPairsContainingProxy(object->getBroadphaseHandle(),
                                                                                      dispatcher_.get());
}

zk::PhysicsObjectHandle Physics::addStaticObject(const glm::ivec3& cell, btCollisionObject* object, int group)
{
    zk::PhysicsObjectKey key;
    {
        ZKMutex::Lock lock(mutex_);
        key = store_->addStaticObject(cell, object, group);
    }
    // The group is a set of bits, so a body counts as a solid arrival whatever other bits it has.
    if (group & kGroupSolid)
        solidArrivals_.fetch_add(1, std::memory_order_relaxed);
    return zk::PhysicsObjectHandle(link_, key);
}

zk::PhysicsObjectHandle Physics::addDynamicObject(btCollisionObject* object, int group)
{
    zk::PhysicsObjectKey key;
    {
        ZKMutex::Lock lock(mutex_);
        key = store_->addDynamicObject(object, group);
    }
    if (group & kGroupSolid)
        solidArrivals_.fetch_add(1, std::memory_order_relaxed);
    return zk::PhysicsObjectHandle(link_, key);
}

void Physics::updateFilter(const zk::PhysicsObjectKey& key, int group)
{
    ZKMutex::Lock lock(mutex_);
    store_->updateFilter(key, group);
    // A pair formed under the old filter would otherwise outlive the change.
    dropGhostPairsWith(store_->get(key));
    // A body turned solid in place counts like a newly added one.
    if (group & kGroupSolid)
        solidArrivals_.fetch_add(1, std::memory_order_relaxed);
}

void Physics::removeObject(const zk::PhysicsObjectKey& key)
{
    ZKMutex::Lock lock(mutex_);
    // The lookup has to precede the removal, because the bump handlers know the body by its
    // pointer and must forget it while the key still leads there.
    if (const btCollisionObject* object = store_->get(key)) {
        solidBumps_->removeObject(object);
        nonSolidBumps_->removeObject(object);
    }
    store_->removeObject(key);
}

zk::PhysicsObjectKey Physics::moveStaticObject(const zk::PhysicsObjectKey& key, const glm::ivec3& cell)
{
    // The body stays the same collision object, so touches carry on without
    // bump events.
    ZKMutex::Lock lock(mutex_);
    return store_->moveStaticObject(key, cell);
}

zk::PhysicsObjectKey Physics::makeDynamic(const zk::PhysicsObjectKey& key)
{
    ZKMutex::Lock lock(mutex_);
    return store_->makeDynamic(key);
}

void Physics::updateAabb(btRigidBody* body)
{
    ZKMutex::Lock lock(mutex_);
    // The world refreshes the boxes of active bodies only, so a body changed by hand needs this
    // call. Without a broadphase handle it is not in the world and has no box to refresh.
    if (body && body->getBroadphaseHandle())
        world_->updateSingleAabb(body);
}

void Physics::setLocalScaling(btRigidBody* body, const glm::vec3& scale)
{
    if (!body || !body->getCollisionShape())
        return;
    const glm::vec3 bounded = zk::physics::boundedScale(scale);
    ZKMutex::Lock lock(mutex_);
    // The scale is set on the shape, not on the body, so other bodies using the same shape object
    // would change with it.
    body->getCollisionShape()->setLocalScaling(toBullet(bounded));
    if (body->getBroadphaseHandle())
        world_->updateSingleAabb(body);
}

void Physics::updateTransform(btRigidBody* body, const btTransform& transform)
{
    // One non-finite number in rotation or origin drops the whole update and the body keeps its
    // old transform. Of a finite transform only the origin is bounded; the rotation goes in as
    // given.
    if (!body || !isFinite(transform))
        return;
    btTransform bounded = transform;
    bounded.setOrigin(toBullet(zk::physics::boundedPosition(toGlm(transform.getOrigin()))));
    ZKMutex::Lock lock(mutex_);
    body->setCenterOfMassTransform(bounded);
    if (body->getBroadphaseHandle())
        world_->updateSingleAabb(body);
}

void Physics::addSoftBody(btSoftBody* body)
{
    ZKMutex::Lock lock(mutex_);
    world_->addSoftBody(body, kGroupSolid, kSoftBodyMask);
}

void Physics::removeSoftBody(btSoftBody* body)
{
    ZKMutex::Lock lock(mutex_);
    world_->removeSoftBody(body);
}

btSoftBodyWorldInfo& Physics::getSoftBodyWorldInfo()
{
    return *softBodyWorldInfo_;
}

// Tests the listed objects one by one, past the broadphase and its filters, so they need not be in
// the collision world. Results are merged into what the vector already holds, one entry per world
// object, and the whole vector ends up sorted nearest first.
void Physics::pick(const std::vector<btCollisionObject*>& objects, const glm::vec3& from, const glm::vec3& to,
                   std::vector<PickingResult>& results)
{
    const btVector3 rayFrom = toBullet(from);
    const btVector3 rayTo = toBullet(to);
    // rayTestSingle takes the ends of the ray as transforms, of which only the origins matter
    // here.
    btTransform fromTransform, toTransform;
    fromTransform.setIdentity();
    toTransform.setIdentity();
    fromTransform.setOrigin(rayFrom);
    toTransform.setOrigin(rayTo);

    ZKMutex::Lock lock(mutex_);
    MyRayResultCallback callback(rayFrom, rayTo, solidGhost_.get(), nonSolidGhost_.get(), results);
    for (btCollisionObject* object : objects) {
        if (!object || !object->getCollisionShape())
            continue;
        btVector3 min, max;
        object->getCollisionShape()->getAabb(object->getWorldTransform(), min, max);
        // The box is computed from the current transform, not taken from the broadphase, so it is
        // right for moved objects and for those outside the world.
        if (!segmentMeetsBox(rayFrom, rayTo, min, max))
            continue;
        btCollisionWorld::rayTestSingle(fromTransform, toTransform, object, object->getCollisionShape(),
                                        object->getWorldTransform(), callback);
    }
    std::sort(results.begin(), results.end(), pickingDistSortFunc);
}

bool Physics::pick(const glm::vec3& from, const glm::vec3& direction, zkobjects::BaseObject** out)
{
    const btVector3 rayFrom = toBullet(from);
    // The direction is not normalised: a unit vector reaches kPickLength, one of length 2 twice as
    // far.
    const btVector3 rayTo = toBullet(from + direction * kPickLength);
    ZKMutex::Lock lock(mutex_);
    ClosestWorldObjectRayCallback callback(rayFrom, rayTo);
    world_->rayTest(rayFrom, rayTo, callback);
    if (!callback.hasHit())
        return false;
    // The output is written only on a hit and may be null when just the answer is wanted.
    if (out)
        *out = worldObjectOf(callback.m_collisionObject);
    return true;
}

void Physics::holdFall(bool held)
{
    ZKMutex::Lock lock(mutex_);
    controller_->setFallHeld(held);
}

bool Physics::fallHeld() const
{
    ZKMutex::Lock lock(mutex_);
    return controller_->fallHeld();
}

bool Physics::solidBelow() const
{
    ZKMutex::Lock lock(mutex_);
    const btVector3 feet = toBullet(feetNow());
    // The ray starts at the centre of the avatar, not at the feet, so ground the feet have sunk
    // into slightly is still met from above. It is a single vertical line: an avatar standing on
    // an edge with its centre past it gets false.
    const btVector3 from = feet + btVector3(0, kAvatarHalfHeight, 0);
    const btVector3 to = feet - btVector3(0, kGroundProbeDepth, 0);
    ClosestSolidRayCallback callback(from, to);
    world_->rayTest(from, to, callback);
    return callback.hasHit();
}

std::optional<float> Physics::surfaceBetween(const glm::vec3& top, float bottom,
                                             const zkobjects::BaseObject* passedBy) const
{
    // A bottom at or above the top leaves nothing to search downward and gives no result, like
    // input that is not finite.
    if (!zk::physics::isFinite(top) || !std::isfinite(bottom) || bottom >= top.y)
        return std::nullopt;
    const btVector3 from = toBullet(top);
    const btVector3 to(top.x, bottom, top.z);
    ZKMutex::Lock lock(mutex_);
    ClosestSolidRayCallback callback(from, to, passedBy);
    world_->rayTest(from, to, callback);
    if (!callback.hasHit())
        return std::nullopt;
    // The ray runs straight down, so the closest hit is the highest surface in the span.
    return callback.m_hitPointWorld.y();
}

std::optional<glm::vec3> Physics::roomToStand(const glm::vec3& feet, float lift) const
{
    if (!zk::physics::isFinite(feet))
        return std::nullopt;
    ZKMutex::Lock lock(mutex_);
    const zk::physics::StandingRoom room(*world_, kAvatarHalfWidth, 2.0f * kAvatarHalfHeight);
    // Feet that are neither wedged nor enclosed need no other place, so an empty result can also
    // mean that the avatar is fine where it is.
    if (!room.wedged(feet) && !room.enclosed(feet))
        return std::nullopt;
    return room.roomAbove(feet, lift);
}

bool Physics::onGround() const
{
    ZKMutex::Lock lock(mutex_);
    return controller_->onGround();
}

bool Physics::gravityEnabled() const
{
    ZKMutex::Lock lock(mutex_);
    // The value is the gravity switch itself, so it is passed on without negation.
    return controller_->isFlying();
}

float Physics::verticalSpeed() const
{
    ZKMutex::Lock lock(mutex_);
    return controller_->verticalSpeed();
}

int Physics::collisionObjectCount() const
{
    ZKMutex::Lock lock(mutex_);
    // The avatar's two ghosts are part of this number.
    return world_->getNumCollisionObjects();
}

std::size_t Physics::sectorCount() const
{
    ZKMutex::Lock lock(mutex_);
    return store_->sectorCount();
}

bool Physics::isInCollisionWorld(const zk::PhysicsObjectKey& key) const
{
    ZKMutex::Lock lock(mutex_);
    return store_->isInWorld(key);
}

std::size_t Physics::contactCount(bool solid) const
{
    ZKMutex::Lock lock(mutex_);
    // Both choices are lvalues of one type, so this picks a handler without moving it. Its
    // contacts date from the latest step, less any bodies removed since.
    return (solid ? solidBumps_ : nonSolidBumps_)->contacts().size();
}
