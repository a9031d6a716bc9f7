// The client's own additions to a shown text, told apart from the text.
#include "foundation/names/Badges.h"

#include "foundation/StringUtil.h"

#include <gtest/gtest.h>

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

} // namespace
