// Strangers' images and the decoder program: which files reach a decoder
// at all (signatures), hostile files refused, and a decoder process that
// crashes, loops, allocates without bound, hangs or answers nonsense
// costing one texture, never the client.
#include "objectpath/textures/DecoderChild.h"
#include "objectpath/textures/DecoderLimits.h"
#include "objectpath/textures/ImageDecoderLinux.h"
#include "objectpath/textures/ImageMagic.h"
#include "objectpath/textures/JPEGLoader.h"

#include "foundation/Paths.h"
#include "tests/objectpath/textures/TextureFixtures.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>

namespace {

using texfix::Bytes;
using zk::imagedecoder::ImageKind;

void putBig32(Bytes& b, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A PNG of one grey pixel whose header claims width x height (its CRC
// made right, so that a loader believes it).
Bytes pngClaiming(std::uint32_t width, std::uint32_t height)
{
    const std::string path = texfix::tempFolder("sandbox") + "/claim.png";
    texfix::writePng(path, 1, 1, PNG_COLOR_TYPE_GRAY, 8, Bytes{7});
    Bytes png = texfix::readBytes(path);
    constexpr std::size_t kIhdrData = 16; // signature, length, type
    Bytes size;
    putBig32(size, width);
    putBig32(size, height);
    std::copy(size.begin(), size.end(), png.begin() + kIhdrData);
    const uLong crc = crc32(0, png.data() + kIhdrData - 4, 4 + 13);
    Bytes crcBytes;
    putBig32(crcBytes, std::uint32_t(crc));
    std::copy(crcBytes.begin(), crcBytes.end(), png.begin() + kIhdrData + 13);
    return png;
}

// An Apple icon file holding one PNG entry.
Bytes icnsWith(const Bytes& png)
{
    Bytes b = text("icns");
    putBig32(b, std::uint32_t(8 + 8 + png.size()));
    b.insert(b.end(), {'i', 'c', '1', '0'});
    putBig32(b, std::uint32_t(8 + png.size()));
    b.insert(b.end(), png.begin(), png.end());
    return b;
}

// A QuickTime image: per image, a description atom naming the PNG codec
// and its size, and a data atom holding it.
Bytes qtifWith(const std::vector<std::pair<std::uint32_t, Bytes>>& images)
{
    Bytes b;
    for (const auto& [side, png] : images) {
        constexpr std::uint32_t kDescription = 86;
        putBig32(b, 8 + kDescription);
        b.insert(b.end(), {'i', 'd', 's', 'c'});
        Bytes description(kDescription, 0);
        description[3] = kDescription;
        std::copy_n("png ", 4, description.begin() + 4);
        description[32] = std::uint8_t(side >> 8), description[33] = std::uint8_t(side);
        description[34] = std::uint8_t(side >> 8), description[35] = std::uint8_t(side);
        b.insert(b.end(), description.begin(), description.end());
        putBig32(b, std::uint32_t(8 + png.size()));
        b.insert(b.end(), {'i', 'd', 'a', 't'});
        b.insert(b.end(), png.begin(), png.end());
    }
    return b;
}

// A bitmap whose info header claims 3.2 GiB: a loader reserves that much
// before it reads (let alone announces) a size.
Bytes bmpWithHugeInfoHeader()
{
    Bytes b = {'B', 'M'};
    texfix::put32(b, 64);
    texfix::put32(b, 0);
    texfix::put32(b, 54);
    texfix::put32(b, 0xc8000000u);
    b.resize(64, 0);
    return b;
}

// An icon whose one entry's image lies 1.75 GB into the file.
Bytes icoWithFarImage()
{
    Bytes b = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0};
    texfix::put32(b, 40);
    texfix::put32(b, 0x68000000u);
    b.resize(64, 0);
    return b;
}

// For the record, not a check: how long the client waited.
int microsecondsSince(std::chrono::steady_clock::time_point start)
{
    return int(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

struct MagicCase {
    const char* name;
    Bytes bytes;
    ImageKind kind;
};

TEST(ImageMagicTest, KindsBySignatureAndNothingElse)
{
    Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 0, 24, 0};
    Bytes tgaMapped = {0, 1, 1, 0, 0, 2, 0, 24, 0, 0, 0, 0, 4, 0, 2, 0, 8, 0};
    Bytes tgaNoMap = tgaMapped;
    tgaNoMap[1] = 0;
    Bytes tgaZeroWide = tga;
    tgaZeroWide[12] = 0;
    Bytes tgaOddDepth = tga;
    tgaOddDepth[16] = 17;
    Bytes bmp = texfix::makeBmp(1, 1, 24, {Bytes{1, 2, 3}}, {});
    Bytes bmpCore = bmp;
    bmpCore[14] = 12;
    const std::vector<MagicCase> cases = {
        {"jpeg", {0xff, 0xd8, 0xff, 0xe0}, ImageKind::Jpeg},
        {"jpeg look-alike", {0xff, 0xd8, 0x00, 0xe0, 0, 0}, ImageKind::Unknown},
        {"png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, ImageKind::Png},
        {"gif87a", text("GIF87a"), ImageKind::Gif},
        {"gif89a", text("GIF89a"), ImageKind::Gif},
        {"bmp", bmp, ImageKind::Bmp},
        {"bmp core header", bmpCore, ImageKind::Bmp},
        {"bmp unknown info size", bmpWithHugeInfoHeader(), ImageKind::Unknown},
        {"bmp too short", {'B', 'M', 0, 0}, ImageKind::Unknown},
        {"tiff little-endian", {'I', 'I', 42, 0, 8, 0, 0, 0}, ImageKind::Tiff},
        {"tiff big-endian", {'M', 'M', 0, 42, 0, 0, 0, 8}, ImageKind::Tiff},
        {"bigtiff", {'I', 'I', 43, 0, 8, 0, 0, 0}, ImageKind::Unknown},
        {"pbm plain", text("P1\n1 1\n0\n"), ImageKind::Pnm},
        {"ppm raw", text("P6 1 1 255\n"), ImageKind::Pnm},
        {"pam", text("P7\nWIDTH 1\n"), ImageKind::Unknown},
        {"pnm without space", text("P6x"), ImageKind::Unknown},
        {"tga true colour", tga, ImageKind::Tga},
        {"tga colour-mapped", tgaMapped, ImageKind::Tga},
        {"tga mapped type without map", tgaNoMap, ImageKind::Unknown},
        {"tga zero width", tgaZeroWide, ImageKind::Unknown},
        {"tga odd depth", tgaOddDepth, ImageKind::Unknown},
        {"ico", icoWithFarImage(), ImageKind::Unknown},
        {"icns", icnsWith(pngClaiming(8, 8)), ImageKind::Unknown},
        {"qtif", qtifWith({{8, pngClaiming(8, 8)}}), ImageKind::Unknown},
        {"xpm", text("/* XPM */\nstatic char* x[] = {\"1 1 1 1\"};"), ImageKind::Unknown},
        {"xbm", text("#define x_width 1\n#define x_height 1\n"), ImageKind::Unknown},
        {"ani", text("RIFF\x10\0\0\0ACONanih"), ImageKind::Unknown},
        {"svg", text("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), ImageKind::Unknown},
        {"empty", {}, ImageKind::Unknown},
    };
    for (const MagicCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zk::imagedecoder::recogniseImage(c.bytes.data(), c.bytes.size()), c.kind);
    }
}

struct HostileCase {
    const char* name;
    Bytes bytes;
};

// The files that cost gigabytes and tens of seconds when gdk-pixbuf chose
// their loader: each is refused at once with the message of a file no
// decoder reads.
TEST(ImageSandboxTest, HostileFilesAreRefusedBeforeAnyLoader)
{
    const Bytes big = pngClaiming(20000, 20000);
    const std::vector<HostileCase> cases = {
        {"nested.icns", icnsWith(big)},
        {"nested.qtif", qtifWith({{20000, big}})},
        {"small-then-big.qtif", qtifWith({{8, pngClaiming(8, 8)}, {20000, big}})},
        {"huge-info-header.bmp", bmpWithHugeInfoHeader()},
        {"far-image.ico", icoWithFarImage()},
        {"jpeg-lookalike.jpg", Bytes{0xff, 0xd8, 0x00, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string("file://") + c.name;
        ::testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        CJPEGLoader loader(c.bytes.data(), c.bytes.size(), file, false);
        RecordProperty(std::string(c.name) + " us", microsecondsSince(start));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(loader.ok());
        EXPECT_EQ(err, "Texture Error: Invalid dimensions(0x0, " + file + ")\n");
    }
}

// The program the test runs in place of the decoder: it sets the same
// limits, then misbehaves as its input says.
zk::imagedecoder::DecoderChildOptions
misbehaving(std::chrono::milliseconds wallClock = zk::imagedecoder::decoderlimits::kWallClock)
{
    return {zk::paths::helperProgram("quelora-test-misbehaving-decoder"), wallClock};
}

std::string decodeInChild(const zk::imagedecoder::DecoderChildOptions& options, const std::string& input, bool& ok)
{
    zk::imagedecoder::DecodedImage image;
    std::string error;
    ok = zk::imagedecoder::decodeInChild(options, reinterpret_cast<const std::uint8_t*>(input.data()), input.size(),
                                         "file://x.bmp", image, error);
    if (!ok) {
        EXPECT_TRUE(image.pixels.empty());
    }
    return error;
}

TEST(ImageSandboxTest, DecoderRunsUnderItsLimits)
{
    namespace limits = zk::imagedecoder::decoderlimits;
    ASSERT_FALSE(misbehaving().program.empty());
    bool ok = true;
    const std::string report = decodeInChild(misbehaving(), "limits", ok);
    EXPECT_FALSE(ok);
    const std::string cpu = "cpu=" + std::to_string(limits::kProcessorSeconds) + "/" +
                            std::to_string(limits::kProcessorSeconds + 1) + " ";
    EXPECT_EQ(report.rfind(cpu, 0), 0u) << report;
    EXPECT_NE(report.find(" core=0 "), std::string::npos) << report;
#if defined(QUELORA_ASAN) || defined(QUELORA_TSAN)
    // The sanitizer's shadow memory needs terabytes of address space: its
    // own allocation limits stand in, and ours come last, so they win.
    EXPECT_TRUE(limits::sanitizedBuild());
    // Each sanitizer reads only its own variable; the report names both,
    // ASan's last, since CI sets both in every tree.
#if defined(QUELORA_ASAN)
    const std::string options = report.substr(report.find(" asan=") + 6);
#else
    const std::string options = report.substr(report.find(" tsan=") + 6,
                                              report.find(" asan=") - report.find(" tsan=") - 6);
#endif
    const std::string ours = limits::kSanitizerLimits;
    ASSERT_GE(options.size(), ours.size()) << report;
    EXPECT_EQ(options.substr(options.size() - ours.size()), ours) << report;
#else
    EXPECT_FALSE(limits::sanitizedBuild());
    EXPECT_NE(report.find(" as=" + std::to_string(limits::kAddressSpaceBytes) + " "), std::string::npos) << report;
    EXPECT_EQ(limits::kAddressSpaceBytes, 256ull << 20);
#endif
    EXPECT_EQ(limits::kProcessorSeconds, 2u);
}

struct MisbehaviourCase {
    const char* input;
    std::chrono::milliseconds wallClock;
    std::string error; // the start of the message
};

TEST(ImageSandboxTest, AMisbehavingDecoderCostsOneTexture)
{
    using namespace std::chrono_literals;
    // Each case but "hang" ends by the program's own doing or its limits,
    // however busy the machine: the clock must not end it first.
    const auto standard = 10min;
    const std::vector<MisbehaviourCase> cases = {
        {"crash", standard, "Image decoder "},
        {"spin", standard, "Image decoder stopped by signal " + std::to_string(SIGXCPU) + " (over its limits)"},
        {"allocate", standard, "Image decoder "},
        {"hang", 300ms, "Image decoder ran out of time. filename: file://x.bmp"},
        {"huge-reply", standard, "Image decoder: the image decoder's reply is malformed. filename: file://x.bmp"},
        {"short-reply", standard, "Image decoder: no complete reply. filename: file://x.bmp"},
        {"trailing", standard, "Image decoder: the image decoder's reply is malformed. filename: file://x.bmp"},
        {"chatter", standard, "unknown mode??[31m"},
    };
    for (const MisbehaviourCase& c : cases) {
        SCOPED_TRACE(c.input);
        bool ok = true;
        const auto start = std::chrono::steady_clock::now();
        const std::string error = decodeInChild(misbehaving(c.wallClock), c.input, ok);
        RecordProperty(std::string(c.input) + " us", microsecondsSince(start));
        EXPECT_FALSE(ok);
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    }

    // The client goes on: the next texture decodes.
    const Bytes bmp = texfix::makeBmp(2, 1, 24, {Bytes{10, 20, 30, 40, 50, 60}}, {});
    const auto start = std::chrono::steady_clock::now();
    CJPEGLoader after(bmp.data(), bmp.size(), "file://after.bmp", false);
    RecordProperty("small BMP in the decoder program us", microsecondsSince(start));
    ASSERT_TRUE(after.ok());
    {
        // The same in this process, for the record: what the program costs.
        zk::imagedecoder::DecodedImage image;
        std::string error;
        for (const char* use : {"first", "second"}) {
            const auto here = std::chrono::steady_clock::now();
            EXPECT_TRUE(
                zk::imagedecoder::decodeImageInProcess(bmp.data(), bmp.size(), "file://after.bmp", image, error));
            RecordProperty(std::string("small BMP in this process, ") + use + " use us", microsecondsSince(here));
        }
    }
    const auto& level = *after.levels()[0];
    ASSERT_EQ(level.data.size(), 8u);
    EXPECT_EQ(level.data[0], 30); // BMP stores blue, green, red
    EXPECT_EQ(level.data[4], 60);
}

TEST(ImageSandboxTest, AMissingDecoderIsAnErrorNotACrash)
{
    bool ok = true;
    const std::string error = decodeInChild({"", std::chrono::seconds(1)}, "BM", ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Image decoder program quelora-image-decoder not found. filename: file://x.bmp");

    const std::string absent = decodeInChild({"/nonexistent/decoder", std::chrono::seconds(1)}, "BM", ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(absent.rfind("Image decoder not started (/nonexistent/decoder): ", 0), 0u) << absent;
}

} // namespace
