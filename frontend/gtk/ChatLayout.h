#pragma once

#include <gtk/gtk.h>

#include <string_view>

namespace zkfrontend {

// The chat view's two columns: a line's sender name at the left margin and
// its text at the tab stop after it (a later one after a wider name). Every
// part of a line the view wraps starts at the text column, whatever the
// line holds (a hanging indent), so that nothing but the start of a line,
// where its sender's name is, ever stands at the margin. A padding of one
// character's width stands left of every line, so that nothing of a line
// draws outside the view. The view is never narrower than a sender's
// first row at its narrowest (a character, the cut mark and the widest
// badge the client writes after a name: ChatRoom), so that a tag or a
// number always stands on the row its name starts on. The columns and
// that width follow the view's font. Main thread.
void attachChatLayout(GtkTextView* chat);

// The text column's distance from the margin (the padding's inner edge),
// in pixels, for the view's font.
int chatTextColumn(GtkTextView* chat);

// How wide a line's first row is up to its text as the view lays it out:
// the mark that starts it, the shown sender (ChatLine.h), its colon and
// the tab to the text column (which wraps with what stands before it), in
// pixels.
int chatSenderWidth(GtkTextView* chat, std::string_view sender);

} // namespace zkfrontend
