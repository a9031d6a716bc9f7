#pragma once
// What a reader sees differ between two drawn areas: the pixels where a
// colour channel (or the coverage) differs past a tolerance, so that the
// grey edge of a glyph a little lighter on one side does not count, and
// a stroke, a dot or a box does. For the tests that draw names in real
// widgets and count how far two of them draw apart.

#include <cstdlib>
#include <functional>

namespace zktest {

// A channel differing by more than this makes its pixel differ.
constexpr int kPixelChannelTolerance = 48;

// A pixel of a drawing: its first `channels` bytes, or null outside it
// (which reads as nothing drawn: every channel 0).
using PixelAt = std::function<const unsigned char*(int x, int y)>;

// The pixels of a columns x rows area, (0, 0) at its top left in both
// drawings, that differ in one of their first `channels` channels.
inline long differingPixels(const PixelAt& a, const PixelAt& b, int columns, int rows, int channels,
                            int tolerance = kPixelChannelTolerance)
{
    static constexpr unsigned char kNothing[4] = {0, 0, 0, 0};
    long count = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const unsigned char* pa = a(x, y);
            const unsigned char* pb = b(x, y);
            pa = pa ? pa : kNothing;
            pb = pb ? pb : kNothing;
            for (int c = 0; c < channels; ++c)
                if (std::abs(int(pa[c]) - int(pb[c])) > tolerance) {
                    ++count;
                    break;
                }
        }
    return count;
}

} // namespace zktest
