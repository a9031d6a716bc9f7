#pragma once

#include "objectpath/textures/FileTextureLoader.h"

#include <istream>
#include <string>

namespace zk::textureloader {

// DirectDraw Surface files with DXT1/3/5 blocks and all their mip levels,
// plain (".dds") or gzip-compressed (".dds.gz"); the blocks go to the device
// unchanged. Runs on a loader thread.
class DDSLoader : public CFileTextureLoader {
public:
    explicit DDSLoader(const std::string& path);
    // For streams (tests, fuzzing): nothing is loaded until loadFromStream.
    DDSLoader() = default;

    // Parses a file from a stream positioned at the magic. True on ERROR
    // (the error text is set).
    bool loadFromStream(std::istream& in);
    const std::string& errorText() const { return m_error; }

    // No file holds more levels than a 2^31 texture has.
    static constexpr unsigned kMaxMipLevels = 32;

private:
    bool fail(const std::string& text);
    bool readLevel(std::istream& in, unsigned width, unsigned height, unsigned blockBytes, std::uint64_t* bytesLeft);

    std::string m_error;
};

} // namespace zk::textureloader
