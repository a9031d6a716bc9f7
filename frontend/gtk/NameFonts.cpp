#include "frontend/gtk/NameFonts.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "foundation/ConfigFile.h"
#include "foundation/Log.h"
#include "foundation/names/BadgeColours.h"
#include "frontend/gtk/BadgeStyle.h"
#include "frontend/gtk/ChatLayout.h"
#include "frontend/gtk/ChatLine.h"
#include "frontend/gtk/SessionLists.h"
#include "frontend/gtk/WidgetGround.h"
#include "objects/labels/TextObject.h"

namespace zkfrontend {
namespace {

// GTK's resolution when the screen sets none.
constexpr double kDefaultDpi = 96.0;
// The setting a desktop turns for dark themes.
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

zk::NameFont::Antialias antialiasOf(cairo_antialias_t antialias)
{
    switch (antialias) {
    case CAIRO_ANTIALIAS_NONE:
        return zk::NameFont::Antialias::Off;
    case CAIRO_ANTIALIAS_DEFAULT:
        return zk::NameFont::Antialias::Default;
    default:
        // Grey or subpixel: the judge's grey pictures are close enough.
        return zk::NameFont::Antialias::Grey;
    }
}

zk::NameFont::Hinting hintingOf(cairo_hint_style_t style)
{
    switch (style) {
    case CAIRO_HINT_STYLE_NONE:
        return zk::NameFont::Hinting::Off;
    case CAIRO_HINT_STYLE_SLIGHT:
        return zk::NameFont::Hinting::Slight;
    case CAIRO_HINT_STYLE_MEDIUM:
        return zk::NameFont::Hinting::Medium;
    case CAIRO_HINT_STYLE_FULL:
        return zk::NameFont::Hinting::Full;
    default:
        return zk::NameFont::Hinting::Default;
    }
}

zk::NameFont::HintMetrics hintMetricsOf(cairo_hint_metrics_t metrics)
{
    switch (metrics) {
    case CAIRO_HINT_METRICS_OFF:
        return zk::NameFont::HintMetrics::Off;
    case CAIRO_HINT_METRICS_ON:
        return zk::NameFont::HintMetrics::On;
    default:
        return zk::NameFont::HintMetrics::Default;
    }
}

// The font the widget's text is laid out in, with its context's resolution
// and font options (the screen's, as GTK set them).
zk::NameFont widgetFont(GtkWidget* widget)
{
    PangoContext* context = gtk_widget_get_pango_context(widget);
    zk::NameFont font;
    const std::unique_ptr<char, decltype(&g_free)> description(
        pango_font_description_to_string(pango_context_get_font_description(context)), &g_free);
    font.description = description ? description.get() : "Sans";
    const double dpi = pango_cairo_context_get_resolution(context);
    font.dpi = dpi > 0 ? dpi : kDefaultDpi;
    if (const cairo_font_options_t* options = pango_cairo_context_get_font_options(context)) {
        font.antialias = antialiasOf(cairo_font_options_get_antialias(options));
        font.hinting = hintingOf(cairo_font_options_get_hint_style(options));
        font.hintMetrics = hintMetricsOf(cairo_font_options_get_hint_metrics(options));
    }
    return font;
}

// The text's and the ground's colours of the widget's style in a state.
// A ground GTK leaves see-through is taken over `under` (what shows
// through it: the window's ground).
zk::NameColours nameColoursOf(GtkWidget* widget, GtkStateFlags state, const GdkRGBA& under)
{
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    gtk_style_context_save(style);
    gtk_style_context_set_state(style, state);
    GdkRGBA text{};
    gtk_style_context_get_color(style, state, &text);
    GdkRGBA* ground = nullptr;
    gtk_style_context_get(style, state, GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &ground, nullptr);
    const GdkRGBA groundColour = ground ? laidOver(*ground, under) : under;
    if (ground)
        gdk_rgba_free(ground);
    gtk_style_context_restore(style);
    return {screenColourOf(laidOver(text, groundColour)), screenColourOf(groundColour)};
}

// The places of GTK's widgets in the theme's variant now in force.
void addThemePlaces(std::vector<zk::NamePlace>& places, const char* variant, GtkWidget* chat, GtkWidget* list,
                    const zk::NameFont& line, const zk::NameFont& alone)
{
    GtkWidget* window = gtk_widget_get_toplevel(chat);
    const GdkRGBA windowColour = windowGround(window);
    const zk::NameColours view = nameColoursOf(chat, GTK_STATE_FLAG_NORMAL, windowColour);
    // The chat draws a sender's name on its band, laid over the view's
    // ground, in the view's text colour.
    const zk::NameColours band{view.text, screenColourOf(laidOver(kChatSenderBand, rgbaOf(view.ground)))};
    const auto named = [&](const char* what) { return std::string(what) + ", " + variant; };
    // The chat alone shows the client's own senders.
    places.push_back({named("chat line"), line, band, true});
    places.push_back({named("list row"), alone, nameColoursOf(list, GTK_STATE_FLAG_NORMAL, windowColour), false});
    places.push_back({named("selected row"), alone, nameColoursOf(list, GTK_STATE_FLAG_SELECTED, windowColour), false});
    places.push_back({named("window label"), alone, nameColoursOf(window, GTK_STATE_FLAG_NORMAL, kUnderAll), false});
}

} // namespace

std::vector<zk::NamePlace> namePlaces(GtkWidget* chat, const ConfigFile& preferences, GtkTreeView* userList,
                                      GtkTreeView* friendList)
{
    const std::vector<zk::NameFont> fonts = nameFonts(chat, preferences, userList, friendList);
    GtkWidget* list = userList ? GTK_WIDGET(userList) : chat;
    std::vector<zk::NamePlace> places;
    // Each variant as GTK styles it: the setting turned, the styles read,
    // and turned back.
    GtkSettings* settings = gtk_widget_get_settings(chat);
    gboolean dark = FALSE;
    g_object_get(settings, kPreferDark, &dark, nullptr);
    for (const gboolean variant : {gboolean{FALSE}, gboolean{TRUE}}) {
        if (variant != dark)
            g_object_set(settings, kPreferDark, variant, nullptr);
        addThemePlaces(places, variant ? "dark" : "light", chat, list, fonts[0], fonts[1]);
        if (variant != dark)
            g_object_set(settings, kPreferDark, dark, nullptr);
    }
    places.push_back({"label over an avatar", fonts[2], zkobjects::TextObject::labelColours(), false});
    return places;
}

std::vector<zk::NameFont> nameFonts(GtkWidget* chat, const ConfigFile& preferences, GtkTreeView* userList,
                                    GtkTreeView* friendList)
{
    // The chat draws each sender's name after its line's start mark and
    // before the line's text, a list row or a request window the name
    // alone, in the same font.
    zk::NameFont line = widgetFont(chat);
    zk::NameFont alone = line;
    alone.maxWidth = shownNameRoom({userList, friendList});
    line.before = kChatLineStart;
    // As GtkGui writes a sender's name before the text of his line.
    line.after = ":\t";
    if (GTK_IS_TEXT_VIEW(chat))
        line.tabStop = chatTextColumn(GTK_TEXT_VIEW(chat));
    return {line, alone, zkobjects::TextObject::labelFont(preferences)};
}

void installNameDrawing(GtkWidget* chat, const ConfigFile& preferences, GtkTreeView* userList, GtkTreeView* friendList)
{
    std::vector<zk::NamePlace> places = namePlaces(chat, preferences, userList, friendList);
    LOG_INFO("Names: judged in %s and %s, in %zu places", places.front().font.description.c_str(),
             places.back().font.description.c_str(), places.size());
    // A theme other than the one the badges' colour was chosen against may
    // draw a place in it, where a badge would not stand out as one.
    for (const zk::NamePlace& place : places) {
        if (!zk::standsApartFromBadges(place.colours.text) || !zk::standsApartFromBadges(place.colours.ground))
            LOG_WARNING("Names: the badges' box is near the colours of the %s", place.what.c_str());
    }
    zk::setNameDrawing(std::make_shared<const zk::NameDrawing>(std::move(places)));
}

} // namespace zkfrontend
