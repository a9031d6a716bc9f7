/*
 * Works row by row: each row is copied whole and then corrected in place in the destination, so
 * the source is only read and the bytes between the row's end and either stride stay untouched.
 */
#include "webrenderer/internal/PixelCopy.h"

#include <cstring>

namespace webkitplugin {

namespace {

constexpr int kBytesPerPixel = 4;
constexpr int kAlpha = 3;
constexpr std::uint8_t kOpaque = 255;

} // namespace

void copyUnpremultiplied(const std::uint8_t* source, std::size_t sourceStride, std::uint8_t* destination,
                         std::size_t destinationStride, int width, int height, bool opaque)
{
    if (width <= 0 || height <= 0)
        return;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * kBytesPerPixel;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = source + static_cast<std::size_t>(y) * sourceStride;
        std::uint8_t* to = destination + static_cast<std::size_t>(y) * destinationStride;
        std::memcpy(to, from, rowBytes);
        for (std::size_t i = 0; i < rowBytes; i += kBytesPerPixel) {
            std::uint8_t* pixel = to + i;
            if (opaque) {
                pixel[kAlpha] = kOpaque;
                continue;
            }
            const unsigned alpha = pixel[kAlpha];
            if (alpha == kOpaque)
                continue;
            // Zero alpha cannot be divided by; such a pixel becomes four zero bytes.
            if (alpha == 0) {
                pixel[0] = pixel[1] = pixel[2] = 0;
                continue;
            }
            for (int c = 0; c < kAlpha; ++c) {
                // Adding alpha / 2 rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) /
                // 128 = 128. A colour above its alpha would overflow the byte: 200 at alpha 100
                // gives 510 and is capped.
                const unsigned straight = (pixel[c] * 255u + alpha / 2) / alpha;
                pixel[c] = static_cast<std::uint8_t>(straight > 255u ? 255u : straight);
            }
        }
    }
}

} // namespace webkitplugin
