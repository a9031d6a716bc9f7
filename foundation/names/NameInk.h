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
// faintest place (NameDrawing::difference): the bound is taken there; two
// others in any place: the least of the places' bounds.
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

private:
    // The counts in one place.
    struct InPlace {
        Counts columns;
        Counts rows;
    };
    static int fewestIn(const InPlace& a, const InPlace& b, int limit);

    bool counted_ = false; // a picture too large, or short of pixels: unknown
    bool colour_ = false;
    std::size_t faintest_ = 0;
    std::vector<InPlace> places_;
};

using NameInks = std::vector<NameInk>;

NameInks inksOf(const NamePictures& pictures);

// NameDrawing::alike, the pairs whose ink tells them apart ruled out first:
// the same answer, sooner. The inks are those of the pictures.
bool picturesAlike(const NamePictures& a, const NameInks& inkA, const NamePictures& b, const NameInks& inkB,
                   int pixels = NameDrawing::kAlikePixels);

} // namespace zk
