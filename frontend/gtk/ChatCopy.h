#pragma once

#include <gtk/gtk.h>

namespace zkfrontend {

// Every way text leaves the chat view carries its selection without the
// chat's own invisible controls (those that hold its links, the mark that
// starts every line), so that a copied link is its address alone and a line
// what it shows: the clipboard (Ctrl+C, the context menu), the primary
// selection (a middle click elsewhere) and a drag. The view keeps the buffer
// it has now.
void attachChatCopy(GtkTextView* chat);

} // namespace zkfrontend
