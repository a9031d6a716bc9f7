// Feeds arbitrary bytes to the terrain tile reader, as a cache file read
// through the storage and as bytes, and checks that whatever it accepts is
// a whole tile that writes back to the same bytes it reads as.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/terrain/FileTerrainStorage.h"
#include "engine/terrain/TerrainTileFile.h"

namespace {

using namespace zkengine::terrain;

char scratchPattern[] = "/tmp/quelora-fuzz-terrain-XXXXXX";

void removeScratchFolder()
{
    unlink((std::string(scratchPattern) + "/" + tileFileName(0, 0)).c_str());
    rmdir(scratchPattern);
}

// One scratch folder for the whole run, removed at exit.
const std::string& scratchFolder()
{
    static const std::string folder = [] {
        if (!mkdtemp(scratchPattern))
            std::abort();
        std::atexit(removeScratchFolder);
        return std::string(scratchPattern) + "/";
    }();
    return folder;
}

bool sameTile(const TileCells& a, const TileRevisions& ra, const TileCells& b, const TileRevisions& rb)
{
    return ra == rb && std::memcmp(a.data(), b.data(), sizeof(TileCells)) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const TerrainCell kMarker(0xabcd, 42.0f);
    TileCells cells;
    cells.fill(kMarker);
    TileRevisions revisions;
    revisions.fill(-7);
    std::string error;
    const bool decoded = decodeTileFile(data, size, &cells, &revisions, &error);
    if (!decoded) {
        // A refused tile leaves the caller's cells alone and says why.
        if (error.empty() || revisions[0] != -7 || cells[1023].flags != kMarker.flags)
            std::abort();
    } else {
        if (size != kTileFileBytes)
            std::abort();
        for (const TerrainCell& cell : cells)
            if (!std::isfinite(cell.height))
                std::abort();
        const TileFileBytes written = encodeTileFile(cells, revisions);
        TileCells again;
        TileRevisions againRevisions;
        if (!decodeTileFile(written.data(), written.size(), &again, &againRevisions, nullptr) ||
            !sameTile(cells, revisions, again, againRevisions))
            std::abort();
    }

    // The same bytes as a cache file: the storage must agree with the decoder.
    FileTerrainStorage storage(scratchFolder().c_str());
    const std::string path = storage.getTilePath(0, 0);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
    TileCells stored;
    stored.fill(kMarker);
    TileRevisions storedRevisions;
    storedRevisions.fill(-7);
    // Refusals are reported on standard error; keep them out of the run's log.
    std::fflush(stderr);
    const int savedError = dup(STDERR_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);
    const bool read = storage.getTile(0, 0, &stored, &storedRevisions);
    std::fflush(stderr);
    dup2(savedError, STDERR_FILENO);
    close(savedError);
    close(devNull);
    if (read != decoded || (read && !sameTile(cells, revisions, stored, storedRevisions)))
        std::abort();
    return 0;
}
