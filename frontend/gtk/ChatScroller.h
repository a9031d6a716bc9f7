#pragma once
// Keeps the chat's newest line in sight: after a line is added, the chat
// view scrolls the end of its text into view. The end is a mark of the
// buffer that text added at the end goes before, and the view scrolls to
// it once it has laid the new line out (GTK keeps a scroll to a mark until
// the lines around it are measured), so the scroll lands where the line
// really is, however it wraps and whatever its fonts.
//
// Threads: main thread only.

#include <gtk/gtk.h>

namespace zkfrontend {

class ChatScroller {
public:
    // Keeps a reference to the buffer while it lives.
    explicit ChatScroller(GtkTextBuffer* buffer);
    ~ChatScroller();
    ChatScroller(const ChatScroller&) = delete;
    ChatScroller& operator=(const ChatScroller&) = delete;

    // The view that shows the buffer (null: none). Not owned: forgotten
    // when it is destroyed.
    void setView(GtkTextView* view);
    // A line was added: the view shows the end of the text once it is laid
    // out.
    void showEnd();

private:
    void forgetView();

    GtkTextBuffer* buffer_;       // one reference
    GtkTextMark* end_;            // owned by the buffer
    GtkTextView* view_ = nullptr; // a weak pointer
};

} // namespace zkfrontend
