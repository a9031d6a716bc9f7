/*
 * Asks for a world name and passes it to a callback once the window has closed. The OK button and
 * Enter in the field lead to the same ok(), while Cancel only destroys the window. As the window
 * owns the controller, destroying it ends the object whose method is still running, which decides
 * the order of steps in ok().
 */
#include "frontend/gtk/SmallWindows/EnterWorldWindow.h"

#include "frontend/gtk/SmallWindows/UiWindow.h"

namespace zkfrontend {

EnterWorldWindow* EnterWorldWindow::open(GtkWindow* parent, Accepted accepted)
{
    const auto ui = UiFile::load("enter_world.ui");
    if (!ui)
        return nullptr;
    auto controller = std::make_unique<EnterWorldWindow>(Key{}, std::move(accepted));
    controller->window_ = GTK_WINDOW(ui->widget("enter_world_window"));
    controller->world_ = GTK_ENTRY(ui->widget("world"));
    GtkWidget* okButton = ui->widget("ok");
    GtkWidget* cancelButton = ui->widget("cancel");
    // All four widgets are needed; with one missing, the window that was loaded is destroyed and
    // the caller gets null.
    if (!controller->window_ || !controller->world_ || !okButton || !cancelButton) {
        if (controller->window_)
            gtk_widget_destroy(GTK_WIDGET(controller->window_));
        return nullptr;
    }
    EnterWorldWindow& kept = adoptByWindow(std::move(controller));
    // The handlers get the controller's address as plain data, so they are connected after the
    // window has taken ownership and keeps it alive.
    g_signal_connect_swapped(okButton, "clicked", G_CALLBACK(+[](EnterWorldWindow* self) { self->ok(); }), &kept);
    g_signal_connect_swapped(kept.world_, "activate", G_CALLBACK(+[](EnterWorldWindow* self) { self->ok(); }), &kept);
    g_signal_connect_swapped(cancelButton, "clicked", G_CALLBACK(+[](EnterWorldWindow* self) { self->cancel(); }),
                             &kept);
    if (parent)
        gtk_window_set_transient_for(kept.window_, parent);
    gtk_window_present(kept.window_);
    return &kept;
}

void EnterWorldWindow::ok()
{
    // Name and callback are copied to locals because the destroy below takes the entry and
    // accepted_ with it. After that line no member may be touched. The name is passed on
    // unchecked, so it can be empty.
    const std::string name = world();
    const Accepted accepted = accepted_;
    gtk_widget_destroy(GTK_WIDGET(window_)); // this controller goes with the window
    if (accepted)
        accepted(name);
}

void EnterWorldWindow::cancel()
{
    gtk_widget_destroy(GTK_WIDGET(window_));
}

} // namespace zkfrontend
