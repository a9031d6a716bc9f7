/*
 * Loads texture files into memory under a caller's byte limit and judges whether claimed image
 * dimensions are acceptable before pixels are allocated. Both readers empty their output first and
 * leave it empty on failure, so a false result never comes with partial data. The two size checks
 * are pure arithmetic, ordered so that oversized input cannot overflow them. Nothing here keeps
 * state between calls.
 */
#include "objectpath/textures/FileTextureLoader.h"

#include "foundation/StringUtil.h"

#include <cstdio>
#include <sys/stat.h>
#include <zlib.h>

namespace zk::textureloader {

namespace {

constexpr size_t kChunkBytes = 64 * 1024;

struct GzCloser {
    void operator()(gzFile file) const
    {
        if (file)
            gzclose(file);
    }
};

} // namespace

bool readWholeFile(const std::string& path, std::uint64_t maxBytes, PixelBuffer& out)
{
    out.clear();
    zk::engine::FileHandle file(zk::engine::openFile(path.c_str(), "rb"));
    if (!file)
        return false;
    // A regular file is read at its size in one go, straight into place.
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode)) {
        const auto size = static_cast<std::uint64_t>(info.st_size);
        if (size > maxBytes)
            return false;
        out = PixelBuffer(static_cast<std::size_t>(size));
        // An empty file succeeds with an empty buffer; a file that yields fewer bytes than its
        // reported size fails.
        if (size != 0 && std::fread(out.data(), 1, out.size(), file.get()) != out.size()) {
            out.clear();
            return false;
        }
        return true;
    }
    // Anything else (a pipe, a device) by chunks, to its end.
    std::vector<std::uint8_t> bytes;
    char chunk[kChunkBytes];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        if (got == 0)
            break;
        if (bytes.size() + got > maxBytes)
            return false;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (std::ferror(file.get()))
        return false;
    out = PixelBuffer(bytes);
    return true;
}

bool inflateGzipFile(const std::string& path, std::uint64_t maxBytes, std::string& out)
{
    out.clear();
    std::unique_ptr<gzFile_s, GzCloser> file(gzopen(path.c_str(), "rb"));
    if (!file)
        return false;
    char chunk[kChunkBytes];
    for (;;) {
        const int got = gzread(file.get(), chunk, sizeof chunk);
        if (got < 0) {
            out.clear();
            return false;
        }
        if (got == 0)
            return true;
        // The limit counts inflated bytes and is tested before appending, so a small archive
        // cannot grow out past maxBytes.
        if (out.size() + static_cast<size_t>(got) > maxBytes) {
            out.clear();
            return false;
        }
        out.append(chunk, static_cast<size_t>(got));
    }
}

bool sizeWithinLimits(std::int64_t width, std::int64_t height, std::uint64_t maxPixels)
{
    // The side limits come first and keep the product within 2^28. By default 16384 x 1024 just
    // passes and 16384 x 1025 fails.
    return width >= 1 && height >= 1 && width <= texturelimits::kMaxSide && height <= texturelimits::kMaxSide &&
           static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= maxPixels;
}

bool imageBufferFits(std::int64_t width, std::int64_t height)
{
    // Dividing the limit avoids overflow in width x height x 4: at height 16384 the widest image
    // is 536870911 / 16384 = 32767.
    return width >= 1 && height >= 1 &&
           static_cast<std::uint64_t>(width) <=
               texturelimits::kMaxImageBufferBytes / 4 / static_cast<std::uint64_t>(height);
}

} // namespace zk::textureloader
