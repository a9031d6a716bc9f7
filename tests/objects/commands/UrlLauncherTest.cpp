// The desktop launcher of the "url" command: which addresses it hands on,
// that the address reaches the opener as one argument that no shell reads,
// and why an address was not opened. A small script stands in for xdg-open
// and writes down what it got.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Paths.h"
#include "objects/commands/UrlLauncher.h"
#include "tests/support/WaitLimit.h"

namespace {

using zkobjects::DesktopUrlLauncher;
using zkobjects::isBrowserAddress;
using zkobjects::UrlOpening;

TEST(UrlLauncher, BrowserAddresses)
{
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"http://example.com", true},
        {"https://example.com/a?b=c&d", true},
        {"HTTP://example.com", true},
        {"http://", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"-h", false},
        {"", false},
        {"http://a b", false},
        {"http://a\tb", false},
        {"http://a\nb", false},
        {"http://a\x7f", false},
        {"http:/example.com", false},
        // Bidirectional overrides and isolates: the address would show as
        // another one.
        {"http://example.com/\u202Egpj.exe", false},
        {"https://\u2066evil.example\u2069.good.example", false},
        {"https://example.com/\u65E5\u672C", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isBrowserAddress(c.url), c.allowed) << c.url;
}

class UrlLauncherProcess : public testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("QUELORA_TEST_TMP");
        std::string base = std::string(root ? root : "/tmp") + "/url_launcher_XXXXXX";
        ::mkdir(root ? root : "/tmp", 0755);
        ASSERT_NE(::mkdtemp(base.data()), nullptr);
        dir = base;
        opener = dir + "/opener";
        std::ofstream script(opener);
        // Writes its arguments, one per line, then says it is done.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\ntouch \"$0.done\"\n";
        script.close();
        ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    }

    void TearDown() override
    {
        for (const char* name : {"/opener", "/opener.args", "/opener.done", "/opener.fds", "/ran"})
            ::unlink((dir + name).c_str());
        ::rmdir(dir.c_str());
    }

    bool waitForOpener()
    {
        for (int i = 0; i < 500; ++i) {
            if (::access((opener + ".done").c_str(), F_OK) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string arguments()
    {
        std::ifstream in(opener + ".args");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir;
    std::string opener;
};

TEST_F(UrlLauncherProcess, AddressIsOneArgumentThatNoShellReads)
{
    DesktopUrlLauncher launcher(opener);
    const std::string url = "http://example.com/$(touch${IFS}" + dir + "/ran);`touch${IFS}" + dir + "/ran`|x&y'z\"*";
    ASSERT_TRUE(launcher.open(url).opened);
    ASSERT_TRUE(waitForOpener());
    EXPECT_EQ(arguments(), url + "\n");
    EXPECT_NE(::access((dir + "/ran").c_str(), F_OK), 0) << "a shell ran the address";
}

TEST_F(UrlLauncherProcess, OtherAddressesNeverStartTheOpener)
{
    DesktopUrlLauncher launcher(opener);
    for (const char* url : {"file:///etc/passwd", "-h", "", "javascript:alert(1)", "http://a b"})
        EXPECT_FALSE(launcher.open(url).opened) << url;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(::access((opener + ".done").c_str(), F_OK), 0);
}

// Descriptors of the client's that are not close-on-exec (a pipe, a file,
// one far up) stay behind: the opener, and the browser it may start, get
// the standard ones only.
TEST_F(UrlLauncherProcess, OpenerGetsTheStandardDescriptorsOnly)
{
    const std::string lister = zk::paths::helperProgram("quelora-test-descriptor-lister");
    ASSERT_FALSE(lister.empty());
    ASSERT_EQ(::unlink(opener.c_str()), 0);
    ASSERT_EQ(::symlink(lister.c_str(), opener.c_str()), 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const int file = ::open(lister.c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    constexpr int kFarUp = 900;
    ASSERT_EQ(::dup2(file, kFarUp), kFarUp);

    DesktopUrlLauncher launcher(opener);
    const bool opened = launcher.open("http://example.com/").opened;
    for (int fd : {ends[0], ends[1], file, kFarUp})
        ::close(fd);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(waitForOpener());
    std::ifstream in(opener + ".fds");
    std::vector<int> seen;
    for (int fd = 0; in >> fd;)
        seen.push_back(fd);
    EXPECT_FALSE(seen.empty());
    for (int fd : seen)
        EXPECT_LE(fd, STDERR_FILENO) << "the opener was given descriptor " << fd;
}

// What the launcher reports of openers that ended, as they end (on the
// thread that waited for them).
class EndReports {
public:
    DesktopUrlLauncher::OpenerFailed recorder()
    {
        return [state = state_](const std::string& whyNot) {
            const std::lock_guard<std::mutex> lock(state->mutex);
            state->reports.push_back(whyNot);
            state->changed.notify_all();
        };
    }
    // The next report, once it came ("" if none came in time).
    std::string next()
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (!state_->changed.wait_for(lock, zktest::kWaitLimit, [&] { return state_->read < state_->reports.size(); }))
            return {};
        return state_->reports[state_->read++];
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> reports;
        std::size_t read = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The program search path for a scope.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& path)
    {
        if (const char* old = std::getenv("PATH"))
            old_ = old;
        ::setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath()
    {
        if (old_)
            ::setenv("PATH", old_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    std::optional<std::string> old_;
};

// Each address not opened says why, in the words the log gives: refused
// (another scheme, or not plain), the opener missing or not a program
// (said at once), the opener ending without opening it (said as it ends).
TEST_F(UrlLauncherProcess, EachAddressNotOpenedSaysWhy)
{
    for (const auto& [name, body] :
         {std::pair<const char*, const char*>{"/fails", "exit 3"}, {"/killed", "kill -TERM $$"}}) {
        std::ofstream(dir + name) << "#!/bin/sh\n" << body << "\n";
        ASSERT_EQ(::chmod((dir + name).c_str(), 0755), 0);
    }
    std::ofstream(dir + "/not-a-program") << "#!/bin/sh\n";
    ASSERT_EQ(::chmod((dir + "/not-a-program").c_str(), 0644), 0);
    // No desktop opener on the search path, as on a machine without it.
    ::mkdir((dir + "/empty").c_str(), 0755);
    const ScopedPath noOpener(dir + "/empty");

    const std::string page = "https://example.org/page";
    const std::string turned = "https://example.org/\u202Egpj.exe";
    const struct Row {
        const char* what;
        std::string program;
        std::string url;
        bool opened;
        std::string whyNot; // at once
        std::string ended;  // as the opener ends
    } rows[] = {
        {"another scheme", opener, "file:///etc/passwd", false,
         "Not opened: \"file:///etc/passwd\" is not an http or https address", ""},
        {"no scheme", opener, "-h", false, "Not opened: \"-h\" is not an http or https address", ""},
        {"not plain", opener, turned, false,
         "Not opened: \"" + turned + "\" is not a plain address (it could show as another one than it opens)", ""},
        {"no desktop opener", DesktopUrlLauncher::kDesktopOpener, page, false,
         "Could not open " + page + ": xdg-open was not found (the package xdg-utils installs it)", ""},
        {"no such opener", dir + "/no-such-opener", page, false,
         "Could not open " + page + ": " + dir + "/no-such-opener was not found", ""},
        {"not a program", dir + "/not-a-program", page, false,
         "Could not open " + page + ": " + dir + "/not-a-program could not be started: Permission denied", ""},
        {"opener fails", dir + "/fails", page, true, "",
         "Could not open " + page + ": " + dir + "/fails ended with status 3"},
        {"opener killed", dir + "/killed", page, true, "",
         "Could not open " + page + ": " + dir + "/killed was ended by signal 15 (Terminated)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EndReports reports;
        DesktopUrlLauncher launcher(row.program, reports.recorder());
        const UrlOpening opening = launcher.open(row.url);
        EXPECT_EQ(opening.opened, row.opened);
        EXPECT_EQ(opening.whyNot, row.whyNot);
        if (!row.ended.empty())
            EXPECT_EQ(reports.next(), row.ended);
    }
    for (const char* name : {"/fails", "/killed", "/not-a-program"})
        ::unlink((dir + name).c_str());
    ::rmdir((dir + "/empty").c_str());
}

// The desktop opener's exit statuses in words; an opener that ended well,
// or another program's status, says no more than it knows.
TEST(UrlLauncher, OpenerEndsInWords)
{
    const std::string page = "https://example.org/";
    const struct {
        std::string program;
        int status;
        std::string text;
    } rows[] = {
        {"xdg-open", W_EXITCODE(0, 0), ""},
        {"xdg-open", W_EXITCODE(1, 0),
         "Could not open " + page + ": xdg-open ended with status 1 (it did not understand its command line)"},
        {"xdg-open", W_EXITCODE(2, 0),
         "Could not open " + page + ": xdg-open ended with status 2 (it found nothing at the address)"},
        {"xdg-open", W_EXITCODE(3, 0),
         "Could not open " + page +
             ": xdg-open ended with status 3 (a program it needs, such as a web browser, was not found)"},
        {"xdg-open", W_EXITCODE(4, 0), "Could not open " + page + ": xdg-open ended with status 4 (opening failed)"},
        {"xdg-open", W_EXITCODE(5, 0), "Could not open " + page + ": xdg-open ended with status 5"},
        {"/opt/opener", W_EXITCODE(3, 0), "Could not open " + page + ": /opt/opener ended with status 3"},
        {"/opt/opener", W_EXITCODE(0, SIGKILL),
         "Could not open " + page + ": /opt/opener was ended by signal 9 (Killed)"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DesktopUrlLauncher::endedText(row.program, page, row.status), row.text) << row.status;
}

} // namespace
