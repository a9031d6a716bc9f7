#pragma once
// The debug text renderer's built-in font: a 128 x 128 one-bit picture of
// 16 x 16 cells of 8 x 8 pixels, 16 bytes a pixel row, the most significant
// bit leftmost; code c sits in cell column c % 16, row c / 16. Every code
// but 0 and 32 has a glyph. Constant data, any thread.

#include <cstddef>

namespace zkengine {

inline constexpr int kDebugFontSize = 128;   // pixels a side
inline constexpr int kDebugFontCellSize = 8; // pixels a side
inline constexpr int kDebugFontCellsPerRow = 16;
inline constexpr size_t kDebugFontBytes = kDebugFontSize * kDebugFontSize / 8;

extern const unsigned char kDebugFont[kDebugFontBytes];

} // namespace zkengine
