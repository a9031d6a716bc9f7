#pragma once
// The colours the chat's text takes, judged from the ground the chat view
// really draws (zk::ReadableColour): whether a theme is dark by the
// desktop's preference or by its name, its lines, links and notices read
// on it. It follows the view's style: when a change of theme turns the
// view's ground, it tells, so that the chat's colours are turned again.
//
// Threads: main thread (GTK).

#include <gtk/gtk.h>

#include <functional>

#include "foundation/ReadableColour.h"

namespace zkfrontend {

class ChatColours {
public:
    // `turned` runs whenever the chat's ground changes its colours: a
    // change of theme or of the view's state (a window in the background
    // may draw a shade apart), or another view given.
    explicit ChatColours(std::function<void()> turned);
    ~ChatColours();
    ChatColours(const ChatColours&) = delete;
    ChatColours& operator=(const ChatColours&) = delete;

    // The view that shows the chat (null: none, a light ground). Not
    // owned: forgotten when it is destroyed.
    void setView(GtkTextView* view);
    // The colour of a line a world asked in `red`, `green`, `blue`
    // (0..255 each).
    GdkRGBA line(int red, int green, int blue) const;
    // The colour of a link in any line.
    GdkRGBA link() const;

    // The ground `view` draws its text on now, as its style gives it.
    static zk::ScreenColour groundOf(GtkWidget* view);

private:
    static void onStyleUpdated(GtkWidget* view, gpointer self);
    // Judges the view's ground again; true when it changed.
    bool judge();
    void forgetView();

    std::function<void()> turned_;
    GtkTextView* view_ = nullptr; // a weak pointer
    gulong styleHandler_ = 0;
    zk::ReadableColour colours_;
};

} // namespace zkfrontend
