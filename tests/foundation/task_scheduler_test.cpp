/*
 * Checks a scheduler that takes ownership of tasks with a due time and runs the due ones when run
 * is given the current time. Times are plain numbers supplied by the test, so nothing waits on a
 * real clock. RecordingTask writes its id to a list and counts its destruction, which lets the
 * tests compare running order and ownership after each run. The later tests cover scheduling from
 * inside a task, from a second thread, and a task that throws.
 */
#include "foundation/TaskScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Records its id when run; counts its destruction.
class RecordingTask : public zk::TaskScheduler::ITask {
public:
    RecordingTask(int id, std::vector<int>* ran, int* destroyed = nullptr, std::function<void()> extra = nullptr)
        : m_id(id), m_ran(ran), m_destroyed(destroyed), m_extra(std::move(extra))
    {
    }
    ~RecordingTask() override
    {
        if (m_destroyed)
            ++*m_destroyed;
    }
    void operator()() override
    {
        // The id is recorded before the extra work, so a task that throws still shows up as run.
        m_ran->push_back(m_id);
        if (m_extra)
            m_extra();
    }

private:
    int m_id;
    // Both pointers are borrowed: the list and the counter must outlive the task, which may die as
    // late as the scheduler does.
    std::vector<int>* m_ran;
    int* m_destroyed;
    std::function<void()> m_extra;
};

TEST(TaskScheduler, EmptyRunReturnsNothingPending)
{
    zk::TaskScheduler scheduler;
    // With nothing pending the result is 1000, whatever time is passed.
    EXPECT_EQ(scheduler.run(0), 1000u);
    EXPECT_EQ(scheduler.run(123456), 1000u);
}

struct RunStep {
    unsigned long now;
    // The due time of the next pending task, not the delay until it: with a task at 9 left, run(7)
    // returns 9 and not 2. It is 1000 when none is left.
    unsigned long expectedResult;
    std::vector<int> expectedRan; // cumulative, ids are the due times
};

struct ScheduleCase {
    const char* name;
    std::vector<unsigned long> dueTimes;
    std::vector<RunStep> steps;
};

class TaskSchedulerRuns : public testing::TestWithParam<ScheduleCase> {};

TEST_P(TaskSchedulerRuns, RunsDueTasksAndReportsTheNext)
{
    zk::TaskScheduler scheduler;
    std::vector<int> ran;
    int destroyed = 0;
    for (unsigned long due : GetParam().dueTimes)
        scheduler.schedule(due, new RecordingTask(static_cast<int>(due), &ran, &destroyed));
    for (const RunStep& step : GetParam().steps) {
        SCOPED_TRACE(step.now);
        EXPECT_EQ(scheduler.run(step.now), step.expectedResult);
        EXPECT_EQ(ran, step.expectedRan);
        // A task must be deleted within the run call that executed it, and one still waiting must
        // not be.
        EXPECT_EQ(destroyed, static_cast<int>(ran.size()));
    }
}

// A task is due when its time equals now: the one at 40 stays at 39 and runs at 40. The lambda
// turns each name into part of the test name, so names must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, TaskSchedulerRuns,
    testing::Values(ScheduleCase{"FiveAndNine", {5, 9}, {{7, 9, {5}}, {9, 1000, {5, 9}}}},
                    ScheduleCase{"OutOfOrderScheduling", {30, 10, 20}, {{25, 30, {10, 20}}, {100, 1000, {10, 20, 30}}}},
                    ScheduleCase{"PastDueRunsAtNextRun", {1}, {{50, 1000, {1}}}},
                    ScheduleCase{"NothingDueYet", {40}, {{0, 40, {}}, {39, 40, {}}, {40, 1000, {40}}}},
                    ScheduleCase{"TimeZero", {0}, {{0, 1000, {0}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TaskScheduler, TaskSchedulingDueWorkSeesItRunInTheSameCall)
{
    zk::TaskScheduler scheduler;
    std::vector<int> ran;
    // Task 1 adds three tasks while run is active. Those at 3 and 10 are already due and run in
    // time order, giving 1, 3, 2; the one at 11 waits and becomes the result.
    scheduler.schedule(10, new RecordingTask(1, &ran, nullptr, [&] {
                           scheduler.schedule(10, new RecordingTask(2, &ran)); // same time
                           scheduler.schedule(3, new RecordingTask(3, &ran));  // earlier
                           scheduler.schedule(11, new RecordingTask(4, &ran)); // later
                       }));
    EXPECT_EQ(scheduler.run(10), 11u);
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(scheduler.run(11), 1000u);
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 2, 4}));
}

TEST(TaskScheduler, EqualTimesAllRun)
{
    zk::TaskScheduler scheduler;
    std::vector<int> ran;
    for (int i = 0; i < 10; ++i)
        scheduler.schedule(5, new RecordingTask(i, &ran));
    EXPECT_EQ(scheduler.run(5), 1000u);
    // Only the number is checked, so the order among equal times stays open.
    EXPECT_EQ(ran.size(), 10u);
}

TEST(TaskScheduler, PendingTasksAreDeletedWithTheScheduler)
{
    std::vector<int> ran;
    int destroyed = 0;
    {
        zk::TaskScheduler scheduler;
        scheduler.schedule(100, new RecordingTask(1, &ran, &destroyed));
        scheduler.schedule(200, new RecordingTask(2, &ran, &destroyed));
        scheduler.schedule(5, nullptr); // ignored
        EXPECT_EQ(scheduler.run(50), 100u);
    }
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(destroyed, 2);
}

TEST(TaskScheduler, ThrowingTaskIsStillDeleted)
{
    zk::TaskScheduler scheduler;
    std::vector<int> ran;
    int destroyed = 0;
    scheduler.schedule(1, new RecordingTask(1, &ran, &destroyed, [] { throw std::runtime_error("task"); }));
    scheduler.schedule(2, new RecordingTask(2, &ran, &destroyed));
    // The exception leaves run after task 1 is gone, while task 2 stays queued for the next call.
    EXPECT_THROW(scheduler.run(5), std::runtime_error);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(scheduler.run(5), 1000u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(destroyed, 2);
}

// Actions schedule from other threads while the frame loop runs the
// scheduler; every task runs exactly once, on the running thread.
TEST(TaskScheduler, ScheduleFromAnotherThreadWhileRunning)
{
    constexpr int kTasks = 2000;
    zk::TaskScheduler scheduler;
    // The list needs no lock because tasks touch it only while they run, which is on this thread.
    std::vector<int> ran;
    std::atomic<bool> producing{true};
    const std::thread::id runner = std::this_thread::get_id();
    std::atomic<int> wrongThread{0};
    std::thread producer([&] {
        for (int i = 0; i < kTasks; ++i)
            scheduler.schedule(static_cast<unsigned long>(i), new RecordingTask(i, &ran, nullptr, [&] {
                                   if (std::this_thread::get_id() != runner)
                                       ++wrongThread;
                               }));
        producing = false;
    });
    unsigned long now = 0;
    // Both conditions are needed: the producer may finish with tasks still queued, and the last
    // ones need now to reach 1999.
    while (producing.load() || ran.size() < static_cast<size_t>(kTasks)) {
        scheduler.run(now);
        now += 7;
    }
    producer.join();
    // The largest time makes anything left over due, so a duplicate would show in the count.
    EXPECT_EQ(scheduler.run(~0ul), 1000u);
    EXPECT_EQ(ran.size(), static_cast<size_t>(kTasks));
    EXPECT_EQ(wrongThread.load(), 0);
}

TEST(TagHandler, IsAnInterfaceWithOnOff)
{
    struct Handler : zk::ITagHandler {
        std::vector<bool> calls;
        void run(bool on) override { calls.push_back(on); }
    };
    Handler handler;
    zk::ITagHandler& asInterface = handler;
    asInterface.run(true);
    asInterface.run(false);
    EXPECT_EQ(handler.calls, (std::vector<bool>{true, false}));
}

} // namespace
