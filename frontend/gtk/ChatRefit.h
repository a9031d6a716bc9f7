#pragma once
// The chat's lines whose sender was cut to the room of its first row
// (ChatRoom), cut again when that room changes: narrowed, a name gives up
// what no longer fits so that its tag or number stays on the row its name
// starts on; widened, it shows again what now fits. Only a line whose whole
// sender is wider than the room is measured again, so a resize costs the
// long names kept, not the chat's lines.
//
// Threads: main thread (GTK).

#include <gtk/gtk.h>

#include <deque>
#include <string>

#include "frontend/gtk/ChatLine.h"
#include "frontend/gtk/ChatRoom.h"

namespace zkfrontend {

class ChatRefit {
public:
    // What a tracked line's sender is, before any cut.
    struct Sender {
        std::string shown;
        ChatSender how = ChatSender::Said;
        bool object = false;
    };

    ChatRefit(GtkTextBuffer* buffer, ChatLineTags tags, const ChatRoom& room);
    ~ChatRefit();
    ChatRefit(const ChatRefit&) = delete;
    ChatRefit& operator=(const ChatRefit&) = delete;

    // Follows the view's width (none: nothing is cut again); held weakly.
    void setView(GtkTextView* view);

    // The line just added at buffer line `line`, as `added` (its sender
    // fitted to the room then).
    void track(int line, Sender sender, const ChatLine& added);
    // Before the buffer's first `count` lines are deleted.
    void forgetFirstLines(int count);
    // Cuts every tracked sender to the room the first row has now.
    void refit();

    std::size_t tracked() const { return lines_.size(); }

private:
    struct Line {
        GtkTextMark* start; // the line's start, left gravity
        Sender sender;
        int shownChars; // the sender's part as the buffer holds it now
        bool cut;       // shown shorter than whole
        int wholeWidth; // the whole sender's first row, in pixels
    };
    // The sender part of `sender`'s line, fitted to the room now.
    ChatLine senderPart(const Sender& sender) const;
    // The same uncut; `shownSender`, if given, the sender as fitted.
    static ChatLine wholePart(const Sender& sender, std::string* shownSender);
    void forgetView();
    static void sizeAllocated(GtkWidget* view, GdkRectangle* allocation, gpointer self);
    static gboolean refitWhenIdle(gpointer self);

    GtkTextBuffer* buffer_; // one reference of its own
    ChatLineTags tags_;
    const ChatRoom& room_;
    GtkTextView* view_ = nullptr; // a weak pointer
    gulong allocated_ = 0;
    guint idle_ = 0;
    int roomFitted_ = 0;
    std::deque<Line> lines_;
};

} // namespace zkfrontend
