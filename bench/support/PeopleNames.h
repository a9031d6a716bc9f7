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

// A crowd of ordinary names: 3 to 24 letters and digits, one in eight in
// Cyrillic, each made its own by its number.
inline std::vector<std::string> ordinaryCrowd(std::size_t count)
{
    const NameSpelling spelling{
        .shortest = 3,
        .longest = 24,
        .latin = kLatinLettersAndDigits,
        .cyrillic = {"\u0431", "\u0433", "\u0434", "\u0436", "\u0437", "\u0438", "\u043B", "\u0444"}};
    std::vector<std::string> names = peopleNames(count, spelling);
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] += std::to_string(i);
    return names;
}

// Names of one width, as bots and guests are often named: "alice0000",
// "alice0001", ... (in most fonts digits share one width).
inline std::vector<std::string> sameWidthCrowd(std::size_t count)
{
    constexpr std::size_t kDigits = 4;
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string digits = std::to_string(i % 10000);
        digits.insert(0, kDigits - digits.size(), '0');
        names.push_back("alice" + digits);
    }
    return names;
}

} // namespace zkbench
