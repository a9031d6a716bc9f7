#pragma once
// A widget drawn once into an image, as it shows. A change of size (a new
// chat line, a new row) is laid out in the frame clock's layout phase, on a
// timer the main loop does not count as pending until it is due: under load
// a test that waited only for the loop to go idle could draw the layout from
// before the change. The widget's window makes its pending resize first.
// GTK main thread only.

#include <gtk/gtk.h>

#include "tests/frontend/gtk/PixelDifference.h"

namespace zktest {

class WidgetPicture {
public:
    // Draws `widget` at its allocated size, once its top-level window has
    // laid out what waits to be.
    explicit WidgetPicture(GtkWidget* widget)
    {
        GtkWidget* top = gtk_widget_get_toplevel(widget);
        if (GTK_IS_CONTAINER(top))
            gtk_container_check_resize(GTK_CONTAINER(top));
        width_ = gtk_widget_get_allocated_width(widget);
        height_ = gtk_widget_get_allocated_height(widget);
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
        cairo_t* cr = cairo_create(surface_);
        gtk_widget_draw(widget, cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface_);
    }
    ~WidgetPicture() { cairo_surface_destroy(surface_); }
    WidgetPicture(const WidgetPicture&) = delete;
    WidgetPicture& operator=(const WidgetPicture&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    cairo_surface_t* surface() const { return surface_; }
    // Blue, green, red and a byte unused, as Cairo keeps RGB24.
    const unsigned char* pixel(int x, int y) const
    {
        return cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_) + x * 4;
    }
    // The pixels of `rows` rows from `top` that differ from those of as
    // many rows from `otherTop`, across the width.
    long differing(int top, int otherTop, int rows) const
    {
        return differingPixels([&](int x, int y) { return pixel(x, top + y); },
                               [&](int x, int y) { return pixel(x, otherTop + y); }, width_, rows, 3);
    }

private:
    int width_ = 0;
    int height_ = 0;
    cairo_surface_t* surface_ = nullptr;
};

} // namespace zktest
