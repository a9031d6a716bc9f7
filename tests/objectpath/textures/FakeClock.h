#pragma once

#include "foundation/FrameClock.h"

#include <cstdint>

namespace texfix {

// A frame clock the tests move by hand; active while it lives.
class FakeClock {
public:
    FakeClock() : m_clock(CTiming::Clocks{&seconds, &utc})
    {
        m_clock.setActive();
        set(1000000);
    }
    // Moves the frame time to ms milliseconds.
    void set(std::uint64_t ms)
    {
        // Half a millisecond in, so that the clock's whole milliseconds are ms.
        now() = (static_cast<double>(ms) + 0.5) / 1000.0;
        m_clock.update();
    }
    void advance(std::uint64_t ms) { set(CTiming::getTimeMilliseconds() + ms); }

private:
    static double& now()
    {
        static double value = 1000.0;
        return value;
    }
    static double seconds() { return now(); }
    static std::int64_t utc() { return 1700000000; }
    CTiming m_clock;
};

} // namespace texfix
