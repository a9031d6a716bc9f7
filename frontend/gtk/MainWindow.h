#pragma once
// The main window's behaviour on the widgets of main.ui: the side pane with
// the side tab bar and the toolbox (worlds, friends and messages panes),
// the user list, the chat view and entry line, the position with its
// compass direction, and the menus (teleport history, cameras, looking,
// view distance, avatar choice, terrain grid, friends, joins and
// invitations, the Debug submenu shown when the application menu opens
// with Alt held).
//
// Menu items name window actions "win.<name>". This class adds its own;
// other windows add theirs with setAction ("preferences", "edit-account",
// "build-window", "teleport-coordinates", ...) and fill debugMenu(). An
// item whose action nobody added stays greyed. The items are validated
// (validateMenus) as a menu opens, whenever the state they follow changes
// (teleport history, list selections), and as a keyboard shortcut of the
// window is pressed, so a shortcut never meets a stale greyed item.
//
// Threads: main thread only.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "foundation/ConfigFile.h"
#include "frontend/gtk/GtkGui.h"

class Universe;

namespace zkfrontend {

class EnterWorldWindow;
class GraphicsView;
class RequestWindows;
class SideTabBar;
class ToolboxWindow;

class MainWindow {
public:
    // The chat entry line's text fits a 255-byte buffer with its ending
    // zero: the field takes no more (ChatEntryBuffer.h).
    static constexpr std::size_t kMaxChatBytes = 254;
    // A typed line that could not be sent is shown with this before it,
    // in red italics.
    static constexpr const char* kChatNotSent = "(not sent: no connection) ";
    static constexpr int kChatErrorRed = 200;
    static constexpr int kMinFixedVisibility = 30;
    static constexpr int kVisibilityStep = 10;
    static constexpr int kDefaultMaxFixedVisibility = 300;
    // The view-distance tags of the automatic distance and of a fixed one
    // that no item of the menu gives.
    static constexpr int kAutomaticTag = 0;
    static constexpr int kNoItemTag = -1;
    static constexpr float kLookStepDegrees = 10.0f;
    // The lists' names as a screen reader says them.
    static constexpr const char* kWorldListName = "Worlds";
    static constexpr const char* kFriendListName = "Friends";
    static constexpr const char* kUserListName = "Users";

    // The menu items with a keyboard shortcut: item id, key and modifiers.
    // While the world's view has the keyboard, the keys it walks and builds
    // with (isViewKey) reach it first, whatever modifiers are held: there
    // Control+Q turns slowly, and quitting takes the menu, or Control+Q
    // after Return gave the keyboard to the chat field.
    struct Shortcut {
        const char* item;
        guint key;
        GdkModifierType modifiers;
    };
    static constexpr Shortcut kShortcuts[] = {
        {"teleport_back_item", GDK_KEY_bracketleft, GDK_CONTROL_MASK},
        {"teleport_forward_item", GDK_KEY_bracketright, GDK_CONTROL_MASK},
        {"teleport_world_item", GDK_KEY_t, GDK_CONTROL_MASK},
        {"preferences_item", GDK_KEY_comma, GDK_CONTROL_MASK},
        {"full_screen_item", GDK_KEY_F11, GdkModifierType(0)},
        {"quit_item", GDK_KEY_q, GDK_CONTROL_MASK},
    };
    // Whether a key pressed with these modifiers is one of the shortcuts.
    static bool isShortcut(guint key, GdkModifierType modifiers);

    // What the window acts on; each getter may answer null.
    struct Session {
        std::function<Universe*()> universe;
        std::function<GraphicsView*()> view;
        // After a world entry started from this window (result 0 = entered).
        std::function<void(int result)> entered;
        std::function<void()> quit;
    };

    // `ui` holds main.ui; `folder` is where avatar.ui, join.ui and
    // invitation.ui are. Request windows close themselves after
    // `requestTimeoutMilliseconds`.
    MainWindow(GtkBuilder* ui, std::string folder, GtkGui& gui, ConfigFile& preferences, Session session,
               int requestTimeoutMilliseconds = 30000);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // --- hooks for the other windows ---
    // Adds or replaces the action "win.<name>" (enabled).
    void setAction(const std::string& name, std::function<void()> activate);
    GSimpleActionGroup* actions() const { return actions_; }
    GtkMenuShell* debugMenu() const;
    GtkWindow* window() const { return window_; }
    GtkWidget* widget(const char* id) const;

    // --- what the menus and lists do (public so tests can drive them) ---
    void sendChat();
    void enterWorld(const std::string& name); // with the teleport history
    void validateMenus();
    // The application menu opens: the Debug submenu shows only with Alt held.
    void applicationMenuOpening(bool altHeld);
    void setViewDistance(int tag); // tenths of a world unit; 0 automatic
    void toggleTerrainGrid();
    void chooseAvatar();
    void avatarChosen(int row); // -1: none selected
    void addFriend();
    void joinSelectedFriend();
    void joinSelectedUser();
    void inviteSelectedFriend();
    void inviteSelectedUser();
    // The universe session's requests (from the GUI bridge).
    void joinReceived(int requestId, const std::string& name);
    void invitationReceived(int requestId, const std::string& name, const zk::TeleportLocation& location);

    // --- state, for tests ---
    // The list stores' columns. A list shows each name cleaned
    // (zk::shownName) and keeps, hidden, what its actions use: the world's
    // and the friend's name as sent (their rows' keys), the user's session
    // and id.
    enum WorldColumn : int { WORLD_NAME = 0, WORLD_USERS, WORLD_ICON, WORLD_KEY, WORLD_COLUMNS };
    enum FriendColumn : int { FRIEND_NAME = 0, FRIEND_ICON, FRIEND_USER_ID, FRIEND_ID, FRIEND_KEY, FRIEND_COLUMNS };
    enum UserColumn : int { USER_NAME = 0, USER_SESSION, USER_ID, USER_COLUMNS };
    GtkListStore* worldStore() const { return worldStore_; }
    GtkListStore* friendStore() const { return friendStore_; }
    GtkListStore* userStore() const { return userStore_; }
    // Gives `list` the user list's store (the caller's) and its column.
    static GtkListStore* makeUserList(GtkTreeView* list);
    bool terrainGridEnabled() const { return terrainGrid_; }
    bool userMenuAttached() const { return userMenuAttached_; }
    ToolboxWindow& toolbox() const { return *toolbox_; }
    // The open teleport-to-world window, or null.
    EnterWorldWindow* enterWorldWindow() const { return enterWorld_; }
    SideTabBar& sideTabBar() const { return *tabBar_; }
    RequestWindows& joinWindows() { return *joinWindows_; }
    RequestWindows& invitationWindows() { return *invitationWindows_; }
    // The open avatar dialog, or null.
    GtkDialog* avatarDialog() const { return avatarDialog_; }
    GtkTreeView* avatarList() const;

    // --- pure rules ---
    // "S", "SW", "W", "NW", "N", "NE", "E", "SE": yaw 0 faces south and
    // growing yaw turns through west to north.
    static const char* compassDirection(double yawDegrees);
    static std::string positionText(double x, double z, double yawDegrees);
    // The view-distance items for "max_fixed_visibility": 30, 40, ... up to it.
    static std::vector<int> viewDistanceSteps(int maxFixedVisibility);
    // The tag of the item that gives a world's view distance choice.
    static int viewDistanceTag(bool fixed, float target);

private:
    using Lock = std::unique_lock<std::recursive_mutex>;
    Lock renderLock();
    Universe* universe() const { return session_.universe ? session_.universe() : nullptr; }
    GraphicsView* view() const;
    void setupLists();
    void setupSidePane();
    void setupShortcuts();
    // The world's view is the window's keyboard focus.
    bool viewHasKeyboard() const;
    void setupActions();
    void setupViewDistanceMenu();
    // Marks the world's view distance choice in the menu.
    void showViewDistance();
    void setViewDistanceState(int tag);
    void setupChat();
    // The world and friend lists reloaded when they changed; the user list
    // follows the steps the session's list took, row by row.
    void reloadLists();
    void followUserSteps();
    void worldSelectionChanged();
    void userSelectionChanged();
    void enterWorldDialog();
    void worldEntered(int result);
    void focusView();
    // The user id of the selected row of a list's store column, or 0.
    int selectedUserId(const char* listId, int column) const;
    void join(int userId);
    void invite(int userId);
    void setEnabled(const char* action, bool enabled);
    static void onMenuShow(GtkWidget* menu, MainWindow* self);

    GtkBuilder* ui_;
    std::string folder_;
    GtkGui& gui_;
    ConfigFile& preferences_;
    Session session_;
    GtkWindow* window_ = nullptr;
    GSimpleActionGroup* actions_ = nullptr;  // owned (one reference)
    GtkAccelGroup* shortcuts_ = nullptr;     // owned (one reference)
    ToolboxWindow* toolbox_ = nullptr;       // owned by its widget
    SideTabBar* tabBar_ = nullptr;           // owned by its widget
    EnterWorldWindow* enterWorld_ = nullptr; // while open; owned by its window
    GtkListStore* worldStore_ = nullptr;     // owned
    GtkListStore* friendStore_ = nullptr;    // owned
    GtkListStore* userStore_ = nullptr;      // owned
    GtkDialog* avatarDialog_ = nullptr;      // while open
    GtkBuilder* avatarUi_ = nullptr;         // while open
    std::unique_ptr<RequestWindows> joinWindows_;
    std::unique_ptr<RequestWindows> invitationWindows_;
    std::recursive_mutex ownLock_; // stands for the render lock until a view exists
    std::string selectedWorld_;    // the name (as sent) of the world row last selected
    bool reloading_ = false;       // list reloads select nothing
    // The versions of the world and friend lists the stores show.
    unsigned worldsShown_ = ~0u;
    unsigned friendsShown_ = ~0u;
    bool terrainGrid_ = false;
    bool userMenuAttached_ = false;
};

} // namespace zkfrontend
