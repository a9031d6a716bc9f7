#pragma once
// How each device texture format becomes a Vulkan image: the Vulkan format
// and component swizzle of the table, the size of a level, the mip chain,
// and the fall-backs used where the device cannot sample the table's
// format (a conversion on upload into four-byte texels). Pure functions;
// any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include <vulkan/vulkan.h>

#include "render/device/Device.h"

namespace zkvulkan {

using TextureFormat = zkdeviceinterface::Device::TEXTUREFORMAT;

// The table's entry for a format: Vulkan format, bits per texel, block
// edge in texels, swizzle. Null for TF_UNSUPPORTED and values outside 0-21.
struct TextureFormatEntry {
    VkFormat format;
    int bitsPerTexel;
    int blockEdge;
    VkComponentMapping swizzle;
};
const TextureFormatEntry* textureFormatEntry(int format);

// How texels are rewritten on their way into the staging buffer.
enum class TexelConversion : int {
    Unchanged = 0,
    RgbToRgba,       // 3 bytes -> r, g, b, 255
    LumaToRgba,      // 1 byte L -> L, L, L, 255
    LumaAlphaToRgba, // 2 bytes L, A -> L, L, L, A
    AlphaToRgba,     // 1 byte A -> 0, 0, 0, A
};

// What an upload of a format really uses on a given device.
struct TextureUploadFormat {
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkComponentMapping swizzle{};
    TexelConversion conversion = TexelConversion::Unchanged;
    int sourceBitsPerTexel = 0; // as the caller gives it
    int blockEdge = 1;
    bool generateMips = false; // the device can blit it with linear filtering
};

// Format features of a Vulkan format (optimal tiling) on the device.
using FormatFeatureQuery = std::function<VkFormatFeatureFlags(VkFormat)>;

// The upload format of every device format on the device, or none where
// neither the table's format nor a fall-back can be sampled there.
// TF_SRGB_LA8 always expands to four-byte sRGB texels: a two-channel sRGB
// image would decode its alpha as a colour.
std::optional<TextureUploadFormat> chooseUploadFormat(int format, const FormatFeatureQuery& features);

// Bytes of one level as the caller gives it: ceil(w / B) x ceil(h / B) x
// (bits x B x B) / 8, in 64 bits; 0 for a refused format or size.
uint64_t textureLevelSize(int format, int width, int height);
// The same after conversion (what goes into the staging buffer).
uint64_t uploadLevelSize(const TextureUploadFormat& upload, int width, int height);

// floor(log2(max(width, height))) + 1.
uint32_t fullMipChainLength(uint32_t width, uint32_t height);
// Levels of the image: the full chain when one level of a format with
// block edge 1 is given and the device can make the rest, else the given
// count.
uint32_t imageMipLevels(const TextureUploadFormat& upload, int givenLevels, int width, int height);

// Copies one level into the staging memory, converting as the upload says.
void writeTexels(const TextureUploadFormat& upload, const void* source, int width, int height, void* destination);

} // namespace zkvulkan
