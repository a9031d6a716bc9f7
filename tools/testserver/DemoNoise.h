// A small deterministic noise for the demo's textures and shapes: the same
// village on every run.
//
// Threads: any.
#pragma once

#include <cstdint>

namespace quelora::testserver::demo {

// A value in 0..1 for a grid point and a seed.
inline double noise(int x, int y, int seed)
{
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 static_cast<uint32_t>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<double>((h ^ (h >> 16)) & 0xffff) / 65535.0;
}

} // namespace quelora::testserver::demo
