#include "foundation/names/NameStrips.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zk {
namespace {

int stripFloor(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

bool NameStrips::Order::operator()(const Filed& a, const Filed& b) const
{
    if (a.strips != b.strips)
        return a.strips < b.strips;
    return a.id < b.id;
}

bool NameStrips::Order::operator()(const Filed& a, const Probe& b) const
{
    // The probe's id is the least: a name equal to it is not before it.
    const std::size_t common = std::min(a.strips.size(), b.length);
    for (std::size_t i = 0; i < common; ++i)
        if (a.strips[i] != b.prefix[i])
            return a.strips[i] < b.prefix[i];
    if (a.strips.size() == b.length)
        return true; // the probe goes on with `next`
    if (a.strips.size() < b.length)
        return true;
    return a.strips[b.length] < b.next;
}

bool NameStrips::Order::operator()(const Probe& a, const Filed& b) const
{
    const std::size_t common = std::min(a.length, b.strips.size());
    for (std::size_t i = 0; i < common; ++i)
        if (a.prefix[i] != b.strips[i])
            return a.prefix[i] < b.strips[i];
    if (b.strips.size() <= a.length)
        return false;
    return a.next <= b.strips[a.length];
}

NameStrips::Cut NameStrips::cut(const NamePicture& picture)
{
    Cut made;
    if (picture.columns <= 0 || picture.rows <= 0 || !picture.complete())
        return made;
    const int left = stripFloor(-picture.originX, kColumns);
    const int right = stripFloor(picture.columns - 1 - picture.originX, kColumns);
    made.first = std::min(left, kFirstStrip);
    std::vector<Strip> strips(static_cast<std::size_t>(right - made.first + 1));
    // Each strip's first and last inked row.
    std::vector<int> top(strips.size(), picture.rows), bottom(strips.size(), -1);
    const auto inked = [&](std::size_t at) {
        return picture.text[at] != 0 || (picture.hasColour() && picture.colour[at] != 0);
    };
    for (int row = 0; row < picture.rows; ++row)
        for (int column = 0; column < picture.columns; ++column)
            if (inked(static_cast<std::size_t>(row) * static_cast<std::size_t>(picture.columns) +
                      static_cast<std::size_t>(column))) {
                const auto at = static_cast<std::size_t>(stripFloor(column - picture.originX, kColumns) - made.first);
                top[at] = std::min(top[at], row);
                bottom[at] = std::max(bottom[at], row);
            }
    for (std::size_t at = 0; at < strips.size(); ++at) {
        if (bottom[at] < 0)
            continue;
        Strip& strip = strips[at];
        strip.top = top[at] - picture.originY;
        strip.rows = bottom[at] - top[at] + 1;
        strip.covers.assign(static_cast<std::size_t>(strip.rows * kColumns), 0);
        const int x0 = (made.first + static_cast<int>(at)) * kColumns;
        for (int row = 0; row < strip.rows; ++row)
            for (int column = 0; column < kColumns; ++column) {
                const int pictureColumn = x0 + column + picture.originX;
                if (pictureColumn < 0 || pictureColumn >= picture.columns)
                    continue;
                strip.covers[static_cast<std::size_t>(row * kColumns + column)] =
                    picture.text[static_cast<std::size_t>(top[at] + row) * static_cast<std::size_t>(picture.columns) +
                                 static_cast<std::size_t>(pictureColumn)];
            }
    }
    while (!strips.empty() && strips.back().rows == 0)
        strips.pop_back();
    made.strips = std::move(strips);
    return made;
}

std::string NameStrips::keyOf(const Strip& strip)
{
    std::string key(sizeof strip.top + strip.covers.size(), '\0');
    std::memcpy(key.data(), &strip.top, sizeof strip.top);
    std::memcpy(key.data() + sizeof strip.top, strip.covers.data(), strip.covers.size());
    return key;
}

NameStrips::StripId NameStrips::intern(const Strip& strip)
{
    if (strip.rows == 0)
        return kBlank;
    auto [found, added] = ids_.try_emplace(keyOf(strip), kBlank);
    if (added) {
        if (freeIds_.empty()) {
            found->second = static_cast<StripId>(strips_.size());
            strips_.push_back(strip);
            uses_.push_back(0);
        } else {
            found->second = freeIds_.back();
            freeIds_.pop_back();
            strips_[found->second] = strip;
        }
    }
    ++uses_[found->second];
    return found->second;
}

void NameStrips::release(StripId id)
{
    if (id == kBlank || --uses_[id] > 0)
        return;
    ids_.erase(keyOf(strips_[id]));
    strips_[id] = Strip{};
    freeIds_.push_back(id);
}

bool NameStrips::add(Id id, const NamePicture& picture)
{
    if (picture.hasColour() || !picture.complete())
        return false;
    const Cut made = cut(picture);
    if (made.first < kFirstStrip && std::any_of(made.strips.begin(), made.strips.begin() + (kFirstStrip - made.first),
                                                 [](const Strip& strip) { return strip.rows > 0; }))
        return false;
    Filed filed{{}, id};
    filed.strips.reserve(made.strips.size() - static_cast<std::size_t>(kFirstStrip - made.first));
    for (std::size_t at = static_cast<std::size_t>(kFirstStrip - made.first); at < made.strips.size(); ++at)
        filed.strips.push_back(intern(made.strips[at]));
    names_.insert(std::move(filed));
    return true;
}

void NameStrips::remove(Id id, const NamePicture& picture)
{
    if (picture.hasColour() || !picture.complete())
        return;
    const Cut made = cut(picture);
    Filed filed{{}, id};
    for (std::size_t at = static_cast<std::size_t>(std::max(0, kFirstStrip - made.first)); at < made.strips.size();
         ++at) {
        const auto found = ids_.find(keyOf(made.strips[at]));
        filed.strips.push_back(made.strips[at].rows == 0 ? kBlank
                               : found == ids_.end()     ? kNotFiled
                                                         : found->second);
    }
    const auto at = names_.find(filed);
    if (at == names_.end())
        return;
    for (const StripId strip : at->strips)
        release(strip);
    names_.erase(at);
}

// One look for the names near a picture: the tree walked from the left,
// each branch's pixels counted once.
class NameStrips::Search {
public:
    Search(const NameStrips& strips, const NamePicture& picture, std::size_t place, int limit,
           const std::function<bool(Id)>& visit)
        : strips_(strips), picture_(picture), colours_(picture.places()[place]), limit_(limit), visit_(visit),
          cut_(cut(picture))
    {
        const int contrast = colours_.contrast();
        apart_ = contrast > 0 ? NameDrawing::kAlikeShade / contrast : 255;
        offset_ = kFirstStrip - cut_.first;
        // Its own strips as the tree knows them, where it does: equal
        // strips differ nowhere.
        own_.assign(cut_.strips.size(), kNotFiled);
        if (!picture.hasColour())
            for (std::size_t at = 0; at < cut_.strips.size(); ++at) {
                if (cut_.strips[at].rows == 0) {
                    own_[at] = kBlank;
                } else if (const auto found = strips.ids_.find(keyOf(cut_.strips[at])); found != strips.ids_.end()) {
                    own_[at] = found->second;
                }
            }
        // What each strip from a depth on costs against nothing.
        rest_.assign(cut_.strips.size() + 1, 0);
        for (std::size_t at = cut_.strips.size(); at-- > 0;)
            rest_[at] = std::min(rest_[at + 1] + costAt(static_cast<int>(at), kBlank, limit + 1), limit + 1);
        // The strips before the first filed: every name is blank there.
        for (int at = 0; at < std::min(offset_, static_cast<int>(cut_.strips.size())) && spentBefore_ <= limit; ++at)
            spentBefore_ += costAt(at, kBlank, limit + 1 - spentBefore_);
    }

    bool run()
    {
        if (spentBefore_ > limit_ || strips_.names_.empty())
            return true;
        return walk(strips_.names_.begin(), strips_.names_.end(), 0, spentBefore_);
    }

private:
    // The pixels the picture's strip at a depth of the tree differs in
    // from a filed strip, counted up to past `limit`.
    int cost(std::size_t depth, StripId filed, int limit) const
    {
        const long at = static_cast<long>(depth) + offset_;
        if (at >= static_cast<long>(cut_.strips.size()))
            return filed == kBlank ? 0 : costAgainstNothing(filed, limit);
        return costAt(static_cast<int>(at), filed, limit);
    }

    int costAgainstNothing(StripId filed, int limit) const
    {
        const Strip& strip = strips_.strips_[filed];
        if (picture_.hasColour())
            return costOfPixels(nullptr, strip, 0, limit);
        int count = 0;
        for (const std::uint8_t cover : strip.covers)
            if (cover > apart_ && ++count > limit)
                break;
        return count;
    }

    // The same for the picture's strip `at` of its cut.
    int costAt(int at, StripId filed, int limit) const
    {
        if (own_[static_cast<std::size_t>(at)] == filed)
            return 0;
        const Strip& mine = cut_.strips[static_cast<std::size_t>(at)];
        const Strip& theirs = strips_.strips_[filed];
        return costOfPixels(&mine, theirs, cut_.first + at, limit);
    }

    int costOfPixels(const Strip* mine, const Strip& theirs, int stripIndex, int limit) const
    {
        const Strip blank;
        const Strip& own = mine ? *mine : blank;
        if (own.rows == 0 && theirs.rows == 0)
            return 0;
        const int top = own.rows == 0 ? theirs.top : theirs.rows == 0 ? own.top : std::min(own.top, theirs.top);
        const int bottom = std::max(own.rows == 0 ? top : own.top + own.rows,
                                    theirs.rows == 0 ? top : theirs.top + theirs.rows);
        int count = 0;
        if (!picture_.hasColour()) {
            for (int y = top; y < bottom; ++y)
                for (int column = 0; column < kColumns; ++column)
                    if (std::abs(own.cover(y, column) - theirs.cover(y, column)) > apart_ && ++count > limit)
                        return count;
            return count;
        }
        // Colour glyphs: each channel as the place shows it.
        const NameColour text = colours_.text, ground = colours_.ground;
        for (int y = top; y < bottom; ++y) {
            for (int column = 0; column < kColumns; ++column) {
                NameShade shade;
                const int pictureColumn = stripIndex * kColumns + column + picture_.originX;
                const int pictureRow = y + picture_.originY;
                if (mine && pictureColumn >= 0 && pictureColumn < picture_.columns && pictureRow >= 0 &&
                    pictureRow < picture_.rows)
                    shade = shadeOf(picture_,
                                    static_cast<std::size_t>(pictureRow) * static_cast<std::size_t>(picture_.columns) +
                                        static_cast<std::size_t>(pictureColumn),
                                    colours_);
                const int cover = theirs.cover(y, column);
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

    // What the picture's strips from a depth on cost against nothing.
    int restFrom(std::size_t depth) const
    {
        const long at = static_cast<long>(depth) + offset_;
        return at >= static_cast<long>(cut_.strips.size()) ? 0 : rest_[static_cast<std::size_t>(at)];
    }

    // The names of [from, to) share their strips before `depth`; `spent`:
    // the pixels those differ in.
    bool walk(Names::const_iterator from, Names::const_iterator to, std::size_t depth, int spent)
    {
        // Names that end here are blank beyond.
        for (; from != to && from->strips.size() == depth; ++from)
            if (spent + restFrom(depth) <= limit_ && !visit_(from->id))
                return false;
        while (from != to) {
            const StripId strip = from->strips[depth];
            // The branch of this strip: all of the rest when the last
            // shares it.
            const auto last = std::prev(to);
            const auto end = last->strips.size() > depth && last->strips[depth] == strip
                                 ? to
                                 : strips_.names_.lower_bound(Probe{from->strips.data(), depth, strip + 1});
            const int here = spent + cost(depth, strip, limit_ - spent);
            if (here <= limit_) {
                if (std::next(from) == end) {
                    if (alone(*from, depth + 1, here) && !visit_(from->id))
                        return false;
                } else if (!walk(from, end, depth + 1, here)) {
                    return false;
                }
            }
            from = end;
        }
        return true;
    }

    // One name left on a branch: its strips counted to the end.
    bool alone(const Filed& filed, std::size_t depth, int spent) const
    {
        for (; depth < filed.strips.size(); ++depth) {
            spent += cost(depth, filed.strips[depth], limit_ - spent);
            if (spent > limit_)
                return false;
        }
        return spent + restFrom(depth) <= limit_;
    }

    const NameStrips& strips_;
    const NamePicture& picture_;
    const NameColours& colours_;
    const int limit_;
    const std::function<bool(Id)>& visit_;
    const Cut cut_;
    int apart_ = 255;
    int offset_ = 0; // the cut's strip of depth 0
    int spentBefore_ = 0;
    std::vector<StripId> own_;
    std::vector<int> rest_;
};

bool NameStrips::find(const NamePicture& picture, std::size_t place, int limit,
                      const std::function<bool(Id)>& visit) const
{
    if (!picture.complete() || place >= picture.places().size()) {
        for (const Filed& filed : names_)
            if (!visit(filed.id))
                return false;
        return true;
    }
    return Search(*this, picture, place, limit, visit).run();
}

} // namespace zk
