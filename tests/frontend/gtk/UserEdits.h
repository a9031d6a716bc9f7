#pragma once
// A user's edits in GTK widgets as the window tests make them: a table
// cell through its renderer's "edited" signal, a text view's whole text;
// and a text buffer's whole text, as the user reads it. GTK main thread only.

#include <gtk/gtk.h>

#include <string>

namespace zktest {

// The first cell renderer of the table's column.
inline GtkCellRenderer* cellOf(GtkTreeView* table, int column)
{
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(gtk_tree_view_get_column(table, column)));
    auto* cell = GTK_CELL_RENDERER(cells->data);
    g_list_free(cells);
    return cell;
}

inline void editCell(GtkTreeView* table, int row, int column, const char* text)
{
    g_signal_emit_by_name(cellOf(table, column), "edited", std::to_string(row).c_str(), text);
}

inline void typeInto(GtkTextView* view, const char* text)
{
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(view), text, -1);
}

inline std::string bufferText(GtkTextBuffer* buffer)
{
    GtkTextIter begin;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &begin, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &begin, &end, FALSE);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

} // namespace zktest
