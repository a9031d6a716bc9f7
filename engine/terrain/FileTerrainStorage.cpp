#include "engine/terrain/FileTerrainStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/terrain/TerrainTileFile.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "objectpath/CacheNames.h"

namespace zkengine::terrain {

namespace {

// Cache files are the user's own; nobody else needs to read them.
constexpr mode_t kTileFileMode = 0600;
constexpr mode_t kFolderMode = 0755;
constexpr const char* kTerrainFolder = "terrain/";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void report(const std::string& path, const std::string& problem)
{
    LOG_WARNING("Terrain cache: %s: %s\n", path.c_str(), problem.c_str());
}

bool writeAll(int fd, const std::uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Writes the bytes to a new file beside `path` and renames it over `path`:
// readers see the old tile or the new one, never a part. No fsync: a tile
// lost to a crash reads as missing or short and is fetched again, and a
// flush per node would stall the network thread while a world streams in.
bool replaceFile(const std::string& path, const TileFileBytes& bytes, std::string* error)
{
    std::vector<char> temporary(path.begin(), path.end());
    const char suffix[] = ".XXXXXX";
    temporary.insert(temporary.end(), suffix, suffix + sizeof(suffix)); // with the terminating NUL
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        *error = std::string("cannot create a new tile file: ") + std::strerror(errno);
        return false;
    }
    bool ok = ::fchmod(fd, kTileFileMode) == 0 && writeAll(fd, bytes.data(), bytes.size());
    int code = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && ::rename(temporary.data(), path.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temporary.data());
        *error = std::string("cannot write the tile: ") + std::strerror(code);
    }
    return ok;
}

} // namespace

std::string worldTileFolder(const std::string& cacheRoot, const std::string& worldName)
{
    const std::string folder = cacheRoot + kTerrainFolder + zk::cachenames::toFileName(worldName) + "/";
    if (!zk::paths::createFolders(folder.substr(0, folder.size() - 1), kFolderMode)) {
        report(folder, std::string("cannot make the folder: ") + std::strerror(errno));
        return {};
    }
    return folder;
}

FileTerrainStorage::FileTerrainStorage(const char* directory) : directory_(directory ? directory : "") {}

std::string FileTerrainStorage::getTilePath(int x, int z) const
{
    return directory_ + tileFileName(x, z);
}

bool FileTerrainStorage::getTile(int x, int z, TileCells* cells, TileRevisions* revisions) const
{
    const std::string path = getTilePath(x, z);
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        // No file is the usual first visit; anything else is worth a line.
        if (errno != ENOENT)
            report(path, std::string("cannot read the tile: ") + std::strerror(errno) + "; fetching it again");
        return false;
    }
    // One byte more than a tile tells a long file from a whole one.
    std::vector<std::uint8_t> bytes(kTileFileBytes + 1);
    const size_t size = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (std::ferror(file.get())) {
        report(path, std::string("cannot read the tile: ") + std::strerror(errno) + "; fetching it again");
        return false;
    }
    std::string problem;
    if (!decodeTileFile(bytes.data(), size, cells, revisions, &problem)) {
        report(path, "not a usable tile (" + problem + "); fetching it again");
        return false;
    }
    return true;
}

bool FileTerrainStorage::saveTile(int x, int z, const TileCells& cells, const TileRevisions& revisions)
{
    const std::string path = getTilePath(x, z);
    std::string problem;
    if (!replaceFile(path, encodeTileFile(cells, revisions), &problem)) {
        report(path, problem);
        return false;
    }
    return true;
}

bool FileTerrainStorage::saveNode(int x, int z, int nx, int nz, const NodeCells& cells, int revision)
{
    if (!isNodeIndex(nx) || !isNodeIndex(nz)) {
        report(getTilePath(x, z), "node (" + std::to_string(nx) + ", " + std::to_string(nz) + ") is outside the tile");
        return false;
    }
    TileCells tile{};
    TileRevisions revisions{};
    getTile(x, z, &tile, &revisions);
    revisions[nx + nz * kTileNodes] = revision;
    copyNodeToTile(cells, nx, nz, &tile);
    return saveTile(x, z, tile, revisions);
}

} // namespace zkengine::terrain
