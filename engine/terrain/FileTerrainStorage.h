#pragma once
// The terrain tile cache on disk: one file per tile (t_<x>_<z>.dat) in one
// world's folder of the terrain cache, so that a later visit shows the
// ground at once and asks the server only for the nodes changed since.
// No lock: the terrain object calls it from the thread that runs the frame
// and the network events.
//
// Problems never throw. A tile file that is short, too long or corrupt
// reads as no tile and is reported in the log; the caller's default
// cells and zero revisions then make the client ask the server for every
// node again. A failed write is reported and returns false, and leaves the
// previous file whole (a new file is written beside it and renamed over
// it), so its older revisions still make the server send the node again.

#include <string>

#include "engine/terrain/TerrainStorage.h"

namespace zkengine::terrain {

// One world's folder of the terrain cache: <cacheRoot>terrain/<world>/,
// made (mode 0755) when missing. cacheRoot is the download cache root,
// ending in "/". The world name comes from the server, so it becomes one
// harmless path component ("../x" cannot leave the cache). Empty when the
// folder cannot be made; the terrain then works without a cache.
std::string worldTileFolder(const std::string& cacheRoot, const std::string& worldName);

class FileTerrainStorage final : public ITerrainStorage {
public:
    // directory: an existing folder, ending in "/"; nothing is created.
    explicit FileTerrainStorage(const char* directory);

    std::string getTilePath(int x, int z) const;

    bool getTile(int x, int z, TileCells* cells, TileRevisions* revisions) const override;
    bool saveTile(int x, int z, const TileCells& cells, const TileRevisions& revisions) override;
    // Reads the tile (a missing or bad file gives default cells and zero
    // revisions), replaces the node and its revision, writes the tile back.
    // Node indices outside 0..3 write nothing and return false.
    bool saveNode(int x, int z, int nx, int nz, const NodeCells& cells, int revision) override;

private:
    std::string directory_;
};

} // namespace zkengine::terrain
