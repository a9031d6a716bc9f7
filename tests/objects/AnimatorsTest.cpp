// Movement animators as functions of the time of day: the phase tables, the
// smoothing, pivots, local axes, paths, slots, and the two unsound corners
// (a zero period, a start before UTC midnight).

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <glm/gtc/constants.hpp>

#include "foundation/FrameClock.h"
#include "objects/Animators.h"

namespace {

using namespace zkobjects;

struct PhaseCase {
    double elapsed, duration, wait;
    bool reset, loop;
    double expected;
};

TEST(Animators, PhaseTable)
{
    const PhaseCase cases[] = {
        // out 1 s, back 1 s, then still
        {0.5, 1, 0, false, false, 0.5},
        {1.0, 1, 0, false, false, 1.0},
        {1.5, 1, 0, false, false, 0.5},
        {2.0, 1, 0, false, false, 0.0},
        {5.0, 1, 0, false, false, 0.0},
        // reset: jump back after the wait
        {0.5, 1, 1, true, false, 0.5},
        {1.5, 1, 1, true, false, 1.0},
        {2.5, 1, 1, true, false, 0.0},
        // reset + loop: move, rest, jump back, repeat
        {0.5, 2, 1, true, true, 0.5},
        {2.5, 2, 1, true, true, 2.0},
        {3.5, 2, 1, true, true, 0.5},
        // loop without reset, duration 2, wait 1: period 6 s
        {0.0, 2, 1, false, true, 0.0},
        {1.0, 2, 1, false, true, 1.0},
        {2.0, 2, 1, false, true, 2.0},
        {2.5, 2, 1, false, true, 2.0},
        {4.0, 2, 1, false, true, 1.0},
        {5.5, 2, 1, false, true, 0.0},
        {7.0, 2, 1, false, true, 1.0},
        // a zero period never divides by zero
        {3.0, 0, 0, true, true, 0.0},
        {3.0, 0, 0, false, true, 0.0},
        {3.0, 0, 0, false, false, 0.0},
        {NAN, 1, 0, false, true, 0.0},
    };
    for (const PhaseCase& c : cases) {
        const double d = animationPhase(c.elapsed, c.duration, c.wait, c.reset, c.loop);
        EXPECT_NEAR(d, c.expected, 1e-9) << "e=" << c.elapsed << " T=" << c.duration << " W=" << c.wait
                                         << " reset=" << c.reset << " loop=" << c.loop;
    }
}

TEST(Animators, Smoothing)
{
    EXPECT_DOUBLE_EQ(smoothPhase(1.0, 2.0), 1.0);
    EXPECT_DOUBLE_EQ(smoothPhase(0.5, 2.0), 2.0 / 16.0);
    EXPECT_DOUBLE_EQ(smoothPhase(2.0, 2.0), 2.0);
    EXPECT_DOUBLE_EQ(smoothPhase(0.7, 0.0), 0.7);
}

TEST(Animators, ElapsedAcrossMidnight)
{
    EXPECT_DOUBLE_EQ(elapsedSinceStart(100.0, 40.0), 60.0);
    EXPECT_DOUBLE_EQ(elapsedSinceStart(5.0, 86390.0), 15.0);
}

// The clock of these tests: time of day set directly.
struct TestClock {
    static inline double seconds = 0.0;
    static double monotonic() { return seconds; }
    static std::int64_t utc() { return 0; }
};

class AnimatorClockTest : public ::testing::Test {
protected:
    void setTime(double seconds)
    {
        TestClock::seconds = seconds;
        clock.update();
    }
    // The clock starts at midnight: time of day = the test clock's seconds.
    bool startAtMidnight_ = (TestClock::seconds = 0.0, true);
    CTiming clock{CTiming::Clocks{&TestClock::monotonic, &TestClock::utc}};
};

TEST_F(AnimatorClockTest, MoveAnimatorOffsets)
{
    setTime(100.0);
    // 10 tenths along x over 1 s: one unit.
    CMoveAnimator move(glm::vec3(10.0f, 0.0f, 0.0f), false, false, false, false, false, 1.0f, 0.0f, 0.0);
    zkmath::Quaternion rotation;
    glm::vec3 offset(5.0f);
    move.apply(rotation, offset, 100.5);
    EXPECT_NEAR(offset.x, 0.5f, 1e-5f);
    EXPECT_EQ(offset.y, 0.0f) << "the offset is overwritten";
    move.apply(rotation, offset, 101.0);
    EXPECT_NEAR(offset.x, 1.0f, 1e-5f);
    move.apply(rotation, offset, 103.0);
    EXPECT_NEAR(offset.x, 0.0f, 1e-5f);

    // A one-shot move that finished yesterday stays finished after midnight.
    setTime(86000.0);
    CMoveAnimator before(glm::vec3(10.0f, 0.0f, 0.0f), false, false, false, false, false, 1.0f, 0.0f, 0.0);
    before.apply(rotation, offset, 5.0);
    EXPECT_TRUE(std::isfinite(offset.x));
    EXPECT_NEAR(offset.x, 0.0f, 1e-5f);

    // Local axes: turned by the rotation received.
    CMoveAnimator local(glm::vec3(10.0f, 0.0f, 0.0f), false, false, false, false, true, 1.0f, 0.0f, 0.0);
    zkmath::Quaternion quarter(glm::vec3(0.0f, 1.0f, 0.0f), glm::half_pi<float>());
    local.apply(quarter, offset, 86001.0);
    EXPECT_NEAR(offset.x, 0.0f, 1e-5f);
    EXPECT_NEAR(offset.z, -1.0f, 1e-5f);

    // Synced moves show one phase whatever their creation time.
    setTime(10.0);
    CMoveAnimator a(glm::vec3(10.0f, 0.0f, 0.0f), true, false, false, false, false, 2.0f, 1.0f, 3.0);
    setTime(500.0);
    CMoveAnimator b(glm::vec3(10.0f, 0.0f, 0.0f), true, false, false, false, false, 2.0f, 1.0f, 3.0);
    glm::vec3 oa, ob;
    a.apply(rotation, oa, 1234.5);
    b.apply(rotation, ob, 1234.5);
    EXPECT_EQ(oa, ob);

    // A zero duration (the command's smallest) stays finite.
    CMoveAnimator tiny(glm::vec3(10.0f, 0.0f, 0.0f), false, true, true, false, false, 1e-11f, 0.0f, 0.0);
    tiny.apply(rotation, offset, 600.0);
    EXPECT_TRUE(std::isfinite(offset.x));
}

TEST_F(AnimatorClockTest, RotateAnimator)
{
    setTime(0.0);
    // 30 rpm about Y: half a turn per second; pivot (1, 0, 0).
    CRotateAnimator spin(glm::vec3(0.0f, 30.0f, 0.0f), false, false, false, false, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_NEAR(spin.angularSpeed().y, glm::pi<double>(), 1e-12);
    zkmath::Quaternion rotation;
    glm::vec3 offset(0.0f);
    spin.apply(rotation, offset, 1.0);
    EXPECT_NEAR(offset.x, 2.0f, 1e-5f);
    EXPECT_NEAR(offset.z, 0.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(rotation.y), 1.0f, 1e-5f);

    // Duration 0 stays still, also when looping (no division by zero).
    for (bool loop : {false, true}) {
        CRotateAnimator still(glm::vec3(0.0f, 30.0f, 0.0f), false, loop, false, false, 0.0f, 0.0f, 0, 0, 0);
        zkmath::Quaternion r;
        glm::vec3 o(0.0f);
        still.apply(r, o, 7.0);
        EXPECT_EQ(r.w, 1.0f) << "loop=" << loop;
        EXPECT_EQ(o, glm::vec3(0.0f));
    }
}

struct LinePath : IInterpolatedPath {
    PathPoint getInterpolatedPoint(float seconds) const override
    {
        PathPoint point;
        point.position = glm::dvec3(std::min(seconds, 5.0f), 0.0, 0.0);
        return point;
    }
};

TEST_F(AnimatorClockTest, PathAnimatorAndManagerOrder)
{
    setTime(10.0);
    auto path = std::make_shared<LinePath>();
    PathAnimator once(path, 9e9);
    PathAnimator repeating(path, 4.0);
    PathAnimator zeroPeriod(path, 0.0);
    for (auto [animator, time, expected] : {std::tuple{&once, 13.0, 3.0f}, std::tuple{&once, 30.0, 5.0f},
                                            std::tuple{&repeating, 15.0, 1.0f}, std::tuple{&zeroPeriod, 12.0, 2.0f}}) {
        zkmath::Quaternion rotation;
        glm::vec3 offset(0.0f);
        animator->apply(rotation, offset, time);
        EXPECT_NEAR(offset.x, expected, 1e-5f) << time;
    }

    // Slot 0 (move, overwriting the offset) runs before slot 1 (rotate with
    // a pivot correction added).
    CAnimationManager manager(zkmath::Quaternion{});
    manager.setAnimator(1, std::make_unique<CRotateAnimator>(glm::vec3(0.0f, 30.0f, 0.0f), false, false, false, false,
                                                             -1.0f, 0.0f, 1.0f, 0.0f, 0.0f));
    manager.setAnimator(0, std::make_unique<CMoveAnimator>(glm::vec3(0.0f, 10.0f, 0.0f), false, false, false, false,
                                                           false, 1.0f, 0.0f, 0.0));
    manager.update(11.0);
    EXPECT_NEAR(manager.getOffset().x, 2.0f, 1e-5f);
    EXPECT_NEAR(manager.getOffset().y, 1.0f, 1e-5f);
    EXPECT_EQ(manager.animatorCount(), 2u);
    manager.setAnimator(0, std::make_unique<PathAnimator>(path, 9e9));
    EXPECT_EQ(manager.animatorCount(), 2u) << "a path replaces the move in its slot";
}

} // namespace
