/*
 * Drives the running GTK program through a queue of named steps, one at a time, from a timer on
 * the main loop. start() queues the steps and sets the timer; tick() runs the current step's act
 * once, then polls its done until it passes or fail() ends the program with status 1. Steps that
 * an act queues through add() wait in pending_ and go in right behind the current one, so the menu
 * walk is built from the menus as they stand when it is reached. Act, done and closeNewWindows()
 * hand a reason for failing to tick() through failure_.
 */
#include "frontend/gtk/StartupCheck.h"

#include <array>
#include <iostream>
#include <utility>

#include <glm/geometric.hpp>

#include "frontend/gtk/ClientApp.h"
#include "frontend/gtk/GraphicsView.h"
#include "frontend/gtk/MainWindow.h"
#include "frontend/gtk/SyntheticInput.h"
#include "world/Universe.h"
#include "world/World.h"

namespace zkfrontend {
namespace {

// Steps wait by returning to the main loop between ticks, which lets GTK handle events and redraw
// meanwhile.
constexpr int kTickMilliseconds = 20;
constexpr int kStartupMillisecondsPerSecond = 1000;
constexpr gint64 kMicrosecondsPerMillisecond = 1000;
constexpr int kLoginLimit = 60 * kStartupMillisecondsPerSecond;
constexpr int kWindowLimit = 10 * kStartupMillisecondsPerSecond;
constexpr int kMenuLimit = 10 * kStartupMillisecondsPerSecond;
constexpr int kWalkLimit = 30 * kStartupMillisecondsPerSecond;
constexpr int kSelectLimit = 120 * kStartupMillisecondsPerSecond;
// How far the avatar must get for "walked a few steps" (world units).
constexpr double kWalkDistance = 0.2;
// Ticks between two right clicks while no object is selected yet.
constexpr int kTicksPerClick = 10;
constexpr const char* kChatLine = "Hello from the start-up check";
constexpr const char* kQuitAction = "win.quit";
// After the menus: the camera back on the avatar's eyes, looking level, so
// that walking and the right click see what lies ahead.
constexpr std::array<const char*, 2> kViewResets{"win.camera-first-person", "win.look-level"};

// A std::string must not be built from a null pointer, and GTK getters may return null for a text
// that is not set.
std::string text(const char* value)
{
    return value ? value : "";
}

// Null counts as not mapped, so a done can poll a widget that does not exist yet.
bool mapped(GtkWidget* widget)
{
    return widget && gtk_widget_get_mapped(widget);
}

GtkWidget* submenu(GtkMenuItem* item)
{
    return item ? gtk_menu_item_get_submenu(item) : nullptr;
}

// The menu items of a menu shell, separators left out.
std::vector<GtkMenuItem*> items(GtkWidget* shell)
{
    std::vector<GtkMenuItem*> found;
    // The list is ours to free, the widgets in it are not. Hidden items are in it too;
    // addMenuItemSteps() checks for them when it comes to activate one.
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* child = children; child; child = child->next)
        if (GTK_IS_MENU_ITEM(child->data) && !GTK_IS_SEPARATOR_MENU_ITEM(child->data))
            found.push_back(GTK_MENU_ITEM(child->data));
    g_list_free(children);
    return found;
}

// The text of a shown error alert, or "".
std::string errorAlertText(GtkWindow* window)
{
    if (!GTK_IS_MESSAGE_DIALOG(window))
        return {};
    GtkMessageType type = GTK_MESSAGE_INFO;
    gchar* primary = nullptr;
    gchar* secondary = nullptr;
    // g_object_get() hands out copies of the strings, so both are freed below. An error with
    // neither text still yields ": ", which is not empty, so callers that test for "" notice it.
    g_object_get(window, "message-type", &type, "text", &primary, "secondary-text", &secondary, nullptr);
    std::string shown = type == GTK_MESSAGE_ERROR ? text(primary) + ": " + text(secondary) : "";
    g_free(primary);
    g_free(secondary);
    return shown;
}

// The shown windows of the program (menus and tooltips left out).
std::vector<GtkWindow*> shownWindows()
{
    std::vector<GtkWindow*> shown;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(window)))
            shown.push_back(window);
    }
    g_list_free(windows);
    return shown;
}

// Null until there is a universe with a world in it. The steps ask again on each tick instead of
// keeping the pointer.
World* worldOf(ClientApp& app)
{
    return app.universe() ? app.universe()->world() : nullptr;
}

} // namespace

StartupCheck::StartupCheck(ClientApp& app, End end) : app_(app), end_(std::move(end)) {}

StartupCheck::~StartupCheck()
{
    // The timer holds a bare `this`, so it must not outlive the object. tick() zeroes timer_ when
    // it ends the timer itself, since GLib complains about removing a source that is gone.
    if (timer_)
        g_source_remove(timer_);
}

// Nothing runs before the main loop fires the timer. The session and quit steps look up menu items
// right here, so the menu bar must already be filled; addMenuSteps() runs later, as the act of its
// own step.
void StartupCheck::start()
{
    addLoginSteps();
    add(
        "walk the menus", [this] { addMenuSteps(); }, [] { return true; }, kMenuLimit);
    addSessionSteps();
    addQuitSteps();
    timer_ = g_timeout_add(
        kTickMilliseconds,
        +[](gpointer self) -> gboolean {
            return static_cast<StartupCheck*>(self)->tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        this);
}

// Goes to pending_ and not straight into steps_: an act that calls this is itself stored in
// steps_, and an insert there could move it while it runs.
void StartupCheck::add(std::string name, std::function<void()> act, std::function<bool()> done, int limitMilliseconds)
{
    pending_.push_back({std::move(name), std::move(act), std::move(done), limitMilliseconds});
}

// Goes through as many steps as pass at once and returns to the main loop at the first that has to
// wait. acted_ tells whether the current step's act has run, so later ticks only poll done. False
// removes the timer.
bool StartupCheck::tick()
{
    // Steps added while a step acts come right after it.
    auto flush = [this] {
        // With current_ at 3 and its act just run, two queued steps become 4 and 5 and the old
        // step 4 becomes 6. On the first tick acted_ is false and the steps go in at index 0.
        const auto at = steps_.begin() + static_cast<std::ptrdiff_t>(acted_ ? current_ + 1 : current_);
        steps_.insert(at, std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
        pending_.clear();
    };
    flush();
    while (!finished_ && current_ < steps_.size()) {
        if (!acted_) {
            std::cerr << "startup check: " << steps_[current_].name << std::endl;
            // Set before act runs, so the time act takes counts too. A limit of 10000 ms adds
            // 10000 * 1000 = 10000000 microseconds, the unit of the monotonic clock.
            deadline_ = g_get_monotonic_time() + steps_[current_].limitMilliseconds * kMicrosecondsPerMillisecond;
            acted_ = true;
            failure_.clear();
            if (steps_[current_].act)
                steps_[current_].act();
            flush();
        }
        if (!failure_.empty()) {
            fail(failure_);
            break;
        }
        // done is asked before the clock is read, so a step that is done passes even after its
        // deadline. When it answers false, a reason in failure_ ends the check at once instead of
        // at the deadline.
        if (!steps_[current_].done()) {
            if (!failure_.empty())
                fail(failure_);
            else if (g_get_monotonic_time() > deadline_)
                fail("not done within " +
                     std::to_string(steps_[current_].limitMilliseconds / kStartupMillisecondsPerSecond) + " s");
            break;
        }
        ++current_;
        acted_ = false;
    }
    if (finished_) {
        timer_ = 0;
        return false;
    }
    return true;
}

void StartupCheck::fail(const std::string& why)
{
    // The first failure wins: finished_ keeps end_ from being called twice and makes tick() drop
    // the timer.
    if (finished_)
        return;
    finished_ = true;
    const std::string step = current_ < steps_.size() ? steps_[current_].name : "after the last step";
    std::cerr << "startup check: FAILED: " << step << ": " << why << std::endl;
    end_(1);
}

std::string StartupCheck::label(GtkMenuItem* item) const
{
    if (!item)
        return "";
    // The text shown, without the mnemonic's underline.
    GtkWidget* shown = gtk_bin_get_child(GTK_BIN(item));
    return GTK_IS_LABEL(shown) ? text(gtk_label_get_text(GTK_LABEL(shown))) : text(gtk_menu_item_get_label(item));
}

void StartupCheck::openWithAlt(GtkMenuItem* top)
{
    // Closes a menu that is still open, so that the mnemonic opens `top` afresh.
    gtk_menu_shell_deactivate(menuBar());
    GtkWindow* window = app_.mainWindow();
    synthetic::focusWindow(window);
    // From the chat field: the world's view keeps Alt with the keys it
    // walks with (Q, A, S, ...) for itself.
    gtk_widget_grab_focus(app_.mainWindowController()->widget("chat_input"));
    // The item's child must be a GtkLabel here, unlike in label(). The mnemonic is the letter
    // after the underscore: "_File" opens with Alt+F.
    const guint key = gtk_label_get_mnemonic_keyval(GTK_LABEL(gtk_bin_get_child(GTK_BIN(top))));
    synthetic::pressKey(window, key, GDK_MOD1_MASK);
}

GtkMenuShell* StartupCheck::menuBar() const
{
    return GTK_MENU_SHELL(app_.mainWindowController()->widget("menu_bar"));
}

void StartupCheck::addLoginSteps()
{
    add(
        "show the login window", nullptr, [this] { return mapped(GTK_WIDGET(app_.loginWindow())); }, kWindowLimit);
    add(
        "log in and enter the start world", [this] { app_.login(); },
        [this] {
            // While the login has no result yet, an error alert fails the step at once with its
            // text instead of after 60 s.
            for (GtkWindow* window : shownWindows())
                if (std::string alert = errorAlertText(window); !alert.empty())
                    failure_ = alert;
            // -1 stands for no result yet. 0 is success; any other value passes here and is turned
            // into a failure by the next step's act.
            return app_.startWorldResult() != -1;
        },
        kLoginLimit);
    add(
        "draw the start world",
        [this] {
            if (app_.startWorldResult() != 0)
                failure_ = "enter world failed with error " + std::to_string(app_.startWorldResult());
        },
        [this] {
            // The login window must be gone as well, or addMenuSteps() would count it among the
            // windows of baseline_.
            return worldOf(app_) && app_.view() && app_.view()->framesDrawn() > 0 &&
                   !gtk_widget_get_visible(GTK_WIDGET(app_.loginWindow()));
        },
        kLoginLimit);
}

// Runs as the act of "walk the menus", so its steps land ahead of the session steps. They keep
// bare pointers to the menu items, so the menus must keep these items until the steps have run.
void StartupCheck::addMenuSteps()
{
    baseline_.clear();
    for (GtkWindow* window : shownWindows())
        baseline_.insert(window);
    for (GtkMenuItem* top : items(GTK_WIDGET(menuBar()))) {
        if (!submenu(top))
            continue;
        for (GtkMenuItem* item : items(submenu(top))) {
            const char* action = gtk_actionable_get_action_name(GTK_ACTIONABLE(item));
            // Quitting here would end the program with the session steps still to come. Compared
            // as text, since equal C strings need not share an address.
            if (action && action == std::string(kQuitAction))
                continue; // the last step
            // An item with a submenu is not activated itself; it is the middle of the path to each
            // of its leaves.
            if (GtkWidget* inner = submenu(item)) {
                for (GtkMenuItem* leaf : items(inner))
                    addMenuItemSteps(top, item, leaf);
            } else {
                addMenuItemSteps(top, nullptr, item);
            }
        }
    }
}

// Opens `top` of the menu bar as the keyboard does, Alt and its mnemonic
// (so the Quelora menu opens with Alt held and shows its Debug item), then
// `middle`'s submenu when there is one, activates `leaf` and closes the
// windows it opened.
void StartupCheck::addMenuItemSteps(GtkMenuItem* top, GtkMenuItem* middle, GtkMenuItem* leaf)
{
    // Gives "A > B > C" with a middle item and "A > C" without. It is read now, so messages show
    // the label the item had when its steps were queued.
    const std::string path = label(top) + " > " + (middle ? label(middle) + " > " : "") + label(leaf);
    GtkWidget* menu = submenu(top);
    add(
        "open " + label(top) + " for " + path, [this, top] { openWithAlt(top); },
        [this, menu] {
            GtkWidget* debug = app_.mainWindowController()->widget("debug_item");
            if (mapped(menu) && gtk_widget_get_parent(debug) == menu && !gtk_widget_get_visible(debug))
                failure_ = "the Debug item is hidden although Alt was held";
            return mapped(menu);
        },
        kMenuLimit);
    // The submenu has to be open before the leaf in it is activated, so this is a step of its own
    // that waits for it.
    if (middle) {
        add(
            "open " + label(top) + " > " + label(middle) + " for " + path,
            [menu, middle] { gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), GTK_WIDGET(middle)); },
            [middle] { return mapped(submenu(middle)); }, kMenuLimit);
    }
    add(
        "activate " + path,
        [this, path, leaf] {
            // Asked when the step runs, since earlier items may have changed it. Passing an item
            // over still closes the menu, because done waits for `menu` to be unmapped.
            const bool shown = gtk_widget_get_visible(GTK_WIDGET(leaf));
            if (!shown || !gtk_widget_is_sensitive(GTK_WIDGET(leaf))) {
                std::cerr << "startup check: " << path << (shown ? " is greyed" : " is hidden") << ", passed over"
                          << std::endl;
                gtk_menu_shell_deactivate(menuBar());
                return;
            }
            // For a leaf of a submenu the shell is that submenu, not `menu`. TRUE makes GTK close
            // the menus after the activation, which done waits for.
            GtkWidget* shell = gtk_widget_get_parent(GTK_WIDGET(leaf));
            gtk_menu_shell_activate_item(GTK_MENU_SHELL(shell), GTK_WIDGET(leaf), TRUE);
        },
        [menu] { return !mapped(menu); }, kMenuLimit);
    // An item whose label ends in an ellipsis promises a window.
    const std::string shown = label(leaf);
    const bool promisesWindow = shown.ends_with("…") || shown.ends_with("...");
    add(
        "close what " + path + " opened", [this] { forgetClosed(); },
        [this, promisesWindow, leaf] {
            // closeNewWindows() is also true before a promised window has shown up, so closed_
            // must have counted one. A greyed item is let off.
            return closeNewWindows() && (closed_ > 0 || !promisesWindow || !gtk_widget_is_sensitive(GTK_WIDGET(leaf)));
        },
        kWindowLimit);
}

void StartupCheck::forgetClosed()
{
    closing_.clear();
    closed_ = 0;
}

bool StartupCheck::closeNewWindows()
{
    bool left = false;
    for (GtkWindow* window : shownWindows()) {
        if (baseline_.count(window))
            continue;
        // Looked for before the window is asked to close, so that an error alert fails the step
        // instead of being closed like the others.
        if (std::string alert = errorAlertText(window); !alert.empty()) {
            failure_ = "it showed the error \"" + alert + "\"";
            return false;
        }
        // Asked once only: gtk_window_close() sends its delete event from an
        // idle that holds the bare window, and a second ask before the first
        // is sent leaves one idle that the window's end does not cancel, so
        // it would send to a freed window.
        if (!closing_.count(window) && gtk_widget_get_realized(GTK_WIDGET(window))) {
            std::cerr << "startup check: closing the window \"" << text(gtk_window_get_title(window)) << "\""
                      << std::endl;
            closing_.insert(window);
            ++closed_;
            gtk_window_close(window);
        }
        // A window that was asked to close counts as left until it is no longer shown, so callers
        // poll over several ticks.
        left = true;
    }
    return !left;
}

void StartupCheck::addSessionSteps()
{
    // A reset that no menu item offers is passed over without failing. These close steps rely on
    // baseline_, which the menu walk has filled by the time they run.
    for (const char* action : kViewResets)
        if (const auto [top, item] = findItem(action); item)
            addMenuItemSteps(top, nullptr, item);
    // Shared by the two lambdas: act stores the starting position, done measures from it.
    auto start = std::make_shared<glm::dvec3>();
    add(
        "walk a few steps",
        [this, start] {
            World* world = worldOf(app_);
            if (!world) {
                failure_ = "no world";
                return;
            }
            *start = world->eyePosition();
            synthetic::focusWindow(app_.mainWindow());
            gtk_widget_grab_focus(app_.view()->widget());
            // No release follows here; the key stays down until "stop walking".
            synthetic::sendKey(app_.mainWindow(), GDK_KEY_Up, GDK_KEY_PRESS);
        },
        [this, start] {
            World* world = worldOf(app_);
            // Straight-line distance in any direction: from (1, 0, 0) to (1.25, 0, 0) is 0.25,
            // which passes.
            if (world && glm::distance(world->eyePosition(), *start) > kWalkDistance)
                return true;
            // Held down, as a keyboard's repeat says it again and again
            // (a focus change in between lets go of every key).
            synthetic::sendKey(app_.mainWindow(), GDK_KEY_Up, GDK_KEY_PRESS);
            return false;
        },
        kWalkLimit);
    add(
        "stop walking", [this] { synthetic::sendKey(app_.mainWindow(), GDK_KEY_Up, GDK_KEY_RELEASE); },
        [] { return true; }, kWindowLimit);
    add(
        "say a chat line",
        [this] {
            GtkWidget* input = app_.mainWindowController()->widget("chat_input");
            synthetic::focusWindow(app_.mainWindow());
            gtk_widget_grab_focus(input);
            synthetic::typeText(app_.mainWindow(), kChatLine);
            // Checked before Return is pressed, while the field still holds what was typed.
            if (gtk_entry_get_text(GTK_ENTRY(input)) != std::string(kChatLine))
                failure_ = "the chat line did not reach the chat field";
            synthetic::pressKey(app_.mainWindow(), GDK_KEY_Return);
        },
        [this] {
            GtkTextBuffer* chat = gtk_text_view_get_buffer(GTK_TEXT_VIEW(app_.mainWindowController()->widget("chat")));
            GtkTextIter begin;
            GtkTextIter end;
            gtk_text_buffer_get_bounds(chat, &begin, &end);
            gchar* shown = gtk_text_buffer_get_text(chat, &begin, &end, FALSE);
            // Found anywhere in the chat text, whatever stands before or after it on its line.
            const bool said = text(shown).find(kChatLine) != std::string::npos;
            g_free(shown);
            return said;
        },
        kWindowLimit);
    // Objects stream in over a few seconds: the right clicks go on, at the
    // view's centre and a few points below it, until one selects.
    auto clicks = std::make_shared<int>(0);
    add(
        "select an object with a right click", [this] { gtk_widget_grab_focus(app_.view()->widget()); },
        [this, clicks] {
            World* world = worldOf(app_);
            // Build mode being on is taken as the sign that a click has selected an object.
            if (world && world->buildMode())
                return true;
            // Heights of the points clicked, as fractions of the view's.
            constexpr std::array<double, 4> kProbeHeights{0.5, 0.6, 0.7, 0.8};
            // Clicks on the first tick and then on every tenth, about 200 ms apart. *clicks is
            // already one higher when the height is picked: 1 / 10 gives index 0 (0.5), 11 / 10
            // index 1 (0.6), 31 / 10 index 3 (0.8), and 41 / 10 wraps round to 0.5.
            if ((*clicks)++ % kTicksPerClick == 0) {
                const double probe = kProbeHeights[std::size_t(*clicks / kTicksPerClick) % kProbeHeights.size()];
                GtkWidget* view = app_.view()->widget();
                synthetic::click(view, gtk_widget_get_allocated_width(view) / 2.0,
                                 gtk_widget_get_allocated_height(view) * probe, 3);
            }
            return false;
        },
        kSelectLimit);
    // closed_ > 0 keeps the step waiting until a window has shown up and been asked to close.
    add(
        "close the build window", [this] { forgetClosed(); }, [this] { return closeNewWindows() && closed_ > 0; },
        kWindowLimit);
}

StartupCheck::MenuPath StartupCheck::findItem(const std::string& action) const
{
    // Looks only at the items directly in each top menu, not in their submenus; the first match
    // wins. An item without an action has a null name.
    for (GtkMenuItem* top : items(GTK_WIDGET(menuBar())))
        for (GtkMenuItem* item : submenu(top) ? items(submenu(top)) : std::vector<GtkMenuItem*>{})
            if (const char* name = gtk_actionable_get_action_name(GTK_ACTIONABLE(item)); name && action == name)
                return {top, item};
    return {};
}

void StartupCheck::addQuitSteps()
{
    const auto [quelora, quit] = findItem(kQuitAction);
    // A missing item becomes a step that cannot pass, so it is reported in its turn, after the
    // session steps.
    if (!quit) {
        add(
            "find the Quit item", [this] { failure_ = "no menu item quits"; }, [] { return false; }, kMenuLimit);
        return;
    }
    GtkWidget* menu = submenu(quelora);
    add(
        "open " + label(quelora) + " to quit", [this, quelora = quelora] { openWithAlt(quelora); },
        [menu] { return mapped(menu); }, kMenuLimit);
    // done never answers true, so this step can only end with the program. If the main loop still
    // runs after 10 s, the check fails.
    add(
        "quit through " + label(quelora) + " > " + label(quit),
        [menu, quit = quit] { gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), GTK_WIDGET(quit), TRUE); },
        [] { return false; }, kWindowLimit);
}

} // namespace zkfrontend
