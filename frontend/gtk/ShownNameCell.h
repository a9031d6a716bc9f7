#pragma once
// A list cell that draws a shown name (foundation/names/Badges.h) in the
// room its row gives it when it is drawn: cut in its middle as every shown
// name is (zk::cutShown, so a badge is whole or gone whole into the cut
// mark, never split), its badges boxed (zk::badgedText). Pango's own
// ellipsis, which knows no badges, is left only the sizing of the column:
// what the cell draws fits.
//
// Threads: main thread (GTK).

#include <gtk/gtk.h>

#include <string_view>

namespace zkfrontend {

// A new cell (a GtkCellRendererText that ellipsizes in its middle), floating.
GtkCellRenderer* shownNameCellNew();

// The shown name the cell draws next (from a column's data function).
void setShownNameCell(GtkCellRenderer* cell, std::string_view shown);

// Any text cell showing a shown text as it is, its badges boxed.
void setShownCell(GtkCellRenderer* cell, std::string_view shown);

} // namespace zkfrontend
