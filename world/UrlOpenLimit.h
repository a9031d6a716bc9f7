#pragma once
// How often addresses may reach the desktop: a few at once, then one an
// interval, so that a world sending addresses in a loop cannot flood the
// desktop with tabs (or the chat with links). The defaults are the
// browser's rate; AddressGate holds the universe session's limits.
//
// Threads: one owner; no lock (AddressGate locks around it).

#include <chrono>

namespace zk {

class UrlOpenLimit {
public:
    using Clock = std::chrono::steady_clock;
    // Openings allowed at once, and the time that gives one more back.
    static constexpr int kBurst = 2;
    static constexpr std::chrono::seconds kInterval{10};

    UrlOpenLimit() = default;
    UrlOpenLimit(int burst, Clock::duration interval) : burst_(burst), interval_(interval), available_(burst) {}

    // Whether count addresses may pass together at `now`; allowed ones use
    // an opening each.
    bool allow(Clock::time_point now, int count = 1);

private:
    int burst_ = kBurst;
    Clock::duration interval_ = kInterval;
    double available_ = kBurst;
    Clock::time_point last_{};
    bool started_ = false;
};

} // namespace zk
