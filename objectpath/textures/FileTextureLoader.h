#pragma once

#include "render/device/Device.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Limits on decoded textures: files come from any world server, so no
// header may make us allocate or read without bound.
namespace texturelimits {
inline constexpr int kMaxSide = 16384;                        // pixels per side
inline constexpr std::uint64_t kMaxPixels = 1ull << 26;       // 64 Mi pixels (256 MiB RGBA)
inline constexpr std::uint64_t kMaxFileBytes = 256ull << 20;  // bytes read or inflated from one file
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
        std::vector<std::uint8_t> data;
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
// opened or read, or is larger.
bool readWholeFile(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& out);

// Inflates a gzip file (a plain file passes through unchanged, as zlib
// reads it) into out, at most maxBytes; false when it cannot be opened,
// is corrupt or inflates beyond the limit.
bool inflateGzipFile(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& out);

// True when width x height pixels lie within the limits above.
bool sizeWithinLimits(std::int64_t width, std::int64_t height);

} // namespace zk::textureloader
