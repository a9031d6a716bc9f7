#include "frontend/gtk/NameFonts.h"

#include <pango/pangocairo.h>

#include <memory>

#include "foundation/ConfigFile.h"
#include "foundation/Log.h"
#include "frontend/gtk/BadgeStyle.h"
#include "frontend/gtk/ChatLayout.h"
#include "frontend/gtk/ChatLine.h"
#include "frontend/gtk/SessionLists.h"
#include "objects/labels/TextObject.h"

namespace zkfrontend {
namespace {

// GTK's resolution when the screen sets none.
constexpr double kDefaultDpi = 96.0;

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

} // namespace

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
    std::vector<zk::NameFont> fonts = nameFonts(chat, preferences, userList, friendList);
    LOG_INFO("Names: judged in %s and %s", fonts.front().description.c_str(), fonts.back().description.c_str());
    zk::setNameDrawing(std::make_shared<const zk::NameDrawing>(std::move(fonts)));
}

} // namespace zkfrontend
