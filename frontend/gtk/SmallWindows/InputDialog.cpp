/*
 * Builds a one-question modal window in code and returns at once; the answer comes later through
 * the callback. Modal here means that GTK keeps input from the application's other windows, not
 * that open() waits. Pressing OK or Enter copies the text, destroys the window together with its
 * controller and then calls back, whereas closing the window in another way just drops the
 * callback.
 */
#include "frontend/gtk/SmallWindows/InputDialog.h"

#include "frontend/gtk/SmallWindows/UiWindow.h"

namespace zkfrontend {

InputDialog& InputDialog::open(GtkWindow* parent, const std::string& message, const std::string& defaultText,
                               Answer answer)
{
    // Small enough to make in code: a message, the field and OK.
    auto controller = std::make_unique<InputDialog>(Key{}, std::move(answer));
    controller->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_modal(controller->window_, TRUE);
    gtk_window_set_resizable(controller->window_, FALSE);
    gtk_window_set_type_hint(controller->window_, GDK_WINDOW_TYPE_HINT_DIALOG);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    controller->message_ = GTK_LABEL(gtk_label_new(message.c_str()));
    gtk_widget_set_halign(GTK_WIDGET(controller->message_), GTK_ALIGN_START);
    controller->field_ = GTK_ENTRY(gtk_entry_new());
    gtk_entry_set_text(controller->field_, defaultText.c_str());
    // A size request is a minimum: the field can grow wider with a long message, since the box
    // gives its children the full width.
    gtk_widget_set_size_request(GTK_WIDGET(controller->field_), kFieldWidth, kFieldHeight);
    GtkWidget* okButton = gtk_button_new_with_label("OK");
    gtk_widget_set_halign(okButton, GTK_ALIGN_END);
    // New widgets start with a floating reference which the container takes over, so they are
    // freed with the window. The order of adding is the order from top to bottom.
    gtk_container_add(GTK_CONTAINER(box), GTK_WIDGET(controller->message_));
    gtk_container_add(GTK_CONTAINER(box), GTK_WIDGET(controller->field_));
    gtk_container_add(GTK_CONTAINER(box), okButton);
    gtk_container_add(GTK_CONTAINER(controller->window_), box);

    InputDialog& kept = adoptByWindow(std::move(controller));
    g_signal_connect_swapped(okButton, "clicked", G_CALLBACK(+[](InputDialog* self) { self->ok(); }), &kept);
    g_signal_connect_swapped(kept.field_, "activate", G_CALLBACK(+[](InputDialog* self) { self->ok(); }), &kept);
    if (parent)
        gtk_window_set_transient_for(kept.window_, parent);
    // Widgets made in code start hidden, and presenting the window would not show its children.
    gtk_widget_show_all(GTK_WIDGET(kept.window_));
    gtk_window_present(kept.window_);
    return kept;
}

void InputDialog::ok()
{
    // The entry's text belongs to the entry and the callback to this controller; both are copied,
    // as neither outlives the destroy. Calling back last also lets the callback open another
    // dialog without this one in the way.
    const std::string text = gtk_entry_get_text(field_);
    const Answer answer = answer_;
    gtk_widget_destroy(GTK_WIDGET(window_)); // this controller goes with the window
    if (answer)
        answer(text);
}

} // namespace zkfrontend
