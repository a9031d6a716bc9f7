#include "frontend/gtk/AccessibleMenuClicks.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <cstddef>

namespace zkfrontend {
namespace {

using ClickFunction = gboolean (*)(AtkAction*, gint);

// The menu items' only action.
constexpr gint kClick = 0;

// GTK's own click of a menu item's accessible.
ClickFunction gtkClick = nullptr;

gboolean click(AtkAction* action, gint index)
{
    GtkWidget* item = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
    if (index != kClick || !GTK_IS_MENU_ITEM(item) || gtk_widget_get_mapped(item))
        return gtkClick(action, index);
    // A closed menu's item opens no submenu (its menu is opened first) and
    // does nothing while greyed or hidden, as in the open menu.
    if (gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) || !gtk_widget_is_sensitive(item) ||
        !gtk_widget_get_visible(item))
        return FALSE;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return TRUE;
}

} // namespace

void installAccessibleMenuClicks()
{
    // Each class keeps its own copy of the action interface, taken from its
    // parent's when it is made: all three are made first, then each copy
    // that still holds GTK's click is changed.
    const GType types[] = {GTK_TYPE_MENU_ITEM_ACCESSIBLE, GTK_TYPE_CHECK_MENU_ITEM_ACCESSIBLE,
                           GTK_TYPE_RADIO_MENU_ITEM_ACCESSIBLE};
    gpointer classes[G_N_ELEMENTS(types)] = {};
    for (std::size_t i = 0; i < G_N_ELEMENTS(types); ++i)
        classes[i] = g_type_class_ref(types[i]); // kept: the classes live as long as the process
    for (gpointer klass : classes) {
        auto* actions = static_cast<AtkActionIface*>(g_type_interface_peek(klass, ATK_TYPE_ACTION));
        if (!actions || actions->do_action == click)
            continue;
        if (!gtkClick)
            gtkClick = actions->do_action;
        if (actions->do_action == gtkClick)
            actions->do_action = click;
    }
}

} // namespace zkfrontend
