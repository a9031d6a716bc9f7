#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rwxbench {

// The corpus that rwx_bench and the peer comparison time.
inline constexpr int kCorpusModels = 240;
inline constexpr std::uint32_t kCorpusSeed = 20261214;

// Makes `count` RWX model texts of realistic shape and size (a few KB to a
// few hundred KB): clumps nested up to four deep with transforms, prototypes
// and their instances, boxes, prisms with polygon caps, terrain-like grids,
// materials with textures, masks, colours and opacity, prelight colours,
// tags. The same seed always gives the same corpus.
std::vector<std::string> generateCorpus(int count, std::uint32_t seed);

} // namespace rwxbench
