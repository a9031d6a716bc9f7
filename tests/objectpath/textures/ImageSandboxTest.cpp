// Strangers' images and the decoder program: which files reach a decoder
// at all (signatures), hostile files refused, and a decoder process that
// crashes, loops, allocates without bound, hangs or answers nonsense
// costing one texture, never the client.
#include "objectpath/textures/DecoderChild.h"
#include "objectpath/textures/DecoderLimits.h"
#include "objectpath/textures/ImageDecoderLinux.h"
#include "objectpath/textures/ImageMagic.h"
#include "objectpath/textures/JPEGLoader.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "tests/objectpath/textures/TextureFixtures.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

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
        // Nothing of a failed decode is taken over, not even its size.
        EXPECT_TRUE(image.pixels.empty());
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.height, 0);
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
    // Until the size is known, the base; never past the most (its hard
    // limit a second later).
    const std::string hard = std::to_string(limits::kMaxProcessorSeconds + 1) + " ";
    const std::string cpu = "cpu=" + std::to_string(limits::kBaseProcessorSeconds) + "/" + hard;
    EXPECT_EQ(report.rfind(cpu, 0), 0u) << report;
    EXPECT_NE(report.find(" core=0 "), std::string::npos) << report;
    // An image at the size cap gets the most.
    const std::string forCap = decodeInChild(misbehaving(), "limits-for-cap", ok);
    const std::string cpuForCap = "cpu=" + std::to_string(limits::kMaxProcessorSeconds) + "/" + hard;
    EXPECT_EQ(forCap.rfind(cpuForCap, 0), 0u) << forCap;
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
    EXPECT_EQ(limits::kBaseProcessorSeconds, 2u);
}

TEST(ImageSandboxTest, ProcessorTimeGrowsWithTheWork)
{
    namespace limits = zk::imagedecoder::decoderlimits;
    constexpr std::uint64_t kMiB = 1 << 20;
    const struct {
        std::uint64_t bytes;
        unsigned seconds;
    } cases[] = {
        {0, 2}, {1, 3}, {2 * kMiB, 3}, {2 * kMiB + 1, 4}, {8 * kMiB, 6}, {limits::kMaxImageBytes, 18}, {1ull << 40, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(limits::processorSecondsFor(c.bytes), c.seconds);
    }
    EXPECT_EQ(limits::kMaxProcessorSeconds, 18u);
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
        {"chatter", standard, "unknown mode\n\x1b[31m"}, // as said: the log escapes it
        {"refused-with-size", standard, "refused"},
        // Each leaves a process behind that holds the reply pipe: the
        // reply is there once the decoder has ended, and the clock does
        // not run out.
        {"grandchild", standard, "grandchild="},
        {"escaped-grandchild", standard, "escaped="},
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

// A file the decoder program refuses, named as a world may name it: its
// error text, which names the file, reaches the log (and so the terminal)
// with every control escaped, on one line, and a backslash doubled.
TEST(ImageSandboxTest, TheDecodersErrorReachesTheLogEscaped)
{
    // A bitmap of 7 bits a pixel: the decoder program's loader refuses it.
    constexpr std::size_t kBitsPerPixelAt = 28;
    Bytes refused = texfix::makeBmp(2, 1, 24, {Bytes(6, 10)}, {});
    refused[kBitsPerPixelAt] = 7;
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"\x1b[2J\x1b]0;owned\x07wall.bmp", "\\x1b[2J\\x1b]0;owned\\x07wall.bmp"},
        {"a\nTexture Error: none.bmp", "a\\nTexture Error: none.bmp"},
        {"\u009b31mred\u2028\u202Epmb.bmp", "\\u009b31mred\\u2028\\u202epmb.bmp"},
        // Escapes typed out in the name stay apart from the log's own.
        {"\\x1b[31m\\u202e\\.bmp", "\\\\x1b[31m\\\\u202e\\\\.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(zk::log::escaped(c.name));
        const std::string file = std::string("file://") + c.name;
        ::testing::internal::CaptureStderr();
        CJPEGLoader loader(refused.data(), refused.size(), file, false);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(loader.ok());
        EXPECT_EQ(said, std::string("Texture Error: Invalid dimensions(0x0, file://") + c.shown + ")\n");
    }
}

// Waits until the process has ended (or is gone), however long that takes.
void waitForEnd(pid_t pid)
{
    const int handle = int(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) {
        EXPECT_EQ(errno, ESRCH);
        return;
    }
    pollfd ended{handle, POLLIN, 0};
    while (::poll(&ended, 1, -1) != 1) {
    }
    ::close(handle);
}

pid_t pidAfter(const std::string& text, const std::string& label)
{
    EXPECT_EQ(text.rfind(label, 0), 0u) << text;
    return text.rfind(label, 0) == 0 ? pid_t(std::stol(text.substr(label.size()))) : 0;
}

TEST(ImageSandboxTest, WhatTheDecoderStartsEndsWithIt)
{
    using namespace std::chrono_literals;
    bool ok = true;
    // In its process group: killed with it. (Were it not, this would wait
    // for good.)
    const pid_t inGroup = pidAfter(decodeInChild(misbehaving(10min), "grandchild", ok), "grandchild=");
    ASSERT_GT(inGroup, 0);
    waitForEnd(inGroup);
    // Moved to a session of its own: not waited for; it ends here once
    // the reply pipe has no reader.
    const pid_t escaped = pidAfter(decodeInChild(misbehaving(10min), "escaped-grandchild", ok), "escaped=");
    ASSERT_GT(escaped, 0);
    waitForEnd(escaped);
}

// Bytes that neither repeat nor compress, the same every run.
Bytes noise(std::size_t count)
{
    Bytes out(count);
    std::uint32_t state = 0x9e3779b9u;
    for (std::uint8_t& byte : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = std::uint8_t(state >> 24);
    }
    return out;
}

// A plain (ASCII) PBM or PGM of noise: one digit a pixel, or a value
// below 100 and a space.
Bytes plainPnm(int width, int height, bool grey)
{
    const Bytes values = noise(std::size_t(width) * std::size_t(height));
    const std::string header = std::string(grey ? "P2\n" : "P1\n") + std::to_string(width) + " " +
                               std::to_string(height) + (grey ? "\n255\n" : "\n");
    Bytes out(header.size() + values.size() * (grey ? 3 : 1) + std::size_t(height));
    std::uint8_t* at = std::copy(header.begin(), header.end(), out.data());
    const std::uint8_t* value = values.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, ++value) {
            const unsigned digits = grey ? *value % 100u : *value & 1u;
            if (digits >= 10)
                *at++ = std::uint8_t('0' + digits / 10);
            *at++ = std::uint8_t('0' + digits % 10);
            if (grey)
                *at++ = ' ';
        }
        *at++ = '\n';
    }
    out.resize(std::size_t(at - out.data()));
    return out;
}

// A raw PPM of the pixels (RGB, tightly packed).
Bytes rawPpm(int width, int height, const Bytes& rgb)
{
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), rgb.begin(), rgb.end());
    return out;
}

// A true-colour TGA of the pixels (RGB, tightly packed, top row first),
// plain or run-length encoded; noise has no runs, so its packets are all
// literal, each as long as the format allows.
Bytes tga(int width, int height, const Bytes& rgb, bool runLength)
{
    constexpr std::uint8_t kTopFirst = 0x20;
    constexpr std::size_t kMaxPacket = 128;
    Bytes out = {0, 0, std::uint8_t(runLength ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    texfix::put16(out, std::uint16_t(width));
    texfix::put16(out, std::uint16_t(height));
    out.insert(out.end(), {24, kTopFirst});
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    const std::size_t packets = runLength ? (pixels + kMaxPacket - 1) / kMaxPacket : 0;
    const std::size_t headerBytes = out.size();
    out.resize(headerBytes + packets + 3 * pixels);
    std::uint8_t* to = out.data() + headerBytes;
    for (std::size_t at = 0; at < pixels;) {
        const std::size_t count = runLength ? std::min(kMaxPacket, pixels - at) : pixels;
        if (runLength)
            *to++ = std::uint8_t(count - 1);
        for (const std::uint8_t* from = rgb.data() + 3 * at; from < rgb.data() + 3 * (at + count); from += 3) {
            *to++ = from[2]; // stored blue first
            *to++ = from[1];
            *to++ = from[0];
        }
        at += count;
    }
    return out;
}

struct CapCase {
    const char* name;
    std::function<Bytes()> make;
};

// Textures at the size cap, of the kinds the decoder program reads, in the
// encodings that cost it most: each decodes, however busy the machine (run
// this beside a full load to see it). Noise makes run-length encodings
// their longest.
TEST(ImageSandboxTest, TexturesAtTheSizeCapDecode)
{
    constexpr int kWidth = 4096;
    constexpr int kHeight = 2048;
    static_assert(std::uint64_t(kWidth) * kHeight * 4 == zk::imagedecoder::decoderlimits::kMaxImageBytes);
    const Bytes rgb = noise(std::size_t(kWidth) * kHeight * 3);
    const std::string folder = texfix::tempFolder("sandbox-cap");
    const auto netpbm = [&](const std::string& tool) {
        const std::string path = folder + "/netpbm";
        EXPECT_TRUE(texfix::writeWithNetpbm(path, tool, kWidth, kHeight, rgb)) << tool;
        Bytes bytes = texfix::readBytes(path);
        std::remove((path + ".ppm").c_str());
        std::remove(path.c_str());
        return bytes;
    };
    const std::vector<CapCase> cases = {
        {"cap.bmp",
         [&] {
             std::vector<Bytes> rows;
             for (int y = 0; y < kHeight; ++y)
                 rows.emplace_back(rgb.begin() + std::ptrdiff_t(y) * kWidth * 3,
                                   rgb.begin() + std::ptrdiff_t(y + 1) * kWidth * 3);
             return texfix::makeBmp(kWidth, kHeight, 24, rows, {});
         }},
        {"cap.tiff", [&] { return netpbm("pnmtotiff"); }},
        {"cap-packbits.tiff", [&] { return netpbm("pnmtotiff -packbits"); }},
        {"cap.tga", [&] { return tga(kWidth, kHeight, rgb, false); }},
        {"cap-rle.tga", [&] { return tga(kWidth, kHeight, rgb, true); }},
        {"cap.ppm", [&] { return rawPpm(kWidth, kHeight, rgb); }},
        {"cap-plain.pbm", [&] { return plainPnm(kWidth, kHeight, false); }},
        {"cap-plain.pgm", [&] { return plainPnm(kWidth, kHeight, true); }},
    };
    for (const CapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.make();
        ASSERT_LE(bytes.size(), zk::imagedecoder::decoderlimits::kMaxFileBytes);
        const auto start = std::chrono::steady_clock::now();
        ::testing::internal::CaptureStderr();
        CJPEGLoader loader(bytes.data(), bytes.size(), std::string("file://") + c.name, false);
        const std::string err = ::testing::internal::GetCapturedStderr();
        RecordProperty(std::string(c.name) + " us", microsecondsSince(start));
        ASSERT_TRUE(loader.ok()) << err;
        const auto& level = *loader.levels()[0];
        EXPECT_EQ(level.width, kWidth);
        EXPECT_EQ(level.height, kHeight);
    }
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
