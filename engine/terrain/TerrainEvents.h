#pragma once
// What the terrain engine asks of its owner (the world's terrain object):
// textures by number, and word of every tile made, rebuilt or destroyed so
// that the owner can keep a collision body per tile. Both are called on the
// thread that calls the terrain (the frame, for tiles made and rebuilt).

#include <memory>
#include <utility>

#include "objectpath/textures/Texture.h"

namespace zkengine::terrain {

class TerrainTile;

// Tile coordinates (tile x, tile z).
using TileKey = std::pair<int, int>;

class ITerrainEventHandler {
public:
    virtual void tileCreate(TileKey tile, TerrainTile* t) = 0;
    virtual void tileDestroy(TileKey tile, TerrainTile* t) = 0;
    // The tile's geometry was rebuilt (or, from Terrain::setCell, is about
    // to be): its getVertices arrays are the ones to use now.
    virtual void tileChange(TileKey tile, TerrainTile* t) = 0;
    virtual ~ITerrainEventHandler() = default;
};

class ITerrainTextureFactory {
public:
    // The texture of a cell texture number 0-4095; null allowed.
    virtual std::shared_ptr<zk::engine::Texture> getTexture(int number) = 0;
    virtual ~ITerrainTextureFactory() = default;
};

} // namespace zkengine::terrain
