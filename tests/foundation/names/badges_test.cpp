// The client's own additions to a shown text, told apart from the text.
#include "foundation/names/Badges.h"

#include "foundation/names/BadgeColours.h"
#include "foundation/names/ChatSenders.h"
#include "foundation/names/NameRoom.h"
#include "foundation/names/ShownNames.h"
#include "foundation/names/StrangerText.h"

#include "foundation/ReadableColour.h"
#include "foundation/StringUtil.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string described(std::string_view shown)
{
    std::string out;
    for (const zk::ShownRun& run : zk::shownRuns(shown))
        out += (run.badge ? "[" : "'") + std::string(run.text) + (run.badge ? "]" : "'");
    return out;
}

TEST(Badges, ShownTextsCutIntoPlainRunsAndBadges)
{
    const std::string open(zk::kBadgeOpen);
    const std::string close(zk::kBadgeClose);
    const struct {
        const char* what;
        std::string shown;
        std::string runs;
        std::string plain;
    } rows[] = {
        {"plain", "alice", "'alice'", "alice"},
        {"empty", "", "", ""},
        {"number", "alice " + zk::badge("(#12)"), "'alice '[(#12)]", "alice (#12)"},
        {"badge only", zk::badge("(#12)"), "[(#12)]", "(#12)"},
        {"two badges", "a" + zk::badge("<U+200B>") + "b" + zk::badge("(#3)"), "'a'[<U+200B>]'b'[(#3)]",
         "a<U+200B>b(#3)"},
        {"never closed", "alice " + open + "(#12)", "'alice " + open + "(#12)'", "alice " + open + "(#12)"},
        {"close alone", "alice" + close + " x", "'alice" + close + " x'", "alice" + close + " x"},
        {"open twice", open + "a" + zk::badge("b"), "'" + open + "a'[b]", open + "ab"},
        {"empty badge", zk::badge(""), "[]", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(described(row.shown), row.runs) << row.what;
        EXPECT_EQ(zk::plainShown(row.shown), row.plain) << row.what;
    }
}

// A list row or a label shortens the name and keeps the number it ends with.
TEST(Badges, ANameGivesWayAndItsTrailingBadgeIsKept)
{
    const struct {
        std::string shown;
        std::string name;
        std::string number;
    } rows[] = {
        {"alice " + zk::badge("(#12)"), "alice", zk::badge("(#12)")},
        {"alice", "alice", ""},
        {zk::badge("(#12)"), "", zk::badge("(#12)")},
        {"a" + zk::badge("<U+200B>") + "b " + zk::badge("(session 3)"), "a" + zk::badge("<U+200B>") + "b",
         zk::badge("(session 3)")},
        {"alice (#12)", "alice (#12)", ""},
    };
    for (const auto& row : rows) {
        const zk::NameAndNumber parts = zk::nameAndNumber(row.shown);
        EXPECT_EQ(parts.name, row.name) << zk::escapeString(row.shown);
        EXPECT_EQ(parts.number, row.number) << zk::escapeString(row.shown);
    }
}

// The senders no person is: the client's own words and a console line's
// tag and whose it is are badges; the name a world gives a console line
// stays its plain text, and a copy reads as the line shows.
TEST(ChatSenders, TheClientAndAConsoleLineSendAsBadges)
{
    const struct {
        const char* what;
        std::string sender;
        std::string runs;
        std::string plain;
    } rows[] = {
        {"World", zk::clientSender(zk::ClientSender::World), "[World]", "World"},
        {"System", zk::clientSender(zk::ClientSender::System), "[System]", "System"},
        {"Error", zk::clientSender(zk::ClientSender::Error), "[Error]", "Error"},
        {"Warning", zk::clientSender(zk::ClientSender::Warning), "[Warning]", "Warning"},
        {"a console line", zk::consoleSender("guest", "Village", std::nullopt), "'guest '[(console)]",
         "guest (console)"},
        {"a console line from someone present", zk::consoleSender("guest", "Village", "visitor. " + zk::badge("(#7)")),
         "'guest '[(console)]' '[from]' visitor. '[(#7)]", "guest (console) from visitor. (#7)"},
        // Only the client's own lines show a badge alone: a console line
        // without a name shows its world's, or a word, before its tag.
        {"a console line without a name", zk::consoleSender("", "Village", std::nullopt), "'Village '[(console)]",
         "Village (console)"},
        {"a console line without a name from someone present", zk::consoleSender("", "Village", "visitor."),
         "'Village '[(console)]' '[from]' visitor.'", "Village (console) from visitor."},
        {"a console line without a name in a world without one", zk::consoleSender("", "", std::nullopt),
         "'unnamed '[(console)]", "unnamed (console)"},
        {"a console line named with a mark alone", zk::consoleSender("\u200B", "Village", std::nullopt),
         "'Village '[<U+200B>]' '[(console)]", "Village <U+200B> (console)"},
        {"a console line that spells the tag", zk::consoleSender("guest (console) from alice", "Village", std::nullopt),
         "'guest (console) from alice '[(console)]", "guest (console) from alice (console)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(described(row.sender), row.runs) << row.what;
        EXPECT_EQ(zk::plainShown(row.sender), row.plain) << row.what;
    }
}

// A console name longer than a name's room is cut with a mark before its
// tag (with no judge installed, near a shown name's most bytes).
TEST(ChatSenders, ALongConsoleNameIsCutBeforeItsTag)
{
    const std::string name(210, 'g');
    const std::string sender = zk::consoleSender(name, "Village", std::nullopt);
    const std::vector<zk::ShownRun> runs = zk::shownRuns(sender);
    ASSERT_EQ(runs.size(), 4u) << described(sender);
    EXPECT_FALSE(runs[0].badge);
    EXPECT_EQ(runs[0].text, std::string(runs[0].text.size(), 'g'));
    EXPECT_LE(runs[0].text.size() + zk::kCutMark.size() + 2 * zk::kBadgeOpen.size(), zk::ShownNames::kMaxNameBytes);
    EXPECT_EQ(runs[1].text, zk::kCutMark);
    EXPECT_EQ(runs[3].text, zk::kConsoleTag);
}

// A fits of the shown text's characters as a copy reads them (its badges'
// text counted, their delimiters not): a room measured in characters.
std::function<bool(const std::string&)> withinCharacters(long room)
{
    return [room](const std::string& shown) {
        const std::string plain = zk::plainShown(shown);
        return g_utf8_strlen(plain.c_str(), static_cast<gssize>(plain.size())) <= room;
    };
}

const std::string kMark = zk::badge("<U+200B>");
const std::string kCut = zk::badge(zk::kCutMark);

// What a name shows first is plain, drawn as the font draws it: marks
// before its letters move after its plain part, a name of marks alone
// gets a word before them; wherever it shows (a person, a console line, a
// world's console line, an object).
TEST(NameRoom, APlainRunComesFirst)
{
    zk::ShownNames names;
    const auto person = [&](const std::string& name) {
        names.enterWorld(3, 103, name);
        return names.inWorld(3, name);
    };
    const std::string longName = "\u200B" + std::string(209, 'g');
    const struct {
        const char* what;
        std::string shown;
        std::string runs;
    } rows[] = {
        {"a plain name", zk::withPlainStart(zk::shownName("alice")), "'alice'"},
        {"a zero-width space first", zk::withPlainStart(zk::shownName("\u200Balice")), "'alice '[<U+200B>]"},
        {"a space first", zk::withPlainStart(zk::shownName(" alice")), "'alice '[<U+0020>]"},
        {"a no-break space first", zk::withPlainStart(zk::shownName("\u00A0alice")), "'alice '[<U+00A0>]"},
        {"an override first", zk::withPlainStart(zk::shownName("\u202Ealice")), "'alice '[<U+202E>]"},
        {"a noncharacter first", zk::withPlainStart(zk::shownName("\uFDD0alice")), "'alice '[<U+FDD0>]"},
        {"marks and blanks first", zk::withPlainStart(zk::shownName("\u200B\u200B alice\u200Bbob")),
         "'alice'[<U+200B>]'bob '[<U+200B>][<U+200B>]"},
        {"a mark inside", zk::withPlainStart(zk::shownName("al\u200Bice")), "'al'[<U+200B>]'ice'"},
        {"empty", zk::withPlainStart(""), "'unnamed'"},
        {"marks alone", zk::withPlainStart(zk::shownName("\u200B")), "'unnamed '[<U+200B>]"},
        {"a person", person("\u200Balice"), "'alice '[<U+200B>]' '[(#103)]"},
        {"a long person", person(longName), "'" + std::string(136, 'g') + "'[…]' '[<U+200B>]' '[(#103)]"},
        {"a console line", zk::consoleSender("\u200Balice", "Lobby", std::nullopt), "'alice '[<U+200B>]' '[(console)]"},
        {"a world's console line", zk::consoleSender("", "\u200BLobby", std::nullopt),
         "'Lobby '[<U+200B>]' '[(console)]"},
        {"a world's console line named with a mark", zk::consoleSender("\u200B", "\uFDD0World", std::nullopt),
         "'World '[<U+FDD0>]' '[<U+200B>]' '[(console)]"},
        {"a long console name", zk::consoleSender(longName, "Lobby", std::nullopt),
         "'" + std::string(136, 'g') + "'[…]' '[<U+200B>]' '[(console)]"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(described(row.shown), row.runs) << row.what;
        EXPECT_TRUE(zk::startsPlain(row.shown)) << row.what;
    }
}

// One rule for every cut: a badge is whole or gone into the cut mark, the
// first character stays, and blanks beside the mark go.
TEST(NameRoom, ACutKeepsBadgesWhole)
{
    const struct {
        const char* what;
        std::string shown;
        zk::CutAt at;
        long room;
        std::string cut;
    } rows[] = {
        {"fits", "unnamed " + kMark, zk::CutAt::Middle, 16, "unnamed " + kMark},
        {"the room ends inside the badge", "unnamed " + kMark, zk::CutAt::Middle, 14, "unn" + kCut + "d " + kMark},
        {"the badge goes into the mark", "unnamed " + kMark, zk::CutAt::Middle, 8, "unnamed" + kCut},
        {"a badge first", kMark + "World", zk::CutAt::Middle, 11, kMark + "W" + kCut + "d"},
        {"cut at its end", "World " + kMark + kMark, zk::CutAt::End, 15, "World " + kMark + kCut},
        {"a badge the end's room ends in", "World " + kMark + kMark, zk::CutAt::End, 12, "World" + kCut},
        {"no room: the first character stays", "alice", zk::CutAt::End, 0, "a" + kCut},
        {"a letter with its accent", "Rene\u0301e!", zk::CutAt::End, 6, "Rene\u0301" + kCut},
        {"an emoji sequence whole", "ab\U0001F469\u200D\U0001F4BBcd", zk::CutAt::End, 5, "ab" + kCut},
    };
    for (const auto& row : rows)
        EXPECT_EQ(described(zk::cutShown(row.shown, row.at, withinCharacters(row.room))), described(row.cut))
            << row.what;
}

// A chat line's sender cut to the chat's room: only its name, at its end,
// only what does not fit, so that its tag or number stays on the first
// row.
TEST(ChatSenders, ASendersNameIsCutToTheRoomItHas)
{
    const std::string tag = zk::badge(zk::kConsoleTag);
    const std::string longName(210, 'g');
    const struct {
        const char* what;
        std::string sender;
        long room;
        std::string fitted;
    } rows[] = {
        {"fits", zk::consoleSender("guest", "Lobby", std::nullopt), 40, "guest " + tag},
        {"two marks that fit", zk::consoleSender("\u200B\u200B", "Heldout", std::nullopt), 40,
         "Heldout " + kMark + kMark + " " + tag},
        {"marks beside a world's name that fills the room", zk::consoleSender("\u200B\u200B", "Heldout", std::nullopt),
         20, "Heldout" + kCut + " " + tag},
        {"a long name", zk::consoleSender(longName, "Lobby", std::nullopt), 30,
         std::string(19, 'g') + kCut + " " + tag},
        {"from someone present", zk::consoleSender(longName, "Lobby", "visitor"), 30,
         std::string(19, 'g') + kCut + " " + tag + " " + zk::badge(zk::kConsoleFrom) + " visitor"},
        {"a person's long name", longName + " " + zk::badge("(#3)"), 30,
         std::string(24, 'g') + kCut + " " + zk::badge("(#3)")},
        {"a person's name that fits", "alice " + zk::badge("(#3)"), 10, "alice " + zk::badge("(#3)")},
        {"an object's", "x " + zk::badge("<U+200B>") + " " + zk::badge("(object)"), 12,
         "x" + kCut + " " + zk::badge("(object)")},
        {"a name alone", "alice", 3, "alice"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(described(zk::fitChatSender(row.sender, withinCharacters(row.room))), described(row.fitted))
            << row.what;
}

// A badge's white text reads on its box: a contrast of at least 4.5 to 1
// (WCAG's for ordinary text; relative luminance of sRGB).
TEST(BadgeDrawing, TheTextReadsOnTheBox)
{
    const auto onScreen = [](const zk::BadgeColour& colour) {
        const auto channel = [](double value) { return static_cast<std::uint8_t>(std::lround(value * 255)); };
        return zk::ScreenColour{channel(colour.red), channel(colour.green), channel(colour.blue)};
    };
    EXPECT_GE(zk::ReadableColour::contrast(onScreen(zk::kBadgeForeground), onScreen(zk::kBadgeBackground)), 4.5);
}

// The box stands apart from a colour by more than a quarter in some channel.
TEST(BadgeDrawing, ColoursStandApartFromTheBoxByAQuarterInSomeChannel)
{
    const auto channel = [](double value) { return static_cast<int>(value * 255 + 0.5); };
    const int red = channel(zk::kBadgeBackground.red);
    const int green = channel(zk::kBadgeBackground.green);
    const int blue = channel(zk::kBadgeBackground.blue);
    const auto colour = [](int r, int g, int b) {
        return zk::NameColour{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
    };
    const int quarter = zk::kBadgeApartChannel;
    const struct {
        const char* what;
        zk::NameColour colour;
        bool apart;
    } rows[] = {
        {"the box itself", colour(red, green, blue), false},
        {"a quarter off in red", colour(red + quarter, green, blue), false},
        {"past a quarter in red", colour(red + quarter + 1, green, blue), true},
        {"past a quarter in green", colour(red, green + quarter + 1, blue), true},
        {"past a quarter in blue", colour(red, green, blue - quarter - 1), true},
        {"a quarter off in every channel", colour(red - quarter, green + quarter, blue + quarter), false},
        {"white", colour(255, 255, 255), true},
        {"black", colour(0, 0, 0), true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(zk::standsApartFromBadges(row.colour), row.apart) << row.what;
}

} // namespace
