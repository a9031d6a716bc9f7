#pragma once

#include <gtk/gtk.h>

namespace zkfrontend {

// The chat view's two columns: a line's sender name at the left margin and
// its text at the tab stop after it (a later one after a wider name). Every
// part of a line the view wraps starts at the text column, whatever the
// line holds (a hanging indent), so that nothing but the start of a line,
// where its sender's name is, ever stands at the margin. A padding of one
// character's width stands left of every line, so that nothing of a line
// draws outside the view. The columns follow the view's font. Main thread.
void attachChatLayout(GtkTextView* chat);

// The text column's distance from the margin (the padding's inner edge),
// in pixels, for the view's font.
int chatTextColumn(GtkTextView* chat);

} // namespace zkfrontend
