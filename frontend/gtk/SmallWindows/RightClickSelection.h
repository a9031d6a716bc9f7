#pragma once
// A right click on a list selects the row under the pointer as the only
// selected row (or clears the selection when it lands below the rows)
// before the list's context menu opens, so that a menu that acts on the
// selected row acts on the clicked one.
//
// Threads: main thread only.

#include <gtk/gtk.h>

namespace zkfrontend {

// Watches the view's button presses; handlers connected later (the menu)
// still run.
void selectRowOnRightClick(GtkTreeView* view);

// What a right click at (x, y) of the view's row area does.
void selectRowAt(GtkTreeView* view, double x, double y);

} // namespace zkfrontend
