#pragma once
// The chat entry line's text: never more than one chat line carries,
// counted in bytes of UTF-8 (GtkEntry's own limit counts characters, and a
// line of 254 characters may take four times as many bytes). Typing and
// pasting both stop at the limit, so the field never holds what would not
// be sent: text that does not fit is refused, with the entry's error bell,
// and cut only where the cursor may stand. Once something did not fit,
// nothing more goes in until some text is taken out, so the field never
// holds a shorter character typed after a longer one it refused: what it
// holds is always what was typed, up to where it stopped.
//
// Threads: main thread only (the buffer); chatTextFit is a pure function.

#include <cstddef>
#include <string_view>

#include <gtk/gtk.h>

namespace zkfrontend {

// The length in bytes of the longest start of `text` that holds at most
// `maxBytes` bytes and ends where the cursor may stand: never inside a
// character, nor between a letter and the marks on it or inside an emoji
// sequence (what a reader sees as one character), nor past a byte that is
// not UTF-8.
std::size_t chatTextFit(std::string_view text, std::size_t maxBytes);

// A new entry buffer (one reference, the caller's) that holds at most
// `maxBytes` bytes, as above.
GtkEntryBuffer* newChatEntryBuffer(std::size_t maxBytes);

} // namespace zkfrontend
