#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

// Per-frame profiler: nested named intervals recorded on the calling
// thread's current timer and printed as a tree.
namespace zktiming {

struct TimerEvent {
    std::int64_t start = 0; // steady-clock nanoseconds
    std::int64_t end = 0;   // 0 while open
    // Events recorded when this one ended: those from its own index + 1 up
    // to endIndex - 1 are nested in it.
    int endIndex = 0;
    const char* name = nullptr; // not copied: pass literals
};

// Not locked: a timer belongs to one thread.
class Timer {
public:
    Timer();

    void begin(const char* name);
    // Ends the innermost open event; does nothing when none is open.
    void end();
    void clear();

    // One line per event: two spaces per depth, the name, a blank, the
    // duration and "ms".
    void print(std::ostream& out) const;

    const std::vector<TimerEvent>& events() const { return events_; }
    static std::int64_t getCurrentTime();

private:
    std::vector<TimerEvent> events_;
    // Indices of the open events; grows past its usual depth when needed.
    std::vector<int> openStack_;
};

// Makes a timer the calling thread's current one for the scope's lifetime.
class TimerScope {
public:
    // Throws std::runtime_error("current timer already set") when the
    // thread already has a current timer.
    explicit TimerScope(Timer* timer);
    ~TimerScope();
    TimerScope(const TimerScope&) = delete;
    TimerScope& operator=(const TimerScope&) = delete;

    static Timer* getCurrentTimer();
};

// Records one named interval on the thread's current timer, if any.
class TimedScope {
public:
    explicit TimedScope(const char* name);
    ~TimedScope();
    TimedScope(const TimedScope&) = delete;
    TimedScope& operator=(const TimedScope&) = delete;

private:
    Timer* timer_ = nullptr;
};

} // namespace zktiming
