/*
 * Keeps the loaded tiles in a map ordered by tile coordinates and answers cell and height queries
 * across tile borders. setActiveRegion makes tiles from the data source and releaseTilesOutside
 * drops them; both then mark the surrounding tiles, whose border vertices take their heights from
 * vertexHeight here. The event handler hears of a new tile once it is in the map, and of a
 * destroyed one while it still exists.
 */
#include "engine/terrain/Terrain.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace zkengine::terrain {

namespace {

// A requested tile range [first, last] cut to at most `limit` tiles around
// its middle.
void limitRange(int& first, int& last, int limit)
{
    const std::int64_t span = std::int64_t(last) - first + 1;
    if (span <= limit)
        return;
    // With a limit of 32, the range 0..99 has its middle at 49 and becomes 33..64.
    const std::int64_t middle = (std::int64_t(first) + last) / 2;
    first = static_cast<int>(middle - limit / 2);
    last = static_cast<int>(middle - limit / 2 + limit - 1);
}

bool fitsInt(std::int64_t value)
{
    return value >= INT_MIN && value <= INT_MAX;
}

} // namespace

Terrain::Terrain(zkdeviceinterface::Device* device, ITerrainDataSource* dataSource, ITerrainTextureFactory* textures,
                 ITerrainEventHandler* events)
    : device_(device), dataSource_(dataSource), textures_(textures), events_(events)
{
}

Terrain::~Terrain()
{
    // A freed tile leaves a null entry until the map is cleared, so a handler that calls getTile
    // during this loop gets null for the tiles already gone.
    for (auto& [key, tile] : tiles_) {
        if (events_)
            events_->tileDestroy(key, tile.get());
        tile.reset();
    }
    tiles_.clear();
}

TerrainTile* Terrain::getTile(int tileX, int tileZ) const
{
    const auto it = tiles_.find({tileX, tileZ});
    return it == tiles_.end() ? nullptr : it->second.get();
}

std::pair<TerrainTile*, TerrainCell> Terrain::cellAt(std::int64_t x, std::int64_t z) const
{
    // Callers may ask for the cell just past the int range, as heightAt does with x + 1; it counts
    // as not loaded instead of wrapping to the far side of the world.
    if (!fitsInt(x) || !fitsInt(z))
        return {nullptr, TerrainCell()};
    const int cx = static_cast<int>(x);
    const int cz = static_cast<int>(z);
    TerrainTile* tile = getTile(tileForCell(cx), tileForCell(cz));
    if (!tile)
        return {nullptr, TerrainCell()};
    return {tile, tile->getCell(tileOffsetForCell(cx), tileOffsetForCell(cz))};
}

TerrainCell Terrain::getCell(int x, int z) const
{
    return cellAt(x, z).second;
}

float Terrain::vertexHeight(std::int64_t x, std::int64_t z) const
{
    // heightAt takes its corners from here too, so a queried height and the tiles' border vertices
    // go through the same conversion.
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

void Terrain::markNeighbours(const TileKey& key)
{
    // Visits up to eight surrounding tiles, diagonal ones included. The tile at key itself need
    // not be loaded, which releaseTilesOutside relies on. The sums are checked in 64 bits before
    // the int additions.
    for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx)
            if ((dx || dz) && fitsInt(std::int64_t(key.first) + dx) && fitsInt(std::int64_t(key.second) + dz))
                if (TerrainTile* tile = getTile(key.first + dx, key.second + dz))
                    tile->neighbourChanged();
}

std::size_t Terrain::setActiveRegion(int x0, int z0, int x1, int z1, std::size_t budget)
{
    int tx0 = tileForCell(x0);
    int tz0 = tileForCell(z0);
    // A reversed x range shrinks to the tile column of x0, while a reversed z range loads nothing.
    int tx1 = std::max(tx0, tileForCell(x1));
    int tz1 = tileForCell(z1);
    if (tz1 < tz0)
        return 0;
    // Tiles cut off here do not enter the returned count, so 0 means that the reduced rectangle is
    // complete, not the one asked for.
    limitRange(tx0, tx1, kMaxActiveTilesPerSide);
    limitRange(tz0, tz1, kMaxActiveTilesPerSide);

    std::vector<TileKey> missing;
    for (int tz = tz0; tz <= tz1; ++tz)
        for (int tx = tx0; tx <= tx1; ++tx)
            if (!getTile(tx, tz))
                missing.emplace_back(tx, tz);
    std::size_t left = 0;
    if (missing.size() > budget) {
        // Nearest the middle first (in doubled tile units, so that even
        // spans have an exact middle); ties keep row order.
        const std::int64_t midX = std::int64_t(tx0) + tx1;
        const std::int64_t midZ = std::int64_t(tz0) + tz1;
        const auto distance = [&](const TileKey& key) {
            // The larger of the two axis distances, so tiles are taken in square rings. For
            // columns 0..3, midX is 3 and the distances along x are 3, 1, 1, 3.
            return std::max(std::llabs(2 * std::int64_t(key.first) - midX),
                            std::llabs(2 * std::int64_t(key.second) - midZ));
        };
        std::stable_sort(missing.begin(), missing.end(),
                         [&](const TileKey& a, const TileKey& b) { return distance(a) < distance(b); });
        // Counted before the list is cut. A budget of 0 makes no tile and returns the number
        // missing.
        left = missing.size() - budget;
        missing.resize(budget);
    }

    for (const TileKey& key : missing) {
        // Fresh for each tile, so that no cells carry over from the one before. The revisions are
        // only there to receive what getTile writes and are not kept.
        TileCells cells{};
        TileRevisions revisions{};
        // A tile the source does not have starts flat at height 0.
        if (dataSource_)
            dataSource_->getTile(key.first, key.second, &cells, &revisions);
        auto tile = std::make_unique<TerrainTile>(this, device_, key.first, key.second, scale_, diagonalsReversed_,
                                                  cells);
        // setGridEnabled reaches only the tiles already in the map, so a new one has to be given
        // the current state.
        tile->setGridEnabled(gridEnabled_);
        // Taken before the move, which leaves `tile` empty.
        TerrainTile* made = tile.get();
        tiles_.emplace(key, std::move(tile));
        if (events_)
            events_->tileCreate(key, made);
    }
    // A separate pass, because tiles of one batch can border each other: one made early must also
    // learn of a neighbour made after it.
    for (const TileKey& key : missing)
        markNeighbours(key);
    return left;
}

std::size_t Terrain::releaseTilesOutside(int tx0, int tz0, int tx1, int tz1)
{
    std::vector<TileKey> released;
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        // A copy, since the erase below destroys the map entry that holds the original.
        const TileKey key = it->first;
        // With tx0 > tx1 or tz0 > tz1 no tile passes this test and all are released.
        if (key.first >= tx0 && key.first <= tx1 && key.second >= tz0 && key.second <= tz1) {
            ++it;
            continue;
        }
        if (events_)
            events_->tileDestroy(key, it->second.get());
        it = tiles_.erase(it);
        // Marking waits until the loop is done; by then getTile finds only the tiles that stay.
        released.push_back(key);
    }
    // The borders of the tiles left beside them now read height 0.
    for (const TileKey& key : released)
        markNeighbours(key);
    return released.size();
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
    // Written as a negation so that a NaN scale is refused along with zero and negative ones.
    if (!(scale_ > 0.0f) || !std::isfinite(scale_))
        return std::nullopt;
    const double u = worldX / scale_;
    const double v = worldZ / scale_;
    // floor, not truncation, keeps negative positions in the right cell: at scale 10, worldX -5
    // gives u = -0.5, cell -1 and fx = 0.5.
    const double cellX = std::floor(u);
    const double cellZ = std::floor(v);
    // Has to come before the casts, because converting a double that is out of range is undefined.
    // NaN fails the comparisons and returns here too.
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
    const bool mainDiagonal = (int(tile->diagonalsReversed()) + tileOffsetForCell(int(x)) + tileOffsetForCell(int(z))) %
                                  2 ==
                              1;
    // Diagonals alternate like a chessboard: without reversal, cell (0, 0) is split from (1, 0) to
    // (0, 1) and cell (1, 0) from (0, 0) to (1, 1). Each branch picks the triangle holding (fx,
    // fz) and interpolates along two of its edges.
    double h;
    if (mainDiagonal) { // (0, 0) to (1, 1)
        // With h00 = 0, h10 = 4, h01 = 2, h11 = 10, fx = 0.75 and fz = 0.5, the first case gives 0
        // + 3 + 3 = 6.
        h = fx >= fz ? h00 + fx * (h10 - h00) + fz * (h11 - h10) : h00 + fz * (h01 - h00) + fx * (h11 - h01);
    } else { // (1, 0) to (0, 1)
        // The same corners and point fall in the second case here and give 10 - 2 - 3 = 5, so the
        // wrong diagonal would put objects above or below the drawn ground.
        h = fx + fz <= 1.0 ? h00 + fx * (h10 - h00) + fz * (h01 - h00)
                           : h11 + (1.0 - fx) * (h01 - h11) + (1.0 - fz) * (h10 - h11);
    }
    // vertexHeight leaves the offset out, so it is added once, here.
    return static_cast<float>(h) + heightOffset_;
}

} // namespace zkengine::terrain
