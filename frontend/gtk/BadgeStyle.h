#pragma once
// How this front end draws a shown text (foundation/names/Badges.h) outside the
// chat: its plain text, with every badge (a user's number, a mark, a cut
// name's mark) in a box of its own colours that no character of the text
// can draw (zk::badgedText). The lists, the request windows and the menu
// that names a user all draw through here; the chat's tags take the same
// colours (ChatLine.h).
//
// Threads: main thread (GTK).

#include <gtk/gtk.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace zkfrontend {

// The badges' colours as GTK takes them.
GdkRGBA badgeBackground();
GdkRGBA badgeForeground();

// A label showing a shown text.
void setShownLabel(GtkLabel* label, std::string_view shown);

// A list column that shows the shown names of the model's string column
// `column`: the name shortened in its middle where the row is too narrow
// (ShownNameCell: no badge split), its trailing badge whole beside it, kNumberMargin pixels clear of the
// row's end on its right (where a list ends at a pane's edge or under an
// overlay scroll bar) and on its left, beside the name's own padding. The
// column takes the list's width.
inline constexpr int kNumberMargin = 5;
void addShownNameColumn(GtkTreeView* list, const char* title, int column);

// The widest name such a column of `list` draws whole (without its
// number) at the least width the list is given (its own or its scrolled
// window's asked width, a scroll bar beside it, and the list's columns of
// fixed width beside it), in pixels; 0 when nothing bounds the list's width.
int shownNameRoom(GtkTreeView* list);
// The least of those of the lists given (null ones left out); 0 when
// nothing bounds any.
int shownNameRoom(std::initializer_list<GtkTreeView*> lists);

} // namespace zkfrontend
