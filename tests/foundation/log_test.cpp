// The program's log: level names and the environment's value, lines below
// the threshold left out, one whole line per call also from many threads,
// whatever a stranger's text in it holds (controls escaped); its output
// streams, one log line per line written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Log.h"
#include "foundation/LogStream.h"

namespace {

using zk::log::Level;

// The same text goes through both functions: parseLevel gives nullopt for what is no level name,
// levelFromEnvironment falls back to Warning. Case does not matter but the whole text must match,
// so "DEBUG" is a level while "warn", "debugx" and " debug" are not.
TEST(Log, LevelNamesAndTheEnvironmentsValue)
{
    struct Row {
        const char* text;
        std::optional<Level> parsed;
        Level fromEnvironment;
    };
    const Row rows[] = {
        {"debug", Level::Debug, Level::Debug},    {"DEBUG", Level::Debug, Level::Debug},
        {"Info", Level::Info, Level::Info},       {"warning", Level::Warning, Level::Warning},
        {"error", Level::Error, Level::Error},    {"", std::nullopt, Level::Warning},
        {"warn", std::nullopt, Level::Warning},   {"debugx", std::nullopt, Level::Warning},
        {" debug", std::nullopt, Level::Warning}, {"3", std::nullopt, Level::Warning},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(zk::log::parseLevel(row.text), row.parsed) << row.text;
        // Capturing starts after parseLevel has run, so said holds only what levelFromEnvironment
        // itself writes.
        testing::internal::CaptureStderr();
        EXPECT_EQ(zk::log::levelFromEnvironment(row.text), row.fromEnvironment) << row.text;
        const std::string said = testing::internal::GetCapturedStderr();
        // A value that names no level is said, once; an empty one is as unset.
        EXPECT_EQ(said.empty(), row.parsed.has_value() || !*row.text) << row.text << ": " << said;
        EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    // An unset variable comes from getenv as a null pointer, which has to give the default without
    // being read as text.
    EXPECT_EQ(zk::log::levelFromEnvironment(nullptr), zk::log::kDefaultLevel);
    // The fallback rows above spell out Level::Warning, so a change of the default has to change
    // them too.
    EXPECT_EQ(zk::log::kDefaultLevel, Level::Warning);
}

// Each row logs the same four lines. A line at the threshold itself is still written: with Info,
// "i two" stays and only "d 1" goes.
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
        // The macro has to test the level before it touches its arguments; an ordinary function
        // call would count up even for a line left out. The "d 1" in the first row also shows that
        // a written argument is evaluated just once.
        LOG_DEBUG("d %d", ++evaluated);
        LOG_INFO("i %s", "two");
        LOG_WARNING("w\n"); // its own newline is not doubled
        LOG_ERROR("e");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.expected);
        // The arguments of a line left out are not worked out.
        EXPECT_EQ(evaluated, row.threshold == Level::Debug ? 1 : 0);
    }
}

// Text from strangers (a decoder's error, file, world and user names, chat)
// reaches the terminal: nothing of it may act there or start a line.
TEST(Log, ControlsAndInvalidBytesAreWrittenEscaped)
{
    using namespace std::string_literals;
    // The text is a std::string because one row holds a NUL, at which a plain C string would end.
    struct Row {
        const char* what;
        std::string text;
        std::string written;
    };
    const Row rows[] = {
        {"plain ASCII", "Texture Error: a / b", "Texture Error: a / b"},
        // A stranger's text that reads like the log's escapes stays apart
        // from them.
        {"a backslash", "a \\ b", "a \\\\ b"},
        {"escapes typed out", "\\x1b[31m \\u202e \\n", "\\\\x1b[31m \\\\u202e \\\\n"},
        {"a Windows path", "C:\\Users\\x\\a.bmp", "C:\\\\Users\\\\x\\\\a.bmp"},
        {"a backslash beside an escape", "\\\x1b\\", "\\\\\\x1b\\\\"},
        {"an escape sequence", "\x1b[31mred\x1b[0m \x1b]0;title\x07", "\\x1b[31mred\\x1b[0m \\x1b]0;title\\x07"},
        {"line breaks and a tab", "one\ntwo\r\nthree\tfour", "one\\ntwo\\r\\nthree\\tfour"},
        {"NUL, backspace and DEL", "a\0b\bc\x7f"s, "a\\x00b\\x08c\\x7f"},
        {"C1 controls", "\u009b31m \u0085 \u009d0;x \u0090", "\\u009b31m \\u0085 \\u009d0;x \\u0090"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        {"bidirectional controls and marks", "\u202Egpj.exe \u2066x\u2069 \u200F \u061C",
         "\\u202egpj.exe \\u2066x\\u2069 \\u200f \\u061c"},
        {"format characters", "alice\u200B \uFEFF \U000E0041", "alice\\u200b \\ufeff \\U000e0041"},
        {"a byte that is no UTF-8 (an 8-bit CSI)",
         "\x9b"
         "31m",
         "\\x9b31m"},
        {"UTF-8 cut short", "a\xe2\x80", "a\\xe2\\x80"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"an encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"letters of other scripts and emoji stay", "\u00E9 \u65E5\u672C \u0627\u0644 \U0001F44B \u00A0",
         "\u00E9 \u65E5\u672C \u0627\u0644 \U0001F44B \u00A0"},
    };
    const zk::log::ScopedThreshold scoped(Level::Debug);
    for (const Row& row : rows) {
        EXPECT_EQ(zk::log::escaped(row.text), row.written) << row.what;
        // Written as one line, its own newline the line's end (printf's
        // "%s" ends at a NUL).
        const std::string cString = row.text.substr(0, row.text.find('\0'));
        // Only the row with the NUL differs here: its cString is just "a", so the expected line is
        // worked out anew instead of taken from the table.
        const std::string line = cString == row.text ? row.written : zk::log::escaped(cString);
        testing::internal::CaptureStderr();
        LOG_WARNING("%s", cString.c_str());
        // Here the text sits inside the line and the format brings the newline; the call before
        // has the text alone and no newline. Both must end in exactly one line feed, while those
        // within the text stay escaped.
        LOG_ERROR("[%s]\n", cString.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line + "\n[" + line + "]\n") << row.what;
    }
    // The environment's value is the user's own, but a terminal takes it
    // the same way.
    testing::internal::CaptureStderr();
    // The result does not matter here, only the complaint about the unknown value, which quotes
    // it.
    zk::log::levelFromEnvironment("\x1b[2J");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
    // Together with the check above: the escape byte is replaced by its written form, not just
    // dropped.
    EXPECT_NE(said.find("\\x1b[2J"), std::string::npos) << said;
}

TEST(Log, AnOverlongLineIsCutToOneLine)
{
    const zk::log::ScopedThreshold scoped(Level::Debug);
    const std::string longText(100000, 'x');
    testing::internal::CaptureStderr();
    LOG_ERROR("%s", longText.c_str());
    const std::string out = testing::internal::GetCapturedStderr();
    // This must stop the test on empty output: size() - 1 would wrap round to the value of npos,
    // and the last check would pass although nothing was written.
    ASSERT_FALSE(out.empty());
    EXPECT_LT(out.size(), longText.size());
    // The first line feed is also the last character, so there is exactly one. Where the cut falls
    // is left open.
    EXPECT_EQ(out.find('\n'), out.size() - 1);
}

TEST(Log, LinesFromManyThreadsStayWhole)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    const zk::log::ScopedThreshold scoped(Level::Debug);
    // The payload closes each line, so a line torn or mixed with another thread's shows at its
    // end.
    const std::string payload(300, 'p');
    testing::internal::CaptureStderr();
    {
        // The threads join when this block ends, before the captured text is read; otherwise late
        // lines would be missing from it.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &payload] {
                for (int i = 0; i < kLines; ++i)
                    LOG_DEBUG("thread %d line %d %s", t, i, payload.c_str());
            });
    }
    std::istringstream out(testing::internal::GetCapturedStderr());
    // For each thread, the line number expected next. Lines of different threads may come in any
    // order, those of one thread only in the order written.
    std::vector<int> next(kThreads, 0);
    std::string line;
    int count = 0;
    while (std::getline(out, line)) {
        int thread = -1;
        int index = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &thread, &index), 2) << line;
        // Must come before the number is used as an index into next.
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
        EXPECT_EQ(index, next[thread]++) << line;
        EXPECT_EQ(line.substr(line.size() - payload.size()), payload) << line;
        ++count;
    }
    // The order check alone would not notice a thread whose last lines are missing; the total of
    // 800 does.
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogStream, EachLineWrittenIsOneLogLine)
{
    const zk::log::ScopedThreshold scoped(Level::Debug);
    struct Row {
        const char* what;
        std::function<void(std::ostream&)> write;
        const char* expected;
    };
    // A line feed or a flush ends a line, but neither writes an empty one. So endl, which is both,
    // gives one line and not two, and "\n\nc\n" followed by endl gives only "c".
    const Row rows[] = {
        {"ended by a line feed", [](std::ostream& out) { out << "Invalid MD5 version\n"; }, "Invalid MD5 version\n"},
        {"ended by endl, in pieces",
         [](std::ostream& out) { out << "vertex index " << 7 << " out of range" << std::endl; },
         "vertex index 7 out of range\n"},
        {"ended by a flush alone", [](std::ostream& out) { out << "numtris less than 0" << std::flush; },
         "numtris less than 0\n"},
        {"two lines in one write", [](std::ostream& out) { out << "a\nb\n"; }, "a\nb\n"},
        {"empty lines left out", [](std::ostream& out) { out << "\n\nc\n"
                                                             << std::endl; }, "c\n"},
        {"a line left open is written when the stream goes", [](std::ostream& out) { out << "open"; }, "open\n"},
    };
    for (const Row& row : rows) {
        testing::internal::CaptureStderr();
        {
            // The stream has to be gone before the output is read, since the row with "open" is
            // written only by its destruction.
            zk::log::LogStream out(Level::Warning);
            row.write(out);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.expected) << row.what;
    }
}

TEST(LogStream, KeepsItsLevel)
{
    const zk::log::ScopedThreshold scoped(Level::Warning);
    testing::internal::CaptureStderr();
    // Each stream carries the level it was asked for, and the threshold applies to it as to the
    // macros, so this line is left out.
    zk::log::stream(Level::Info) << "info" << std::endl;
    zk::log::stream(Level::Warning) << "warning" << std::endl;
    zk::log::stream(Level::Error) << "error" << std::endl;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning\nerror\n");
}

// Unlike an overlong LOG_ERROR line, which is cut, text sent to a stream is split over several
// lines and kept whole.
TEST(LogStream, ALineThatNeverEndsIsWrittenInParts)
{
    const zk::log::ScopedThreshold scoped(Level::Debug);
    const std::string text(10000, 'x');
    testing::internal::CaptureStderr();
    {
        zk::log::LogStream out(Level::Error);
        out << text;
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_GT(std::count(said.begin(), said.end(), '\n'), 1);
    // Only the x's are counted, so the line feeds added by splitting do not disturb the check that
    // no character was lost or written twice.
    EXPECT_EQ(static_cast<std::size_t>(std::count(said.begin(), said.end(), 'x')), text.size());
}

TEST(LogStream, ThreadsWritingPiecesKeepTheirLinesWhole)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    const zk::log::ScopedThreshold scoped(Level::Debug);
    testing::internal::CaptureStderr();
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                // Each thread asks for the stream itself. A line is made of five insertions,
                // between which other threads may run, so the pieces must be gathered per thread
                // until endl.
                std::ostream& out = zk::log::stream(Level::Debug);
                for (int i = 0; i < kLines; ++i)
                    out << "thread " << t << " line " << i << std::endl;
            });
    }
    std::istringstream said(testing::internal::GetCapturedStderr());
    std::vector<int> next(kThreads, 0);
    std::string line;
    while (std::getline(said, line)) {
        int thread = -1;
        int index = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &thread, &index), 2) << line;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
        EXPECT_EQ(index, next[thread]++) << line;
    }
    // Each counter ends at 200 only if all lines of its thread came out, in order.
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

} // namespace
