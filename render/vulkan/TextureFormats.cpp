/*
 * Maps the device interface's texture format numbers to Vulkan formats and works out how their
 * texels reach the staging memory. chooseUploadFormat() combines the table with the device's
 * features and settles the Vulkan format, the swizzle, a conversion if one is needed and whether
 * mips can be generated. The size, mip count and copy functions then work from that result, so the
 * same one must be used for measuring, creating and filling an image. Nothing here keeps state or
 * calls Vulkan itself.
 */
#include "render/vulkan/TextureFormats.h"

#include <cstring>

namespace zkvulkan {

namespace {

constexpr VkComponentSwizzle R = VK_COMPONENT_SWIZZLE_R;
constexpr VkComponentSwizzle G = VK_COMPONENT_SWIZZLE_G;
constexpr VkComponentSwizzle ZERO = VK_COMPONENT_SWIZZLE_ZERO;
constexpr VkComponentSwizzle ONE = VK_COMPONENT_SWIZZLE_ONE;
constexpr VkComponentMapping kIdentity{VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                       VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
// The padding byte of the X formats is not alpha.
constexpr VkComponentMapping kOpaque{VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                     VK_COMPONENT_SWIZZLE_IDENTITY, ONE};
// A one-channel texel r is sampled as (0, 0, 0, r).
constexpr VkComponentMapping kAlphaOnly{ZERO, ZERO, ZERO, R};
constexpr VkComponentMapping kLuma{R, R, R, ONE};
// The second stored channel is read as alpha: a texel (l, a) is sampled as (l, l, l, a).
constexpr VkComponentMapping kLumaAlpha{R, R, R, G};

constexpr int kCompressedBlockEdge = 4;

// Indexed by TEXTUREFORMAT; TF_UNSUPPORTED (14) has format UNDEFINED.
constexpr std::array<TextureFormatEntry, zkdeviceinterface::Device::TEXTUREFORMAT_COUNT> kTable{{
    {VK_FORMAT_R8G8B8A8_UNORM, 32, 1, kIdentity},                         // 0 TF_RGBA8
    {VK_FORMAT_R8G8B8A8_UNORM, 32, 1, kOpaque},                           // 1 TF_RGBX8
    {VK_FORMAT_R8_UNORM, 8, 1, kAlphaOnly},                               // 2 TF_A8
    {VK_FORMAT_R8G8B8_SRGB, 24, 1, kIdentity},                            // 3 TF_RGB8 (sRGB, unlike TF_RGBA8)
    {VK_FORMAT_R5G6B5_UNORM_PACK16, 16, 1, kIdentity},                    // 4 TF_RGB565
    {VK_FORMAT_B8G8R8A8_UNORM, 32, 1, kIdentity},                         // 5 TF_BGRA8
    {VK_FORMAT_B8G8R8A8_UNORM, 32, 1, kOpaque},                           // 6 TF_BGRX8
    {VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 4, kCompressedBlockEdge, kIdentity}, // 7 TF_DXT1
    {VK_FORMAT_BC2_UNORM_BLOCK, 8, kCompressedBlockEdge, kIdentity},      // 8 TF_DXT3
    {VK_FORMAT_BC3_UNORM_BLOCK, 8, kCompressedBlockEdge, kIdentity},      // 9 TF_DXT5
    {VK_FORMAT_R8G8B8A8_SRGB, 32, 1, kIdentity},                          // 10 TF_SRGB_RGBA8
    {VK_FORMAT_R8G8B8A8_SRGB, 32, 1, kOpaque},                            // 11 TF_SRGB_RGBX8
    {VK_FORMAT_B8G8R8A8_SRGB, 32, 1, kIdentity},                          // 12 TF_SRGB_BGRA8
    {VK_FORMAT_B8G8R8A8_SRGB, 32, 1, kOpaque},                            // 13 TF_SRGB_BGRX8
    {VK_FORMAT_UNDEFINED, 0, 1, kIdentity},                               // 14 TF_UNSUPPORTED
    {VK_FORMAT_BC1_RGBA_SRGB_BLOCK, 4, kCompressedBlockEdge, kIdentity},  // 15 TF_SRGB_DXT1
    {VK_FORMAT_BC2_SRGB_BLOCK, 8, kCompressedBlockEdge, kIdentity},       // 16 TF_SRGB_DXT3
    {VK_FORMAT_BC3_SRGB_BLOCK, 8, kCompressedBlockEdge, kIdentity},       // 17 TF_SRGB_DXT5
    {VK_FORMAT_R8_UNORM, 8, 1, kLuma},                                    // 18 TF_L8
    {VK_FORMAT_R8G8_UNORM, 16, 1, kLumaAlpha},                            // 19 TF_LA8
    {VK_FORMAT_R8_SRGB, 8, 1, kLuma},                                     // 20 TF_SRGB_L8
    {VK_FORMAT_R8G8_SRGB, 16, 1, kLumaAlpha},                             // 21 TF_SRGB_LA8
}};

// Must all be present for a format to be used at all: sampling, and transfers in both directions.
constexpr VkFormatFeatureFlags kSampledNeeds = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                               VK_FORMAT_FEATURE_TRANSFER_DST_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;
// Needed on top to fill levels by blitting from the level above; a blit with linear filtering
// requires the filter bit of its source format.
constexpr VkFormatFeatureFlags kMipNeeds = VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT |
                                           VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;

// A format has at most one row. Those without one, such as TF_RGB565 and the compressed formats,
// are refused when the device lacks them.
struct Fallback {
    int format;
    VkFormat vulkanFormat;
    TexelConversion conversion;
};

// Four-byte texels where the device lacks the table's format.
constexpr Fallback kFallbacks[] = {
    {zkdeviceinterface::Device::TF_RGB8, VK_FORMAT_R8G8B8A8_SRGB, TexelConversion::RgbToRgba},
    {zkdeviceinterface::Device::TF_A8, VK_FORMAT_R8G8B8A8_UNORM, TexelConversion::AlphaToRgba},
    {zkdeviceinterface::Device::TF_L8, VK_FORMAT_R8G8B8A8_UNORM, TexelConversion::LumaToRgba},
    {zkdeviceinterface::Device::TF_LA8, VK_FORMAT_R8G8B8A8_UNORM, TexelConversion::LumaAlphaToRgba},
    {zkdeviceinterface::Device::TF_SRGB_L8, VK_FORMAT_R8G8B8A8_SRGB, TexelConversion::LumaToRgba},
    {zkdeviceinterface::Device::TF_SRGB_LA8, VK_FORMAT_R8G8B8A8_SRGB, TexelConversion::LumaAlphaToRgba},
};

// Rounds up, as a partly covered block is stored whole: 5 texels with edge 4 give (5 + 3) / 4 = 2
// blocks, and 1 texel gives 1. The size must not be negative, since it is converted to unsigned.
uint64_t blocks(int size, int edge)
{
    return (uint64_t(size) + uint64_t(edge) - 1) / uint64_t(edge);
}

} // namespace

// Null for a number outside the table and for TF_UNSUPPORTED, so callers need only this one check.
// The entry returned is static and never freed.
const TextureFormatEntry* textureFormatEntry(int format)
{
    if (format < 0 || format >= int(kTable.size()) || kTable[format].format == VK_FORMAT_UNDEFINED)
        return nullptr;
    return &kTable[format];
}

// Tries the table's own format first, then the four-byte fallback. Empty when the format is
// unknown or the device supports neither.
std::optional<TextureUploadFormat> chooseUploadFormat(int format, const FormatFeatureQuery& features)
{
    const TextureFormatEntry* entry = textureFormatEntry(format);
    if (!entry)
        return std::nullopt;
    TextureUploadFormat upload;
    upload.sourceBitsPerTexel = entry->bitsPerTexel;
    upload.blockEdge = entry->blockEdge;

    // An sRGB format decodes its green channel, and the LA swizzle would read alpha from there: a
    // stored 128 would come out near 0.22 instead of 0.50. In the RGBA fallback alpha stays
    // linear, so this format always takes that path.
    const bool alphaAsColour = format == zkdeviceinterface::Device::TF_SRGB_LA8;
    const VkFormatFeatureFlags direct = features(entry->format);
    if (!alphaAsColour && (direct & kSampledNeeds) == kSampledNeeds) {
        upload.format = entry->format;
        upload.swizzle = entry->swizzle;
        // Compressed formats never get generated mips, whatever the device reports; they have just
        // the levels given.
        upload.generateMips = entry->blockEdge == 1 && (direct & kMipNeeds) == kMipNeeds;
        return upload;
    }
    for (const Fallback& fallback : kFallbacks) {
        if (fallback.format != format)
            continue;
        const VkFormatFeatureFlags expanded = features(fallback.vulkanFormat);
        // No other row can match this format, so leaving the loop means refusal.
        if ((expanded & kSampledNeeds) != kSampledNeeds)
            break;
        upload.format = fallback.vulkanFormat;
        // writeTexels() already puts the values in their final channels. The table's swizzle on
        // top would spoil them: for TF_A8 it would read alpha from red, which the conversion sets
        // to 0.
        upload.swizzle = kIdentity;
        upload.conversion = fallback.conversion;
        upload.generateMips = (expanded & kMipNeeds) == kMipNeeds;
        return upload;
    }
    return std::nullopt;
}

// Bytes of one level as the caller supplies it, tightly packed. A 5x5 DXT1 level has 2 * 2 blocks
// of 4 * 16 / 8 = 8 bytes, 32 in all; a 5x5 TF_RGB8 level has 25 * 3 = 75. Zero for an unknown
// format or an empty size.
uint64_t textureLevelSize(int format, int width, int height)
{
    const TextureFormatEntry* entry = textureFormatEntry(format);
    if (!entry || width <= 0 || height <= 0)
        return 0;
    const int edge = entry->blockEdge;
    return blocks(width, edge) * blocks(height, edge) * (uint64_t(entry->bitsPerTexel) * edge * edge / 8);
}

// Bytes of the level as writeTexels() writes it, which differs from textureLevelSize() when texels
// are expanded: 5x5 TF_RGB8 turned into RGBA takes 25 * 4 = 100 bytes, not 75.
uint64_t uploadLevelSize(const TextureUploadFormat& upload, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const int edge = upload.blockEdge;
    const uint64_t bits = upload.conversion == TexelConversion::Unchanged ? uint64_t(upload.sourceBitsPerTexel) : 32;
    return blocks(width, edge) * blocks(height, edge) * (bits * edge * edge / 8);
}

uint32_t fullMipChainLength(uint32_t width, uint32_t height)
{
    uint32_t largest = width > height ? width : height;
    uint32_t levels = 1;
    // Halves the longer edge, rounding down, until it is 1: 640x480 goes 640, 320, 160, 80, 40,
    // 20, 10, 5, 2, 1 and has 10 levels.
    while (largest > 1) {
        largest >>= 1;
        ++levels;
    }
    return levels;
}

// A single level grows into a full chain when mips can be generated; otherwise the image has
// exactly the levels given. Zero or fewer given levels yield 0.
uint32_t imageMipLevels(const TextureUploadFormat& upload, int givenLevels, int width, int height)
{
    if (givenLevels == 1 && upload.blockEdge == 1 && upload.generateMips && width > 0 && height > 0)
        return fullMipChainLength(uint32_t(width), uint32_t(height));
    return givenLevels > 0 ? uint32_t(givenLevels) : 0;
}

// The source must hold textureLevelSize() bytes and the destination uploadLevelSize() bytes,
// without overlap. Rows are packed with no padding between them.
void writeTexels(const TextureUploadFormat& upload, const void* source, int width, int height, void* destination)
{
    const auto* in = static_cast<const uint8_t*>(source);
    auto* out = static_cast<uint8_t*>(destination);
    if (upload.conversion == TexelConversion::Unchanged) {
        const int edge = upload.blockEdge;
        const uint64_t bytes = blocks(width, edge) * blocks(height, edge) *
                               (uint64_t(upload.sourceBitsPerTexel) * edge * edge / 8);
        std::memcpy(out, in, bytes);
        return;
    }
    // Converted formats have a block edge of 1, so counting texels is enough. The output moves on
    // by 4 bytes a texel, the input by the size of its own texel in each case.
    const uint64_t texels = uint64_t(width) * uint64_t(height);
    for (uint64_t i = 0; i < texels; ++i, out += 4) {
        switch (upload.conversion) {
        case TexelConversion::RgbToRgba:
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 255;
            in += 3;
            break;
        case TexelConversion::LumaToRgba:
            // Same result as the luma swizzle gives on a one-channel image: grey and opaque.
            out[0] = out[1] = out[2] = in[0];
            out[3] = 255;
            in += 1;
            break;
        case TexelConversion::LumaAlphaToRgba:
            out[0] = out[1] = out[2] = in[0];
            out[3] = in[1];
            in += 2;
            break;
        case TexelConversion::AlphaToRgba:
            // Black colour, matching what the alpha-only swizzle yields when the device has the
            // one-channel format.
            out[0] = out[1] = out[2] = 0;
            out[3] = in[0];
            in += 1;
            break;
        // Not reached, since unchanged texels were copied and returned above.
        case TexelConversion::Unchanged:
            break;
        }
    }
}

} // namespace zkvulkan
