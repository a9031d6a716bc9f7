#pragma once
// Whether a name may pass for another: what look-alike names have in
// common, and whether a name mixes scripts as names made to pass for
// another do. Both read the name without the characters that draw nothing
// (zk::drawsNothing, and what the client's fonts draw as nothing where it
// stands, zk::NameDrawing), which show as marks anyway; the confusable mapping
// and the script check are ICU's (UTS #39).
//
// Threads: any (pure functions; ICU's spoof checker is shared read-only).

#include <string>
#include <string_view>

namespace zk {

// What two names that look alike have in common: the name without the
// characters that draw nothing, its case folded, mapped to Unicode's
// confusable prototypes (the UTS #39 skeleton, folded and mapped once more
// for prototypes that have a case), blanks run into one and trimmed, and
// trailing colons dropped (the chat writes one after a sender's name).
// Two names look alike when these are equal. Bytes that are not UTF-8 read
// as U+FFFD.
std::string nameLikeness(std::string_view name);

// Whether the name's letters mix scripts as names made to pass for another
// do: ICU's restriction level of the name is below "highly restrictive",
// which allows one script (Common and Inherited characters, digits, emoji
// and punctuation among them, count for none) or Latin with Han and the
// Japanese kana, Hangul or Bopomofo. So "аlice" with a Cyrillic а, or
// Latin mixed with Greek, Cyrillic, Arabic or any other script, mixes;
// plain Latin, Cyrillic, Greek, Arabic, Hebrew, Devanagari, Han or Japanese
// names do not.
bool nameMixesScripts(std::string_view name);

} // namespace zk
