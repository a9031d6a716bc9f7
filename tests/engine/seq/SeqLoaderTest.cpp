// SEQ reading, text and binary: result codes for every malformed shape,
// the values a key becomes, CRLF against LF, root translations and their
// merging across position blocks, and counts far beyond what a file holds.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "engine/formats/SeqLoader.h"
#include "tests/engine/seq/SeqTestSupport.h"

namespace {

using seqtest::BinarySeqWriter;
using zkmodelio::SeqAnimation;
using zkmodelio::SeqLoader;

// Length of one frame in milliseconds at 30 frames a second. Binary files store frame numbers, and
// the loader's times are those numbers times this value.
constexpr float kFrameMs = 33.333332f;
constexpr float kTolerance = 1e-4f;

// The bytes may hold zeros, as binary files do; std::string and the stream carry them through
// unchanged.
int load(const std::string& bytes, SeqAnimation& out)
{
    std::istringstream in(bytes);
    return SeqLoader().load(in, out);
}

// For tests that look at the result code alone.
int load(const std::string& bytes)
{
    SeqAnimation ignored;
    return load(bytes, ignored);
}

const std::string kHeader = "AWSQ version=1 limbs=1 duration=1000\n";
// One key line: time in milliseconds, rotation axis x y z, angle in degrees, then position x y z.
// This one is at time 0, turned 90 degrees about y, at (1, 2, 3).
const std::string kKey = "0 0 1 0 90 1 2 3\n";

// Compares component by component, so q and -q count as different although they are the same
// rotation. The tests rely on this to pin down the signs the loader gives.
void expectQuat(const glm::quat& q, float x, float y, float z, float w)
{
    EXPECT_NEAR(q.x, x, kTolerance);
    EXPECT_NEAR(q.y, y, kTolerance);
    EXPECT_NEAR(q.z, z, kTolerance);
    EXPECT_NEAR(q.w, w, kTolerance);
}

// One input and the code load() must return for it. In these tables 0 is success, 1 a malformed or
// cut file, 2 a limb count that is missing or not positive, and 3 a total of text keys that does
// not fit an int.
struct ResultCase {
    const char* name;
    std::string bytes;
    int result;
};

// Shared by the Text and Binary tables below. The prefix keeps their test names apart, so both may
// have a case called KeysCutShort.
class SeqResultTest : public testing::TestWithParam<ResultCase> {};

TEST_P(SeqResultTest, GivesItsResultCode)
{
    EXPECT_EQ(load(GetParam().bytes), GetParam().result);
}

// GoogleTest builds the test name from this, so each name must be unique within its table and made
// of letters, digits or underscores.
std::string nameOf(const testing::TestParamInfo<ResultCase>& info)
{
    return info.param.name;
}

// The two large frame counts differ on purpose. FramesBeyondInt already has one key, and 1 +
// 2147483647 passes the largest int by one, which gives 3. HugeFrameCount asks for 2147483646 keys
// in its only joint; that total still fits, so the load goes on to the keys, runs out of lines and
// gives 1.
INSTANTIATE_TEST_SUITE_P(
    Text, SeqResultTest,
    testing::Values(
        ResultCase{"Valid", kHeader + "pelvis frames=1\n" + kKey, 0},
        ResultCase{"EmptyHeader", "AWSQ\npelvis frames=1\n" + kKey, 1},
        ResultCase{"CapitalKeys", "AWSQ VERSION=1 LIMBS=1\npelvis frames=1\n" + kKey, 0},
        ResultCase{"LastWordWithoutEquals", "AWSQ version=1 limbs=1 duration\npelvis frames=1\n" + kKey, 1},
        ResultCase{"Version2", "AWSQ version=2 limbs=1\npelvis frames=1\n" + kKey, 1},
        ResultCase{"NoVersion", "AWSQ limbs=1\npelvis frames=1\n" + kKey, 1},
        ResultCase{"LimbsZero", "AWSQ version=1 limbs=0\n", 2},
        ResultCase{"LimbsNegative", "AWSQ version=1 limbs=-3\n", 2},
        ResultCase{"LimbsMissing", "AWSQ version=1 duration=5\n", 2},
        ResultCase{"FramesZero", kHeader + "pelvis frames=0\n" + kKey, 1},
        ResultCase{"FramesAlone", kHeader + "pelvis frames=\n" + kKey, 1},
        ResultCase{"NotFrames", kHeader + "pelvis count=1\n" + kKey, 1},
        ResultCase{"NoSecondWord", kHeader + "pelvis\n" + kKey, 1},
        ResultCase{"KeysCutShort", kHeader + "pelvis frames=2\n" + kKey, 1},
        ResultCase{"LimbsCutShort", "AWSQ version=1 limbs=2\npelvis frames=1\n" + kKey, 1},
        ResultCase{"CommentsIgnored",
                   kHeader + "# a comment\n\npelvis frames=1 # the root\n// another\n0 0 1 0 90 1 2 3 // key\n", 0},
        ResultCase{"TextAfterLastJointIgnored", kHeader + "pelvis frames=1\n" + kKey + "anything at all\n", 0},
        ResultCase{"FramesBeyondInt",
                   "AWSQ version=1 limbs=2\npelvis frames=1\n" + kKey + "back frames=2147483647\n" + kKey, 3},
        // Counts far beyond what the file holds fail without reserving them.
        ResultCase{"HugeLimbCount", "AWSQ version=1 limbs=2147483647\npelvis frames=1\n" + kKey, 1},
        ResultCase{"HugeFrameCount", kHeader + "pelvis frames=2147483646\n" + kKey, 1}),
    nameOf);

// A string length counts its closing zero byte, so 0 is malformed and 1 would be the smallest.
// Each key carries four floats, hence value size 16 and the failure with 12. Joints that cannot be
// read fail the load, but position blocks come after them, so HugePositionCount still gives 0 with
// the rotations already read.
INSTANTIATE_TEST_SUITE_P(
    Binary, SeqResultTest,
    testing::Values(
        ResultCase{"NotSeq", "ABCD", 1}, ResultCase{"Empty", "", 1}, ResultCase{"ShortMagic", "AWS", 1},
        ResultCase{"NoJoints", BinarySeqWriter().header(30, 0, "pelvis").bytes(), 0},
        ResultCase{"NoJointsMagic7A", BinarySeqWriter(0x7A).header(30, 0, "pelvis").bytes(), 0},
        ResultCase{"OtherMagic", BinarySeqWriter(0x78).header(30, 0, "pelvis").bytes(), 1},
        ResultCase{"NoStrings", BinarySeqWriter().u16(30).i32(0).bytes(), 1},
        ResultCase{"FrameCountTopBit", BinarySeqWriter().header(0x8000, 0, "pelvis").bytes(), 1},
        ResultCase{"NegativeJoints", BinarySeqWriter().header(30, -1, "pelvis").bytes(), 1},
        ResultCase{"StringLengthZero", BinarySeqWriter().u16(30).i32(0).u16(0).bytes(), 1},
        ResultCase{"StringLengthTopBit", BinarySeqWriter().u16(30).i32(0).u16(0x8001).raw("x").bytes(), 1},
        ResultCase{"StringCutShort", BinarySeqWriter().u16(30).i32(0).u16(20).raw("abc").bytes(), 1},
        ResultCase{"ValueSize12", BinarySeqWriter().header(30, 1, "p").joint("p", {{0, 1, 0, 0, 0}}, 12).bytes(), 1},
        ResultCase{"KeyCountZero", BinarySeqWriter().header(30, 1, "p").joint("p", {}).bytes(), 1},
        ResultCase{"KeysCutShort",
                   BinarySeqWriter().header(30, 1, "p").string("p").i32(16).i32(2).i32(0).f32(1).bytes(), 1},
        ResultCase{"HugeJointCount",
                   BinarySeqWriter().header(30, 0x7fffffff, "p").joint("p", {{0, 1, 0, 0, 0}}).bytes(), 1},
        ResultCase{"HugeKeyCount", BinarySeqWriter().header(30, 1, "p").string("p").i32(16).i32(0x7fffffff).bytes(), 1},
        ResultCase{
            "HugePositionCount",
            BinarySeqWriter().header(30, 1, "p").joint("p", {{0, 1, 0, 0, 0}}).i32(1).i32(4).i32(0x7fffffff).bytes(),
            0}),
    nameOf);

// Joints do not own their keys: firstFrame and frameCount name a run in the one frames vector that
// all joints share.
TEST(SeqTextTest, KeyLineGivesTimeRotationAndPosition)
{
    SeqAnimation a;
    ASSERT_EQ(load(kHeader + "pelvis frames=2\n" + kKey + "250 1 0 0 180 0 0 0\n", a), 0);
    EXPECT_FLOAT_EQ(a.duration, 1000.0f);
    ASSERT_EQ(a.joints.size(), 1u);
    EXPECT_EQ(a.joints[0].name, "pelvis");
    EXPECT_EQ(a.joints[0].frameCount, 2);
    EXPECT_EQ(a.joints[0].firstFrame, 0);
    ASSERT_EQ(a.frames.size(), 2u);
    // A quaternion takes half the angle: 90 degrees about y gives y = w = sin(45) = 0.7071.
    expectQuat(a.frames[0].rotation, 0, 0.70710678f, 0, 0.70710678f);
    EXPECT_EQ(a.frames[0].position, glm::vec3(1, 2, 3));
    EXPECT_FLOAT_EQ(a.frames[0].time, 0.0f);
    // 180 degrees about x gives x = sin(90) = 1 and w = cos(90) = 0.
    expectQuat(a.frames[1].rotation, 1, 0, 0, 0);
    EXPECT_FLOAT_EQ(a.frames[1].time, 250.0f);
}

// A bad value inside a key line is not an error and the load still returns 0, unlike a missing key
// line, which gives 1.
TEST(SeqTextTest, UnreadableValueZeroesItAndTheRestOfTheLine)
{
    SeqAnimation a;
    ASSERT_EQ(load("AWSQ version=1 limbs=2\nrthip frames=1\n5 0 x 1 90 1 2 3\nrtknee frames=1\n" + kKey, a), 0);
    expectQuat(a.frames[0].rotation, 0, 0, 0, 1); // axis y, z and the angle count as 0
    EXPECT_EQ(a.frames[0].position, glm::vec3(0));
    EXPECT_FLOAT_EQ(a.frames[0].time, 5.0f);
    // The second joint's run starts after the single key of the first.
    EXPECT_EQ(a.joints[1].firstFrame, 1);
    expectQuat(a.frames[1].rotation, 0, 0.70710678f, 0, 0.70710678f); // the next line reads normally
}

TEST(SeqTextTest, CrLfReadsLikeLf)
{
    // The sample mixes blank lines, a trailing comment and a last line without a line end, the
    // places where a stray carriage return could change what is read.
    const std::string lf = "AWSQ version=1 limbs=2 duration=500\n"
                           "\n"
                           "pelvis frames=2 # root\n"
                           "0 0 1 0 90 1 2 3\n"
                           "\n"
                           "100 1 0 0 45 0.5 0 0\n"
                           "Head frames=1\n"
                           "0 0 0 1 30 0 0 0";
    std::string crlf;
    for (char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    SeqAnimation a;
    SeqAnimation b;
    ASSERT_EQ(load(lf, a), 0);
    ASSERT_EQ(load(crlf, b), 0);
    EXPECT_EQ(a.duration, b.duration);
    ASSERT_EQ(a.joints.size(), b.joints.size());
    for (std::size_t i = 0; i < a.joints.size(); ++i) {
        EXPECT_EQ(a.joints[i].name, b.joints[i].name);
        EXPECT_EQ(a.joints[i].frameCount, b.joints[i].frameCount);
        EXPECT_EQ(a.joints[i].firstFrame, b.joints[i].firstFrame);
    }
    ASSERT_EQ(a.frames.size(), b.frames.size());
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
        // Exact equality is right here: both files hold the same digits, so the same arithmetic
        // has to give the same bits.
        EXPECT_EQ(a.frames[i].rotation, b.frames[i].rotation);
        EXPECT_EQ(a.frames[i].position, b.frames[i].position);
        EXPECT_EQ(a.frames[i].time, b.frames[i].time);
    }
}

// With no joints there are no keys to take a length from, so the duration comes from the header's
// frame count: 60 frames are 2000 ms.
TEST(SeqBinaryTest, EmptyAnimationKeepsItsDuration)
{
    SeqAnimation a;
    ASSERT_EQ(load(BinarySeqWriter().header(60, 0, "pelvis").bytes(), a), 0);
    EXPECT_TRUE(a.joints.empty());
    EXPECT_FLOAT_EQ(a.duration, 60 * kFrameMs);
}

TEST(SeqBinaryTest, RotationsAreReorderedNegatedAndNormalised)
{
    struct Case {
        BinarySeqWriter::Key key;
        float x, y, z, w;
    };
    // Keys are written frame, w, x, y, z and expected as x, y, z, w. The loader negates x and y
    // and keeps z and w, then scales to length 1. The last row has w = z = 2 and length 2.828, so
    // both become 0.7071. An all-zero rotation has no length to divide by and becomes the
    // identity.
    const Case cases[] = {
        {{0, 1, 0, 0, 0}, 0, 0, 0, 1}, {{0, 0, 1, 0, 0}, -1, 0, 0, 0},
        {{0, 0, 0, 0, 0}, 0, 0, 0, 1}, {{0, 0, 0, 2, 0}, 0, -1, 0, 0},
        {{0, 0, 0, 0, 3}, 0, 0, 1, 0}, {{0, 2, 0, 0, 2}, 0, 0, 0.70710678f, 0.70710678f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key.w << " " << c.key.x << " " << c.key.y << " " << c.key.z);
        SeqAnimation a;
        ASSERT_EQ(load(BinarySeqWriter().header(10, 1, "pelvis").joint("pelvis", {c.key}).bytes(), a), 0);
        expectQuat(a.frames[0].rotation, c.x, c.y, c.z, c.w);
    }
}

// The position entry for frame 1 matches no pelvis key and has no effect. The key of "back" is at
// frame 0, which has an entry, but it stays at the origin because only the joint named in the
// header is moved.
TEST(SeqBinaryTest, KeysTakeFrameTimesAndOnlyTheRootMoves)
{
    const auto bytes = BinarySeqWriter()
                           .header(30, 2, "pelvis")
                           .joint("pelvis", {{0, 1, 0, 0, 0}, {3, 1, 0, 0, 0}})
                           .joint("back", {{0, 1, 0, 0, 0}})
                           .i32(1)
                           .block({{0, 10}, {1, 5}, {3, 20}})
                           .bytes();
    SeqAnimation a;
    ASSERT_EQ(load(bytes, a), 0);
    ASSERT_EQ(a.frames.size(), 3u);
    EXPECT_EQ(a.joints[1].firstFrame, 2);
    EXPECT_FLOAT_EQ(a.frames[1].time, 3 * kFrameMs);
    EXPECT_EQ(a.frames[0].position, glm::vec3(1, 0, 0)); // 10 along x, scaled by 0.1
    EXPECT_EQ(a.frames[1].position, glm::vec3(2, 0, 0));
    EXPECT_EQ(a.frames[2].position, glm::vec3(0)); // not the root
}

// The key at frame 2 gets 0 and not the last known x of 1: positions are neither carried forward
// nor interpolated.
TEST(SeqBinaryTest, RootKeyWithoutPositionEntryStaysAtTheOrigin)
{
    const auto bytes = BinarySeqWriter()
                           .header(30, 1, "pelvis")
                           .joint("pelvis", {{0, 1, 0, 0, 0}, {2, 1, 0, 0, 0}})
                           .i32(1)
                           .block({{0, 10}})
                           .bytes();
    SeqAnimation a;
    ASSERT_EQ(load(bytes, a), 0);
    EXPECT_EQ(a.frames[1].position, glm::vec3(0));
}

// The x, y and z blocks key different frames in different orders; every
// axis of every frame must survive the merge.
TEST(SeqBinaryTest, PositionBlocksKeepEveryAxis)
{
    // Blocks come in the order x, y, z, and an entry finds its key by frame number, not by its
    // place in the block.
    const auto bytes = BinarySeqWriter()
                           .header(30, 1, "pelvis")
                           .joint("pelvis", {{0, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {2, 1, 0, 0, 0}})
                           .i32(3)
                           .block({{2, 20}, {0, 10}})
                           .block({{0, 30}, {1, 40}})
                           .block({{1, 50}, {2, 60}, {2, 70}})
                           .bytes();
    SeqAnimation a;
    ASSERT_EQ(load(bytes, a), 0);
    ASSERT_EQ(a.frames.size(), 3u);
    EXPECT_EQ(a.frames[0].position, glm::vec3(1, 3, 0));
    EXPECT_EQ(a.frames[1].position, glm::vec3(0, 4, 5));
    // Two entries for the same frame and axis add up: z is (60 + 70) * 0.1 = 13.
    EXPECT_EQ(a.frames[2].position, glm::vec3(2, 0, 13));
}

TEST(SeqBinaryTest, PositionBlocksNeedARootAndStopAfterThree)
{
    // No joint carries the root name: the blocks are not read at all.
    SeqAnimation a;
    ASSERT_EQ(
        load(BinarySeqWriter().header(30, 1, "root").joint("pelvis", {{0, 1, 0, 0, 0}}).i32(1).block({{0, 10}}).bytes(),
             a),
        0);
    EXPECT_EQ(a.frames[0].position, glm::vec3(0));
    // A fourth block is not read, however broken.
    SeqAnimation b;
    ASSERT_EQ(load(BinarySeqWriter()
                       .header(30, 1, "pelvis")
                       .joint("pelvis", {{0, 1, 0, 0, 0}})
                       .i32(4)
                       .block({{0, 10}})
                       .block({{0, 20}})
                       .block({{0, 30}})
                       .raw("\x01\x02")
                       .bytes(),
                   b),
              0);
    // One block per axis, each scaled by 0.1, gives x = 1, y = 2 and z = 3.
    EXPECT_EQ(b.frames[0].position, glm::vec3(1, 2, 3));
}

TEST(SeqBinaryTest, BrokenPositionBlockKeepsWhatCameBefore)
{
    // The second block is written by hand because block() would give a count that matches its
    // entries. It promises two entries of value size 4 but holds only frame 1 with 30.
    const auto bytes = BinarySeqWriter()
                           .header(30, 1, "pelvis")
                           .joint("pelvis", {{0, 1, 0, 0, 0}, {1, 1, 0, 0, 0}})
                           .i32(2)
                           .block({{0, 10}})
                           .i32(4)
                           .i32(2)
                           .i32(1)
                           .f32(30)
                           .bytes(); // the second block ends after one of two entries
    SeqAnimation a;
    // A cut position block does not fail the load, and the entry read before the cut still counts:
    // y of frame 1 becomes 3.
    ASSERT_EQ(load(bytes, a), 0);
    EXPECT_EQ(a.frames[0].position, glm::vec3(1, 0, 0));
    EXPECT_EQ(a.frames[1].position, glm::vec3(0, 3, 0));
}

// Both joints have a key at frame 0. The translation goes to the last joint of that name and is
// not shared, so frames[0], the first joint's key, stays at the origin.
TEST(SeqBinaryTest, LaterJointOfTheRootNameTakesTheTranslation)
{
    const auto bytes = BinarySeqWriter()
                           .header(30, 2, "pelvis")
                           .joint("pelvis", {{0, 1, 0, 0, 0}})
                           .joint("pelvis", {{0, 1, 0, 0, 0}})
                           .i32(1)
                           .block({{0, 10}})
                           .bytes();
    SeqAnimation a;
    ASSERT_EQ(load(bytes, a), 0);
    EXPECT_EQ(a.frames[0].position, glm::vec3(0));
    EXPECT_EQ(a.frames[1].position, glm::vec3(1, 0, 0));
}

// The index is the joint number less one, so "head", joint number 4, is at 3. Moving an entry
// would attach animation to the wrong joint.
TEST(SeqJointNamesTest, TableHoldsTheEightyOneNamesInTagOrder)
{
    EXPECT_STREQ(zkmodelio::tagJointName[0], "pelvis");
    EXPECT_STREQ(zkmodelio::tagJointName[3], "head");
    EXPECT_STREQ(zkmodelio::tagJointName[22], "neck2");
    EXPECT_STREQ(zkmodelio::tagJointName[56], "rtbrowouter");
    EXPECT_STREQ(zkmodelio::tagJointName[58], "rt1finger1");
    EXPECT_STREQ(zkmodelio::tagJointName[80], "fat");
}

} // namespace
