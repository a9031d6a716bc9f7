#pragma once
// Whether a name is plain: made only of what reads the same whatever font,
// colour or theme draws it, so that it may show without its user's number
// (zk::ShownNames still numbers it beside a look-alike). Every other name
// shows its number wherever it shows, since a sign, an emoji or a stray mark
// may draw as nothing against one place's background or in one font.
//
// A name is plain when, in its NFC form, it is
//   - letters of one writing system, as ICU's spoof checker counts it at its
//     single-script restriction level (UTS #39: Han with Hiragana and
//     Katakana, with Hangul or with Bopomofo is one), with the combining
//     marks of that script (a mark of no script's own, such as U+0301, only
//     where NFC composes it into a letter), and digits of one numbering
//     system, of any script;
//   - every letter, mark and digit among those Unicode recommends for
//     identifiers (UTS #39's general security profile, ICU's recommended
//     and inclusion sets: no compatibility forms, no obsolete, technical or
//     limited-use characters), and every letter of some script (none of
//     Common's modifier letters, mathematical letters and the like);
//   - with single separators (space, hyphen-minus, apostrophe, period,
//     underscore) each between two letters or digits: none at either end,
//     none beside another, none before a mark.
// A name is read as it shows (zk::shownName): what shows as a mark is a
// badge, which no plain name holds. Bytes that are not UTF-8 make a name
// not plain.
//
// Threads: any (ICU's checker and sets are made once and only read).

#include <string_view>

namespace zk {

class PlainName {
public:
    // What keeps a name from being plain: the first fault found reading it
    // from its start, the writing systems last.
    enum class Fault {
        None,
        Empty,
        // A character that is not a letter, a digit, a mark or a separator:
        // a symbol, an emoji, punctuation, another blank, a control or
        // format character, a badge, a byte that is not UTF-8.
        Sign,
        // A mark on no letter or digit (at the start, after a separator), or
        // a mark of no script's own that NFC leaves standing.
        StandingMark,
        // A separator at either end or beside another.
        Separator,
        // A letter, mark or digit outside the identifier profile, or a letter
        // of no script.
        Unusual,
        // Letters and marks of more than one writing system.
        Scripts,
        // Digits of more than one numbering system.
        Digits,
    };

    static Fault faultOf(std::string_view name);
    static bool plain(std::string_view name) { return faultOf(name) == Fault::None; }
    // The fault's name, for messages.
    static const char* nameOf(Fault fault);
};

} // namespace zk
