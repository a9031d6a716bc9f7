#pragma once
// Finds, among many names, those a given name may look like, without
// comparing it with each: every name whose keys (zk::NameKeys) are equal to
// its own, and every name whose pictures zk::NameDrawing::alike could
// accept. What it finds is a few candidates to be judged one by one; it
// never leaves out a name the judge would call alike.
//
// The pictures are found by a pigeonhole, in each place that shows them.
// Two pictures are alike in a place only when at most kAlikePixels of
// their pixels differ there, so of any kAlikePixels + 1 tiles of the plane
// (4 by 4 pixels, placed from the origin on the baseline) at least one
// holds no differing pixel. In such a tile, every pixel inked past the
// place's middle (NameInk::middle) in one picture is inked past it in the
// other, except pixels within kAlikeGrey of the middle, which may go
// either way. Each name is filed under the pattern of each inked tile; a
// name looked for is looked up under each pattern its unsure pixels allow,
// in the kAlikePixels + 1 tiles whose lists are shortest. The middle is
// half of each place's contrast, so a name without colour glyphs has one
// pattern in every place (but fewer sure pixels where the place is
// fainter): it is filed once and looked for in its faintest place, where
// alone two such names are alike. Names with colour glyphs are filed
// apart under their pattern in each place and looked for in each.
//
// A name with too few tiles to choose from (next to no ink, or a faint
// place's unsure greys) is compared with every name whose high pixels
// could all but kAlikePixels lie within its lit ones (NameInk's masks,
// counted over the whole picture), and the lists' names are told apart
// by those counts (in all and in strips of columns) and then by the masks
// before they are handed over: whatever the names' widths, an arrival
// compares few pictures pixel by pixel.
//
// Threads: none of its own; the owner locks.

#include "foundation/names/NameDrawing.h"
#include "foundation/names/NameInk.h"
#include "foundation/names/NameLikeness.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace zk {

class NameIndex {
public:
    using Id = std::uint64_t;

    void add(Id id, const NameKeys& keys, const NamePictures* pictures);
    void remove(Id id, const NameKeys& keys, const NamePictures* pictures);
    bool empty() const;

    // Calls `visit` with every filed name that may look like this one (one
    // found by its keys perhaps twice); stops when it answers false.
    void candidates(const NameKeys& keys, const NamePictures* pictures, const std::function<bool(Id)>& visit) const;

private:
    using Ids = std::vector<Id>;
    // A name filed under a tile, with its high and lit pixels in its
    // faintest place (NameInk's masks) counted in all and in strips of
    // kStripColumns from the origin: a name alike has at most kAlikePixels
    // more high pixels than this one's lit ones, in all and summed over
    // the strips (told at once, without its masks).
    static constexpr int kStrips = 8;
    static constexpr int kStripColumns = 16;
    struct Filed {
        Id id = 0;
        std::uint16_t high = 0;
        std::uint16_t lit = 0; // kUnknown: too many to count
        std::array<std::uint8_t, kStrips> stripHigh{};
        std::array<std::uint8_t, kStrips> stripLit{}; // kUnknownStrip: too many
    };
    static constexpr std::uint16_t kUnknown = 0xFFFF;
    static constexpr std::uint8_t kUnknownStrip = 0xFF;
    using Filings = std::vector<Filed>;
    // The pictures of one font: names without colour glyphs under their
    // tiles and by their dark pixels, those with apart.
    struct Font {
        std::unordered_map<Id, NameInk::Masks> masks;
        std::unordered_map<std::uint64_t, Filings> byTile; // (tile, pattern) -> names
        std::map<int, Filings> byDark;
        std::unordered_map<std::uint64_t, Ids> colourByTile; // (place, tile, pattern) -> names
        Ids colour;
        bool empty() const { return byTile.empty() && byDark.empty() && colourByTile.empty() && colour.empty(); }
    };
    void file(std::size_t font, Id id, const NamePicture& picture, bool add);
    static Filed filingOf(Id id, const NameInk::Masks* masks);
    // Whether the counts alone tell two names apart (by more than `limit`).
    static bool apartAtOnce(const Filed& a, const Filed& b, int limit);
    // Visits the lists where a picture alike this one is filed, each name
    // once (`first`: whether a name was not met before in this font); false when
    // `visit` stopped.
    bool pictureCandidates(std::size_t font, const NamePicture& picture, const std::function<bool(Id)>& first,
                           const std::function<bool(Id)>& visit) const;

    std::unordered_map<std::string, Ids> byWritten_;
    std::unordered_map<std::string, Ids> byFolded_;
    std::vector<Font> fonts_;
};

} // namespace zk
