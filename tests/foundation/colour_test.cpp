/*
 * Pins the conversions between colour text and colour values: names to bytes or floats,
 * hexadecimal text to bytes, and RGB bytes or floats back to six lowercase hexadecimal digits.
 * Most checks run through a table of input and expected output. Lookups and parses write into a
 * caller's buffer that is filled with marker values first, so a refused text can be shown to leave
 * the buffer as it was.
 */
#include "foundation/Colour.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using Rgba = std::array<unsigned char, 4>;
// Four different values that match no expected colour below, so a write to a single component on a
// refused text shows up.
const Rgba kUntouched = {1, 2, 3, 4};

TEST(ColourTest, ColorByNameTable)
{
    struct Row {
        std::string name;
        bool found;
        Rgba rgba;
    };
    // Names match whole and by case: a capital, a trailing blank, a prefix or hexadecimal digits
    // are refused. "x", "b" and "0" are accepted as opaque black.
    const Row rows[] = {
        {"red", true, {255, 0, 0, 255}},
        {"aquamarine", true, {112, 219, 147, 255}},
        {"silver", true, {230, 232, 250, 255}},
        {"yellow", true, {255, 255, 0, 255}},
        {"x", true, {0, 0, 0, 255}},
        {"b", true, {0, 0, 0, 255}},
        {"0", true, {0, 0, 0, 255}},
        {"Red", false, kUntouched},
        {"", false, kUntouched},
        {"red ", false, kUntouched},
        {"re", false, kUntouched},
        {"ff0000", false, kUntouched},
    };
    for (const Row& row : rows) {
        Rgba rgba = kUntouched;
        EXPECT_EQ(colorByName(row.name, rgba.data()), row.found) << row.name;
        EXPECT_EQ(rgba, row.rgba) << row.name;
    }
}

TEST(ColourTest, EveryNamedColourMatchesItsHexForm)
{
    // The whole table, written as hexadecimal colours.
    const std::pair<const char*, const char*> table[] = {
        {"aquamarine", "70db93"}, {"black", "000000"},       {"blue", "0000ff"},      {"brass", "b5a642"},
        {"bronze", "8c7853"},     {"brown", "a62a2a"},       {"copper", "b87333"},    {"cyan", "00ffff"},
        {"darkgrey", "303030"},   {"forestgreen", "288e23"}, {"gold", "cd7f32"},      {"green", "00ff00"},
        {"grey", "707070"},       {"lightgrey", "c0c0c0"},   {"magenta", "ff00ff"},   {"maroon", "8e236b"},
        {"navyblue", "23238e"},   {"orange", "ff7f00"},      {"orangered", "ff2400"}, {"orchid", "db70db"},
        {"pink", "ff6ec7"},       {"red", "ff0000"},         {"salmon", "6f4242"},    {"scarlet", "8c1717"},
        {"silver", "e6e8fa"},     {"skyblue", "3299cc"},     {"tan", "db9370"},       {"teal", "007070"},
        {"turquoise", "adeaea"},  {"violet", "4f2f4f"},      {"white", "ffffff"},     {"yellow", "ffff00"},
        {"b", "000000"},          {"x", "000000"},           {"0", "000000"},
    };
    for (const auto& [name, hex] : table) {
        Rgba byName = kUntouched;
        // Asserted, because after a failed lookup the buffer still holds 1, 2, 3, 4 and comparing
        // it would say nothing.
        ASSERT_TRUE(colorByName(name, byName.data())) << name;
        EXPECT_EQ(zk::engine::toRgbHexColorString(byName.data()), hex) << name;
    }
}

TEST(ColourTest, ColorByNameAsFloats)
{
    // -1 lies outside the 0 to 1 range of a component, so it can't be mistaken for a result.
    float rgba[4] = {-1, -1, -1, -1};
    ASSERT_TRUE(colorByName("orange", rgba));
    EXPECT_FLOAT_EQ(rgba[0], 1.0f);
    // Orange is ff7f00, and 0x7f is 127, so green is 127/255, about 0.498 and not 0.5.
    EXPECT_FLOAT_EQ(rgba[1], 127.0f / 255.0f);
    EXPECT_FLOAT_EQ(rgba[2], 0.0f);
    EXPECT_FLOAT_EQ(rgba[3], 1.0f);
    float untouched[4] = {-1, -1, -1, -1};
    EXPECT_FALSE(colorByName("Orange", untouched));
    EXPECT_FLOAT_EQ(untouched[0], -1.0f);
}

TEST(ColourTest, ParseHexColorTable)
{
    struct Row {
        std::string text;
        bool ok;
        Rgba rgba;
    };
    // Length picks the form: two digits give a grey, "ff00" gives the same colour as 00ff00, six
    // give RGB and eight add alpha. Seven characters also drop the first, be it # or X. In the
    // last row the octal escape takes three digits, so the text is f, f, NUL, 0, and the explicit
    // length keeps the NUL from ending it.
    const Row rows[] = {
        {"ff0000", true, {255, 0, 0, 255}},
        {"#ff0000", true, {255, 0, 0, 255}},
        {"Xff0000", true, {255, 0, 0, 255}},
        {"FF8000", true, {255, 128, 0, 255}},
        {"80", true, {128, 128, 128, 255}},
        {"ff00", true, {0, 255, 0, 255}},
        {"ff000080", true, {255, 0, 0, 128}},
        {"#ff000080", true, {255, 0, 0, 128}},
        {"aBcDeF", true, {0xab, 0xcd, 0xef, 255}},
        // Blanks before a pair are skipped, a blank inside a pair ends it.
        {" f0f0f", true, {0xf0, 0xf0, 0x0f, 255}},
        {"f f0f0", true, {0x0f, 0xf0, 0xf0, 255}},
        {"fff", false, kUntouched},
        {"ff00zz", false, kUntouched},
        {"", false, kUntouched},
        {"f", false, kUntouched},
        {"fffff", false, kUntouched},
        // The nine-character form skips its first character, whatever it is.
        {"ff0000000", true, {0xf0, 0, 0, 0}},
        {"ff0000ff00", false, kUntouched},
        {"#gg0000", false, kUntouched},
        {"0x0000", false, kUntouched},
        {"ff00  ", false, kUntouched},
        {"-1ffff", false, kUntouched},
        {std::string("ff\0000", 4), false, kUntouched},
    };
    for (const Row& row : rows) {
        Rgba rgba = kUntouched;
        EXPECT_EQ(ParseHexColor(row.text, rgba.data()), row.ok) << '"' << row.text << '"';
        EXPECT_EQ(rgba, row.rgba) << '"' << row.text << '"';
    }
}

TEST(ColourTest, ToRgbHexColorStringTable)
{
    // Three bytes without alpha must be enough. 10 becomes "0a", padded to two digits.
    const unsigned char bytes[3] = {255, 10, 0};
    EXPECT_EQ(zk::engine::toRgbHexColorString(bytes), "ff0a00");

    struct Row {
        std::array<float, 3> rgb;
        const char* hex;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Components are scaled by 255 and cut, not rounded: 0.5 gives 127.5, then 127, then 7f. 2.0
    // gives 510, and 510 - 256 is 254, fe. -0.5 gives -127, and -127 + 256 is 129, 81.
    const Row rows[] = {
        {{1.0f, 0.5f, 0.0f}, "ff7f00"},
        {{0.0f, 0.0f, 0.0f}, "000000"},
        {{0.999f, 0.004f, 0.0039f}, "fe0100"},
        // Out of range wraps modulo 256 instead of overflowing.
        {{2.0f, 1.0f / 255.0f * 256.0f, 0.0f}, "fe0000"},
        {{-0.5f, 0.0f, 0.0f}, "810000"},
        {{inf, nan, 1e30f}, "000000"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(zk::engine::toRgbHexColorString(row.rgb.data()), row.hex) << row.hex;
}

} // namespace
