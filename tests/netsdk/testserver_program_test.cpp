// The parts of the quelora-testserver program: its command line (every
// number checked whole and in range, a value after its option or its '=')
// the watches that stop it (with the session that started it, or at a stop
// signal), and the demo's folder that goes with the run.
#include "tests/support/WaitLimit.h"
#include "tools/testserver/CommandLine.h"
#include "tools/testserver/DemoFolder.h"
#include "tools/testserver/ProcessWatch.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace quelora::testserver::test {
namespace {

// Splits on any run of blanks, so the trailing blank of a prefix gives no empty word and an empty
// line gives no words at all, which is how the row without arguments is made. An argument that
// holds a blank cannot be written this way.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

TEST(TestServerCommandLine, NumbersAreWholeAndInRangeAndEveryFaultIsNamed)
{
    using Outcome = CommandLine::Outcome;
    // The blank at the end matters: the rows append their option directly to this text, and
    // without it the option would become part of the key's file name.
    constexpr const char* kIdentity = "--cert c.pem --key k.pem ";
    // One command line and what parsing it must give. The defaults are the values a run has when
    // the option is absent, so a row states just what its options change. Port 0 here stands for
    // no port given, while "--port 0" on the line itself is refused.
    struct Row {
        std::string arguments;
        Outcome outcome;
        const char* error; // a part of the message (wrong lines)
        uint16_t port = 0;
        long long idle = CommandLine::kDefaultIdleSeconds;
        long long lifetime = CommandLine::kDefaultLifetimeSeconds;
        pid_t stopWith = 0;
    };
    // The longest time accepted and the first one refused both come from the constant, so the two
    // rows stay on either side of the limit when it is changed.
    const std::string year = std::to_string(CommandLine::kMaxSeconds);
    const std::string pastYear = std::to_string(CommandLine::kMaxSeconds + 1);
    // The fields are positional: a row that sets a late one has to spell out those before it. The
    // row for "--stop-with 4321" therefore repeats 600 and 3600, which must be changed together
    // with the default idle time and lifetime. The very long numbers check that a value too big
    // for the integer type is refused rather than wrapped, and 3000000000 lies above the largest
    // 32-bit process id.
    const Row rows[] = {
        {kIdentity, Outcome::Run, ""},
        {"--demo", Outcome::Run, ""},
        {"--help", Outcome::Help, ""},
        {"-h", Outcome::Help, ""},
        {std::string(kIdentity) + "--help", Outcome::Help, ""},
        {std::string(kIdentity) + "--port 1", Outcome::Run, "", 1},
        {std::string(kIdentity) + "--port 65535", Outcome::Run, "", 65535},
        {std::string(kIdentity) + "--port 70000", Outcome::Wrong,
         "--port takes a number from 1 to 65535, not \"70000\""},
        {std::string(kIdentity) + "--port 65536", Outcome::Wrong, "\"65536\""},
        {std::string(kIdentity) + "--port -5", Outcome::Wrong, "\"-5\""},
        {std::string(kIdentity) + "--port +80", Outcome::Wrong, "\"+80\""},
        {std::string(kIdentity) + "--port 0", Outcome::Wrong, "\"0\""},
        {std::string(kIdentity) + "--port abc", Outcome::Wrong, "\"abc\""},
        {std::string(kIdentity) + "--port 80x", Outcome::Wrong, "\"80x\""},
        {std::string(kIdentity) + "--port 99999999999999999999999", Outcome::Wrong, "--port"},
        {std::string(kIdentity) + "--idle 0 --lifetime 0", Outcome::Run, "", 0, 0, 0},
        {std::string(kIdentity) + "--idle 5 --lifetime " + year, Outcome::Run, "", 0, 5, CommandLine::kMaxSeconds},
        {std::string(kIdentity) + "--idle abc", Outcome::Wrong, "--idle takes a number of seconds from 0 (no limit)"},
        {std::string(kIdentity) + "--idle -1", Outcome::Wrong, "\"-1\""},
        {std::string(kIdentity) + "--lifetime " + pastYear, Outcome::Wrong, "--lifetime"},
        {std::string(kIdentity) + "--lifetime 1.5", Outcome::Wrong, "\"1.5\""},
        {std::string(kIdentity) + "--lifetime 99999999999999999999999", Outcome::Wrong, "--lifetime"},
        {std::string(kIdentity) + "--stop-with 4321", Outcome::Run, "", 0, 600, 3600, 4321},
        {std::string(kIdentity) + "--stop-with 0", Outcome::Wrong, "--stop-with takes a process id"},
        {std::string(kIdentity) + "--stop-with 3000000000", Outcome::Wrong, "--stop-with"},
        {std::string(kIdentity) + "--port", Outcome::Wrong, "--port needs a value"},
        {std::string(kIdentity) + "--bogus", Outcome::Wrong, "unknown option --bogus"},
        {"", Outcome::Wrong, "--cert and --key are needed"},
        {"--cert c.pem", Outcome::Wrong, "--cert and --key go together"},
        {"--demo --key k.pem", Outcome::Wrong, "--cert and --key go together"},
        {std::string(kIdentity) + "--world-cert w.pem", Outcome::Wrong, "--world-cert and --world-key go together"},
        // A value also comes after '=', as GNU programs take it.
        {std::string(kIdentity) + "--port=57000 --idle=5 --lifetime=0 --stop-with=4321", Outcome::Run, "", 57000, 5, 0,
         4321},
        {"--cert=c.pem --key=k.pem", Outcome::Run, ""},
        {std::string(kIdentity) + "--port=70000", Outcome::Wrong,
         "--port takes a number from 1 to 65535, not \"70000\""},
        {std::string(kIdentity) + "--idle=", Outcome::Wrong, "--idle needs a value, not an empty one"},
        // No option takes an empty value.
        {"--cert= --key=k.pem", Outcome::Wrong, "--cert needs a value, not an empty one"},
        {std::string(kIdentity) + "--fixture=", Outcome::Wrong, "--fixture needs a value, not an empty one"},
        {"--demo --demo-dir=", Outcome::Wrong, "--demo-dir needs a value, not an empty one"},
        {std::string(kIdentity) + "--bogus=1", Outcome::Wrong, "unknown option --bogus"},
        {"--demo=yes", Outcome::Wrong, "--demo takes no value, not \"yes\""},
        {std::string(kIdentity) + "--log=1", Outcome::Wrong, "--log takes no value"},
        {"--help=1", Outcome::Wrong, "--help takes no value"},
    };
    for (const Row& row : rows) {
        const CommandLine line = CommandLine::parse(words(row.arguments));
        EXPECT_EQ(line.outcome, row.outcome) << row.arguments;
        // For a wrong line just the outcome and the message count. The other fields are not looked
        // at, so nothing here fixes what parsing leaves in them after a fault.
        if (row.outcome == Outcome::Wrong) {
            EXPECT_NE(line.error.find(row.error), std::string::npos) << row.arguments << ": " << line.error;
            continue;
        }
        EXPECT_EQ(line.error, "") << row.arguments;
        // A help line must carry no error, but its port and times are not checked, since no server
        // is started from it.
        if (row.outcome != Outcome::Run)
            continue;
        EXPECT_EQ(line.port, row.port) << row.arguments;
        EXPECT_EQ(line.idle.count(), row.idle) << row.arguments;
        EXPECT_EQ(line.lifetime.count(), row.lifetime) << row.arguments;
        EXPECT_EQ(line.stopWith, row.stopWith) << row.arguments;
    }

    // Each option that takes a text is given a value of its own, so two options stored in each
    // other's field would show. The same set is then repeated with '=' to hold both spellings to
    // one result.
    const CommandLine full = CommandLine::parse(
        words("--fixture f --cert c --key k --world-cert wc --world-key wk --demo-dir d --log"));
    EXPECT_EQ(full.fixture, "f");
    EXPECT_EQ(full.cert, "c");
    EXPECT_EQ(full.key, "k");
    EXPECT_EQ(full.worldCert, "wc");
    EXPECT_EQ(full.worldKey, "wk");
    EXPECT_EQ(full.demoDir, "d");
    EXPECT_TRUE(full.log);
    // Giving "--demo-dir" alone must not switch the demo on, although the two names begin alike.
    EXPECT_FALSE(full.demo);
    const CommandLine joined = CommandLine::parse(
        words("--fixture=f --cert=c --key=k --world-cert=wc --world-key=wk --demo-dir=d --demo"));
    EXPECT_EQ(joined.fixture, "f");
    EXPECT_EQ(joined.cert, "c");
    EXPECT_EQ(joined.key, "k");
    EXPECT_EQ(joined.worldCert, "wc");
    EXPECT_EQ(joined.worldKey, "wk");
    EXPECT_EQ(joined.demoDir, "d");
    EXPECT_TRUE(joined.demo);
}

TEST(TestServerCommandLine, UsageNamesEveryOption)
{
    const std::string usage = CommandLine::usage(57080);
    // The last entry is no option but the port handed to usage() above, which has to appear in the
    // text as well.
    for (const char* option : {"--cert", "--key", "--world-cert", "--world-key", "--fixture", "--port", "--idle",
                               "--lifetime", "--stop-with", "--log", "--demo", "--demo-dir", "--help", "57080"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

// A child process that lives until the pipe it reads is closed.
class Child {
public:
    // The parent keeps the writing end and the child the reading one. No byte is ever written, so
    // the child's read can return just when the last writing end is closed, which end() does or
    // the system does when the test process dies.
    Child()
    {
        if (pipe(ends_.data()) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // Without this the child would hold a writing end of its own pipe, and its read would
            // never see the end of the stream.
            close(ends_[1]);
            char byte = 0;
            [[maybe_unused]] const ssize_t read = ::read(ends_[0], &byte, 1);
            // Leaves without running exit handlers or flushing the stream buffers copied from the
            // parent, which would otherwise print the test output twice.
            _exit(0);
        }
        close(ends_[0]);
    }
    // The pipe is closed before the wait, or waitpid would block on a child that still reads.
    // Until this wait an ended child stays a zombie, so its process id cannot pass to another
    // process while a watch refers to it.
    ~Child()
    {
        end();
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    // May be called again, as the destructor does after a test has called it: the -1 marks the end
    // as closed and keeps a reused descriptor number from being closed by mistake.
    void end()
    {
        if (ends_[1] >= 0)
            close(ends_[1]);
        ends_[1] = -1;
    }

private:
    std::array<int, 2> ends_{-1, -1};
    pid_t pid_ = -1;
};

TEST(TestServerProcessWatch, CallsBackOnceWhenTheProcessEnds)
{
    Child child;
    ASSERT_GT(child.pid(), 0);
    std::promise<void> ended;
    int calls = 0;
    {
        // The count goes up before the promise is kept, so it is already 1 when the wait below
        // returns. It is compared after the watch is gone, when a second call can no longer come.
        ProcessWatch watch(child.pid(), [&] {
            ++calls;
            ended.set_value();
        });
        child.end();
        EXPECT_EQ(ended.get_future().wait_for(zktest::kWaitLimit), std::future_status::ready);
    }
    EXPECT_EQ(calls, 1);
}

TEST(TestServerProcessWatch, EndsQuietlyWhileTheProcessLivesAndRefusesNoProcess)
{
    Child child;
    bool called = false;
    {
        ProcessWatch watch(child.pid(), [&] { called = true; });
    }
    // Checked after the watch's block but with the child still running, so a call made while the
    // watch is being taken down would be noticed too.
    EXPECT_FALSE(called);
    // Beyond the largest process id the system hands out.
    EXPECT_THROW(ProcessWatch(INT_MAX, [] {}), std::runtime_error);
    // The form without a callback must refuse in its constructor as well, not first when start()
    // is called.
    EXPECT_THROW(ProcessWatch{INT_MAX}, std::runtime_error);
}

// A program holds the process before it makes anything and watches it once
// it runs: a process that ended in between is seen at once.
TEST(TestServerProcessWatch, AProcessHeldBeforeTheWatchStartsIsSeenToHaveEnded)
{
    Child child;
    ProcessWatch watch(child.pid());
    // The child is told to end between the two steps, holding and starting. Its id remains taken,
    // because Child collects it in its destructor, after the watch declared later has gone.
    child.end();
    std::promise<void> ended;
    watch.start([&] { ended.set_value(); });
    EXPECT_EQ(ended.get_future().wait_for(zktest::kWaitLimit), std::future_status::ready);
}

// The demo's own folder, with its throw-away keys, goes with the run; a
// folder the user named is never removed.
TEST(TestServerDemoFolder, ANewFolderGoesAndANamedOneStays)
{
    namespace fs = std::filesystem;
    const char* testTmp = std::getenv("QUELORA_TEST_TMP");
    // The process id in the name keeps test programs that run side by side out of each other's
    // folder. An empty variable counts as unset, and the fallback is /tmp.
    const fs::path root = fs::path(testTmp && *testTmp ? testTmp : "/tmp") /
                          ("demo-folder-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const char* before = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer that getenv gave. The optional
    // keeps an unset variable apart from an empty one, so that the end of the test can restore
    // either exactly.
    const std::optional<std::string> tmpdir = before ? std::optional<std::string>(before) : std::nullopt;
    setenv("TMPDIR", root.c_str(), 1);
    const auto folders = [&] { return std::distance(fs::directory_iterator(root), fs::directory_iterator()); };
    std::string made;
    {
        DemoFolder folder("");
        made = folder.path();
        EXPECT_EQ(fs::path(made).parent_path(), root);
        EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << "only this user enters";
        // A file inside makes sure that a folder with content is removed, not just an empty one.
        std::ofstream(made + "/file") << "x";
    }
    EXPECT_FALSE(fs::exists(made)) << made;
    EXPECT_EQ(folders(), 0);
    const fs::path named = root / "named";
    fs::create_directory(named);
    {
        DemoFolder folder(named.string());
        EXPECT_EQ(folder.path(), named.string());
    }
    EXPECT_TRUE(fs::exists(named));
    // The checks above are of the kind that lets the test go on, so this is reached after a failed
    // one too, and later tests in the process get their own TMPDIR back.
    if (tmpdir)
        setenv("TMPDIR", tmpdir->c_str(), 1);
    else
        unsetenv("TMPDIR");
    fs::remove_all(root);
}

} // namespace
} // namespace quelora::testserver::test
