#pragma once
// How often a world server may open an address in the desktop's browser:
// a few at once, then one an interval, so that a world sending addresses in
// a loop cannot flood the desktop with tabs. What it holds back the world
// shows in the chat as a link for the user to follow.
//
// Threads: one owner (the world's frame); no lock.

#include <chrono>

namespace zk {

class UrlOpenLimit {
public:
    using Clock = std::chrono::steady_clock;
    // Openings allowed at once, and the time that gives one more back.
    static constexpr int kBurst = 2;
    static constexpr std::chrono::seconds kInterval{10};

    // Whether an address may open at `now`; an allowed one uses an opening.
    bool allow(Clock::time_point now);

private:
    double available_ = kBurst;
    Clock::time_point last_{};
    bool started_ = false;
};

} // namespace zk
