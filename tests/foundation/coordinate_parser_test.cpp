/*
 * Checks how a text is split into a world, a position, an altitude and a yaw, from whole texts
 * down to single tokens, and what the TeleportLocation constructors store. Two tables feed
 * parameterised tests, one row per test, and a plain loop covers whether an altitude was named.
 * The rows fix the axes: north is +z and west is +x, so south and east come out negative.
 */
#include "foundation/TeleportLocation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zk::util::CoordinateParser;

// One text with what the parser must report for it. The numbers are compared for rejected texts
// too: "10n foo" is no valid position but leaves z at 10, while "1e308 0" leaves zeros.
struct ParseCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::string text;
    // A world may stand alone or before compass coordinates, not before relative ones: "ZK-Build 1
    // 2" gives neither a world nor a position. A lone number such as "5" is a world.
    bool worldValid;
    std::string world;
    bool coordinatesValid;
    // Has a meaning only together with coordinatesValid, because texts that yield nothing, such as
    // the empty one, read as relative too.
    bool relative;
    // The first number in a text is z and the second x: "1 2 3a 90" gives z 1, x 2, y 3 and yaw
    // 90. After compass letters a yaw counts only behind an altitude, so "10s 20w 90" keeps yaw 0,
    // whereas the relative "1 2 90" reads it.
    double x, y, z, yaw;
};

class CoordinateParse : public testing::TestWithParam<ParseCase> {};

TEST_P(CoordinateParse, ReadsWorldPositionAndYaw)
{
    const ParseCase& c = GetParam();
    const CoordinateParser parser(c.text);
    EXPECT_EQ(parser.worldValid(), c.worldValid);
    EXPECT_EQ(parser.world(), c.world);
    EXPECT_EQ(parser.coordinatesValid(), c.coordinatesValid);
    EXPECT_EQ(parser.isRelative(), c.relative);
    EXPECT_DOUBLE_EQ(parser.x(), c.x);
    EXPECT_DOUBLE_EQ(parser.y(), c.y);
    EXPECT_DOUBLE_EQ(parser.z(), c.z);
    EXPECT_DOUBLE_EQ(parser.yaw(), c.yaw);
}

// name, text, worldValid, world, coordinatesValid, relative, x, y, z, yaw
INSTANTIATE_TEST_SUITE_P(
    Texts, CoordinateParse,
    testing::Values(ParseCase{"WorldAlone", "ZK-Build", true, "ZK-Build", false, false, 0, 0, 0, 0},
                    ParseCase{"LoneNumberIsAWorld", "123", true, "123", false, false, 0, 0, 0, 0},
                    ParseCase{"WorldWithPosition", "ZK-Build 10.5n 20w", true, "ZK-Build", true, false, 20, 0, 10.5, 0},
                    ParseCase{"AltitudeAndYaw", "10n 20e 5a 90", false, "", true, false, -20, 5, 10, 90},
                    ParseCase{"YawNeedsAltitude", "10s 20w 90", false, "", true, false, 20, 0, -10, 0},
                    ParseCase{"UpperCaseLetters", "10N 20W", false, "", true, false, 20, 0, 10, 0},
                    ParseCase{"Relative", "1 2 90", false, "", true, true, 2, 0, 1, 90},
                    ParseCase{"RelativeWithAltitude", "1 2 3a 90", false, "", true, true, 2, 3, 1, 90},
                    ParseCase{"WorldThenOneCoordinate", "ZK-Build 10n", false, "", false, true, 0, 0, 0, 0},
                    ParseCase{"LetterFirstIsNoCoordinate", "n20w 5", false, "", false, true, 0, 0, 0, 0},
                    ParseCase{"LetterOnlyIsNoCoordinate", "n w", false, "", false, true, 0, 0, 0, 0},
                    ParseCase{"Empty", "", false, "", false, true, 0, 0, 0, 0},
                    ParseCase{"BlanksOnly", "   ", false, "", false, true, 0, 0, 0, 0},
                    ParseCase{"MissingWestEast", "10n foo", false, "", false, false, 0, 0, 10, 0},
                    ParseCase{"SignOnlyCountsAsZero", "-n 5w", false, "", true, false, 5, 0, 0, 0},
                    // "e" is no coordinate character, so this is the relative form.
                    ParseCase{"ExponentIsNoCoordinate", "1e5n 2w", false, "", true, true, 2, 0, 100000, 0},
                    ParseCase{"RelativeUnreadableWest", "1 foo", false, "", true, true, 0, 0, 1, 0},
                    ParseCase{"RelativeOneNumber", "5", true, "5", false, false, 0, 0, 0, 0},
                    ParseCase{"RunsOfBlanks", "  W1   1n  2w  ", true, "W1", true, false, 2, 0, 1, 0},
                    ParseCase{"NegativeCompass", "-3n -4e", false, "", true, false, 4, 0, -3, 0},
                    ParseCase{"AltitudeUpperCase", "1n 2w 3A 45", false, "", true, false, 2, 3, 1, 45},
                    ParseCase{"WorldAndRelativeIsNotAWorld", "ZK-Build 1 2", false, "", false, true, 0, 0, 0, 0},
                    // Other users' text: absurd numbers reject the coordinates.
                    ParseCase{"RelativeHuge", "1e308 0", false, "", false, true, 0, 0, 0, 0},
                    ParseCase{"RelativeOverflow", "1e999 0", false, "", false, true, 0, 0, 0, 0},
                    ParseCase{"RelativeOverflowWest", "1 1e999", false, "", false, true, 0, 0, 0, 0},
                    ParseCase{"RelativeNotANumber", "nan 0", false, "", false, true, 0, 0, 0, 0},
                    ParseCase{"RelativeInfinity", "0 inf", false, "", true, true, 0, 0, 0, 0},
                    ParseCase{"HugeYaw", "1 2 1e300", false, "", false, true, 0, 0, 0, 0},
                    ParseCase{"HugeCompass", "99999999999n 2w", false, "", false, false, 0, 0, 0, 0},
                    ParseCase{"HugeAltitude", "W 1n 2w 99999999999a", true, "W", false, false, 0, 0, 0, 0},
                    ParseCase{"LimitAccepted", "1000000n -1000000w", false, "", true, false, -1000000, 0, 1000000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether an altitude was named: a place without one is put on the ground
// there, not at the height 0 that y() reads.
TEST(CoordinateParser, TellsWhetherAnAltitudeWasNamed)
{
    // "10n 20w" and "10n 20w 0a" name the same height of 0, so hasAltitude() is what tells them
    // apart.
    const struct {
        const char* text;
        bool altitude;
    } rows[] = {
        {"10n 20w", false}, {"10n 20w 0a", true},    {"W 10n 20w 5a 90", true}, {"10s 20w 90", false},
        {"1 2", false},     {"1 2 0a", true},        {"1 2 90", false},         {"W", false},
        {"", false},        {"1n 2w 1e999a", false}, // an absurd altitude rejects the place
    };
    for (const auto& row : rows)
        EXPECT_EQ(CoordinateParser(row.text).hasAltitude(), row.altitude) << row.text;
}

// One token with its two direction letters: a keeps the number's sign and b flips it, so with 'n'
// and 's' the token "10S" reads as -10. A b of 0 stands for no opposite letter, as with altitudes.
struct TokenCase {
    const char* token;
    char a;
    char b;
    bool isCoordinate;
    double value;
};

class CoordinateToken : public testing::TestWithParam<TokenCase> {};

TEST_P(CoordinateToken, TestsAndReadsTokens)
{
    const TokenCase& c = GetParam();
    EXPECT_EQ(CoordinateParser::isCoordinate(c.token, c.a, c.b), c.isCoordinate);
    // The value is checked for refused tokens as well, since getCoordinate() does not depend on
    // isCoordinate(): "1e3n" is no coordinate but still reads as 1000.
    EXPECT_DOUBLE_EQ(CoordinateParser::getCoordinate(c.token, c.a, c.b), c.value);
}

// Reading stops where the number ends, so "1.5.5n" gives 1.5, and signs without digits count as 0.
// A final letter that is neither of the two gives 0 whatever the digits, as "5x" shows.
INSTANTIATE_TEST_SUITE_P(Tokens, CoordinateToken,
                         testing::Values(TokenCase{"10n", 'n', 's', true, 10}, TokenCase{"10S", 'n', 's', true, -10},
                                         TokenCase{"n", 'n', 's', false, 0}, TokenCase{"", 'n', 's', false, 0},
                                         TokenCase{"1.5.5n", 'n', 's', true, 1.5}, TokenCase{"+-n", 'n', 's', true, 0},
                                         TokenCase{"5a", 'a', 0, true, 5}, TokenCase{"5b", 'a', 0, false, 0},
                                         TokenCase{"5x", 'n', 's', false, 0}, TokenCase{"1 n", 'n', 's', false, 1},
                                         TokenCase{"1e3n", 'n', 's', false, 1000}));

TEST(TeleportLocation, Constructors)
{
    const zk::TeleportLocation withPosition("ZK-Build", glm::vec3(1, 2, 3), glm::vec2(10, 180));
    EXPECT_EQ(withPosition.world, "ZK-Build");
    EXPECT_EQ(withPosition.position, glm::vec3(1, 2, 3));
    EXPECT_EQ(withPosition.rotation, glm::vec2(10, 180));
    EXPECT_TRUE(withPosition.hasPosition);

    // The zeros alone cannot mark a missing position, because the origin is a possible place;
    // hasPosition carries that difference.
    const zk::TeleportLocation worldOnly("Other");
    EXPECT_EQ(worldOnly.world, "Other");
    EXPECT_EQ(worldOnly.position, glm::vec3(0.0f));
    EXPECT_EQ(worldOnly.rotation, glm::vec2(0.0f));
    EXPECT_FALSE(worldOnly.hasPosition);

    zk::TeleportLocation copy = withPosition;
    EXPECT_EQ(copy.world, withPosition.world);
    EXPECT_TRUE(copy.hasPosition);
}

} // namespace
