#pragma once
// How a name shows in the room it has, and where a shown text gives way.
// What a name shows first is always plain text drawn as the font draws it:
// a name that shows marks before its letters shows them after its plain
// part, and one that shows nothing plain (empty, or marks alone) shows a
// plain word before it; so a line whose sender starts with a badge is the
// client's own (zk::clientSender), and a tag or a number never stands
// where a sender's name does. A text too long for its room is cut at a
// character and a cut mark (a badge) stands for what was left out; no cut
// ever splits a badge.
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

// The name as it shows (zk::shownName) with a plain start (withPlainStart),
// or where `fits` refuses it, the longest start of it whose shown form with
// the cut mark, so arranged, fits. The start is shown whole (not a shown
// form cut again), so what the cut parts from its sequence (a joiner, a
// flag's tags) shows as marks and no badge is ever split. `fits` is asked
// of shown forms (with their badges); `cut`, if given, tells whether the
// name was cut.
std::string cutShownName(std::string_view name, const std::function<bool(const std::string& shown)>& fits,
                         bool* cut = nullptr);

// Whether a shown text shows something plain: a run that is no badge and
// not blanks alone.
bool showsPlain(std::string_view shown);

// Whether a shown text's first run is plain: it starts with a character
// drawn as the font draws it, neither a badge nor a blank.
bool startsPlain(std::string_view shown);

// A shown name that starts plain: as it is when it does; one that shows
// something plain after marks with those marks moved after its plain part,
// a blank between ("<U+200B>alice" shows "alice <U+200B>"); one that shows
// nothing plain with kNamelessName before it ("unnamed <U+200B>").
std::string withPlainStart(std::string shown);

// A name shown where no number stands beside it (a world's name, an
// object's, the user's own, a name the user typed): zk::shownName with a
// plain start.
std::string shownPlainFirst(std::string_view name);

// Where a shown text gives way when cut.
enum class CutAt {
    Middle, // a name in a list row or a label, where two long names may differ
    End,    // a name that comes before its tag (a console line's sender)
};

// The one rule for cutting a shown text: whole when `fits` takes it; else as
// many of its pieces as fit, around (Middle) or before (End) the cut mark.
// A piece is a badge whole or a character of a plain run with all that
// joins it (a grapheme cluster), so a cut never splits a badge: one the
// room ends inside goes whole into the mark. The first piece always stays,
// so a text that starts plain still does; blanks beside the mark are left
// out. `fits` is asked of cut forms (with their badges).
std::string cutShown(std::string_view shown, CutAt at, const std::function<bool(const std::string& shown)>& fits);

} // namespace zk
