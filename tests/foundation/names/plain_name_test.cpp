// Which names are plain, and why the others are not; and what the rule
// leaves to no other check: no plain name holds a compatibility form or
// spells the opening of the client's own forms.
#include "foundation/StringUtil.h"
#include "foundation/names/PlainName.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>
#include <string>

namespace {

using Fault = zk::PlainName::Fault;

// Callers pass no surrogates: those have no decomposition, and the last test skips them by
// category. The result is therefore well-formed UTF-8 of one to four bytes; U+FB01, for one, gives
// the three bytes EF AC 81.
std::string utf8(char32_t c)
{
    char bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    // The macro writes at `length` and moves it on, without checking the buffer's room or the code
    // point. U8_MAX_LENGTH is what makes the room enough, and `length` has to start at 0.
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
    // The buffer is not null-terminated, so the length has to be given. It also keeps U+0000 as a
    // string of one byte instead of an empty one.
    return std::string(bytes, static_cast<std::size_t>(length));
}

TEST(PlainName, NamesAreJudgedByWhatTheyHold)
{
    const struct {
        const char* what;
        std::string name;
        Fault fault;
    } rows[] = {
        // Ordinary names of each script.
        {"Latin with an accent", "Jos\u00E9", Fault::None},
        {"an apostrophe inside", "O'Brien", Fault::None},
        {"a hyphen inside", "Anna-Lena", Fault::None},
        {"Greek", "\u0395\u03BB\u03AD\u03BD\u03B7", Fault::None},
        {"Cyrillic", "\u0414\u043C\u0438\u0442\u0440\u0438\u0439", Fault::None},
        {"Hebrew", "\u05D3\u05E0\u05D9", Fault::None},
        {"Hebrew with the point hiriq", "\u05D3\u05E0\u05B4\u05D9", Fault::None},
        {"Arabic", "\u0645\u062D\u0645\u062F", Fault::None},
        {"Arabic with its vowel marks", "\u0645\u064F\u062D\u064E\u0645\u0651\u064E\u062F", Fault::None},
        {"Devanagari with its signs", "\u0930\u093E\u0939\u0941\u0932", Fault::None},
        {"Thai", "\u0E2A\u0E21\u0E0A\u0E32\u0E22", Fault::None},
        {"Han", "\u738B\u5C0F\u660E", Fault::None},
        {"Hangul", "\uAE40\uBBFC\uC218", Fault::None},
        {"Vietnamese", "Nguy\u1EC5n", Fault::None},
        {"Vietnamese typed apart: NFC composes the marks", "Nguye\u0302\u0303n", Fault::None},
        {"lower case", "alice", Fault::None},
        {"an underscore and a digit", "bob_2", Fault::None},
        {"a space inside", "Mary Ann", Fault::None},
        {"a period inside", "J.R", Fault::None},
        {"Japanese: Han with kana", "\u65E5\u672C\u8A9E\u304B\u306A", Fault::None},
        {"Japanese: katakana with the long vowel mark", "\u30EB\u30FC\u30B7\u30FC", Fault::None},
        {"Korean: Hangul with Han", "\uD55C\uAD6D\u8A9E", Fault::None},
        {"Latin with Arabic-Indic digits", "ali\u0663\u0664", Fault::None},
        {"digits alone", "1234", Fault::None},
        {"Cyrillic that looks Latin (another check's)", "\u0430\u04CF\u0456\u0441\u0435", Fault::None},
        // Nothing, signs and what shows as a mark.
        {"empty", "", Fault::Empty},
        {"a white square", "alice\u2B1C", Fault::Sign},
        {"a white medium small square", "alice\u25FD", Fault::Sign},
        {"a white circle", "alice\u26AA", Fault::Sign},
        {"a white question mark", "alice\u2754", Fault::Sign},
        {"a white exclamation mark", "alice\u2755", Fault::Sign},
        {"a black medium small square", "alice\u25FE", Fault::Sign},
        {"a new moon", "alice\U0001F311", Fault::Sign},
        {"a black large square", "alice\u2B1B", Fault::Sign},
        {"a black circle", "alice\u26AB", Fault::Sign},
        {"a heavy minus", "alice\u2796", Fault::Sign},
        {"a black heart", "alice\U0001F5A4", Fault::Sign},
        {"an emoji alone", "\U0001F431", Fault::Sign},
        {"an emoji sequence", "\U0001F469\u200D\U0001F4BB", Fault::Sign},
        {"a comma", "alice,", Fault::Sign},
        {"a grave accent", "alice`", Fault::Sign},
        {"a middle dot", "alice\u00B7", Fault::Sign},
        {"a hyphenation point", "alice\u2027", Fault::Sign},
        {"a written number", "alice (#12)", Fault::Sign},
        {"a written mark", "alice<U+200B>", Fault::Sign},
        {"a typographic apostrophe", "O\u2019Brien", Fault::Sign},
        {"a zero width space", "ali\u200Bce", Fault::Sign},
        {"a zero width non-joiner", "\u0645\u06CC\u200C\u0631\u0648\u0645", Fault::Sign},
        {"a tab", "ali\tce", Fault::Sign},
        {"a no-break space", "Mary\u00A0Ann", Fault::Sign},
        {"a noncharacter (a badge's delimiter)", "alice\uFDD0", Fault::Sign},
        {"bytes that are not UTF-8", "bob\xFF", Fault::Sign},
        // Marks.
        {"a combining double breve below", "al\u035Cice", Fault::StandingMark},
        {"a combining small beta", "alice\u1DE9", Fault::StandingMark},
        {"an acute no letter takes", "q\u0301", Fault::StandingMark},
        {"a mark first", "\u0301alice", Fault::StandingMark},
        {"a script's mark first", "\u093Erahul", Fault::StandingMark},
        {"a mark after a separator", "ali-\u0301ce", Fault::StandingMark},
        // Separators.
        {"an apostrophe at the end", "alice'", Fault::Separator},
        {"an underscore at the end", "alice_", Fault::Separator},
        {"a period at the end", "J.R.", Fault::Separator},
        {"a hyphen first", "-ab", Fault::Separator},
        {"a doubled hyphen", "a--b", Fault::Separator},
        {"two spaces", "a  b", Fault::Separator},
        {"a space first", " alice", Fault::Separator},
        {"a separator alone", "_", Fault::Separator},
        // Letters outside the identifier profile, or of no script.
        {"a modifier letter of no script", "alice\u02CC", Fault::Unusual},
        {"a modifier apostrophe", "Kaimi\u02BBana", Fault::Unusual},
        {"a Latin sinking dot", "alice\uA78F", Fault::Unusual},
        {"a Latin iota", "al\u0269ce", Fault::Unusual},
        {"fullwidth letters", "\uFF41\uFF4C\uFF49\uFF43\uFF45", Fault::Unusual},
        {"a mathematical letter", "\U0001D41Alice", Fault::Unusual},
        {"a Roman numeral", "a\u217Cice", Fault::Sign},
        {"a ligature", "\uFB01ona", Fault::Unusual},
        {"a fullwidth digit", "bob\uFF12", Fault::Unusual},
        {"a limited-use script (Lisu)", "\uA4EE\uA4E1\uA4F2\uA4DA\uA4F0", Fault::Unusual},
        {"Hebrew points the profile leaves out (dagesh, qamats)", "\u05D3\u05BC\u05B8\u05E0\u05D9", Fault::Unusual},
        // Writing systems and digits.
        {"Latin with a Cyrillic a", "\u0430lice", Fault::Scripts},
        {"Latin with a Greek epsilon", "alic\u03B5", Fault::Scripts},
        {"Latin with Han", "yamada\u592A\u90CE", Fault::Scripts},
        {"Cyrillic with a Latin o", "\u0414\u043Co", Fault::Scripts},
        {"kana with Hangul", "\u304B\uAE40", Fault::Scripts},
        {"Latin with Arabic", "ali\u0639\u0644\u064A", Fault::Scripts},
        {"a Devanagari sign on a Latin letter", "ra\u093Ehul", Fault::Scripts},
        {"ASCII with Arabic-Indic digits", "bob1\u0661", Fault::Digits},
    };
    for (const auto& row : rows) {
        const Fault fault = zk::PlainName::faultOf(row.name);
        // The message gives the fault found and the name escaped, as many rows hold characters
        // that would not show in a log. A failed row does not stop the ones after it.
        EXPECT_EQ(fault, row.fault) << row.what << " (" << zk::escapeString(row.name)
                                    << "): " << zk::PlainName::nameOf(fault);
        // Holds the two entry points together: plain() must be true exactly where the expected
        // fault is None, so an empty name is not plain either.
        EXPECT_EQ(zk::PlainName::plain(row.name), row.fault == Fault::None) << row.what;
    }
}

// A character is plain or not wherever it stands among letters of its
// script: a mark after a letter, anything else alone and between letters.
bool plainSomewhere(char32_t c)
{
    // True as soon as one of four arrangements is plain, so a caller expecting false has all four
    // refused. Each finds what the others miss: a letter of another script passes alone but mixes
    // scripts beside an a; U+0301 stands alone as a fault but composes with the a before it; an
    // underscore is refused alone, at the end and doubled, yet passes in "a_a".
    const std::string s = utf8(c);
    return zk::PlainName::plain(s) || zk::PlainName::plain("a" + s) || zk::PlainName::plain(s + s) ||
           zk::PlainName::plain("a" + s + "a");
}

// No plain name holds a compatibility form of a letter (a ligature, a
// fullwidth, mathematical, superscript or circled letter, a Roman numeral),
// which would read as the letter: the names' rules have no other check for
// them.
TEST(PlainName, NoCompatibilityFormIsPlain)
{
    // Counts the characters really tested, so the test cannot pass by having found none.
    int forms = 0;
    for (UChar32 c = 0; c <= UCHAR_MAX_VALUE; ++c) {
        const int32_t type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        if (type == U_DT_NONE || type == U_DT_CANONICAL)
            continue;
        ++forms;
        EXPECT_FALSE(plainSomewhere(static_cast<char32_t>(c))) << "U+" << std::hex << c;
    }
    // A lower bound and not an exact count, since the number of such characters depends on the
    // Unicode data of the ICU in use.
    EXPECT_GT(forms, 3000);
}

// No plain name spells what opens the client's own forms ("(#", "(session ",
// "<U+"), nor a look-alike of it, case folded or not: a plain name never
// writes out a number or a mark, and the names' rules have no other check.
TEST(PlainName, NoPlainCharacterReadsAsTheOpeningOfTheClientsForms)
{
    UErrorCode status = U_ZERO_ERROR;
    // The pointer closes the checker on every way out of the test, the ASSERT below included. If
    // opening fails it holds null, and the deleter is not called.
    const std::unique_ptr<USpoofChecker, decltype(&uspoof_close)> checker(uspoof_open(&status), &uspoof_close);
    ASSERT_TRUE(U_SUCCESS(status));
    // ICU's skeleton replaces each character by the prototype of its look-alikes, so that texts
    // easily confused come out equal. On an error, a result longer than 64 units among them, this
    // returns an empty string, which adds nothing to what is read below.
    const auto skeleton = [&](const std::u16string& text) {
        UChar out[64];
        UErrorCode error = U_ZERO_ERROR;
        const int32_t length = uspoof_getSkeleton(checker.get(), 0, text.data(), static_cast<int32_t>(text.size()), out,
                                                  64, &error);
        return U_SUCCESS(error) ? std::u16string(out, static_cast<std::size_t>(length)) : std::u16string();
    };
    const auto folded = [](const std::u16string& text) {
        UChar out[64];
        UErrorCode error = U_ZERO_ERROR;
        const int32_t length = u_strFoldCase(out, 64, text.data(), static_cast<int32_t>(text.size()),
                                             U_FOLD_CASE_DEFAULT, &error);
        return U_SUCCESS(error) ? std::u16string(out, static_cast<std::size_t>(length)) : std::u16string();
    };
    int opening = 0;
    for (UChar32 c = 0; c <= UCHAR_MAX_VALUE; ++c) {
        // Unassigned, private and surrogate code points are signs.
        const int8_t type = u_charType(c);
        // Surrogates must also be left out because one alone has no valid form in UTF-8 or UTF-16.
        if (type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR || type == U_SURROGATE)
            continue;
        std::u16string text;
        UChar units[U16_MAX_LENGTH];
        int32_t count = 0;
        // Writes one unit below U+10000 and two from there on: U+1F311 becomes D83C DF11, with
        // `count` at 2.
        U16_APPEND_UNSAFE(units, count, c);
        text.assign(units, static_cast<std::size_t>(count));
        const std::u16string read = skeleton(text) + skeleton(folded(skeleton(folded(text))));
        // One of the three signs anywhere in the reading is enough, since a single character may
        // read as several. The forms open with a parenthesis or "<", so refusing the characters
        // that read as these, such as the ornament U+2768, keeps a plain name from spelling them.
        if (read.find_first_of(u"(<#") == std::u16string::npos)
            continue;
        ++opening;
        EXPECT_FALSE(plainSomewhere(static_cast<char32_t>(c))) << "U+" << std::hex << c;
    }
    // Failed skeletons come back empty and would leave nothing to test; this bound turns that into
    // a failure.
    EXPECT_GT(opening, 20);
}

} // namespace
