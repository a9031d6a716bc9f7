// The desktop launcher of the "url" command: which addresses it hands on,
// and that the address reaches the opener as one argument that no shell
// reads. A small script stands in for xdg-open and writes down what it got.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Paths.h"
#include "objects/commands/UrlLauncher.h"

namespace {

using zkobjects::DesktopUrlLauncher;
using zkobjects::isBrowserAddress;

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
    ASSERT_TRUE(launcher.open(url));
    ASSERT_TRUE(waitForOpener());
    EXPECT_EQ(arguments(), url + "\n");
    EXPECT_NE(::access((dir + "/ran").c_str(), F_OK), 0) << "a shell ran the address";
}

TEST_F(UrlLauncherProcess, OtherAddressesNeverStartTheOpener)
{
    DesktopUrlLauncher launcher(opener);
    for (const char* url : {"file:///etc/passwd", "-h", "", "javascript:alert(1)", "http://a b"})
        EXPECT_FALSE(launcher.open(url)) << url;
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
    const bool opened = launcher.open("http://example.com/");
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

TEST_F(UrlLauncherProcess, MissingOpenerIsReported)
{
    DesktopUrlLauncher launcher(dir + "/no-such-opener");
    EXPECT_FALSE(launcher.open("http://example.com"));
}

} // namespace
