/*
 * Opens a window with three coordinate fields and moves the avatar to what they hold. Opening
 * loads the interface file, checks that each needed widget is there, fills the fields from the
 * current world and gives the controller to the window. The buttons then call teleport or cancel,
 * and both end by destroying the window and with it the controller.
 */
#include "frontend/gtk/SmallWindows/TeleportCoordinatesWindow.h"

#include <string>

#include "frontend/gtk/SmallWindows/UiWindow.h"
#include "world/World.h"

namespace zkfrontend {

TeleportCoordinatesWindow* TeleportCoordinatesWindow::open(GtkWindow* parent, Actions actions)
{
    const auto ui = UiFile::load("teleport_coordinates.ui");
    if (!ui)
        return nullptr;
    auto controller = std::make_unique<TeleportCoordinatesWindow>(Key{}, std::move(actions));
    TeleportCoordinatesWindow& c = *controller;
    c.window_ = GTK_WINDOW(ui->widget("teleport_window"));
    c.x_ = GTK_ENTRY(ui->widget("x"));
    c.y_ = GTK_ENTRY(ui->widget("y"));
    c.z_ = GTK_ENTRY(ui->widget("z"));
    GtkWidget* teleportButton = ui->widget("teleport");
    GtkWidget* cancelButton = ui->widget("cancel");
    if (!c.window_ || !c.x_ || !c.y_ || !c.z_ || !teleportButton || !cancelButton) {
        // A toplevel window outlives its builder, so it is destroyed by hand when the controller
        // will not be adopted.
        if (c.window_)
            gtk_widget_destroy(GTK_WIDGET(c.window_));
        return nullptr;
    }
    if (World* world = c.actions_.world ? c.actions_.world() : nullptr) {
        const glm::dvec3 eye = world->eyePosition();
        gtk_entry_set_text(c.x_, formatFixed3(eye.x).c_str());
        // The eye's height less kAvatarHeight gives the feet: an eye at 1.675 shows as 1.500.
        gtk_entry_set_text(c.y_, formatFixed3(eye.y - kAvatarHeight).c_str());
        gtk_entry_set_text(c.z_, formatFixed3(eye.z).c_str());
    }
    TeleportCoordinatesWindow& kept = adoptByWindow(std::move(controller));
    g_signal_connect_swapped(teleportButton, "clicked",
                             G_CALLBACK(+[](TeleportCoordinatesWindow* self) { self->teleport(); }), &kept);
    g_signal_connect_swapped(cancelButton, "clicked",
                             G_CALLBACK(+[](TeleportCoordinatesWindow* self) { self->cancel(); }), &kept);
    if (parent)
        gtk_window_set_transient_for(kept.window_, parent);
    gtk_window_present(kept.window_);
    return &kept;
}

glm::dvec3 TeleportCoordinatesWindow::typed() const
{
    return {fieldNumber(gtk_entry_get_text(x_)), fieldNumber(gtk_entry_get_text(y_)),
            fieldNumber(gtk_entry_get_text(z_))};
}

// Tells a blank field from a typed 0, since fieldNumber reads both as 0. Text that is not a
// number, such as "abc", still counts as a given height.
bool TeleportCoordinatesWindow::heightLeftEmpty() const
{
    const std::string height = gtk_entry_get_text(y_);
    return height.find_first_not_of(" \t\r\n") == std::string::npos;
}

void TeleportCoordinatesWindow::teleport()
{
    const glm::dvec3 feet = typed();
    World* world = actions_.world ? actions_.world() : nullptr;
    if (world) {
        // The history takes the current place, so it must be called before the warp changes it.
        if (actions_.addHistory)
            actions_.addHistory();
        // A typed height of 1.5 is passed as 1.7; the sum is made in double before narrowing to
        // float. A blank height passes 0.2 marked Missing.
        world->warpAvatar(
            glm::vec3(static_cast<float>(feet.x), static_cast<float>(feet.y + kDropHeight), static_cast<float>(feet.z)),
            heightLeftEmpty() ? zk::Altitude::Missing : zk::Altitude::Given);
    }
    // Nothing may touch the members after this call.
    gtk_widget_destroy(GTK_WIDGET(window_)); // this controller goes with the window
}

void TeleportCoordinatesWindow::cancel()
{
    gtk_widget_destroy(GTK_WIDGET(window_));
}

} // namespace zkfrontend
