// Mouse smoothing: frames of movement in, weighted averages out.

#include <gtest/gtest.h>

#include <vector>

#include "engine/input/MouseInputFilter.h"

namespace {

using zkinput::MouseInputFilter;

// Feeds the mouse filter whole sequences of frames and checks the smoothed movement after each
// one. A frame reports movement with mouseMoved(), then mouseDelta() turns what has gathered into
// the newest sample, ages the older ones and returns the weighted average. Order matters, because
// the filter carries its samples from one frame to the next.
struct Frame {
    double dx, dy;     // movement reported during the frame
    double elapsed;    // time since the previous frame
    double outX, outY; // smoothed result
};

struct Row {
    const char* name;
    unsigned long count;
    double multiplier;
    double maxAge;
    std::vector<Frame> frames;
};

TEST(MouseInputFilter, SmoothedFrames)
{
    // Halving: the weights 1, 0.5 and 0.25 sum to 1.75, so a movement of 8 gives 8 / 1.75, then 4
    // / 1.75, then 2 / 1.75. Old samples: at the third frame the 6 is 20 old and the last initial
    // zero 30, past 25, so the average is 6 / 3 = 2; a frame later the 6 is out too and 3 / 3 = 1
    // remains.
    const Row rows[] = {
        {"one sample passes through", 1, 0.5, 100, {{4, 2, 16, 4, 2}, {0, 0, 16, 0, 0}}},
        // The two initial zero samples count from the start.
        {"three samples halving",
         3,
         0.5,
         100,
         {{8, 0, 10, 8 / 1.75, 0}, {0, 0, 10, 4 / 1.75, 0}, {0, 0, 10, 2 / 1.75, 0}, {0, 0, 10, 0, 0}}},
        {"plain average", 4, 1.0, 1000, {{4, 8, 10, 1, 2}, {4, 0, 10, 2, 2}}},
        // Samples at least the maximum age old stop counting but stay.
        {"old samples ignored",
         4,
         1.0,
         25,
         {{6, 0, 10, 1.5, 0}, {0, 0, 10, 1.5, 0}, {0, 0, 10, 2, 0}, {3, 0, 10, 1, 0}}},
        // A negative multiplier could make the weights sum to 0; it counts as 0.
        {"negative multiplier", 2, -1.0, 100, {{4, 0, 10, 4, 0}, {2, 0, 10, 2, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MouseInputFilter filter(row.count, row.multiplier, row.maxAge);
        int index = 0;
        for (const Frame& frame : row.frames) {
            filter.mouseMoved(frame.dx, frame.dy);
            const glm::dvec2 out = filter.mouseDelta(frame.elapsed);
            EXPECT_NEAR(out.x, frame.outX, 1e-12) << "frame " << index;
            EXPECT_NEAR(out.y, frame.outY, 1e-12) << "frame " << index;
            ++index;
        }
        EXPECT_EQ(filter.sampleCount(), row.count);
    }
}

TEST(MouseInputFilter, MovementsOfAFrameAddUp)
{
    MouseInputFilter filter(1, 1.0, 100);
    filter.mouseMoved(0.25, 0.5);
    filter.mouseMoved(0.75, -1.5);
    EXPECT_EQ(filter.mouseDelta(5), glm::dvec2(1.0, -1.0));
    // The first call used up the movement, so a frame without any gives zero.
    EXPECT_EQ(filter.mouseDelta(5), glm::dvec2(0.0, 0.0));
}

TEST(MouseInputFilter, SampleCountIsClampedAndResizedAtTheOldEnd)
{
    EXPECT_EQ(MouseInputFilter(500, 1, 100).sampleCount(), 100u);
    EXPECT_EQ(MouseInputFilter(0, 1, 100).sampleCount(), 1u);

    MouseInputFilter filter(2, 1.0, 1000);
    filter.mouseMoved(6, 0);
    filter.mouseDelta(1); // samples: 6, 0
    filter.setSampleCount(4);
    ASSERT_EQ(filter.sampleCount(), 4u);
    EXPECT_EQ(filter.samples()[0].dx, 6);
    EXPECT_EQ(filter.samples()[1].dx, 0);
    filter.setSampleCount(1);
    ASSERT_EQ(filter.sampleCount(), 1u);
    EXPECT_EQ(filter.samples()[0].dx, 6); // the newest stays
    filter.setSampleCount(0);
    EXPECT_EQ(filter.sampleCount(), 1u);
    filter.setSampleCount(1000);
    EXPECT_EQ(filter.sampleCount(), 100u);
}

// After three frames the 3 sits at index 2 with age 20, over the maximum of 15, yet it keeps its
// slot and value.
TEST(MouseInputFilter, SamplesAgeEvenWhenTheyNoLongerCount)
{
    MouseInputFilter filter(3, 1.0, 15);
    filter.mouseMoved(3, 0);
    filter.mouseDelta(10);
    filter.mouseDelta(10);
    ASSERT_EQ(filter.sampleCount(), 3u);
    EXPECT_EQ(filter.samples()[1].dx, 3);
    EXPECT_EQ(filter.samples()[1].age, 10);
    filter.mouseDelta(10);
    EXPECT_EQ(filter.samples()[2].dx, 3);
    EXPECT_EQ(filter.samples()[2].age, 20);
}

} // namespace
