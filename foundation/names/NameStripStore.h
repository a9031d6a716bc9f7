#pragma once
// The strips of names' pictures (zk::NameStrips), each kept once however
// many names hold it, known by its pixels: its first inked row and the
// covers of its rows, kColumns to a row. The covers of every strip lie in
// one block and the strips are found by a table of open addressing, so
// that filing a name and looking a picture's strips up touch a few lines
// of memory each, whatever the crowd.
//
// Threads: none of its own; the owner locks.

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

    // A strip's ink by cell (its columns, each cut into bands of rows
    // from the baseline): how many pixels of each cell are lit (a cover
    // of at least kLit) and how many high (at least kHigh). A pixel high
    // in one strip and not lit in another differs by more than kGap, so
    // of the high pixels of a cell of one strip at least as many as the
    // lit pixels of that cell of the other fall short of differ there:
    // fewestDiffering never counts more than the pixels two strips differ
    // in, by more than any grey up to kGap, without a pixel looked at.
    // Strips of more than kMostRows rows are not summed up (none, 0).
    struct Ink {
        static constexpr int kBandRows = 4;
        static constexpr int kFirstBand = -3; // from the baseline, in bands
        static constexpr int kBands = 5;      // those above and below the last taken in
        static constexpr int kCells = kColumns * kBands;
        static constexpr int kLit = 80;
        static constexpr int kHigh = 176;
        static constexpr int kGap = kHigh - kLit;
        static constexpr int kMostRows = 63; // a cell's count fits a byte
        std::uint8_t lit[kCells] = {};
        std::uint8_t high[kCells] = {};
        bool summed = true;
    };
    static Ink inkOf(const Pixels& pixels);
    // At most as many as the pixels two strips differ in by more than a
    // grey of up to kGap; 0 when either is not summed up.
    static int fewestDiffering(const Ink& a, const Ink& b)
    {
        if (!a.summed || !b.summed)
            return 0;
        int count = 0;
        for (int cell = 0; cell < Ink::kCells; ++cell) {
            const int one = a.high[cell] - b.lit[cell], other = b.high[cell] - a.lit[cell];
            count += (one > 0 ? one : 0) + (other > 0 ? other : 0);
        }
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
    const Ink& inkAt(StripId id) const { return strips_[id].ink; }

private:
    struct Strip {
        int top = 0;
        int rows = 0;
        std::uint32_t offset = 0; // of its covers in covers_
        std::uint32_t hash = 0;
        std::uint32_t uses = 0;
        Ink ink;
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
    std::vector<StripId> freeIds_;
    std::vector<std::uint8_t> covers_;
    // Freed blocks of covers, by the strip's rows.
    std::vector<std::vector<std::uint32_t>> freeCovers_;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

} // namespace zk
