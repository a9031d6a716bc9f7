#pragma once
// What a terrain tile reaches of the terrain that owns it: the heights
// across its border, the cell textures, the height offset and the event
// handler. Terrain implements it; tiles see only this.
//
// Threads: as Terrain (no lock; the owner's thread).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "engine/terrain/TerrainEvents.h"

namespace zk::engine {
class Texture;
}

namespace zkengine::terrain {

class TerrainTileOwner {
public:
    // Heights the geometry uses are held within this (and NaN counts as 0),
    // so that normals, boxes and collision stay finite whatever a tile
    // holds; the cells themselves keep what was stored.
    static constexpr float kMaxDrawnHeight = 1.0e6f;
    static float drawnHeight(float height)
    {
        if (std::isnan(height))
            return 0.0f;
        return std::clamp(height, -kMaxDrawnHeight, kMaxDrawnHeight);
    }

    // The height a vertex at world cell (x, z) is drawn at, before the
    // offset: 0 where no tile is loaded.
    virtual float vertexHeight(std::int64_t x, std::int64_t z) const = 0;
    // The texture for a cell texture number, null without a factory.
    virtual std::shared_ptr<zk::engine::Texture> getCellTexture(unsigned short number) const = 0;
    virtual float getHeightOffset() const = 0;
    // Null when nobody listens.
    virtual ITerrainEventHandler* eventHandler() const = 0;

protected:
    ~TerrainTileOwner() = default;
};

} // namespace zkengine::terrain
