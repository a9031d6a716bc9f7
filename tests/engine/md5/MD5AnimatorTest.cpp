// The MD5 animator: time in frames, interpolation between neighbouring
// frames (the last into the first), joints matched by name, the shorter
// arc, and the cases with no frame data to read.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "engine/formats/MD5AnimationLoader.h"
#include "engine/md5/MD5Animator.h"
#include "engine/md5/SoftwareMD5RenderData.h"
#include "tests/engine/md5/ModelTestSupport.h"

namespace {

using zk::engine::MD5Animation;
using zk::engine::MD5AnimationLoader;
using zk::engine::MD5Animator;
using zk::engine::MD5JointTransform;
using zk::engine::SoftwareMD5RenderData;
using Description = zkdeviceinterface::MD5DataDescription;

// The shared arm animation with its rate line swapped, so a test can choose the playing speed. The
// text must contain "frameRate 10": the search result goes straight into replace(), and 12 is the
// length of exactly those characters.
std::shared_ptr<MD5Animation> armAnimation(const std::string& rate = "frameRate 10")
{
    std::string text = modeltest::kArmAnimation;
    text.replace(text.find("frameRate 10"), 12, rate);
    MD5AnimationLoader loader;
    std::istringstream input(text);
    // load() returns true on failure, so false is the good result.
    EXPECT_FALSE(loader.load(input));
    return loader.getAnimation();
}

// One joint whose position x is the frame number; identity orientations.
std::shared_ptr<MD5Animation> countingAnimation(int frames, float rate)
{
    auto animation = std::make_shared<MD5Animation>();
    animation->numFrames = static_cast<std::uint64_t>(frames);
    animation->frameRate = rate;
    // One joint means one entry per frame in the flat frame list, so entry f is frame f and a
    // blended x tells which frames went into it.
    animation->joints = {{"root", -1}};
    for (int f = 0; f < frames; ++f)
        animation->frames.emplace_back(glm::vec3(static_cast<float>(f), 0, 0), glm::quat(1, 0, 0, 0));
    return animation;
}

// Comparing the turned x axis instead of the quaternion lets q and -q, which are the same
// rotation, count as equal. Normalising first allows for a blended quaternion that is not of unit
// length.
glm::vec3 turnOfX(const MD5JointTransform& transform)
{
    return glm::normalize(transform.second) * glm::vec3(1, 0, 0);
}

void expectVector(const glm::vec3& actual, const glm::vec3& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

// A render data whose skeleton has the given joint names.
struct Skeleton {
    explicit Skeleton(std::initializer_list<std::string> names)
    {
        for (const std::string& name : names) {
            Description::Joint joint{};
            joint.inverseBindPose = glm::mat4(1.0f);
            zkdeviceinterface::copyMD5Name(joint.name, name.c_str());
            joints.push_back(joint);
        }
        Description description;
        description.numJoints = static_cast<std::int32_t>(joints.size());
        description.joints = joints.data();
        data = zkdeviceinterface::makeDeviceShared<zkdeviceinterface::IMD5RenderData>(
            new SoftwareMD5RenderData(nullptr, description));
    }
    // The description holds only a pointer to these joints. Declared before data, they are
    // destroyed after it.
    std::vector<Description::Joint> joints;
    std::shared_ptr<zkdeviceinterface::IMD5RenderData> data;
};

TEST(MD5Animator, StartsAtIdentityAndAdvancesInFrames)
{
    MD5Animator animator(armAnimation("frameRate 5"));
    ASSERT_EQ(animator.getPose().size(), 2u);
    // The arm stands at x = 100 in frames 0 and 1, so 0 here shows that the pose starts as the
    // identity and not as frame 0.
    expectVector(animator.getPose()[1].first, glm::vec3(0.0f), "position before the first update");
    EXPECT_EQ(animator.getPose()[1].second, glm::quat(1, 0, 0, 0));
    // 5 frames per second: 100 ms is half a frame; the arm is half way to 90 degrees.
    animator.update(100.0);
    EXPECT_FLOAT_EQ(animator.time(), 0.5f);
    expectVector(animator.getPose()[1].first, glm::vec3(100, 0, 0), "arm position");
    const float half = std::sqrt(0.5f);
    expectVector(turnOfX(animator.getPose()[1]), glm::vec3(half, half, 0), "arm at 45 degrees");
}

TEST(MD5Animator, LastFrameBlendsIntoTheFirst)
{
    // Time 9.5 lies between frame 9 and frame 0; stopping at the last frame would give 9. One
    // second more makes 10.5, which wraps at 10 and blends frames 0 and 1.
    MD5Animator animator(countingAnimation(10, 1.0f));
    animator.update(9500.0);
    EXPECT_FLOAT_EQ(animator.time(), 9.5f);
    EXPECT_NEAR(animator.getPose()[0].first.x, 4.5f, 1e-5f); // half of 9, half of 0
    animator.update(1000.0);                                 // wraps to 0.5
    EXPECT_FLOAT_EQ(animator.time(), 0.5f);
    EXPECT_NEAR(animator.getPose()[0].first.x, 0.5f, 1e-5f);
}

TEST(MD5Animator, TimeStaysInsideTheFrames)
{
    // At 10 frames per second these are -2.5 frames, not a number, and 1e298 frames, which no
    // float can hold. A NaN time would fail both range checks below, because comparing with it is
    // false.
    for (double elapsed : {-250.0, std::nan(""), 1e300}) {
        MD5Animator animator(countingAnimation(4, 10.0f));
        animator.update(elapsed);
        EXPECT_GE(animator.time(), 0.0f) << elapsed;
        EXPECT_LT(animator.time(), 4.0f) << elapsed;
        EXPECT_TRUE(std::isfinite(animator.getPose()[0].first.x)) << elapsed;
    }
}

TEST(MD5Animator, JointsMatchedByNameElseByIndex)
{
    Skeleton skeleton{"arm", "root", "tail"};
    MD5Animator animator(armAnimation("frameRate 10"), skeleton.data.get());
    ASSERT_EQ(animator.getPose().size(), 3u);
    // Indexed by skeleton joint, the map holds animation joints. The animation lists root before
    // arm, so "arm" gets 1, "root" gets 0 and the unmatched "tail" its own index 2.
    EXPECT_EQ(animator.jointMap(), (std::vector<std::uint64_t>{1, 0, 2}));
    animator.update(100.0); // frame 1: the arm at 90 degrees
    expectVector(animator.getPose()[0].first, glm::vec3(100, 0, 0), "arm entry");
    expectVector(turnOfX(animator.getPose()[0]), glm::vec3(0, 1, 0), "arm entry turn");
    expectVector(animator.getPose()[1].first, glm::vec3(0, 0, 0), "root entry");
    // "tail" falls back to animation joint 2, which the animation lacks:
    // its entry keeps the identity rather than read past the frames.
    expectVector(animator.getPose()[2].first, glm::vec3(0, 0, 0), "tail entry");
    EXPECT_EQ(animator.getPose()[2].second, glm::quat(1, 0, 0, 0));
}

TEST(MD5Animator, NamesLongerThanTheFieldNeverMatch)
{
    const std::string longName(70, 'x');
    auto animation = countingAnimation(2, 1.0f);
    animation->joints = {{"other", -1}, {longName, 0}};
    // Two joints need two entries per frame, so the one-joint list gives way to 2 x 2 entries.
    animation->frames.clear();
    for (int f = 0; f < 2; ++f) {
        animation->frames.emplace_back(glm::vec3(0), glm::quat(1, 0, 0, 0));
        animation->frames.emplace_back(glm::vec3(0), glm::quat(1, 0, 0, 0));
    }
    Skeleton skeleton{longName};
    MD5Animator animator(animation, skeleton.data.get());
    // The skeleton's joint falls back to its index 0 although animation joint 1 carries the same
    // 70 characters; a match would have given 1.
    EXPECT_EQ(animator.jointMap(), (std::vector<std::uint64_t>{0}));
}

TEST(MD5Animator, ShorterArcBetweenOppositeSigns)
{
    auto animation = countingAnimation(2, 1.0f);
    const float half = std::sqrt(0.5f);
    animation->frames[0].second = glm::quat(1, 0, 0, 0);
    // Negation keeps the rotation but makes the dot product with frame 0 negative. Blending
    // without flipping a sign would go the long way round, 270 degrees, and stand 135 degrees off
    // to the other side at half time.
    animation->frames[1].second = -glm::quat(half, 0, 0, half); // 90 degrees about z, negated
    MD5Animator animator(animation);
    animator.update(500.0);
    const float c = std::cos(glm::radians(45.0f));
    const float s = std::sin(glm::radians(45.0f));
    expectVector(turnOfX(animator.getPose()[0]), glm::vec3(c, s, 0), "45 degrees, not 135");
}

TEST(MD5Animator, NothingToPlayKeepsThePose)
{
    // With 0 frames there is no length to wrap the time by, so it stays at 0. The pose still has
    // an entry, since its size follows the joints.
    auto empty = countingAnimation(0, 5.0f);
    MD5Animator animator(empty);
    animator.update(1234.0);
    EXPECT_EQ(animator.time(), 0.0f);
    ASSERT_EQ(animator.getPose().size(), 1u);
    expectVector(animator.getPose()[0].first, glm::vec3(0), "pose of an empty animation");

    // Frames shorter than their declared count are not read past either.
    auto broken = countingAnimation(3, 1.0f);
    broken->frames.resize(1);
    MD5Animator brokenAnimator(broken);
    // Time 1.5 asks for frames 1 and 2, but only frame 0 is held, so the pose remains the
    // identity.
    brokenAnimator.update(1500.0);
    expectVector(brokenAnimator.getPose()[0].first, glm::vec3(0), "pose of a broken animation");
}

} // namespace
