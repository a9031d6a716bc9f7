// The program's command line: options over the environment, help apart from
// a wrong line, and every fault named.
#include "frontend/gtk/CommandLine.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace zkfrontend {
namespace {

using Outcome = CommandLine::Outcome;
using Variables = std::map<std::string, std::string>;

CommandLine parse(const std::string& arguments, const Variables& variables = {})
{
    std::istringstream in(arguments);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return CommandLine::parse(words, [&variables](const char* name) {
        const auto found = variables.find(name);
        return found == variables.end() ? std::string() : found->second;
    });
}

TEST(CommandLine, HelpIsNoFaultAndEveryWrongLineSaysWhy)
{
    struct Row {
        const char* arguments;
        Outcome outcome;
        const char* error; // a part of the message (wrong lines)
        Variables variables = {};
    };
    const Row rows[] = {
        {"", Outcome::Run, ""},
        {"--help", Outcome::Help, ""},
        {"-h", Outcome::Help, ""},
        {"--host h --help", Outcome::Help, ""},
        {"--startup-check", Outcome::Run, ""},
        {"--port 57000", Outcome::Run, ""},
        {"--bogus", Outcome::Wrong, "unknown option --bogus"},
        {"--host", Outcome::Wrong, "--host needs a value"},
        {"--ca", Outcome::Wrong, "--ca needs a value"},
        {"--port 0", Outcome::Wrong, "--port takes a number from 1 to 65535, not \"0\""},
        {"--port 70000", Outcome::Wrong, "\"70000\""},
        {"--port -5", Outcome::Wrong, "\"-5\""},
        {"--port abc", Outcome::Wrong, "\"abc\""},
        {"", Outcome::Wrong, "QUELORA_PORT takes a number from 1 to 65535, not \"x\"", {{"QUELORA_PORT", "x"}}},
        {"--port 80", Outcome::Run, "", {{"QUELORA_PORT", "x"}}},
        // A value also comes after '=', as GNU programs take it.
        {"--port=57000", Outcome::Run, ""},
        {"--port=0", Outcome::Wrong, "--port takes a number from 1 to 65535, not \"0\""},
        {"--port=", Outcome::Wrong, "--port needs a value, not an empty one"},
        // No option takes an empty value.
        {"--host=", Outcome::Wrong, "--host needs a value, not an empty one"},
        {"--host= --port 80", Outcome::Wrong, "--host needs a value, not an empty one"},
        {"--user=", Outcome::Wrong, "--user needs a value, not an empty one"},
        {"--ca=", Outcome::Wrong, "--ca needs a value, not an empty one"},
        {"--universe-ca=", Outcome::Wrong, "--universe-ca needs a value, not an empty one"},
        {"--world-ca=", Outcome::Wrong, "--world-ca needs a value, not an empty one"},
        {"--bogus=1", Outcome::Wrong, "unknown option --bogus"},
        {"--startup-check=yes", Outcome::Wrong, "--startup-check takes no value, not \"yes\""},
        {"--help=1", Outcome::Wrong, "--help takes no value"},
    };
    for (const Row& row : rows) {
        const CommandLine line = parse(row.arguments, row.variables);
        EXPECT_EQ(line.outcome, row.outcome) << row.arguments;
        if (row.outcome == Outcome::Wrong)
            EXPECT_NE(line.error.find(row.error), std::string::npos) << row.arguments << ": " << line.error;
        else
            EXPECT_EQ(line.error, "") << row.arguments;
    }
}

TEST(CommandLine, OptionsWinOverTheEnvironment)
{
    const Variables environment = {{"QUELORA_HOST", "env-host"},
                                   {"QUELORA_PORT", "1234"},
                                   {"QUELORA_USER", "env-user"},
                                   {"QUELORA_CA_FILE", "env-ca.pem"}};
    const CommandLine fromEnvironment = parse("", environment);
    EXPECT_EQ(fromEnvironment.host, "env-host");
    EXPECT_EQ(fromEnvironment.port, 1234);
    EXPECT_EQ(fromEnvironment.user, "env-user");
    EXPECT_EQ(fromEnvironment.universeCaFile, "env-ca.pem");
    EXPECT_EQ(fromEnvironment.worldCaFile, "env-ca.pem");
    EXPECT_FALSE(fromEnvironment.startupCheck);

    const CommandLine given = parse("--host h --port 57000 --user u --ca both.pem --world-ca w.pem --startup-check",
                                    environment);
    EXPECT_EQ(given.host, "h");
    EXPECT_EQ(given.port, 57000);
    EXPECT_EQ(given.user, "u");
    EXPECT_EQ(given.universeCaFile, "both.pem");
    EXPECT_EQ(given.worldCaFile, "w.pem");
    EXPECT_TRUE(given.startupCheck);
    // The same options with their values after '='.
    const CommandLine joined = parse("--host=h --port=57000 --user=u --ca=both.pem --world-ca=w.pem --startup-check",
                                     environment);
    EXPECT_EQ(joined.host, "h");
    EXPECT_EQ(joined.port, 57000);
    EXPECT_EQ(joined.user, "u");
    EXPECT_EQ(joined.universeCaFile, "both.pem");
    EXPECT_EQ(joined.worldCaFile, "w.pem");
    EXPECT_TRUE(joined.startupCheck);

    const CommandLine universeOnly = parse("--universe-ca=u.pem");
    EXPECT_EQ(universeOnly.universeCaFile, "u.pem");
    EXPECT_EQ(universeOnly.worldCaFile, "");
    EXPECT_EQ(universeOnly.port, 0);
}

TEST(CommandLine, UsageNamesEveryOption)
{
    const std::string usage = CommandLine::usage();
    for (const char* option :
         {"--host", "--port", "--ca", "--universe-ca", "--world-ca", "--user", "--startup-check", "--help"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

} // namespace
} // namespace zkfrontend
