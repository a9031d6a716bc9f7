// The client's own additions to a shown text, told apart from the text.
#include "foundation/names/Badges.h"

#include "foundation/names/ChatSenders.h"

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
        {"a console line", zk::consoleSender("guest", std::nullopt), "'guest '[(console)]", "guest (console)"},
        {"a console line from someone present", zk::consoleSender("guest", "visitor. " + zk::badge("(#7)")),
         "'guest '[(console)]' '[from]' visitor. '[(#7)]", "guest (console) from visitor. (#7)"},
        {"a console line without a name", zk::consoleSender("", std::nullopt), "[(console)]", "(console)"},
        {"a console line without a name from someone present", zk::consoleSender("", "visitor."),
         "[(console)]' '[from]' visitor.'", "(console) from visitor."},
        {"a console line that spells the tag", zk::consoleSender("guest (console) from alice", std::nullopt),
         "'guest (console) from alice '[(console)]", "guest (console) from alice (console)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(described(row.sender), row.runs) << row.what;
        EXPECT_EQ(zk::plainShown(row.sender), row.plain) << row.what;
    }
}

} // namespace
