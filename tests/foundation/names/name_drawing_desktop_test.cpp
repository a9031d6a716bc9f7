// The names' rules in the fonts many desktops have (Noto Sans with Noto
// Color Emoji, FONTCONFIG_FILE set by the test's environment), checked for
// what matters there rather than one font's details: no look-alike of
// alice shows unnumbered beside her, what draws nothing there shows as a
// mark, and ordinary names of many scripts, flags and other emoji among
// them, show as they are and unnumbered beside each other.
#include "foundation/names/Badges.h"
#include "foundation/names/NameDrawing.h"
#include "foundation/names/NameRoom.h"
#include "foundation/names/ShownNames.h"
#include "foundation/names/StrangerText.h"
#include "tests/foundation/names/ClientNameFonts.h"
#include "tests/foundation/names/FontFamily.h"
#include "tests/support/Requirement.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A name as it reads: what it shows, the client's badges as their text.
std::string readAs(std::string_view name)
{
    return zk::plainShown(zk::shownName(name));
}

constexpr const char* kDesktopSans = "Noto Sans";
constexpr const char* kColourEmoji = "Noto Color Emoji";

class DesktopFonts : public testing::Test {
protected:
    void SetUp() override
    {
        ZKTEST_REQUIRE(nametest::familyFor("Sans") == kDesktopSans &&
                           nametest::familyFor(":charset=1f600") == kColourEmoji,
                       "Noto Sans and Noto Color Emoji as the fonts (fonts-noto-core, fonts-noto-color-emoji)");
        zk::setNameDrawing(std::make_shared<const zk::NameDrawing>(nametest::clientNameFonts()));
    }
    void TearDown() override { zk::setNameDrawing(nullptr); }
};

// alice and one other in a world: how the other shows.
std::string besideAlice(const std::string& name)
{
    zk::ShownNames names;
    names.enterWorld(1, 100, "alice");
    names.enterWorld(2, 101, name);
    return zk::plainShown(names.inWorld(2, name));
}

TEST_F(DesktopFonts, NoLookAlikeOfAliceShowsUnnumberedBesideHer)
{
    const struct {
        const char* what;
        std::string name;
    } rows[] = {
        {"a Cyrillic a", "\u0430lice"},
        {"all Cyrillic", "\u0430\u04CF\u0456\u0441\u0435"},
        {"a capital I", "aIice"},
        {"an i for the l", "aiice"},
        {"a stroke through the l", "al\u0335ice"},
        {"a dot above right", "alice\u0358"},
        {"a diaeresis", "al\u00EFce"},
        {"an l with a stroke", "a\u0142ice"},
        {"an l with a dot below", "a\u1E37ice"},
        {"a combining acute first", "\u0301alice"},
        {"a long vertical line overlay first", "\u20D2alice"},
        {"a short vertical line overlay first", "\u20D3alice"},
        {"a zero width space", "alice\u200B"},
        {"a dagesh", "ali\u05BCce"},
        {"case", "Alice"},
        {"a trailing blank", "alice\u00A0"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(besideAlice(row.name), zk::plainShown(zk::shownPlainFirst(row.name)) + " (#101)") << row.what;
}

TEST_F(DesktopFonts, WhatDrawsNothingHereShowsAsAMark)
{
    const struct {
        const char* what;
        std::string name;
        std::string shown;
    } rows[] = {
        {"an overlay first", "\u20D2alice", "<U+20D2>alice"},
        {"another overlay first", "\u20D3alice", "<U+20D3>alice"},
        {"a dagesh on a parenthesis", "(\u05BC#101)", "(<U+05BC>#101)"},
        {"a zero width joiner between letters", "al\u200Dice", "al<U+200D>ice"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(readAs(row.name), row.shown) << row.what;
}

// Ordinary names show as they are and unnumbered; flags and emoji show as
// they are (no piece of a sequence marked), with their number: not plain.
TEST_F(DesktopFonts, OrdinaryNamesShowUnnumberedAndFlagsAndEmojiAsTheyAreWithTheirNumber)
{
    const std::vector<std::string> ordinary = {"alice",  "bob",   "Renée", "Nguyễn", "Дмитрий",
                                               "Ελένη",  "דניאל", "محمد",  "राहुल",   "王小明",
                                               "さくら", "지민",  "สมชาย", "ნინო",   "Արամ"};
    const std::vector<std::string> withEmoji = {
        "\U0001F1EB\U0001F1F7",                                                   // France
        "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F", // England
        "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", // Scotland
        "\U0001F1E9\U0001F1EA",                                                   // Germany
        "\U0001F1EF\U0001F1F5",                                                   // Japan
        "\U0001F600",
        "\U0001F60E",
        "\U0001F44D\U0001F3FD",
        "\U0001F469\u200D\U0001F4BB",
        "\u2764\uFE0F",
        "alice \U0001F600"};
    zk::ShownNames names;
    int session = 0;
    for (const auto& group : {&ordinary, &withEmoji})
        for (const std::string& name : *group) {
            ++session;
            names.enterWorld(session, 100 + session, name);
        }
    session = 0;
    for (const auto& group : {&ordinary, &withEmoji})
        for (const std::string& name : *group) {
            ++session;
            const std::string number = group == &ordinary ? "" : " (#" + std::to_string(100 + session) + ")";
            EXPECT_EQ(zk::plainShown(names.inWorld(session, name)), name + number);
        }
}

} // namespace
