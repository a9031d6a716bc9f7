#pragma once
// One chat line as the chat view shows it, built in one place: the mark
// that starts it, its sender's column (the name, its colon and the tab to
// the text column), its text, the links in the text and the client's own
// badges (a user's number, the marks of what draws nothing, an object's
// tag, a console line's tag, the client's own senders). The view draws the
// sender's column in a band of its own and each badge in a box
// (ChatLineTags), so that nothing a stranger writes in a name or a text can
// pass for the client's additions, and text written in a name never looks
// like text in the text column. A line's colour and effects are its text's
// (from the sender's end): every sender shows in the chat's own.
//
// Threads: a line is built on any thread; the tags are the main thread's.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zkfrontend {

// A run of a chat line that is a web address.
struct ChatLink {
    size_t begin = 0; // byte offsets into the line
    size_t end = 0;
    std::string url;   // what a click opens
    std::string shown; // what the chat shows in the run's place
};
// A link is drawn left to right in its stored order whatever stands around
// it: a left-to-right isolate (nothing outside reorders it, it reorders
// nothing outside) holding a left-to-right override (nothing inside is
// reordered, letters of right-to-left scripts in its path included). The
// chat drops such controls from the text it is given, so these and the
// mark below are the only ones a line holds.
inline constexpr std::string_view kChatLinkOpen = "\u2066\u202D";  // LRI, LRO
inline constexpr std::string_view kChatLinkClose = "\u202C\u2069"; // PDF, PDI
// Starts every chat line, so that every line reads from left to right and
// stands at the left margin whatever its characters are.
inline constexpr std::string_view kChatLineStart = "\u200E"; // LRM
// What an object's line shows after its sender's name (a badge; after
// zk::kNamelessName when it gives none), so that whatever name an object
// takes (a present person's too) its line never reads as that person's.
inline constexpr std::string_view kObjectSender = "(object)";

// The addresses in the text of a chat line, the part from byte textStart
// (after the sender's name and its separator; a name is never a link, nor
// does a link run from it into the text): runs from "http://", "https://"
// or "www." to the next blank ("www." gets "http://" in front), as offsets
// into the whole line. Only a plain address is a link (zk::browserAddress:
// no invisible or look-alike characters); its host shows and opens in its
// ASCII (punycode) form.
std::vector<ChatLink> findChatLinks(const std::string& line, std::size_t textStart);
// The line as the chat shows it: each link's run replaced by its shown
// form, held in bidirectional controls that draw it left to right in its
// stored order (kChatLinkOpen ... kChatLinkClose); the links' offsets moved to match
// (onto the shown form, the controls outside).
std::string shownChatLine(const std::string& line, std::vector<ChatLink>& links);

// A span of a chat line, in bytes.
struct ChatSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct ChatLine {
    // What the view holds: plain text ending with a newline, the badges'
    // delimiters dropped (a copy gives what shows).
    std::string text;
    ChatSpan sender; // empty for a line without a name
    std::vector<ChatSpan> badges;
    std::vector<ChatLink> links; // offsets into text
};

// How the sender stands before the text.
enum class ChatSender {
    Said,   // "name:" and the tab
    Action, // the name and the tab, no colon (nothing without a name)
};

// The line of `sender` (a shown name: zk::shownName or zk::ShownNames, a
// console line's zk::consoleSender, the client's own zk::clientSender;
// never a stranger's raw text, which would carry no badges) and `text` (a
// stranger's, shown here as zk::oneLineText). An object's line gets its
// tag, named or not, and always shows its sender. Links only where
// `linksShown`. `fitSender`, if given, fits the sender (its tag with it)
// to the room its first row has (ChatRoom).
ChatLine chatLine(std::string_view sender, std::string_view text, ChatSender how, bool object, bool linksShown,
                  const std::function<std::string(const std::string& sender)>& fitSender = nullptr);

// The client's own line that names someone: `shown` holds shown names (its
// badges drawn as badges) and the client's words, no sender.
ChatLine noticeLine(std::string_view shown);

// The sender's band: a faint tint across its whole column, over a light
// and a dark theme alike, that no text in the text column has.
inline constexpr GdkRGBA kChatSenderBand{0.35, 0.45, 0.65, 0.35};

// The view's tags for a line's parts (in its buffer's tag table, above
// every other tag): the sender's band and the badges' box. Main thread.
struct ChatLineTags {
    GtkTextTag* sender = nullptr;
    GtkTextTag* badge = nullptr;
};
ChatLineTags createChatLineTags(GtkTextBuffer* buffer);

// Tags the sender's band and the badges of `line`, as the buffer holds it
// from character `startOffset`. Main thread.
void tagSenderPart(GtkTextBuffer* buffer, int startOffset, const ChatLine& line, const ChatLineTags& tags);

} // namespace zkfrontend
