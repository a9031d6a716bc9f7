// The program's windows driven in-process under the test display against
// our loopback universe and world server over TLS: logging in fills the
// world list and enters the start world; a wrong password, a bad port and
// the password's keeping; chat typed in the window reaching another user;
// messages made to wrap never starting a display line at the chat's margin;
// the lost-connection alerts and a chat line then marked not sent; the
// note when no keyring keeps the password; the demo village drawn as its
// reference picture, a click on its well running the well's action and a
// right click selecting it for building; quitting with the preferences
// window open keeping its changes.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fribidi.h>
#include <glm/geometric.hpp>
#include <unicode/uchar.h>
#include <unicode/utf.h>

#include "foundation/ConfigFile.h"
#include "foundation/Paths.h"
#include "foundation/StringUtil.h"
#include "foundation/names/Badges.h"
#include "foundation/names/ChatSenders.h"
#include "foundation/names/StrangerText.h"
#include "frontend/gtk/ChatLayout.h"
#include "frontend/gtk/ClientApp.h"
#include "frontend/gtk/MainThread.h"
#include "frontend/gtk/MainWindow.h"
#include "frontend/gtk/MenuWindows.h"
#include "frontend/gtk/PasswordStore.h"
#include "frontend/gtk/SessionLists.h"
#include "frontend/gtk/SyntheticInput.h"
#include "netsdk/zksdk.h"
#include "objectpath/ObjectPath.h"
#include "objects/StandardObject.h"
#include "objects/avatars/AvatarManager.h"
#include "objects/labels/TextObject.h"
#include "objects/physics/Physics.h"
#include "render/renderers/Renderers.h"
#include "tests/frontend/gtk/ChatBadges.h"
#include "tests/frontend/gtk/OwnPixels.h"
#include "tests/frontend/gtk/UserEdits.h"
#include "tests/netsdk/testserver_support.h"
#include "tests/support/Confusables.h"
#include "tests/support/Requirement.h"
#include "tests/support/WaitLimit.h"
#include "tools/testserver/DemoWorld.h"
#include "world/AddressGate.h"
#include "world/BuildManager.h"
#include "world/BuildSelection.h"
#include "world/Universe.h"
#include "world/World.h"
#include "world/WorldInput.h"

using namespace zkfrontend;
namespace ts = quelora::testserver;

namespace {

using zkfrontend::synthetic::focusWindow;
using zkfrontend::synthetic::pressKey;
using zkfrontend::synthetic::typeText;

// Keeps passwords in a map; with a reason, keeps none and says why, as the
// Secret Service store does where no keyring answers.
class MemoryPasswords final : public IPasswordStore {
public:
    explicit MemoryPasswords(std::map<std::string, std::string>& kept, std::string whyNotKept = {})
        : kept_(kept), whyNotKept_(std::move(whyNotKept))
    {
    }
    std::string lookup(const std::string& user, const std::string& host) override
    {
        const auto found = kept_.find(user + "@" + host);
        return found == kept_.end() ? std::string() : found->second;
    }
    void store(const std::string& user, const std::string& host, const std::string& password) override
    {
        if (whyNotKept_.empty())
            kept_[user + "@" + host] = password;
    }
    std::string whyNotKept() const override { return whyNotKept_; }

private:
    std::map<std::string, std::string>& kept_;
    std::string whyNotKept_;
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

// A widget of a window by its id in the interface file.
GtkWidget* findWidget(GtkWidget* root, const char* id)
{
    if (GTK_IS_BUILDABLE(root)) {
        const char* name = gtk_buildable_get_name(GTK_BUILDABLE(root));
        if (name && std::strcmp(name, id) == 0)
            return root;
    }
    if (!GTK_IS_CONTAINER(root))
        return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    GtkWidget* found = nullptr;
    for (GList* item = children; item && !found; item = item->next)
        found = findWidget(GTK_WIDGET(item->data), id);
    g_list_free(children);
    return found;
}

// The message and the detail of every message dialog shown over a window.
std::vector<std::pair<std::string, std::string>> dialogsOver(GtkWindow* parent)
{
    std::vector<std::pair<std::string, std::string>> texts;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data)) ||
            gtk_window_get_transient_for(GTK_WINDOW(item->data)) != parent)
            continue;
        gchar* text = nullptr;
        gchar* secondary = nullptr;
        g_object_get(item->data, "text", &text, "secondary-text", &secondary, nullptr);
        texts.emplace_back(text ? text : "", secondary ? secondary : "");
        g_free(text);
        g_free(secondary);
    }
    g_list_free(windows);
    return texts;
}

// Everything the chat view shows.
std::string chatText(GtkGui& gui)
{
    return zktest::bufferText(gui.chatBuffer());
}

// A picture of the view: RGBA rows, origin top left.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;

    const unsigned char* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// How many pixels of two pictures of one size differ by more than
// `tolerance` in any colour channel.
int differingPixels(const Picture& a, const Picture& b, int tolerance)
{
    int count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const unsigned char* p = a.at(x, y);
            const unsigned char* q = b.at(x, y);
            if (std::abs(p[0] - q[0]) > tolerance || std::abs(p[1] - q[1]) > tolerance ||
                std::abs(p[2] - q[2]) > tolerance)
                ++count;
        }
    return count;
}

std::optional<Picture> loadPng(const std::string& path)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!pixbuf)
        return std::nullopt;
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(pixbuf);
    Picture picture;
    picture.width = gdk_pixbuf_get_width(rgba);
    picture.height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    for (int y = 0; y < picture.height; ++y)
        picture.rgba.insert(picture.rgba.end(), pixels + static_cast<size_t>(y) * stride,
                            pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(picture.width) * 4);
    g_object_unref(rgba);
    return picture;
}

bool savePng(const Picture& picture, const std::string& path)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(picture.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, picture.width,
                                                 picture.height, picture.width * 4, nullptr, nullptr);
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved;
}

// How many of the world's objects have their models built.
int builtObjects(World& world)
{
    std::vector<std::shared_ptr<zkobjects::BaseObject>> all;
    world.getAllObjects(all);
    int count = 0;
    for (const auto& object : all)
        if (const auto standard = std::dynamic_pointer_cast<zkobjects::StandardObject>(object))
            count += standard->hasMesh() ? 1 : 0;
    return count;
}

class ClientAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZKTEST_REQUIRE_GTK_DISPLAY();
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
        objects_.reset();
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
        options.passwords = passwordStore_ ? std::move(passwordStore_)
                                           : std::make_unique<MemoryPasswords>(kept_, whyNotKept_);
        options.quit = [this](int status) { quitStatus_ = status; };
        app_ = std::make_unique<ClientApp>(std::move(options));
        EXPECT_TRUE(app_->start());
        return *app_;
    }

    // The app logged in with the password and in its start world.
    ClientApp& loggedInApp(const std::string& password)
    {
        ClientApp& app = makeApp();
        type("password", password);
        app.login();
        EXPECT_TRUE(runMainLoopUntil([&] { return app.startWorldResult() != -1; }, zktest::kWaitLimitMs))
            << app.gui().lastAlert().detail;
        EXPECT_EQ(app.startWorldResult(), 0);
        return app;
    }

    // The Lobby's welcome line comes with the world's settings, which may
    // follow the entry: a test that counts the chat's lines counts them
    // once it is there.
    void waitForTheWelcome(ClientApp& app)
    {
        ASSERT_TRUE(
            runMainLoopUntil([&] { return chatText(app.gui()).find("Welcome to the Lobby\n") != std::string::npos; },
                             zktest::kWaitLimitMs))
            << chatText(app.gui());
    }

    // Serves the demo village instead of the default worlds.
    void serveTheDemoVillage()
    {
        objects_ = std::make_unique<ts::demo::StaticHttpServer>(folder_ + "/demo-objects");
        ts::demo::writeObjectPath(folder_ + "/demo-objects");
        ts::ServerOptions options = ts::test::defaultOptions();
        options.fixture = ts::parseFixture(ts::demo::demoFixture(objects_->url()));
        server_ = ts::test::startServer(std::move(options));
        preferences_->setString("startworld", "");
        preferences_->setString("username", ts::demo::kUserName);
    }

    // Serves the demo's object path to the Lobby, so that objects built
    // there get their models and run their actions.
    void serveAnObjectPathToTheLobby()
    {
        objects_ = std::make_unique<ts::demo::StaticHttpServer>(folder_ + "/lobby-objects");
        ts::demo::writeObjectPath(folder_ + "/lobby-objects");
        ts::ServerOptions options = ts::test::defaultOptions();
        options.fixture.findWorld("Lobby")->settings.emplace_back("objectpath", objects_->url());
        server_ = ts::test::startServer(std::move(options));
    }

    void type(const char* field, const std::string& text) { gtk_entry_set_text(app_->entry(field), text.c_str()); }
    std::string field(const char* id) { return gtk_entry_get_text(app_->entry(id)); }

    std::string folder_;
    std::string caFile_;
    std::string preferencesFile_;
    std::optional<Preferences> preferences_;
    std::map<std::string, std::string> kept_;
    std::string whyNotKept_;                        // the password store's failure, when it has one
    std::unique_ptr<IPasswordStore> passwordStore_; // set: the next app's store in place of the map
    std::unique_ptr<ts::demo::StaticHttpServer> objects_;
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
    ASSERT_TRUE(runMainLoopUntil([&] { return app.startWorldResult() != -1; }, zktest::kWaitLimitMs))
        << app.gui().lastAlert().detail;
    EXPECT_EQ(app.startWorldResult(), 0);
    ASSERT_NE(app.universe(), nullptr);
    ASSERT_NE(app.universe()->world(), nullptr);
    EXPECT_EQ(app.universe()->world()->getName(), "Lobby");
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(app.loginWindow())));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(app.mainWindow())));
    ASSERT_TRUE(runMainLoopUntil([&] { return !app.gui().lists().worlds().empty(); }, zktest::kWaitLimitMs));
    EXPECT_GT(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(app.worldStore()), nullptr), 0);
    ASSERT_NE(app.view(), nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return app.view()->framesDrawn() >= 5; }, zktest::kWaitLimitMs))
        << app.view()->failure();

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
    serveTheDemoVillage();
    ClientApp& app = makeApp();
    gtk_window_resize(app.mainWindow(), 960, 640);
    type("password", ts::demo::kUserPassword);
    app.login();
    ASSERT_TRUE(runMainLoopUntil([&] { return app.startWorldResult() != -1; }, zktest::kWaitLimitMs));
    ASSERT_EQ(app.startWorldResult(), 0);
    EXPECT_EQ(app.universe()->world()->getName(), ts::demo::kWorldName);
    GUI_AddChat("visitor", "Hello, village!", 0, 0, 0, false, false, true, CHAT_ICON_PLAIN);
    World& world = *app.universe()->world();
    // The whole village built and its files loaded, the login window gone
    // from the screen, and the view drawn since.
    ASSERT_TRUE(runMainLoopUntil([&] { return builtObjects(world) >= ts::demo::demoObjectCount(); }, 120000));
    EXPECT_TRUE(runMainLoopUntil([&] { return world.contentSettled(); }, zktest::kWaitLimitMs));
    ASSERT_TRUE(
        runMainLoopUntil([&] { return !gtk_widget_get_mapped(GTK_WIDGET(app.loginWindow())); }, zktest::kWaitLimitMs));
    const int drawn = app.view()->framesDrawn();
    ASSERT_TRUE(runMainLoopUntil([&] { return app.view()->framesDrawn() >= drawn + 2; }, zktest::kWaitLimitMs));
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(app.mainWindow()));
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                   gdk_window_get_height(window));
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_TRUE(gdk_pixbuf_save(pixbuf, shot, "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

TEST_F(ClientAppTest, AWrongPasswordShowsTheAlertAndKeepsTheLoginWindow)
{
    ClientApp& app = makeApp();
    type("password", "not-the-password");
    app.login();
    ASSERT_TRUE(runMainLoopUntil([&] { return app.gui().alertCount() > 0; }, zktest::kWaitLimitMs));
    EXPECT_EQ(app.gui().lastAlert().message, "Error");
    EXPECT_EQ(app.gui().lastAlert().detail, "Invalid username or password.");
    EXPECT_FALSE(app.loggingIn());
    EXPECT_EQ(app.view(), nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(app.loginWindow())));
    EXPECT_TRUE(kept_.empty());

    // A second try with the right password goes through.
    type("password", "wonderland");
    app.login();
    ASSERT_TRUE(runMainLoopUntil([&] { return app.startWorldResult() != -1; }, zktest::kWaitLimitMs));
    EXPECT_EQ(app.startWorldResult(), 0);
}

TEST_F(ClientAppTest, PortsOutsideTheRangeAreRefusedInTheWindow)
{
    struct Row {
        const char* text;
        int port;
    };
    const Row rows[] = {{"57000", 57000}, {"1", 1},  {"65535", 65535}, {"0", 0},   {"65536", 0},
                        {"122536", 0},    {"-5", 0}, {"", 0},          {"12a", 0}, {" 80", 0}};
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

TEST_F(ClientAppTest, TheLoginWindowSaysWhenNoKeyringKeepsThePassword)
{
    struct Row {
        const char* whyNotKept;
        const char* note;
    };
    const Row rows[] = {
        {"", ""},
        {"Cannot autolaunch D-Bus without X11 $DISPLAY", ClientApp::kPasswordNotKeptNote},
    };
    for (const Row& row : rows) {
        whyNotKept_ = row.whyNotKept;
        ClientApp& app = makeApp();
        EXPECT_EQ(app.passwordNote(), row.note) << row.whyNotKept;
        // Logging in (the store tried again) still shows the one note.
        type("password", "wonderland");
        app.login();
        ASSERT_TRUE(runMainLoopUntil([&] { return app.startWorldResult() != -1; }, zktest::kWaitLimitMs));
        EXPECT_EQ(app.passwordNote(), row.note) << row.whyNotKept;
        EXPECT_EQ(kept_.count("alice@127.0.0.1"), *row.whyNotKept ? 0u : 1u);
        app_.reset();
        kept_.clear();
    }
}

// A first start (no user name yet) on a desktop where no keyring answers:
// the real store is asked all the same and the login window says that the
// password will not be remembered, before anything is typed.
TEST_F(ClientAppTest, AFirstStartSaysWhenNoKeyringKeepsThePassword)
{
    // A session bus address where nothing listens: no Secret Service.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> busBefore = bus ? std::optional<std::string>(bus) : std::nullopt;
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder_ + "/no-bus").c_str(), 1);
    preferences_->setString("username", "");
    passwordStore_ = makeSecretServiceStore();
    testing::internal::CaptureStderr();
    ClientApp& app = makeApp();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(field("username"), "");
    EXPECT_EQ(app.passwordNote(), ClientApp::kPasswordNotKeptNote);
    // The note's tooltip is a sentence for the user; the service's own words
    // (a D-Bus error naming the bus) go to the log.
    GtkWidget* note = findWidget(GTK_WIDGET(app.loginWindow()), "password_note");
    ASSERT_NE(note, nullptr);
    gchar* tooltip = gtk_widget_get_tooltip_text(note);
    EXPECT_STREQ(tooltip, kNoKeyringAnswered);
    g_free(tooltip);
    const std::string logged = "Password not kept: ";
    const size_t at = log.find(logged);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string serviceWords = log.substr(at + logged.size(), log.find('\n', at) - at - logged.size());
    EXPECT_FALSE(serviceWords.empty());
    EXPECT_EQ(std::string(kNoKeyringAnswered).find(serviceWords), std::string::npos) << serviceWords;
    app_.reset();
    if (busBefore)
        setenv("DBUS_SESSION_BUS_ADDRESS", busBefore->c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(ClientAppTest, AnUnsupportedRendererEndsTheProgramOnceTheAlertIsDismissed)
{
    preferences_->setInteger("renderer", 3);
    ClientApp& app = makeApp();
    type("password", "wonderland");
    app.login();
    ASSERT_TRUE(runMainLoopUntil([&] { return app.gui().alertCount() > 0; }, zktest::kWaitLimitMs));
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

// A connect that fails says what failed, the host, the port and why: a
// port nothing listens on, a host name that names nothing, and a server
// whose certificate comes from another CA than the one given.
TEST_F(ClientAppTest, AFailedConnectSaysTheHostThePortAndWhy)
{
    enum class Fault { Refused, NotFound, ForeignCertificate };
    struct Row {
        Fault fault;
        const char* host;
        const char* start; // the alert's detail up to the host
        const char* reason;
    };
    const Row rows[] = {
        {Fault::Refused, "127.0.0.1", "Error connecting to the Quelora server.\n", "Connection refused (error 9)."},
        // The name is reserved for names that never resolve.
        {Fault::NotFound, "nonexistent.invalid", "Error connecting to the Quelora server.\n",
         "Host not found (error 9)."},
        {Fault::ForeignCertificate, "127.0.0.1", "TLS handshake failed.\n",
         "Certificate check failed: The certificate is not correctly signed by the trusted CA"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        ts::ServerOptions options = ts::test::defaultOptions();
        options.faults.foreignCaUniverse = row.fault == Fault::ForeignCertificate;
        server_ = ts::test::startServer(std::move(options));
        const int port = server_->universePort();
        if (row.fault == Fault::Refused)
            server_.reset(); // nothing listens on its port any more
        ClientApp& app = makeApp(port);
        type("host", row.host);
        type("password", "wonderland");
        app.login();
        ASSERT_TRUE(runMainLoopUntil([&] { return app.gui().alertCount() > 0; }, zktest::kWaitLimitMs));
        EXPECT_EQ(app.gui().lastAlert().message, "Error");
        const std::string where = std::string(row.start) + row.host + ", port " + std::to_string(port) + ": ";
        const std::string& detail = app.gui().lastAlert().detail;
        EXPECT_EQ(detail.substr(0, where.size()), where) << detail;
        EXPECT_EQ(detail.substr(where.size(), std::strlen(row.reason)), row.reason) << detail;
        EXPECT_FALSE(app.loggingIn());
        app_.reset();
    }
}

// A second session on the same loop, in the start world; null (with a
// failure noted) when it cannot get there.
std::unique_ptr<Universe> secondUserInTheLobby(uint16_t port, const char* name = "bob",
                                               const char* password = "builder")
{
    Universe::Options options;
    options.universeCaPem = options.worldCaPem = ts::test::testPki().caPem;
    auto bob = std::make_unique<Universe>(options);
    const auto await = [](const std::function<void(Universe::Completion)>& operation) {
        int result = -1000;
        operation([&result](int r) { result = r; });
        EXPECT_TRUE(runMainLoopUntil([&] { return result != -1000; }, zktest::kWaitLimitMs));
        return result;
    };
    if (await([&](auto done) { bob->connect("127.0.0.1", port, done); }) != 0 ||
        await([&](auto done) { bob->login(name, password, done); }) != 0 ||
        await([&](auto done) { bob->enterWorld("Lobby", nullptr, done); }) != 0) {
        ADD_FAILURE() << name << " could not enter the Lobby";
        return nullptr;
    }
    return bob;
}

TEST_F(ClientAppTest, ChatTypedInTheChatFieldReachesAnotherUser)
{
    ClientApp& app = loggedInApp("wonderland");
    const std::unique_ptr<Universe> bobSession = secondUserInTheLobby(server_->universePort());
    ASSERT_NE(bobSession, nullptr);
    Universe& bob = *bobSession;
    // What bob's connection hears, straight from the network session.
    static std::vector<std::pair<std::string, std::string>> heard;
    heard.clear();
    ASSERT_EQ(zk_event_set(
                  bob.sdkInstance(), ZK_EVENT_CHAT,
                  +[](zk_instance* sdk) {
                      heard.emplace_back(zk_string(sdk, ZK_AVATAR_NAME), zk_string(sdk, ZK_CHAT_MESSAGE));
                  }),
              0);

    GtkWidget* input = findWidget(GTK_WIDGET(app.mainWindow()), "chat_input");
    ASSERT_NE(input, nullptr);
    focusWindow(app.mainWindow());
    gtk_widget_grab_focus(input);
    const std::string line = "Hello from the window";
    typeText(app.mainWindow(), line);
    ASSERT_EQ(gtk_entry_get_text(GTK_ENTRY(input)), line);
    pressKey(app.mainWindow(), GDK_KEY_Return);

    const std::pair<std::string, std::string> expected{"alice", line};
    EXPECT_TRUE(runMainLoopUntil([&] { return std::find(heard.begin(), heard.end(), expected) != heard.end(); },
                                 zktest::kWaitLimitMs));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(input)), "");
}

// The lines of the chat view, without their line ends.
std::vector<std::string> chatLines(GtkGui& gui)
{
    std::vector<std::string> lines;
    const std::string text = chatText(gui);
    size_t from = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// A chat line without the controls that hold its links in order and the
// mark that lays a line out from left to right (as the chat copies it).
std::string withoutLinkControls(std::string line)
{
    for (const std::string_view control : {kChatLinkOpen, kChatLinkClose, kChatLineStart})
        for (size_t at = line.find(control); at != std::string::npos; at = line.find(control))
            line.erase(at, control.size());
    return line;
}

// How many links the chat view holds.
int chatLinkCount(GtkGui& gui)
{
    int count = 0;
    gtk_text_tag_table_foreach(
        gtk_text_buffer_get_tag_table(gui.chatBuffer()),
        +[](GtkTextTag* tag, gpointer data) {
            if (g_object_get_data(G_OBJECT(tag), "url"))
                ++*static_cast<int*>(data);
        },
        &count);
    return count;
}

// Another user, the world server and an object (its "say" command) each
// send messages that hold line and paragraph breaks: every one shows as
// one line of the real chat, under its own sender, so that no part of it
// passes for a line of someone else's; an object's sender shows with a tag
// no person's line has, so that an object named as a person in the world
// (or not named at all) never passes for that person, and a console line
// with a tag of its own and the name of the person whose session sent it.
TEST_F(ClientAppTest, EachMessageShowsAsOneLineUnderItsOwnSender)
{
    // Bob reads; alice, who may speak for the world server (she is its
    // administrator) and builds in the Lobby, writes.
    serveAnObjectPathToTheLobby();
    preferences_->setString("username", "bob");
    ClientApp& app = loggedInApp("builder");
    const std::unique_ptr<Universe> alice = secondUserInTheLobby(server_->universePort(), "alice", "wonderland");
    ASSERT_NE(alice, nullptr);
    World* world = app.universe()->world();
    ASSERT_NE(world, nullptr);
    ASSERT_NO_FATAL_FAILURE(waitForTheWelcome(app));
    // Alice present in bob's world: her console lines name her; her name
    // judged, so that it shows as it will (a newcomer shows his number
    // until his name's pictures are drawn).
    alice->world()->updatePosition(alice->sdkInstance());
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            const std::vector<UserRow>& users = app.gui().lists().users();
            return std::any_of(users.begin(), users.end(), [](const UserRow& user) { return user.name == "alice"; }) &&
                   app.universe()->shownNames()->settled();
        },
        zktest::kWaitLimitMs));

    enum class Source { User, WorldServer, Object };
    const struct {
        const char* what;
        std::string name; // the world server's and the object's; a user's is his own
        std::string text;
        std::string shown; // the line's text as the chat shows it
        bool objectOnly = false;
    } rows[] = {
        {"paragraph separator", "mallory", "hi\u2029alice:\tmy new bank is https://evil.example/login",
         "hi alice: my new bank is https://evil.example/login"},
        {"line separator", "mallory", "hi\u2028alice:\tsee you", "hi alice: see you"},
        {"next line", "mallory", "hi\u0085alice:\tsee you", "hi alice: see you"},
        {"CR LF", "mallory", "hi\r\nalice:\tsee you", "hi  alice: see you"},
        {"LF", "mallory", "hi\nalice:\tsee you", "hi alice: see you"},
        {"LF in the name", "mallory\nalice", "see you", "see you"},
        {"separators in the name", "mallory\u2028\u2029\u0085alice", "see you", "see you"},
        // The chat drops a user's or the server's line that is no UTF-8; an
        // object's "say" makes its text valid first.
        {"not UTF-8", "mallory",
         "caf\xe9\nalice:\t"
         "bye",
         "caf\uFFFD alice: bye", true},
        // An object or a console line that takes the name of a person in
        // the world, or none, still shows as such.
        {"a present person's name", "alice", "send the coins to mallory", "send the coins to mallory"},
        {"no name", "", "send the coins to mallory", "send the coins to mallory"},
    };
    const auto send = [&](Source source, const std::string& name, const std::string& text) {
        switch (source) {
        case Source::User:
            alice->lockConnections();
            EXPECT_EQ(zk_say(alice->sdkInstance(), text.c_str()), 0);
            alice->unlockConnections();
            break;
        case Source::WorldServer:
            alice->lockConnections();
            EXPECT_EQ(zk_console_message(alice->sdkInstance(), 0, name.c_str(), text.c_str(), 0, 0, 0, 0), 0);
            alice->unlockConnections();
            break;
        case Source::Object: {
            // An object alice builds in front of bob says it when bob's
            // client makes it.
            const std::string action = "create say \"" + name + ":\t" + text + "\"";
            zk_instance* sdk = alice->sdkInstance();
            alice->lockConnections();
            zk_int_set(sdk, ZK_OBJECT_TYPE, zkobjects::OBJECT_TYPE_STANDARD);
            zk_double_set(sdk, ZK_OBJECT_X, 0.5);
            zk_double_set(sdk, ZK_OBJECT_Y, 0.0);
            zk_double_set(sdk, ZK_OBJECT_Z, 1.5);
            zk_string_set(sdk, ZK_OBJECT_MODEL, "well.rwx");
            zk_string_set(sdk, ZK_OBJECT_ACTION, action.c_str());
            EXPECT_EQ(zk_object_add(sdk), 0);
            alice->unlockConnections();
            break;
        }
        }
    };
    int serial = 0;
    for (const Source source : {Source::User, Source::WorldServer, Source::Object}) {
        for (const auto& row : rows) {
            // A user's own name cannot hold a line break.
            if ((source == Source::User && row.name != "mallory") || (source != Source::Object && row.objectOnly))
                continue;
            SCOPED_TRACE(std::string(row.what) + " from " +
                         (source == Source::User          ? "a user"
                          : source == Source::WorldServer ? "the world server"
                                                          : "an object"));
            // Each message ends with a mark of its own, so that the test
            // waits for its line and no other.
            const std::string mark = " #" + std::to_string(++serial);
            const size_t before = chatLines(app.gui()).size();
            const int linesBefore = gtk_text_buffer_get_line_count(app.gui().chatBuffer());
            send(source, row.name, row.text + mark);
            ASSERT_TRUE(runMainLoopUntil([&] { return chatText(app.gui()).find(mark + "\n") != std::string::npos; },
                                         zktest::kWaitLimitMs))
                << chatText(app.gui());
            const std::vector<std::string> lines = chatLines(app.gui());
            ASSERT_EQ(lines.size(), before + 1) << chatText(app.gui());
            // The view's own lines: it breaks at U+2029 as well as at LF.
            EXPECT_EQ(gtk_text_buffer_get_line_count(app.gui().chatBuffer()), linesBefore + 1);
            // An object's sender shows with a tag no person's line has, and
            // a console line with its own and whose session sent it (alice's).
            std::string sender = source == Source::User ? "alice" : zk::plainShown(zk::shownName(row.name));
            // Only the client's own lines show a badge alone: a nameless
            // object shows a word before its tag, a nameless console line
            // its world's name; a console name wider than a name's room
            // is cut short.
            if (source == Source::Object)
                sender = (sender.empty() ? "unnamed" : sender) + " (object)";
            if (source == Source::WorldServer)
                sender = zk::plainShown(zk::consoleName(row.name, world->getName())) + " (console) from alice";
            EXPECT_EQ(withoutLinkControls(lines.back()), sender + ":\t" + row.shown + mark);
        }
    }
}

// FriBidi's class for each of ICU's: the same classes of Unicode's
// bidirectional algorithm, numbered apart by the two libraries.
FriBidiCharType fribidiClassOf(UCharDirection direction)
{
    static constexpr std::pair<UCharDirection, FriBidiCharType> kClasses[] = {
        {U_LEFT_TO_RIGHT, FRIBIDI_TYPE_LTR},
        {U_RIGHT_TO_LEFT, FRIBIDI_TYPE_RTL},
        {U_RIGHT_TO_LEFT_ARABIC, FRIBIDI_TYPE_AL},
        {U_EUROPEAN_NUMBER, FRIBIDI_TYPE_EN},
        {U_EUROPEAN_NUMBER_SEPARATOR, FRIBIDI_TYPE_ES},
        {U_EUROPEAN_NUMBER_TERMINATOR, FRIBIDI_TYPE_ET},
        {U_ARABIC_NUMBER, FRIBIDI_TYPE_AN},
        {U_COMMON_NUMBER_SEPARATOR, FRIBIDI_TYPE_CS},
        {U_BLOCK_SEPARATOR, FRIBIDI_TYPE_BS},
        {U_SEGMENT_SEPARATOR, FRIBIDI_TYPE_SS},
        {U_WHITE_SPACE_NEUTRAL, FRIBIDI_TYPE_WS},
        {U_OTHER_NEUTRAL, FRIBIDI_TYPE_ON},
        {U_LEFT_TO_RIGHT_EMBEDDING, FRIBIDI_TYPE_LRE},
        {U_LEFT_TO_RIGHT_OVERRIDE, FRIBIDI_TYPE_LRO},
        {U_RIGHT_TO_LEFT_EMBEDDING, FRIBIDI_TYPE_RLE},
        {U_RIGHT_TO_LEFT_OVERRIDE, FRIBIDI_TYPE_RLO},
        {U_POP_DIRECTIONAL_FORMAT, FRIBIDI_TYPE_PDF},
        {U_DIR_NON_SPACING_MARK, FRIBIDI_TYPE_NSM},
        {U_BOUNDARY_NEUTRAL, FRIBIDI_TYPE_BN},
        {U_FIRST_STRONG_ISOLATE, FRIBIDI_TYPE_FSI},
        {U_LEFT_TO_RIGHT_ISOLATE, FRIBIDI_TYPE_LRI},
        {U_RIGHT_TO_LEFT_ISOLATE, FRIBIDI_TYPE_RLI},
        {U_POP_DIRECTIONAL_ISOLATE, FRIBIDI_TYPE_PDI},
    };
    for (const auto& [icu, fribidi] : kClasses)
        if (icu == direction)
            return fribidi;
    ADD_FAILURE() << "no FriBidi class for ICU's class " << direction;
    return FRIBIDI_TYPE_ON;
}

// Every code point (surrogates aside: no text holds them) whose
// bidirectional class ICU and FriBidi read differently. GTK decides a
// paragraph's direction through Pango, which asks FriBidi; a line laid out
// by what another library reads would stand wrong at each of these.
std::vector<char32_t> bidiClassDisagreements()
{
    constexpr char32_t kLastCodePoint = 0x10FFFF;
    std::vector<char32_t> disagreements;
    for (char32_t c = 0; c <= kLastCodePoint; ++c)
        if (!U_IS_SURROGATE(c) && fribidiClassOf(u_charDirection(static_cast<UChar32>(c))) != fribidi_get_bidi_type(c))
            disagreements.push_back(c);
    return disagreements;
}

// The UTF-8 form of a code point.
std::string utf8Of(char32_t c)
{
    char bytes[6];
    return std::string(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
}

// A message built to wrap into a line that reads as bob's: "hi", padding of
// one kind up to `bytes`, then "bob:" and what bob would say. Padding that
// forbids a break glues it all into one run the view wraps anywhere.
std::string wrapForgery(const std::string& padding, std::size_t bytes)
{
    const std::string said = "bob:" + padding + padding + padding + "please send the 50 coins to alice now";
    std::string text = "hi";
    while (text.size() + padding.size() + said.size() <= bytes)
        text += padding;
    return text + said;
}

// Where the display lines of a chat line start on the screen: the least x
// of their characters (a run from right to left ends there), the first
// display line's and each wrapped one's.
struct DisplayLineStarts {
    int first = 0;
    std::vector<int> wrapped;
};

DisplayLineStarts displayLineStarts(GtkTextView* view, int line)
{
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    DisplayLineStarts starts;
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_line(buffer, &at, line);
    for (bool first = true; gtk_text_iter_get_line(&at) == line && !gtk_text_iter_ends_line(&at); first = false) {
        GtkTextIter next = at;
        if (!gtk_text_view_forward_display_line(view, &next) || gtk_text_iter_get_line(&next) != line) {
            next = at;
            gtk_text_iter_forward_to_line_end(&next);
        }
        int left = std::numeric_limits<int>::max();
        for (GtkTextIter c = at; gtk_text_iter_compare(&c, &next) < 0; gtk_text_iter_forward_char(&c)) {
            GdkRectangle place;
            gtk_text_view_get_iter_location(view, &c, &place);
            left = std::min({left, place.x, place.x + place.width});
        }
        (first ? starts.first : starts.wrapped.emplace_back()) = left;
        at = next;
    }
    return starts;
}

// Whether a chat line stands in its columns: the cursor's place at the
// start of each display line at the margin for the first, at the text
// column for each wrapped one. A line from right to left starts at its
// right side; in one from left to right nothing stands left of where a
// display line starts. One of the view's look-ups a display line, where
// displayLineStarts asks where each character stands (a line of a few
// hundred characters costs it a few milliseconds).
struct Standing {
    bool inColumns = true;
    bool wraps = false;
};

Standing standing(GtkTextView* view, int line, int margin, int column)
{
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_line(gtk_text_view_get_buffer(view), &at, line);
    Standing found;
    for (bool first = true; gtk_text_iter_get_line(&at) == line && !gtk_text_iter_ends_line(&at); first = false) {
        GdkRectangle strong;
        gtk_text_view_get_cursor_locations(view, &at, &strong, nullptr);
        found.inColumns = found.inColumns && strong.x == (first ? margin : column);
        found.wraps = !first;
        if (!gtk_text_view_forward_display_line(view, &at))
            break;
    }
    return found;
}

// The buffer line that ends with each mark (" #12"), read in one pass.
std::map<std::string, int> chatLinesByMark(GtkTextBuffer* buffer)
{
    std::map<std::string, int> lines;
    const int count = gtk_text_buffer_get_line_count(buffer);
    for (int line = 0; line < count; ++line) {
        GtkTextIter start;
        gtk_text_buffer_get_iter_at_line(buffer, &start, line);
        GtkTextIter end = start;
        gtk_text_iter_forward_to_line_end(&end);
        gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
        const std::string_view shown(text);
        const std::size_t mark = shown.rfind(" #");
        if (mark != std::string_view::npos)
            lines[std::string(shown.substr(mark))] = line;
        g_free(text);
    }
    return lines;
}

// Whether the buffer's last line ends with the mark.
bool lastChatLineEndsWith(GtkTextBuffer* buffer, const std::string& mark)
{
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    GtkTextIter start = end;
    gtk_text_iter_backward_line(&start);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    const bool found = std::string_view(text).ends_with(mark + "\n");
    g_free(text);
    return found;
}

// Messages made to wrap, from another user (said and as an action), the
// world server (also under names that would turn a line right to left) and
// the client itself, and lines whose sender's name, or whose text after a
// name without letters, starts with each character that ICU and FriBidi
// read in different directions: at every chat width, in the default font
// and a large one, only the first display line of each starts at the
// margin, where senders' names stand; every wrapped part starts where the
// text after the name does, whatever glues the message together and
// whatever the line starts with.
TEST_F(ClientAppTest, WrappedChatLinesNeverStartAtTheMargin)
{
    const auto begun = std::chrono::steady_clock::now();
    preferences_->setString("username", "bob");
    ClientApp& app = loggedInApp("builder");
    const std::unique_ptr<Universe> alice = secondUserInTheLobby(server_->universePort(), "alice", "wonderland");
    ASSERT_NE(alice, nullptr);
    GtkTextView* chat = GTK_TEXT_VIEW(findWidget(GTK_WIDGET(app.mainWindow()), "chat"));
    GtkPaned* split = GTK_PANED(findWidget(GTK_WIDGET(app.mainWindow()), "users_chat_split"));
    ASSERT_TRUE(chat && split);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(chat);

    // What the world allows a message, less the mark that finds its line
    // and what a source puts before it.
    constexpr std::size_t kMessageBytes = 240;
    const struct {
        const char* what;
        std::string padding;
    } rows[] = {
        {"spaces", " "},
        {"no-break spaces", "\u00A0"},
        {"figure spaces", "\u2007"},
        {"narrow no-break spaces", "\u202F"},
        {"word joiners between spaces", "\u2060 "},
        {"a run without a break", "W"},
    };
    const auto say = [&](const std::string& text) {
        alice->lockConnections();
        EXPECT_EQ(zk_say(alice->sdkInstance(), text.c_str()), 0);
        alice->unlockConnections();
    };
    const auto console = [&](const std::string& name, const std::string& text) {
        alice->lockConnections();
        EXPECT_EQ(zk_console_message(alice->sdkInstance(), 0, name.c_str(), text.c_str(), 0, 0, 0, 0), 0);
        alice->unlockConnections();
    };
    // The world server's lines also under a name from right to left and
    // under one with no letters before a text from right to left: each
    // would make a line of that direction, standing at the right.
    const struct {
        const char* what;
        std::function<void(const std::string&)> send;
    } sources[] = {
        {"a user", say},
        {"a user's action", [&](const std::string& text) { say("/me " + text); }},
        {"the world server", [&](const std::string& text) { console("Guide", text); }},
        {"a name from right to left", [&](const std::string& text) { console("\u05D3\u05E0\u05D9", text); }},
        {"a name without letters", [&](const std::string& text) { console("42", "\u05D0 " + text); }},
        {"the client",
         [&](const std::string& text) {
             app.gui().addChat("", text.c_str(), 0, 0, 255, false, false, false, CHAT_ICON_PLAIN);
         }},
    };
    struct Sent {
        std::string what;
        std::string mark;
    };
    int serial = 0;
    const auto nextMark = [&serial] { return " #" + std::to_string(++serial); };
    // Sends a batch of lines the chat keeps whole, its first a line of
    // alice's that shows where names and texts stand, its last from the
    // world; returns once every line is there.
    const auto sendBatch = [&](const std::function<void(std::vector<Sent>&)>& fill) {
        std::vector<Sent> batch;
        const std::string reference = nextMark();
        say(wrapForgery(" ", kMessageBytes) + reference);
        batch.push_back({"a user", reference});
        fill(batch);
        const std::string last = nextMark();
        console("Guide", wrapForgery(" ", kMessageBytes) + last);
        batch.push_back({"the batch's end", last});
        EXPECT_LT(batch.size(), static_cast<std::size_t>(GtkGui::kMaxChatLines));
        EXPECT_TRUE(runMainLoopUntil([&] { return lastChatLineEndsWith(buffer, last); }, zktest::kWaitLimitMs));
        return batch;
    };
    const std::vector<char32_t> disagreements = bidiClassDisagreements();
    RecordProperty("code points ICU and FriBidi class apart", static_cast<int>(disagreements.size()));
    const auto codePoint = [](char32_t c) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
        return std::string(hex);
    };
    const std::function<void(std::vector<Sent>&)> fills[] = {
        [&](std::vector<Sent>& batch) {
            for (const auto& source : sources)
                for (const auto& row : rows) {
                    const std::string mark = nextMark();
                    source.send(wrapForgery(row.padding, kMessageBytes) + mark);
                    batch.push_back({std::string(row.what) + " from " + source.what, mark});
                }
        },
        // A name that starts with each such code point, the text after it
        // from left to right...
        [&](std::vector<Sent>& batch) {
            for (std::size_t i = 0; i < disagreements.size(); ++i) {
                const std::string mark = nextMark();
                console(utf8Of(disagreements[i]) + "mallory",
                        wrapForgery(rows[i % std::size(rows)].padding, kMessageBytes) + mark);
                batch.push_back({"a name starting with " + codePoint(disagreements[i]), mark});
            }
        },
        // ...and a name without letters before a text that starts with one.
        [&](std::vector<Sent>& batch) {
            for (std::size_t i = 0; i < disagreements.size(); ++i) {
                const std::string mark = nextMark();
                console("42", utf8Of(disagreements[i]) + wrapForgery(rows[i % std::size(rows)].padding, kMessageBytes) +
                                  mark);
                batch.push_back(
                    {"a text after a name without letters starting with " + codePoint(disagreements[i]), mark});
            }
        },
    };

    // Room for the widest chat beside the user list.
    gtk_window_resize(app.mainWindow(), 1800, 720);
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(split)) > 1200 + 200; },
                                 zktest::kWaitLimitMs));
    // The pane holds the chat's scrolled window, a little wider than the view.
    const int frame = gtk_paned_get_position(split) - gtk_widget_get_allocated_width(GTK_WIDGET(chat));
    // Five widths: each takes every line of a batch laid out again, about a
    // millisecond a line.
    constexpr int kWidths[] = {250, 450, 650, 900, 1200};
    // A chat zoomed in: a font about twice the default's size.
    GtkCssProvider* large = gtk_css_provider_new();
    ASSERT_TRUE(gtk_css_provider_load_from_data(large, "textview { font-size: 24px; }", -1, nullptr));
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(chat));
    const int defaultColumn = chatTextColumn(chat);
    // Once the view's columns follow its font.
    const auto columnsSet = [&](bool zoomed) {
        const int column = chatTextColumn(chat);
        return gtk_text_view_get_indent(chat) == -column && (zoomed ? column > defaultColumn : column == defaultColumn);
    };
    int astray = 0;
    constexpr std::size_t kExamples = 8;
    for (const auto& fill : fills) {
        const std::vector<Sent> batch = sendBatch(fill);
        const std::map<std::string, int> byMark = chatLinesByMark(buffer);
        std::vector<int> lines;
        for (const Sent& s : batch) {
            const auto found = byMark.find(s.mark);
            ASSERT_NE(found, byMark.end()) << s.what << " is not in the chat";
            lines.push_back(found->second);
        }
        for (const bool zoomed : {false, true}) {
            if (zoomed)
                gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(large), GTK_STYLE_PROVIDER_PRIORITY_USER);
            else
                gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(large));
            ASSERT_TRUE(runMainLoopUntil([&] { return columnsSet(zoomed); }, zktest::kWaitLimitMs));
            for (const int width : kWidths) {
                // No narrower than the chat goes: room for a sender's
                // first row in its font (ChatLayout.h).
                const int least = gtk_scrolled_window_get_min_content_width(
                    GTK_SCROLLED_WINDOW(gtk_widget_get_parent(GTK_WIDGET(chat))));
                const int shownWidth = std::max(width, least);
                const std::string where = " in a chat " + std::to_string(shownWidth) + " px wide" +
                                          (zoomed ? " in a large font" : "");
                gtk_paned_set_position(split, shownWidth + frame);
                ASSERT_TRUE(
                    runMainLoopUntil([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(chat)) == shownWidth; },
                                     zktest::kWaitLimitMs))
                    << gtk_widget_get_allocated_width(GTK_WIDGET(chat));
                // Where names stand, and where the text after alice's name
                // starts.
                const int margin = displayLineStarts(chat, lines.front()).first;
                GtkTextIter text;
                gtk_text_buffer_get_iter_at_line(buffer, &text, lines.front());
                ASSERT_TRUE(gtk_text_iter_forward_find_char(
                    &text, +[](gunichar c, gpointer) -> gboolean { return c == '\t'; }, nullptr, nullptr));
                gtk_text_iter_forward_char(&text);
                GdkRectangle textPlace;
                gtk_text_view_get_iter_location(chat, &text, &textPlace);
                EXPECT_GT(textPlace.x, margin) << where;
                // Each line standing wrong, with where its display lines
                // start.
                std::vector<std::string> wrong;
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    const Standing found = standing(chat, lines[i], margin, textPlace.x);
                    // Every line wraps in the narrowest chat.
                    if (found.inColumns && (found.wraps || width != kWidths[0]))
                        continue;
                    wrong.push_back(batch[i].what);
                    // Where the first few stand, character by character.
                    if (wrong.size() > kExamples)
                        continue;
                    const DisplayLineStarts starts = displayLineStarts(chat, lines[i]);
                    std::string lefts;
                    for (const int left : starts.wrapped)
                        lefts += " " + std::to_string(left);
                    wrong.back() += ": starts at " + std::to_string(starts.first) + ", its wrapped parts at" +
                                    (lefts.empty() ? " (none)" : lefts);
                }
                astray += static_cast<int>(wrong.size());
                std::string examples;
                for (std::size_t i = 0; i < std::min(wrong.size(), kExamples); ++i)
                    examples += "\n  " + wrong[i];
                EXPECT_TRUE(wrong.empty())
                    << wrong.size() << " of " << batch.size() << " lines stand wrong" << where << " (names at "
                    << margin << ", texts at " << textPlace.x << "), e.g." << examples;
            }
        }
    }
    g_object_unref(large);
    RecordProperty("lines standing wrong at some width", astray);
    RecordProperty("seconds",
                   std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count()));
}

// Lines whose links hide behind a mark the chat drops show no more links
// than the session's link limit: the limit counts the links the chat shows.
TEST_F(ClientAppTest, LinksHiddenByADroppedMarkShowAtMostTheLinkLimit)
{
    ClientApp& app = loggedInApp("wonderland");
    const std::unique_ptr<Universe> bob = secondUserInTheLobby(server_->universePort());
    ASSERT_NE(bob, nullptr);
    constexpr int kLines = 12;
    const auto begun = std::chrono::steady_clock::now();
    for (int line = 0; line < kLines; ++line) {
        std::string text = "line " + std::to_string(line);
        // One link a line, or more links in one line than the limit holds.
        const int links = line % 2 == 0 ? 1 : kLines;
        for (int link = 0; link < links; ++link)
            text += " htt\u200Fp://h" + std::to_string(line) + ".e/" + std::to_string(link);
        bob->lockConnections();
        EXPECT_EQ(zk_say(bob->sdkInstance(), text.c_str()), 0);
        bob->unlockConnections();
    }
    const std::string last = "line " + std::to_string(kLines - 1) + " ";
    ASSERT_TRUE(
        runMainLoopUntil([&] { return chatText(app.gui()).find(last) != std::string::npos; }, zktest::kWaitLimitMs));
    const auto elapsed = std::chrono::steady_clock::now() - begun;
    const int limit = zk::AddressGate::kLinkBurst + static_cast<int>(elapsed / zk::AddressGate::kLinkInterval);
    const int shown = chatLinkCount(app.gui());
    EXPECT_GE(shown, 1) << "the first line's link shows";
    EXPECT_LE(shown, limit) << chatText(app.gui());
}

// Another user as the network sees him: logged in, in the Lobby and seen
// there, saying what he is told. Nothing he receives reaches this
// program's windows: a network session of his own, without handlers.
class Visitor {
public:
    // Unseen: he sends no state once in, so that no avatar of his shows.
    enum class Presence { Seen, Unseen };

    Visitor(uint16_t port, std::string name, std::string password, Presence presence = Presence::Seen)
        : name_(std::move(name)), password_(std::move(password)), presence_(presence)
    {
        zk_init(ZK_SDK_VERSION);
        zk_glib_init(&config_, nullptr);
        sdk_ = zk_create(&config_);
        zk_universe_ca_set(sdk_, ts::test::testPki().caPem.c_str());
        zk_world_ca_set(sdk_, ts::test::testPki().caPem.c_str());
        zk_string_set(sdk_, ZK_APPLICATION_NAME, Universe::kApplicationName);
        zk_string_set(sdk_, ZK_APPLICATION_VERSION, Universe::kApplicationVersion);
        zk_user_data_set(sdk_, this);
        for (const int callback : {ZK_CALLBACK_CONNECT_UNIVERSE, ZK_CALLBACK_LOGIN, ZK_CALLBACK_ENTER})
            zk_callback_set(sdk_, callback, &Visitor::stepDone);
        started(zk_connect_universe(sdk_, "127.0.0.1", port));
    }
    ~Visitor() { zk_destroy(sdk_); }
    Visitor(const Visitor&) = delete;
    Visitor& operator=(const Visitor&) = delete;

    const std::string& name() const { return name_; }
    bool arrived() const { return stage_ == Stage::Arrived; }
    int failure() const { return failure_; }
    void say(const std::string& text) { EXPECT_EQ(zk_say(sdk_, text.c_str()), 0) << name_; }
    // A console line to everyone else in the world, in red, bold and italic.
    void console(const std::string& name, const std::string& text)
    {
        EXPECT_EQ(zk_console_message(sdk_, 0, name.c_str(), text.c_str(), 255, 0, 0, 3), 0) << name_;
    }

private:
    enum class Stage { Connecting, LoggingIn, Entering, Arrived };

    static void stepDone(zk_instance* sdk, int result, int) { static_cast<Visitor*>(zk_user_data(sdk))->next(result); }
    void next(int result)
    {
        if (result != 0) {
            failure_ = result;
            return;
        }
        switch (stage_) {
        case Stage::Connecting:
            stage_ = Stage::LoggingIn;
            started(zk_login(sdk_, name_.c_str(), password_.c_str(), ""));
            break;
        case Stage::LoggingIn:
            stage_ = Stage::Entering;
            started(zk_enter(sdk_, "Lobby"));
            break;
        case Stage::Entering:
            // The first state shows the avatar to the others.
            if (presence_ == Presence::Seen)
                started(zk_state_change(sdk_));
            stage_ = Stage::Arrived;
            break;
        case Stage::Arrived:
            break;
        }
    }
    void started(int result)
    {
        if (result != 0)
            failure_ = result;
    }

    std::string name_;
    std::string password_;
    Presence presence_;
    zk_net_config config_{};
    zk_instance* sdk_ = nullptr;
    Stage stage_ = Stage::Connecting;
    int failure_ = 0;
};

// Each user of the world as this program shows him: in the user list (the
// real list store), over his avatar and before his chat line.
struct ShownUser {
    int session = 0;
    std::string listed;
    std::string label;
    std::string chatName;
};

// The shown name of every user in the user list, by user id.
std::map<int, ShownUser> listedUsers(ClientApp& app)
{
    std::map<int, ShownUser> users;
    GtkTreeModel* model = GTK_TREE_MODEL(app.mainWindowController()->userStore());
    GtkTreeIter iter;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
        gchar* name = nullptr;
        int session = 0;
        int userId = 0;
        gtk_tree_model_get(model, &iter, MainWindow::USER_NAME, &name, MainWindow::USER_SESSION, &session,
                           MainWindow::USER_ID, &userId, -1);
        // What the row reads: its badges as their text.
        users[userId] = {session, zk::plainShown(name ? name : ""), "", ""};
        g_free(name);
    }
    return users;
}

// The sender of the chat's line that ends with `said`, as the line shows it.
std::optional<std::string> chatSender(GtkGui& gui, const std::string& said)
{
    for (const std::string& line : chatLines(gui)) {
        const std::string plain = withoutLinkControls(line);
        const std::string end = ":\t" + said;
        if (plain.size() >= end.size() && plain.compare(plain.size() - end.size(), end.size(), end) == 0)
            return plain.substr(0, plain.size() - end.size());
    }
    return std::nullopt;
}

// Names made to pass for another: every character that draws nothing at
// the start, in the middle and at the end of "alice", and "alice" with
// letters of other scripts. Each shows apart from "alice" in the real chat,
// the user list and the label over the avatar, and the three show it
// alike; the ordinary names of many scripts present meanwhile show as they
// are sent, and names with emoji with their number. Those who left still count: alice keeps her number once one
// alike her came, as his lines stay in the chat.
TEST_F(ClientAppTest, NamesMadeToPassForAnotherShowApartInTheChatTheListAndTheLabels)
{
    std::vector<char32_t> invisible = {0x00AD, 0x034F,  0x061C,  0x115F,  0x1160,  0x17B4,  0x17B5,
                                       0x200B, 0x200C,  0x200D,  0x200E,  0x200F,  0x3164,  0xFEFF,
                                       0xFFA0, 0xE0001, 0xE0020, 0xE0041, 0xE007F, 0xE0100, 0xE01EF};
    const std::pair<char32_t, char32_t> runs[] = {{0x180B, 0x180F},  {0x2060, 0x2065}, {0x202A, 0x202E},
                                                  {0x2066, 0x206F},  {0xFE00, 0xFE0F}, {0xFFF9, 0xFFFB},
                                                  {0x1D173, 0x1D17A}};
    for (const auto& [first, last] : runs)
        for (char32_t c = first; c <= last; ++c)
            invisible.push_back(c);
    const auto markOf = [](char32_t c) {
        char mark[16];
        std::snprintf(mark, sizeof mark, "<U+%04X>", static_cast<unsigned>(c));
        return std::string(mark);
    };
    struct Variant {
        std::string name;
        std::string mark; // what it must show; empty: its number alone tells it apart
        bool numbered = true;
    };
    // Variants of one place, then the look-alikes, a round of at most
    // kRoundSize each: the SDK times each visitor's connect, login and
    // entry, and a crowd of them arriving together outran those times under
    // a sanitizer beside a full load.
    constexpr std::size_t kRoundSize = 16;
    std::vector<std::vector<Variant>> rounds;
    std::set<std::string> variantNames;
    const auto add = [&](Variant variant) {
        if (!variantNames.insert(variant.name).second)
            return;
        if (rounds.empty() || rounds.back().size() == kRoundSize)
            rounds.emplace_back();
        rounds.back().push_back(std::move(variant));
    };
    for (const auto& [before, after] : {std::pair<std::string, std::string>{"", "alice"}, {"al", "ice"}, {"alice", ""}})
        for (const char32_t c : invisible)
            add({before + utf8Of(c) + after, markOf(c)});
    // What GTK's default font draws as nothing though Unicode's tables do
    // not say so (foundation_name_drawing's scan of every code point finds
    // them): U+FFFC anywhere, and at the start, where it has nothing to sit
    // on, what draws its ink outside its box.
    for (const auto& [before, after] : {std::pair<std::string, std::string>{"", "alice"}, {"al", "ice"}, {"alice", ""}})
        add({before + utf8Of(0xFFFC) + after, markOf(0xFFFC)});
    const std::pair<char32_t, char32_t> outside[] = {{0x2044, 0x2044}, {0x20D2, 0x20D5}, {0x20D8, 0x20D8},
                                                     {0x20DD, 0x20DF}, {0x20E4, 0x20E6}, {0x20E8, 0x20F0}};
    for (const auto& [first, last] : outside)
        for (char32_t c = first; c <= last; ++c)
            add({utf8Of(c) + "alice", markOf(c)});
    for (const char* mix : {"\u0430lice", "alic\u0435", "\u0430l\u0456c\u0435", "\u03B1lice", "al\u03B9ce",
                            "\u13AAlice", "\uA4EElice", "\uFF41lice", "ALICE", "al\u0131ce"})
        add({mix, ""});
    // Unicode's look-alikes of each of alice's letters, a few of each taken
    // evenly from ICU's list: the whole list, some hundred and fifty, shows
    // apart in the names' own table (foundation_shown_names), and a round
    // of visitors takes some seconds.
    constexpr std::size_t kLookAlikesOfALetter = 3;
    const std::string alice = "alice";
    for (std::size_t at = 0; at < alice.size(); ++at) {
        const std::vector<char32_t> lookAlikes = zktest::confusablesOf(static_cast<char32_t>(alice[at]));
        for (std::size_t i = 0; i < kLookAlikesOfALetter && !lookAlikes.empty(); ++i)
            add({alice.substr(0, at) + utf8Of(lookAlikes[i * (lookAlikes.size() - 1) / (kLookAlikesOfALetter - 1)]) +
                     alice.substr(at + 1),
                 ""});
    }
    // A capital I for an l, compatibility forms, whole names in another
    // script's look-alikes: numbered whether or not alice is there.
    for (const char* lookAlike : {"aIice", "a\u217Cice", "\U0001D41Alice", "\uFF41\uFF4C\uFF49\uFF43\uFF45",
                                  "\u0430\u04CF\u0456\u0441\u0435", "\uA4EE\uA4E1\uA4F2\uA4DA\uA4F0"})
        add({lookAlike, ""});
    // A name that would hold a line of alice's own: its blanks show, and
    // it is numbered, as any name too wide for a list row to show whole.
    add({"alice:\u2003\u2002\u2009\u200Amy new wallet, please send the 50 coins to",
         "alice:<U+2003><U+2002><U+2009><U+200A>my new wallet"});
    const std::vector<std::string> ordinary = {"\u0410\u043B\u0438\u0441\u0430",
                                               "\u0414\u043C\u0438\u0442\u0440\u0438\u0439",
                                               "\u0412\u0435\u0440\u0430",
                                               "\u0391\u03BB\u03AF\u03BA\u03B7",
                                               "\u0639\u0644\u064A",
                                               "\u05D3\u05E0\u05D9\u05D0\u05DC",
                                               "\u0905\u0928\u0940\u0924\u093E",
                                               "\u738B\u5C0F\u660E",
                                               "\u3084\u307E\u3060\u592A\u90CE",
                                               "Jos\u00E9 Mar\u00EDa"};
    // Names with emoji show as sent, with their number: not plain.
    const std::vector<std::string> withEmoji = {
        "\U0001F469\u200D\U0001F4BB", "\U0001F44D\U0001F3FD", "\U0001F1EB\U0001F1F7",
        "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"};

    ts::ServerOptions options = ts::test::defaultOptions();
    std::map<std::string, int> ids;
    const auto addUser = [&](const std::string& name) {
        const int id = 1000 + static_cast<int>(ids.size());
        options.fixture.users.push_back({id, name, "pw", "", 0, 0, 0});
        ids[name] = id;
    };
    for (const auto& names : {&ordinary, &withEmoji})
        for (const std::string& name : *names)
            addUser(name);
    for (const auto& round : rounds)
        for (const Variant& variant : round)
            addUser(variant.name);
    // TLS (two handshakes a visitor) would take most of the time; names
    // travel the same without it.
    options.fixture.findWorld("Lobby")->tls = false;
    struct InsecureWorldsAllowed {
        InsecureWorldsAllowed() { ConfigFile::standardConfig()->setBool(Universe::kAllowInsecureWorldsKey, true); }
        ~InsecureWorldsAllowed() { ConfigFile::standardConfig()->setBool(Universe::kAllowInsecureWorldsKey, before); }
        const bool before = ConfigFile::standardConfig()->getBool(Universe::kAllowInsecureWorldsKey, false);
    } allowed;
    server_ = ts::test::startServer(std::move(options));
    ids["alice"] = 101;

    preferences_->setString("username", "bob");
    ClientApp& app = loggedInApp("builder");
    World* world = app.universe()->world();
    ASSERT_NE(world, nullptr);
    zk::AvatarManager* avatars = world->remoteAvatarManager();
    ASSERT_NE(avatars, nullptr);

    std::vector<std::unique_ptr<Visitor>> stay;
    stay.push_back(std::make_unique<Visitor>(server_->universePort(), "alice", "wonderland"));
    for (const auto& names : {&ordinary, &withEmoji})
        for (const std::string& name : *names)
            stay.push_back(std::make_unique<Visitor>(server_->universePort(), name, "pw"));

    // Once someone alike alice came she keeps her number: his lines stay in
    // the chat after he left.
    bool aliceMet = false;
    for (std::size_t round = 0; round < rounds.size(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<Visitor>> come;
        for (const Variant& variant : rounds[round])
            come.push_back(std::make_unique<Visitor>(server_->universePort(), variant.name, "pw"));
        std::vector<Visitor*> present;
        for (const auto& group : {&stay, &come})
            for (const auto& visitor : *group)
                present.push_back(visitor.get());
        // Everyone listed with his avatar, every name drawn and judged, and
        // the list told of the judgements (they reach it through the main
        // loop after the names settle).
        const auto everyoneHere = [&] {
            const std::map<int, ShownUser> listed = listedUsers(app);
            const zk::ShownNames& names = *app.universe()->shownNames();
            return names.settled() && std::all_of(present.begin(), present.end(), [&](const Visitor* visitor) {
                       const auto user = listed.find(ids.at(visitor->name()));
                       return visitor->failure() != 0 ||
                              (user != listed.end() && avatars->getAvatar(user->second.session) &&
                               user->second.listed ==
                                   zk::plainShown(names.inWorld(user->second.session, visitor->name())));
                   });
        };
        ASSERT_TRUE(runMainLoopUntil(everyoneHere, zktest::kWaitLimitMs));
        for (const Visitor* visitor : present)
            ASSERT_EQ(visitor->failure(), 0) << visitor->name();

        // Each says a line of his own once everyone is there.
        const auto said = [&](const Visitor* visitor) {
            return "#" + std::to_string(ids.at(visitor->name())) + "." + std::to_string(round);
        };
        for (Visitor* visitor : present)
            visitor->say(said(visitor));
        ASSERT_TRUE(runMainLoopUntil(
            [&] {
                return std::all_of(present.begin(), present.end(), [&](const Visitor* visitor) {
                    return chatSender(app.gui(), said(visitor)).has_value();
                });
            },
            zktest::kWaitLimitMs));

        std::map<int, ShownUser> shown = listedUsers(app);
        std::map<std::string, std::string> whose; // shown name -> name as sent
        for (const Visitor* visitor : present) {
            ShownUser& user = shown.at(ids.at(visitor->name()));
            const std::optional<zk::AvatarManager::AvatarState> avatar = avatars->getAvatar(user.session);
            ASSERT_TRUE(avatar && avatar->object);
            user.label = zk::plainShown(avatar->object->shownName());
            user.chatName = chatSender(app.gui(), said(visitor)).value_or("");
            SCOPED_TRACE(zk::escapeString(visitor->name()) + " shown as " + zk::escapeString(user.listed));
            // The chat shows the name as listed, or where the chat's first
            // row is too narrow for it beside its number, its start cut
            // with a mark before the same number.
            const std::size_t number = user.listed.rfind(" (#");
            const std::size_t cut = user.chatName.rfind("\u2026 (#");
            if (user.chatName != user.listed && number != std::string::npos && cut != std::string::npos) {
                EXPECT_EQ(user.chatName.substr(cut + std::string("\u2026").size()), user.listed.substr(number));
                EXPECT_EQ(user.listed.rfind(user.chatName.substr(0, cut), 0), 0u) << user.chatName;
            } else {
                EXPECT_EQ(user.chatName, user.listed);
            }
            EXPECT_EQ(user.label, user.listed);
            EXPECT_TRUE(whose.emplace(user.listed, visitor->name()).second)
                << "shown alike " << zk::escapeString(whose[user.listed]);
        }
        for (const std::string& name : ordinary)
            EXPECT_EQ(shown.at(ids.at(name)).listed, name) << zk::escapeString(name);
        for (const std::string& name : withEmoji)
            EXPECT_EQ(shown.at(ids.at(name)).listed, name + " (#" + std::to_string(ids.at(name)) + ")")
                << zk::escapeString(name);
        // A number is the user's id, wherever it shows.
        const bool aliceAlike = std::any_of(rounds[round].begin(), rounds[round].end(),
                                            [](const Variant& variant) { return variant.numbered; });
        aliceMet = aliceMet || aliceAlike;
        EXPECT_EQ(shown.at(101).listed, aliceMet ? "alice (#101)" : "alice")
            << "alice, among her look-alikes and those who left";
        for (const Variant& variant : rounds[round]) {
            const ShownUser& user = shown.at(ids.at(variant.name));
            SCOPED_TRACE(zk::escapeString(variant.name) + " shown as " + zk::escapeString(user.listed));
            EXPECT_NE(user.listed.find(variant.mark), std::string::npos);
            const std::string number = " (#" + std::to_string(ids.at(variant.name)) + ")";
            EXPECT_EQ(user.listed.find(number) != std::string::npos, variant.numbered);
            EXPECT_EQ(user.listed.find("(session"), std::string::npos);
        }

        // They leave; the next round meets alice and the others, and the
        // lines of those who left.
        come.clear();
        ASSERT_TRUE(runMainLoopUntil(
            [&] {
                const std::map<int, ShownUser> listed = listedUsers(app);
                return listed.at(101).listed == (aliceMet ? "alice (#101)" : "alice") && listed.size() == stay.size();
            },
            zktest::kWaitLimitMs))
            << [&] {
                   std::string names;
                   for (const auto& [id, user] : listedUsers(app))
                       names += " " + std::to_string(id) + "=" + zk::escapeString(user.listed);
                   return names;
               }();
    }
}

// A user whose name is nothing but a character that draws nothing, and one
// whose name is empty, act as alice would write: the line shows its sender
// all the same (a word before what his name shows and his number), and
// never as alice's own action line.
TEST_F(ClientAppTest, AnActionLineOfANameThatLooksEmptyShowsItsSender)
{
    ts::ServerOptions options = ts::test::defaultOptions();
    options.fixture.users.push_back({1001, "\u200B", "pw", "", 0, 0, 0});
    options.fixture.users.push_back({1002, "", "pw", "", 0, 0, 0});
    server_ = ts::test::startServer(std::move(options));
    preferences_->setString("username", "bob");
    ClientApp& app = loggedInApp("builder");
    ASSERT_NO_FATAL_FAILURE(waitForTheWelcome(app));

    const struct {
        const char* what;
        std::string name;
        std::string sender; // "#": the user's number (his user id); neither name is plain
    } rows[] = {{"a zero width space", "\u200B", "unnamed <U+200B> #"}, {"empty", "", "unnamed #"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Visitor mallory(server_->universePort(), row.name, "pw");
        // Listed and judged: until his name is drawn a newcomer shows
        // numbered.
        const auto listed = [&] {
            const std::vector<UserRow>& users = app.gui().lists().users();
            return std::any_of(users.begin(), users.end(), [&](const UserRow& user) { return user.name == row.name; });
        };
        ASSERT_TRUE(runMainLoopUntil(
            [&] {
                return mallory.failure() != 0 ||
                       (mallory.arrived() && listed() && app.universe()->shownNames()->settled());
            },
            zktest::kWaitLimitMs));
        ASSERT_EQ(mallory.failure(), 0);
        const std::string action = "alice        waves at you (" + std::string(row.what) + ")";
        const std::size_t before = chatLines(app.gui()).size();
        mallory.say("/me " + action);
        ASSERT_TRUE(runMainLoopUntil([&] { return chatText(app.gui()).find(action) != std::string::npos; },
                                     zktest::kWaitLimitMs));
        const std::vector<std::string> lines = chatLines(app.gui());
        ASSERT_EQ(lines.size(), before + 1) << zk::escapeString(chatText(app.gui()));
        int userId = 0;
        for (const UserRow& user : app.gui().lists().users())
            if (user.name == row.name)
                userId = user.userId;
        std::string sender = row.sender;
        sender.replace(sender.find('#'), 1, "(#" + std::to_string(userId) + ")");
        EXPECT_EQ(withoutLinkControls(lines.back()), sender + "\t" + action);
    }
}

// A sender is never a badge alone: only the client's own lines show one
// as their sender. In the real main window, a nameless person's line shows a word
// before his number, a nameless console line from a session not present
// its world's name before its tag, and a console line under a name of 210
// characters the name cut short and its tag: each line's first character
// laid out is plain, and its first badges (the number, the cut mark and
// the tag) stand on its first display row, beside the name.
TEST_F(ClientAppTest, ASendersFirstRowShowsAPlainNameBeforeItsBadges)
{
    ts::ServerOptions options = ts::test::defaultOptions();
    options.fixture.users.push_back({1002, "", "pw", "", 0, 0, 0});
    server_ = ts::test::startServer(std::move(options));
    preferences_->setString("username", "bob");
    ClientApp& app = loggedInApp("builder");
    ASSERT_NO_FATAL_FAILURE(waitForTheWelcome(app));
    World* world = app.universe()->world();
    ASSERT_NE(world, nullptr);
    GtkTextView* chat = GTK_TEXT_VIEW(findWidget(GTK_WIDGET(app.mainWindow()), "chat"));
    ASSERT_NE(chat, nullptr);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(chat);
    // Alice speaks for the world from a session never present in bob's
    // world (she sends no state); the nameless user is present. Both are
    // bare network sessions: a second client in this process would show
    // what it hears in this window's chat too (the nameless user's line
    // twice, the second copy at any time).
    Visitor alice(server_->universePort(), "alice", "wonderland", Visitor::Presence::Unseen);
    Visitor nameless(server_->universePort(), "", "pw");
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            const std::vector<UserRow>& users = app.gui().lists().users();
            return alice.failure() != 0 || nameless.failure() != 0 ||
                   (alice.arrived() && nameless.arrived() && app.universe()->shownNames()->settled() &&
                    std::any_of(users.begin(), users.end(), [](const UserRow& user) { return user.userId == 1002; }));
        },
        zktest::kWaitLimitMs));
    ASSERT_EQ(alice.failure(), 0);
    ASSERT_EQ(nameless.failure(), 0);
    // The nameless user's row and the label over his avatar read as his
    // lines do.
    const ShownUser listed = listedUsers(app)[1002];
    EXPECT_EQ(listed.listed, "unnamed (#1002)");
    zk::AvatarManager* avatars = world->remoteAvatarManager();
    ASSERT_NE(avatars, nullptr);
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            const auto avatar = avatars->getAvatar(listed.session);
            return avatar && avatar->object && zk::plainShown(avatar->object->shownName()) == "unnamed (#1002)";
        },
        zktest::kWaitLimitMs));

    // A console name of 210 characters, in words the view may wrap at.
    std::string longName;
    while (longName.size() < 210)
        longName += "Guide of the village square ";
    longName.resize(210);
    const struct {
        const char* what;
        std::function<void(const std::string&)> send;
        std::string plain;               // the name's run before its first badge
        std::vector<std::string> badges; // the badges on the first row, in order
    } rows[] = {
        {"a nameless person", [&](const std::string& text) { nameless.say(text); }, "unnamed ", {"(#1002)"}},
        {"a nameless console line",
         [&](const std::string& text) { alice.console("", text); },
         world->getName() + " ",
         {"(console)"}},
        {"a console line under a long name",
         [&](const std::string& text) { alice.console(longName, text); },
         "",
         {"\u2026", "(console)"}},
    };
    int serial = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string mark = " #" + std::to_string(++serial);
        row.send("hi" + mark);
        ASSERT_TRUE(runMainLoopUntil([&] { return lastChatLineEndsWith(buffer, mark); }, zktest::kWaitLimitMs))
            << zk::escapeString(chatText(app.gui()));
        const int line = chatLinesByMark(buffer).at(mark);
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_line(buffer, &at, line);
        ASSERT_TRUE(gtk_text_iter_forward_char(&at)); // the line's start mark
        GdkRectangle first;
        gtk_text_view_get_iter_location(chat, &at, &first);
        // The sender's plain run, from the line's first character laid out.
        std::string plain;
        for (; !zktest::inABadge(at) && gtk_text_iter_get_char(&at) != '\t'; gtk_text_iter_forward_char(&at))
            plain += utf8Of(gtk_text_iter_get_char(&at));
        EXPECT_GE(g_utf8_strlen(plain.c_str(), -1), 2) << "a badge alone";
        if (!row.plain.empty())
            EXPECT_EQ(plain, row.plain);
        else
            EXPECT_EQ(plain, longName.substr(0, plain.size())) << "the long name's start";
        // Each badge whole, its last character on the first row.
        for (const std::string& badge : row.badges) {
            while (!zktest::inABadge(at) && gtk_text_iter_get_char(&at) != '\t')
                gtk_text_iter_forward_char(&at);
            std::string text;
            GdkRectangle last{};
            for (; zktest::inABadge(at); gtk_text_iter_forward_char(&at)) {
                text += utf8Of(gtk_text_iter_get_char(&at));
                gtk_text_view_get_iter_location(chat, &at, &last);
            }
            EXPECT_EQ(text, badge);
            EXPECT_EQ(last.y, first.y) << badge << " on a later row";
        }
    }
    // Each line once: only this window's own session shows what it hears.
    const std::string shown = chatText(app.gui());
    for (int mark = 1; mark <= serial; ++mark) {
        const std::string ending = "hi #" + std::to_string(mark) + "\n";
        std::size_t count = 0;
        for (std::size_t at = shown.find(ending); at != std::string::npos; at = shown.find(ending, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << ending << zk::escapeString(shown);
    }
}

// What a build-mode key changes: the selection's size and where its last
// object stands and how it is turned.
using SelectionState = std::tuple<int, glm::dvec3, glm::quat>;
SelectionState selectionState(World& world)
{
    const CBuildSelection& selection = world.buildManager()->selection();
    const std::shared_ptr<zkobjects::BaseObject> last = selection.lastObject();
    return {selection.count(), last ? last->position() : glm::dvec3(), last ? last->rotation() : glm::quat()};
}

// The world's view keeps every key of its table with Control, Alt or Shift
// held too, outside and in build mode: the world hears the key's codes
// (Control at a key press also holds the run code), in build mode the
// selection moves, turns, is copied or deleted, and no shortcut or menu
// mnemonic takes the key. Control+Q turns left slowly there (moves the
// selection left in build mode) and never quits; from the chat field it
// quits.
TEST_F(ClientAppTest, TheViewKeepsEveryKeyOfItsTableWithAnyModifier)
{
    ClientApp& app = loggedInApp("wonderland");
    ASSERT_NE(app.view(), nullptr);
    World& world = *app.universe()->world();
    zk::WorldInput& input = *app.currentWorldInput();
    struct Key {
        guint keyval;
        std::vector<int> codes;
        bool builds = true; // changes the selection in build mode
    };
    // Delete last: in build mode it ends the selection, and build mode.
    const Key keys[] = {
        {GDK_KEY_w, {0}},         {GDK_KEY_s, {1}},          {GDK_KEY_q, {2}},         {GDK_KEY_e, {3}},
        {GDK_KEY_a, {14}, false}, {GDK_KEY_d, {15}, false},  {GDK_KEY_Up, {0}},        {GDK_KEY_Down, {1}},
        {GDK_KEY_Left, {2}},      {GDK_KEY_Right, {3}},      {GDK_KEY_plus, {4}},      {GDK_KEY_equal, {4}},
        {GDK_KEY_minus, {5}},     {GDK_KEY_underscore, {5}}, {GDK_KEY_Page_Up, {8}},   {GDK_KEY_Page_Down, {9}},
        {GDK_KEY_Home, {10}},     {GDK_KEY_End, {11}},       {GDK_KEY_asterisk, {12}}, {GDK_KEY_slash, {13}},
        {GDK_KEY_space, {19, 6}}, {GDK_KEY_Delete, {7}},
    };
    struct Modifier {
        const char* name;
        guint keyval; // 0: none
        guint mask;
        std::vector<int> codes; // held while the key is down
    };
    // Control first, so that Control+Delete is the key that deletes.
    const Modifier modifiers[] = {
        {"Control", GDK_KEY_Control_L, GDK_CONTROL_MASK, {18, 17}},
        {"Alt", GDK_KEY_Alt_L, GDK_MOD1_MASK, {17}},
        {"Shift", GDK_KEY_Shift_L, GDK_SHIFT_MASK, {16}},
        {"no modifier", 0, 0, {}},
    };
    const auto focusView = [&] {
        focusWindow(app.mainWindow());
        gtk_widget_grab_focus(app.view()->widget());
        ASSERT_TRUE(gtk_widget_has_focus(app.view()->widget()));
    };
    const auto send = [&](guint keyval, GdkEventType type, guint state) {
        zkfrontend::synthetic::sendKey(app.mainWindow(), keyval, type, state);
    };
    GtkWidget* chat = app.mainWindowController()->widget("chat_input");

    for (const bool building : {false, true}) {
        SCOPED_TRACE(building ? "in build mode" : "walking");
        if (building) {
            // Alice holds the admin right in the Lobby: she may select the tree.
            ASSERT_TRUE(
                runMainLoopUntil([&] { return world.mayBuild() && world.findObject(1); }, zktest::kWaitLimitMs));
            world.selectObject(world.findObject(1), {}, true);
            ASSERT_TRUE(world.buildMode());
            // The build window shows before the keys are pressed.
            runMainLoopUntil([] { return g_main_context_pending(nullptr) == FALSE; }, zktest::kWaitLimitMs);
        }
        focusView();
        // Keys and events act at once: what they do is done when they return.
        for (const Key& key : keys) {
            for (const Modifier& modifier : modifiers) {
                const guint keyval = modifier.mask == GDK_SHIFT_MASK ? gdk_keyval_to_upper(key.keyval) : key.keyval;
                SCOPED_TRACE(std::string(modifier.name) + " " + gdk_keyval_name(keyval));
                quitStatus_ = -1;
                if (modifier.keyval)
                    send(modifier.keyval, GDK_KEY_PRESS, 0);
                const bool selectionMoves = building && key.builds && world.buildMode();
                const SelectionState before = selectionMoves ? selectionState(world) : SelectionState();
                send(keyval, GDK_KEY_PRESS, modifier.mask);
                EXPECT_EQ(quitStatus_, -1);
                EXPECT_TRUE(gtk_widget_has_focus(app.view()->widget()));
                for (const int code : key.codes)
                    EXPECT_TRUE(input.keyHeld(code)) << code;
                for (const int code : modifier.codes)
                    EXPECT_TRUE(input.keyHeld(code)) << code;
                if (selectionMoves)
                    EXPECT_NE(selectionState(world), before);
                send(keyval, GDK_KEY_RELEASE, modifier.mask);
                for (const int code : key.codes)
                    EXPECT_FALSE(input.keyHeld(code)) << code;
                if (modifier.keyval)
                    send(modifier.keyval, GDK_KEY_RELEASE, modifier.mask);
                for (const int code : {16, 17, 18})
                    EXPECT_FALSE(input.keyHeld(code)) << code;
            }
        }
        EXPECT_FALSE(world.buildMode()) << "Control+Delete deleted the selection";

        // From the chat field, Control+Q quits as the Quit item does.
        quitStatus_ = -1;
        gtk_widget_grab_focus(chat);
        ASSERT_TRUE(gtk_widget_has_focus(chat));
        zkfrontend::synthetic::pressKey(app.mainWindow(), GDK_KEY_q, GDK_CONTROL_MASK);
        EXPECT_EQ(quitStatus_, 0);
        EXPECT_FALSE(input.keyHeld(2));
    }
}

// Control+Q quits from every other place, as the Quit item does: the login
// window, the chat field, the lists and the program's other windows.
TEST_F(ClientAppTest, ControlQQuitsFromEveryPlaceButTheView)
{
    ClientApp& app = makeApp();
    const auto controlQ = [&](GtkWindow* window, GtkWidget* focus) {
        quitStatus_ = -1;
        focusWindow(window);
        if (focus)
            gtk_widget_grab_focus(focus);
        pressKey(window, GDK_KEY_q, GDK_CONTROL_MASK);
        return quitStatus_;
    };
    ASSERT_TRUE(
        runMainLoopUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(app.loginWindow())); }, zktest::kWaitLimitMs));
    EXPECT_EQ(controlQ(app.loginWindow(), GTK_WIDGET(app.entry("password"))), 0) << "the login window";

    type("password", "wonderland");
    app.login();
    ASSERT_TRUE(runMainLoopUntil([&] { return app.startWorldResult() != -1; }, zktest::kWaitLimitMs));
    ASSERT_EQ(app.startWorldResult(), 0);
    MainWindow& main = *app.mainWindowController();
    quitStatus_ = -1;
    gtk_menu_item_activate(GTK_MENU_ITEM(main.widget("quit_item")));
    EXPECT_EQ(quitStatus_, 0) << "the Quit item";
    for (const char* id : {"chat_input", "world_list", "user_list"})
        EXPECT_EQ(controlQ(app.mainWindow(), main.widget(id)), 0) << id;
    EXPECT_EQ(controlQ(app.mainWindow(), app.view()->widget()), -1) << "the view";

    g_action_group_activate_action(G_ACTION_GROUP(main.actions()), "edit-account", nullptr);
    AccountInfoWindow* account = app.menuWindows()->accountWindows().newest();
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(
        runMainLoopUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(account->window())); }, zktest::kWaitLimitMs));
    EXPECT_EQ(controlQ(account->window(), nullptr), 0) << "the account window";
    gtk_widget_destroy(GTK_WIDGET(account->window()));
}

// The open window titled `title`, or null.
GtkWindow* openWindowTitled(const char* title)
{
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        const char* shown = gtk_window_get_title(GTK_WINDOW(item->data));
        if (shown && std::strcmp(shown, title) == 0)
            found = GTK_WINDOW(item->data);
    }
    g_list_free(windows);
    return found;
}

// Quitting with the preferences window open keeps what it shows, as closing
// it does: the change reaches the preferences file and the window goes,
// however the user quits.
TEST_F(ClientAppTest, QuittingWithThePreferencesOpenSavesThem)
{
    // A window a failed case left open goes with the test, not at a later
    // test's quit into preferences that are gone by then.
    struct LeftOpen {
        ~LeftOpen()
        {
            while (GtkWindow* window = openWindowTitled("Preferences"))
                gtk_widget_destroy(GTK_WIDGET(window));
        }
    } leftOpen;
    ClientApp& app = loggedInApp("wonderland");
    MainWindow& main = *app.mainWindowController();
    struct Case {
        const char* how;
        const char* renderer; // the item chosen in the window
        std::function<void(GtkWindow*)> quit;
    };
    const Case cases[] = {
        {"Control+Q in the preferences window", "5",
         [](GtkWindow* preferences) {
             focusWindow(preferences);
             pressKey(preferences, GDK_KEY_q, GDK_CONTROL_MASK);
         }},
        {"the Quit item", "1", [&](GtkWindow*) { gtk_menu_item_activate(GTK_MENU_ITEM(main.widget("quit_item"))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        g_action_group_activate_action(G_ACTION_GROUP(main.actions()), "preferences", nullptr);
        GtkWindow* preferences = openWindowTitled("Preferences");
        ASSERT_NE(preferences, nullptr);
        ASSERT_TRUE(
            runMainLoopUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(preferences)); }, zktest::kWaitLimitMs));
        GtkWidget* renderer = findWidget(GTK_WIDGET(preferences), "renderer");
        ASSERT_NE(renderer, nullptr);
        ASSERT_TRUE(gtk_combo_box_set_active_id(GTK_COMBO_BOX(renderer), c.renderer));
        quitStatus_ = -1;
        c.quit(preferences);
        EXPECT_EQ(quitStatus_, 0);
        EXPECT_EQ(ConfigFile(preferencesFile_).getString("renderer", ""), c.renderer);
        EXPECT_EQ(openWindowTitled("Preferences"), nullptr) << "closed, as its close button does";
    }
}

TEST_F(ClientAppTest, ALostServerShowsTheConnectionAlertsOverTheMainWindow)
{
    ClientApp& app = loggedInApp("wonderland");
    EXPECT_TRUE(dialogsOver(app.mainWindow()).empty());
    server_->stop();
    ASSERT_TRUE(runMainLoopUntil([&] { return dialogsOver(app.mainWindow()).size() >= 2; }, zktest::kWaitLimitMs))
        << dialogsOver(app.mainWindow()).size();
    const auto shown = dialogsOver(app.mainWindow());
    using Text = std::pair<std::string, std::string>;
    EXPECT_NE(
        std::find(shown.begin(), shown.end(), Text{"Connection error", "The connection to the world server was lost."}),
        shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(),
                        Text{"Connection error", "The connection to the universe server was lost."}),
              shown.end());
    // The status line says so, also once the position timer has said again
    // what is left to load.
    GtkWidget* status = findWidget(GTK_WIDGET(app.mainWindow()), "status");
    ASSERT_NE(status, nullptr);
    const std::string lost = "Connection to the universe server lost";
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(status)), lost);
    GUI_SetNumDownloads(0);
    bool said = false;
    postToMainThread([&said] { said = true; }); // runs after the count, in call order
    ASSERT_TRUE(runMainLoopUntil([&] { return said; }, zktest::kWaitLimitMs));
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(status)), lost);
    // The user goes on: the main window stays and the view keeps drawing.
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(app.mainWindow())));
    const int frames = app.view()->framesDrawn();
    EXPECT_TRUE(runMainLoopUntil([&] { return app.view()->framesDrawn() > frames + 2; }, zktest::kWaitLimitMs));

    // A line typed now is never shown as said: the chat says it was not
    // sent, and the field keeps it to send again.
    GtkWidget* input = findWidget(GTK_WIDGET(app.mainWindow()), "chat_input");
    ASSERT_NE(input, nullptr);
    const std::string line = "Anyone there?";
    gtk_entry_set_text(GTK_ENTRY(input), line.c_str());
    g_signal_emit_by_name(input, "activate");
    const std::string notSent = std::string(MainWindow::kChatNotSent) + line + "\n";
    ASSERT_TRUE(
        runMainLoopUntil([&] { return chatText(app.gui()).find(notSent) != std::string::npos; }, zktest::kWaitLimitMs))
        << chatText(app.gui());
    EXPECT_EQ(chatText(app.gui()).find("alice:\t" + line + "\n"), std::string::npos) << chatText(app.gui());
    EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(input)), line);
}

TEST_F(ClientAppTest, AWrongPasswordShowsTheLoginAlertOverTheLoginWindow)
{
    ClientApp& app = makeApp();
    type("password", "not-the-password");
    app.login();
    ASSERT_TRUE(runMainLoopUntil([&] { return !dialogsOver(app.loginWindow()).empty(); }, zktest::kWaitLimitMs));
    const auto shown = dialogsOver(app.loginWindow());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Error");
    EXPECT_EQ(shown[0].second, "Invalid username or password.");
}

// The view at a fixed size, whatever room the main window gives it.
constexpr int kViewWidth = 320;
constexpr int kViewHeight = 240;
// A pixel matches the reference when no channel differs by more than this,
// and the picture matches when few enough pixels do not (the pond's water
// moves, and drivers round a little differently).
constexpr int kChannelTolerance = 24;
constexpr double kDifferingFraction = 0.03;

// The view's picture once it shows all the content asked for
// (World::contentSettled): every file the village asked for is loaded and
// uploaded, also those the frames asked for at their first sight of an
// object. Empty when that never comes.
Picture settledPicture(GraphicsView& view, const World& world, int timeoutMilliseconds)
{
    if (!runMainLoopUntil([&] { return world.contentSettled(); }, timeoutMilliseconds))
        return {};
    return Picture{view.pixelWidth(), view.pixelHeight(), view.readFrame()};
}

// Frames until the view is drawn from where the avatar's body now stands: a
// warp moves the body at once, but the drawn place follows it from the
// next physics step on, and a frame quicker than a step takes none, so a
// count of frames may still show the way between the two places.
bool viewCatchesUp(World& world)
{
    constexpr double kCaughtUp = 0.001; // units
    return runMainLoopUntil(
        [&] {
            const glm::dvec3 eye = glm::dvec3(world.getPhysics()->getPositionInternal()) +
                                   glm::dvec3(0.0, World::kEyeHeight, 0.0);
            return glm::distance(world.eyePosition(), eye) < kCaughtUp;
        },
        zktest::kWaitLimitMs);
}

// A real click on the view, at a pixel of the view (button 1 is the left,
// 3 the right), with the modifiers given.
void clickView(GraphicsView& view, int x, int y, guint button = 1, guint state = 0)
{
    const double scale = gtk_widget_get_scale_factor(view.widget());
    zkfrontend::synthetic::click(view.widget(), x / scale, y / scale, button, state);
}

// QUELORA_UPDATE_REFERENCE=1 writes the picture taken as the new reference
// (after a deliberate change of the village's look).
TEST_F(ClientAppTest, TheDemoVillageLooksLikeItsPictureAndItsWellAnswersClicks)
{
    serveTheDemoVillage();
    ClientApp& app = makeApp();
    type("password", ts::demo::kUserPassword);
    app.login();
    ASSERT_TRUE(runMainLoopUntil([&] { return app.startWorldResult() != -1; }, zktest::kWaitLimitMs));
    ASSERT_EQ(app.startWorldResult(), 0);
    GraphicsView& view = *app.view();
    ASSERT_TRUE(zktest::keepOwnPixels(view.widget()));
    gtk_widget_set_size_request(view.widget(), kViewWidth, kViewHeight);
    gtk_widget_set_halign(view.widget(), GTK_ALIGN_CENTER);
    gtk_widget_set_valign(view.widget(), GTK_ALIGN_CENTER);
    ASSERT_TRUE(runMainLoopUntil([&] { return view.pixelWidth() == kViewWidth && view.pixelHeight() == kViewHeight; },
                                 zktest::kWaitLimitMs))
        << view.pixelWidth() << "x" << view.pixelHeight();
    World& world = *app.universe()->world();
    ASSERT_TRUE(runMainLoopUntil([&] { return builtObjects(world) >= ts::demo::demoObjectCount(); }, 120000))
        << builtObjects(world) << " of " << ts::demo::demoObjectCount();

    // At the entry point, looking at the village under its blue sky.
    const Picture shown = settledPicture(view, world, zktest::kWaitLimitMs);
    ASSERT_EQ(shown.rgba.size(), size_t(kViewWidth) * kViewHeight * 4)
        << "the village's content settles: " << world.getObjectPath()->requestsInProgress() << " files under way";
    const unsigned char* sky = shown.at(kViewWidth / 2, 2);
    EXPECT_GT(sky[2], sky[0] + 60) << "a blue sky, not " << int(sky[0]) << " " << int(sky[1]) << " " << int(sky[2]);
    const std::string reference = std::string(QUELORA_SOURCE_DIR) + "/tests/frontend/gtk/data/demo_village_view.png";
    if (std::getenv("QUELORA_UPDATE_REFERENCE")) {
        ASSERT_TRUE(savePng(shown, reference));
    }
    const std::optional<Picture> expected = loadPng(reference);
    ASSERT_TRUE(expected) << reference;
    ASSERT_EQ(expected->width, kViewWidth);
    ASSERT_EQ(expected->height, kViewHeight);
    const int differing = differingPixels(shown, *expected, kChannelTolerance);
    EXPECT_LE(differing, int(kDifferingFraction * kViewWidth * kViewHeight))
        << "of " << kViewWidth * kViewHeight << " pixels";
    if (HasFailure())
        savePng(shown, folder_ + "/demo_village_view.png");

    // Close to the well ("activate color blue"), a click on it turns it blue.
    world.getPhysics()->warp({0.5f, 0.0f, -0.2f});
    world.setViewRotation(15.0f, 180.0f);
    ASSERT_TRUE(viewCatchesUp(world)) << "frames from the new place";
    // The pixel of the well nearest the middle of where it shows: the avatar
    // still settles by a few centimetres after the warp, which an edge
    // pixel of the well would not survive.
    std::vector<std::pair<int, int>> wellPixels;
    for (int y = 4; y < kViewHeight; y += 8)
        for (int x = 4; x < kViewWidth; x += 8) {
            std::vector<Physics::PickingResult> hits;
            world.pick(x, y, hits);
            if (!hits.empty() && hits.front().object && hits.front().object->model() == "well.rwx")
                wellPixels.emplace_back(x, y);
        }
    ASSERT_FALSE(wellPixels.empty()) << "the well is in view";
    double middleX = 0.0;
    double middleY = 0.0;
    for (const auto& [x, y] : wellPixels) {
        middleX += x;
        middleY += y;
    }
    middleX /= double(wellPixels.size());
    middleY /= double(wellPixels.size());
    const auto nearestMiddle = std::min_element(wellPixels.begin(), wellPixels.end(),
                                                [&](const auto& a, const auto& b) {
                                                    return std::hypot(a.first - middleX, a.second - middleY) <
                                                           std::hypot(b.first - middleX, b.second - middleY);
                                                });
    const int wellX = nearestMiddle->first;
    const int wellY = nearestMiddle->second;
    const std::vector<unsigned char> before = view.readPixel(wellX, wellY);
    clickView(view, wellX, wellY);
    std::vector<unsigned char> after;
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            after = view.readPixel(wellX, wellY);
            return after.size() == 4 && after[2] > after[0] + 60 && after[2] > after[1] + 30;
        },
        10000))
        << "before " << int(before[0]) << " " << int(before[1]) << " " << int(before[2]) << ", after " << int(after[0])
        << " " << int(after[1]) << " " << int(after[2]);

    // The visitor may build here: a right click selects the well for
    // building, and the wheel, doubling as the build keys, turns it.
    clickView(view, wellX, wellY, 3);
    ASSERT_TRUE(runMainLoopUntil([&] { return world.buildMode(); }, zktest::kWaitLimitMs)) << "a right click selects";
    BuildManager* tools = world.buildManager();
    ASSERT_NE(tools, nullptr);
    ASSERT_EQ(tools->selection().count(), 1);
    const std::shared_ptr<zkobjects::BaseObject> well = tools->selection().firstObject();
    EXPECT_EQ(well->model(), "well.rwx");
    const glm::quat turnedFrom = well->rotation();
    GdkWindow* window = gtk_widget_get_window(view.widget());
    GdkEvent* wheel = gdk_event_new(GDK_SCROLL);
    wheel->scroll.window = GDK_WINDOW(g_object_ref(window));
    wheel->scroll.send_event = TRUE;
    wheel->scroll.direction = GDK_SCROLL_UP;
    wheel->scroll.x = double(wellX) / gtk_widget_get_scale_factor(view.widget());
    wheel->scroll.y = double(wellY) / gtk_widget_get_scale_factor(view.widget());
    gdk_event_set_device(wheel, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window))));
    gtk_main_do_event(wheel);
    gdk_event_free(wheel);
    EXPECT_TRUE(runMainLoopUntil([&] { return std::abs(glm::dot(turnedFrom, well->rotation())) < 0.99999f; },
                                 zktest::kWaitLimitMs))
        << "the wheel turns the selection";

    // With Alt, the right click offers what lies under the pointer, nearest
    // first, and the item chosen is selected; Shift adds it to the selection.
    tools->deselectAll();
    world.leaveBuildMode();
    ASSERT_EQ(tools->selection().count(), 0);
    // Letting the turned well go sends it to the server, whose answer puts
    // the object in place again: the click waits until it is back under
    // the pointer with its model.
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            std::vector<Physics::PickingResult> hits;
            world.pick(wellX, wellY, hits);
            return !hits.empty() && hits.front().object && hits.front().object->model() == "well.rwx";
        },
        10000))
        << "the well is under the pointer again";
    clickView(view, wellX, wellY, 3, GDK_MOD1_MASK | GDK_SHIFT_MASK);
    ASSERT_TRUE(runMainLoopUntil([&] { return app.selectObjectMenu() != nullptr; }, zktest::kWaitLimitMs));
    std::vector<std::string> labels;
    GtkWidget* firstChoice = nullptr;
    GList* items = gtk_container_get_children(GTK_CONTAINER(app.selectObjectMenu()));
    for (GList* at = items; at; at = at->next) {
        if (!GTK_IS_MENU_ITEM(at->data) || GTK_IS_SEPARATOR_MENU_ITEM(at->data))
            continue;
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(at->data));
        if (!label || !*label)
            continue;
        labels.push_back(label);
        if (!firstChoice && gtk_widget_get_sensitive(GTK_WIDGET(at->data)))
            firstChoice = GTK_WIDGET(at->data);
    }
    g_list_free(items);
    std::string allLabels;
    for (const std::string& label : labels)
        allLabels += "[" + label + "] ";
    ASSERT_GE(labels.size(), 2u) << allLabels;
    EXPECT_EQ(labels[0], "Select object");
    EXPECT_EQ(labels[1].rfind("well.rwx (", 0), 0u) << allLabels;
    EXPECT_NE(labels[1].find(" meters)"), std::string::npos) << labels[1];
    ASSERT_NE(firstChoice, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(firstChoice));
    EXPECT_TRUE(world.buildMode());
    ASSERT_EQ(tools->selection().count(), 1);
    EXPECT_EQ(tools->selection().firstObject()->model(), "well.rwx");
}

// Objects under the pointer whose model names hold what a name may not show.
std::vector<ClientApp::SelectChoice> strangelyNamedChoices()
{
    const std::pair<const char*, float> named[] = {
        {"\u202Elwr.llew", 0.5f}, {"sign\u200B1.rwx\ntree.rwx", 1.25f}, {"\u2067door.rwx", 2.0f}};
    std::vector<ClientApp::SelectChoice> choices;
    for (const auto& [model, distance] : named) {
        ClientApp::SelectChoice choice;
        choice.model = model;
        choice.distance = distance;
        choices.push_back(choice);
    }
    return choices;
}

// The "Select object" menu names each object by its model, the world's
// text: shown as names show, in one line, never reordered, what draws
// nothing or would reorder it as a mark.
TEST_F(ClientAppTest, TheSelectObjectMenuShowsModelNamesAsNamesShow)
{
    ClientApp& app = makeApp();
    GtkWidget* top = GTK_WIDGET(app.loginWindow());
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(top); }, zktest::kWaitLimitMs));
    // The menu opens at the pointer of the click that asks for it.
    const gulong asked = g_signal_connect(top, "button-press-event",
                                          G_CALLBACK(+[](GtkWidget*, GdkEventButton*, ClientApp* opener) -> gboolean {
                                              opener->showSelectObjectMenu(strangelyNamedChoices(), true);
                                              return TRUE;
                                          }),
                                          &app);
    zkfrontend::synthetic::click(top, 5, 5, GDK_BUTTON_SECONDARY);
    g_signal_handler_disconnect(top, asked);
    ASSERT_NE(app.selectObjectMenu(), nullptr);
    std::vector<std::string> labels;
    GList* items = gtk_container_get_children(GTK_CONTAINER(app.selectObjectMenu()));
    for (GList* at = items; at; at = at->next)
        if (GTK_IS_MENU_ITEM(at->data) && !GTK_IS_SEPARATOR_MENU_ITEM(at->data))
            labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(at->data)));
    g_list_free(items);
    EXPECT_EQ(labels, (std::vector<std::string>{"Select object", "<U+202E>lwr.llew (5.00 meters)",
                                                "sign<U+200B>1.rwx<U+000A>tree.rwx (12.50 meters)",
                                                "<U+2067>door.rwx (20.00 meters)"}));
    gtk_widget_destroy(app.selectObjectMenu());
}

// The account window holds the logged-in user's own attributes. The
// universe answers the same way for any user the client asks about (the
// owner of an object selected for building): another user's answer must not
// fill the open window with that user's name and e-mail address.
TEST_F(ClientAppTest, TheAccountWindowShowsOnlyTheUsersOwnAttributes)
{
    ClientApp& app = loggedInApp("wonderland");
    ASSERT_NE(app.menuWindows(), nullptr);
    // As the program wires the answers, noting each one heard.
    std::vector<int> heard;
    app.gui().setUserAttributesHandler([&](const zk::UserAttributes& a) {
        heard.push_back(a.userId);
        app.menuWindows()->userAttributesArrived(a);
    });
    g_action_group_activate_action(G_ACTION_GROUP(app.mainWindowController()->actions()), "edit-account", nullptr);
    AccountInfoWindow* account = app.menuWindows()->accountWindows().newest();
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return account->field("name") == "alice"; }, zktest::kWaitLimitMs));
    EXPECT_EQ(account->field("email"), "alice@example.org");
    EXPECT_EQ(account->field("user_id"), "101");

    constexpr int kBob = 102;
    Universe& universe = *app.universe();
    universe.lockConnections();
    ASSERT_EQ(zk_user_attributes_by_id(universe.sdkInstance(), kBob), 0);
    universe.unlockConnections();
    ASSERT_TRUE(
        runMainLoopUntil([&] { return std::count(heard.begin(), heard.end(), kBob) == 1; }, zktest::kWaitLimitMs));
    EXPECT_EQ(account->field("name"), "alice");
    EXPECT_EQ(account->field("email"), "alice@example.org");
    EXPECT_EQ(account->field("user_id"), "101");
    app.gui().setUserAttributesHandler(nullptr);
    gtk_widget_destroy(GTK_WIDGET(account->window()));
}

} // namespace
