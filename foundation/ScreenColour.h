#pragma once
// An opaque colour as the screen shows it: what the chat's lines and the
// places that draw names are judged in.
//
// Threads: any (values).

#include <cstdint>

namespace zk {

// 8 bits a channel, sRGB.
struct ScreenColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    bool operator==(const ScreenColour&) const = default;
};

} // namespace zk
