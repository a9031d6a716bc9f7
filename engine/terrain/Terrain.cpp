#include "engine/terrain/Terrain.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

namespace zkengine::terrain {

namespace {

// A requested tile range [first, last] cut to at most `limit` tiles around
// its middle.
void limitRange(int& first, int& last, int limit)
{
    const std::int64_t span = std::int64_t(last) - first + 1;
    if (span <= limit)
        return;
    const std::int64_t middle = (std::int64_t(first) + last) / 2;
    first = static_cast<int>(middle - limit / 2);
    last = static_cast<int>(middle - limit / 2 + limit - 1);
}

bool fitsInt(std::int64_t value)
{
    return value >= INT_MIN && value <= INT_MAX;
}

} // namespace

Terrain::Terrain(zkdeviceinterface::Device* device, ITerrainDataSource* dataSource,
    ITerrainTextureFactory* textures, ITerrainEventHandler* events)
    : device_(device)
    , dataSource_(dataSource)
    , textures_(textures)
    , events_(events)
{
}

Terrain::~Terrain()
{
    for (auto& [key, tile] : tiles_) {
        if (events_)
            events_->tileDestroy(key, tile.get());
        tile.reset();
    }
    tiles_.clear();
}

TerrainTile* Terrain::getTile(int tileX, int tileZ) const
{
    const auto it = tiles_.find({ tileX, tileZ });
    return it == tiles_.end() ? nullptr : it->second.get();
}

std::pair<TerrainTile*, TerrainCell> Terrain::cellAt(std::int64_t x, std::int64_t z) const
{
    if (!fitsInt(x) || !fitsInt(z))
        return { nullptr, TerrainCell() };
    const int cx = static_cast<int>(x);
    const int cz = static_cast<int>(z);
    TerrainTile* tile = getTile(tileForCell(cx), tileForCell(cz));
    if (!tile)
        return { nullptr, TerrainCell() };
    return { tile, tile->getCell(tileOffsetForCell(cx), tileOffsetForCell(cz)) };
}

TerrainCell Terrain::getCell(int x, int z) const
{
    return cellAt(x, z).second;
}

float Terrain::vertexHeight(std::int64_t x, std::int64_t z) const
{
    return drawnHeight(cellAt(x, z).second.height);
}

void Terrain::setCell(int x, int z, float height, int flags, int reserved)
{
    TerrainTile* tile = getTile(tileForCell(x), tileForCell(z));
    if (!tile)
        return;
    tile->setCell(tileOffsetForCell(x), tileOffsetForCell(z), height, flags, reserved);
    if (events_)
        events_->tileChange(tile->key(), tile);
}

void Terrain::setActiveRegion(int x0, int z0, int x1, int z1)
{
    int tx0 = tileForCell(x0);
    int tz0 = tileForCell(z0);
    int tx1 = std::max(tx0, tileForCell(x1));
    int tz1 = tileForCell(z1);
    if (tz1 < tz0)
        return;
    limitRange(tx0, tx1, kMaxActiveTilesPerSide);
    limitRange(tz0, tz1, kMaxActiveTilesPerSide);

    std::set<TileKey> neighbours;
    for (int tz = tz0; tz <= tz1; ++tz) {
        for (int tx = tx0; tx <= tx1; ++tx) {
            if (getTile(tx, tz))
                continue;
            TileCells cells {};
            TileRevisions revisions {};
            // A tile the source does not have starts flat at height 0.
            if (dataSource_)
                dataSource_->getTile(tx, tz, &cells, &revisions);
            auto tile
                = std::make_unique<TerrainTile>(this, device_, tx, tz, scale_, diagonalsReversed_, cells);
            tile->setGridEnabled(gridEnabled_);
            for (int dz = -1; dz <= 1; ++dz)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx || dz) && fitsInt(std::int64_t(tx) + dx) && fitsInt(std::int64_t(tz) + dz))
                        neighbours.insert({ tx + dx, tz + dz });
            TerrainTile* made = tile.get();
            tiles_.emplace(TileKey { tx, tz }, std::move(tile));
            if (events_)
                events_->tileCreate({ tx, tz }, made);
        }
    }
    for (const TileKey& key : neighbours)
        if (TerrainTile* tile = getTile(key.first, key.second))
            tile->neighbourChanged();
}

void Terrain::render()
{
    for (auto& [key, tile] : tiles_)
        tile->render();
}

void Terrain::render(const zkmath::Frustum& frustum)
{
    for (auto& [key, tile] : tiles_)
        tile->render(frustum);
}

std::shared_ptr<zk::engine::Texture> Terrain::getCellTexture(unsigned short number) const
{
    return textures_ ? textures_->getTexture(number) : nullptr;
}

void Terrain::setGridEnabled(bool enabled)
{
    gridEnabled_ = enabled;
    for (auto& [key, tile] : tiles_)
        tile->setGridEnabled(enabled);
}

std::optional<float> Terrain::heightAt(double worldX, double worldZ) const
{
    if (!(scale_ > 0.0f) || !std::isfinite(scale_))
        return std::nullopt;
    const double u = worldX / scale_;
    const double v = worldZ / scale_;
    const double cellX = std::floor(u);
    const double cellZ = std::floor(v);
    if (!(cellX >= INT_MIN && cellX <= INT_MAX && cellZ >= INT_MIN && cellZ <= INT_MAX))
        return std::nullopt;
    const auto x = static_cast<std::int64_t>(cellX);
    const auto z = static_cast<std::int64_t>(cellZ);
    const auto [tile, cell] = cellAt(x, z);
    if (!tile || !cell.getVisible())
        return std::nullopt;

    const double fx = u - cellX;
    const double fz = v - cellZ;
    const double h00 = vertexHeight(x, z);
    const double h10 = vertexHeight(x + 1, z);
    const double h01 = vertexHeight(x, z + 1);
    const double h11 = vertexHeight(x + 1, z + 1);
    // The same diagonal as the tile's triangles (offsets within the tile).
    const bool mainDiagonal
        = (int(tile->diagonalsReversed()) + tileOffsetForCell(int(x)) + tileOffsetForCell(int(z))) % 2 == 1;
    double h;
    if (mainDiagonal) { // (0, 0) to (1, 1)
        h = fx >= fz ? h00 + fx * (h10 - h00) + fz * (h11 - h10) : h00 + fz * (h01 - h00) + fx * (h11 - h01);
    } else { // (1, 0) to (0, 1)
        h = fx + fz <= 1.0 ? h00 + fx * (h10 - h00) + fz * (h01 - h00)
                           : h11 + (1.0 - fx) * (h01 - h11) + (1.0 - fz) * (h10 - h11);
    }
    return static_cast<float>(h) + heightOffset_;
}

} // namespace zkengine::terrain
