/*
 * Sums up a name's picture in bit masks and in ink counts by column and row, then uses them to
 * rule out pairs of pictures before their pixels are compared. The constructor gathers a picture's
 * summaries once; fewestDiffering() sets two of them against each other and returns a lower bound
 * on their differing pixels. Each bound may fall short but must not overshoot, since
 * picturesAlike() drops a pair on it without asking the judge. Whatever cannot be summed up
 * therefore yields 0, which leaves the decision to NameDrawing::alike. Positions are measured from
 * the picture's origin, so pictures of other sizes and origins line up.
 */
#include "foundation/names/NameInk.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace zk {
namespace {

// The most a count holds; a larger picture (never drawn) is not counted,
// and rules nothing out.
constexpr int kMostCounted = 0xFFFF;
// The greatest value a cover byte can hold; one more serves as a threshold no pixel reaches.
constexpr int kFullCover = 255;

} // namespace

namespace {

// The size limit keeps the 16-bit counts from wrapping: a column's count can reach the number of
// rows, and a row's the number of columns. The loops that read covers by row and column rely on
// this check having passed.
bool countable(const NamePicture& picture)
{
    return picture.columns > 0 && picture.rows > 0 && picture.columns <= kMostCounted && picture.rows <= kMostCounted &&
           picture.complete();
}

} // namespace

NameInk::NameInk(const NamePicture& picture) : colour_(picture.hasColour()), faintest_(picture.faintest())
{
    // Leaves counted_ false and places_ empty, on which fewestDiffering() answers 0.
    if (!countable(picture))
        return;
    counted_ = true;
    // Text alone is compared in its faintest place alone; colour glyphs in
    // every place.
    const std::vector<NameColours>& places = picture.places();
    for (std::size_t at = colour_ ? 0 : faintest_; at < (colour_ ? places.size() : faintest_ + 1); ++at)
        places_.push_back(countsOf(picture, places[at]));
    // The masks may still come back empty from a place too faint; the counts by column and row
    // then give the bound alone.
    if (!colour_ && faintest_ < picture.places().size())
        masks_ = masksOf(picture, picture.places()[faintest_]);
}

NameInk::Masks NameInk::masksOf(const NamePicture& picture, const NameColours& place)
{
    Masks masks;
    const int contrast = place.contrast();
    // The contrast is a divisor below, so a place without any must leave here.
    if (picture.hasColour() || !countable(picture) || contrast <= 0)
        return masks;
    // Covers more than `apart` apart differ; high and lit are a step more
    // apart than that, about the middle.
    const int apart = NameDrawing::kAlikeShade / contrast;
    const int gap = apart + 1;
    // Past this, high would exceed the greatest cover and no pixel could reach it. At a gap of
    // 254, lit is 1 and high is 255, the last pair that fits.
    if (gap >= kFullCover)
        return masks;
    // Were the quotient above 15, gap would be 16, lit 120 and high 136: a high cover and an unlit
    // one, at most 119, are then at least 17 apart.
    const int lit = std::max(1, (kFullCover + 1 - gap) / 2), high = lit + gap;
    const int left = -picture.originX;
    // Rounds down for negative positions too, where plain division rounds toward zero: -1 falls in
    // word -1, not in word 0 beside the pixels right of the origin.
    const auto floorDiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    masks.top = -picture.originY;
    masks.firstWord = floorDiv(left, kWordBits);
    // Counts the words touched, not the columns over 64: ten columns from -3 run to 6 and need
    // words -1 and 0, so two.
    masks.words = floorDiv(left + picture.columns - 1, kWordBits) - masks.firstWord + 1;
    const std::size_t size = static_cast<std::size_t>(picture.rows) * static_cast<std::size_t>(masks.words);
    masks.high.assign(size, 0);
    masks.lit.assign(size, 0);
    // A row a word at a time, without a branch per pixel: the first
    // column's bit in its word is never negative.
    const auto firstBit = static_cast<unsigned>(left - masks.firstWord * kWordBits);
    const auto columns = static_cast<std::size_t>(picture.columns);
    const auto words = static_cast<std::size_t>(masks.words);
    for (std::size_t row = 0; row < static_cast<std::size_t>(picture.rows); ++row) {
        const std::uint8_t* covers = picture.text.data() + row * columns;
        std::uint64_t* litRow = masks.lit.data() + row * words;
        std::uint64_t* highRow = masks.high.data() + row * words;
        for (std::size_t column = 0; column < columns;) {
            const std::size_t bit = firstBit + column;
            const std::size_t word = bit / kWordBits;
            // Stops at the word's end or the row's, whichever is nearer. With a first bit of 61,
            // the first round takes three columns and the next starts at bit 0 of the following
            // word.
            const std::size_t end = std::min(columns, column + (kWordBits - bit % kWordBits));
            std::uint64_t litWord = 0, highWord = 0;
            for (unsigned shift = static_cast<unsigned>(bit % kWordBits); column < end; ++column, ++shift) {
                litWord |= static_cast<std::uint64_t>(covers[column] >= lit) << shift;
                highWord |= static_cast<std::uint64_t>(covers[column] >= high) << shift;
            }
            litRow[word] |= litWord;
            highRow[word] |= highWord;
        }
    }
    return masks;
}

int NameInk::apart(const Masks& a, const Masks& b, int limit)
{
    if (a.empty() || b.empty())
        return 0;
    int count = 0;
    // Spans both pictures, since a high pixel beyond the other's edge counts as well: masks read
    // 0, unlit, outside their grid.
    const int top = std::min(a.top, b.top), bottom = std::max(a.top + a.rows(), b.top + b.rows());
    const int first = std::min(a.firstWord, b.firstWord), end = std::max(a.firstWord + a.words, b.firstWord + b.words);
    for (int row = top; row < bottom; ++row) {
        for (int word = first; word < end; ++word) {
            // The two terms never count the same pixel: what is high is also lit, so it cannot be
            // high in one and unlit in the other both ways round.
            count += std::popcount(a.highAt(row, word) & ~b.litAt(row, word)) +
                     std::popcount(b.highAt(row, word) & ~a.litAt(row, word));
        }
        // Checked once a row, so the count returned may pass the limit by more than one.
        if (count > limit)
            return count;
    }
    return count;
}

int NameInk::highCount(const Masks& masks)
{
    int count = 0;
    for (const std::uint64_t word : masks.high)
        count += std::popcount(word);
    return count;
}

int NameInk::litCount(const Masks& masks)
{
    int count = 0;
    for (const std::uint64_t word : masks.lit)
        count += std::popcount(word);
    return count;
}

NameInk::Counts NameInk::columnsOf(const NamePicture& picture, const NameColours& place)
{
    if (!countable(picture))
        return {};
    return countsOf(picture, place).columns;
}

NameInk::InPlace NameInk::countsOf(const NamePicture& picture, const NameColours& place)
{
    const auto columns = static_cast<std::size_t>(picture.columns);
    const auto rows = static_cast<std::size_t>(picture.rows);
    // Column 0 lies at -originX and row 0 at -originY: with an originX of 2, the first column's
    // place is -2.
    InPlace counts{{-picture.originX, std::vector<std::uint16_t>(columns), std::vector<std::uint16_t>(columns)},
                   {-picture.originY, std::vector<std::uint16_t>(rows), std::vector<std::uint16_t>(rows)}};
    const int inked = middle(place), dark = inked + NameDrawing::kAlikeShade, contrast = place.contrast();
    const auto add = [&](std::size_t row, std::size_t column, bool isInked, bool isDark) {
        counts.columns.inked[column] += isInked;
        counts.columns.dark[column] += isDark;
        counts.rows.inked[row] += isInked;
        counts.rows.dark[row] += isDark;
    };
    if (!picture.hasColour()) {
        // A cover's ink is the cover times the contrast: the least covers
        // inked and dark, once.
        const auto leastCover = [contrast](int ink) {
            // Rounds up, so that a cover passes exactly when its product with the contrast reaches
            // the ink. A middle of 128 times the contrast gives 128. Without contrast nothing is
            // inked or dark.
            return contrast > 0 ? (ink + contrast - 1) / contrast : kFullCover + 1;
        };
        const int inkedFrom = leastCover(inked), darkFrom = leastCover(dark);
        // A row at once: its sums kept apart from the columns' counts.
        std::uint16_t* columnsInked = counts.columns.inked.data();
        std::uint16_t* columnsDark = counts.columns.dark.data();
        for (std::size_t row = 0; row < rows; ++row) {
            const std::uint8_t* covers = picture.text.data() + row * columns;
            int rowInked = 0, rowDark = 0;
            for (std::size_t column = 0; column < columns; ++column) {
                const int isInked = covers[column] >= inkedFrom, isDark = covers[column] >= darkFrom;
                columnsInked[column] = static_cast<std::uint16_t>(columnsInked[column] + isInked);
                columnsDark[column] = static_cast<std::uint16_t>(columnsDark[column] + isDark);
                rowInked += isInked;
                rowDark += isDark;
            }
            counts.rows.inked[row] = static_cast<std::uint16_t>(rowInked);
            counts.rows.dark[row] = static_cast<std::uint16_t>(rowDark);
        }
        return counts;
    }
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t column = 0; column < columns; ++column) {
            const int ink = inkOf(picture, row * columns + column, place, contrast);
            add(row, column, ink >= inked, ink >= dark);
        }
    }
    return counts;
}

int NameInk::apart(const Counts& a, const Counts& b, int limit)
{
    int count = 0;
    for (int place = std::min(a.start, b.start), end = std::max(a.end(), b.end()); place < end; ++place) {
        // With 5 dark pixels in one picture's column and 3 inked in the other's, at least 2 of the
        // dark ones meet a pixel not inked, wherever they stand.
        count += std::max(0, a.darkAt(place) - b.inkedAt(place)) + std::max(0, b.darkAt(place) - a.inkedAt(place));
        if (count > limit)
            break;
    }
    return count;
}

int NameInk::fewestIn(const InPlace& a, const InPlace& b, int limit)
{
    const int byColumns = apart(a.columns, b.columns, limit);
    if (byColumns > limit)
        return byColumns;
    // The larger of the two, not their sum: columns and rows may count the same differing pixel.
    return std::max(byColumns, apart(a.rows, b.rows, limit));
}

int NameInk::fewestDiffering(const NameInk& a, const NameInk& b, int limit)
{
    if (!a.counted_ || !b.counted_ || a.places_.size() != b.places_.size() || a.places_.empty())
        return 0;
    if (!a.colour_ && !b.colour_) {
        const int byPixels = apart(a.masks_, b.masks_, limit);
        if (byPixels > limit)
            return byPixels;
        return std::max(byPixels, fewestIn(a.places_.front(), b.places_.front(), limit));
    }
    if (a.colour_ != b.colour_)
        return 0; // counted in other places: the pixels decide
    // Being alike in one place is enough, so the least bound over the places holds. Starting just
    // past the limit loses nothing, and at 0 no later place can lower it.
    int fewest = limit + 1;
    for (std::size_t place = 0; place < a.places_.size() && fewest > 0; ++place)
        fewest = std::min(fewest, fewestIn(a.places_[place], b.places_[place], limit));
    return fewest;
}

NameInks inksOf(const NamePictures& pictures)
{
    NameInks inks;
    inks.reserve(pictures.size());
    for (const NamePicture& picture : pictures)
        inks.emplace_back(picture);
    return inks;
}

bool picturesAlike(const NamePictures& a, const NameInks& inkA, const NamePictures& b, const NameInks& inkB, int pixels)
{
    // Inks that do not match their pictures in number cannot be paired by index, so the judge
    // takes the whole lists.
    if (inkA.size() != a.size() || inkB.size() != b.size())
        return NameDrawing::alike(a, b, pixels);
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        // The bound can only reject; a pair it lets through still needs the judge's yes.
        if (NameInk::fewestDiffering(inkA[i], inkB[i], pixels) <= pixels && NameDrawing::alike(a[i], b[i], pixels))
            return true;
    }
    return false;
}

} // namespace zk
