#include "objectpath/textures/ImageMagic.h"

#include <cstring>

namespace zk::imagedecoder {

namespace {

bool startsWith(const std::uint8_t* data, std::size_t size, const char* magic, std::size_t length)
{
    return size >= length && std::memcmp(data, magic, length) == 0;
}

std::uint16_t littleEndian16(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t littleEndian32(const std::uint8_t* bytes)
{
    return std::uint32_t(littleEndian16(bytes)) | std::uint32_t(littleEndian16(bytes + 2)) << 16;
}

// A JPEG starts with SOI and the first marker of a segment (FF D8 FF).
constexpr char kJpegMagic[] = "\xff\xd8\xff";
constexpr char kPngMagic[] = "\x89PNG\r\n\x1a\n";
// The file header (14 bytes) and the size of the info header after it,
// which names the header's version: a loader that believed another size
// would first reserve that much.
constexpr std::size_t kBmpMinHeader = 18;
constexpr std::uint32_t kBmpInfoSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
constexpr std::size_t kTgaHeaderBytes = 18;

bool isBmp(const std::uint8_t* data, std::size_t size)
{
    if (!startsWith(data, size, "BM", 2) || size < kBmpMinHeader)
        return false;
    const std::uint32_t infoSize = littleEndian32(data + 14);
    for (std::uint32_t known : kBmpInfoSizes) {
        if (infoSize == known)
            return true;
    }
    return false;
}

bool isPnmSpace(std::uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// "P1" to "P6" (plain and raw bitmaps, grey maps and pixmaps) and a space.
bool isPnm(const std::uint8_t* data, std::size_t size)
{
    return size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' && isPnmSpace(data[2]);
}

// TGA has no signature: the header's fields must agree with each other.
// Colour-mapped types (1, 9) have a colour map, the others (true colour
// 2, 10; grey 3, 11) none; the width, height and depth are those of a
// picture.
bool isTga(const std::uint8_t* data, std::size_t size)
{
    if (size < kTgaHeaderBytes)
        return false;
    const std::uint8_t mapType = data[1];
    const std::uint8_t imageType = data[2];
    const bool mapped = imageType == 1 || imageType == 9;
    const bool unmapped = imageType == 2 || imageType == 3 || imageType == 10 || imageType == 11;
    if (!(mapped && mapType == 1) && !(unmapped && mapType == 0))
        return false;
    const std::uint8_t depth = data[16];
    const bool plausibleDepth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    return plausibleDepth && littleEndian16(data + 12) > 0 && littleEndian16(data + 14) > 0;
}

} // namespace

ImageKind recogniseImage(const std::uint8_t* data, std::size_t size)
{
    if (startsWith(data, size, kJpegMagic, 3))
        return ImageKind::Jpeg;
    if (startsWith(data, size, kPngMagic, 8))
        return ImageKind::Png;
    if (startsWith(data, size, "GIF87a", 6) || startsWith(data, size, "GIF89a", 6))
        return ImageKind::Gif;
    if (isBmp(data, size))
        return ImageKind::Bmp;
    if (startsWith(data, size, "II*\0", 4) || startsWith(data, size, "MM\0*", 4))
        return ImageKind::Tiff;
    if (isPnm(data, size))
        return ImageKind::Pnm;
    if (isTga(data, size))
        return ImageKind::Tga;
    return ImageKind::Unknown;
}

const char* pixbufModuleFor(ImageKind kind)
{
    switch (kind) {
    case ImageKind::Bmp:
        return "bmp";
    case ImageKind::Tiff:
        return "tiff";
    case ImageKind::Tga:
        return "tga";
    case ImageKind::Pnm:
        return "pnm";
    default:
        return nullptr;
    }
}

} // namespace zk::imagedecoder
