#pragma once

#include "objectpath/textures/PixelBuffer.h"
#include "render/device/Device.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Limits on decoded textures: files come from any world server, so no
// header may make us allocate or read without bound, and no small file may
// make us allocate much more than its data can fill.
namespace texturelimits {
inline constexpr int kMaxSide = 16384;                  // pixels per side
inline constexpr std::uint64_t kMaxPixels = 1ull << 24; // 16 Mi pixels (64 MiB RGBA, 4096 x 4096)
// Decoded images (JPEG, PNG, GIF and the rest) have no pixel cap of their
// own: their buffer of width x height x 4 bytes need only fit a 32-bit
// signed size. What keeps a small file from claiming a huge image is each
// decoder's check of the data present against the size it claims.
inline constexpr std::uint64_t kMaxImageBufferBytes = 0x7fffffff;
// Image files are read whole.
inline constexpr std::uint64_t kMaxImageFileBytes = 64ull << 20;
// Masks are one byte per pixel and small: at most 2048 x 2048 pixels, and
// the bitmap (or zip entry) holding them at most 16 MiB, enough for the
// largest mask at 24 bits per pixel with row padding and headers.
inline constexpr std::uint64_t kMaxMaskPixels = 1ull << 22;
inline constexpr std::uint64_t kMaxMaskFileBytes = 16ull << 20;
// Decoded bytes that need no justification by the data present; beyond
// this, a decoder first checks that its input can fill what it allocates.
inline constexpr std::uint64_t kFreeDecodeBytes = 1ull << 20;
// Device textures one vertical strip of frames may become.
inline constexpr unsigned kMaxStripFrames = 256;
} // namespace texturelimits

// The base of the texture file loaders: a loader decodes its whole file in
// its constructor (on a loader thread; it never touches the device) and
// leaves the levels and a TEXTUREFORMAT for the upload.
class CFileTextureLoader {
public:
    // One decoded image or mip level; rows tightly packed, first row first.
    struct TextureLevel {
        int width = 0;
        int height = 0;
        int frameWidth = 0;  // 0: the width
        int frameHeight = 0; // 0: the height
        zk::textureloader::PixelBuffer data;
    };

    CFileTextureLoader() = default;
    virtual ~CFileTextureLoader() = default;
    CFileTextureLoader(const CFileTextureLoader&) = delete;
    CFileTextureLoader& operator=(const CFileTextureLoader&) = delete;

    const std::vector<std::unique_ptr<TextureLevel>>& levels() const { return m_levels; }
    int format() const { return m_format; }
    void setFormat(int format) { m_format = format; }
    bool ok() const { return m_ok; }

protected:
    std::vector<std::unique_ptr<TextureLevel>> m_levels;
    int m_format = zkdeviceinterface::Device::TF_BGRA8;
    bool m_ok = false;
};

namespace zk::textureloader {

// Reads a whole file into memory, at most maxBytes; false when it cannot be
// opened or read, or is larger. The bytes go into pixel memory: a large
// file gets a pooled block (or huge pages) instead of fresh heap pages that
// each cost a fault on first use.
bool readWholeFile(const std::string& path, std::uint64_t maxBytes, PixelBuffer& out);

// Inflates a gzip file (a plain file passes through unchanged, as zlib
// reads it) into out, at most maxBytes; false when it cannot be opened,
// is corrupt or inflates beyond the limit.
bool inflateGzipFile(const std::string& path, std::uint64_t maxBytes, std::string& out);

// True when width x height pixels lie within the limits above (maxPixels
// for kinds with a smaller cap).
bool sizeWithinLimits(std::int64_t width, std::int64_t height, std::uint64_t maxPixels = texturelimits::kMaxPixels);

// True when an image of width x height is at least 1 x 1 and its 4-byte
// pixels fit kMaxImageBufferBytes.
bool imageBufferFits(std::int64_t width, std::int64_t height);

} // namespace zk::textureloader
