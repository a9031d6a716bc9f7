// Textures of the Vulkan renderer on lavapipe, read back through a textured
// quad: every format the device announces, uploaded with its given levels
// or with a generated chain, swizzles and sRGB decoding, refused inputs that
// leave nothing behind, release during a frame, defragmentation moves that
// keep the pictures, and uploads from loader threads while frames run.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "render/vulkan/Texture.h"
#include "render/vulkan/TextureFormats.h"
#include "tests/render/vulkan/ProbedRendererTest.h"
#include "tests/render/vulkan/TextureProbe.h"
#include "tests/render/vulkan/VulkanTestSupport.h"

namespace {

using namespace vktest;
using zkdeviceinterface::DeviceCaps;
using zkvulkan::VulkanRenderer;
using Rgba = std::array<uint8_t, 4>;

// --- pure rules ----------------------------------------------------------------------

TEST(TextureFormats, LevelSizesAndMipChains)
{
    // DXT data comes in 4 x 4 blocks, 8 bytes each for DXT1 and 16 for DXT5. A level smaller than
    // a block still takes a whole one.
    EXPECT_EQ(zkvulkan::textureLevelSize(Device::TF_DXT1, 1, 1), 8u);
    EXPECT_EQ(zkvulkan::textureLevelSize(Device::TF_DXT5, 2, 2), 16u);
    // Rows are packed without padding: 3 x 3 texels of 3 bytes make 27.
    EXPECT_EQ(zkvulkan::textureLevelSize(Device::TF_RGB8, 3, 3), 27u);
    // Both edges round up to whole blocks: 5 texels need 2 blocks and 9 need 3, so 48 bytes.
    EXPECT_EQ(zkvulkan::textureLevelSize(Device::TF_DXT1, 5, 9), 3u * 2u * 8u);
    EXPECT_EQ(zkvulkan::textureLevelSize(Device::TF_UNSUPPORTED, 4, 4), 0u);
    EXPECT_EQ(zkvulkan::textureLevelSize(22, 4, 4), 0u);
    // The product is 2 to the power of 34, which would wrap to 0 in 32 bits.
    EXPECT_EQ(zkvulkan::textureLevelSize(Device::TF_RGBA8, 65536, 65536), 65536ull * 65536ull * 4u)
        << "sizes are worked out in 64 bits";

    zkvulkan::TextureUploadFormat plain;
    plain.sourceBitsPerTexel = 32;
    plain.generateMips = true;
    // The larger edge decides, halved and rounded down until it is 1: 300, 150, 75, 37, 18, 9, 4,
    // 2, 1 are 9 levels.
    EXPECT_EQ(zkvulkan::imageMipLevels(plain, 1, 300, 200), 9u);
    EXPECT_EQ(zkvulkan::imageMipLevels(plain, 1, 1, 1), 1u);
    EXPECT_EQ(zkvulkan::imageMipLevels(plain, 3, 64, 64), 3u) << "given levels are not completed";
    zkvulkan::TextureUploadFormat block = plain;
    // A block edge above 1 is what marks the format as compressed here; generateMips is still
    // true, and no chain may come of it.
    block.blockEdge = 4;
    EXPECT_EQ(zkvulkan::imageMipLevels(block, 1, 64, 64), 1u) << "no chain is made for compressed textures";
    EXPECT_EQ(zkvulkan::imageMipLevels(block, 5, 64, 64), 5u);
    zkvulkan::TextureUploadFormat noBlit = plain;
    noBlit.generateMips = false;
    EXPECT_EQ(zkvulkan::imageMipLevels(noBlit, 1, 64, 64), 1u);
}

TEST(TextureFormats, FallBacksWhereTheDeviceCannotSampleTheFormat)
{
    // Every feature an upload could ask for, so that the choices below depend only on which
    // formats the query turns down.
    const VkFormatFeatureFlags all = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT |
                                     VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_BLIT_SRC_BIT |
                                     VK_FORMAT_FEATURE_BLIT_DST_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    // A device like lavapipe: no three-byte or one- and two-channel sRGB formats.
    const zkvulkan::FormatFeatureQuery someMissing = [&](VkFormat format) -> VkFormatFeatureFlags {
        switch (format) {
        case VK_FORMAT_R8G8B8_SRGB:
        case VK_FORMAT_R8_SRGB:
        case VK_FORMAT_R8G8_SRGB:
            return 0;
        default:
            return all;
        }
    };
    struct Row {
        int format;
        VkFormat vulkan;
        zkvulkan::TexelConversion conversion;
    };
    // RGB8 ends up in an sRGB format although its name does not say so, which is why encode()
    // decodes its colours with linear(). L8 keeps its single channel, while its sRGB sibling has
    // to be expanded to four because R8_SRGB is missing.
    const Row rows[] = {
        {Device::TF_RGBA8, VK_FORMAT_R8G8B8A8_UNORM, zkvulkan::TexelConversion::Unchanged},
        {Device::TF_RGB8, VK_FORMAT_R8G8B8A8_SRGB, zkvulkan::TexelConversion::RgbToRgba},
        {Device::TF_L8, VK_FORMAT_R8_UNORM, zkvulkan::TexelConversion::Unchanged},
        {Device::TF_SRGB_L8, VK_FORMAT_R8G8B8A8_SRGB, zkvulkan::TexelConversion::LumaToRgba},
        {Device::TF_SRGB_LA8, VK_FORMAT_R8G8B8A8_SRGB, zkvulkan::TexelConversion::LumaAlphaToRgba},
        {Device::TF_DXT3, VK_FORMAT_BC2_UNORM_BLOCK, zkvulkan::TexelConversion::Unchanged},
    };
    for (const Row& row : rows) {
        const auto upload = zkvulkan::chooseUploadFormat(row.format, someMissing);
        // Fatal on purpose: the lines after it dereference the optional.
        ASSERT_TRUE(upload.has_value()) << row.format;
        EXPECT_EQ(upload->format, row.vulkan) << row.format;
        EXPECT_EQ(upload->conversion, row.conversion) << row.format;
    }
    // Two-channel sRGB would decode the alpha as a colour: always expanded.
    const auto everything = [&](VkFormat) { return all; };
    EXPECT_EQ(zkvulkan::chooseUploadFormat(Device::TF_SRGB_LA8, everything)->format, VK_FORMAT_R8G8B8A8_SRGB);
    const auto nothing = [](VkFormat) -> VkFormatFeatureFlags { return 0; };
    // With no features at all there is nothing to convert to either, so even RGBA8 has to come
    // back empty.
    for (int format = 0; format < Device::TEXTUREFORMAT_COUNT; ++format)
        EXPECT_FALSE(zkvulkan::chooseUploadFormat(format, nothing).has_value()) << format;
    EXPECT_FALSE(zkvulkan::chooseUploadFormat(Device::TF_UNSUPPORTED, everything).has_value());
    EXPECT_FALSE(zkvulkan::chooseUploadFormat(22, everything).has_value());
    EXPECT_FALSE(zkvulkan::chooseUploadFormat(-1, everything).has_value());
}

TEST(TextureFormats, LevelsFromWorldContentAreChecked)
{
    // Holds 16 x 16 texels, yet the table has a level of 300 x 200 pointing at it. That works only
    // because checkLevels judges sizes and pointers and does not read the pixels.
    uint8_t pixels[16 * 16 * 4] = {};
    auto level = [&](int width, int height) { return Device::TextureLevel{width, height, pixels}; };
    struct Row {
        const char* what;
        std::vector<Device::TextureLevel> levels;
        int count; // -1: the number of levels
        std::string problem;
    };
    // An edge that has reached 1 stays there while the other goes on halving, as in 2 x 1 to 1 x
    // 1. After 1 x 1 the chain is over, so a second 1 x 1 is refused. The 17 levels of the last
    // row break that rule too, but the expected message shows that the bare count is looked at
    // first.
    const Row rows[] = {
        {"a full chain", {level(16, 8), level(8, 4), level(4, 2), level(2, 1), level(1, 1)}, -1, ""},
        {"one level", {level(300, 200)}, -1, ""},
        {"no levels", {}, 0, "no levels given"},
        {"no size", {level(0, 16)}, -1, "a level of no size"},
        {"negative size", {level(16, -1)}, -1, "a level of no size"},
        {"not halving", {level(16, 16), level(4, 4)}, -1, "levels that do not halve"},
        {"larger second level", {level(16, 16), level(16, 16)}, -1, "levels that do not halve"},
        {"more levels than the size has", {level(1, 1), level(1, 1)}, -1, "more levels than the size has"},
        {"beyond the device", {level(16385, 1)}, -1, "larger than the device allows"},
        {"level without pixels", {level(2, 2), Device::TextureLevel{1, 1, nullptr}}, -1, "a level without pixels"},
        {"too many levels", std::vector<Device::TextureLevel>(17, level(1, 1)), -1, "too many levels"},
    };
    for (const Row& row : rows) {
        // The row without levels passes count 0 and a null pointer; the check after the loop
        // covers the other mix, a count of 1 with a null pointer.
        const int count = row.count < 0 ? int(row.levels.size()) : row.count;
        EXPECT_EQ(zkvulkan::Texture::checkLevels(count, row.levels.empty() ? nullptr : row.levels.data(), 16384),
                  row.problem)
            << row.what;
    }
    EXPECT_EQ(zkvulkan::Texture::checkLevels(1, nullptr, 16384), "no levels given");
}

// --- on the device --------------------------------------------------------------------------

uint8_t linear(uint8_t srgb)
{
    // The sRGB decoding curve: a straight line near black, a power of 2.4 above it. For example
    // 200 is 0.784, decodes to 0.578 and comes back as 147.
    const double c = srgb / 255.0;
    const double l = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    return uint8_t(std::lround(l * 255.0));
}

uint8_t expand(uint8_t value, int bits)
{
    // Widens a value of few bits to the full 0 to 255 range, so that the largest maps to 255: the
    // 5-bit 25 becomes 25 * 255 / 31, rounded to 206.
    return uint8_t(std::lround(value * 255.0 / ((1 << bits) - 1)));
}

uint16_t pack565(const Rgba& c)
{
    // Red takes the top five bits, green the middle six, blue the low five, and the bits that do
    // not fit are dropped. {200, 40, 90} becomes 25, 10 and 11, packed as 0xC94B.
    return uint16_t(((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3));
}

// What a device format's data for a solid colour is, and how it samples.
struct Encoding {
    std::vector<uint8_t> unit; // one texel, or one 4 x 4 block
    bool block;
    // What a shader reads, so after swizzles and sRGB decoding, scaled to 0 to 255.
    Rgba expected;
    int tolerance;
};

// Gives the smallest piece of data that shows the colour in this format, together with what
// sampling it must return. Expected values go through the same loss as the data, so a test
// compares with what the format can hold and not with the colour asked for.
Encoding encode(int format, const Rgba& c)
{
    const bool srgb = zkdeviceinterface::textureFormatInfo(Device::TEXTUREFORMAT(format)).srgb;
    // Decodes only for sRGB formats. Alpha must not go through it, since sRGB encoding covers the
    // colour channels alone.
    auto colour = [&](uint8_t value) { return srgb ? linear(value) : value; };
    const int tolerance = srgb ? 3 : 2;
    const uint16_t c565 = pack565(c);
    // The bits lost in packing come first, the decoding second, as in the sampler. Red 200 comes
    // back as 206 in plain DXT1, which a comparison with 200 at a tolerance of 2 would refuse.
    const Rgba from565{colour(expand(uint8_t(c[0] >> 3), 5)), colour(expand(uint8_t(c[1] >> 2), 6)),
                       colour(expand(uint8_t(c[2] >> 3), 5)), 255};
    // Both end points the same colour, every index 0: the block is solid.
    const std::vector<uint8_t> colourBlock = {
        uint8_t(c565), uint8_t(c565 >> 8), uint8_t(c565), uint8_t(c565 >> 8), 0, 0, 0, 0};
    // The padding byte of the X formats is not alpha: they sample opaque.
    switch (format) {
    case Device::TF_RGBA8:
    case Device::TF_SRGB_RGBA8:
        return {{c[0], c[1], c[2], c[3]}, false, {colour(c[0]), colour(c[1]), colour(c[2]), c[3]}, tolerance};
    case Device::TF_RGBX8:
    case Device::TF_SRGB_RGBX8:
        return {{c[0], c[1], c[2], c[3]}, false, {colour(c[0]), colour(c[1]), colour(c[2]), 255}, tolerance};
    // Only the byte order in memory differs: blue comes first in the data, while the sampled
    // colour is red first again.
    case Device::TF_BGRA8:
    case Device::TF_SRGB_BGRA8:
        return {{c[2], c[1], c[0], c[3]}, false, {colour(c[0]), colour(c[1]), colour(c[2]), c[3]}, tolerance};
    case Device::TF_BGRX8:
    case Device::TF_SRGB_BGRX8:
        return {{c[2], c[1], c[0], c[3]}, false, {colour(c[0]), colour(c[1]), colour(c[2]), 255}, tolerance};
    case Device::TF_A8:
        return {{c[3]}, false, {0, 0, 0, c[3]}, tolerance};
    // Uses linear() directly and does not ask the srgb flag, because this format is uploaded as
    // sRGB in any case.
    case Device::TF_RGB8:
        return {{c[0], c[1], c[2]}, false, {linear(c[0]), linear(c[1]), linear(c[2]), 255}, 3};
    // The 16-bit texel is stored low byte first, so 0xC94B is written as 4B, C9.
    case Device::TF_RGB565:
        return {{uint8_t(c565), uint8_t(c565 >> 8)},
                false,
                {expand(uint8_t(c[0] >> 3), 5), expand(uint8_t(c[1] >> 2), 6), expand(uint8_t(c[2] >> 3), 5), 255},
                tolerance};
    case Device::TF_DXT1:
    case Device::TF_SRGB_DXT1:
        return {colourBlock, true, from565, tolerance};
    case Device::TF_DXT3:
    case Device::TF_SRGB_DXT3: {
        // DXT3 stores four bits of alpha per texel, two texels to a byte, in the 8 bytes before
        // the colour block. Multiplying by 17 widens the four bits again: alpha 128 is kept as 8
        // and samples as 136.
        const uint8_t nibble = uint8_t(c[3] >> 4);
        std::vector<uint8_t> block(8, uint8_t(nibble << 4 | nibble));
        block.insert(block.end(), colourBlock.begin(), colourBlock.end());
        Rgba expected = from565;
        expected[3] = uint8_t(nibble * 17);
        return {block, true, expected, tolerance};
    }
    case Device::TF_DXT5:
    case Device::TF_SRGB_DXT5: {
        // Both alpha end points are the same and the index bits are 0, so each texel gets the
        // first end point, which is c[3] without loss.
        std::vector<uint8_t> block = {c[3], c[3], 0, 0, 0, 0, 0, 0};
        block.insert(block.end(), colourBlock.begin(), colourBlock.end());
        Rgba expected = from565;
        expected[3] = c[3];
        return {block, true, expected, tolerance};
    }
    case Device::TF_L8:
        return {{c[0]}, false, {c[0], c[0], c[0], 255}, tolerance};
    case Device::TF_LA8:
        return {{c[0], c[3]}, false, {c[0], c[0], c[0], c[3]}, tolerance};
    case Device::TF_SRGB_L8:
        return {{c[0]}, false, {linear(c[0]), linear(c[0]), linear(c[0]), 255}, 3};
    case Device::TF_SRGB_LA8:
        return {{c[0], c[3]}, false, {linear(c[0]), linear(c[0]), linear(c[0]), c[3]}, 3};
    default:
        break;
    }
    // A format not listed gets an empty unit, from which solidLevel makes an empty level.
    return {{}, false, {}, 0};
}

// Level i of a width x height texture, every texel (or block) the same.
std::vector<uint8_t> solidLevel(const Encoding& encoding, int width, int height)
{
    // Rounds up to whole units: a 2 x 2 level is one block in a compressed format and four texels
    // in any other.
    const int edge = encoding.block ? 4 : 1;
    const size_t units = size_t((width + edge - 1) / edge) * size_t((height + edge - 1) / edge);
    // Filled by doubling: a 2048 x 2048 level is 4 Mi texels, too many to
    // append one by one in an unoptimised sanitizer build.
    const size_t size = units * encoding.unit.size();
    std::vector<uint8_t> bytes(encoding.unit.begin(), encoding.unit.end());
    bytes.resize(size);
    // Copies the finished front part behind itself, and the min keeps the last copy inside the
    // buffer. Three RGBA8 texels are 12 bytes: 4 are there, 4 more make 8, then only the missing 4
    // are copied. Source and target do not overlap, as no copy is longer than what is filled.
    for (size_t filled = std::min(encoding.unit.size(), size); filled < size; filled *= 2)
        std::copy_n(bytes.begin(), std::min(filled, size - filled), bytes.begin() + std::ptrdiff_t(filled));
    return bytes;
}

testing::AssertionResult near(const Rgba& actual, const Rgba& expected, int tolerance)
{
    // Each channel has to be within the tolerance by itself; a failure prints both colours whole,
    // whichever channel was off.
    for (int i = 0; i < 4; ++i)
        if (std::abs(int(actual[i]) - int(expected[i])) > tolerance)
            return testing::AssertionFailure()
                   << "got (" << int(actual[0]) << "," << int(actual[1]) << "," << int(actual[2]) << ","
                   << int(actual[3]) << "), expected (" << int(expected[0]) << "," << int(expected[1]) << ","
                   << int(expected[2]) << "," << int(expected[3]) << ")";
    return testing::AssertionSuccess();
}

// Five different colours, one for each level of a 16 x 16 chain, so that sampling the wrong level
// shows.
const Rgba kLevelColours[] = {
    {200, 40, 90, 255}, {10, 180, 60, 128}, {90, 90, 220, 255}, {250, 250, 20, 64}, {30, 200, 120, 200},
};

class TextureTest : public ProbedRendererTest {
protected:
    // Makes a texture whose level i has colour i, starting over when the colours run out. The
    // caller owns the storage and has to release the texture; null means that the renderer refused
    // it.
    zkvulkan::Texture* make(int format, std::vector<std::vector<uint8_t>>& storage, int width, int height, int levels,
                            const std::vector<Rgba>& colours)
    {
        std::vector<Device::TextureLevel> given;
        for (int i = 0; i < levels; ++i) {
            const int w = std::max(1, width >> i);
            const int h = std::max(1, height >> i);
            // The pointers taken from storage survive its growth: a vector that reallocates moves
            // the inner vectors, and their bytes stay where they are.
            storage.push_back(solidLevel(encode(format, colours[size_t(i) % colours.size()]), w, h));
            given.push_back({w, h, storage.back().data()});
        }
        return dynamic_cast<zkvulkan::Texture*>(
            renderer->createTexture(Device::TEXTUREFORMAT(format), levels, given.data(), "test"));
    }

    zkvulkan::gpu::Statistics memory()
    {
        // The allocator is shared with threads that make textures, so its mutex is held while the
        // totals are read. The caller gets a copy.
        std::lock_guard<std::mutex> lock(renderer->allocator().mutex());
        return renderer->allocator().handle()->totalStatistics();
    }
};

TEST_F(TextureTest, EveryAnnouncedFormatSamplesItsGivenLevels)
{
    const std::vector<Rgba> colours(std::begin(kLevelColours), std::end(kLevelColours));
    int tried = 0;
    for (int format = 0; format < Device::TEXTUREFORMAT_COUNT; ++format) {
        if (!renderer->getDeviceCaps().has(DeviceCaps::textureFormatFlag(format)))
            continue;
        SCOPED_TRACE(testing::Message() << "format " << format);
        ++tried;
        std::vector<std::vector<uint8_t>> storage;
        // The levels are 16, 8, 4, 2 and 1 texels wide. In the block formats the last two are
        // smaller than a block and still carry a full one.
        zkvulkan::Texture* texture = make(format, storage, 16, 16, 5, colours);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->mipLevels(), 5u);
        for (int level = 0; level < 5; ++level) {
            const Encoding encoding = encode(format, colours[size_t(level)]);
            EXPECT_TRUE(near(probe->sample(texture->imageView(), renderer->repeatSampler(), float(level)),
                             encoding.expected, encoding.tolerance))
                << "level " << level;
        }
        texture->release();
    }
    // All formats but one must have been tried. Without this the test would also pass on a device
    // that announces none, with the loop doing nothing.
    EXPECT_EQ(tried, Device::TEXTUREFORMAT_COUNT - 1);
}

TEST_F(TextureTest, OneGivenLevelGetsItsChainMadeOnTheDevice)
{
    for (int format = 0; format < Device::TEXTUREFORMAT_COUNT; ++format) {
        if (!renderer->getDeviceCaps().has(DeviceCaps::textureFormatFlag(format)))
            continue;
        SCOPED_TRACE(testing::Message() << "format " << format);
        std::vector<std::vector<uint8_t>> storage;
        zkvulkan::Texture* texture = make(format, storage, 32, 8, 1, {kLevelColours[0]});
        ASSERT_NE(texture, nullptr);
        const bool compressed = zkdeviceinterface::isCompressedFormat(Device::TEXTUREFORMAT(format));
        // The chain follows the larger edge: 32, 16, 8, 4, 2, 1 are 6 levels, with the height
        // staying at 1 from level 3 on. Compressed textures keep the one level they were given.
        EXPECT_EQ(texture->mipLevels(), compressed ? 1u : 6u);
        const Encoding encoding = encode(format, kLevelColours[0]);
        // The coarsest level is the end of the chain, each step made from earlier levels, and a
        // solid colour has to come through unchanged.
        const float last = float(texture->mipLevels() - 1);
        EXPECT_TRUE(near(probe->sample(texture->imageView(), renderer->clampSampler(), last), encoding.expected,
                         encoding.tolerance));
        texture->release();
    }
}

TEST_F(TextureTest, GeneratedLevelsAverageInLinearLight)
{
    for (int format : {int(Device::TF_RGBA8), int(Device::TF_SRGB_RGBA8)}) {
        SCOPED_TRACE(format);
        // A black and white checkerboard: its 1 x 1 level is half grey in
        // linear terms, whatever the encoding.
        std::vector<uint8_t> pixels;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Odd texels are white, so exactly 32 of the 64 are, and black and white mean the
                // same in both encodings.
                const uint8_t v = (x + y) % 2 ? 255 : 0;
                pixels.insert(pixels.end(), {v, v, v, 255});
            }
        Device::TextureLevel level{8, 8, pixels.data()};
        auto* texture = dynamic_cast<zkvulkan::Texture*>(
            renderer->createTexture(Device::TEXTUREFORMAT(format), 1, &level, "checker"));
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(texture->mipLevels(), 4u);
        // Half of full light is 128. Averaging the stored sRGB bytes instead would also store
        // about 128, but that samples as 55, far outside the tolerance.
        EXPECT_TRUE(near(probe->sample(texture->imageView(), renderer->clampSampler(), 3.0f), {128, 128, 128, 255}, 3));
        // Level 0 keeps the pattern.
        for (int x = 0; x < 2; ++x) {
            const uint8_t v = x ? 255 : 0;
            // Reads the centres of the first two texels in the top row, at 0.5 / 8 and 1.5 / 8,
            // with the nearest sampler so that neighbours do not mix. Hence no tolerance.
            EXPECT_TRUE(
                near(probe->sample(texture->imageView(), probe->nearestSampler(), 0.0f, (x + 0.5f) / 8, 0.5f / 8),
                     {v, v, v, 255}, 0));
        }
        texture->release();
    }
}

TEST_F(TextureTest, SwizzlesShowLuminanceAndAlphaAsTheShadersExpect)
{
    struct Row {
        int format;
        std::vector<uint8_t> texel;
        Rgba expected;
    };
    // Bytes and results are written out by hand and do not come from encode(), so a mistake in
    // that function cannot hide a wrong swizzle here.
    const Row rows[] = {
        {Device::TF_L8, {200}, {200, 200, 200, 255}},
        {Device::TF_A8, {200}, {0, 0, 0, 200}},
        {Device::TF_LA8, {200, 100}, {200, 200, 200, 100}},
        {Device::TF_SRGB_LA8, {255, 100}, {255, 255, 255, 100}}, // alpha stays linear
        {Device::TF_BGRA8, {10, 20, 30, 40}, {30, 20, 10, 40}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        Device::TextureLevel level{1, 1, row.texel.data()};
        zkdeviceinterface::Texture* texture = renderer->createTexture(Device::TEXTUREFORMAT(row.format), 1, &level,
                                                                      "swizzle");
        ASSERT_NE(texture, nullptr);
        EXPECT_TRUE(
            near(probe->sample(dynamic_cast<zkvulkan::Texture*>(texture)->imageView(), renderer->repeatSampler(), 0.0f),
                 row.expected, 1));
        texture->release();
    }
}

TEST_F(TextureTest, TheDefaultTextureIsOpaqueWhite)
{
    EXPECT_TRUE(
        near(probe->sample(renderer->defaultTextureView(), renderer->repeatSampler(), 0.0f), {255, 255, 255, 255}, 0));
}

TEST_F(TextureTest, RefusedTexturesLeaveNothingBehind)
{
    // Room for 64 RGBA texels, just enough for the 8 x 8 level. The row 100000 wide points here
    // too, so it has to be refused before its pixels are read.
    uint8_t pixels[64 * 4] = {};
    struct Row {
        const char* what;
        int format;
        std::vector<Device::TextureLevel> levels;
        const char* message;
    };
    const Row rows[] = {
        {"unsupported format", Device::TF_UNSUPPORTED, {{4, 4, pixels}}, "format 14"},
        {"format beyond the table", 22, {{4, 4, pixels}}, "format 22"},
        {"no levels", Device::TF_RGBA8, {}, "no levels given"},
        {"no width", Device::TF_RGBA8, {{0, 16, pixels}}, "a level of no size"},
        {"levels not halving", Device::TF_RGBA8, {{8, 8, pixels}, {2, 2, pixels}}, "levels that do not halve"},
        {"beyond the device", Device::TF_RGBA8, {{100000, 1, pixels}}, "larger than the device allows"},
    };
    const zkvulkan::gpu::Statistics before = memory();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<Device::TextureLevel> levels = row.levels;
        // Captured around the one call, so that a message from an earlier row cannot satisfy this
        // one.
        testing::internal::CaptureStderr();
        zkdeviceinterface::Texture* texture = renderer->createTexture(
            Device::TEXTUREFORMAT(row.format), int(levels.size()), levels.empty() ? nullptr : levels.data(), "bad");
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(texture, nullptr);
        EXPECT_NE(errors.find(row.message), std::string::npos) << errors;
    }
    const zkvulkan::gpu::Statistics after = memory();
    // Neither count nor bytes may have grown over all the rows together; a single image or buffer
    // left by a refused texture would show.
    EXPECT_EQ(after.allocationCount, before.allocationCount);
    EXPECT_EQ(after.allocationBytes, before.allocationBytes);
    EXPECT_EQ(renderer->liveCallerObjectCount(), 0u);
    // A refused texture must not leave work for later frames either.
    EXPECT_EQ(renderer->pendingAfterFrameTasks(), 0u);
}

TEST_F(TextureTest, ATextureReleasedDuringAFrameLivesUntilTheFrameIsDone)
{
    std::vector<std::vector<uint8_t>> storage;
    zkvulkan::Texture* texture = make(Device::TF_RGBA8, storage, 64, 64, 1, {kLevelColours[2]});
    ASSERT_NE(texture, nullptr);
    // The checks below expect exactly one pending task and one allocation less, so anything else
    // waiting to be freed has to go before the count is taken.
    frames(3);
    const zkvulkan::gpu::Statistics held = memory();
    RecordingHandler handler(*renderer);
    handler.during = [&](VulkanRenderer& device) {
        // The callback runs in each drawing pass, but the texture may be released only once; the
        // pointer, captured by reference, is null after the first.
        if (!texture)
            return;
        device.setTexture(texture, 0);
        texture->release();
        texture = nullptr;
    };
    renderer->renderFrame(basicScene(), &handler);
    EXPECT_EQ(renderer->liveCallerObjectCount(), 0u) << "the object itself is gone";
    EXPECT_EQ(memory().allocationCount, held.allocationCount) << "its image went while the frame may still use it";
    EXPECT_EQ(renderer->pendingAfterFrameTasks(), 1u);
    // More frames let the one that used the texture finish, after which the waiting task runs and
    // frees the image.
    frames(3);
    EXPECT_EQ(renderer->pendingAfterFrameTasks(), 0u);
    EXPECT_EQ(memory().allocationCount, held.allocationCount - 1);
}

TEST_F(TextureTest, ATextureMayOutliveItsRenderer)
{
    std::vector<std::vector<uint8_t>> storage;
    zkvulkan::Texture* texture = make(Device::TF_RGBA8, storage, 16, 16, 1, {kLevelColours[0]});
    ASSERT_NE(texture, nullptr);
    frames(2);
    probe.reset();
    testing::internal::CaptureStderr();
    // The pointer's deleter calls release() on the renderer, which reports the texture still held
    // and takes its Vulkan objects along. The texture object itself stays valid until its own
    // release below.
    renderer.reset();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Vulkan renderer: released with 1 live objects: 1 texture"), std::string::npos) << errors;
    EXPECT_EQ(texture->imageView(), VK_NULL_HANDLE) << "its Vulkan objects went with the device";
    texture->release(); // still safe
}

TEST_F(TextureTest, DefragmentationMovesTexturesAfterTheFramesInFlightAndKeepsTheirPictures)
{
    // 2048 x 2048 with mips takes a third of a 64 MiB block: two per block.
    constexpr int kSize = 2048;
    std::vector<zkvulkan::Texture*> textures;
    for (int i = 0; i < 6; ++i) {
        // Lives for one round only: the pixels are freed right after createTexture returns, so the
        // upload must not need them any longer.
        std::vector<std::vector<uint8_t>> storage;
        textures.push_back(make(Device::TF_RGBA8, storage, kSize, kSize, 1, {kLevelColours[i % 5]}));
        ASSERT_NE(textures.back(), nullptr);
    }
    const uint32_t blocksBefore = memory().blockCount;
    // Free the second of the first pair and the first of the second: two
    // half-empty blocks, one of which can move into the other.
    textures[1]->release();
    textures[2]->release();
    // Releasing only queues the images; the frames let them really go, so that there are gaps for
    // the defragmentation to fill.
    frames(4);
    // Texture 3 is what is left of the second pair, the one expected to move. A move gives it a
    // new image, so the handle tells.
    const VkImage before = textures[3]->image();
    ASSERT_GT(renderer->swapchainImageCount(), 0u);
    renderer->renderFrame(basicScene(), nullptr); // frames in flight now
    renderer->defragment();
    for (size_t i = 0; i < renderer->swapchainImageCount(); ++i)
        EXPECT_FALSE(renderer->swapchainBuffer(i).submitted) << "moved while a frame could still read it";
    EXPECT_NE(textures[3]->image(), before) << "nothing moved";
    EXPECT_LT(memory().blockCount, blocksBefore);
    // The four that were not released. Colours were dealt out modulo 5, so texture 5 has the first
    // colour again.
    for (int i : {0, 3, 4, 5}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(near(probe->sample(textures[size_t(i)]->imageView(), renderer->clampSampler(), 0.0f),
                         kLevelColours[i % 5], 2));
        // 2048 is 2 to the power of 11, so level 11 is the 1 x 1 end of the chain: the small
        // levels have to move along with level 0. The view is fetched anew, since a move replaces
        // the image.
        EXPECT_TRUE(near(probe->sample(textures[size_t(i)]->imageView(), renderer->clampSampler(), 11.0f),
                         kLevelColours[i % 5], 2));
    }
    frames(2); // the frames' own defragmentation finds nothing more
    for (int i : {0, 3, 4, 5})
        textures[size_t(i)]->release();
    frames(4);
}

TEST_F(TextureTest, LoaderThreadsUploadWhileFramesRunResizeAndDefragment)
{
    constexpr int kThreads = 2;
    constexpr int kTextures = 12;
    // Written by the loader threads and judged by the main thread after they are joined.
    std::atomic<int> made{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> loaders;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because it changes while the threads run. The rest is captured by
        // reference, which holds because the threads are joined before the test returns.
        loaders.emplace_back([&, t] {
            for (int i = 0; i < kTextures; ++i) {
                std::vector<std::vector<uint8_t>> storage;
                // The two threads alternate between the formats in opposite step, so plain and
                // compressed uploads can meet.
                const int format = (i + t) % 2 ? Device::TF_RGBA8 : Device::TF_DXT1;
                std::vector<Device::TextureLevel> given;
                // Levels of 32, 16, 8 and 4 texels: the smallest is still one full DXT block.
                for (int level = 0; level < 4; ++level) {
                    const int size = 32 >> level;
                    storage.push_back(solidLevel(encode(format, kLevelColours[level]), size, size));
                    given.push_back({size, size, storage.back().data()});
                }
                // Every third texture passes only its first level, so the RGBA8 ones among them
                // have their chain made on the device while frames run.
                zkdeviceinterface::Texture* texture = renderer->createTexture(Device::TEXTUREFORMAT(format),
                                                                              i % 3 ? 4 : 1, given.data(), "loader");
                if (!texture) {
                    failed = true;
                    continue;
                }
                ++made;
                // Loader threads may drop what they made, too.
                texture->release();
            }
        });
    }
    RecordingHandler handler(*renderer);
    // Only this thread draws, resizes and defragments. The size changes after frame 8 and back
    // after frame 16, and the moves come after frames 0, 5, 10, 15 and 20.
    for (int frame = 0; frame < 24; ++frame) {
        renderer->renderFrame(basicScene(), &handler);
        if (frame == 8)
            renderer->resize(40, 30);
        if (frame == 16)
            renderer->resize(64, 48);
        if (frame % 5 == 0)
            renderer->defragment();
    }
    // The threads use the renderer and locals of this test, so they have to end before anything is
    // checked or torn down.
    for (std::thread& loader : loaders)
        loader.join();
    frames(4);
    EXPECT_FALSE(failed);
    // 2 threads with 12 textures each make 24; together with the flag this shows that no upload
    // was refused.
    EXPECT_EQ(made, kThreads * kTextures);
}

} // namespace
