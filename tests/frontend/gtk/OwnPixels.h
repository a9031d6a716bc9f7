#pragma once
// Test programs share the test display, and every top-level window opens at
// the same place, so another program's window may cover this one's. The
// server draws nothing into a covered part of a window, and reading it back
// returns the pixels of whatever covers it. A window with backing store keeps
// its own pixels (and those of its child windows, such as the graphics
// view's GLX window) however it is covered. GTK main thread only.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

namespace zktest {

// Gives the top-level window of `widget` backing store, realising it first;
// false when the display keeps no window contents.
inline bool keepOwnPixels(GtkWidget* widget)
{
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    gtk_widget_realize(top);
    GdkWindow* window = gtk_widget_get_window(top);
    if (!window || !GDK_IS_X11_WINDOW(window))
        return false;
    Display* display = GDK_WINDOW_XDISPLAY(window);
    if (DoesBackingStore(DefaultScreenOfDisplay(display)) == NotUseful)
        return false;
    XSetWindowAttributes attributes{};
    attributes.backing_store = Always;
    XChangeWindowAttributes(display, GDK_WINDOW_XID(window), CWBackingStore, &attributes);
    XSync(display, False);
    return true;
}

} // namespace zktest
