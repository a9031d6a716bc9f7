#pragma once
// The fonts the client shows names in, as its front end draws them with no
// desktop settings (Xvfb): the chat's line (GTK's default font after the
// line's left-to-right mark), a list row (the same font, the name alone),
// and the labels over avatars ("Arial" at the default label size, 12
// points drawn at 16 pixels, without hinted metrics, antialiased or not).
// For the tests, fuzz targets and benchmarks that judge names as the
// client does.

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

} // namespace nametest
