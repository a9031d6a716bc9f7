/*
 * Reads three camera numbers from text fields and hands them on only if they make a usable view.
 * ok() parses the fields, checks them and then either shows the error and leaves the window open
 * for another try, or closes the window and calls back. The check is static and needs no window,
 * so it can be used on numbers from elsewhere too.
 */
#include "frontend/gtk/SmallWindows/MapCameraWindow.h"

#include <cmath>

#include "frontend/gtk/SmallWindows/UiWindow.h"

namespace zkfrontend {

MapCameraWindow* MapCameraWindow::open(GtkWindow* parent, Accepted accepted)
{
    const auto ui = UiFile::load("map_camera.ui");
    if (!ui)
        return nullptr;
    auto controller = std::make_unique<MapCameraWindow>(Key{}, std::move(accepted));
    controller->window_ = GTK_WINDOW(ui->widget("map_camera_window"));
    controller->extent_ = GTK_ENTRY(ui->widget("extent"));
    controller->zNear_ = GTK_ENTRY(ui->widget("z_near"));
    controller->zFar_ = GTK_ENTRY(ui->widget("z_far"));
    controller->error_ = GTK_LABEL(ui->widget("error"));
    GtkWidget* okButton = ui->widget("ok");
    GtkWidget* cancelButton = ui->widget("cancel");
    // The error label is required like the fields, since ok() writes to it without a null check.
    if (!controller->window_ || !controller->extent_ || !controller->zNear_ || !controller->zFar_ ||
        !controller->error_ || !okButton || !cancelButton) {
        if (controller->window_)
            gtk_widget_destroy(GTK_WIDGET(controller->window_));
        return nullptr;
    }
    MapCameraWindow& kept = adoptByWindow(std::move(controller));
    g_signal_connect_swapped(okButton, "clicked", G_CALLBACK(+[](MapCameraWindow* self) { self->ok(); }), &kept);
    g_signal_connect_swapped(cancelButton, "clicked", G_CALLBACK(+[](MapCameraWindow* self) { self->cancel(); }),
                             &kept);
    if (parent)
        gtk_window_set_transient_for(kept.window_, parent);
    gtk_window_present(kept.window_);
    return &kept;
}

// Parses anew on each call and keeps nothing. A field without a number counts as 0, so an empty
// extent is refused by valid(), while an empty near plane is accepted as 0 when the far plane lies
// above it.
MapCameraWindow::Parameters MapCameraWindow::parameters() const
{
    return {fieldNumber(gtk_entry_get_text(extent_)), fieldNumber(gtk_entry_get_text(zNear_)),
            fieldNumber(gtk_entry_get_text(zFar_))};
}

// Checks the numbers both as double and as float, since narrowing can spoil a good pair. Planes at
// 1.0 and 1.00000001 differ as doubles but are both 1.0 as floats, so they are refused; 1e39 is
// finite as a double but infinite as a float. A NaN fails too, as its comparisons are false.
bool MapCameraWindow::valid(const Parameters& p)
{
    // The projection divides by the extent and by the planes' distance.
    return p.extent > 0.0 && p.zFar > p.zNear && std::isfinite(static_cast<float>(p.extent)) &&
           std::isfinite(static_cast<float>(p.zNear)) && std::isfinite(static_cast<float>(p.zFar)) &&
           static_cast<float>(p.zFar) > static_cast<float>(p.zNear);
}

void MapCameraWindow::ok()
{
    const Parameters p = parameters();
    if (!valid(p)) {
        gtk_label_set_text(error_, "The extent must be above 0 and the far plane beyond the near plane.");
        gtk_widget_show(GTK_WIDGET(error_));
        return;
    }
    // Copied out because the destroy ends this controller; `p` is already a local and survives as
    // well.
    const Accepted accepted = accepted_;
    gtk_widget_destroy(GTK_WIDGET(window_)); // this controller goes with the window
    if (accepted)
        accepted(p);
}

void MapCameraWindow::cancel()
{
    gtk_widget_destroy(GTK_WIDGET(window_));
}

} // namespace zkfrontend
