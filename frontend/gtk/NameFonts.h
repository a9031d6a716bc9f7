#pragma once
// The places this front end shows other users' names in, as it draws them,
// for the judge of what names look like (zk::NameDrawing): the chat's line
// on its sender band, a list's row and its selected row, a request
// window's label (GTK's font, with the screen's resolution and font
// options, and the colours of the widgets' styles), and the labels over
// avatars; each of GTK's in the theme's light and dark variant
// (gtk-application-prefer-dark-theme), whichever the desktop asks for.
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

// The places, in that order, each in the light variant and then the dark:
// the chat's line on its band, the lists' rows as `userList` draws them
// (the chat's colours when none is given), the selected rows, the
// window's label, then the labels over avatars.
std::vector<zk::NamePlace> namePlaces(GtkWidget* chat, const ConfigFile& preferences, GtkTreeView* userList = nullptr,
                                      GtkTreeView* friendList = nullptr);

// Makes the judge of those places the client's (zk::setNameDrawing).
void installNameDrawing(GtkWidget* chat, const ConfigFile& preferences, GtkTreeView* userList = nullptr,
                        GtkTreeView* friendList = nullptr);

} // namespace zkfrontend
