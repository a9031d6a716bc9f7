/*
 * Copies one 8 x 8 node between a tile's row-ordered cells and a packed array; neither direction
 * checks the node indices. Node (1, 2) starts at cell 16 * 32 + 8 = 520.
 */
#include "engine/terrain/TerrainStorage.h"

namespace zkengine::terrain {

void copyNodeFromTile(const TileCells& tile, int nx, int nz, NodeCells* node)
{
    for (int r = 0; r < kNodeCells; ++r)
        for (int c = 0; c < kNodeCells; ++c)
            (*node)[r * kNodeCells + c] = tile[(kNodeCells * nz + r) * kTileCells + kNodeCells * nx + c];
}

void copyNodeToTile(const NodeCells& node, int nx, int nz, TileCells* tile)
{
    for (int r = 0; r < kNodeCells; ++r)
        for (int c = 0; c < kNodeCells; ++c)
            (*tile)[(kNodeCells * nz + r) * kTileCells + kNodeCells * nx + c] = node[r * kNodeCells + c];
}

} // namespace zkengine::terrain
