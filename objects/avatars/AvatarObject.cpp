/*
 * Places, draws and labels one avatar, whose model, collision body and texts all hang on a single
 * object position. setAvatarPosition stores the feet and derives that position; when a model
 * arrives later, loadedMesh works out new offsets and places the avatar again from the same feet.
 * Each frame renderLocked draws the model and then lets updateLabelsLocked move the name and the
 * chat bubble, while addLabelsLocked hands both on for the 2D drawing. Methods ending in Locked
 * expect mutex() to be held by their caller.
 */
#include "objects/avatars/AvatarObject.h"

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/mesh/PlaceHolderMesh.h"
#include "foundation/FrameClock.h"
#include "foundation/names/NameRoom.h"
#include "objects/StandardObjectServices.h"
#include "objects/avatars/AvatarDefinition.h"
#include "objects/labels/TextObject.h"
#include "objects/physics/PhysicsLimits.h"

namespace zkobjects {

namespace {

constexpr float kEulerMarker = std::numeric_limits<float>::infinity();
constexpr float kFacingTurnDegrees = 180.0f;
const glm::dvec3 kYAxis(0.0, 1.0, 0.0);
const glm::dvec3 kXAxis(1.0, 0.0, 0.0);

} // namespace

AvatarObject::AvatarObject(int sessionId, const std::string& name, const YAML::Node& definition,
                           StandardObjectServices* services)
    : StandardObject(services), sessionId_(sessionId), avatarName_(name), nameLabel_(services, kNameAlignment, true),
      chatBubble_(services, kChatAlignment, false),
      givenAvatarOffsetY_(zk::avatars::readFloat(definition, "avatarOffsetY", zk::avatars::kMaxOffset)),
      givenTextOffsetY_(zk::avatars::readFloat(definition, "textOffsetY", zk::avatars::kMaxOffset))
{
    // These values serve until a model arrives; computeOffsetsLocked then replaces them. A missing
    // key counts as 0 here, but the optional keeps the difference between "missing" and "given as
    // 0", which decides later whether the model may be lifted.
    avatarOffsetY_ = givenAvatarOffsetY_.value_or(0.0f);
    textOffsetY_ = givenTextOffsetY_.value_or(0.0f);
    // Avatars turn by Euler angles (the record's infinite angle marks them).
    ObjectData data;
    // Read, change and write back, so that the record's other fields keep their values.
    getObjectData(&data);
    data.rotationAxis = euler_;
    data.rotationAngle = kEulerMarker;
    setObjectData(data);
    // What draws nothing shows as marks, as in the lists; the owner may show
    // it with the user's number (showName).
    shownName_ = zk::shownPlainFirst(name);
    nameLabel_.want(shownName_);
}

AvatarObject::~AvatarObject() = default;

void AvatarObject::load(bool select)
{
    StandardObject::load(select);
}

void AvatarObject::loadedMesh()
{
    ZKMutex::Lock lock(mutex());
    // Has to come before placeLocked, which adds the new avatarOffsetY_ to the stored feet.
    computeOffsetsLocked();
    // Avatars move every frame wherever they go, and never block anybody
    // (their action text says "solid no" too; this holds without commands).
    setSolid(false);
    updateSolidFilterLocked();
    makeDynamic();
    placeLocked();
}

void AvatarObject::computeOffsetsLocked()
{
    const CMesh* mesh = meshLocked();
    if (!mesh)
        return; // a failed model keeps the placeholder and the given offsets
    const BoundingBox box = mesh->boundingBox();
    // An infinite or NaN bound would spread into the object's position and the label anchor, so
    // the earlier offsets stay.
    if (!std::isfinite(box.minimum.y) || !std::isfinite(box.maximum.y))
        return;
    // Only a negative minimum counts: a model that floats above its origin is not pulled down.
    const bool lifted = !givenAvatarOffsetY_ && box.minimum.y < 0.0f;
    avatarOffsetY_ = givenAvatarOffsetY_.value_or(lifted ? -box.minimum.y : 0.0f);
    if (givenTextOffsetY_)
        // A given label height stays measured from the avatar's feet.
        textOffsetY_ = *givenTextOffsetY_ + (lifted ? box.minimum.y : 0.0f);
    else
        textOffsetY_ = box.maximum.y;
}

void AvatarObject::setAvatarPosition(const glm::vec3& position, float yaw, float /*pitch*/)
{
    ZKMutex::Lock lock(mutex());
    // Kept without the offset, so that placeLocked can add a different one later.
    feet_ = position;
    setPosition(glm::dvec3(position.x, double(position.y) + avatarOffsetY_, position.z));
    // Yaw 0 gives a turn of 180 degrees, yaw 90 gives 90. A yaw that is not finite keeps the last
    // turn; a NaN let through would also differ from itself and make the test below succeed on
    // every call.
    const float turned = std::isfinite(yaw) ? kFacingTurnDegrees - yaw : euler_.y;
    if (turned != euler_.y) {
        euler_.y = turned;
        ObjectData data;
        getObjectData(&data);
        data.rotationAxis = euler_;
        data.rotationAngle = kEulerMarker;
        setObjectData(data);
        updateRotation();
    }
    // Comes last because it reads both the position and the rotation. It also runs when only the
    // position has changed.
    updateRigidBodyLocked();
}

void AvatarObject::placeLocked()
{
    // Until the first setAvatarPosition there are no feet to stand on, and the object stays where
    // it is.
    if (!feet_)
        return;
    setPosition(glm::dvec3(feet_->x, double(feet_->y) + avatarOffsetY_, feet_->z));
    updateRigidBodyLocked();
}

void AvatarObject::updateRigidBody()
{
    ZKMutex::Lock lock(mutex());
    updateRigidBodyLocked();
}

void AvatarObject::updateRigidBodyLocked()
{
    if (!collision_)
        return;
    btTransform transform;
    transform.setIdentity();
    // Bullet takes the quaternion as x, y, z, w, whereas glm's own constructor takes w first.
    transform.setRotation(btQuaternion(rotation_.x, rotation_.y, rotation_.z, rotation_.w));
    // The bounded position goes to the body alone; drawing uses the object's own position in
    // double precision.
    const glm::vec3 where = zk::physics::boundedPosition(glm::vec3(position()));
    transform.setOrigin(btVector3(where.x, where.y, where.z));
    if (!collision_->registration.updateTransform(collision_->body.get(), transform))
        collision_->body->setWorldTransform(transform); // not in any physics: picking only
}

void AvatarObject::render()
{
    ZKMutex::Lock lock(mutex());
    renderLocked();
}

// Testing, drawing and collecting the labels happen under one lock, so all three see the same
// state. renderLocked finishes before addLabelsLocked starts, so a chat line that has just expired
// is already cleared when the labels are collected. Out of view, neither step runs.
bool AvatarObject::renderInView(const zkmath::Frustum& frustum, FrameLabels& labels)
{
    ZKMutex::Lock lock(mutex());
    if (!isVisibleLocked(frustum))
        return false;
    addLabelsLocked(labels, renderLocked());
    return true;
}

void AvatarObject::prefetchForFrame() const
{
    prefetchFrameState();
    // Only addresses are taken in these lines and no member is read, so they do not need the lock.
    __builtin_prefetch(&mutex());
    // The members a frame reads lie over several lines.
    __builtin_prefetch(&nameLabel_);
    __builtin_prefetch(&chatExpiry_);
    __builtin_prefetch(&textOffsetY_);
    __builtin_prefetch(&euler_);
    __builtin_prefetch(&placement_);
    __builtin_prefetch(&nameHint_);
}

void AvatarObject::prefetchLabelForFrame() const
{
    nameLabel_.prefetch();
    if (nameHint_)
        nameHint_->prefetchForFrame();
}

std::shared_ptr<TextObject> AvatarObject::renderLocked()
{
    beforeRenderLocked();
    const glm::dvec3 where = position();
    // Most avatars stand still most frames: their matrix stays as it was.
    const Placement placement{where, euler_.y, double(euler_.x) + modelPitchDegrees()};
    // An empty placement_ differs from every value, so the first frame always builds the matrix.
    if (placement != placement_) {
        placement_ = placement;
        // The product applies from right to left: the model is first pitched about x, then turned
        // about y, then moved. A model that needs a pitch of -90 degrees is thus stood up before
        // it turns to its facing.
        placedMatrix_ = glm::rotate(
            glm::rotate(glm::translate(glm::dmat4(1.0), where), glm::radians(double(euler_.y)), kYAxis),
            glm::radians(placement.pitch), kXAxis);
    }
    worldMatrix_ = placedMatrix_;
    // Without a device nothing is drawn, but the labels below are still placed.
    zkdeviceinterface::Device* device = servicesAlive() ? services()->getGraphicsDevice() : nullptr;
    if (device) {
        if (CMesh* mesh = meshLocked()) {
            device->setWorldMatrix(worldMatrix_);
            mesh->render();
        } else if (CSimplePlaceHolderMesh* placeholder = CSimplePlaceHolderMesh::instance(device)) {
            // No model (yet): the placeholder, always facing the viewer.
            device->setTexture(nullptr, zkdeviceinterface::Device::UNIT_COLOR);
            device->setTexture(nullptr, zkdeviceinterface::Device::UNIT_MASK);
            device->setRenderMode(zkdeviceinterface::Device::RM_DEFAULT);
            device->setWorldMatrix(placeholderMatrix());
            placeholder->render();
        }
    }
    return updateLabelsLocked(where);
}

glm::vec3 AvatarObject::update()
{
    ZKMutex::Lock lock(mutex());
    const glm::dvec3 where = position();
    updateLabelsLocked(where);
    return glm::vec3(where);
}

// Puts both labels at one anchor in the world and separates them by pixel offsets. With a name 80
// wide and a bubble 20 high, the name's offset is (-40, -20): centred, and raised by the bubble's
// height. While the bubble has no texture yet, the raise is 0 and the name stays at the anchor.
std::shared_ptr<TextObject> AvatarObject::updateLabelsLocked(const glm::dvec3& where)
{
    // textOffsetY_ counts from the object's position, which already contains avatarOffsetY_.
    const glm::dvec3 anchor = where + glm::dvec3(0.0, textOffsetY_, 0.0);
    // Cleared once when it expires, not every frame.
    if (chatExpiry_ != 0.0 && chatExpiry_ <= CTiming::getTime()) {
        chatBubble_.clear();
        chatExpiry_ = 0.0;
    }
    std::shared_ptr<TextObject> name = nameLabel_.label();
    nameHint_ = name.get();
    // No chat line (most avatars, most frames): no bubble to ask for.
    const std::shared_ptr<TextObject> bubble = chatExpiry_ != 0.0 ? chatBubble_.label() : nullptr;
    const int nameWidth = name ? name->size().x : 0;
    int nameRaise = 0;
    if (bubble) {
        bubble->setPosition(anchor);
        bubble->setOffset(glm::ivec2(-bubble->size().x / 2, 0));
        // The name stands above the bubble.
        nameRaise = bubble->size().y;
        bubble->update();
    }
    if (!name)
        return name;
    name->setOffset(glm::ivec2(-nameWidth / 2, -nameRaise));
    name->setPosition(anchor);
    name->update();
    return name;
}

void AvatarObject::setChatMessage(const std::string& text, bool action)
{
    const std::string shown = action ? "* " + text + " *" : text;
    ZKMutex::Lock lock(mutex());
    // Each new line restarts the full time: one set at 5000 ms goes at 35000 ms, whatever was left
    // of the line before it.
    chatExpiry_ = CTiming::getTime() + kChatMilliseconds;
    chatBubble_.want(shown);
}

void AvatarObject::showName(const std::string& shown)
{
    ZKMutex::Lock lock(mutex());
    if (shown == shownName_)
        return;
    shownName_ = shown;
    nameLabel_.want(shown);
}

// Returns a copy, since showName may replace the string as soon as the lock is released.
std::string AvatarObject::shownName() const
{
    ZKMutex::Lock lock(mutex());
    return shownName_;
}

void AvatarObject::renderName()
{
    ZKMutex::Lock lock(mutex());
    renderNameLocked();
}

void AvatarObject::renderNameLocked()
{
    FrameLabels labels;
    addLabelsLocked(labels, nameLabel_.label());
    labels.render(servicesAlive() ? services()->labelPlates() : nullptr);
}

void AvatarObject::addLabelsLocked(FrameLabels& labels, std::shared_ptr<TextObject> name)
{
    nameLabel_.prepare();
    // A line that is past its time but not yet cleared by updateLabelsLocked gets no new texture.
    if (chatExpiry_ > CTiming::getTime())
        chatBubble_.prepare();
    // His name and his words make one block.
    labels.add(std::move(name), chatExpiry_ == 0.0 ? nullptr : chatBubble_.label());
}

void AvatarObject::activated(const glm::vec3& hitPoint, const EventOrigin& origin)
{
    if (origin.remote || !servicesAlive())
        return;
    services()->sendAvatarClick(sessionId_, hitPoint);
}

// Takes the lock because loadedMesh may be changing the offset on a loader thread.
float AvatarObject::avatarOffsetY() const
{
    ZKMutex::Lock lock(mutex());
    return avatarOffsetY_;
}

float AvatarObject::textOffsetY() const
{
    ZKMutex::Lock lock(mutex());
    return textOffsetY_;
}

std::optional<std::string> AvatarObject::chatLine() const
{
    return chatBubble_.wanted();
}

std::shared_ptr<TextObject> AvatarObject::nameLabel() const
{
    return nameLabel_.label();
}

std::shared_ptr<TextObject> AvatarObject::chatBubble() const
{
    return chatBubble_.label();
}

// The lock covers only the look-up, and the raw pointer passes no ownership to the caller.
btRigidBody* AvatarObject::collisionObject() const
{
    ZKMutex::Lock lock(mutex());
    return getCollisionObject();
}

} // namespace zkobjects
