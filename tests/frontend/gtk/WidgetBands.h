#pragma once
// Where a chat view's line and a list's row stand in a picture of the
// window that holds them: their rows of pixels, for tests that draw a
// window once and compare its lines or rows. GTK main thread only.

#include <gtk/gtk.h>

namespace zktest {

struct Band {
    int top = 0; // in the window `in`
    int height = 0;
};

// The buffer's line `line` as `view` lays it out, in `in`'s coordinates.
inline Band lineBand(GtkTextView* view, int line, GtkWidget* in)
{
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_line(gtk_text_view_get_buffer(view), &at, line);
    int y = 0;
    int height = 0;
    gtk_text_view_get_line_yrange(view, &at, &y, &height);
    int x = 0;
    gtk_text_view_buffer_to_window_coords(view, GTK_TEXT_WINDOW_WIDGET, 0, y, &x, &y);
    gtk_widget_translate_coordinates(GTK_WIDGET(view), in, x, y, &x, &y);
    return {y, height};
}

// The list's row `row` (its first column's background), in `in`'s
// coordinates.
inline Band rowBand(GtkTreeView* list, int row, GtkWidget* in)
{
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    GdkRectangle area;
    gtk_tree_view_get_background_area(list, path, gtk_tree_view_get_column(list, 0), &area);
    gtk_tree_path_free(path);
    int x = 0;
    int y = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(list, area.x, area.y, &x, &y);
    gtk_widget_translate_coordinates(GTK_WIDGET(list), in, x, y, &x, &y);
    return {y, area.height};
}

} // namespace zktest
