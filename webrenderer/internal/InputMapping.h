#pragma once
// How the client's mouse and key records become the GDK events that a
// WebKitGTK view understands. Pure functions over numbers (GDK key values
// and modifier masks), so that the tables can be tested without a display.
// Any thread.

#include "objectpath/textures/WebRendererInterface.h"

#include <cstdint>
#include <vector>

namespace webkitplugin {

// The held-button flags of a browser (the values the client's records use).
enum HeldButton : int { HELD_LEFT = 16, HELD_MIDDLE = 32, HELD_RIGHT = 64 };

// The held flag of a client button (0 left, 1 middle, 2 right); 0 for others.
int heldFlagForButton(int button);
// The GDK button number (1, 2, 3) of a client button; 0 for others, which
// are not sent (higher GDK numbers mean "back" and "forward").
unsigned gdkButton(int button);
// GDK modifier mask of held-button flags.
unsigned gdkButtonMask(int heldFlags);
// GDK modifier mask of key-record modifiers: bit 0 Shift, 1 Control, 2 Alt;
// other bits are dropped.
unsigned gdkModifierMask(int modifiers);

// A wheel delta of the client (pixels; positive moves the content down or
// right, as a wheel turned away from the user) as a GDK smooth-scroll delta.
double gdkScrollDelta(int pixels);

// The GDK key value of a Windows-style key code (Shift picks upper-case
// letters); 0 when the code has none.
unsigned keyvalForWindowsKeyCode(int windowsKeyCode, bool shift);

// One synthetic GDK key event.
struct SyntheticKey {
    bool press;
    unsigned keyval;
    unsigned state; // GDK modifier mask
    bool operator==(const SyntheticKey&) const = default;
};

// Turns the client's key records into GDK key events. A key that types a
// character is typed by its character record; its down and up records are
// sent only with Control or Alt held (shortcuts). Editing and navigation
// keys are sent on their down and up records; characters below U+0020 and
// U+007F are left to those. A character split into a UTF-16 pair waits for
// its second half. One per browser; not thread-safe.
class KeyTranslator {
public:
    std::vector<SyntheticKey> translate(const IWebRendererBrowser::KeyEvent& event);

private:
    char16_t pendingHighSurrogate_ = 0;
};

} // namespace webkitplugin
