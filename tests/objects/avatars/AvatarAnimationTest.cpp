// Avatar animation: which animations play at which filtered speed and how
// they blend (tables over the blend rule, the speed filter and sampling,
// and both animators), the MD5 avatar's material, animations and SEQs
// arriving in archives, SEQs on model objects, and an RWX avatar moved by
// the avatar manager playing the animation its speed asks for.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "engine/md5/MD5Mesh.h"
#include "engine/rwxanim/RwxAnimatedMesh.h"
#include "engine/rwxanim/RwxSeqAnimator.h"
#include "objects/avatars/AvatarAnimation.h"
#include "objects/avatars/AvatarList.h"
#include "objects/avatars/AvatarManager.h"
#include "objects/avatars/MD5AvatarObject.h"
#include "objects/avatars/RwxAvatarObject.h"
#include "objects/avatars/SeqPlayer.h"
#include "tests/engine/md5/ModelTestSupport.h"
#include "tests/objects/ObjectTestSupport.h"
#include "tests/objects/avatars/AvatarTestSupport.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using namespace zk::avatars;
using objects_test::FakeWorld;
using objects_test::writeZip;
using namespace avatars_test;

// Follows an avatar's speed from measurement to the pose on screen. The first tests take the steps
// apart: a rule that picks two animations and a weight, a sampler that turns positions into
// velocities, and a running average that smooths them. The animators are then tested with poses
// turned by known angles, so the angle that comes out tells which animations were mixed and how
// much. Later tests load animations from small archives written on the spot. The last one puts
// everything together, with reports moving an avatar while a stepped clock drives the frames.
constexpr double kTolerance = 1e-4;

// --- the blend rule ------------------------------------------------------------

struct BlendCase {
    // Becomes part of the generated test name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    double speed;
    // One flag for each slot in the order rest, walk, run, fast run.
    LoadedSlots loaded;
    BlendChoice expected;
};

constexpr LoadedSlots kAll{true, true, true, true};
constexpr int kNone = BlendChoice::kNone;

class BlendRuleTest : public testing::TestWithParam<BlendCase> {};

// The weight is the share of the second animation. When there is no first one, the second plays
// alone and the weight is 0.
TEST_P(BlendRuleTest, PicksAnimationsAndWeight)
{
    const BlendCase& c = GetParam();
    const BlendChoice choice = chooseBlend(c.speed, c.loaded);
    EXPECT_EQ(choice.from, c.expected.from);
    EXPECT_EQ(choice.to, c.expected.to);
    EXPECT_NEAR(choice.weight, c.expected.weight, 1e-9);
}

// Walking weights fit (speed - 0.005) / 0.4: 0.2 gives 0.4875 and 0.4 gives 0.9875, while the
// threshold itself still rests. A speed of 1.4 already plays the fast run in full. With slots
// missing the rule uses what is loaded below the speed, so 5.0 without a fast run ends at a full
// run. NaN counts as standing.
INSTANTIATE_TEST_SUITE_P(
    Speeds, BlendRuleTest,
    testing::Values(BlendCase{"Standing", 0.0, kAll, {kNone, kRestSlot, 0.0}},
                    BlendCase{"AtWalkThreshold", 0.005, kAll, {kNone, kRestSlot, 0.0}},
                    BlendCase{"SlowWalk", 0.2, kAll, {kRestSlot, kWalkSlot, 0.4875}},
                    BlendCase{"WalkOnly", 0.2, {false, true, false, false}, {kNone, kWalkSlot, 0.0}},
                    BlendCase{"FullWalk", 0.4, kAll, {kRestSlot, kWalkSlot, 0.9875}},
                    BlendCase{"Running", 0.6, kAll, {kWalkSlot, kRunSlot, 0.5}},
                    BlendCase{"FastRun", 1.2, kAll, {kRunSlot, kFastRunSlot, 0.5}},
                    BlendCase{"FastRunFull", 1.4, kAll, {kRunSlot, kFastRunSlot, 1.0}},
                    BlendCase{"FastRunAlone", 1.2, {false, false, false, true}, {kNone, kFastRunSlot, 0.0}},
                    // Only the fast run: nothing plays below it, the pose stays.
                    BlendCase{"FastRunOnlyStanding", 0.0, {false, false, false, true}, {kNone, kNone, 0.0}},
                    BlendCase{"FastRunOnlyWalking", 0.9, {false, false, false, true}, {kNone, kNone, 0.0}},
                    BlendCase{"NothingLoaded", 3.0, {}, {kNone, kNone, 0.0}},
                    BlendCase{"RunWithoutFastRun", 5.0, {true, true, true, false}, {kWalkSlot, kRunSlot, 1.0}},
                    BlendCase{"NotANumber", std::nan(""), kAll, {kNone, kRestSlot, 0.0}}),
    [](const testing::TestParamInfo<BlendCase>& info) { return std::string(info.param.name); });

// --- the speed filter and sampling ------------------------------------------------

TEST(SpeedFilter, AveragesTheWindowAndShrinksOldestFirst)
{
    // The window holds 10 values by default, and an empty average is 0, so nothing is divided by a
    // count of zero.
    zk::util::RunningAverage<double> average;
    EXPECT_EQ(average.average(), 0.0);
    for (int i = 1; i <= 12; ++i)
        average.push(i);
    EXPECT_EQ(average.count(), 10u);
    EXPECT_DOUBLE_EQ(average.average(), 7.5) << "3 to 12";
    // Shrinking drops the oldest values at once and keeps 11 and 12.
    average.setWindowSize(2);
    EXPECT_DOUBLE_EQ(average.average(), 11.5) << "the newest two stay";
    // Widening the window does not bring dropped values back: the average is (11 + 12 + 1) / 3 =
    // 8.
    average.setWindowSize(10);
    average.push(1.0);
    EXPECT_DOUBLE_EQ(average.average(), 8.0);
    // A window of 0 is raised to 1, so there is always room for the newest value.
    average.setWindowSize(0);
    EXPECT_EQ(average.windowSize(), 1);
}

TEST(SpeedFilter, SamplesSpanASixtiethAndTheFirstMeasuresNothing)
{
    // Times are in milliseconds and velocities in units per second.
    SpeedSampler sampler(1000.0);
    // Far from the origin: the first sample has nothing to measure from.
    auto first = sampler.sample(glm::dvec3(500.0, 0.0, 0.0), 1020.0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->velocity, glm::dvec3(0.0));
    // Frames closer together than 1/60 s only count.
    for (int i = 1; i <= 24; ++i)
        EXPECT_FALSE(sampler.sample(glm::dvec3(500.0, 0.0, 0.0), 1020.0 + i * 0.5));
    auto second = sampler.sample(glm::dvec3(501.0, 0.0, 0.0), 1520.0);
    ASSERT_TRUE(second);
    EXPECT_NEAR(second->velocity.x, 2.0, 1e-9) << "one unit in half a second";
    // The 24 calls that returned nothing are reported with the next sample, which is how the
    // filter learns the frame rate.
    EXPECT_EQ(second->framesSinceLast, 24);

    SpeedFilter filter;
    // The window takes over the number of frames between two samples, held between a minimum and a
    // maximum: 24 is used as it is, 3 is raised and 100000 is cut.
    applySample(filter, *second);
    EXPECT_EQ(filter.windowSize(), 24);
    applySample(filter, SpeedSampler::Sample{glm::dvec3(0.0), 3});
    EXPECT_EQ(filter.windowSize(), SpeedFilter::kMinimumWindow);
    applySample(filter, SpeedSampler::Sample{glm::dvec3(0.0), 100000});
    EXPECT_EQ(filter.windowSize(), SpeedFilter::kMaximumWindow) << "a stalled clock must not grow it for ever";
}

// --- the RWX animator --------------------------------------------------------------

// Every joint turned about y by a fixed angle; counts its updates.
class TurnPose final : public RwxAnimator {
public:
    // Without a counter the updates are not counted. The pose does not depend on time, so any
    // change of angle in a test comes from the blend.
    explicit TurnPose(float degrees, int* updates = nullptr) : updates_(updates)
    {
        for (RwxJointPose& pose : poses_)
            pose.rotation = glm::angleAxis(glm::radians(degrees), glm::vec3(0.0f, 1.0f, 0.0f));
    }
    void update(double) override
    {
        if (updates_)
            ++*updates_;
    }
    const RwxJointPose* getPose() const override { return poses_.data(); }

private:
    // Borrowed from the test, so the counter has to outlive the animator.
    int* updates_;
    std::array<RwxJointPose, kJointCount> poses_{};
};

// A turn by an angle about y has w = cos(angle / 2) and y = sin(angle / 2), so twice the arc
// tangent gives the angle back. This holds just for turns about y, which the poses here are.
float degreesAboutY(const glm::quat& q)
{
    return glm::degrees(2.0f * std::atan2(q.y, q.w));
}

// The angles lie 30 degrees apart and share one axis, so a mix of two neighbours moves evenly with
// the weight. A weight of 0.4875 between rest and walk gives 10 + 14.625 = 24.625 degrees.
constexpr float kRestAngle = 10.0f;
constexpr float kWalkAngle = 40.0f;
constexpr float kRunAngle = 70.0f;
constexpr float kFastRunAngle = 100.0f;
// Indexed by slot, so the order must match the slot constants.
constexpr float kAngles[kSlotCount] = {kRestAngle, kWalkAngle, kRunAngle, kFastRunAngle};

TEST(RwxAvatarAnimator, BlendsTheSlotsBySpeed)
{
    struct Case {
        double speed;
        LoadedSlots loaded;
        float angle; // of every joint after the step
    };
    const Case cases[] = {
        {0.0, kAll, kRestAngle},
        {0.2, kAll, kRestAngle + 0.4875f * (kWalkAngle - kRestAngle)},
        {0.6, kAll, kWalkAngle + 0.5f * (kRunAngle - kWalkAngle)},
        {1.2, kAll, kRunAngle + 0.5f * (kFastRunAngle - kRunAngle)},
        {3.0, kAll, kFastRunAngle},
        {0.2, {false, true, false, false}, kWalkAngle},
        // Walk only, standing: the pose of the last blend (identity before).
        {0.0, {false, true, false, false}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed);
        // A new animator for each row starts with an empty filter, so after one update the average
        // is exactly the speed that was set.
        zkobjects::RwxAvatarObject::Animator animator;
        int updates = 0;
        for (int slot = 0; slot < kSlotCount; ++slot)
            if (c.loaded[slot])
                animator.setSlot(slot, std::make_unique<TurnPose>(kAngles[slot], &updates));
        // The speed runs along z here and along x in other tests; the length of the vector is what
        // counts.
        animator.setSpeed(glm::dvec3(0.0, 0.0, c.speed));
        animator.update(16.0);
        // Animations that take no part in the blend move on as well, so they are not left behind
        // when the speed brings them in.
        EXPECT_EQ(updates, std::count(c.loaded.begin(), c.loaded.end(), true)) << "every loaded one advances";
        // The first, a middle and the last joint stand for the whole pose.
        for (int joint : {0, 40, RwxAnimator::kJointCount - 1})
            EXPECT_NEAR(degreesAboutY(animator.getPose()[joint].rotation), c.angle, kTolerance);
    }
}

TEST(RwxAvatarAnimator, FilterSmoothsASuddenStop)
{
    zkobjects::RwxAvatarObject::Animator animator;
    animator.setSlot(kRestSlot, std::make_unique<TurnPose>(kRestAngle));
    animator.setSlot(kFastRunSlot, std::make_unique<TurnPose>(kFastRunAngle));
    animator.setSpeed(glm::dvec3(5.0, 0.0, 0.0));
    // Ten updates fill the default window with the speed 5.
    for (int i = 0; i < 10; ++i)
        animator.update(16.0);
    animator.setSpeed(glm::dvec3(0.0));
    // Nine values of 5 and one of 0 average 4.5, still a full fast run. Nine more zeros push the
    // last 5 out of the window.
    animator.update(16.0);
    EXPECT_NEAR(degreesAboutY(animator.getPose()[0].rotation), kFastRunAngle, kTolerance) << "average 4.5";
    for (int i = 0; i < 9; ++i)
        animator.update(16.0);
    EXPECT_NEAR(degreesAboutY(animator.getPose()[0].rotation), kRestAngle, kTolerance) << "window refilled";
    // Without the filter one standing step is enough.
    animator.setSpeed(glm::dvec3(5.0, 0.0, 0.0));
    // Cutting the window to 1 drops the older zeros, so the next update alone decides the average.
    animator.filter().setWindowSize(1);
    animator.update(16.0);
    EXPECT_NEAR(degreesAboutY(animator.getPose()[0].rotation), kFastRunAngle, kTolerance);
}

TEST(AvatarSpeedFilter, DisabledFilterLastsUntilTheNextSample)
{
    modeltest::StepClock clock;
    // Built without services; the test needs the filter and the speed sampling, not a model.
    zkobjects::RwxAvatarObject avatar(1, "own", YAML::Node(), nullptr);
    // Disabling the filter means a window of 1, so the average is the newest value.
    avatar.setPositionFilterEnabled(false);
    EXPECT_EQ(avatar.animator()->filter().windowSize(), 1);
    // 20 ms is longer than a sixtieth of a second, so the render below does take a sample.
    clock.step(20.0);
    avatar.render(); // a speed sample: the window covers its period again
    EXPECT_EQ(avatar.animator()->filter().windowSize(), zk::avatars::SpeedFilter::kMinimumWindow);
    // Enabling the filter leaves the window that the sample has already set.
    avatar.setPositionFilterEnabled(true);
    EXPECT_EQ(avatar.animator()->filter().windowSize(), zk::avatars::SpeedFilter::kMinimumWindow);
}

// --- the MD5 animator -----------------------------------------------------------------

// An animation of `joints` joints turned about y by a fixed angle.
std::shared_ptr<zk::engine::MD5Animation> turnAnimation(std::size_t joints, float degrees)
{
    auto animation = std::make_shared<zk::engine::MD5Animation>();
    // With a single frame the pose does not change over time.
    animation->numFrames = 1;
    for (std::size_t i = 0; i < joints; ++i) {
        // Parent -1 makes each joint a root, so its rotation and position do not depend on another
        // joint.
        animation->joints.push_back({"j" + std::to_string(i), -1});
        // The position carries the joint's number in x and the angle in y, so a mix of positions
        // can be read off like a mix of rotations.
        animation->frames.emplace_back(glm::vec3(float(i), degrees, 0.0f),
                                       glm::angleAxis(glm::radians(degrees), glm::vec3(0.0f, 1.0f, 0.0f)));
    }
    return animation;
}

TEST(MD5AvatarAnimator, BlendsPosesOfTheJointsBothHave)
{
    zkobjects::MD5AvatarObject::Animator empty;
    empty.update(16.0);
    EXPECT_TRUE(empty.getPose().empty()) << "nothing loaded: the pose stays empty";
    zkobjects::MD5AvatarObject::Animator animator;
    // Walk has three joints and run has two, so their blend can cover just the two they share.
    animator.setSlot(kWalkSlot, std::make_shared<zk::engine::MD5Animator>(turnAnimation(3, kWalkAngle)));
    animator.setSlot(kRunSlot, std::make_shared<zk::engine::MD5Animator>(turnAnimation(2, kRunAngle)));
    animator.setSpeed(glm::dvec3(0.6, 0.0, 0.0));
    animator.update(16.0);
    const zk::engine::MD5Pose& pose = animator.getPose();
    ASSERT_EQ(pose.size(), 2u);
    // At speed 0.6 the weight is 0.5, and halfway between 40 and 70 degrees is 55.
    EXPECT_NEAR(degreesAboutY(pose[1].second), 55.0f, kTolerance);
    EXPECT_NEAR(pose[1].first.x, 1.0f, kTolerance);
    EXPECT_NEAR(pose[1].first.y, 55.0f, kTolerance) << "positions mix linearly";
    animator.setSpeed(glm::dvec3(0.1, 0.0, 0.0));
    // Ten updates replace the whole window, so the earlier 0.6 no longer counts. No rest animation
    // is loaded, so a slow speed plays the walk alone and the third joint comes back.
    for (int i = 0; i < 10; ++i)
        animator.update(16.0);
    ASSERT_EQ(animator.getPose().size(), 3u) << "walk alone: a copy of its pose";
    EXPECT_NEAR(degreesAboutY(animator.getPose()[2].second), kWalkAngle, kTolerance);
}

// --- definitions of MD5 avatars ------------------------------------------------------------

struct MaterialCase {
    const char* yaml;
    zkobjects::MD5AvatarObject::Material expected;
};

TEST(MD5AvatarDefinition, MaterialIsHeldWithinRange)
{
    // The values stand in the order ambient, diffuse, specular, shininess, texture. The first
    // three are held between 0 and 1 and shininess between 1 and 127, so 2 becomes 1 and 500
    // becomes 127. Text, NaN or a list in place of a number gives that field its default and
    // leaves the others alone.
    const MaterialCase cases[] = {
        {"{}", {0.5f, 0.5f, 0.0f, 1.0f, ""}},
        {"{material: {ambient: 2, diffuse: 0.25, specular: -1, shininess: 0, texture: skin}}",
         {1.0f, 0.25f, 0.0f, 1.0f, "skin"}},
        {"{material: {shininess: 500, ambient: abc, diffuse: .nan, specular: [1]}}", {0.5f, 0.5f, 0.0f, 127.0f, ""}},
        // A scalar material cannot be looked into: defaults.
        {"{material: shiny}", {0.5f, 0.5f, 0.0f, 1.0f, ""}},
    };
    for (const MaterialCase& c : cases) {
        SCOPED_TRACE(c.yaml);
        zkobjects::MD5AvatarObject object(1, "m", YAML::Load(c.yaml), nullptr);
        const auto& m = object.material();
        EXPECT_EQ(m.ambient, c.expected.ambient);
        EXPECT_EQ(m.diffuse, c.expected.diffuse);
        EXPECT_EQ(m.specular, c.expected.specular);
        EXPECT_EQ(m.shininess, c.expected.shininess);
        EXPECT_EQ(m.texture, c.expected.texture);
    }
}

TEST(AvatarDefinition, AnimationNamesAreReadOnlyFromMaps)
{
    zkobjects::MD5AvatarObject md5(1, "m", YAML::Load("{animations: {idle: i, walk: w, run2: [x]}}"), nullptr);
    // The list given for run2 and the missing run both end as an empty name, while the readable
    // names keep their slots.
    EXPECT_EQ(md5.animationNames(), (AnimationNames{"i", "w", "", ""}));
    // RWX avatars read another key, and the rest animation is called wait instead of idle.
    zkobjects::RwxAvatarObject rwx(1, "r", YAML::Load("{implicitAnimations: {wait: a, walk: b, run: c, run2: d}}"),
                                   nullptr);
    EXPECT_EQ(rwx.animationNames(), (AnimationNames{"a", "b", "c", "d"}));
    // A list has no names to look up, so all four slots stay empty and nothing is assigned by
    // position.
    zkobjects::RwxAvatarObject listed(1, "r", YAML::Load("{implicitAnimations: [wait, walk]}"), nullptr);
    EXPECT_EQ(listed.animationNames(), (AnimationNames{"", "", "", ""}));
}

// --- archives ---------------------------------------------------------------------

class AvatarArchiveTest : public testing::Test {
protected:
    void SetUp() override { folder = makeFolder("archives"); }
    void TearDown() override { world.runRenderTasks(); }

    // Writes an archive with one member and returns its path. The member's name is chosen apart
    // from the archive's, because the loaders go by its ending. A failed write is reported with
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    std::string archive(const std::string& name, const std::string& member, const std::string& content)
    {
        const std::string path = folder + "/" + name;
        EXPECT_TRUE(writeZip(path, {{member, content}}));
        return path;
    }

    std::string folder;
    FakeWorld world;
};

TEST_F(AvatarArchiveTest, MD5AnimationsFillTheirSlotOnMD5ModelsOnly)
{
    auto avatar = std::make_shared<zkobjects::MD5AvatarObject>(1, "m", YAML::Node(), world.services());
    const std::string good = archive("walk.zip", "walk.MD5ANIM", kTurnAnim);
    const std::string wrongEnding = archive("run.zip", "run.md5mesh", kTurnAnim);
    const std::string broken = archive("bad.zip", "bad.md5anim", "MD5Version 9\n");
    // The same archive is accepted further down, so the refusal comes from the missing model.
    EXPECT_FALSE(avatar->applyAnimation(kWalkSlot, good)) << "no model yet";
    avatar->setMesh(md5Mesh(world));
    // loadedMesh is what connects the new mesh to the avatar's animator, so it has to follow
    // setMesh.
    avatar->loadedMesh();
    const auto* mesh = dynamic_cast<zk::engine::MD5Mesh*>(avatar->meshLocked());
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->animator(), avatar->animator()) << "the mesh takes its pose from the avatar";
    EXPECT_TRUE(avatar->applyAnimation(kWalkSlot, good)) << "endings in any case";
    EXPECT_TRUE(avatar->hasAnimation(kWalkSlot));
    // Whatever the two refusals below write to stderr is caught and dropped.
    testing::internal::CaptureStderr();
    // This member has good content under the wrong ending, and the next one the right ending with
    // bad content. Neither may fill the slot.
    EXPECT_FALSE(avatar->applyAnimation(kRunSlot, wrongEnding));
    EXPECT_FALSE(avatar->applyAnimation(kRunSlot, broken));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(avatar->applyAnimation(kRunSlot, folder + "/missing.zip"));
    EXPECT_FALSE(avatar->hasAnimation(kRunSlot));

    // An RWX model takes no MD5 animation.
    auto other = std::make_shared<zkobjects::MD5AvatarObject>(2, "r", YAML::Node(), world.services());
    other->setMesh(rwxMesh(world));
    other->loadedMesh();
    EXPECT_FALSE(other->applyAnimation(kWalkSlot, good));
}

TEST_F(AvatarArchiveTest, RwxAvatarsAnimateACopyAndTakeSeqs)
{
    auto avatar = std::make_shared<zkobjects::RwxAvatarObject>(1, "r", YAML::Node(), world.services());
    avatar->setMesh(rwxMesh(world));
    // Replaces the plain model by an animated copy, which is why the mesh is of another type
    // afterwards.
    avatar->loadedMesh();
    {
        // The mesh may be looked at just while the avatar's mutex is held.
        ZKMutex::Lock lock(avatar->mutex());
        auto* animated = dynamic_cast<RwxAnimatedMesh*>(avatar->meshLocked());
        ASSERT_NE(animated, nullptr);
        EXPECT_NE(animated->animator(), nullptr);
    }
    EXPECT_EQ(world.runRenderTasks(), 2u) << "the plain model and its body went to the frame thread";
    EXPECT_FALSE(avatar->solid()) << "avatars never block";
    EXPECT_TRUE(avatar->applySeq(kWalkSlot, archive("walk.zip", "walk.SEQ", seqText(kWalkAngle))));
    EXPECT_FALSE(avatar->applySeq(kRunSlot, archive("run.zip", "run.rwx", seqText(kRunAngle))));
    EXPECT_FALSE(avatar->applySeq(kRunSlot, archive("bad.zip", "bad.seq", "AWSQ version=9\n")));
    EXPECT_TRUE(avatar->hasAnimation(kWalkSlot));
    EXPECT_FALSE(avatar->hasAnimation(kRunSlot));

    // The SEQ keeps no horizontal root movement: the avatar moves by reports.
    avatar->animator()->setSpeed(glm::dvec3(1.0, 0.0, 0.0));
    avatar->animator()->update(500.0);
    const RwxJointPose& pelvis = avatar->animator()->getPose()[0];
    EXPECT_NEAR(degreesAboutY(pelvis.rotation), kWalkAngle, kTolerance);
    // Horizontal movement must be exactly zero, or the SEQ would shift the avatar on top of its
    // reported position. The height is not checked.
    EXPECT_EQ(pelvis.translation.x, 0.0f);
    EXPECT_EQ(pelvis.translation.z, 0.0f);

    // The mesh keeps the animator alive after the avatar has gone.
    std::unique_ptr<CMesh> model;
    {
        ZKMutex::Lock lock(avatar->mutex());
        // The exchange is made under the mutex and hands the old mesh to the test, so destroying
        // the avatar does not take the mesh along.
        model = avatar->exchangeMeshLocked(nullptr);
    }
    avatar.reset();
    // The update reads the pose from the animator after the avatar's own reference is gone. The
    // type of the mesh was checked above, so the static cast is valid.
    static_cast<RwxAnimatedMesh*>(model.get())->update();
}

TEST_F(AvatarArchiveTest, SeqOnModelObjects)
{
    const std::string seq = archive("dance.zip", "dance.seq", seqText(30.0f));
    auto rwx = world.makeStandardObject();
    rwx->setMesh(rwxMesh(world));
    // Radius and body are noted first to show that a SEQ changes neither.
    const float radius = rwx->radius();
    btRigidBody* body = rwx->getCollisionObject();

    // Held at 2 s, not looping.
    ASSERT_TRUE(zkobjects::applySeqArchive(*rwx, seq, false, false, 2.0f));
    RwxSeqAnimator* player = nullptr;
    {
        ZKMutex::Lock lock(rwx->mutex());
        auto* animated = dynamic_cast<RwxAnimatedMesh*>(rwx->meshLocked());
        ASSERT_NE(animated, nullptr);
        // A plain pointer into the animated mesh. It is read once more after the lock, which works
        // because the mesh is not replaced before the second SEQ.
        player = dynamic_cast<RwxSeqAnimator*>(animated->animator());
        ASSERT_NE(player, nullptr);
        // Two steps of 1500 ms would reach 3000 ms, but the hold time of 2 s stops the player at
        // 2000.
        player->update(1500.0);
        player->update(1500.0);
    }
    EXPECT_EQ(player->currentTime(), 2000.0f);
    EXPECT_EQ(rwx->radius(), radius) << "the model data is the same";
    EXPECT_EQ(rwx->getCollisionObject(), body) << "the body stays";
    // One task and not the two seen with avatars, because the body is kept and just the model is
    // replaced.
    EXPECT_EQ(world.runRenderTasks(), 1u) << "the previous model goes on the frame thread";

    // A second SEQ replaces the first on a copy of the animated model.
    ASSERT_TRUE(zkobjects::applySeqArchive(*rwx, seq, true, false, -1.0f));
    EXPECT_EQ(world.runRenderTasks(), 1u);

    auto md5 = world.makeStandardObject();
    md5->setMesh(md5Mesh(world));
    EXPECT_FALSE(zkobjects::applySeqArchive(*md5, seq, true, false, -1.0f)) << "not an RWX model";
    auto none = world.makeStandardObject();
    // An object without a mesh refuses the SEQ in the same way as one with a model of another
    // kind.
    EXPECT_FALSE(zkobjects::applySeqArchive(*none, seq, true, false, -1.0f));
}

// --- the whole road: reports drive the animation ------------------------------------------

class AvatarMotionTest : public testing::Test {
protected:
    AvatarMotionTest() : world(&device) {}
    void SetUp() override
    {
        device.resize(320, 240);
        folder = makeFolder("motion");
    }
    void TearDown() override
    {
        // The manager goes first, so that work it hands to the frame thread while being destroyed
        // still runs in the next line.
        manager.reset();
        world.runRenderTasks();
    }

    // Draws frames of 20 ms for the given time.
    void run(double milliseconds)
    {
        // One round steps the clock, draws the avatars and then runs the render tasks, so 400 ms
        // makes 20 frames. The clock moves just here, which makes the measured speeds independent
        // of the machine.
        for (double t = 0.0; t < milliseconds; t += kFrame) {
            clock.step(kFrame);
            manager->renderAll(zkmath::Frustum());
            world.runRenderTasks();
        }
    }
    float pelvisAngle() const { return degreesAboutY(avatar->animator()->getPose()[0].rotation); }

    // Longer than a sixtieth of a second, so frames are far enough apart for the speed to be
    // sampled.
    static constexpr double kFrame = 20.0;
    modeltest::StepClock clock;
    zktest::RecordingDevice device;
    FakeWorld world;
    std::string folder;
    // Initialised with the world's services, so it has to be declared after the world.
    std::unique_ptr<zk::AvatarManager> manager = std::make_unique<zk::AvatarManager>(world.services());
    std::shared_ptr<zkobjects::RwxAvatarObject> avatar;
};

TEST_F(AvatarMotionTest, SpeedOfTheReportsPicksTheAnimation)
{
    // The list goes in before the avatar is added, and the added avatar must then turn out to be
    // an RWX avatar object.
    manager->loadAvatarList(
        zk::AvatarListReader::parseQuietly("avatars:\n  - model: walker.rwx\n    implicitAnimations: "
                                           "{wait: w, walk: k, run: r, run2: f}\n")
            .document);
    manager->avatarAdd(9, "Walker", 0, glm::vec3(100.0f, 0.0f, 0.0f), glm::vec3(0.0f), 5, "", "");
    avatar = std::dynamic_pointer_cast<zkobjects::RwxAvatarObject>(manager->getAvatar(9)->object);
    ASSERT_NE(avatar, nullptr);
    // The model and the SEQs arrive as the object path would deliver them.
    avatar->setMesh(rwxMesh(world));
    avatar->loadedMesh();
    int slot = 0;
    for (float angle : kAngles) {
        const std::string name = "s" + std::to_string(slot);
        // The name is formed before slot is increased, and the lambda uses just the name. The
        // order in which the two arguments are evaluated therefore does not matter.
        ASSERT_TRUE(avatar->applySeq(slot++, [&] {
            const std::string path = folder + "/" + name + ".zip";
            EXPECT_TRUE(writeZip(path, {{name + ".seq", seqText(angle)}}));
            return path;
        }()));
    }

    // The avatar stands at x = 100 for 20 frames. A jump measured from the origin would show as a
    // fast run here.
    run(400.0);
    EXPECT_NEAR(pelvisAngle(), kRestAngle, kTolerance) << "standing (far from the origin, no first-sample jump)";

    // Reports every 500 ms that move the avatar at a steady speed.
    glm::vec3 at(100.0f, 0.0f, 0.0f);
    // Each report moves the avatar by half a second's worth of travel, 0.1 units at speed 0.2, and
    // then lets half a second pass. The position is kept between calls, so the three journeys
    // follow on from one another.
    const auto travel = [&](double speed, int reports) {
        for (int i = 0; i < reports; ++i) {
            at.x += static_cast<float>(speed * 0.5);
            manager->avatarChange(9, 0, at, glm::vec3(0.0f, 90.0f, 0.0f));
            run(500.0);
        }
    };
    travel(0.2, 3);
    // 24.625 degrees are expected, with a tolerance of half a degree because the speed is measured
    // from the movement and not set directly.
    EXPECT_NEAR(pelvisAngle(), kRestAngle + 0.4875f * (kWalkAngle - kRestAngle), 0.5) << "walking slowly";
    travel(0.6, 3);
    EXPECT_NEAR(pelvisAngle(), kWalkAngle + 0.5f * (kRunAngle - kWalkAngle), 0.5) << "running";
    travel(3.0, 3);
    EXPECT_NEAR(pelvisAngle(), kFastRunAngle, 0.5) << "flying fast";
    // A second without reports is 50 frames, enough for the movement to end and the filter to fill
    // with zeros. The rest pose is then expected within the narrow tolerance again.
    run(1000.0);
    EXPECT_NEAR(pelvisAngle(), kRestAngle, kTolerance) << "stopped";
}

} // namespace
