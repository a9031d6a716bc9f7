#include "frontend/gtk/BadgeStyle.h"

#include "foundation/names/BadgeDrawing.h"
#include "foundation/names/Badges.h"
#include "frontend/gtk/ShownNameCell.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace zkfrontend {
namespace {

// Left and right of a name in its cell, in pixels.
constexpr int kNamePadding = 2;

struct ColumnRenderers {
    GtkCellRenderer* name;
    GtkCellRenderer* number;
    int column;
};

void showRow(GtkTreeViewColumn*, GtkCellRenderer* renderer, GtkTreeModel* model, GtkTreeIter* iter, gpointer data)
{
    const auto* renderers = static_cast<const ColumnRenderers*>(data);
    gchar* text = nullptr;
    gtk_tree_model_get(model, iter, renderers->column, &text, -1);
    const zk::NameAndNumber parts = zk::nameAndNumber(text ? text : "");
    if (renderer == renderers->name) {
        setShownNameCell(renderer, parts.name);
    } else {
        setShownCell(renderer, parts.number);
        gtk_cell_renderer_set_visible(renderer, !parts.number.empty());
    }
    g_free(text);
}

void freeRenderers(gpointer data)
{
    std::unique_ptr<ColumnRenderers> owned(static_cast<ColumnRenderers*>(data));
}

GdkRGBA gdkColour(const zk::BadgeColour& colour)
{
    return {colour.red, colour.green, colour.blue, colour.alpha};
}

} // namespace

GdkRGBA badgeBackground()
{
    return gdkColour(zk::kBadgeBackground);
}

GdkRGBA badgeForeground()
{
    return gdkColour(zk::kBadgeForeground);
}

void setShownLabel(GtkLabel* label, std::string_view shown)
{
    const zk::BadgedText drawn = zk::badgedText(shown);
    // A stranger's text: never markup.
    gtk_label_set_use_markup(label, FALSE);
    gtk_label_set_text(label, drawn.plain.c_str());
    gtk_label_set_attributes(label, drawn.attributes.get());
}

void addShownNameColumn(GtkTreeView* list, const char* title, int column)
{
    GtkTreeViewColumn* added = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(added, title);
    // The name gives way in its middle (its badges whole); the number keeps its whole width,
    // its padding the room between them and the room right of its box (no
    // spacing besides: the friend list's narrowest row holds the longest
    // number with no pixel to spare).
    GtkCellRenderer* name = shownNameCellNew();
    g_object_set(name, "xpad", kNamePadding, nullptr);
    GtkCellRenderer* number = gtk_cell_renderer_text_new();
    g_object_set(number, "xpad", kNumberMargin, nullptr);
    gtk_tree_view_column_pack_start(added, name, TRUE);
    gtk_tree_view_column_pack_start(added, number, FALSE);
    // The column owns the renderers' note (freed with the name's data function).
    ColumnRenderers* renderers = std::make_unique<ColumnRenderers>(ColumnRenderers{name, number, column}).release();
    gtk_tree_view_column_set_cell_data_func(added, name, showRow, renderers, freeRenderers);
    gtk_tree_view_column_set_cell_data_func(added, number, showRow, renderers, nullptr);
    gtk_tree_view_column_set_expand(added, TRUE);
    gtk_tree_view_append_column(list, added);
}

int shownNameRoom(GtkTreeView* list)
{
    int width = 0;
    gtk_widget_get_size_request(GTK_WIDGET(list), &width, nullptr);
    int scrollBar = 0;
    GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(list));
    if (parent && GTK_IS_SCROLLED_WINDOW(parent)) {
        int paneWidth = 0;
        gtk_widget_get_size_request(parent, &paneWidth, nullptr);
        width = std::max(width, paneWidth);
        // A scroll bar that does not lie over the rows takes its width.
        if (GtkWidget* bar = gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(parent)))
            gtk_widget_get_preferred_width(bar, &scrollBar, nullptr);
    }
    if (width <= 0)
        return 0;
    // The columns of fixed width beside the name's (an icon's).
    int besides = 0;
    for (int i = 0; GtkTreeViewColumn* column = gtk_tree_view_get_column(list, i); ++i) {
        if (gtk_tree_view_column_get_visible(column) &&
            gtk_tree_view_column_get_sizing(column) == GTK_TREE_VIEW_COLUMN_FIXED)
            besides += gtk_tree_view_column_get_fixed_width(column);
    }
    // As the list draws a cell: the separator between columns shared on
    // its two sides, the focus line and its padding, the cell's padding.
    int separator = 0;
    int focusLine = 0;
    int focusPadding = 0;
    gtk_widget_style_get(GTK_WIDGET(list), "horizontal-separator", &separator, "focus-line-width", &focusLine,
                         "focus-padding", &focusPadding, nullptr);
    return std::max(0, width - scrollBar - besides - separator - 2 * (focusLine + focusPadding) - 2 * kNamePadding);
}

int shownNameRoom(std::initializer_list<GtkTreeView*> lists)
{
    int least = 0;
    for (GtkTreeView* list : lists) {
        const int room = list ? shownNameRoom(list) : 0;
        if (room > 0 && (least == 0 || room < least))
            least = room;
    }
    return least;
}

} // namespace zkfrontend
