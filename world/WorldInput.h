#pragma once
// The user's input to a world: the state of the 20 logical keys and the
// game pad turned once per frame into the avatar's walking, running,
// strafing, flying and turning and the view's pitch; mouse look; camera
// mode keys; picking through the current camera; left-click activation of
// the object under the pointer and the keyboard focus it may take.
//
// The world makes its own on first use (World::input) and installs it as
// its movement input, so that the frame runs applyMovement; the front end
// calls the world's keyDown, mouseUp and the like, which land here.
//
// Threads: the main thread only (input events and the frame run there).

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/ext/vector_int2.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "objects/physics/Physics.h"
#include "world/UniverseSession.h"
#include "world/WorldParts.h"

class World;
class btCollisionObject;
struct zk_instance;

namespace zkobjects {
class BaseObject;
}
namespace zk::engine {
struct KeyEvent;
}

namespace zk {

class WorldInput final : public IMovementInput {
public:
    // Logical key codes the front end maps its physical keys to.
    enum Key : int {
        KEY_FORWARD = 0,
        KEY_BACKWARD = 1,
        KEY_LEFT = 2,
        KEY_RIGHT = 3,
        KEY_UP = 4,
        KEY_DOWN = 5,
        KEY_HELP = 6,
        KEY_DELETE = 7,
        KEY_LOOK_UP = 8,
        KEY_LOOK_DOWN = 9,
        KEY_HOME = 10,
        KEY_END = 11,
        KEY_MULTIPLY = 12,
        KEY_DIVIDE = 13,
        KEY_STRAFE_LEFT = 14,
        KEY_STRAFE_RIGHT = 15,
        KEY_SHIFT = 16,
        KEY_OPTION = 17,
        KEY_CONTROL = 18,
        KEY_SPACE = 19,
    };
    static constexpr int kKeyCount = 20;

    enum Focus : int { FOCUS_NONE = 0, FOCUS_OVERLAY = 1, FOCUS_OBJECT = 2 };
    // Cursor kinds mouseMoved answers.
    static constexpr int kCursorDefault = 0;
    static constexpr int kCursorHand = 1;
    static constexpr int kLeftButton = 0;

    // Milliseconds; by default the world's frame clock (CTiming::getTime).
    using Clock = std::function<double()>;
    // Extra bodies a pick tests (terrain tiles, other avatars).
    using PickTargets = std::function<void(std::vector<btCollisionObject*>& out)>;

    // The world must outlive this; the caller installs it with
    // World::setMovementInput and clears it before destroying this.
    explicit WorldInput(World& world, Clock now = {});

    // --- keys ------------------------------------------------------------------
    // Ignored while the overlay or an object has the keyboard focus; End
    // cycles camera modes 0, 1, 2, 0 (3 goes to 0), Home sets mode 0.
    void keyDown(int code);
    // Releases the key whatever has the focus.
    void keyUp(int code);
    // Every key up, press and release times kept.
    void resetKeys();
    bool keyHeld(int code) const;
    void setGamePadState(glm::vec2 left, glm::vec2 right);

    // Relative mouse movement in pixels for mouse look (filtered by the world).
    void mouseLook(double dx, double dy);

    // Once per frame outside build mode: keys and pad to movement.
    void applyMovement(double frameMilliseconds) override;

    // --- mouse ---------------------------------------------------------------------
    // Coordinates are view pixels from the top left; button 0 is the left.
    // Presses on opaque overlay pixels go to the overlay (which takes the
    // keys); a left press also reaches the object behind it.
    void mouseDown(int button, int x, int y, int clicks);
    // True when the release went to the web overlay (its press did); a left
    // release otherwise activates the object under the pointer.
    bool mouseUp(int button, int x, int y, int clicks);
    int mouseMoved(int x, int y);
    // The wheel over the object under the pointer; returns the cursor kind.
    int mouseWheel(int x, int y, int dx, int dy);
    // Keys typed while an object has the keyboard focus go to it.
    void sendKeyEvent(const zk::engine::KeyEvent& event);

    // Objects under pixel (x, y), nearest first, one per object (the
    // terrain object among them); bodies without an object are not
    // reported. The objects of the store stay alive until the next pick.
    void pick(int x, int y, std::vector<Physics::PickingResult>& results);
    // The terrain cell of a point: the floor of x and z.
    static glm::ivec2 cellOfPoint(const glm::vec3& point);

    void setPickTargets(PickTargets targets) { pickTargets_ = std::move(targets); }
    // The objects picks test; by default the world's terrain object, the
    // objects of the store the server knows, the other users' avatars and,
    // seen from outside, the own avatar.
    using PickObjects = std::function<void(std::vector<std::shared_ptr<zkobjects::BaseObject>>& out)>;
    void setPickObjects(PickObjects objects) { pickObjects_ = std::move(objects); }

    // The world permissions the local user holds: entries for user 0 (every
    // user) or the local user.
    void setPermissions(const std::vector<Permission>& permissions);
    bool hasPermission(const std::string& name) const;

    Focus keyboardFocus() const { return focus_; }
    std::shared_ptr<zkobjects::BaseObject> focusedObject() const { return focusedObject_; }

private:
    struct KeyState {
        bool down = false;
        double latest = -1e9;   // ms of the latest press or release
        double previous = -1e9; // ms of the one before
    };
    double now() const;
    // Seconds since the key's latest transition, and between its last two.
    double sinceLatest(int code) const;
    double heldFor(int code) const;
    double moveRamp(int code) const;
    double moveRelease(int code) const;
    double turnRamp(int code) const;
    double strafeAmount(int shiftedKey, int plainKey) const;
    void defaultPickObjects(std::vector<std::shared_ptr<zkobjects::BaseObject>>& out,
                            std::vector<btCollisionObject*>& bodies);

    World& world_;
    Clock now_;
    PickTargets pickTargets_;
    PickObjects pickObjects_;
    std::array<KeyState, kKeyCount> keys_{};
    glm::vec2 leftStick_{0.0f};
    glm::vec2 rightStick_{0.0f};
    Focus focus_ = FOCUS_NONE;
    std::shared_ptr<zkobjects::BaseObject> focusedObject_;
    // Keeps the objects of the last pick alive while its plain pointers are used.
    std::vector<std::shared_ptr<zkobjects::BaseObject>> picked_;
    std::vector<std::string> permissions_;
    // Buttons 0..2 pressed on the web overlay: their release goes there only.
    static constexpr int kOverlayButtons = 3;
    std::array<bool, kOverlayButtons> overlayPressed_{};
};

} // namespace zk
