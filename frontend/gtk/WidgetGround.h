#pragma once
// The colour a widget's text stands on, as its style gives it: a ground
// GTK leaves see-through is taken over what shows through it (the
// window's ground, and white under a see-through window).
//
// Threads: main thread (GTK).

#include <gtk/gtk.h>

namespace zkfrontend {

// Under a window whose ground GTK leaves see-through: white.
inline constexpr GdkRGBA kUnderAll{1.0, 1.0, 1.0, 1.0};

// `top` (with its alpha) laid over the opaque `under`.
GdkRGBA laidOver(const GdkRGBA& top, const GdkRGBA& under);
// The widget's own ground in its style's normal state, laid over `under`.
GdkRGBA styleGround(GtkWidget* widget, const GdkRGBA& under);
// The ground of the window that holds `widget` (kUnderAll when none).
GdkRGBA windowGround(GtkWidget* widget);
// The widget's ground laid over its window's.
GdkRGBA widgetGround(GtkWidget* widget);

} // namespace zkfrontend
