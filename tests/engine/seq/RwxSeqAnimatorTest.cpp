// The RWX SEQ animator: play position with loop and hold, key
// interpolation along the shorter arc (0 and 360 degree keys included),
// joints matched by exact name with the last one winning, and the root's
// horizontal translation removed.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "engine/formats/SeqLoader.h"
#include "engine/rwxanim/RwxSeqAnimator.h"

namespace {

using zkmodelio::SeqAnimation;

constexpr int kPelvis = 0; // joint number 1
constexpr int kBack = 1;   // joint number 2
constexpr int kHead = 3;   // joint number 4

// The text goes through the real SeqLoader, so these tests cover reader and animator together.
// limbs must match the joint records in body: too high and the load fails for want of records, too
// low and the surplus is ignored. A duration of 0 leaves the word out of the header.
SeqAnimation text(const std::string& body, int limbs, int duration = 1000)
{
    std::istringstream in("AWSQ version=1 limbs=" + std::to_string(limbs) +
                          (duration ? " duration=" + std::to_string(duration) : std::string()) + "\n" + body);
    SeqAnimation animation;
    EXPECT_EQ(zkmodelio::SeqLoader().load(in, animation), 0);
    return animation;
}

// The pelvis turns about y from 0 to 90 degrees over a second and moves
// from (0, 0, 0) to (10, 20, 30).
const std::string kTurn = "pelvis frames=2\n0 0 1 0 0 0 0 0\n1000 0 1 0 90 10 20 30\n";

// A turn by a about y has y = sin(a/2) and w = cos(a/2), so twice the arc tangent gives a back, in
// degrees. This holds while x and z are 0. For 90 degrees y = w = 0.7071, the arc tangent is 45
// and the result 90.
float angleAboutY(const RwxJointPose& pose)
{
    return 2.0f * std::atan2(pose.rotation.y, pose.rotation.w) * 57.29578f;
}

TEST(RwxSeqAnimatorTest, PlayPositionLoopsHoldsOrRunsOn)
{
    struct Case {
        const char* name;
        bool loop;
        float hold;
        std::vector<double> steps;
        float position;
    };
    // The clip lasts 1000 ms and a hold of -1 means none. 600 + 600 = 1200 passes the end, so
    // looping restarts at 0 and not at 200. 400 + 400 = 800 is cut to the hold at 500, and with
    // both set, steps adding up to 1600 stay at the hold.
    const Case cases[] = {
        {"loop drops the overshoot", true, -1, {600, 600}, 0},
        {"hold stops there", false, 500, {400, 400}, 500},
        {"hold beats loop", true, 500, {400, 400, 400, 400}, 500},
        {"no loop no hold runs on", false, -1, {800, 800}, 1600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RwxSeqAnimator animator(text(kTurn, 1), c.loop, true, c.hold);
        for (double s : c.steps)
            animator.update(s);
        EXPECT_FLOAT_EQ(animator.currentTime(), c.position);
    }
}

TEST(RwxSeqAnimatorTest, InterpolatesBetweenTheNeighbouringKeys)
{
    RwxSeqAnimator animator(text(kTurn, 1), false, true, -1);
    // Steps are increments, so the rows sample 0, 500, 1000 and 6000 ms; the last lies far past
    // the final key and must repeat its pose.
    const struct {
        double step;
        float angle;
        glm::vec3 translation;
    } rows[] = {{0, 0, {0, 0, 0}}, {500, 45, {5, 10, 15}}, {500, 90, {10, 20, 30}}, {5000, 90, {10, 20, 30}}};
    for (const auto& row : rows) {
        animator.update(row.step);
        const RwxJointPose& pose = animator.getPose()[kPelvis];
        EXPECT_NEAR(angleAboutY(pose), row.angle, 1e-3f) << animator.currentTime();
        EXPECT_NEAR(pose.translation.x, row.translation.x, 1e-4f);
        EXPECT_NEAR(pose.translation.z, row.translation.z, 1e-4f);
    }
}

TEST(RwxSeqAnimatorTest, SingleKeyAndExactKeyTimes)
{
    // The one key sits at 200 ms and is sampled at 0, 100 and 800 ms, so before and after it. 60
    // degrees about x gives sin(30) = 0.5.
    RwxSeqAnimator single(text("back frames=1\n200 1 0 0 60 1 2 3\n", 1), true, true, -1);
    for (double step : {0.0, 100.0, 700.0}) {
        single.update(step);
        EXPECT_NEAR(single.getPose()[kBack].rotation.x, 0.5f, 1e-5f);
        EXPECT_EQ(single.getPose()[kBack].translation, glm::vec3(1, 2, 3));
    }
    RwxSeqAnimator onKey(text("back frames=3\n0 1 0 0 0 0 0 0\n250 1 0 0 60 1 0 0\n1000 1 0 0 0 0 0 0\n", 1), false,
                         true, -1);
    // Landing exactly on the middle key must give that key, not a blend with either neighbour,
    // which are both at 0.
    onKey.update(250);
    EXPECT_NEAR(onKey.getPose()[kBack].rotation.x, 0.5f, 1e-5f);
    EXPECT_NEAR(onKey.getPose()[kBack].translation.x, 1.0f, 1e-6f);
}

// 0 and 360 degrees about one axis are opposite quaternions: between them
// the limb keeps its orientation instead of vanishing (NaN) or spinning.
TEST(RwxSeqAnimatorTest, FullTurnKeysStayFiniteAndStill)
{
    // 0 degrees is w = 1 and 360 degrees is w = -1, so a plain blend at 500 ms has length 0 and
    // cannot be normalised. The second of the three steps lands on that midpoint.
    RwxSeqAnimator animator(text("head frames=2\n0 0 1 0 0 0 0 0\n1000 0 1 0 360 0 0 0\n", 1), false, true, -1);
    for (double step : {250.0, 250.0, 250.0}) {
        animator.update(step);
        const glm::quat& q = animator.getPose()[kHead].rotation;
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(std::isfinite(q[i]));
        // Either sign passes, because q and -q are the same orientation.
        EXPECT_NEAR(std::fabs(q.w), 1.0f, 1e-5f);
        EXPECT_NEAR(q.y, 0.0f, 1e-5f);
    }
    // Keys whose axis is not of unit length still blend without NaN.
    RwxSeqAnimator scaled(text("head frames=2\n0 0 3 0 10 0 0 0\n1000 0 3 0 20 0 0 0\n", 1), false, true, -1);
    scaled.update(500);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(std::isfinite(scaled.getPose()[kHead].rotation[i]));
}

TEST(RwxSeqAnimatorTest, RootLosesOnlyItsHorizontalTranslation)
{
    const std::string body = kTurn + "back frames=1\n0 0 0 1 0 4 5 6\n";
    // The third argument decides whether the root keeps x and z. The height of 20 stays either
    // way, and a joint that is not the root keeps all three axes.
    RwxSeqAnimator stripped(text(body, 2), false, false, -1);
    stripped.update(1000);
    EXPECT_EQ(stripped.getPose()[kPelvis].translation, glm::vec3(0, 20, 0));
    EXPECT_EQ(stripped.getPose()[kBack].translation, glm::vec3(4, 5, 6));
    RwxSeqAnimator kept(text(body, 2), false, true, -1);
    kept.update(1000);
    EXPECT_EQ(kept.getPose()[kPelvis].translation, glm::vec3(10, 20, 30));
}

TEST(RwxSeqAnimatorTest, JointsMatchByExactNameAndTheLastWins)
{
    // Each key turns 60 degrees, so a matched joint shows 0.5 on its axis: z for the second
    // "back", x for the other records.
    const std::string body = "back frames=1\n0 1 0 0 60 0 0 0\n"
                             "back frames=1\n0 0 0 1 60 0 0 0\n"
                             "Head frames=1\n0 1 0 0 60 0 0 0\n"
                             "elbow frames=1\n0 1 0 0 60 0 0 0\n";
    RwxSeqAnimator animator(text(body, 4), true, true, -1);
    animator.update(0);
    EXPECT_NEAR(animator.getPose()[kBack].rotation.z, 0.5f, 1e-5f); // the later "back"
    EXPECT_EQ(animator.getPose()[kBack].rotation.x, 0.0f);
    for (int number = 0; number < RwxAnimator::kJointCount; ++number) {
        if (number == kBack)
            continue;
        EXPECT_EQ(animator.getPose()[number].rotation, glm::quat(1, 0, 0, 0)) << number; // "Head" is not "head"
        EXPECT_EQ(animator.getPose()[number].translation, glm::vec3(0));
    }
}

// A text file without "duration" still loops, over its keys.
TEST(RwxSeqAnimatorTest, LoopWithoutDurationRunsOverTheKeys)
{
    // With no duration in the header the last key, at 1000 ms, ends the loop: 500 + 600 = 1100
    // passes it and the position returns to 0.
    RwxSeqAnimator animator(text(kTurn, 1, 0), true, true, -1);
    animator.update(500);
    EXPECT_FLOAT_EQ(animator.currentTime(), 500.0f);
    EXPECT_NEAR(angleAboutY(animator.getPose()[kPelvis]), 45.0f, 1e-3f);
    animator.update(600);
    EXPECT_FLOAT_EQ(animator.currentTime(), 0.0f);
}

} // namespace
