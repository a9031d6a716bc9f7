#include "foundation/names/NameIndex.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace zk {
namespace {

constexpr int kTile = 4;
// A pixel at or past the middle is inked; one within kAlikeGrey of it may
// be either in a picture alike (differing by at most kAlikeGrey).
constexpr int kMiddle = 128;
constexpr int kUnsureLow = kMiddle - NameDrawing::kAlikeGrey;
constexpr int kUnsureHigh = kMiddle + NameDrawing::kAlikeGrey - 1;
// A tile with more unsure pixels than this has too many patterns to look
// up (two to the power of them).
constexpr int kMaxUnsure = 4;
// The tiles of the plane a key can name; a picture reaches no further
// than this from its origin (NameDrawing's largest picture).
constexpr int kTileSpan = 2048;
constexpr int kTileRows = 512;
// Tiles to look in: one of them holds no differing pixel.
constexpr std::size_t kTilesLookedIn = static_cast<std::size_t>(NameDrawing::kAlikePixels) + 1;
// Tiles whose lists are measured to choose those looked in.
constexpr std::size_t kTilesMeasured = 4 * kTilesLookedIn;

int floorDiv(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

struct Tile {
    int x = 0;
    int y = 0;
    std::uint16_t inked = 0;  // past the middle
    std::uint16_t unsure = 0; // within kAlikeGrey of it
    bool sure = false;        // a pixel inked beyond any doubt
};

// The tiles of a picture that hold ink, by their place from the origin.
std::vector<Tile> tilesOf(const NamePicture& picture)
{
    std::vector<Tile> tiles;
    if (picture.columns <= 0 || picture.rows <= 0 ||
        picture.pixels.size() < static_cast<std::size_t>(picture.columns) * static_cast<std::size_t>(picture.rows))
        return tiles;
    const int left = floorDiv(-picture.originX, kTile);
    const int top = floorDiv(-picture.originY, kTile);
    const int across = floorDiv(picture.columns - 1 - picture.originX, kTile) - left + 1;
    const int down = floorDiv(picture.rows - 1 - picture.originY, kTile) - top + 1;
    std::vector<Tile> grid(static_cast<std::size_t>(across) * static_cast<std::size_t>(down));
    for (int row = 0; row < picture.rows; ++row) {
        const int y = row - picture.originY;
        for (int column = 0; column < picture.columns; ++column) {
            // The coverage (the alpha of the judge's premultiplied pixels): pixels
            // that do not differ have it within kAlikeGrey, whatever their colours.
            const int grey = static_cast<int>(
                picture.pixels[static_cast<std::size_t>(row) * picture.columns + column] >> NamePicture::kAlphaShift);
            if (grey < kUnsureLow)
                continue;
            const int x = column - picture.originX;
            const int tx = floorDiv(x, kTile), ty = floorDiv(y, kTile);
            Tile& tile = grid[static_cast<std::size_t>(ty - top) * across + (tx - left)];
            const auto bit = static_cast<std::uint16_t>(1u << ((y - ty * kTile) * kTile + (x - tx * kTile)));
            if (grey >= kMiddle)
                tile.inked |= bit;
            if (grey <= kUnsureHigh)
                tile.unsure |= bit;
            else
                tile.sure = true;
        }
    }
    for (int ty = 0; ty < down; ++ty) {
        for (int tx = 0; tx < across; ++tx) {
            Tile tile = grid[static_cast<std::size_t>(ty) * across + tx];
            tile.x = left + tx;
            tile.y = top + ty;
            if ((tile.inked != 0 || tile.unsure != 0) && std::abs(tile.x) < kTileSpan && std::abs(tile.y) < kTileRows)
                tiles.push_back(tile);
        }
    }
    return tiles;
}

std::uint64_t tileKey(std::size_t font, const Tile& tile, std::uint16_t pattern)
{
    return (static_cast<std::uint64_t>(font) << 40) | (static_cast<std::uint64_t>(tile.x + kTileSpan) << 28) |
           (static_cast<std::uint64_t>(tile.y + kTileRows) << 16) | pattern;
}

std::uint64_t widthKey(std::size_t font, int width)
{
    return (static_cast<std::uint64_t>(font) << 32) | static_cast<std::uint32_t>(width);
}

NameIndex::Id idOf(NameIndex::Id id)
{
    return id;
}

template <typename Filed>
NameIndex::Id idOf(const Filed& filed)
{
    return filed.id;
}

template <typename Lists, typename Key>
void unfile(Lists& lists, const Key& key, NameIndex::Id id)
{
    const auto list = lists.find(key);
    if (list == lists.end())
        return;
    auto& ids = list->second;
    const auto at = std::find_if(ids.begin(), ids.end(), [id](const auto& filed) { return idOf(filed) == id; });
    if (at != ids.end()) {
        *at = ids.back();
        ids.pop_back();
    }
    if (ids.empty())
        lists.erase(list);
}

// The names one search has visited, in one block (a search visits
// hundreds): open addressing, the slots at most half full.
class Seen {
public:
    // Whether the id was not visited yet.
    bool insert(NameIndex::Id id)
    {
        if (id == kFree) {
            const bool first = !freeSeen_;
            freeSeen_ = true;
            return first;
        }
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        return place(id);
    }

private:
    static constexpr NameIndex::Id kFree = ~NameIndex::Id{0};
    static constexpr std::size_t kFirstSlots = 256;
    static constexpr NameIndex::Id kSpread = 0x9E3779B97F4A7C15u; // Fibonacci hashing

    bool place(NameIndex::Id id)
    {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = static_cast<std::size_t>((id * kSpread) >> 32) & mask;; at = (at + 1) & mask) {
            if (slots_[at] == id)
                return false;
            if (slots_[at] == kFree) {
                slots_[at] = id;
                ++count_;
                return true;
            }
        }
    }
    void grow()
    {
        std::vector<NameIndex::Id> old = std::move(slots_);
        slots_.assign(std::max(kFirstSlots, old.size() * 2), kFree);
        count_ = 0;
        for (const NameIndex::Id id : old)
            if (id != kFree)
                place(id);
    }

    std::vector<NameIndex::Id> slots_;
    std::size_t count_ = 0;
    bool freeSeen_ = false;
};

// Each pattern of the tile a picture alike may have there: its inked
// pixels with any of its unsure ones turned.
template <typename Each>
void eachPattern(const Tile& tile, Each&& each)
{
    for (std::uint16_t turned = tile.unsure;; turned = static_cast<std::uint16_t>((turned - 1) & tile.unsure)) {
        each(static_cast<std::uint16_t>(tile.inked ^ turned));
        if (turned == 0)
            break;
    }
}

} // namespace

void NameIndex::add(Id id, const NameKeys& keys, const NamePictures* pictures)
{
    byWritten_[keys.written].push_back(id);
    byFolded_[keys.folded].push_back(id);
    if (!pictures)
        return;
    for (std::size_t font = 0; font < pictures->size(); ++font) {
        const NamePicture& picture = (*pictures)[font];
        byWidth_[widthKey(font, picture.width)].push_back(id);
        for (const Tile& tile : tilesOf(picture))
            if (tile.inked != 0)
                byTile_[tileKey(font, tile, tile.inked)].push_back({id, picture.width});
    }
}

void NameIndex::remove(Id id, const NameKeys& keys, const NamePictures* pictures)
{
    unfile(byWritten_, keys.written, id);
    unfile(byFolded_, keys.folded, id);
    if (!pictures)
        return;
    for (std::size_t font = 0; font < pictures->size(); ++font) {
        const NamePicture& picture = (*pictures)[font];
        unfile(byWidth_, widthKey(font, picture.width), id);
        for (const Tile& tile : tilesOf(picture))
            if (tile.inked != 0)
                unfile(byTile_, tileKey(font, tile, tile.inked), id);
    }
}

void NameIndex::candidates(const NameKeys& keys, const NamePictures* pictures,
                           const std::function<bool(Id)>& visit) const
{
    const auto visitAll = [&](const Ids& ids) { return std::all_of(ids.begin(), ids.end(), visit); };
    for (const auto* byKey : {&byWritten_, &byFolded_}) {
        const auto& map = *byKey;
        const auto found = map.find(byKey == &byWritten_ ? keys.written : keys.folded);
        if (found != map.end() && !visitAll(found->second))
            return;
    }
    if (!pictures)
        return;
    // Each name once, however many of its tiles matched: it is compared
    // pixel by pixel for each visit.
    Seen seen;
    const std::function<bool(Id)> visitNew = [&](Id id) { return !seen.insert(id) || visit(id); };
    for (std::size_t font = 0; font < pictures->size(); ++font)
        if (!pictureCandidates(font, (*pictures)[font], visitNew))
            return;
}

bool NameIndex::pictureCandidates(std::size_t font, const NamePicture& picture,
                                  const std::function<bool(Id)>& visit) const
{
    const auto listOf = [&](std::uint64_t key) -> const Filings* {
        const auto list = byTile_.find(key);
        return list == byTile_.end() ? nullptr : &list->second;
    };
    // Those of a list whose widths the judge may call alike (most of a
    // list are too wide or too narrow, but in the chat's line, which the
    // tab makes as wide for most names).
    const auto visitList = [&](const Filings& filings) {
        return std::all_of(filings.begin(), filings.end(), [&](const Filed& filed) {
            return std::abs(filed.width - picture.width) > NameDrawing::kAlikeWidth || visit(filed.id);
        });
    };
    // The tiles a picture alike must share one of: inked beyond doubt
    // (so alike pictures are filed there too) and with few unsure pixels.
    struct Choice {
        Tile tile;
        std::size_t cost = 0;
    };
    // Any kTilesLookedIn of them will do: the lists of a few with the
    // fewest unsure pixels (fewest patterns) are measured, the shortest
    // taken.
    std::vector<Tile> tiles = tilesOf(picture);
    tiles.erase(std::remove_if(tiles.begin(), tiles.end(),
                               [](const Tile& tile) { return !tile.sure || std::popcount(tile.unsure) > kMaxUnsure; }),
                tiles.end());
    const std::size_t measured = std::min(tiles.size(), kTilesMeasured);
    std::partial_sort(tiles.begin(), tiles.begin() + static_cast<std::ptrdiff_t>(measured), tiles.end(),
                      [](const Tile& a, const Tile& b) {
                          return std::popcount(a.unsure) != std::popcount(b.unsure)
                                     ? std::popcount(a.unsure) < std::popcount(b.unsure)
                                     : std::popcount(a.inked) > std::popcount(b.inked);
                      });
    tiles.resize(measured);
    std::vector<Choice> choices;
    choices.reserve(tiles.size());
    for (const Tile& tile : tiles) {
        Choice choice{tile};
        eachPattern(tile, [&](std::uint16_t pattern) {
            if (const Filings* filings = listOf(tileKey(font, tile, pattern)))
                choice.cost += filings->size();
        });
        choices.push_back(choice);
    }
    if (choices.size() < kTilesLookedIn) {
        // Too little ink to choose from: every name of about its width.
        for (int width = picture.width - NameDrawing::kAlikeWidth; width <= picture.width + NameDrawing::kAlikeWidth;
             ++width) {
            const auto same = byWidth_.find(widthKey(font, width));
            if (same != byWidth_.end() && !std::all_of(same->second.begin(), same->second.end(), visit))
                return false;
        }
        return true;
    }
    std::partial_sort(choices.begin(), choices.begin() + static_cast<std::ptrdiff_t>(kTilesLookedIn), choices.end(),
                      [](const Choice& a, const Choice& b) { return a.cost < b.cost; });
    bool go = true;
    for (std::size_t i = 0; i < kTilesLookedIn && go; ++i)
        eachPattern(choices[i].tile, [&](std::uint16_t pattern) {
            if (!go)
                return;
            if (const Filings* filings = listOf(tileKey(font, choices[i].tile, pattern)))
                go = visitList(*filings);
        });
    return go;
}

} // namespace zk
