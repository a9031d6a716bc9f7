/*
 * Keeps a text buffer's keywords tagged while it is edited. attach() connects handlers that run
 * after each insertion or deletion and turn it into a range of character offsets; recolour()
 * widens that range to whole words, clears the tag there and sets it again on the words
 * isKeyword() knows. Applying tags changes no text, so recolouring does not set off the handlers
 * again.
 */
#include "frontend/gtk/SmallWindows/ScriptColouring.h"

#include <algorithm>
#include <array>
#include <string>

namespace zkfrontend {

namespace {

// A separator: white space or a line break of any kind.
bool isSeparator(gunichar c)
{
    return g_unichar_isspace(c) || c == 0x2028 || c == 0x2029 || c == 0x85;
}

GtkTextTag* keywordTag(GtkTextBuffer* buffer)
{
    return gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), ScriptColouring::kKeywordTag);
}

void onInserted(GtkTextBuffer* buffer, GtkTextIter* location, gchar* text, gint length, gpointer)
{
    // After the default handler the location sits at the end of the new text.
    const int end = gtk_text_iter_get_offset(location);
    // The signal gives the length in bytes, but offsets count characters: an inserted "é" has 2
    // bytes and moves the end by 1.
    const int count = static_cast<int>(g_utf8_strlen(text, length));
    ScriptColouring::recolour(buffer, end - count, end);
}

void onDeleted(GtkTextBuffer* buffer, GtkTextIter* start, GtkTextIter*, gpointer)
{
    // Once the text is gone both ends of the range coincide. The spot still needs a look, as the
    // deletion may have joined two words: removing the blank in "en d" leaves "end".
    const int at = gtk_text_iter_get_offset(start);
    ScriptColouring::recolour(buffer, at, at);
}

} // namespace

bool ScriptColouring::isKeyword(std::string_view word)
{
    // Built on the first call and sorted for the binary search. The array's size has to match the
    // number of words in kKeywords: extra words would be left out, and spare places would stay
    // empty and make the empty word a keyword. The views point into the literal, which lives as
    // long as the program.
    static const std::array<std::string_view, 21> sorted = [] {
        std::array<std::string_view, 21> words{};
        std::string_view list(kKeywords);
        size_t count = 0;
        while (!list.empty() && count < words.size()) {
            const size_t blank = list.find(' ');
            words[count++] = list.substr(0, blank);
            list = blank == std::string_view::npos ? std::string_view() : list.substr(blank + 1);
        }
        std::sort(words.begin(), words.end());
        return words;
    }();
    // Matches whole words and their exact case, so "End" is no keyword. Only separators split
    // words, so "if(x" is looked up as one word.
    return std::binary_search(sorted.begin(), sorted.end(), word);
}

void ScriptColouring::attach(GtkTextBuffer* buffer)
{
    // Tag names are unique within a table, so a tag that is already there is used again.
    if (!keywordTag(buffer)) {
        GdkRGBA blue{kKeywordRed, kKeywordGreen, kKeywordBlue, 1.0};
        GtkTextTag* tag = gtk_text_buffer_create_tag(buffer, kKeywordTag, nullptr);
        g_object_set(tag, "foreground-rgba", &blue, nullptr);
    }
    // Connected to run after the buffer's own handlers, since the offsets are worked out from the
    // text as it is after the edit.
    g_signal_connect_after(buffer, "insert-text", G_CALLBACK(onInserted), nullptr);
    g_signal_connect_after(buffer, "delete-range", G_CALLBACK(onDeleted), nullptr);
    recolour(buffer, 0, gtk_text_buffer_get_char_count(buffer));
}

void ScriptColouring::recolour(GtkTextBuffer* buffer, int start, int end)
{
    GtkTextTag* tag = keywordTag(buffer);
    if (!tag)
        return;

    GtkTextIter from;
    gtk_text_buffer_get_iter_at_offset(buffer, &from, start);
    // Goes back until the character before `from` is a separator or the text begins, so that
    // typing at the end of a word looks at all of it.
    while (!gtk_text_iter_is_start(&from)) {
        GtkTextIter before = from;
        gtk_text_iter_backward_char(&before);
        if (isSeparator(gtk_text_iter_get_char(&before)))
            break;
        from = before;
    }
    GtkTextIter to;
    gtk_text_buffer_get_iter_at_offset(buffer, &to, std::max(start, end));
    while (!gtk_text_iter_is_end(&to) && !isSeparator(gtk_text_iter_get_char(&to)))
        gtk_text_iter_forward_char(&to);
    // Nothing to colour, for instance when the edit lies between two separators.
    if (gtk_text_iter_equal(&from, &to))
        return;

    // Cleared before the words are looked up, so that a word that stopped being a keyword loses
    // its colour: "end" typed on to "ends".
    gtk_text_buffer_remove_tag(buffer, tag, &from, &to);
    GtkTextIter wordStart = from;
    GtkTextIter at = from;
    auto colourWord = [&](const GtkTextIter& wordEnd) {
        if (gtk_text_iter_equal(&wordStart, &wordEnd))
            return; // two separators in a row
        gchar* text = gtk_text_iter_get_text(&wordStart, &wordEnd);
        if (isKeyword(text))
            gtk_text_buffer_apply_tag(buffer, tag, &wordStart, &wordEnd);
        g_free(text);
    };
    // Each separator ends the word before it and the next one starts right after. In "a end", the
    // blank at 1 closes "a" and sets wordStart to 2.
    while (!gtk_text_iter_equal(&at, &to)) {
        if (isSeparator(gtk_text_iter_get_char(&at))) {
            colourWord(at);
            wordStart = at;
            gtk_text_iter_forward_char(&wordStart);
        }
        gtk_text_iter_forward_char(&at);
    }
    // The last word ends at `to`, where the loop stops without having met a separator; in "a end"
    // this call colours "end".
    colourWord(to);
}

} // namespace zkfrontend
