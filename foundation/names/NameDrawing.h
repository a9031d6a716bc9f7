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
// Made with the fonts names show in (the chat's and the lists' GTK font, the
// labels over avatars), each as it shows there; Pango and Cairo lay out and
// draw with a font map and context of its own.
// The client holds one (setNameDrawing) that zk::shownName and
// zk::ShownNames ask; without one only Unicode's rules apply.
//
// Threads: any; one lock around Pango and the caches.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zk {

// A font names show in, as that place draws it.
struct NameFont {
    // A Pango font description: "Sans 10" (points at dpi) or "Arial 16px".
    std::string description;
    double dpi = 96.0;
    enum class Antialias { Default, Off, Grey } antialias = Antialias::Default;
    enum class Hinting { Default, Off, Slight, Medium, Full } hinting = Hinting::Default;
    enum class HintMetrics { Default, Off, On } hintMetrics = HintMetrics::Default;
    // What the place draws just before a name on its line, if anything:
    // the chat's left-to-right mark at the start of each line, after which
    // a font may draw a character otherwise than at the start of a text.
    std::string before;
    // What the place draws just after a name: the chat's colon and tab, up
    // to where the line's text starts (so that names of different widths
    // draw lines of one width).
    std::string after;
    // The place's tab stop in pixels, repeated (the chat's text column); 0:
    // Pango's own.
    int tabStop = 0;
    // The widest name the place draws whole, in pixels (0: any width): it
    // shortens a wider one in its middle (a list row, a label over an
    // avatar), which hides what tells two long names apart there.
    int maxWidth = 0;
};

// A name drawn in one font: its pixels (premultiplied ARGB, as Cairo draws
// black text and colour glyphs on nothing) on rows of `columns`, placed so
// that the name's origin on its baseline is at (originX, originY). The
// pixels are those of the smallest box that holds all that was drawn
// (none, for a name that draws nothing); outside it nothing is.
struct NamePicture {
    int width = 0; // the logical width, in whole pixels
    int columns = 0;
    int rows = 0;
    int originX = 0;
    int originY = 0;
    std::vector<std::uint32_t> pixels;

    // Where a pixel's alpha (its coverage) stands in its word.
    static constexpr int kAlphaShift = 24;
};

// A name drawn in each of the judge's fonts, in their order.
using NamePictures = std::vector<NamePicture>;

class NameDrawing {
public:
    // Two pictures are alike when their widths differ by at most
    // kAlikeWidth pixels and at most kAlikePixels pixels, their origins on
    // the baseline laid over each other, differ by more than kAlikeGrey
    // (in coverage or in a colour): what a reader cannot tell apart at a
    // glance. Measured (tests/foundation/names/name_drawing_test.cpp prints the
    // figures): near twins of "alice" (a stroke through the l, a dot above,
    // "ï", "ł", "ḷ", "aiice") are 2 to 6 pixels apart in GTK's default
    // font (DejaVu Sans 13 px, a chat line or a list row), and chat lines
    // that hold them 2 to 12; copies in Cyrillic letters 0. Of 3,520 pairs
    // of names one ASCII letter, digit or sign apart, 158 (4.5%) draw
    // within 12 pixels in one of the fonts (i, l, j, f, t and I for each
    // other; e, o and c; h, n and u), the closest of the others 13 apart:
    // each such pair costs its two people a number, where a twin missed
    // costs a forgery.
    static constexpr int kAlikeWidth = 1;
    static constexpr int kAlikePixels = 12;
    static constexpr int kAlikeGrey = 255 / 4;

    explicit NameDrawing(std::vector<NameFont> fonts);
    ~NameDrawing();
    NameDrawing(const NameDrawing&) = delete;
    NameDrawing& operator=(const NameDrawing&) = delete;

    const std::vector<NameFont>& fonts() const;

    // Whether every place draws the name of these pictures whole (each no
    // wider than its font's maxWidth, with kWholeSlack to spare for the
    // place's own rounding of a width).
    bool drawnWhole(const NamePictures& pictures) const;
    static constexpr int kWholeSlack = 2;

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

    // Whether two names draw alike in some font (pictures of one judge):
    // within `pixels` of each other.
    static bool alike(const NamePictures& a, const NamePictures& b, int pixels = kAlikePixels);
    static bool alike(const NamePicture& a, const NamePicture& b, int pixels = kAlikePixels);
    // The pixels that tell two pictures apart (differing by more than
    // kAlikeGrey), counted up to `limit`; -1 when their widths differ by more
    // than kAlikeWidth. For measuring the rule above.
    static int difference(const NamePicture& a, const NamePicture& b, int limit);

private:
    class Fonts;
    std::unique_ptr<Fonts> fonts_;
};

// The judge the client's names ask; null (the start): Unicode's rules only.
void setNameDrawing(std::shared_ptr<const NameDrawing> drawing);
std::shared_ptr<const NameDrawing> nameDrawing();

} // namespace zk
