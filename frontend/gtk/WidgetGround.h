#pragma once
// The colour a widget's text stands on, as its style gives it: a ground
// GTK leaves see-through is taken over what shows through it (the
// window's ground, and white under a see-through window).
//
// Threads: main thread (GTK).

#include <gtk/gtk.h>

#include "foundation/ScreenColour.h"

namespace zkfrontend {

// Under a window whose ground GTK leaves see-through: white.
inline constexpr GdkRGBA kUnderAll{1.0, 1.0, 1.0, 1.0};

// `top` (with its alpha) laid over the opaque `under`.
GdkRGBA laidOver(const GdkRGBA& top, const GdkRGBA& under);
// The widget's own ground in `state`, laid over `under`.
GdkRGBA styleGround(GtkWidget* widget, GtkStateFlags state, const GdkRGBA& under);
// The ground of the window that holds `widget` in its normal state
// (kUnderAll when none).
GdkRGBA windowGround(GtkWidget* widget);
// The widget's ground as it draws now, laid over its window's as that
// draws now: a window in the background may draw its grounds a shade
// apart.
GdkRGBA shownGround(GtkWidget* widget);

// `rgba` as the screen shows it, 8 bits a channel (its alpha left out).
zk::ScreenColour screenColourOf(const GdkRGBA& rgba);
// `colour` as GTK takes it, opaque.
GdkRGBA rgbaOf(zk::ScreenColour colour);

} // namespace zkfrontend
