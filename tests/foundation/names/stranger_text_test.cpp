// Text from other users and worlds as the client shows it: one line, no
// reordering, nothing invisible in a name that could make it pass for
// another.
#include "foundation/names/StrangerText.h"

#include "foundation/StringUtil.h"
#include "foundation/names/Badges.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TextCase {
    const char* what;
    std::string text;
    std::string shown;
};

TEST(StrangerText, OneLineTextBreaksNoLineAndReordersNothing)
{
    const TextCase rows[] = {
        {"plain", "hello there", "hello there"},
        {"paragraph separator", "hi\u2029alice:\tmy bank", "hi alice: my bank"},
        {"line separator", "hi\u2028alice", "hi alice"},
        {"next line (C1)", "hi\u0085alice", "hi alice"},
        {"CR LF", "hi\r\nalice", "hi  alice"},
        {"LF", "hi\nalice", "hi alice"},
        {"tab", "a\tb", "a b"},
        {"every C0 control", std::string("\x01\x02\x07\x08\x0b\x0c\x1b\x1f", 8), "        "},
        {"delete and C1 controls", "\x7f\u0080\u009b\u009f", "    "},
        {"bidirectional controls and marks dropped", "\u202Eabc\u202C\u2066d\u2069\u200E\u200F\u061C", "abcd"},
        // A control dropped after the breaks became spaces joins nothing.
        {"separator beside a control", "a\u202E\u2029\u202Cb", "a b"},
        {"not UTF-8", "ok\xff\xfe", "ok\uFFFD\uFFFD"},
        {"right-to-left letters stay", "\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC\u05D5\u05DD"},
        {"invisible characters stay in a line", "a\u200Bb", "a\u200Bb"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(zk::oneLineText(row.text), row.shown) << row.what;
}

// Every character that draws nothing, as it comes in names made to pass for
// another: at the start, in the middle and at the end of a name, it shows
// as its mark.
TEST(StrangerText, WhatDrawsNothingInANameShowsAsAMark)
{
    std::vector<char32_t> invisible = {0x00AD, 0x034F,  0x061C,  0x115F,  0x1160,  0x17B4,  0x17B5,  0x180E,
                                       0x200B, 0x200C,  0x200D,  0x200E,  0x200F,  0x2065,  0x3164,  0xFEFF,
                                       0xFFA0, 0xE0001, 0xE0020, 0xE0041, 0xE007F, 0xE0100, 0xE0150, 0xE01EF,
                                       0x2800, // a blank Braille cell
                                       0x0009, 0x000A,  0x0085,  0x2028,  0x2029};
    const std::pair<char32_t, char32_t> runs[] = {{0x180B, 0x180F},  {0x2060, 0x2064}, {0x202A, 0x202E},
                                                  {0x2066, 0x206F},  {0xFE00, 0xFE0F}, {0xFFF9, 0xFFFB},
                                                  {0x1D173, 0x1D17A}};
    for (const auto& [first, last] : runs)
        for (char32_t c = first; c <= last; ++c)
            invisible.push_back(c);
    for (const char32_t c : invisible) {
        gchar bytes[6];
        const std::string character(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
        char mark[16];
        std::snprintf(mark, sizeof mark, "<U+%04X>", static_cast<unsigned>(c));
        // The mark is the client's: a badge.
        const std::string badge = zk::badge(mark);
        const std::string rows[][2] = {{character + "alice", badge + "alice"},
                                       {"al" + character + "ice", "al" + badge + "ice"},
                                       {"alice" + character, "alice" + badge}};
        for (const auto& [name, shown] : rows)
            EXPECT_EQ(zk::shownName(name), shown) << mark;
    }
}

TEST(StrangerText, NamesKeepWhatTheirScriptOrEmojiNeeds)
{
    const std::string kArabicLam = "\u0644", kArabicAlef = "\u0627";
    const std::string kDevanagariKa = "\u0915", kVirama = "\u094D", kDevanagariSsa = "\u0937";
    const std::string kMan = "\U0001F468", kWoman = "\U0001F469", kGirl = "\U0001F467";
    const TextCase rows[] = {
        {"Latin", "alice", "alice"},
        {"Cyrillic", "\u0410\u043B\u0438\u0441\u0430", "\u0410\u043B\u0438\u0441\u0430"},
        {"Greek", "\u0391\u03BB\u03AF\u03BA\u03B7", "\u0391\u03BB\u03AF\u03BA\u03B7"},
        {"Hebrew", "\u05D3\u05E0\u05D9\u05D0\u05DC", "\u05D3\u05E0\u05D9\u05D0\u05DC"},
        {"Han", "\u738B\u5C0F\u660E", "\u738B\u5C0F\u660E"},
        {"blanks inside", "alice in wonderland", "alice in wonderland"},
        {"empty", "", ""},
        {"Arabic keeps its non-joiner", kArabicLam + "\u200C" + kArabicAlef, kArabicLam + "\u200C" + kArabicAlef},
        {"Arabic joiner at the end", kArabicLam + "\u200D", kArabicLam + "<U+200D>"},
        {"Arabic joiner before a sign that shows as a mark", kArabicLam + "\u200C\u0604",
         kArabicLam + "<U+200C><U+0604>"},
        {"Devanagari half form keeps its joiner", kDevanagariKa + kVirama + "\u200D" + kDevanagariSsa,
         kDevanagariKa + kVirama + "\u200D" + kDevanagariSsa},
        {"two joiners in a row", kArabicLam + "\u200D\u200D" + kArabicAlef,
         kArabicLam + "<U+200D><U+200D>" + kArabicAlef},
        {"an emoji family keeps its joiners", kMan + "\u200D" + kWoman + "\u200D" + kGirl,
         kMan + "\u200D" + kWoman + "\u200D" + kGirl},
        {"technologist", "\U0001F469\u200D\U0001F4BB", "\U0001F469\u200D\U0001F4BB"},
        {"skin tone", "\U0001F44D\U0001F3FD", "\U0001F44D\U0001F3FD"},
        {"regional flag", "\U0001F1EB\U0001F1F7", "\U0001F1EB\U0001F1F7"},
        {"tag flag", "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
         "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"},
        {"emoji presentation", "\u2764\uFE0F", "\u2764\uFE0F"},
        {"keycap", "1\uFE0F\u20E3", "1\uFE0F\u20E3"},
        {"emoji beside a name", "alice\U0001F469\u200D\U0001F4BB", "alice\U0001F469\u200D\U0001F4BB"},
        // No emoji of Unicode's: the joiner would show nothing.
        {"a joiner between emoji that make none", kWoman + "\u200D\U0001F355", kWoman + "<U+200D>\U0001F355"},
        {"a joiner between a letter and an emoji", "a\u200D" + kMan, "a<U+200D>" + kMan},
        {"a selector after a letter", "alice\uFE0F", "alice<U+FE0F>"},
        {"a tag after a name", "alice\U000E0067\U000E007F", "alice<U+E0067><U+E007F>"},
        {"blanks at the ends", " alice\u00A0", "<U+0020>alice<U+00A0>"},
        {"only blanks", "  ", "<U+0020><U+0020>"},
        {"bidirectional override", "\u202Enimda", "<U+202E>nimda"},
        {"a line break", "ali\nce", "ali<U+000A>ce"},
        {"not UTF-8", "ok\xff", "ok\uFFFD"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(zk::plainShown(zk::shownName(row.text)), row.shown) << row.what;
}

// A combining mark stands on what is before it; with nothing there it is
// drawn as a font chooses (on a dotted circle, or over the chat's margin out
// of sight), so it shows as a mark, and so does each one after it. Marks on
// a letter or a sign, and those an emoji sequence holds, stay.
TEST(StrangerText, CombiningMarksWithNoBaseShowAsMarks)
{
    const TextCase rows[] = {
        {"an acute first", "\u0301alice", "<U+0301>alice"},
        {"an enclosing circle first", "\u20DDalice", "<U+20DD>alice"},
        {"a spacing mark first", "\u093Ealice", "<U+093E>alice"},
        {"a mark after a blank", "ali \u0301ce", "ali <U+0301>ce"},
        {"marks after a mark", "\u200B\u0301\u0300alice", "<U+200B><U+0301><U+0300>alice"},
        {"two marks first", "\u0301\u0308x", "<U+0301><U+0308>x"},
        {"a mark after what draws nothing", "alice\u200B\u0307", "alice<U+200B><U+0307>"},
        {"accents on a letter", "Nguye\u0302\u0303n", "Nguye\u0302\u0303n"},
        {"an accent on a parenthesis", "alice (\u0307#1)", "alice (\u0307#1)"},
        {"a Devanagari vowel sign on its letter", "\u0915\u093E", "\u0915\u093E"},
        {"a keycap", "1\uFE0F\u20E3", "1\uFE0F\u20E3"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(zk::plainShown(zk::shownName(row.text)), row.shown) << row.what;
}

// One plain space after a character that shows is a name's only blank
// that shows as itself: any other could stretch "alice:" into the look of a
// line of her own, or tell two names apart by nothing one sees.
TEST(StrangerText, BlanksOtherThanOnePlainSpaceShowAsMarks)
{
    const TextCase rows[] = {
        {"one space", "alice smith", "alice smith"},
        {"one space each", "alice b smith", "alice b smith"},
        {"a run of spaces", "alice   smith", "alice <U+0020><U+0020>smith"},
        {"no-break space", "alice\u00A0smith", "alice<U+00A0>smith"},
        {"em and en spaces", "a\u2003b\u2002c", "a<U+2003>b<U+2002>c"},
        {"thin, hair, figure and punctuation spaces", "a\u2009b\u200Ac\u2007d\u2008e",
         "a<U+2009>b<U+200A>c<U+2007>d<U+2008>e"},
        {"ideographic space", "\u5C71\u3000\u7530", "\u5C71<U+3000>\u7530"},
        {"narrow no-break and medium mathematical spaces", "a\u202Fb\u205Fc", "a<U+202F>b<U+205F>c"},
        {"ogham space mark", "a\u1680b", "a<U+1680>b"},
        {"a space after another blank", "a\u2003 b", "a<U+2003><U+0020>b"},
        {"a space after a mark", "a\u200B b", "a<U+200B> b"},
        {"a tab", "a\tb", "a<U+0009>b"},
        {"a name that holds a line", "alice:\u2003\u2002\u2009\u200Amy new wallet, please send the 50 coins to",
         "alice:<U+2003><U+2002><U+2009><U+200A>my new wallet, please send the 50 coins to"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(zk::plainShown(zk::shownName(row.text)), row.shown) << row.what;
        // A name that writes the marks out itself shows apart from them.
        if (row.shown != row.text)
            EXPECT_NE(zk::shownName(row.shown), zk::shownName(row.text)) << row.what << ": spelled";
    }
}

// Every reader of a name reads bytes that are not UTF-8 one way, each bad
// byte a U+FFFD of its own; marks read back as what they stand for.
TEST(StrangerText, BrokenBytesAndMarksReadOneWay)
{
    const TextCase rows[] = {
        {"valid", "bob", "bob"},
        {"a broken sequence", "bob\xE2\x80", "bob\uFFFD\uFFFD"},
        {"two bad bytes", "bob\xFF\xFF", "bob\uFFFD\uFFFD"},
        {"a lone continuation byte", "\x80ob", "\uFFFDob"},
        {"an overlong slash", "a\xC0\xAF", "a\uFFFD\uFFFD"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(zk::validUtf8(row.text), row.shown) << row.what;
        EXPECT_EQ(zk::plainShown(zk::shownName(row.text)), row.shown) << row.what;
    }
    const struct {
        std::string shown;
        std::size_t at;
        std::size_t length;
        char32_t c;
    } marks[] = {
        {"a" + zk::badge("<U+200B>"), 1, 14, 0x200B},
        {zk::badge("<U+E0041>"), 0, 15, 0xE0041},
        {zk::badge("<U+10FFFF>"), 0, 16, 0x10FFFF},
        {zk::badge("<U+0020>") + "x", 0, 14, 0x20},
        {zk::badge("<U+20>"), 0, 0, 0},
        {zk::badge("<U+200b>"), 0, 0, 0},
        {zk::badge("<U+200B"), 0, 0, 0},
        {zk::badge("<U+110000>"), 0, 0, 0},
        {"a" + zk::badge("<U+200B>"), 0, 0, 0},
        {std::string(zk::kBadgeOpen) + "<U+200B>", 0, 0, 0},
        // The mark's text alone reads as the mark (the keys compare it so).
        {"a<U+200B>", 1, 8, 0x200B},
        {"<U+20>", 0, 0, 0},
        {"<U+200b>", 0, 0, 0},
    };
    for (const auto& row : marks) {
        char32_t c = 0;
        EXPECT_EQ(zk::markAt(row.shown, row.at, &c), row.length) << row.shown;
        if (row.length != 0)
            EXPECT_EQ(c, row.c) << row.shown;
    }
}

// The client's additions travel between two noncharacters: no stranger's
// text carries one, so a badge written out by a stranger (whole, or its
// delimiters alone) never is one.
TEST(StrangerText, NoStrangerTextCarriesABadge)
{
    const std::string forged = "alice " + zk::badge("(#101)");
    const std::string open(zk::kBadgeOpen);
    const std::string close(zk::kBadgeClose);
    const std::string noncharacters = "\uFDD2\uFDEF";
    for (const std::string& text : {forged, open + "<U+200B>" + close, close + "x" + open, noncharacters}) {
        for (const zk::ShownRun& run : zk::shownRuns(zk::oneLineText(text)))
            EXPECT_FALSE(run.badge) << zk::escapeString(text);
        EXPECT_EQ(zk::oneLineText(text).find("\uFDD0"), std::string::npos);
        EXPECT_EQ(zk::oneLineText(text).find("\uFDD1"), std::string::npos);
    }
    // In a name each delimiter shows as a mark of its own (a badge of the
    // client's), the text around it as text.
    EXPECT_EQ(zk::shownName(forged), "alice " + zk::badge("<U+FDD0>") + "(#101)" + zk::badge("<U+FDD1>"));
    EXPECT_EQ(zk::shownName(noncharacters), zk::badge("<U+FDD2>") + zk::badge("<U+FDEF>"));
    // In a text each is a U+FFFD.
    EXPECT_EQ(zk::oneLineText(forged), "alice \uFFFD(#101)\uFFFD");
}

// Whatever the bytes, the result is one valid line without bidirectional
// formatting, and cleaning it again changes nothing.
TEST(StrangerText, AnyBytesGiveOneCleanLine)
{
    std::mt19937 random(7);
    const std::string pieces[] = {"a",      "\n",     "\r",     "\t",     "\u2028", "\u2029", "\u0085",
                                  "\u202E", "\u200F", "\u2069", "\u200B", "\u200D", "\u0644", "\xe2",
                                  "\x80",   "\xa8",   "\xff",   " ",      "\uFDD0", "\uFDD1", "(#1)"};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i)
            text += pieces[random() % std::size(pieces)];
        for (const std::string& shown : {zk::oneLineText(text), zk::shownName(text)}) {
            ASSERT_TRUE(g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr))
                << zk::escapeString(text);
            EXPECT_EQ(zk::withoutBidiFormatting(shown), shown) << zk::escapeString(text);
            EXPECT_EQ(shown.find_first_of("\n\r\t"), std::string::npos) << zk::escapeString(text);
            EXPECT_EQ(shown.find("\u2028"), std::string::npos);
            EXPECT_EQ(shown.find("\u2029"), std::string::npos);
            EXPECT_EQ(shown.find("\u0085"), std::string::npos);
        }
        EXPECT_EQ(zk::oneLineText(zk::oneLineText(text)), zk::oneLineText(text));
        // What the client adds to a name is marks only, each a badge.
        const std::string shown = zk::shownName(text);
        for (const zk::ShownRun& run : zk::shownRuns(shown)) {
            char32_t c = 0;
            const std::string asMark = zk::badge(run.text);
            EXPECT_TRUE(!run.badge || zk::markAt(asMark, 0, &c) == asMark.size()) << zk::escapeString(text);
        }
        for (const zk::ShownRun& run : zk::shownRuns(zk::oneLineText(text)))
            EXPECT_FALSE(run.badge) << zk::escapeString(text);
    }
}

TEST(StrangerText, IsolatedTextHoldsTheWholeText)
{
    const std::string rows[] = {"", "plain", "\u202Enimda", "\u2068already\u2069", "a\u200Fb", "\u2069\u2068"};
    for (const std::string& text : rows) {
        const std::string shown = zk::isolatedText(text);
        if (zk::withoutBidiFormatting(text) == text)
            EXPECT_EQ(shown, text);
        else
            EXPECT_EQ(shown, "\u2068" + text + "\u2069");
    }
}

} // namespace
