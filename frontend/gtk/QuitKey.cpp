#include "frontend/gtk/QuitKey.h"

namespace zkfrontend {

QuitKey::QuitKey(std::function<void()> quit) : quit_(std::move(quit)), group_(gtk_accel_group_new())
{
    closure_ = g_cclosure_new(G_CALLBACK(onKey), this, nullptr);
    gtk_accel_group_connect(group_, kKey, kModifiers, GtkAccelFlags(0), closure_);
    // Windows are made in many places (builder files, dialogs, alerts);
    // every one of them is mapped before it takes a key.
    mapSignal_ = g_signal_lookup("map", GTK_TYPE_WIDGET);
    mapHook_ = g_signal_add_emission_hook(mapSignal_, 0, onMapped, this, nullptr);
}

QuitKey::~QuitKey()
{
    g_signal_remove_emission_hook(mapSignal_, mapHook_);
    // Windows that outlive this keep an empty group.
    gtk_accel_group_disconnect(group_, closure_);
    g_object_unref(group_);
}

bool QuitKey::windowHasKey(GtkWindow* window)
{
    for (GSList* item = gtk_accel_groups_from_object(G_OBJECT(window)); item; item = item->next) {
        guint found = 0;
        gtk_accel_group_query(GTK_ACCEL_GROUP(item->data), kKey, kModifiers, &found);
        if (found > 0)
            return true;
    }
    return false;
}

gboolean QuitKey::onMapped(GSignalInvocationHint*, guint count, const GValue* values, gpointer data)
{
    auto* self = static_cast<QuitKey*>(data);
    auto* mapped = count > 0 ? static_cast<GObject*>(g_value_get_object(&values[0])) : nullptr;
    // Menus, tooltips and other pop-ups take no keys of their own.
    if (!GTK_IS_WINDOW(mapped) || gtk_window_get_window_type(GTK_WINDOW(mapped)) != GTK_WINDOW_TOPLEVEL)
        return TRUE;
    GtkWindow* window = GTK_WINDOW(mapped);
    if (!windowHasKey(window))
        gtk_window_add_accel_group(window, self->group_);
    return TRUE; // stays for the next window
}

gboolean QuitKey::onKey(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data)
{
    static_cast<QuitKey*>(data)->quit_();
    return TRUE;
}

} // namespace zkfrontend
