/*
 * Files names' pictures in a tree of shared beginnings, keyed from left to right by strips
 * kColumns pixels wide, and finds the filed names whose pixels differ from a picture's in no more
 * than a limit. A picture is cut into strips first; add turns them into store ids and hangs the
 * name where they end, and remove follows the same path to take it out. A search carries the count
 * of differing pixels down the tree, so that a branch past the limit is left with all below it.
 */
#include "foundation/names/NameStrips.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace zk {
namespace {

// Rounds down for negative columns too, where plain division rounds towards zero: with b at 4, -5
// gives -2 and not -1. b must be positive.
int stripFloor(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

NameStrips::Cut NameStrips::cut(const NamePicture& picture)
{
    Cut made;
    // A complete picture without pixels stays whole with no strips, and its name ends at the root;
    // an incomplete one is not filed.
    made.whole = picture.complete();
    if (picture.columns <= 0 || picture.rows <= 0 || !made.whole)
        return made;
    // The grid counts from the origin and not from the picture's left edge, so a wider margin does
    // not shift it. With originX 2 and 10 columns, left is -1 and right is 1.
    const int left = stripFloor(-picture.originX, kColumns);
    const int right = stripFloor(picture.columns - 1 - picture.originX, kColumns);
    // Never right of kFirstStrip, so that the distance from here to depth 0 of the tree is not
    // negative; strips put in front of the picture stay blank.
    made.first = std::min(left, kFirstStrip);
    // A picture too wide is marked as not whole: add then refuses it, and find gives every filed
    // name for it.
    if (right - made.first >= kMostStrips) {
        made.whole = false;
        return made;
    }
    made.strips.resize(static_cast<std::size_t>(right - made.first + 1));
    made.covers.reserve(static_cast<std::size_t>(right - left + 1) * kColumns * static_cast<std::size_t>(picture.rows));
    const auto columns = static_cast<std::size_t>(picture.columns);
    const bool colour = picture.hasColour();
    const auto inked = [&](std::size_t at) { return picture.text[at] != 0 || (colour && picture.colour[at] != 0); };
    // Strip by strip: its columns of the picture, its first and last
    // inked row, then its covers.
    for (int strip = left; strip <= right; ++strip) {
        const int x0 = strip * kColumns;
        // The part of the strip that lies in the picture: with originX 2 and 10 columns, strip -1
        // has columns 0 and 1, and strip 0 has columns 2 to 5.
        const int from = std::max(0, x0 + picture.originX);
        const int to = std::min(picture.columns, x0 + kColumns + picture.originX);
        const auto rowInked = [&](int row) {
            const std::size_t start = static_cast<std::size_t>(row) * columns;
            // Four covers are tested as one word. A colour picture has its colours to look at too,
            // and a strip at the picture's edge may have fewer columns, so both go pixel by pixel.
            if (!colour && to - from == kColumns) {
                std::uint32_t word = 0;
                std::memcpy(&word, picture.text.data() + start + static_cast<std::size_t>(from), sizeof word);
                return word != 0;
            }
            for (int column = from; column < to; ++column)
                if (inked(start + static_cast<std::size_t>(column)))
                    return true;
            return false;
        };
        int top = 0;
        while (top < picture.rows && !rowInked(top))
            ++top;
        if (top == picture.rows)
            continue;
        int bottom = picture.rows - 1;
        // Needs no bound, since the row at top is inked.
        while (!rowInked(bottom))
            --bottom;
        Cut::Span& span = made.strips[static_cast<std::size_t>(strip - made.first)];
        span.top = top - picture.originY;
        span.rows = bottom - top + 1;
        span.offset = made.covers.size();
        // The zeros stand for columns outside the picture, which the copy below does not touch.
        made.covers.resize(made.covers.size() + static_cast<std::size_t>(span.rows) * kColumns, 0);
        std::uint8_t* covers = made.covers.data() + span.offset;
        // A row's covers at once: a whole strip's row is a word.
        const auto width = static_cast<std::size_t>(to - from);
        const std::uint8_t* source = picture.text.data() + static_cast<std::size_t>(top) * columns + from;
        // Steps over the strip's columns left of the picture: for strip -1 with originX 2 that is
        // 0 + 4 - 2 = 2, so picture columns 0 and 1 land in the strip's last two.
        covers += from - x0 - picture.originX;
        for (int row = top; row <= bottom; ++row, covers += kColumns, source += columns) {
            if (width == kColumns)
                std::memcpy(covers, source, kColumns);
            else
                std::memcpy(covers, source, width);
        }
    }
    // Blank strips at the end would lead pictures of the same ink but different right margins down
    // different paths.
    while (!made.strips.empty() && made.strips.back().rows == 0)
        made.strips.pop_back();
    return made;
}

// May grow nodes_ and so move every node: a reference taken before the call must not be used after
// it, which is why callers keep indices.
std::uint32_t NameStrips::newNode()
{
    if (freeNodes_.empty()) {
        nodes_.emplace_back();
        return static_cast<std::uint32_t>(nodes_.size() - 1);
    }
    const std::uint32_t node = freeNodes_.back();
    freeNodes_.pop_back();
    return node;
}

void NameStrips::freeNode(std::uint32_t node)
{
    // Emptied at once, since newNode hands it out as it is and the pass over all nodes in find
    // must meet no name in it.
    nodes_[node] = Node{};
    freeNodes_.push_back(node);
}

// Keeps the tree short: apart from the root, a node ends a name or has at least two children. An
// edge [a, b] with the single child [c] becomes [a, b, c]; the parent's entry stays right, since
// the first strip is the same.
void NameStrips::mergeWithChild(std::uint32_t node)
{
    if (node == kRoot || !nodes_[node].ending.empty() || nodes_[node].children.size() != 1)
        return;
    const std::uint32_t child = nodes_[node].children.front().node;
    Node taken = std::move(nodes_[child]);
    freeNode(child);
    Node& into = nodes_[node];
    into.edge.insert(into.edge.end(), taken.edge.begin(), taken.edge.end());
    into.children = std::move(taken.children);
    into.ending = std::move(taken.ending);
}

// Returns false, with nothing filed and no use taken in the store, for a picture the tree cannot
// hold.
bool NameStrips::add(Id id, const NamePicture& picture, const Cut& made)
{
    if (picture.hasColour() || !made.whole)
        return false;
    const auto skipped = static_cast<std::size_t>(kFirstStrip - made.first);
    // Depth 0 is kFirstStrip, and a search takes every filed name for blank before it, so a name
    // with ink there cannot be filed.
    if (std::any_of(made.strips.begin(),
                    made.strips.begin() + static_cast<std::ptrdiff_t>(std::min(skipped, made.strips.size())),
                    [](const Cut::Span& strip) { return strip.rows > 0; }))
        return false;
    std::vector<StripId> strips;
    strips.reserve(made.strips.size() - std::min(skipped, made.strips.size()));
    // Takes one use for each strip of the name, even where its path is shared, and remove gives
    // back as many. Equal pixels get equal ids, so the tree compares ids alone.
    for (std::size_t at = skipped; at < made.strips.size(); ++at)
        strips.push_back(store_->intern(made.at(at)));
    std::uint32_t node = kRoot;
    std::size_t depth = 0;
    while (depth < strips.size()) {
        const auto& children = nodes_[node].children;
        const auto found = std::find_if(children.begin(), children.end(),
                                        [&](const Child& child) { return child.strip == strips[depth]; });
        if (found == children.end()) {
            const std::uint32_t leaf = newNode();
            nodes_[leaf].edge.assign(strips.begin() + static_cast<std::ptrdiff_t>(depth), strips.end());
            nodes_[node].children.push_back({strips[depth], leaf, store_->inkAt(strips[depth])});
            node = leaf;
            depth = strips.size();
            break;
        }
        const std::size_t slot = static_cast<std::size_t>(found - children.begin());
        std::uint32_t child = found->node;
        std::size_t shared = 0;
        {
            const auto& edge = nodes_[child].edge;
            while (shared < edge.size() && depth + shared < strips.size() && edge[shared] == strips[depth + shared])
                ++shared;
        }
        // With an edge [a, b, c, d] and a name going on [a, b, x], two strips are shared: the
        // middle node gets [a, b], the old child keeps [c, d] and all below it, and the next round
        // hangs [x] on the middle node. A name that stops after b ends at the middle node itself.
        if (shared < nodes_[child].edge.size()) {
            // This name leaves the edge: it parts there.
            const std::uint32_t middle = newNode();
            auto& edge = nodes_[child].edge;
            nodes_[middle].edge.assign(edge.begin(), edge.begin() + static_cast<std::ptrdiff_t>(shared));
            edge.erase(edge.begin(), edge.begin() + static_cast<std::ptrdiff_t>(shared));
            nodes_[middle].children.push_back({edge.front(), child, store_->inkAt(edge.front())});
            // Only the node changes: the middle one starts with the same strip, so the entry's
            // strip and ink still hold.
            nodes_[node].children[slot].node = middle;
            child = middle;
        }
        node = child;
        depth += shared;
    }
    nodes_[node].ending.push_back(id);
    ++names_;
    return true;
}

// Needs the picture and cut the name was added with. Every check comes before the first change, so
// a name not filed under them leaves tree and store as they were.
void NameStrips::remove(Id id, const NamePicture& picture, const Cut& made)
{
    if (picture.hasColour() || !made.whole)
        return;
    std::vector<StripId> strips;
    for (std::size_t at = static_cast<std::size_t>(std::max(0, kFirstStrip - made.first)); at < made.strips.size();
         ++at) {
        const StripId found = store_->find(made.at(at));
        if (found == kNotFiled)
            return; // never filed
        strips.push_back(found);
    }
    // Down the tree along its strips, the path kept.
    std::vector<std::uint32_t> path{kRoot};
    std::size_t depth = 0;
    while (depth < strips.size()) {
        const auto& children = nodes_[path.back()].children;
        const auto found = std::find_if(children.begin(), children.end(),
                                        [&](const Child& child) { return child.strip == strips[depth]; });
        if (found == children.end())
            return;
        const auto& edge = nodes_[found->node].edge;
        // Names end only at nodes, so a picture whose strips stop or part inside an edge is not
        // filed.
        if (edge.size() > strips.size() - depth ||
            !std::equal(edge.begin(), edge.end(), strips.begin() + static_cast<std::ptrdiff_t>(depth)))
            return;
        depth += edge.size();
        path.push_back(found->node);
    }
    auto& ending = nodes_[path.back()].ending;
    const auto at = std::find(ending.begin(), ending.end(), id);
    if (at == ending.end())
        return;
    *at = ending.back();
    ending.pop_back();
    --names_;
    for (const StripId strip : strips)
        store_->release(strip);
    // A node left with nobody goes; what remains is merged where it can.
    const std::uint32_t node = path.back();
    // A leaf that goes may leave its parent with a single child, and a node that stays may have a
    // single one itself, so the merge is tried at whichever of the two has changed.
    if (node != kRoot && nodes_[node].ending.empty() && nodes_[node].children.empty()) {
        const std::uint32_t parent = path[path.size() - 2];
        auto& children = nodes_[parent].children;
        children.erase(
            std::find_if(children.begin(), children.end(), [&](const Child& child) { return child.node == node; }));
        freeNode(node);
        mergeWithChild(parent);
    } else {
        mergeWithChild(node);
    }
}

// One look for the names near a picture: the tree walked from the left,
// each branch's pixels counted once.
class NameStrips::Search {
public:
    Search(const NameStrips& strips, const NamePicture& picture, const Cut& made, std::size_t place, int limit,
           const std::function<bool(Id)>& visit)
        : strips_(strips), picture_(picture), colours_(picture.places()[place]), limit_(limit), visit_(visit),
          cut_(made)
    {
        const int contrast = colours_.contrast();
        // The greatest difference of covers that still looks alike in this place: a difference
        // shows as itself times the contrast on the strongest channel. Without contrast nothing
        // can show, and 255 is a difference no two covers exceed.
        apart_ = contrast > 0 ? NameDrawing::kAlikeShade / contrast : 255;
        offset_ = kFirstStrip - cut_.first;
        // Its own strips as the tree knows them, their ink, and what its
        // strips from each on cost against nothing are found when first
        // asked: most searches part from every name within a few strips.
        own_.assign(cut_.strips.size(), picture.hasColour() ? kNotFiled : kUnlooked);
        // A pixel the ink counts differs by at least 176 - 79 = 97, just over kGap. If differences
        // above kGap still looked alike here, the ink could drop a name that is near, so it is
        // used only below that. A colour glyph's covers do not tell what shows.
        summed_ = !picture.hasColour() && apart_ <= NameStripStore::Ink::kGap;
        if (summed_)
            ink_.assign(cut_.strips.size(), std::nullopt);
        // The strips before the first filed: every name is blank there.
        for (int at = 0; at < std::min(offset_, static_cast<int>(cut_.strips.size())) && spentBefore_ <= limit; ++at)
            spentBefore_ += costAt(at, kBlank, limit + 1 - spentBefore_);
    }

    bool run()
    {
        // Ink before kFirstStrip counts against every filed name alike, so once it is past the
        // limit none can be near.
        if (spentBefore_ > limit_ || strips_.names_ == 0)
            return true;
        return walk(kRoot, 0, spentBefore_);
    }

private:
    // The pixels the picture's strip at a depth of the tree differs in
    // from a filed strip, counted up to past `limit`.
    int cost(std::size_t depth, StripId filed, int limit) const
    {
        const long at = static_cast<long>(depth) + offset_;
        // Past the picture's last strip, all that shows of a filed name counts as different.
        if (at >= static_cast<long>(cut_.strips.size()))
            return filed == kBlank ? 0 : costAgainstNothing(filed, limit);
        return costAt(static_cast<int>(at), filed, limit);
    }

    int costAgainstNothing(StripId filed, int limit) const
    {
        const Pixels strip = strips_.store_->at(filed);
        if (picture_.hasColour())
            return costOfPixels(nullptr, strip, 0, limit);
        int count = 0;
        const std::uint8_t* covers = strip.covers;
        // Counting stops one past the limit, since callers need to know only that it was passed.
        for (int at = 0; at < strip.rows * kColumns; ++at)
            if (covers[at] > apart_ && ++count > limit)
                break;
        return count;
    }

    // The same for the picture's strip `at` of its cut.
    int costAt(int at, StripId filed, int limit) const
    {
        StripId& own = own_[static_cast<std::size_t>(at)];
        // Looked up once and kept for the other branches at this depth. Against a blank strip the
        // row count tells enough.
        if (own == kUnlooked && filed != kBlank)
            own = strips_.store_->find(cut_.at(static_cast<std::size_t>(at)));
        // Equal ids mean equal pixels, so none are read. A colour picture's strips hold kNotFiled,
        // which matches no filed id, and so their colours are compared.
        if (own == filed || (filed == kBlank && cut_.strips[static_cast<std::size_t>(at)].rows == 0))
            return 0;
        const Pixels mine = cut_.at(static_cast<std::size_t>(at));
        return costOfPixels(&mine, strips_.store_->at(filed), cut_.first + at, limit);
    }

    int costOfPixels(const Pixels* mine, const Pixels& theirs, int stripIndex, int limit) const
    {
        const Pixels blank;
        const Pixels& own = mine ? *mine : blank;
        if (own.rows == 0 && theirs.rows == 0)
            return 0;
        // The rows compared are those of both strips together: tops -9 and -7 with 9 and 10 rows
        // give rows -9 to 2. A strip without rows has a top that means nothing and is left out.
        const int top = own.rows == 0 ? theirs.top : theirs.rows == 0 ? own.top : std::min(own.top, theirs.top);
        const int bottom = std::max(own.rows == 0 ? top : own.top + own.rows,
                                    theirs.rows == 0 ? top : theirs.top + theirs.rows);
        int count = 0;
        if (!picture_.hasColour()) {
            for (int y = top; y < bottom; ++y) {
                const std::uint8_t* a = own.rowAt(y);
                const std::uint8_t* b = theirs.rowAt(y);
                for (int column = 0; column < kColumns; ++column)
                    count += std::abs(a[column] - b[column]) > apart_;
                if (count > limit)
                    return count;
            }
            return count;
        }
        // Colour glyphs: each channel as the place shows it.
        const NameColour text = colours_.text, ground = colours_.ground;
        for (int y = top; y < bottom; ++y) {
            for (int column = 0; column < kColumns; ++column) {
                NameShade shade;
                // The way back from the grid to the picture, whose colours the cut does not hold.
                // With originX 2, strip -1 covers columns -2 to 1, and the two outside keep the
                // default shade.
                const int pictureColumn = stripIndex * kColumns + column + picture_.originX;
                const int pictureRow = y + picture_.originY;
                if (mine && pictureColumn >= 0 && pictureColumn < picture_.columns && pictureRow >= 0 &&
                    pictureRow < picture_.rows)
                    shade = shadeOf(picture_,
                                    static_cast<std::size_t>(pictureRow) * static_cast<std::size_t>(picture_.columns) +
                                        static_cast<std::size_t>(pictureColumn),
                                    colours_);
                const int cover = theirs.rowAt(y)[column];
                // The filed pixel is its cover times the step from ground to text: a cover of 128
                // in black on white gives 128 * -255 = -32640. One channel too far apart is
                // enough, and the pixel counts once.
                if (std::abs(shade.red - cover * (text.red - ground.red)) > NameDrawing::kAlikeShade ||
                    std::abs(shade.green - cover * (text.green - ground.green)) > NameDrawing::kAlikeShade ||
                    std::abs(shade.blue - cover * (text.blue - ground.blue)) > NameDrawing::kAlikeShade) {
                    if (++count > limit)
                        return count;
                }
            }
        }
        return count;
    }

    // Whether the ink of the picture's strip at a depth and a filed
    // strip's already put the count past `limit`.
    bool pastByInk(std::size_t depth, const NameStripStore::Ink& filed, int limit) const
    {
        // A false answer settles nothing: the ink may count too few pixels, so the caller still
        // has to count the real ones.
        if (!summed_)
            return false;
        static const NameStripStore::Ink kNoInk;
        const auto at = static_cast<std::size_t>(static_cast<long>(depth) + offset_);
        if (at >= ink_.size())
            return NameStripStore::fewestDiffering(kNoInk, filed) > limit;
        if (!ink_[at])
            ink_[at] = NameStripStore::inkOf(cut_.at(at));
        return NameStripStore::fewestDiffering(*ink_[at], filed) > limit;
    }

    // What the picture's strips from a depth on cost against nothing.
    int restFrom(std::size_t depth) const
    {
        const long at = static_cast<long>(depth) + offset_;
        if (at >= static_cast<long>(cut_.strips.size()))
            return 0;
        // Summed from the last strip back, each sum held at one past the limit. With a limit of 10
        // and strips costing 4, 0 and 9, the sums are 11, 9, 9 and 0.
        if (rest_.empty()) {
            rest_.assign(cut_.strips.size() + 1, 0);
            for (std::size_t strip = cut_.strips.size(); strip-- > 0;)
                rest_[strip] = std::min(rest_[strip + 1] + costAt(static_cast<int>(strip), kBlank, limit_ + 1),
                                        limit_ + 1);
        }
        return rest_[static_cast<std::size_t>(at)];
    }

    // The names at and below a node share their strips before `depth`;
    // `spent`: the pixels those differ in.
    bool walk(std::uint32_t index, std::size_t depth, int spent) const
    {
        const Node& node = strips_.nodes_[index];
        // A name that ends here is blank from this depth on, so what is left of the picture counts
        // against it.
        if (!node.ending.empty() && spent + restFrom(depth) <= limit_)
            for (const Id id : node.ending)
                if (!visit_(id))
                    return false;
        for (const Child& child : node.children) {
            // Most branches part at their first strip: their node is not
            // looked at, and most are told apart by its ink alone.
            if (pastByInk(depth, child.ink, limit_ - spent))
                continue;
            int here = spent + cost(depth, child.strip, limit_ - spent);
            if (here > limit_)
                continue;
            const Node& next = strips_.nodes_[child.node];
            // Starts at 1 because the edge's first strip is counted above. A strip told apart by
            // its ink puts the count one past the limit, which ends the loop.
            for (std::size_t i = 1; i < next.edge.size() && here <= limit_; ++i)
                here += pastByInk(depth + i, strips_.store_->inkAt(next.edge[i]), limit_ - here)
                            ? limit_ + 1
                            : cost(depth + i, next.edge[i], limit_ - here);
            // False means that visit asked to stop, and it is passed up through every level of the
            // walk.
            if (here <= limit_ && !walk(child.node, depth + next.edge.size(), here))
                return false;
        }
        return true;
    }

    const NameStrips& strips_;
    const NamePicture& picture_;
    const NameColours& colours_;
    const int limit_;
    const std::function<bool(Id)>& visit_;
    const Cut& cut_;
    int apart_ = 255;
    int offset_ = 0; // the cut's strip of depth 0
    int spentBefore_ = 0;
    // Found when first asked (kUnlooked until then).
    static constexpr StripId kUnlooked = kNotFiled - 1;
    // Mutable because the walk is const and fills it on the way; a Search lives for one call of
    // find, so nothing here goes stale.
    mutable std::vector<StripId> own_;
    bool summed_ = false;
    mutable std::vector<std::optional<NameStripStore::Ink>> ink_; // of its own strips, when summed_
    mutable std::vector<int> rest_;
};

// Returns false as soon as visit does, and true otherwise. visit must not add or remove names,
// since the walk holds references into the nodes while it runs.
bool NameStrips::find(const NamePicture& picture, const Cut& made, std::size_t place, int limit,
                      const std::function<bool(Id)>& visit) const
{
    // Without a whole cut or a known place there is nothing to compare by, so every filed name is
    // given rather than one missed.
    if (!made.whole || place >= picture.places().size()) {
        for (const Node& node : nodes_)
            for (const Id id : node.ending)
                if (!visit(id))
                    return false;
        return true;
    }
    return Search(*this, picture, made, place, limit, visit).run();
}

} // namespace zk
