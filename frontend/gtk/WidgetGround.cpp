/*
 * Works out the opaque colour behind a widget by reading background colours from GTK styles and
 * blending them from the bottom up: white, then the window, then the widget. It also converts
 * between GTK's 0 to 1 channels and 8-bit ones.
 */
#include "frontend/gtk/WidgetGround.h"

#include <algorithm>
#include <cmath>

namespace zkfrontend {
namespace {

constexpr double kFullChannel = 255.0;

} // namespace

zk::ScreenColour screenColourOf(const GdkRGBA& rgba)
{
    const auto channel = [](double value) {
        // Clamped first, as a value outside 0 to 1 would wrap in 8 bits. 0.5 gives 127.5, which
        // rounds to 128.
        return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * kFullChannel));
    };
    return {channel(rgba.red), channel(rgba.green), channel(rgba.blue)};
}

GdkRGBA rgbaOf(zk::ScreenColour colour)
{
    return {colour.red / kFullChannel, colour.green / kFullChannel, colour.blue / kFullChannel, 1.0};
}

GdkRGBA laidOver(const GdkRGBA& top, const GdkRGBA& under)
{
    // Black with alpha 0.25 over white gives 0 * 0.25 + 1 * 0.75 = 0.75 in each channel.
    const auto mix = [&](double a, double b) { return a * top.alpha + b * (1.0 - top.alpha); };
    return {mix(top.red, under.red), mix(top.green, under.green), mix(top.blue, under.blue), 1.0};
}

GdkRGBA styleGround(GtkWidget* widget, GtkStateFlags state, const GdkRGBA& under)
{
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    GdkRGBA* ground = nullptr;
    // GTK hands out a copy of the colour, which is freed below once it has been blended.
    gtk_style_context_get(style, state, GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &ground, nullptr);
    const GdkRGBA opaque = ground ? laidOver(*ground, under) : under;
    if (ground)
        gdk_rgba_free(ground);
    return opaque;
}

GdkRGBA windowGround(GtkWidget* widget)
{
    // For a widget that is in no window this returns its topmost ancestor, hence the GTK_IS_WINDOW
    // test.
    GtkWidget* window = gtk_widget_get_toplevel(widget);
    return GTK_IS_WINDOW(window) ? styleGround(window, GTK_STATE_FLAG_NORMAL, kUnderAll) : kUnderAll;
}

GdkRGBA shownGround(GtkWidget* widget)
{
    GtkWidget* window = gtk_widget_get_toplevel(widget);
    const GdkRGBA under = GTK_IS_WINDOW(window) ? styleGround(window, gtk_widget_get_state_flags(window), kUnderAll)
                                                : kUnderAll;
    return styleGround(widget, gtk_widget_get_state_flags(widget), under);
}

} // namespace zkfrontend
