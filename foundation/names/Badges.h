#pragma once
// What the client adds to a stranger's text where it shows (a user's
// number, a mark for a character that draws nothing, an object's tag)
// travels inside the shown text between two Unicode noncharacters that no
// stranger's text keeps: whatever reads a stranger's text (zk::shownName,
// zk::oneLineText, zk::validUtf8) turns them into marks or U+FFFD. Every
// place that draws a shown text (the chat, the lists, the request windows,
// the labels over avatars) draws each badge as a box that no character can
// draw, so that a name which spells "(#12)" never passes for the client's
// own number. Text for the log or the clipboard drops the two delimiters and
// keeps what they hold.
//
// Threads: any (pure functions).

#include <string>
#include <string_view>
#include <vector>

namespace zk {

inline constexpr std::string_view kBadgeOpen = "\uFDD0";
inline constexpr std::string_view kBadgeClose = "\uFDD1";

// `text` (the client's own, never a stranger's) as a badge.
std::string badge(std::string_view text);

// A shown text cut into what it holds: plain runs and badges (without their
// delimiters), in order. A delimiter out of place (a badge never closed, a
// close with no open) stays plain text: only the client writes them.
struct ShownRun {
    std::string_view text;
    bool badge = false;
};
std::vector<ShownRun> shownRuns(std::string_view shown);

// The shown text with the delimiters dropped: for the log and the clipboard.
std::string plainShown(std::string_view shown);

// A shown name parted where a list row or a label shortens it: the name,
// which gives way (in its middle), and the badge it ends with (the
// number), which is kept whole. The blank between them is the drawing's.
struct NameAndNumber {
    std::string_view name;
    std::string_view number; // the trailing badge with its delimiters; empty when none
};
NameAndNumber nameAndNumber(std::string_view shown);

} // namespace zk
