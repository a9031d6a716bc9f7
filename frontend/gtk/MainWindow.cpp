/*
 * Ties the widgets of a GtkBuilder file to a session's Universe and World. Commands start at an
 * action, a shortcut or a list selection and go to the Universe or World, which are looked up at
 * each use because either may be absent. News comes back through callbacks registered on GtkGui,
 * which refill the lists, open the request windows and validate the menus. The lists' rows carry
 * hidden keys and ids beside the shown text, and commands act on those. Changes to the world are
 * made under the render lock, and join and invitation calls between lockConnections and
 * unlockConnections. The destructor takes back the callbacks and signal handlers, since the
 * widgets may live longer than this object.
 */
#include "frontend/gtk/MainWindow.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <span>
#include <string_view>

#include "foundation/Log.h"
#include "foundation/StringUtil.h"
#include "foundation/names/Badges.h"
#include "foundation/names/NameRoom.h"
#include "foundation/names/ShownNames.h"
#include "foundation/names/StrangerText.h"
#include "frontend/gtk/AccessibleCellNames.h"
#include "frontend/gtk/AccessibleMenuClicks.h"
#include "frontend/gtk/BadgeStyle.h"
#include "frontend/gtk/ChatCopy.h"
#include "frontend/gtk/ChatEntryBuffer.h"
#include "frontend/gtk/ChatLayout.h"
#include "frontend/gtk/GraphicsView.h"
#include "frontend/gtk/InputMapping.h"
#include "frontend/gtk/SmallWindows/EnterWorldWindow.h"
#include "frontend/gtk/SmallWindows/RightClickSelection.h"
#include "frontend/gtk/SmallWindows/SideTabBar.h"
#include "frontend/gtk/SmallWindows/ToolboxWindow.h"
#include "frontend/gtk/SocialWindows.h"
#include "netsdk/zksdk.h"
#include "objects/avatars/AvatarManager.h"
#include "world/ObjectTerrain.h"
#include "world/Universe.h"
#include "world/World.h"

namespace zkfrontend {
namespace {

// The response with which the add-friend and avatar dialogs confirm. GTK's own responses, such as
// the one for closing the window, are negative and so never match it.
constexpr int kResponseOk = 1;
constexpr const char* kOnlineIcon = "network-transmit-receive";
constexpr const char* kOfflineIcon = "network-offline";
constexpr const char* kFriendOnlineIcon = "user-available";
// What each list's icons say, in the words a screen reader reads of them;
// a friend offline shows no icon, which says so as well.
constexpr IconWords kWorldIconWords[] = {{kOnlineIcon, "online"}, {kOfflineIcon, "offline"}};
constexpr IconWords kFriendIconWords[] = {{kFriendOnlineIcon, "online"}, {"", "offline"}};
constexpr double kFullTurn = 360.0;
constexpr double kCompassSector = 45.0;
constexpr double kCompassOffset = 22.5;

// The menus validated as they open.
constexpr const char* kValidatedMenus[] = {"app_menu",    "teleport_menu", "view_menu",   "avatar_menu",
                                           "social_menu", "users_menu",    "friends_menu"};

// Checks the five numbers of a place that came from another user. invitationReceived declines a
// place that fails here before it is shown or entered.
bool finite(const zk::TeleportLocation& location)
{
    return std::isfinite(location.position.x) && std::isfinite(location.position.y) &&
           std::isfinite(location.position.z) && std::isfinite(location.rotation.x) &&
           std::isfinite(location.rotation.y);
}

// The selected row's iterator, or false.
bool selectedRow(GtkTreeView* list, GtkTreeIter* iter)
{
    GtkTreeModel* model = nullptr;
    // Works only on a list that selects at most one row: GTK refuses this call in multiple
    // selection mode. After a false answer the iterator holds nothing usable.
    return gtk_tree_selection_get_selected(gtk_tree_view_get_selection(list), &model, iter);
}

std::string stringAt(GtkListStore* store, GtkTreeIter* iter, int column)
{
    gchar* text = nullptr;
    // GTK hands out a copy of the cell's string, which has to be freed here. A cell never set
    // gives null and reads as empty.
    gtk_tree_model_get(GTK_TREE_MODEL(store), iter, column, &text, -1);
    std::string value = text ? text : "";
    g_free(text);
    return value;
}

int intAt(GtkListStore* store, GtkTreeIter* iter, int column)
{
    int value = 0;
    // The column must be an integer one: GTK writes through the pointer by the column's own type,
    // not by the type of the variable. A cell never set reads as 0.
    gtk_tree_model_get(GTK_TREE_MODEL(store), iter, column, &value, -1);
    return value;
}

void addIconColumn(GtkTreeView* list, int column, std::span<const IconWords> words)
{
    GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
    readIconsAs(icon, words);
    GtkTreeViewColumn* added = gtk_tree_view_column_new_with_attributes("", icon, "icon-name", column, nullptr);
    // As wide without an icon in any row as with one (and as its header):
    // the name column beside it knows its room before the first row.
    int iconSize = 0;
    guint stockSize = GTK_ICON_SIZE_MENU;
    int xpad = 0;
    g_object_get(icon, "stock-size", &stockSize, "xpad", &xpad, nullptr);
    gtk_icon_size_lookup(static_cast<GtkIconSize>(stockSize), &iconSize, nullptr);
    int separator = 0;
    int focusLine = 0;
    int focusPadding = 0;
    gtk_widget_style_get(GTK_WIDGET(list), "horizontal-separator", &separator, "focus-line-width", &focusLine,
                         "focus-padding", &focusPadding, nullptr);
    gtk_tree_view_append_column(list, added); // which makes its header
    int header = 0;
    if (GtkWidget* button = gtk_tree_view_column_get_button(added))
        gtk_widget_get_preferred_width(button, &header, nullptr);
    gtk_tree_view_column_set_sizing(added, GTK_TREE_VIEW_COLUMN_FIXED);
    // The wider of header and cell wins. With an icon of 16, no padding, a separator of 2 and a
    // focus line and focus padding of 1 each, the cell needs 16 + 0 + 2 + 2 * (1 + 1) = 22 pixels.
    gtk_tree_view_column_set_fixed_width(
        added, std::max(header, iconSize + 2 * xpad + separator + 2 * (focusLine + focusPadding)));
}

} // namespace

// --- pure rules ---

const char* MainWindow::compassDirection(double yawDegrees)
{
    // Yaw 0 faces south, and a growing yaw passes through west, north and east. The order of the
    // names is the order of the sectors.
    static constexpr const char* kDirections[] = {"S", "SW", "W", "NW", "N", "NE", "E", "SE"};
    constexpr int kSectors = 8;
    // NaN or infinity must not reach the conversion to int below, where the result would be
    // undefined; such a yaw reads as S.
    if (!std::isfinite(yawDegrees))
        return kDirections[0];
    // The remainder keeps the sign of the yaw, so a negative one is lifted by a full turn: -90
    // becomes 270, which falls in sector 6, E.
    double d = std::fmod(yawDegrees, kFullTurn);
    if (d < 0.0)
        d += kFullTurn;
    // Half a sector is added so that each name covers 22.5 degrees to either side of its heading.
    // 30 gives 52.5 / 45, sector 1, SW; 350 gives 372.5 / 45, sector 8, which the remainder wraps
    // to 0, S.
    const int sector = static_cast<int>((d + kCompassOffset) / kCompassSector) % kSectors;
    return kDirections[sector];
}

std::string MainWindow::positionText(double x, double z, double yawDegrees)
{
    // Cuts the fraction off towards zero: 12.9 shows as 12 and -0.5 as 0. The clamp comes before
    // the conversion because a double too large for the integer type would make it undefined; what
    // is not a number shows as 0.
    auto whole = [](double v) {
        constexpr double kLimit = 2.0e9;
        return std::isfinite(v) ? static_cast<long long>(std::clamp(v, -kLimit, kLimit)) : 0LL;
    };
    return std::to_string(whole(x)) + ", " + std::to_string(whole(z)) + " facing " + compassDirection(yawDegrees);
}

std::vector<int> MainWindow::viewDistanceSteps(int maxFixedVisibility)
{
    // The maximum itself is a step only if it lies a whole number of steps above the minimum. A
    // maximum below the minimum gives an empty list, and the menu then gets no fixed distances.
    std::vector<int> steps;
    for (int n = kMinFixedVisibility; n <= maxFixedVisibility; n += kVisibilityStep)
        steps.push_back(n);
    return steps;
}

// --- set-up ---

MainWindow::MainWindow(GtkBuilder* ui, std::string folder, GtkGui& gui, ConfigFile& preferences, Session session,
                       int requestTimeoutMilliseconds)
    : ui_(ui), folder_(std::move(folder)), gui_(gui), preferences_(preferences), session_(std::move(session))
{
    // Held until the last line of the destructor, because widget() looks each widget up in the
    // builder, during the teardown as well.
    g_object_ref(ui_);
    // Its menus' items clicked by a screen reader act without the toolkit's criticals.
    installAccessibleMenuClicks();
    // Its lists' rows read as they show: a name with its number.
    installAccessibleCellNames();
    // Needed before all that follows: the request windows take it as their parent, and the actions
    // and shortcuts are attached to it.
    window_ = GTK_WINDOW(widget("main_window"));
    joinWindows_ = std::make_unique<RequestWindows>(folder_ + "join.ui", window_, requestTimeoutMilliseconds);
    invitationWindows_ = std::make_unique<RequestWindows>(folder_ + "invitation.ui", window_,
                                                          requestTimeoutMilliseconds);
    // The actions come before the view distance items that name one of them, and the lists' stores
    // before reloadLists and validateMenus, which read and fill them further down.
    setupActions();
    setupLists();
    setupSidePane();
    setupViewDistanceMenu();
    setupChat();
    setupShortcuts();

    // From here on gui_ holds functions that carry this object's address, until the destructor
    // replaces them with empty ones.
    gui_.setListsChanged([this] { reloadLists(); });
    // Without a universe or a world the position is an empty text, not a zero position.
    gui_.setPositionSource([this]() -> std::string {
        World* world = universe() ? universe()->world() : nullptr;
        if (!world)
            return {};
        const glm::dvec3 eye = world->eyePosition();
        return positionText(eye.x, eye.z, world->yaw());
    });
    GtkGui::RequestHandlers requests;
    requests.join = [this](int id, const std::string& name) { joinReceived(id, name); };
    requests.invitation = [this](int id, const std::string& name, const zk::TeleportLocation& location) {
        invitationReceived(id, name, location);
    };
    gui_.setRequestHandlers(std::move(requests));
    gui_.setMenuStateChanged([this] { validateMenus(); });
    reloadLists(); // what arrived before this window

    for (const char* id : kValidatedMenus)
        g_signal_connect(widget(id), "show", G_CALLBACK(onMenuShow), this);

    // The add-friend dialog is kept and shown again.
    g_signal_connect(widget("add_friend_dialog"), "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    g_signal_connect(widget("add_friend_dialog"), "response",
                     G_CALLBACK(+[](GtkDialog* dialog, int response, MainWindow* self) {
                         gtk_widget_hide(GTK_WIDGET(dialog));
                         const std::string name = gtk_entry_get_text(GTK_ENTRY(self->widget("friend_name")));
                         // addFriend runs first, as an argument, and its result goes to
                         // friendAddRequested along with the name. Any other response, an empty
                         // name or a missing universe only hides the dialog.
                         if (response == kResponseOk && !name.empty() && self->universe())
                             self->gui_.friendAddRequested(name, self->universe()->addFriend(name));
                     }),
                     this);
    validateMenus();
}

// Takes things down from the outside in: first the callbacks through which others reach this
// object, then the windows it opened, then its signal handlers and shortcuts, and last its
// references, with the builder's at the very end.
MainWindow::~MainWindow()
{
    gui_.setListsChanged(nullptr);
    gui_.setPositionSource(nullptr);
    gui_.setRequestHandlers({});
    gui_.setMenuStateChanged(nullptr);
    if (enterWorld_) {
        // Without this, destroying the window would run the destroy handler of enterWorldDialog
        // and call back into an object that is being torn down.
        g_signal_handlers_disconnect_by_data(enterWorld_->window(), this);
        gtk_widget_destroy(GTK_WIDGET(enterWorld_->window()));
    }
    // Reset here and not left to the members' own destruction, which would come only after ui_ is
    // released and with it, perhaps, the parent window.
    joinWindows_.reset();
    invitationWindows_.reset();
    if (avatarDialog_)
        gtk_widget_destroy(GTK_WIDGET(avatarDialog_));
    if (avatarUi_)
        g_object_unref(avatarUi_);
    // The widgets outlive this object when the builder has other owners.
    const char* connected[] = {"main_window", "world_list", "friend_list",       "user_list",
                               "chat",        "chat_input", "add_friend_dialog", "app_menu"};
    // Removes each handler whose user data is this object. A handler connected with this on a
    // further widget needs that widget's id here too, or it could run after the object is gone.
    for (const char* id : connected)
        g_signal_handlers_disconnect_by_data(widget(id), this);
    for (const char* id : kValidatedMenus)
        g_signal_handlers_disconnect_by_data(widget(id), this);
    // The selections are objects of their own, separate from the list widgets, so disconnecting
    // the lists above did not reach their handlers.
    g_signal_handlers_disconnect_by_data(gtk_tree_view_get_selection(GTK_TREE_VIEW(widget("world_list"))), this);
    g_signal_handlers_disconnect_by_data(gtk_tree_view_get_selection(GTK_TREE_VIEW(widget("friend_list"))), this);
    g_signal_handlers_disconnect_by_data(gtk_tree_view_get_selection(GTK_TREE_VIEW(widget("user_list"))), this);
    // Takes the actions away from the window, so that menu items which live on no longer reach
    // functions that hold this object.
    gtk_widget_insert_action_group(GTK_WIDGET(window_), "win", nullptr);
    for (const Shortcut& shortcut : kShortcuts)
        gtk_widget_remove_accelerator(widget(shortcut.item), shortcuts_, shortcut.key, shortcut.modifiers);
    gtk_window_remove_accel_group(window_, shortcuts_);
    g_object_unref(shortcuts_);
    g_object_unref(actions_);
    // The tree views hold references of their own to their models, so lists that outlive this
    // object keep valid stores.
    g_object_unref(worldStore_);
    g_object_unref(friendStore_);
    g_object_unref(userStore_);
    g_object_unref(ui_);
}

GtkWidget* MainWindow::widget(const char* id) const
{
    // Gives null for an id the builder does not know. The callers use the result unchecked, so the
    // ids named in this file and those in the interface file must be changed together.
    return GTK_WIDGET(gtk_builder_get_object(ui_, id));
}

GtkMenuShell* MainWindow::debugMenu() const
{
    return GTK_MENU_SHELL(widget("debug_menu"));
}

GraphicsView* MainWindow::view() const
{
    // session_.view is optional; a session without it simply has no view, and callers have to cope
    // with null.
    return session_.view ? session_.view() : nullptr;
}

// Callers hold a lock whether or not there is a view; without one it is this window's own. The
// result has to be kept in a named variable: as a bare statement it would be released at once.
MainWindow::Lock MainWindow::renderLock()
{
    GraphicsView* graphics = view();
    return Lock(graphics ? graphics->renderLock() : ownLock_);
}

// The name goes without the group's prefix: what is added as "quit" here is "win.quit" to a menu
// item.
void MainWindow::setAction(const std::string& name, std::function<void()> activate)
{
    using Activate = std::function<void()>;
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    // The handler owns the function; it goes with the action.
    auto call = std::make_unique<Activate>(std::move(activate));
    g_signal_connect_data(
        action, "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) { (*static_cast<Activate*>(data))(); }),
        call.release(), +[](gpointer data, GClosure*) { std::unique_ptr<Activate>(static_cast<Activate*>(data)); },
        GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action));
    // The map keeps a reference of its own, so the action and the function it owns live until the
    // group goes.
    g_object_unref(action);
}

// Turning an action off greys the items bound to it and makes activating it do nothing. A name the
// group does not hold is ignored.
void MainWindow::setEnabled(const char* name, bool enabled)
{
    if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(actions_), name))
        g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
}

void MainWindow::setupActions()
{
    actions_ = g_simple_action_group_new();
    gtk_widget_insert_action_group(GTK_WIDGET(window_), "win", G_ACTION_GROUP(actions_));
    // Asked anew at each activation, since the world can come and go between two. The actions
    // below keep copies of this function, so it may capture this but no local variable of the
    // method.
    auto world = [this]() -> World* { return universe() ? universe()->world() : nullptr; };

    setAction("quit", [this] {
        if (session_.quit)
            session_.quit();
    });
    setAction("teleport-back", [this] {
        if (Universe* u = universe()) {
            const Lock lock = renderLock();
            u->teleportBack();
        }
    });
    setAction("teleport-forward", [this] {
        if (Universe* u = universe()) {
            const Lock lock = renderLock();
            u->teleportForward();
        }
    });
    setAction("teleport-world", [this] { enterWorldDialog(); });
    const std::pair<const char*, int> cameras[] = {
        {"camera-first-person", 0}, {"camera-third-person-back", 1}, {"camera-third-person-front", 2}};
    // Each action copies its mode: the binding refers to the local array, which is gone by the
    // time an action runs.
    for (const auto& [name, mode] : cameras)
        setAction(name, [this, world, mode = mode] {
            if (World* w = world()) {
                const Lock lock = renderLock();
                w->setCameraMode(mode);
            }
        });
    // Looking up lowers the pitch and looking down raises it by the same step; the yaw is passed
    // back as it was.
    const std::pair<const char*, float> looks[] = {{"look-up", -kLookStepDegrees}, {"look-down", kLookStepDegrees}};
    for (const auto& [name, step] : looks)
        setAction(name, [this, world, step = step] {
            if (World* w = world()) {
                const Lock lock = renderLock();
                w->setViewRotation(w->pitch() + step, w->yaw());
            }
        });
    setAction("look-level", [this, world] {
        if (World* w = world()) {
            const Lock lock = renderLock();
            w->setViewRotation(0.0f, w->yaw());
        }
    });
    // The view distance's state is the tag of the current choice (0:
    // automatic), so that the menu's radio items mark it.
    GSimpleAction* distance = g_simple_action_new_stateful("view-distance", G_VARIANT_TYPE_INT32,
                                                           g_variant_new_int32(kAutomaticTag));
    // A handler here replaces the default of GSimpleAction, which would take the chosen tag as the
    // new state by itself. The state is set instead from what the world reports after the change.
    g_signal_connect(distance, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* tag, MainWindow* self) {
                         self->setViewDistance(g_variant_get_int32(tag));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(distance));
    g_object_unref(distance);
    GSimpleAction* grid = g_simple_action_new_stateful("terrain-grid", nullptr, g_variant_new_boolean(FALSE));
    g_signal_connect(grid, "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant*, MainWindow* self) { self->toggleTerrainGrid(); }), this);
    g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(grid));
    g_object_unref(grid);
    // Full screen follows the window's state, whoever changes it.
    GSimpleAction* fullScreen = g_simple_action_new_stateful("full-screen", nullptr, g_variant_new_boolean(FALSE));
    // Only asks the window to change. The action's state stays as it is until the window reports
    // its new state below, so a request the window manager refuses leaves the menu's mark right.
    g_signal_connect(fullScreen, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, MainWindow* self) {
                         GVariant* state = g_action_get_state(G_ACTION(action));
                         const bool full = g_variant_get_boolean(state);
                         g_variant_unref(state);
                         if (full)
                             gtk_window_unfullscreen(self->window_);
                         else
                             gtk_window_fullscreen(self->window_);
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(fullScreen));
    g_object_unref(fullScreen);
    g_signal_connect(window_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, MainWindow* self) -> gboolean {
                         // The signal also comes for changes such as maximising or losing the
                         // focus, which leave this bit of the mask clear.
                         if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
                             const bool full = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                             GAction* action = g_action_map_lookup_action(G_ACTION_MAP(self->actions_), "full-screen");
                             // Setting the state does not activate the action, so a report from
                             // the window does not turn into a new request to it.
                             g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(full));
                         }
                         // Lets the other handlers of the event run as well.
                         return FALSE;
                     }),
                     this);
    setAction("choose-avatar", [this] { chooseAvatar(); });
    setAction("add-friend", [this] { addFriend(); });
    setAction("join-friend", [this] { joinSelectedFriend(); });
    setAction("invite-friend", [this] { inviteSelectedFriend(); });
    setAction("join-user", [this] { joinSelectedUser(); });
    setAction("invite-user", [this] { inviteSelectedUser(); });
}

void MainWindow::setupLists()
{
    // The types stand in the order of the WORLD_ columns. GTK reads the arguments of later set
    // calls by these types, so a column moved or added in the enumeration must be moved or added
    // here too.
    worldStore_ = gtk_list_store_new(WORLD_COLUMNS, G_TYPE_STRING, G_TYPE_INT, G_TYPE_STRING, G_TYPE_STRING);
    GtkTreeView* worlds = GTK_TREE_VIEW(widget("world_list"));
    gtk_tree_view_set_model(worlds, GTK_TREE_MODEL(worldStore_));
    addIconColumn(worlds, WORLD_ICON, kWorldIconWords);
    addShownNameColumn(worlds, "World", WORLD_NAME);
    gtk_tree_view_insert_column_with_attributes(worlds, -1, "Users", gtk_cell_renderer_text_new(), "text", WORLD_USERS,
                                                nullptr);

    friendStore_ = gtk_list_store_new(FRIEND_COLUMNS, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT, G_TYPE_INT,
                                      G_TYPE_STRING);
    GtkTreeView* friends = GTK_TREE_VIEW(widget("friend_list"));
    gtk_tree_view_set_model(friends, GTK_TREE_MODEL(friendStore_));
    addIconColumn(friends, FRIEND_ICON, kFriendIconWords);
    addShownNameColumn(friends, "Friends", FRIEND_NAME);

    GtkTreeView* users = GTK_TREE_VIEW(widget("user_list"));
    userStore_ = makeUserList(users);
    // What a screen reader calls each list.
    const std::pair<GtkTreeView*, const char*> named[] = {
        {worlds, kWorldListName}, {friends, kFriendListName}, {users, kUserListName}};
    for (const auto& [list, name] : named)
        atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(list)), name);

    g_signal_connect_swapped(gtk_tree_view_get_selection(worlds), "changed",
                             G_CALLBACK(+[](MainWindow* self) { self->worldSelectionChanged(); }), this);
    g_signal_connect_swapped(gtk_tree_view_get_selection(users), "changed",
                             G_CALLBACK(+[](MainWindow* self) { self->userSelectionChanged(); }), this);
    g_signal_connect_swapped(gtk_tree_view_get_selection(friends), "changed",
                             G_CALLBACK(+[](MainWindow* self) { self->validateMenus(); }), this);

    // Right-click: the row under the pointer becomes the only selected one
    // (none below the rows), then its menu opens (the user menu only while
    // a user row is selected), so the menu acts on the clicked row.
    selectRowOnRightClick(users);
    // Both calls stay ahead of the button handlers connected below: handlers run in the order they
    // were connected, and the menu is to find the clicked row already selected.
    selectRowOnRightClick(friends);
    auto contextMenu = +[](GtkWidget* list, GdkEventButton* event, MainWindow* self) -> gboolean {
        // The second press of a double click is also reported as an event of another type;
        // comparing the type keeps that one from opening the menu again.
        if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_SECONDARY)
            return FALSE;
        // One handler serves both lists and tells them apart by the widget. With no user selected
        // the press is still consumed, so neither a menu nor the list's own handling follows.
        const bool users = list == self->widget("user_list");
        if (users && !self->userMenuAttached_)
            return TRUE;
        GtkMenu* menu = GTK_MENU(self->widget(users ? "users_menu" : "friends_menu"));
        gtk_menu_popup_at_pointer(menu, reinterpret_cast<GdkEvent*>(event));
        return TRUE;
    };
    g_signal_connect(users, "button-press-event", G_CALLBACK(contextMenu), this);
    g_signal_connect(friends, "button-press-event", G_CALLBACK(contextMenu), this);
    // A popup menu has no place in the window's widget tree. Attached to its list, it finds the
    // window's "win" actions through that list.
    gtk_menu_attach_to_widget(GTK_MENU(widget("users_menu")), GTK_WIDGET(users), nullptr);
    gtk_menu_attach_to_widget(GTK_MENU(widget("friends_menu")), GTK_WIDGET(friends), nullptr);
}

// Only the name gets a visible column; the session and the user id stay hidden in the store for
// followUserSteps and the menus. The caller owns the returned reference, and the list holds
// another.
GtkListStore* MainWindow::makeUserList(GtkTreeView* list)
{
    GtkListStore* store = gtk_list_store_new(USER_COLUMNS, G_TYPE_STRING, G_TYPE_INT, G_TYPE_INT);
    gtk_tree_view_set_model(list, GTK_TREE_MODEL(store));
    addShownNameColumn(list, "Users", USER_NAME);
    return store;
}

void MainWindow::setupSidePane()
{
    // The toolbox takes the panes; the tab bar beside it switches the same
    // stack and collapses the side of the main split down to itself.
    // The friend list is laid out no narrower than the open side shows it
    // (its rows keep their numbers whole; the names' judge counts on its
    // narrowest row): the side beside the bar is never narrower open, and
    // the sliding divider only cuts it off on its right for a moment.
    gtk_widget_set_size_request(widget("friends_pane"), SideTabBar::kOpenWidth - SideTabBar::kIconSize, -1);
    toolbox_ = &ToolboxWindow::create(widget("worlds_pane"), widget("friends_pane"), widget("messages_pane"),
                                      &preferences_);
    // Takes the toolbox's panes, so the toolbox has to be made first.
    tabBar_ = &SideTabBar::create(GTK_PANED(widget("main_split")), toolbox_->panes());
    GtkBox* side = GTK_BOX(widget("side_pane"));
    gtk_box_pack_start(side, tabBar_->widget(), FALSE, FALSE, 0);
    // The toolbox asks for more width than a collapsed side has: in a
    // viewport without a scroll bar of its own it is cut off on its right,
    // so the side's least width is the bar's and the bar always shows whole.
    GtkWidget* clip = gtk_scrolled_window_new(nullptr, nullptr);
    // The external policy lets the clip be narrower than its child without showing a scroll bar,
    // while the other policy makes it ask for the child's full height.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(clip), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
    GtkWidget* viewport = gtk_viewport_new(nullptr, nullptr);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
    gtk_container_add(GTK_CONTAINER(viewport), toolbox_->widget());
    gtk_container_add(GTK_CONTAINER(clip), viewport);
    gtk_box_pack_start(side, clip, TRUE, TRUE, 0);
    gtk_widget_show_all(GTK_WIDGET(side));
}

void MainWindow::setupShortcuts()
{
    // The destructor walks the same table to take the accelerators off again, so each item in
    // kShortcuts must exist for as long as this object does.
    shortcuts_ = gtk_accel_group_new();
    gtk_window_add_accel_group(window_, shortcuts_);
    for (const Shortcut& shortcut : kShortcuts)
        gtk_widget_add_accelerator(widget(shortcut.item), "activate", shortcuts_, shortcut.key, shortcut.modifiers,
                                   GTK_ACCEL_VISIBLE);
    // This runs before the window looks a key up among its shortcuts and
    // menu mnemonics.
    g_signal_connect(window_, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, MainWindow* self) -> gboolean {
                         // While the world's view has the keyboard, the keys it
                         // walks and builds with are its own with any modifier
                         // held (Control moves slowly, Alt runs): no shortcut
                         // takes them.
                         if (self->viewHasKeyboard() && isViewKey(event->keyval))
                             return gtk_window_propagate_key_event(self->window_, event);
                         // An item greyed by a stale validation would swallow
                         // its shortcut silently.
                         if (isShortcut(event->keyval, GdkModifierType(event->state)))
                             self->validateMenus();
                         // The window goes on to its shortcuts and mnemonics, and finds the items
                         // enabled or greyed as they now should be.
                         return FALSE;
                     }),
                     this);
}

// Compares with the widget that has the focus within this window. Without a view the answer is
// false, and the shortcuts keep all their keys.
bool MainWindow::viewHasKeyboard() const
{
    GraphicsView* graphics = view();
    return graphics && gtk_window_get_focus(window_) == graphics->widget();
}

bool MainWindow::isShortcut(guint key, GdkModifierType modifiers)
{
    // With Shift or Caps Lock a letter arrives as its capital. It is lowered before the
    // comparison, so the table must list letters in lower case to match.
    const guint lower = gdk_keyval_to_lower(key);
    // Drops bits such as Num Lock, Caps Lock and the mouse buttons. What remains must match
    // exactly: Control with Shift does not match an entry for Control alone.
    const guint held = modifiers & gtk_accelerator_get_default_mod_mask();
    for (const Shortcut& shortcut : kShortcuts)
        if (shortcut.key == lower && static_cast<guint>(shortcut.modifiers) == held)
            return true;
    return false;
}

void MainWindow::setupViewDistanceMenu()
{
    GtkMenuShell* menu = GTK_MENU_SHELL(widget("visibility_menu"));
    // Read once, while the window is set up; a preference changed later does not alter the items
    // already made.
    const int maxVisibility = preferences_.getInteger("max_fixed_visibility", kDefaultMaxFixedVisibility);
    for (int n : viewDistanceSteps(maxVisibility)) {
        GtkWidget* item = gtk_check_menu_item_new_with_label((std::to_string(n) + " m").c_str());
        gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
        gtk_actionable_set_action_name(GTK_ACTIONABLE(item), "win.view-distance");
        // GTK marks the item while the action's state equals this target, so the target must be a
        // 32-bit integer like the state. The radio look above is only drawing and groups nothing.
        gtk_actionable_set_action_target_value(GTK_ACTIONABLE(item), g_variant_new_int32(n));
        gtk_widget_show(item);
        gtk_menu_shell_append(menu, item);
    }
}

void MainWindow::setupChat()
{
    // The text belongs to gui_ and the widget only shows it, so lines that were added before this
    // window was set up appear as well.
    gtk_text_view_set_buffer(GTK_TEXT_VIEW(widget("chat")), gui_.chatBuffer());
    gui_.setChatView(GTK_TEXT_VIEW(widget("chat")));
    attachChatCopy(GTK_TEXT_VIEW(widget("chat")));
    attachChatLayout(GTK_TEXT_VIEW(widget("chat")));
    // A click on an address in the chat opens it (http and https only).
    g_signal_connect(
        widget("chat"), "event-after", G_CALLBACK(+[](GtkWidget* chat, GdkEvent* event, MainWindow* self) {
            // This signal comes after the text view's own handling of the event, so a selection
            // made by dragging is already settled when it is checked below.
            if (event->type != GDK_BUTTON_RELEASE || event->button.button != GDK_BUTTON_PRIMARY)
                return;
            GtkTextView* view = GTK_TEXT_VIEW(chat);
            GtkTextIter start;
            GtkTextIter end;
            if (gtk_text_buffer_get_selection_bounds(gtk_text_view_get_buffer(view), &start, &end))
                return; // a selection, not a click
            int x = 0;
            int y = 0;
            // The pointer's position is relative to the visible widget, while the text is looked
            // up by its place in the whole buffer, which differs once the chat has been scrolled.
            gtk_text_view_window_to_buffer_coords(view, GTK_TEXT_WINDOW_WIDGET, static_cast<int>(event->button.x),
                                                  static_cast<int>(event->button.y), &x, &y);
            GtkTextIter at;
            // A click beside or below the text is over no character and opens nothing.
            if (!gtk_text_view_get_iter_at_location(view, &at, x, y))
                return;
            GSList* tags = gtk_text_iter_get_tags(&at);
            // An address is kept as "url" data on the tag that covers it. Several tags may lie on
            // one character, and those without that data are passed over.
            for (GSList* item = tags; item; item = item->next)
                if (const auto* url = static_cast<const char*>(g_object_get_data(G_OBJECT(item->data), "url")))
                    self->gui_.openUrl(url);
            // Only the list itself was allocated for this call; the tags in it belong to the
            // buffer.
            g_slist_free(tags);
        }),
        this);
    GtkEntryBuffer* field = newChatEntryBuffer(kMaxChatBytes);
    gtk_entry_set_buffer(GTK_ENTRY(widget("chat_input")), field);
    // The entry holds its own reference to the buffer.
    g_object_unref(field);
    g_signal_connect_swapped(widget("chat_input"), "activate", G_CALLBACK(+[](MainWindow* self) { self->sendChat(); }),
                             this);
}

// --- lists ---

void MainWindow::reloadLists()
{
    // Clearing and refilling a store makes its selection report changes. While this flag is set,
    // the world and user handlers ignore them; otherwise a mere refill could enter a world.
    reloading_ = true;
    const SessionLists& lists = gui_.lists();

    // A list is rebuilt only when its version has changed, so news about users does not disturb
    // the selection or the scroll position of the worlds.
    if (lists.worldsVersion() != worldsShown_) {
        worldsShown_ = lists.worldsVersion();
        gtk_list_store_clear(worldStore_);
        GtkTreeSelection* worldSelection = gtk_tree_view_get_selection(GTK_TREE_VIEW(widget("world_list")));
        for (const WorldRow& row : lists.worlds()) {
            GtkTreeIter iter;
            gtk_list_store_append(worldStore_, &iter);
            gtk_list_store_set(worldStore_, &iter, WORLD_NAME, row.shown.c_str(), WORLD_USERS, row.users, WORLD_ICON,
                               row.state == 0 ? kOnlineIcon : kOfflineIcon, WORLD_KEY, row.name.c_str(), -1);
            // Compared by the raw name, as the shown one may differ from it. If the world is
            // missing from the new list, nothing is selected, but selectedWorld_ stays and the row
            // is selected again once it comes back.
            if (!selectedWorld_.empty() && row.name == selectedWorld_)
                gtk_tree_selection_select_iter(worldSelection, &iter);
        }
    }

    if (lists.friendsVersion() != friendsShown_) {
        friendsShown_ = lists.friendsVersion();
        GtkTreeIter selected;
        // Has to be read before the store is cleared, which ends the selection and makes the
        // iterator useless.
        const bool friendSelected = selectedRow(GTK_TREE_VIEW(widget("friend_list")), &selected);
        const std::string selectedFriend = friendSelected ? stringAt(friendStore_, &selected, FRIEND_KEY) : "";
        gtk_list_store_clear(friendStore_);
        for (const FriendRow& row : lists.friends()) {
            GtkTreeIter iter;
            gtk_list_store_append(friendStore_, &iter);
            gtk_list_store_set(friendStore_, &iter, FRIEND_NAME, row.shown.c_str(), FRIEND_ICON,
                               row.online ? kFriendOnlineIcon : "", FRIEND_USER_ID, row.userId, FRIEND_ID, row.friendId,
                               FRIEND_KEY, row.name.c_str(), -1);
            // The friend list's handler is not held back by reloading_. It only validates the
            // menus, which does no harm in the middle of a refill.
            if (friendSelected && row.name == selectedFriend)
                gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(widget("friend_list"))),
                                               &iter);
        }
    }

    followUserSteps();
    reloading_ = false;
    // Called by hand once the flag is down, because the changes reported meanwhile were ignored.
    // It brings the user menu's title and the enabled actions into line with the selection as it
    // ended up.
    userSelectionChanged();
}

// Replays on the store the steps gui_ has gathered, strictly in order: each index counts the rows
// as the steps before it left them, so skipping or reordering a step would make the later ones hit
// other rows.
void MainWindow::followUserSteps()
{
    GtkTreeModel* model = GTK_TREE_MODEL(userStore_);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(widget("user_list")));
    // A selected row shown again (taken out and put in its new place)
    // stays selected.
    int reselect = 0;
    GtkTreeIter iter;
    for (const UserStep& step : gui_.takeUserSteps()) {
        switch (step.kind) {
        case UserStep::Kind::Clear:
            if (selectedRow(GTK_TREE_VIEW(widget("user_list")), &iter))
                reselect = intAt(userStore_, &iter, USER_SESSION);
            gtk_list_store_clear(userStore_);
            break;
        case UserStep::Kind::Remove:
            if (gtk_tree_model_iter_nth_child(model, &iter, nullptr, static_cast<int>(step.index))) {
                // Remembers the session of a selected row before it goes. With session 7 selected
                // in row 4, removing row 4 and then inserting session 7 at row 1 leaves the new
                // row 1 selected.
                if (gtk_tree_selection_iter_is_selected(selection, &iter))
                    reselect = intAt(userStore_, &iter, USER_SESSION);
                gtk_list_store_remove(userStore_, &iter);
            }
            break;
        case UserStep::Kind::Change:
            // Changes the row in place, so its selection survives without help. An index past the
            // last row is ignored, as it is for a removal.
            if (gtk_tree_model_iter_nth_child(model, &iter, nullptr, static_cast<int>(step.index)))
                gtk_list_store_set(userStore_, &iter, USER_NAME, step.row.shown.c_str(), USER_SESSION, step.row.session,
                                   USER_ID, step.row.userId, -1);
            break;
        case UserStep::Kind::Insert:
            gtk_list_store_insert_with_values(userStore_, &iter, static_cast<int>(step.index), USER_NAME,
                                              step.row.shown.c_str(), USER_SESSION, step.row.session, USER_ID,
                                              step.row.userId, -1);
            // 0 stands for nothing to select again. The session is remembered within one call
            // only: if its row does not come back among these steps, the selection is gone.
            if (reselect != 0 && step.row.session == reselect) {
                gtk_tree_selection_select_iter(selection, &iter);
                reselect = 0;
            }
            break;
        }
    }
}

void MainWindow::worldSelectionChanged()
{
    // Without this, the row that reloadLists selects again would count as a choice of the user.
    if (reloading_)
        return;
    GtkTreeIter iter;
    if (!selectedRow(GTK_TREE_VIEW(widget("world_list")), &iter))
        return;
    const std::string name = stringAt(worldStore_, &iter, WORLD_KEY);
    // GTK may report a change although the same row is still selected; the world is not entered a
    // second time for that.
    if (name == selectedWorld_)
        return;
    // Set before entering, so a reload of the list on the way already selects the new world.
    selectedWorld_ = name;
    enterWorld(name);
}

void MainWindow::userSelectionChanged()
{
    if (reloading_)
        return;
    GtkTreeIter iter;
    // Also read by the right-click handler in setupLists, which opens the user menu only while
    // this is true.
    userMenuAttached_ = selectedRow(GTK_TREE_VIEW(widget("user_list")), &iter);
    if (userMenuAttached_) {
        // The user id in the one form a number takes beside a name, once:
        // a name numbered already carries it.
        std::string title = stringAt(userStore_, &iter, USER_NAME);
        const int userId = intAt(userStore_, &iter, USER_ID);
        const std::string number = " " + zk::ShownNames::userNumber(userId);
        if (userId != 0 && !g_str_has_suffix(title.c_str(), number.c_str()))
            title += number;
        // Creates the item's label if it has none yet, so this has to come before the child is
        // fetched and styled below.
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget("users_menu_title")), title.c_str());
        // Drawn as the row draws it: the number in its badge.
        if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget("users_menu_title"))); GTK_IS_LABEL(label))
            setShownLabel(GTK_LABEL(label), title);
    }
    validateMenus();
}

// 0 means no selected row as well as a row whose id is 0, and callers treat both as nobody to act
// on. The column must be an integer one of the list named, since each list has its own store.
int MainWindow::selectedUserId(const char* listId, int column) const
{
    GtkTreeIter iter;
    if (!selectedRow(GTK_TREE_VIEW(widget(listId)), &iter))
        return 0;
    GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(widget(listId))));
    return intAt(store, &iter, column);
}

// --- worlds and chat ---

void MainWindow::enterWorld(const std::string& name)
{
    Universe* u = universe();
    if (!u || name.empty())
        return;
    gui_.clearAvatars();
    GraphicsView* graphics = view();
    const Lock lock = renderLock();
    // Noted before entering, while the current place is still the one being left.
    u->addTeleportHistory();
    // Without a view the world gets a null device. The outcome is not returned here but arrives in
    // worldEntered.
    u->enterWorldAtEntryPoint(name, graphics ? graphics->device() : nullptr,
                              [this](int result) { worldEntered(result); });
}

void MainWindow::worldEntered(int result)
{
    // 0 is success. A failure is told in the chat, and session_.entered hears of either outcome.
    if (result != 0) {
        const std::string text = "Enter world failed: error " + std::to_string(result);
        GUI_ClientChat(zk::ClientSender::World, text, 0, 0, 0, false, false, CHAT_ICON_PLAIN);
    }
    if (session_.entered)
        session_.entered(result);
}

void MainWindow::enterWorldDialog()
{
    // One such window at a time: asking again brings the open one to the front.
    if (enterWorld_) {
        gtk_window_present(enterWorld_->window());
        return;
    }
    enterWorld_ = EnterWorldWindow::open(window_, [this](const std::string& name) { enterWorld(name); });
    if (!enterWorld_)
        return;
    gtk_window_set_modal(enterWorld_->window(), TRUE);
    // The window may be closed without this object's doing. Clearing the pointer then keeps the
    // next request from presenting a window that is gone.
    g_signal_connect_swapped(enterWorld_->window(), "destroy",
                             G_CALLBACK(+[](MainWindow* self) { self->enterWorld_ = nullptr; }), this);
}

void MainWindow::sendChat()
{
    GtkEntry* input = GTK_ENTRY(widget("chat_input"));
    // Copied at once, because GTK returns a pointer into the entry's own text, which does not
    // survive the field being emptied below.
    const std::string typed = gtk_entry_get_text(input);
    Universe* u = universe();
    // An empty line, or one typed without a universe, is not sent and not reported, and the field
    // stays as it is.
    if (!typed.empty() && u) {
        const Lock lock = renderLock();
        // The field holds no more than a line carries (ChatEntryBuffer):
        // what it shows is what is sent.
        const std::string text = typed.substr(0, chatTextFit(typed, kMaxChatBytes));
        // The field is emptied only after a successful send.
        if (u->say(text) == ZK_RC_SUCCESS) {
            // The server sends a line to the others only; the own one shows here.
            if (World* world = u->world())
                world->addChatMessage(0, u->userName(), text);
            gtk_entry_set_text(input, "");
        } else {
            // Never shown as said: the line stays in the field to send again.
            const std::string line = std::string(kChatNotSent) + text;
            gui_.addChat(zk::shownPlainFirst(u->userName()).c_str(), line.c_str(), kChatErrorRed, 0, 0, false, true,
                         true, CHAT_ICON_PLAIN);
        }
    }
    // Runs on each path, for an empty or failed line too, so Return in the field hands the
    // keyboard back to the world.
    focusView();
}

void MainWindow::focusView()
{
    if (GraphicsView* graphics = view())
        gtk_widget_grab_focus(graphics->widget());
}

// --- menus ---

void MainWindow::onMenuShow(GtkWidget* menu, MainWindow* self)
{
    if (menu == self->widget("app_menu")) {
        GdkModifierType state = GdkModifierType(0);
        gtk_get_current_event_state(&state);
        // The event's own state is 0 when no event with modifiers opened the menu, so the keymap
        // is asked as well, and Alt counts if either reports it.
        const guint keys = gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(gtk_widget_get_display(menu)));
        self->applicationMenuOpening(((state | keys) & GDK_MOD1_MASK) != 0);
    }
    self->validateMenus();
}

void MainWindow::applicationMenuOpening(bool altHeld)
{
    // Set at each opening, in both directions: an item shown once with Alt held is hidden again
    // the next time the menu opens without it.
    gtk_widget_set_visible(widget("debug_item"), altHeld);
}

// Works everything out afresh from the current state, so an extra call does no harm, while a
// change without a call leaves items wrongly enabled or greyed until the next one.
void MainWindow::validateMenus()
{
    setEnabled("teleport-back", gui_.teleportBackEnabled());
    setEnabled("teleport-forward", gui_.teleportForwardEnabled());
    // A selected friend whose user id is 0 counts as none, so joining and inviting stay greyed for
    // that row.
    const bool friendSelected = selectedUserId("friend_list", FRIEND_USER_ID) != 0;
    const bool userSelected = selectedUserId("user_list", USER_ID) != 0;
    setEnabled("join-friend", friendSelected);
    setEnabled("invite-friend", friendSelected);
    setEnabled("join-user", userSelected);
    setEnabled("invite-user", userSelected);
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget("terrain_grid_item")),
                            terrainGrid_ ? "Hide Terrain Grid" : "Show Terrain Grid");
    showViewDistance();
}

int MainWindow::viewDistanceTag(bool fixed, float target)
{
    if (!fixed)
        return kAutomaticTag;
    // The way back from setViewDistance: the world holds the tag divided by kVisibilityStep, so a
    // target of 4 gives a tag of four steps.
    const float tag = target * static_cast<float>(kVisibilityStep);
    // A distance no item gives (a preference of 7.5 units, say) marks none.
    if (!std::isfinite(tag) || tag < static_cast<float>(kMinFixedVisibility) || tag > static_cast<float>(INT_MAX / 2) ||
        tag != std::floor(tag))
        return kNoItemTag;
    // The checks above leave a whole number within the range of int, so the conversion loses
    // nothing.
    return static_cast<int>(tag);
}

void MainWindow::showViewDistance()
{
    // The world's choice may change without this menu (preferences, entering
    // a world); without a world the automatic distance applies.
    World* world = universe() ? universe()->world() : nullptr;
    setViewDistanceState(world ? viewDistanceTag(world->fixedVisibility(), world->targetViewDistance())
                               : kAutomaticTag);
}

// Moves only the mark in the menu. It does not activate the action, so it never comes back through
// setViewDistance.
void MainWindow::setViewDistanceState(int tag)
{
    if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(actions_), "view-distance"))
        g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_int32(tag));
}

void MainWindow::setViewDistance(int tag)
{
    World* world = universe() ? universe()->world() : nullptr;
    // Without a world the choice changes nothing, and showViewDistance below puts the mark back on
    // the automatic distance.
    if (world) {
        const Lock lock = renderLock();
        if (tag != kAutomaticTag)
            world->setFixedViewDistance(static_cast<float>(tag / kVisibilityStep));
        else
            world->setAutomaticViewDistance();
    }
    // A check item toggles its own mark as it is chosen, so the item already
    // marked unmarks itself and an unchanged state would leave it so: the
    // state passes through "none" to mark it again.
    setViewDistanceState(kNoItemTag);
    // Marks what the world now reports, not the tag that was asked for.
    showViewDistance();
}

void MainWindow::toggleTerrainGrid()
{
    // The flag, the action's state and the item's text change together even without a world; only
    // the call to the terrain needs one.
    terrainGrid_ = !terrainGrid_;
    if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(actions_), "terrain-grid"))
        g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(terrainGrid_));
    validateMenus();
    World* world = universe() ? universe()->world() : nullptr;
    if (!world)
        return;
    const Lock lock = renderLock();
    // A world without a terrain, or with one of another type, gives null here and is left alone.
    if (auto* terrain = dynamic_cast<zk::ObjectTerrain*>(world->getTerrainObject()))
        terrain->object()->setGridEnabled(terrainGrid_);
}

void MainWindow::chooseAvatar()
{
    World* world = universe() ? universe()->world() : nullptr;
    if (avatarDialog_ || !world)
        return;
    // Stays empty if the world has no avatar manager; the dialog then opens with an empty list.
    std::vector<std::string> names;
    if (zk::AvatarManager* avatars = world->remoteAvatarManager())
        names = avatars->getAvatarList();
    // Loaded afresh for each dialog and released when it is answered, unlike the add-friend
    // dialog, which is only hidden.
    avatarUi_ = gtk_builder_new();
    GError* error = nullptr;
    if (!gtk_builder_add_from_file(avatarUi_, (folder_ + "avatar.ui").c_str(), &error)) {
        LOG_ERROR("Avatar window not shown: %s", error ? error->message : "avatar.ui");
        if (error)
            g_error_free(error);
        // Both steps are needed: avatarList() and the destructor take a pointer that is not null
        // for a live builder.
        g_object_unref(avatarUi_);
        avatarUi_ = nullptr;
        return;
    }
    avatarDialog_ = GTK_DIALOG(gtk_builder_get_object(avatarUi_, "avatar_dialog"));
    // The names come from the world's avatar file; a row's index is the
    // choice.
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    // Rows are added in the order of getAvatarList and must stay in it. Sorting or filtering this
    // store would make a row's index choose another avatar.
    for (const std::string& name : names) {
        GtkTreeIter iter;
        gtk_list_store_append(store, &iter);
        gtk_list_store_set(store, &iter, 0, zk::shownPlainFirst(name).c_str(), -1);
    }
    GtkTreeView* list = GTK_TREE_VIEW(gtk_builder_get_object(avatarUi_, "avatar_list"));
    gtk_tree_view_set_model(list, GTK_TREE_MODEL(store));
    // The list now holds the only reference needed, and the store goes with it.
    g_object_unref(store);
    addShownNameColumn(list, "Avatar", 0);
    gtk_window_set_transient_for(GTK_WINDOW(avatarDialog_), window_);
    g_signal_connect(avatarDialog_, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, MainWindow* self) {
                         int row = -1;
                         GtkTreeIter iter;
                         GtkTreeView* avatars = GTK_TREE_VIEW(gtk_builder_get_object(self->avatarUi_, "avatar_list"));
                         // The choice is read first, because the list goes away with the dialog a
                         // few lines below. The row stays -1 if nothing is selected.
                         if (selectedRow(avatars, &iter)) {
                             // The list is flat, so the first index of the path is the row's
                             // number. The path is a copy and is freed after the index has been
                             // taken out.
                             GtkTreePath* path = gtk_tree_model_get_path(gtk_tree_view_get_model(avatars), &iter);
                             row = gtk_tree_path_get_indices(path)[0];
                             gtk_tree_path_free(path);
                         }
                         // From here on chooseAvatar may open a new dialog, and the destructor no
                         // longer sees one that is on its way out.
                         self->avatarDialog_ = nullptr;
                         gtk_widget_destroy(GTK_WIDGET(dialog));
                         g_object_unref(self->avatarUi_);
                         self->avatarUi_ = nullptr;
                         if (response == kResponseOk)
                             self->avatarChosen(row);
                     }),
                     this);
    gtk_widget_show(GTK_WIDGET(avatarDialog_));
}

GtkTreeView* MainWindow::avatarList() const
{
    // Null while no avatar dialog is open.
    return avatarUi_ ? GTK_TREE_VIEW(gtk_builder_get_object(avatarUi_, "avatar_list")) : nullptr;
}

void MainWindow::avatarChosen(int row)
{
    // Looked up again, not carried over from chooseAvatar, since the world may have gone while the
    // dialog was open.
    World* world = universe() ? universe()->world() : nullptr;
    // No row chosen changes nothing.
    if (!world || row < 0)
        return;
    const Lock lock = renderLock();
    world->setAvatar(row);
}

// --- friends, joins and invitations ---

void MainWindow::addFriend()
{
    // The dialog is kept between uses and would otherwise still show the last name typed.
    gtk_entry_set_text(GTK_ENTRY(widget("friend_name")), "");
    gtk_widget_show(widget("add_friend_dialog"));
    gtk_window_present(GTK_WINDOW(widget("add_friend_dialog")));
}

void MainWindow::joinSelectedFriend()
{
    join(selectedUserId("friend_list", FRIEND_USER_ID));
}

void MainWindow::joinSelectedUser()
{
    join(selectedUserId("user_list", USER_ID));
}

void MainWindow::inviteSelectedFriend()
{
    invite(selectedUserId("friend_list", FRIEND_USER_ID));
}

void MainWindow::inviteSelectedUser()
{
    invite(selectedUserId("user_list", USER_ID));
}

// An id of 0, which selectedUserId gives when nobody is selected, ends here without a request, as
// does a negative one.
void MainWindow::join(int userId)
{
    Universe* u = universe();
    if (!u || userId <= 0)
        return;
    // The lock is taken and released by separate calls, not by a guard object. A return added
    // between the two would leave the connections locked.
    u->lockConnections();
    u->join(userId);
    u->unlockConnections();
}

void MainWindow::invite(int userId)
{
    Universe* u = universe();
    // An invitation names the inviter's own place, so unlike a join it also needs a world.
    if (!u || !u->world() || userId <= 0)
        return;
    // Where the avatar's feet are, as the teleport history keeps places.
    const zk::TeleportLocation here = u->currentLocation();
    u->lockConnections();
    u->invite(userId, here);
    u->unlockConnections();
}

void MainWindow::joinReceived(int requestId, const std::string& name)
{
    // The function runs only when the request is answered, which may be much later. It therefore
    // asks for the universe and the current place then, and copies nothing from now but the
    // request's id.
    joinWindows_->open(requestId, {name}, [this, requestId](bool accepted) {
        Universe* u = universe();
        if (!u)
            return;
        const zk::TeleportLocation here = u->currentLocation();
        u->lockConnections();
        // Accepting without a world has no place to offer, so it is sent as a refusal, and the one
        // who asked is answered in either case. Note the order of the rotation: y goes before x.
        if (accepted && u->world())
            zk_join_accept(u->sdkInstance(), requestId, here.world.c_str(), here.position.x, here.position.y,
                           here.position.z, here.rotation.y, here.rotation.x);
        else
            zk_join_decline(u->sdkInstance(), requestId);
        u->unlockConnections();
    });
}

void MainWindow::invitationReceived(int requestId, const std::string& name, const zk::TeleportLocation& location)
{
    // Declined without asking the user: the place could be neither shown nor entered in any
    // sensible way, and the sender still gets an answer.
    if (!finite(location)) {
        LOG_WARNING("Invitation from %s declined: its place is not a number", zk::plainShown(name).c_str());
        if (Universe* u = universe()) {
            u->lockConnections();
            zk_invite_decline(u->sdkInstance(), requestId);
            u->unlockConnections();
        }
        return;
    }
    // The world's name is shown as safely as the sender's; the location keeps it as it is to enter it.
    invitationWindows_->open(requestId, {name, zk::shownPlainFirst(location.world)},
                             [this, requestId, location](bool accepted) {
                                 // The window's answer comes after this method has returned, so
                                 // the function holds its own copy of the location, not the
                                 // reference passed in.
                                 Universe* u = universe();
                                 if (!u)
                                     return;
                                 u->lockConnections();
                                 if (accepted)
                                     zk_invite_accept(u->sdkInstance(), requestId);
                                 else
                                     zk_invite_decline(u->sdkInstance(), requestId);
                                 // The connections are released before the render lock is taken
                                 // for the teleport, so this function never holds both at once.
                                 u->unlockConnections();
                                 if (!accepted)
                                     return;
                                 const Lock lock = renderLock();
                                 // As in enterWorld, the place being left is noted first, while it
                                 // is still the current one.
                                 u->addTeleportHistory();
                                 u->teleportToLocation(location);
                             });
}

} // namespace zkfrontend
