// The preferences, account, teleport and Debug windows opened from the main
// window's menu actions under the test display, without a session: each
// window opens from its action, the preferences window writes the
// preferences file when closed, the Debug submenu holds its items, and an
// account answer with nobody logged in fills no window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtk/gtk.h>

#include "foundation/ConfigFile.h"
#include "foundation/Paths.h"
#include "frontend/gtk/GtkGui.h"
#include "frontend/gtk/MainThread.h"
#include "frontend/gtk/MainWindow.h"
#include "frontend/gtk/MenuWindows.h"
#include "tests/support/Requirement.h"
#include "tests/support/WaitLimit.h"

using namespace zkfrontend;

namespace {

// A preferences file of the test's own (final: destroyed through its own type).
struct Preferences final : ConfigFile {
    using ConfigFile::ConfigFile;
};

// Named after the process id, so test processes running at once don't share a folder: pid 4211
// without the variable gives "/tmp/menuwindows-4211". An unset and an empty variable both fall
// back to /tmp.
std::string testFolder()
{
    const char* root = std::getenv("QUELORA_TEST_TMP");
    return std::string(root && *root ? root : "/tmp") + "/menuwindows-" + std::to_string(getpid());
}

// The shown toplevel window with this title, or null.
GtkWindow* windowTitled(const std::string& title)
{
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    // The walk doesn't stop at a match, so with two visible windows of one title the later one in
    // the list is returned.
    for (GList* item = windows; item; item = item->next) {
        const char* t = gtk_window_get_title(GTK_WINDOW(item->data));
        // GTK returns null for a window that never had a title, so such a window is skipped and
        // doesn't match even an empty `title`.
        if (t && title == t && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_WINDOW(item->data);
    }
    // The list belongs to the caller but the windows in it don't, so only the list is freed and
    // the returned pointer holds no reference.
    g_list_free(windows);
    return found;
}

// Builds the main window and its menus without a session. Each object is handed the ones made
// before it, so SetUp's order matters and TearDown runs it backwards. Googletest calls TearDown
// even when SetUp stopped early, hence the null checks there.
class MenuWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZKTEST_REQUIRE_GTK_DISPLAY();
        const std::string folder = testFolder();
        zk::paths::createFolders(folder, 0700);
        prefsPath_ = folder + "/prefs";
        // The tests of one process share this path, so a file left by the previous test must go
        // before the preferences are constructed on it.
        std::remove(prefsPath_.c_str());
        preferences_ = std::make_unique<Preferences>(prefsPath_);
        gui_ = std::make_unique<GtkGui>();
        ui_ = gtk_builder_new();
        GError* error = nullptr;
        const std::string uiFolder = zk::paths::resourceFolder() + "/ui/";
        ASSERT_TRUE(gtk_builder_add_from_file(ui_, (uiFolder + "main.ui").c_str(), &error))
            << (error ? error->message : "");
        window_ = std::make_unique<MainWindow>(ui_, uiFolder, *gui_, *preferences_, MainWindow::Session{});
        // As the program wires them.
        menus_ = std::make_unique<MenuWindows>(*window_, *preferences_, MenuWindows::Session{});
        gui_->setUserAttributesHandler([this](const zk::UserAttributes& a) { menus_->userAttributesArrived(a); });
    }
    void TearDown() override
    {
        // The handler reaches through `menus_`, so it is cleared before the menus are destroyed; a
        // late answer would otherwise go through a null pointer.
        if (gui_)
            gui_->setUserAttributesHandler(nullptr);
        menus_.reset();
        window_.reset();
        if (ui_)
            g_object_unref(ui_);
        gui_.reset();
        // Runs what the destroyed widgets left queued in the default main context, so it doesn't
        // spill into the next test.
        runMainLoopUntil([] { return g_main_context_pending(nullptr) == FALSE; }, 1000);
    }
    void activate(const char* action)
    {
        // A failed ASSERT here leaves only this helper, not the calling test; the caller then
        // fails on the window it doesn't find.
        ASSERT_TRUE(g_action_group_has_action(G_ACTION_GROUP(window_->actions()), action)) << action;
        g_action_group_activate_action(G_ACTION_GROUP(window_->actions()), action, nullptr);
    }
    static bool closeAndWait(GtkWindow* window)
    {
        bool destroyed = false;
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, bool* flag) { *flag = true; }), &destroyed);
        // GTK 3 delivers the close request from an idle callback, so the window still exists when
        // this returns and the main loop has to run before "destroy" is seen.
        gtk_window_close(window);
        return runMainLoopUntil([&] { return destroyed; }, zktest::kWaitLimitMs);
    }

    std::string prefsPath_;
    std::unique_ptr<Preferences> preferences_;
    std::unique_ptr<GtkGui> gui_;
    // Holds the one reference from gtk_builder_new, given back by hand in TearDown after the
    // window is gone.
    GtkBuilder* ui_ = nullptr;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<MenuWindows> menus_;
};

TEST_F(MenuWindowsTest, EachMenuActionOpensItsWindow)
{
    struct Row {
        const char* action;
        const char* title;
    };
    const Row rows[] = {
        {"preferences", "Preferences"},
        {"edit-account", "Account"},
        {"teleport-coordinates", "Teleport to Coordinates"},
        {"debug-map-view", "Map View"},
        {"debug-web-overlay", ""}, // the question has no title
        {"debug-script-editor", "Script"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        activate(row.action);
        GtkWindow* opened = windowTitled(row.title);
        // The untitled question is recognised as the visible modal window instead. This relies on
        // each earlier row having closed its window.
        if (*row.title == '\0') {
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item; item = item->next)
                if (gtk_window_get_modal(GTK_WINDOW(item->data)) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                    opened = GTK_WINDOW(item->data);
            g_list_free(windows);
        }
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(gtk_window_get_transient_for(opened), window_->window());
        EXPECT_TRUE(closeAndWait(opened));
    }
}

TEST_F(MenuWindowsTest, PreferencesFromTheMenuAreWrittenWhenTheWindowCloses)
{
    preferences_->setString("username", "visitor");
    activate("preferences");
    GtkWindow* preferences = windowTitled("Preferences");
    ASSERT_NE(preferences, nullptr);
    ASSERT_TRUE(closeAndWait(preferences));
    // A second object on the same path reads what reached the disk, not the values `preferences_`
    // holds in memory.
    const ConfigFile written(prefsPath_);
    EXPECT_EQ(written.getString("username", ""), "visitor");
    // The test never sets "renderer" or "volume", and SetUp removed the old file, so these values
    // show that closing writes more than what was stored beforehand.
    EXPECT_EQ(written.getString("renderer", ""), "4");
    EXPECT_EQ(written.getString("volume", ""), "100");
    EXPECT_FALSE(written.contains("multisample"));
}

TEST_F(MenuWindowsTest, WindowsOutlivingTheirMenusAnswerNobody)
{
    activate("preferences");
    activate("teleport-coordinates");
    GtkWindow* preferences = windowTitled("Preferences");
    GtkWindow* teleport = windowTitled("Teleport to Coordinates");
    ASSERT_NE(preferences, nullptr);
    ASSERT_NE(teleport, nullptr);
    gui_->setUserAttributesHandler(nullptr);
    // Both windows are still open here, so from now on their callbacks run with no menus behind
    // them.
    menus_.reset();
    // Still written, and nothing reached the menus that went.
    EXPECT_TRUE(closeAndWait(preferences));
    EXPECT_EQ(ConfigFile(prefsPath_).getString("volume", ""), "100");
    GtkWidget* button = nullptr;
    // A std::function rather than plain auto, because the lambda calls itself through its own
    // name. Its address travels as the user data of gtk_container_foreach, whose C callback can't
    // capture anything.
    std::function<void(GtkWidget*)> find = [&](GtkWidget* w) {
        if (GTK_IS_BUTTON(w))
            if (const char* text = gtk_button_get_label(GTK_BUTTON(w)); text && std::string(text) == "Teleport")
                button = w;
        if (GTK_IS_CONTAINER(w))
            gtk_container_foreach(
                GTK_CONTAINER(w),
                [](GtkWidget* c, gpointer f) { (*static_cast<std::function<void(GtkWidget*)>*>(f))(c); }, &find);
    };
    find(GTK_WIDGET(teleport));
    ASSERT_NE(button, nullptr);
    gtk_button_clicked(GTK_BUTTON(button));
    // No main loop runs between the click and this check, so the click itself must have hidden or
    // destroyed the window.
    EXPECT_EQ(windowTitled("Teleport to Coordinates"), nullptr);
}

TEST_F(MenuWindowsTest, DebugSubmenuHoldsTheDebugItems)
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(window_->debugMenu()));
    std::vector<std::string> actions;
    for (GList* item = children; item; item = item->next)
        if (GTK_IS_ACTIONABLE(item->data))
            if (const char* name = gtk_actionable_get_action_name(GTK_ACTIONABLE(item->data)))
                actions.emplace_back(name);
    g_list_free(children);
    // The table holds bare action names while the widgets carry the "win." group prefix, so
    // "debug-map-view" is looked up as "win.debug-map-view". Extra menu entries and their order
    // aren't checked.
    for (const MenuWindows::DebugItem& item : MenuWindows::kDebugItems)
        EXPECT_NE(std::find(actions.begin(), actions.end(), std::string("win.") + item.action), actions.end())
            << item.action;
}

// The answer reaches the newest window through the bridge only for the
// logged-in user (ClientAppTest, on the loopback universe); before any
// login there is no own user, and no answer fills a window.
TEST_F(MenuWindowsTest, AnAccountAnswerWithoutALoginFillsNoWindow)
{
    activate("edit-account");
    AccountInfoWindow* account = menus_->accountWindows().newest();
    ASSERT_NE(account, nullptr);
    zk::UserAttributes attributes;
    attributes.userId = 7;
    attributes.name = "visitor";
    attributes.onlineTime = 59;
    bool heard = false;
    // Replaces the fixture's handler with one that forwards first and sets the flag after, so
    // `heard` means the menus have already dealt with the answer.
    gui_->setUserAttributesHandler([&](const zk::UserAttributes& a) {
        menus_->userAttributesArrived(a);
        heard = true;
    });
    gui_->userAttributes(attributes); // as the bridge hears it, from any thread
    // Without this wait the fields would be empty merely because the answer hadn't been delivered
    // yet, and the checks below would prove nothing.
    ASSERT_TRUE(runMainLoopUntil([&] { return heard; }, zktest::kWaitLimitMs));
    EXPECT_EQ(account->field("name"), "");
    EXPECT_EQ(account->field("user_id"), "");
    gtk_widget_destroy(GTK_WIDGET(account->window()));
}

} // namespace
