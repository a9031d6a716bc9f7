/*
 * Keeps an object's record behind a mutex and gives the object a default form: a small cone that
 * is drawn, picked and bounded at the record's position. Accessors lock briefly and hand out
 * copies, so callers never hold references into the record. Loading creates the physics body once
 * and afterwards only moves it, while rendering rebuilds the matrix from the position and the
 * view's yaw. An edit saves the old record before changing it. On destruction the body leaves the
 * physics first and is then passed to the render thread.
 */
#include "objects/BaseObject.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/mesh/PlaceHolderMesh.h"
#include "foundation/Quaternion.h"
#include "objects/StandardObjectServices.h"

namespace zkobjects {

namespace {

// The placeholder's picking body: a small cone standing on the position.
constexpr float kPlaceholderConeRadius = 0.05f;
constexpr float kPlaceholderConeHeight = 0.05f;
// Bullet centres a cone on its origin, so half the height lifts its base onto the position.
constexpr float kPlaceholderLift = kPlaceholderConeHeight / 2.0f;
constexpr float kMinimumAxisLength = 1e-6f;

bool finite(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

btTransform placeholderBodyTransform(const glm::dvec3& position)
{
    btTransform transform;
    transform.setIdentity();
    transform.setOrigin(btVector3(static_cast<float>(position.x), static_cast<float>(position.y) + kPlaceholderLift,
                                  static_cast<float>(position.z)));
    return transform;
}

} // namespace

BaseObject::BaseObject(StandardObjectServices* services) : services_(services)
{
    record_.type = -1;
    if (services_)
        servicesLifetime_ = services_->lifetime();
}

BaseObject::~BaseObject()
{
    // The body holds a raw pointer to this object, so it must be out of the physics before the
    // object is gone.
    if (collision_)
        releaseCollisionBody(std::move(collision_));
}

void BaseObject::releaseCollisionBody(std::unique_ptr<CollisionBody> body)
{
    if (!body)
        return;
    // Out of the physics at once: its bump checks read the body's object,
    // which may be going.
    body->registration.remove();
    // Picking reads bodies on the frame thread, so they go there to be
    // freed. Once the world is gone nothing reads them any more.
    if (servicesAlive()) {
        // Shared ownership makes the lambda copyable, which a callable stored in a std::function
        // must be; a captured unique_ptr would prevent that.
        std::shared_ptr<CollisionBody> shared(std::move(body));
        services_->runOnRenderThread([shared]() mutable { shared.reset(); });
    }
}

// The angle selects the encoding: positive infinity means axis holds Euler angles, a finite angle
// means a turn about axis in radians. Unusable input gives the identity. For example, axis (0,2,0)
// with angle pi is scaled to (0,1,0) and gives w=0, y=1, a half turn about Y.
glm::quat BaseObject::rotationFromRecord(const glm::vec3& axis, float angle)
{
    const glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
    // The negated comparison is true for NaN as well as positive infinity, so NaN has to be sorted
    // out inside.
    if (!(angle < std::numeric_limits<float>::infinity())) {
        if (std::isnan(angle) || !finite(axis))
            return identity;
        return zkmath::fromEulerAngles(axis);
    }
    // Of the non-finite angles, only negative infinity can still arrive here.
    if (!std::isfinite(angle) || !finite(axis))
        return identity;
    const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    // Rejects an axis too short to give a direction, and one so long that its squares overflow to
    // infinity; dividing by either would spoil the unit vector.
    if (!(length > kMinimumAxisLength) || !std::isfinite(length))
        return identity;
    const glm::vec3 unit = axis / length;
    const float h = angle / 2.0f;
    const float s = std::sin(h);
    return glm::quat(std::cos(h), unit.x * s, unit.y * s, unit.z * s);
}

void BaseObject::rotationRecord(glm::vec3* axis, float* angle) const
{
    // One lock covers both fields, so axis and angle come from the same record.
    ZKMutex::Lock lock(recordMutex_);
    *axis = record_.rotationAxis;
    *angle = record_.rotationAngle;
}

void BaseObject::updateRotation()
{
    glm::vec3 axis;
    float angle;
    // Works on copies, so the trigonometry runs without holding the record mutex.
    rotationRecord(&axis, &angle);
    rotation_ = rotationFromRecord(axis, angle);
}

float BaseObject::viewYawRadians() const
{
    // Without a live world there is no view to face, and a yaw of 0 leaves the placeholder
    // unturned.
    if (!servicesAlive())
        return 0.0f;
    return static_cast<float>(services_->world()->getViewRotation() * kDegreesToRadians);
}

void BaseObject::prefetchFrameState() const
{
    // These are only cache hints: no value is read, so the record's address can be used without
    // its mutex.
    __builtin_prefetch(this);
    __builtin_prefetch(&worldMatrix_);
    __builtin_prefetch(&recordMutex_);
    __builtin_prefetch(&record_.position);
    __builtin_prefetch(&services_);
}

glm::dmat4 BaseObject::placeholderMatrix() const
{
    const double yaw = viewYawRadians();
    // The rotation acts before the translation, so the cone turns on the spot instead of circling
    // the world origin.
    return glm::rotate(glm::translate(glm::dmat4(1.0), position()), -yaw, glm::dvec3(0.0, 1.0, 0.0));
}

glm::dmat4 BaseObject::getWorldMatrix()
{
    return placeholderMatrix();
}

void BaseObject::render()
{
    // Stored before the device check, so the matrix is current even when nothing can be drawn.
    worldMatrix_ = placeholderMatrix();
    zkdeviceinterface::Device* device = servicesAlive() ? services_->getGraphicsDevice() : nullptr;
    if (!device)
        return;
    // Both texture stages are cleared because a texture bound by an earlier draw would otherwise
    // stay in use.
    device->setTexture(nullptr, 0);
    device->setTexture(nullptr, 1);
    device->setRenderMode(zkdeviceinterface::Device::RM_DEFAULT);
    device->setWorldMatrix(worldMatrix_);
    if (CSimplePlaceHolderMesh* placeholder = CSimplePlaceHolderMesh::instance(device))
        placeholder->render();
}

void BaseObject::renderDesignMode()
{
    render();
}

BaseObject::BoundingBox BaseObject::boundingBox() const
{
    // The placeholder cone standing on the position.
    BoundingBox box;
    // The box is relative to the object's position and starts at height 0, matching the lifted
    // physics cone.
    box.minimum = glm::vec3(-kPlaceholderConeRadius, 0.0f, -kPlaceholderConeRadius);
    box.maximum = glm::vec3(kPlaceholderConeRadius, kPlaceholderConeHeight, kPlaceholderConeRadius);
    return box;
}

void BaseObject::load(bool /*select*/)
{
    const btTransform transform = placeholderBodyTransform(position());
    // Later calls keep the existing body and only move it, so load can be repeated after a
    // position change.
    if (!collision_) {
        auto body = std::make_unique<CollisionBody>();
        body->shape = std::make_unique<btConeShape>(kPlaceholderConeRadius, kPlaceholderConeHeight);
        // Bullet's default margin is nearly as large as this cone and would noticeably enlarge the
        // body to pick.
        body->shape->setMargin(0.0f);
        body->motionState = std::make_unique<btDefaultMotionState>(transform);
        // In Bullet a mass of 0 makes the body static, which is why no inertia is computed.
        btRigidBody::btRigidBodyConstructionInfo info(0.0f, body->motionState.get(), body->shape.get(),
                                                      btVector3(0.0f, 0.0f, 0.0f));
        body->body = std::make_unique<btRigidBody>(info);
        body->body->setUserPointer(this);
        collision_ = std::move(body);
    }
    collision_->body->setWorldTransform(transform);
}

void BaseObject::saveOriginalData()
{
    // Overwrites a copy saved earlier, so a caller that wants to keep the first state must check
    // hasOriginalData first.
    ZKMutex::Lock lock(recordMutex_);
    if (!originalData_)
        originalData_ = std::make_unique<ObjectData>();
    *originalData_ = record_;
}

void BaseObject::setupPropertyEditor(zk::IObjectProperties* properties)
{
    if (!properties || properties->getEditorType() != zk::OBJECT_EDITOR_BASE)
        return;
    zk::IBaseObjectEditor* editor = properties->getBaseObjectEditor();
    if (!editor)
        return;
    // A single copy fills all the fields, so the editor cannot show a mix of two records.
    ObjectData data;
    getObjectData(&data);
    editor->setOwner(data.owner);
    editor->setBuildDate(static_cast<std::int64_t>(data.time));
    editor->setData(data.data);
    editor->setObjectType(data.type);
}

bool BaseObject::updateFromPropertyEditor(zk::IObjectProperties* properties)
{
    if (!properties || properties->getEditorType() != zk::OBJECT_EDITOR_BASE)
        return false;
    zk::IBaseObjectEditor* editor = properties->getBaseObjectEditor();
    if (!editor)
        return false;
    const std::string text = editor->getData();
    // Unchanged text reports false and saves no original.
    if (text == data())
        return false;
    // Must come before the write below, or the saved original would already contain the new text.
    if (!hasOriginalData())
        saveOriginalData();
    // The calls above take this mutex themselves, so it is locked only for the write.
    ZKMutex::Lock lock(recordMutex_);
    record_.data = text;
    return true;
}

glm::vec3 BaseObject::update()
{
    updateRigidBody();
    return glm::vec3(position());
}

void BaseObject::addToScene(zk::Scene* scene)
{
    if (!scene)
        return;
    // The scene is given a weak pointer, which does not keep the object alive. The object must
    // already be owned by a shared_ptr, or that pointer is empty.
    const zk::SceneRenderableKey key = scene->add(zk::SCENE_LAYER_OPAQUE_2, weak_from_this(), glm::vec3(position()),
                                                  radius_, FLT_MAX, false);
    sceneHandle_ = zk::SceneObjectHandle(scene, key);
}

void BaseObject::getObjectData(ObjectData* out) const
{
    ZKMutex::Lock lock(recordMutex_);
    *out = record_;
}

void BaseObject::setObjectData(const ObjectData& data)
{
    ZKMutex::Lock lock(recordMutex_);
    // Replaces the record only; rotation_ is derived from it and is not refreshed here.
    record_ = data;
}

int BaseObject::id() const
{
    ZKMutex::Lock lock(recordMutex_);
    return record_.id;
}

int BaseObject::type() const
{
    ZKMutex::Lock lock(recordMutex_);
    return record_.type;
}

int BaseObject::owner() const
{
    ZKMutex::Lock lock(recordMutex_);
    return record_.owner;
}

std::string BaseObject::model() const
{
    // The string is copied while the lock is held; a reference could be read during a later write.
    ZKMutex::Lock lock(recordMutex_);
    return record_.model;
}

std::string BaseObject::action() const
{
    ZKMutex::Lock lock(recordMutex_);
    return record_.action;
}

std::string BaseObject::data() const
{
    ZKMutex::Lock lock(recordMutex_);
    return record_.data;
}

glm::dvec3 BaseObject::position() const
{
    ZKMutex::Lock lock(recordMutex_);
    return record_.position;
}

void BaseObject::setPosition(const glm::dvec3& position)
{
    ZKMutex::Lock lock(recordMutex_);
    record_.position = position;
}

std::unique_ptr<BaseObject::ObjectData> BaseObject::takeOriginalData()
{
    ZKMutex::Lock lock(recordMutex_);
    // Moving the copy out leaves none behind, so the next edit saves a new original. The result is
    // null when nothing was saved.
    return std::move(originalData_);
}

bool BaseObject::hasOriginalData() const
{
    ZKMutex::Lock lock(recordMutex_);
    return originalData_ != nullptr;
}

} // namespace zkobjects
