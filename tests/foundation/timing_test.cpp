// Frame clock and profiling timers.
#include "foundation/FrameClock.h"
#include "foundation/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A clock the test moves by hand.
std::atomic<double> fakeSeconds{0.0};
// Set only before the first test builds its clock, so unlike the seconds it need not be atomic.
std::int64_t fakeUtc = 0;

double fakeMonotonic()
{
    return fakeSeconds.load();
}
std::int64_t fakeUtcSeconds()
{
    return fakeUtc;
}
const CTiming::Clocks kFakeClocks{fakeMonotonic, fakeUtcSeconds};

TEST(FrameClockTest, UpdatesFollowTheClock)
{
    fakeSeconds = 100.0;
    // The 20 whole days drop out of the time of day, which leaves 3600 seconds, or 3600000 ms.
    fakeUtc = 20 * 86400 + 3600; // 01:00 UTC
    CTiming clock(kFakeClocks);

    struct Step {
        double seconds;    // clock before the update (first row: construction)
        double time;       // getTime
        double last;       // getLastTime
        double difference; // getTimeDifference
        double timeOfDay;  // getTimeOfDay
        std::uint64_t ms;  // getTimeMilliseconds
    };
    // The clock takes seconds and reports milliseconds. At 100.0165 s the time is 100016.5, the
    // difference 16.5, and the integer form drops the half. The last row is 23 hours and one
    // second after the start: 3600000 + 82801000 = 86401000, one second past a full day.
    const Step steps[] = {
        {100.0, 100000.0, 100000.0, 0.0, 3600000.0, 100000},
        {100.0165, 100016.5, 100000.0, 16.5, 3600016.5, 100016},
        {100.05, 100050.0, 100016.5, 33.5, 3600050.0, 100050},
        // Past midnight the time of day is not wrapped.
        {100.0 + 23 * 3600 + 1, 82901000.0, 100050.0, 82901000.0 - 100050.0, 86401000.0, 82901000},
    };
    bool first = true;
    for (const Step& s : steps) {
        // The first row checks the state left by the constructor, where last time equals time, so
        // no update may come before it.
        if (!first) {
            fakeSeconds = s.seconds;
            clock.update();
        }
        first = false;
        EXPECT_NEAR(CTiming::getTime(), s.time, 1e-6) << s.seconds;
        EXPECT_NEAR(CTiming::getLastTime(), s.last, 1e-6) << s.seconds;
        EXPECT_NEAR(CTiming::getTimeDifference(), s.difference, 1e-6) << s.seconds;
        EXPECT_NEAR(CTiming::getTimeOfDay(), s.timeOfDay, 1e-6) << s.seconds;
        EXPECT_EQ(CTiming::getTimeMilliseconds(), s.ms) << s.seconds;
    }
}

TEST(FrameClockTest, ActiveInstance)
{
    // With no active clock the static getters return zero. This relies on earlier tests having
    // destroyed theirs.
    EXPECT_EQ(CTiming::getTime(), 0.0);
    EXPECT_EQ(CTiming::getLastTime(), 0.0);
    EXPECT_EQ(CTiming::getTimeOfDay(), 0.0);
    EXPECT_EQ(CTiming::getTimeDifference(), 0.0);
    EXPECT_EQ(CTiming::getTimeMilliseconds(), 0u);

    fakeSeconds = 5.0;
    // Held by pointer so that the test can choose the moment of destruction. The two start times,
    // 5 and 7 seconds, tell which clock answers.
    auto first = std::make_unique<CTiming>(kFakeClocks);
    fakeSeconds = 7.0;
    {
        CTiming second(kFakeClocks); // not active: the first one is
        EXPECT_EQ(CTiming::getTime(), 5000.0);
        second.setActive();
        EXPECT_EQ(CTiming::getTime(), 7000.0);
    }
    // The active one went away: there is none.
    EXPECT_EQ(CTiming::getTime(), 0.0);
    // Destroying the active clock does not promote another living one; it has to be made active
    // explicitly.
    first->setActive();
    EXPECT_EQ(CTiming::getTime(), 5000.0);
    first.reset();
    EXPECT_EQ(CTiming::getTime(), 0.0);
}

TEST(FrameClockTest, SystemClockIsMonotonicMilliseconds)
{
    const double a = CTiming::sysGetCurrentTime();
    const std::uint64_t ms = CTiming::sysGetCurrentTimeMilliseconds();
    const double b = CTiming::sysGetCurrentTime();
    EXPECT_LE(a, b);
    EXPECT_LE(static_cast<double>(ms), b);
    // The integer reading was taken after a but has lost its fraction, so it may lie up to one
    // millisecond below a.
    EXPECT_GE(static_cast<double>(ms) + 1.0, a);

    CTiming clock;
    EXPECT_EQ(CTiming::getTimeDifference(), 0.0);
    // Holds only if the clock object and the system function count from the same origin.
    EXPECT_GE(CTiming::getTime(), b);
    // Time of day lies within one day (plus the time since construction).
    EXPECT_GE(CTiming::getTimeOfDay(), 0.0);
    EXPECT_LT(CTiming::getTimeOfDay(), 86400000.0 + 1000.0);
}

TEST(FrameClockTest, LoaderThreadsReadWhileTheFrameThreadUpdates)
{
    fakeSeconds = 1.0;
    CTiming clock(kFakeClocks);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&stop] {
            double previous = 0.0;
            int reads = 0;
            // The read limit bounds the work of each thread should the frame loop below be slow.
            while (!stop.load() && reads < 1000000) {
                const double now = CTiming::getTime();
                EXPECT_GE(now, previous);
                previous = now;
                // The results are ignored; the calls are here to overlap with update on the frame
                // thread.
                CTiming::getTimeDifference();
                CTiming::getTimeOfDay();
                ++reads;
            }
        });
    }
    for (int frame = 0; frame < 20000; ++frame) {
        fakeSeconds = 1.0 + frame * 0.016;
        clock.update();
    }
    stop = true;
    // The readers must be joined before the clock and the stop flag go out of scope.
    for (std::thread& t : readers)
        t.join();
    // The last frame is 19999, so the clock ends at 1 + 319.984 seconds, or 320984 ms.
    EXPECT_NEAR(CTiming::getTime(), (1.0 + 19999 * 0.016) * 1000.0, 1e-3);
}

// ---- profiler ----------------------------------------------------------

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// prefix, then a whole number in default formatting, then "ms".
bool isTimedLine(const std::string& line, const std::string& prefix)
{
    // The length check requires at least one character between the prefix and "ms". It comes
    // before the substr calls, whose positions would otherwise wrap on a short line.
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 3 || line.substr(line.size() - 2) != "ms")
        return false;
    // For "A 12ms" with prefix "A " this takes 6 - 2 - 2 = 2 characters, "12".
    const std::string number = line.substr(prefix.size(), line.size() - prefix.size() - 2);
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // The parse must stop exactly at the end, so an empty number or trailing text fails.
    return end == number.c_str() + number.size() && value >= 0.0;
}

TEST(TimerTest, PrintsTheNestedTree)
{
    zktiming::Timer timer;
    timer.begin("A");
    timer.begin("B");
    timer.end();
    timer.end();
    timer.begin("C");
    timer.end();

    const auto& events = timer.events();
    ASSERT_EQ(events.size(), 3u);
    // An end index is the number of events begun by the time the event ends, so its descendants
    // run from the next index up to but not including it. A and B both end when two events exist;
    // C ends when there are three.
    EXPECT_EQ(events[0].endIndex, 2);
    EXPECT_EQ(events[1].endIndex, 2);
    EXPECT_EQ(events[2].endIndex, 3);
    for (const auto& e : events)
        EXPECT_GE(e.end, e.start);

    std::ostringstream out;
    timer.print(out);
    const auto printed = lines(out.str());
    ASSERT_EQ(printed.size(), 3u) << out.str();
    EXPECT_TRUE(isTimedLine(printed[0], "A ")) << printed[0];
    EXPECT_TRUE(isTimedLine(printed[1], "  B ")) << printed[1];
    EXPECT_TRUE(isTimedLine(printed[2], "C ")) << printed[2];
}

TEST(TimerTest, DeepNestingAndStrayEnds)
{
    zktiming::Timer timer;
    timer.end();                // nothing open: ignored
    constexpr int kDepth = 100; // deeper than the usual 32
    for (int i = 0; i < kDepth; ++i)
        timer.begin("level");
    // The five surplus calls must be ignored like the stray one above.
    for (int i = 0; i < kDepth + 5; ++i)
        timer.end();
    ASSERT_EQ(timer.events().size(), static_cast<std::size_t>(kDepth));
    // No level ends before the last one has begun, so they all share the same end index.
    for (const auto& e : timer.events())
        EXPECT_EQ(e.endIndex, kDepth);

    std::ostringstream out;
    timer.print(out);
    const auto printed = lines(out.str());
    ASSERT_EQ(printed.size(), static_cast<std::size_t>(kDepth));
    // Each level indents by two blanks, so the deepest line, at depth 99, starts after 198.
    EXPECT_EQ(printed.back().find_first_not_of(' '), static_cast<std::size_t>(2 * (kDepth - 1)));

    timer.clear();
    EXPECT_TRUE(timer.events().empty());
    // Nothing is open after clear, so this call must not disturb the event that follows.
    timer.end();
    timer.begin("after clear");
    timer.end();
    EXPECT_EQ(timer.events().size(), 1u);
}

TEST(TimerTest, TimerScopeIsOnePerThread)
{
    zktiming::Timer first, second;
    {
        zktiming::TimerScope scope(&first);
        EXPECT_EQ(zktiming::TimerScope::getCurrentTimer(), &first);
        try {
            zktiming::TimerScope again(&second);
            FAIL() << "a second scope must throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "current timer already set");
        }
        // The failed constructor must leave the first timer in place.
        EXPECT_EQ(zktiming::TimerScope::getCurrentTimer(), &first);
        // Finds its timer through the current scope. Being declared after that scope it is
        // destroyed first, and so ends its event while the timer is still set.
        zktiming::TimedScope timed("World render");
        {
            zktiming::TimedScope inner("Render frame");
        }
    }
    EXPECT_EQ(zktiming::TimerScope::getCurrentTimer(), nullptr);
    ASSERT_EQ(first.events().size(), 2u);
    EXPECT_STREQ(first.events()[0].name, "World render");
    EXPECT_STREQ(first.events()[1].name, "Render frame");
    EXPECT_EQ(first.events()[0].endIndex, 2);

    // Once the first scope is gone, the same thread may set another timer.
    zktiming::TimerScope later(&second);
    EXPECT_EQ(zktiming::TimerScope::getCurrentTimer(), &second);
}

// Code can keep its timed scopes when no timer is current: they do nothing, and an unrelated timer
// stays empty.
TEST(TimerTest, TimedScopeWithoutTimerRecordsNothing)
{
    zktiming::Timer timer;
    {
        zktiming::TimedScope timed("nobody listens");
    }
    EXPECT_TRUE(timer.events().empty());
}

TEST(TimerTest, EachThreadHasItsOwnCurrentTimer)
{
    zktiming::Timer mainTimer;
    zktiming::TimerScope scope(&mainTimer);
    // Sized up front and never resized, because the threads keep references to the elements.
    std::vector<zktiming::Timer> timers(4);
    std::vector<std::thread> threads;
    for (auto& timer : timers) {
        threads.emplace_back([&timer] {
            // The current timer of the starting thread is not inherited.
            EXPECT_EQ(zktiming::TimerScope::getCurrentTimer(), nullptr);
            zktiming::TimerScope own(&timer); // no clash with the main thread's
            for (int i = 0; i < 100; ++i) {
                zktiming::TimedScope outer("outer");
                zktiming::TimedScope inner("inner");
            }
        });
    }
    {
        zktiming::TimedScope timed("main");
    }
    // The timers are read only after the joins, when no thread can still be recording.
    for (auto& t : threads)
        t.join();
    // Each of the 100 rounds records an outer and an inner event, and none of them may reach the
    // main timer.
    for (const auto& timer : timers)
        EXPECT_EQ(timer.events().size(), 200u);
    EXPECT_EQ(mainTimer.events().size(), 1u);
}

} // namespace
