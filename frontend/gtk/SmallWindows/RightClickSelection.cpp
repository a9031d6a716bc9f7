/*
 * Makes a right click choose its row before other handlers see the click. The handler filters the
 * button presses of the tree view and passes the position to selectRowAt, which replaces the whole
 * selection. It has to be connected before the handler that opens the menu, as GTK runs handlers
 * in the order of connection.
 */
#include "frontend/gtk/SmallWindows/RightClickSelection.h"

namespace zkfrontend {

namespace {
constexpr guint kSecondaryButton = 3;
}

void selectRowAt(GtkTreeView* view, double x, double y)
{
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
    GtkTreePath* path = nullptr;
    // Takes coordinates of the row area, without the column headers. On success the path is newly
    // allocated and has to be freed here.
    if (gtk_tree_view_get_path_at_pos(view, static_cast<int>(x), static_cast<int>(y), &path, nullptr, nullptr,
                                      nullptr) &&
        path) {
        // Selecting a path in a view that allows several rows adds to the selection, so the old
        // rows are cleared before it.
        gtk_tree_selection_unselect_all(selection);
        gtk_tree_selection_select_path(selection, path);
        gtk_tree_path_free(path);
        return;
    }
    gtk_tree_selection_unselect_all(selection);
}

void selectRowOnRightClick(GtkTreeView* view)
{
    g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer) {
                         // Double clicks arrive as event types of their own and are passed over.
                         // The window test leaves out presses on the column headers, whose
                         // coordinates do not count from the row area.
                         if (event->type == GDK_BUTTON_PRESS && event->button == kSecondaryButton &&
                             event->window == gtk_tree_view_get_bin_window(GTK_TREE_VIEW(widget)))
                             selectRowAt(GTK_TREE_VIEW(widget), event->x, event->y);
                         // FALSE lets the event travel on to later handlers and to the tree view's
                         // own.
                         return FALSE;
                     }),
                     nullptr);
}

} // namespace zkfrontend
