#pragma once
// A key record from the front end, forwarded by the world to objects and web
// surfaces unchanged. Plain data; any thread.

#include <cstdint>

namespace zk::engine {

struct KeyEvent {
    enum Type : std::int32_t { KEY_DOWN = 0, KEY_UP = 1, CHARACTER = 2 };
    enum Modifier : std::int32_t { SHIFT = 1, CONTROL = 2, ALT = 4 };

    std::int32_t type = KEY_DOWN;   // any value but 0 and 1 means a character
    std::int32_t modifiers = 0;     // Modifier bits; others ignored
    std::int32_t nativeKeyCode = 0; // the platform's key code (X11 hardware key code on Linux)
    std::int32_t windowsKeyCode = 0;
    std::int32_t character = 0; // one UTF-16 code unit in the low 16 bits
};

} // namespace zk::engine
