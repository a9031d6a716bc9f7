// What names look like in the fonts that show them: which characters draw
// nothing a reader sees, which names draw alike, and how the name that
// shows (zk::shownName, zk::ShownNames) follows the fonts once the client
// has installed its judge. The fonts are the ones the client shows names in:
// GTK's default font (the chat and the lists) and the labels' "Arial" at
// its default size, with and without antialiasing.
#include "foundation/names/Badges.h"
#include "foundation/names/NameDrawing.h"
#include "foundation/names/NameLikeness.h"
#include "foundation/names/ShownNames.h"
#include "foundation/names/StrangerText.h"
#include "tests/foundation/names/ClientNameFonts.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// A name as it reads: what it shows, the client's badges as their text.
std::string readAs(std::string_view name)
{
    return zk::plainShown(zk::shownName(name));
}

const zk::NameFont kChatFont = nametest::chatFont();

const std::vector<zk::NameFont>& clientFonts()
{
    static const std::vector<zk::NameFont> fonts = nametest::clientNameFonts();
    return fonts;
}

std::shared_ptr<const zk::NameDrawing> clientJudge()
{
    static const auto judge = std::make_shared<const zk::NameDrawing>(clientFonts());
    return judge;
}

// The judge installed for the time of a test.
class Installed {
public:
    explicit Installed(std::shared_ptr<const zk::NameDrawing> judge) { zk::setNameDrawing(std::move(judge)); }
    ~Installed() { zk::setNameDrawing(nullptr); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

std::string utf8(char32_t c)
{
    gchar bytes[6];
    return std::string(bytes, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), bytes)));
}

std::string markOf(char32_t c)
{
    char mark[sizeof "<U+10FFFF>"];
    std::snprintf(mark, sizeof mark, "<U+%04X>", static_cast<unsigned>(c));
    return mark;
}

// Code points as runs ("FFFC 1D159-1D15A"), for the test's output.
std::string runs(const std::vector<char32_t>& points)
{
    std::string out;
    for (std::size_t i = 0; i < points.size();) {
        std::size_t j = i;
        while (j + 1 < points.size() && points[j + 1] == points[j] + 1)
            ++j;
        char run[32];
        if (j == i)
            std::snprintf(run, sizeof run, "%04X ", static_cast<unsigned>(points[i]));
        else
            std::snprintf(run, sizeof run, "%04X-%04X ", static_cast<unsigned>(points[i]),
                          static_cast<unsigned>(points[j]));
        out += run;
        i = j + 1;
    }
    return out;
}

TEST(NameDrawing, WhatDrawsNothingInTheClientsFonts)
{
    const auto judge = clientJudge();
    const struct {
        const char* what;
        char32_t c;
        bool afterBase;
        bool nothing;
    } rows[] = {
        {"the object replacement character", 0xFFFC, true, true},
        {"the object replacement character alone", 0xFFFC, false, true},
        {"a fraction slash alone (its ink reaches over its neighbours)", 0x2044, false, true},
        {"a combining acute alone (drawn on a dotted circle)", 0x0301, false, false},
        {"a letter", U'a', false, false},
        {"the text of a mark", U'<', false, false},
        {"a capital letter", U'W', false, false},
        {"a digit", U'7', false, false},
        {"a Cyrillic letter", 0x0436, false, false},
        {"a Han character", 0x738B, false, false},
        {"a Hangul syllable", 0xD55C, false, false},
        {"an emoji", 0x1F600, false, false},
        {"a combining acute after a base", 0x0301, true, false},
        {"a long vertical line overlay after a base", 0x20D2, true, false},
        {"a letter no font has (a box of hex digits)", 0x1E900, false, false},
        {"a space (the blanks' rule)", 0x3000, false, false},
        {"a no-break space (the blanks' rule)", 0x00A0, false, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(judge->drawsNothing(row.c, row.afterBase), row.nothing) << row.what;
}

struct Look {
    const char* what;
    std::string a;
    std::string b;
};

// Copies of Latin names in Cyrillic letters that every font here draws
// like the Latin ones, some of which no confusable table lists.
const Look kLookAlikes[] = {
    {"all Cyrillic", "alice", "\u0430\u04CF\u0456\u0441\u0435"},
    {"a Cyrillic a", "alice", "\u0430lice"},
    {"a Cyrillic e", "alice", "alic\u0435"},
    {"a Cyrillic es", "alice", "ali\u0441e"},
    {"a Cyrillic i", "alice", "al\u0456ce"},
    {"Cyrillic er and a", "paypal", "\u0440\u0430yp\u0430l"},
    {"a Cyrillic o", "bob", "b\u043Eb"},
    {"a Cyrillic o in a longer name", "robert", "r\u043Ebert"},
};

TEST(NameDrawing, CopiesInOtherScriptsDrawAlike)
{
    const auto judge = clientJudge();
    for (const Look& look : kLookAlikes) {
        const zk::NamePictures a = judge->pictures(look.a), b = judge->pictures(look.b);
        EXPECT_TRUE(zk::NameDrawing::alike(a, b)) << look.what;
        // The chat's font draws every one of them exactly as the original.
        EXPECT_EQ(zk::NameDrawing::difference(a[0], b[0], 1 << 30), 0) << look.what;
    }
}

// Variants of a name that a reader takes for it at a glance: a stroke, a
// dot or a hook more or less, drawn a few pixels from the original.
const Look kNearTwins[] = {
    {"a stroke through the l", "alice", "al\u0335ice"},     {"a dot above right", "alice", "alice\u0358"},
    {"a diaeresis for the i's dot", "alice", "al\u00EFce"}, {"an l with a stroke", "alice", "a\u0142ice"},
    {"an l with a dot below", "alice", "a\u1E37ice"},       {"an i for the l", "alice", "aiice"},
    {"an i for the l in another name", "bill", "biil"},
};

// The near twins draw alike, and the pairs of names one ASCII letter,
// digit or sign apart that do are few: each costs its two people a number.
// Prints, per font, the most pixels that told a near twin from its
// original, and how many one-letter pairs the rule finds alike with the
// closest of those it does not: the rule's margin on either side.
TEST(NameDrawing, NearTwinsDrawAlikeAndFewNamesOneLetterApartDo)
{
    const auto judge = clientJudge();
    const std::size_t fonts = clientFonts().size();
    std::vector<int> twinMost(fonts, 0);
    for (const Look& look : kNearTwins) {
        const zk::NamePictures a = judge->pictures(look.a), b = judge->pictures(look.b);
        EXPECT_TRUE(zk::NameDrawing::alike(a, b)) << look.what;
        std::cout << look.a << "/" << look.b << ":";
        for (std::size_t font = 0; font < fonts; ++font) {
            const int difference = zk::NameDrawing::difference(a[font], b[font], 1 << 30);
            std::cout << " " << difference;
            twinMost[font] = std::max(twinMost[font], difference);
        }
        std::cout << "\n";
    }
    const std::string kNames[] = {"alice",    "paypal",  "bill",  "admin", "moderator",
                                  "Illinois", "support", "rnoon", "Tom",   "WWW"};
    const std::string kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-";
    std::vector<int> alikeIn(fonts, 0);
    std::vector<int> fewestApart(fonts, 1 << 30);
    std::vector<std::string> fewestPair(fonts);
    int pairs = 0;
    int alikePairs = 0;
    std::string drawnAlike;
    for (const std::string& name : kNames) {
        const zk::NamePictures original = judge->pictures(name);
        for (std::size_t at = 0; at < name.size(); ++at) {
            for (const char letter : kLetters) {
                if (letter == name[at])
                    continue;
                std::string other = name;
                other[at] = letter;
                ++pairs;
                const zk::NamePictures changed = judge->pictures(other);
                if (zk::NameDrawing::alike(original, changed)) {
                    ++alikePairs;
                    drawnAlike += " " + name + "/" + other;
                }
                for (std::size_t font = 0; font < fonts; ++font) {
                    const int difference = zk::NameDrawing::difference(original[font], changed[font], 1 << 30);
                    if (difference < 0)
                        continue;
                    if (difference <= zk::NameDrawing::kAlikePixels)
                        ++alikeIn[font];
                    else if (difference < fewestApart[font]) {
                        fewestApart[font] = difference;
                        fewestPair[font] = name + "/" + other;
                    }
                }
            }
        }
    }
    std::cout << pairs << " pairs one letter apart, " << alikePairs << " drawn alike:" << drawnAlike << "\n";
    for (std::size_t font = 0; font < fonts; ++font)
        std::cout << clientFonts()[font].description << (clientFonts()[font].before.empty() ? "" : " (a chat line)")
                  << " antialias " << static_cast<int>(clientFonts()[font].antialias) << ": near twins at most "
                  << twinMost[font] << " pixels apart; " << alikeIn[font] << " one-letter pairs within "
                  << zk::NameDrawing::kAlikePixels << ", the closest of the others " << fewestApart[font]
                  << " pixels apart (" << fewestPair[font] << ")\n";
    // One pair in sixteen at most (one in twenty-two when measured): a
    // letter a reader may misread at a glance (i, l, j, f and t; e and o;
    // rn and m), not any letter for any other.
    EXPECT_LE(alikePairs * 16, pairs);
}

TEST(NameDrawing, ShownNamesMarkWhatTheFontsDrawAsNothing)
{
    const Installed installed(clientJudge());
    const struct {
        const char* what;
        std::string name;
        std::string shown;
    } rows[] = {
        {"an object replacement character", "alice\uFFFC", "alice<U+FFFC>"},
        {"an object replacement character inside", "al\uFFFCice", "al<U+FFFC>ice"},
        {"a long vertical line overlay first", "\u20D2alice", "<U+20D2>alice"},
        {"a short vertical line overlay first", "\u20D3alice", "<U+20D3>alice"},
        {"an overlay after a blank", "ali \u20D2ce", "ali <U+20D2>ce"},
        {"an overlay after a mark", "\u200B\u20D2alice", "<U+200B><U+20D2>alice"},
        {"an overlay on a letter", "a\u20D2lice", "a\u20D2lice"},
        {"an acute on a letter", "ali\u0301ce", "ali\u0301ce"},
        {"a Hebrew dagesh on a Latin letter", "ali\u05BCce", "ali<U+05BC>ce"},
        {"a Hebrew dagesh on a parenthesis", "(\u05BC#101)", "(<U+05BC>#101)"},
        {"a Hebrew dagesh on a Hebrew letter", "\u05D1\u05BC\u05D5\u05D1", "\u05D1\u05BC\u05D5\u05D1"},
        {"a Hebrew holam on a Hebrew letter", "\u05E9\u05B9", "\u05E9\u05B9"},
        {"a letter of another script", "\u0410\u043B\u0438\u0441\u0430", "\u0410\u043B\u0438\u0441\u0430"},
        {"an emoji sequence", "\U0001F469\u200D\U0001F4BB", "\U0001F469\u200D\U0001F4BB"},
        {"a joiner an Indic name needs", "\u0915\u094D\u200D\u0937", "\u0915\u094D\u200D\u0937"},
        {"a spelled mark is plain text", "alice<U+FFFC>", "alice<U+FFFC>"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(readAs(row.name), row.shown) << row.what;
    }
}

// Names in scripts of their own that DejaVu Sans draws pixel for pixel
// alike, which no confusable data, script rule or normalization ties
// together: Cyrillic Che and Latin turned H (found by comparing pictures
// of every code point the font draws).
const std::string kCyrillicChe = "\u0427\u0427\u0427";
const std::string kTurnedH = "\uA78D\uA78D\uA78D";

TEST(NameDrawing, NamesThatDrawAlikeShowWithTheirNumbers)
{
    const struct {
        const char* what;
        std::vector<std::string> present; // sessions 1, 2, ... of users 100, 101, ...
        std::vector<std::string> shown;
    } rows[] = {
        {"letters of two scripts drawn alike",
         {kCyrillicChe, kTurnedH},
         {kCyrillicChe + " (#100)", kTurnedH + " (#101)"}},
        {"a copy ending in an object replacement character",
         {"alice", "alice\uFFFC"},
         {"alice (#100)", "alice<U+FFFC> (#101)"}},
        {"a copy starting with an overlay mark", {"alice", "\u20D2alice"}, {"alice (#100)", "alice <U+20D2> (#101)"}},
        {"an i for the l (a near twin)", {"alice", "aiice"}, {"alice (#100)", "aiice (#101)"}},
        {"an all-Cyrillic copy",
         {"alice", "\u0430\u04CF\u0456\u0441\u0435"},
         {"alice (#100)", "\u0430\u04CF\u0456\u0441\u0435 (#101)"}},
        {"different names", {"alice", "bob", "alica", "alexa"}, {"alice", "bob", "alica", "alexa"}},
    };
    const auto shownIn = [](const std::vector<std::string>& present) {
        zk::ShownNames names;
        for (std::size_t i = 0; i < present.size(); ++i)
            names.enterWorld(static_cast<int>(i + 1), 100 + static_cast<int>(i), present[i]);
        std::vector<std::string> shown;
        for (std::size_t i = 0; i < present.size(); ++i)
            shown.push_back(zk::plainShown(names.inWorld(static_cast<int>(i + 1), present[i])));
        return shown;
    };
    // Without the judge the two scripts' letters show as they are.
    EXPECT_EQ(shownIn({kCyrillicChe, kTurnedH}), (std::vector<std::string>{kCyrillicChe, kTurnedH}));
    const Installed installed(clientJudge());
    for (const auto& row : rows)
        EXPECT_EQ(shownIn(row.present), row.shown) << row.what;
    // A name asked about that is not present is judged as if it were.
    zk::ShownNames names;
    names.enterWorld(1, 101, kCyrillicChe);
    EXPECT_EQ(zk::plainShown(names.inWorld(2, kTurnedH)), kTurnedH + " (session 2)");
}

// Every assigned code point that GTK's default font draws as nothing (no
// ink, or standing alone ink outside its box) shows as a mark in a name.
// Prints the code points found, those Unicode's rules alone leave
// unmarked among them, and the time the scan took.
TEST(NameDrawing, EveryCodePointTheChatFontDrawsAsNothingShowsAsAMark)
{
    const auto judge = std::make_shared<const zk::NameDrawing>(std::vector<zk::NameFont>{kChatFont});
    const auto start = std::chrono::steady_clock::now();
    std::vector<char32_t> noInk, alone, unicodeMisses;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
        // NUL never reaches a name whole (it reads as U+FFFD).
        if (c == 0 || type == U_UNASSIGNED || type == U_SURROGATE || type == U_PRIVATE_USE_CHAR ||
            u_isUWhiteSpace(static_cast<UChar32>(c)))
            continue;
        if (judge->drawsNothing(c, true)) {
            noInk.push_back(c);
            if (readAs("a" + utf8(c)) == "a" + utf8(c))
                unicodeMisses.push_back(c);
        } else if (judge->drawsNothing(c, false)) {
            alone.push_back(c);
        }
    }
    const auto scanned = std::chrono::steady_clock::now();
    const Installed installed(judge);
    for (const char32_t c : noInk)
        EXPECT_EQ(readAs("a" + utf8(c)), "a" + markOf(c));
    for (const char32_t c : alone) {
        EXPECT_EQ(readAs(utf8(c) + "alice"), markOf(c) + "alice");
        EXPECT_EQ(readAs("a" + utf8(c)), "a" + utf8(c));
    }
    const double seconds = std::chrono::duration<double>(scanned - start).count();
    std::cout << kChatFont.description << ": scanned in " << seconds << " s\n"
              << noInk.size() << " code points draw no ink: " << runs(noInk) << "\n"
              << unicodeMisses.size() << " of them Unicode's rules leave unmarked: " << runs(unicodeMisses) << "\n"
              << alone.size() << " draw their ink outside their box when alone: " << runs(alone) << "\n";
}

} // namespace
