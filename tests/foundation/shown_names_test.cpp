// Whether two names look alike, whether a name mixes scripts, and how the
// one place that decides shows each name among the others present.
#include "foundation/NameLikeness.h"
#include "foundation/ShownNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct PairCase {
    const char* what;
    std::string a;
    std::string b;
    bool alike;
};

TEST(NameLikeness, NamesThatReadTheSameAreAlike)
{
    const PairCase rows[] = {
        {"the same", "alice", "alice", true},
        {"case", "alice", "ALICE", true},
        {"a Cyrillic a", "alice", "\u0430lice", true},
        {"a Greek omicron", "bob", "b\u03BFb", true},
        {"a dotless i", "alice", "al\u0131ce", true},
        {"a Lisu capital A (a prototype with a case)", "alice", "\uA4EElice", true},
        {"a zero width space", "alice", "ali\u200Bce", true},
        {"a variation selector", "alice", "alice\uFE0F", true},
        {"a Hangul filler", "alice", "\u3164alice", true},
        {"a no-break space and a space", "ali ce", "ali\u00A0ce", true},
        {"blanks at the ends and in a run", "ali ce", " ali   ce ", true},
        {"a trailing colon (the chat writes one)", "alice", "alice:", true},
        {"a full-width colon", "alice", "alice\uFF1A", true},
        {"an emoji with and without its joiner", "\U0001F469\u200D\U0001F4BB", "\U0001F469\U0001F4BB", true},
        {"a different letter", "alice", "alica", false},
        {"a letter more", "alice", "alicee", false},
        {"Cyrillic Alisa", "alice", "\u0410\u043B\u0438\u0441\u0430", false},
        {"a blank inside", "alice", "ali ce", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(zk::nameLikeness(row.a) == zk::nameLikeness(row.b), row.alike) << row.what;
}

TEST(NameLikeness, OnlyNamesThatMixScriptsAsSpoofsDoAreFlagged)
{
    const struct {
        const char* what;
        std::string name;
        bool mixes;
    } rows[] = {
        {"Latin", "alice", false},
        {"Latin with digits and marks", "alice_99!", false},
        {"Cyrillic", "\u0410\u043B\u0438\u0441\u0430", false},
        {"Greek", "\u0391\u03BB\u03AF\u03BA\u03B7", false},
        {"Arabic", "\u0639\u0644\u064A", false},
        {"Hebrew", "\u05D3\u05E0\u05D9\u05D0\u05DC", false},
        {"Devanagari", "\u0905\u0928\u0940\u0924\u093E", false},
        {"Han", "\u738B\u5C0F\u660E", false},
        {"Japanese", "\u3084\u307E\u3060\u592A\u90CE", false},
        {"Latin with Japanese", "yamada\u592A\u90CE", false},
        {"emoji", "\U0001F469\u200D\U0001F4BB alice", false},
        {"a Cyrillic a in Latin", "\u0430lice", true},
        {"a Greek epsilon in Latin", "alic\u03B5", true},
        {"a Lisu A in Latin", "\uA4EElice", true},
        {"Latin with Arabic", "ali\u0639\u0644\u064A", true},
        {"Latin with Cherokee", "\u13AAlice", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(zk::nameMixesScripts(row.name), row.mixes) << row.what;
}

// The people of a world, entered in order, and how each then shows.
TEST(ShownNames, ANameAlikeAnotherPresentShowsWithItsNumber)
{
    const struct {
        const char* what;
        std::vector<std::string> present; // sessions 1, 2, ...
        std::vector<std::string> shown;
    } rows[] = {
        {"different names", {"alice", "bob"}, {"alice", "bob"}},
        {"an invisible character", {"alice", "alice\u200B"}, {"alice (#1)", "alice<U+200B> (#2)"}},
        {"case", {"alice", "Alice"}, {"alice (#1)", "Alice (#2)"}},
        {"three alike", {"bob", "B0B", "b\u03BFb"}, {"bob (#1)", "B0B (#2)", "b\u03BFb (#3)"}},
        {"the same name twice", {"alice", "alice"}, {"alice (#1)", "alice (#2)"}},
        {"mixed scripts alone", {"\u0430lice"}, {"\u0430lice (#1)"}},
        {"a spelled mark", {"alice<U+200B>"}, {"alice<U+200B> (#1)"}},
        {"a spelled number", {"alice (#7)"}, {"alice (#7) (#1)"}},
        {"an empty name", {""}, {"(#1)"}},
        {"two empty-looking names", {"\u200B", "\u2060"}, {"<U+200B> (#1)", "<U+2060> (#2)"}},
        {"ordinary names of many scripts",
         {"alice", "\u0410\u043B\u0438\u0441\u0430", "\u0391\u03BB\u03AF\u03BA\u03B7", "\u0639\u0644\u064A",
          "\u05D3\u05E0\u05D9\u05D0\u05DC", "\u0905\u0928\u0940\u0924\u093E", "\u738B\u5C0F\u660E",
          "\U0001F469\u200D\U0001F4BB", "\U0001F44D\U0001F3FD", "\U0001F1EB\U0001F1F7"},
         {"alice", "\u0410\u043B\u0438\u0441\u0430", "\u0391\u03BB\u03AF\u03BA\u03B7", "\u0639\u0644\u064A",
          "\u05D3\u05E0\u05D9\u05D0\u05DC", "\u0905\u0928\u0940\u0924\u093E", "\u738B\u5C0F\u660E",
          "\U0001F469\u200D\U0001F4BB", "\U0001F44D\U0001F3FD", "\U0001F1EB\U0001F1F7"}},
    };
    for (const auto& row : rows) {
        zk::ShownNames names;
        for (std::size_t i = 0; i < row.present.size(); ++i)
            names.enterWorld(static_cast<int>(i + 1), 100 + static_cast<int>(i), row.present[i]);
        for (std::size_t i = 0; i < row.present.size(); ++i)
            EXPECT_EQ(names.inWorld(static_cast<int>(i + 1), row.present[i]), row.shown[i]) << row.what;
    }
}

// A look-alike's arrival numbers the name already shown; its leaving, and
// a new world, take the number away again. The user himself shows without
// one, and those alike him with theirs.
TEST(ShownNames, NumbersFollowWhoIsPresent)
{
    zk::ShownNames names;
    int changes = 0;
    const auto listening = names.listen([&] { ++changes; });
    names.setOwnName(101, "carol");
    names.enterWorld(5, 102, "alice");
    EXPECT_EQ(names.inWorld(5, "alice"), "alice");
    names.enterWorld(9, 666, "al\u200Bice");
    EXPECT_EQ(names.inWorld(5, "alice"), "alice (#5)");
    EXPECT_EQ(names.inWorld(9, "al\u200Bice"), "al<U+200B>ice (#9)");
    names.leaveWorld(9);
    EXPECT_EQ(names.inWorld(5, "alice"), "alice");
    names.enterWorld(12, 667, "CAROL");
    EXPECT_EQ(names.inWorld(0, "carol"), "carol");
    EXPECT_EQ(names.inWorld(12, "CAROL"), "CAROL (#12)");
    names.clearWorld();
    EXPECT_EQ(names.inWorld(5, "alice"), "alice") << "one gone no longer counts";
    // A line of someone who left meanwhile shows as if he were there.
    names.enterWorld(5, 102, "alice");
    EXPECT_EQ(names.inWorld(9, "al\u200Bice"), "al<U+200B>ice (#9)");
    EXPECT_EQ(changes, 7);
}

TEST(ShownNames, FriendsAndRequestsAreNumberedByUserId)
{
    zk::ShownNames names;
    names.setOwnName(101, "carol");
    names.setFriend(102, "alice");
    names.setFriend(103, "bob");
    names.enterWorld(7, 104, "dave");
    EXPECT_EQ(names.inFriends(102, "alice"), "alice");
    names.setFriend(105, "Alice");
    EXPECT_EQ(names.inFriends(102, "alice"), "alice (#102)");
    EXPECT_EQ(names.inFriends(105, "Alice"), "Alice (#105)");
    // A request from outside the lists is compared with everyone known.
    EXPECT_EQ(names.inUniverse(106, "b\u03BFb"), "b\u03BFb (#106)");
    EXPECT_EQ(names.inUniverse(107, "DAVE"), "DAVE (#107)");
    EXPECT_EQ(names.inUniverse(104, "dave"), "dave") << "the same person is not his own look-alike";
    EXPECT_EQ(names.inUniverse(108, "Carol"), "Carol (#108)");
    EXPECT_EQ(names.inUniverse(108, "erin"), "erin");
    // Without a user id: the one known by exactly this name.
    EXPECT_EQ(names.inUniverse(0, "alice"), "alice (#102)");
    EXPECT_EQ(names.inUniverse(0, "frank\u200B"), "frank<U+200B>");
}

TEST(ShownNames, ALongNameIsCutAndKeepsItsNumber)
{
    zk::ShownNames names;
    const std::string name(300, 'a');
    names.enterWorld(3, 0, name);
    const std::string shown = names.inWorld(3, name);
    const std::string end = "\u2026 (#3)";
    EXPECT_LE(shown.size(), zk::ShownNames::kMaxNameBytes + end.size());
    ASSERT_GT(shown.size(), end.size());
    EXPECT_EQ(shown.substr(shown.size() - end.size()), end);
}

} // namespace
