// Text from other users and worlds as the client shows it: one line, no
// reordering, no invisible characters that make two names look alike.
#include "foundation/StrangerText.h"

#include "foundation/StringUtil.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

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

TEST(StrangerText, NamesThatDrawTheSameShowTheSame)
{
    const std::string kArabicLam = "\u0644", kArabicAlef = "\u0627";
    const std::string kDevanagariKa = "\u0915", kVirama = "\u094D", kDevanagariSsa = "\u0937";
    const std::string kMan = "\U0001F468", kWoman = "\U0001F469", kGirl = "\U0001F467";
    const TextCase rows[] = {
        {"plain", "alice", "alice"},
        {"zero width space", "alice\u200B", "alice"},
        {"word joiner and invisible operators", "al\u2060i\u2061c\u2062e\u2063\u2064", "alice"},
        {"byte order mark", "\uFEFFalice", "alice"},
        {"Mongolian vowel separator", "ali\u180Ece", "alice"},
        {"tag characters", "alice\U000E0001\U000E0041\U000E007F", "alice"},
        {"joiners between Latin letters", "al\u200Dic\u200Ce", "alice"},
        {"joiner at the start and the end", "\u200Dalice\u200C", "alice"},
        {"a line break", "ali\nce", "ali ce"},
        {"bidirectional override", "\u202Enimda", "nimda"},
        {"Arabic keeps its non-joiner", kArabicLam + "\u200C" + kArabicAlef, kArabicLam + "\u200C" + kArabicAlef},
        {"Arabic joiner at the end goes", kArabicLam + "\u200D", kArabicLam},
        {"Devanagari half form keeps its joiner", kDevanagariKa + kVirama + "\u200D" + kDevanagariSsa,
         kDevanagariKa + kVirama + "\u200D" + kDevanagariSsa},
        {"an emoji family keeps its joiners", kMan + "\u200D" + kWoman + "\u200D" + kGirl,
         kMan + "\u200D" + kWoman + "\u200D" + kGirl},
        {"two joiners in a row keep none", kArabicLam + "\u200D\u200D" + kArabicAlef, kArabicLam + kArabicAlef},
        {"a joiner between a letter and an emoji goes", "a\u200D" + kMan, "a" + kMan},
    };
    for (const auto& row : rows)
        EXPECT_EQ(zk::shownName(row.text), row.shown) << row.what;
}

TEST(StrangerText, ChatLinesCleanNameAndTextAlike)
{
    const zk::StrangerChatLine line = zk::strangerChatLine("mal\u200Blory\n",
                                                           "hi\u2029alice:\thttp\u200F://x.example/");
    EXPECT_EQ(line.name, "mallory ");
    EXPECT_EQ(line.text, "hi alice: http://x.example/");
}

// Whatever the bytes, the result is one valid line without bidirectional
// formatting, and cleaning it again changes nothing.
TEST(StrangerText, AnyBytesGiveOneCleanLine)
{
    std::mt19937 random(7);
    const std::string pieces[] = {"a",      "\n",     "\r",     "\t",     "\u2028", "\u2029",
                                  "\u0085", "\u202E", "\u200F", "\u2069", "\u200B", "\u200D",
                                  "\u0644", "\xe2",   "\x80",   "\xa8",   "\xff",   " "};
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
        EXPECT_EQ(zk::shownName(zk::shownName(text)), zk::shownName(text)) << zk::escapeString(text);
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
