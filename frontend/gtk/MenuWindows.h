#pragma once
// Connects the preferences window, the account window, teleporting to
// typed coordinates and the Debug submenu's actions to the main window's
// menu actions ("win.preferences", "win.edit-account",
// "win.teleport-coordinates" and the "win.debug-..." items it adds to the
// Debug submenu).
//
// Threads: main thread only.

#include <functional>
#include <memory>
#include <optional>

#include "foundation/ConfigFile.h"
#include "frontend/gtk/DebugActions.h"
#include "frontend/gtk/SmallWindows/AccountInfoWindow.h"
#include "world/GuiBridge.h"

class Universe;

namespace zkfrontend {

class GraphicsView;
class MainWindow;

class MenuWindows {
public:
    struct Session {
        std::function<Universe*()> universe; // may answer null
        std::function<GraphicsView*()> view; // may answer null
    };

    // The Debug submenu's items, in menu order: action name and label.
    struct DebugItem {
        const char* action;
        const char* label;
    };
    static constexpr DebugItem kDebugItems[] = {
        {"debug-map-view", "Map View..."},
        {"debug-web-overlay", "Web Overlay URL..."},
        {"debug-world-settings", "Load World Settings..."},
        {"debug-script-editor", "Script Editor"},
    };

    MenuWindows(MainWindow& main, ConfigFile& preferences, Session session);
    ~MenuWindows() { *self_ = nullptr; }
    MenuWindows(const MenuWindows&) = delete;
    MenuWindows& operator=(const MenuWindows&) = delete;

    // The universe's answer to the account window's request.
    void userAttributesArrived(const zk::UserAttributes& attributes) { accounts_.attributesArrived(attributes); }

    DebugActions& debugActions() { return debug_; }
    AccountWindows& accountWindows() { return accounts_; }

private:
    Universe* universe() const;
    World* world() const;
    // The preferences window has written the preferences.
    void preferencesChanged();
    void requestOwnAttributes();
    // The logged-in user's id (the one the universe gave at login).
    std::optional<int> ownUserId() const;

    MainWindow& main_;
    ConfigFile& preferences_;
    Session session_;
    DebugActions debug_;
    AccountWindows accounts_;
    std::shared_ptr<MenuWindows*> self_ = std::make_shared<MenuWindows*>(this);
};

} // namespace zkfrontend
