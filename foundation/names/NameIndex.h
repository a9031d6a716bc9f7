#pragma once
// Finds, among many names, those a given name may look like, without
// comparing it with each: every name whose keys (zk::NameKeys) are equal to
// its own, and every name whose pictures zk::NameDrawing::alike could
// accept. What it finds is a few candidates to be judged one by one; it
// never leaves out a name the judge would call alike.
//
// Pictures of text alone are found by their strips (zk::NameStrips): a
// tree of the names' strips from the left, walked within the judge's count
// of differing pixels in the faintest place (where alone two such names
// are alike), or in each place for a picture with colour glyphs. What it
// hands over is what the judge would call alike there, and what it looks
// at is bounded by the distinct strips near the picture's, whatever the
// crowd's names and widths.
//
// Pictures with colour glyphs are filed by a pigeonhole, in each place.
// Two pictures are alike in a place only when at most kAlikePixels of
// their pixels differ there, so of any kAlikePixels + 1 tiles of the plane
// (4 by 4 pixels, placed from the origin on the baseline) at least one
// holds no differing pixel. In such a tile, every pixel inked past the
// place's middle (NameInk::middle) in one picture is inked past it in the
// other, except pixels within kAlikeGrey of the middle, which may go
// either way. Each is filed under the pattern of each inked tile in each
// place, and looked up under each pattern its unsure pixels allow, in the
// kAlikePixels + 1 tiles whose lists are shortest; one with too few tiles
// to choose from is compared with every one.
//
// Threads: none of its own; the owner locks.

#include "foundation/names/NameDrawing.h"
#include "foundation/names/NameLikeness.h"
#include "foundation/names/NameStrips.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zk {

class NameIndex {
public:
    using Id = std::uint64_t;
    // A name's pictures cut into strips, one cut for each font: made once
    // for a name, they serve each index it is looked up in, filed in and
    // removed from (each cut anew when not given).
    using Cuts = std::vector<NameStrips::Cut>;
    static Cuts cutsOf(const NamePictures& pictures);

    // Each font's strips, kept once for the indexes made with them: those
    // the same owner locks together.
    class SharedStrips {
    public:
        const std::shared_ptr<NameStripStore>& of(std::size_t font);

    private:
        std::vector<std::shared_ptr<NameStripStore>> stores_;
    };

    NameIndex() : strips_(std::make_shared<SharedStrips>()) {}
    explicit NameIndex(std::shared_ptr<SharedStrips> strips) : strips_(std::move(strips)) {}

    void add(Id id, const NameKeys& keys, const NamePictures* pictures, const Cuts* cuts = nullptr);
    void remove(Id id, const NameKeys& keys, const NamePictures* pictures, const Cuts* cuts = nullptr);
    bool empty() const;

    // Calls `visit` with every filed name that may look like this one (one
    // found by its keys perhaps twice); stops when it answers false.
    void candidates(const NameKeys& keys, const NamePictures* pictures, const std::function<bool(Id)>& visit) const
    {
        candidates(keys, pictures, nullptr, visit);
    }
    void candidates(const NameKeys& keys, const NamePictures* pictures, const Cuts* cuts,
                    const std::function<bool(Id)>& visit) const;

private:
    using Ids = std::vector<Id>;
    // The cuts given, or the pictures' own cut into `own`.
    static const Cuts& givenOrCut(const Cuts* given, const NamePictures& pictures, Cuts& own);
    // The pictures of one font: text alone by its strips (those the strips
    // do not hold apart), those with colour glyphs by their tiles.
    struct Font {
        explicit Font(std::shared_ptr<NameStripStore> strips) : text(std::move(strips)) {}
        NameStrips text;
        Ids unfiled;
        std::unordered_map<std::uint64_t, Ids> colourByTile; // (place, tile, pattern) -> names
        Ids colour;
        bool empty() const { return text.empty() && unfiled.empty() && colourByTile.empty() && colour.empty(); }
    };
    void file(std::size_t font, Id id, const NamePicture& picture, const NameStrips::Cut& made, bool add);
    // Visits the names filed in a font whose pictures may be alike this
    // one, each once (`first`: whether a name was not met before in this
    // font); false when `visit` stopped.
    bool pictureCandidates(std::size_t font, const NamePicture& picture, const NameStrips::Cut& made,
                           const std::function<bool(Id)>& first, const std::function<bool(Id)>& visit) const;

    std::unordered_map<std::string, Ids> byWritten_;
    std::unordered_map<std::string, Ids> byFolded_;
    std::shared_ptr<SharedStrips> strips_;
    std::vector<Font> fonts_;
};

} // namespace zk
