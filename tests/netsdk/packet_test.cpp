// Field encodings, frame length limits, the receive ring and the send queue.
#include "netsdk/internal/Buffers.h"
#include "netsdk/internal/Packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace zksdk;

namespace {

// Returns a copy of the whole frame, with the two-byte length prefix in front. When getData
// returns null the result is an empty vector, which differs from an empty packet: that one still
// yields the two bytes 00 00.
std::vector<std::uint8_t> frameOf(PacketWriter& w)
{
    int size = 0;
    const std::uint8_t* data = w.getData(&size);
    return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>{};
}

// One row of the table: the calls that fill a writer, and the complete bytes expected, prefix
// included.
struct Encoding {
    const char* name;
    std::function<void(PacketWriter&)> write;
    std::vector<std::uint8_t> frame;
};

} // namespace

TEST(PacketWriter, GoldenEncodings)
{
    // The prefix counts only the bytes after it, high byte first. The keep-alive row has one byte
    // plus a four-byte integer, so its prefix is 00 05 and the frame is 7 bytes long. Multi-byte
    // values also go high byte first: -2 as int16 is FF FE.
    const std::vector<Encoding> cases = {
        {"keep-alive",
         [](PacketWriter& w) {
             w.writeUInt8(28);
             w.writeInt32(0);
         },
         {0x00, 0x05, 0x1C, 0, 0, 0, 0}},
        {"double 1.0", [](PacketWriter& w) { w.writeDouble(1.0); }, {0x00, 0x08, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"float 1.0", [](PacketWriter& w) { w.writeFloat(1.0f); }, {0x00, 0x04, 0x3F, 0x80, 0, 0}},
        {"int16 -2", [](PacketWriter& w) { w.writeInt16(-2); }, {0x00, 0x02, 0xFF, 0xFE}},
        {"uint16", [](PacketWriter& w) { w.writeUInt16(0x1234); }, {0x00, 0x02, 0x12, 0x34}},
        {"int32 -1", [](PacketWriter& w) { w.writeInt32(-1); }, {0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"uint32", [](PacketWriter& w) { w.writeUInt32(0x01020304u); }, {0x00, 0x04, 1, 2, 3, 4}},
        {"int8", [](PacketWriter& w) { w.writeInt8(-128); }, {0x00, 0x01, 0x80}},
        {"string", [](PacketWriter& w) { w.writeString(std::string("ab")); }, {0x00, 0x03, 2, 'a', 'b'}},
        {"null string", [](PacketWriter& w) { w.writeString(static_cast<const char*>(nullptr)); }, {0x00, 0x01, 0}},
        {"long string",
         [](PacketWriter& w) { w.writeLongString(std::string("xyz")); },
         {0x00, 0x05, 0, 3, 'x', 'y', 'z'}},
        {"raw", [](PacketWriter& w) { w.write("\x01\x02", 2); }, {0x00, 0x02, 1, 2}},
        {"empty", [](PacketWriter&) {}, {0x00, 0x00}},
    };
    for (const Encoding& c : cases) {
        // Writes accumulate in a writer, so each row needs a fresh one.
        PacketWriter w(1);
        c.write(w);
        EXPECT_EQ(frameOf(w), c.frame) << c.name;
    }
}

TEST(PacketWriter, CutsTextsAtTheirFieldLimits)
{
    PacketWriter w;
    // A short string has a one-byte count, so 300 characters are cut to 255. The count sits at
    // index 2, right after the prefix.
    w.writeString(std::string(300, 's'));
    auto f = frameOf(w);
    ASSERT_EQ(f.size(), 2u + 1u + 255u);
    EXPECT_EQ(f[2], 255);

    PacketWriter l;
    // The long form has a two-byte count and cuts at 65535. Text and count together then exceed
    // what the prefix can express, so a text at its own field limit can still make the frame too
    // long.
    l.writeLongString(std::string(70000, 'l'));
    EXPECT_EQ(l.size(), 2u + 2u + 65535u);
    EXPECT_FALSE(l.fitsFrame()); // 65537 bytes after the prefix: no frame can carry it
}

TEST(PacketWriter, RefusesAFrameItsLengthFieldCannotHold)
{
    PacketWriter fits;
    fits.writeUInt8(10);
    // One byte plus 65534 gives 65535, the largest payload a two-byte prefix can state, hence FF
    // FF below.
    fits.write(std::string(65534, 'd').data(), 65534);
    EXPECT_TRUE(fits.fitsFrame());
    auto f = frameOf(fits);
    ASSERT_EQ(f.size(), 65537u);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xFF);

    PacketWriter tooLong;
    tooLong.writeUInt8(10);
    // One byte more makes the payload 65536, the first length that must be refused.
    tooLong.write(std::string(65535, 'd').data(), 65535);
    EXPECT_FALSE(tooLong.fitsFrame());
    // Starts nonzero so the check below proves that a refused getData sets the size to 0 and does
    // not merely leave it alone.
    int size = 123;
    EXPECT_EQ(tooLong.getData(&size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(PacketReader, ReadsWhatTheWriterWrote)
{
    PacketWriter w;
    w.writeUInt8(7);
    w.writeInt16(-300);
    w.writeUInt16(65000);
    w.writeInt32(-70000);
    w.writeUInt32(4000000000u);
    w.writeFloat(2.5f);
    w.writeFloat(-0.25f);
    w.writeDouble(-1234.5678);
    w.writeString(std::string("hello"));
    w.writeLongString(std::string("world"));
    w.write("\xAA\xBB", 2);
    auto f = frameOf(w);
    // The reader takes the payload only, so the prefix is skipped. The payload carries no type
    // marks, so the reads must follow the order of the writes exactly.
    PacketReader r(f.data() + 2, f.size() - 2);
    std::uint8_t u8;
    std::int16_t i16;
    std::uint16_t u16;
    std::int32_t i32;
    std::uint32_t u32;
    float fl;
    // The second float is read into a double. -0.25 is exact in both types, so plain equality
    // holds after widening.
    double widened, dbl;
    std::string s, ls;
    std::uint8_t raw[2];
    // && runs the reads left to right and stops at the first failure; ASSERT then leaves the test
    // before an unset variable is compared.
    ASSERT_TRUE(r.readUInt8(&u8) && r.readInt16(&i16) && r.readUInt16(&u16) && r.readInt32(&i32) &&
                r.readUInt32(&u32) && r.readFloat(&fl) && r.readFloat(&widened) && r.readDouble(&dbl) &&
                r.readString(&s) && r.readLongString(&ls) && r.read(raw, 2));
    EXPECT_EQ(u8, 7);
    EXPECT_EQ(i16, -300);
    EXPECT_EQ(u16, 65000);
    EXPECT_EQ(i32, -70000);
    EXPECT_EQ(u32, 4000000000u);
    EXPECT_EQ(fl, 2.5f);
    EXPECT_EQ(widened, -0.25);
    EXPECT_EQ(dbl, -1234.5678);
    EXPECT_EQ(s, "hello");
    EXPECT_EQ(ls, "world");
    EXPECT_EQ(raw[1], 0xBB);
    EXPECT_EQ(r.getRemainingBytes(), 0u);
    EXPECT_FALSE(r.readUInt8(&u8));
}

TEST(PacketReader, ShortFieldsLeaveTargetAndPosition)
{
    struct ShortRead {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // Returns true if the read claimed success or changed its target, so false is the passing
        // result. The raw row checks only the return value.
        std::function<bool(PacketReader&)> read;
        // Bytes left after the failed read. Fixed-size fields consume nothing, but a string whose
        // count was readable has used up that count: {0, 5, 'a'} leaves 1, not 3.
        std::size_t remainingAfter;
    };
    const std::vector<ShortRead> cases = {
        {"int16",
         {1},
         [](PacketReader& r) {
             std::int16_t v = 5;
             return r.readInt16(&v) || v != 5;
         },
         1},
        {"int32",
         {1, 2, 3},
         [](PacketReader& r) {
             std::int32_t v = 5;
             return r.readInt32(&v) || v != 5;
         },
         3},
        {"float",
         {1, 2},
         [](PacketReader& r) {
             float v = 5;
             return r.readFloat(&v) || v != 5;
         },
         2},
        {"double",
         {1, 2, 3, 4, 5, 6, 7},
         [](PacketReader& r) {
             double v = 5;
             return r.readDouble(&v) || v != 5;
         },
         7},
        {"string count 10, 4 bytes",
         {10, 'a', 'b', 'c', 'd'},
         [](PacketReader& r) {
             std::string v = "keep";
             return r.readString(&v) || v != "keep";
         },
         4},
        {"string empty",
         {},
         [](PacketReader& r) {
             std::string v = "keep";
             return r.readString(&v) || v != "keep";
         },
         0},
        {"long string one byte",
         {0},
         [](PacketReader& r) {
             std::string v = "keep";
             return r.readLongString(&v) || v != "keep";
         },
         1},
        {"long string short",
         {0, 5, 'a'},
         [](PacketReader& r) {
             std::string v = "keep";
             return r.readLongString(&v) || v != "keep";
         },
         1},
        {"raw",
         {1, 2},
         [](PacketReader& r) {
             std::uint8_t v[3];
             return r.read(v, 3);
         },
         2},
    };
    for (const ShortRead& c : cases) {
        PacketReader r(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(c.read(r)) << c.name;
        EXPECT_EQ(r.getRemainingBytes(), c.remainingAfter) << c.name;
    }
}

TEST(RingBuffer, WrapsAndReturnsShortAtTheEnd)
{
    std::uint8_t storage[16];
    RingBuffer ring(storage, sizeof storage);
    EXPECT_EQ(ring.contiguousFree(), 16);
    std::uint8_t scratch[16];
    ASSERT_EQ(ring.addData("0123456789", 10), 10);
    // The count goes in as the number wanted and comes back as the number delivered, so it is set
    // again before each call.
    int n = 10;
    ring.Get_Data(scratch, &n); // read = write = 10, empty
    ASSERT_EQ(n, 10);
    // All 16 bytes are free, but only the 6 from the write position to the end of the storage are
    // contiguous.
    EXPECT_EQ(ring.contiguousFree(), 6);
    ASSERT_EQ(ring.addData("abcdefghij", 10), 10); // 6 before the end, 4 after the start
    n = 10;
    ring.Get_Data(scratch, &n);
    // A read stops at the end of the storage even though 10 bytes are stored, so wrapped data
    // takes a second call.
    EXPECT_EQ(n, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(scratch), 6), "abcdef");
    n = 10;
    ring.Get_Data(scratch, &n);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(scratch), 4), "ghij");
    EXPECT_EQ(ring.stored(), 0);
}

TEST(RingBuffer, DropsWhatDoesNotFitAndSkips)
{
    std::uint8_t storage[100];
    RingBuffer ring(storage, sizeof storage);
    std::string sixty(60, 'x');
    ASSERT_EQ(ring.addData(sixty.data(), 60), 60);
    std::string hundred(100, 'y');
    // Only 40 of the 100 bytes fit beside the 60 stored; the return value tells how many were
    // taken.
    EXPECT_EQ(ring.addData(hundred.data(), 100), 40);
    EXPECT_EQ(ring.stored(), 100);
    EXPECT_EQ(ring.contiguousFree(), 0); // full
    int skip = 70;
    ring.SkipData(&skip);
    EXPECT_EQ(skip, 70);
    EXPECT_EQ(ring.stored(), 30);
    int buffered = 50;
    ring.Buffer_Data(hundred.data(), &buffered); // contiguous free: write is at the end -> start
    EXPECT_EQ(ring.stored(), 30 + buffered);
    // Asking for more than is stored skips what there is and reports that number. Unlike Get_Data,
    // one call passes the end of the storage here.
    skip = 1000;
    ring.SkipData(&skip);
    EXPECT_EQ(skip, 30 + buffered);
    EXPECT_EQ(ring.stored(), 0);
}

TEST(WriteBuffer, ChunksAndClears)
{
    WriteBuffer queue;
    EXPECT_FALSE(queue.ContainsData());
    // Zero and negative lengths must add nothing.
    queue.AddData("x", 0);
    queue.AddData("x", -5);
    EXPECT_FALSE(queue.ContainsData());
    std::string data(2500, '\0');
    // A changing pattern makes a read from the wrong offset show up, which a constant fill would
    // hide.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    queue.AddData(data.data(), 2500);
    EXPECT_EQ(queue.chunkCount(), 3);
    queue.ClearData(1500);
    EXPECT_EQ(queue.chunkCount(), 2);
    // 2500 bytes lie in chunks as 1024 + 1024 + 452. Clearing 1500 drops the first chunk and moves
    // 1500 - 1024 = 476 into the second.
    EXPECT_EQ(queue.firstReadOffset(), 476);
    EXPECT_EQ(queue.size(), 1000u);
    std::string out(2000, '\0');
    // Asks for more than is queued and gets 1000, joined from two chunks: 548 + 452.
    const int got = queue.GetData(2000, out.data());
    ASSERT_EQ(got, 1000);
    EXPECT_EQ(out.substr(0, 1000), data.substr(1500));
    EXPECT_EQ(queue.size(), 1000u); // GetData does not remove
    queue.AddData("tail", 4);       // fills the last chunk's free space first
    EXPECT_EQ(queue.chunkCount(), 2);
    // Exactly the 1000 remaining bytes plus the 4 of the tail.
    queue.ClearData(1004);
    EXPECT_FALSE(queue.ContainsData());
    EXPECT_EQ(queue.GetData(10, out.data()), 0);
}
