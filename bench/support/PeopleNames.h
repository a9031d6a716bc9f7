#pragma once
// Crowds of names like people choose, for benchmarks: Latin letters, a few
// capitals, and one name in eight all in Cyrillic. Drawn from a fixed seed,
// so every run measures the same names and figures of different runs
// compare.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zkbench {

constexpr std::string_view kLatinLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLatinLettersAndDigits = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// How a crowd spells its names.
struct NameSpelling {
    unsigned shortest = 0; // characters
    unsigned longest = 0;
    std::string_view latin;                // the characters of a name not in Cyrillic
    std::array<const char*, 8> cyrillic{}; // those of a name in Cyrillic
};

// `count` names spelt as `spelling` says; the same ones every run.
inline std::vector<std::string> peopleNames(std::size_t count, const NameSpelling& spelling)
{
    constexpr std::uint32_t kSeed = 2024;
    constexpr std::uint32_t kCyrillicOdds = 8; // one name in this many
    std::uint32_t seed = kSeed;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name;
        const unsigned length = spelling.shortest + next() % (spelling.longest - spelling.shortest + 1);
        const bool russian = next() % kCyrillicOdds == 0;
        for (unsigned j = 0; j < length; ++j)
            name += russian ? std::string(spelling.cyrillic[next() % spelling.cyrillic.size()])
                            : std::string(1, spelling.latin[next() % spelling.latin.size()]);
        names.push_back(name);
    }
    return names;
}

} // namespace zkbench
