#include "foundation/ReadableColour.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zk::ReadableColour;
using zk::ScreenColour;

constexpr ScreenColour kWhite{255, 255, 255};
constexpr ScreenColour kBlack{0, 0, 0};
// GTK's Adwaita: the light view's ground and the dark one's.
constexpr ScreenColour kLightGround = kWhite;
constexpr ScreenColour kDarkGround{45, 45, 45};

std::string described(ScreenColour colour)
{
    return std::to_string(colour.red) + "," + std::to_string(colour.green) + "," + std::to_string(colour.blue);
}

// The order of a colour's channels, which its hue keeps: each pair's sign.
int sign(int value)
{
    return (value > 0) - (value < 0);
}
bool sameHue(ScreenColour a, ScreenColour b)
{
    return sign(a.red - a.green) == sign(b.red - b.green) && sign(a.green - a.blue) == sign(b.green - b.blue) &&
           sign(a.red - a.blue) == sign(b.red - b.blue);
}

TEST(ReadableColourTest, ContrastIsWcagsRatio)
{
    EXPECT_DOUBLE_EQ(ReadableColour::contrast(kBlack, kWhite), 21.0);
    EXPECT_DOUBLE_EQ(ReadableColour::contrast(kWhite, kBlack), 21.0);
    EXPECT_DOUBLE_EQ(ReadableColour::contrast(kDarkGround, kDarkGround), 1.0);
    // Pure blue on white, and on the dark ground the issue measured.
    EXPECT_NEAR(ReadableColour::contrast({0, 0, 255}, kWhite), 8.59, 0.01);
    EXPECT_NEAR(ReadableColour::contrast({0, 0, 255}, kDarkGround), 1.6, 0.05);
    EXPECT_NEAR(ReadableColour::contrast({0, 0, 0}, kDarkGround), 1.5, 0.05);
}

// Dark is where light text reads better than dark: Adwaita's grounds, and
// the greys either side of the point where both read alike.
TEST(ReadableColourTest, AGroundIsDarkWhereWhiteReadsBetterThanBlack)
{
    const struct {
        ScreenColour ground;
        bool dark;
    } cases[] = {
        {kWhite, false},         {{246, 245, 244}, false}, {kDarkGround, true}, {{53, 53, 53}, true},   {kBlack, true},
        {{116, 116, 116}, true}, {{119, 119, 119}, false}, {{0, 0, 255}, true}, {{255, 255, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadableColour::darkGround(c.ground), c.dark) << described(c.ground);
}

// A world's line colours as the chat shows them: turned on a dark ground,
// kept where they read, else moved in lightness away from the ground until
// they read at 4.5 to 1, their hue kept.
TEST(ReadableColourTest, ALineShowsTurnedOnDarkAndReadableOnEither)
{
    const struct {
        const char* what;
        ScreenColour ground;
        ScreenColour asked;
        ScreenColour shown; // {} where it is moved: checked by its properties
        bool moved;
    } cases[] = {
        {"black on white", kLightGround, kBlack, kBlack, false},
        {"blue on white", kLightGround, {0, 0, 255}, {0, 0, 255}, false},
        {"dark red on white", kLightGround, {128, 0, 0}, {128, 0, 0}, false},
        {"a world's pale yellow on white", kLightGround, {255, 255, 200}, {}, true},
        {"pure red on white (4.0 to 1)", kLightGround, {255, 0, 0}, {}, true},
        {"light grey on white", kLightGround, {200, 200, 200}, {}, true},
        {"black on dark: white", kDarkGround, kBlack, kWhite, false},
        {"blue on dark: yellow", kDarkGround, {0, 0, 255}, {255, 255, 0}, false},
        {"yellow on dark: blue, lightened", kDarkGround, {255, 255, 0}, {}, true},
        {"white on dark: black, lightened to grey", kDarkGround, kWhite, {}, true},
        {"dark grey on dark: light grey", kDarkGround, {60, 60, 60}, {195, 195, 195}, false},
        {"a light grey ground: white on it darkened", {119, 119, 119}, kWhite, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadableColour colours(c.ground);
        const ScreenColour shown = colours.line(c.asked);
        EXPECT_GE(ReadableColour::contrast(shown, c.ground), ReadableColour::kLeastContrast) << described(shown);
        if (!c.moved) {
            EXPECT_EQ(shown, c.shown) << described(shown);
            continue;
        }
        ScreenColour turned = c.asked;
        if (colours.dark())
            turned = {static_cast<std::uint8_t>(255 - c.asked.red), static_cast<std::uint8_t>(255 - c.asked.green),
                      static_cast<std::uint8_t>(255 - c.asked.blue)};
        EXPECT_NE(shown, turned);
        EXPECT_TRUE(sameHue(shown, turned)) << described(shown) << " from " << described(turned);
        // Moved no further than it had to: just past the least contrast.
        EXPECT_LT(ReadableColour::contrast(shown, c.ground), ReadableColour::kLeastContrast + 0.2) << described(shown);
        // Away from the ground: lighter on a dark ground, darker on a light.
        const double before = ReadableColour::luminance(turned);
        const double after = ReadableColour::luminance(shown);
        EXPECT_EQ(after > before, colours.dark()) << described(shown);
    }
}

// The client's own colour (a link's blue) keeps its hue on either ground.
TEST(ReadableColourTest, AKeptColourIsNotTurned)
{
    constexpr ScreenColour kBlue{0, 0, 255};
    EXPECT_EQ(ReadableColour(kLightGround).kept(kBlue), kBlue);
    const ScreenColour onDark = ReadableColour(kDarkGround).kept(kBlue);
    EXPECT_GE(ReadableColour::contrast(onDark, kDarkGround), ReadableColour::kLeastContrast) << described(onDark);
    EXPECT_TRUE(sameHue(onDark, kBlue)) << described(onDark);
    EXPECT_EQ(onDark.blue, 255) << described(onDark);
}

// Every colour on every grey ground reads at 4.5 to 1 (either end of the
// lightness always does).
TEST(ReadableColourTest, EveryColourReadsOnEveryGreyGround)
{
    constexpr int kStride = 51;
    for (int grey = 0; grey <= 255; grey += 5) {
        const ScreenColour ground{static_cast<std::uint8_t>(grey), static_cast<std::uint8_t>(grey),
                                  static_cast<std::uint8_t>(grey)};
        const ReadableColour colours(ground);
        for (int r = 0; r <= 255; r += kStride)
            for (int g = 0; g <= 255; g += kStride)
                for (int b = 0; b <= 255; b += kStride) {
                    const ScreenColour asked{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                             static_cast<std::uint8_t>(b)};
                    EXPECT_GE(ReadableColour::contrast(colours.line(asked), ground), ReadableColour::kLeastContrast)
                        << described(asked) << " on " << described(ground);
                }
    }
}

} // namespace
