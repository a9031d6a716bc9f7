#include "frontend/gtk/ChatCopy.h"

#include <string>
#include <string_view>

#include "frontend/gtk/ChatLine.h"

namespace zkfrontend {
namespace {

// Chat text as it is copied: without the invisible controls that hold its
// links (kChatLinkOpen, kChatLinkClose), whole or in part, so that a copied
// link is its address alone, nor the mark that starts every line
// (kChatLineStart). The chat holds no other bidirectional controls, and
// its badges are tags over plain text (ChatLine), so a copy reads as the
// line shows ("alice (#12)").
std::string chatTextAsCopied(std::string text)
{
    for (const std::string_view controls : {kChatLinkOpen, kChatLinkClose, kChatLineStart}) {
        for (const char* at = controls.data(); at < controls.data() + controls.size(); at = g_utf8_next_char(at)) {
            const std::string_view control(at, static_cast<std::size_t>(g_utf8_next_char(at) - at));
            for (std::size_t found = text.find(control); found != std::string::npos; found = text.find(control, found))
                text.erase(found, control.size());
        }
    }
    return text;
}

// The selection as copied, or nothing when there is none.
std::string selectionAsCopied(GtkTextView* chat)
{
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(chat);
    GtkTextIter start;
    GtkTextIter end;
    if (!gtk_text_buffer_get_selection_bounds(buffer, &start, &end))
        return {};
    gchar* selected = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string copied = chatTextAsCopied(selected ? selected : "");
    g_free(selected);
    return copied;
}

void setText(GtkSelectionData* data, const std::string& text)
{
    gtk_selection_data_set_text(data, text.c_str(), static_cast<gint>(text.size()));
}

void copyToClipboard(GtkTextView* chat, gpointer)
{
    // The view's own copy would take the controls along.
    g_signal_stop_emission_by_name(chat, "copy-clipboard");
    if (!gtk_text_buffer_get_has_selection(gtk_text_view_get_buffer(chat)))
        return;
    const std::string copied = selectionAsCopied(chat);
    gtk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(chat), GDK_SELECTION_CLIPBOARD), copied.c_str(),
                           static_cast<gint>(copied.size()));
}

// The primary selection: the view answers for it itself, in place of its
// buffer, while there is a selection, the way the buffer would.
GtkClipboard* primaryOf(GtkWidget* chat)
{
    return gtk_widget_get_clipboard(chat, GDK_SELECTION_PRIMARY);
}

void answerPrimary(GtkClipboard*, GtkSelectionData* data, guint, gpointer chat)
{
    setText(data, selectionAsCopied(GTK_TEXT_VIEW(chat)));
}

void followSelection(GtkTextBuffer* buffer, GtkTextIter*, GtkTextMark* mark, gpointer view)
{
    if (mark != gtk_text_buffer_get_insert(buffer) && mark != gtk_text_buffer_get_selection_bound(buffer))
        return;
    GtkWidget* chat = GTK_WIDGET(view);
    if (!gtk_widget_get_realized(chat))
        return;
    GtkClipboard* primary = primaryOf(chat);
    const bool owned = gtk_clipboard_get_owner(primary) == G_OBJECT(chat);
    if (!gtk_text_buffer_get_has_selection(buffer)) {
        if (owned)
            gtk_clipboard_clear(primary);
        return;
    }
    if (owned)
        return;
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_clipboard_set_with_owner(primary, targets, static_cast<guint>(count), answerPrimary, nullptr, G_OBJECT(chat));
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
}

// The view hands its buffer the primary selection as it is realized and
// takes it back as it is unrealized; in between the view answers instead.
void takePrimaryFromBuffer(GtkWidget* chat, gpointer)
{
    gtk_text_buffer_remove_selection_clipboard(gtk_text_view_get_buffer(GTK_TEXT_VIEW(chat)), primaryOf(chat));
}

void givePrimaryBackToBuffer(GtkWidget* chat, gpointer)
{
    gtk_text_buffer_add_selection_clipboard(gtk_text_view_get_buffer(GTK_TEXT_VIEW(chat)), primaryOf(chat));
}

// A drag carries text the view's own handler has just set; it is replaced.
void dragText(GtkWidget* chat, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer)
{
    if (info == static_cast<guint>(GTK_TEXT_BUFFER_TARGET_INFO_TEXT))
        setText(data, selectionAsCopied(GTK_TEXT_VIEW(chat)));
}

} // namespace

void attachChatCopy(GtkTextView* chat)
{
    GtkWidget* widget = GTK_WIDGET(chat);
    g_signal_connect(chat, "copy-clipboard", G_CALLBACK(copyToClipboard), nullptr);
    // "realize" runs the view's own handler first (which hands the buffer the
    // primary selection); "unrealize" runs it last (which takes it back).
    g_signal_connect_after(chat, "realize", G_CALLBACK(takePrimaryFromBuffer), nullptr);
    g_signal_connect(chat, "unrealize", G_CALLBACK(givePrimaryBackToBuffer), nullptr);
    if (gtk_widget_get_realized(widget))
        takePrimaryFromBuffer(widget, nullptr);
    g_signal_connect_object(gtk_text_view_get_buffer(chat), "mark-set", G_CALLBACK(followSelection), chat,
                            G_CONNECT_AFTER);
    g_signal_connect_after(chat, "drag-data-get", G_CALLBACK(dragText), nullptr);
}

} // namespace zkfrontend
