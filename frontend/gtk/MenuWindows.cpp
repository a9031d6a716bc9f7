/*
 * Gives the main window's menu actions their handlers and passes the data behind them to the
 * windows they open. The universe and the view are asked for afresh through the session's
 * functions each time, so a handler follows a login or logout instead of keeping an old pointer.
 * The windows get callbacks that first check whether this object still lives. A written preference
 * flows back through preferencesChanged() to the view and the world.
 */
#include "frontend/gtk/MenuWindows.h"

#include <mutex>
#include <string>

#include "frontend/gtk/GraphicsView.h"
#include "frontend/gtk/MainWindow.h"
#include "frontend/gtk/PreferencesWindow.h"
#include "frontend/gtk/SmallWindows/ScriptEditorWindow.h"
#include "frontend/gtk/SmallWindows/TeleportCoordinatesWindow.h"
#include "netsdk/zksdk.h"
#include "world/Universe.h"
#include "world/World.h"

namespace zkfrontend {

MenuWindows::MenuWindows(MainWindow& main, ConfigFile& preferences, Session session)
    : main_(main), preferences_(preferences), session_(std::move(session)),
      debug_(DebugActions::Context{[this] { return world(); }, [this] { return main_.window(); }}),
      accounts_([this] { requestOwnAttributes(); }, [this] { return ownUserId(); })
{
    // The windows may outlive this object; their answers check it still lives.
    std::weak_ptr<MenuWindows*> holder = self_;
    // Answers null in two cases: the shared holder is gone, or the destructor has already put null
    // into it. Callers must test the result before using it.
    auto alive = [holder]() -> MenuWindows* {
        const auto self = holder.lock();
        return self ? *self : nullptr;
    };
    main_.setAction("preferences", [this, alive] {
        PreferencesWindow::open(preferences_, main_.window(), [alive] {
            if (MenuWindows* self = alive())
                self->preferencesChanged();
        });
    });
    main_.setAction("edit-account", [this] { accounts_.show(main_.window()); });
    main_.setAction("teleport-coordinates", [this, alive] {
        TeleportCoordinatesWindow::Actions actions;
        actions.world = [alive]() -> World* {
            MenuWindows* self = alive();
            return self ? self->world() : nullptr;
        };
        actions.addHistory = [alive] {
            if (Universe* u = alive() ? alive()->universe() : nullptr)
                u->addTeleportHistory();
        };
        TeleportCoordinatesWindow::open(main_.window(), std::move(actions));
    });

    main_.setAction("debug-map-view", [this] { debug_.setMapView(); });
    main_.setAction("debug-web-overlay", [this] { debug_.setWebOverlayUrl(); });
    main_.setAction("debug-world-settings", [this] { debug_.loadWorldSettingsFile(); });
    main_.setAction("debug-script-editor", [this] { ScriptEditorWindow::open(main_.window(), ""); });
    // Without a Debug submenu the actions above stay registered and just get no entries. An entry
    // finds its action by the prefixed name, so "debug-map-view" is registered bare but becomes
    // "win.debug-map-view" here.
    if (GtkMenuShell* menu = main_.debugMenu()) {
        for (const DebugItem& item : kDebugItems) {
            GtkWidget* entry = gtk_menu_item_new_with_label(item.label);
            gtk_actionable_set_action_name(GTK_ACTIONABLE(entry), (std::string("win.") + item.action).c_str());
            gtk_widget_show(entry);
            gtk_menu_shell_append(menu, entry);
        }
    }
}

void MenuWindows::preferencesChanged()
{
    GraphicsView* view = session_.view ? session_.view() : nullptr;
    if (view)
        view->updateSettings();
    // The world re-reads sound, volume, view distances and the device's own
    // keys; a new renderer or start world waits for the next start or login.
    if (World* w = world()) {
        // Declared outside the condition so that it lasts through the reload. With a view it holds
        // the render lock until this block ends; without one it owns no mutex and unlocks nothing.
        std::unique_lock<std::recursive_mutex> lock;
        if (view)
            lock = std::unique_lock<std::recursive_mutex>(view->renderLock());
        w->reloadSettings(&preferences_);
    }
}

Universe* MenuWindows::universe() const
{
    return session_.universe ? session_.universe() : nullptr;
}

World* MenuWindows::world() const
{
    Universe* u = universe();
    return u ? u->world() : nullptr;
}

std::optional<int> MenuWindows::ownUserId() const
{
    // No user id is given without an SDK instance, so "not logged in" stays distinct from any
    // number.
    Universe* u = universe();
    if (!u || !u->sdkInstance())
        return std::nullopt;
    return u->userId();
}

void MenuWindows::requestOwnAttributes()
{
    Universe* u = universe();
    if (!u || !u->sdkInstance())
        return;
    // The SDK call is made with the connections locked. It only sends the request; the answer
    // comes later through userAttributesArrived().
    u->lockConnections();
    zk_user_attributes_by_id(u->sdkInstance(), u->userId());
    u->unlockConnections();
}

} // namespace zkfrontend
