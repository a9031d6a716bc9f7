#pragma once
// Colours premultiplied by alpha back to straight colours, by table: one
// look-up per colour byte and no branch per pixel, for images of millions
// of pixels. c -> (c x 256 - 1) / a, at most 255, for c, a != 0; a colour
// of alpha 0 (nothing to undo) stays, and alpha 255 gives it back unchanged.

#include <array>
#include <cstddef>
#include <cstdint>

// Marks a pass over every pixel of an image: its branches say nothing
// about the input, so a fuzzing build leaves it out of its coverage
// feedback, whose calls per pixel would cost far more than the pass.
#if defined(__clang__)
#define QUELORA_PIXEL_PASS __attribute__((no_sanitize("coverage")))
#else
#define QUELORA_PIXEL_PASS
#endif

namespace zk::texture {

// [alpha x 256 + premultiplied colour] -> straight colour.
using UnpremultiplyTable = std::array<std::uint8_t, 256 * 256>;
const UnpremultiplyTable& unpremultiplyTable();

// The straight colours of alpha, indexed by premultiplied colour.
inline const std::uint8_t* unpremultiplyRow(const UnpremultiplyTable& table, unsigned alpha)
{
    return table.data() + std::size_t(alpha & 0xff) * 256;
}

} // namespace zk::texture
