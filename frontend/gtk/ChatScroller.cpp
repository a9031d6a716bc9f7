#include "frontend/gtk/ChatScroller.h"

namespace zkfrontend {

ChatScroller::ChatScroller(GtkTextBuffer* buffer) : buffer_(GTK_TEXT_BUFFER(g_object_ref(buffer)))
{
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer_, &end);
    // Right gravity: text inserted at the mark goes before it, so it stays
    // at the end.
    end_ = gtk_text_buffer_create_mark(buffer_, nullptr, &end, FALSE);
}

ChatScroller::~ChatScroller()
{
    forgetView();
    gtk_text_buffer_delete_mark(buffer_, end_);
    g_object_unref(buffer_);
}

void ChatScroller::setView(GtkTextView* view)
{
    forgetView();
    view_ = view;
    if (view_)
        g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void ChatScroller::forgetView()
{
    if (view_)
        g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    view_ = nullptr;
}

void ChatScroller::showEnd()
{
    // A view given another buffer since has no place for this mark.
    if (!view_ || gtk_text_view_get_buffer(view_) != buffer_)
        return;
    // Not a pixel position: the view may not have measured the new line
    // yet, and keeps the scroll until it has.
    gtk_text_view_scroll_mark_onscreen(view_, end_);
}

} // namespace zkfrontend
