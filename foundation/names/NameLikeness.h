#pragma once
// Whether a name may pass for another: the keys that look-alike names have
// in common, and a plain name (zk::PlainName) made to pass for another
// whether or not the one it imitates is present (a whole name in another
// script's look-alikes of Latin letters). All of it reads a name as
// zk::shownName shows it, so two names that show the same text always
// compare the same: bytes that are not UTF-8 read as zk::validUtf8 reads
// them, and what shows as a mark is set aside. The confusable mapping and
// the script data are ICU's (UTS #39, UAX #24).
//
// Threads: any (pure functions; ICU's spoof checker is shared read-only).

#include <string>
#include <string_view>

namespace zk {

// What two names that look alike have in common. Both keys read the name
// as it shows with every mark of a character that draws nothing set aside
// (a mark of a blank reads as a blank), blanks run into one and trimmed,
// and trailing colons dropped (the chat writes one after a sender's name):
//   written: Unicode's confusable skeleton (UTS #39) of the name as
//            written, which keeps the look of each case ("aIice" with a
//            capital I reads as "alice");
//   folded:  the skeleton of its case-folded form, folded and mapped once
//            more for prototypes that have a case ("ALICE" reads as
//            "alice", and "ꓮ" maps to "A").
// Each alone misses what the other finds: folding first turns a capital I
// into an i, and the skeleton alone tells cases apart.
struct NameKeys {
    std::string written;
    std::string folded;
};
NameKeys nameKeys(std::string_view name);
// Two names look alike when either of their keys is equal.
bool keysAlike(const NameKeys& a, const NameKeys& b);

// Whether the whole name is written in one script other than Latin with
// letters that all look like Latin ones (a whole-script confusable, as
// browsers judge host names): "аӏісе" or "рауреа1" all in Cyrillic, "ꓮꓡꓲꓚꓰ"
// in Lisu. Each letter (general category L) counts; Common and Inherited
// characters count for none. The name's letters share one script besides
// Latin (ICU's script extensions), and the confusable skeleton of each
// letter, and of its case-folded form, is made only of ASCII letters and
// digits. Ordinary names of those scripts hold letters of their own
// ("Дмитрий", "Вера": "в" reads as "ʙ"; "Άννα": the accent).
bool nameLooksLatinInAnotherScript(std::string_view name);

} // namespace zk
