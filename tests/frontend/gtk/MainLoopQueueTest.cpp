// The queue of work handed to the main loop beside a view that cannot keep
// up with its frame rate (a software rasteriser on a loaded machine): such a
// view has a frame due all the time, above the priority that what a slice
// leaves over waits at.

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <vector>

#include "frontend/gtk/MainLoopQueue.h"
#include "frontend/gtk/MainThread.h"
#include "tests/support/WaitLimit.h"
#include "world/FramePacer.h"

using namespace zkfrontend;

namespace {

using Clock = std::chrono::steady_clock;

// Work that keeps the thread for `length` of wall time.
void busyFor(std::chrono::microseconds length)
{
    const auto end = Clock::now() + length;
    while (Clock::now() < end) {
    }
}

TEST(MainLoopQueueTest, WhatASliceLeftRunsThoughTheViewHasAFrameDueAllTheTime)
{
    struct Row {
        const char* what;
        int intervalMilliseconds;
        std::chrono::milliseconds frame;
    };
    const Row rows[] = {
        {"active, a frame every millisecond (the default maxfps)", 1, std::chrono::milliseconds(2)},
        {"not active, frames slower than their 5 a second", 200, std::chrono::milliseconds(250)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int frames = 0;
        zk::FramePacer pacer(nullptr, [&] {
            ++frames;
            busyFor(row.frame);
        });
        pacer.start(row.intervalMilliseconds);
        MainLoopQueue queue;
        std::vector<int> ran;
        // The first task outlasts a slice (an alert's dialog built under a
        // sanitizer), so the second is left for the next one.
        queue.post([&] {
            busyFor(std::chrono::microseconds(2 * MainLoopQueue::kBudgetMicroseconds));
            ran.push_back(1);
        });
        queue.post([&] { ran.push_back(2); });
        ASSERT_TRUE(runMainLoopUntil([&] { return ran.size() == 2; }, zktest::kWaitLimitMs))
            << ran.size() << " ran, " << frames << " frames drawn";
        EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    }
}

// GTK's idle work (a tree view measuring the rows of a long list as it
// fills, in turns of 30 ms at GDK_PRIORITY_REDRAW + 5) is ready all the time
// while a crowd arrives; what a slice left runs before it, not only once it
// is overdue (then at the default priority, in one pass with all else that
// waited as long).
TEST(MainLoopQueueTest, WhatASliceLeftRunsBeforeGtksIdleWork)
{
    constexpr int kGtkIdleWorkPriority = G_PRIORITY_HIGH_IDLE + 25;
    int idleTurns = 0;
    const guint idleWork = g_idle_add_full(
        kGtkIdleWorkPriority,
        [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            busyFor(std::chrono::milliseconds(1));
            return G_SOURCE_CONTINUE;
        },
        &idleTurns, nullptr);
    MainLoopQueue queue;
    int turnsAfterFirst = -1;
    int turnsAtSecond = -1;
    queue.post([&] {
        busyFor(std::chrono::microseconds(2 * MainLoopQueue::kBudgetMicroseconds));
        turnsAfterFirst = idleTurns;
    });
    queue.post([&] { turnsAtSecond = idleTurns; });
    const bool ran = runMainLoopUntil([&] { return turnsAtSecond >= 0; }, zktest::kWaitLimitMs);
    g_source_remove(idleWork);
    ASSERT_TRUE(ran);
    EXPECT_EQ(turnsAtSecond, turnsAfterFirst) << "GTK's idle work ran between the two slices";
}

} // namespace
