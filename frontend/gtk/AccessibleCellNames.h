#pragma once
// What a screen reader reads of a list's cells.
//
// A cell drawn by several renderers (a shown name and its number beside it,
// an icon beside a text): GTK 3 makes such a cell's accessible a container
// of one accessible per renderer and gives the container no name of its
// own, so that a reader moving along a row hears nothing there. Such a cell
// reads as its parts read, in order, joined by blanks, a part that reads
// nothing left out ("alice (#12)"), and says so when a row shown anew
// changes it; a name set on the cell itself still comes first.
//
// An icon: GTK 3 reads nothing of it, whatever it means. An icon renderer
// told its icons' words (readIconsAs) reads, in each row, the words of the
// icon it draws there ("online"), as a sighted user reads the icon, again
// when the row shows another icon; an icon it was not told reads nothing.
//
// Threads: main thread (GTK).

#include <gtk/gtk.h>

#include <span>

namespace zkfrontend {

// Gives every such cell of the process its name; once is enough, a second
// call changes nothing.
void installAccessibleCellNames();

// The words one icon reads as; `icon` is an icon name, "" for a row that
// draws no icon (where no icon says something too: a friend offline).
struct IconWords {
    const char* icon;
    const char* words;
};

// The words each icon `renderer` draws reads as, kept with the renderer
// (a second call replaces the first).
void readIconsAs(GtkCellRenderer* renderer, std::span<const IconWords> words);

} // namespace zkfrontend
