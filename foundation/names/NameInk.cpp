#include "foundation/names/NameInk.h"

#include <algorithm>
#include <cstdlib>

namespace zk {
namespace {

// The most a count holds; a larger picture (never drawn) is not counted,
// and rules nothing out.
constexpr int kMostCounted = 0xFFFF;

} // namespace

NameInk::NameInk(const NamePicture& picture) : width_(picture.width)
{
    if (picture.columns <= 0 || picture.rows <= 0 || picture.columns > kMostCounted || picture.rows > kMostCounted ||
        picture.pixels.size() < static_cast<std::size_t>(picture.columns) * static_cast<std::size_t>(picture.rows))
        return;
    const auto columns = static_cast<std::size_t>(picture.columns), rows = static_cast<std::size_t>(picture.rows);
    columns_ = {-picture.originX, std::vector<std::uint16_t>(columns), std::vector<std::uint16_t>(columns)};
    rows_ = {-picture.originY, std::vector<std::uint16_t>(rows), std::vector<std::uint16_t>(rows)};
    counted_ = true;
    for (std::size_t row = 0; row < rows; ++row) {
        const std::uint32_t* line = picture.pixels.data() + row * columns;
        for (std::size_t column = 0; column < columns; ++column) {
            const int coverage = static_cast<int>(line[column] >> NamePicture::kAlphaShift);
            if (coverage < kMiddle)
                continue;
            ++columns_.inked[column];
            ++rows_.inked[row];
            if (coverage >= kDark) {
                ++columns_.dark[column];
                ++rows_.dark[row];
            }
        }
    }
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

int NameInk::fewestDiffering(const NameInk& a, const NameInk& b, int limit)
{
    if (std::abs(a.width_ - b.width_) > NameDrawing::kAlikeWidth)
        return -1;
    if (!a.counted_ || !b.counted_)
        return 0;
    const int byColumns = apart(a.columns_, b.columns_, limit);
    if (byColumns > limit)
        return byColumns;
    return std::max(byColumns, apart(a.rows_, b.rows_, limit));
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
        const int fewest = NameInk::fewestDiffering(inkA[i], inkB[i], pixels);
        if (fewest >= 0 && fewest <= pixels && NameDrawing::alike(a[i], b[i], pixels))
            return true;
    }
    return false;
}

} // namespace zk
