#pragma once
// Text that another user, a world or its server controls (chat lines,
// names, world names, model names), as the client shows it. Such text may
// not pass for something else: it cannot show as two lines (a second one
// reading as another sender's), reorder itself or its neighbours, or hide
// characters that draw nothing so that two different names look the same
// (they show as marks). Whether two users' names look alike, and so show
// with the users' numbers, is zk::ShownNames's to decide.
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
// (withoutBidiFormatting). Bytes that are not UTF-8 become U+FFFD, and so
// do the noncharacters U+FDD0..U+FDEF, which hold the client's badges
// (foundation/names/Badges.h): no stranger's text carries one.
std::string oneLineText(std::string_view text);

// Whether a character draws nothing where it stands: Unicode's
// Default_Ignorable_Code_Point set (the zero width characters, joiners,
// bidirectional marks, variation selectors, tags, the Hangul fillers and
// their kin), the other format characters (general category Cf), the
// controls and the line and paragraph separators, and the blank Braille
// pattern.
bool drawsNothing(char32_t c);

// Valid UTF-8: each byte that is not part of a UTF-8 sequence becomes
// U+FFFD, one for each byte ("bob\xE2\x80" and "bob\xFF\xFF" alike give
// "bob\uFFFD\uFFFD"). Every reader of a stranger's name reads its bytes so,
// so that two names that show the same text compare the same.
std::string validUtf8(std::string_view text);

// A name as it shows: valid UTF-8 (validUtf8) in which nothing is dropped
// and nothing acts. Every character that draws nothing (drawsNothing), and
// white space that is not one plain space (U+0020) after a character that
// shows (white space at the name's start or end, every blank of a run after
// the first, every other kind of space), shows as a visible mark, its code
// point written out in a badge (zk::badge: "alice" + badge("<U+200B>"),
// which reads "alice<U+200B>" as plain text), so that a name that writes
// "<U+200B>" itself never passes for the mark, and so do the noncharacters
// U+FDD0..U+FDEF that hold badges, so that no name carries one into what
// shows, and a combining mark with nothing to stand on (at the name's
// start, after a blank or after what shows as a mark: "<U+0301>alice"),
// however a font would draw it. So two different names never show alike by
// what cannot be seen, no name stretches into the look of a line of its
// own, and no name that is not empty shows as empty. So does every character
// the client's fonts draw as nothing where it stands (zk::nameDrawing, when
// installed). Kept as they are where the name's script or an emoji
// needs them: U+200C and U+200D between two characters of a script that
// joins (Arabic, the Indic scripts and their kin; a run of joiners keeps
// none), and whatever stands in an emoji sequence (Unicode's RGI set: the
// joiners of a family, a presentation selector, the tags of a flag).
// A name is shown once, where it enters the client: showing a shown name
// again marks its badges' delimiters, so no place does.
std::string shownName(std::string_view name);

// The character that a mark shownName wrote (a badge holding "<U+200B>")
// starting at byte `at` of a shown name stands for, and the mark's length
// in bytes, its delimiters included; 0 where no mark starts there. The
// mark's text alone ("<U+200B>", as plainShown gives it or as a name writes
// it out) reads as the mark too: what reads alike compares alike.
std::size_t markAt(std::string_view shown, std::size_t at, char32_t* c);

// Text held in a first-strong isolate (U+2068 ... U+2069) when it holds
// any bidirectional formatting, so that whatever it holds ends with it and
// reaches nothing around it; other text as it is. For fields that show a
// stranger's text exactly as stored (an edit must give it back unchanged).
std::string isolatedText(std::string_view text);

} // namespace zk
