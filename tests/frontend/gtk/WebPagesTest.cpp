// The program's web page renderer under the test display: started once with
// its caches in the client's cache folder, found by the worlds' surfaces,
// and not started when web pages are switched off.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/Paths.h"
#include "frontend/gtk/WebPages.h"
#include "objectpath/textures/WebRendererPlugin.h"
#include "tests/support/Requirement.h"

// GTK, WebKit and their libraries keep allocations for the life of the
// process on purpose; they are not leaks of ours (Mesa's are in the suite's
// list, GpuDriverSanitizers.h).
extern "C" const char* quelora_program_leak_suppressions()
{
    return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib\nleak:libgobject\nleak:libgio\nleak:libfontconfig\n"
           "leak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libatk\nleak:libdbus\nleak:libX11\n"
           "leak:libwebkit2gtk\nleak:libjavascriptcoregtk\nleak:libsoup\nleak:libepoxy\n";
}

namespace {

using namespace zkfrontend;

class WebPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZKTEST_REQUIRE_GTK_DISPLAY();
        const char* root = std::getenv("QUELORA_TEST_TMP");
        folder_ = std::string(root && *root ? root : "/tmp") + "/webpages-" + std::to_string(getpid());
        zk::paths::createFolders(folder_ + "/cache", 0700);
        zk::paths::createFolders(folder_ + "/config", 0700);
        // The cache folder may be moved by a preference: the test's own.
        setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (folder_ + "/cache").c_str(), 1);
    }
    void TearDown() override { zk::engine::WebRendererPlugin::destroy(); }

    static bool isFolder(const std::string& path)
    {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    std::string folder_;
};

TEST_F(WebPagesTest, StartsOnceWithItsCachesInTheClientsCacheFolder)
{
    unsetenv("ZK_NO_CEF");
    const std::string caches = webPagesCacheFolder();
    EXPECT_EQ(caches.rfind(folder_ + "/cache/", 0), 0u) << caches;
    EXPECT_EQ(caches.substr(caches.size() - 8), "/browser");

    IWebRendererApp* app = startWebPages();
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(isFolder(caches)) << caches;
    // The worlds' surfaces find the same one; a second start makes no other.
    EXPECT_EQ(zk::engine::WebRendererPlugin::getInstance(false), app);
    EXPECT_EQ(startWebPages(), app);
}

TEST_F(WebPagesTest, SwitchedOffStartsNothing)
{
    setenv("ZK_NO_CEF", "0", 1);
    EXPECT_EQ(startWebPages(), nullptr);
    EXPECT_EQ(zk::engine::WebRendererPlugin::getInstance(false), nullptr);
    unsetenv("ZK_NO_CEF");
}

} // namespace
