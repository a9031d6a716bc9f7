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

bool readWholeFile(const std::string& path, std::uint64_t maxBytes, std::string& out)
{
    out.clear();
    zk::engine::FileHandle file(zk::engine::openFile(path.c_str(), "rb"));
    if (!file)
        return false;
    // One allocation of the file's size, no growing copies.
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode)) {
        if (static_cast<std::uint64_t>(info.st_size) > maxBytes)
            return false;
        out.reserve(static_cast<size_t>(info.st_size));
    }
    char chunk[kChunkBytes];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        if (got == 0)
            break;
        if (out.size() + got > maxBytes) {
            out.clear();
            return false;
        }
        out.append(chunk, got);
    }
    return !std::ferror(file.get());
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
        if (out.size() + static_cast<size_t>(got) > maxBytes) {
            out.clear();
            return false;
        }
        out.append(chunk, static_cast<size_t>(got));
    }
}

bool sizeWithinLimits(std::int64_t width, std::int64_t height, std::uint64_t maxPixels)
{
    return width >= 1 && height >= 1 && width <= texturelimits::kMaxSide && height <= texturelimits::kMaxSide &&
           static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= maxPixels;
}

bool imageBufferFits(std::int64_t width, std::int64_t height)
{
    return width >= 1 && height >= 1 &&
           static_cast<std::uint64_t>(width) <= texturelimits::kMaxImageBufferBytes / 4 / static_cast<std::uint64_t>(height);
}

} // namespace zk::textureloader
