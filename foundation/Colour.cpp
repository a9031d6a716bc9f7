/*
 * Translates colours between text and RGBA components, by a table of names and by hexadecimal
 * digits in both directions. The float functions go through their byte counterparts, so each pair
 * shares one table or one digit format. The hexadecimal reader moves one position through the
 * text, component by component, and touches the caller's array only after the last component has
 * succeeded.
 */
#include "foundation/Colour.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "foundation/StringUtil.h"

namespace {

struct NamedColour {
    std::string_view name;
    unsigned char red, green, blue;
};

// The array size has to match the rows: spare elements would have an empty name and make "" a
// known colour, black. The lookup returns the first match, so a repeated name would hide the later
// row.
constexpr std::array<NamedColour, 35> kColourTable = {{
    {"aquamarine", 112, 219, 147},
    {"black", 0, 0, 0},
    {"blue", 0, 0, 255},
    {"brass", 181, 166, 66},
    {"bronze", 140, 120, 83},
    {"brown", 166, 42, 42},
    {"copper", 184, 115, 51},
    {"cyan", 0, 255, 255},
    {"darkgrey", 48, 48, 48},
    {"forestgreen", 40, 142, 35},
    {"gold", 205, 127, 50},
    {"green", 0, 255, 0},
    {"grey", 112, 112, 112},
    {"lightgrey", 192, 192, 192},
    {"magenta", 255, 0, 255},
    {"maroon", 142, 35, 107},
    {"navyblue", 35, 35, 142},
    {"orange", 255, 127, 0},
    {"orangered", 255, 36, 0},
    {"orchid", 219, 112, 219},
    {"pink", 255, 110, 199},
    {"red", 255, 0, 0},
    {"salmon", 111, 66, 66},
    {"scarlet", 140, 23, 23},
    {"silver", 230, 232, 250},
    {"skyblue", 50, 153, 204},
    {"tan", 219, 147, 112},
    {"teal", 0, 112, 112},
    {"turquoise", 173, 234, 234},
    {"violet", 79, 47, 79},
    {"white", 255, 255, 255},
    {"yellow", 255, 255, 0},
    {"b", 0, 0, 0},
    {"x", 0, 0, 0},
    {"0", 0, 0, 0},
}};

constexpr unsigned char kOpaque = 255;
constexpr char kHexDigits[] = "0123456789abcdef";

const NamedColour* findColour(const std::string& name)
{
    for (const NamedColour& colour : kColourTable) {
        if (colour.name == name)
            return &colour;
    }
    return nullptr;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads one component the way a two-character stream extraction would:
// blanks before the pair are skipped, a blank inside the pair ends it.
bool readComponent(const std::string& text, std::size_t& pos, unsigned char& value)
{
    // With "f 0a b" three calls give 15, 10 and 11: the blank after "f" ends that component after
    // one digit. pos is left at the first unread character, where the next call goes on.
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    int result = 0;
    int digits = 0;
    while (digits < 2 && pos < text.size() && !isBlank(text[pos])) {
        const int digit = zk::hexValue(text[pos]);
        if (digit < 0)
            return false;
        result = result * 16 + digit;
        ++digits;
        ++pos;
    }
    if (digits == 0)
        return false;
    value = static_cast<unsigned char>(result);
    return true;
}

} // namespace

bool colorByName(const std::string& name, unsigned char* rgba)
{
    const NamedColour* colour = findColour(name);
    if (colour == nullptr)
        return false;
    rgba[0] = colour->red;
    rgba[1] = colour->green;
    rgba[2] = colour->blue;
    rgba[3] = kOpaque;
    return true;
}

bool colorByName(const std::string& name, float* rgba)
{
    unsigned char bytes[4];
    if (!colorByName(name, bytes))
        return false;
    for (int i = 0; i < 4; ++i)
        rgba[i] = static_cast<float>(bytes[i]) / 255.0f;
    return true;
}

bool ParseHexColor(const std::string& text, unsigned char* rgba)
{
    std::size_t count = 0;
    switch (text.size()) {
    case 2:
        count = 1;
        break;
    case 4:
        count = 2;
        break;
    case 6:
    case 7:
        count = 3;
        break;
    case 8:
    case 9:
        count = 4;
        break;
    default:
        return false;
    }
    // The extra character of the odd lengths is passed over unchecked: "#ff8000" and "ff8000" both
    // give 255, 128, 0.
    std::size_t pos = (text.size() == 7 || text.size() == 9) ? 1 : 0;

    // Components collect here first, since a bad digit may turn up in the last one, when rgba must
    // still be unchanged.
    unsigned char c[4] = {};
    for (std::size_t i = 0; i < count; ++i) {
        if (!readComponent(text, pos, c[i]))
            return false;
    }

    switch (count) {
    case 1:
        rgba[0] = rgba[1] = rgba[2] = c[0];
        rgba[3] = kOpaque;
        break;
    // "80ff" gives 0, 128, 255: red has no digits in this form.
    case 2:
        rgba[0] = 0;
        rgba[1] = c[0];
        rgba[2] = c[1];
        rgba[3] = kOpaque;
        break;
    case 3:
        rgba[0] = c[0];
        rgba[1] = c[1];
        rgba[2] = c[2];
        rgba[3] = kOpaque;
        break;
    default:
        rgba[0] = c[0];
        rgba[1] = c[1];
        rgba[2] = c[2];
        rgba[3] = c[3];
        break;
    }
    return true;
}

namespace zk::engine {

std::string toRgbHexColorString(const unsigned char* rgb)
{
    std::string text;
    for (int i = 0; i < 3; ++i) {
        // Leading zeros are kept, so 5 gives "05" and the text is six characters long for any
        // input.
        text.push_back(kHexDigits[rgb[i] >> 4]);
        text.push_back(kHexDigits[rgb[i] & 0x0f]);
    }
    return text;
}

std::string toRgbHexColorString(const float* rgb)
{
    unsigned char bytes[3];
    for (int i = 0; i < 3; ++i) {
        // Out-of-range and non-finite input wraps or becomes 0 instead of
        // converting an unrepresentable value (undefined behaviour).
        const double scaled = std::trunc(static_cast<double>(rgb[i]) * 255.0);
        // 1.0 gives 255 ("ff"); 2.0 gives 510, which wraps to 254 ("fe"). fmod keeps the sign, so
        // -0.5 is still -127 here.
        const double wrapped = std::isfinite(scaled) ? std::fmod(scaled, 256.0) : 0.0;
        const auto value = static_cast<std::int64_t>(wrapped);
        // Adding 256 lifts a negative remainder into byte range, -127 to 129 ("81"); the second
        // modulo brings a positive one back.
        bytes[i] = static_cast<unsigned char>(((value % 256) + 256) % 256);
    }
    return toRgbHexColorString(bytes);
}

} // namespace zk::engine
