#pragma once
// Names' pictures of text alone (one font) cut into strips of kColumns
// columns from the origin, each strip's pixels kept once however many
// names hold it, and the names ordered by their strips from the left: a
// tree of strips whose names share every strip up to a branch. Finding the
// names within a count of differing pixels of a picture walks that tree
// from the left and counts, at each branch, the pixels the picture's strip
// differs in from the branch's (as NameDrawing::difference counts them,
// strip by strip: the strips part the plane, so their sums are the
// pictures' count). A branch past the count is left with all its names.
// What it visits is bounded by the distinct strips near the picture's, not
// by the names: a crowd of names of one width ("alice0000" ...) shares its
// strips up to the digits, and ten digits branch there; two equal strips
// cost nothing to compare, and most branches are passed by their strips'
// ink (zk::NameStripStore::Ink, kept beside each branch) without a pixel
// looked at: a crowd of ordinary names branches widely at every strip.
//
// Threads: none of its own; the owner locks.

#include "foundation/names/NameDrawing.h"
#include "foundation/names/NameStripStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zk {

class NameStrips {
public:
    using Id = std::uint64_t;
    static constexpr int kColumns = NameStripStore::kColumns;
    // The first strip filed, from the origin: a picture inked further left
    // is not filed (a mark drawn far before its name).
    static constexpr int kFirstStrip = -16;
    // Past this many strips from kFirstStrip or its first, a picture
    // (never drawn so wide) is not cut.
    static constexpr int kMostStrips = 2048;
    using Pixels = NameStripStore::Pixels;

    NameStrips() : store_(std::make_shared<NameStripStore>()) {}
    // Its strips kept in a store others hold them in too (trees locked
    // together): a name filed in each interns its strips where the first
    // left them in the cache.
    explicit NameStrips(std::shared_ptr<NameStripStore> store) : store_(std::move(store)) {}

    // A picture cut: its strips from `first` (kFirstStrip, or its first
    // inked strip when that lies further left), blank ones at the end
    // dropped.
    struct Cut {
        // Each strip's first inked row (from the origin), its rows and
        // where its covers start in `covers`.
        struct Span {
            int top = 0;
            int rows = 0;
            std::size_t offset = 0;
        };
        std::vector<Span> strips;
        std::vector<std::uint8_t> covers;
        int first = kFirstStrip;
        bool whole = true; // false: not complete, or reaching too far
        Pixels at(std::size_t strip) const
        {
            const Span& span = strips[strip];
            return {span.top, span.rows, covers.data() + span.offset};
        }
    };
    // Cut once, a picture is filed and looked up by its cut: the same
    // cut serves each tree it goes in.
    static Cut cut(const NamePicture& picture);

    // False (and nothing filed) for a picture it does not hold: one with
    // colour glyphs, one not complete, one inked left of kFirstStrip or
    // one too wide.
    bool add(Id id, const NamePicture& picture) { return add(id, picture, cut(picture)); }
    bool add(Id id, const NamePicture& picture, const Cut& made);
    void remove(Id id, const NamePicture& picture) { remove(id, picture, cut(picture)); }
    void remove(Id id, const NamePicture& picture, const Cut& made);
    bool empty() const { return names_ == 0; }
    std::size_t size() const { return names_; }

    // Calls `visit` with each filed name whose picture differs from this
    // one (of the same font: its places) in at most `limit` pixels in the
    // place `place`, counted as NameDrawing::difference counts them there;
    // false when `visit` stopped. A picture not complete (or too wide)
    // differs from nobody by a count known here: every name is visited.
    bool find(const NamePicture& picture, std::size_t place, int limit, const std::function<bool(Id)>& visit) const
    {
        return find(picture, cut(picture), place, limit, visit);
    }
    bool find(const NamePicture& picture, const Cut& made, std::size_t place, int limit,
              const std::function<bool(Id)>& visit) const;

private:
    using StripId = NameStripStore::StripId;
    static constexpr StripId kBlank = NameStripStore::kBlank;
    static constexpr StripId kNotFiled = NameStripStore::kUnknown;

    // A node of the tree: the names that share their strips up to its
    // depth. Its edge holds the strips from its parent's depth to its own
    // (a run that no name leaves), its children are known by the first
    // strip of theirs, whose ink is kept beside it: most children of a
    // node are told apart from a picture by their first strip's ink alone.
    struct Child {
        StripId strip = kBlank;
        std::uint32_t node = 0;
        NameStripStore::Ink ink;
    };
    struct Node {
        std::vector<StripId> edge;
        std::vector<Child> children;
        std::vector<Id> ending; // names blank past its depth
    };
    static constexpr std::uint32_t kRoot = 0;

    std::uint32_t newNode();
    void freeNode(std::uint32_t node);
    // A node with no name of its own and one child takes the child in.
    void mergeWithChild(std::uint32_t node);

    class Search;

    std::shared_ptr<NameStripStore> store_;
    std::vector<Node> nodes_ = std::vector<Node>(1);
    std::vector<std::uint32_t> freeNodes_;
    std::size_t names_ = 0;
};

} // namespace zk
