#pragma once
// The room the chat view gives a line's first row, where its sender
// stands, and a sender cut to it (zk::fitChatSender), so that the badge
// after its name (a console line's tag, a person's number, an object's
// tag) stands on the row its name starts on whatever the view's width:
// only what does not fit is cut. The cut is made when the line is added,
// at the view's width then, and again when that width changes (ChatRefit).
//
// Threads: main thread (GTK).

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace zkfrontend {

class ChatRoom {
public:
    ChatRoom() = default;
    ~ChatRoom();
    ChatRoom(const ChatRoom&) = delete;
    ChatRoom& operator=(const ChatRoom&) = delete;

    // The view measured (none: nothing is cut); held weakly.
    void setView(GtkTextView* view);

    // The room of a line's first row in pixels: the view's text area
    // inside its margins and padding; 0 without a view that has a width.
    int firstRow() const;
    // `sender` (a shown sender, ChatLine.h) as the first row holds it with
    // its colon and its tab (chatSenderWidth): its name cut to fit beside
    // its tag or number; as it is without a view.
    std::string fitted(std::string_view sender) const;

private:
    void forgetView();

    GtkTextView* view_ = nullptr; // a weak pointer
};

} // namespace zkfrontend
