#include "frontend/gtk/ChatLayout.h"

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

void applyColumns(GtkTextView* chat)
{
    const int column = chatTextColumn(chat);
    PangoTabArray* tabs = pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, column);
    gtk_text_view_set_tabs(chat, tabs);
    pango_tab_array_free(tabs);
    // Each line's first display line at the margin, the others at the tab
    // stop: a negative indent hangs the lines after the first.
    gtk_text_view_set_left_margin(chat, PANGO_PIXELS_CEIL(kPaddingCharacters * characterWidth(chat)));
    gtk_text_view_set_indent(chat, -column);
}

void styleUpdated(GtkWidget* chat, gpointer)
{
    applyColumns(GTK_TEXT_VIEW(chat));
}

} // namespace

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
