#pragma once
// The start-up check (`quelora --startup-check`): drives the real program
// through what a first session does and ends it. It logs in with what the
// login window shows, waits for the start world, opens every item of the
// menu bar in turn (the Quelora menu with Alt held, so that its Debug
// submenu shows, and every submenu) and closes each window an item opens,
// walks a few steps, says a chat line, selects an object with a right click
// on the view and quits through the Quit item.
//
// Every step waits for the state it means (menu mapped, window shown, world
// entered, avatar moved), each under its own time limit. A step that fails
// prints "startup check: FAILED: <step>: <why>" on standard error and ends
// the program with status 1; a greyed menu item is reported and passed over.
//
// Threads: main thread only.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace zkfrontend {

class ClientApp;

class StartupCheck {
public:
    // Ends the program with a status (the quit of main()).
    using End = std::function<void(int status)>;

    StartupCheck(ClientApp& app, End end);
    ~StartupCheck();
    StartupCheck(const StartupCheck&) = delete;
    StartupCheck& operator=(const StartupCheck&) = delete;

    // Starts driving once the main loop runs (the login window is up).
    void start();

private:
    // One step: `act` runs once, then `done` is asked on every tick until
    // it answers true or the step's time is up.
    struct Step {
        std::string name;
        std::function<void()> act;
        std::function<bool()> done;
        int limitMilliseconds;
    };

    void add(std::string name, std::function<void()> act, std::function<bool()> done, int limitMilliseconds);
    void addLoginSteps();
    void addMenuSteps();
    void addMenuItemSteps(GtkMenuItem* top, GtkMenuItem* middle, GtkMenuItem* leaf);
    void addSessionSteps();
    void addQuitSteps();
    bool tick();
    void fail(const std::string& why);
    // Closes the windows that were not up before the menus were walked;
    // true when none is left. An error alert among them fails the step.
    bool closeNewWindows();
    // A new close step: no window asked to close yet.
    void forgetClosed();
    // A menu bar item and the item of its menu with the given action
    // ("win.quit"), or nulls.
    struct MenuPath {
        GtkMenuItem* top = nullptr;
        GtkMenuItem* item = nullptr;
    };
    MenuPath findItem(const std::string& action) const;
    // Opens a menu of the menu bar as the keyboard does: Alt and its mnemonic.
    void openWithAlt(GtkMenuItem* top);
    std::string label(GtkMenuItem* item) const;
    GtkMenuShell* menuBar() const;

    ClientApp& app_;
    End end_;
    std::vector<Step> steps_;
    std::vector<Step> pending_; // added while a step acts
    std::size_t current_ = 0;
    bool acted_ = false;
    gint64 deadline_ = 0;
    guint timer_ = 0;
    bool finished_ = false;
    std::set<GtkWindow*> baseline_; // the windows up before the menus
    std::string failure_;           // why the current step cannot pass
    std::set<GtkWindow*> closing_;  // windows this close step asked to close
    int closed_ = 0;                // how many
};

} // namespace zkfrontend
