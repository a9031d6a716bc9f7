#pragma once
// Where the terrain engine gets its tiles, and where the terrain object keeps
// them: a tile is 32 x 32 cells (row by row, index x + z * 32) plus 16 node
// revisions (index nx + nz * 4). Called on the thread that runs the frame and
// the network events.

#include <array>

#include "engine/terrain/TerrainCell.h"

namespace zkengine::terrain {

using TileCells = std::array<TerrainCell, kTileCellCount>;
using TileRevisions = std::array<int, kTileNodeCount>;
using NodeCells = std::array<TerrainCell, kNodeCellCount>;

class ITerrainDataSource {
public:
    // Fills the tile's cells and node revisions; true when the tile was
    // found whole. On false both outputs are left as the caller filled them
    // (callers fill default cells and zero revisions first).
    virtual bool getTile(int x, int z, TileCells* cells, TileRevisions* revisions) const = 0;
    virtual ~ITerrainDataSource() = default;
};

class ITerrainStorage : public ITerrainDataSource {
public:
    // True only when the tile is on disk afterwards.
    virtual bool saveTile(int x, int z, const TileCells& cells, const TileRevisions& revisions) = 0;
    // Stores one node (8 rows of 8 cells) and its revision into the tile;
    // true only when it is on disk afterwards.
    virtual bool saveNode(int x, int z, int nx, int nz, const NodeCells& cells, int revision) = 0;
};

// Node (nx, nz) of a tile's cells, row r from cells (8 nz + r) * 32 + 8 nx.
// Both nodes indices must be in 0..3.
void copyNodeFromTile(const TileCells& tile, int nx, int nz, NodeCells* node);
void copyNodeToTile(const NodeCells& node, int nx, int nz, TileCells* tile);
constexpr bool isNodeIndex(int n)
{
    return n >= 0 && n < kTileNodes;
}

} // namespace zkengine::terrain
