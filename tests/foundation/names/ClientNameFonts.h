#pragma once
// The fonts the client shows names in, as its front end draws them with no
// desktop settings (Xvfb): the chat's line (GTK's default font after the
// line's left-to-right mark), a list row (the same font, the name alone),
// and the labels over avatars ("Arial" at the default label size, 12
// points drawn at 16 pixels, without hinted metrics, antialiased or not).
// For the tests, fuzz targets and benchmarks that judge names as the
// client does; clientNamePlaces() adds each place's colours, in the light
// and the dark theme (GTK's Adwaita, as the front end reads them from its
// widgets: tests/frontend/gtk/NamePlacesTest.cpp prints them). Which
// fonts "Sans" and "Arial" are is fontconfig's: the tests' DejaVu, or the
// desktop set (Noto, with colour emoji) under QUELORA_DESKTOP_FONTS_CONF.

#include "foundation/names/NameDrawing.h"

#include <pango/pangocairo.h>

#include <string>
#include <vector>

namespace nametest {

// What the chat draws before a sender's name and after it.
inline constexpr const char* kChatLineStart = "\u200E";
inline constexpr const char* kChatSenderEnd = ":\t";

inline constexpr const char* kChatFont = "Sans 10";

// The chat's text column, as the chat view sets its tab stop: twelve
// characters of its font's approximate width (frontend/gtk/ChatLayout.cpp).
inline int chatTabStop()
{
    constexpr int kNameColumnCharacters = 12;
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    pango_cairo_context_set_resolution(context, 96.0);
    PangoFontDescription* description = pango_font_description_from_string(kChatFont);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, description, nullptr);
    const int column = PANGO_PIXELS_CEIL(kNameColumnCharacters *
                                         pango_font_metrics_get_approximate_char_width(metrics));
    pango_font_metrics_unref(metrics);
    pango_font_description_free(description);
    g_object_unref(context);
    g_object_unref(map);
    return column;
}

inline zk::NameFont chatFont(const char* before = "", const char* after = "")
{
    zk::NameFont font;
    font.description = kChatFont;
    font.before = before;
    font.after = after;
    if (*after)
        font.tabStop = chatTabStop();
    return font;
}

inline zk::NameFont labelFont(bool antialias)
{
    zk::NameFont font;
    font.description = "Arial 16px";
    font.antialias = antialias ? zk::NameFont::Antialias::Grey : zk::NameFont::Antialias::Off;
    font.hintMetrics = zk::NameFont::HintMetrics::Off;
    return font;
}

// In the order the front end installs them (frontend/gtk/NameFonts.cpp).
inline std::vector<zk::NameFont> clientNameFonts()
{
    return {chatFont(kChatLineStart, kChatSenderEnd), chatFont(), labelFont(false), labelFont(true)};
}

// The colours of the places GTK draws names in, in one theme.
struct ThemeColours {
    const char* name;
    zk::NameColours chatLine; // on the sender band
    zk::NameColours listRow;
    zk::NameColours selectedRow;
    zk::NameColours windowLabel;
};

inline constexpr ThemeColours kLightTheme{"light",
                                          {{0, 0, 0}, {197, 206, 224}},
                                          {{0, 0, 0}, {255, 255, 255}},
                                          {{255, 255, 255}, {53, 132, 228}},
                                          {{46, 52, 54}, {246, 245, 244}}};
inline constexpr ThemeColours kDarkTheme{"dark",
                                         {{255, 255, 255}, {60, 69, 87}},
                                         {{255, 255, 255}, {45, 45, 45}},
                                         {{255, 255, 255}, {21, 83, 158}},
                                         {{238, 238, 236}, {53, 53, 53}}};
// A label's white text and the black of its shadow.
inline constexpr zk::NameColours kLabelColours{{255, 255, 255}, {0, 0, 0}};

// The places of one theme, in the front end's order.
inline void addThemePlaces(std::vector<zk::NamePlace>& places, const ThemeColours& theme)
{
    const std::string variant = std::string(", ") + theme.name;
    places.push_back({"chat line" + variant, chatFont(kChatLineStart, kChatSenderEnd), theme.chatLine, true});
    places.push_back({"list row" + variant, chatFont(), theme.listRow, false});
    places.push_back({"selected row" + variant, chatFont(), theme.selectedRow, false});
    places.push_back({"window label" + variant, chatFont(), theme.windowLabel, false});
}

// Every place the client shows names in, in the light and the dark theme,
// and the labels drawn sharp and grey: the fonts of clientNameFonts().
inline std::vector<zk::NamePlace> clientNamePlaces()
{
    std::vector<zk::NamePlace> places;
    addThemePlaces(places, kLightTheme);
    addThemePlaces(places, kDarkTheme);
    places.push_back({"label", labelFont(false), kLabelColours, false});
    places.push_back({"label, antialiased", labelFont(true), kLabelColours, false});
    return places;
}

// The places of one theme alone (and the labels).
inline std::vector<zk::NamePlace> themeNamePlaces(const ThemeColours& theme)
{
    std::vector<zk::NamePlace> places;
    addThemePlaces(places, theme);
    places.push_back({"label", labelFont(false), kLabelColours, false});
    places.push_back({"label, antialiased", labelFont(true), kLabelColours, false});
    return places;
}

} // namespace nametest
