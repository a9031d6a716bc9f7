#pragma once

#include <atomic>
#include <cstdint>

// The frame clock: milliseconds of the monotonic clock, advanced once per
// simulation step, so that everything animated in a frame sees one time.
// update() runs on the frame thread; the getters may be called from any
// thread (loader threads read the frame time), so the values are atomic.
class CTiming {
public:
    // Sources of time, replaceable for tests.
    struct Clocks {
        double (*monotonicSeconds)(); // seconds since boot
        std::int64_t (*utcSeconds)(); // seconds since the epoch
    };
    static Clocks systemClocks();

    // Becomes the active clock when there is none; then updates once.
    CTiming();
    explicit CTiming(Clocks clocks);
    // When it is the active clock, there is none afterwards.
    ~CTiming();
    CTiming(const CTiming&) = delete;
    CTiming& operator=(const CTiming&) = delete;

    // Runs on the frame thread, once per simulation step.
    void update();
    void setActive();

    // The active clock's values in milliseconds; 0 without an active clock.
    static double getTime();
    static double getLastTime();
    // Milliseconds since UTC midnight of the day the clock was made,
    // advancing with the monotonic clock (not wrapped at midnight).
    static double getTimeOfDay();
    static double getTimeDifference();
    // Whole milliseconds of the last update (the task scheduler's time).
    static std::uint64_t getTimeMilliseconds();

    // The monotonic clock read now, in milliseconds.
    static double sysGetCurrentTime();
    static std::uint64_t sysGetCurrentTimeMilliseconds();

private:
    Clocks clocks_;
    std::atomic<double> current_{0.0};
    std::atomic<double> last_{0.0};
    std::atomic<double> difference_{0.0};
    std::atomic<double> timeOfDay_{0.0};
    double offset_ = 0.0;
    std::atomic<std::uint64_t> currentMs_{0};

    static std::atomic<CTiming*> active_;
};
