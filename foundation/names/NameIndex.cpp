#include "foundation/names/NameIndex.h"

#include "foundation/names/NameInk.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace zk {
namespace {

constexpr int kTile = 4;
// A tile with more unsure pixels than this has too many patterns to look
// up (two to the power of them).
constexpr int kMaxUnsure = 6;
// The tiles of the plane a key can name; a picture reaches no further
// than this from its origin (NameDrawing's largest picture).
constexpr int kTileSpan = 2048;
constexpr int kTileRows = 512;
// Tiles to look in: one of them holds no differing pixel.
constexpr std::size_t kTilesLookedIn = static_cast<std::size_t>(NameDrawing::kAlikePixels) + 1;
// Lists measured to choose the tiles looked in (each pattern of a tile's
// one look-up): the tiles with the fewest unsure pixels first, past
// kTilesLookedIn until this many.
constexpr std::size_t kMeasureLookups = 256;
constexpr int kPlaceShift = 44;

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

// How far each pixel of a picture stands from a place's ground
// (NameShade::ink).
template <typename Each>
void eachInk(const NamePicture& picture, const NameColours& place, Each&& each)
{
    if (picture.columns <= 0 || picture.rows <= 0 || !picture.complete())
        return;
    const int contrast = place.contrast();
    for (int row = 0; row < picture.rows; ++row) {
        for (int column = 0; column < picture.columns; ++column) {
            const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(picture.columns) +
                                   static_cast<std::size_t>(column);
            each(column, row, inkOf(picture, at, place, contrast));
        }
    }
}

// The tiles of a picture that hold ink in a place, by their place from the
// origin.
std::vector<Tile> tilesOf(const NamePicture& picture, const NameColours& place)
{
    std::vector<Tile> tiles;
    if (picture.columns <= 0 || picture.rows <= 0)
        return tiles;
    const int middle = NameInk::middle(place);
    const int unsureLow = middle - NameDrawing::kAlikeShade, sureFrom = middle + NameDrawing::kAlikeShade;
    const int left = floorDiv(-picture.originX, kTile);
    const int top = floorDiv(-picture.originY, kTile);
    const int across = floorDiv(picture.columns - 1 - picture.originX, kTile) - left + 1;
    const int down = floorDiv(picture.rows - 1 - picture.originY, kTile) - top + 1;
    std::vector<Tile> grid(static_cast<std::size_t>(across) * static_cast<std::size_t>(down));
    eachInk(picture, place, [&](int column, int row, int ink) {
        if (ink < unsureLow)
            return;
        const int x = column - picture.originX, y = row - picture.originY;
        const int tx = floorDiv(x, kTile), ty = floorDiv(y, kTile);
        Tile& tile = grid[static_cast<std::size_t>(ty - top) * across + (tx - left)];
        const auto bit = static_cast<std::uint16_t>(1u << ((y - ty * kTile) * kTile + (x - tx * kTile)));
        if (ink >= middle)
            tile.inked |= bit;
        if (ink < sureFrom)
            tile.unsure |= bit;
        else
            tile.sure = true;
    });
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

std::uint64_t tileKey(std::size_t place, const Tile& tile, std::uint16_t pattern)
{
    return (static_cast<std::uint64_t>(place) << kPlaceShift) | (static_cast<std::uint64_t>(tile.x + kTileSpan) << 28) |
           (static_cast<std::uint64_t>(tile.y + kTileRows) << 16) | pattern;
}

template <typename Lists, typename Key>
void unfile(Lists& lists, const Key& key, NameIndex::Id id)
{
    const auto list = lists.find(key);
    if (list == lists.end())
        return;
    auto& ids = list->second;
    const auto at = std::find(ids.begin(), ids.end(), id);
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

bool NameIndex::empty() const
{
    return byWritten_.empty() && byFolded_.empty() &&
           std::all_of(fonts_.begin(), fonts_.end(), [](const Font& font) { return font.empty(); });
}

void NameIndex::file(std::size_t font, Id id, const NamePicture& picture, const NameStrips::Cut& made, bool add)
{
    while (fonts_.size() <= font)
        fonts_.emplace_back(strips_->of(fonts_.size()));
    Font& filed = fonts_[font];
    const std::vector<NameColours>& places = picture.places();
    if (!picture.hasColour()) {
        if (add) {
            if (!filed.text.add(id, picture, made))
                filed.unfiled.push_back(id);
        } else if (const auto at = std::find(filed.unfiled.begin(), filed.unfiled.end(), id);
                   at != filed.unfiled.end()) {
            *at = filed.unfiled.back();
            filed.unfiled.pop_back();
        } else {
            filed.text.remove(id, picture, made);
        }
        return;
    }
    if (add)
        filed.colour.push_back(id);
    else if (const auto at = std::find(filed.colour.begin(), filed.colour.end(), id); at != filed.colour.end())
        filed.colour.erase(at);
    for (std::size_t place = 0; place < places.size(); ++place) {
        for (const Tile& tile : tilesOf(picture, places[place])) {
            if (tile.inked == 0)
                continue;
            const std::uint64_t key = tileKey(place, tile, tile.inked);
            if (add)
                filed.colourByTile[key].push_back(id);
            else
                unfile(filed.colourByTile, key, id);
        }
    }
}

const std::shared_ptr<NameStripStore>& NameIndex::SharedStrips::of(std::size_t font)
{
    while (stores_.size() <= font)
        stores_.push_back(std::make_shared<NameStripStore>());
    return stores_[font];
}

NameIndex::Cuts NameIndex::cutsOf(const NamePictures& pictures)
{
    Cuts cuts;
    cuts.reserve(pictures.size());
    for (const NamePicture& picture : pictures) {
        cuts.push_back(NameStrips::cut(picture));
        // Kept as long as the name: its covers alone, not the room made
        // for the whole picture.
        cuts.back().covers.shrink_to_fit();
    }
    return cuts;
}

const NameIndex::Cuts& NameIndex::givenOrCut(const Cuts* given, const NamePictures& pictures, Cuts& own)
{
    if (given)
        return *given;
    own = cutsOf(pictures);
    return own;
}

void NameIndex::add(Id id, const NameKeys& keys, const NamePictures* pictures, const Cuts* cuts)
{
    byWritten_[keys.written].push_back(id);
    byFolded_[keys.folded].push_back(id);
    if (!pictures)
        return;
    Cuts own;
    const Cuts& made = givenOrCut(cuts, *pictures, own);
    for (std::size_t font = 0; font < pictures->size(); ++font)
        file(font, id, (*pictures)[font], made[font], true);
}

void NameIndex::remove(Id id, const NameKeys& keys, const NamePictures* pictures, const Cuts* cuts)
{
    unfile(byWritten_, keys.written, id);
    unfile(byFolded_, keys.folded, id);
    if (!pictures)
        return;
    Cuts own;
    const Cuts& made = givenOrCut(cuts, *pictures, own);
    for (std::size_t font = 0; font < pictures->size(); ++font)
        file(font, id, (*pictures)[font], made[font], false);
}

void NameIndex::candidates(const NameKeys& keys, const NamePictures* pictures, const Cuts* cuts,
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
    // Each name visited once, however many of its tiles matched: it is
    // compared pixel by pixel for each visit. Told apart in one font, a
    // name may still be alike in another: each font looks at it once.
    Cuts own;
    const Cuts& made = givenOrCut(cuts, *pictures, own);
    Seen visited;
    const std::function<bool(Id)> visitNew = [&](Id id) { return !visited.insert(id) || visit(id); };
    for (std::size_t font = 0; font < std::min(pictures->size(), fonts_.size()); ++font) {
        Seen looked;
        const std::function<bool(Id)> first = [&](Id id) { return looked.insert(id); };
        if (!pictureCandidates(font, (*pictures)[font], made[font], first, visitNew))
            return;
    }
}

bool NameIndex::pictureCandidates(std::size_t font, const NamePicture& picture, const NameStrips::Cut& made,
                                  const std::function<bool(Id)>& first, const std::function<bool(Id)>& visit) const
{
    const Font& filed = fonts_[font];
    const std::vector<NameColours>& places = picture.places();
    constexpr int kLimit = NameDrawing::kAlikePixels;
    const auto visitIds = [&](const Ids& ids) {
        return std::all_of(ids.begin(), ids.end(), [&](Id id) { return !first(id) || visit(id); });
    };
    // Looks in the lists of kTilesLookedIn of the picture's tiles in a
    // place; false when there are too few to choose from.
    const auto lookIn = [&](std::size_t place, std::size_t keyPlace, const auto& lists, const auto& visitOne,
                            bool& go) {
        const auto listOf = [&](std::uint64_t key) {
            const auto list = lists.find(key);
            return list == lists.end() ? nullptr : &list->second;
        };
        struct Choice {
            Tile tile;
            std::size_t cost = 0;
        };
        // The tiles a picture alike must share one of: inked beyond doubt
        // (so alike pictures are filed there too) and with few unsure
        // pixels. Any kTilesLookedIn of them will do: the lists of a few
        // with the fewest unsure pixels (fewest patterns) are measured, the
        // shortest taken.
        std::vector<Tile> tiles = tilesOf(picture, places[place]);
        tiles.erase(
            std::remove_if(tiles.begin(), tiles.end(),
                           [](const Tile& tile) { return !tile.sure || std::popcount(tile.unsure) > kMaxUnsure; }),
            tiles.end());
        if (tiles.size() < kTilesLookedIn)
            return false;
        std::sort(tiles.begin(), tiles.end(), [](const Tile& a, const Tile& b) {
            return std::popcount(a.unsure) != std::popcount(b.unsure)
                       ? std::popcount(a.unsure) < std::popcount(b.unsure)
                       : std::popcount(a.inked) > std::popcount(b.inked);
        });
        std::vector<Choice> choices;
        choices.reserve(tiles.size());
        std::size_t lookedUp = 0;
        for (const Tile& tile : tiles) {
            if (choices.size() >= kTilesLookedIn && lookedUp >= kMeasureLookups)
                break;
            Choice choice{tile};
            eachPattern(tile, [&](std::uint16_t pattern) {
                ++lookedUp;
                if (const auto* list = listOf(tileKey(keyPlace, tile, pattern)))
                    choice.cost += list->size();
            });
            choices.push_back(choice);
        }
        std::partial_sort(choices.begin(), choices.begin() + static_cast<std::ptrdiff_t>(kTilesLookedIn), choices.end(),
                          [](const Choice& a, const Choice& b) { return a.cost < b.cost; });
        for (std::size_t i = 0; i < kTilesLookedIn && go; ++i)
            eachPattern(choices[i].tile, [&](std::uint16_t pattern) {
                if (!go)
                    return;
                if (const auto* list = listOf(tileKey(keyPlace, choices[i].tile, pattern)))
                    go = visitOne(*list);
            });
        return true;
    };
    const std::function<bool(Id)> visitFirst = [&](Id id) { return !first(id) || visit(id); };
    bool go = true;
    // Names without colour glyphs: in the faintest place alone, unless this
    // one has colour glyphs (then in each).
    for (std::size_t place = 0; place < places.size() && go; ++place)
        if (picture.hasColour() || place == picture.faintest())
            go = filed.text.find(picture, made, place, kLimit, visitFirst);
    go = go && visitIds(filed.unfiled);
    // Names with colour glyphs: in each place.
    for (std::size_t place = 0; place < places.size() && go && !filed.colour.empty(); ++place)
        if (!lookIn(place, place, filed.colourByTile, visitIds, go))
            go = visitIds(filed.colour);
    return go;
}

} // namespace zk
