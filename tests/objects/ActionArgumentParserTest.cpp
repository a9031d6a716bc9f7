// The argument text of one action command as tokens, options and the
// accessors' answers, case by case.

#include <gtest/gtest.h>

#include <locale>
#include <string>
#include <vector>

#include "objects/ActionArgumentParser.h"

namespace {

using zk::ActionArgumentParser;
using Tokens = std::vector<std::string>;

// Feeds short argument texts to the parser and compares the tokens, options, numbers and quoted
// text it returns with fixed answers. Where one question is put to many texts, a table drives the
// test and the text is added to the failure message to name the case. Each parser is built from
// its whole text and then only queried. The last test changes the process-wide locale and has to
// put it back.
struct SplitCase {
    const char* text;
    Tokens tokens;
};

// Quotes protect blanks but stay in the token, even when they open in mid-word: text="two words"
// is one token with both quotes. A quote that is never closed runs to the end of the text.
TEST(ActionArgumentParser, SplitsAtBlanksOutsideQuotes)
{
    const SplitCase cases[] = {
        {"", {}},
        {"   ", {}},
        {"a  b", {"a", "b"}},
        {"a\tb\r\nc", {"a", "b", "c"}},
        {"\"x y\" c", {"\"x y\"", "c"}},
        {"\"never closed", {"\"never closed"}},
        {"text=\"two words\" z", {"text=\"two words\"", "z"}},
        {" lead trail ", {"lead", "trail"}},
        {"color=red tag=3", {"color=red", "tag=3"}},
    };
    for (const SplitCase& c : cases) {
        ActionArgumentParser parser(c.text);
        EXPECT_EQ(parser.tokens(), c.tokens) << "'" << c.text << "'";
    }
}

TEST(ActionArgumentParser, OptionsKeepTheLastValueAndBareWords)
{
    // The six tokens are name=x, name=y, global, =v, k= and the quoted text. A bare word counts as
    // present with an empty value, so "global" gives "" and not the fallback, and "=v" is stored
    // under the empty key.
    ActionArgumentParser parser("name=x name=y global =v k= text=\"a b\"");
    EXPECT_EQ(parser.tokens().size(), 6u);
    EXPECT_EQ(parser.optionAsString("name", "-"), "y");
    EXPECT_EQ(parser.optionAsString("global", "-"), "");
    EXPECT_EQ(parser.optionAsString("", "-"), "v");
    EXPECT_EQ(parser.optionAsString("k", "-"), "");
    EXPECT_EQ(parser.optionAsString("text", "-"), "\"a b\"");
    EXPECT_EQ(parser.optionAsString("missing", "-"), "-");
}

struct BoolCase {
    const char* text;
    bool fallback;
    bool expected;
};

// The off key wins in either order, so "yes no" and "no yes" are both false. The fallback is used
// only when neither word occurs.
TEST(ActionArgumentParser, OptionAsBoolOffKeyWins)
{
    const BoolCase cases[] = {
        {"yes", false, true}, {"yes no", false, false}, {"no", false, false},
        {"", false, false},   {"", true, true},         {"no yes", true, false},
    };
    for (const BoolCase& c : cases) {
        ActionArgumentParser parser(c.text);
        EXPECT_EQ(parser.optionAsBool("yes", "no", c.fallback), c.expected) << "'" << c.text << "'";
    }
    ActionArgumentParser bare("yes");
    EXPECT_TRUE(bare.optionAsBool("yes", "", false)) << "an empty off key is ignored";
    ActionArgumentParser empty("");
    EXPECT_FALSE(empty.optionAsBool("", "", false)) << "an empty on key is never tested";
}

struct NumberCase {
    const char* text;
    double asDouble; // optionAsDouble("radius", 0)
    int asInt;       // optionAsInt("radius", 7)
};

// The integer default is 7 so that it can be told from a parsed 0: "radius=" keeps 7, while
// "radius=abc" has a value that is no number and gives 0. Fractions are cut off, and values beyond
// the int range stop at its ends.
TEST(ActionArgumentParser, OptionNumbersKeepTheDefaultOnlyForEmptyValues)
{
    // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
    const NumberCase cases[] = {
        {"radius", 0.0, 7},
        {"radius=", 0.0, 7},
        {"radius=abc", 0.0, 0},
        {"radius=2.5", 2.5, 2},
        {"radius=99999999999", 99999999999.0, 2147483647},
        {"radius=-99999999999", -99999999999.0, -2147483647 - 1},
        {"other=1", 0.0, 7},
    };
    for (const NumberCase& c : cases) {
        ActionArgumentParser parser(c.text);
        EXPECT_DOUBLE_EQ(parser.optionAsDouble("radius", 0.0), c.asDouble) << c.text;
        EXPECT_EQ(parser.optionAsInt("radius", 7), c.asInt) << c.text;
    }
}

TEST(ActionArgumentParser, IndexAccessors)
{
    // This form returns the default both for a token that is no number and for an index past the
    // end.
    EXPECT_EQ(ActionArgumentParser("abc").doubleAtIndex(0, 7.0), 7.0);
    EXPECT_EQ(ActionArgumentParser("").doubleAtIndex(0, 7.0), 7.0);
    EXPECT_EQ(ActionArgumentParser("1.5 2").doubleAtIndex(1, 7.0), 2.0);

    // The pointer form tells the two failures apart: a missing token leaves the output at 9, while
    // "x" returns false too but sets it to 0. The same variable runs through all three checks.
    double out = 9.0;
    EXPECT_FALSE(ActionArgumentParser("").doubleAtIndex(0, &out));
    EXPECT_EQ(out, 9.0);
    EXPECT_FALSE(ActionArgumentParser("x").doubleAtIndex(0, &out));
    EXPECT_EQ(out, 0.0);
    EXPECT_TRUE(ActionArgumentParser("-3.25").doubleAtIndex(0, &out));
    EXPECT_EQ(out, -3.25);

    // Prefix lists end with a null pointer, so an empty list still needs that one entry.
    const char* noSkip[] = {nullptr};
    const char* skipTag[] = {"tag=", nullptr};
    const std::string def = "def";
    // Tokens with a listed prefix are not counted, wherever they stand: here a is index 0 and b is
    // index 1.
    EXPECT_EQ(ActionArgumentParser("tag=x a b").stringAtIndex(1, def, skipTag), "b");
    EXPECT_EQ(ActionArgumentParser("a tag=x b").stringAtIndex(1, def, skipTag), "b");
    EXPECT_EQ(ActionArgumentParser("a tag=x b").stringAtIndex(1, def, noSkip), "tag=x");
    EXPECT_EQ(ActionArgumentParser("a").stringAtIndex(3, def, skipTag), "def");
    EXPECT_EQ(ActionArgumentParser("a").stringAtIndex(3, def), "def");

    // Leading digits are enough, so "12abc" gives 12. There is no default here; a missing token
    // and one without a number both give 0.
    EXPECT_EQ(ActionArgumentParser("12abc").intAtIndex(0, noSkip), 12);
    EXPECT_EQ(ActionArgumentParser("abc").intAtIndex(0, noSkip), 0);
    EXPECT_EQ(ActionArgumentParser(" -4").intAtIndex(0, noSkip), -4);
    EXPECT_EQ(ActionArgumentParser("").intAtIndex(0, noSkip), 0);
    EXPECT_EQ(ActionArgumentParser("tag=2 5").intAtIndex(0, skipTag), 5);
}

// The answer is the first token that begins with a quote, without its quotes, closed or not. In
// text="quoted" the quote comes after the key, so the token is passed over.
TEST(ActionArgumentParser, TextArgument)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"\"hello", "hello"},
        {"\"\"", ""},
        {"\"", ""},
        {"a \"hi there\" b", "hi there"},
        {"text=\"quoted\"", ""},
        {"x text=\"q\" \"first\" \"second\"", "first"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ActionArgumentParser(text).textArgument(), expected) << text;
}

TEST(ActionArgumentParser, NumbersIgnoreTheGlobalLocale)
{
    struct CommaDecimal : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // The locale owns the new facet and deletes it. A stream that followed this locale would stop
    // at the point and read 2.5 as 2.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    ActionArgumentParser parser("2.5 radius=2.5");
    EXPECT_EQ(parser.doubleAtIndex(0, 0.0), 2.5);
    EXPECT_EQ(parser.optionAsDouble("radius", 0.0), 2.5);
    // Tests that run later in the process would otherwise inherit the comma.
    std::locale::global(previous);
}

} // namespace
