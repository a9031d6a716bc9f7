/*
 * Feeds each GDK event through the mapping functions and passes the results to the world. A button
 * press stores its click count for the matching release. Releasing the middle button switches free
 * look, which changes how motion is read: as turning by differences instead of as a pointer
 * position.
 */
#include "frontend/gtk/InputHandler.h"

#include "frontend/gtk/InputMapping.h"

namespace zkfrontend {

void InputHandler::key(const GdkEventKey& event)
{
    // Raw key records go out before the held-key codes, and the move to the chat comes last, after
    // the world has had the whole key.
    KeyInput input;
    input.press = event.type == GDK_KEY_PRESS;
    input.keyval = event.keyval;
    input.hardwareKeycode = event.hardware_keycode;
    input.state = event.state;
    input.isModifier = event.is_modifier != 0;
    const KeyActions actions = keyActions(input);
    for (const zk::engine::KeyEvent& record : actions.records)
        world_.sendKeyEvent(record);
    for (int code : actions.pressed)
        world_.keyDown(code);
    for (int code : actions.released)
        world_.keyUp(code);
    if (actions.focusChat)
        world_.focusChat();
}

void InputHandler::button(const GdkEventButton& event, int scale)
{
    const PixelPoint point = toDevicePixels(event.x, event.y, scale);
    // Buttons numbered 4 and up share slot 0, which keeps the index inside the array.
    const unsigned index = event.button < clickCounts_.size() ? event.button : 0;
    int clicks = 1;
    switch (event.type) {
    case GDK_2BUTTON_PRESS:
        clicks = 2;
        break;
    case GDK_3BUTTON_PRESS:
        clicks = 3;
        break;
    case GDK_BUTTON_RELEASE:
        // A release carries no count of its own, so it repeats the last press: after a double
        // click the slot holds 2 and mouseUp gets 2.
        clicks = clickCounts_[index];
        break;
    default:
        break;
    }

    if (event.type != GDK_BUTTON_RELEASE) {
        clickCounts_[index] = clicks;
        // GDK sends a plain press before each double and triple press; the
        // world hears each press once, with its count.
        const int button = worldButton(event.button);
        if (button >= 0)
            world_.mouseDown(button, point.x, point.y, clicks);
        return;
    }

    if (event.button == kMiddleButton) {
        freeLook_ = !freeLook_;
        if (freeLook_) {
            // The next motion may be the warp's, so it must set the origin without turning the
            // view.
            lookCentred_ = true;
            if (pointer_)
                pointer_->warpToCenter();
            setCursor(cursorName(2));
        } else {
            setCursor(cursorName(0));
        }
        return;
    }
    const int button = worldButton(event.button);
    if (button < 0)
        return;
    const bool consumed = world_.mouseUp(button, point.x, point.y, clicks);
    // Selecting waits for the right button's release, and happens only if the world did not use
    // that release itself.
    if (button == 2 && !consumed) {
        const bool shift = (event.state & MOD_SHIFT) != 0;
        const bool control = (event.state & MOD_CONTROL) != 0;
        if ((event.state & MOD_ALT) != 0)
            world_.chooseAt(point.x, point.y, !shift);
        else
            world_.selectAt(point.x, point.y, control, !shift);
    }
}

void InputHandler::motion(const GdkEventMotion& event, int scale)
{
    if (freeLook_) {
        // Movement is measured from the last position; the warp back to the
        // middle produces a motion of its own, which only sets the origin.
        const bool centring = lookCentred_;
        // With the origin at 400,300, a motion to 410,296 turns by 10,-4. The warp back then
        // reports 400,300; without the flag that would undo the turn.
        if (!centring)
            world_.mouseLook(event.x - lastX_, event.y - lastY_);
        lastX_ = event.x;
        lastY_ = event.y;
        lookCentred_ = false;
        if (!centring && pointer_) {
            pointer_->warpToCenter();
            lookCentred_ = true;
        }
        setCursor(cursorName(2));
        return;
    }
    lastX_ = event.x;
    lastY_ = event.y;
    const PixelPoint point = toDevicePixels(event.x, event.y, scale);
    setCursor(cursorName(world_.mouseMoved(point.x, point.y)));
}

void InputHandler::scroll(const GdkEventScroll& event, int scale)
{
    // The wheel's position stays in logical pixels.
    (void)scale;
    const PixelPoint point = toDevicePixels(event.x, event.y, 1);
    const WheelDelta delta = wheelDelta(event.direction, event.delta_x, event.delta_y);
    world_.mouseWheel(point.x, point.y, delta.x, delta.y);
    // The build key is sent in addition to the wheel movement, once per event.
    const int buildKey = wheelBuildKey(delta);
    if (buildKey >= 0)
        world_.buildKeyPress(buildKey);
}

void InputHandler::setCursor(const char* name)
{
    if (pointer_)
        pointer_->setCursor(name);
}

} // namespace zkfrontend
