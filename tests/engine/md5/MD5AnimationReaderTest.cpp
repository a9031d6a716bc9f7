// The md5anim reader: unpacking the hand-written animation into model
// space, the format's edge cases, every message, and files whose counts
// or sections do not cover what unpacking would read.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/formats/MD5AnimationLoader.h"
#include "tests/engine/md5/ModelTestSupport.h"

namespace {

using zk::engine::MD5AnimationLoader;
using zk::engine::MD5JointTransform;

// Checks MD5AnimationLoader by small edits to one valid animation of two joints and three frames.
// Each test swaps a piece of the text with edit, loads the result, and looks at the unpacked joint
// transforms or at the messages written to the loader's error stream. Load returns true on
// failure, so a good file is asserted with ASSERT_FALSE. Messages are compared whole, including
// spacing and order, so a change of wording in the reader needs the same change here.
const std::string kArm = modeltest::kArmAnimation;

// Replaces the first match only. A missing match fails the test, so that a later change to the
// animation text cannot leave a case silently running on unedited input. EXPECT is used because
// ASSERT cannot return from a function with a result.
std::string edit(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // replace throws when its position is npos, which would hide the clearer failure reported
    // above.
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

struct Reading {
    bool failed;
    std::string errors;
};

// Without a target a fresh loader collects the messages. With one, the caller keeps the loader to
// inspect the animation, and errors stays empty because the target writes to a stream of its own.
Reading read(const std::string& text, MD5AnimationLoader* target = nullptr)
{
    std::ostringstream errors;
    MD5AnimationLoader own(errors);
    MD5AnimationLoader& loader = target ? *target : own;
    std::istringstream input(text);
    const bool failed = loader.load(input);
    return Reading{failed, target ? "" : errors.str()};
}

// The tolerance is absolute and has to cover float rounding on positions as large as 100.
void expectVector(const glm::vec3& actual, const glm::vec3& expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-4f) << what;
}

TEST(MD5AnimationReader, UnpacksTheArmAnimation)
{
    MD5AnimationLoader loader;
    ASSERT_FALSE(read(kArm, &loader).failed);
    EXPECT_EQ(loader.numFrames(), 3u);
    EXPECT_FLOAT_EQ(loader.getFrameRate(), 10.0f);
    ASSERT_EQ(loader.getHierarchy().size(), 2u);
    // 56 is 8 + 16 + 32, the three bits for rotation x, y and z. The arm therefore takes three
    // values from each frame and its position from the base frame.
    EXPECT_EQ(loader.getHierarchy()[1].flags, 56u);
    EXPECT_EQ(loader.bounds().size(), 3u);

    const auto animation = loader.getAnimation();
    // The frames lie in one flat list: 3 frames x 2 joints = 6 transforms.
    ASSERT_EQ(animation->frames.size(), 6u);
    EXPECT_EQ(animation->joints[1].name, "arm");
    EXPECT_EQ(animation->joints[1].parent, 0);
    // The arm turns (1, 0, 0) to 0, 90 and 180 degrees about z; it stays at x = 100.
    const glm::vec3 turned[] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    for (int f = 0; f < 3; ++f) {
        std::vector<MD5JointTransform> frame;
        loader.getAnimationFrame(f, &frame);
        ASSERT_EQ(frame.size(), 2u);
        expectVector(frame[0].first, glm::vec3(0.0f), "root position");
        expectVector(frame[1].first, glm::vec3(100, 0, 0), "arm position");
        // Files store x, y and z of a rotation, and w follows from unit length. Frame 1 has z =
        // -0.70710678, so w squared is 1 - 0.5 = 0.5, and the negative root gives a turn of +90
        // degrees, taking (1, 0, 0) to (0, 1, 0).
        expectVector(frame[1].second * glm::vec3(1, 0, 0), turned[f], "arm turn in frame " + std::to_string(f));
        EXPECT_NEAR(glm::length(frame[1].second), 1.0f, 1e-5f);
    }
    std::vector<MD5JointTransform> none;
    // Valid frames are 0 to 2. An index on either side must leave the output untouched.
    loader.getAnimationFrame(3, &none);
    loader.getAnimationFrame(-1, &none);
    EXPECT_TRUE(none.empty());
}

// Moves the three animated values from the arm to the root. In frame 1 the root turns by 90
// degrees, which carries the arm's base position (100, 0, 0) to (0, 100, 0). The arm has no turn
// of its own, so it shows the root's.
TEST(MD5AnimationReader, ChildrenFollowTheirParent)
{
    // The root turns instead of the arm: the arm's position turns with it.
    const std::string text = edit(edit(kArm, "\"root\"\t-1 0 0", "\"root\"\t-1 56 0"), "\"arm\"\t0 56 0",
                                  "\"arm\"\t0 0 0");
    MD5AnimationLoader loader;
    ASSERT_FALSE(read(text, &loader).failed);
    std::vector<MD5JointTransform> frame;
    loader.getAnimationFrame(1, &frame);
    ASSERT_EQ(frame.size(), 2u);
    expectVector(frame[1].first, glm::vec3(0, 100, 0), "arm position");
    expectVector(frame[1].second * glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), "arm turn");
}

TEST(MD5AnimationReader, EdgeCases)
{
    MD5AnimationLoader noRate;
    ASSERT_FALSE(read(edit(kArm, "frameRate 10\n", ""), &noRate).failed);
    // 5 is the rate used when the file names none. A rate of zero or below is a different case and
    // is raised to 0.1, which keeps the time per frame finite.
    EXPECT_FLOAT_EQ(noRate.getFrameRate(), 5.0f);
    for (const char* rate : {"frameRate 0\n", "frameRate -3\n"}) {
        MD5AnimationLoader loader;
        ASSERT_FALSE(read(edit(kArm, "frameRate 10\n", rate), &loader).failed);
        EXPECT_FLOAT_EQ(loader.getFrameRate(), 0.1f) << rate;
    }

    // Values spread over lines, with comments among them.
    MD5AnimationLoader spread;
    // Frame values are read word by word, so line ends, blank lines and comments between them do
    // not count. The hierarchy is stricter: a blank line there is an error, as the table below
    // shows.
    ASSERT_FALSE(read(edit(kArm, "0 0 -0.70710678", "0\n// spread\n\n 0\n-0.70710678"), &spread).failed);
    std::vector<MD5JointTransform> frame;
    spread.getAnimationFrame(1, &frame);
    expectVector(frame[1].second * glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), "spread values");

    // A frame index beyond the count is reported and stored as the next frame.
    std::ostringstream errors;
    MD5AnimationLoader reported(errors);
    std::istringstream input(edit(kArm, "frame 1 {", "frame 7 {"));
    // The odd index is reported without making the load fail, and the values still land in frame
    // 1, the next free place.
    EXPECT_FALSE(reported.load(input));
    EXPECT_EQ(errors.str(), "frame index 7out of range\n");
    std::vector<MD5JointTransform> second;
    reported.getAnimationFrame(1, &second);
    expectVector(second[1].second * glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), "renumbered frame");

    // No frames: an animation without frames.
    MD5AnimationLoader empty;
    // The empty bounds section agrees with zero frames, so the count check passes, and a joint
    // without any frames is accepted.
    const std::string noFrames = "MD5Version 10\nnumFrames 0\nnumJoints 1\nnumAnimatedComponents 0\n"
                                 "hierarchy {\n\"root\" -1 0 0\n}\nbounds {\n}\nbaseframe {\n( 0 0 0 ) ( 0 0 0 )\n}\n";
    ASSERT_FALSE(read(noFrames, &empty).failed);
    EXPECT_EQ(empty.getAnimation()->numFrames, 0u);
    EXPECT_TRUE(empty.getAnimation()->frames.empty());
}

// Failure and messages are separate fields because a message does not imply failure: a spare base
// frame entry is reported, yet the file loads.
struct MessageCase {
    const char* name;
    std::string text;
    bool fails;
    std::string errors;
};

// The arm's three values fill the block at indices 0 to 2. Starting at 1 would need index 3, and
// flags 120 = 56 + 64 set a bit beyond the six channels. Some checks run again once the whole file
// is read, which catches a component count lowered after the hierarchy; those messages come
// without the section line. A count beyond 64 bits is held at the largest 64-bit value.
std::vector<MessageCase> messageCases()
{
    // An error inside the hierarchy gives two lines, the precise cause and then this one, so the
    // rows append it to their own message.
    const std::string section = "could not read hierarchy section\n";
    return {
        {"version 11", edit(kArm, "MD5Version 10", "MD5Version 11"), true, "Invalid MD5 version\n"},
        {"commandline without quotes", edit(kArm, "commandline \"\"", "commandline none"), true,
         "could not read commandline\n"},
        {"unknown words are ignored", edit(kArm, "numFrames 3", "numFrames 3\nspeed 7"), false, ""},
        {"hierarchy without brace", edit(kArm, "hierarchy {", "hierarchy\nx"), true, "Expected '{'\n" + section},
        {"blank line in the hierarchy", edit(kArm, "\t\"arm\"", "\n\t\"arm\""), true,
         "failed to read hierarchy entry\n" + section},
        {"hierarchy shorter than the joints", edit(kArm, "numJoints 2", "numJoints 3"), true,
         "number of hierarchy entries (2) does not match number of joints (3)\n" + section},
        {"values beyond the block", edit(kArm, "\"arm\"\t0 56 0", "\"arm\"\t0 56 1"), true,
         "hierarchy entry \"arm\"specifies out of range data\n" + section},
        // -1 plus three bits is not negative, yet would read before the block.
        {"negative start index", edit(kArm, "\"arm\"\t0 56 0", "\"arm\"\t0 56 -1"), true,
         "hierarchy entry \"arm\"specifies out of range data\n" + section},
        {"bits above the six count", edit(kArm, "\"arm\"\t0 56 0", "\"arm\"\t0 120 0"), true,
         "hierarchy entry \"arm\"specifies out of range data\n" + section},
        {"parent after its child", edit(kArm, "\"root\"\t-1 0 0", "\"root\"\t1 0 0"), true,
         "hierarchy entry \"root\" names parent 1 which does not precede it\n" + section},
        {"comment line in the bounds", edit(kArm, "bounds {\n", "bounds {\n// first\n"), true,
         "failed to read bounds entry\ncould not read bounds section\n"},
        {"bounds short of the frames", edit(kArm, "\t( -1 -1 -1 ) ( 1 1 1 )\n", ""), true,
         "number of bounds entries (2) does not match number of frames (3)\ncould not read bounds section\n"},
        {"broken base frame entry", edit(kArm, "( 100 0 0 ) ( 0 0 0 )", "( 100 0 0 ) ( 0 0 )"), true,
         "failed to read baseframe entry\ncould not read baseframe section\n"},
        {"base frame with a spare entry",
         edit(kArm, "( 100 0 0 ) ( 0 0 0 )", "( 100 0 0 ) ( 0 0 0 )\n( 1 1 1 ) ( 0 0 0 )"), false,
         "number of baseframe entries does not match number of joints\n"},
        {"base frame short of the joints", edit(kArm, "\t( 100 0 0 ) ( 0 0 0 )\n", ""), true,
         "number of baseframe entries does not match number of joints\nbaseframe has 1 entries for 2 joints\n"},
        {"frame without index", edit(kArm, "frame 1 {", "frame {"), true,
         "could not read frame index for frame section\n"},
        {"frame without brace", edit(kArm, "frame 1 {", "frame 1\n)"), true,
         "Expected '{'\ncould not read frame data for frame 1\n"},
        {"frame cut short", edit(kArm, "0 0 -1", "0 0"), true, "could not read frame data for frame 2\n"},
        {"frame missing", kArm.substr(0, kArm.find("frame 2 {")), true, "frame data missing: 2 of 3 frames read\n"},
        {"no hierarchy at all", edit(kArm, "hierarchy {", "hierarchy_gone {"), true,
         "number of hierarchy entries (0) does not match number of joints (2)\n"},
        {"components changed after the hierarchy", edit(kArm, "bounds {", "numAnimatedComponents 1\nbounds {"), true,
         "hierarchy entry \"arm\"specifies out of range data\n"},
        {"more frames than may be unpacked",
         "numJoints 1\nnumFrames 5000000\nnumAnimatedComponents 0\nhierarchy {\n\"root\" -1 0 0\n}\n"
         "baseframe {\n( 0 0 0 ) ( 0 0 0 )\n}\n",
         true, "animation too large: 5000000 frames of 1 joints\n"},
        // Counts this large must reserve nothing a few bytes cannot fill.
        {"huge counts in a tiny file", "numFrames 4000000000\nnumAnimatedComponents 4000000000\n", true,
         "frame data missing: 0 of 4000000000 frames read\n"},
        {"counts beyond 64 bits", "numFrames 99999999999999999999999\nnumAnimatedComponents 7\n", true,
         "frame data missing: 0 of 18446744073709551615 frames read\n"},
    };
}

// Each row gets a new loader through read, so neither counts nor messages carry over from the row
// before.
TEST(MD5AnimationReader, Messages)
{
    for (const MessageCase& row : messageCases()) {
        const Reading result = read(row.text);
        EXPECT_EQ(result.failed, row.fails) << row.name;
        EXPECT_EQ(result.errors, row.errors) << row.name;
    }
}

} // namespace
