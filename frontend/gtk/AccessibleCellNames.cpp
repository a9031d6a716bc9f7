#include "frontend/gtk/AccessibleCellNames.h"

#include <gtk/gtk-a11y.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace zkfrontend {
namespace {

using NameFunction = const gchar* (*)(AtkObject*);
using UpdateFunction = void (*)(GtkCellAccessible*, gboolean);

// GTK's own of a kind of cell, called first.
struct GtkFunctions {
    NameFunction name = nullptr;
    UpdateFunction update = nullptr;
};
GtkFunctions gtkContainer;
GtkFunctions gtkIcon;

// An icon renderer's words, by icon name.
using IconWordsTable = std::map<std::string, std::string, std::less<>>;

// Where a cell keeps the name it last read as: ATK hands out names that
// their object owns.
GQuark keptNameKey()
{
    static const GQuark key = g_quark_from_static_string("quelora-cell-name");
    return key;
}

// Where an icon renderer keeps its icons' words.
GQuark iconWordsKey()
{
    static const GQuark key = g_quark_from_static_string("quelora-icon-words");
    return key;
}

const gchar* keptName(AtkObject* cell)
{
    return static_cast<const gchar*>(g_object_get_qdata(G_OBJECT(cell), keptNameKey()));
}

// Keeps `name` as the cell's; true when it changed a name kept before.
bool keepName(AtkObject* cell, const std::string& name)
{
    const gchar* kept = keptName(cell);
    if (kept && name == kept)
        return false;
    g_object_set_qdata_full(G_OBJECT(cell), keptNameKey(), g_strdup(name.c_str()), g_free);
    return kept != nullptr;
}

// A name set on the cell itself, or null.
const gchar* ownName(const GtkFunctions& gtk, AtkObject* cell)
{
    const gchar* own = gtk.name ? gtk.name(cell) : nullptr;
    return own && *own ? own : nullptr;
}

// A reader that read the cell's name hears that it changed.
void sayNameChanged(AtkObject* cell)
{
    if (!cell->name)
        g_object_notify(G_OBJECT(cell), "accessible-name");
}

// --- cells of several renderers ---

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

const gchar* containerName(AtkObject* cell)
{
    if (const gchar* own = ownName(gtkContainer, cell))
        return own;
    keepName(cell, readParts(cell));
    return keptName(cell);
}

void updateContainer(GtkCellAccessible* cell, gboolean emitSignal)
{
    if (gtkContainer.update)
        gtkContainer.update(cell, emitSignal);
    // Only a name already read can have changed for a reader.
    if (emitSignal && keepName(ATK_OBJECT(cell), readParts(ATK_OBJECT(cell))))
        sayNameChanged(ATK_OBJECT(cell));
}

// --- icons ---

// The words of the icon the cell's renderer draws now: the row's, while
// the list updates the cell.
std::string iconWords(GtkCellAccessible* cell)
{
    GtkCellRenderer* renderer = nullptr;
    g_object_get(cell, "renderer", &renderer, nullptr);
    if (!renderer)
        return {};
    std::string words;
    if (const auto* table = static_cast<const IconWordsTable*>(
            g_object_get_qdata(G_OBJECT(renderer), iconWordsKey()))) {
        gchar* icon = nullptr;
        g_object_get(renderer, "icon-name", &icon, nullptr);
        if (const auto found = table->find(std::string_view(icon ? icon : "")); found != table->end())
            words = found->second;
        g_free(icon);
    }
    g_object_unref(renderer);
    return words;
}

// The words kept as the row updated the cell: the renderer itself draws
// every row in turn and holds whichever row it drew last.
const gchar* iconName(AtkObject* cell)
{
    if (const gchar* own = ownName(gtkIcon, cell))
        return own;
    return keptName(cell);
}

void updateIcon(GtkCellAccessible* cell, gboolean emitSignal)
{
    if (gtkIcon.update)
        gtkIcon.update(cell, emitSignal);
    if (keepName(ATK_OBJECT(cell), iconWords(cell)) && emitSignal)
        sayNameChanged(ATK_OBJECT(cell));
}

// Puts `name` and `update` in place of GTK's own of the cells of `type`
// (whose class lives as long as the process), keeping GTK's in `gtk`.
void replaceFunctions(GType type, GtkFunctions& gtk, NameFunction name, UpdateFunction update)
{
    gpointer klass = g_type_class_ref(type);
    AtkObjectClass* objects = ATK_OBJECT_CLASS(klass);
    if (objects->get_name == name)
        return;
    gtk.name = objects->get_name;
    objects->get_name = name;
    GtkCellAccessibleClass* cells = GTK_CELL_ACCESSIBLE_CLASS(klass);
    gtk.update = cells->update_cache;
    cells->update_cache = update;
}

} // namespace

void installAccessibleCellNames()
{
    replaceFunctions(GTK_TYPE_CONTAINER_CELL_ACCESSIBLE, gtkContainer, containerName, updateContainer);
    replaceFunctions(GTK_TYPE_IMAGE_CELL_ACCESSIBLE, gtkIcon, iconName, updateIcon);
}

void readIconsAs(GtkCellRenderer* renderer, std::span<const IconWords> words)
{
    auto* table = new IconWordsTable;
    for (const IconWords& icon : words)
        table->insert_or_assign(icon.icon, icon.words);
    g_object_set_qdata_full(
        G_OBJECT(renderer), iconWordsKey(), table, +[](gpointer data) { delete static_cast<IconWordsTable*>(data); });
}

} // namespace zkfrontend
