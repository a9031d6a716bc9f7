/*
 * Replaces chat senders in the text buffer when the room for them changes. While a view is set,
 * track puts a mark at the line's start and stores the uncut sender. A size allocation that finds
 * a new room queues one idle call, and refit then rewrites just the sender part at a mark. The
 * ChatRoom needs its view set too: without it the first row is 0 and refit changes nothing.
 */
#include "frontend/gtk/ChatRefit.h"

#include "frontend/gtk/ChatLayout.h"
#include "world/FramePacer.h"

#include <string_view>

namespace zkfrontend {

namespace {

// Once the resize is laid out and drawn, ahead of the view's frames: a
// lower priority never runs while the frames keep the main loop busy.
constexpr int kRefitPriority = GDK_PRIORITY_REDRAW + 1;
static_assert(kRefitPriority < zk::FramePacer::kFramePriority, "the cut is made again between frames");

// Whether two lines of one sender show it alike (their texts may differ).
bool sameSender(const ChatLine& a, const ChatLine& b)
{
    return std::string_view(a.text).substr(0, a.sender.end) == std::string_view(b.text).substr(0, b.sender.end);
}

// Buffer positions count characters while spans count bytes: the line's start mark, "Zoé", a colon
// and a tab are 9 bytes but 6 characters.
int charsOf(const std::string& text, std::size_t bytes)
{
    return static_cast<int>(g_utf8_strlen(text.c_str(), static_cast<gssize>(bytes)));
}

} // namespace

ChatRefit::ChatRefit(GtkTextBuffer* buffer, ChatLineTags tags, const ChatRoom& room)
    : buffer_(GTK_TEXT_BUFFER(g_object_ref(buffer))), tags_(tags), room_(room)
{
}

ChatRefit::~ChatRefit()
{
    // The signal handler and the idle source both hold a bare pointer to this object, so they go
    // first; deleting the marks needs the buffer, so its reference goes last.
    forgetView();
    if (idle_)
        g_source_remove(idle_);
    for (const Line& line : lines_)
        gtk_text_buffer_delete_mark(buffer_, line.start);
    g_object_unref(buffer_);
}

void ChatRefit::setView(GtkTextView* view)
{
    forgetView();
    view_ = view;
    if (!view_)
        return;
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    allocated_ = g_signal_connect(view_, "size-allocate", G_CALLBACK(sizeAllocated), this);
}

void ChatRefit::forgetView()
{
    if (!view_)
        return;
    g_signal_handler_disconnect(view_, allocated_);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    view_ = nullptr;
}

ChatLine ChatRefit::senderPart(const Sender& sender) const
{
    return chatLine(sender.shown, "", sender.how, sender.object, false,
                    [this](const std::string& shown) { return room_.fitted(shown); });
}

ChatLine ChatRefit::wholePart(const Sender& sender, std::string* shownSender)
{
    // chatLine passes the callback the sender with an object's tag already added, so a width
    // measured from it includes the tag.
    return chatLine(sender.shown, "", sender.how, sender.object, false, [shownSender](const std::string& shown) {
        if (shownSender)
            *shownSender = shown;
        return shown;
    });
}

void ChatRefit::track(int line, Sender sender, const ChatLine& added)
{
    if (!view_)
        return;
    std::string shownSender;
    const ChatLine whole = wholePart(sender, &shownSender);
    GtkTextIter start;
    gtk_text_buffer_get_iter_at_line(buffer_, &start, line);
    // Left gravity keeps the mark ahead of the text that refit inserts at it.
    lines_.push_back({gtk_text_buffer_create_mark(buffer_, nullptr, &start, TRUE), std::move(sender),
                      charsOf(added.text, added.sender.end), !sameSender(added, whole),
                      chatSenderWidth(view_, shownSender)});
    roomFitted_ = room_.firstRow();
}

void ChatRefit::forgetFirstLines(int count)
{
    GtkTextIter at;
    while (!lines_.empty()) {
        gtk_text_buffer_get_iter_at_mark(buffer_, &at, lines_.front().start);
        if (gtk_text_iter_get_line(&at) >= count)
            return;
        gtk_text_buffer_delete_mark(buffer_, lines_.front().start);
        lines_.pop_front();
    }
}

void ChatRefit::refit()
{
    const int room = room_.firstRow();
    roomFitted_ = room;
    if (room <= 0)
        return;
    // A sender 180 pixels wide is skipped at a room of 200 and remade at 150; once cut, it is
    // remade at every refit, so it can grow back.
    for (Line& line : lines_) {
        // A whole sender that fits stays as it is.
        if (!line.cut && line.wholeWidth <= room)
            continue;
        const ChatLine part = senderPart(line.sender);
        const ChatLine whole = wholePart(line.sender, nullptr);
        GtkTextIter from;
        GtkTextIter to;
        gtk_text_buffer_get_iter_at_mark(buffer_, &from, line.start);
        to = from;
        gtk_text_iter_forward_chars(&to, line.shownChars);
        gtk_text_buffer_delete(buffer_, &from, &to);
        const int startOffset = gtk_text_iter_get_offset(&from);
        // Ends at the sender's end, without the part's newline: the line's text and newline are
        // still in the buffer.
        gtk_text_buffer_insert(buffer_, &from, part.text.c_str(), static_cast<gint>(part.sender.end));
        tagSenderPart(buffer_, startOffset, part, tags_);
        line.shownChars = charsOf(part.text, part.sender.end);
        line.cut = !sameSender(part, whole);
    }
}

void ChatRefit::sizeAllocated(GtkWidget*, GdkRectangle*, gpointer self)
{
    auto* refit = static_cast<ChatRefit*>(self);
    // Once for the allocations of one layout; it cuts to the room there is
    // when it runs.
    if (!refit->idle_ && refit->room_.firstRow() != refit->roomFitted_ && !refit->lines_.empty())
        refit->idle_ = g_idle_add_full(kRefitPriority, refitWhenIdle, refit, nullptr);
}

gboolean ChatRefit::refitWhenIdle(gpointer self)
{
    auto* refit = static_cast<ChatRefit*>(self);
    // Cleared first, since returning G_SOURCE_REMOVE ends this source and the destructor must not
    // remove it again.
    refit->idle_ = 0;
    refit->refit();
    return G_SOURCE_REMOVE;
}

} // namespace zkfrontend
