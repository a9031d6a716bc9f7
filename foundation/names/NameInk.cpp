#include "foundation/names/NameInk.h"

#include <algorithm>
#include <cstdlib>

namespace zk {
namespace {

// The most a count holds; a larger picture (never drawn) is not counted,
// and rules nothing out.
constexpr int kMostCounted = 0xFFFF;

} // namespace

namespace {

bool countable(const NamePicture& picture)
{
    return picture.columns > 0 && picture.rows > 0 && picture.columns <= kMostCounted && picture.rows <= kMostCounted &&
           picture.complete();
}

} // namespace

NameInk::NameInk(const NamePicture& picture) : colour_(picture.hasColour()), faintest_(picture.faintest())
{
    if (!countable(picture))
        return;
    counted_ = true;
    for (const NameColours& place : picture.places()) {
        InPlace counts{columnsOf(picture, place), {}};
        Counts& rows = counts.rows;
        rows = {-picture.originY, std::vector<std::uint16_t>(static_cast<std::size_t>(picture.rows)),
                std::vector<std::uint16_t>(static_cast<std::size_t>(picture.rows))};
        const int inked = middle(place), dark = inked + NameDrawing::kAlikeShade;
        const auto columns = static_cast<std::size_t>(picture.columns);
        for (std::size_t row = 0; row < rows.dark.size(); ++row) {
            for (std::size_t column = 0; column < columns; ++column) {
                const int ink = shadeOf(picture, row * columns + column, place).ink();
                rows.inked[row] += ink >= inked;
                rows.dark[row] += ink >= dark;
            }
        }
        places_.push_back(std::move(counts));
    }
}

NameInk::Counts NameInk::columnsOf(const NamePicture& picture, const NameColours& place)
{
    Counts counts;
    if (!countable(picture))
        return counts;
    const auto columns = static_cast<std::size_t>(picture.columns);
    counts = {-picture.originX, std::vector<std::uint16_t>(columns), std::vector<std::uint16_t>(columns)};
    const int inked = middle(place), dark = inked + NameDrawing::kAlikeShade;
    for (std::size_t row = 0; row < static_cast<std::size_t>(picture.rows); ++row) {
        for (std::size_t column = 0; column < columns; ++column) {
            const int ink = shadeOf(picture, row * columns + column, place).ink();
            counts.inked[column] += ink >= inked;
            counts.dark[column] += ink >= dark;
        }
    }
    return counts;
}

int NameInk::apart(const Counts& a, const Counts& b, int limit)
{
    int count = 0;
    for (int place = std::min(a.start, b.start), end = std::max(a.end(), b.end()); place < end; ++place) {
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
    return std::max(byColumns, apart(a.rows, b.rows, limit));
}

int NameInk::fewestDiffering(const NameInk& a, const NameInk& b, int limit)
{
    if (!a.counted_ || !b.counted_ || a.places_.size() != b.places_.size())
        return 0;
    if (!a.colour_ && !b.colour_)
        return a.faintest_ < a.places_.size() ? fewestIn(a.places_[a.faintest_], b.places_[a.faintest_], limit) : 0;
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
    if (inkA.size() != a.size() || inkB.size() != b.size())
        return NameDrawing::alike(a, b, pixels);
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (NameInk::fewestDiffering(inkA[i], inkB[i], pixels) <= pixels && NameDrawing::alike(a[i], b[i], pixels))
            return true;
    }
    return false;
}

} // namespace zk
