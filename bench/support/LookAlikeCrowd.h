#pragma once
// A crowd of look-alikes of "alice", for benchmarks: each letter one of its
// look-alikes (Unicode's, through ICU) or itself, counted through in mixed
// radix so every name differs; past the forms there are, a number makes
// each its own.

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/Confusables.h"

namespace zkbench {

inline std::vector<std::string> lookAlikeCrowd(std::size_t count)
{
    constexpr std::size_t kForms = 10000; // fewer than alice's letters' forms multiplied
    const std::string alice = "alice";
    std::vector<std::vector<std::string>> letters;
    for (const char letter : alice) {
        std::vector<std::string> forms{std::string(1, letter)};
        for (const char32_t c : zktest::confusablesOf(static_cast<char32_t>(letter)))
            forms.push_back(zktest::utf8Of(c));
        letters.push_back(forms);
    }
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string name;
        std::size_t rest = i;
        for (const auto& forms : letters) {
            name += forms[rest % forms.size()];
            rest /= forms.size();
        }
        names.push_back(name + (i >= kForms ? std::to_string(i) : ""));
    }
    return names;
}

} // namespace zkbench
