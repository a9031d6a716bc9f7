#pragma once
// A name's picture (zk::NamePicture) summed up by its ink in each column
// and each row, made once for each picture: two summaries give, in a step
// for each column and row, a count of pixels their pictures differ in that
// zk::NameDrawing::difference never counts less than. Most pairs of names
// an index of pictures hands over differ by far more than the judge's rule
// allows, and are told apart by their summaries without a pixel compared.
//
// Why it is a bound: a pixel of one picture at least kDark in coverage and
// the same pixel of the other below kMiddle differ by more than
// NameDrawing::kAlikeGrey. In each column, the dark pixels of one picture
// that the other inks not are at least as many as the dark pixels of the
// one less the inked pixels of the other; the pixels so counted for each
// picture are apart, and so are the columns. So too by rows.
//
// Threads: any (no state but its own).

#include "foundation/names/NameDrawing.h"

#include <cstdint>
#include <vector>

namespace zk {

class NameInk {
public:
    // Inked: at least kMiddle; dark: more than kAlikeGrey past the last
    // coverage not inked.
    static constexpr int kMiddle = 128;
    static constexpr int kDark = kMiddle + NameDrawing::kAlikeGrey;

    NameInk() = default;
    explicit NameInk(const NamePicture& picture);

    // At most as many as the pixels the two pictures differ in
    // (NameDrawing::difference), counted past `limit` only as far as
    // needed to pass it; -1 when their widths differ by more than
    // NameDrawing::kAlikeWidth.
    static int fewestDiffering(const NameInk& a, const NameInk& b, int limit);

private:
    struct Counts {
        int start = 0; // the place of the first, from the origin
        std::vector<std::uint16_t> dark;
        std::vector<std::uint16_t> inked;
        int darkAt(int place) const { return within(place) ? dark[static_cast<std::size_t>(place - start)] : 0; }
        int inkedAt(int place) const { return within(place) ? inked[static_cast<std::size_t>(place - start)] : 0; }
        bool within(int place) const { return place >= start && place - start < static_cast<int>(dark.size()); }
        int end() const { return start + static_cast<int>(dark.size()); }
    };
    // Apart in one direction: the dark pixels of each not inked in the
    // other, summed over the lines, up to past `limit`.
    static int apart(const Counts& a, const Counts& b, int limit);

    int width_ = 0;
    bool counted_ = false; // a picture too large, or short of pixels: unknown
    Counts columns_;
    Counts rows_;
};

using NameInks = std::vector<NameInk>;

NameInks inksOf(const NamePictures& pictures);

// NameDrawing::alike, the pairs whose ink tells them apart ruled out first:
// the same answer, sooner. The inks are those of the pictures.
bool picturesAlike(const NamePictures& a, const NameInks& inkA, const NamePictures& b, const NameInks& inkB,
                   int pixels = NameDrawing::kAlikePixels);

} // namespace zk
