/*
 * Keeps the ground around the viewer loaded, drawn and solid, and lets a rectangle of its cells be
 * edited. Both render calls first centre the active region on the view position, free the tiles
 * past it and bring the physics bodies near the user up to date. Heights come from the cache when
 * a tile loads and from server nodes afterwards; the terrain asks for them through
 * TerrainCallbacks, which also turns its tile events into bodies. heightsKnown_ separates tiles
 * whose heights have arrived from those still at their flat start. Edits change the loaded cells
 * at once and reach the server node by node when the selection moves or ends.
 */
#include "objects/terrain/TerrainObject.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <tuple>
#include <unistd.h>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/matrix_transform.hpp>

#include "foundation/Log.h"
#include "objectpath/ObjectPath.h"
#include "objects/StandardObjectServices.h"
#include "objects/physics/Physics.h"
#include "objects/terrain/TerrainBuildInputHandler.h"

namespace zkobjects {

namespace {

namespace terrain = zkengine::terrain;

constexpr const char* kTexturePrefix = "terrain";
constexpr const char* kTextureSuffix = ".jpg";
// Tiles whose cells all lie in the int range.
constexpr int kMaxTileCoordinate = INT_MAX / terrain::kTileCells - 1;
// The one tile of margin at both ends also lets updateNeighbours step to tileX - 1 or tileX + 1
// and still name a tile whose cells fit an int. With 32 cells a tile the highest is 67108862,
// whose last cell is 2147483615.
constexpr int kMinTileCoordinate = INT_MIN / terrain::kTileCells + 1;

// Tile numbers from the server and from the body loop pass through here before a cell number is
// computed from them, since tile * kTileCells would overflow past these limits.
bool validTile(int tileX, int tileZ)
{
    return tileX >= kMinTileCoordinate && tileX <= kMaxTileCoordinate && tileZ >= kMinTileCoordinate &&
           tileZ <= kMaxTileCoordinate;
}

// Sums are formed in 64 bits and brought back here, so a step past the border stays on it: INT_MAX
// + 1 becomes INT_MAX instead of wrapping to a negative cell.
int clampToInt(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

// A tile's collision geometry, copied from the tile when its body is
// made: the tile rebuilds its own arrays in place while it draws, so the
// triangle tree must not read them.
struct TileGeometry {
    std::vector<float> positions; // three floats a vertex
    // The element type must match the PHY_SHORT index type and the stride that tileCreate gives to
    // Bullet.
    std::vector<unsigned short> indices;
};

} // namespace

// The terrain's data source (the cache, and a query to the server for
// every tile loaded) and its event handler (a static body per tile).
class TerrainObject::TerrainCallbacks final : public terrain::ITerrainDataSource, public terrain::ITerrainEventHandler {
public:
    TerrainCallbacks(terrain::ITerrainStorage* storage, TerrainObject* object) : storage_(storage), object_(object) {}
    ~TerrainCallbacks() override = default;

    // Runs when the terrain loads a tile, and from refreshTile for the sake of the query alone.
    // The result tells whether the cache had the tile; the server is asked either way, so a true
    // result may still be followed by newer nodes through setNodeFromServer.
    bool getTile(int x, int z, terrain::TileCells* cells, terrain::TileRevisions* revisions) const override
    {
        const bool found = storage_ && storage_->getTile(x, z, cells, revisions);
        if (found)
            object_->heightsKnown_.insert({x, z});
        // Whatever the cache said: the server sends every node newer than
        // the revisions the cache holds (all of them on a first visit).
        if (object_->servicesAlive())
            object_->services()->world()->queryTerrainTile(x, z, revisions->data());
        return found;
    }

    void tileCreate(TileKey tile, terrain::TerrainTile* t) override
    {
        // The old body goes before any early return, so a tile that is now out of reach or wholly
        // hidden does not keep ground from its earlier shape.
        removeBody(tile);
        if (!object_->bodyWanted(tile))
            return;
        void* vertexData = nullptr;
        unsigned short* indexData = nullptr;
        int indexCount = 0, vertexCount = 0, stride = 0;
        t->getVertices(vertexData, indexData, indexCount, vertexCount, stride);
        // Every cell hidden: no ground to stand on.
        if (indexCount < 3 || !vertexData || !indexData || vertexCount <= 0)
            return;

        auto geometry = std::make_shared<TileGeometry>();
        geometry->positions.resize(static_cast<std::size_t>(vertexCount) * 3);
        const auto* bytes = static_cast<const unsigned char*>(vertexData);
        // Vertices lie `stride` bytes apart with the position in their first three floats; the
        // copy packs just those, so vertex 2 lands at floats 6 to 8.
        for (int v = 0; v < vertexCount; ++v) {
            const auto* position = reinterpret_cast<const float*>(bytes + static_cast<std::size_t>(v) * stride);
            std::copy(position, position + 3, geometry->positions.begin() + 3 * v);
        }
        // Integer division drops an incomplete last triangle: 7 indices give 2 triangles, and only
        // 6 indices are copied.
        const int triangles = indexCount / 3;
        geometry->indices.assign(indexData, indexData + 3 * triangles);

        auto body = std::make_unique<CollisionBody>();
        auto mesh = std::make_unique<btTriangleIndexVertexArray>();
        btIndexedMesh part;
        part.m_numTriangles = triangles;
        // Bullet keeps these base pointers instead of copying the arrays. They point into the heap
        // block of `geometry`, which stays where it is when the shared pointer moves into the body
        // below.
        part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(geometry->indices.data());
        part.m_triangleIndexStride = 3 * sizeof(unsigned short);
        part.m_numVertices = vertexCount;
        part.m_vertexBase = reinterpret_cast<const unsigned char*>(geometry->positions.data());
        part.m_vertexStride = 3 * sizeof(float);
        part.m_indexType = PHY_SHORT;
        part.m_vertexType = PHY_FLOAT;
        mesh->addIndexedMesh(part, PHY_SHORT);
        // A quantized tree: a quarter of the memory of a plain one (16-byte
        // nodes, built and filled for every tile that comes into reach),
        // its boxes rounded outwards, so that it never misses a triangle.
        body->shape = std::make_unique<btBvhTriangleMeshShape>(mesh.get(), true, true);
        // The body stands at the tile's first corner, so the copied vertices can stay relative to
        // the tile. With 32 cells a tile and scale 2, tile 3 starts at 3 * 32 * 2 = 192.
        btTransform transform;
        transform.setIdentity();
        const float scale = object_->scale_;
        transform.setOrigin(btVector3(static_cast<float>(tile.first) * terrain::kTileCells * scale,
                                      object_->heightOffset_,
                                      static_cast<float>(tile.second) * terrain::kTileCells * scale));
        body->motionState = std::make_unique<btDefaultMotionState>(transform);
        // A mass of 0 makes the body static in Bullet: it holds others up but does not fall, and
        // it needs no inertia.
        btRigidBody::btRigidBodyConstructionInfo info(0.0f, body->motionState.get(), body->shape.get(),
                                                      btVector3(0.0f, 0.0f, 0.0f));
        body->body = std::make_unique<btRigidBody>(info);
        // Picking the ground yields the terrain object.
        body->body->setUserPointer(static_cast<BaseObject*>(object_));
        // The shape reads the mesh and the mesh reads the geometry for as long as they exist, so
        // the body takes ownership of both. Dropping either here would leave the shape with
        // dangling pointers.
        body->meshInterface = std::move(mesh);
        body->sharedGeometry = std::move(geometry);
        if (Physics* physics = object_->servicesAlive() ? object_->services()->getPhysics() : nullptr)
            body->registration = physics->addDynamicObject(body->body.get(), Physics::kGroupSolid);
        // Stored even without a physics world to register in; collisionObjects still lists such a
        // body.
        bodies_[tile] = std::move(body);
    }

    void tileDestroy(TileKey tile, terrain::TerrainTile*) override
    {
        removeBody(tile);
        // Made again, the tile starts flat until its heights come again.
        object_->heightsKnown_.erase(tile);
    }

    // The usual way to a new body: updateBodies calls updateGeometry, the rebuilt tile reports
    // here with its dirty marks cleared, and tileCreate copies the new arrays.
    void tileChange(TileKey tile, terrain::TerrainTile* t) override
    {
        // An edited cell reports before its tile rebuilds; the next frame
        // rebuilds it (updateBodies) and it reports again, so a selection of
        // many cells builds the body once.
        if (t->verticesDirty() || t->indicesDirty())
            return;
        // Asked here as well as in tileCreate, because tileCreate removes the old body first and a
        // tile just past the reach would lose the one it is still allowed to keep.
        if (!object_->bodyWanted(tile))
            return;
        tileCreate(tile, t);
    }

    // Bodies follow the user: the far ones go, the near tiles without one
    // get theirs (an all-hidden tile tries again, which costs a look), and
    // a near tile whose heights changed rebuilds now, drawn or not: the
    // ground the avatar walks on is the heights the client holds, also
    // where the view does not reach.
    void updateBodies(const terrain::Terrain& terrain, TileKey user, int reach)
    {
        // Bodies are made up to `reach` tiles away but dropped only beyond reach + 1, so pacing
        // over a tile border does not rebuild a row each time. With reach 1, a body is made at
        // distance 1, kept at 2 and dropped at 3. The 64-bit differences cannot overflow.
        const auto far = [&](const TileKey& key) {
            return std::llabs(std::int64_t(key.first) - user.first) > reach + 1 ||
                   std::llabs(std::int64_t(key.second) - user.second) > reach + 1;
        };
        std::erase_if(bodies_, [&](const auto& entry) { return far(entry.first); });
        for (std::int64_t z = std::int64_t(user.second) - reach; z <= std::int64_t(user.second) + reach; ++z)
            for (std::int64_t x = std::int64_t(user.first) - reach; x <= std::int64_t(user.first) + reach; ++x) {
                // Near the edge of the int range a clamped number lies outside the valid tiles, so
                // the casts below see only values that fit.
                if (!validTile(clampToInt(x), clampToInt(z)))
                    continue;
                const TileKey key{static_cast<int>(x), static_cast<int>(z)};
                terrain::TerrainTile* tile = terrain.getTile(key.first, key.second);
                if (!tile)
                    continue;
                // Reports tileChange, which makes the body.
                if (tile->updateGeometry())
                    continue;
                // Reached only when the geometry was already up to date, which covers a tile that
                // was built while it was still too far away for a body.
                if (!bodies_.count(key))
                    tileCreate(key, tile);
            }
    }

    // Appends borrowed pointers. They stay valid only until the body is rebuilt or dropped, which
    // any later frame may do.
    void collisionObjects(std::vector<btCollisionObject*>* out) const
    {
        for (const auto& [key, body] : bodies_)
            out->push_back(body->body.get());
    }
    std::size_t bodyCount() const { return bodies_.size(); }

private:
    void removeBody(TileKey tile)
    {
        // The body leaves the physics before it is freed (CollisionBody).
        bodies_.erase(tile);
    }

    // Null when there is no cache folder. TerrainObject owns it and destroys these callbacks
    // first.
    terrain::ITerrainStorage* storage_;
    TerrainObject* object_;
    // Holds an entry only for a tile with a finished body, so a missing key means either out of
    // reach or nothing visible to stand on.
    std::map<TileKey, std::unique_ptr<CollisionBody>> bodies_;
};

// Unusable values are replaced here once, so the rest of the class can divide by scale_ and rely
// on a finite height offset.
TerrainObject::TerrainObject(StandardObjectServices* services, float scale, float heightOffset, bool diagonalsReversed,
                             int maxSelectionWidth)
    : BaseObject(services), scale_(sanitizedScale(scale)),
      heightOffset_(std::isfinite(heightOffset) ? heightOffset : kDefaultHeightOffset),
      diagonalsReversed_(diagonalsReversed), maxSelectionWidth_(sanitizedSelectionWidth(maxSelectionWidth))
{
}

TerrainObject::~TerrainObject()
{
    // The order follows the raw pointers: the terrain refers to the callbacks and the callbacks
    // refer to the storage, so each user goes before what it uses. load resets them in the same
    // order.
    terrain_.reset();
    callbacks_.reset();
    storage_.reset();
}

float TerrainObject::sanitizedScale(float scale)
{
    return std::isfinite(scale) && scale > 0.0f ? scale : kDefaultScale;
}

int TerrainObject::sanitizedSelectionWidth(int width)
{
    return std::clamp(width, kMinSelectionWidth, kMaxSelectionWidth);
}

// NaN and infinities become 0, since std::clamp would let a NaN through to the vertices and the
// collision mesh. Finite heights are held within what the terrain draws.
float TerrainObject::sanitizedHeight(float height)
{
    if (!std::isfinite(height))
        return 0.0f;
    return std::clamp(height, -terrain::Terrain::kMaxDrawnHeight, terrain::Terrain::kMaxDrawnHeight);
}

// Rounds down, so cells left of the origin get their own numbers: at scale 2, 7.5 is in cell 3 and
// -0.5 in cell -1, where truncation would give 0. The clamp comes before the cast because
// converting a double outside the int range is undefined.
int TerrainObject::cellOf(double coordinate, float scale)
{
    const double cell = std::floor(coordinate / sanitizedScale(scale));
    if (!std::isfinite(cell))
        return 0;
    return static_cast<int>(std::clamp(cell, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// Builds everything anew, so it serves a first load and a reload alike; the flag makes no
// difference. Until it has run terrain_ is null, and the other methods then do nothing or return
// an empty result.
void TerrainObject::load(bool)
{
    terrain_.reset();
    callbacks_.reset();
    storage_.reset();
    const std::string worldName = servicesAlive() ? services()->world()->getWorldName() : std::string();
    // The name becomes one harmless folder name (it comes from the server).
    cacheFolder_ = terrain::worldTileFolder(ObjectPath::getCachePath(), worldName);
    // Without a usable folder the storage stays null: tiles then start without cached heights and
    // nodes from the server are not saved.
    if (!cacheFolder_.empty())
        storage_ = std::make_unique<terrain::FileTerrainStorage>(cacheFolder_.c_str());
    callbacks_ = std::make_unique<TerrainCallbacks>(storage_.get(), this);
    // The callbacks object is passed twice because it plays two roles, data source and event
    // handler. A null device is passed when the world is gone.
    terrain_ = std::make_unique<terrain::Terrain>(servicesAlive() ? services()->getGraphicsDevice() : nullptr,
                                                  callbacks_.get(), this, callbacks_.get());
    // A new terrain knows none of the settings, so all four are handed over again; gridEnabled_ is
    // remembered for this reason.
    terrain_->setScale(scale_);
    terrain_->setHeightOffset(heightOffset_);
    terrain_->setDiagonalsReversed(diagonalsReversed_);
    terrain_->setGridEnabled(gridEnabled_);
}

// Number 7 asks the world for "terrain7.jpg". Null once the world is gone.
std::shared_ptr<zk::engine::Texture> TerrainObject::getTexture(int number)
{
    if (!servicesAlive())
        return nullptr;
    return services()->getTexture(kTexturePrefix + std::to_string(number) + kTextureSuffix, true, true);
}

// Works out how many tiles out from the user may be held, from the machine's physical memory. With
// 8 GiB the share is 256 MiB, or 1638 tiles of 160 KiB; the root gives a square 40 tiles wide, and
// (40 - 1) / 2 leaves a reach of 19 before the upper limit is applied.
int TerrainObject::regionTileReach()
{
    // What a tile holds at most: its arrays, its device buffers' copies
    // and the map entry.
    constexpr double kTileBytes = 160.0 * 1024.0;
    constexpr double kTerrainShareOfMemory = 1.0 / 32.0;
    static const int reach = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        // sysconf returns -1 on failure; the reach is then the fixed maximum.
        if (pages <= 0 || pageSize <= 0)
            return kMaxRegionTileReach;
        const double tiles = static_cast<double>(pages) * static_cast<double>(pageSize) * kTerrainShareOfMemory /
                             kTileBytes;
        const int side = static_cast<int>(std::sqrt(tiles));
        return std::clamp((side - 1) / 2, 1, kMaxRegionTileReach);
    }();
    return reach;
}

// The test is a square around userTile_, not a circle, and it is as current as the last
// updateActiveRegion.
bool TerrainObject::bodyWanted(TileKey tile) const
{
    return std::llabs(std::int64_t(tile.first) - userTile_.first) <= kBodyTileReach &&
           std::llabs(std::int64_t(tile.second) - userTile_.second) <= kBodyTileReach;
}

// Order matters: userTile_ is set first because tiles made by setActiveRegion may ask bodyWanted,
// and the bodies come last so that they are built only for tiles that survived the release.
void TerrainObject::updateActiveRegion()
{
    if (!terrain_ || !servicesAlive())
        return;
    const glm::dvec3 user = services()->world()->getViewPosition();
    // The limit of 1e15 keeps the cast defined and leaves room to add the far plane in 64 bits; a
    // coordinate that is not finite counts as 0.
    const auto cellTowardZero = [this](double coordinate) {
        const double cell = std::trunc(coordinate / scale_);
        return std::isfinite(cell) ? static_cast<std::int64_t>(std::clamp(cell, -1e15, 1e15)) : std::int64_t(0);
    };
    const std::int64_t cx = cellTowardZero(user.x);
    const std::int64_t cz = cellTowardZero(user.z);
    const auto r = static_cast<std::int64_t>(std::ceil(std::clamp(farPlane_, 0.0f, 1.0e9f)));
    userTile_ = {terrain::tileForCell(clampToInt(cx)), terrain::tileForCell(clampToInt(cz))};

    // The far plane's tiles, held within the reach the machine allows.
    const std::int64_t reach = regionTileReach();
    // Cuts the far plane's span down to the memory reach. With 32 cells a tile, centre 100 and r
    // 50 cover cells 50 to 150, tiles 1 to 4; the user is in tile 3, so a reach of 1 leaves tiles
    // 2 to 4.
    const auto tileRange = [&](std::int64_t centre, int userTile) {
        const std::int64_t first = std::max<std::int64_t>(terrain::tileForCell(clampToInt(centre - r)),
                                                          std::int64_t(userTile) - reach);
        const std::int64_t last = std::min<std::int64_t>(terrain::tileForCell(clampToInt(centre + r)),
                                                         std::int64_t(userTile) + reach);
        return std::pair{first, last};
    };
    const auto [tx0, tx1] = tileRange(cx, userTile_.first);
    const auto [tz0, tz1] = tileRange(cz, userTile_.second);
    const auto firstCell = [](std::int64_t tile) { return clampToInt(tile * terrain::kTileCells); };
    const auto lastCell = [](std::int64_t tile) {
        return clampToInt(tile * terrain::kTileCells + terrain::kTileCells - 1);
    };
    // This call takes cell numbers, hence the conversion from tiles (tile 2 becomes cells 64 to
    // 95), while releaseTilesOutside takes tile numbers.
    terrain_->setActiveRegion(firstCell(tx0), firstCell(tz0), lastCell(tx1), lastCell(tz1), kTilesMadePerFrame);
    // One tile of slack, so that walking along a tile border does not load
    // and free the same row every frame.
    terrain_->releaseTilesOutside(clampToInt(tx0 - 1), clampToInt(tz0 - 1), clampToInt(tx1 + 1), clampToInt(tz1 + 1));
    callbacks_->updateBodies(*terrain_, userTile_, kBodyTileReach);
}

void TerrainObject::setFarPlane(float farPlane)
{
    // A value that is not finite becomes 0, which shrinks the region to the user's own tile.
    // Negative values end the same way through the clamp in updateActiveRegion.
    farPlane_ = std::isfinite(farPlane) ? farPlane : 0.0f;
}

void TerrainObject::setGridEnabled(bool enabled)
{
    gridEnabled_ = enabled;
    if (terrain_)
        terrain_->setGridEnabled(enabled);
}

void TerrainObject::render()
{
    worldMatrix_ = glm::translate(glm::dmat4(1.0), position());
    updateActiveRegion();
    if (terrain_)
        terrain_->render();
}

// The frustum limits only the drawing. Region and bodies are updated as in the plain render, so
// ground behind the viewer stays solid.
void TerrainObject::render(const zkmath::Frustum& frustum)
{
    worldMatrix_ = glm::translate(glm::dmat4(1.0), position());
    updateActiveRegion();
    if (terrain_)
        terrain_->render(frustum);
}

void TerrainObject::getCollisionObjects(std::vector<btCollisionObject*>* out) const
{
    if (callbacks_ && out)
        callbacks_->collisionObjects(out);
}

std::size_t TerrainObject::tileBodyCount() const
{
    return callbacks_ ? callbacks_->bodyCount() : 0;
}

TerrainObject::TileKey TerrainObject::tileAt(double x, double z) const
{
    return {terrain::tileForCell(cellOf(x, scale_)), terrain::tileForCell(cellOf(z, scale_))};
}

// True only if the heights of all tiles that shape this cell have come from the cache or the
// server. With 32 cells a tile, cell 31 needs tile 0 and, for its far corners, tile 1; a cell
// inside a tile tests the same tile again, which does no harm.
bool TerrainObject::surfaceKnownAt(double x, double z) const
{
    if (!terrain_)
        return false;
    // The cell's far corners are the first cells of the next ones, which
    // may lie in the tiles beyond its border.
    const int cx = cellOf(x, scale_);
    const int cz = cellOf(z, scale_);
    // At INT_MAX the next cell does not exist and adding 1 would overflow, so the cell itself is
    // used again.
    const int nextX = cx == INT_MAX ? cx : cx + 1;
    const int nextZ = cz == INT_MAX ? cz : cz + 1;
    for (const int tileX : {terrain::tileForCell(cx), terrain::tileForCell(nextX)})
        for (const int tileZ : {terrain::tileForCell(cz), terrain::tileForCell(nextZ)})
            if (heightsKnown_.count({tileX, tileZ}) == 0)
                return false;
    return true;
}

// Tells whether the ground here is ready to stand on. It looks at the tile's state and not for a
// body, so a tile with every cell hidden, which gets no body, can still count as in.
bool TerrainObject::groundInAt(double x, double z) const
{
    const TileKey key = tileAt(x, z);
    const terrain::TerrainTile* tile = terrain_ ? terrain_->getTile(key.first, key.second) : nullptr;
    // A tile whose heights changed since its body was made stands where
    // they were until the next frame rebuilds it.
    return tile && bodyWanted(key) && !tile->verticesDirty() && !tile->indicesDirty() && surfaceKnownAt(x, z);
}

// The second way into heightsKnown_ besides a cache hit. It lets a tile that is not in the cache,
// and may really be flat, count as known once the server has answered.
void TerrainObject::tileAnswered(int tileX, int tileZ)
{
    // The answer to a tile released meanwhile is not what the tile made
    // again holds: that one asks again.
    if (validTile(tileX, tileZ) && terrain_ && terrain_->getTile(tileX, tileZ))
        heightsKnown_.insert({tileX, tileZ});
}

std::optional<float> TerrainObject::knownSurfaceAt(double x, double z) const
{
    if (!surfaceKnownAt(x, z))
        return std::nullopt;
    // surfaceKnownAt is false without a terrain, so terrain_ is set here.
    return terrain_->heightAt(x, z);
}

// Takes one node of kNodeCellCount cells: checks the indices, cleans the heights, puts them in the
// loaded tile, marks the tiles next to it and saves the node. It does not mark the tile's heights
// as known; that is left to tileAnswered.
void TerrainObject::setNodeFromServer(int tileX, int tileZ, int nodeX, int nodeZ, int revision,
                                      const TerrainCell* cells)
{
    if (!cells || !terrain::isNodeIndex(nodeX) || !terrain::isNodeIndex(nodeZ) || !validTile(tileX, tileZ)) {
        LOG_WARNING("Terrain: node (%d, %d) of tile (%d, %d) from the server refused\n", nodeX, nodeZ, tileX, tileZ);
        return;
    }
    terrain::TerrainTile* tile = terrain_ ? terrain_->getTile(tileX, tileZ) : nullptr;
    // A tile not loaded asks for its nodes again when it loads.
    if (!tile)
        return;
    // Heights are cleaned before they go anywhere, so the mesh, the collision body and the cache
    // all get the same finite values. Flags are taken as they come.
    terrain::NodeCells node;
    for (int i = 0; i < kNodeCellCount; ++i)
        node[i] = TerrainCell(cells[i].flags, sanitizedHeight(cells[i].height));
    tile->setNode(nodeX, nodeZ, node);
    updateNeighbours(tileX, tileZ, nodeX, nodeZ);
    // The revision is stored with the cells; the next getTile reads it back and sends it, so that
    // the server can leave out nodes that are not newer.
    if (storage_)
        storage_->saveNode(tileX, tileZ, nodeX, nodeZ, node, revision);
}

void TerrainObject::refreshTile(int tileX, int tileZ)
{
    if (!terrain_ || !callbacks_ || !terrain_->getTile(tileX, tileZ))
        return;
    // Scratch space: the call is made for its query to the server, and the cells read from the
    // cache are thrown away so that the loaded tile keeps its own. Without a storage the revisions
    // go out as zeros.
    terrain::TileCells cells{};
    terrain::TileRevisions revisions{};
    callbacks_->getTile(tileX, tileZ, &cells, &revisions);
}

// Marks the loaded tiles that touch a changed node, since cells at a border take their far corners
// from the next tile. Node (0, 0) marks the tiles at x - 1, at z - 1 and diagonally at both; a
// node away from the tile's edge marks none.
void TerrainObject::updateNeighbours(int tileX, int tileZ, int nodeX, int nodeZ)
{
    if (!terrain_ || !validTile(tileX, tileZ))
        return;
    const auto mark = [this](int x, int z) {
        if (terrain::TerrainTile* tile = terrain_->getTile(x, z))
            tile->neighbourChanged();
    };
    const int last = terrain::kTileNodes - 1;
    if (nodeX == 0)
        mark(tileX - 1, tileZ);
    if (nodeX == last)
        mark(tileX + 1, tileZ);
    if (nodeZ == last) {
        mark(tileX, tileZ + 1);
        if (nodeX == last)
            mark(tileX + 1, tileZ + 1);
    }
    if (nodeZ == 0) {
        mark(tileX, tileZ - 1);
        if (nodeX == 0)
            mark(tileX - 1, tileZ - 1);
    }
}

// --- selection ---------------------------------------------------------------

void TerrainObject::selected(const glm::vec3& hitPoint)
{
    const int cx = cellOf(hitPoint.x, scale_);
    const int cz = cellOf(hitPoint.z, scale_);
    // Both corners start on the cell that was hit. x0_, z0_ is the anchor, which carries the
    // marker and supplies the values shown in the editor; x1_, z1_ is the corner that extending
    // moves.
    x0_ = x1_ = cx;
    z0_ = z1_ = cz;
    moveMarkerToAnchor();
}

void TerrainObject::deselected()
{
    saveSelection();
}

void TerrainObject::moveMarkerToAnchor()
{
    const float height = terrain_ ? terrain_->getCell(x0_, z0_).height : 0.0f;
    const glm::dvec3 marker(static_cast<double>(x0_) * scale_, static_cast<double>(height) + heightOffset_,
                            static_cast<double>(z0_) * scale_);
    setPosition(marker);
    // Set here as well as in render, so the matrix matches the new position before the next frame.
    worldMatrix_ = glm::translate(glm::dmat4(1.0), marker);
}

// The box is flat and relative to the marker. The far side adds 1 because the last cell is
// included: at scale 1 with the anchor on 4 and the other corner on 2, x runs from -2 to 1. Adding
// 1.0 as a double cannot overflow.
BaseObject::BoundingBox TerrainObject::boundingBox() const
{
    const glm::dvec3 at = position();
    BoundingBox box;
    box.minimum = glm::vec3(static_cast<float>(std::min(x0_, x1_) * static_cast<double>(scale_) - at.x), 0.0f,
                            static_cast<float>(std::min(z0_, z1_) * static_cast<double>(scale_) - at.z));
    box.maximum = glm::vec3(static_cast<float>((std::max(x0_, x1_) + 1.0) * scale_ - at.x), 0.0f,
                            static_cast<float>((std::max(z0_, z1_) + 1.0) * scale_ - at.z));
    return box;
}

TerrainObject::TerrainCell TerrainObject::getSelectedCell() const
{
    return terrain_ ? terrain_->getCell(x0_, z0_) : TerrainCell();
}

// Reads, changes and writes back each cell of the rectangle, whichever way round the corners lie.
// Only the loaded terrain changes; saveSelection sends it on.
template <typename Change>
void TerrainObject::changeSelection(Change&& change)
{
    if (!terrain_)
        return;
    for (int z = std::min(z0_, z1_); z <= std::max(z0_, z1_); ++z) {
        for (int x = std::min(x0_, x1_); x <= std::max(x0_, x1_); ++x) {
            TerrainCell cell = terrain_->getCell(x, z);
            change(cell);
            terrain_->setCell(x, z, cell.height, cell.flags, -1);
            // At INT_MAX the loop condition could not become false, and ++x would overflow, so the
            // loop ends by hand. The outer loop does the same for z.
            if (x == INT_MAX)
                break;
        }
        if (z == INT_MAX)
            break;
    }
}

void TerrainObject::moveSelectionUp(double dy)
{
    // Each cell moves from its own height, so slopes are kept until a cell reaches the height
    // limit. The marker then follows the anchor's new height.
    changeSelection([dy](TerrainCell& cell) { cell.height = sanitizedHeight(cell.height + static_cast<float>(dy)); });
    moveMarkerToAnchor();
}

void TerrainObject::setSelectionVisible(bool visible)
{
    changeSelection([visible](TerrainCell& cell) { cell.setVisible(visible); });
}

void TerrainObject::setSelectionTexture(unsigned texture)
{
    changeSelection([texture](TerrainCell& cell) { cell.setTexture(texture); });
}

void TerrainObject::setSelectionRotation(unsigned rotation)
{
    changeSelection([rotation](TerrainCell& cell) { cell.setRotation(rotation); });
}

void TerrainObject::setSelectionHeight(float height)
{
    // Cleaned once before the loop, so the whole rectangle gets one level value.
    const float held = sanitizedHeight(height);
    changeSelection([held](TerrainCell& cell) { cell.height = held; });
}

void TerrainObject::saveSelection()
{
    // The distinct nodes under the rectangle, in ascending order. The node
    // of a negative cell is taken from its offset in the tile (0-31).
    std::set<std::tuple<int, int, int, int>> nodes;
    for (int z = std::min(z0_, z1_); z <= std::max(z0_, z1_); ++z) {
        for (int x = std::min(x0_, x1_); x <= std::max(x0_, x1_); ++x) {
            // The set removes repeats, as many cells share a node. Cell -1 lies at offset 31 of
            // tile -1 and so in that tile's last node; dividing -1 directly would give node 0.
            nodes.emplace(terrain::tileForCell(x), terrain::tileForCell(z),
                          terrain::tileOffsetForCell(x) / terrain::kNodeCells,
                          terrain::tileOffsetForCell(z) / terrain::kNodeCells);
            if (x == INT_MAX)
                break;
        }
        if (z == INT_MAX)
            break;
    }
    for (const auto& [tileX, tileZ, nodeX, nodeZ] : nodes) {
        terrain::TerrainTile* tile = terrain_ ? terrain_->getTile(tileX, tileZ) : nullptr;
        // Whole nodes are sent, including their cells outside the rectangle. A tile that is not
        // loaded has nothing to send, but the tiles next to it are still marked.
        if (tile && servicesAlive()) {
            terrain::NodeCells cells;
            tile->getNode(nodeX, nodeZ, &cells);
            services()->world()->sendTerrainNode(tileX, tileZ, nodeX, nodeZ, cells.data());
        }
        updateNeighbours(tileX, tileZ, nodeX, nodeZ);
    }
}

// Steps both corners, or only the second one when extending. Saving comes first, while the corners
// still cover the cells that were edited.
void TerrainObject::moveSelection(int dx, int dz, bool extend)
{
    saveSelection();
    const int old[4] = {x0_, z0_, x1_, z1_};
    const auto moved = [](int value, int delta) { return clampToInt(std::int64_t(value) + delta); };
    if (!extend) {
        x0_ = moved(x0_, dx);
        z0_ = moved(z0_, dz);
    }
    x1_ = moved(x1_, dx);
    z1_ = moved(z1_, dz);
    const std::int64_t span = std::max(std::llabs(std::int64_t(x0_) - x1_), std::llabs(std::int64_t(z0_) - z1_));
    // The width in cells is span + 1, so a span equal to the limit is one cell too wide. With a
    // limit of 4, corners 0 and 3 pass, while 0 and 4 put all four values back and the step has no
    // effect.
    if (span >= maxSelectionWidth_) {
        x0_ = old[0];
        z0_ = old[1];
        x1_ = old[2];
        z1_ = old[3];
    }
    moveMarkerToAnchor();
}

// --- building tools ----------------------------------------------------------

void TerrainObject::setupPropertyEditor(zk::IObjectProperties* properties)
{
    zk::ITerrainObjectEditor* editor = properties ? properties->getTerrainObjectEditor() : nullptr;
    if (!editor)
        return;
    // Shows the anchor cell only, even when the rectangle is larger; updateFromPropertyEditor
    // reads values back only for a single cell.
    const TerrainCell cell = getSelectedCell();
    editor->set(cell.height, static_cast<int>(cell.getTexture()), static_cast<int>(cell.getRotation()),
                cell.getVisible());
    // shared_from_this throws std::bad_weak_ptr unless a shared pointer holds the object.
    std::shared_ptr<TerrainObject> self = std::static_pointer_cast<TerrainObject>(shared_from_this());
    editor->attach(self);
}

// Returns true only when a cell was written. A rectangle of several cells is refused, because the
// editor's one set of values would flatten them all.
bool TerrainObject::updateFromPropertyEditor(zk::IObjectProperties* properties)
{
    if (!properties || properties->getEditorType() != zk::OBJECT_EDITOR_TERRAIN || x0_ != x1_ || z0_ != z1_ ||
        !terrain_)
        return false;
    zk::ITerrainObjectEditor* editor = properties->getTerrainObjectEditor();
    if (!editor)
        return false;
    const TerrainCell before = terrain_->getCell(x0_, z0_);
    TerrainCell cell = before;
    // Cleaned before the comparison, so an entry beyond the height limit does not count as a
    // change when the cell is already at that limit.
    cell.height = sanitizedHeight(static_cast<float>(editor->getHeight()));
    cell.setTexture(static_cast<unsigned>(editor->getTexture()));
    cell.setRotation(static_cast<unsigned>(editor->getRotation()));
    cell.setVisible(editor->getVisible());
    // Only a real change counts, so that selecting the ground and letting
    // go sends nothing.
    if (cell.height == before.height && cell.flags == before.flags)
        return false;
    terrain_->setCell(x0_, z0_, cell.height, cell.flags, -1);
    return true;
}

std::unique_ptr<zk::BuildInputHandler> TerrainObject::createBuildInputHandler()
{
    // Throws std::bad_weak_ptr when nobody holds the object.
    std::shared_ptr<TerrainObject> self = std::static_pointer_cast<TerrainObject>(shared_from_this());
    // A factory, when set, replaces the default handler. Either way the handler is given a shared
    // pointer; the default one keeps it, so the terrain object lives at least as long as its
    // handler.
    if (buildInputFactory_)
        return buildInputFactory_(std::move(self));
    return std::make_unique<zk::TerrainBuildInputHandler>(std::move(self));
}

} // namespace zkobjects
