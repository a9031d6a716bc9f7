#include "frontend/gtk/ChatLayout.h"

#include "foundation/names/BadgeDrawing.h"
#include "foundation/names/Badges.h"
#include "foundation/names/ChatSenders.h"
#include "foundation/names/NameRoom.h"
#include "foundation/names/ShownNames.h"
#include "frontend/gtk/ChatLine.h"

#include <algorithm>
#include <climits>
#include <string>

namespace zkfrontend {
namespace {

// Room for most names and their colon before the text column.
constexpr int kNameColumnCharacters = 12;
// Room left of every line, so that no ink of a line's start (a combining
// mark with nothing before it reaches left of its place) falls outside the
// view: one character's width.
constexpr int kPaddingCharacters = 1;

int characterWidth(GtkTextView* chat)
{
    PangoContext* context = gtk_widget_get_pango_context(GTK_WIDGET(chat));
    PangoFontMetrics* metrics = pango_context_get_metrics(context, pango_context_get_font_description(context),
                                                          nullptr);
    const int width = pango_font_metrics_get_approximate_char_width(metrics);
    pango_font_metrics_unref(metrics);
    return width;
}

// A session number as wide as a busy world's: the session form of a
// person whose user id the world does not give.
constexpr int kWideSession = 99999;

// The width of a sender's first row at its narrowest: its first
// character, the cut mark and the widest badge the client writes after a
// name (ChatRoom cuts the name to hold it): the longest user id, a busy
// world's session, a console line's or an object's tag.
int leastFirstRow(GtkTextView* chat)
{
    int widest = 0;
    for (const std::string& tag : {zk::ShownNames::userNumber(INT_MAX), zk::ShownNames::sessionNumber(kWideSession),
                                   zk::badge(zk::kConsoleTag), zk::badge(kObjectSender)})
        widest = std::max(widest, chatSenderWidth(chat, "W" + zk::badge(zk::kCutMark) + " " + tag));
    return widest;
}

void applyColumns(GtkTextView* chat)
{
    const int column = chatTextColumn(chat);
    PangoTabArray* tabs = pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, column);
    gtk_text_view_set_tabs(chat, tabs);
    pango_tab_array_free(tabs);
    // Each line's first display line at the margin, the others at the tab
    // stop: a negative indent hangs the lines after the first.
    const int padding = PANGO_PIXELS_CEIL(kPaddingCharacters * characterWidth(chat));
    gtk_text_view_set_left_margin(chat, padding);
    gtk_text_view_set_indent(chat, -column);
    // Never so narrow that a sender's tag or number leaves its first row.
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(chat));
    GtkBorder inside{};
    gtk_style_context_get_padding(style, gtk_style_context_get_state(style), &inside);
    const int least = padding + gtk_text_view_get_right_margin(chat) + inside.left + inside.right + leastFirstRow(chat);
    GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(chat));
    if (parent && GTK_IS_SCROLLED_WINDOW(parent))
        gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(parent), least);
    else
        gtk_widget_set_size_request(GTK_WIDGET(chat), least, -1);
}

void styleUpdated(GtkWidget* chat, gpointer)
{
    applyColumns(GTK_TEXT_VIEW(chat));
}

} // namespace

int chatSenderWidth(GtkTextView* chat, std::string_view sender)
{
    const zk::BadgedText drawn = zk::badgedText(std::string(kChatLineStart) + std::string(sender) + ":\t");
    PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(chat), nullptr);
    pango_layout_set_text(layout, drawn.plain.c_str(), static_cast<int>(drawn.plain.size()));
    pango_layout_set_attributes(layout, drawn.attributes.get());
    if (PangoTabArray* tabs = gtk_text_view_get_tabs(chat)) {
        pango_layout_set_tabs(layout, tabs);
        pango_tab_array_free(tabs);
    }
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    g_object_unref(layout);
    return width;
}

int chatTextColumn(GtkTextView* chat)
{
    return PANGO_PIXELS_CEIL(kNameColumnCharacters * characterWidth(chat));
}

void attachChatLayout(GtkTextView* chat)
{
    applyColumns(chat);
    // After the view's own handler, which takes the new font.
    g_signal_connect_after(chat, "style-updated", G_CALLBACK(styleUpdated), nullptr);
}

} // namespace zkfrontend
