#include "frontend/gtk/AccessibleCellNames.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <string>

namespace zkfrontend {
namespace {

using NameFunction = const gchar* (*)(AtkObject*);
using UpdateFunction = void (*)(GtkCellAccessible*, gboolean);

// GTK's own, called first.
NameFunction gtkName = nullptr;
UpdateFunction gtkUpdate = nullptr;

// Where a cell keeps the name it last read as: ATK hands out names that
// their object owns.
GQuark partsNameKey()
{
    static const GQuark key = g_quark_from_static_string("quelora-cell-parts-name");
    return key;
}

std::string readParts(AtkObject* cell)
{
    std::string name;
    const gint parts = atk_object_get_n_accessible_children(cell);
    for (gint i = 0; i < parts; ++i) {
        AtkObject* part = atk_object_ref_accessible_child(cell, i);
        if (!part)
            continue;
        const gchar* text = atk_object_get_name(part);
        if (text && *text) {
            if (!name.empty())
                name += ' ';
            name += text;
        }
        g_object_unref(part);
    }
    return name;
}

// The name the cell reads as now, kept with it; true when it changed.
bool keepPartsName(AtkObject* cell)
{
    const std::string name = readParts(cell);
    const auto* kept = static_cast<const gchar*>(g_object_get_qdata(G_OBJECT(cell), partsNameKey()));
    if (kept && name == kept)
        return false;
    g_object_set_qdata_full(G_OBJECT(cell), partsNameKey(), g_strdup(name.c_str()), g_free);
    return kept != nullptr;
}

const gchar* cellName(AtkObject* cell)
{
    if (gtkName) {
        const gchar* own = gtkName(cell);
        if (own && *own)
            return own;
    }
    keepPartsName(cell);
    return static_cast<const gchar*>(g_object_get_qdata(G_OBJECT(cell), partsNameKey()));
}

void updateCell(GtkCellAccessible* cell, gboolean emitSignal)
{
    if (gtkUpdate)
        gtkUpdate(cell, emitSignal);
    // Only a name already read can have changed for a reader.
    if (emitSignal && keepPartsName(ATK_OBJECT(cell)) && !ATK_OBJECT(cell)->name)
        g_object_notify(G_OBJECT(cell), "accessible-name");
}

} // namespace

void installAccessibleCellNames()
{
    // The class lives as long as the process.
    gpointer klass = g_type_class_ref(GTK_TYPE_CONTAINER_CELL_ACCESSIBLE);
    AtkObjectClass* objects = ATK_OBJECT_CLASS(klass);
    if (objects->get_name == cellName)
        return;
    gtkName = objects->get_name;
    objects->get_name = cellName;
    GtkCellAccessibleClass* cells = GTK_CELL_ACCESSIBLE_CLASS(klass);
    gtkUpdate = cells->update_cache;
    cells->update_cache = updateCell;
}

} // namespace zkfrontend
