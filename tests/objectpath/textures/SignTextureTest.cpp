// Sign textures: size arithmetic, formats, un-premultiplying, rendered
// pixels (text present, shadow offset, alignment) and the sign cache.
#include "objectpath/textures/SignTexture.h"
#include "objectpath/textures/Unpremultiply.h"

#include "foundation/ConfigFile.h"
#include "foundation/names/BadgeColours.h"
#include "foundation/names/Badges.h"
#include "tests/support/recording_device/RecordingObjects.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Device = zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;
using zktest::RecordingDevice;

struct Image {
    int width, height;
    std::vector<std::uint8_t> rgba;
    const std::uint8_t* at(int x, int y) const { return rgba.data() + (std::size_t(y) * width + x) * 4; }
    bool isColour(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) const
    {
        const std::uint8_t* p = at(x, y);
        return p[0] == r && p[1] == g && p[2] == b;
    }
};

// Red text on white, antialiasing off so that pixels are exactly one colour.
Image render(const std::string& text, int alignment, bool shadow, int hMargin = 0, int vMargin = 0)
{
    CSignTexture sign(nullptr, text, 255, 0, 0, 255, 255, 255, 255, 255);
    sign.setAntialias(false);
    sign.setAlignment(static_cast<CSignTexture::Alignment>(alignment));
    sign.setShadow(shadow);
    sign.setMargin(hMargin, vMargin);
    sign.generate();
    return {sign.width(), sign.height(), sign.pixels()};
}

TEST(SignTextureTest, ImageAndTextSizes)
{
    struct Row {
        double w, h;
        int hm, vm;
        bool shadow;
        CSignTexture::Geometry expected;
    };
    const std::vector<Row> table = {
        {100, 20, 5, 5, true, {112, 32, 102, 22}},
        // Rounded up, so that the text size never exceeds the image.
        {50.4, 14.2, 0, 0, false, {52, 16, 52, 16}},
        {0, 0, 3, 2, false, {7, 5, 1, 1}},
        {0, 0, 0, 0, false, {1, 1, 1, 1}},
        // Capped: no sign is larger than the limit per side.
        {1e9, 10, 0, 0, false, {CSignTexture::kMaxSide, 11, CSignTexture::kMaxSide, 11}},
    };
    for (const Row& r : table) {
        const CSignTexture::Geometry g = CSignTexture::geometry(r.w, r.h, r.hm, r.vm, r.shadow);
        EXPECT_EQ(g.width, r.expected.width) << r.w;
        EXPECT_EQ(g.height, r.expected.height) << r.h;
        EXPECT_EQ(g.textWidth, r.expected.textWidth) << r.w;
        EXPECT_EQ(g.textHeight, r.expected.textHeight) << r.h;
        EXPECT_LE(g.textWidth, g.width);
        EXPECT_LE(g.textHeight, g.height);
    }
}

TEST(SignTextureTest, FontPointsFromTheSetting)
{
    for (auto [size, points] : {std::pair{24, 32.0}, {30, 40.0}, {25, 25.0 / 3.0 * 4.0}}) {
        ConfigFile::standardConfig()->setInteger("signfontsize", size);
        EXPECT_DOUBLE_EQ(CSignTexture(nullptr, "x", 0, 0, 0, 255, 0, 0, 0, 255).fontPoints(), points);
    }
    ConfigFile::standardConfig()->setInteger("signfontsize", 24);
}

TEST(SignTextureTest, UnpremultiplyTable)
{
    struct Case {
        unsigned premultiplied, alpha, straight;
    } const cases[] = {
        {64, 128, 127},                   // (64 x 256 - 1) / 128
        {0, 128, 0},                      // black stays black
        {10, 0, 10},                      // nothing to undo at alpha 0
        {255, 255, 255},                  // opaque colours come back unchanged
        {1, 255, 1},     {200, 100, 255}, // a colour above its alpha is clamped
    };
    const zk::texture::UnpremultiplyTable& table = zk::texture::unpremultiplyTable();
    for (const Case& c : cases)
        EXPECT_EQ(zk::texture::unpremultiplyRow(table, c.alpha)[c.premultiplied], c.straight)
            << c.premultiplied << " at alpha " << c.alpha;
}

TEST(SignTextureTest, FormatsAndUploads)
{
    RecordingDevice device;
    CSignTexture opaque(nullptr, "Hi", 0, 0, 0, 255, 255, 255, 255, 255);
    opaque.generate();
    EXPECT_EQ(opaque.format(), Device::TF_RGBX8);
    EXPECT_FALSE(opaque.hasAlpha());
    EXPECT_EQ(opaque.pixels().size(), std::size_t(opaque.width()) * opaque.height() * 4);

    device.caps().set(DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRA8));
    device.caps().set(DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRX8));
    EXPECT_EQ(opaque.get(), nullptr);
    opaque.load(&device);
    auto* uploaded = dynamic_cast<zktest::RecordingTexture*>(opaque.get());
    ASSERT_NE(uploaded, nullptr);
    EXPECT_EQ(uploaded->format(), Device::TF_SRGB_RGBX8);
    EXPECT_EQ(uploaded->name(), "sign");
    EXPECT_EQ(uploaded->levels()[0].width, opaque.width());
    EXPECT_TRUE(opaque.pixels().empty()); // freed after the upload
    opaque.load(&device);                 // once only
    EXPECT_EQ(device.created(zktest::ObjectKind::Texture), 1);

    CSignTexture clear(nullptr, "Hi", 0, 0, 0, 255, 0, 0, 0, 0);
    clear.generate();
    EXPECT_EQ(clear.format(), Device::TF_RGBA8);
    EXPECT_TRUE(clear.hasAlpha());
    // Straight alpha: a fully covered text pixel is black at alpha 255, the
    // background keeps alpha 0.
    const auto pixels = clear.pixels();
    bool sawText = false;
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        sawText |= pixels[i + 3] == 255 && pixels[i] == 0;
    EXPECT_TRUE(sawText);
    EXPECT_EQ(pixels[3], 0);
}

TEST(SignTextureTest, RenderedTextShadowAndAlignment)
{
    const Image plain = render("Hello", 0, false, 3, 2);
    int textPixels = 0;
    for (int y = 0; y < plain.height; ++y)
        for (int x = 0; x < plain.width; ++x)
            textPixels += plain.isColour(x, y, 255, 0, 0);
    EXPECT_GT(textPixels, 50);
    // The margins stay background.
    for (int y = 0; y < plain.height; ++y)
        EXPECT_TRUE(plain.isColour(0, y, 255, 255, 255));

    // The shadow is the same glyphs one pixel right and one down, in black.
    const Image shadowed = render("Hello", 0, true, 3, 2);
    EXPECT_EQ(shadowed.width, plain.width + 1);
    EXPECT_EQ(shadowed.height, plain.height + 1);
    int shadowPixels = 0;
    for (int y = 0; y < plain.height; ++y)
        for (int x = 0; x < plain.width; ++x) {
            if (!plain.isColour(x, y, 255, 0, 0))
                continue;
            EXPECT_TRUE(shadowed.isColour(x, y, 255, 0, 0));
            const bool black = shadowed.isColour(x + 1, y + 1, 0, 0, 0);
            EXPECT_TRUE(black || shadowed.isColour(x + 1, y + 1, 255, 0, 0)) << x << "," << y;
            shadowPixels += black;
        }
    EXPECT_GT(shadowPixels, 10);

    // Alignment of a short second line: left, right, centre; 7 draws centred.
    const auto columns = [](const Image& image) {
        int first = image.width, last = -1;
        for (int y = image.height / 2 + 2; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (image.isColour(x, y, 255, 0, 0)) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        return std::pair{first, last};
    };
    const std::string text = "WWWWWWWW\ni";
    const auto left = columns(render(text, 1, false));
    const auto right = columns(render(text, 2, false));
    const Image centreImage = render(text, 0, false);
    const auto centre = columns(centreImage);
    ASSERT_GE(left.second, 0);
    EXPECT_LT(left.first, 8);
    EXPECT_GT(right.second, centreImage.width - 8);
    EXPECT_GT(centre.first, left.first + 20);
    EXPECT_LT(centre.second, right.second - 20);
    EXPECT_EQ(render(text, 7, false).rgba, centreImage.rgba);
}

// A label over an avatar as TextObject draws one (white text, its black
// shadow, nothing behind) with a badge: the badge's box covers the shadow
// under its text and holds the badge's white text, beside the name's white
// over black (the box's colour stands apart from both: NamePlacesTest), so
// that a name drawing its own "(#103)" never passes for it.
TEST(SignTextureTest, ABadgeInALabelDrawsWhiteInItsBoxOverTheShadow)
{
    CSignTexture sign(nullptr, "guest " + zk::badge("(#103)"), 255, 255, 255, 255, 255, 255, 255, 0);
    sign.setAntialias(false);
    sign.setShadow(true);
    sign.setShownText(true);
    sign.generate();
    const Image label{sign.width(), sign.height(), sign.pixels()};
    const auto channel = [](double value) { return static_cast<std::uint8_t>(value * 255 + 0.5); };
    const std::uint8_t box[] = {channel(zk::kBadgeBackground.red), channel(zk::kBadgeBackground.green),
                                channel(zk::kBadgeBackground.blue)};
    int first = label.width, last = -1, top = label.height, bottom = -1;
    for (int y = 0; y < label.height; ++y)
        for (int x = 0; x < label.width; ++x)
            if (label.isColour(x, y, box[0], box[1], box[2]) && label.at(x, y)[3] == 255) {
                first = std::min(first, x);
                last = std::max(last, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(last, first) << "the badge's box drawn";
    int white = 0, shadow = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = first; x <= last; ++x) {
            white += label.isColour(x, y, 255, 255, 255);
            shadow += label.isColour(x, y, 0, 0, 0) && label.at(x, y)[3] == 255;
        }
    EXPECT_GT(white, 20) << "the badge's text in its box";
    EXPECT_EQ(shadow, 0) << "no shadow over the box";
    // The name's own text, left of the box, is white over its black shadow.
    int nameWhite = 0;
    for (int y = 0; y < label.height; ++y)
        for (int x = 0; x < first; ++x)
            nameWhite += label.isColour(x, y, 255, 255, 255) && label.at(x, y)[3] == 255;
    EXPECT_GT(nameWhite, 20);
}

TEST(SignTextureTest, HostileTextIsCapped)
{
    const Image huge = render(std::string(100000, 'W'), 0, false);
    EXPECT_LE(huge.width, CSignTexture::kMaxSide);
    EXPECT_LE(huge.height, CSignTexture::kMaxSide);
    // Invalid UTF-8 draws without trouble.
    const Image odd = render("\xff\xfe ok \xc3", 0, false);
    EXPECT_GT(odd.width, 1);
}

TEST(SignTextureTest, CacheSharesEqualDescriptionsWhileHeld)
{
    RecordingDevice one, two;
    one.caps().set(DeviceCaps::ANY_THREAD_TEXTURES);
    const unsigned char white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255};
    using zk::texture::SignDescription;
    using zk::texture::SignTextureManager;
    const SignDescription a(&one, "Shop", black, white, 1, 2, 3, true, true, true);
    const SignDescription b(&two, "Shop", black, white, 1, 2, 3, true, true, true);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a < b || b < a);

    auto first = SignTextureManager::get(a);
    auto again = SignTextureManager::get(a);
    auto other = SignTextureManager::get(b);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_NE(first->get(), nullptr); // device one uploads from any thread
    EXPECT_EQ(other->get(), nullptr); // device two: the caller loads it on the render thread
    EXPECT_EQ(first->textWidth(), first->width() - 6);
    const size_t entries = SignTextureManager::size();

    first.reset();
    again.reset();
    const SignDescription c(&one, "Other", black, white, 0, 0, 0, false, true, true);
    auto third = SignTextureManager::get(c); // removes the stale entry of a
    EXPECT_EQ(SignTextureManager::size(), entries);

    // Ordering: the first differing field decides; colours as unsigned bytes.
    const unsigned char grey[4] = {200, 0, 0, 255};
    EXPECT_TRUE(SignDescription(&one, "A", black, white, 0, 0, 0, false, false, false) <
                SignDescription(&one, "B", black, white, 0, 0, 0, false, false, false));
    EXPECT_TRUE(SignDescription(&one, "A", black, white, 0, 0, 0, false, false, false) <
                SignDescription(&one, "A", grey, white, 0, 0, 0, false, false, false));
    EXPECT_TRUE(SignDescription(&one, "A", black, white, 0, 0, 0, false, false, false) <
                SignDescription(&one, "A", black, white, 0, 0, 0, false, false, true));
}

} // namespace

// Fontconfig and Pango keep their font caches for the life of the process
// on purpose; they are not leaks of ours.
extern "C" const char* quelora_program_leak_suppressions()
{
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\n";
}
