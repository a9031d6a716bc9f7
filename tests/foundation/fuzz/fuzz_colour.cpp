// Colour texts from actions and settings: names, hexadecimal forms, and
// float colours written back as hexadecimal.
#include "foundation/Colour.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), data ? size : 0);
    unsigned char rgba[4] = {};
    ParseHexColor(text, rgba);
    colorByName(text, rgba);
    float rgbaf[4] = {};
    colorByName(text, rgbaf);
    zk::engine::toRgbHexColorString(rgba);

    // Any float bit patterns, NaN and infinities included.
    float rgb[3] = {};
    std::memcpy(rgb, text.data(), std::min(text.size(), sizeof rgb));
    zk::engine::toRgbHexColorString(rgb);
    return 0;
}
