/*
 * Measures how many pixels a chat line's first row has in the current view and cuts a sender to
 * them, judging each candidate by the width chatSenderWidth lays out.
 */
#include "frontend/gtk/ChatRoom.h"

#include "foundation/names/ChatSenders.h"
#include "frontend/gtk/ChatLayout.h"

#include <algorithm>

namespace zkfrontend {

ChatRoom::~ChatRoom()
{
    forgetView();
}

void ChatRoom::setView(GtkTextView* view)
{
    // Otherwise the old view's end would still null view_, though it points to the new one.
    forgetView();
    view_ = view;
    if (view_)
        g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void ChatRoom::forgetView()
{
    if (view_)
        g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    view_ = nullptr;
}

int ChatRoom::firstRow() const
{
    // Here 0 means the width is not known yet, and fitted then returns the sender uncut.
    if (!view_ || !gtk_widget_get_realized(GTK_WIDGET(view_)))
        return 0;
    GdkRectangle visible{};
    gtk_text_view_get_visible_rect(view_, &visible);
    // The view lays its text out in its text window inside its margins
    // and its style's padding; a line's first row is not indented
    // (ChatLayout.h).
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(view_));
    GtkBorder padding{};
    gtk_style_context_get_padding(style, gtk_style_context_get_state(style), &padding);
    // A visible width of 400 with margins of 8 and 0 and a padding of 2 on either side leaves 388.
    return std::max(0, visible.width - gtk_text_view_get_left_margin(view_) - gtk_text_view_get_right_margin(view_) -
                           padding.left - padding.right);
}

std::string ChatRoom::fitted(std::string_view sender) const
{
    const int room = firstRow();
    if (room <= 0)
        return std::string(sender);
    return zk::fitChatSender(sender,
                             [this, room](const std::string& shown) { return chatSenderWidth(view_, shown) <= room; });
}

} // namespace zkfrontend
