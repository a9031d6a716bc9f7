/*
 * Reads a block-compressed surface file into a list of mip levels without unpacking the blocks.
 * The path constructor opens a plain or an inflated stream and hands it to loadFromStream, which
 * checks the header and then calls readLevel once for each level, largest first. The parsing
 * functions return true on error, through fail(), which also stores the text the constructor logs.
 * A count of the bytes left in the stream passes from level to level, so that sizes claimed by the
 * header are measured against the real data before memory is taken.
 */
#include "objectpath/textures/DDSLoader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "foundation/Log.h"

namespace zk::textureloader {

namespace {

constexpr std::uint32_t kHeaderSize = 124;
constexpr std::uint32_t kFourCCFlag = 0x4;
// The three parts add up to 18 + 8 + 5 = 31 words, or 124 bytes, which is kHeaderSize. With the 4
// magic bytes before them, the level data starts at offset 128.
constexpr size_t kHeaderWordsBeforePixelFormat = 18; // offsets 4 .. 75
constexpr size_t kPixelFormatWords = 8;              // offsets 76 .. 107
constexpr size_t kHeaderWordsAfterPixelFormat = 5;   // offsets 108 .. 127
// The largest DDS file the size limits let us load: level 0 takes at most
// about one byte per pixel (16-byte blocks of 4 x 4), and the rest of the
// mip chain a third of that. Inflating a .dds.gz any further only feeds a
// decompression bomb.
constexpr std::uint64_t kMaxInflatedBytes = 128 + 2 * texturelimits::kMaxPixels;

// Built from single bytes, so the result does not depend on the host's byte order: 7c 00 00 00
// gives 124.
std::uint32_t littleEndian(const unsigned char* bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

bool readWords(std::istream& in, std::uint32_t* words, size_t count)
{
    // Sized for the longest of the three header parts, 72 bytes; a count above
    // kHeaderWordsBeforePixelFormat would overrun it.
    unsigned char bytes[4 * kHeaderWordsBeforePixelFormat];
    if (!in.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(4 * count)))
        return false;
    for (size_t i = 0; i < count; ++i)
        words[i] = littleEndian(bytes + 4 * i);
    return true;
}

// Bytes left in a seekable stream; "unknown" (the maximum) otherwise.
std::uint64_t bytesLeft(std::istream& in)
{
    const std::streampos here = in.tellg();
    if (here < 0)
        return std::numeric_limits<std::uint64_t>::max();
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    // The position must be restored, as the first level is read from here next.
    in.seekg(here);
    if (end < here || !in)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(end - here);
}

// Stops at 1, so a narrow side stays valid while the other still shrinks: 8 x 2 goes to 4 x 1, 2 x
// 1, 1 x 1.
unsigned halved(unsigned value)
{
    return value <= 1 ? 1 : value / 2;
}

} // namespace

DDSLoader::DDSLoader(const std::string& path)
{
    const size_t dot = path.rfind('.');
    const std::string ending = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    bool failed;
    if (ending == "gz") {
        // Opened only to tell a file that cannot be opened from one whose compressed data is bad;
        // the two get different log messages.
        std::FILE* probe = std::fopen(path.c_str(), "rb");
        if (!probe) {
            LOG_WARNING("Error opening file for DDS texture \"%s\"\n", path.c_str());
            return;
        }
        std::fclose(probe);
        // The inflated size is capped: a small download may be a
        // decompression bomb.
        std::string inflated;
        std::string text;
        if (!inflateGzipFile(path, kMaxInflatedBytes, inflated))
            text = "Compressed data is corrupt or too large";
        // Moved into the stream: the inflated file is held once.
        std::istringstream stream(std::move(inflated));
        // Data that failed to inflate is not parsed; fail() stores the text and returns true, so
        // both branches end in the same check below.
        failed = text.empty() ? loadFromStream(stream) : fail(text);
    } else {
        std::ifstream stream(path, std::ios::binary);
        if (!stream)
            return;
        failed = loadFromStream(stream);
    }
    if (failed)
        LOG_WARNING("Error loading DDS texture \"%s\":%s\n", path.c_str(), m_error.c_str());
    else
        m_ok = true;
}

bool DDSLoader::fail(const std::string& text)
{
    m_error = text;
    return true;
}

bool DDSLoader::loadFromStream(std::istream& in)
{
    char magic[4];
    if (!in.read(magic, 4) || std::memcmp(magic, "DDS ", 4) != 0)
        return fail("Magic value invalid, this is not a DDS file");

    std::uint32_t header[kHeaderWordsBeforePixelFormat];
    std::uint32_t pixelFormat[kPixelFormatWords];
    std::uint32_t tail[kHeaderWordsAfterPixelFormat];
    if (!readWords(in, header, kHeaderWordsBeforePixelFormat))
        return fail("Read error while reading header");
    if (!readWords(in, pixelFormat, kPixelFormatWords))
        return fail("Read error while reading pixel format");
    if (!readWords(in, tail, kHeaderWordsAfterPixelFormat))
        return fail("Read error while reading header");

    // header[0] lies at file offset 4, so header[n] is at 4 + 4n: height at 12, width at 16, mip
    // count at 28.
    const std::uint32_t headerSize = header[0];
    const std::uint32_t height = header[2];
    const std::uint32_t width = header[3];
    const std::uint32_t mipCount = header[6];
    const std::uint32_t formatFlags = pixelFormat[1];
    const std::uint32_t fourCC = pixelFormat[2];
    if (headerSize != kHeaderSize)
        return fail("Invalid header size");
    if (!(formatFlags & kFourCCFlag))
        return fail("Unsupported format");

    // Takes the lowest byte first, the reverse of littleEndian, so the characters come out in file
    // order: 0x31545844 becomes "DXT1".
    char code[5];
    for (int i = 0; i < 4; ++i)
        code[i] = static_cast<char>((fourCC >> (8 * i)) & 0xff);
    code[4] = 0;
    // Bytes for one block of 4 x 4 pixels; readLevel derives every level's size from it.
    unsigned blockBytes = 0;
    if (std::memcmp(code, "DXT1", 4) == 0) {
        m_format = zkdeviceinterface::Device::TF_DXT1;
        blockBytes = 8;
    } else if (std::memcmp(code, "DXT3", 4) == 0) {
        m_format = zkdeviceinterface::Device::TF_DXT3;
        blockBytes = 16;
    } else if (std::memcmp(code, "DXT5", 4) == 0) {
        m_format = zkdeviceinterface::Device::TF_DXT5;
        blockBytes = 16;
    } else {
        return fail("Unsupported format \"" + std::string(code, 4) + "\"");
    }

    // A count of 0 means that the file has just its base level.
    const unsigned levelCount = mipCount == 0 ? 1 : mipCount;
    if (levelCount > kMaxMipLevels)
        return fail("Too many mip levels");
    // Sizes straight from the file: checked before anything is allocated.
    if (!sizeWithinLimits(width, height))
        return fail("Could not allocate memory for texture level");

    std::uint64_t left = bytesLeft(in);
    unsigned w = width, h = height;
    for (unsigned level = 0; level < levelCount; ++level) {
        if (readLevel(in, w, h, blockBytes, &left))
            return true;
        w = halved(w);
        h = halved(h);
    }
    return false;
}

bool DDSLoader::readLevel(std::istream& in, unsigned width, unsigned height, unsigned blockBytes, std::uint64_t* left)
{
    // Sides are rounded up to whole blocks: a 5 x 5 DXT1 level has 2 blocks per row and 2 rows, so
    // 2 x 16 = 32 bytes, and a 1 x 1 level still takes a full block. The arithmetic is in 64 bits
    // so that the rounding and products do not wrap at 32.
    const std::uint64_t blocksPerRow = std::max<std::uint64_t>(1, (std::uint64_t(width) + 3) / 4);
    const std::uint64_t rows = std::max<std::uint64_t>(1, (std::uint64_t(height) + 3) / 4);
    const std::uint64_t rowBytes = blocksPerRow * blockBytes;
    const std::uint64_t total = rows * rowBytes;
    // A level that the rest of the file cannot hold is a read error; it is
    // found before the allocation, so a short file cannot make us allocate.
    if (total > *left)
        return fail("Read error while reading texture data");

    auto level = std::make_unique<TextureLevel>();
    level->width = static_cast<int>(width);
    level->height = static_cast<int>(height);
    level->frameWidth = level->width;
    level->frameHeight = level->height;
    try {
        level->data = PixelBuffer(total); // read in full below
    } catch (const std::bad_alloc&) {
        return fail("Could not allocate memory for texture data");
    }
    if (!in.read(reinterpret_cast<char*>(level->data.data()), static_cast<std::streamsize>(total)))
        return fail("Read error while reading texture data");
    // The maximum stands for an unknown length and is kept as it is; for such streams the read
    // above is what detects missing data.
    if (*left != std::numeric_limits<std::uint64_t>::max())
        *left -= total;
    // Added only after a complete read; on the failures above, the level is freed with its
    // unique_ptr.
    m_levels.push_back(std::move(level));
    return false;
}

} // namespace zk::textureloader
