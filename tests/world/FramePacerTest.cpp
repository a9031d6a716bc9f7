// The frame pacer on a GLib context of the test's own: frames at their rate
// below more urgent work, and a stream of that work (cell answers while a
// world is entered) never holding them off for longer than the pacer's
// longest wait.

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "world/FramePacer.h"

namespace {

using Clock = std::chrono::steady_clock;

class OwnContext {
public:
    OwnContext() : context_(g_main_context_new()) {}
    ~OwnContext() { g_main_context_unref(context_); }
    OwnContext(const OwnContext&) = delete;
    OwnContext& operator=(const OwnContext&) = delete;
    GMainContext* get() const { return context_; }

private:
    GMainContext* context_;
};

// Stands for a stream of answers at the network's priority: always ready
// until `count` have been handled, each one busy for `each` of wall time.
class AnswerStream {
public:
    AnswerStream(GMainContext* context, int count, std::chrono::milliseconds each) : count_(count), each_(each)
    {
        source_ = g_idle_source_new();
        g_source_set_priority(source_, G_PRIORITY_DEFAULT);
        g_source_set_callback(source_, handle, this, nullptr);
        g_source_attach(source_, context);
    }
    ~AnswerStream()
    {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    AnswerStream(const AnswerStream&) = delete;
    AnswerStream& operator=(const AnswerStream&) = delete;

    int handled() const { return handled_; }
    bool done() const { return handled_ >= count_; }

private:
    static gboolean handle(gpointer self)
    {
        auto* stream = static_cast<AnswerStream*>(self);
        const auto end = Clock::now() + stream->each_;
        while (Clock::now() < end) {
        }
        return ++stream->handled_ < stream->count_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    GSource* source_;
    int handled_ = 0;
    int count_;
    std::chrono::milliseconds each_;
};

TEST(FramePacerTest, AStreamOfMoreUrgentWorkNeverHoldsTheFrameOffLongerThanTheLongestWait)
{
    constexpr std::chrono::milliseconds kAnswer{5};
    struct Row {
        const char* what;
        int intervalMilliseconds;
        int answers;
    };
    const Row rows[] = {
        {"active, frames every millisecond (the default maxfps)", 1, 80},
        {"not active, 5 frames a second", 200, 120},
    };
    for (const Row& row : rows) {
        OwnContext context;
        std::vector<int> answersBetweenFrames;
        int answersAtLastFrame = 0;
        AnswerStream answers(context.get(), row.answers, kAnswer);
        zk::FramePacer pacer(context.get(), [&] {
            answersBetweenFrames.push_back(answers.handled() - answersAtLastFrame);
            answersAtLastFrame = answers.handled();
        });
        pacer.start(row.intervalMilliseconds);
        // Until the answers are all handled and a frame has followed them.
        while (!answers.done() || answersAtLastFrame < row.answers)
            g_main_context_iteration(context.get(), TRUE);

        // Each answer takes at least kAnswer, so a frame waits at most its
        // interval and the longest wait in answers, the one under way when
        // it became overdue and one more dispatched in the same pass.
        const int most = (row.intervalMilliseconds + zk::FramePacer::kLongestWaitMilliseconds) /
                             static_cast<int>(kAnswer.count()) +
                         2;
        ASSERT_FALSE(answersBetweenFrames.empty()) << row.what;
        EXPECT_LE(*std::max_element(answersBetweenFrames.begin(), answersBetweenFrames.end()), most) << row.what;
    }
}

// Slow frames behind a stream of more urgent work: each is followed by at
// least as long for the work as it took, and, while the work says it waits
// for the frames to let it through (a world's answers handed over a slice
// at a time), by kWaitingWorkShare times as long (up to the longest wait
// for that reason): the frames take a quarter of the loop, not half.
TEST(FramePacerTest, SlowFramesLeaveTheWaitingWorkItsShareOfTheLoop)
{
    // Longer than the longest wait, and short enough that three times as
    // long is within the longest wait while work waits.
    constexpr std::chrono::milliseconds kFrame{2 * zk::FramePacer::kLongestWaitMilliseconds};
    static_assert(zk::FramePacer::kWaitingWorkShare * kFrame.count() <= zk::FramePacer::kLongestWaitWhileWorkWaits);
    constexpr int kFrames = 4;
    const struct {
        const char* what;
        bool workWaits;
        int share; // the work's time after a frame, in frames' lengths
    } rows[] = {
        {"nothing says it waits", false, 1},
        {"the work waits for the frames", true, zk::FramePacer::kWaitingWorkShare},
    };
    for (const auto& row : rows) {
        OwnContext context;
        AnswerStream answers(context.get(), 1000000, std::chrono::milliseconds(1));
        std::vector<std::pair<Clock::time_point, Clock::time_point>> frames;
        zk::FramePacer pacer(context.get(), [&] {
            const auto start = Clock::now();
            while (Clock::now() - start < kFrame) {
            }
            frames.emplace_back(start, Clock::now());
        });
        pacer.setWorkWaiting([&] { return row.workWaits; });
        pacer.start(1);
        while (frames.size() < kFrames)
            g_main_context_iteration(context.get(), TRUE);
        for (size_t i = 1; i < frames.size(); ++i) {
            const auto took = frames[i - 1].second - frames[i - 1].first;
            EXPECT_GE(frames[i].first - frames[i - 1].second, row.share * took) << row.what << ", frame " << i;
        }
    }
}

// Frames held back for waiting work come as before as soon as nothing
// waits: a frame overdue by the ordinary rule is drawn in the next pass of
// the loop, between two of the stream's dispatches.
TEST(FramePacerTest, FramesHeldForWaitingWorkComeAgainOnceNothingWaits)
{
    OwnContext context;
    constexpr std::chrono::milliseconds kFrame{zk::FramePacer::kLongestWaitMilliseconds};
    // Overdue by the ordinary rule, not by the one while work waits.
    constexpr std::chrono::milliseconds kOverdue{kFrame.count() + zk::FramePacer::kLongestWaitMilliseconds + 2};
    static_assert(zk::FramePacer::kWaitingWorkShare * kFrame.count() > kOverdue.count());
    AnswerStream answers(context.get(), 1000000, std::chrono::milliseconds(1));
    bool waiting = true;
    int frames = 0;
    int framesAfter = 0;
    Clock::time_point lastEnd;
    zk::FramePacer pacer(context.get(), [&] {
        const auto start = Clock::now();
        while (Clock::now() - start < kFrame) {
        }
        lastEnd = Clock::now();
        ++frames;
        if (!waiting)
            ++framesAfter;
    });
    pacer.setWorkWaiting([&] { return waiting; });
    pacer.start(1);
    // Frames by the ordinary rule would never leave the stream that long.
    constexpr int kMostFrames = 20;
    while ((frames == 0 || Clock::now() - lastEnd < kOverdue) && frames < kMostFrames)
        g_main_context_iteration(context.get(), TRUE);
    ASSERT_LT(frames, kMostFrames) << "the frames are held while the work waits";
    waiting = false;
    const int answersAtRelease = answers.handled();
    while (framesAfter == 0)
        g_main_context_iteration(context.get(), TRUE);
    EXPECT_LE(answers.handled() - answersAtRelease, 1);
}

TEST(FramePacerTest, FramesComeAtTheIntervalAndStopWhenTold)
{
    OwnContext context;
    constexpr int kInterval = 20;
    std::vector<Clock::time_point> starts;
    zk::FramePacer pacer(context.get(), [&] { starts.push_back(Clock::now()); });
    pacer.start(kInterval);
    EXPECT_EQ(pacer.interval(), kInterval);
    while (starts.size() < 4)
        g_main_context_iteration(context.get(), TRUE);
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], std::chrono::milliseconds(kInterval)) << i;

    pacer.stop();
    EXPECT_EQ(pacer.interval(), 0);
    EXPECT_FALSE(g_main_context_pending(context.get())) << "no frame source is left";
}

TEST(FramePacerTest, AFrameMayStopOrRestartItsPacer)
{
    OwnContext context;
    int frames = 0;
    zk::FramePacer* self = nullptr;
    zk::FramePacer pacer(context.get(), [&] {
        ++frames;
        if (frames == 1)
            self->start(1); // a new rate from within a frame (the window became active)
        else
            self->stop();
    });
    self = &pacer;
    pacer.start(1);
    while (frames < 2)
        g_main_context_iteration(context.get(), TRUE);
    EXPECT_EQ(pacer.interval(), 0);
    EXPECT_FALSE(g_main_context_pending(context.get()));
    EXPECT_EQ(frames, 2);
}

} // namespace
