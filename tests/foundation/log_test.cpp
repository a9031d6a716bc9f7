// The program's log: level names and the environment's value, lines below
// the threshold left out, one whole line per call also from many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Log.h"

namespace {

using zk::log::Level;

TEST(Log, LevelNamesAndTheEnvironmentsValue)
{
    struct Row {
        const char* text;
        std::optional<Level> parsed;
        Level fromEnvironment;
    };
    const Row rows[] = {
        {"debug", Level::Debug, Level::Debug},       {"DEBUG", Level::Debug, Level::Debug},
        {"Info", Level::Info, Level::Info},          {"warning", Level::Warning, Level::Warning},
        {"error", Level::Error, Level::Error},       {"", std::nullopt, Level::Warning},
        {"warn", std::nullopt, Level::Warning},      {"debugx", std::nullopt, Level::Warning},
        {" debug", std::nullopt, Level::Warning},    {"3", std::nullopt, Level::Warning},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(zk::log::parseLevel(row.text), row.parsed) << row.text;
        testing::internal::CaptureStderr();
        EXPECT_EQ(zk::log::levelFromEnvironment(row.text), row.fromEnvironment) << row.text;
        const std::string said = testing::internal::GetCapturedStderr();
        // A value that names no level is said, once; an empty one is as unset.
        EXPECT_EQ(said.empty(), row.parsed.has_value() || !*row.text) << row.text << ": " << said;
        EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    EXPECT_EQ(zk::log::levelFromEnvironment(nullptr), zk::log::kDefaultLevel);
    EXPECT_EQ(zk::log::kDefaultLevel, Level::Warning);
}

TEST(Log, LinesBelowTheThresholdAreLeftOut)
{
    struct Row {
        Level threshold;
        const char* expected;
    };
    const Row rows[] = {
        {Level::Debug, "d 1\ni two\nw\ne\n"},
        {Level::Info, "i two\nw\ne\n"},
        {Level::Warning, "w\ne\n"},
        {Level::Error, "e\n"},
    };
    for (const Row& row : rows) {
        const zk::log::ScopedThreshold scoped(row.threshold);
        int evaluated = 0;
        testing::internal::CaptureStderr();
        LOG_DEBUG("d %d", ++evaluated);
        LOG_INFO("i %s", "two");
        LOG_WARNING("w\n"); // its own newline is not doubled
        LOG_ERROR("e");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.expected);
        // The arguments of a line left out are not worked out.
        EXPECT_EQ(evaluated, row.threshold == Level::Debug ? 1 : 0);
    }
}

TEST(Log, AnOverlongLineIsCutToOneLine)
{
    const zk::log::ScopedThreshold scoped(Level::Debug);
    const std::string longText(100000, 'x');
    testing::internal::CaptureStderr();
    LOG_ERROR("%s", longText.c_str());
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out.empty());
    EXPECT_LT(out.size(), longText.size());
    EXPECT_EQ(out.find('\n'), out.size() - 1);
}

TEST(Log, LinesFromManyThreadsStayWhole)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    const zk::log::ScopedThreshold scoped(Level::Debug);
    const std::string payload(300, 'p');
    testing::internal::CaptureStderr();
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &payload] {
                for (int i = 0; i < kLines; ++i)
                    LOG_DEBUG("thread %d line %d %s", t, i, payload.c_str());
            });
    }
    std::istringstream out(testing::internal::GetCapturedStderr());
    std::vector<int> next(kThreads, 0);
    std::string line;
    int count = 0;
    while (std::getline(out, line)) {
        int thread = -1;
        int index = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &thread, &index), 2) << line;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
        EXPECT_EQ(index, next[thread]++) << line;
        EXPECT_EQ(line.substr(line.size() - payload.size()), payload) << line;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

} // namespace
