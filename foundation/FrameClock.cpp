/*
 * Samples a monotonic clock in update() and publishes the result as atomics, which the static
 * getters read through the pointer to the active clock. The sysGet functions bypass all of that
 * and read the system clock directly. Relaxed ordering makes each value whole but does not tie
 * them together, so another thread may see the new time beside the previous difference.
 */
#include "foundation/FrameClock.h"

#include <ctime>

namespace {

constexpr double kMillisecondsPerSecond = 1000.0;
constexpr std::int64_t kSecondsPerDay = 86400;

// A monotonic clock: frame times must not jump when the wall clock is set.
double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::int64_t utcSeconds()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace

std::atomic<CTiming*> CTiming::active_{nullptr};

CTiming::Clocks CTiming::systemClocks()
{
    return Clocks{monotonicSeconds, utcSeconds};
}

CTiming::CTiming() : CTiming(systemClocks()) {}

CTiming::CTiming(Clocks clocks) : clocks_(clocks)
{
    CTiming* none = nullptr;
    // Takes the place only when it is empty; a second clock leaves the first active until
    // setActive() is called.
    active_.compare_exchange_strong(none, this);
    const double secondsOfDay = static_cast<double>(clocks_.utcSeconds() % kSecondsPerDay);
    // Made at 5000 s monotonic and 01:00:00 UTC, the offset is 5000000 - 3600000 = 1400000; ten
    // seconds later the time of day is 5010000 - 1400000 = 3610000 ms. update() subtracts this
    // offset, so it has to run afterwards.
    offset_ = clocks_.monotonicSeconds() * kMillisecondsPerSecond - secondsOfDay * kMillisecondsPerSecond;
    update();
}

CTiming::~CTiming()
{
    // The exchange needs a variable it can overwrite on failure. It clears the pointer only if
    // this clock is still the active one.
    CTiming* self = this;
    active_.compare_exchange_strong(self, nullptr);
}

void CTiming::update()
{
    const double seconds = clocks_.monotonicSeconds();
    double last = current_.load(std::memory_order_relaxed);
    const double current = seconds * kMillisecondsPerSecond;
    // 0 stands for "never updated"; without this the first difference would be the whole monotonic
    // reading. Later readings of 1000 and 1016 give 16.
    if (last == 0.0)
        last = current; // the first update has no difference
    current_.store(current, std::memory_order_relaxed);
    last_.store(last, std::memory_order_relaxed);
    currentMs_.store(static_cast<std::uint64_t>(current), std::memory_order_relaxed);
    difference_.store(current - last, std::memory_order_relaxed);
    timeOfDay_.store(current - offset_, std::memory_order_relaxed);
}

void CTiming::setActive()
{
    active_.store(this);
}

double CTiming::getTime()
{
    // Loaded once, so that the null test and the read use the same clock.
    const CTiming* clock = active_.load();
    return clock ? clock->current_.load(std::memory_order_relaxed) : 0.0;
}

double CTiming::getLastTime()
{
    const CTiming* clock = active_.load();
    return clock ? clock->last_.load(std::memory_order_relaxed) : 0.0;
}

double CTiming::getTimeOfDay()
{
    const CTiming* clock = active_.load();
    return clock ? clock->timeOfDay_.load(std::memory_order_relaxed) : 0.0;
}

double CTiming::getTimeDifference()
{
    const CTiming* clock = active_.load();
    return clock ? clock->difference_.load(std::memory_order_relaxed) : 0.0;
}

std::uint64_t CTiming::getTimeMilliseconds()
{
    const CTiming* clock = active_.load();
    return clock ? clock->currentMs_.load(std::memory_order_relaxed) : 0;
}

double CTiming::sysGetCurrentTime()
{
    // Uses the system source even when the active clock was made with replaced Clocks.
    return monotonicSeconds() * kMillisecondsPerSecond;
}

std::uint64_t CTiming::sysGetCurrentTimeMilliseconds()
{
    return static_cast<std::uint64_t>(sysGetCurrentTime());
}
