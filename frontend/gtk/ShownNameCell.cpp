/*
 * Draws list names cut to the width of their row. The data function hands over the whole name,
 * which is kept beside the text cell's own "text" property; each drawing measures the kept name
 * against the room, writes the cut form into the property and lets GTK's text cell paint it. The
 * kept string is therefore the source, and the property holds whichever form was set last.
 */
#include "frontend/gtk/ShownNameCell.h"

#include "foundation/names/BadgeDrawing.h"
#include "foundation/names/NameRoom.h"

#include <string>

namespace {

// The parent has to stay the first field, since the casts between cell and struct rely on a shared
// address.
struct ZkShownNameCell {
    GtkCellRendererText parent;
    // Owned by the cell. It is a pointer because GObject hands out zeroed memory and runs no C++
    // constructors or destructors; init makes the string and finalize deletes it.
    std::string* shown; // what the row holds, before its cut
};
struct ZkShownNameCellClass {
    GtkCellRendererTextClass parent;
};

// NOLINTNEXTLINE: GObject's type boilerplate
G_DEFINE_TYPE(ZkShownNameCell, zk_shown_name_cell, GTK_TYPE_CELL_RENDERER_TEXT)

void renderShownNameCut(GtkCellRenderer* cell, cairo_t* cr, GtkWidget* widget, const GdkRectangle* background,
                        const GdkRectangle* area, GtkCellRendererState flags)
{
    auto* self = reinterpret_cast<ZkShownNameCell*>(cell);
    int xpad = 0;
    gtk_cell_renderer_get_padding(cell, &xpad, nullptr);
    // As the text cell lays its text out: the widget's font, the room
    // inside its padding.
    const int room = (area->width - 2 * xpad) * PANGO_SCALE;
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
    // Measures a candidate with its badge attributes set, because those can change the width as
    // well as the letters do.
    const auto fits = [layout, room](const std::string& shown) {
        const zk::BadgedText drawn = zk::badgedText(shown);
        pango_layout_set_text(layout, drawn.plain.c_str(), static_cast<int>(drawn.plain.size()));
        pango_layout_set_attributes(layout, drawn.attributes.get());
        int width = 0;
        pango_layout_get_size(layout, &width, nullptr);
        return width <= room;
    };
    // Cuts from the kept name and not from the "text" property, which may hold an earlier cut; a
    // row that has become wider thus gets its letters back.
    zkfrontend::setShownCell(cell, zk::cutShown(*self->shown, zk::CutAt::Middle, fits));
    g_object_unref(layout);
    GTK_CELL_RENDERER_CLASS(zk_shown_name_cell_parent_class)->render(cell, cr, widget, background, area, flags);
}

void finalizeShownNameCell(GObject* object)
{
    // The string has to go before the parent's finalize, which ends the object's own memory.
    delete reinterpret_cast<ZkShownNameCell*>(object)->shown;
    G_OBJECT_CLASS(zk_shown_name_cell_parent_class)->finalize(object);
}

void zk_shown_name_cell_class_init(ZkShownNameCellClass* type)
{
    GTK_CELL_RENDERER_CLASS(type)->render = renderShownNameCut;
    G_OBJECT_CLASS(type)->finalize = finalizeShownNameCell;
}

void zk_shown_name_cell_init(ZkShownNameCell* self)
{
    self->shown = new std::string;
}

} // namespace

namespace zkfrontend {

GtkCellRenderer* shownNameCellNew()
{
    GtkCellRenderer* cell = GTK_CELL_RENDERER(g_object_new(zk_shown_name_cell_get_type(), nullptr));
    g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_MIDDLE, nullptr);
    return cell;
}

void setShownCell(GtkCellRenderer* cell, std::string_view shown)
{
    const zk::BadgedText drawn = zk::badgedText(shown);
    // Text and attributes are set together, as the attributes' positions refer to this very plain
    // text.
    g_object_set(cell, "text", drawn.plain.c_str(), "attributes", drawn.attributes.get(), nullptr);
}

void setShownNameCell(GtkCellRenderer* cell, std::string_view shown)
{
    // Works only on a cell from shownNameCellNew, as the cast is unchecked. The name is copied, so
    // the caller's view need not outlive the call.
    reinterpret_cast<ZkShownNameCell*>(cell)->shown->assign(shown);
    // Whole for the column's sizing; cut where it is drawn.
    zkfrontend::setShownCell(cell, shown);
}

} // namespace zkfrontend
