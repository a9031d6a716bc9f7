#pragma once

#include <gtk/gtk.h>

namespace zkfrontend {

// Every way text leaves the chat view carries its selection without the
// invisible controls that hold the chat's links, so that a copied link is its
// address alone: the clipboard (Ctrl+C, the context menu), the primary
// selection (a middle click elsewhere) and a drag. The view keeps the buffer
// it has now.
void attachChatCopy(GtkTextView* chat);

} // namespace zkfrontend
