// WavLoader against files built byte by byte, and the channel splitters.
#include "audio/SplitChannels.h"
#include "audio/WavLoader.h"

#include "tests/audio/AudioTestSupport.h"

#include <sstream>

using namespace audiotest;
using zkaudio::WavLoader;

namespace {

// Namespace-scope data shared by the table below; its 200 bytes are the dataBytes expected
// wherever the samples are kept unchanged.
const std::string kSamples = sine16(100, 1, 22050, 440); // 200 bytes, mono 16-bit

// Two separate verdicts: reads says that the chunks could be parsed, validPCM that the format
// found is one validatePCM() accepts. A file can pass the first and fail the second, as with
// 24-bit samples. For files that don't read, validPCM and dataBytes are not checked.
struct WavCase {
    const char* name;
    std::string file;
    bool reads;
    bool validPCM;
    size_t dataBytes;
};

std::vector<WavCase> wavCases()
{
    // The 16-byte PCM body that the rows reuse or vary.
    const std::string fmt = fmtBody(1, 1, 22050, 16);
    const std::string odd = "abc"; // a 3-byte chunk body
    // A fmt body longer than 16 bytes has to agree with its extension size: 16 + 2 + 0 = 18 and 16
    // + 2 + 22 = 40 read, but 20 bytes with extension size 0 do not. A data chunk that claims more
    // than the file holds, such as 400 for 200 bytes, is refused, while an oversized unknown chunk
    // after the data is tolerated. The wrong byte rate is 1 where 22050 * 2 = 44100 would fit.
    return {
        {"plain", riff({{"fmt ", fmt}, {"data", kSamples}}), true, true, 200},
        {"LIST between fmt and data", riff({{"fmt ", fmt}, {"LIST", "INFOabcd"}, {"data", kSamples}}), true, true, 200},
        // RIFF pads odd chunks; the pad byte must be skipped, not read as an id.
        {"odd LIST before data, padded", riff({{"fmt ", fmt}, {"LIST", odd}, {"data", kSamples}}), true, true, 200},
        {"odd data at the end, padded", riff({{"fmt ", fmt}, {"data", kSamples + "x"}}), true, true, 201},
        {"odd data at the end, pad missing", riff({{"fmt ", fmt}, {"data", kSamples + "x", -1, false}}), true, true,
         201},
        {"data before fmt", riff({{"data", kSamples}, {"fmt ", fmt}}), true, true, 200},
        {"later data replaces earlier", riff({{"fmt ", fmt}, {"data", "zz"}, {"data", kSamples}}), true, true, 200},
        {"fmt 18 with extension size 0", riff({{"fmt ", fmt + le16(0)}, {"data", kSamples}}), true, true, 200},
        {"fmt 20 with extension size 0", riff({{"fmt ", fmt + le16(0) + "xy"}, {"data", kSamples}}), false, false, 0},
        {"fmt 40 extensible",
         riff({{"fmt ", fmtBody(0xFFFE, 1, 22050, 16) + le16(22) + std::string(22, 'e')}, {"data", kSamples}}), true,
         false, 200},
        {"fmt too short", riff({{"fmt ", fmt.substr(0, 14)}, {"data", kSamples}}), false, false, 0},
        {"fmt truncated by end of file", riff({{"fmt ", fmt, 16}}).substr(0, 30), false, false, 0},
        {"format tag 3", riff({{"fmt ", fmtBody(3, 1, 22050, 32)}, {"data", kSamples}}), true, false, 200},
        {"3 channels", riff({{"fmt ", fmtBody(1, 3, 22050, 16)}, {"data", kSamples}}), true, false, 200},
        {"6000 Hz", riff({{"fmt ", fmtBody(1, 1, 6000, 16)}, {"data", kSamples}}), true, false, 200},
        {"7333 Hz", riff({{"fmt ", fmtBody(1, 1, 7333, 16)}, {"data", kSamples}}), true, true, 200},
        {"24-bit", riff({{"fmt ", fmtBody(1, 1, 22050, 24)}, {"data", kSamples}}), true, false, 200},
        {"wrong byte rate",
         riff({{"fmt ", le16(1) + le16(1) + le32(22050) + le32(1) + le16(2) + le16(16)}, {"data", kSamples}}), true,
         false, 200},
        {"no data", riff({{"fmt ", fmt}}), false, false, 0},
        {"empty data", riff({{"fmt ", fmt}, {"data", ""}}), false, false, 0},
        {"no fmt", riff({{"data", kSamples}}), false, false, 0},
        {"truncated data", riff({{"fmt ", fmt}, {"data", kSamples, 400}}), false, false, 0},
        // A few bytes that claim 4 GiB must not make the reader allocate it.
        {"data claims 4 GiB", riff({{"fmt ", fmt}, {"data", kSamples, 0xFFFFFFF0}}), false, false, 0},
        {"data claims 60 MiB", riff({{"fmt ", fmt}, {"data", kSamples, 60 << 20}}), false, false, 0},
        {"huge unknown chunk after data", riff({{"fmt ", fmt}, {"data", kSamples}, {"junk", "", 0x7FFFFFFF}}), true,
         true, 200},
        {"not RIFF", "RIFX" + riff({{"fmt ", fmt}, {"data", kSamples}}).substr(4), false, false, 0},
        {"not WAVE", riff({{"fmt ", fmt}, {"data", kSamples}}, "AVI "), false, false, 0},
        {"empty file", "", false, false, 0},
        {"header only", "RIFF", false, false, 0},
    };
}

TEST(WavLoader, ReadsAndValidatesTableOfFiles)
{
    for (const WavCase& c : wavCases()) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.file);
        WavLoader loader;
        const bool reads = loader.read(in);
        EXPECT_EQ(reads, c.reads) << loader.error();
        // A refused file must leave a message and no samples, so that a caller can't pick up part
        // of a sound. The remaining checks need a format that was read, hence the continue.
        if (!reads) {
            EXPECT_FALSE(loader.error().empty());
            EXPECT_TRUE(loader.data().empty());
            continue;
        }
        EXPECT_EQ(loader.format().validatePCM(), c.validPCM);
        EXPECT_EQ(loader.data().size(), c.dataBytes);
    }
}

TEST(WavLoader, KeepsFormatFieldsAndSamples)
{
    // Two channels of 8 bits make a block of 2 bytes, and 44100 * 2 gives the byte rate of 88200
    // expected below. The four data bytes are two frames and must come back in file order.
    std::istringstream in(pcmWav(2, 44100, 8, "\x01\x02\x03\x04"));
    WavLoader loader;
    ASSERT_TRUE(loader.read(in));
    const WavLoader::Format& f = loader.format();
    EXPECT_EQ(f.formatTag, 1);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.sampleRate, 44100u);
    EXPECT_EQ(f.byteRate, 88200u);
    EXPECT_EQ(f.blockAlign, 2);
    EXPECT_EQ(f.bitsPerSample, 8);
    EXPECT_EQ(std::string(loader.data().begin(), loader.data().end()), "\x01\x02\x03\x04");
}

TEST(WavLoader, ReadsLittleEndianIntegers)
{
    // Seven bytes: two for the first integer, four for the second, and one left over. The low byte
    // comes first, so 34 12 is read as 0x1234.
    std::istringstream in(std::string("\x34\x12\x78\x56\x34\x12\x01", 7));
    uint16_t a = 0;
    uint32_t b = 0;
    EXPECT_TRUE(WavLoader::readUInt16(in, &a));
    EXPECT_TRUE(WavLoader::readUInt32(in, &b));
    EXPECT_EQ(a, 0x1234);
    EXPECT_EQ(b, 0x12345678u);
    EXPECT_FALSE(WavLoader::readUInt16(in, &a)); // one byte left
}

TEST(SplitChannels, SplitsInterleavedSamples)
{
    // 16-bit stereo: 8 bytes, 2 frames -> two blocks of 4 bytes.
    const char stereo16[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    char left[4] = {}, right[4] = {};
    char* out16[2] = {left, right};
    // The second argument is the input's size in bytes, not in frames, so each destination needs 8
    // / 2 = 4 bytes. The two bytes of a sample stay together: left gets 1 2 from the first frame
    // and 5 6 from the second.
    zkaudio::splitChannels16(2, 8, stereo16, out16);
    EXPECT_EQ(std::string(left, 4), std::string("\x01\x02\x05\x06", 4));
    EXPECT_EQ(std::string(right, 4), std::string("\x03\x04\x07\x08", 4));

    // 8-bit, three channels.
    const char three[6] = {1, 2, 3, 4, 5, 6};
    char a[2] = {}, b[2] = {}, c[2] = {};
    char* out8[3] = {a, b, c};
    // With one byte per sample, 6 bytes over three channels give 2 bytes each, taken from every
    // third position.
    zkaudio::splitChannels8(3, 6, three, out8);
    EXPECT_EQ(std::string(a, 2), std::string("\x01\x04", 2));
    EXPECT_EQ(std::string(b, 2), std::string("\x02\x05", 2));
    EXPECT_EQ(std::string(c, 2), std::string("\x03\x06", 2));
}

TEST(SplitChannels, IgnoresImpossibleRequests)
{
    const char data[4] = {1, 2, 3, 4};
    // Filled with a value that the input doesn't contain, so a single byte written by the calls
    // below would show.
    char block[4] = {9, 9, 9, 9};
    char* out[1] = {block};
    // With no channels there is no size per channel to work out (4 / 0), so the call has to return
    // before dividing.
    zkaudio::splitChannels8(0, 4, data, out);
    zkaudio::splitChannels16(0, 4, data, out);
    // Here out holds one pointer and data 4 bytes, far less than the arguments claim. The call
    // must therefore give up on the channel count alone, before it touches either array.
    zkaudio::splitChannels8(10, 40, data, out); // more channels than destinations allowed
    EXPECT_EQ(std::string(block, 4), std::string("\x09\x09\x09\x09", 4));
}

} // namespace
