#pragma once
// What a stranger's name looks like where it shows, judged by the fonts that
// draw it rather than by Unicode's tables: whether a character draws nothing
// a reader can see (no ink in a font, or ink only outside its own box where
// it has nothing to sit on, so that the margin clips it), and whether two
// names draw alike. Unicode says which characters are meant to draw nothing;
// the fonts decide what a reader sees, and each font has characters of its
// own that draw nothing (U+FFFC in the chat's font) and letters of other
// scripts drawn like Latin ones that no confusable table lists.
//
// Made with the places names show in (zk::NamePlace: the chat's line on its
// sender band, a list's row and selected row, a request window, the labels
// over avatars, in the light and the dark theme), each font as it shows
// there and each place's colours; Pango and Cairo lay out and draw with a
// font map and context of its own.
// The client holds one (setNameDrawing) that zk::shownName and
// zk::ShownNames ask; without one only Unicode's rules apply.
//
// Threads: any; one lock around Pango and the caches.

#include "foundation/names/NamePlace.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zk {

// The places that draw a name in one font, shared by its pictures; the
// faintest is where text stands least from its ground.
struct NameTints {
    std::vector<NameColours> places;
    // For each of them, whether the client's own senders show there
    // (NamePlace::showsClientSenders).
    std::vector<bool> clientSenders;
    std::size_t faintest = 0;
};

// A name drawn in one font, once for every place that draws it in that
// font: what each place shows follows from two planes (drawn on nothing).
// `text` holds, for each pixel, how much of it the text's colour covers;
// `colour`, for a name with colour glyphs only (else empty), the colour
// glyphs' own premultiplied colour (red, green and blue from the low byte
// up) and, in its top byte, how much of the pixel they cover. A place
// whose text is T and ground G shows a pixel as
//     G (1 - text - cover) + T text + colour.
// Rows of `columns` pixels, placed so that where the place starts drawing
// on the name's baseline (the left of its line: lists and labels draw a
// name from its left, the chat from its line's start) is at (originX,
// originY). The planes hold the smallest box of all that was drawn (none,
// for a name that draws nothing); outside it nothing is.
struct NamePicture {
    int width = 0; // the logical width, in whole pixels
    int columns = 0;
    int rows = 0;
    int originX = 0;
    int originY = 0;
    std::vector<std::uint8_t> text;
    std::vector<std::uint32_t> colour;
    std::shared_ptr<const NameTints> tints; // null: black text on white

    // Where the colour glyphs' cover stands in a word of `colour`.
    static constexpr int kCoverShift = 24;

    bool complete() const;
    bool hasColour() const { return !colour.empty(); }
    // The places that show it (black text on white when none are given).
    const std::vector<NameColours>& places() const;
    std::size_t faintest() const { return tints ? tints->faintest : 0; }
    // Whether the client's own senders show in that place (black on white,
    // the one place of a picture drawn without places: they do).
    bool showsClientSenders(std::size_t place) const;
};

// A pixel of a picture as a place shows it, less the place's ground, in
// 255ths of a channel (from -255 * 255 to 255 * 255).
struct NameShade {
    int red = 0;
    int green = 0;
    int blue = 0;
    // How far it stands from the ground: the most of its channels.
    int ink() const { return std::max({std::abs(red), std::abs(green), std::abs(blue)}); }
};
NameShade shadeOf(const NamePicture& picture, std::size_t pixel, const NameColours& place);
// Its ink (NameShade::ink), for a picture of text alone the text's cover
// times the place's contrast.
inline int inkOf(const NamePicture& picture, std::size_t pixel, const NameColours& place, int contrast)
{
    return picture.hasColour() ? shadeOf(picture, pixel, place).ink() : picture.text[pixel] * contrast;
}

// A name drawn in each of the judge's fonts, in their order.
using NamePictures = std::vector<NamePicture>;

class NameDrawing {
public:
    // Two pictures are alike when, in some place that shows them, at most
    // kAlikePixels pixels differ by more than kAlikeGrey in a channel,
    // both laid from where the place starts drawing them (whatever their
    // widths: a sign added to a name makes it a few pixels wider): what a
    // reader cannot tell apart at a glance. Measured in black on white
    // (tests/foundation/names/name_drawing_test.cpp prints the figures):
    // near twins of "alice" (a stroke through the l, a dot above, "ï",
    // "ł", "ḷ", "aiice") are 2 to 6 pixels apart in GTK's default font
    // (DejaVu Sans 13 px, a chat line or a list row), and chat lines that
    // hold them 2 to 12; copies in Cyrillic letters 0. Of 3,520 pairs of
    // names one ASCII letter, digit or sign apart, 158 (4.5%) draw within
    // 12 pixels in one of the fonts (i, l, j, f, t and I for each other;
    // e, o and c; h, n and u), the closest of the others 13 apart: each
    // such pair costs its two people a number, where a twin missed costs a
    // forgery. A fainter place (the chat's sender band) shows fewer of
    // those pixels, and a glyph of the ground's colour none.
    static constexpr int kAlikePixels = 12;
    static constexpr int kAlikeGrey = 255 / 4;
    // kAlikeGrey in the units of NameShade.
    static constexpr int kAlikeShade = kAlikeGrey * 255;

    // Each place that shows names; places of one font share their
    // pictures.
    explicit NameDrawing(std::vector<NamePlace> places);
    // Each font in black on white, as one place that shows everything
    // (the client's senders too).
    explicit NameDrawing(std::vector<NameFont> fonts);
    ~NameDrawing();
    NameDrawing(const NameDrawing&) = delete;
    NameDrawing& operator=(const NameDrawing&) = delete;

    // The fonts of the places, each once, in their order: the pictures'.
    const std::vector<NameFont>& fonts() const;
    const std::vector<NamePlace>& places() const;

    // Whether every place draws the name of these pictures whole (each no
    // wider than its font's maxWidth, with kWholeSlack to spare for the
    // place's own rounding of a width).
    bool drawnWhole(const NamePictures& pictures) const;
    static constexpr int kWholeSlack = 2;
    // The same of a (shown) text, measured without drawing it: whether it
    // fits the room every place gives a name whole.
    bool drawnWhole(std::string_view shown) const;

    // Whether the character draws no ink in some font, or, standing where it
    // has nothing to attach to (afterBase false: at a name's start, after a
    // blank or after a character shown as a mark), draws most of its ink
    // outside its own box. Blanks are another rule's (false), and so is
    // ASCII (false: the text of a mark is ASCII, and so showing a shown
    // name again changes nothing); a character no font has draws Pango's
    // box of hex digits, which has ink (false).
    bool drawsNothing(char32_t c, bool afterBase) const;

    // Marks (in `marked`, one flag per character of `name`) what the fonts
    // draw as nothing where it stands, to what Unicode's rules marked (a
    // mark of one script on a character of another, the Hebrew dagesh on a
    // Latin letter, counts as nothing where it changes at most a pixel of
    // a Latin letter or a parenthesis):
    // never a character kept `asItIs` (in an emoji sequence), and a
    // `between` character (a joiner kept for its neighbours) once a
    // neighbour is marked. Marking only adds marks, and what passes judged
    // standing alone passes after a base, so showing a shown name again
    // changes nothing.
    void markUnseen(const std::u32string& name, const std::vector<bool>& asItIs, const std::vector<bool>& between,
                    std::vector<bool>& marked) const;

    // The (shown) name drawn in each font, as one line.
    NamePictures pictures(std::string_view name) const;

    // Whether two names draw alike in some place (pictures of one judge):
    // within `pixels` of each other.
    static bool alike(const NamePictures& a, const NamePictures& b, int pixels = kAlikePixels);
    static bool alike(const NamePicture& a, const NamePicture& b, int pixels = kAlikePixels);
    // The same in the places where the client's own senders show
    // (NamePlace::showsClientSenders: the chat) alone: a name is compared
    // with those senders there, as with another person.
    static bool alikeWhereClientSendersShow(const NamePictures& a, const NamePictures& b, int pixels = kAlikePixels);
    // The pixels that tell two pictures of one font apart (differing by
    // more than kAlikeGrey) in the place that shows fewest of them, counted
    // up to past `limit`. Where neither has colour glyphs that is the
    // faintest place: each pixel there differs by the text's cover apart
    // times the place's contrast, which is least there.
    static int difference(const NamePicture& a, const NamePicture& b, int limit);
    // The same in one place (an index into the pictures' places).
    static int difference(const NamePicture& a, const NamePicture& b, int limit, std::size_t place);

private:
    class Fonts;
    std::unique_ptr<Fonts> fonts_;
};

// The judge the client's names ask; null (the start): Unicode's rules only.
void setNameDrawing(std::shared_ptr<const NameDrawing> drawing);
std::shared_ptr<const NameDrawing> nameDrawing();

} // namespace zk
