#pragma once
// How a name shows in the room it has: a name too long for it is cut at a
// character and ends with a cut mark (a badge), and a name that shows
// nothing plain (empty, or marks alone) shows a plain word before it, so
// that a line's sender is never a badge alone (the client's own lines are:
// zk::clientSender) and a tag or a number never stands alone where a
// sender's name does.
//
// Threads: any (pure functions).

#include <functional>
#include <string>
#include <string_view>

namespace zk {

// What ends a name cut short, as a badge.
inline constexpr std::string_view kCutMark = "\u2026";

// What stands for a name left empty, where a sender's name shows: a plain
// word, judged as the name of whoever holds it (ShownNames), so that it
// passes for nobody who takes it as his own.
inline constexpr std::string_view kNamelessName = "unnamed";

// The name as it shows (zk::shownName), or where `fits` refuses it, the
// longest start of it whose shown form with the cut mark fits. The start
// is shown whole (not a shown form cut again), so what the cut parts from
// its sequence (a joiner, a flag's tags) shows as marks and no badge is
// ever split. `fits` is asked of shown forms (with their badges); `cut`,
// if given, tells whether the name was cut.
std::string cutShownName(std::string_view name, const std::function<bool(const std::string& shown)>& fits,
                         bool* cut = nullptr);

// Whether a shown text shows something plain: a run that is no badge and
// not blanks alone.
bool showsPlain(std::string_view shown);

// A shown name that shows nothing plain (empty, or marks alone) with
// kNamelessName before it; any other as it is.
std::string withPlainStart(std::string shown);

} // namespace zk
