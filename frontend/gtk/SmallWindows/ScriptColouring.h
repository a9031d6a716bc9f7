#pragma once
// Keyword colouring of a script text: each edit of the buffer recolours the
// words it touched, keywords of the script language in dark blue, other
// words in the view's ordinary text colour.
//
// Threads: main thread only (the buffer's signals).

#include <string_view>

#include <gtk/gtk.h>

namespace zkfrontend {

class ScriptColouring {
public:
    // The script language's keywords, separated by blanks.
    static constexpr const char* kKeywords =
        "and break do else elseif end false for function if in local nil not or repeat return then true until while";
    // The tag the keywords carry, in the buffer's tag table.
    static constexpr const char* kKeywordTag = "script-keyword";
    // Dark blue: red 0, green 0, blue 0.5.
    static constexpr double kKeywordRed = 0.0;
    static constexpr double kKeywordGreen = 0.0;
    static constexpr double kKeywordBlue = 0.5;

    // Adds the keyword tag to the buffer's tag table and recolours after
    // every insertion and deletion. Colours the text already there.
    static void attach(GtkTextBuffer* buffer);

    static bool isKeyword(std::string_view word);

    // Recolours the words touched by an edit of the characters [start, end)
    // (character offsets; start == end for a deletion): from just after the
    // last separator before `start` to the first separator at or after
    // `end`, cut at every single blank or line break into words.
    static void recolour(GtkTextBuffer* buffer, int start, int end);
};

} // namespace zkfrontend
