#pragma once
// The terrain engine: a world's ground as a height field of square cells, in
// tiles of 32 x 32 cells loaded on demand around the user; the owner says
// how many tiles a call may make and releases those it no longer wants. Cell (x, z) has its corner vertex at world (x *
// scale, height + height offset, z * scale); tile (tx, tz) starts at world (tx * 32 * scale, tz * 32 * scale).
//
// Threads: no lock. The owner (the world's terrain object) calls it from the
// frame, the network events and the building tools and keeps those apart;
// drawing, and with it the creation of device buffers where the device
// wants them on the render thread, happens in render(). Destroy it on the
// render thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "engine/mesh/Mesh.h"
#include "engine/terrain/TerrainEvents.h"
#include "engine/terrain/TerrainStorage.h"
#include "engine/terrain/TerrainTile.h"
#include "engine/terrain/TerrainTileOwner.h"
#include "foundation/Frustum.h"
#include "render/device/Device.h"

namespace zkengine::terrain {

class Terrain final : public CMesh, public TerrainTileOwner {
public:
    // Tiles a side that one setActiveRegion call loads at most; a wider
    // region (a far plane from world settings) is cut to this around its
    // centre, so that a hostile setting cannot exhaust memory.
    static constexpr int kMaxActiveTilesPerSide = 32;
    static constexpr std::size_t kNoTileBudget = static_cast<std::size_t>(-1);

    // None of the four is owned; the factory and the handler may be null.
    Terrain(zkdeviceinterface::Device* device, ITerrainDataSource* dataSource, ITerrainTextureFactory* textures,
            ITerrainEventHandler* events);
    // Reports tileDestroy for every tile, in tile order, then frees it.
    ~Terrain() override;

    ITerrainDataSource* dataSource() const { return dataSource_; }
    ITerrainTextureFactory* textureFactory() const { return textures_; }
    ITerrainEventHandler* eventHandler() const override { return events_; }
    zkdeviceinterface::Device* device() const { return device_; }

    static int getTileForCell(int cell) { return tileForCell(cell); }
    static int getTileOffsetForCell(int cell) { return tileOffsetForCell(cell); }

    TerrainTile* getTile(int tileX, int tileZ) const;
    size_t tileCount() const { return tiles_.size(); }
    // A default cell where the tile is not loaded.
    TerrainCell getCell(int x, int z) const;
    // Sets the cell of a loaded tile and reports tileChange, changed or not;
    // nothing for a tile not loaded. The last argument is not used.
    void setCell(int x, int z, float height, int flags, int reserved);

    // Loads the missing tiles of the cell rectangle (x0 <= x1, z0 <= z1)
    // from the data source and marks their neighbours for rebuilding. At
    // most `budget` tiles are made, those nearest the rectangle's middle
    // first, so that the caller can spread a large region over frames;
    // returns how many tiles of the rectangle are still missing.
    std::size_t setActiveRegion(int x0, int z0, int x1, int z1, std::size_t budget = kNoTileBudget);
    // Releases (reporting tileDestroy) every tile outside the tile
    // rectangle tx0..tx1, tz0..tz1 and marks the tiles left beside them;
    // returns how many went.
    std::size_t releaseTilesOutside(int tx0, int tz0, int tx1, int tz1);

    // Every tile in tile order, without culling.
    void render() override;
    // The tiles whose box is in the frustum.
    void render(const zkmath::Frustum& frustum);

    // The factory's texture for a cell texture number, null without a
    // factory. (Not getTexture: CMesh::getTexture(group) is another thing.)
    std::shared_ptr<zk::engine::Texture> getCellTexture(unsigned short number) const override;

    // Set right after construction; tiles copy the scale and the diagonal
    // flag when they are made.
    void setHeightOffset(float offset) { heightOffset_ = offset; }
    float getHeightOffset() const override { return heightOffset_; }
    void setScale(float scale) { scale_ = scale; }
    float getScale() const { return scale_; }
    void setDiagonalsReversed(bool reversed) { diagonalsReversed_ = reversed; }
    bool getDiagonalsReversed() const { return diagonalsReversed_; }
    void setGridEnabled(bool enabled);
    bool getGridEnabled() const { return gridEnabled_; }

    // The height of the ground as drawn (the height offset included) at a
    // world position, on the triangle of its cell that holds it; nothing
    // where no tile is loaded or the cell is hidden.
    std::optional<float> heightAt(double worldX, double worldZ) const;

    // The height a vertex at world cell (x, z) is drawn at, before the
    // offset: 0 where no tile is loaded. Used by the tiles for their borders.
    float vertexHeight(std::int64_t x, std::int64_t z) const override;

private:
    void markNeighbours(const TileKey& key);
    std::pair<TerrainTile*, TerrainCell> cellAt(std::int64_t x, std::int64_t z) const;

    zkdeviceinterface::Device* device_;
    ITerrainDataSource* dataSource_;
    ITerrainTextureFactory* textures_;
    ITerrainEventHandler* events_;
    std::map<TileKey, std::unique_ptr<TerrainTile>> tiles_;
    float heightOffset_ = 0.0f;
    float scale_ = 1.0f;
    bool diagonalsReversed_ = false;
    bool gridEnabled_ = false;
};

} // namespace zkengine::terrain
