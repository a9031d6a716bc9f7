#pragma once
// Pure translations of GDK keyboard and mouse events into what the world
// understands: numbered world key codes, key records for web surfaces,
// world mouse buttons, pixel positions, wheel deltas and cursor names. No
// toolkit state is touched here, so every table is testable on its own.
// Any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "objectpath/textures/KeyEvent.h"

namespace zkfrontend {

// The world's key codes (0-19).
enum WorldKey : int {
    KEY_FORWARD = 0,
    KEY_BACK = 1,
    KEY_LEFT = 2,
    KEY_RIGHT = 3,
    KEY_UP = 4,
    KEY_DOWN = 5,
    KEY_DUPLICATE = 6,
    KEY_DELETE = 7,
    KEY_PAGE_UP = 8,
    KEY_PAGE_DOWN = 9,
    KEY_HOME = 10,
    KEY_END = 11,
    KEY_ROTATE_Z = 12,
    KEY_ROTATE_Z_BACK = 13,
    KEY_STEP_LEFT = 14,
    KEY_STEP_RIGHT = 15,
    KEY_SHIFT = 16,
    KEY_RUN = 17,
    KEY_SLOW = 18,
    KEY_JUMP = 19,
};

// Modifier bits as GDK reports them in an event's state.
enum ModifierBits : unsigned {
    MOD_SHIFT = 1u << 0,   // GDK_SHIFT_MASK
    MOD_CONTROL = 1u << 2, // GDK_CONTROL_MASK
    MOD_ALT = 1u << 3,     // GDK_MOD1_MASK: the modifier of the alternative actions
};

// Appends the world key codes of one GDK key value (in press order); keys
// outside the table append nothing.
void translateKeys(unsigned keyval, std::vector<int>& codes);

// Whether the view keeps this key for itself while it has the keyboard,
// whatever modifiers are held: every key of the table, and Return. A
// window's shortcuts and menu mnemonics yield to these keys there.
bool isViewKey(unsigned keyval);

// One key press or release as GDK delivers it.
struct KeyInput {
    bool press = true;
    unsigned keyval = 0;
    unsigned hardwareKeycode = 0;
    unsigned state = 0;      // modifier bits before this event
    bool isModifier = false; // the key is Shift, Control, Alt, ...
};

// What one key event makes the world do, in order: the key records go to
// the keyboard focus first, then the pressed and released codes.
struct KeyActions {
    std::vector<zk::engine::KeyEvent> records;
    std::vector<int> pressed;
    std::vector<int> released;
    bool focusChat = false; // Return: the chat entry takes the keyboard
};
KeyActions keyActions(const KeyInput& input);

// The modifier state after a modifier key event (GDK's state is the one
// before the event).
unsigned modifiersAfter(const KeyInput& input);

// The first UTF-16 code unit of a key value's character, 0 for none.
std::int32_t keyCharacter(unsigned keyval);
// A Windows-style virtual key code for web pages (0 when there is none).
std::int32_t windowsKeyCode(unsigned keyval);

// --- mouse ------------------------------------------------------------------

// World button numbers: 0 left, 2 right; -1 for buttons the world never sees.
int worldButton(unsigned gdkButton);
inline constexpr unsigned kMiddleButton = 2;

// A position in the view's logical pixels to device pixels, truncated.
struct PixelPoint {
    int x = 0;
    int y = 0;
};
PixelPoint toDevicePixels(double x, double y, int scale);

// Wheel deltas in the world's sense (positive y: away from the user, positive
// x: to the left), truncated towards zero. direction: GdkScrollDirection;
// smooth deltas are used only with GDK_SCROLL_SMOOTH.
struct WheelDelta {
    int x = 0;
    int y = 0;
    double plainY = 0.0; // its sign picks the build rotation key
};
WheelDelta wheelDelta(int direction, double smoothX, double smoothY);
// The build key a wheel turn doubles as: 8, 9, or -1 for none.
int wheelBuildKey(const WheelDelta& delta);

// The CSS cursor name for the world's cursor kind.
const char* cursorName(int kind);

} // namespace zkfrontend
