// The collision body of a standard object: which shape a model gets
// (triangle tree, convex hull, or a small fallback triangle that only
// bumps), its scale and transform, its filter group, whether it is filed by
// sector or always in the collision world, how it follows the object's
// movement, and the bounding radius the scene culls with.
//
// Threads: every operation runs with the object's mutex held by its caller,
// on loader threads (setMesh) as well as the frame and main threads; the
// physics takes its own lock inside each call.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <glm/gtc/matrix_transform.hpp>

#include "foundation/Log.h"
#include "objects/Animators.h"
#include "objects/StandardObject.h"
#include "objects/StandardObjectServices.h"
#include "objects/physics/ModelShapes.h"
#include "objects/physics/Physics.h"
#include "objects/physics/PhysicsLimits.h"

namespace zkobjects {

namespace {

constexpr float kNoModelRecalculatedRadius = 0.1f;
constexpr float kConvexRadiusLimit = 0.01f; // smaller models always get a hull
constexpr float kShapeShearZero = 0.0001f;  // open interval: below this a shear is no shear
constexpr float kRadiusShearZero = 0.001f;  // closed interval, for the radius
constexpr float kShapeMargin = 0.0004f;
constexpr float kFallbackShapeMargin = 0.004f;
constexpr float kDynamicRadius = 3.0f; // larger objects are always in the world

bool shearBelow(const ShearValues& shear, float limit, bool inclusive)
{
    return std::all_of(shear.begin(), shear.end(),
                       [&](float s) { return inclusive ? std::fabs(s) <= limit : std::fabs(s) < limit; });
}

btVector3 positionToBullet(const glm::dvec3& p)
{
    const glm::vec3 bounded = zk::physics::boundedPosition(glm::vec3(p));
    return btVector3(bounded.x, bounded.y, bounded.z);
}

glm::ivec3 cellOf(const glm::dvec3& p)
{
    return glm::ivec3(zk::physics::truncatedCell(p.x), zk::physics::truncatedCell(p.y),
                      zk::physics::truncatedCell(p.z));
}

// A triangle tree with this body's own scale over a tree that may be shared.
void useTriangleShape(CollisionBody& body, std::shared_ptr<zk::physics::TriangleMeshShape> tree, float margin)
{
    auto scaled = std::make_unique<btScaledBvhTriangleMeshShape>(tree->shape(), btVector3(1, 1, 1));
    scaled->setMargin(margin);
    body.shape = std::move(scaled);
    body.sharedGeometry = std::move(tree);
}

std::shared_ptr<zk::physics::TriangleMeshShape> treeFor(zk::physics::ModelGeometry geometry, float margin,
                                                        Physics* physics, bool shareable)
{
    if (physics && shareable)
        return physics->shapeCache().get(std::move(geometry), margin);
    return std::make_shared<zk::physics::TriangleMeshShape>(std::move(geometry), margin);
}

} // namespace

void StandardObject::recalculateRadius()
{
    if (!mesh_) {
        radius_ = kNoModelRecalculatedRadius;
        return;
    }
    if (shearBelow(shear_, kRadiusShearZero, true)) {
        radius_ = std::max({scale_.x, scale_.y, scale_.z, 0.0f}) * mesh_->boundingRadius();
        return;
    }
    const glm::dmat4 m = shearMatrix(shear_) * glm::scale(glm::dmat4(1.0), glm::dvec3(scale_));
    const CMesh::BoundingBox box = mesh_->boundingBox();
    double largest = 0.0;
    for (int corner = 0; corner < 8; ++corner) {
        const glm::dvec4 p((corner & 1) ? box.maximum.x : box.minimum.x, (corner & 2) ? box.maximum.y : box.minimum.y,
                           (corner & 4) ? box.maximum.z : box.minimum.z, 1.0);
        const glm::dvec3 q(m * p);
        largest = std::max(largest, glm::dot(q, q));
    }
    radius_ = static_cast<float>(std::sqrt(largest));
}

void StandardObject::setupRigidBody(bool convex)
{
    Physics* physics = servicesAlive() ? services()->getPhysics() : nullptr;
    zk::physics::MeshArrays arrays;
    if (mesh_ && mesh_->isTriangleMesh()) {
        arrays.vertices = mesh_->getVertices(arrays.strideBytes);
        arrays.vertexCount = mesh_->getVertexCount();
        arrays.indices = mesh_->getIndices();
        arrays.indexCount = mesh_->getIndexCount();
    }

    auto body = std::make_unique<CollisionBody>();
    if (arrays.usable() && (convex || radius_ <= kConvexRadiusLimit)) {
        body->shape = zk::physics::makeConvexHull(arrays, kShapeMargin);
    } else if (arrays.usable()) {
        const bool sheared = !shearBelow(shear_, kShapeShearZero, false);
        const glm::dmat4 shear = shearMatrix(shear_);
        zk::physics::ModelGeometry geometry;
        if (zk::physics::copyModelGeometry(arrays, sheared ? &shear : nullptr, &geometry)) {
            if (geometry.badTriangles > 0)
                LOG_WARNING("Error: model \"%s\": %u triangles name vertices beyond its %u; left out\n",
                            model().c_str(), geometry.badTriangles, arrays.vertexCount);
            // Unsheared models share one tree per geometry; a shear is this
            // object's own.
            useTriangleShape(*body, treeFor(std::move(geometry), kShapeMargin, physics, !sheared), kShapeMargin);
        }
    }
    if (!body->shape) {
        useTriangleShape(*body, treeFor(zk::physics::fallbackTriangle(), kFallbackShapeMargin, physics, true),
                         kFallbackShapeMargin);
        solid_ = false;
    }
    const glm::vec3 scale = zk::physics::boundedScale(scale_);
    body->shape->setLocalScaling(btVector3(scale.x, scale.y, scale.z));

    btTransform transform;
    transform.setIdentity();
    transform.setRotation(btQuaternion(rotation_.x, rotation_.y, rotation_.z, rotation_.w));
    if (!zk::physics::isFinite(glm::vec3(rotation_.x, rotation_.y, rotation_.z)) || !std::isfinite(rotation_.w))
        transform.setRotation(btQuaternion::getIdentity());
    transform.setOrigin(positionToBullet(position()));
    body->motionState = std::make_unique<btDefaultMotionState>(transform);
    btRigidBody::btRigidBodyConstructionInfo info(0.0f, body->motionState.get(), body->shape.get(),
                                                  btVector3(0.0f, 0.0f, 0.0f));
    body->body = std::make_unique<btRigidBody>(info);
    body->body->setActivationState(ISLAND_SLEEPING);
    body->body->setUserPointer(static_cast<BaseObject*>(this));

    if (physics) {
        const int group = solid_ ? Physics::kGroupSolid : Physics::kGroupNonSolid;
        body->registration = animationManager_ || radius_ > kDynamicRadius
                                 ? physics->addDynamicObject(body->body.get(), group)
                                 : physics->addStaticObject(cellOf(position()), body->body.get(), group);
    }
    std::unique_ptr<CollisionBody> old = std::move(collision_);
    collision_ = std::move(body);
    releaseCollisionBody(std::move(old));
}

glm::vec3 StandardObject::internalUpdateRigidBody()
{
    const glm::dvec3 where = position();
    const bool facing = !mesh_ || mesh_->isFacer();
    const float yaw = viewYawRadians();
    if (!collision_) {
        worldMatrix_ = createObjectTransform(shear_, glm::dvec3(scale_), glm::dquat(rotation_), where, facing, yaw);
        return glm::vec3(where);
    }
    glm::vec3 offset(0.0f);
    if (animationManager_) {
        animationManager_->update(timeOfDaySeconds());
        offset = animationManager_->getOffset();
        rotation_ = animationManager_->getRotation().toGlm();
    }
    const glm::dvec3 moved = where + glm::dvec3(offset);
    const glm::dmat4 m = createObjectTransform(shear_, glm::dvec3(scale_), glm::dquat(rotation_), moved, facing, yaw);
    if (m == worldMatrix_)
        return glm::vec3(moved);
    worldMatrix_ = m;

    btTransform transform;
    transform.setIdentity();
    const glm::quat basis = facing ? glm::angleAxis(-yaw, glm::vec3(0.0f, 1.0f, 0.0f)) : rotation_;
    transform.setRotation(btQuaternion(basis.x, basis.y, basis.z, basis.w));
    transform.setOrigin(positionToBullet(moved));
    zk::PhysicsObjectHandle& registration = collision_->registration;
    if (!registration.updateTransform(collision_->body.get(), transform))
        collision_->body->setWorldTransform(transform); // not in any physics: picking only
    // A static body moved to another sector or slice is filed there, so the
    // avatar meets it where it now stands.
    if (registration && !registration.key().isDynamic())
        registration.moveToCell(cellOf(moved));
    return glm::vec3(moved);
}

void StandardObject::makeDynamic()
{
    if (collision_)
        collision_->registration.makeDynamic();
}

void StandardObject::updateSolidFilterLocked()
{
    if (collision_)
        collision_->registration.updateFilter(solid_ ? Physics::kGroupSolid : Physics::kGroupNonSolid);
}

} // namespace zkobjects
