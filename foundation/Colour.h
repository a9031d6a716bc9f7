#pragma once

#include <string>

// Colour arguments of actions, particle settings and world settings: a name
// from a fixed table or hexadecimal digits.

// Exact, case-sensitive lookup; writes red, green, blue and alpha 255 (or
// 1.0) and returns true, or returns false and leaves rgba untouched.
bool colorByName(const std::string& name, unsigned char* rgba);
bool colorByName(const std::string& name, float* rgba);

// Reads 2 (grey), 4 (green, blue), 6 or 7 (red, green, blue) or 8 or 9 (with
// alpha) characters; the 7- and 9-character forms skip their first
// character ("#"). rgba is written only on success.
bool ParseHexColor(const std::string& text, unsigned char* rgba);

namespace zk::engine {

// Six lowercase hexadecimal digits, no prefix.
std::string toRgbHexColorString(const unsigned char* rgb);
// Each component times 255, truncated toward zero, modulo 256.
std::string toRgbHexColorString(const float* rgb);

} // namespace zk::engine
