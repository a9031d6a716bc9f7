/*
 * Builds the decoders' failure texts and allocates their output image. allocateImage refuses sides
 * below 1, then sizes over the shared limit, then a failed allocation, each with its text in
 * error. Width and height are set only once the pixels exist; the format is left to the caller.
 */
#include "objectpath/textures/DecodeFailures.h"

#include "objectpath/textures/FileTextureLoader.h"

#include <cstdio>
#include <new>

namespace zk::imagedecoder {

std::string invalidDimensions(long width, long height, const std::string& file)
{
    // Two 64-bit numbers of 20 characters give 62 in all, which fits; the file name is appended
    // outside the buffer, so its length does not matter.
    char text[64];
    std::snprintf(text, sizeof text, "Invalid dimensions(%ldx%ld, ", width, height);
    return text + file + ")";
}

std::string unsupported(unsigned long bpp, unsigned long bpc, int alpha, const std::string& file)
{
    char text[96];
    std::snprintf(text, sizeof text, "Unsupported format bpp: %lu bpc: %lu alpha: %d filename: ", bpp, bpc, alpha);
    return text + file;
}

std::string noImageData(const std::string& file)
{
    return "Unable to get copy of image data. filename: " + file;
}

bool allocateImage(DecodedImage& out, long width, long height, int bytesPerPixel, const std::string& file,
                   std::string& error, int fill)
{
    using zk::textureloader::PixelBuffer;
    if (width < 1 || height < 1) {
        error = invalidDimensions(width, height, file);
        return false;
    }
    if (!zk::textureloader::imageBufferFits(width, height)) {
        error = kNoBuffer;
        return false;
    }
    // Each factor is widened before multiplying: 3 x 2 pixels at 4 bytes give 24.
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * std::size_t(bytesPerPixel);
    try {
        out.pixels = fill < 0 ? PixelBuffer(bytes) : PixelBuffer(bytes, static_cast<std::uint8_t>(fill));
    } catch (const std::bad_alloc&) {
        error = kNoBuffer;
        return false;
    }
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    return true;
}

bool withinFreeAllowance(std::uint64_t outputBytes)
{
    return outputBytes <= texturelimits::kFreeDecodeBytes;
}

} // namespace zk::imagedecoder
