// Whether two names look alike, whether a name may pass for another on its
// own, and how the one place that decides shows each name among the others
// present.
#include "foundation/StringUtil.h"
#include "foundation/names/Badges.h"
#include "foundation/names/NameLikeness.h"
#include "foundation/names/PlainName.h"
#include "foundation/names/ShownNames.h"
#include "foundation/names/StrangerText.h"
#include "tests/support/Confusables.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Names as people of each script write them: none may show otherwise than
// as written, nor be numbered on its own account (they are plain).
struct ScriptNames {
    const char* script;
    std::vector<std::string> names;
};
const std::vector<ScriptNames>& ordinaryNames()
{
    static const std::vector<ScriptNames> names = {
        {"Latin",
         {"alice", "Bob", "Chlo\u00E9", "Zo\u00EB", "Jos\u00E9 Mar\u00EDa", "\u0141ukasz", "S\u00F8ren", "\u00C6gir",
          "Fran\u00E7ois", "J\u00FCrgen", "Siobh\u00E1n", "Nguy\u1EC5n V\u0103n An", "\u00D6mer", "Dvo\u0159\u00E1k",
          "bill", "paypal", "alice_99", "mallory"}},
        {"Cyrillic",
         {"\u0414\u043C\u0438\u0442\u0440\u0438\u0439", "\u041E\u043B\u044C\u0433\u0430",
          "\u041D\u0430\u0442\u0430\u043B\u044C\u044F", "\u0421\u0435\u0440\u0433\u0435\u0439",
          "\u0410\u043B\u0435\u043A\u0441\u0435\u0439", "\u0415\u043A\u0430\u0442\u0435\u0440\u0438\u043D\u0430",
          "\u0412\u043B\u0430\u0434\u0438\u043C\u0438\u0440", "\u042E\u043B\u0438\u044F", "\u0418\u0432\u0430\u043D",
          "\u0422\u0430\u0442\u044C\u044F\u043D\u0430", "\u041C\u0438\u0445\u0430\u0438\u043B",
          "\u0411\u043E\u0433\u0434\u0430\u043D", "\u0412\u0435\u0440\u0430", "\u0422\u043E\u0440",
          "\u041A\u0438\u0440\u0430", "\u0410\u0441\u044F", "\u0420\u043E\u043C\u0430", "\u0410\u043D\u043D\u0430",
          "\u0410\u043B\u0438\u0441\u0430"}},
        {"Greek",
         {"\u0391\u03BB\u03AF\u03BA\u03B7", "\u0393\u03B9\u03CE\u03C1\u03B3\u03BF\u03C2",
          "\u0394\u03B7\u03BC\u03AE\u03C4\u03C1\u03B7\u03C2", "\u0395\u03BB\u03AD\u03BD\u03B7",
          "\u039A\u03C9\u03BD\u03C3\u03C4\u03B1\u03BD\u03C4\u03AF\u03BD\u03BF\u03C2", "\u039C\u03B1\u03C1\u03AF\u03B1",
          "\u039D\u03AF\u03BA\u03BF\u03C2", "\u03A3\u03BF\u03C6\u03AF\u03B1",
          "\u0398\u03B5\u03CC\u03B4\u03C9\u03C1\u03BF\u03C2",
          "\u03A0\u03B1\u03BD\u03B1\u03B3\u03B9\u03CE\u03C4\u03B7\u03C2",
          "\u0395\u03C5\u03AC\u03B3\u03B3\u03B5\u03BB\u03BF\u03C2", "\u03A7\u03C1\u03AE\u03C3\u03C4\u03BF\u03C2",
          "\u03A6\u03CE\u03C4\u03B7\u03C2", "\u0386\u03BD\u03BD\u03B1"}},
        {"Arabic",
         {"\u0639\u0644\u064A", "\u0645\u062D\u0645\u062F", "\u0641\u0627\u0637\u0645\u0629",
          "\u0623\u062D\u0645\u062F", "\u064A\u0648\u0633\u0641", "\u062E\u0627\u0644\u062F",
          "\u0645\u0631\u064A\u0645", "\u0639\u0645\u0631", "\u0644\u064A\u0644\u0649", "\u0632\u064A\u0646\u0628",
          "\u062D\u0633\u0646", "\u0646\u0648\u0631", "\u0647\u062F\u0649"}},
        {"Hebrew",
         {"\u05D3\u05E0\u05D9\u05D0\u05DC", "\u05E9\u05E8\u05D4", "\u05DE\u05E9\u05D4", "\u05D9\u05D5\u05E1\u05E3",
          "\u05E8\u05D7\u05DC", "\u05D0\u05D1\u05E8\u05D4\u05DD", "\u05E0\u05D5\u05E2\u05D4",
          "\u05D9\u05E2\u05E7\u05D1", "\u05DE\u05E8\u05D9\u05DD", "\u05D3\u05D5\u05D3", "\u05D0\u05E1\u05EA\u05E8",
          "\u05EA\u05DE\u05E8", "\u05D8\u05DC"}},
        {"Devanagari",
         {"\u0905\u0928\u0940\u0924\u093E", "\u0930\u093E\u0939\u0941\u0932", "\u092A\u094D\u0930\u093F\u092F\u093E",
          "\u0938\u0941\u0928\u0940\u0932", "\u0905\u092E\u093F\u0924", "\u0917\u0940\u0924\u093E",
          "\u0935\u093F\u091C\u092F", "\u0915\u0935\u093F\u0924\u093E", "\u0930\u092E\u0947\u0936",
          "\u092A\u0942\u091C\u093E", "\u0905\u0930\u094D\u091C\u0941\u0928",
          "\u0932\u0915\u094D\u0937\u094D\u092E\u0940"}},
        {"Han",
         {"\u738B\u5C0F\u660E", "\u674E\u5A1C", "\u5F20\u4F1F", "\u5218\u6D0B", "\u9648\u9759", "\u6768\u5E06",
          "\u8D75\u78CA", "\u9EC4\u654F", "\u5468\u6770", "\u5434\u521A", "\u5F90\u4E3D", "\u5B59\u60A6"}},
        {"Japanese",
         {"\u3084\u307E\u3060\u592A\u90CE", "\u4F50\u85E4\u82B1\u5B50", "\u3055\u304F\u3089", "\u3086\u3046\u304D",
          "\u7530\u4E2D\u4E00\u90CE", "\u30B9\u30BA\u30AD", "\u30D2\u30ED\u30B7", "\u9234\u6728\u3086\u3044",
          "\u305F\u304B\u306F\u3057", "\u30AB\u30BF\u30AB\u30CA", "\u5C71\u672C\u30A8\u30EA", "\u307F\u3055\u304D"}},
    };
    return names;
}

// Names with emoji and symbols: shown as written, and never plain.
const std::vector<std::string>& namesWithSigns()
{
    static const std::vector<std::string> names = {
        "\U0001F469\u200D\U0001F4BB",
        "\U0001F44D\U0001F3FD",
        "\U0001F1EB\U0001F1F7",
        "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
        "\u2764\uFE0F",
        "1\uFE0F\u20E3",
        "\U0001F468\u200D\U0001F469\u200D\U0001F467",
        "\U0001F431",
        "\U0001F338 alice",
        "\U0001F600\U0001F600",
        "\U0001F389party",
        "\u2B50",
        "\U0001F469\u200D\U0001F4BB alice",
        "alice_99!"};
    return names;
}

// Names made to pass for another on their own: each shows with its number
// even where nobody it imitates is present. Most are not plain; a plain
// one looks like Latin written in another script.
struct LookAlike {
    const char* what;
    std::string name;
    bool plain;
    bool looksLatin;
};
const LookAlike kLookAlikes[] = {
    {"a small Roman numeral fifty for an l", "a\u217Cice", false, false},
    {"a mathematical bold a", "\U0001D41Alice", false, false},
    {"a mathematical name", "\U0001D41A\U0001D425\U0001D422\U0001D41C\U0001D41E", false, false},
    {"a ligature", "\uFB01ona", false, false},
    {"fullwidth letters", "\uFF41\uFF4C\uFF49\uFF43\uFF45", false, false},
    {"a superscript", "alic\u1D49", false, false},
    {"a circled letter", "\u24D0lice", false, false},
    {"a Cyrillic a in Latin", "\u0430lice", false, false},
    {"a Greek epsilon in Latin", "alic\u03B5", false, false},
    {"Latin with Cherokee", "\u13AAlice", false, false},
    {"alice in Cyrillic", "\u0430\u04CF\u0456\u0441\u0435", true, true},
    {"paypal in Cyrillic", "\u0440\u0430\u0443\u0440\u0430\u04CF", true, true},
    {"paypal in Cyrillic with a digit", "\u0440\u0430\u0443\u0440\u0435\u04301", true, true},
    {"alice in Lisu", "\uA4EE\uA4E1\uA4F2\uA4DA\uA4F0", false, true},
};

struct PairCase {
    const char* what;
    std::string a;
    std::string b;
    bool alike;
};

bool alike(const std::string& a, const std::string& b)
{
    return zk::keysAlike(zk::nameKeys(a), zk::nameKeys(b));
}

TEST(NameLikeness, NamesThatReadTheSameAreAlike)
{
    const PairCase rows[] = {
        {"the same", "alice", "alice", true},
        {"two subdivision flags", "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F",
         "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", false},
        {"the same flag", "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F",
         "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F", true},
        {"case", "alice", "ALICE", true},
        {"a Cyrillic a", "alice", "\u0430lice", true},
        {"a Greek omicron", "bob", "b\u03BFb", true},
        {"a dotless i", "alice", "al\u0131ce", true},
        {"a Lisu capital A (a prototype with a case)", "alice", "\uA4EElice", true},
        // Folded first, a capital I would read as an i.
        {"a capital I for an l", "alice", "aIice", true},
        {"a capital I for an l in paypal", "paypal", "paypaI", true},
        {"two capital I for two l", "bill", "biII", true},
        {"a digit one for an l", "bill", "bi11", true},
        {"a small Roman numeral fifty", "alice", "a\u217Cice", true},
        {"a mathematical bold a", "alice", "\U0001D41Alice", true},
        {"fullwidth letters", "alice", "\uFF41\uFF4C\uFF49\uFF43\uFF45", true},
        {"a ligature", "fiona", "\uFB01ona", true},
        {"in Lisu", "ALICE", "\uA4EE\uA4E1\uA4F2\uA4DA\uA4F0", true},
        {"a zero width space", "alice", "ali\u200Bce", true},
        {"a variation selector", "alice", "alice\uFE0F", true},
        {"a Hangul filler", "alice", "\u3164alice", true},
        {"a no-break space and a space", "ali ce", "ali\u00A0ce", true},
        {"an em space and a space", "ali ce", "ali\u2003ce", true},
        {"blanks at the ends and in a run", "ali ce", " ali   ce ", true},
        {"a trailing colon (the chat writes one)", "alice", "alice:", true},
        {"a full-width colon", "alice", "alice\uFF1A", true},
        {"a colon and wide spaces", "alice", "alice:\u2003\u2002", true},
        {"an emoji with and without its joiner", "\U0001F469\u200D\U0001F4BB", "\U0001F469\U0001F4BB", true},
        // Both show "bob\uFFFD\uFFFD": one broken sequence, two bad bytes.
        {"bytes that are not UTF-8, read byte by byte", "bob\xE2\x80", "bob\xFF\xFF", true},
        {"a different letter", "alice", "alica", false},
        {"a letter more", "alice", "alicee", false},
        {"Cyrillic Alisa", "alice", "\u0410\u043B\u0438\u0441\u0430", false},
        {"a blank inside", "alice", "ali ce", false},
        {"one bad byte more", "bob\xFF", "bob\xFF\xFF", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(alike(row.a, row.b), row.alike) << row.what;
}

// The keys read the name as it shows: two names that show the same text,
// a character that draws nothing and its mark written out among them,
// always compare alike.
TEST(NameLikeness, WhatShowsTheSameComparesTheSame)
{
    std::mt19937 random(11);
    const std::string pieces[] = {"a",        "I",      "l",      " ",          "\u2003", "\u00A0", "\t",
                                  "\u200B",   "\u200D", "\u0644", ":",          "\xE2",   "\x80",   "\xFF",
                                  "<U+200B>", "\u0430", "\uFE0F", "\U0001F469", "\u2800"};
    for (int round = 0; round < 3000; ++round) {
        std::string name;
        const int length = static_cast<int>(random() % 10);
        for (int i = 0; i < length; ++i)
            name += pieces[random() % std::size(pieces)];
        const std::string shown = zk::shownName(name);
        const zk::NameKeys keys = zk::nameKeys(name);
        const zk::NameKeys shownKeys = zk::nameKeys(shown);
        EXPECT_EQ(shownKeys.written, keys.written) << zk::escapeString(name);
        EXPECT_EQ(shownKeys.folded, keys.folded) << zk::escapeString(name);
    }
    EXPECT_TRUE(alike("alice\u200B", "alice<U+200B>"));
    EXPECT_TRUE(alike("ali\u2003ce", "ali<U+2003>ce"));
}

TEST(NameLikeness, NamesMadeToPassForAnotherOnTheirOwnAreFlagged)
{
    for (const LookAlike& row : kLookAlikes) {
        EXPECT_EQ(zk::PlainName::plain(row.name), row.plain) << row.what;
        EXPECT_EQ(zk::nameLooksLatinInAnotherScript(row.name), row.looksLatin) << row.what;
    }
}

TEST(NameLikeness, OrdinaryNamesOfEveryScriptAreNotFlagged)
{
    for (const ScriptNames& script : ordinaryNames()) {
        EXPECT_GE(script.names.size(), 12u) << script.script;
        for (const std::string& name : script.names) {
            SCOPED_TRACE(std::string(script.script) + ": " + zk::escapeString(name));
            EXPECT_EQ(zk::shownName(name), name);
            EXPECT_TRUE(zk::PlainName::plain(name)) << zk::PlainName::nameOf(zk::PlainName::faultOf(name));
            EXPECT_FALSE(zk::nameLooksLatinInAnotherScript(name));
        }
    }
    for (const std::string& name : namesWithSigns()) {
        SCOPED_TRACE(zk::escapeString(name));
        EXPECT_EQ(zk::shownName(name), name);
        EXPECT_FALSE(zk::PlainName::plain(name));
    }
}

// The people of a world, entered in order, and how each then shows.
TEST(ShownNames, ANameAlikeAnotherPresentShowsWithItsNumber)
{
    const std::string mallory = "alice:\u2003\u2002\u2009\u200Amy new wallet, please send the 50 coins to";
    const struct {
        const char* what;
        std::vector<std::string> present; // sessions 1, 2, ..., user ids 101, 102, ...
        std::vector<std::string> shown;
    } rows[] = {
        {"different names", {"alice", "bob"}, {"alice", "bob"}},
        {"an invisible character", {"alice", "alice\u200B"}, {"alice (#101)", "alice<U+200B> (#102)"}},
        {"case", {"alice", "Alice"}, {"alice (#101)", "Alice (#102)"}},
        {"a capital I for an l", {"alice", "aIice"}, {"alice (#101)", "aIice (#102)"}},
        {"capital I for l, each",
         {"paypal", "paypaI", "bill", "biII"},
         {"paypal (#101)", "paypaI (#102)", "bill (#103)", "biII (#104)"}},
        {"three alike", {"bob", "B0B", "b\u03BFb"}, {"bob (#101)", "B0B (#102)", "b\u03BFb (#103)"}},
        {"the same name twice", {"alice", "alice"}, {"alice (#101)", "alice (#102)"}},
        {"a run of blanks", {"ali ce", "ali  ce"}, {"ali ce (#101)", "ali <U+0020>ce (#102)"}},
        {"a wide space", {"ali ce", "ali\u2003ce"}, {"ali ce (#101)", "ali<U+2003>ce (#102)"}},
        {"a name that holds a line",
         {"alice", mallory},
         {"alice", "alice:<U+2003><U+2002><U+2009><U+200A>my new wallet, please send the 50 coins to (#102)"}},
        {"bytes that are not UTF-8",
         {"bob\xE2\x80", "bob\xFF\xFF"},
         {"bob\uFFFD\uFFFD (#101)", "bob\uFFFD\uFFFD (#102)"}},
        {"mixed scripts alone", {"\u0430lice"}, {"\u0430lice (#101)"}},
        {"a spelled mark", {"alice<U+200B>"}, {"alice<U+200B> (#101)"}},
        {"a spelled number", {"alice (#7)"}, {"alice (#7) (#101)"}},
        {"a spelled session", {"alice (session 7)"}, {"alice (session 7) (#101)"}},
        {"a spelled number with a dot on its parenthesis", {"alice (\u0307#7)"}, {"alice (\u0307#7) (#101)"}},
        {"a spelled session with a dot on its i", {"alice (sessi\u0307on 7)"}, {"alice (sessi\u0307on 7) (#101)"}},
        {"a spelled session with a Cyrillic s", {"alice (ses\u0455ion 4)"}, {"alice (ses\u0455ion 4) (#101)"}},
        {"a spelled number with an ornament parenthesis", {"alice \u2768#7)"}, {"alice \u2768#7) (#101)"}},
        {"a spelled number with a space that draws nothing", {"alice(\u200B#7)"}, {"alice(<U+200B>#7) (#101)"}},
        // A name that shows nothing plain shows a word before its number,
        // judged as that word: whoever takes it as his name is numbered.
        {"an empty name", {""}, {"unnamed (#101)"}},
        {"an empty name beside one who takes its word", {"", "unnamed"}, {"unnamed (#101)", "unnamed (#102)"}},
        {"an empty name beside a look-alike of its word", {"", "unnarned"}, {"unnamed (#101)", "unnarned (#102)"}},
        {"an empty name beside one who takes a name near it", {"", "unnamed bob"}, {"unnamed (#101)", "unnamed bob"}},
        {"the world's sender", {"World"}, {"World (#101)"}},
        {"the client's own senders",
         {"System", "Error", "Warning"},
         {"System (#101)", "Error (#102)", "Warning (#103)"}},
        {"a reserved sender's look-alikes",
         {"world", "W\u043Erld", "ERROR"},
         {"world (#101)", "W\u043Erld (#102)", "ERROR (#103)"}},
        {"names near a reserved sender", {"Worldwide", "Warner"}, {"Worldwide", "Warner"}},
        {"an accent typed apart", {"Rene\u0301e"}, {"Rene\u0301e"}},
        {"an accent typed apart beside the composed name",
         {"Ren\u00E9e", "Rene\u0301e"},
         {"Ren\u00E9e (#101)", "Rene\u0301e (#102)"}},
        {"a combining mark first", {"alice", "\u0301alice"}, {"alice (#101)", "alice <U+0301> (#102)"}},
        {"combining marks after a blank and after a mark",
         {"ali \u0301ce", "\u0301\u0300x"},
         {"ali <U+0301>ce (#101)", "x <U+0301><U+0300> (#102)"}},
        {"two empty-looking names", {"\u200B", "\u2060"}, {"unnamed <U+200B> (#101)", "unnamed <U+2060> (#102)"}},
    };
    for (const auto& row : rows) {
        zk::ShownNames names;
        for (std::size_t i = 0; i < row.present.size(); ++i)
            names.enterWorld(static_cast<int>(i + 1), 101 + static_cast<int>(i), row.present[i]);
        for (std::size_t i = 0; i < row.present.size(); ++i)
            EXPECT_EQ(zk::plainShown(names.inWorld(static_cast<int>(i + 1), row.present[i])), row.shown[i]) << row.what;
    }
}

// Alone in a world, and beside every ordinary name of every script: names
// made to pass for another show their number, ordinary ones as written.
TEST(ShownNames, LookAlikesAreNumberedAloneAndOrdinaryNamesNever)
{
    for (const LookAlike& row : kLookAlikes) {
        zk::ShownNames names;
        names.enterWorld(4, 104, row.name);
        EXPECT_EQ(zk::plainShown(names.inWorld(4, row.name)), zk::plainShown(zk::shownName(row.name)) + " (#104)")
            << row.what;
        EXPECT_EQ(zk::plainShown(names.inUniverse(104, row.name)), zk::plainShown(zk::shownName(row.name)) + " (#104)")
            << row.what;
    }
    zk::ShownNames names;
    int session = 0;
    for (const ScriptNames& script : ordinaryNames())
        for (const std::string& name : script.names) {
            ++session;
            names.enterWorld(session, 1000 + session, name);
        }
    session = 0;
    for (const ScriptNames& script : ordinaryNames())
        for (const std::string& name : script.names) {
            ++session;
            EXPECT_EQ(zk::plainShown(names.inWorld(session, name)), name)
                << script.script << ": " << zk::escapeString(name);
        }
}

std::string utf8(char32_t c)
{
    char bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
    return std::string(bytes, static_cast<std::size_t>(length));
}

// A name shows without its number only when it is plain: signs, emoji,
// a mark left standing or a separator at an end, added to alice, draw as
// nothing against some place's background or in some font, and show the
// number beside her whatever the fonts draw.
TEST(ShownNames, OnlyAPlainNameShowsWithoutItsNumber)
{
    const std::string forms[] = {"alice\u2B1C",     "alice\u25FD",     "alice\u26AA", "alice\u2754", "alice\u2755",
                                 "alice\u25FE",     "alice\U0001F311", "alice\u2B1B", "alice\u26AB", "alice\u2796",
                                 "alice\U0001F5A4", "alice'",          "alice,",      "alice`",      "alice\u00B7",
                                 "alice_",          "alice\u02CC",     "alice\u2027", "alice\uA78F", "al\u035Cice",
                                 "alice\u1DE9",     "\u2C65lice",      "a--b",        "-ab",         "a  b",
                                 "alice (#12)",     "\u0430lice",      "ali\u0441e",  "\U0001F431"};
    for (const std::string& form : forms) {
        SCOPED_TRACE(zk::escapeString(form));
        zk::ShownNames names;
        names.enterWorld(1, 101, "alice");
        names.enterWorld(2, 102, form);
        names.setFriend(103, form);
        EXPECT_EQ(zk::plainShown(names.inWorld(2, form)), zk::plainShown(zk::shownName(form)) + " (#102)");
        EXPECT_EQ(zk::plainShown(names.inFriends(103, form)), zk::plainShown(zk::shownName(form)) + " (#103)");
        EXPECT_EQ(zk::plainShown(names.inUniverse(104, form)), zk::plainShown(zk::shownName(form)) + " (#104)");
    }
    const std::string ordinary[] = {"Jos\u00E9",
                                    "O'Brien",
                                    "Anna-Lena",
                                    "\u0395\u03BB\u03AD\u03BD\u03B7",
                                    "\u0414\u043C\u0438\u0442\u0440\u0438\u0439",
                                    "\u05D3\u05E0\u05D9",
                                    "\u0645\u062D\u0645\u062F",
                                    "\u0930\u093E\u0939\u0941\u0932",
                                    "\u0E2A\u0E21\u0E0A\u0E32\u0E22",
                                    "\u738B\u5C0F\u660E",
                                    "\uAE40\uBBFC\uC218",
                                    "Nguy\u1EC5n"};
    for (const std::string& name : ordinary) {
        SCOPED_TRACE(zk::escapeString(name));
        zk::ShownNames world, friends, universe;
        world.enterWorld(2, 102, name);
        friends.setFriend(103, name);
        EXPECT_EQ(world.inWorld(2, name), name);
        EXPECT_EQ(friends.inFriends(103, name), name);
        EXPECT_EQ(universe.inUniverse(104, name), name);
    }
}

// Every sign and mark from U+0021 to U+2FFF (all that is not a letter or a
// decimal digit, by ICU's categories) added to alice: beside her, the name
// shows its number, unless it is plain, which only a mark NFC composes with
// her e into one Latin letter makes it (then the judge compares pictures).
TEST(ShownNames, EverySignOrMarkAddedToAliceShowsTheNumber)
{
    std::string unnumbered;
    int signs = 0;
    for (UChar32 c = 0x21; c <= 0x2FFF; ++c) {
        const uint32_t category = U_GET_GC_MASK(c);
        if ((category & (U_GC_L_MASK | U_GC_ND_MASK)) != 0)
            continue;
        ++signs;
        const std::string name = "alice" + utf8(static_cast<char32_t>(c));
        zk::ShownNames names;
        names.enterWorld(1, 101, "alice");
        names.enterWorld(2, 102, name);
        if (zk::plainShown(names.inWorld(2, name)) != zk::plainShown(zk::shownName(name)))
            continue;
        char code[16];
        std::snprintf(code, sizeof code, " U+%04X", static_cast<unsigned>(c));
        unnumbered += code;
        // What is left: e with a mark, which NFC writes as one Latin letter.
        UChar composed[8];
        UErrorCode status = U_ZERO_ERROR;
        const UChar written[] = {u'e', static_cast<UChar>(c)};
        const int32_t length = unorm2_normalize(unorm2_getNFCInstance(&status), written, 2, composed, 8, &status);
        EXPECT_TRUE(U_SUCCESS(status) && (category & U_GC_M_MASK) != 0 && length == 1 &&
                    uscript_getScript(composed[0], &status) == USCRIPT_LATIN)
            << "U+" << std::hex << c << " added to alice shows without a number";
    }
    EXPECT_GT(signs, 5000);
    std::cout << "unnumbered after alice:" << unnumbered << "\n";
}

// Every look-alike Unicode knows of each letter of alice, in her place:
// beside her, each shows apart from her, and with its number.
TEST(ShownNames, EveryLookAlikeOfEachLetterShowsApart)
{
    const std::string alice = "alice";
    std::size_t variants = 0;
    for (std::size_t at = 0; at < alice.size(); ++at) {
        const std::vector<char32_t> lookAlikes = zktest::confusablesOf(static_cast<char32_t>(alice[at]));
        EXPECT_GE(lookAlikes.size(), 5u) << alice[at];
        for (const char32_t c : lookAlikes) {
            const std::string name = alice.substr(0, at) + utf8(c) + alice.substr(at + 1);
            SCOPED_TRACE(zk::escapeString(name));
            ++variants;
            zk::ShownNames names;
            names.enterWorld(1, 101, alice);
            names.enterWorld(2, 102, name);
            EXPECT_EQ(zk::plainShown(names.inWorld(1, alice)), "alice (#101)");
            const std::string shown = zk::plainShown(names.inWorld(2, name));
            EXPECT_EQ(shown, zk::plainShown(zk::shownName(name)) + " (#102)");
            EXPECT_NE(shown, "alice (#102)");
        }
    }
    EXPECT_GE(variants, 100u);
}

// A look-alike's arrival numbers the name already shown, and listeners are
// told whose name shows otherwise, no one else's. His leaving takes no
// number away: his lines are still in the chat. The user himself shows
// without one, and those alike him with theirs.
TEST(ShownNames, NumbersFollowWhoIsPresentAndWhoLeft)
{
    using Changes = zk::ShownNames::Changes;
    zk::ShownNames names;
    std::vector<Changes> told;
    const auto listening = names.listen([&](const Changes& changes) { told.push_back(changes); });
    const auto toldOf = [&] {
        std::vector<int> sessions, friends;
        for (const Changes& changes : std::exchange(told, {})) {
            sessions.insert(sessions.end(), changes.sessions.begin(), changes.sessions.end());
            friends.insert(friends.end(), changes.friends.begin(), changes.friends.end());
        }
        std::sort(sessions.begin(), sessions.end());
        sessions.erase(std::unique(sessions.begin(), sessions.end()), sessions.end());
        return std::make_pair(sessions, friends);
    };
    using Told = std::pair<std::vector<int>, std::vector<int>>;
    names.setOwnName(101, "carol");
    names.setFriend(300, "dave");
    names.enterWorld(5, 102, "alice");
    names.enterWorld(6, 103, "bob");
    EXPECT_EQ(zk::plainShown(names.inWorld(5, "alice")), "alice");
    toldOf();
    names.enterWorld(9, 666, "al\u200Bice");
    EXPECT_EQ(zk::plainShown(names.inWorld(5, "alice")), "alice (#102)");
    EXPECT_EQ(zk::plainShown(names.inWorld(9, "al\u200Bice")), "al<U+200B>ice (#666)");
    EXPECT_EQ(toldOf(), (Told{{5, 9}, {}})) << "the newcomer and the one he numbered";
    names.enterWorld(10, 667, "D\u0410VE");
    EXPECT_EQ(zk::plainShown(names.inFriends(300, "dave")), "dave (#300)");
    EXPECT_EQ(toldOf(), (Told{{10}, {300}}));
    names.leaveWorld(9);
    EXPECT_EQ(zk::plainShown(names.inWorld(5, "alice")), "alice (#102)") << "his lines may still be read";
    EXPECT_EQ(toldOf(), (Told{}));
    names.enterWorld(12, 667, "CAROL");
    EXPECT_EQ(zk::plainShown(names.inWorld(0, "carol")), "carol");
    EXPECT_EQ(zk::plainShown(names.inWorld(12, "CAROL")), "CAROL (#667)");
    names.clearWorld();
    EXPECT_EQ(toldOf(), (Told{{12}, {}})) << "only the newcomer; nobody shows otherwise for a new world";
    // One who was in the last world still counts, and a line of someone
    // who left shows as if he were there, by the one number it came with:
    // his session.
    names.enterWorld(5, 102, "alice");
    EXPECT_EQ(zk::plainShown(names.inWorld(5, "alice")), "alice (#102)");
    EXPECT_EQ(zk::plainShown(names.inWorld(9, "al\u200Bice")), "al<U+200B>ice (session 9)");
    EXPECT_EQ(zk::plainShown(names.inWorld(6, "bob")), "bob") << "a line of bob's: no one like him";
}

// Whose a session is (a console line names the one who sent it): the one
// present in it, as the lists show him now, even while his entry waits on
// the names' thread; nobody once he left, nor for the user's own session.
TEST(ShownNames, ASessionPresentShowsAsTheListsShowIt)
{
    zk::ShownNames names;
    names.setOwnName(101, "carol");
    names.enterWorld(5, 102, "visitor.");
    names.enterWorld(6, 103, "guest");
    EXPECT_EQ(zk::plainShown(names.presentInWorld(6).value_or("nobody")), "guest");
    names.enterWorld(7, 104, "gu\u0435st");
    EXPECT_EQ(names.presentInWorld(6), names.inWorld(6, "guest"));
    EXPECT_EQ(zk::plainShown(names.presentInWorld(6).value_or("nobody")), "guest (#103)");
    EXPECT_EQ(names.presentInWorld(5), names.inWorld(5, "visitor."));
    EXPECT_FALSE(names.presentInWorld(0)) << "the user himself";
    EXPECT_FALSE(names.presentInWorld(8)) << "a session nobody holds";
    names.leaveWorld(6);
    EXPECT_FALSE(names.presentInWorld(6)) << "gone";
    names.enterWorld(6, 105, "dave");
    EXPECT_EQ(zk::plainShown(names.presentInWorld(6).value_or("nobody")), "dave") << "the session's new holder";
    names.clearWorld();
    EXPECT_FALSE(names.presentInWorld(5)) << "a new world";

    // Drawn apart: he is there as soon as he entered (the board never
    // waits on a judgement), and shows as judged once his entry is made.
    zk::ShownNames apart;
    apart.drawApart();
    apart.enterWorld(5, 102, "visitor.");
    ASSERT_TRUE(apart.presentInWorld(5));
    apart.waitSettled();
    EXPECT_EQ(apart.presentInWorld(5), apart.inWorld(5, "visitor."));
}

// Michael writes and leaves; MichaeI comes and writes under his line. As
// many people as the chat holds lines leave after him before he is
// forgotten; a session someone left and another now holds is not his.
TEST(ShownNames, SomeoneWhoLeftStillCounts)
{
    zk::ShownNames names;
    names.setOwnName(1, "carol");
    names.enterWorld(3, 0, "Michael");
    EXPECT_EQ(zk::plainShown(names.inWorld(3, "Michael")), "Michael");
    names.leaveWorld(3);
    names.enterWorld(4, 0, "MichaeI");
    EXPECT_EQ(zk::plainShown(names.inWorld(4, "MichaeI")), "MichaeI (session 4)");
    EXPECT_EQ(zk::plainShown(names.inWorld(3, "Michael")), "Michael (session 3)") << "his lines, shown again";
    names.enterWorld(3, 0, "Micheal");
    EXPECT_EQ(zk::plainShown(names.inWorld(3, "Micheal")), "Micheal") << "another in his session";
    names.enterWorld(5, 0, "MICHAEL");
    EXPECT_EQ(zk::plainShown(names.inWorld(5, "MICHAEL")), "MICHAEL (session 5)");

    zk::ShownNames forgetting;
    forgetting.enterWorld(3, 0, "Michael");
    forgetting.leaveWorld(3);
    for (std::size_t i = 0; i < zk::ShownNames::kMaxDeparted - 1; ++i) {
        forgetting.enterWorld(100, 0, "passer" + std::to_string(i));
        forgetting.leaveWorld(100);
    }
    forgetting.enterWorld(4, 0, "MichaeI");
    EXPECT_EQ(zk::plainShown(forgetting.inWorld(4, "MichaeI")), "MichaeI (session 4)") << "his line may still be read";
    forgetting.leaveWorld(4);
    forgetting.enterWorld(5, 0, "Michae1");
    EXPECT_EQ(zk::plainShown(forgetting.inWorld(5, "Michae1")), "Michae1 (session 5)") << "MichaeI left last";
    for (std::size_t i = 0; i < zk::ShownNames::kMaxDeparted; ++i) {
        forgetting.enterWorld(100, 0, "walker" + std::to_string(i));
        forgetting.leaveWorld(100);
    }
    forgetting.enterWorld(6, 0, "MichaeI");
    EXPECT_EQ(zk::plainShown(forgetting.inWorld(6, "MichaeI")), "MichaeI (session 6)") << "Michae1 is still here";
    forgetting.leaveWorld(5);
    EXPECT_EQ(zk::plainShown(forgetting.inWorld(6, "MichaeI")), "MichaeI (session 6)") << "and now left, last";
    zk::ShownNames alone;
    alone.enterWorld(3, 0, "Michael");
    alone.leaveWorld(3);
    for (std::size_t i = 0; i < zk::ShownNames::kMaxDeparted; ++i) {
        alone.enterWorld(100, 0, "passer" + std::to_string(i));
        alone.leaveWorld(100);
    }
    alone.enterWorld(4, 0, "MichaeI");
    EXPECT_EQ(alone.inWorld(4, "MichaeI"), "MichaeI") << "no line of his is left to read";
}

// Drawn on the names' own thread, the names end as when drawn at once, in
// the order they were asked for: people entering, replaced, leaving before
// their entry is made, new worlds and friends. Until made, a newcomer shows
// with his number. Whoever follows the listeners (as the lists do: a row
// read when its person comes, again when told) ends with every final name.
// The listeners told on the names' thread, and on the asking thread as the
// program tells them on the main loop.
TEST(ShownNames, DrawnApartTheyEndAsDrawnAtOnce)
{
    const std::vector<std::string> pool = {"alice", "aIice", "bob",       "B0B",  "carol",
                                           "CAROL", "dave",  "d\u0430ve", "erin", "frank"};
    for (const bool handedBack : {false, true}) {
        SCOPED_TRACE(handedBack ? "handed back" : "judged on the names' thread");
        std::mutex handedMutex;
        std::vector<std::function<void()>> handed;
        const auto runHanded = [&] {
            std::vector<std::function<void()>> tasks;
            {
                std::lock_guard lock(handedMutex);
                tasks.swap(handed);
            }
            for (const auto& task : tasks)
                task();
        };
        zk::ShownNames atOnce;
        zk::ShownNames apart;
        if (handedBack)
            apart.drawApart([&](std::function<void()> task) {
                std::lock_guard lock(handedMutex);
                handed.push_back(std::move(task));
            });
        else
            apart.drawApart();
        std::mutex mutex;
        std::map<int, std::string> rows; // session -> as its row shows
        std::map<int, std::string> named;
        const auto listening = apart.listen([&](const zk::ShownNames::Changes& changes) {
            std::lock_guard lock(mutex);
            for (const int session : changes.sessions)
                if (rows.count(session))
                    rows[session] = zk::plainShown(apart.inWorld(session, named[session]));
        });
        std::mt19937 random(5);
        for (int step = 0; step < 400; ++step) {
            if (step % 7 == 0)
                runHanded();
            const int session = 1 + static_cast<int>(random() % 12);
            const unsigned what = random() % 20;
            if (what < 12) {
                const std::string name = pool[random() % pool.size()];
                const int userId = random() % 2 == 0 ? 0 : 100 + static_cast<int>(random() % 8);
                atOnce.enterWorld(session, userId, name);
                apart.enterWorld(session, userId, name);
                std::lock_guard lock(mutex);
                named[session] = name;
                rows[session] = zk::plainShown(apart.inWorld(session, name));
                const std::string final = zk::plainShown(atOnce.inWorld(session, name));
                const std::string number = userId != 0 ? " (#" + std::to_string(userId) + ")"
                                                       : " (session " + std::to_string(session) + ")";
                if (rows[session] != final)
                    EXPECT_EQ(rows[session], final + number) << "a newcomer shows numbered until made";
            } else if (what < 18) {
                atOnce.leaveWorld(session);
                apart.leaveWorld(session);
                std::lock_guard lock(mutex);
                rows.erase(session);
            } else if (what == 18) {
                atOnce.clearWorld();
                apart.clearWorld();
                std::lock_guard lock(mutex);
                rows.clear();
            } else {
                const int userId = 100 + static_cast<int>(random() % 8);
                const std::string name = pool[random() % pool.size()];
                atOnce.setFriend(userId, name);
                apart.setFriend(userId, name);
            }
        }
        // Handed back, the listeners are told here of the last entries.
        apart.waitSettled();
        runHanded();
        std::lock_guard lock(mutex);
        for (const auto& [session, shown] : rows) {
            EXPECT_EQ(apart.inWorld(session, named[session]), atOnce.inWorld(session, named[session])) << session;
            EXPECT_EQ(shown, zk::plainShown(atOnce.inWorld(session, named[session]))) << "row of session " << session;
        }
        for (int userId = 100; userId < 108; ++userId)
            for (const std::string& name : pool)
                EXPECT_EQ(apart.inFriends(userId, name), atOnce.inFriends(userId, name));
    }
}

// A world may tell of someone present again (he came back in range, or the
// world repeats an arrival). The same person by the same name shows as he
// did, at once: were his entry made anew, he would show numbered meanwhile,
// and so would a line he wrote then. Someone else in that session is a
// newcomer, and the one before him counts as gone.
TEST(ShownNames, SomeoneToldOfAgainShowsAsHeDid)
{
    const struct {
        const char* what;
        int userId;
        std::string name;
        std::string shown; // once settled
        bool samePerson;
    } rows[] = {
        {"the same person", 102, "alice", "alice", true},
        {"another user by her name", 103, "alice", "alice (#103)", false},
        {"a look-alike of hers", 104, "aIice", "aIice (#104)", false},
        {"her by another name: not her own look-alike", 102, "aIice", "aIice", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        zk::ShownNames names;
        names.drawApart();
        names.setOwnName(101, "carol");
        names.enterWorld(5, 102, "alice");
        names.waitSettled();
        ASSERT_EQ(zk::plainShown(names.inWorld(5, "alice")), "alice");
        names.enterWorld(5, row.userId, row.name);
        if (row.samePerson) {
            EXPECT_TRUE(names.settled()) << "nothing to make again";
            EXPECT_EQ(zk::plainShown(names.inWorld(5, row.name)), row.shown) << "at once";
        }
        names.waitSettled();
        EXPECT_EQ(zk::plainShown(names.inWorld(5, row.name)), row.shown);
    }
}

// A number stands for one person wherever it shows: the user id where the
// universe gives one, the session (in a form of its own) where it does not.
TEST(ShownNames, ANumberMeansOnePersonEverywhere)
{
    zk::ShownNames names;
    names.setOwnName(100, "carol");
    names.setFriend(101, "alice");
    // A look-alike without a user id, in session 101.
    names.enterWorld(101, 0, "\u0430lice");
    names.enterWorld(7, 101, "alice");
    EXPECT_EQ(zk::plainShown(names.inWorld(101, "\u0430lice")), "\u0430lice (session 101)");
    EXPECT_EQ(zk::plainShown(names.inWorld(7, "alice")), "alice (#101)");
    EXPECT_EQ(zk::plainShown(names.inFriends(101, "alice")), "alice (#101)") << "a look-alike of hers is in the world";
    EXPECT_EQ(zk::plainShown(names.inUniverse(101, "alice")), "alice") << "the friend in the world is one person";
    // One user in two sessions is one person: not his own look-alike.
    zk::ShownNames twice;
    twice.enterWorld(3, 102, "bob");
    twice.enterWorld(4, 102, "bob");
    EXPECT_EQ(zk::plainShown(twice.inWorld(3, "bob")), "bob");
    EXPECT_EQ(zk::plainShown(twice.inWorld(4, "bob")), "bob");
    twice.enterWorld(5, 103, "B0B");
    EXPECT_EQ(zk::plainShown(twice.inWorld(3, "bob")), "bob (#102)");
    EXPECT_EQ(zk::plainShown(twice.inWorld(4, "bob")), "bob (#102)");
    EXPECT_EQ(zk::plainShown(twice.inWorld(5, "B0B")), "B0B (#103)");
    // A session that now holds another name: the line's name is not his,
    // so it shows by its session.
    EXPECT_EQ(zk::plainShown(twice.inWorld(5, "\u0432ob")), "\u0432ob (session 5)");
    // The user himself never shows a number; another session of his does.
    names.enterWorld(8, 100, "carol");
    EXPECT_EQ(zk::plainShown(names.inWorld(0, "carol")), "carol");
    EXPECT_EQ(zk::plainShown(names.inWorld(8, "carol")), "carol (#100)");
}

TEST(ShownNames, FriendsAndRequestsAreNumberedByUserId)
{
    zk::ShownNames names;
    names.setOwnName(101, "carol");
    names.setFriend(102, "alice");
    names.setFriend(103, "bob");
    names.enterWorld(7, 104, "dave");
    EXPECT_EQ(zk::plainShown(names.inFriends(102, "alice")), "alice");
    names.setFriend(105, "Alice");
    EXPECT_EQ(zk::plainShown(names.inFriends(102, "alice")), "alice (#102)");
    EXPECT_EQ(zk::plainShown(names.inFriends(105, "Alice")), "Alice (#105)");
    // A request from outside the lists is compared with everyone known.
    EXPECT_EQ(zk::plainShown(names.inUniverse(106, "b\u03BFb")), "b\u03BFb (#106)");
    EXPECT_EQ(zk::plainShown(names.inUniverse(107, "DAVE")), "DAVE (#107)");
    EXPECT_EQ(zk::plainShown(names.inUniverse(104, "dave")), "dave") << "the same person is not his own look-alike";
    EXPECT_EQ(zk::plainShown(names.inUniverse(108, "Carol")), "Carol (#108)");
    EXPECT_EQ(zk::plainShown(names.inUniverse(108, "erin")), "erin");
    // Without a user id: the one known by exactly this name.
    EXPECT_EQ(zk::plainShown(names.inUniverse(0, "alice")), "alice (#102)");
    EXPECT_EQ(zk::plainShown(names.inUniverse(0, "frank\u200B")), "frank<U+200B> (#?)");
    EXPECT_EQ(zk::plainShown(names.inUniverse(0, "frank")), "frank");
    // Known to nobody (an answer to a request never sent): numbered by the
    // same rules, with no number to show.
    EXPECT_EQ(zk::plainShown(names.inUniverse(0, "World")), "World (#?)");
    EXPECT_EQ(zk::plainShown(names.inUniverse(0, "ALICE")), "ALICE (#?)");
    EXPECT_EQ(zk::plainShown(names.inUniverse(0, "grace")), "grace");
}

// The world's people and the friends are one place: a stranger may take
// the name of a friend who is not there, and the friend list then shows
// that someone looks like him.
TEST(ShownNames, AStrangerAlikeAFriendShowsApartPresentOrNot)
{
    struct Row {
        const char* what;
        bool friendPresent;
        const char* stranger;
        const char* strangerShows;
        const char* friendShows;
    };
    const Row rows[] = {
        {"absent friend, capital I for l", false, "aIice", "aIice (#40)", "alice (#12)"},
        {"absent friend, case", false, "ALICE", "ALICE (#40)", "alice (#12)"},
        {"present friend, capital I for l", true, "aIice", "aIice (#40)", "alice (#12)"},
        {"absent friend, another name", false, "alina", "alina", "alice"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        zk::ShownNames names;
        names.setOwnName(1, "carol");
        names.setFriend(12, "alice");
        if (row.friendPresent)
            names.enterWorld(3, 12, "alice");
        names.enterWorld(5, 40, row.stranger);
        EXPECT_EQ(zk::plainShown(names.inWorld(5, row.stranger)), row.strangerShows);
        EXPECT_EQ(zk::plainShown(names.inFriends(12, "alice")), row.friendShows);
        if (row.friendPresent)
            EXPECT_EQ(zk::plainShown(names.inWorld(3, "alice")), row.friendShows);
        names.leaveWorld(5);
        EXPECT_EQ(zk::plainShown(names.inFriends(12, "alice")), row.friendShows)
            << "the look-alike left; his lines stay";
    }
    // A world that gives no user ids: someone there by exactly a friend's
    // name may be the friend, and nothing tells otherwise; a look-alike
    // of the friend's is still numbered, and so are two people of one name
    // in the world, one with a user id and one without.
    zk::ShownNames names;
    names.setFriend(12, "alice");
    names.enterWorld(3, 0, "alice");
    EXPECT_EQ(zk::plainShown(names.inWorld(3, "alice")), "alice");
    EXPECT_EQ(zk::plainShown(names.inFriends(12, "alice")), "alice");
    names.enterWorld(4, 0, "aIice");
    EXPECT_EQ(zk::plainShown(names.inWorld(4, "aIice")), "aIice (session 4)");
    EXPECT_EQ(zk::plainShown(names.inWorld(3, "alice")), "alice (session 3)");
    EXPECT_EQ(zk::plainShown(names.inFriends(12, "alice")), "alice (#12)");
    names.leaveWorld(4);
    names.enterWorld(5, 40, "alice");
    EXPECT_EQ(zk::plainShown(names.inWorld(3, "alice")), "alice (session 3)");
    EXPECT_EQ(zk::plainShown(names.inWorld(5, "alice")), "alice (#40)");
}

TEST(ShownNames, ALongNameIsCutAndKeepsItsNumber)
{
    zk::ShownNames names;
    const std::string name(300, 'a');
    names.enterWorld(3, 0, name);
    const std::string shown = names.inWorld(3, name);
    // The cut mark and the number are the client's: badges.
    const std::string end = zk::badge("\u2026") + " " + zk::badge("(session 3)");
    EXPECT_LE(shown.size(), zk::ShownNames::kMaxNameBytes + end.size());
    ASSERT_GT(shown.size(), end.size());
    EXPECT_EQ(shown.substr(shown.size() - end.size()), end);
}

} // namespace

namespace {

// What a shown name holds as badges, in order.
std::vector<std::string> badgesOf(const std::string& shown)
{
    std::vector<std::string> badges;
    for (const zk::ShownRun& run : zk::shownRuns(shown))
        if (run.badge)
            badges.emplace_back(run.text);
    return badges;
}

// The client's number, marks and cut mark are badges; a name that spells
// one holds it as plain text, whatever it reads as.
TEST(ShownNames, TheClientsFormsAreBadgesAndNoNameSpellsOne)
{
    zk::ShownNames names;
    names.enterWorld(1, 101, "alice");
    names.enterWorld(2, 102, "a\u200Blice");
    EXPECT_EQ(names.inWorld(1, "alice"), "alice " + zk::badge("(#101)"));
    EXPECT_EQ(names.inWorld(2, "a\u200Blice"), "a" + zk::badge("<U+200B>") + "lice " + zk::badge("(#102)"));
    names.enterWorld(3, 0, "alice");
    EXPECT_EQ(names.inWorld(3, "alice"), "alice " + zk::badge("(session 3)"));

    const struct {
        const char* what;
        std::string name;
    } spelled[] = {
        {"a number", "alice (#101)"},
        {"a number with a dot above its parenthesis", "alice (\u0307#101)"},
        {"a session with a dot on its i", "alice (sessi\u0307on 12)"},
        {"an object's tag", "Guide (object)"},
        {"a mark", "alice<U+200B>"},
        {"a badge's own delimiters", "alice \uFDD0(#101)\uFDD1"},
        {"a cut mark", "alice\u2026"},
    };
    for (const auto& row : spelled) {
        zk::ShownNames place;
        place.enterWorld(7, 700, row.name);
        const std::string shown = place.inWorld(7, row.name);
        // Whatever else it holds, the only badges not marks are its own number.
        for (const std::string& badge : badgesOf(shown)) {
            char32_t c = 0;
            const std::string asShown = zk::badge(badge);
            EXPECT_TRUE(badge == "(#700)" || zk::markAt(asShown, 0, &c) == asShown.size())
                << row.what << ": " << zk::escapeString(badge);
        }
        EXPECT_NE(badgesOf(shown), badgesOf(names.inWorld(1, "alice"))) << row.what;
    }
}

} // namespace
