#pragma once
// The fonts this front end shows other users' names in, as it draws them,
// for the judge of what names look like (zk::NameDrawing): the chat's
// font (GTK's, which the lists and the request windows share) with the
// screen's resolution and font options, and the labels over avatars.
// Installed once at start-up; a later change of GTK's font setting is not
// followed (the judge keeps the fonts of the start).
//
// Threads: main thread (GTK).

#include <gtk/gtk.h>

#include <vector>

#include "foundation/names/NameDrawing.h"

class ConfigFile;

namespace zkfrontend {

// The chat's font as `chat` draws a line (after the line's start mark),
// the same font as the lists draw a name alone (as wide as the narrower of
// `userList` and `friendList` shows one whole, if given), then the labels'
// font.
std::vector<zk::NameFont> nameFonts(GtkWidget* chat, const ConfigFile& preferences, GtkTreeView* userList = nullptr,
                                    GtkTreeView* friendList = nullptr);

// Makes the judge of those fonts the client's (zk::setNameDrawing).
void installNameDrawing(GtkWidget* chat, const ConfigFile& preferences, GtkTreeView* userList = nullptr,
                        GtkTreeView* friendList = nullptr);

} // namespace zkfrontend
