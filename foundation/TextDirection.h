#pragma once
// Which way a paragraph of text reads by the Unicode bidirectional
// algorithm's own rule, for views that lay text out by it.
//
// Threads: any (pure functions).

#include <string_view>

namespace zk {

// True when the UTF-8 text's first strong character (bidirectional type L,
// R or AL) is a left-to-right one. False for text from right to left and
// for text with no strong character, which takes the direction of what
// shows it (for a text view, the line before it).
bool startsLeftToRight(std::string_view text);

} // namespace zk
