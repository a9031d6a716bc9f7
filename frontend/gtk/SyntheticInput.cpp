/*
 * Builds GDK events by hand and feeds them to GTK's own dispatcher, so that widgets react as they
 * do to a real keyboard and mouse. Each function fills in an event with its window and input
 * device and passes it to deliver(), which handles it before returning and frees it. The target
 * must be realized, since the event needs its GdkWindow.
 */
#include "frontend/gtk/SyntheticInput.h"

namespace zkfrontend::synthetic {
namespace {

GdkDevice* keyboard(GtkWidget* widget)
{
    return gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
}

// Hands an event to GTK as if the window system had sent it, then frees it.
void deliver(GdkEvent* event)
{
    gtk_main_do_event(event);
    gdk_event_free(event);
}

} // namespace

void focusWindow(GtkWindow* window)
{
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    // gdk_event_free() drops a reference on the event's window, so the event needs one of its own.
    // The other events here take theirs for the same reason.
    event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = TRUE;
    gdk_event_set_device(event, keyboard(GTK_WIDGET(window)));
    deliver(event);
}

void sendKey(GtkWindow* window, guint keyval, GdkEventType type, guint state)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 code = 0;
    // The first key of the keymap that gives `keyval` is used. If the layout has none, the code
    // stays 0 and the event still carries the keyval.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0)
        code = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    event->key.state = state;
    gdk_event_set_device(event, keyboard(GTK_WIDGET(window)));
    deliver(event);
}

void pressKey(GtkWindow* window, guint keyval, guint state)
{
    // The press may close the window (Control+Q, Escape): held until the
    // release is known to have somewhere to go.
    g_object_ref(window);
    sendKey(window, keyval, GDK_KEY_PRESS, state);
    if (gtk_widget_get_realized(GTK_WIDGET(window)))
        sendKey(window, keyval, GDK_KEY_RELEASE, state);
    g_object_unref(window);
}

void typeText(GtkWindow* window, const std::string& text)
{
    // Steps by UTF-8 character, not by byte: "é" is two bytes but one key press. `text` must be
    // valid UTF-8. Capitals go out as their own keyval, with no Shift in the state.
    for (const gchar* c = text.c_str(); *c; c = g_utf8_next_char(c))
        pressKey(window, gdk_unicode_to_keyval(g_utf8_get_char(c)));
}

void click(GtkWidget* widget, double x, double y, guint button, guint state)
{
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    // Both events go to the same point with the same `state`, and each takes its own reference on
    // `window`.
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.button = button;
        event->button.state = state;
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
        deliver(event);
    }
}

} // namespace zkfrontend::synthetic
