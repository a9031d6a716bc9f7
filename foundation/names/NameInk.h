#pragma once
// A name's picture (zk::NamePicture) summed up by its ink in each column
// and each row, in each place that shows it, made once for each picture:
// two summaries give, in a step for each column and row, a count of pixels
// their pictures differ in that zk::NameDrawing::difference never counts
// less than. Most pairs of names an index of pictures hands over differ by
// far more than the judge's rule allows, and are told apart by their
// summaries without a pixel compared.
//
// Why it is a bound: how far a pixel stands from its place's ground (its
// ink, zk::NameShade::ink) changes between two pixels by no more than
// their channels do. So a pixel of one picture at least kAlikeShade past
// the place's middle ink and the same pixel of the other below that middle
// differ by more than NameDrawing::kAlikeGrey. In each column, the dark
// pixels of one picture that the other inks not are at least as many as
// the dark pixels of the one less the inked pixels of the other; the
// pixels so counted for each picture are apart, and so are the columns. So
// too by rows. Two pictures without colour glyphs are alike only in their
// faintest place (NameDrawing::difference): the bound is taken there (by
// pixels 64 at a time first, then by column and row); two with colour
// glyphs in any place: the least of the places' bounds; one of each is
// left to the pixel compare.
//
// Threads: any (no state but its own).

#include "foundation/names/NameDrawing.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zk {

class NameInk {
public:
    NameInk() = default;
    explicit NameInk(const NamePicture& picture);

    // Inked in a place: at least its middle ink, half of its contrast
    // (never none: a blank pixel is not inked); dark: kAlikeShade past it.
    static int middle(const NameColours& place) { return std::max(1, place.contrast() * kHalfInk); }
    static constexpr int kHalfInk = 128;

    // At most as many as the pixels the two pictures differ in
    // (NameDrawing::difference), counted past `limit` only as far as
    // needed to pass it.
    static int fewestDiffering(const NameInk& a, const NameInk& b, int limit);

    // The dark and inked pixels of each column (or row) of a picture in
    // one place.
    struct Counts {
        int start = 0; // the place of the first, from the origin
        std::vector<std::uint16_t> dark;
        std::vector<std::uint16_t> inked;
        int darkAt(int place) const { return within(place) ? dark[static_cast<std::size_t>(place - start)] : 0; }
        int inkedAt(int place) const { return within(place) ? inked[static_cast<std::size_t>(place - start)] : 0; }
        bool within(int place) const { return place >= start && place - start < static_cast<int>(dark.size()); }
        int end() const { return start + static_cast<int>(dark.size()); }
    };
    // The picture's columns in a place (none for a picture not counted).
    static Counts columnsOf(const NamePicture& picture, const NameColours& place);
    // Apart in one direction: the dark pixels of each not inked in the
    // other, summed over the lines, up to past `limit`; never more than
    // the pixels the pictures differ in there.
    static int apart(const Counts& a, const Counts& b, int limit);

    // A picture of text alone in one place, pixel by pixel, as two masks
    // on a grid of 64-pixel words from the origin: the pixels whose cover
    // is high and those lit at all, so far apart (by kAlikeShade over the
    // place's contrast, and a step) that a high pixel of one picture and
    // an unlit one of the other differ. Each such pixel is a pixel the
    // compare counts, found 64 at a time.
    static constexpr int kWordBits = 64;
    struct Masks {
        int top = 0;       // the row of the first, from the origin
        int firstWord = 0; // the word of the first, from the origin
        int words = 0;     // in a row
        std::vector<std::uint64_t> high;
        std::vector<std::uint64_t> lit;
        bool empty() const { return high.empty(); }
        int rows() const { return words > 0 ? static_cast<int>(high.size()) / words : 0; }
        std::uint64_t highAt(int row, int word) const { return at(high, row, word); }
        std::uint64_t litAt(int row, int word) const { return at(lit, row, word); }

    private:
        std::uint64_t at(const std::vector<std::uint64_t>& mask, int row, int word) const
        {
            const int r = row - top, w = word - firstWord;
            return r < 0 || w < 0 || w >= words || r >= rows()
                       ? 0
                       : mask[static_cast<std::size_t>(r) * static_cast<std::size_t>(words) +
                              static_cast<std::size_t>(w)];
        }
    };
    // The masks of a picture of text alone in a place (none for one with
    // colour glyphs, one not counted, or a place too faint to part any
    // two covers).
    static Masks masksOf(const NamePicture& picture, const NameColours& place);
    // The pixels high in one and unlit in the other, up to past `limit`:
    // never more than the pixels the pictures differ in there.
    static int apart(const Masks& a, const Masks& b, int limit);
    // The high pixels: a picture alike has at most `limit` of them where
    // this one is unlit.
    static int highCount(const Masks& masks);
    static int litCount(const Masks& masks);

private:
    // The counts in one place.
    struct InPlace {
        Counts columns;
        Counts rows;
    };
    static int fewestIn(const InPlace& a, const InPlace& b, int limit);
    // Its columns and rows in a place, in one pass (a picture counted).
    static InPlace countsOf(const NamePicture& picture, const NameColours& place);

    bool counted_ = false; // a picture too large, or short of pixels: unknown
    bool colour_ = false;
    std::size_t faintest_ = 0;
    Masks masks_;                 // text alone: in the faintest place
    std::vector<InPlace> places_; // each place's; text alone: the faintest's
};

using NameInks = std::vector<NameInk>;

NameInks inksOf(const NamePictures& pictures);

// NameDrawing::alike, the pairs whose ink tells them apart ruled out first:
// the same answer, sooner. The inks are those of the pictures.
bool picturesAlike(const NamePictures& a, const NameInks& inkA, const NamePictures& b, const NameInks& inkB,
                   int pixels = NameDrawing::kAlikePixels);

} // namespace zk
