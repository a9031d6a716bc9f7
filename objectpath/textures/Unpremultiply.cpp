/*
 * Builds the table that turns premultiplied colours into straight ones, once, on the first call.
 */
#include "objectpath/textures/Unpremultiply.h"

#include <algorithm>

namespace zk::texture {

const UnpremultiplyTable& unpremultiplyTable()
{
    static const UnpremultiplyTable table = [] {
        UnpremultiplyTable made{};
        // Colour 64 at alpha 128 gives 16383 / 128, so 127; colour 200 at alpha 100 would give 511
        // and stops at 255.
        for (unsigned alpha = 0; alpha < 256; ++alpha)
            for (unsigned colour = 0; colour < 256; ++colour)
                made[alpha * 256 + colour] = static_cast<std::uint8_t>(
                    alpha == 0 || colour == 0 ? colour : std::min(255u, (colour * 256u - 1u) / alpha));
        return made;
    }();
    return table;
}

} // namespace zk::texture
