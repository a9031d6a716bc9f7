#pragma once

#include "objectpath/textures/FileTextureLoader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zk::engine {
class ArchiveReader;
}

// Mask textures: a Windows bitmap with 1, 4, 8 or 24 bits per pixel, as the
// first entry of a zip archive (possibly encrypted with the world's object
// password), gzip-compressed or plain, turned into a TF_A8 texture from the
// blue component of each pixel. Runs on a loader thread; writes no messages.
class CMaskLoader : public CFileTextureLoader {
public:
    explicit CMaskLoader(const std::string& path);

    // Process-wide; set on the main thread from the "objectpassword" world
    // setting, read by loader threads. Keeps the first 255 characters.
    static void setZipPassword(const std::string& password);
    static std::string zipPassword();
    static constexpr size_t kMaxPasswordLength = 255;

    // Where the bitmap came from: a zip entry is read forwards only.
    enum class Source { ZipEntry, Stream };

    // Decodes a bitmap held in memory (the whole file or zip entry). At
    // most kMaxMaskPixels; a large bitmap whose pixel data is mostly
    // missing is refused before its texture is allocated.
    static bool decodeBitmap(const std::uint8_t* data, size_t size, Source source,
                             CFileTextureLoader::TextureLevel& out);

    // The whole chain for an archive held in memory: the first zip entry,
    // decrypted with the world password, decoded as a bitmap. (Files take
    // the same way from disk; this form serves fuzzing and tests.)
    static bool decodeZip(const std::uint8_t* data, size_t size, CFileTextureLoader::TextureLevel& out);

    // Converts one file row of the given depth into texture row height - 1 - k.
    static void copyLine1Bit(const std::uint8_t* row, int k, const std::uint8_t* palette, int width, int height,
                             std::uint8_t* texture);
    static void copyLine4Bit(const std::uint8_t* row, int k, const std::uint8_t* palette, int width, int height,
                             std::uint8_t* texture);
    static void copyLine8Bit(const std::uint8_t* row, int k, const std::uint8_t* palette, int width, int height,
                             std::uint8_t* texture);
    static void copyLine24Bit(const std::uint8_t* row, int k, int width, int height, std::uint8_t* texture);

private:
    static bool readSource(const std::string& path, std::string& bytes, Source* source);
    static bool readFirstEntry(zk::engine::ArchiveReader& archive, std::string& bytes);
};
