#include "engine/mesh/PartSelector.h"

#include <limits>

namespace zk::engine {

PartSelector::PartSelector(std::string_view text) : text_(text)
{
    if (text.empty())
        return;
    constexpr int kMax = std::numeric_limits<int>::max();
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return; // a sign, a blank, a letter or a byte above 127
        const int digit = c - '0';
        if (value > (kMax - digit) / 10)
            return; // does not fit: selects no numbered part
        value = value * 10 + digit;
    }
    tag_ = value;
}

} // namespace zk::engine
