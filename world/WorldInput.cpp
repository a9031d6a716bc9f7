// The user's input to a world: key state to movement, picking, clicks.
// Main thread.

#include "world/WorldInput.h"

#include <algorithm>
#include <cmath>

#include <btBulletDynamicsCommon.h>

#include "engine/camera/Camera.h"
#include "engine/input/MouseInputFilter.h"
#include "foundation/FrameClock.h"
#include "netsdk/zksdk.h"
#include "objects/BaseObject.h"
#include "objects/StandardObject.h"
#include "objects/avatars/AvatarManager.h"
#include "world/ObjectStreaming.h"
#include "world/ObjectTerrain.h"
#include "world/World.h"

namespace zk {

namespace {

constexpr double kRampSeconds = 0.2;  // moves reach full speed and die away in this time
// The two ramp constants must change together: a release fades as 1 - 5t, which reaches 0 exactly
// when the 0.2 s cut-off ends it.
constexpr double kMoveRampRate = 5.0; // 1 / kRampSeconds
constexpr double kTurnRampRate = 3.0;
constexpr double kStepsPerSecond = 60.0; // speeds are per physics step
constexpr double kOldWalkSpeed = 1.8;
constexpr double kTurnRate = 0.08; // degrees per millisecond
constexpr double kSlowTurnRate = 0.04;
constexpr double kPitchFactor = 0.5;
constexpr double kPadTurnFactor = 0.25;
constexpr double kPadPitchFactor = -0.25;
constexpr double kVerticalFactor = 0.667;
constexpr double kInputDegreesToRadians = 3.14159265 / 180.0;

} // namespace

WorldInput::WorldInput(World& world, Clock now) : world_(world), now_(std::move(now)) {}

double WorldInput::now() const
{
    return now_ ? now_() : CTiming::getTime();
}

// The range check lives here. sinceLatest and heldFor index the array unchecked, so they may only
// be given codes from 0 to 19.
bool WorldInput::keyHeld(int code) const
{
    return code >= 0 && code < kKeyCount && keys_[static_cast<std::size_t>(code)].down;
}

// A key never touched has its latest time at -1e9 ms, about a million seconds back, so it lies far
// outside the ramp and yields no fade.
double WorldInput::sinceLatest(int code) const
{
    return (now() - keys_[static_cast<std::size_t>(code)].latest) / 1000.0;
}

// Gives the length of the last press only once the key is up again. While the key is down, the
// same difference is the pause before the current press, so the ramps ask for it only on released
// keys.
double WorldInput::heldFor(int code) const
{
    const KeyState& key = keys_[static_cast<std::size_t>(code)];
    return (key.latest - key.previous) / 1000.0;
}

void WorldInput::keyDown(int code)
{
    // The overlay may have gone (a new page address, or none) since it took the keys.
    if (focus_ == FOCUS_OVERLAY && !world_.webOverlay())
        focus_ = FOCUS_NONE;
    // With the focus elsewhere the press is not even recorded, so typing into a page or an object
    // cannot move the avatar.
    if (focus_ != FOCUS_NONE || code < 0 || code >= kKeyCount)
        return;
    KeyState& key = keys_[static_cast<std::size_t>(code)];
    // Repeated events for a key already down keep the first press time; otherwise every repeat
    // would restart the speed ramp from 0.
    if (!key.down) {
        key.previous = key.latest;
        key.latest = now();
        key.down = true;
    }
    // The key state is already stored at this point, so a key pressed in build mode and still held
    // when the mode ends counts as held.
    if (world_.buildMode())
        return; // build keys belong to the building tools
    if (code == KEY_END) {
        const int mode = world_.cameraMode();
        world_.setCameraMode(mode == World::CAMERA_FIRST_PERSON ? World::CAMERA_BEHIND
                             : mode == World::CAMERA_BEHIND     ? World::CAMERA_FACING
                                                                : World::CAMERA_FIRST_PERSON);
    } else if (code == KEY_HOME) {
        world_.setCameraMode(World::CAMERA_FIRST_PERSON);
    }
}

// Needs no focus check: a key pressed before the overlay or an object took the focus would
// otherwise stay down and keep the avatar walking.
void WorldInput::keyUp(int code)
{
    if (code < 0 || code >= kKeyCount)
        return;
    KeyState& key = keys_[static_cast<std::size_t>(code)];
    // A release without a recorded press leaves the times alone, so it cannot start a fade for a
    // key that never moved anything.
    if (key.down) {
        key.previous = key.latest;
        key.latest = now();
        key.down = false;
    }
}

// Since no release time is stamped, a key held longer than the 0.2 s ramp stops dead here instead
// of fading out.
void WorldInput::resetKeys()
{
    for (KeyState& key : keys_)
        key.down = false;
}

void WorldInput::setGamePadState(glm::vec2 left, glm::vec2 right)
{
    // A pad reporting NaN must not turn the view into NaN.
    const auto finite = [](glm::vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y) ? v : glm::vec2(0.0f); };
    leftStick_ = finite(left);
    rightStick_ = finite(right);
}

void WorldInput::mouseLook(double dx, double dy)
{
    if (std::isfinite(dx) && std::isfinite(dy))
        world_.mouseFilter().mouseMoved(dx, dy);
}

// Fades from the strength the key had reached, not from full, so that a short tap gives a small
// nudge. Held 0.1 s and released 0.05 s ago: (1 - 5 * 0.05) * (5 * 0.1) = 0.375.
double WorldInput::moveRelease(int code) const
{
    const double t = sinceLatest(code);
    if (keyHeld(code) || t >= kRampSeconds)
        return 0.0;
    return std::max(0.0, 1.0 - kMoveRampRate * t) * std::min(1.0, kMoveRampRate * heldFor(code));
}

double WorldInput::moveRamp(int code) const
{
    if (keyHeld(code))
        return std::min(1.0, kMoveRampRate * sinceLatest(code));
    return moveRelease(code);
}

// Rises more slowly than movement, reaching full after a third of a second, but fades at the
// movement rate. A tap of 0.1 s reaches 0.3 and is down to 0.15 another 0.1 s after release.
double WorldInput::turnRamp(int code) const
{
    const double t = sinceLatest(code);
    if (keyHeld(code))
        return std::min(1.0, kTurnRampRate * t);
    if (t < kRampSeconds)
        return std::min(1.0, kTurnRampRate * heldFor(code)) * std::max(0.0, 1.0 - kMoveRampRate * t);
    return 0.0;
}

// Answers one amount from 0 to 1 for two ways to strafe: Shift with the turn key, or the dedicated
// key. The first match wins rather than the sum, so pressing both is no faster, and held keys are
// tried before fading ones. Letting go of Shift first ends the shifted strafe without a fade.
double WorldInput::strafeAmount(int shiftedKey, int plainKey) const
{
    const bool shift = keyHeld(KEY_SHIFT);
    if (shift && keyHeld(shiftedKey))
        return std::min(1.0, kMoveRampRate * sinceLatest(shiftedKey));
    if (keyHeld(plainKey))
        return std::min(1.0, kMoveRampRate * sinceLatest(plainKey));
    if (shift && sinceLatest(shiftedKey) < kRampSeconds)
        return moveRelease(shiftedKey);
    if (sinceLatest(plainKey) < kRampSeconds)
        return moveRelease(plainKey);
    return 0.0;
}

// Works in a fixed order: speeds from the modifier keys, then turning, then movement along the new
// heading. The frame calls this before the physics step, which thus sees the direction set here.
void WorldInput::applyMovement(double dt)
{
    Physics* physics = world_.getPhysics();
    if (!physics || !std::isfinite(dt))
        return;
    const bool shift = keyHeld(KEY_SHIFT);
    // Set anew on each call, so that letting go of Shift or losing the world's permission ends
    // passing through.
    physics->setPassthrough(shift && world_.allowPassthrough());
    if (keyHeld(KEY_SPACE))
        physics->jump();

    // Speeds per physics step; turn rate in degrees per millisecond.
    double w = (world_.oldWalkingSpeed() ? kOldWalkSpeed : world_.walkSpeed()) / kStepsPerSecond;
    const double u = world_.runSpeed() / kStepsPerSecond;
    double c = kTurnRate;
    // Control is tested first and so wins when Option is held too. Its halved speed also slows
    // strafing and climbing, which are scaled from the same value.
    if (keyHeld(KEY_CONTROL)) {
        w /= 2.0;
        c = kSlowTurnRate;
    } else if (keyHeld(KEY_OPTION)) {
        // Counts from the press of Option, not from the start of walking: with Option held long
        // enough beforehand, the avatar sets off at full run speed.
        const double T = sinceLatest(KEY_OPTION);
        if (world_.oldWalkingSpeed()) {
            // Grows from 1 to 2 within 0.2 s, taking the old walking speed from 1.8 to 3.6 and the
            // turn rate from 0.08 to 0.16.
            const double k = 1.0 + std::min(1.0, kMoveRampRate * T);
            w *= k;
            c = kTurnRate * k;
        } else {
            // Full run speed after 4 s, full turn rate after 0.5 s.
            const double f = (std::min(3.0, std::max(0.0, T - 1.0)) + 5.0 * std::min(0.8, T)) / 7.0;
            // The blend climbs to 4/7 in the first 0.8 s, rests there until 1 s, then rises evenly
            // to 1 at 4 s. At 2.5 s it is (1.5 + 4) / 7, about 0.79 of the way from walk to run
            // speed.
            w = w * (1.0 - f) + u * f;
            c = kTurnRate * (1.0 + std::min(2.0, 4.0 * T));
        }
    }

    // Degrees for this frame at full turn: 16 ms at the plain rate of 0.08 gives 1.28.
    const double e = dt * c;
    // With Shift down the left and right keys strafe, so they must not turn the view as well.
    const double turn = shift ? 0.0 : e * (turnRamp(KEY_RIGHT) - turnRamp(KEY_LEFT));
    const double padTurn = rightStick_.x * dt * kPadTurnFactor;
    // The stronger of keys and pad wins; they are not added. In a 16 ms frame a half-pushed stick
    // gives 0.5 * 16 * 0.25 = 2 degrees and beats the keys' 1.28.
    const double yawChange = std::fabs(turn) < std::fabs(padTurn) ? padTurn : turn;

    const double p = e * kPitchFactor;
    // Looking up and down has no ramp and runs at half the turn rate. Positive pitch looks down,
    // which is why the pad's factor is negative.
    const double keyPitch = keyHeld(KEY_LOOK_DOWN) ? p : keyHeld(KEY_LOOK_UP) ? -p : 0.0;
    const double padPitch = rightStick_.y * dt * kPadPitchFactor;
    const double pitchChange = std::fabs(keyPitch) < std::fabs(padPitch) ? padPitch : keyPitch;

    // setViewRotation clamps the pitch to -90..90.
    const float yaw = world_.yaw() + static_cast<float>(yawChange);
    world_.setViewRotation(world_.pitch() + static_cast<float>(pitchChange), yaw);

    // Uses the yaw just changed, so walking follows a turn within the same frame.
    const double radians = yaw * kInputDegreesToRadians;
    // These vectors hold world x and z. Yaw 0 faces -z with +x to the right; yaw 90 faces +x.
    const glm::dvec2 forward(std::sin(radians), -std::cos(radians));
    const glm::dvec2 right(std::cos(radians), std::sin(radians));
    const double strafe = strafeAmount(KEY_RIGHT, KEY_STRAFE_RIGHT) - strafeAmount(KEY_LEFT, KEY_STRAFE_LEFT);
    // The left stick is scaled by the run speed whatever modifier is held, and adds to what the
    // keys give.
    const glm::dvec2 horizontal = strafe * w * right + (moveRamp(KEY_FORWARD) - moveRamp(KEY_BACKWARD)) * w * forward +
                                  (leftStick_.y * u) * forward + (leftStick_.x * u) * right;

    double vertical = 0.0;
    const double climb = kVerticalFactor * w;
    if (world_.allowFlying()) {
        if (keyHeld(KEY_UP)) {
            // Climbing needs gravity off. Releasing Up only lets the climb fade; nothing in this
            // method turns gravity on again.
            physics->setGravity(false);
            vertical = climb * std::min(1.0, kMoveRampRate * sinceLatest(KEY_UP));
        } else {
            vertical = climb * moveRelease(KEY_UP);
        }
    }
    // Down works without flying and wins over up.
    if (keyHeld(KEY_DOWN))
        vertical = -climb * std::min(1.0, kMoveRampRate * sinceLatest(KEY_DOWN));
    else if (sinceLatest(KEY_DOWN) < kRampSeconds)
        vertical = -climb * moveRelease(KEY_DOWN);

    // Sent even when everything is zero, because that is what stops the avatar once keys and stick
    // are idle.
    physics->setDirection(
        glm::vec3(static_cast<float>(horizontal.x), static_cast<float>(vertical), static_cast<float>(horizontal.y)));
}

glm::ivec2 WorldInput::cellOfPoint(const glm::vec3& point)
{
    return {WorldProperty::getCellFromPosition(point.x), WorldProperty::getCellFromPosition(point.z)};
}

void WorldInput::pick(int x, int y, std::vector<Physics::PickingResult>& results)
{
    // Both lists are emptied before any early return, so a failed pick reports no hits. Clearing
    // picked_ also ends the hold on the previous pick's objects, so plain pointers from older
    // results must not be used after this.
    results.clear();
    picked_.clear();
    Physics* physics = world_.getPhysics();
    zk::engine::Camera* camera = world_.currentCamera();
    // A view without area has no rays (the projection would divide by 0).
    if (!physics || !camera || world_.viewWidth() <= 0 || world_.viewHeight() <= 0)
        return;
    const zk::engine::PickingRay ray = camera->getPickingRay(world_.viewWidth(), world_.viewHeight(), x, y);
    const glm::vec3 from(ray.nearPoint);
    const glm::vec3 to(ray.farPoint);
    // A degenerate ray, with a coordinate that is not finite or with both ends equal, has no
    // direction to test along.
    if (!std::isfinite(from.x) || !std::isfinite(from.y) || !std::isfinite(from.z) || !std::isfinite(to.x) ||
        !std::isfinite(to.y) || !std::isfinite(to.z) || from == to)
        return;

    std::vector<btCollisionObject*> bodies;
    // A supplied object source replaces the default set entirely, whereas the extra targets below
    // are added to either.
    if (pickObjects_) {
        pickObjects_(picked_);
        for (const auto& object : picked_)
            if (object && object->getCollisionObject())
                bodies.push_back(object->getCollisionObject());
    } else {
        defaultPickObjects(picked_, bodies);
    }
    // Bodies added here have no entry in picked_, so whoever supplies them must keep their objects
    // alive while the hits are used.
    if (pickTargets_)
        pickTargets_(bodies);
    if (bodies.empty())
        return;
    physics->pick(bodies, from, to, results);
}

void WorldInput::defaultPickObjects(std::vector<std::shared_ptr<zkobjects::BaseObject>>& out,
                                    std::vector<btCollisionObject*>& bodies)
{
    std::vector<std::shared_ptr<zkobjects::BaseObject>> stored;
    world_.getAllObjects(stored);
    // Objects the server does not know (id 0) are not there for others to click.
    for (auto& object : stored) {
        if (object && object->id() != 0 && object->getCollisionObject()) {
            // The body is taken first because the next line moves the pointer away and leaves the
            // object empty.
            bodies.push_back(object->getCollisionObject());
            out.push_back(std::move(object));
        }
    }
    if (const auto* terrain = dynamic_cast<const ObjectTerrain*>(world_.getTerrainObject());
        terrain && terrain->object()) {
        terrain->object()->getCollisionObjects(&bodies);
        out.push_back(terrain->object());
    }
    // The other users' avatars: a click on one reaches its user.
    if (const zk::AvatarManager* avatars = world_.remoteAvatarManager()) {
        std::vector<btCollisionObject*> avatarBodies;
        avatars->getCollisionObjects(&avatarBodies);
        for (btCollisionObject* body : avatarBodies) {
            // Held like the store's objects, so that the plain pointers of
            // the hits stay good while they are used.
            auto* object = static_cast<zkobjects::BaseObject*>(body->getUserPointer());
            // Yields null when no shared pointer owns the object any more; such a body is left out
            // of the pick.
            std::shared_ptr<zkobjects::BaseObject> held = object ? object->weak_from_this().lock() : nullptr;
            if (!held)
                continue;
            bodies.push_back(body);
            out.push_back(std::move(held));
        }
    }
    // From inside the avatar its own body would hide everything.
    const int mode = world_.cameraMode();
    if (mode == World::CAMERA_BEHIND || mode == World::CAMERA_FACING) {
        if (auto own = world_.getAvatarObject(); own && own->getCollisionObject()) {
            bodies.push_back(own->getCollisionObject());
            out.push_back(std::move(own));
        }
    }
}

void WorldInput::mouseDown(int button, int x, int y, int clicks)
{
    if (IWebOverlay* overlay = world_.webOverlay()) {
        // Opaque page pixels take the press; see-through ones let it through.
        if (overlay->alphaAt(x, y) != 0) {
            // Remembered so that the release reaches the page even if the pointer has since moved
            // onto a see-through pixel.
            if (button >= 0 && button < kOverlayButtons)
                overlayPressed_[static_cast<std::size_t>(button)] = true;
            overlay->sendMouseDown(button, x, y, clicks);
            focus_ = FOCUS_OVERLAY;
        } else {
            focus_ = FOCUS_NONE;
        }
    }
    if (button != kLeftButton)
        return;
    std::vector<Physics::PickingResult> hits;
    pick(x, y, hits);
    // The plain object pointer is good here because picked_ still holds the objects of this pick.
    // The final true marks a press; mouseUp passes false.
    if (!hits.empty() && hits.front().object)
        hits.front().object->mouseClick(hits.front().point, hits.front().triangleIndex, 0, true);
}

bool WorldInput::mouseUp(int button, int x, int y, int clicks)
{
    // A left release ends build mode before anything else is decided, then goes on as an ordinary
    // click. The selection is dropped while the mode is still on.
    if (button == kLeftButton && world_.buildMode()) {
        if (world_.getBuildTools())
            world_.getBuildTools()->deselectAll();
        world_.leaveBuildMode();
    }
    if (button >= 0 && button < kOverlayButtons && overlayPressed_[static_cast<std::size_t>(button)]) {
        // Cleared even if the overlay has gone since the press. In that case a left release falls
        // through and clicks the object under the pointer.
        overlayPressed_[static_cast<std::size_t>(button)] = false;
        if (IWebOverlay* overlay = world_.webOverlay()) {
            overlay->sendMouseUp(button, x, y, clicks);
            return true;
        }
    }
    if (button != kLeftButton)
        return false;
    std::vector<Physics::PickingResult> hits;
    pick(x, y, hits);
    // Releasing over nothing gives up the keyboard focus, so the keys move the avatar again.
    if (hits.empty() || !hits.front().object) {
        focus_ = FOCUS_NONE;
        focusedObject_.reset();
        return false;
    }
    const Physics::PickingResult& hit = hits.front();
    zkobjects::BaseObject* object = hit.object;
    // Held while its actions run (they may delete it from the world); a
    // body whose object has no owner any more is not clicked.
    std::shared_ptr<zkobjects::BaseObject> held = object->weak_from_this().lock();
    if (!held) {
        focus_ = FOCUS_NONE;
        focusedObject_.reset();
        return false;
    }
    object->activated(hit.point, zkobjects::EventOrigin::localClick(world_.localUserId()));
    object->mouseClick(hit.point, hit.triangleIndex, 0, false);
    // Asked after the object has handled the click, so its answer reflects whatever the click
    // changed. The stored shared pointer keeps it alive for as long as it has the focus.
    if (object->acceptsKeyboardFocus()) {
        focus_ = FOCUS_OBJECT;
        focusedObject_ = held;
    } else {
        focus_ = FOCUS_NONE;
        focusedObject_.reset();
    }
    // Clicks on objects the server knows are reported on the world's session.
    if (zk_instance* session = world_.networkSession(); session && object->id() != 0)
        zk_object_click(session, object->id(), 0, hit.point.x, hit.point.y, hit.point.z);
    return false;
}

// Both the page and the object under the pointer hear of the move. The page's cursor has priority:
// the hand shows only where the page leaves the default.
int WorldInput::mouseMoved(int x, int y)
{
    IWebOverlay* overlay = world_.webOverlay();
    int cursor = overlay ? overlay->sendMouseMoved(x, y) : kCursorDefault;
    std::vector<Physics::PickingResult> hits;
    pick(x, y, hits);
    if (!hits.empty() && hits.front().object) {
        hits.front().object->mouseMoved(hits.front().point, hits.front().triangleIndex);
        if (cursor == kCursorDefault && hits.front().object->isActivatable())
            cursor = kCursorHand;
    }
    return cursor;
}

int WorldInput::mouseWheel(int x, int y, int dx, int dy)
{
    IWebOverlay* overlay = world_.webOverlay();
    const int cursor = overlay ? overlay->sendMouseWheel(x, y, dx, dy) : kCursorDefault;
    std::vector<Physics::PickingResult> hits;
    pick(x, y, hits);
    if (!hits.empty() && hits.front().object)
        hits.front().object->mouseWheel(hits.front().point, hits.front().triangleIndex, dx, dy);
    return cursor;
}

void WorldInput::sendKeyEvent(const zk::engine::KeyEvent& event)
{
    // An event with no focused receiver is dropped. Movement keys are not affected, since they
    // arrive through keyDown.
    if (focus_ == FOCUS_OBJECT && focusedObject_)
        focusedObject_->handleKeyEvent(event);
    else if (focus_ == FOCUS_OVERLAY && world_.webOverlay())
        world_.webOverlay()->sendKeyEvent(event);
}

void WorldInput::setPermissions(const std::vector<Permission>& permissions)
{
    // Replaces the earlier list and compares with the local user id as it is now; after a change
    // of id the list must be set again. With local user 7, entries for users 0, 7 and 9 leave the
    // first two.
    permissions_.clear();
    for (const Permission& permission : permissions)
        if (permission.userId == 0 || permission.userId == world_.localUserId())
            permissions_.push_back(permission.name);
}

bool WorldInput::hasPermission(const std::string& name) const
{
    return std::find(permissions_.begin(), permissions_.end(), name) != permissions_.end();
}

} // namespace zk
