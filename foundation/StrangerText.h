#pragma once
// Text that another user, a world or its server controls (chat lines,
// names, world names, model names), as the client shows it. Such text may
// not pass for something else: it cannot show as two lines (a second one
// reading as another sender's), reorder itself or its neighbours, or hold
// characters that draw nothing so that two different names look the same.
// The chat, the link limit that counts the chat's links, the lists, the
// request windows and the labels over avatars all show it through here, so
// that each shows the same text.
//
// Threads: any (pure functions).

#include <string>
#include <string_view>

namespace zk {

// A stranger's text as one line: every C0 and C1 control (tab, CR, LF and
// U+0085 among them), U+2028 and U+2029 become a space, before anything
// else reads the text; the bidirectional formatting characters are dropped
// (withoutBidiFormatting). Bytes that are not UTF-8 become U+FFFD.
std::string oneLineText(std::string_view text);

// A name as it shows: oneLineText without the characters that draw nothing
// and that no script needs (U+200B, U+2060..U+2064, U+FEFF, U+180E, the tag
// characters U+E0000..U+E007F). The joiners U+200C and U+200D stay only
// between two characters of a script that joins (Arabic, the Indic scripts
// and their kin) or of an emoji sequence; never at the name's start or end.
std::string shownName(std::string_view name);

// A chat line from a stranger as the chat shows it: its sender's name as
// shownName and its text as oneLineText.
struct StrangerChatLine {
    std::string name;
    std::string text;
};
StrangerChatLine strangerChatLine(std::string_view name, std::string_view text);

// Text held in a first-strong isolate (U+2068 ... U+2069) when it holds
// any bidirectional formatting, so that whatever it holds ends with it and
// reaches nothing around it; other text as it is. For fields that show a
// stranger's text exactly as stored (an edit must give it back unchanged).
std::string isolatedText(std::string_view text);

} // namespace zk
