#pragma once
// The strips of names' pictures (zk::NameStrips), each kept once however
// many names hold it, known by its pixels: its first inked row and the
// covers of its rows, kColumns to a row. The covers of every strip lie in
// one block and the strips are found by a table of open addressing, so
// that filing a name and looking a picture's strips up touch a few lines
// of memory each, whatever the crowd.
//
// Threads: none of its own; the owner locks.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zk {

class NameStripStore {
public:
    using StripId = std::uint32_t;
    static constexpr int kColumns = 4;
    // No pixel: never stored, every strip of nothing is this one.
    static constexpr StripId kBlank = 0;
    static constexpr StripId kUnknown = ~StripId{0};

    // A strip's pixels, from its first inked row (from the origin).
    struct Pixels {
        int top = 0;
        int rows = 0;
        const std::uint8_t* covers = nullptr;
        // A row's covers (none outside the strip).
        const std::uint8_t* rowAt(int y) const
        {
            static constexpr std::uint8_t kNone[kColumns] = {};
            const int row = y - top;
            return row < 0 || row >= rows ? kNone : covers + static_cast<std::ptrdiff_t>(row) * kColumns;
        }
    };

    // A strip's ink, pixel by pixel, as two masks over a window of rows
    // about the baseline: the pixels lit (a cover of at least kLit) and
    // those high (at least kHigh). A pixel high in one strip and not lit
    // in another differs by more than kGap: fewestDiffering counts such
    // pixels, never more than the pixels two strips differ in by more
    // than any grey up to kGap, a word at a time. A strip inked outside
    // the window is taken for lit everywhere and high nowhere, which
    // counts no pixel against any strip.
    struct Ink {
        static constexpr int kTop = -24; // the window's first row, from the baseline
        static constexpr int kWords = 2;
        static constexpr int kRows = kWords * 64 / kColumns;
        static constexpr int kLit = 80;
        static constexpr int kHigh = 176;
        static constexpr int kGap = kHigh - kLit;
        std::uint64_t lit[kWords] = {};
        std::uint64_t high[kWords] = {};
    };
    static Ink inkOf(const Pixels& pixels);
    // At most as many as the pixels two strips differ in by more than a
    // grey of up to kGap.
    static int fewestDiffering(const Ink& a, const Ink& b)
    {
        int count = 0;
        for (int word = 0; word < Ink::kWords; ++word)
            count += std::popcount(a.high[word] & ~b.lit[word]) + std::popcount(b.high[word] & ~a.lit[word]);
        return count;
    }

    NameStripStore();

    // The strip's id, kept one more use (kBlank for no rows).
    StripId intern(const Pixels& pixels);
    // The strip's id if it is kept; kUnknown if not.
    StripId find(const Pixels& pixels) const;
    // One use fewer; forgotten at none.
    void release(StripId id);
    // Valid until the next intern.
    Pixels at(StripId id) const
    {
        const Strip& strip = strips_[id];
        return {strip.top, strip.rows, covers_.data() + strip.offset};
    }
    const Ink& inkAt(StripId id) const { return inks_[id]; }

private:
    struct Strip {
        int top = 0;
        int rows = 0;
        std::uint32_t offset = 0; // of its covers in covers_
        std::uint32_t hash = 0;
        std::uint32_t uses = 0;
    };
    // A slot of the table: a strip's id and its hash, or free.
    struct Slot {
        std::uint32_t hash = 0;
        StripId id = kUnknown;
    };

    static std::uint32_t hashOf(const Pixels& pixels);
    bool same(const Strip& strip, const Pixels& pixels) const;
    std::size_t slotOf(const Pixels& pixels, std::uint32_t hash) const;
    void grow();
    void unslot(StripId id);

    std::vector<Strip> strips_;
    // Each strip's ink, apart: most looks at a strip need its pixels alone.
    std::vector<Ink> inks_;
    std::vector<StripId> freeIds_;
    std::vector<std::uint8_t> covers_;
    // Freed blocks of covers, by the strip's rows.
    std::vector<std::vector<std::uint32_t>> freeCovers_;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

} // namespace zk
