// The two object dumps: propdump records and tab-separated lines read from
// tables of inputs (the format's own cases and broken or hostile ones), and
// what the writers write read back as exactly the same objects.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/StringUtil.h"
#include "objects/dumps/PropdumpLoader.h"
#include "objects/dumps/ZkptsvLoader.h"
#include "objects/dumps/ZkptsvWriter.h"

namespace {

using Object = PropdumpLoader::Object;
using TsvObject = zk::ZkptsvLoader::Object;
using ObjectData = zkobjects::BaseObject::ObjectData;

// Collects records until the loader returns false. False alone does not tell the end of the input
// from a refused record, so a caller that cares passes endedCleanly, which is true only when the
// stream was read to its end without an I/O error.
std::vector<Object> readPropdump(const std::string& input, PropdumpLoader::FileType type, bool* endedCleanly = nullptr)
{
    std::istringstream in(input);
    PropdumpLoader loader(in, type);
    std::vector<Object> out;
    Object object;
    while (loader.readNextObject(&object)) {
        out.push_back(object);
        // Starts the next record from defaults, so that a field the file type does not carry
        // cannot show a value left from the record before.
        object = Object();
    }
    if (endedCleanly)
        *endedCleanly = in.eof() && !in.bad();
    return out;
}

// Compares every field with ==, coordinates and angles included, with no tolerance: a conversion
// that lands one rounding step away counts as a difference.
bool sameRecord(const Object& a, const Object& b)
{
    return a.owner == b.owner && a.time == b.time && a.x == b.x && a.y == b.y && a.z == b.z && a.tilt == b.tilt &&
           a.yaw == b.yaw && a.roll == b.roll && a.type == b.type && a.model == b.model &&
           a.description == b.description && a.action == b.action && a.data == b.data;
}

// Builds an expected record with its values in world units and degrees. The time is fixed at 1000,
// so table inputs compared with it carry 1000 as their second number. Yaw stands before the texts,
// while tilt, roll and type come last, after the data, which is not the order of the numbers in
// the file.
Object record(int owner, double x, double y, double z, double yaw, std::string model, std::string description = "",
              std::string action = "", std::string data = "", double tilt = 0.0, double roll = 0.0, int type = 0)
{
    Object o;
    o.owner = owner;
    o.time = 1000;
    o.x = x;
    o.y = y;
    o.z = z;
    o.yaw = yaw;
    o.tilt = tilt;
    o.roll = roll;
    o.type = type;
    o.model = std::move(model);
    o.description = std::move(description);
    o.action = std::move(action);
    o.data = std::move(data);
    return o;
}

struct PropdumpCase {
    const char* what;
    PropdumpLoader::FileType type;
    std::string input;
    std::vector<Object> expected;
};

TEST(PropdumpReader, ReadsRecordsOfEveryType)
{
    // The numbers of a type 4 record are owner, time, x, y, z, yaw, tilt, roll, type and the four
    // text lengths; one blank parts them from the texts, which run on without separators.
    // Positions are in thousandths and angles in tenths: in the first case 1500 gives x 1.5, -250
    // gives y -0.25, 900 gives yaw 90, and length 4 takes "abcd" as the model. A data length of 3
    // takes six characters.
    const PropdumpCase cases[] = {
        {"type 4 example",
         PropdumpLoader::FILE_TYPE_4,
         "5 1000 1500 -250 30000 900 0 0 0 4 0 0 0 abcd\n",
         {record(5, 1.5, -0.25, 30, 90, "abcd")}},
        {"CR LF ends a record like LF",
         PropdumpLoader::FILE_TYPE_4,
         "1 1000 0 0 0 0 0 0 0 1 0 0 0 a\r\n2 1000 1000 0 0 0 0 0 0 1 0 0 0 b\r\n",
         {record(1, 0, 0, 0, 0, "a"), record(2, 1, 0, 0, 0, "b")}},
        {"data length counts pairs",
         PropdumpLoader::FILE_TYPE_4,
         "1 1000 0 0 0 0 0 0 0 0 0 0 3 a1b2c3\n",
         {record(1, 0, 0, 0, 0, "", "", "", "a1b2c3")}},
        {"type 1: header, no tilt and roll",
         PropdumpLoader::FILE_TYPE_1,
         "propdump version 1\n7 1000 1 2 3 -1800 1 0 0 0 m\n",
         {record(7, 0.001, 0.002, 0.003, -180, "m")}},
        {"type 2: tilt and roll, type left alone",
         PropdumpLoader::FILE_TYPE_2,
         "header\n7 1000 0 0 0 10 20 30 1 0 0 0 m\n",
         {record(7, 0, 0, 0, 1, "m", "", "", "", 2, 3)}},
        {"type 3: the object type",
         PropdumpLoader::FILE_TYPE_3,
         "header\n7 1000 0 0 0 0 0 0 2 2 1 1 0 mmda\n",
         {record(7, 0, 0, 0, 0, "mm", "d", "a", "", 0, 0, 2)}},
        {"last record without a line end",
         PropdumpLoader::FILE_TYPE_4,
         "1 1000 0 0 0 0 0 0 0 1 0 0 0 a",
         {record(1, 0, 0, 0, 0, "a")}},
        {"texts hold blanks and digits",
         PropdumpLoader::FILE_TYPE_4,
         "1 1000 0 0 0 0 0 0 0 3 2 0 0 a b12\n",
         {record(1, 0, 0, 0, 0, "a b", "12")}},
    };
    for (const PropdumpCase& c : cases) {
        SCOPED_TRACE(c.what);
        bool clean = false;
        const std::vector<Object> got = readPropdump(c.input, c.type, &clean);
        // Must be an ASSERT: the loop below indexes c.expected by the number of records read, so
        // differing counts must not get that far.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(sameRecord(got[i], c.expected[i])) << "record " << i << " model '" << got[i].model << "'";
        EXPECT_TRUE(clean) << "the whole input was read";
    }
}

// The lengths 4 and 3 cut the texts: "a", 0x80, 0x7F, "b" is the model and 0x7F, "y", 0x80 the
// description. The literal is split before "b" because a \x escape takes every hex digit that
// follows it, and b is one.
TEST(PropdumpReader, StoredLineEndCodes)
{
    // 0x80 0x7F is a CR LF, a lone 0x7F a LF, a lone 0x80 stays.
    const std::string input = std::string("1 2 0 0 0 0 0 0 0 4 3 0 0 a\x80\x7f"
                                          "b\x7fy\x80") +
                              "\n";
    const std::vector<Object> got = readPropdump(input, PropdumpLoader::FILE_TYPE_4);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].model, "a\r\nb");
    EXPECT_EQ(got[0].description, "\ny\x80");
}

// An input with a broken record, and how many records must still be read before the reader gives
// up.
struct BrokenCase {
    const char* what;
    std::string input;
    std::size_t recordsBefore;
};

TEST(PropdumpReader, RefusesBrokenAndHostileRecords)
{
    const std::string good = "1 1000 0 0 0 0 0 0 0 1 0 0 0 a\n";
    // Each number aims at a different check. 2000000000 still fits a 32-bit int, so it has to be
    // refused as a length and not as a number. 4611686018427387904 is 2^62, which doubled to
    // characters is 2^63, one past the largest signed 64-bit value. 1048577 is 2^20 + 1. The rows
    // cut before the separator hold all thirteen numbers but lack the blank after the last one,
    // and are refused although all their texts are empty.
    const BrokenCase cases[] = {
        {"negative model length", good + "1 1000 0 0 0 0 0 0 0 -5 0 0 0 abc\n", 1},
        {"negative data length", good + "1 1000 0 0 0 0 0 0 0 0 0 0 -1 abc\n", 1},
        {"length of two thousand million", good + "1 1000 0 0 0 0 0 0 0 2000000000 0 0 0 abc\n", 1},
        {"data length that overflows when doubled", good + "1 1000 0 0 0 0 0 0 0 0 0 0 4611686018427387904 ab\n", 1},
        {"length beyond the cap", good + "1 1000 0 0 0 0 0 0 0 1048577 0 0 0 abc\n", 1},
        {"length beyond the input", good + "1 1000 0 0 0 0 0 0 0 50 0 0 0 abc\n", 1},
        {"text where a number belongs", good + "1 1000 x 0 0 0 0 0 0 1 0 0 0 a\n", 1},
        {"position beyond an int", "1 1000 99999999999 0 0 0 0 0 0 1 0 0 0 a\n", 0},
        {"record cut in its numbers", good + "1 1000 0 0", 1},
        {"record cut before its separator", good + "1 1000 0 0 0 0 0 0 0 0 0 0 0", 1},
        {"record cut before its separator, CR LF file",
         "1 1000 0 0 0 0 0 0 0 1 0 0 0 a\r\n1 1000 0 0 0 0 0 0 0 0 0 0 0", 1},
        {"only record cut before its separator", "1 1000 0 0 0 0 0 0 0 0 0 0 0", 0},
        {"empty input", "", 0},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.input);
        PropdumpLoader loader(in, PropdumpLoader::FILE_TYPE_4);
        Object object;
        std::size_t read = 0;
        while (loader.readNextObject(&object))
            ++read;
        EXPECT_EQ(read, c.recordsBefore);
        // After a refusal the position of the next record is unknown, so the loader must stay at
        // false and not try to pick up again further on.
        EXPECT_FALSE(loader.readNextObject(&object)) << "every later call is false at once";
    }
}

// Covers what the conversion could bend: -12345.678 has to come back as the same double after its
// trip through thousandths, 2000000.0 becomes 2000000000, close below the int limit of 2147483647,
// and the texts mix CR LF, lone LF and lone CR. A 0x80 with no line feed behind it is kept, also
// as the last byte of a text.
TEST(PropdumpWriter, WrittenRecordsReadBackTheSame)
{
    const std::vector<Object> records = {
        record(5, 1.5, -0.25, 30, 90, "abcd"),
        record(7, -12345.678, 0.001, 2000000.0, -179.9, "tree.rwx", "a\r\nb\nc\rd", "create color red; bump warp +1",
               "00ff", 45.5, -0.1, 2),
        record(0, 0, 0, 0, 0, "", "", "", ""),
        record(1, 0, 0, 0, 0, "\x80x\x80", "tab\there", "\\n stays", "a1b2c3"),
    };
    std::ostringstream out;
    PropdumpWriter writer(out);
    for (const Object& o : records)
        ASSERT_TRUE(writer.writeObject(o)) << o.model;
    const std::vector<Object> back = readPropdump(out.str(), PropdumpLoader::FILE_TYPE_4);
    ASSERT_EQ(back.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_TRUE(sameRecord(back[i], records[i])) << i;
}

// These values would read back as something else or not at all. A 0x7F would come back as a line
// feed, and 0x80 before a line feed would be stored as 0x80 0x7F and come back as CR LF. Three
// data characters are no whole number of pairs, and 3.0e6 is 3000000000 thousandths, above the int
// limit.
TEST(PropdumpWriter, RefusesWhatTheFormatCannotHold)
{
    struct Case {
        const char* what;
        Object object;
    };
    const Case cases[] = {
        {"byte 0x7F in a text", record(1, 0, 0, 0, 0, "a\x7f")},
        {"0x80 before a line feed", record(1, 0, 0, 0, 0, "", "a\x80\nb")},
        {"data of odd length", record(1, 0, 0, 0, 0, "", "", "", "abc")},
        {"position beyond an int", record(1, 3.0e6, 0, 0, 0, "m")},
        {"angle not finite", record(1, 0, 0, 0, std::numeric_limits<double>::quiet_NaN(), "m")},
        {"text beyond the cap", record(1, 0, 0, 0, 0, std::string(PropdumpLoader::kMaxTextBytes + 1, 'a'))},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        PropdumpWriter writer(out);
        EXPECT_FALSE(writer.writeObject(c.object)) << c.what;
        // A refused object must leave no bytes at all: half a record in the output would spoil the
        // reading of those written after it.
        EXPECT_TRUE(out.str().empty()) << c.what;
    }
}

// ---- tab-separated dump ----

std::vector<TsvObject> readTsv(const std::string& input, bool* recognized = nullptr)
{
    std::istringstream in(input);
    zk::ZkptsvLoader loader(in);
    // Asked before the first object is read: the loader must know the answer from its construction
    // on.
    if (recognized)
        *recognized = loader.isFormatRecognized();
    std::vector<TsvObject> out;
    TsvObject object;
    while (loader.readNextObject(&object)) {
        out.push_back(object);
        object = TsvObject();
    }
    return out;
}

// The format line, an empty line and the row of fourteen column titles. The writer's output is
// compared with it byte for byte, and most reader tests put it in front of their rows, so both
// sides depend on this text.
const std::string kTsvHeader = "zk propdump tsv1 en-GB\n\nOwner\tDateTime\tPositionX\tPositionY\tPositionZ\t"
                               "RotationX\tRotationY\tRotationZ\tRotationAngle\tObjectType\tModel\tDescription\t"
                               "Action\tObjectData\n";

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> out;
    zk::util::StringUtil::split(line, "\t", out);
    return out;
}

// Pins the text itself, which the round trips below cannot do. The id 99 appears in no column, and
// the date column holds the start of 1970 although the time is 12345. The tab inside the model is
// written as a backslash and a t, so that it cannot split the column, and the data "abc" is
// written in base64 as YWJj.
TEST(TsvWriter, WritesTheHeaderAndTheColumnsOfAnObject)
{
    ObjectData data;
    data.owner = 7;
    data.id = 99;
    data.time = 12345;
    data.position = {1, 2, 3};
    data.rotationAxis = {0, 1, 0};
    data.rotationAngle = 1.5f;
    data.type = 0;
    data.model = "a\tb";
    data.data = "abc";
    std::ostringstream out;
    zk::ZkptsvWriter writer(out);
    ASSERT_TRUE(writer.writeObject(data));
    const std::string text = out.str();
    // Must stop the test when it fails: substr below throws if the text is shorter than the
    // header.
    ASSERT_EQ(text.compare(0, kTsvHeader.size(), kTsvHeader), 0) << text;
    std::string line = text.substr(kTsvHeader.size());
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    line.pop_back();
    // Fourteen values, the empty description and action among them, so the split has to keep empty
    // columns.
    const std::vector<std::string> expected = {
        "7", "01/01/1970 00:00:00", "1", "2", "3", "0", "1", "0", "1.5", "0", "a\\tb", "", "", "YWJj"};
    EXPECT_EQ(splitTabs(line), expected);
}

// Leaves id and time at their defaults; expectSame does not compare them either.
ObjectData tsvData(int owner, glm::dvec3 position, glm::vec3 axis, float angle, int type, std::string model,
                   std::string description, std::string action, std::string data)
{
    ObjectData d;
    d.owner = owner;
    d.position = position;
    d.rotationAxis = axis;
    d.rotationAngle = angle;
    d.type = type;
    d.model = std::move(model);
    d.description = std::move(description);
    d.action = std::move(action);
    d.data = std::move(data);
    return d;
}

// Positions must match as doubles. The rotation is narrowed first, because the written values are
// floats: the text needs enough digits to give back the same float, not the same double. A NaN
// would never compare equal, so objects holding one cannot be checked here.
void expectSame(const TsvObject& read, const ObjectData& written)
{
    EXPECT_EQ(read.owner, written.owner);
    EXPECT_EQ(read.x, written.position.x);
    EXPECT_EQ(read.y, written.position.y);
    EXPECT_EQ(read.z, written.position.z);
    EXPECT_EQ(static_cast<float>(read.rotationX), written.rotationAxis.x);
    EXPECT_EQ(static_cast<float>(read.rotationY), written.rotationAxis.y);
    EXPECT_EQ(static_cast<float>(read.rotationZ), written.rotationAxis.z);
    EXPECT_EQ(static_cast<float>(read.angle), written.rotationAngle);
    EXPECT_EQ(read.type, written.type);
    EXPECT_EQ(read.model, written.model);
    EXPECT_EQ(read.description, written.description);
    EXPECT_EQ(read.action, written.action);
    EXPECT_EQ(read.data, written.data);
}

TEST(TsvWriter, WrittenObjectsReadBackExactly)
{
    const float inf = std::numeric_limits<float>::infinity();
    // The texts are chosen to look like escapes: "C:\new\table\x41\101\" holds backslash sequences
    // that the reader would turn into a line feed, a tab and two letters A if they were written as
    // they stand. The last data string is given its length of 6 because it starts with a zero
    // byte, where a plain literal would end.
    const std::vector<ObjectData> objects = {
        tsvData(1, {12345.678, -0.0001, 1e9 + 0.123}, {0.1f, 0.7f, -0.3f}, 2.0943951f, 0, "tree.rwx", "", "", ""),
        tsvData(2, {1e-7, 3.0, -7.25}, {10.0f, 45.0f, -90.0f}, inf, 2, "", "", "", "texture=p.png\nsize_min=1"),
        tsvData(3, {0, 0, 0}, {0, 0, 0}, 0.0f, 0, "C:\\new\\table\\x41\\101\\", "\\\\ and \\q",
                "create sign \"a\tb\"\nnext\r\x01\x7f\x80\xff", ""),
        tsvData(4, {-1, 2, -3}, {0, 2, 0}, 1.0f, 0, "", "", "", std::string("\0\x01\xff\n\t\\", 6)),
    };
    std::ostringstream out;
    {
        zk::ZkptsvWriter writer(out);
        for (const ObjectData& o : objects)
            ASSERT_TRUE(writer.writeObject(o));
    }
    const std::vector<TsvObject> back = readTsv(out.str());
    ASSERT_EQ(back.size(), objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(i);
        expectSame(back[i], objects[i]);
    }
    // expectSame looks at the angle only as a float; this checks that the double itself is
    // infinite, the mark for Euler angles.
    EXPECT_EQ(back[1].angle, std::numeric_limits<double>::infinity());
}

// Random bytes cover all 256 values, with tabs, line ends, zero bytes and backslashes among them.
// The seed is fixed, so a failure comes back on the next run.
TEST(TsvWriter, RandomRecordsReadBackExactly)
{
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> place(-1e7, 1e7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<ObjectData> objects;
    for (int i = 0; i < 500; ++i) {
        std::string text;
        for (int k = 0; k < 12; ++k)
            text += static_cast<char>(byte(random));
        // The backslash added after the description and before the action meets the column's end
        // and a random byte, the two places where an escape could be misread. Dividing y by 1e6
        // brings it to within 10 of zero, with many decimals.
        objects.push_back(tsvData(i, {place(random), place(random) / 1e6, place(random)},
                                  {unit(random), unit(random), unit(random)}, unit(random) * 3.14159f, i % 3, text,
                                  text + "\\", "\\" + text, text));
    }
    std::ostringstream out;
    zk::ZkptsvWriter writer(out);
    for (const ObjectData& o : objects)
        ASSERT_TRUE(writer.writeObject(o));
    const std::vector<TsvObject> back = readTsv(out.str());
    ASSERT_EQ(back.size(), objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(i);
        expectSame(back[i], objects[i]);
    }
}

// The reader stops for good at the first line it refuses, so one bad value would cost every object
// behind it. The writer therefore puts 0 in its place and still returns true, where the propdump
// writer refuses the object. An infinite angle is valid by itself; it is replaced in the last case
// because the Euler angles beside it are not finite.
TEST(TsvWriter, ValuesTheReaderWouldRefuseAreWrittenAsNoRotation)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        glm::vec3 axis;
        float angle;
    };
    const Case cases[] = {
        {"NaN angle", {0, 1, 0}, nan},
        {"-inf angle", {0, 1, 0}, -inf},
        {"axis not finite", {nan, 1, 0}, 1.0f},
        {"Euler angles not finite", {inf, 0, 0}, inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream out;
        zk::ZkptsvWriter writer(out);
        ObjectData before = tsvData(1, {1, 2, 3}, c.axis, c.angle, 0, "m", "", "", "");
        // Every case also carries an infinite y, which has to be written as 0 as well.
        before.position.y = std::numeric_limits<double>::infinity();
        ASSERT_TRUE(writer.writeObject(before));
        // A good second object shows that the line before it was accepted, since it is read only
        // then.
        ObjectData after = tsvData(2, {4, 5, 6}, {0, 1, 0}, 0.5f, 0, "n", "", "", "");
        ASSERT_TRUE(writer.writeObject(after));
        const std::vector<TsvObject> back = readTsv(out.str());
        ASSERT_EQ(back.size(), 2u) << "no line is lost";
        EXPECT_EQ(back[0].angle, 0.0);
        EXPECT_EQ(back[0].y, 0.0);
        expectSame(back[1], after);
    }
}

struct TsvLineCase {
    const char* what;
    std::string lines;
    std::vector<std::string> models; // of the objects read, in order
};

TEST(TsvReader, ReadsAndRefusesLines)
{
    // Holds the owner through the third rotation column. Each case adds the angle, type, model,
    // description, action and data, so a complete row has three tabs after the model even when the
    // rest is empty.
    const std::string row = "1\t01/01/1970 00:00:00\t1\t2\t3\t0\t1\t0\t";
    // Of the words for infinity only "inf" is taken, though the C number functions also accept
    // "infinity" and "-inf". In the "infinity" case the valid row "b" behind the refused one is
    // not read either.
    const TsvLineCase cases[] = {
        {"finite angle", row + "1.5\t0\ta\t\t\t\n", {"a"}},
        {"inf angle", row + "inf\t0\ta\t\t\t\n", {"a"}},
        {"word infinity refuses the line and ends the reading",
         row + "infinity\t0\ta\t\t\t\n" + row + "1\t0\tb\t\t\t\n",
         {}},
        {"-inf refused", row + "-inf\t0\ta\t\t\t\n", {}},
        {"number followed by letters refused", row + "1.5x\t0\ta\t\t\t\n", {}},
        {"comments, empty lines and lone CRs skipped", "#x\n\n\r\n" + row + "1\t0\ta\t\t\t\n# more\n", {"a"}},
        {"two tabs after the type refused", row + "1\t0\ta\t\t\n", {}},
        {"last line without a line end", row + "1\t0\ta\t\t\tYWJj", {"a"}},
        {"owner not a number", "x" + row.substr(1) + "1\t0\ta\t\t\t\n", {}},
        {"position missing", "1\t01/01/1970 00:00:00\t1\t2\n", {}},
    };
    for (const TsvLineCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<TsvObject> got = readTsv(kTsvHeader + c.lines);
        std::vector<std::string> models;
        for (const TsvObject& o : got)
            models.push_back(o.model);
        EXPECT_EQ(models, c.models);
    }
}

// Puts a CR before every line feed; the text must not hold CR LF already, or the CR would be
// doubled.
std::string withCrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

TEST(TsvReader, ReadsFilesWithEitherLineEnd)
{
    const std::string row = "1\t01/01/1970 00:00:00\t1\t2\t3\t0\t1\t0\t1.5\t0\t";
    // With CR LF the empty line between the rows becomes a lone CR, and the first row's data
    // becomes YWJj and a CR, with no padding to end the base64 before it.
    const std::string file = kTsvHeader + "# saved group\n" + row + "a\t\t\tYWJj\n\n" + row + "b\td\tx\tYWJjZA==\n";
    struct Case {
        const char* what;
        std::string input;
    };
    const Case cases[] = {{"LF", file}, {"CR LF", withCrLf(file)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool recognized = false;
        const std::vector<TsvObject> got = readTsv(c.input, &recognized);
        EXPECT_TRUE(recognized);
        ASSERT_EQ(got.size(), 2u) << "the header row is not taken for an object";
        EXPECT_EQ(got[0].model, "a");
        EXPECT_EQ(got[0].data, "abc");
        EXPECT_EQ(got[1].model, "b");
        EXPECT_EQ(got[1].description, "d");
        EXPECT_EQ(got[1].action, "x");
        EXPECT_EQ(got[1].data, "abcd") << "the data column keeps the CR, where the decoding stops";
    }
}

// The header ends its lines with LF and the row with CR LF, so the line end has to be handled line
// by line. With the angle at inf, the columns 10, 20 and 30 come through unchanged as the three
// angles.
TEST(TsvReader, InfinityMeansEulerAnglesAndCrLfDataStopsAtTheReturn)
{
    const std::string row = "1\t01/01/1970 00:00:00\t1\t2\t3\t10\t20\t30\tinf\t2\tm\td\ta\tYWJjZA==\r\n";
    const std::vector<TsvObject> got = readTsv(kTsvHeader + row);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].angle, std::numeric_limits<double>::infinity());
    EXPECT_EQ(got[0].rotationY, 20.0);
    EXPECT_EQ(got[0].type, 2);
    EXPECT_EQ(got[0].data, "abcd");
}

TEST(TsvReader, RecognisesItsFirstLine)
{
    const std::string row = "1\t01/01/1970 00:00:00\t1\t2\t3\t0\t1\t0\t1\t0\ta\t\t\t\n";
    struct Case {
        const char* first;
        bool recognized;
    };
    // The version digit and the language may differ, but the line has to begin with the format's
    // name. The row behind it is valid in each case, so getting no object comes from the first
    // line alone.
    const Case cases[] = {
        {"zk propdump tsv1 en-GB", true},
        {"zk propdump tsv7 xx", true},
        {"# zk propdump tsv1", false},
        {"propdump", false},
    };
    for (const Case& c : cases) {
        bool recognized = false;
        const std::vector<TsvObject> got = readTsv(std::string(c.first) + "\n\nOwner\tDateTime\n" + row, &recognized);
        EXPECT_EQ(recognized, c.recognized) << c.first;
        EXPECT_EQ(got.size(), c.recognized ? 1u : 0u) << c.first;
    }
}

TEST(TsvReader, RefusesAnOversizedLineWithoutHoldingIt)
{
    const std::string row = "1\t01/01/1970 00:00:00\t1\t2\t3\t0\t1\t0\t1\t0\ta\t\t\t";
    // The row's own characters put the middle line above the limit. 'A' is a base64 digit, so it
    // is the length that is wrong and not the characters. The good third row must stay unread.
    const std::string input = kTsvHeader + row + "\n" + row + std::string(zk::ZkptsvLoader::kMaxLineBytes, 'A') + "\n" +
                              row + "\n";
    EXPECT_EQ(readTsv(input).size(), 1u) << "reading ends at the oversized line";
}

TEST(TsvReader, Unescapes)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // \x takes one or two hex digits and a backslash with octal digits at most three: "\1011" is
    // "A" and then "1". Octal 400 is 256, of which one byte keeps 0. Unknown sequences and a
    // backslash at the end stay as they are. A doubled backslash also stays doubled, so a writer
    // cannot protect a backslash by doubling it; "\x5c" does give a single one.
    const Case cases[] = {
        {"\\x4", std::string(1, '\x04')},
        {"\\x4g", std::string("\x04") + "g"},
        {"\\x41\\x5c", "A\\"},
        {"\\X41", "\\X41"},
        {"\\xg", "\\xg"},
        {"\\x", "\\x"},
        {"\\101", "A"},
        {"\\0", std::string(1, '\0')},
        {"\\400", std::string(1, '\0')},
        {"\\1011", "A1"},
        {"\\q", "\\q"},
        {"\\\\", "\\\\"},
        {"end\\", "end\\"},
        {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},
        {"plain", "plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zk::ZkptsvLoader::unescape(c.in), c.out) << c.in;
}

} // namespace
