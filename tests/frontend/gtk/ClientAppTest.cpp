// The program's windows driven in-process under the test display against
// our loopback universe and world server over TLS: logging in fills the
// world list and enters the start world; a wrong password, a bad port and
// the password's keeping.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "foundation/ConfigFile.h"
#include "foundation/Paths.h"
#include "frontend/gtk/ClientApp.h"
#include "frontend/gtk/MainThread.h"
#include "render/renderers/Renderers.h"
#include "tests/netsdk/testserver_support.h"
#include "tools/testserver/DemoWorld.h"
#include "world/Universe.h"
#include "world/World.h"
#include "world/WorldInput.h"

using namespace zkfrontend;
namespace ts = quelora::testserver;

namespace {

class MemoryPasswords final : public IPasswordStore {
public:
    explicit MemoryPasswords(std::map<std::string, std::string>& kept) : kept_(kept) {}
    std::string lookup(const std::string& user, const std::string& host) override
    {
        const auto found = kept_.find(user + "@" + host);
        return found == kept_.end() ? std::string() : found->second;
    }
    void store(const std::string& user, const std::string& host, const std::string& password) override
    {
        kept_[user + "@" + host] = password;
    }

private:
    std::map<std::string, std::string>& kept_;
};

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A preferences file of the test's own (final: destroyed through its own type).
struct Preferences final : ConfigFile {
    using ConfigFile::ConfigFile;
};

class ClientAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no X display";
        const char* root = std::getenv("QUELORA_TEST_TMP");
        folder_ = std::string(root && *root ? root : "/tmp") + "/frontend-" + std::to_string(getpid());
        zk::paths::createFolders(folder_ + "/config", 0700);
        zk::paths::createFolders(folder_ + "/cache", 0700);
        setenv("HOME", folder_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (folder_ + "/cache").c_str(), 1);
        setenv("ALSOFT_DRIVERS", "null", 0);
        caFile_ = folder_ + "/ca.pem";
        std::ofstream(caFile_) << ts::test::testPki().caPem;
        preferencesFile_ = folder_ + "/prefs";
        std::ofstream(preferencesFile_) << "username=alice\n";
        preferences_.emplace(preferencesFile_);
        preferences_->setString("startworld", "Lobby");
        zkrenderers::registerBuiltInRenderers();
        server_ = ts::test::startServer(ts::test::defaultOptions());
    }

    void TearDown() override
    {
        app_.reset();
        server_.reset();
        runMainLoopUntil([] { return g_main_context_pending(nullptr) == FALSE; }, 1000);
    }

    ClientApp& makeApp(int port = 0)
    {
        ClientApp::Options options;
        options.host = "127.0.0.1";
        options.port = port != 0 ? port : server_->universePort();
        options.universeCaFile = caFile_;
        options.worldCaFile = caFile_;
        options.preferences = &*preferences_;
        options.passwords = std::make_unique<MemoryPasswords>(kept_);
        options.quit = [this](int status) { quitStatus_ = status; };
        app_ = std::make_unique<ClientApp>(std::move(options));
        EXPECT_TRUE(app_->start());
        return *app_;
    }

    void type(const char* field, const std::string& text) { gtk_entry_set_text(app_->entry(field), text.c_str()); }
    std::string field(const char* id) { return gtk_entry_get_text(app_->entry(id)); }

    std::string folder_;
    std::string caFile_;
    std::string preferencesFile_;
    std::optional<Preferences> preferences_;
    std::map<std::string, std::string> kept_;
    std::unique_ptr<ts::TestServer> server_;
    std::unique_ptr<ClientApp> app_;
    int quitStatus_ = -1;
};

TEST_F(ClientAppTest, LoggingInFillsTheWorldListAndEntersTheStartWorld)
{
    ClientApp& app = makeApp();
    EXPECT_EQ(field("host"), "127.0.0.1");
    EXPECT_EQ(field("port"), std::to_string(server_->universePort()));
    EXPECT_EQ(field("username"), "alice");
    EXPECT_EQ(field("password"), "");
    type("password", "wonderland");
    app.login();
    ASSERT_TRUE(runMainLoopUntil([&] { return app.startWorldResult() != -1; }, 30000)) << app.gui().lastAlert().detail;
    EXPECT_EQ(app.startWorldResult(), 0);
    ASSERT_NE(app.universe(), nullptr);
    ASSERT_NE(app.universe()->world(), nullptr);
    EXPECT_EQ(app.universe()->world()->getName(), "Lobby");
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(app.loginWindow())));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(app.mainWindow())));
    ASSERT_TRUE(runMainLoopUntil([&] { return !app.gui().lists().worlds().empty(); }, 10000));
    EXPECT_GT(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(app.worldStore()), nullptr), 0);
    ASSERT_NE(app.view(), nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return app.view()->framesDrawn() >= 5; }, 30000)) << app.view()->failure();

    // Keys reach the world's input, installed for the entered world.
    zk::WorldInput* input = app.currentWorldInput();
    ASSERT_NE(input, nullptr);
    app.worldInput().keyDown(0);
    EXPECT_TRUE(input->keyHeld(0));
    app.worldInput().resetKeys();
    EXPECT_FALSE(input->keyHeld(0));

    // The password stays out of the preferences file and in the store.
    const std::string written = readAll(preferencesFile_);
    EXPECT_NE(written.find("username=alice"), std::string::npos);
    EXPECT_EQ(written.find("wonderland"), std::string::npos);
    EXPECT_EQ(written.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(kept_["alice@127.0.0.1"], "wonderland");

}

// The demo village in the client's window, saved as a PNG picture when
// QUELORA_SCREENSHOT names a file (a tool for the documentation, not run
// otherwise: loading the village takes a while).
TEST_F(ClientAppTest, DemoVillageScreenshot)
{
    const char* shot = std::getenv("QUELORA_SCREENSHOT");
    if (!shot)
        GTEST_SKIP() << "QUELORA_SCREENSHOT not set";
    ts::demo::StaticHttpServer objects(folder_ + "/demo-objects");
    ts::demo::writeObjectPath(folder_ + "/demo-objects");
    ts::ServerOptions options = ts::test::defaultOptions();
    options.fixture = ts::parseFixture(ts::demo::demoFixture(objects.url()));
    server_ = ts::test::startServer(std::move(options));
    preferences_->setString("startworld", "");
    preferences_->setString("username", ts::demo::kUserName);

    ClientApp& app = makeApp();
    gtk_window_resize(app.mainWindow(), 960, 640);
    type("password", ts::demo::kUserPassword);
    app.login();
    ASSERT_TRUE(runMainLoopUntil([&] { return app.startWorldResult() != -1; }, 30000));
    ASSERT_EQ(app.startWorldResult(), 0);
    EXPECT_EQ(app.universe()->world()->getName(), ts::demo::kWorldName);
    GUI_AddChat("visitor", "Hello, village!", 0, 0, 0, false, false, true, CHAT_ICON_PLAIN);
    runMainLoopUntil([] { return false; }, 60000);
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(app.mainWindow()));
    GdkPixbuf* pixbuf =
        gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_TRUE(gdk_pixbuf_save(pixbuf, shot, "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

TEST_F(ClientAppTest, AWrongPasswordShowsTheAlertAndKeepsTheLoginWindow)
{
    ClientApp& app = makeApp();
    type("password", "not-the-password");
    app.login();
    ASSERT_TRUE(runMainLoopUntil([&] { return app.gui().alertCount() > 0; }, 30000));
    EXPECT_EQ(app.gui().lastAlert().message, "Error");
    EXPECT_EQ(app.gui().lastAlert().detail, "Invalid username or password.");
    EXPECT_FALSE(app.loggingIn());
    EXPECT_EQ(app.view(), nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(app.loginWindow())));
    EXPECT_TRUE(kept_.empty());

    // A second try with the right password goes through.
    type("password", "wonderland");
    app.login();
    ASSERT_TRUE(runMainLoopUntil([&] { return app.startWorldResult() != -1; }, 30000));
    EXPECT_EQ(app.startWorldResult(), 0);
}

TEST_F(ClientAppTest, PortsOutsideTheRangeAreRefusedInTheWindow)
{
    struct Row {
        const char* text;
        int port;
    };
    const Row rows[] = {{"57000", 57000}, {"1", 1}, {"65535", 65535}, {"0", 0}, {"65536", 0},
                        {"122536", 0},   {"-5", 0}, {"", 0},          {"12a", 0}, {" 80", 0}};
    for (const Row& row : rows)
        EXPECT_EQ(ClientApp::parsePort(row.text), row.port) << row.text;

    ClientApp& app = makeApp();
    type("port", "65536");
    app.login();
    EXPECT_EQ(app.loginError(), "The port must be a number from 1 to 65535.");
    EXPECT_EQ(app.universe(), nullptr);
    EXPECT_FALSE(app.loggingIn());

    app.cancelLogin();
    EXPECT_EQ(quitStatus_, 0);
}

TEST_F(ClientAppTest, KeptPasswordsAreOfferedBeforeOnesInThePreferences)
{
    preferences_->setString("password", "from-preferences");
    {
        ClientApp& app = makeApp();
        (void)app;
        EXPECT_EQ(field("password"), "from-preferences");
    }
    kept_["alice@127.0.0.1"] = "kept";
    makeApp();
    EXPECT_EQ(field("password"), "kept");
}

TEST_F(ClientAppTest, AnUnsupportedRendererEndsTheProgramOnceTheAlertIsDismissed)
{
    preferences_->setInteger("renderer", 3);
    ClientApp& app = makeApp();
    type("password", "wonderland");
    app.login();
    ASSERT_TRUE(runMainLoopUntil([&] { return app.gui().alertCount() > 0; }, 30000));
    EXPECT_EQ(app.gui().lastAlert().message, "Unsupported renderer");
    EXPECT_EQ(quitStatus_, -1);
    ASSERT_NE(app.view(), nullptr);
    EXPECT_EQ(app.view()->framesDrawn(), 0);

    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
        if (GTK_IS_MESSAGE_DIALOG(item->data))
            gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
    g_list_free(windows);
    EXPECT_EQ(quitStatus_, 1);
}

TEST_F(ClientAppTest, AnUnreachableServerShowsTheConnectError)
{
    // A port nothing listens on: the test server's own, after it stopped.
    const int port = server_->universePort();
    server_.reset();
    ClientApp& app = makeApp(port);
    type("password", "wonderland");
    app.login();
    ASSERT_TRUE(runMainLoopUntil([&] { return app.gui().alertCount() > 0; }, 30000));
    EXPECT_EQ(app.gui().lastAlert().message, "Error");
    EXPECT_EQ(app.gui().lastAlert().detail, "Error connecting to the Quelora server.");
    EXPECT_FALSE(app.loggingIn());
}

} // namespace
