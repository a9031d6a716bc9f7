/*
 * Checks the string, base64 and file helpers, mostly through tables. A case struct holds the input
 * and the wanted result, a TEST_P body makes the calls, and the INSTANTIATE block below it
 * supplies the rows, so a new case is usually just a new row. Checks that need several calls or
 * their own setup are plain TESTs. The tests share no state and can run in any order. Bidi
 * failures print their input through escapeString, which has its own table here.
 */
#include "foundation/StringUtil.h"

#include "core_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Tokens = std::vector<std::string>;
using namespace std::string_literals;

// The delimiters form a set of single characters, not one string: with ",;" the text "a,b;;c" is
// cut at either character, and the run ";;" counts as one cut.
struct TokenizeCase {
    std::string text;
    std::string delimiters;
    Tokens expected;
};

class Tokenize : public testing::TestWithParam<TokenizeCase> {};

TEST_P(Tokenize, SplitsAtRunsOfDelimiters)
{
    EXPECT_EQ(zk::util::tokenize(GetParam().text, GetParam().delimiters), GetParam().expected);
}

// Blanks at the ends produce no empty tokens, so "  ab c " gives two. Empty text gives one empty
// token, while text made only of delimiters gives none. Without delimiters the text comes back
// whole.
INSTANTIATE_TEST_SUITE_P(Cases, Tokenize,
                         testing::Values(TokenizeCase{"  ab c ", " ", {"ab", "c"}}, TokenizeCase{"", " ", {""}},
                                         TokenizeCase{"   ", " ", {}}, TokenizeCase{"a", " ", {"a"}},
                                         TokenizeCase{" a", " ", {"a"}}, TokenizeCase{"a ", " ", {"a"}},
                                         TokenizeCase{"a,b;;c", ",;", {"a", "b", "c"}},
                                         TokenizeCase{"a\tb c", " ", {"a\tb", "c"}}, TokenizeCase{"abc", "", {"abc"}}));

struct QuotedCase {
    std::string text;
    Tokens expected;
};

class QuotedTokenize : public testing::TestWithParam<QuotedCase> {};

// Unlike tokenize, two separators in a row leave an empty token between them, and the quote
// characters stay in the result.
TEST_P(QuotedTokenize, KeepsQuotesAndEmptyTokens)
{
    EXPECT_EQ(zk::util::tokenizeWithQuotedStrings(GetParam().text, ',', '"'), GetParam().expected);
    // The set form with a one-character set behaves the same.
    EXPECT_EQ(zk::util::tokenizeWithQuotedStrings(GetParam().text, ","s, '"'), GetParam().expected);
}

// A quote shields separators even in the middle of a token, so a"b,c"d,e is cut once, before the
// e. A quote that is never closed shields the rest of the text. A separator at either end adds an
// empty token there.
INSTANTIATE_TEST_SUITE_P(Cases, QuotedTokenize,
                         testing::Values(QuotedCase{R"(a,"b,c",d)", {"a", R"("b,c")", "d"}},
                                         QuotedCase{"a,,b", {"a", "", "b"}},
                                         QuotedCase{R"(a,"b,c,d)", {"a", R"("b,c,d)"}}, QuotedCase{"", {""}},
                                         QuotedCase{"a,", {"a", ""}}, QuotedCase{",a", {"", "a"}},
                                         QuotedCase{R"("x""y",z)", {R"("x""y")", "z"}},
                                         QuotedCase{R"(a"b,c"d,e)", {R"(a"b,c"d)", "e"}},
                                         QuotedCase{R"(",")", {R"(",")"}}, QuotedCase{R"(a,"")", {"a", R"("")"}}));

// The parameterised tests are registered under the "Cases/" prefix, so this plain TEST can use the
// same suite name. Blank and comma both cut here, except for the blank inside the single quotes.
TEST(QuotedTokenize, SetOfSeparators)
{
    EXPECT_EQ(zk::util::tokenizeWithQuotedStrings("a b,'c d',e", " ,"s, '\''), (Tokens{"a", "b", "'c d'", "e"}));
}

struct SplitCase {
    std::string text;
    std::string separator;
    Tokens expected;
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, AppendsPiecesBetweenWholeSeparators)
{
    // The vector starts with an entry to show that split appends to its output and does not clear
    // it.
    Tokens out{"kept"};
    zk::util::StringUtil::split(GetParam().text, GetParam().separator, out);
    Tokens expected{"kept"};
    expected.insert(expected.end(), GetParam().expected.begin(), GetParam().expected.end());
    EXPECT_EQ(out, expected);
}

// The separator matches as a whole, from the left and without overlap: "a:::b" is cut at the first
// two colons and leaves ":b", and "aaa" cut at "aa" gives an empty piece and "a". An empty
// separator leaves the text in one piece.
INSTANTIATE_TEST_SUITE_P(Cases, Split,
                         testing::Values(SplitCase{"a::b::c", "::", {"a", "b", "c"}}, SplitCase{"", "::", {""}},
                                         SplitCase{"::", "::", {"", ""}}, SplitCase{"a:::b", "::", {"a", ":b"}},
                                         SplitCase{"aaa", "aa", {"", "a"}}, SplitCase{"abc", "", {"abc"}}));

TEST(StringUtil, EndsWith)
{
    using zk::util::StringUtil;
    EXPECT_TRUE(StringUtil::endsWith("model.rwx", ".rwx"));
    EXPECT_FALSE(StringUtil::endsWith("model.RWX", ".rwx"));
    // Text shorter than the suffix must give false; subtracting the lengths first would wrap
    // around in unsigned arithmetic.
    EXPECT_FALSE(StringUtil::endsWith("wx", ".rwx"));
    EXPECT_TRUE(StringUtil::endsWith("anything", ""));
    EXPECT_TRUE(StringUtil::endsWith("", ""));
    EXPECT_TRUE(StringUtil::endsWith(".rwx", ".rwx"));
}

TEST(StringUtil, BidiControlsAreFoundAnywhereAndNothingElse)
{
    struct Case {
        std::string text;
        bool found;
    };
    // The controls are U+202A to U+202E and U+2066 to U+2069. The marks U+200E and U+200F do not
    // count here, although withoutBidiFormatting drops them. In the last row a stray lead byte
    // precedes a complete control, so a search must not skip past the second lead byte.
    const std::vector<Case> cases = {
        {"http://example.com/cod.exe", false},
        {"", false},
        {"\u202A", true}, // left-to-right embedding
        {"\u202B", true},
        {"\u202C", true},
        {"\u202D", true},
        {"photo\u202Egpj.exe", true}, // right-to-left override: shows "photoexe.jpg"
        {"a\u2066b", true},           // isolates
        {"a\u2067b", true},
        {"a\u2068b", true},
        {"\u2069", true},
        // Neighbours that are harmless: zero-width joiner, word joiner,
        // the dashes and quotes sharing the lead bytes, marks and CJK text.
        {"\u2029\u202F\u2065\u206A\u2060\u200D\u2014\u201C", false},
        {"\u200E\u200F\u65E5\u672C", false},
        // A lead byte cut short, or far from a control.
        {"\xe2\x80", false},
        {"\xe2\xe2\x80\xae", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zk::containsBidiControl(c.text), c.found) << zk::escapeString(c.text);
}

// Text from other users reaches the screen without what would reorder it:
// every control and mark goes, its neighbours and other scripts stay, and
// bytes around a dropped one never join into another one.
TEST(StringUtil, BidiFormattingIsDroppedAndNothingElse)
{
    // Dropping one sequence can create another. In E2 80, U+202E, AE the middle is itself E2 80
    // AE; once it goes, the outer bytes form the same control and must go too. The row with x and
    // y needs this twice, and D8 9C joins into U+061C. Some literals are split because a following
    // "b" would be read as part of the hex escape.
    const struct {
        std::string text;
        std::string kept;
    } cases[] = {
        {"plain http://example.com/", "plain http://example.com/"},
        {"", ""},
        {"\u202A1\u202B2\u202C3\u202D4\u202E5", "12345"},
        {"\u2066a\u2067b\u2068c\u2069", "abc"},
        {"\u200Eleft \u200F\u05E9\u05DC\u05D5\u05DD right", "left \u05E9\u05DC\u05D5\u05DD right"},
        {"\u061Chttp://example.com/", "http://example.com/"},
        {"\u202E\u202E\u202E", ""},
        // Neighbours: separators, joiners, dashes, quotes, the Arabic marks
        // of punctuation next to U+061C, Arabic and CJK letters.
        {"\u2029\u202F\u2065\u206A\u2060\u200D\u200B\u2014\u201C\u061B\u061D\u0627\u65E5",
         "\u2029\u202F\u2065\u206A\u2060\u200D\u200B\u2014\u201C\u061B\u061D\u0627\u65E5"},
        // Not UTF-8: kept byte for byte, except that what would join into a
        // control once the one between goes is dropped as well.
        {"a\xff"
         "b\xe2\x80",
         "a\xff"
         "b\xe2\x80"},
        {"\xe2\x80\u202E\xae", ""},
        {"x\xe2\xe2\x80\u202E\xae\x80\xae"
         "y",
         "xy"},
        {"\xd8\u200F\x9c!", "!"},
    };
    for (const auto& c : cases) {
        const std::string kept = zk::withoutBidiFormatting(c.text);
        EXPECT_EQ(kept, c.kept) << zk::escapeString(c.text);
        // A second pass must change nothing, which proves that no droppable sequence was formed by
        // the first.
        EXPECT_EQ(zk::withoutBidiFormatting(kept), kept) << zk::escapeString(c.text);
    }
}

struct EscapeCase {
    std::string text;
    std::string expected;
};

class Escape : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, ControlBytesBecomeCEscapes)
{
    EXPECT_EQ(zk::escapeString(GetParam().text), GetParam().expected);
}

// Control bytes with a C name use it, and the others become two lower-case hex digits. Quotes and
// bytes from 0x80 up stay as they are, so UTF-8 text passes unchanged. The s suffix on "\0" keeps
// the zero byte, where a plain literal would give an empty string.
INSTANTIATE_TEST_SUITE_P(Cases, Escape,
                         testing::Values(EscapeCase{"a\nb\tc", R"(a\nb\tc)"},
                                         EscapeCase{"\a\b\t\n\v\f\r", R"(\a\b\t\n\v\f\r)"},
                                         EscapeCase{"\0"s, R"(\x00)"}, EscapeCase{"\x1b", R"(\x1b)"},
                                         EscapeCase{"\x06\x0e\x1f", R"(\x06\x0e\x1f)"}, EscapeCase{"\x7f", R"(\x7f)"},
                                         EscapeCase{"\x80\xff", "\x80\xff"}, EscapeCase{"\"'", "\"'"},
                                         EscapeCase{"plain text", "plain text"},
                                         // A backslash is escaped so that a literal "\n" in a text survives a
                                         // dump round trip.
                                         EscapeCase{"\\", R"(\x5c)"},
                                         EscapeCase{R"(C:\new\x41)", R"(C:\x5cnew\x5cx41)"}));

struct Base64Case {
    std::string plain;
    std::string encoded;
};

class Base64 : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64, Rfc4648Vectors)
{
    EXPECT_EQ(zk::base64Encode(GetParam().plain), GetParam().encoded);
    // The old content shows that the output string is replaced, not appended to, even when the
    // result is empty.
    std::string out = "stale";
    zk::base64Encode(GetParam().plain, &out);
    EXPECT_EQ(out, GetParam().encoded);
    out = "stale";
    EXPECT_TRUE(zk::base64Decode(GetParam().encoded, &out));
    EXPECT_EQ(out, GetParam().plain);
}

// Lengths 0 to 6 cover each padding form. In the last row FF FE 00 splits into the six-bit values
// 63, 63, 56 and 0, which are "/", "/", "4" and "A".
INSTANTIATE_TEST_SUITE_P(Vectors, Base64,
                         testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="}, Base64Case{"fo", "Zm8="},
                                         Base64Case{"foo", "Zm9v"}, Base64Case{"foob", "Zm9vYg=="},
                                         Base64Case{"fooba", "Zm9vYmE="}, Base64Case{"foobar", "Zm9vYmFy"},
                                         Base64Case{"abc", "YWJj"}, Base64Case{"ab", "YWI="}, Base64Case{"a", "YQ=="},
                                         Base64Case{"\xff\xfe\x00"s, "//4A"}));

// The flag and the output are separate results: a failed decode still hands over the groups
// completed before the bad character.
struct DecodeCase {
    std::string in;
    bool ok;
    std::string out;
};

class Base64Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, SkipsBlanksAndStopsAtInvalidCharacters)
{
    std::string out = "stale";
    EXPECT_EQ(zk::base64Decode(GetParam().in, &out), GetParam().ok);
    EXPECT_EQ(out, GetParam().out);
    // This form returns no status, so a caller gets the partial text without learning of the
    // failure.
    EXPECT_EQ(zk::base64Decode(GetParam().in), GetParam().out);
}

// Blanks, tabs and "=" are skipped wherever they stand, but a newline is invalid. In "YW I\n=" the
// newline arrives after three characters, and that unfinished group is discarded, whereas "YWI="
// reaches its end and yields "ab".
INSTANTIATE_TEST_SUITE_P(Cases, Base64Decode,
                         testing::Values(DecodeCase{"YWI=", true, "ab"}, DecodeCase{"Y W\tI =", true, "ab"},
                                         DecodeCase{"YWJj\nYWJj", false, "abc"}, DecodeCase{"YW I\n=", false, ""},
                                         DecodeCase{"YWJjY", true, "abc"}, // a single leftover character is dropped
                                         DecodeCase{"=Y=W=J=j=", true, "abc"}, DecodeCase{"YWJj\x80YWJj", false, "abc"},
                                         DecodeCase{"YWJj\xffYWJj", false, "abc"}, DecodeCase{"YW-J", false, ""},
                                         DecodeCase{"", true, ""}));

TEST(Base64, RandomBytesRoundTrip)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    for (size_t length = 0; length < 200; ++length) {
        std::string bytes(length, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() & 0xFF);
        const std::string encoded = zk::base64Encode(bytes);
        // Each started group of three bytes takes four characters: length 4 gives (4 + 2) / 3 * 4
        // = 8, and length 0 gives 0.
        EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4);
        std::string decoded;
        ASSERT_TRUE(zk::base64Decode(encoded, &decoded));
        EXPECT_EQ(decoded, bytes);
    }
}

TEST(FileHooks, OpenFileAndPathFromUtf8)
{
    coretest::ScratchFolder scratch;
    const std::string path = scratch.file("h\xc3\xa9llo.txt");
    coretest::writeFile(path, "data");
    EXPECT_EQ(zk::engine::pathFromUtf8(path), path);
    EXPECT_EQ(zk::engine::pathFromUtf8(path.c_str()), path);
    // The cast selects the pointer overload, which must turn null into an empty path.
    EXPECT_EQ(zk::engine::pathFromUtf8(static_cast<const char*>(nullptr)), "");
    zk::engine::FileHandle file(zk::engine::openFile(path.c_str(), "rb"));
    // This has to be an ASSERT, since fread below must not receive a null file.
    ASSERT_TRUE(file);
    // The zeroed buffer is larger than the four bytes read, so the text is terminated for the
    // string comparison.
    char buffer[8] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file.get()), 4u);
    EXPECT_STREQ(buffer, "data");
    EXPECT_EQ(zk::engine::openFile(scratch.file("missing").c_str(), "rb"), nullptr);
}

} // namespace
