#include "frontend/gtk/MenuWindows.h"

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
    : main_(main),
      preferences_(preferences),
      session_(std::move(session)),
      debug_(DebugActions::Context{[this] { return world(); }, [this] { return main_.window(); }}),
      accounts_([this] { requestOwnAttributes(); })
{
    main_.setAction("preferences", [this] {
        PreferencesWindow::open(preferences_, main_.window(), [this] {
            // The view reads its settings again before its next frame.
            if (GraphicsView* view = session_.view ? session_.view() : nullptr)
                view->updateSettings();
        });
    });
    main_.setAction("edit-account", [this] { accounts_.show(main_.window()); });
    main_.setAction("teleport-coordinates", [this] {
        TeleportCoordinatesWindow::open(main_.window(), TeleportCoordinatesWindow::Actions{
                                                            [this] { return world(); },
                                                            [this] {
                                                                if (Universe* u = session_.universe())
                                                                    u->addTeleportHistory();
                                                            }});
    });

    main_.setAction("debug-map-view", [this] { debug_.setMapView(); });
    main_.setAction("debug-web-overlay", [this] { debug_.setWebOverlayUrl(); });
    main_.setAction("debug-world-settings", [this] { debug_.loadWorldSettingsFile(); });
    main_.setAction("debug-script-editor", [this] { ScriptEditorWindow::open(main_.window(), ""); });
    if (GtkMenuShell* menu = main_.debugMenu()) {
        for (const DebugItem& item : kDebugItems) {
            GtkWidget* entry = gtk_menu_item_new_with_label(item.label);
            gtk_actionable_set_action_name(GTK_ACTIONABLE(entry), (std::string("win.") + item.action).c_str());
            gtk_widget_show(entry);
            gtk_menu_shell_append(menu, entry);
        }
    }
}

World* MenuWindows::world() const
{
    Universe* universe = session_.universe ? session_.universe() : nullptr;
    return universe ? universe->world() : nullptr;
}

void MenuWindows::requestOwnAttributes()
{
    Universe* universe = session_.universe ? session_.universe() : nullptr;
    if (!universe || !universe->sdkInstance())
        return;
    universe->lockConnections();
    zk_user_attributes_by_id(universe->sdkInstance(), universe->userId());
    universe->unlockConnections();
}

} // namespace zkfrontend
