#pragma once
// How long a test waits for a state it expects before it fails. Only a
// failing wait ever runs this long; it is generous because a loaded CI
// machine running sanitizer builds side by side can take tens of seconds to
// start a page process, log in or draw the first frames.

#include <chrono>

namespace zktest {

inline constexpr std::chrono::seconds kWaitLimit{60};
inline constexpr int kWaitLimitMs = static_cast<int>(std::chrono::milliseconds(kWaitLimit).count());

} // namespace zktest
