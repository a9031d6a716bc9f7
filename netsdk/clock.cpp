/*
 * Gives a millisecond clock read from CLOCK_MONOTONIC, or from a replacement function while one is
 * installed; storing null brings the system clock back.
 */
#include "netsdk/internal/Clock.h"

#include <atomic>
#include <time.h>

namespace zksdk {

namespace {

std::int64_t systemMonotonic()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 345678901 ns give 2345.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::atomic<ClockSource> source{nullptr};

} // namespace

std::int64_t monotonicMilliseconds()
{
    const ClockSource s = source.load(std::memory_order_relaxed);
    return s ? s() : systemMonotonic();
}

void setClockSourceForTesting(ClockSource s)
{
    source.store(s, std::memory_order_relaxed);
}

} // namespace zksdk
