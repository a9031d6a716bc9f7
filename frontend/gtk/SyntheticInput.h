#pragma once
// Keyboard and mouse events made in the program and delivered as the window
// system delivers its own (through gtk_main_do_event, to the window, which
// hands keys to its focus widget): for the start-up check and the tests that
// drive the real windows.
//
// Threads: main thread only.

#include <string>

#include <gtk/gtk.h>

namespace zkfrontend::synthetic {

// Gives a window the keyboard focus as the window system would.
void focusWindow(GtkWindow* window);

// One key event (GDK_KEY_PRESS or GDK_KEY_RELEASE) in a window, with the
// modifiers in `state` held.
void sendKey(GtkWindow* window, guint keyval, GdkEventType type, guint state = 0);

// A key pressed and released.
void pressKey(GtkWindow* window, guint keyval, guint state = 0);

// Each character of `text` pressed and released in turn.
void typeText(GtkWindow* window, const std::string& text);

// A click (press and release) at a point of a realised widget's own window,
// in its coordinates (device pixels divided by the scale factor); button 1
// is the left, 3 the right; with the modifiers given.
void click(GtkWidget* widget, double x, double y, guint button = 1, guint state = 0);

} // namespace zkfrontend::synthetic
