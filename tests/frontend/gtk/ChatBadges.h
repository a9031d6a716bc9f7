#pragma once
// How a chat view's line starts, read from the view: whether a character
// is drawn in a badge's box, and a line's sender read as its plain run and
// its badges with the display row each ends on. GTK main thread only.

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace zktest {

// Whether the chat's character at `at` is drawn in a badge's box: the
// badges' tag alone sets both the text's colour and its ground (a line's
// style sets the colour, the sender's band the ground).
inline bool inABadge(const GtkTextIter& at)
{
    GSList* tags = gtk_text_iter_get_tags(&at);
    bool found = false;
    for (GSList* item = tags; item; item = item->next) {
        gboolean foreground = FALSE;
        gboolean background = FALSE;
        g_object_get(item->data, "foreground-set", &foreground, "background-set", &background, nullptr);
        found = found || (foreground && background);
    }
    g_slist_free(tags);
    return found;
}

// A line's sender as the view lays it out: the run before its first badge,
// and each badge up to the tab with whether it ends on the line's first
// display row.
struct SenderRead {
    std::string plain;
    struct Badge {
        std::string text;
        bool firstRow = false;
    };
    std::vector<Badge> badges;
    int firstRowY = 0; // the first character's row, in buffer coordinates
};

inline SenderRead readSender(GtkTextView* view, int line)
{
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_line(buffer, &at, line);
    gtk_text_iter_forward_char(&at); // the line's start mark
    GdkRectangle first{};
    gtk_text_view_get_iter_location(view, &at, &first);
    SenderRead read;
    read.firstRowY = first.y;
    const auto character = [](const GtkTextIter& here) {
        char bytes[6];
        return std::string(bytes, static_cast<std::size_t>(g_unichar_to_utf8(gtk_text_iter_get_char(&here), bytes)));
    };
    for (; !inABadge(at) && gtk_text_iter_get_char(&at) != '\t' && !gtk_text_iter_ends_line(&at);
         gtk_text_iter_forward_char(&at))
        read.plain += character(at);
    while (gtk_text_iter_get_char(&at) != '\t' && !gtk_text_iter_ends_line(&at)) {
        if (!inABadge(at)) {
            gtk_text_iter_forward_char(&at);
            continue;
        }
        SenderRead::Badge badge;
        GdkRectangle last{};
        for (; inABadge(at); gtk_text_iter_forward_char(&at)) {
            badge.text += character(at);
            gtk_text_view_get_iter_location(view, &at, &last);
        }
        badge.firstRow = last.y == first.y;
        read.badges.push_back(std::move(badge));
    }
    return read;
}

} // namespace zktest
