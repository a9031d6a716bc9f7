/*
 * Turns the client's mouse and keyboard values into GDK ones. The mouse and modifier functions are
 * plain mappings without state. Keys arrive as press, release and character events, and
 * KeyTranslator sends each keystroke down one road only: text comes from the character event,
 * while shortcuts and keys that type nothing come from press and release. Its only state is a high
 * surrogate waiting for its other half, so the events of one text must go through the same
 * translator in order.
 */
#include "webrenderer/internal/InputMapping.h"

#include <gdk/gdk.h>

namespace webkitplugin {

namespace {

constexpr int kShiftBit = 1;
constexpr int kControlBit = 2;
constexpr int kAltBit = 4;
// WebKit scrolls about this many pixels for one GDK scroll step.
constexpr double kPixelsPerScrollStep = 40.0;
constexpr char32_t kFirstPrintable = 0x20;
constexpr char32_t kDelete = 0x7F;

struct KeyEntry {
    int windowsKeyCode;
    unsigned keyval;
};

// Holds only the codes that keyvalForWindowsKeyCode does not compute from a range; letters,
// digits, keypad digits and F1 to F12 are handled before the table is searched.
constexpr KeyEntry kKeyTable[] = {
    {0x08, GDK_KEY_BackSpace},   {0x09, GDK_KEY_Tab},       {0x0D, GDK_KEY_Return},       {0x10, GDK_KEY_Shift_L},
    {0x11, GDK_KEY_Control_L},   {0x12, GDK_KEY_Alt_L},     {0x13, GDK_KEY_Pause},        {0x14, GDK_KEY_Caps_Lock},
    {0x1B, GDK_KEY_Escape},      {0x20, GDK_KEY_space},     {0x21, GDK_KEY_Page_Up},      {0x22, GDK_KEY_Page_Down},
    {0x23, GDK_KEY_End},         {0x24, GDK_KEY_Home},      {0x25, GDK_KEY_Left},         {0x26, GDK_KEY_Up},
    {0x27, GDK_KEY_Right},       {0x28, GDK_KEY_Down},      {0x2D, GDK_KEY_Insert},       {0x2E, GDK_KEY_Delete},
    {0x6A, GDK_KEY_KP_Multiply}, {0x6B, GDK_KEY_KP_Add},    {0x6D, GDK_KEY_KP_Subtract},  {0x6E, GDK_KEY_KP_Decimal},
    {0x6F, GDK_KEY_KP_Divide},   {0xBA, GDK_KEY_semicolon}, {0xBB, GDK_KEY_equal},        {0xBC, GDK_KEY_comma},
    {0xBD, GDK_KEY_minus},       {0xBE, GDK_KEY_period},    {0xBF, GDK_KEY_slash},        {0xC0, GDK_KEY_grave},
    {0xDB, GDK_KEY_bracketleft}, {0xDC, GDK_KEY_backslash}, {0xDD, GDK_KEY_bracketright}, {0xDE, GDK_KEY_apostrophe},
};

bool typesCharacter(unsigned keyval)
{
    // GDK gives 0 for a key without a character, which the lower bound rejects along with control
    // characters.
    const char32_t c = gdk_keyval_to_unicode(keyval);
    return c >= kFirstPrintable && c != kDelete;
}

} // namespace

int heldFlagForButton(int button)
{
    switch (button) {
    case 0:
        return HELD_LEFT;
    case 1:
        return HELD_MIDDLE;
    case 2:
        return HELD_RIGHT;
    default:
        return 0;
    }
}

unsigned gdkButton(int button)
{
    // GDK counts buttons from 1, so 0 is free to mean no such button.
    return button >= 0 && button <= 2 ? static_cast<unsigned>(button) + 1 : 0;
}

unsigned gdkButtonMask(int heldFlags)
{
    unsigned mask = 0;
    if (heldFlags & HELD_LEFT)
        mask |= GDK_BUTTON1_MASK;
    if (heldFlags & HELD_MIDDLE)
        mask |= GDK_BUTTON2_MASK;
    if (heldFlags & HELD_RIGHT)
        mask |= GDK_BUTTON3_MASK;
    return mask;
}

unsigned gdkModifierMask(int modifiers)
{
    unsigned mask = 0;
    if (modifiers & kShiftBit)
        mask |= GDK_SHIFT_MASK;
    if (modifiers & kControlBit)
        mask |= GDK_CONTROL_MASK;
    if (modifiers & kAltBit)
        mask |= GDK_MOD1_MASK;
    return mask;
}

double gdkScrollDelta(int pixels)
{
    // The sign is turned round: 80 pixels become -2.0 steps. Dividing as double keeps parts of a
    // step, so 10 pixels give -0.25.
    return -static_cast<double>(pixels) / kPixelsPerScrollStep;
}

unsigned keyvalForWindowsKeyCode(int code, bool shift)
{
    // Letter codes equal the ASCII capitals, so 0x41 gives 'A' with Shift and 'a' without. Caps
    // Lock plays no part.
    if (code >= 'A' && code <= 'Z')
        return static_cast<unsigned>(shift ? code : code - 'A' + 'a');
    if (code >= '0' && code <= '9')
        return static_cast<unsigned>(code);
    // The keypad digits and function keys are consecutive in both numberings: 0x65 gives KP_5 and
    // 0x7B gives F12.
    if (code >= 0x60 && code <= 0x69)
        return GDK_KEY_KP_0 + static_cast<unsigned>(code - 0x60);
    if (code >= 0x70 && code <= 0x7B)
        return GDK_KEY_F1 + static_cast<unsigned>(code - 0x70);
    for (const KeyEntry& entry : kKeyTable)
        if (entry.windowsKeyCode == code)
            return entry.keyval;
    return 0;
}

std::vector<SyntheticKey> KeyTranslator::translate(const IWebRendererBrowser::KeyEvent& event)
{
    const unsigned state = gdkModifierMask(event.modifiers);
    const bool shortcut = (event.modifiers & (kControlBit | kAltBit)) != 0;
    if (event.type == 0 || event.type == 1) {
        const unsigned keyval = keyvalForWindowsKeyCode(event.windowsKeyCode, (event.modifiers & kShiftBit) != 0);
        // A printable key without Control or Alt is dropped here because its character event types
        // it; sending both would enter it twice. Control with code 0x43 passes as 'c' with the
        // control mask.
        if (keyval == 0 || (typesCharacter(keyval) && !shortcut))
            return {};
        return {{event.type == 0, keyval, state}};
    }

    const char16_t unit = static_cast<char16_t>(event.character & 0xFFFF);
    char32_t character = unit;
    // Nothing can be sent for half a character, so it waits for the next character event. A second
    // high half replaces the first.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        pendingHighSurrogate_ = unit;
        return {};
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // A low half with no high half before it is dropped.
        if (!pendingHighSurrogate_)
            return {};
        character = 0x10000 + ((static_cast<char32_t>(pendingHighSurrogate_) - 0xD800) << 10) + (unit - 0xDC00);
    }
    // Cleared after ordinary characters too, so a stale high half cannot join a later low one.
    pendingHighSurrogate_ = 0;
    // Enter, Tab and Backspace already went out as key events, so their control characters are not
    // sent again.
    if (character < kFirstPrintable || character == kDelete)
        return {};
    // Typed text carries Shift only: with Control or Alt the engine would take
    // it for a shortcut instead of text (AltGr characters arrive with Alt).
    const unsigned textState = state & GDK_SHIFT_MASK;
    const unsigned keyval = gdk_unicode_to_keyval(character);
    // One character event stands for a whole keystroke, hence the press and release together.
    return {{true, keyval, textState}, {false, keyval, textState}};
}

} // namespace webkitplugin
