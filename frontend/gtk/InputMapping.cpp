/*
 * Translates GDK key values, buttons, scroll steps and coordinates into the codes and numbers the
 * world takes. It keeps no state, so a result depends on the arguments alone. keyActions is the
 * centre for keys: it settles modifiers first, then builds the raw records from keyCharacter and
 * windowsKeyCode, and lastly adds the held codes through translateKeys. The pointer functions
 * share truncated, which makes any double fit an int.
 */
#include "frontend/gtk/InputMapping.h"

#include <cmath>

#include <gdk/gdk.h>

namespace zkfrontend {
namespace {

// One key value and the world codes it holds down; a key may drive two at once, as space does.
struct KeyRow {
    unsigned keyval;
    int first;
    int second; // -1: none
};

// The keys that drive the world; both letter cases and keypad twins.
constexpr KeyRow kKeyTable[] = {
    {GDK_KEY_w, KEY_FORWARD, -1},
    {GDK_KEY_W, KEY_FORWARD, -1},
    {GDK_KEY_Up, KEY_FORWARD, -1},
    {GDK_KEY_KP_Up, KEY_FORWARD, -1},
    {GDK_KEY_s, KEY_BACK, -1},
    {GDK_KEY_S, KEY_BACK, -1},
    {GDK_KEY_Down, KEY_BACK, -1},
    {GDK_KEY_KP_Down, KEY_BACK, -1},
    {GDK_KEY_q, KEY_LEFT, -1},
    {GDK_KEY_Q, KEY_LEFT, -1},
    {GDK_KEY_Left, KEY_LEFT, -1},
    {GDK_KEY_KP_Left, KEY_LEFT, -1},
    {GDK_KEY_e, KEY_RIGHT, -1},
    {GDK_KEY_E, KEY_RIGHT, -1},
    {GDK_KEY_Right, KEY_RIGHT, -1},
    {GDK_KEY_KP_Right, KEY_RIGHT, -1},
    {GDK_KEY_plus, KEY_UP, -1},
    {GDK_KEY_equal, KEY_UP, -1},
    {GDK_KEY_KP_Add, KEY_UP, -1},
    {GDK_KEY_minus, KEY_DOWN, -1},
    {GDK_KEY_underscore, KEY_DOWN, -1},
    {GDK_KEY_KP_Subtract, KEY_DOWN, -1},
    {GDK_KEY_Help, KEY_DUPLICATE, -1},
    {GDK_KEY_space, KEY_JUMP, KEY_DUPLICATE},
    {GDK_KEY_Delete, KEY_DELETE, -1},
    {GDK_KEY_KP_Delete, KEY_DELETE, -1},
    {GDK_KEY_Page_Up, KEY_PAGE_UP, -1},
    {GDK_KEY_KP_Page_Up, KEY_PAGE_UP, -1},
    {GDK_KEY_Page_Down, KEY_PAGE_DOWN, -1},
    {GDK_KEY_KP_Page_Down, KEY_PAGE_DOWN, -1},
    {GDK_KEY_Home, KEY_HOME, -1},
    {GDK_KEY_KP_Home, KEY_HOME, -1},
    {GDK_KEY_End, KEY_END, -1},
    {GDK_KEY_KP_End, KEY_END, -1},
    {GDK_KEY_asterisk, KEY_ROTATE_Z, -1},
    {GDK_KEY_KP_Multiply, KEY_ROTATE_Z, -1},
    {GDK_KEY_slash, KEY_ROTATE_Z_BACK, -1},
    {GDK_KEY_KP_Divide, KEY_ROTATE_Z_BACK, -1},
    {GDK_KEY_a, KEY_STEP_LEFT, -1},
    {GDK_KEY_A, KEY_STEP_LEFT, -1},
    {GDK_KEY_d, KEY_STEP_RIGHT, -1},
    {GDK_KEY_D, KEY_STEP_RIGHT, -1},
};

// The table's row of a key value, or null.
const KeyRow* keyRow(unsigned keyval)
{
    // No key value appears twice in the table, so the order of rows does not matter.
    for (const KeyRow& row : kKeyTable)
        if (row.keyval == keyval)
            return &row;
    return nullptr;
}

// Truncates towards zero, keeping absurd values (a hostile or broken input
// device) inside int.
int truncated(double value)
{
    // Casting a double outside int's range is undefined, so the value is clamped first: 2.9 gives
    // 2, -2.9 gives -2, 5000000 gives 1000000, and NaN or infinity gives 0.
    constexpr double kLimit = 1.0e6;
    if (!std::isfinite(value))
        return 0;
    return static_cast<int>(std::trunc(std::fmax(-kLimit, std::fmin(kLimit, value))));
}

// These keys are kept out of kKeyTable because they lead to the chat instead of a world code.
bool isReturn(unsigned keyval)
{
    return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

// Left and right keys share a bit, and Meta counts as Alt. A result of 0 also tells keyActions
// that the key is none of these modifiers.
unsigned modifierBit(unsigned keyval)
{
    switch (keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
        return MOD_SHIFT;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
        return MOD_CONTROL;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R:
        return MOD_ALT;
    default:
        return 0;
    }
}

// Windows virtual key codes of the keys that have no printable letter or
// digit of their own.
struct VirtualKeyRow {
    unsigned keyval;
    std::int32_t code;
};
constexpr VirtualKeyRow kVirtualKeys[] = {
    {GDK_KEY_BackSpace, 0x08}, {GDK_KEY_Tab, 0x09},       {GDK_KEY_Return, 0x0D},    {GDK_KEY_KP_Enter, 0x0D},
    {GDK_KEY_Shift_L, 0x10},   {GDK_KEY_Shift_R, 0x10},   {GDK_KEY_Control_L, 0x11}, {GDK_KEY_Control_R, 0x11},
    {GDK_KEY_Alt_L, 0x12},     {GDK_KEY_Alt_R, 0x12},     {GDK_KEY_Escape, 0x1B},    {GDK_KEY_space, 0x20},
    {GDK_KEY_Page_Up, 0x21},   {GDK_KEY_Page_Down, 0x22}, {GDK_KEY_End, 0x23},       {GDK_KEY_Home, 0x24},
    {GDK_KEY_Left, 0x25},      {GDK_KEY_Up, 0x26},        {GDK_KEY_Right, 0x27},     {GDK_KEY_Down, 0x28},
    {GDK_KEY_Insert, 0x2D},    {GDK_KEY_Delete, 0x2E},    {GDK_KEY_Help, 0x2F},
};

} // namespace

// Appends to `codes` without clearing it, so codes already there stay; an unknown key adds
// nothing. Space adds KEY_JUMP, then KEY_DUPLICATE.
void translateKeys(unsigned keyval, std::vector<int>& codes)
{
    const KeyRow* row = keyRow(keyval);
    if (!row)
        return;
    codes.push_back(row->first);
    if (row->second >= 0)
        codes.push_back(row->second);
}

// Covers the keys for which keyActions gives a world code or the chat focus, apart from the
// modifiers.
bool isViewKey(unsigned keyval)
{
    return keyRow(keyval) != nullptr || isReturn(keyval);
}

std::int32_t keyCharacter(unsigned keyval)
{
    const guint32 unicode = gdk_keyval_to_unicode(keyval);
    if (unicode == 0) {
        // GDK gives no character for these, but they type one.
        if (isReturn(keyval))
            return '\r';
        if (keyval == GDK_KEY_BackSpace)
            return 0x08;
        if (keyval == GDK_KEY_Tab)
            return '\t';
        if (keyval == GDK_KEY_Escape)
            return 0x1B;
        return 0;
    }
    // The result holds one UTF-16 unit. For U+1F600, 0xF600 shifted right by 10 is 0x3D, giving
    // 0xD83D; the low surrogate is not reported.
    if (unicode > 0xFFFF) // the high surrogate is the first UTF-16 unit
        return static_cast<std::int32_t>(0xD800 + ((unicode - 0x10000) >> 10));
    return static_cast<std::int32_t>(unicode);
}

// The table is asked first, then the function keys by offset (F5 is 0x70 + 4 = 0x74), then letters
// and digits, whose codes equal their upper-case key values: both a and A give 0x41. Anything
// else, such as a keypad arrow, gives 0.
std::int32_t windowsKeyCode(unsigned keyval)
{
    for (const VirtualKeyRow& row : kVirtualKeys)
        if (row.keyval == keyval)
            return row.code;
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24)
        return static_cast<std::int32_t>(0x70 + (keyval - GDK_KEY_F1));
    const guint upper = gdk_keyval_to_upper(keyval);
    if ((upper >= GDK_KEY_A && upper <= GDK_KEY_Z) || (upper >= GDK_KEY_0 && upper <= GDK_KEY_9))
        return static_cast<std::int32_t>(upper);
    return 0;
}

unsigned modifiersAfter(const KeyInput& input)
{
    // GDK reports the state from before the event, so the key's own bit must be added or removed
    // here. Pressing Shift arrives with Shift still clear; releasing it arrives with Shift still
    // set.
    const unsigned bit = modifierBit(input.keyval);
    const unsigned state = input.state & (MOD_SHIFT | MOD_CONTROL | MOD_ALT);
    return input.press ? (state | bit) : (state & ~bit);
}

KeyActions keyActions(const KeyInput& input)
{
    KeyActions actions;
    // The flag also catches modifiers without a bit here, such as Caps Lock; those just restate
    // the current three. Pressing Shift while Control is down presses KEY_SLOW and KEY_SHIFT and
    // releases KEY_RUN. Modifiers produce no raw records.
    if (input.isModifier || modifierBit(input.keyval) != 0) {
        // A modifier change sets all three modifier codes to the new state.
        const unsigned state = modifiersAfter(input);
        ((state & MOD_CONTROL) ? actions.pressed : actions.released).push_back(KEY_SLOW);
        ((state & MOD_SHIFT) ? actions.pressed : actions.released).push_back(KEY_SHIFT);
        ((state & MOD_ALT) ? actions.pressed : actions.released).push_back(KEY_RUN);
        return actions;
    }

    zk::engine::KeyEvent record;
    record.nativeKeyCode = static_cast<std::int32_t>(input.hardwareKeycode);
    record.windowsKeyCode = windowsKeyCode(input.keyval);
    record.character = keyCharacter(input.keyval);
    if (input.press) {
        // A press that types something yields two records, CHARACTER before KEY_DOWN. The copy
        // keeps `record` free to take its own type afterwards.
        if (record.character != 0) {
            zk::engine::KeyEvent character = record;
            character.type = zk::engine::KeyEvent::CHARACTER;
            actions.records.push_back(character);
        }
        record.type = zk::engine::KeyEvent::KEY_DOWN;
    } else {
        record.type = zk::engine::KeyEvent::KEY_UP;
    }
    actions.records.push_back(record);

    // Releasing the key does not release this code. It is let go at the next modifier change that
    // leaves Alt up, such as releasing Control.
    if (input.press && (input.state & MOD_CONTROL))
        // Control at a key press holds the run code as Alt does; the world's
        // movement lets Control's slow pace win over it.
        actions.pressed.push_back(KEY_RUN);
    // The raw records are already queued, so the world still receives them for Return; only the
    // press moves the focus.
    if (isReturn(input.keyval)) {
        actions.focusChat = input.press;
        return actions;
    }
    translateKeys(input.keyval, input.press ? actions.pressed : actions.released);
    return actions;
}

// The middle button gives -1 because InputHandler uses it for free look; callers must skip
// negative results.
int worldButton(unsigned gdkButton)
{
    switch (gdkButton) {
    case 1:
        return 0;
    case 3:
        return 2;
    default:
        return -1;
    }
}

PixelPoint toDevicePixels(double x, double y, int scale)
{
    // Scaling comes before truncation, so 10.7 at scale 2 gives 21, not 20. A scale of zero or
    // less counts as 1.
    const int factor = scale > 0 ? scale : 1;
    return {truncated(x * factor), truncated(y * factor)};
}

// Up and left are positive. plainY keeps the fraction that y loses: a smooth step of 0.4 gives
// plainY -0.4 but y 0.
WheelDelta wheelDelta(int direction, double smoothX, double smoothY)
{
    WheelDelta delta;
    switch (direction) {
    case GDK_SCROLL_UP:
        delta.plainY = 1.0;
        break;
    case GDK_SCROLL_DOWN:
        delta.plainY = -1.0;
        break;
    case GDK_SCROLL_LEFT:
        delta.x = 1;
        break;
    case GDK_SCROLL_RIGHT:
        delta.x = -1;
        break;
    case GDK_SCROLL_SMOOTH:
        // GDK counts downwards and rightwards as positive.
        delta.plainY = std::isfinite(smoothY) ? -smoothY : 0.0;
        delta.x = truncated(-smoothX);
        break;
    default:
        break;
    }
    delta.y = truncated(delta.plainY);
    return delta;
}

// Tests plainY and not y, so that even a smooth step shorter than one unit gives a key. Purely
// sideways scrolling gives -1.
int wheelBuildKey(const WheelDelta& delta)
{
    if (delta.plainY > 0.0)
        return KEY_PAGE_UP;
    if (delta.plainY < 0.0)
        return KEY_PAGE_DOWN;
    return -1;
}

// Kinds are the numbers mouseMoved returns, and InputHandler passes 2 itself during free look.
// Unknown kinds fall back to the default cursor.
const char* cursorName(int kind)
{
    switch (kind) {
    case 1:
        return "pointer";
    case 2:
        return "crosshair";
    case 3:
        return "progress";
    case 4:
        return "text";
    default:
        return "default";
    }
}

} // namespace zkfrontend
