// The image loader (JPEG, PNG, GIF, and through gdk-pixbuf BMP, TIFF, TGA, PNM):
// formats, pixels and messages.
#include "objectpath/textures/JPEGLoader.h"

#include "foundation/ConfigFile.h"
#include "tests/objectpath/textures/TextureFixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Device = zkdeviceinterface::Device;
using texfix::Bytes;

// The length of the pixel list sets the bytes per pixel, and rows follow each other without
// padding. solid(2, 2, {0x12, 0x34}) gives 8 bytes: four two-byte pixels.
Bytes solid(int width, int height, std::initializer_list<std::uint8_t> pixel)
{
    Bytes out;
    for (int i = 0; i < width * height; ++i)
        out.insert(out.end(), pixel);
    return out;
}

// Distinct lossless colours: pixel i is (10 i, 255 - 7 i, 3 i).
Bytes ramp(int width, int height)
{
    Bytes out;
    // No two pixels of a 6 x 4 ramp share a colour, so a flipped or shifted image shows up. Its
    // last pixel, 23, is (230, 94, 69); from pixel 26 on the casts would wrap, as 260 becomes 4.
    for (int i = 0; i < width * height; ++i)
        out.insert(out.end(), {std::uint8_t(10 * i), std::uint8_t(255 - 7 * i), std::uint8_t(3 * i)});
    return out;
}

// The file without its Adobe marker segment (APP14), so that its CMYK
// inks read as stored, not inverted.
void dropAdobeMarker(const std::string& path)
{
    Bytes bytes = texfix::readBytes(path);
    // Starts behind the two-byte start-of-image marker and hops from segment to segment. The
    // big-endian length counts its own two bytes but not the marker, hence the extra 2: a length
    // of 00 0e moves i by 16. The bound keeps both length bytes inside the file.
    for (std::size_t i = 2; i + 4 < bytes.size(); i += 2 + (std::size_t(bytes[i + 2]) << 8 | bytes[i + 3])) {
        // After a start-of-scan marker (0xda) comes compressed data, which has no segment lengths
        // to follow, so the walk ends there and the file keeps its content.
        if (bytes[i] != 0xff || bytes[i + 1] == 0xda)
            break;
        if (bytes[i + 1] == 0xee) {
            // One past the segment's last byte. The loop must end after the erase, because the
            // bytes at i then belong to the next segment and the step would be computed from the
            // wrong length.
            const std::size_t end = i + 2 + (std::size_t(bytes[i + 2]) << 8 | bytes[i + 3]);
            bytes.erase(bytes.begin() + std::ptrdiff_t(i), bytes.begin() + std::ptrdiff_t(end));
            break;
        }
    }
    texfix::writeBytes(path, bytes);
}

// Gives each test a folder and a known value of "16bit_textures". The configuration object is
// shared by the tests of the process, so the setting is put back on both sides of a test.
class ImageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = texfix::tempFolder("images");
        // A fatal failure here makes GoogleTest skip the test body, so no image is written to a
        // path with an empty folder.
        ASSERT_FALSE(folder.empty());
        ConfigFile::standardConfig()->setBool("16bit_textures", false);
    }
    // Runs even when an ASSERT has ended the body early, so a test that turned the setting on
    // cannot change the formats the next one sees.
    void TearDown() override { ConfigFile::standardConfig()->setBool("16bit_textures", false); }
    std::string folder;
};

// One row of the table: how to make a file, and what the loader must make of it. The pixel index
// counts along the rows from the top, so pixel 13 of a 6 x 4 image is x = 1, y = 2.
struct FormatCase {
    const char* name;
    std::function<void(const std::string& path)> write;
    int format;
    int width, height;
    // Of the decoded level, not of the file: rgb.png stores 3 bytes a pixel and its level has 4.
    int bytesPerPixel;
    // one sample: pixel index and its expected bytes (tolerance for JPEG)
    int pixel;
    // May be shorter than a pixel. baseline.jpg lists three of its four bytes, which leaves the
    // fourth unchecked.
    std::vector<int> expected;
    // Largest difference allowed per byte, 0 where the path is lossless. ramp.pgm needs 1 for
    // rounding: its pixel 13 works out at 0.299 * 130 + 0.587 * 164 + 0.114 * 39 = 139.6.
    int tolerance;
};

TEST_F(ImageLoaderTest, FormatsAndPixelsByFileKind)
{
    // Entry i is (i, 255 - i, 9), so red names the index and a swap of channels changes the
    // result.
    const std::vector<GifColorType> greys = [] {
        std::vector<GifColorType> c(256);
        for (int i = 0; i < 256; ++i)
            c[std::size_t(i)] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), 9};
        return c;
    }();
    const std::vector<FormatCase> cases = {
        {"baseline.jpg",
         [](auto& p) {
             // A flat colour has no edges for JPEG to blur, so what is left is rounding, which the
             // tolerance of 6 covers.
             texfix::writeJpeg(p, 16, 8, 3, solid(16, 8, {200, 40, 10}));
         },
         Device::TF_RGBX8,
         16,
         8,
         4,
         5,
         {200, 40, 10},
         6},
        {"grey.jpg",
         [](auto& p) { texfix::writeJpeg(p, 8, 8, 1, solid(8, 8, {77})); },
         Device::TF_L8,
         8,
         8,
         1,
         3,
         {77},
         3},
        {"rgba.png",
         [](auto& p) {
             // The colours must come back as stored, not multiplied by the alpha of 40.
             texfix::writePng(p, 4, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, solid(4, 3, {10, 20, 30, 40}));
         },
         Device::TF_RGBA8,
         4,
         3,
         4,
         7,
         {10, 20, 30, 40},
         0},
        {"rgb.png",
         [](auto& p) {
             // The file has no alpha, so the fourth byte is filler and must be 255.
             texfix::writePng(p, 4, 3, PNG_COLOR_TYPE_RGB, 8, solid(4, 3, {1, 2, 3}));
         },
         Device::TF_RGBX8,
         4,
         3,
         4,
         2,
         {1, 2, 3, 255},
         0},
        {"grey.png",
         [](auto& p) { texfix::writePng(p, 5, 2, PNG_COLOR_TYPE_GRAY, 8, solid(5, 2, {99})); },
         Device::TF_L8,
         5,
         2,
         1,
         9,
         {99},
         0},
        {"greyalpha.png",
         [](auto& p) {
             texfix::writePng(p, 3, 3, PNG_COLOR_TYPE_GRAY_ALPHA, 8, solid(3, 3, {50, 60}));
         },
         Device::TF_LA8,
         3,
         3,
         2,
         4,
         {50, 60},
         0},
        {"grey16.png",
         [](auto& p) {
             // PNG stores 16-bit samples high byte first, so each pixel is 0x1234. The level keeps
             // the high byte, 0x12, and drops the low one.
             texfix::writePng(p, 2, 2, PNG_COLOR_TYPE_GRAY, 16, solid(2, 2, {0x12, 0x34}));
         },
         Device::TF_L8,
         2,
         2,
         1,
         3,
         {0x12},
         0},
        {"palette.png",
         [](auto& p) {
             // Pixel 1 has index 1 and so the second colour. A palette image becomes RGBA8 even
             // without transparency, unlike rgb.png, with alpha 255.
             texfix::writePng(p, 2, 2, PNG_COLOR_TYPE_PALETTE, 8, Bytes{0, 1, 1, 0}, {{5, 6, 7}, {8, 9, 10}});
         },
         Device::TF_RGBA8,
         2,
         2,
         4,
         1,
         {8, 9, 10, 255},
         0},
        {"palette-trns.png",
         [](auto& p) {
             // The last list gives alpha per palette entry: entry 0 is fully transparent, entry 1
             // opaque. Pixel 0 uses entry 0 and keeps its colour, (5, 6, 7), with alpha 0.
             texfix::writePng(p, 2, 2, PNG_COLOR_TYPE_PALETTE, 8, Bytes{0, 1, 1, 0}, {{5, 6, 7}, {8, 9, 10}},
                              Bytes{0, 255});
         },
         Device::TF_RGBA8,
         2,
         2,
         4,
         0,
         {5, 6, 7, 0},
         0},
        {"full.gif",
         [&](auto& p) {
             // One pixel for every palette index, so pixel 200 must show entry 200: (200, 55, 9).
             Bytes idx(16 * 16);
             for (size_t i = 0; i < idx.size(); ++i)
                 idx[i] = std::uint8_t(i);
             // With -1 no index is transparent and alpha is 255. transparent.gif passes 3 and
             // fills the image with index 3; there the colour is cleared along with the alpha,
             // giving four zero bytes.
             texfix::writeGif(p, 16, 16, greys, idx, -1);
         },
         Device::TF_RGBA8,
         16,
         16,
         4,
         200,
         {200, 55, 9, 255},
         0},
        {"transparent.gif",
         [&](auto& p) { texfix::writeGif(p, 4, 4, greys, Bytes(16, 3), 3); },
         Device::TF_RGBA8,
         4,
         4,
         4,
         5,
         {0, 0, 0, 0},
         0},
        {"name with spaces.png",
         [](auto& p) { texfix::writePng(p, 1, 1, PNG_COLOR_TYPE_GRAY, 8, Bytes{42}); },
         Device::TF_L8,
         1,
         1,
         1,
         0,
         {42},
         0},
        // Adobe CMYK (inverted inks): r = c k / 255...
        {"cmyk.jpg",
         [](auto& p) {
             // Worked through: 200 * 128 / 255 = 100, 100 * 128 / 255 = 50 and 50 * 128 / 255 =
             // 25.
             texfix::writeJpeg(p, 16, 8, 4, solid(16, 8, {200, 100, 50, 128}));
         },
         Device::TF_RGBX8,
         16,
         8,
         4,
         9,
         {100, 50, 25, 255},
         4},
        {"ycck.jpg",
         [](auto& p) {
             // YCCK holds the first three inks as luma and chroma. The same inks must give the
             // same colour as cmyk.jpg, with a little more tolerance for the additional
             // conversion.
             texfix::writeJpeg(p, 16, 8, 4, solid(16, 8, {200, 100, 50, 128}), 95, false, true);
         },
         Device::TF_RGBX8,
         16,
         8,
         4,
         9,
         {100, 50, 25, 255},
         6},
        // ... and plain CMYK: r = (255 - c) (255 - k) / 255.
        {"plain-cmyk.jpg",
         [](auto& p) {
             // The same inks as cmyk.jpg, but read as stored: 55 * 127 / 255 = 27, 155 * 127 / 255
             // = 77 and 205 * 127 / 255 = 102. The marker is cut from the finished file, so the
             // write comes first.
             texfix::writeJpeg(p, 16, 8, 4, solid(16, 8, {200, 100, 50, 128}));
             dropAdobeMarker(p);
         },
         Device::TF_RGBX8,
         16,
         8,
         4,
         9,
         {27, 77, 102, 255},
         4},
        // Formats read through gdk-pixbuf, written by netpbm's converters.
        {"ramp.bmp",
         [](auto& p) { ASSERT_TRUE(texfix::writeWithNetpbm(p, "ppmtobmp", 6, 4, ramp(6, 4))); },
         Device::TF_RGBX8,
         6,
         4,
         4,
         13,
         {130, 164, 39, 255},
         0},
        {"ramp.tiff",
         [](auto& p) { ASSERT_TRUE(texfix::writeWithNetpbm(p, "pnmtotiff", 6, 4, ramp(6, 4))); },
         Device::TF_RGBX8,
         6,
         4,
         4,
         13,
         {130, 164, 39, 255},
         0},
        {"lzw.tif",
         [](auto& p) { ASSERT_TRUE(texfix::writeWithNetpbm(p, "pnmtotiff -lzw", 6, 4, ramp(6, 4))); },
         Device::TF_RGBX8,
         6,
         4,
         4,
         23,
         {230, 94, 69, 255},
         0},
        {"ramp.tga",
         [](auto& p) { ASSERT_TRUE(texfix::writeWithNetpbm(p, "pamtotga", 6, 4, ramp(6, 4))); },
         Device::TF_RGBX8,
         6,
         4,
         4,
         5,
         {50, 220, 15, 255},
         0},
        {"ramp.ppm",
         [](auto& p) { ASSERT_TRUE(texfix::writeWithNetpbm(p, "cat", 6, 4, ramp(6, 4))); },
         Device::TF_RGBX8,
         6,
         4,
         4,
         13,
         {130, 164, 39, 255},
         0},
        // Grey (0.299 r + 0.587 g + 0.114 b) comes back as RGB.
        {"ramp.pgm",
         [](auto& p) { ASSERT_TRUE(texfix::writeWithNetpbm(p, "ppmtopgm", 6, 4, ramp(6, 4))); },
         Device::TF_RGBX8,
         6,
         4,
         4,
         13,
         {140, 140, 140, 255},
         1},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        // An ASSERT inside a writer returns from that lambda only; the loop still goes on to the
        // loader.
        c.write(path);
        CJPEGLoader loader(path);
        ASSERT_TRUE(loader.ok());
        // Fatal, because the next line reads the first level. One level also means that no smaller
        // mip levels are made.
        ASSERT_EQ(loader.levels().size(), 1u);
        const auto& level = *loader.levels()[0];
        EXPECT_EQ(loader.format(), c.format);
        EXPECT_EQ(level.width, c.width);
        EXPECT_EQ(level.height, c.height);
        // The frame equals the image even for sizes such as 5 x 2, so nothing is padded or scaled
        // to a power of two.
        EXPECT_EQ(level.frameWidth, c.width);
        EXPECT_EQ(level.frameHeight, c.height);
        // Proves that rows are tightly packed, and keeps the reads below in range: pixel 13 of
        // ramp.bmp lies at bytes 52 to 55 of 96.
        ASSERT_EQ(level.data.size(), std::size_t(c.width * c.height * c.bytesPerPixel));
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(level.data[std::size_t(c.pixel * c.bytesPerPixel) + i], c.expected[i], c.tolerance)
                << "byte " << i;
    }
}

// Decodes one JPEG with the setting off and then on, and uses the first result as the reference
// for the second. What JPEG loses is the same in both, so the comparison can be exact.
TEST_F(ImageLoaderTest, SixteenBitSettingPacksOpaqueImagesAs565)
{
    const std::string path = folder + "/a.jpg";
    texfix::writeJpeg(path, 8, 4, 3, solid(8, 4, {200, 100, 50}));
    CJPEGLoader wide(path);
    ASSERT_TRUE(wide.ok());
    // A reference into the first loader, which must therefore live until the loop below is done.
    const auto& rgbx = wide.levels()[0]->data;

    // Turned on only after the reference is decoded, since the loop reads that one at 4 bytes a
    // pixel.
    ConfigFile::standardConfig()->setBool("16bit_textures", true);
    CJPEGLoader packed(path);
    ASSERT_TRUE(packed.ok());
    EXPECT_EQ(packed.format(), Device::TF_RGB565);
    const auto& data = packed.levels()[0]->data;
    ASSERT_EQ(data.size(), 8u * 4u * 2u);
    for (int i = 0; i < 32; ++i) {
        std::uint16_t value;
        // Copied rather than read through a cast pointer, which would break the aliasing rules.
        // The value is taken in the machine's own byte order.
        std::memcpy(&value, data.data() + 2 * i, 2);
        const std::uint8_t* p = rgbx.data() + 4 * i;
        // The low bits are cut off, not rounded. An exact (200, 100, 50) gives 25 << 11 | 25 << 5
        // | 6 = 0xcb26.
        EXPECT_EQ(value, (p[0] >> 3) << 11 | (p[1] >> 2) << 5 | (p[2] >> 3));
    }

    // Not for images with alpha, and not when the texture wants sRGB.
    const std::string png = folder + "/a.png";
    texfix::writePng(png, 2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, solid(2, 2, {1, 2, 3, 4}));
    // The setting is still on here; 565 has no room for alpha, so the format must stay RGBA8.
    EXPECT_EQ(CJPEGLoader(png).format(), Device::TF_RGBA8);
    // The same file that packed to 565 above; only the second argument differs.
    EXPECT_EQ(CJPEGLoader(path, false).format(), Device::TF_RGBX8);
}

// One bad file and the complete text the loader must print for it, apart from the newline at the
// end.
struct FailureCase {
    const char* name;
    std::function<void(const std::string& path)> write; // null: the file does not exist
    std::string message;                                // with "%s" for the file argument
};

TEST_F(ImageLoaderTest, FailuresReportAndGiveNoUsableLevel)
{
    // Writes a whole file, then keeps its first two thirds. The header survives, so the size can
    // be read and the failure comes from the pixel data.
    const auto truncated = [](const std::string& path, std::function<void(const std::string&)> write) {
        write(path);
        Bytes bytes = texfix::readBytes(path);
        bytes.resize(bytes.size() * 2 / 3);
        texfix::writeBytes(path, bytes);
    };
    const std::vector<FailureCase> cases = {
        {"missing.png", nullptr, "Texture Error: File load error(%s)"},
        {"empty.jpg", [](auto& p) { texfix::writeBytes(p, {}); }, "Texture Error: File load error(%s)"},
        {"text.png",
         [](auto& p) {
             // Five bytes without an image signature. Unlike the empty file, which is a load
             // error, this one loads and is reported with a size of 0x0.
             texfix::writeBytes(p, {'h', 'e', 'l', 'l', 'o'});
         },
         "Texture Error: Invalid dimensions(0x0, %s)"},
        {"cut.jpg",
         [&](auto& p) {
             // Varied bytes make the compressed data long enough for the cut to fall inside it; a
             // flat picture would leave little more than headers.
             Bytes noise(64 * 64 * 3);
             for (size_t i = 0; i < noise.size(); ++i)
                 noise[i] = std::uint8_t(i * 37 % 251);
             truncated(p, [&](auto& q) { texfix::writeJpeg(q, 64, 64, 3, noise); });
         },
         "Texture Error: Unable to get copy of image data. filename: %s"},
        {"cut.png",
         [&](auto& p) {
             Bytes noise(64 * 64 * 4);
             for (size_t i = 0; i < noise.size(); ++i)
                 noise[i] = std::uint8_t(i * 37 % 251);
             truncated(p, [&](auto& q) { texfix::writePng(q, 64, 64, PNG_COLOR_TYPE_RGB_ALPHA, 8, noise); });
         },
         "Texture Error: Unable to get copy of image data. filename: %s"},
        {"huge.jpg",
         [](auto& p) {
             // A real header claiming 60000 x 60000 pixels and almost no data.
             texfix::writeJpeg(p, 8, 8, 3, solid(8, 8, {1, 2, 3}));
             Bytes bytes = texfix::readBytes(p);
             // Looks for the baseline frame header: marker, two length bytes, one precision byte,
             // then height and width, each high byte first. The bound keeps i + 8 inside the file.
             for (size_t i = 0; i + 8 < bytes.size(); ++i)
                 if (bytes[i] == 0xff && bytes[i + 1] == 0xc0) { // SOF0: height, width at +5
                     // 0xea60 is 60000. At 4 bytes a pixel the claim comes to 14.4 GB, so the
                     // loader must give up at the buffer and not at the missing data.
                     bytes[i + 5] = 0xea;
                     bytes[i + 6] = 0x60;
                     bytes[i + 7] = 0xea;
                     bytes[i + 8] = 0x60;
                     break;
                 }
             texfix::writeBytes(p, bytes);
         },
         "Texture Error: Could not allocate buffer"},
        {"many-scans.jpg",
         [](auto& p) {
             // A progressive file whose last scan is repeated: every scan is
             // a pass over the whole image, so thousands of them would keep
             // a loader busy for minutes on a large picture.
             texfix::writeJpeg(p, 64, 64, 3, solid(64, 64, {90, 20, 200}), 90, true);
             Bytes bytes = texfix::readBytes(p);
             // Ends as the position of the last start-of-scan marker, as each match replaces the
             // one before. Inside compressed data 0xff is followed by 0x00 or a restart marker, so
             // pixels cannot look like one.
             size_t lastScan = 0;
             for (size_t i = 0; i + 1 < bytes.size(); ++i)
                 if (bytes[i] == 0xff && bytes[i + 1] == 0xda)
                     lastScan = i;
             const Bytes scan(bytes.begin() + std::ptrdiff_t(lastScan), bytes.end() - 2); // up to EOI
             // The end-of-image marker is left off here and put back after the copies; otherwise a
             // decoder would stop before reaching them.
             Bytes out(bytes.begin(), bytes.end() - 2);
             for (int i = 0; i < 1200; ++i)
                 out.insert(out.end(), scan.begin(), scan.end());
             out.insert(out.end(), {0xff, 0xd9});
             texfix::writeBytes(p, out);
         },
         "Texture Error: Unable to get copy of image data. filename: %s"},
        {"cmyk-lookalike.bmp",
         [](auto& p) {
             // Starts with the two letters of a bitmap but ends before any size field, so the size
             // is reported as 0x0.
             texfix::writeBytes(p, {'B', 'M', 0, 0});
         },
         "Texture Error: Invalid dimensions(0x0, %s)"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        // Calling an empty std::function would throw, so missing.png skips the write and its path
        // stays unused.
        if (c.write)
            c.write(path);
        ::testing::internal::CaptureStderr();
        CJPEGLoader loader(path);
        // Fetched before the first assertion: an ASSERT that returned earlier would leave stderr
        // captured for the tests that follow.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(loader.ok());
        ASSERT_EQ(loader.levels().size(), 1u); // a level in every case, without pixels
        EXPECT_TRUE(loader.levels()[0]->data.empty());
        std::string expected = c.message;
        const size_t at = expected.find("%s");
        if (at != std::string::npos)
            expected.replace(at, 2, "file://" + path);
        // Compares the whole output, so a second message or a decoder's own warning fails the case
        // too.
        EXPECT_EQ(err, expected + "\n");
    }
}

// An ordinary camera photo (24 megapixels) decodes whole; only a buffer
// beyond 2 GiB is refused.
TEST_F(ImageLoaderTest, CameraSizedJpegDecodes)
{
    // Decoded at 4 bytes a pixel this is 96,000,000 bytes, well below the 2 GiB limit.
    constexpr int kWidth = 6000, kHeight = 4000;
    Bytes rgb(std::size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = rgb.data() + (std::size_t(y) * kWidth + x) * 3;
            // Red grows with x and green with y, both from 0 to 254, so a sample tells where it
            // came from. Such smooth slopes survive JPEG within the tolerance of 4.
            p[0] = std::uint8_t(x * 255 / kWidth), p[1] = std::uint8_t(y * 255 / kHeight), p[2] = 60;
        }
    const std::string path = folder + "/camera.jpg";
    texfix::writeJpeg(path, kWidth, kHeight, 3, rgb, 85);
    CJPEGLoader loader(path);
    ASSERT_TRUE(loader.ok());
    const auto& level = *loader.levels()[0];
    EXPECT_EQ(loader.format(), Device::TF_RGBX8);
    ASSERT_EQ(level.width, kWidth);
    ASSERT_EQ(level.height, kHeight);
    ASSERT_EQ(level.data.size(), std::size_t(kWidth) * kHeight * 4);
    // Near the first corner, in the centre and near the last corner, with red and green at 0, 127
    // and 254. The last point shows that the decode reached the final rows.
    for (const auto& [x, y] : {std::pair{5, 5}, {3000, 2000}, {5990, 3990}}) {
        const std::uint8_t* p = level.data.data() + (std::size_t(y) * kWidth + x) * 4;
        EXPECT_NEAR(p[0], x * 255 / kWidth, 4) << x << "," << y;
        EXPECT_NEAR(p[1], y * 255 / kHeight, 4) << x << "," << y;
        EXPECT_NEAR(p[2], 60, 4) << x << "," << y;
    }

    // Cut in the middle, the decode stops there (its pages faulted in
    // ahead by a helper while it ran) and reports.
    Bytes bytes = texfix::readBytes(path);
    bytes.resize(bytes.size() / 2);
    // Replaces the good file at the same path. The first loader has its pixels already, and the
    // second reads the shortened file.
    texfix::writeBytes(path, bytes);
    ::testing::internal::CaptureStderr();
    CJPEGLoader cut(path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(cut.ok());
    EXPECT_EQ(err, "Texture Error: Unable to get copy of image data. filename: file://" + path + "\n");
}

} // namespace
