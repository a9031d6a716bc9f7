/*
 * Records nested intervals in one flat list, ordered by start, and rebuilds the tree from end
 * indices when printing. A TimerScope sets the thread's current timer, and TimedScopes created
 * under it call begin and end on that timer, which must outlive them.
 */
#include "foundation/Timing.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <stdexcept>

namespace zktiming {

namespace {

constexpr std::size_t kUsualDepth = 32;
constexpr double kNanosecondsPerMillisecond = 1000000.0;

thread_local Timer* currentTimer = nullptr;

} // namespace

Timer::Timer()
{
    openStack_.reserve(kUsualDepth);
}

std::int64_t Timer::getCurrentTime()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Timer::begin(const char* name)
{
    // Taken before the event is appended, so the size is the index it will get.
    openStack_.push_back(static_cast<int>(events_.size()));
    events_.push_back(TimerEvent{getCurrentTime(), 0, 0, name});
}

void Timer::end()
{
    if (openStack_.empty())
        return;
    TimerEvent& event = events_[static_cast<std::size_t>(openStack_.back())];
    openStack_.pop_back();
    event.end = getCurrentTime();
    // If A holds B and C, their indices are 0, 1 and 2 and their end indices 3, 2 and 3.
    event.endIndex = static_cast<int>(events_.size());
}

void Timer::clear()
{
    events_.clear();
    // An end() that arrives after clear() then finds nothing open and does nothing.
    openStack_.clear();
}

void Timer::print(std::ostream& out) const
{
    // End indices of the events enclosing the current one.
    std::vector<std::size_t> enclosing;
    for (std::size_t i = 0; i < events_.size(); ++i) {
        // Leaves the events whose nested range is over; what remains is the depth.
        while (!enclosing.empty() && i >= enclosing.back())
            enclosing.pop_back();
        const TimerEvent& event = events_[i];
        for (std::size_t d = 0; d < enclosing.size(); ++d)
            out << "  ";
        out << (event.name ? event.name : "") << ' '
            << static_cast<double>(event.end - event.start) / kNanosecondsPerMillisecond << "ms" << std::endl;
        // An open event (endIndex 0) has no children of its own.
        const auto end = static_cast<std::size_t>(std::max(event.endIndex, 0));
        if (end > i + 1)
            enclosing.push_back(enclosing.empty() ? end : std::min(end, enclosing.back()));
    }
}

TimerScope::TimerScope(Timer* timer)
{
    // Throwing from the constructor means the destructor does not run, so the outer scope's timer
    // stays current.
    if (currentTimer != nullptr)
        throw std::runtime_error("current timer already set");
    currentTimer = timer;
}

TimerScope::~TimerScope()
{
    currentTimer = nullptr;
}

Timer* TimerScope::getCurrentTimer()
{
    return currentTimer;
}

// Keeps the pointer, so the interval ends on the timer it began on.
TimedScope::TimedScope(const char* name) : timer_(currentTimer)
{
    if (timer_ != nullptr)
        timer_->begin(name);
}

TimedScope::~TimedScope()
{
    if (timer_ != nullptr)
        timer_->end();
}

} // namespace zktiming
