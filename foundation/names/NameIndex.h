#pragma once
// Finds, among many names, those a given name may look like, without
// comparing it with each: every name whose keys (zk::NameKeys) are equal to
// its own, and every name whose pictures zk::NameDrawing::alike could
// accept. What it finds is a few candidates to be judged one by one; it
// never leaves out a name the judge would call alike.
//
// The pictures are found by a pigeonhole. Two pictures are alike only when
// at most kAlikePixels of their pixels differ, so of any kAlikePixels + 1
// tiles of the plane (4 by 4 pixels, placed from the origin on the
// baseline) at least one holds no differing pixel. In such a tile, every
// pixel inked past the middle in one picture is inked past the middle in
// the other, except pixels within kAlikeGrey of the middle, which may go
// either way. Each name is filed under the pattern of each inked tile; a
// name looked for is looked up under each pattern its unsure pixels allow,
// in the kAlikePixels + 1 tiles whose lists are shortest. A name with too
// few tiles to choose from is compared with every name of about its width.
//
// Threads: none of its own; the owner locks.

#include "foundation/names/NameDrawing.h"
#include "foundation/names/NameLikeness.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zk {

class NameIndex {
public:
    using Id = std::uint64_t;

    void add(Id id, const NameKeys& keys, const NamePictures* pictures);
    void remove(Id id, const NameKeys& keys, const NamePictures* pictures);
    bool empty() const { return byWritten_.empty() && byFolded_.empty() && byTile_.empty() && byWidth_.empty(); }

    // Calls `visit` with every filed name that may look like this one (one
    // found by its keys perhaps twice); stops when it answers false.
    void candidates(const NameKeys& keys, const NamePictures* pictures, const std::function<bool(Id)>& visit) const;

private:
    using Ids = std::vector<Id>;
    // A name filed under a tile, with its picture's width in that font.
    struct Filed {
        Id id = 0;
        int width = 0;
    };
    using Filings = std::vector<Filed>;
    // Visits the lists where a picture alike this one is filed; false
    // when `visit` stopped.
    bool pictureCandidates(std::size_t font, const NamePicture& picture, const std::function<bool(Id)>& visit) const;

    std::unordered_map<std::string, Ids> byWritten_;
    std::unordered_map<std::string, Ids> byFolded_;
    std::unordered_map<std::uint64_t, Filings> byTile_; // (font, tile, pattern) -> names
    std::unordered_map<std::uint64_t, Ids> byWidth_;    // (font, width) -> names
};

} // namespace zk
