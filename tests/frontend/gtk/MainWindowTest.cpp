// The main window and the request windows driven through their real widgets
// under the test display: the pure rules (chat cut at characters, compass,
// view-distance steps, label formats), menu validation and the hooks other
// windows use, the Debug submenu, the terrain grid, chat links, and a
// picture of the window against a committed reference. Then, against our
// loopback server over TLS with a second user on its own network session:
// chat cut to the buffer, the chat field holding one line typed or pasted
// in every script, the chat following its newest line, world entry from the list with the history,
// joining, inviting, both kinds of request window with their answers and
// time-outs, and adding a friend.

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/mesh/PlaceHolderMesh.h"
#include "foundation/ConfigFile.h"
#include "foundation/Paths.h"
#include "foundation/ReadableColour.h"
#include "foundation/StringUtil.h"
#include "foundation/names/Badges.h"
#include "foundation/names/ChatSenders.h"
#include "foundation/names/NameDrawing.h"
#include "foundation/names/NameRoom.h"
#include "foundation/names/ShownNames.h"
#include "foundation/names/StrangerText.h"
#include "frontend/gtk/BadgeStyle.h"
#include "frontend/gtk/ChatColours.h"
#include "frontend/gtk/ChatEntryBuffer.h"
#include "frontend/gtk/GtkGui.h"
#include "frontend/gtk/MainThread.h"
#include "frontend/gtk/MainWindow.h"
#include "frontend/gtk/NameFonts.h"
#include "frontend/gtk/SmallWindows/EnterWorldWindow.h"
#include "frontend/gtk/SmallWindows/SideTabBar.h"
#include "frontend/gtk/SmallWindows/ToolboxWindow.h"
#include "frontend/gtk/SocialWindows.h"
#include "frontend/gtk/SyntheticInput.h"
#include "tests/frontend/gtk/ChatBadges.h"
#include "tests/frontend/gtk/ToolkitMessages.h"
#include "tests/frontend/gtk/UserEdits.h"
#include "tests/frontend/gtk/WidgetBands.h"
#include "tests/frontend/gtk/WidgetPicture.h"
#include "tests/frontend/gtk/WindowPicture.h"
#include "tests/netsdk/ScenarioClient.h"
#include "tests/netsdk/testserver_support.h"
#include "tests/support/Requirement.h"
#include "tests/support/WaitLimit.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/world/LoopbackSession.h"
#include "world/FramePacer.h"
#include "world/Universe.h"
#include "world/World.h"

using namespace zkfrontend;
namespace ts = quelora::testserver;
using namespace std::chrono_literals;
using zkfrontend::synthetic::focusWindow;
using zkfrontend::synthetic::typeText;

namespace {

constexpr int kShortTimeoutMs = 400;
constexpr int kAliceId = 101;
constexpr int kBobId = 102;
// Look-alikes: a world beside "Cafe" and a user beside bob.
constexpr const char* kMarkedWorld = "Caf\u200Fe";
constexpr const char* kTwin = "bob\u200B";
constexpr const char* kTwinPassword = "twin";
constexpr int kTwinId = 104;
constexpr int kTwinFriendEntry = 4;

class RecordingLauncher final : public zkobjects::IUrlLauncher {
public:
    explicit RecordingLauncher(std::vector<std::string>& opened) : opened_(opened) {}
    zkobjects::UrlOpening open(const std::string& url) override
    {
        if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
            return {false, zkobjects::DesktopUrlLauncher::refusedText(url)};
        opened_.push_back(url);
        return {true, {}};
    }

private:
    std::vector<std::string>& opened_;
};

// A preferences file of the test's own (final: destroyed through its own type).
struct Preferences final : ConfigFile {
    using ConfigFile::ConfigFile;
};

std::string uiFolder()
{
    return zk::paths::resourceFolder() + "/ui/";
}

std::string testFolder()
{
    const char* root = std::getenv("QUELORA_TEST_TMP");
    return std::string(root && *root ? root : "/tmp") + "/mainwindow-" + std::to_string(getpid());
}

bool sensitive(MainWindow& window, const char* id)
{
    return gtk_widget_is_sensitive(window.widget(id));
}

std::string label(MainWindow& window, const char* id)
{
    return gtk_menu_item_get_label(GTK_MENU_ITEM(window.widget(id)));
}

void selectRow(GtkTreeView* list, int row)
{
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(list), path);
    gtk_tree_path_free(path);
}

// A key pressed on a shown window as the keyboard would send it (shortcuts
// are looked up by the key's hardware code).
void pressKey(GtkWidget* top, guint key, GdkModifierType modifiers)
{
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    GdkDisplay* display = gtk_widget_get_display(top);
    ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), key, &keys, &count));
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
    event->key.keyval = key;
    event->key.state = modifiers;
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    event->key.time = GDK_CURRENT_TIME;
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_widget_event(top, event);
    gdk_event_free(event);
}

// A right click at (x, y) of a list's rows.
void rightClick(GtkTreeView* list, int x, int y)
{
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_tree_view_get_bin_window(list)));
    event->button.button = GDK_BUTTON_SECONDARY;
    event->button.x = x;
    event->button.y = y;
    event->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(list), event);
    gdk_event_free(event);
}

// The index of the row at (x, y) of the list's row area, or -1.
int rowAt(GtkTreeView* list, int x, int y)
{
    GtkTreePath* path = nullptr;
    if (!gtk_tree_view_get_path_at_pos(list, x, y, &path, nullptr, nullptr, nullptr) || !path)
        return -1;
    const int row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return row;
}

// The selected row's index, or -1.
int selectedUserRow(MainWindow& window, const char* listId)
{
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(window.widget(listId))), &model,
                                         &iter))
        return -1;
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    const int row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return row;
}

int selectedRows(GtkTreeView* list)
{
    return gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(list));
}

// The text in a row's column ("" for no row).
std::string textAt(GtkListStore* store, int row, int column)
{
    GtkTreeIter iter;
    if (row < 0 || !gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &iter, nullptr, row))
        return {};
    gchar* text = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(store), &iter, column, &text, -1);
    // What the row reads: its badges as their text.
    std::string out = zk::plainShown(text ? text : "");
    g_free(text);
    return out;
}

int intAt(GtkListStore* store, int row, int column)
{
    GtkTreeIter iter;
    int value = 0;
    if (row >= 0 && gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &iter, nullptr, row))
        gtk_tree_model_get(GTK_TREE_MODEL(store), &iter, column, &value, -1);
    return value;
}

int rowCount(GtkListStore* store)
{
    return gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store), nullptr);
}

// The first row whose column holds `text`, or -1.
int rowWith(GtkListStore* store, int column, const std::string& text)
{
    for (int row = 0; row < rowCount(store); ++row)
        if (textAt(store, row, column) == text)
            return row;
    return -1;
}

int rowWith(GtkListStore* store, int column, int value)
{
    for (int row = 0; row < rowCount(store); ++row)
        if (intAt(store, row, column) == value)
            return row;
    return -1;
}

// The first row showing `name`, or -1.
int rowNamed(GtkListStore* store, const std::string& name)
{
    return rowWith(store, 0, name);
}

std::string chatText(GtkGui& gui)
{
    return zktest::bufferText(gui.chatBuffer());
}

// --- the pure rules ---

// The chat field's text is cut where the cursor may stand: never inside a
// character, nor between a letter and its marks or inside an emoji
// sequence (each shown as one character), nor past a byte that is no UTF-8.
TEST(MainWindowRules, ChatIsCutBeforeACharacterThatDoesNotFit)
{
    const std::string e = "\xC3\xA9";                // é, two bytes
    const std::string euro = "\xE2\x82\xAC";         // €, three bytes
    const std::string smile = "\xF0\x9F\x98\x80";    // four bytes
    const std::string accented = "e\xCC\x81";        // e and a combining acute: three bytes, one character
    const std::string stacked = "a\xCC\x81\xCC\xA3"; // a with two marks: five bytes
    const std::string family = "\U0001F469\u200D\U0001F469\u200D\U0001F467"; // 18 bytes, one emoji
    const std::string flag = "\U0001F1EB\U0001F1F7"; // two regional indicators: 8 bytes, one flag
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"hello", "hello"},
        {std::string(254, 'a'), std::string(254, 'a')},
        {std::string(300, 'a'), std::string(254, 'a')},
        {repeat(e, 200), repeat(e, 127)},                             // 254 bytes exactly
        {"a" + repeat(e, 200), "a" + repeat(e, 126)},                 // 253: the next é would split
        {repeat(euro, 100), repeat(euro, 84)},                        // 252
        {"ab" + repeat(smile, 100), "ab" + repeat(smile, 63)},        // 254
        {"abc" + repeat(smile, 100), "abc" + repeat(smile, 62)},      // 251
        {repeat(accented, 100), repeat(accented, 84)},                // 252: never an e without its mark
        {"ab" + repeat(accented, 100), "ab" + repeat(accented, 84)},  // 254
        {"abcd" + repeat(stacked, 60), "abcd" + repeat(stacked, 50)}, // 254
        {"abc" + repeat(stacked, 60), "abc" + repeat(stacked, 50)},   // 253: the next a would lose a mark
        {std::string(10, 'x') + repeat(family, 20),
         std::string(10, 'x') + repeat(family, 13)}, // 244: never part of a family
        {repeat(flag, 40), repeat(flag, 31)},        // 248: never half a flag
        {"ok\xFFmore", "ok"},                        // never past an invalid byte
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::size_t fit = chatTextFit(c.text, MainWindow::kMaxChatBytes);
        EXPECT_EQ(c.text.substr(0, fit), c.expected) << c.text.size() << " bytes";
        EXPECT_LE(fit, MainWindow::kMaxChatBytes);
    }
    // A single character longer than the limit leaves nothing.
    EXPECT_EQ(chatTextFit("a" + repeat("\xCC\x81", 200), MainWindow::kMaxChatBytes), 0u);
}

TEST(MainWindowRules, CompassDirectionOfTheYaw)
{
    const std::pair<double, const char*> cases[] = {
        {0, "S"},   {22.4, "S"}, {22.5, "SW"}, {45, "SW"},   {90, "W"},  {135, "NW"}, {180, "N"},  {225, "NE"},
        {270, "E"}, {-90, "E"},  {315, "SE"},  {337.5, "S"}, {359, "S"}, {720, "S"},  {-45, "SE"}, {NAN, "S"},
    };
    for (const auto& [yaw, direction] : cases)
        EXPECT_STREQ(MainWindow::compassDirection(yaw), direction) << yaw;
    EXPECT_EQ(MainWindow::positionText(12.9, -3.7, 180), "12, -3 facing N");
}

TEST(MainWindowRules, ViewDistanceStepsUpToThePreference)
{
    EXPECT_TRUE(MainWindow::viewDistanceSteps(29).empty());
    EXPECT_EQ(MainWindow::viewDistanceSteps(30), std::vector<int>({30}));
    EXPECT_EQ(MainWindow::viewDistanceSteps(55), std::vector<int>({30, 40, 50}));
    EXPECT_EQ(MainWindow::viewDistanceSteps(300).size(), 28u);
}

TEST(MainWindowRules, ViewDistanceTagOfTheWorldsChoice)
{
    struct Row {
        bool fixed;
        float target;
        int tag;
    };
    const Row rows[] = {
        {false, 30.0f, MainWindow::kAutomaticTag},
        {true, 3.0f, 30},
        {true, 30.0f, 300},
        {true, 7.5f, 75}, // a preference's distance: no item has it
        {true, 0.25f, MainWindow::kNoItemTag},
        {true, 3.05f, MainWindow::kNoItemTag},
        {true, -3.0f, MainWindow::kNoItemTag},
        {true, std::nanf(""), MainWindow::kNoItemTag},
        {true, 1e30f, MainWindow::kNoItemTag},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MainWindow::viewDistanceTag(row.fixed, row.target), row.tag) << row.fixed << " " << row.target;
}

TEST(MainWindowRules, RequestLabelsFillOnlyTheirPlaces)
{
    EXPECT_EQ(RequestWindows::fill("%1 invites you to %2.", {"bob", "Lobby"}), "bob invites you to Lobby.");
    // A name that looks like a format stays as it is.
    EXPECT_EQ(RequestWindows::fill("%1 would like to join you.", {"%s%n%2"}), "%s%n%2 would like to join you.");
    EXPECT_EQ(RequestWindows::fill("%3 and 100%", {"a"}), " and 100%");
}

// --- the widgets without a session ---

// The labels of the marked items of the View Distance menu.
std::vector<std::string> markedViewDistances(MainWindow& window)
{
    std::vector<std::string> marked;
    GList* children = gtk_container_get_children(GTK_CONTAINER(window.widget("visibility_menu")));
    for (GList* child = children; child; child = child->next)
        if (GTK_IS_CHECK_MENU_ITEM(child->data) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(child->data)))
            marked.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
    g_list_free(children);
    return marked;
}

// The View Distance item with this label.
GtkMenuItem* viewDistanceItem(MainWindow& window, const std::string& label)
{
    GtkMenuItem* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(window.widget("visibility_menu")));
    for (GList* child = children; child && !found; child = child->next)
        if (GTK_IS_MENU_ITEM(child->data) && !GTK_IS_SEPARATOR_MENU_ITEM(child->data) &&
            gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)) == label)
            found = GTK_MENU_ITEM(child->data);
    g_list_free(children);
    return found;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZKTEST_REQUIRE_GTK_DISPLAY();
        g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, "gtk-enable-animations", FALSE,
                     "gtk-theme-name", "Adwaita", "gtk-font-name", "DejaVu Sans 10", nullptr);
        folder_ = testFolder();
        zk::paths::createFolders(folder_, 0700);
        preferences_ = std::make_unique<Preferences>(folder_ + "/prefs");
        gui_ = std::make_unique<GtkGui>(std::make_unique<RecordingLauncher>(opened_));
    }

    void TearDown() override
    {
        window_.reset();
        if (ui_)
            g_object_unref(ui_);
        gui_.reset();
        runMainLoopUntil([] { return g_main_context_pending(nullptr) == FALSE; }, 1000);
    }

    MainWindow& makeWindow(MainWindow::Session session = {}, int timeout = 30000)
    {
        ui_ = gtk_builder_new();
        GError* error = nullptr;
        EXPECT_TRUE(gtk_builder_add_from_file(ui_, (uiFolder() + "main.ui").c_str(), &error))
            << (error ? error->message : "");
        window_ = std::make_unique<MainWindow>(ui_, uiFolder(), *gui_, *preferences_, std::move(session), timeout);
        return *window_;
    }

    void settle()
    {
        runMainLoopUntil([] { return g_main_context_pending(nullptr) == FALSE; }, 2000);
    }

    // The names the window shows, bob the user himself.
    std::shared_ptr<zk::ShownNames> showNames()
    {
        auto names = std::make_shared<zk::ShownNames>();
        gui_->setShownNames(names);
        names->setOwnName(kAliceId, "bob");
        return names;
    }

    // The window shown `width` by `height` pixels until it is mapped.
    void showWindow(MainWindow& window, int width, int height)
    {
        gtk_window_set_default_size(window.window(), width, height);
        gtk_widget_show(GTK_WIDGET(window.window()));
        ASSERT_TRUE(
            runMainLoopUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window.window())); }, zktest::kWaitLimitMs));
        settle();
    }

    std::string folder_;
    std::unique_ptr<Preferences> preferences_;
    std::vector<std::string> opened_;
    std::unique_ptr<GtkGui> gui_;
    GtkBuilder* ui_ = nullptr;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, MenusAreValidatedAsTheyOpen)
{
    MainWindow& window = makeWindow();
    gui_->friendItem("bob", 1, kBobId);
    gui_->avatarAdd(7, kBobId, "bob", "", "");
    settle();

    struct Case {
        bool back;
        bool forward;
        bool friendSelected;
        bool userSelected;
    };
    const Case cases[] = {
        {false, false, false, false},
        {true, false, true, false},
        {false, true, false, true},
        {true, true, true, true},
    };
    GtkTreeView* friends = GTK_TREE_VIEW(window.widget("friend_list"));
    GtkTreeView* users = GTK_TREE_VIEW(window.widget("user_list"));
    for (const Case& c : cases) {
        gui_->activateTeleportMenus(c.back, c.forward);
        settle();
        gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(friends));
        gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(users));
        if (c.friendSelected)
            selectRow(friends, 0);
        if (c.userSelected)
            selectRow(users, 0);
        // Opening a menu validates it.
        gtk_widget_show(window.widget("teleport_menu"));
        gtk_widget_hide(window.widget("teleport_menu"));
        EXPECT_EQ(sensitive(window, "teleport_back_item"), c.back);
        EXPECT_EQ(sensitive(window, "teleport_forward_item"), c.forward);
        EXPECT_EQ(sensitive(window, "join_friend_item"), c.friendSelected);
        EXPECT_EQ(sensitive(window, "invite_friend_item"), c.friendSelected);
        EXPECT_EQ(sensitive(window, "join_user_item"), c.userSelected);
        EXPECT_EQ(sensitive(window, "invite_user_item"), c.userSelected);
        EXPECT_EQ(window.userMenuAttached(), c.userSelected);
        // Every other item is enabled.
        for (const char* id : {"teleport_world_item", "camera_first_item", "look_up_item", "terrain_grid_item",
                               "choose_avatar_item", "add_friend_item", "quit_item"})
            EXPECT_TRUE(sensitive(window, id)) << id;
    }
    // The user menu's title names the selected user with the id.
    selectRow(users, 0);
    EXPECT_EQ(label(window, "users_menu_title"), "bob (#102)");
}

TEST_F(MainWindowTest, OtherWindowsHookTheirActionsIntoTheMenus)
{
    MainWindow& window = makeWindow();
    // Until a window adds its action, its item is greyed.
    for (const char* id : {"preferences_item", "edit_account_item", "build_window_item", "teleport_coordinates_item"})
        EXPECT_FALSE(sensitive(window, id)) << id;
    int preferences = 0;
    int build = 0;
    window.setAction("preferences", [&] { ++preferences; });
    window.setAction("build-window", [&] { ++build; });
    EXPECT_TRUE(sensitive(window, "preferences_item"));
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("preferences_item")));
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("build_window_item")));
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("build_window_item")));
    EXPECT_EQ(preferences, 1);
    EXPECT_EQ(build, 2);
    // Replacing an action replaces what the item does.
    window.setAction("preferences", [&] { preferences += 10; });
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("preferences_item")));
    EXPECT_EQ(preferences, 11);
    EXPECT_NE(window.debugMenu(), nullptr);
}

// A screen reader or an assistive script "clicks" a menu item through its
// accessible, most often with the item's menu closed: the item does what it
// does from the open menu, and the toolkit writes no warning or critical
// (GTK's own click posts the closed menu for a window it never made and
// walks the accessibles up past the application's).
TEST_F(MainWindowTest, MenuItemsClickedThroughTheirAccessiblesActQuietly)
{
    int quits = 0;
    MainWindow::Session session;
    session.quit = [&] { ++quits; };
    MainWindow& window = makeWindow(std::move(session));
    int teleports = 0;
    window.setAction("teleport-coordinates", [&] { ++teleports; });
    GtkWidget* top = GTK_WIDGET(window.window());
    gtk_widget_show(top);
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(top); }, zktest::kWaitLimitMs));
    settle();
    const auto click = [&](const char* id) {
        AtkObject* accessible = gtk_widget_get_accessible(window.widget(id));
        EXPECT_TRUE(ATK_IS_ACTION(accessible)) << id;
        return ATK_IS_ACTION(accessible) && atk_action_do_action(ATK_ACTION(accessible), 0);
    };
    const zktest::ToolkitMessages messages;
    const bool gridShown = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(window.widget("terrain_grid_item")));
    for (int round = 1; round <= 2; ++round) {
        EXPECT_TRUE(click("teleport_coordinates_item"));
        EXPECT_TRUE(click("terrain_grid_item"));
        EXPECT_TRUE(click("add_friend_item"));
        EXPECT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_visible(window.widget("add_friend_dialog")); },
                                     zktest::kWaitLimitMs));
        gtk_widget_hide(window.widget("add_friend_dialog"));
        EXPECT_TRUE(click("quit_item"));
        settle();
        EXPECT_EQ(teleports, round);
        EXPECT_EQ(quits, round);
        EXPECT_EQ(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(window.widget("terrain_grid_item"))),
                  round % 2 == 1 ? !gridShown : gridShown);
    }
    // A greyed item does nothing.
    gtk_widget_set_sensitive(window.widget("look_up_item"), FALSE);
    EXPECT_FALSE(click("look_up_item"));
    settle();
    EXPECT_EQ(messages.written(), std::vector<std::string>{});
}

TEST_F(MainWindowTest, DebugSubmenuOnlyWhenTheApplicationMenuOpensWithAlt)
{
    MainWindow& window = makeWindow();
    GtkWidget* debug = window.widget("debug_item");
    EXPECT_FALSE(gtk_widget_get_visible(debug));
    window.applicationMenuOpening(true);
    EXPECT_TRUE(gtk_widget_get_visible(debug));
    EXPECT_EQ(gtk_menu_item_get_submenu(GTK_MENU_ITEM(debug)), GTK_WIDGET(window.debugMenu()));
    // Opened again without Alt (the menu's own show, no key held): gone.
    gtk_widget_show(window.widget("app_menu"));
    gtk_widget_hide(window.widget("app_menu"));
    EXPECT_FALSE(gtk_widget_get_visible(debug));
}

TEST_F(MainWindowTest, AFloodOfRequestsIsDeclinedBeyondTheOpenWindows)
{
    MainWindow& window = makeWindow();
    RequestWindows& joins = window.joinWindows();
    std::vector<std::pair<int, bool>> answers;
    const int flood = static_cast<int>(RequestWindows::kMaxOpen) + 3;
    for (int id = 1; id <= flood; ++id)
        joins.open(id, {"bob"}, [&answers, id](bool accepted) { answers.emplace_back(id, accepted); });
    EXPECT_EQ(joins.count(), RequestWindows::kMaxOpen);
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& [id, accepted] : answers) {
        EXPECT_GT(id, static_cast<int>(RequestWindows::kMaxOpen));
        EXPECT_FALSE(accepted);
    }
    // Answering one makes room for the next.
    gtk_dialog_response(joins.dialog(1), 1);
    EXPECT_EQ(answers.back(), std::make_pair(1, true));
    joins.open(99, {"bob"}, [&answers](bool accepted) { answers.emplace_back(99, accepted); });
    EXPECT_EQ(joins.count(), RequestWindows::kMaxOpen);
    EXPECT_NE(joins.dialog(99), nullptr);
}

TEST_F(MainWindowTest, TerrainGridItemTogglesItsTitleAndCheck)
{
    MainWindow& window = makeWindow();
    GtkCheckMenuItem* item = GTK_CHECK_MENU_ITEM(window.widget("terrain_grid_item"));
    EXPECT_EQ(label(window, "terrain_grid_item"), "Show Terrain Grid");
    EXPECT_FALSE(gtk_check_menu_item_get_active(item));
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    EXPECT_TRUE(window.terrainGridEnabled());
    EXPECT_EQ(label(window, "terrain_grid_item"), "Hide Terrain Grid");
    EXPECT_TRUE(gtk_check_menu_item_get_active(item));
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    EXPECT_FALSE(window.terrainGridEnabled());
    EXPECT_EQ(label(window, "terrain_grid_item"), "Show Terrain Grid");
    EXPECT_FALSE(gtk_check_menu_item_get_active(item));
}

// The test display has no window manager to carry out a full-screen
// request, so the window's state changes are sent as the server would.
TEST_F(MainWindowTest, FullScreenItemFollowsTheWindowState)
{
    MainWindow& window = makeWindow();
    GtkWidget* top = GTK_WIDGET(window.window());
    gtk_widget_show(top);
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(top); }, zktest::kWaitLimitMs));
    GtkCheckMenuItem* item = GTK_CHECK_MENU_ITEM(window.widget("full_screen_item"));
    EXPECT_TRUE(gtk_widget_is_sensitive(GTK_WIDGET(item)));
    auto stateChange = [&](bool full) {
        GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
        event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
        event->window_state.changed_mask = GDK_WINDOW_STATE_FULLSCREEN;
        event->window_state.new_window_state = full ? GDK_WINDOW_STATE_FULLSCREEN : GdkWindowState(0);
        gtk_widget_event(top, event);
        gdk_event_free(event);
    };
    stateChange(true);
    EXPECT_TRUE(gtk_check_menu_item_get_active(item));
    stateChange(false);
    EXPECT_FALSE(gtk_check_menu_item_get_active(item));
}

TEST_F(MainWindowTest, ViewDistanceMenuFollowsThePreference)
{
    struct Case {
        int preference;
        std::vector<std::string> items;
    };
    const Case cases[] = {{29, {}}, {55, {"30 m", "40 m", "50 m"}}};
    for (const Case& c : cases) {
        window_.reset();
        if (ui_)
            g_object_unref(ui_);
        preferences_->setInteger("max_fixed_visibility", c.preference);
        MainWindow& window = makeWindow();
        std::vector<std::string> items;
        GList* children = gtk_container_get_children(GTK_CONTAINER(window.widget("visibility_menu")));
        for (GList* child = children; child; child = child->next) {
            GtkWidget* item = GTK_WIDGET(child->data);
            if (GTK_IS_SEPARATOR_MENU_ITEM(item) || item == window.widget("visibility_automatic"))
                continue;
            items.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
        }
        g_list_free(children);
        EXPECT_EQ(items, c.items) << c.preference;
        // Every choice is a radio item; without a world the automatic one is marked.
        EXPECT_EQ(markedViewDistances(window), std::vector<std::string>{"Automatic"}) << c.preference;
        for (const std::string& label : c.items)
            EXPECT_TRUE(gtk_check_menu_item_get_draw_as_radio(GTK_CHECK_MENU_ITEM(viewDistanceItem(window, label))));
        EXPECT_TRUE(gtk_check_menu_item_get_draw_as_radio(GTK_CHECK_MENU_ITEM(window.widget("visibility_automatic"))));
    }
}

TEST_F(MainWindowTest, ClickingALinkInTheChatOpensIt)
{
    MainWindow& window = makeWindow();
    gtk_window_resize(window.window(), 800, 500);
    gtk_paned_set_position(GTK_PANED(window.widget("view_chat_split")), 100);
    gtk_widget_show(GTK_WIDGET(window.window()));
    gui_->addChat("bob", "see https://example.org/page now", 0, 0, 0, false, false, true, CHAT_ICON_PLAIN, true);
    gui_->addChat("bob", "and file:///etc/passwd too", 0, 0, 0, false, false, true, CHAT_ICON_PLAIN, true);
    settle();
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(window.widget("chat")); }, zktest::kWaitLimitMs));
    settle();

    auto clickAt = [&](const std::string& word) {
        GtkTextView* chat = GTK_TEXT_VIEW(window.widget("chat"));
        GtkTextIter start;
        GtkTextIter matchStart;
        GtkTextIter matchEnd;
        gtk_text_buffer_get_start_iter(gui_->chatBuffer(), &start);
        if (!gtk_text_iter_forward_search(&start, word.c_str(), GTK_TEXT_SEARCH_TEXT_ONLY, &matchStart, &matchEnd,
                                          nullptr))
            return false;
        GdkRectangle where;
        gtk_text_view_get_iter_location(chat, &matchStart, &where);
        int x = 0;
        int y = 0;
        gtk_text_view_buffer_to_window_coords(chat, GTK_TEXT_WINDOW_WIDGET, where.x + 2, where.y + where.height / 2, &x,
                                              &y);
        zkfrontend::synthetic::click(GTK_WIDGET(chat), x, y, GDK_BUTTON_PRIMARY);
        return true;
    };
    ASSERT_TRUE(clickAt("example.org"));
    ASSERT_TRUE(clickAt("file:"));
    ASSERT_TRUE(clickAt("see"));
    settle();
    EXPECT_EQ(opened_, std::vector<std::string>({"https://example.org/page"}));
}

// Each list shows names as names show, two names that differ only in
// invisible characters as two rows that read apart (the character as a
// mark, and the number: such a name is not plain); a row keeps what it acts
// on (a world's or friend's name as sent, a user's session), and so does
// its selection across reloads. The user menu's title shows the name as the
// row does, with the number once.
TEST_F(MainWindowTest, ListsShowNamesApartAndKeepRowsByWhatTheyActOn)
{
    MainWindow& window = makeWindow();
    // Told of the friends and the people as the session tells them.
    const auto names = std::make_shared<zk::ShownNames>();
    gui_->setShownNames(names);
    const auto addFriend = [&](const char* name, int userId) {
        names->setFriend(userId, name);
        gui_->friendItem(name, 1, userId);
    };
    const auto arrive = [&](int session, int userId, const char* name) {
        names->enterWorld(session, userId, name);
        gui_->avatarAdd(session, userId, name, "", "");
    };
    const std::string marked = "Caf\u200Fe";
    gui_->worldList("Cafe", 1, 0);
    gui_->worldList(marked.c_str(), 2, 0);
    addFriend("alice", kAliceId);
    addFriend("alice\u200B", 104);
    arrive(7, kBobId, "\u202Ebob");
    arrive(8, 104, "bob\u200B");
    settle();

    GtkListStore* worlds = window.worldStore();
    GtkListStore* friends = window.friendStore();
    GtkListStore* users = window.userStore();
    ASSERT_EQ(rowCount(worlds), 2);
    ASSERT_EQ(rowCount(friends), 2);
    ASSERT_EQ(rowCount(users), 2);
    // alice and her friend alike her show their numbers.
    const char* shown[][3] = {{"Cafe", "alice (#101)", "bob <U+202E> (#102)"},
                              {"Caf<U+200F>e", "alice<U+200B> (#104)", "bob<U+200B> (#104)"}};
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(textAt(worlds, row, MainWindow::WORLD_NAME), shown[row][0]);
        EXPECT_EQ(textAt(friends, row, MainWindow::FRIEND_NAME), shown[row][1]);
        EXPECT_EQ(textAt(users, row, MainWindow::USER_NAME), shown[row][2]);
    }
    EXPECT_EQ(textAt(worlds, 1, MainWindow::WORLD_KEY), marked);
    EXPECT_EQ(textAt(friends, 1, MainWindow::FRIEND_KEY), "alice\u200B");
    EXPECT_EQ(intAt(friends, 1, MainWindow::FRIEND_USER_ID), 104);
    EXPECT_EQ(intAt(users, 1, MainWindow::USER_SESSION), 8);

    selectRow(GTK_TREE_VIEW(window.widget("world_list")), 1);
    selectRow(GTK_TREE_VIEW(window.widget("friend_list")), 1);
    selectRow(GTK_TREE_VIEW(window.widget("user_list")), rowWith(users, MainWindow::USER_ID, kBobId));
    EXPECT_EQ(label(window, "users_menu_title"), "bob <U+202E> (#102)");
    selectRow(GTK_TREE_VIEW(window.widget("user_list")), rowWith(users, MainWindow::USER_ID, 104));
    EXPECT_EQ(label(window, "users_menu_title"), "bob<U+200B> (#104)");

    // Updates, and a user whose name sorts first: each selection stays on
    // its own row.
    gui_->worldList("Cafe", 5, 0);
    gui_->friendItem("alice", 0, kAliceId);
    arrive(9, 105, "\u200Baaron");
    settle();
    EXPECT_EQ(textAt(worlds, selectedUserRow(window, "world_list"), MainWindow::WORLD_KEY), marked);
    EXPECT_EQ(textAt(friends, selectedUserRow(window, "friend_list"), MainWindow::FRIEND_KEY), "alice\u200B");
    EXPECT_EQ(textAt(users, 0, MainWindow::USER_NAME), "aaron <U+200B> (#105)");
    EXPECT_EQ(intAt(users, selectedUserRow(window, "user_list"), MainWindow::USER_SESSION), 8);
    EXPECT_EQ(label(window, "users_menu_title"), "bob<U+200B> (#104)");
}

// A user whose name comes to show otherwise (numbered once a look-alike
// arrives, or no longer) is shown anew: in his place when he still sorts
// there, moved when he does not; the store reads as the session's list,
// row by row, and the selected user stays selected.
TEST_F(MainWindowTest, UsersShownAnewKeepTheirPlaceOrMove)
{
    MainWindow& window = makeWindow();
    const auto names = std::make_shared<zk::ShownNames>();
    gui_->setShownNames(names);
    const auto arrive = [&](int session, int userId, const char* name) {
        names->enterWorld(session, userId, name);
        gui_->avatarAdd(session, userId, name, "", "");
    };
    GtkListStore* users = window.userStore();
    const auto storeReadsAsList = [&] {
        const std::vector<UserRow>& rows = gui_->lists().users();
        ASSERT_EQ(rowCount(users), static_cast<int>(rows.size()));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(textAt(users, static_cast<int>(i), MainWindow::USER_NAME), zk::plainShown(rows[i].shown)) << i;
            EXPECT_EQ(intAt(users, static_cast<int>(i), MainWindow::USER_SESSION), rows[i].session) << i;
        }
    };
    arrive(1, 201, "bob");
    arrive(2, 202, "carol");
    arrive(3, 203, "dave");
    arrive(4, 204, "carl");
    settle();
    storeReadsAsList();
    selectRow(GTK_TREE_VIEW(window.widget("user_list")), rowWith(users, MainWindow::USER_SESSION, 2));

    // carol numbered where she is; car1 put in his place (and carl
    // numbered if the judge finds them alike).
    arrive(5, 205, "carol\u200B");
    arrive(6, 206, "car1");
    settle();
    storeReadsAsList();
    EXPECT_EQ(textAt(users, rowWith(users, MainWindow::USER_SESSION, 2), MainWindow::USER_NAME), "carol (#202)");
    EXPECT_EQ(intAt(users, selectedUserRow(window, "user_list"), MainWindow::USER_SESSION), 2);

    // The look-alike leaves, another comes: carol keeps her number (his
    // lines may still be read), the rows follow.
    gui_->avatarDelete(5);
    names->leaveWorld(5);
    arrive(7, 207, "\u200Bcarol");
    settle();
    storeReadsAsList();
    EXPECT_EQ(intAt(users, selectedUserRow(window, "user_list"), MainWindow::USER_SESSION), 2);
}

// The test display to this process alone while it lives (an X server
// grab): every GUI test running at the time shares the display's primary
// selection and clipboard, and any of them may take one between this
// process's copy and its read (a text field that gains the focus takes the
// primary selection). Once held, the events the server sent before (a
// selection another process took) are handled, so that GTK knows what this
// process still owns.
class DisplayHeld {
public:
    DisplayHeld() : display_(gdk_display_get_default())
    {
        gdk_x11_display_grab(display_);
        gdk_display_sync(display_);
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
    }
    ~DisplayHeld() { gdk_x11_display_ungrab(display_); }
    DisplayHeld(const DisplayHeld&) = delete;
    DisplayHeld& operator=(const DisplayHeld&) = delete;

private:
    GdkDisplay* display_;
};

// Copying from the chat copies what the user reads: a link's address alone,
// lines without the invisible controls that hold their links or the mark
// that makes a line read from left to right, whether the selection takes
// those controls whole, in part or not at all, and whether the text leaves
// by the clipboard, the primary selection or a drag.
TEST_F(MainWindowTest, CopyingFromTheChatLeavesTheLinkControlsBehind)
{
    MainWindow& window = makeWindow();
    GtkWidget* top = GTK_WIDGET(window.window());
    gtk_widget_show(top);
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(top); }, zktest::kWaitLimitMs));
    const std::string url = "https://example.org/page";
    const std::string firstLine = "bob:\tsee " + url + " now\n";
    const std::string secondLine = "bob:\twww.a.example and www.b.example\n";
    gui_->addChat("bob", ("see " + url + " now").c_str(), 0, 0, 0, false, false, true, CHAT_ICON_PLAIN, true);
    gui_->addChat("bob", "www.a.example and www.b.example", 0, 0, 0, false, false, true, CHAT_ICON_PLAIN, true);
    const std::string hebrewName = "\u05D3\u05E0\u05D9";
    const std::string thirdLine = hebrewName + ":\thi\n";
    gui_->addChat(hebrewName.c_str(), "hi", 0, 0, 0, false, false, true, CHAT_ICON_PLAIN, true);
    settle();
    GtkTextView* chat = GTK_TEXT_VIEW(window.widget("chat"));
    GtkTextBuffer* buffer = gui_->chatBuffer();
    ASSERT_EQ(gtk_text_view_get_buffer(chat), buffer);

    // The link's place in characters, and the controls' length on each side.
    const std::string text = chatText(*gui_);
    const std::size_t linkByte = text.find(url);
    ASSERT_NE(linkByte, std::string::npos);
    const int begin = static_cast<int>(g_utf8_pointer_to_offset(text.c_str(), text.c_str() + linkByte));
    const int end = begin + static_cast<int>(url.size());
    const int controls = static_cast<int>(g_utf8_strlen(kChatLinkOpen.data(), kChatLinkOpen.size()));
    ASSERT_EQ(controls, static_cast<int>(g_utf8_strlen(kChatLinkClose.data(), kChatLinkClose.size())));
    const int firstLineEnd = end + controls + static_cast<int>(std::string(" now\n").size());

    GtkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(chat), GDK_SELECTION_CLIPBOARD);
    GtkClipboard* primary = gtk_widget_get_clipboard(GTK_WIDGET(chat), GDK_SELECTION_PRIMARY);
    const auto takeText = [](gchar* got) {
        std::string out = got ? got : "";
        g_free(got);
        return out;
    };
    // The text each way of copying carries out of the chat.
    const struct {
        const char* way;
        std::function<std::string()> copy;
    } ways[] = {
        {"the clipboard",
         [&] {
             gtk_clipboard_set_text(clipboard, "not copied", -1);
             g_signal_emit_by_name(chat, "copy-clipboard");
             return takeText(gtk_clipboard_wait_for_text(clipboard));
         }},
        {"the primary selection", [&] { return takeText(gtk_clipboard_wait_for_text(primary)); }},
        {"a drag",
         [&] {
             // The selection data a drop would receive, filled by the view.
             GtkSelectionData* data = gtk_clipboard_wait_for_contents(primary,
                                                                      gdk_atom_intern_static_string("UTF8_STRING"));
             if (!data)
                 return std::string("no selection data");
             gtk_selection_data_set_text(data, "not dragged", -1);
             g_signal_emit_by_name(chat, "drag-data-get", nullptr, data, guint(GTK_TEXT_BUFFER_TARGET_INFO_TEXT), 0u);
             std::string out = takeText(reinterpret_cast<gchar*>(gtk_selection_data_get_text(data)));
             gtk_selection_data_free(data);
             return out;
         }},
    };
    const auto select = [&](int from, int to) {
        GtkTextIter start;
        GtkTextIter stop;
        gtk_text_buffer_get_iter_at_offset(buffer, &start, from);
        gtk_text_buffer_get_iter_at_offset(buffer, &stop, to);
        gtk_text_buffer_select_range(buffer, &start, &stop);
    };
    const auto copied = [&](int from, int to, const auto& way) {
        const DisplayHeld held;
        select(from, to);
        return way.copy();
    };
    const struct {
        const char* what;
        int from;
        int to;
        std::string copied;
    } rows[] = {
        {"the link", begin, end, url},
        {"the link with its controls", begin - controls, end + controls, url},
        {"the link with part of each control", begin - 1, end + 1, url},
        {"the link's end and the words after it", end - 4, end + controls + 4, "page now"},
        {"the whole line", 0, firstLineEnd, firstLine},
        {"three lines, three links, a line's mark", 0, gtk_text_buffer_get_char_count(buffer),
         firstLine + secondLine + thirdLine},
    };
    for (const auto& way : ways)
        for (const auto& row : rows)
            EXPECT_EQ(copied(row.from, row.to, way), row.copied) << row.what << " through " << way.way;

    // With nothing selected the chat gives up the primary selection.
    const DisplayHeld held;
    select(begin, end);
    select(0, 0);
    EXPECT_EQ(takeText(gtk_clipboard_wait_for_text(primary)), "");
}

// The teleport and selection state reaches the menu items as it changes:
// an item's shortcut works without its menu ever having opened.
TEST_F(MainWindowTest, MenusFollowTheStateWithoutOpening)
{
    MainWindow& window = makeWindow();
    GtkWidget* top = GTK_WIDGET(window.window());
    gtk_widget_show(top);
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(top); }, zktest::kWaitLimitMs));
    gui_->friendItem("bob", 1, kBobId);
    settle();
    for (const bool back : {true, false, true}) {
        gui_->activateTeleportMenus(back, !back);
        settle();
        EXPECT_EQ(sensitive(window, "teleport_back_item"), back);
        EXPECT_EQ(sensitive(window, "teleport_forward_item"), !back);
    }
    selectRow(GTK_TREE_VIEW(window.widget("friend_list")), 0);
    EXPECT_TRUE(sensitive(window, "join_friend_item"));

    // Each shortcut reaches its item's action while the item is enabled.
    int back = 0;
    int forward = 0;
    int preferences = 0;
    window.setAction("teleport-back", [&] { ++back; });
    window.setAction("teleport-forward", [&] { ++forward; });
    window.setAction("preferences", [&] { ++preferences; });
    window.validateMenus();
    pressKey(top, GDK_KEY_bracketleft, GDK_CONTROL_MASK);
    pressKey(top, GDK_KEY_bracketright, GDK_CONTROL_MASK); // forward is not possible
    pressKey(top, GDK_KEY_comma, GDK_CONTROL_MASK);
    pressKey(top, GDK_KEY_bracketleft, GdkModifierType(0)); // not a shortcut
    EXPECT_EQ(back, 1);
    EXPECT_EQ(forward, 0);
    EXPECT_EQ(preferences, 1);

    // A state change nobody reported is caught up with as the shortcut is
    // pressed.
    gui_->setMenuStateChanged(nullptr);
    gui_->activateTeleportMenus(false, true);
    settle();
    EXPECT_FALSE(sensitive(window, "teleport_forward_item")) << "stale until validated";
    pressKey(top, GDK_KEY_bracketright, GDK_CONTROL_MASK);
    EXPECT_EQ(forward, 1);
    EXPECT_TRUE(sensitive(window, "teleport_forward_item"));

    const std::pair<guint, GdkModifierType> keys[] = {{GDK_KEY_bracketleft, GDK_CONTROL_MASK},
                                                      {GDK_KEY_T, GDK_CONTROL_MASK},
                                                      {GDK_KEY_F11, GdkModifierType(0)},
                                                      {GDK_KEY_q, GDK_CONTROL_MASK}};
    for (const auto& [key, modifiers] : keys)
        EXPECT_TRUE(MainWindow::isShortcut(key, modifiers)) << key;
    // Lock keys do not matter; other keys and modifiers are the world's.
    EXPECT_TRUE(MainWindow::isShortcut(GDK_KEY_comma, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD2_MASK)));
    EXPECT_FALSE(MainWindow::isShortcut(GDK_KEY_q, GdkModifierType(0)));
    EXPECT_FALSE(MainWindow::isShortcut(GDK_KEY_e, GDK_CONTROL_MASK));
    EXPECT_FALSE(MainWindow::isShortcut(GDK_KEY_bracketleft, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
    EXPECT_FALSE(MainWindow::isShortcut(GDK_KEY_w, GdkModifierType(0)));
}

// The side pane: the side tab bar beside the toolbox, whose panes hold the
// world and friend lists; both switch the same panes.
TEST_F(MainWindowTest, TheToolboxAndTheSideTabBarShareTheSidePane)
{
    preferences_->setString("toolboxToolbar", "Friends,Worlds");
    MainWindow& window = makeWindow();
    GtkWidget* top = GTK_WIDGET(window.window());
    gtk_window_set_default_size(window.window(), 800, 500);
    gtk_widget_show(top);
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(top); }, zktest::kWaitLimitMs));
    settle();
    ToolboxWindow& toolbox = window.toolbox();
    SideTabBar& bar = window.sideTabBar();
    GtkWidget* side = window.widget("side_pane");
    EXPECT_EQ(gtk_widget_get_parent(bar.widget()), side);
    EXPECT_TRUE(gtk_widget_is_ancestor(toolbox.widget(), side));
    EXPECT_TRUE(gtk_widget_is_ancestor(window.widget("world_list"), toolbox.widget()));
    EXPECT_TRUE(gtk_widget_is_ancestor(window.widget("friend_list"), toolbox.widget()));
    EXPECT_EQ(toolbox.toolbar().layout(), (std::vector<std::string>{"Friends", "Worlds"})) << "the saved layout";
    EXPECT_EQ(toolbox.selected(), "Worlds");
    EXPECT_FALSE(bar.collapsed());

    // The tab bar's second icon shows the friends; the toolbar follows.
    bar.clicked(SideTabBar::kIconSize * 1.5);
    EXPECT_EQ(gtk_stack_get_visible_child(toolbox.panes()), window.widget("friends_pane"));
    EXPECT_TRUE(gtk_toggle_tool_button_get_active(toolbox.item("Friends")));
    // The toolbar's item shows the messages pane.
    gtk_toggle_tool_button_set_active(toolbox.item("Messages"), TRUE);
    EXPECT_EQ(gtk_stack_get_visible_child(toolbox.panes()), window.widget("messages_pane"));
    // The shown pane's icon collapses the side down to the bar.
    bar.clicked(SideTabBar::kIconSize * 2.5);
    ASSERT_TRUE(runMainLoopUntil([&] { return !bar.animating(); }, zktest::kWaitLimitMs));
    EXPECT_EQ(gtk_paned_get_position(GTK_PANED(window.widget("main_split"))), SideTabBar::kCollapsedWidth);
    EXPECT_TRUE(bar.collapsed());
    bar.clicked(SideTabBar::kIconSize * 0.5);
    ASSERT_TRUE(runMainLoopUntil([&] { return !bar.animating(); }, zktest::kWaitLimitMs));
    EXPECT_EQ(gtk_paned_get_position(GTK_PANED(window.widget("main_split"))), SideTabBar::kOpenWidth);
    EXPECT_EQ(toolbox.selected(), "Worlds");

    // The user's new layout is saved in the preferences.
    toolbox.toolbar().setLayout({"Worlds", "Friends", "Messages", "Customise"});
    EXPECT_EQ(preferences_->getString("toolboxToolbar", ""), "Worlds,Friends,Messages,Customise");
}

// Collapsed, the side keeps the whole tab bar in view, left of the divider
// and nothing else: no strip of the toolbox, no bar pushed off the window's
// edge; a click on the bar's icon opens the pane again, and dragging the
// divider stops at the bar. Open, it is never narrower than its open width.
TEST_F(MainWindowTest, TheCollapsedSideShowsTheWholeTabBar)
{
    MainWindow& window = makeWindow();
    GtkWidget* top = GTK_WIDGET(window.window());
    gtk_window_set_default_size(window.window(), 800, 500);
    gtk_widget_show(top);
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(top); }, zktest::kWaitLimitMs));
    settle();
    SideTabBar& bar = window.sideTabBar();
    GtkPaned* split = GTK_PANED(window.widget("main_split"));
    GtkWidget* list = window.widget("world_list");
    ASSERT_EQ(window.toolbox().selected(), ToolboxWindow::kWorlds);
    const auto barLeft = [&] {
        int x = -1;
        int y = -1;
        gtk_widget_translate_coordinates(bar.widget(), GTK_WIDGET(split), 0, 0, &x, &y);
        return x;
    };
    // How much of the world list lies left of the divider.
    const auto listShown = [&] {
        int x = 0;
        int y = 0;
        gtk_widget_translate_coordinates(list, GTK_WIDGET(split), 0, 0, &x, &y);
        const int right = std::min(x + gtk_widget_get_allocated_width(list), gtk_paned_get_position(split));
        return std::max(0, right - std::max(x, 0));
    };
    // The side laid out at the divider's place `width`: the layout follows
    // the divider on the display's next frame, not at once.
    GtkWidget* side = window.widget("side_pane");
    const auto sideLaidOutAt = [&](int width) {
        return runMainLoopUntil(
            [&] {
                return gtk_paned_get_position(split) == width && gtk_widget_get_allocated_width(side) == width &&
                       !bar.animating();
            },
            zktest::kWaitLimitMs);
    };
    // The worlds' icon, clicked as the user clicks it.
    const auto clickWorldsIcon = [&] {
        synthetic::click(bar.widget(), SideTabBar::kIconSize / 2.0, SideTabBar::kIconSize / 2.0);
    };
    EXPECT_EQ(barLeft(), 0);
    EXPECT_GT(listShown(), 0);

    // The shown tab's icon collapses the side down to the bar, no wider.
    clickWorldsIcon();
    ASSERT_TRUE(sideLaidOutAt(SideTabBar::kCollapsedWidth))
        << gtk_paned_get_position(split) << " " << gtk_widget_get_allocated_width(side);
    EXPECT_TRUE(bar.collapsed());
    EXPECT_EQ(barLeft(), 0) << "the bar stays at the window's edge";
    EXPECT_EQ(gtk_widget_get_allocated_width(bar.widget()), SideTabBar::kIconSize);
    EXPECT_EQ(listShown(), 0) << "no strip of the world list beside the bar";

    // The divider dragged further left stops at the bar.
    gtk_paned_set_position(split, 0);
    EXPECT_TRUE(sideLaidOutAt(SideTabBar::kCollapsedWidth)) << gtk_paned_get_position(split);
    EXPECT_EQ(barLeft(), 0);

    // The same icon opens the pane again on its tab.
    clickWorldsIcon();
    ASSERT_TRUE(sideLaidOutAt(SideTabBar::kOpenWidth)) << gtk_paned_get_position(split);
    EXPECT_FALSE(bar.collapsed());
    EXPECT_EQ(window.toolbox().selected(), ToolboxWindow::kWorlds);
    EXPECT_EQ(barLeft(), 0);
    EXPECT_GT(listShown(), 0);

    // Open, the divider dragged left stops at the open width; collapsed
    // again and dragged a little, the side opens that wide.
    gtk_paned_set_position(split, SideTabBar::kOpenWidth / 2);
    EXPECT_TRUE(sideLaidOutAt(SideTabBar::kOpenWidth)) << gtk_paned_get_position(split);
    clickWorldsIcon();
    ASSERT_TRUE(sideLaidOutAt(SideTabBar::kCollapsedWidth)) << gtk_paned_get_position(split);
    gtk_paned_set_position(split, SideTabBar::kCollapsedWidth + 20);
    EXPECT_TRUE(sideLaidOutAt(SideTabBar::kOpenWidth)) << gtk_paned_get_position(split);
    EXPECT_FALSE(bar.collapsed());
}

// Names people are given, each plain (zk::PlainName) and like no sender the
// client writes its own lines under: the names of every script the README
// lists as plain, and common first names of many languages and scripts.
const std::vector<std::string> kOrdinaryNames = {
    // As the README lists them, and José typed with a combining accent.
    "José", "Jose\u0301", "O'Brien", "Anna-Lena", "Ελένη", "Дмитрий", "דני", "محمد", "राहुल", "สมชาย", "王小明",
    "김민수", "Nguyễn", "bob_2", "Mary Ann",
    // English and the names the judge once numbered alone.
    "Emma", "alice", "Eric", "Zoe", "bill", "Liam", "Olivia", "Noah", "Ava", "Mia", "Ethan", "Mason", "Amelia",
    "Harper", "Evelyn", "Ella", "Elijah", "James", "Oliver", "Henry", "Jack", "Leo", "Owen", "Grace", "Chloe", "Lily",
    "Hannah", "Nora", "Ruby", "Ivy", "Iris", "Ian", "Eli", "Ezra", "Erin", "Ellie", "Evan", "Ira", "Wendy", "Sam",
    // Romance languages.
    "Elena", "Eva", "Inés", "Lía", "Léa", "Luca", "Luis", "Luz", "Marta", "Mateo", "Matías", "Sofía", "Camila", "Diego",
    "Sebastián", "Rafael", "João", "Maria", "Ana", "Pedro", "Tiago", "Beatriz", "Françoise", "Jérôme", "Chloé", "Zoé",
    "Hélène", "Amélie", "Élodie", "Giulia", "Giorgio", "Niccolò", "Ștefan", "Ioana", "Andrei", "Mihai", "Irene", "Enzo",
    "Eloi", "Rosa",
    // Germanic and Nordic.
    "Lukas", "Jürgen", "Jörg", "Sören", "Björn", "Åsa", "Søren", "Sigrún", "Þór", "Gunnar", "Ingrid", "Astrid", "Lars",
    "Nils", "Emil", "Elin", "Erik", "Eero", "Aino", "Wim", "Sem",
    // Slavic, Baltic, Hungarian, Turkish.
    "Piotr", "Łukasz", "Wojciech", "Małgorzata", "Zofia", "Jiří", "Tomáš", "Zuzana", "Petra", "Ágnes", "Zoltán",
    "Gergő", "Emre", "Ayşe", "Çağla", "Oğuz", "Elif", "Jānis", "Rūta", "Ema",
    // Celtic, African, Pacific, Vietnamese.
    "Aoife", "Siobhán", "Niamh", "Seán", "Dafydd", "Rhys", "Kofi", "Ama", "Chidi", "Ngozi", "Oluwaseun", "Thandiwe",
    "Aroha", "Leilani", "Trần", "Thảo", "Phương",
    // Greek, Cyrillic, Armenian, Georgian.
    "Γιώργος", "Δημήτρης", "Μαρία", "Νίκος", "Σοφία", "Ольга", "Сергей", "Наталья", "Иван", "Екатерина", "Алексей",
    "Татьяна", "Олександр", "Богдан", "Արամ", "Անի", "გიორგი", "ნინო",
    // Hebrew, Arabic, Persian.
    "יעל", "משה", "שרה", "נועה", "فاطمة", "علي", "يوسف", "مريم", "پریسا",
    // Indic, Thai, Ethiopic.
    "प्रिया", "अमित", "सुनीता", "রাহুল", "முருகன்", "లక్ష్మి", "สมศรี", "มาลี", "አበበ", "ሰላም",
    // Chinese, Japanese, Korean.
    "李娜", "张伟", "陈静", "さくら", "はると", "太郎", "ユイ", "陽菜", "이지은", "박서준", "최유나"};

// An ordinary name alone in the world with the user shows as written, in
// the user list and in every other place (the names decide for all of them
// at once), with the judge installed as the program installs it, in the
// light and the dark theme; a name that is or looks like a sender the
// client writes its own lines under shows its number.
TEST_F(MainWindowTest, AnOrdinaryNameAloneShowsAsWritten)
{
    MainWindow& window = makeWindow();
    struct JudgeRemoved {
        ~JudgeRemoved()
        {
            zk::setNameDrawing(nullptr);
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
        }
        gboolean dark = FALSE;
    } judgeRemoved;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &judgeRemoved.dark, nullptr);
    EXPECT_GE(kOrdinaryNames.size(), 14u + 150u);
    const std::vector<std::string> senderLike = {"World",   "Wor1d",  "Systern", "Err\u03BFr",
                                                 "Warnlng", "System", "Error",   "Warning"};
    constexpr int kSession = 2;
    constexpr int kUserId = 102;
    const std::string number = " " + zk::plainShown(zk::ShownNames::userNumber(kUserId));
    GtkListStore* users = window.userStore();
    // The characters the user list's font set has no glyph for.
    const auto unknownGlyphs = [&](const std::string& name) {
        PangoLayout* layout = gtk_widget_create_pango_layout(window.widget("user_list"), name.c_str());
        const int unknown = pango_layout_get_unknown_glyphs_count(layout);
        g_object_unref(layout);
        return unknown;
    };
    // The row the name shows in, alone with the user.
    const auto shownAlone = [&](const std::string& name) {
        const auto names = std::make_shared<zk::ShownNames>();
        gui_->setShownNames(names);
        names->setOwnName(kAliceId, "bob");
        names->enterWorld(kSession, kUserId, name);
        gui_->avatarAdd(kSession, kUserId, name.c_str(), "", "");
        settle();
        const std::string row = textAt(users, rowWith(users, MainWindow::USER_SESSION, kSession),
                                       MainWindow::USER_NAME);
        gui_->avatarDelete(kSession);
        settle();
        return row;
    };
    for (const gboolean dark : {gboolean{FALSE}, gboolean{TRUE}}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
        installNameDrawing(window.widget("chat"), *preferences_, GTK_TREE_VIEW(window.widget("user_list")),
                           GTK_TREE_VIEW(window.widget("friend_list")));
        std::string numbered;
        std::string boxed;
        for (const std::string& name : kOrdinaryNames) {
            const std::string row = shownAlone(name);
            zk::ShownNames friends, universe;
            friends.setFriend(kUserId, name);
            if (row == name && friends.inFriends(kUserId, name) == name && universe.inUniverse(kUserId, name) == name)
                continue;
            // A script the fonts lack draws as boxes of hex digits (the
            // tests' DejaVu has no Tamil or Telugu), which may make a name
            // too wide for a row to show whole: numbered for its width.
            if (unknownGlyphs(name) > 0 && !zk::nameDrawing()->drawnWhole(zk::nameDrawing()->pictures(name)))
                boxed += " " + name;
            else
                numbered += " " + row;
        }
        EXPECT_EQ(numbered, "") << "numbered alone";
        if (!boxed.empty())
            std::cout << "drawn in boxes too wide for a row:" << boxed << "\n";
        for (const std::string& name : senderLike)
            EXPECT_EQ(shownAlone(name), name + number) << zk::escapeString(name);
    }
}

// The friend list wherever the side's divider is dragged (to 120 and 160
// pixels, which the open side refuses, and wider), with the names' judge
// installed as the program installs it: every number whole and in view, a
// name too wide for the list's row shown with its number, and no two
// friends shown without their numbers drawn alike.
TEST_F(MainWindowTest, TheFriendListKeepsEveryNumberWholeAndItsNamesApart)
{
    MainWindow& window = makeWindow();
    GtkTreeView* friends = GTK_TREE_VIEW(window.widget("friend_list"));
    installNameDrawing(window.widget("chat"), *preferences_, GTK_TREE_VIEW(window.widget("user_list")), friends);
    struct JudgeRemoved {
        ~JudgeRemoved() { zk::setNameDrawing(nullptr); }
    } judgeRemoved;
    struct Friend {
        std::string name;
        int id;
        bool numbered;
    };
    std::vector<Friend> added = {
        {"bob", 23, false},
        {"bobby", 24, false},
        {"margaret", 25, false},
        // Latin and Cyrillic letters mixed: numbered wherever they show.
        {"d\u0430ve", 1234567, true},
        {"\u0441\u0430rol", 21, true},
    };
    for (const Friend& f : added)
        gui_->friendItem(f.name.c_str(), 1, f.id);
    GtkWidget* top = GTK_WIDGET(window.window());
    gtk_window_set_default_size(window.window(), 800, 500);
    gtk_widget_show(top);
    window.toolbox().select(ToolboxWindow::kFriends);
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(friends)); }, zktest::kWaitLimitMs));
    settle();
    GtkTreeModel* model = GTK_TREE_MODEL(window.friendStore());
    GtkTreeViewColumn* column = gtk_tree_view_get_column(friends, 1);
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    ASSERT_EQ(g_list_length(cells), 2u);
    GtkCellRenderer* nameCell = GTK_CELL_RENDERER(cells->data);
    GtkCellRenderer* numberCell = GTK_CELL_RENDERER(cells->next->data);
    g_list_free(cells);
    // The room a row gives a name alone, as the list lays it out.
    const auto drawnAt = [&](int row, GtkCellRenderer* cell) {
        GtkTreeIter iter;
        int drawn = 0;
        if (gtk_tree_model_iter_nth_child(model, &iter, nullptr, row)) {
            gtk_tree_view_column_cell_set_cell_data(column, model, &iter, FALSE, FALSE);
            int start = 0;
            if (!gtk_tree_view_column_cell_get_position(column, cell, &start, &drawn))
                drawn = 0;
        }
        return drawn;
    };
    int padding = 0;
    gtk_cell_renderer_get_padding(nameCell, &padding, nullptr);
    const int room = drawnAt(0, nameCell) - 2 * padding;
    ASSERT_GT(room, 0);
    // Two names told apart only in their middle, just too wide for it, each
    // with one of the longest numbers there are.
    const auto drawnWidth = [&](const std::string& text) {
        PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(friends), text.c_str());
        int width = 0;
        pango_layout_get_pixel_size(layout, &width, nullptr);
        g_object_unref(layout);
        return width;
    };
    std::string north;
    std::string south;
    for (int side = 1; north.empty() || drawnWidth(north) <= room || drawnWidth(south) <= room; ++side) {
        ASSERT_LT(side, 60);
        north = std::string(side, 'm') + "_north_" + std::string(side, 'm');
        south = std::string(side, 'm') + "_south_" + std::string(side, 'm');
    }
    added.push_back({north, 2147483646, true});
    added.push_back({south, 2147483647, true});
    for (std::size_t i = added.size() - 2; i < added.size(); ++i)
        gui_->friendItem(added[i].name.c_str(), 1, added[i].id);
    settle();
    ASSERT_EQ(rowCount(window.friendStore()), static_cast<int>(added.size()));
    for (int row = 0; row < rowCount(window.friendStore()); ++row) {
        const std::string shown = textAt(window.friendStore(), row, MainWindow::FRIEND_NAME);
        EXPECT_EQ(shown != zk::shownName(added[row].name), added[row].numbered) << shown;
    }

    GtkPaned* split = GTK_PANED(window.widget("main_split"));
    GtkWidget* side = window.widget("side_pane");
    for (const int dragged : {120, 160, SideTabBar::kOpenWidth, 320}) {
        SCOPED_TRACE("the divider dragged to " + std::to_string(dragged));
        const int width = std::max(dragged, static_cast<int>(SideTabBar::kOpenWidth));
        gtk_paned_set_position(split, dragged);
        // The side laid out where the divider stopped.
        ASSERT_TRUE(runMainLoopUntil(
            [&] {
                return gtk_widget_get_allocated_width(side) == gtk_paned_get_position(split) &&
                       !window.sideTabBar().animating();
            },
            zktest::kWaitLimitMs));
        EXPECT_EQ(gtk_paned_get_position(split), width);
        settle();
        // Nothing of the list lies beyond the side's edge or needs scrolling to.
        int listLeft = 0;
        int y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(friends), GTK_WIDGET(split), 0, 0, &listLeft, &y);
        EXPECT_LE(listLeft + gtk_widget_get_allocated_width(GTK_WIDGET(friends)), width);
        GtkAdjustment* across = gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(friends));
        EXPECT_LE(gtk_adjustment_get_upper(across), gtk_adjustment_get_page_size(across));

        const zktest::WidgetPicture picture(GTK_WIDGET(friends));
        std::vector<int> plain;
        for (int row = 0; row < rowCount(window.friendStore()); ++row) {
            SCOPED_TRACE(textAt(window.friendStore(), row, MainWindow::FRIEND_NAME));
            // What the row draws of its number, or of a name without one:
            // all of it, as wide as it asks.
            GtkCellRenderer* whole = added[row].numbered ? numberCell : nameCell;
            const int drawn = drawnAt(row, whole);
            int natural = 0;
            gtk_cell_renderer_get_preferred_width(whole, GTK_WIDGET(friends), nullptr, &natural);
            EXPECT_GE(drawn, natural) << (added[row].numbered ? "the number is cut" : "the name is cut");
            if (!added[row].numbered)
                plain.push_back(row);
        }
        // No two friends shown without numbers drawn alike.
        for (std::size_t a = 0; a < plain.size(); ++a)
            for (std::size_t b = a + 1; b < plain.size(); ++b) {
                const zktest::Band first = zktest::rowBand(friends, plain[a], GTK_WIDGET(friends));
                const zktest::Band second = zktest::rowBand(friends, plain[b], GTK_WIDGET(friends));
                ASSERT_EQ(first.height, second.height);
                EXPECT_GT(picture.differing(first.top, second.top, first.height), zk::NameDrawing::kAlikePixels)
                    << added[plain[a]].name << " and " << added[plain[b]].name;
            }
    }
}

// Where a widget ends on its right as it shows in `top`: its own end or an
// ancestor's that cuts it off, whichever comes first.
int shownRight(GtkWidget* widget, GtkWidget* top)
{
    int right = INT_MAX;
    for (GtkWidget* at = widget; at && at != top; at = gtk_widget_get_parent(at)) {
        int x = 0;
        int y = 0;
        gtk_widget_translate_coordinates(at, top, gtk_widget_get_allocated_width(at), 0, &x, &y);
        right = std::min(right, x);
    }
    return std::min(right, gtk_widget_get_allocated_width(top));
}

// Whether a pixel (blue, green, red, as Cairo keeps RGB24) is the badges' box.
bool badgeBoxPixel(const unsigned char* bgr)
{
    constexpr int kTolerance = 2;
    const GdkRGBA box = badgeBackground();
    const auto near = [](unsigned char drawn, double wanted) {
        return std::abs(int(drawn) - int(std::lround(wanted * 255))) <= kTolerance;
    };
    return near(bgr[2], box.red) && near(bgr[1], box.green) && near(bgr[0], box.blue);
}

// The user list's least width: its pane's.
int userListNarrowest(MainWindow& window)
{
    int narrowest = 0;
    gtk_widget_get_size_request(gtk_widget_get_parent(window.widget("user_list")), &narrowest, nullptr);
    return narrowest;
}

// The user list's pane made `width` pixels wide by its divider.
void setUserListWidth(MainWindow& window, int width)
{
    GtkPaned* usersSplit = GTK_PANED(window.widget("users_chat_split"));
    GtkWidget* usersPane = gtk_widget_get_parent(window.widget("user_list"));
    // What the divider takes between the two sides, as laid out.
    const int handle = gtk_widget_get_allocated_width(GTK_WIDGET(usersSplit)) - gtk_paned_get_position(usersSplit) -
                       gtk_widget_get_allocated_width(usersPane);
    gtk_paned_set_position(usersSplit, gtk_widget_get_allocated_width(GTK_WIDGET(usersSplit)) - handle - width);
    ASSERT_TRUE(
        runMainLoopUntil([&] { return gtk_widget_get_allocated_width(usersPane) == width; }, zktest::kWaitLimitMs));
}

// A number's box never reaches the end of its row, however wide the list:
// it keeps its margin from a pane's edge and from an overlay scroll bar
// there, at the lists' narrowest and at a wider width.
TEST_F(MainWindowTest, NumberBadgesKeepClearOfTheRowsEnd)
{
    MainWindow& window = makeWindow();
    const auto names = std::make_shared<zk::ShownNames>();
    gui_->setShownNames(names);
    // Look-alikes, each numbered, with a short number and the longest.
    struct Person {
        const char* name;
        int id;
    };
    const Person people[] = {{"alice", 7},
                             {"alice\u200B", 2147483647},
                             {"margaret_the_long", 12345},
                             {"margaret_the_long\u200B", 2147483646}};
    int session = 0;
    for (const Person& person : people) {
        names->setFriend(person.id, person.name);
        gui_->friendItem(person.name, 1, person.id);
        names->enterWorld(++session, person.id, person.name);
        gui_->avatarAdd(session, person.id, person.name, "", "");
    }
    GtkWidget* top = GTK_WIDGET(window.window());
    gtk_window_set_default_size(window.window(), 800, 500);
    gtk_widget_show(top);
    window.toolbox().select(ToolboxWindow::kFriends);
    GtkTreeView* friends = GTK_TREE_VIEW(window.widget("friend_list"));
    GtkTreeView* users = GTK_TREE_VIEW(window.widget("user_list"));
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(friends)); }, zktest::kWaitLimitMs));
    settle();

    const auto expectClear = [&](GtkTreeView* list, GtkListStore* store) {
        const zktest::WidgetPicture picture(top);
        const int right = shownRight(GTK_WIDGET(list), top);
        int left = 0;
        int y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(list), top, 0, 0, &left, &y);
        ASSERT_EQ(rowCount(store), static_cast<int>(std::size(people)));
        for (int row = 0; row < rowCount(store); ++row) {
            SCOPED_TRACE(textAt(store, row, 0));
            const zktest::Band band = zktest::rowBand(list, row, top);
            int boxRight = -1;
            for (int x = right - 1; x >= left && boxRight < 0; --x)
                for (int dy = 0; dy < band.height && boxRight < 0; ++dy)
                    if (badgeBoxPixel(picture.pixel(x, band.top + dy)))
                        boxRight = x;
            ASSERT_GE(boxRight, left) << "no number drawn";
            EXPECT_GE(right - 1 - boxRight, kNumberMargin)
                << "the box ends " << right - 1 - boxRight << " pixels before the row's end";
        }
    };
    // The friend list at the open side's narrowest and wider.
    GtkPaned* split = GTK_PANED(window.widget("main_split"));
    for (const int width : {static_cast<int>(SideTabBar::kOpenWidth), 320}) {
        SCOPED_TRACE("the friend list's side " + std::to_string(width) + " pixels wide");
        gtk_paned_set_position(split, width);
        ASSERT_TRUE(runMainLoopUntil(
            [&] {
                return gtk_widget_get_allocated_width(window.widget("side_pane")) == width &&
                       !window.sideTabBar().animating();
            },
            zktest::kWaitLimitMs));
        settle();
        expectClear(friends, window.friendStore());
    }
    // The user list at its narrowest (its divider as far right as it goes)
    // and wider.
    const int narrowest = userListNarrowest(window);
    for (const int width : {narrowest, 2 * narrowest}) {
        SCOPED_TRACE("the user list " + std::to_string(width) + " pixels wide");
        ASSERT_NO_FATAL_FAILURE(setUserListWidth(window, width));
        settle();
        expectClear(users, window.userStore());
    }
}

// What a window at its least width and a wider one shows at the start of
// each sender, in the light and the dark theme: a plain run drawn as the
// font draws it (the layout's first run and the first column of ink, never
// a badge's box), for a person, a console line, a world's nameless console
// line and an object whose names begin with a mark, a 210-character name
// that begins with one and a notice; the badge after the name (a number or
// a tag) on the line's first row; and a console name of two zero-width
// spaces beside a world's name uncut where it fits.
TEST_F(MainWindowTest, EverySenderStartsPlainWithItsTagOnItsFirstRow)
{
    struct DarkRestored {
        ~DarkRestored()
        {
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
        }
    } darkRestored;
    MainWindow& window = makeWindow();
    const auto names = showNames();
    GtkTextView* chat = GTK_TEXT_VIEW(window.widget("chat"));
    GtkWidget* top = GTK_WIDGET(window.window());
    ASSERT_NO_FATAL_FAILURE(showWindow(window, 900, 600));

    std::string longName = "\u200B";
    while (g_utf8_strlen(longName.c_str(), -1) < 210)
        longName += "Guide of the village square ";
    longName = longName.substr(
        0, static_cast<std::size_t>(g_utf8_offset_to_pointer(longName.c_str(), 210) - longName.c_str()));
    int session = 0;
    const auto person = [&](int userId, const std::string& name) {
        names->enterWorld(++session, userId, name);
        return names->inWorld(session, name);
    };
    const struct {
        const char* what;
        std::string sender;
        bool object;
        std::string plain; // how the sender's plain run starts
        std::string tag;   // the badge on the first row; none for a notice
    } rows[] = {
        {"a person, a zero-width space first", person(103, "\u200Balice"), false, "alice", "(#103)"},
        {"a person, a space first", person(104, " alice"), false, "alice", "(#104)"},
        {"a person, a no-break space first", person(105, "\u00A0alice"), false, "alice", "(#105)"},
        {"a person, an override first", person(106, "\u202Ealice"), false, "alice", "(#106)"},
        {"a person, 210 characters, a mark first", person(107, longName), false, "Guide of", "(#107)"},
        {"a console line, a mark first", zk::consoleSender("\u200Balice", "Village", std::nullopt), false, "alice",
         "(console)"},
        {"a world's nameless console line, a mark first", zk::consoleSender("", "\u200BLobby", std::nullopt), false,
         "Lobby", "(console)"},
        {"a world's nameless console line, a noncharacter first", zk::consoleSender("", "\uFDD0World", std::nullopt),
         false, "World", "(console)"},
        {"a console line, 210 characters, a mark first", zk::consoleSender(longName, "Village", std::nullopt), false,
         "Guide of", "(console)"},
        {"a console line of two zero-width spaces", zk::consoleSender("\u200B\u200B", "Heldout", std::nullopt), false,
         "Heldout", "(console)"},
        {"an object, a mark first", zk::shownName("\u200Bx"), true, "x", "(object)"},
    };
    const auto addLines = [&] {
        const int first = gtk_text_buffer_get_line_count(gui_->chatBuffer()) - 1;
        for (const auto& row : rows)
            gui_->addChat(row.sender.c_str(), "hi", 0, 0, 0, false, false, true,
                          row.object ? CHAT_ICON_OBJECT : CHAT_ICON_PLAIN);
        settle();
        gui_->friendAddRequested("\u200Balice", 1);
        settle();
        return first;
    };
    // The first column of the line's first row (from the view's left) that
    // holds ink apart from the view's ground and the sender's band by more
    // than either is from the other: whether it is a badge's box.
    const auto firstInkIsABadge = [&](const zktest::WidgetPicture& picture, int line) {
        const zktest::Band band = zktest::lineBand(chat, line, GTK_WIDGET(chat));
        GdkRectangle first{};
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_line(gui_->chatBuffer(), &at, line);
        gtk_text_view_get_iter_location(chat, &at, &first);
        const int rowHeight = first.height;
        const unsigned char* ground = picture.pixel(0, band.top);
        constexpr int kInk = 96;
        for (int x = 0; x < picture.width(); ++x)
            for (int y = band.top; y < band.top + rowHeight; ++y) {
                const unsigned char* bgr = picture.pixel(x, y);
                if (badgeBoxPixel(bgr))
                    return std::optional<bool>(true);
                for (int channel = 0; channel < 3; ++channel)
                    if (std::abs(int(bgr[channel]) - int(ground[channel])) > kInk)
                        return std::optional<bool>(false);
            }
        return std::optional<bool>();
    };
    // The window at its least width, then wider: each line cut to the
    // chat's width as it is added.
    int least = 0;
    gtk_widget_get_preferred_width(top, &least, nullptr);
    for (const int width : {least, 900}) {
        SCOPED_TRACE("a window " + std::to_string(width) + " pixels wide");
        gtk_window_resize(window.window(), width, 600);
        ASSERT_TRUE(
            runMainLoopUntil([&] { return gtk_widget_get_allocated_width(top) == width; }, zktest::kWaitLimitMs));
        settle();
        std::cout << "window " << width << " px: chat " << gtk_widget_get_allocated_width(GTK_WIDGET(chat))
                  << " px, side " << gtk_widget_get_allocated_width(window.widget("side_pane")) << " px\n";
        const int firstLine = addLines();
        for (const gboolean dark : {gboolean{FALSE}, gboolean{TRUE}}) {
            SCOPED_TRACE(dark ? "dark" : "light");
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
            settle();
            for (std::size_t i = 0; i <= std::size(rows); ++i) {
                const bool notice = i == std::size(rows);
                SCOPED_TRACE(notice ? "a notice" : rows[i].what);
                const int line = firstLine + static_cast<int>(i);
                // Shown in the view, to be read from its pixels.
                GtkTextIter at;
                gtk_text_buffer_get_iter_at_line(gui_->chatBuffer(), &at, line);
                gtk_text_view_scroll_to_iter(chat, &at, 0.0, TRUE, 0.0, 0.0);
                settle();
                const zktest::WidgetPicture shown(GTK_WIDGET(chat));
                const zktest::SenderRead read = zktest::readSender(chat, line);
                EXPECT_TRUE(read.plain.starts_with(notice ? "alice" : rows[i].plain)) << read.plain;
                EXPECT_EQ(firstInkIsABadge(shown, line), std::optional<bool>(false)) << "a badge's box first";
                if (notice)
                    continue;
                const auto tag = std::find_if(
                    read.badges.begin(), read.badges.end(),
                    [&](const zktest::SenderRead::Badge& badge) { return badge.text == rows[i].tag; });
                std::string badges;
                for (const auto& badge : read.badges)
                    badges += "[" + badge.text + (badge.firstRow ? "" : " later") + "]";
                ASSERT_NE(tag, read.badges.end()) << "no " << rows[i].tag << " in " << read.plain << badges;
                EXPECT_TRUE(tag->firstRow) << rows[i].tag << " on a later row" << read.plain << badges;
                if (width == 900 && std::string(rows[i].what) == "a console line of two zero-width spaces") {
                    // The two marks' boxes touch: one run of badges.
                    EXPECT_EQ(read.plain, "Heldout ") << "cut though it fits";
                    EXPECT_EQ(read.badges.front().text, "<U+200B><U+200B>") << "cut though it fits";
                }
            }
        }
    }
}

// Lines added in a wide window, then the window made as narrow as it goes
// and wide again: each sender is cut again to the room its first row has
// now, its tag or number kept on that row, and shows again whole what fits
// once the room comes back; the line's text, its colour and its links stay.
// All the while the main loop is as busy as the view's frames keep it.
TEST_F(MainWindowTest, ASendersTagStaysOnItsFirstRowAsTheWindowNarrowsAndWidens)
{
    struct BusyFrames {
        guint source = g_idle_add_full(
            zk::FramePacer::kFramePriority, [](gpointer) { return gboolean{G_SOURCE_CONTINUE}; }, nullptr, nullptr);
        ~BusyFrames() { g_source_remove(source); }
    } frames;
    MainWindow& window = makeWindow();
    const auto names = showNames();
    GtkTextView* chat = GTK_TEXT_VIEW(window.widget("chat"));
    GtkWidget* top = GTK_WIDGET(window.window());
    constexpr int kWide = 1100;
    ASSERT_NO_FATAL_FAILURE(showWindow(window, kWide, 600));

    std::string longName;
    while (g_utf8_strlen(longName.c_str(), -1) < 210)
        longName += "Guide of the village square ";
    longName = longName.substr(
        0, static_cast<std::size_t>(g_utf8_offset_to_pointer(longName.c_str(), 210) - longName.c_str()));
    names->enterWorld(1, 107, longName);
    names->enterWorld(2, 108, "Nora, Nobreak Longername");
    const struct {
        const char* what;
        std::string sender;
        bool object;
        std::string tag;
    } rows[] = {
        {"a console line, 210 characters", zk::consoleSender(longName, "Village", std::nullopt), false, "(console)"},
        {"a person, 210 characters", names->inWorld(1, longName), false, "(#107)"},
        {"a person whose name fits a wide chat", names->inWorld(2, "Nora, Nobreak Longername"), false, "(#108)"},
        {"an object", zk::shownName("Fountain of the village square"), true, "(object)"},
    };
    const int first = gtk_text_buffer_get_line_count(gui_->chatBuffer()) - 1;
    for (const auto& row : rows)
        gui_->addChat(row.sender.c_str(), "see www.example.com", 0, 0, 0, false, false, true,
                      row.object ? CHAT_ICON_OBJECT : CHAT_ICON_PLAIN, true);
    settle();

    // Per width, each row's plain text as it shows; every tag on its first
    // row, the text and its link after the sender kept.
    const auto readRows = [&](int width) {
        gtk_window_resize(window.window(), width, 600);
        EXPECT_TRUE(
            runMainLoopUntil([&] { return gtk_widget_get_allocated_width(top) == width; }, zktest::kWaitLimitMs));
        settle();
        std::vector<std::string> plain;
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            SCOPED_TRACE(std::string(rows[i].what) + ", the window " + std::to_string(width) + " pixels wide");
            const int line = first + static_cast<int>(i);
            const zktest::SenderRead read = zktest::readSender(chat, line);
            const auto tag = std::find_if(
                read.badges.begin(), read.badges.end(),
                [&](const zktest::SenderRead::Badge& badge) { return badge.text == rows[i].tag; });
            EXPECT_NE(tag, read.badges.end()) << "no " << rows[i].tag << " in " << read.plain;
            if (tag != read.badges.end())
                EXPECT_TRUE(tag->firstRow) << rows[i].tag << " on a later row: " << read.plain;
            GtkTextIter start;
            GtkTextIter end;
            gtk_text_buffer_get_iter_at_line(gui_->chatBuffer(), &start, line);
            end = start;
            gtk_text_iter_forward_to_line_end(&end);
            char* text = gtk_text_buffer_get_text(gui_->chatBuffer(), &start, &end, FALSE);
            const std::string shown(text);
            const std::size_t said = shown.find(":\tsee ");
            EXPECT_NE(said, std::string::npos) << shown;
            EXPECT_NE(shown.find("www.example.com", said), std::string::npos) << shown;
            g_free(text);
            plain.push_back(read.plain);
        }
        return plain;
    };
    int least = 0;
    gtk_widget_get_preferred_width(top, &least, nullptr);
    const std::vector<std::string> wide = readRows(kWide);
    const std::vector<std::string> narrow = readRows(least);
    const std::vector<std::string> wideAgain = readRows(kWide);
    EXPECT_EQ(wideAgain, wide) << "what fits shows again once the room comes back";
    EXPECT_LT(narrow[2].size(), wide[2].size()) << "a name that fits only a wide chat is cut in a narrow one";
    EXPECT_EQ(wide[2].rfind("Nora, Nobreak Longername", 0), 0u) << "cut though it fits: " << wide[2];
}

// A list row at its narrowest cuts a long shown name in its middle and
// never through a badge: the name the row draws holds each of its badges
// whole (a mark's, the cut mark) and fits its cell as drawn, so that
// Pango's own ellipsis, which knows no badges, cuts nothing.
TEST_F(MainWindowTest, AUserRowCutsNoBadge)
{
    MainWindow& window = makeWindow();
    const auto names = showNames();
    GtkTreeView* users = GTK_TREE_VIEW(window.widget("user_list"));
    GtkWidget* top = GTK_WIDGET(window.window());
    ASSERT_NO_FATAL_FAILURE(showWindow(window, 800, 500));
    ASSERT_NO_FATAL_FAILURE(setUserListWidth(window, userListNarrowest(window)));
    // The name's cell: the text cell that gives way in its middle.
    GtkTreeViewColumn* column = nullptr;
    GtkCellRenderer* nameCell = nullptr;
    for (int i = 0; GtkTreeViewColumn* each = gtk_tree_view_get_column(users, i); ++i) {
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(each));
        for (GList* cell = cells; cell && !nameCell; cell = cell->next) {
            PangoEllipsizeMode mode = PANGO_ELLIPSIZE_NONE;
            if (GTK_IS_CELL_RENDERER_TEXT(cell->data))
                g_object_get(cell->data, "ellipsize", &mode, nullptr);
            if (mode == PANGO_ELLIPSIZE_MIDDLE) {
                nameCell = GTK_CELL_RENDERER(cell->data);
                column = each;
            }
        }
        g_list_free(cells);
    }
    ASSERT_NE(nameCell, nullptr);
    const char* const people[] = {"\u200B",
                                  "\u200BWorld",
                                  "\u200B\u200Bunnamed",
                                  "margaret\u200Bthe\u200Blong",
                                  "\u200Balexandra_smith_of_the_hills",
                                  "ab\u200B\u200B\u200B\u200B\u200Bcd"};
    int session = 0;
    for (const char* name : people) {
        SCOPED_TRACE(zk::escapeString(name));
        // Alone in the list, so that the cell last drew this row.
        ++session;
        names->enterWorld(session, 200 + session, name);
        gui_->avatarAdd(session, 200 + session, name, "", "");
        settle();
        const std::string shown = names->inWorld(session, name);
        {
            const zktest::WidgetPicture picture(top);
        }
        gchar* text = nullptr;
        PangoAttrList* attributes = nullptr;
        g_object_get(nameCell, "text", &text, "attributes", &attributes, nullptr);
        ASSERT_NE(text, nullptr);
        const std::string drawn = text;
        // Each badge drawn is one of the shown name's, or the cut mark.
        std::set<std::string> whole = {std::string(zk::kCutMark)};
        for (const zk::ShownRun& run : zk::shownRuns(shown))
            if (run.badge)
                whole.insert(std::string(run.text));
        PangoAttrIterator* ranges = pango_attr_list_get_iterator(attributes);
        do {
            int start = 0, end = 0;
            pango_attr_iterator_range(ranges, &start, &end);
            if (pango_attr_iterator_get(ranges, PANGO_ATTR_BACKGROUND) && end > start &&
                static_cast<std::size_t>(start) < drawn.size())
                EXPECT_EQ(whole.count(drawn.substr(start, std::min<std::size_t>(end, drawn.size()) - start)), 1u)
                    << "a badge split in " << drawn;
        } while (pango_attr_iterator_next(ranges));
        pango_attr_iterator_destroy(ranges);
        // And it fits its cell: Pango cuts nothing more.
        GtkTreeIter iter;
        GtkTreeModel* model = gtk_tree_view_get_model(users);
        ASSERT_TRUE(gtk_tree_model_get_iter_first(model, &iter));
        gtk_tree_view_column_cell_set_cell_data(column, model, &iter, FALSE, FALSE);
        int offset = 0, cellWidth = 0, xpad = 0;
        gtk_tree_view_column_cell_get_position(column, nameCell, &offset, &cellWidth);
        gtk_cell_renderer_get_padding(nameCell, &xpad, nullptr);
        PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(users), drawn.c_str());
        pango_layout_set_attributes(layout, attributes);
        pango_layout_set_width(layout, (cellWidth - 2 * xpad) * PANGO_SCALE);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
        EXPECT_FALSE(pango_layout_is_ellipsized(layout)) << drawn << " cut again in " << cellWidth << " pixels";
        g_object_unref(layout);
        pango_attr_list_unref(attributes);
        g_free(text);
        std::cout << zk::escapeString(name) << " draws as " << zk::escapeString(drawn) << "\n";
        gui_->avatarDelete(session);
        settle();
    }
}

// The status line's frame rate, position and compass direction show whole
// and clear of the window's edge, at the window's width and at its least,
// with the longest status beside them and the widest position there is.
TEST_F(MainWindowTest, TheStatusLineShowsThePositionWhole)
{
    MainWindow& window = makeWindow();
    GtkGui::Widgets widgets;
    widgets.parent = window.window();
    widgets.status = GTK_LABEL(window.widget("status"));
    widgets.loading = GTK_SPINNER(window.widget("loading"));
    widgets.fps = GTK_LABEL(window.widget("fps"));
    gui_->setWidgets(widgets);
    const std::string lostText = "Connection to the universe server lost";
    gui_->universeDisconnected(0);
    constexpr double kFarthest = -2.0e9;
    constexpr double kNorthWest = 135.0;
    const std::string position = MainWindow::positionText(kFarthest, kFarthest, kNorthWest);
    ASSERT_NE(position.find(" facing NW"), std::string::npos) << position;
    gui_->setPositionSource([&] { return position; });
    gui_->fps(999);
    GtkWidget* top = GTK_WIDGET(window.window());
    gtk_widget_show(top);
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(top); }, zktest::kWaitLimitMs));
    settle();
    GtkLabel* fps = GTK_LABEL(window.widget("fps"));
    ASSERT_EQ(gtk_label_get_text(fps), "999 fps  " + position);
    ASSERT_EQ(gtk_label_get_text(GTK_LABEL(window.widget("status"))), lostText);

    for (const bool least : {false, true}) {
        SCOPED_TRACE(least ? "the window at its least width" : "the window at its width");
        if (least) {
            const int before = gtk_widget_get_allocated_width(top);
            gtk_window_resize(window.window(), 1, gtk_widget_get_allocated_height(top));
            ASSERT_TRUE(
                runMainLoopUntil([&] { return gtk_widget_get_allocated_width(top) < before; }, zktest::kWaitLimitMs));
            int leastWidth = 0;
            gtk_widget_get_preferred_width(top, &leastWidth, nullptr);
            EXPECT_EQ(gtk_widget_get_allocated_width(top), leastWidth);
        }
        settle();
        const zktest::WidgetPicture picture(top);
        int x = 0;
        int y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(fps), top, 0, 0, &x, &y);
        const int height = gtk_widget_get_allocated_height(GTK_WIDGET(fps));
        // The ground: between the status and the label, where nothing draws.
        constexpr int kIntoTheGap = 3;
        const unsigned char* ground = picture.pixel(x - kIntoTheGap, y + height / 2);
        int inkLeft = -1;
        int inkRight = -1;
        for (int column = x; column < picture.width(); ++column)
            for (int row = y; row < y + height; ++row) {
                const unsigned char* at = picture.pixel(column, row);
                bool differs = false;
                for (int c = 0; c < 3; ++c)
                    differs = differs || std::abs(int(at[c]) - int(ground[c])) > zktest::kPixelChannelTolerance;
                if (differs) {
                    inkLeft = inkLeft < 0 ? column : inkLeft;
                    inkRight = column;
                }
            }
        ASSERT_GE(inkLeft, 0) << "nothing drawn";
        // As wide as the text's own ink: nothing of it cut off.
        PangoRectangle ink;
        pango_layout_get_pixel_extents(gtk_label_get_layout(fps), &ink, nullptr);
        constexpr int kRounding = 1;
        EXPECT_NEAR(inkRight - inkLeft + 1, ink.width, kRounding);
        // Clear of the window's edge.
        constexpr int kClearOfTheEdge = 3;
        EXPECT_GE(picture.width() - 1 - inkRight, kClearOfTheEdge)
            << "the text ends at " << inkRight << " of " << picture.width();
    }
}

// A right click on a row selects it for the row's menu; below the last
// row it clears the selection, so the menu acts on no row.
TEST_F(MainWindowTest, RightClickSelectsTheClickedRowOrNone)
{
    MainWindow& window = makeWindow();
    GtkWidget* top = GTK_WIDGET(window.window());
    gtk_window_set_default_size(window.window(), 800, 500);
    gui_->friendItem("bob", 1, kBobId);
    gui_->friendItem("carol", 0, 103);
    gui_->avatarAdd(2, kBobId, "bob", "", "");
    gui_->avatarAdd(3, 103, "carol", "", "");
    gtk_widget_show(top);
    window.toolbox().select(ToolboxWindow::kFriends);
    ASSERT_TRUE(
        runMainLoopUntil([&] { return gtk_widget_get_mapped(window.widget("friend_list")); }, zktest::kWaitLimitMs));
    settle();
    auto rowMiddle = [](GtkTreeView* list, int row) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
        GdkRectangle area;
        gtk_tree_view_get_cell_area(list, path, nullptr, &area);
        gtk_tree_path_free(path);
        return area.y + area.height / 2;
    };
    struct Row {
        const char* list;
        const char* menu;
        const char* joinItem;
    };
    const Row rows[] = {
        {"friend_list", "friends_menu", "join_friend_item"},
        {"user_list", "users_menu", "join_user_item"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.list);
        GtkTreeView* list = GTK_TREE_VIEW(window.widget(row.list));
        GtkWidget* menu = window.widget(row.menu);
        // GTK measures a list's rows while the main loop is free, late on a
        // loaded machine: the click waits until row 1 stands where it goes.
        ASSERT_TRUE(runMainLoopUntil([&] { return rowAt(list, 20, rowMiddle(list, 1)) == 1; }, zktest::kWaitLimitMs));
        selectRow(list, 0);
        rightClick(list, 20, rowMiddle(list, 1));
        EXPECT_EQ(selectedUserRow(window, row.list), 1);
        EXPECT_TRUE(sensitive(window, row.joinItem));
        gtk_menu_popdown(GTK_MENU(menu));
        // Below the rows: nothing stays selected and the row's actions grey.
        rightClick(list, 20, rowMiddle(list, 1) + 200);
        EXPECT_EQ(selectedRows(list), 0);
        EXPECT_FALSE(sensitive(window, row.joinItem));
        gtk_menu_popdown(GTK_MENU(menu));
    }
    // The user menu opens only on a user row; the friends menu still offers
    // adding a friend.
    EXPECT_FALSE(window.userMenuAttached());
}

// The picture of the window with lists and chat against the committed
// reference: a changed layout or a lost list shows up here. Set
// QUELORA_UPDATE_REFERENCE=1 to write a new reference.
TEST_F(MainWindowTest, LooksLikeTheReference)
{
    constexpr int kWidth = 800;
    constexpr int kHeight = 500;
    const std::string reference = QUELORA_SOURCE_DIR "/tests/frontend/gtk/data/main_window.png";

    MainWindow& window = makeWindow();
    GtkWidget* top = GTK_WIDGET(window.window());
    gtk_window_set_default_size(window.window(), kWidth, kHeight);
    gtk_widget_set_size_request(window.widget("view_placeholder"), -1, 200);
    gui_->worldList("Lobby", 3, 0);
    gui_->worldList("Garden", 0, 2);
    gui_->friendItem("bob", 1, kBobId);
    gui_->friendItem("carol", 0, 103);
    gui_->avatarAdd(2, kBobId, "bob", "", "");
    gui_->avatarAdd(3, 0, "[guide]", "", "");
    gui_->addChat("bob", "Hello there, see https://example.org", 0, 0, 0, false, false, true, CHAT_ICON_PLAIN, true);
    gui_->addChat("World", "Enter world failed: error 4", 200, 0, 0, true, false, true, CHAT_ICON_PLAIN);
    gtk_widget_show(top);
    settle();
    // An offline world (state other than 0) and an offline friend show so;
    // people come before bots.
    auto iconOf = [](GtkListStore* store, int row, int column) {
        GtkTreeIter iter;
        gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &iter, nullptr, row);
        gchar* icon = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(store), &iter, column, &icon, -1);
        std::string text = icon ? icon : "";
        g_free(icon);
        return text;
    };
    EXPECT_EQ(iconOf(window.worldStore(), 0, 2), "network-transmit-receive");
    EXPECT_EQ(iconOf(window.worldStore(), 1, 2), "network-offline");
    EXPECT_EQ(iconOf(window.friendStore(), 0, 1), "user-available");
    EXPECT_EQ(iconOf(window.friendStore(), 1, 1), "");
    EXPECT_EQ(rowNamed(window.userStore(), "bob"), 0);
    // A bot's name ("[guide]") is not plain: it shows its number.
    EXPECT_EQ(rowNamed(window.userStore(), "[guide] (session 3)"), 1);
    zktest::expectLooksLikeReference(top, kWidth, kHeight, reference);
}

// A world's console line under the name of a person present (guest, alone
// and then beside a look-alike that numbers him) sent from another
// person's session (visitor.), in black as his own line is, and
// the client's own lines, in the main window with the names' judge as the
// program installs it, in the light and the dark variant: the console line
// draws far from guest's own line and from the client's, and a console line
// or a person's line named as the client draws far from the client's (its
// word a badge, which stands apart from the sender band and the view's
// ground), so that none passes for the other. Run with the tests' fonts and
// again with the desktop set.
TEST_F(MainWindowTest, ConsoleLinesDrawFarFromAPersonsAndTheClientsLines)
{
    // What a reader sees: a pixel with a channel more than a quarter apart.
    constexpr int kVisibleChannel = 255 / 4;
    constexpr long kApart = 100;
    constexpr int kVisitor = 2, kGuest = 3, kGuestCopy = 4;
    const std::string guest = "guest";
    const zk::ClientSender clientSenders[] = {zk::ClientSender::World, zk::ClientSender::System,
                                              zk::ClientSender::Error, zk::ClientSender::Warning};
    gboolean darkBefore = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &darkBefore, nullptr);
    struct Restored {
        gboolean dark;
        ~Restored()
        {
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
            zk::setNameDrawing(nullptr);
        }
    } restored{darkBefore};
    for (const gboolean dark : {gboolean{FALSE}, gboolean{TRUE}}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
        // Each variant in a window of its own.
        window_.reset();
        if (ui_)
            g_object_unref(ui_);
        ui_ = nullptr;
        gui_ = std::make_unique<GtkGui>(std::make_unique<RecordingLauncher>(opened_));
        MainWindow& window = makeWindow();
        GtkTextView* chat = GTK_TEXT_VIEW(window.widget("chat"));
        installNameDrawing(GTK_WIDGET(chat), *preferences_, GTK_TREE_VIEW(window.widget("user_list")),
                           GTK_TREE_VIEW(window.widget("friend_list")));
        const auto names = std::make_shared<zk::ShownNames>();
        gui_->setShownNames(names);
        const struct {
            int session;
            int userId;
            std::string name;
        } people[] = {{kVisitor, 102, "visitor."}, {kGuest, 103, guest}, {kGuestCopy, 104, "gu\u0435st"}};
        const auto enter = [&](const auto& person) {
            names->enterWorld(person.session, person.userId, person.name);
            gui_->avatarAdd(person.session, person.userId, person.name.c_str(), "", "");
        };
        const std::string text = "hello";
        const auto add = [&](const std::string& sender) {
            gui_->addChat(sender.c_str(), text.c_str(), 0, 0, 0, false, false, true, CHAT_ICON_PLAIN);
        };
        // The lines, in order: guest's twice while he shows alone, the
        // console line under his name, his line once his look-alike
        // numbers him, then for each of the client's senders its own line,
        // a console line under its word and a person's line under it (as
        // the bridge gets a name shown as a person's, numbering aside).
        enter(people[0]);
        enter(people[1]);
        ASSERT_EQ(names->inWorld(kGuest, guest), guest);
        add(names->inWorld(kGuest, guest));
        add(names->inWorld(kGuest, guest));
        enter(people[2]);
        ASSERT_EQ(zk::plainShown(names->inWorld(kGuest, guest)), "guest (#103)");
        const std::optional<std::string> visitor = names->presentInWorld(kVisitor);
        ASSERT_TRUE(visitor);
        add(zk::consoleSender(guest, "Village", visitor));
        add(names->inWorld(kGuest, guest));
        for (const zk::ClientSender sender : clientSenders) {
            add(zk::clientSender(sender));
            add(zk::consoleSender(zk::clientSenderWord(sender), "Village", visitor));
            const std::string person = zk::shownName(zk::clientSenderWord(sender));
            ASSERT_EQ(person, zk::clientSenderWord(sender)) << "a plain name, no badge";
            add(person);
        }
        constexpr int kConsole = 2, kNumbered = 3, kFirstClient = 4, kPerSender = 3;
        constexpr int kErrorLine = kFirstClient + kPerSender * 2; // clientSenders[2]
        const int lines = kFirstClient + kPerSender * static_cast<int>(std::size(clientSenders));
        GtkWidget* top = GTK_WIDGET(window.window());
        gtk_window_set_default_size(window.window(), 1000, 900);
        gtk_widget_set_size_request(window.widget("view_placeholder"), -1, 100);
        gtk_widget_show(top);
        ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(top); }, zktest::kWaitLimitMs));
        settle();
        ASSERT_EQ(gtk_text_buffer_get_line_count(gui_->chatBuffer()), lines + 1);
        const zktest::WidgetPicture picture(GTK_WIDGET(chat));
        std::vector<zktest::Band> bands;
        for (int line = 0; line < lines; ++line) {
            bands.push_back(zktest::lineBand(chat, line, GTK_WIDGET(chat)));
            ASSERT_GE(bands.back().top, 0) << "line " << line << " in view";
            ASSERT_LE(bands.back().top + bands.back().height, picture.height()) << "line " << line << " in view";
        }
        const auto apart = [&](int a, int b) {
            if (bands[a].height != bands[b].height)
                return static_cast<long>(picture.width()) * std::max(bands[a].height, bands[b].height);
            return zktest::differingPixels([&](int x, int y) { return picture.pixel(x, bands[a].top + y); },
                                           [&](int x, int y) { return picture.pixel(x, bands[b].top + y); },
                                           picture.width(), bands[a].height, 3, kVisibleChannel);
        };
        EXPECT_EQ(apart(0, 1), 0) << "guest's line twice";
        long closest = std::numeric_limits<long>::max();
        std::string closestWhat;
        const auto expectApart = [&](int a, int b, const std::string& what) {
            const long distance = apart(a, b);
            EXPECT_GT(distance, kApart) << what;
            if (distance < closest) {
                closest = distance;
                closestWhat = what;
            }
        };
        expectApart(0, kConsole, "the console line under guest's name beside his own");
        expectApart(kNumbered, kConsole, "the console line beside guest's own, numbered");
        for (std::size_t i = 0; i < std::size(clientSenders); ++i) {
            const int own = kFirstClient + kPerSender * static_cast<int>(i);
            const std::string word(zk::clientSenderWord(clientSenders[i]));
            expectApart(kConsole, own, "the console line under guest's name beside the client's " + word);
            expectApart(own + 1, own, "a console line under " + word + " beside the client's");
            expectApart(own + 2, own, "a person's line under " + word + " beside the client's");
            expectApart(0, own, "guest's line beside the client's " + word);
        }
        std::cout << (dark ? "dark" : "light") << ": the console line " << apart(0, kConsole)
                  << " pixels from guest's line, " << apart(kNumbered, kConsole) << " from his numbered, "
                  << apart(kConsole, kFirstClient) << " from the client's World; a person's Error line "
                  << apart(kErrorLine + 2, kErrorLine) << " from the client's; the closest pair " << closest << " ("
                  << closestWhat << ")\n";
    }
}

// Where `text` draws in the chat's line `line`: its box in the view's
// coordinates (empty when the line does not hold it).
GdkRectangle textBox(GtkTextView* view, int line, const std::string& text)
{
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    GtkTextIter start;
    gtk_text_buffer_get_iter_at_line(buffer, &start, line);
    GtkTextIter lineEnd = start;
    gtk_text_iter_forward_to_line_end(&lineEnd);
    GtkTextIter from;
    GtkTextIter to;
    if (!gtk_text_iter_forward_search(&start, text.c_str(), GTK_TEXT_SEARCH_TEXT_ONLY, &from, &to, &lineEnd))
        return {};
    GdkRectangle first;
    GdkRectangle last;
    gtk_text_view_get_iter_location(view, &from, &first);
    gtk_text_view_get_iter_location(view, &to, &last);
    int left = 0, top = 0, right = 0, bottom = 0;
    gtk_text_view_buffer_to_window_coords(view, GTK_TEXT_WINDOW_WIDGET, first.x, first.y, &left, &top);
    gtk_text_view_buffer_to_window_coords(view, GTK_TEXT_WINDOW_WIDGET, last.x, last.y, &right, &bottom);
    return {left, top, right - left, first.height};
}

// The colours a box of a picture draws: its ground (the colour most of
// its pixels have) and the pixel that stands most from it (the core of a
// glyph's stroke, where the text shows in its own colour).
struct DrawnColours {
    zk::ScreenColour ground;
    zk::ScreenColour text;
};
DrawnColours drawnColours(const zktest::WidgetPicture& picture, const GdkRectangle& box)
{
    std::map<std::tuple<int, int, int>, int> counts;
    const auto colourAt = [&](int x, int y) {
        const unsigned char* bgr = picture.pixel(x, y);
        return zk::ScreenColour{bgr[2], bgr[1], bgr[0]};
    };
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) {
            const zk::ScreenColour c = colourAt(x, y);
            ++counts[{c.red, c.green, c.blue}];
        }
    DrawnColours drawn;
    if (counts.empty())
        return drawn;
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    drawn.ground = {static_cast<std::uint8_t>(std::get<0>(most->first)),
                    static_cast<std::uint8_t>(std::get<1>(most->first)),
                    static_cast<std::uint8_t>(std::get<2>(most->first))};
    drawn.text = drawn.ground;
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) {
            const zk::ScreenColour c = colourAt(x, y);
            if (zk::ReadableColour::contrast(c, drawn.ground) > zk::ReadableColour::contrast(drawn.text, drawn.ground))
                drawn.text = c;
        }
    return drawn;
}

std::string described(zk::ScreenColour colour)
{
    return std::to_string(colour.red) + "," + std::to_string(colour.green) + "," + std::to_string(colour.blue);
}

// The chat read in the light theme, with the dark preference, and in a
// theme dark by its own style sheet without the preference (as a theme
// dark by its name draws: the program runs once more under
// GTK_THEME=Adwaita:dark, where every case is dark): a person's line, the world's welcome, the client's
// error line, a world's pale yellow, a link and a notice each draw at 4.5
// to 1 or more against the chat's ground, as drawn. The lines are added
// once, in the light theme: a change of theme turns those already shown.
TEST_F(MainWindowTest, ChatLinesReadInEveryTheme)
{
    GtkSettings* settings = gtk_settings_get_default();
    struct Restored {
        GtkSettings* settings;
        ~Restored() { g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr); }
    } restored{settings};
    const char* forced = std::getenv("GTK_THEME");
    const bool forcedDark = forced && std::string(forced).ends_with(":dark");
    MainWindow& window = makeWindow();
    GtkTextView* chat = GTK_TEXT_VIEW(window.widget("chat"));
    const std::string world = zk::clientSender(zk::ClientSender::World);
    const struct {
        const char* what;
        std::string sender;
        std::string text;
        std::string measured; // the part of the text measured
        int red, green, blue;
        bool links;
    } lines[] = {
        {"a person's line", "guest", "hello there", "hello there", 0, 0, 0, false},
        {"the world's welcome", world, "Welcome to the village", "Welcome to the village", 0, 0, 255, false},
        {"the client's error line", world, "Enter world failed: error 6", "Enter world failed", 0, 0, 0, false},
        {"a world's pale yellow", "guide", "pale words here", "pale words here", 255, 255, 200, false},
        {"a link", "guest", "see https://example.org/page", "example.org", 0, 0, 0, true},
    };
    for (const auto& line : lines)
        gui_->addChat(line.sender.c_str(), line.text.c_str(), line.red, line.green, line.blue, false, false, true,
                      CHAT_ICON_PLAIN, line.links);
    gui_->joinDeclined("bob");
    const int noticeLine = static_cast<int>(std::size(lines));
    GtkWidget* top = GTK_WIDGET(window.window());
    gtk_window_set_default_size(window.window(), 1000, 700);
    gtk_widget_set_size_request(window.widget("view_placeholder"), -1, 100);
    gtk_widget_show(top);
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(top); }, zktest::kWaitLimitMs));
    settle();
    ASSERT_EQ(gtk_text_buffer_get_line_count(gui_->chatBuffer()), noticeLine + 2);

    // A window in the background draws its view a shade apart (Adwaita's
    // dark one 48 grey for 45): the lines follow that too.
    const struct {
        const char* what;
        gboolean preferDark;
        const char* styleSheet; // a resource laid over the theme, or null
        bool background;
        bool dark;
    } themes[] = {
        {"light", FALSE, nullptr, false, false},
        {"the dark preference", TRUE, nullptr, false, true},
        {"the dark preference, in the background", TRUE, nullptr, true, true},
        {"a dark style sheet", FALSE, "/org/gtk/libgtk/theme/Adwaita/gtk-dark.css", false, true},
        {"light again, in the background", FALSE, nullptr, true, false},
        {"light again", FALSE, nullptr, false, false},
    };
    // The colour the chat gives the text at `line`'s measured part.
    const auto tagColour = [&](int line, const std::string& text) {
        GtkTextIter start;
        gtk_text_buffer_get_iter_at_line(gui_->chatBuffer(), &start, line);
        GtkTextIter from;
        GtkTextIter to;
        zk::ScreenColour colour;
        if (!gtk_text_iter_forward_search(&start, text.c_str(), GTK_TEXT_SEARCH_TEXT_ONLY, &from, &to, nullptr))
            return colour;
        // The tags come lowest priority first: the last that sets a
        // foreground is the one that shows.
        GSList* tags = gtk_text_iter_get_tags(&from);
        for (GSList* item = tags; item; item = item->next) {
            gboolean set = FALSE;
            GdkRGBA* rgba = nullptr;
            g_object_get(item->data, "foreground-set", &set, "foreground-rgba", &rgba, nullptr);
            if (set && rgba)
                colour = {static_cast<std::uint8_t>(std::lround(rgba->red * 255)),
                          static_cast<std::uint8_t>(std::lround(rgba->green * 255)),
                          static_cast<std::uint8_t>(std::lround(rgba->blue * 255))};
            if (rgba)
                gdk_rgba_free(rgba);
        }
        g_slist_free(tags);
        return colour;
    };
    for (const auto& theme : themes) {
        SCOPED_TRACE(theme.what);
        g_object_set(settings, "gtk-application-prefer-dark-theme", theme.preferDark, nullptr);
        if (theme.background)
            gtk_widget_set_state_flags(top, GTK_STATE_FLAG_BACKDROP, FALSE);
        else
            gtk_widget_unset_state_flags(top, GTK_STATE_FLAG_BACKDROP);
        // Above the theme's own sheet, as a theme named dark draws.
        GtkCssProvider* sheet = nullptr;
        if (theme.styleSheet) {
            sheet = gtk_css_provider_new();
            gtk_css_provider_load_from_resource(sheet, theme.styleSheet);
            gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(sheet),
                                                      GTK_STYLE_PROVIDER_PRIORITY_SETTINGS);
        }
        const std::unique_ptr<GtkCssProvider, void (*)(GtkCssProvider*)> sheetKept(sheet, [](GtkCssProvider* kept) {
            if (!kept)
                return;
            gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(kept));
            g_object_unref(kept);
        });
        const bool dark = theme.dark || forcedDark;
        // The chat follows once the view's style is renewed: its ground as
        // the theme has it, the person's line turned to read on it.
        const bool followed = runMainLoopUntil(
            [&] {
                const zk::ScreenColour ground = ChatColours::groundOf(GTK_WIDGET(chat));
                return zk::ReadableColour::darkGround(ground) == dark &&
                       ((gtk_widget_get_state_flags(GTK_WIDGET(chat)) & GTK_STATE_FLAG_BACKDROP) != 0) ==
                           theme.background &&
                       zk::ReadableColour::contrast(tagColour(0, lines[0].measured), ground) >=
                           zk::ReadableColour::kLeastContrast;
            },
            zktest::kWaitLimitMs);
        EXPECT_TRUE(followed) << "the chat's ground " << described(ChatColours::groundOf(GTK_WIDGET(chat)));
        settle();
        const zktest::WidgetPicture picture(GTK_WIDGET(chat));
        const auto expectReadable = [&](const char* what, int line, const std::string& measured) {
            const GdkRectangle box = textBox(chat, line, measured);
            ASSERT_GT(box.width, 0) << what;
            ASSERT_GE(box.y, 0) << what << " in view";
            ASSERT_LE(box.x + box.width, picture.width()) << what << " in view";
            ASSERT_LE(box.y + box.height, picture.height()) << what << " in view";
            const DrawnColours drawn = drawnColours(picture, box);
            const double contrast = zk::ReadableColour::contrast(drawn.text, drawn.ground);
            std::cout << theme.what << ": " << what << " " << described(drawn.text) << " on " << described(drawn.ground)
                      << ", " << contrast << " to 1\n";
            EXPECT_EQ(zk::ReadableColour::darkGround(drawn.ground), dark) << what << " on " << described(drawn.ground);
            EXPECT_GE(contrast, zk::ReadableColour::kLeastContrast)
                << what << ": " << described(drawn.text) << " on " << described(drawn.ground);
        };
        for (int line = 0; line < static_cast<int>(std::size(lines)); ++line)
            expectReadable(lines[line].what, line, lines[line].measured);
        expectReadable("a notice", noticeLine, "declined your request");
    }
}

// --- with a session against the loopback server ---

class MainWindowSessionTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (IsSkipped())
            return;
        setenv("HOME", folder_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (folder_ + "/cache").c_str(), 1);
        setenv("ALSOFT_DRIVERS", "null", 0);
        ConfigFile::standardConfig()->setBool(Universe::kAllowInsecureWorldsKey, false);
        zkgui::install(gui_.get());
        server_ = ts::test::startServer(ts::test::defaultOptions());
    }

    void TearDown() override
    {
        window_.reset();
        twin_.reset();
        bob_.reset();
        universe_.reset();
        server_.reset();
        zkgui::install(nullptr);
        MainWindowTest::TearDown();
        CSimplePlaceHolderMesh::releaseInstance();
    }

    // Logged in as `name` in the Lobby, with the main window on the session.
    MainWindow& loggedIn(const std::string& name, const std::string& password, int timeout = 30000)
    {
        universe_ = std::make_unique<Universe>(worldtest::loopbackSessionOptions(device_));
        // As the program does: the lists show names as the session does.
        gui_->setShownNames(universe_->shownNames());
        EXPECT_EQ(await([&](auto done) { universe_->connect("127.0.0.1", server_->universePort(), done); }), 0);
        EXPECT_EQ(await([&](auto done) { universe_->login(name, password, done); }), 0);
        EXPECT_EQ(await([&](auto done) { universe_->enterWorldAtEntryPoint("Lobby", &device_, done); }), 0);
        MainWindow::Session session;
        session.universe = [this] { return universe_.get(); };
        session.entered = [this](int result) { entered_.push_back(result); };
        return makeWindow(std::move(session), timeout);
    }

    // The second user on a network session of its own.
    ts::test::Client& bob()
    {
        bob_ = std::make_unique<ts::test::Client>();
        zk_instance* zk = **bob_;
        EXPECT_EQ(zk_connect_universe(zk, "localhost", server_->universePort()), 0);
        EXPECT_TRUE(pumpUntil([&] { return bob_->countCallbacks(ZK_CALLBACK_CONNECT_UNIVERSE) > 0; }));
        EXPECT_EQ(zk_login(zk, "bob", "builder", ""), 0);
        EXPECT_TRUE(pumpUntil([&] { return bob_->countCallbacks(ZK_CALLBACK_LOGIN) > 0; }));
        return *bob_;
    }

    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
    {
        return worldtest::pumpContextUntil(nullptr, done, timeout, [this] {
            if (bob_)
                zk_wait(**bob_, 0);
            if (twin_)
                zk_wait(**twin_, 0);
            if (universe_)
                universe_->update();
        });
    }

    int await(const std::function<void(Universe::Completion)>& operation)
    {
        int result = worldtest::kPending;
        operation([&result](int r) { result = r; });
        EXPECT_TRUE(pumpUntil([&] { return result != worldtest::kPending; })) << "no completion";
        return result;
    }

    // The last callback of bob's session with this number, or null.
    const ts::test::Snapshot* bobCallback(int id) const
    {
        for (auto it = bob_->callbacks.rbegin(); it != bob_->callbacks.rend(); ++it)
            if (it->id == id)
                return &*it;
        return nullptr;
    }

    // A server that knows, besides the usual, names that differ from
    // others only in invisible characters: the world kMarkedWorld beside
    // "Cafe", and the user kTwin (alice's friend as bob is).
    void serveLookAlikes()
    {
        ts::ServerOptions options = ts::test::defaultOptions();
        for (const char* name : {"Cafe", kMarkedWorld}) {
            ts::WorldFixture world;
            world.name = name;
            options.fixture.worlds.push_back(world);
        }
        options.fixture.users.push_back({kTwinId, kTwin, kTwinPassword, "", 0, 0, 0});
        options.fixture.friends.push_back({kTwinFriendEntry, kAliceId, kTwinId});
        server_ = ts::test::startServer(std::move(options));
    }

    // Friends arrive after login; the row of the named one is selected.
    void selectFriend(MainWindow& window, const std::string& name)
    {
        ASSERT_TRUE(pumpUntil([&] { return rowNamed(window.friendStore(), name) >= 0; })) << name;
        selectRow(GTK_TREE_VIEW(window.widget("friend_list")), rowNamed(window.friendStore(), name));
    }

    std::unique_ptr<ts::TestServer> server_;
    zktest::RecordingDevice device_;
    std::unique_ptr<Universe> universe_;
    std::unique_ptr<ts::test::Client> bob_;
    std::unique_ptr<ts::test::Client> twin_; // bob's look-alike (serveLookAlikes)
    std::vector<int> entered_;
};

TEST_F(MainWindowSessionTest, ChatReachesTheServerCutToTheBufferAndShowsLocally)
{
    MainWindow& window = loggedIn("alice", "wonderland");
    GtkEntry* input = GTK_ENTRY(window.widget("chat_input"));
    const std::string e = "\xC3\xA9";
    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += e;
    struct Case {
        std::string typed;
        std::string sent;
    };
    const Case cases[] = {
        {"hello village", "hello village"},
        {std::string(300, 'x'), std::string(254, 'x')},
        {"a" + accents, "a" + accents.substr(0, 252)},
    };
    std::size_t expectedLines = 0;
    for (const Case& c : cases) {
        gtk_entry_set_text(input, c.typed.c_str());
        gtk_widget_activate(GTK_WIDGET(input));
        EXPECT_STREQ(gtk_entry_get_text(input), "");
        ++expectedLines;
        ASSERT_TRUE(server_->waitFor([&](const ts::ServerStats& s) { return s.chat.size() >= expectedLines; },
                                     zktest::kWaitLimit));
        EXPECT_EQ(server_->stats().chat.back(), "alice: " + c.sent);
        settle();
        EXPECT_NE(chatText(*gui_).find("alice:\t" + c.sent + "\n"), std::string::npos);
    }
    // An empty line sends nothing.
    gtk_widget_activate(GTK_WIDGET(input));
    pumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(server_->stats().chat.size(), expectedLines);
}

// Whether the chat view shows the whole of its last line (every display
// line of it, when it wraps).
bool lastChatLineShows(GtkTextView* chat)
{
    GtkTextIter last;
    gtk_text_buffer_get_end_iter(gtk_text_view_get_buffer(chat), &last);
    // Every line ends with its line end: the end stands on an empty line
    // after the last.
    gtk_text_iter_backward_line(&last);
    GdkRectangle shown;
    gtk_text_view_get_visible_rect(chat, &shown);
    int top = 0;
    int height = 0;
    gtk_text_view_get_line_yrange(chat, &last, &top, &height);
    return height > 0 && top >= shown.y && top + height <= shown.y + shown.height;
}

// The chat follows its newest line: in the window's own chat pane, filled
// to several times its height, every line added (another user's, and the
// user's own typed in the chat field; short ones and ones that wrap over
// several display lines) shows whole once it is laid out.
TEST_F(MainWindowSessionTest, EveryNewChatLineShowsInAFullPane)
{
    MainWindow& window = loggedIn("alice", "wonderland");
    bob_ = std::make_unique<ts::test::Client>();
    bob_->enterWorld(*server_, "bob", "builder", "Lobby");
    gtk_window_resize(window.window(), 800, 600);
    gtk_widget_show(GTK_WIDGET(window.window()));
    GtkTextView* chat = GTK_TEXT_VIEW(window.widget("chat"));
    GtkWidget* field = window.widget("chat_input");
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(chat)); }, zktest::kWaitLimit));
    focusWindow(window.window());

    std::string wrapping = "a line that wraps";
    while (wrapping.size() < 200)
        wrapping += " and goes on";
    constexpr int kLines = 36;
    constexpr int kWrappingEvery = 5;
    for (int n = 1; n <= kLines; ++n) {
        SCOPED_TRACE("line " + std::to_string(n));
        const std::string mark = " #" + std::to_string(n);
        const std::string text = (n % kWrappingEvery == 0 ? wrapping : std::string("a line")) + mark;
        if (n % 2 == 1) {
            ASSERT_EQ(zk_say(**bob_, text.c_str()), 0);
        } else {
            gtk_widget_grab_focus(field);
            typeText(window.window(), text);
            synthetic::pressKey(window.window(), GDK_KEY_Return);
        }
        ASSERT_TRUE(
            pumpUntil([&] { return chatText(*gui_).find(mark + "\n") != std::string::npos; }, zktest::kWaitLimit));
        ASSERT_TRUE(pumpUntil([&] { return lastChatLineShows(chat); }, zktest::kWaitLimit));
    }
    // The pane was overfull: what it shows now starts more than two of its
    // heights down the text.
    GdkRectangle shown;
    gtk_text_view_get_visible_rect(chat, &shown);
    EXPECT_GT(shown.height, 0);
    EXPECT_GT(shown.y, 2 * shown.height);
}

// The chat field takes no more than one chat line carries, 254 bytes of
// UTF-8, typed or pasted, in every script: it stops before a character
// that does not fit whole (pasted text, before what a reader sees as one
// character: a letter with its marks, an emoji sequence), and takes
// nothing more once something did not fit. What it holds is what it
// sends: the server gets it and the chat shows it, byte for byte, and the
// field never held more.
TEST_F(MainWindowSessionTest, TheChatFieldHoldsOneLineAndSendsWhatItShows)
{
    MainWindow& window = loggedIn("alice", "wonderland");
    gtk_widget_show(GTK_WIDGET(window.window()));
    GtkEntry* field = GTK_ENTRY(window.widget("chat_input"));
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(field)); }, zktest::kWaitLimit));
    focusWindow(window.window());
    // The most the field ever held.
    std::size_t most = 0;
    g_signal_connect(gtk_entry_get_buffer(field), "inserted-text",
                     G_CALLBACK(+[](GtkEntryBuffer* buffer, guint, gchar*, guint, std::size_t* held) {
                         *held = std::max<std::size_t>(*held, gtk_entry_buffer_get_bytes(buffer));
                     }),
                     &most);

    const std::string family = "\U0001F469\u200D\U0001F469\u200D\U0001F467"; // 18 bytes
    const struct Row {
        const char* script;
        std::string start;
        std::string unit;
        int count;
        std::size_t typed;  // bytes the field takes, a character at a time
        std::size_t pasted; // and at once
    } rows[] = {
        {"ASCII", "", "x", 300, 254, 254},
        {"Latin with accents", "a", "\u00E9", 150, 253, 253},
        {"Cyrillic", "a", "\u0436", 150, 253, 253},
        {"CJK", "a", "\u8A9E", 100, 253, 253},
        {"emoji", "abc", "\U0001F600", 70, 251, 251},
        // Typed, the letter goes in where its mark no longer fits.
        {"combining marks", "", "e\u0301", 100, 253, 252},
        {"emoji sequences", std::string(10, 'x'), family, 20, 251, 244},
        {"flags", "", "\U0001F1EB\U0001F1F7", 40, 252, 248},
    };
    // The first line of alice's from the chat's line `from` on, without its
    // line end ("" while there is none).
    const auto echoSince = [&](gint from) {
        GtkTextIter line;
        gtk_text_buffer_get_iter_at_line(gui_->chatBuffer(), &line, from - 1);
        for (; !gtk_text_iter_is_end(&line); gtk_text_iter_forward_line(&line)) {
            GtkTextIter end = line;
            gtk_text_iter_forward_to_line_end(&end);
            gchar* text = gtk_text_iter_get_text(&line, &end);
            const std::string found = text;
            g_free(text);
            if (found.find("alice:\t") != std::string::npos)
                return found;
        }
        return std::string();
    };
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    for (const Row& row : rows) {
        std::string text = row.start;
        for (int i = 0; i < row.count; ++i)
            text += row.unit;
        for (const bool pasted : {false, true}) {
            SCOPED_TRACE(std::string(row.script) + (pasted ? ", pasted" : ", typed"));
            const std::string shown = text.substr(0, pasted ? row.pasted : row.typed);
            gtk_widget_grab_focus(GTK_WIDGET(field));
            most = 0;
            if (pasted) {
                gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
                synthetic::pressKey(window.window(), GDK_KEY_v, GDK_CONTROL_MASK);
                ASSERT_TRUE(pumpUntil([&] { return gtk_entry_get_text_length(field) > 0; }, zktest::kWaitLimit));
                // Typing on stops at the limit too.
                typeText(window.window(), "z");
            } else {
                typeText(window.window(), text);
            }
            EXPECT_EQ(gtk_entry_get_text(field), shown);
            EXPECT_EQ(most, shown.size());

            const std::size_t heard = server_->stats().chat.size();
            const gint lines = gtk_text_buffer_get_line_count(gui_->chatBuffer());
            synthetic::pressKey(window.window(), GDK_KEY_Return);
            EXPECT_STREQ(gtk_entry_get_text(field), "");
            ASSERT_TRUE(
                server_->waitFor([&](const ts::ServerStats& s) { return s.chat.size() > heard; }, zktest::kWaitLimit));
            EXPECT_EQ(server_->stats().chat.back(), "alice: " + shown);
            ASSERT_TRUE(pumpUntil([&] { return !echoSince(lines).empty(); }, zktest::kWaitLimit));
            // The echo: alice's name, then the text as the field held it.
            const std::string echo = echoSince(lines);
            const std::size_t tab = echo.find('\t');
            EXPECT_TRUE(echo.substr(0, tab).ends_with("alice:")) << echo;
            EXPECT_EQ(echo.substr(tab + 1), shown);
        }
    }
}

TEST_F(MainWindowSessionTest, SelectingAWorldEntersItAndEnablesTeleportBack)
{
    MainWindow& window = loggedIn("alice", "wonderland");
    ASSERT_TRUE(pumpUntil([&] { return rowNamed(window.worldStore(), "Lobby") >= 0; }));
    EXPECT_FALSE(sensitive(window, "teleport_back_item"));
    // Move away from the entry point so the history has a place to keep.
    universe_->teleportToLocation(zk::TeleportLocation("Lobby", {5.0f, 0.0f, 7.0f}, {0.0f, 90.0f}));
    selectRow(GTK_TREE_VIEW(window.widget("world_list")), rowNamed(window.worldStore(), "Lobby"));
    ASSERT_TRUE(pumpUntil([&] { return !entered_.empty(); }));
    EXPECT_EQ(entered_, std::vector<int>({0}));
    settle();
    gtk_widget_show(window.widget("teleport_menu"));
    gtk_widget_hide(window.widget("teleport_menu"));
    EXPECT_TRUE(sensitive(window, "teleport_back_item"));
    ASSERT_TRUE(universe_->teleportHistory().canGoBack());
    // A list reload keeps the selection and enters nothing again.
    gui_->worldList("Lobby", 5, 0);
    settle();
    pumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(entered_.size(), 1u);
    // Back returns to where the avatar stood.
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("teleport_back_item")));
    const zk::TeleportLocation here = universe_->currentLocation();
    EXPECT_NEAR(here.position.x, 5.0f, 0.01f);
    EXPECT_NEAR(here.position.z, 7.0f, 0.01f);
}

TEST_F(MainWindowSessionTest, JoiningAFriendMovesToThePlaceTheFriendSends)
{
    MainWindow& window = loggedIn("alice", "wonderland");
    ts::test::Client& b = bob();
    // Nothing selected: nothing sent.
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("join_friend_item")));
    window.joinSelectedFriend();
    pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(b.count(ZK_EVENT_JOIN), 0);

    selectFriend(window, "bob");
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("join_friend_item")));
    ASSERT_TRUE(pumpUntil([&] { return b.count(ZK_EVENT_JOIN) == 1; }));
    const ts::test::Snapshot* request = b.first(ZK_EVENT_JOIN);
    EXPECT_EQ(request->strings[ZK_JOIN_NAME], "alice");
    ASSERT_EQ(zk_join_accept(*b, request->ints[ZK_JOIN_ID], "Lobby", 12.0, 0.5, -4.0, 90.0f, 0.0f), 0);
    ASSERT_TRUE(pumpUntil([&] {
        const zk::TeleportLocation here = universe_->currentLocation();
        return std::abs(here.position.x - 12.0f) < 0.01f && std::abs(here.position.z + 4.0f) < 0.01f;
    }));
    // The feet land where the friend's feet were.
    EXPECT_NEAR(universe_->currentLocation().position.y, 0.5f, 0.01f);
    EXPECT_TRUE(universe_->teleportHistory().canGoBack());
}

TEST_F(MainWindowSessionTest, InvitingSendsThePlaceOfTheFeet)
{
    MainWindow& window = loggedIn("alice", "wonderland");
    ts::test::Client& b = bob();
    universe_->teleportToLocation(zk::TeleportLocation("Lobby", {3.0f, 1.25f, 2.0f}, {10.0f, 45.0f}));
    const zk::TeleportLocation here = universe_->currentLocation();
    selectFriend(window, "bob");
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("invite_friend_item")));
    ASSERT_TRUE(pumpUntil([&] { return b.count(ZK_EVENT_INVITE) == 1; }));
    const ts::test::Snapshot* invitation = b.first(ZK_EVENT_INVITE);
    EXPECT_EQ(invitation->strings[ZK_INVITE_NAME], "alice");
    EXPECT_EQ(invitation->strings[ZK_INVITE_WORLD], "Lobby");
    EXPECT_NEAR(invitation->numbers[ZK_INVITE_X], here.position.x, 0.01);
    EXPECT_NEAR(invitation->numbers[ZK_INVITE_Y], here.position.y, 0.01);
    EXPECT_NEAR(invitation->numbers[ZK_INVITE_Z], here.position.z, 0.01);
    EXPECT_NEAR(invitation->numbers[ZK_INVITE_YAW], here.rotation.y, 0.01);
    EXPECT_NEAR(invitation->numbers[ZK_INVITE_PITCH], here.rotation.x, 0.01);
    // Bob declines; alice reads it in the chat.
    ASSERT_EQ(zk_invite_decline(*b, invitation->ints[ZK_INVITE_ID]), 0);
    ASSERT_TRUE(pumpUntil([&] { return chatText(*gui_).find("bob declined your invitation.") != std::string::npos; }));
}

TEST_F(MainWindowSessionTest, JoinRequestWindowsAnswerEachOnItsOwn)
{
    MainWindow& window = loggedIn("alice", "wonderland");
    ts::test::Client& b = bob();
    universe_->teleportToLocation(zk::TeleportLocation("Lobby", {-2.0f, 0.75f, 6.0f}, {0.0f, 180.0f}));
    const zk::TeleportLocation here = universe_->currentLocation();
    ASSERT_EQ(zk_join(*b, kAliceId), 0);
    ASSERT_EQ(zk_join(*b, kAliceId), 0);
    ASSERT_TRUE(pumpUntil([&] { return window.joinWindows().count() == 2; }));
    const std::vector<int> ids = window.joinWindows().requestIds();
    EXPECT_EQ(window.joinWindows().labelText(ids[0]), "bob would like to join you.");
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.joinWindows().dialog(ids[0]))));

    // Declining the first leaves the second open.
    gtk_dialog_response(window.joinWindows().dialog(ids[0]), 0);
    ASSERT_TRUE(pumpUntil([&] { return b.countCallbacks(ZK_CALLBACK_JOIN) == 1; }));
    EXPECT_EQ(bobCallback(ZK_CALLBACK_JOIN)->result, ZK_RC_JOIN_DECLINED);
    EXPECT_EQ(window.joinWindows().requestIds(), std::vector<int>({ids[1]}));

    // Accepting the second sends where alice's feet are.
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(window.joinWindows().dialog(ids[1]), 1)));
    ASSERT_TRUE(pumpUntil([&] { return b.countCallbacks(ZK_CALLBACK_JOIN) == 2; }));
    const ts::test::Snapshot* answer = bobCallback(ZK_CALLBACK_JOIN);
    EXPECT_EQ(answer->result, 0);
    EXPECT_EQ(answer->strings[ZK_JOIN_WORLD], "Lobby");
    EXPECT_NEAR(answer->numbers[ZK_JOIN_X], here.position.x, 0.01);
    EXPECT_NEAR(answer->numbers[ZK_JOIN_Y], here.position.y, 0.01);
    EXPECT_NEAR(answer->numbers[ZK_JOIN_Z], here.position.z, 0.01);
    EXPECT_NEAR(answer->numbers[ZK_JOIN_YAW], here.rotation.y, 0.01);
    EXPECT_EQ(window.joinWindows().count(), 0u);
}

TEST_F(MainWindowSessionTest, RequestWindowsLeftAloneCloseAndAnswerNothing)
{
    MainWindow& window = loggedIn("alice", "wonderland", kShortTimeoutMs);
    ts::test::Client& b = bob();
    ASSERT_EQ(zk_join(*b, kAliceId), 0);
    ASSERT_EQ(zk_invite(*b, kAliceId, "Lobby", 1.0, 0.0, 1.0, 0.0f, 0.0f), 0);
    // Each window opens and closes on its own time-out: the first may be gone
    // before the second opens on a slow machine.
    bool joinShown = false;
    bool invitationShown = false;
    ASSERT_TRUE(pumpUntil([&] {
        joinShown = joinShown || window.joinWindows().count() == 1;
        invitationShown = invitationShown || window.invitationWindows().count() == 1;
        return joinShown && invitationShown;
    }));
    ASSERT_TRUE(
        pumpUntil([&] { return window.joinWindows().count() == 0 && window.invitationWindows().count() == 0; }, 5s));
    pumpUntil([] { return false; }, 500ms);
    EXPECT_EQ(b.countCallbacks(ZK_CALLBACK_JOIN), 0);
    EXPECT_EQ(b.countCallbacks(ZK_CALLBACK_INVITE), 0);

    // Closing a window by the window manager answers nothing either.
    ASSERT_EQ(zk_join(*b, kAliceId), 0);
    ASSERT_TRUE(pumpUntil([&] { return window.joinWindows().count() == 1; }));
    gtk_dialog_response(window.joinWindows().dialog(window.joinWindows().requestIds()[0]), GTK_RESPONSE_DELETE_EVENT);
    EXPECT_EQ(window.joinWindows().count(), 0u);
    pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(b.countCallbacks(ZK_CALLBACK_JOIN), 0);
}

TEST_F(MainWindowSessionTest, AnAcceptedInvitationMovesThereWithTheHistory)
{
    MainWindow& window = loggedIn("alice", "wonderland");
    ts::test::Client& b = bob();
    universe_->teleportToLocation(zk::TeleportLocation("Lobby", {1.0f, 0.0f, 1.0f}, {0.0f, 0.0f}));
    ASSERT_EQ(zk_invite(*b, kAliceId, "Lobby", 8.0, 0.5, 9.0, 270.0f, 0.0f), 0);
    ASSERT_TRUE(pumpUntil([&] { return window.invitationWindows().count() == 1; }));
    const int id = window.invitationWindows().requestIds()[0];
    EXPECT_EQ(window.invitationWindows().labelText(id), "bob invites you to Lobby.");
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(window.invitationWindows().dialog(id), 1)));
    ASSERT_TRUE(pumpUntil([&] { return b.countCallbacks(ZK_CALLBACK_INVITE) == 1; }));
    EXPECT_EQ(bobCallback(ZK_CALLBACK_INVITE)->result, 0);
    const zk::TeleportLocation here = universe_->currentLocation();
    EXPECT_NEAR(here.position.x, 8.0f, 0.01f);
    EXPECT_NEAR(here.position.y, 0.5f, 0.01f);
    EXPECT_NEAR(here.position.z, 9.0f, 0.01f);
    ASSERT_TRUE(universe_->teleportHistory().canGoBack());
    universe_->teleportBack();
    EXPECT_NEAR(universe_->currentLocation().position.x, 1.0f, 0.01f);
}

TEST_F(MainWindowSessionTest, AddingAFriendThroughTheDialog)
{
    MainWindow& window = loggedIn("carol", "singer");
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("add_friend_item")));
    GtkWidget* dialog = window.widget("add_friend_dialog");
    EXPECT_TRUE(gtk_widget_get_visible(dialog));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(window.widget("friend_name"))), "");
    gtk_entry_set_text(GTK_ENTRY(window.widget("friend_name")), "alice");
    gtk_button_clicked(GTK_BUTTON(window.widget("add_friend_ok")));
    EXPECT_FALSE(gtk_widget_get_visible(dialog));
    // The server keeps the friendship: a new list holds alice.
    pumpUntil([] { return false; }, 300ms);
    universe_->refreshFriends();
    ASSERT_TRUE(pumpUntil([&] { return rowNamed(window.friendStore(), "alice") >= 0; }));
    // Cancel adds nothing.
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("add_friend_item")));
    gtk_entry_set_text(GTK_ENTRY(window.widget("friend_name")), "bob");
    gtk_button_clicked(GTK_BUTTON(window.widget("add_friend_cancel")));
    universe_->refreshFriends();
    pumpUntil([] { return false; }, 500ms);
    EXPECT_LT(rowNamed(window.friendStore(), "bob"), 0);
}

// The universe refuses to add a user it does not know, oneself, or a friend
// a second time: each refusal is a chat line with the name and the reason,
// and an add that went through says nothing.
TEST_F(MainWindowSessionTest, AFriendTheUniverseRefusesIsSaidInTheChat)
{
    MainWindow& window = loggedIn("carol", "singer");
    struct Row {
        const char* name;
        bool refused;
    };
    const Row rows[] = {{"bob", false}, {"nobody", true}, {"carol", true}, {"bob", true}};
    const std::string reason = ": the server refused the request (error 20).";
    for (const Row& row : rows) {
        gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("add_friend_item")));
        gtk_entry_set_text(GTK_ENTRY(window.widget("friend_name")), row.name);
        gtk_button_clicked(GTK_BUTTON(window.widget("add_friend_ok")));
        if (!row.refused)
            continue;
        // The answers come in the order of the requests: the one before
        // this came first.
        const std::string line = std::string(row.name) + " could not be added as a friend" + reason + "\n";
        EXPECT_TRUE(pumpUntil([&] { return chatText(*gui_).find(line) != std::string::npos; })) << row.name;
    }
    const std::string text = chatText(*gui_);
    EXPECT_EQ(text.find("bob could not be added"), text.rfind("bob could not be added")) << text;
    // Refused at once, by a session without a connection.
    server_.reset();
    ASSERT_TRUE(pumpUntil([&] { return gui_->alertCount() >= 1; }));
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("add_friend_item")));
    gtk_entry_set_text(GTK_ENTRY(window.widget("friend_name")), "dave");
    gtk_button_clicked(GTK_BUTTON(window.widget("add_friend_ok")));
    EXPECT_TRUE(pumpUntil([&] {
        return chatText(*gui_).find("dave could not be added as a friend: ") != std::string::npos;
    })) << chatText(*gui_);
}

TEST_F(MainWindowSessionTest, ViewMenusChangeTheWorld)
{
    // Items up to 300 m, whatever another test of this program left there.
    preferences_->setInteger("max_fixed_visibility", MainWindow::kDefaultMaxFixedVisibility);
    MainWindow& window = loggedIn("alice", "wonderland");
    World& world = *universe_->world();
    const std::pair<const char*, int> cameras[] = {
        {"camera_back_item", 1}, {"camera_front_item", 2}, {"camera_first_item", 0}};
    for (const auto& [item, mode] : cameras) {
        gtk_menu_item_activate(GTK_MENU_ITEM(window.widget(item)));
        EXPECT_EQ(static_cast<int>(world.cameraMode()), mode) << item;
    }
    world.setViewRotation(0.0f, 30.0f);
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("look_up_item")));
    EXPECT_NEAR(world.pitch(), -10.0f, 0.01f);
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("look_down_item")));
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("look_down_item")));
    EXPECT_NEAR(world.pitch(), 10.0f, 0.01f);
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("look_level_item")));
    EXPECT_NEAR(world.pitch(), 0.0f, 0.01f);
    EXPECT_NEAR(world.yaw(), 30.0f, 0.01f);

    // View distance: a tag in tenths of a unit, whole units kept; 0 automatic.
    const std::pair<int, float> distances[] = {{300, 30.0f}, {35, 3.0f}, {50, 5.0f}};
    for (const auto& [tag, target] : distances) {
        g_action_group_activate_action(G_ACTION_GROUP(window.actions()), "view-distance", g_variant_new_int32(tag));
        EXPECT_TRUE(world.fixedVisibility());
        EXPECT_FLOAT_EQ(world.targetViewDistance(), target) << tag;
    }
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("visibility_automatic")));
    EXPECT_FALSE(world.fixedVisibility());

    // The menu marks the current choice, one item at a time, whoever made it.
    using Marked = std::vector<std::string>;
    EXPECT_EQ(markedViewDistances(window), Marked{"Automatic"});
    const std::pair<const char*, float> chosen[] = {{"300 m", 30.0f}, {"40 m", 4.0f}, {"40 m", 4.0f}};
    for (const auto& [label, target] : chosen) {
        GtkMenuItem* item = viewDistanceItem(window, label);
        ASSERT_NE(item, nullptr) << label;
        gtk_menu_item_activate(item); // the second "40 m": choosing the marked item keeps it
        EXPECT_TRUE(world.fixedVisibility());
        EXPECT_FLOAT_EQ(world.targetViewDistance(), target) << label;
        EXPECT_EQ(markedViewDistances(window), Marked{label});
    }
    g_action_group_activate_action(G_ACTION_GROUP(window.actions()), "view-distance", g_variant_new_int32(35));
    EXPECT_EQ(markedViewDistances(window), Marked{"30 m"}) << "35 gives 3 units, the distance of 30";
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("visibility_automatic")));
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("visibility_automatic")));
    EXPECT_FALSE(world.fixedVisibility());
    EXPECT_EQ(markedViewDistances(window), Marked{"Automatic"});
    // Changed elsewhere (a preference, say): shown as the menu opens.
    world.setFixedViewDistance(5.0f);
    gtk_widget_show(window.widget("view_menu"));
    EXPECT_EQ(markedViewDistances(window), Marked{"50 m"});
    world.setFixedViewDistance(7.5f);
    gtk_widget_hide(window.widget("view_menu"));
    gtk_widget_show(window.widget("view_menu"));
    EXPECT_EQ(markedViewDistances(window), Marked{}) << "no item gives 7.5 units";
    gtk_widget_hide(window.widget("view_menu"));
    world.setAutomaticViewDistance();

    // The position with its compass direction follows the frame rate.
    world.setViewRotation(0.0f, 180.0f);
    gui_->fps(25);
    settle();
    EXPECT_NE(gui_->fpsText().find("facing N"), std::string::npos) << gui_->fpsText();
}

TEST_F(MainWindowSessionTest, TeleportToWorldDialogEntersTheTypedWorld)
{
    MainWindow& window = loggedIn("alice", "wonderland");
    universe_->teleportToLocation(zk::TeleportLocation("Lobby", {4.0f, 0.0f, 4.0f}, {0.0f, 0.0f}));
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("teleport_world_item")));
    EnterWorldWindow* dialog = window.enterWorldWindow();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog->window())));
    EXPECT_TRUE(gtk_window_get_modal(dialog->window()));
    EXPECT_EQ(gtk_window_get_transient_for(dialog->window()), window.window());
    // Asked again while open: the same window.
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("teleport_world_item")));
    EXPECT_EQ(window.enterWorldWindow(), dialog);
    // Cancel enters nothing.
    gtk_entry_set_text(dialog->worldField(), "Lobby");
    dialog->cancel();
    EXPECT_EQ(window.enterWorldWindow(), nullptr);
    pumpUntil([] { return false; }, 200ms);
    EXPECT_TRUE(entered_.empty());
    EXPECT_FALSE(universe_->teleportHistory().canGoBack());

    // The enter-world window is made anew, empty, each time.
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("teleport_world_item")));
    dialog = window.enterWorldWindow();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_entry_get_text(dialog->worldField()), "");
    gtk_entry_set_text(dialog->worldField(), "Lobby");
    gtk_widget_activate(GTK_WIDGET(dialog->worldField())); // Return in the field is OK
    EXPECT_EQ(window.enterWorldWindow(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !entered_.empty(); }));
    EXPECT_EQ(entered_, std::vector<int>({0}));
    EXPECT_TRUE(universe_->teleportHistory().canGoBack());

    // A world that refuses the entry says so in the chat.
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("teleport_world_item")));
    dialog = window.enterWorldWindow();
    ASSERT_NE(dialog, nullptr);
    gtk_entry_set_text(dialog->worldField(), "Nowhere");
    dialog->ok();
    ASSERT_TRUE(pumpUntil([&] { return entered_.size() == 2; }));
    EXPECT_NE(entered_[1], 0);
    settle();
    EXPECT_NE(chatText(*gui_).find("Enter world failed: error " + std::to_string(entered_[1])), std::string::npos);
    // An empty name enters nothing.
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("teleport_world_item")));
    window.enterWorldWindow()->ok();
    pumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(entered_.size(), 2u);
}

// After a teleport, Back's shortcut takes the avatar back although the
// Teleport menu has never been opened.
TEST_F(MainWindowSessionTest, BackShortcutWorksAfterATeleportWithoutTheMenu)
{
    MainWindow& window = loggedIn("alice", "wonderland");
    GtkWidget* top = GTK_WIDGET(window.window());
    gtk_widget_show(top);
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(top) && rowNamed(window.worldStore(), "Lobby") >= 0; }));
    EXPECT_FALSE(sensitive(window, "teleport_back_item"));
    universe_->teleportToLocation(zk::TeleportLocation("Lobby", {5.0f, 0.0f, 7.0f}, {0.0f, 90.0f}));
    selectRow(GTK_TREE_VIEW(window.widget("world_list")), rowNamed(window.worldStore(), "Lobby"));
    ASSERT_TRUE(pumpUntil([&] { return !entered_.empty(); }));
    ASSERT_TRUE(universe_->teleportHistory().canGoBack());
    settle();
    EXPECT_TRUE(sensitive(window, "teleport_back_item"));
    pressKey(top, GDK_KEY_bracketleft, GDK_CONTROL_MASK);
    const zk::TeleportLocation here = universe_->currentLocation();
    EXPECT_NEAR(here.position.x, 5.0f, 0.01f);
    EXPECT_NEAR(here.position.z, 7.0f, 0.01f);
}

TEST_F(MainWindowSessionTest, AvatarChoiceFromTheMenu)
{
    MainWindow& window = loggedIn("alice", "wonderland");
    // The world's names show as names do: what draws nothing or would
    // reorder them shows as a mark.
    universe_->world()->getAvatarManager()->loadAvatarList(
        YAML::Load("avatars: [{name: \"Ann\u200B\", model: ann.rwx}, {name: \"\u202EoB\", model: bo.rwx}]"));
    ConfigFile::standardConfig()->setInteger("avatar", 0);
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("choose_avatar_item")));
    ASSERT_NE(window.avatarDialog(), nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.avatarDialog())));
    // OK with no row chosen changes nothing.
    gtk_dialog_response(window.avatarDialog(), 1);
    EXPECT_EQ(window.avatarDialog(), nullptr);
    EXPECT_EQ(ConfigFile::standardConfig()->getInteger("avatar", -7), 0);

    // The second row chosen.
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("choose_avatar_item")));
    ASSERT_NE(window.avatarDialog(), nullptr);
    GtkTreeView* avatars = window.avatarList();
    ASSERT_NE(avatars, nullptr);
    EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_tree_view_get_model(avatars), nullptr), 2);
    GtkListStore* names = GTK_LIST_STORE(gtk_tree_view_get_model(avatars));
    EXPECT_EQ(textAt(names, 0, 0), "Ann<U+200B>");
    EXPECT_EQ(textAt(names, 1, 0), "oB <U+202E>");
    selectRow(avatars, 1);
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(window.avatarDialog(), 1)));
    EXPECT_EQ(window.avatarDialog(), nullptr);
    EXPECT_EQ(ConfigFile::standardConfig()->getInteger("avatar", -7), 1);

    // Cancel changes nothing.
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("choose_avatar_item")));
    selectRow(window.avatarList(), 0);
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(window.avatarDialog(), 0)));
    EXPECT_EQ(ConfigFile::standardConfig()->getInteger("avatar", -7), 1);
}

TEST_F(MainWindowSessionTest, TheUserListJoinsAndInvitesThePeoplePresent)
{
    MainWindow& window = loggedIn("alice", "wonderland");
    bob_ = std::make_unique<ts::test::Client>();
    bob_->enterWorld(*server_, "bob", "builder", "Lobby");
    ts::test::Client& b = *bob_;
    // An avatar shows once it reports where it stands.
    zk_float_set(*b, ZK_MY_X, 1.0f);
    zk_float_set(*b, ZK_MY_Z, 1.0f);
    ASSERT_EQ(zk_state_change(*b), 0);
    ASSERT_TRUE(pumpUntil([&] { return rowNamed(window.userStore(), "bob") >= 0; }));
    EXPECT_FALSE(window.userMenuAttached());
    selectRow(GTK_TREE_VIEW(window.widget("user_list")), rowNamed(window.userStore(), "bob"));
    EXPECT_TRUE(window.userMenuAttached());
    EXPECT_EQ(label(window, "users_menu_title"), "bob (#102)");

    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("users_menu_invite")));
    ASSERT_TRUE(pumpUntil([&] { return b.count(ZK_EVENT_INVITE) == 1; }));
    EXPECT_EQ(b.first(ZK_EVENT_INVITE)->strings[ZK_INVITE_NAME], "alice");
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("users_menu_join")));
    ASSERT_TRUE(pumpUntil([&] { return b.count(ZK_EVENT_JOIN) == 1; }));
    EXPECT_EQ(b.first(ZK_EVENT_JOIN)->strings[ZK_JOIN_NAME], "alice");

    // Bob leaves: the row goes and with it the user menu.
    bob_.reset();
    ASSERT_TRUE(pumpUntil([&] { return rowNamed(window.userStore(), "bob") < 0; }));
    EXPECT_FALSE(window.userMenuAttached());
    EXPECT_FALSE(sensitive(window, "invite_user_item"));
}

// A world whose name holds a right-to-left mark is entered by that name
// from the list, and the world whose name differs only by the mark is a
// row of its own that enters its own world.
TEST_F(MainWindowSessionTest, EachWorldRowEntersTheWorldByTheNameItWasSent)
{
    serveLookAlikes();
    MainWindow& window = loggedIn("alice", "wonderland");
    GtkListStore* worlds = window.worldStore();
    ASSERT_TRUE(pumpUntil([&] {
        return rowWith(worlds, MainWindow::WORLD_KEY, kMarkedWorld) >= 0 &&
               rowWith(worlds, MainWindow::WORLD_KEY, "Cafe") >= 0;
    }));
    const int markedRow = rowWith(worlds, MainWindow::WORLD_KEY, kMarkedWorld);
    const int plainRow = rowWith(worlds, MainWindow::WORLD_KEY, "Cafe");
    EXPECT_NE(markedRow, plainRow);
    EXPECT_EQ(textAt(worlds, markedRow, MainWindow::WORLD_NAME), "Caf<U+200F>e");
    EXPECT_EQ(textAt(worlds, plainRow, MainWindow::WORLD_NAME), "Cafe");

    const std::pair<int, std::string> choices[] = {
        {markedRow, kMarkedWorld}, {plainRow, "Cafe"}, {markedRow, kMarkedWorld}};
    std::size_t entries = 0;
    for (const auto& [row, name] : choices) {
        SCOPED_TRACE(zk::escapeString(name));
        selectRow(GTK_TREE_VIEW(window.widget("world_list")), row);
        ++entries;
        ASSERT_TRUE(pumpUntil([&] { return entered_.size() == entries; }));
        EXPECT_EQ(entered_.back(), 0);
        ASSERT_NE(universe_->world(), nullptr);
        EXPECT_EQ(universe_->world()->getName(), name);
        EXPECT_EQ(universe_->currentLocation().world, name);
    }
    // A reload keeps the selection on the marked world's row and enters
    // nothing again.
    gui_->worldList("Cafe", 5, 0);
    settle();
    EXPECT_EQ(textAt(worlds, selectedUserRow(window, "world_list"), MainWindow::WORLD_KEY), kMarkedWorld);
    pumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(entered_.size(), entries);
}

// bob and his look-alike show apart in the friend and user lists (each
// with his number, the look-alike with his mark as well), and each row
// joins and invites its own user.
TEST_F(MainWindowSessionTest, LookAlikeRowsEachJoinAndInviteTheirOwnUser)
{
    serveLookAlikes();
    MainWindow& window = loggedIn("alice", "wonderland");
    bob_ = std::make_unique<ts::test::Client>();
    bob_->enterWorld(*server_, "bob", "builder", "Lobby");
    twin_ = std::make_unique<ts::test::Client>();
    twin_->enterWorld(*server_, kTwin, kTwinPassword, "Lobby");
    // An avatar shows once it reports where it stands.
    for (ts::test::Client* client : {bob_.get(), twin_.get()}) {
        zk_float_set(**client, ZK_MY_X, 1.0f);
        zk_float_set(**client, ZK_MY_Z, 1.0f);
        ASSERT_EQ(zk_state_change(**client), 0);
    }
    GtkListStore* friends = window.friendStore();
    GtkListStore* users = window.userStore();
    // Friends arrive after login, avatars as they report.
    ASSERT_TRUE(pumpUntil([&] {
        return rowWith(friends, MainWindow::FRIEND_KEY, "bob") >= 0 &&
               rowWith(friends, MainWindow::FRIEND_KEY, kTwin) >= 0 &&
               rowWith(users, MainWindow::USER_ID, kBobId) >= 0 && rowWith(users, MainWindow::USER_ID, kTwinId) >= 0;
    }));

    struct Person {
        std::string name;
        int id;
        ts::test::Client* client;
    };
    const Person people[] = {{"bob", kBobId, bob_.get()}, {kTwin, kTwinId, twin_.get()}};
    for (const Person& person : people) {
        SCOPED_TRACE(zk::escapeString(person.name));
        const int friendRow = rowWith(friends, MainWindow::FRIEND_KEY, person.name);
        const int userRow = rowWith(users, MainWindow::USER_ID, person.id);
        const std::string shown = person.id == kBobId ? "bob" : "bob<U+200B>";
        // One number for one person: his user id, in the lists and the
        // menu alike.
        const std::string inWorld = shown + " (#" + std::to_string(person.id) + ")";
        EXPECT_EQ(textAt(friends, friendRow, MainWindow::FRIEND_NAME), inWorld);
        EXPECT_EQ(textAt(users, userRow, MainWindow::USER_NAME), inWorld);
        EXPECT_EQ(intAt(friends, friendRow, MainWindow::FRIEND_USER_ID), person.id);

        selectRow(GTK_TREE_VIEW(window.widget("friend_list")), friendRow);
        gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("join_friend_item")));
        ASSERT_TRUE(pumpUntil([&] { return person.client->count(ZK_EVENT_JOIN) == 1; }));
        gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("invite_friend_item")));
        ASSERT_TRUE(pumpUntil([&] { return person.client->count(ZK_EVENT_INVITE) == 1; }));

        selectRow(GTK_TREE_VIEW(window.widget("user_list")), userRow);
        EXPECT_EQ(label(window, "users_menu_title"), inWorld);
        gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("users_menu_join")));
        ASSERT_TRUE(pumpUntil([&] { return person.client->count(ZK_EVENT_JOIN) == 2; }));
        gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("users_menu_invite")));
        ASSERT_TRUE(pumpUntil([&] { return person.client->count(ZK_EVENT_INVITE) == 2; }));
    }
    // Nothing reached the other one.
    pumpUntil([] { return false; }, 200ms);
    for (const Person& person : people) {
        EXPECT_EQ(person.client->count(ZK_EVENT_JOIN), 2) << zk::escapeString(person.name);
        EXPECT_EQ(person.client->count(ZK_EVENT_INVITE), 2) << zk::escapeString(person.name);
    }

    // Their answers name each as the lists do: one declines alice's
    // requests, the other lets them wait out their time.
    const auto notices = [&] {
        const std::string chat = chatText(*gui_);
        return chat.find("bob (#102) declined your request to join.") != std::string::npos &&
               chat.find("bob (#102) declined your invitation.") != std::string::npos &&
               chat.find("bob<U+200B> (#104) declined your request to join.") != std::string::npos &&
               chat.find("bob<U+200B> (#104) declined your invitation.") != std::string::npos;
    };
    for (const Person& person : people) {
        const ts::test::Snapshot* join = person.client->first(ZK_EVENT_JOIN);
        const ts::test::Snapshot* invitation = person.client->first(ZK_EVENT_INVITE);
        ASSERT_TRUE(join && invitation);
        ASSERT_EQ(zk_join_decline(**person.client, join->ints[ZK_JOIN_ID]), 0);
        ASSERT_EQ(zk_invite_decline(**person.client, invitation->ints[ZK_INVITE_ID]), 0);
    }
    ASSERT_TRUE(pumpUntil(notices)) << chatText(*gui_);

    // Their requests name each as the lists do, by user id.
    for (const Person& person : people) {
        ASSERT_EQ(zk_join(**person.client, kAliceId), 0);
        ASSERT_EQ(zk_invite(**person.client, kAliceId, "Lobby", 1.0, 0.0, 1.0, 0.0f, 0.0f), 0);
    }
    ASSERT_TRUE(
        pumpUntil([&] { return window.joinWindows().count() == 2 && window.invitationWindows().count() == 2; }));
    // The two connections' requests may reach the server in either order.
    const auto texts = [](const RequestWindows& windows) {
        std::set<std::string> shown;
        for (const int id : windows.requestIds())
            shown.insert(windows.labelText(id));
        return shown;
    };
    EXPECT_EQ(texts(window.joinWindows()), (std::set<std::string>{"bob (#102) would like to join you.",
                                                                  "bob<U+200B> (#104) would like to join you."}));
    EXPECT_EQ(texts(window.invitationWindows()),
              (std::set<std::string>{"bob (#102) invites you to Lobby.", "bob<U+200B> (#104) invites you to Lobby."}));
}

// An answer to a join request or an invitation names whom it came from by
// the user the request went to, as the request windows do: here one who
// is no friend, whose name is alike a friend's, and who has left the
// world by the time he answers.
TEST_F(MainWindowSessionTest, AnAnswerNamesItsSenderByTheUserAsked)
{
    constexpr int kLookAlikeId = 105;
    ts::ServerOptions options = ts::test::defaultOptions();
    options.fixture.users.push_back({kLookAlikeId, "b0b", "pw", "", 0, 0, 0});
    server_ = ts::test::startServer(std::move(options));
    MainWindow& window = loggedIn("alice", "wonderland");
    // The pumps wait on twin_'s connection.
    twin_ = std::make_unique<ts::test::Client>();
    ts::test::Client& lookAlike = *twin_;
    lookAlike.enterWorld(*server_, "b0b", "pw", "Lobby");
    zk_float_set(*lookAlike, ZK_MY_X, 1.0f);
    zk_float_set(*lookAlike, ZK_MY_Z, 1.0f);
    ASSERT_EQ(zk_state_change(*lookAlike), 0);
    GtkListStore* users = window.userStore();
    ASSERT_TRUE(pumpUntil([&] {
        return rowWith(users, MainWindow::USER_ID, kLookAlikeId) >= 0 &&
               rowWith(window.friendStore(), MainWindow::FRIEND_KEY, "bob") >= 0;
    }));
    selectRow(GTK_TREE_VIEW(window.widget("user_list")), rowWith(users, MainWindow::USER_ID, kLookAlikeId));
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("users_menu_join")));
    ASSERT_TRUE(pumpUntil([&] { return lookAlike.count(ZK_EVENT_JOIN) == 1; }));
    gtk_menu_item_activate(GTK_MENU_ITEM(window.widget("users_menu_invite")));
    ASSERT_TRUE(pumpUntil([&] { return lookAlike.count(ZK_EVENT_INVITE) == 1; }));

    ASSERT_EQ(zk_leave(*lookAlike), 0);
    ASSERT_TRUE(pumpUntil([&] { return rowWith(users, MainWindow::USER_ID, kLookAlikeId) < 0; }));
    ASSERT_EQ(zk_join_decline(*lookAlike, lookAlike.first(ZK_EVENT_JOIN)->ints[ZK_JOIN_ID]), 0);
    ASSERT_EQ(zk_invite_decline(*lookAlike, lookAlike.first(ZK_EVENT_INVITE)->ints[ZK_INVITE_ID]), 0);
    ASSERT_TRUE(pumpUntil([&] {
        const std::string chat = chatText(*gui_);
        return chat.find("b0b (#105) declined your request to join.") != std::string::npos &&
               chat.find("b0b (#105) declined your invitation.") != std::string::npos;
    })) << chatText(*gui_);
}

TEST_F(MainWindowSessionTest, AnInvitationToAPlaceThatIsNotANumberIsDeclined)
{
    MainWindow& window = loggedIn("alice", "wonderland");
    ts::test::Client& b = bob();
    const zk::TeleportLocation before = universe_->currentLocation();
    ASSERT_EQ(zk_invite(*b, kAliceId, "Lobby", std::nan(""), 0.0, 1.0, 0.0f, 0.0f), 0);
    ASSERT_TRUE(pumpUntil([&] { return b.countCallbacks(ZK_CALLBACK_INVITE) == 1; }));
    EXPECT_EQ(bobCallback(ZK_CALLBACK_INVITE)->result, ZK_RC_INVITE_DECLINED);
    EXPECT_EQ(window.invitationWindows().count(), 0u);
    EXPECT_EQ(universe_->currentLocation().position, before.position);
    EXPECT_FALSE(universe_->teleportHistory().canGoBack());
}

} // namespace
