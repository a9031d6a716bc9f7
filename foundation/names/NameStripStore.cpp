/*
 * Keeps one copy of each distinct strip of pixels and counts its uses. Interning hashes the pixels
 * and probes the slot table, then either adds a use or files covers, strip, ink and slot together.
 * Releasing the last use takes the slot out and puts the id and the block of covers on free lists
 * for later strips. Strips and inks are indexed by the same id and the slots only refer to ids, so
 * growing the table changes no id.
 */
#include "foundation/names/NameStripStore.h"

#include <cstring>

namespace zk {
namespace {

// A power of two, since a slot is picked by masking with the size less one; grow doubles it and so
// keeps it one.
constexpr std::size_t kFirstSlots = 1024;
constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15u;

std::uint64_t mixed(std::uint64_t value)
{
    value ^= value >> 32;
    value *= kMix;
    return value ^ (value >> 29);
}

} // namespace

NameStripStore::Ink NameStripStore::inkOf(const Pixels& pixels)
{
    Ink ink;
    const int first = pixels.top - Ink::kTop;
    if (pixels.rows > 0 && (first < 0 || first + pixels.rows > Ink::kRows)) {
        for (std::uint64_t& word : ink.lit)
            word = ~std::uint64_t{0};
        return ink;
    }
    const std::uint8_t* covers = pixels.covers;
    for (int row = 0; row < pixels.rows; ++row) {
        for (int column = 0; column < kColumns; ++column, ++covers) {
            // The window starts 24 rows above the baseline: a strip with top -10 has its first row
            // at window row 14, bits 56 to 59, and its third at bits 64 to 67, in the second word.
            const int bit = (first + row) * kColumns + column;
            const std::uint64_t one = std::uint64_t{1} << (bit % 64);
            if (*covers >= Ink::kLit)
                ink.lit[bit / 64] |= one;
            if (*covers >= Ink::kHigh)
                ink.high[bit / 64] |= one;
        }
    }
    return ink;
}

// Index 0 is taken at once in both tables, so that kBlank can be looked up as a strip of no rows
// and no other strip gets its id.
NameStripStore::NameStripStore() : strips_(1), inks_(1), slots_(kFirstSlots) {}

std::uint32_t NameStripStore::hashOf(const Pixels& pixels)
{
    std::uint64_t hash = mixed((static_cast<std::uint64_t>(static_cast<std::uint32_t>(pixels.top)) << 32) |
                               static_cast<std::uint32_t>(pixels.rows));
    const std::size_t size = static_cast<std::size_t>(pixels.rows) * kColumns;
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= size; at += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, pixels.covers + at, sizeof word);
        hash = mixed(hash ^ word);
    }
    if (at < size) {
        std::uint64_t word = 0;
        std::memcpy(&word, pixels.covers + at, size - at);
        hash = mixed(hash ^ word);
    }
    return static_cast<std::uint32_t>(hash);
}

bool NameStripStore::same(const Strip& strip, const Pixels& pixels) const
{
    return strip.top == pixels.top && strip.rows == pixels.rows &&
           std::memcmp(covers_.data() + strip.offset, pixels.covers,
                       static_cast<std::size_t>(pixels.rows) * kColumns) == 0;
}

// Gives the strip's own slot, or the free one where it would go. The walk ends because intern
// keeps at least half the slots free.
std::size_t NameStripStore::slotOf(const Pixels& pixels, std::uint32_t hash) const
{
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.id == kUnknown || (slot.hash == hash && same(strips_[slot.id], pixels)))
            return at;
    }
}

NameStripStore::StripId NameStripStore::find(const Pixels& pixels) const
{
    if (pixels.rows == 0)
        return kBlank;
    return slots_[slotOf(pixels, hashOf(pixels))].id;
}

NameStripStore::StripId NameStripStore::intern(const Pixels& pixels)
{
    if (pixels.rows == 0)
        return kBlank;
    const std::uint32_t hash = hashOf(pixels);
    std::size_t at = slotOf(pixels, hash);
    if (slots_[at].id != kUnknown) {
        ++strips_[slots_[at].id].uses;
        return slots_[at].id;
    }
    // With 1024 slots the 513th strip doubles the table; the mask changes with the size, so the
    // free slot found above no longer holds.
    if ((used_ + 1) * 2 > slots_.size()) {
        grow();
        at = slotOf(pixels, hash);
    }
    // Its covers where a strip of as many rows was, or at the end.
    const auto rows = static_cast<std::size_t>(pixels.rows);
    const std::size_t size = rows * kColumns;
    std::uint32_t offset = 0;
    if (rows < freeCovers_.size() && !freeCovers_[rows].empty()) {
        offset = freeCovers_[rows].back();
        freeCovers_[rows].pop_back();
    } else {
        offset = static_cast<std::uint32_t>(covers_.size());
        covers_.resize(covers_.size() + size);
    }
    std::memcpy(covers_.data() + offset, pixels.covers, size);
    StripId id = 0;
    if (freeIds_.empty()) {
        id = static_cast<StripId>(strips_.size());
        strips_.emplace_back();
        inks_.emplace_back();
    } else {
        id = freeIds_.back();
        freeIds_.pop_back();
    }
    strips_[id] = {pixels.top, pixels.rows, offset, hash, 1};
    inks_[id] = inkOf(pixels);
    slots_[at] = {hash, id};
    ++used_;
    return id;
}

void NameStripStore::release(StripId id)
{
    if (id == kBlank || id >= strips_.size() || strips_[id].uses == 0 || --strips_[id].uses > 0)
        return;
    // Must come before the strip is reset, since the walk to its slot starts from its hash.
    unslot(id);
    Strip& strip = strips_[id];
    const auto rows = static_cast<std::size_t>(strip.rows);
    if (freeCovers_.size() <= rows)
        freeCovers_.resize(rows + 1);
    freeCovers_[rows].push_back(strip.offset);
    strip = Strip{};
    freeIds_.push_back(id);
    --used_;
}

void NameStripStore::unslot(StripId id)
{
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = strips_[id].hash & mask;
    while (slots_[hole].id != id)
        hole = (hole + 1) & mask;
    // Those after it that would no longer be found move back into it.
    for (std::size_t next = (hole + 1) & mask; slots_[next].id != kUnknown; next = (next + 1) & mask) {
        const std::size_t home = slots_[next].hash & mask;
        // A strip may move back only if the hole does not lie before its home slot on the circular
        // walk. With the hole at 5 and next at 7, a home of 5 moves and a home of 6 stays, as a
        // search from 6 would never look at 5.
        const bool movable = hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
        if (movable) {
            slots_[hole] = slots_[next];
            hole = next;
        }
    }
    slots_[hole] = Slot{};
}

void NameStripStore::grow()
{
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    // The kept hashes are enough to file the slots again: each holds a different strip, so no
    // pixels need comparing.
    for (const Slot& slot : old) {
        if (slot.id == kUnknown)
            continue;
        std::size_t at = slot.hash & mask;
        while (slots_[at].id != kUnknown)
            at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

} // namespace zk
