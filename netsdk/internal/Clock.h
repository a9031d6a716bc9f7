// Monotonic time of the SDK, in whole seconds and in milliseconds. Keep-alive,
// stall detection and blocking waits use it so that a wall-clock step (NTP,
// suspend) never fakes a stall or skips a keep-alive. Tests replace the source.
#pragma once

#include <cstdint>

namespace zksdk {

using ClockSource = std::int64_t (*)(); // milliseconds, monotonic

std::int64_t monotonicMilliseconds();
inline std::int64_t monotonicSeconds()
{
    return monotonicMilliseconds() / 1000;
}

// Test hook: null restores the system's monotonic clock. Set it only while no
// other thread uses the SDK.
void setClockSourceForTesting(ClockSource source);

} // namespace zksdk
