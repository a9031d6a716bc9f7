#pragma once
// Letter case of ASCII text, as schemes and command words compare.
// Pure functions; any thread.

#include <string_view>

namespace zk::util {

// Whether text starts with the lower-case ASCII prefix, in any letter case.
bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix);

} // namespace zk::util
