#pragma once
// The world's ground: the one terrain object of a world whose settings
// switch terrain on. It ties the terrain engine to the rest of the client:
// it keeps the world's tile cache on disk (one folder per world name under
// the download cache) and the tile storage, serves the engine's tiles from
// it and asks the world server for every node newer than the cache holds,
// applies and caches the nodes the server sends, gives the tiles near the
// user a static collision body so that the avatar walks on the ground (a
// body follows its tile's heights in the frame they change, whether the
// tile is drawn or not; tiles are made a few a frame and released out of
// range, so that a far plane from world settings costs neither a stall nor
// the memory of thousands of tiles), names the tile textures
// ("terrain<n>.jpg" of the object path), and is what the building tools
// select and edit: a rectangle of cells whose height, texture, rotation and
// visibility change locally and are then sent node by node.
//
// Server input is checked before it reaches the height field: node
// coordinates outside a tile, tiles whose cells would leave the int range
// and heights that are not finite (or beyond what the engine draws) are
// refused or held; a world setting of scale that is not a positive finite
// number gives the default scale.
//
// Threads: no lock of its own. The frame (drawing, tile loads and the
// tile queries), the network events (server nodes) and the building tools
// all run on the main thread of this client; the world keeps them apart.
// Tile bodies are made, rebuilt and freed on that thread too, where the
// physics steps and picks.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/terrain/FileTerrainStorage.h"
#include "engine/terrain/Terrain.h"
#include "engine/terrain/TerrainEvents.h"
#include "objects/BaseObject.h"
#include "objects/CollisionBody.h"
#include "objects/ObjectEditors.h"
#include "objects/terrain/TerrainSelection.h"

class btCollisionObject;

namespace zkobjects {

class TerrainObject final : public BaseObject,
                            public zkengine::terrain::ITerrainTextureFactory,
                            public TerrainSelection {
public:
    using TerrainCell = zkengine::terrain::TerrainCell;
    using TileKey = zkengine::terrain::TileKey;
    // Makes the building tools' input handler for a selected terrain in
    // place of the terrain's own (TerrainBuildInputHandler).
    using BuildInputHandlerFactory =
        std::function<std::unique_ptr<zk::BuildInputHandler>(std::shared_ptr<TerrainObject> terrain)>;

    static constexpr float kDefaultScale = 1.0f;
    static constexpr float kDefaultHeightOffset = -0.02f;
    static constexpr int kDefaultMaxSelectionWidth = 10;
    static constexpr int kMinSelectionWidth = 1;
    static constexpr int kMaxSelectionWidth = 32;
    static constexpr int kRevisionCount = zkengine::terrain::kTileNodeCount;
    static constexpr int kNodeCellCount = zkengine::terrain::kNodeCellCount;

    // The world settings "terrainscale", "terrainoffset",
    // "terrain_reverse_diagonals" and "terrain_max_selection_width" (held
    // within 1..32); creates nothing yet.
    TerrainObject(StandardObjectServices* services, float scale, float heightOffset, bool diagonalsReversed,
                  int maxSelectionWidth);
    // The terrain goes first (its tiles' bodies with it), then the storage.
    ~TerrainObject() override;

    // Makes the world's cache folder, the storage and the terrain.
    void load(bool select) override;
    void render() override;
    void render(const zkmath::Frustum& frustum);
    BoundingBox boundingBox() const override;
    int getSingleObjectEditorType() const override { return zk::OBJECT_EDITOR_TERRAIN; }
    void setupPropertyEditor(zk::IObjectProperties* properties) override;
    bool updateFromPropertyEditor(zk::IObjectProperties* properties) override;
    void selected(const glm::vec3& hitPoint) override;
    void deselected() override;
    std::unique_ptr<zk::BuildInputHandler> createBuildInputHandler() override;
    void setBuildInputHandlerFactory(BuildInputHandlerFactory factory) { buildInputFactory_ = std::move(factory); }

    // ITerrainTextureFactory: "terrain<n>.jpg" of the object path, sRGB.
    std::shared_ptr<zk::engine::Texture> getTexture(int number) override;

    // Tiles a frame makes at most, nearest the user first: a far region
    // fills over frames instead of stalling one.
    static constexpr std::size_t kTilesMadePerFrame = 8;
    // Tiles within this many tiles of the user's (on either axis) get a
    // collision body; bodies beyond one tile more are freed. The triangle
    // trees are most of a tile's memory, and only the ground near the
    // user is walked on or picked.
    static constexpr int kBodyTileReach = 2;
    // Tiles from the user's to the region's edge at most, whatever the
    // far plane: held further to what the machine's memory allows.
    static constexpr int kMaxRegionTileReach = (zkengine::terrain::Terrain::kMaxActiveTilesPerSide - 1) / 2;

    // Loads the tiles within the far plane (a number of cells) around the
    // user, at most kTilesMadePerFrame a call and no further than
    // regionTileReach() tiles; releases the tiles more than one tile
    // outside that region; gives the tiles near the user their bodies and
    // frees the bodies of those no longer near.
    void updateActiveRegion();
    // The reach in tiles the machine's memory allows the region (a 32nd of
    // it for the terrain), within 1..kMaxRegionTileReach.
    static int regionTileReach();
    void setFarPlane(float farPlane);
    void setGridEnabled(bool enabled);
    // Appends the body of every tile that has one, in tile order.
    void getCollisionObjects(std::vector<btCollisionObject*>* out) const;

    // A node of 8 rows of 8 cells from the server (64 cells in the tile
    // file's layout). Refused when the node or tile coordinates are out of
    // range; ignored when the tile is not loaded; otherwise shown, its
    // neighbours marked, and cached with its revision.
    void setNodeFromServer(int tileX, int tileZ, int nodeX, int nodeZ, int revision, const TerrainCell* cells);
    // The server says a node of the tile changed: ask for the newer nodes.
    void refreshTile(int tileX, int tileZ);

    // --- selection and editing (main thread, building tools) -------------
    TerrainCell getSelectedCell() const override;
    // Sends the nodes under the selection to the server.
    void saveSelection();
    void moveSelection(int dx, int dz, bool extend) override;
    void moveSelectionUp(double dy) override;
    void setSelectionVisible(bool visible) override;
    void setSelectionTexture(unsigned texture) override;
    void setSelectionRotation(unsigned rotation) override;
    void setSelectionHeight(float height);
    void updateNeighbours(int tileX, int tileZ, int nodeX, int nodeZ);
    // The selection's corners: anchor (x0, z0) and second corner (x1, z1).
    std::array<int, 4> selection() const { return {x0_, z0_, x1_, z1_}; }

    // What the object holds (tests, the world).
    zkengine::terrain::Terrain* terrain() const { return terrain_.get(); }
    const std::string& cacheFolder() const { return cacheFolder_; }
    float scale() const { return scale_; }
    float heightOffset() const { return heightOffset_; }
    int maxSelectionWidth() const { return maxSelectionWidth_; }
    std::size_t tileBodyCount() const;
    // Whether the tile under the point is made, near enough to the user to
    // have its body (made with the tile, or when it came into reach), that
    // body follows the tile's heights, and the surface there is known
    // (surfaceKnownAt). A tile made before its heights came stands at
    // height 0, which is not the ground.
    bool groundInAt(double x, double z) const;
    // Whether the heights of every tile that shapes the surface at the
    // point are known (from the cache, or the server answered for them):
    // the cell's own tile and, on its last row or column, the tiles that
    // hold its far corners.
    bool surfaceKnownAt(double x, double z) const;
    // The server answered the query of the tile (with every node it holds
    // newer than ours, perhaps none): its heights are known while it stays
    // made. An answer for a tile not made is not kept.
    void tileAnswered(int tileX, int tileZ);
    // The height of the drawn ground at the point, where the surface there
    // is known; none elsewhere or over a hidden cell.
    std::optional<float> knownSurfaceAt(double x, double z) const;

    // The cell of a world coordinate: floor(coordinate / scale).
    static int cellOf(double coordinate, float scale);
    // A setting held as the world reads it: non-positive or non-finite
    // scales give the default, widths are held within 1..32.
    static float sanitizedScale(float scale);
    static int sanitizedSelectionWidth(int width);
    // A server height as cells keep it: finite and within what is drawn.
    static float sanitizedHeight(float height);

private:
    class TerrainCallbacks;

    // Every cell of the selected rectangle through one change.
    template <typename Change>
    void changeSelection(Change&& change);
    // The marker follows the anchor cell's surface.
    void moveMarkerToAnchor();
    // Whether a tile is near enough to the user's tile to have a body.
    bool bodyWanted(TileKey tile) const;
    TileKey tileAt(double x, double z) const;

    float scale_;
    float heightOffset_;
    bool diagonalsReversed_;
    int maxSelectionWidth_;
    float farPlane_ = 0.0f;
    bool gridEnabled_ = false;
    int x0_ = 0, z0_ = 0, x1_ = 0, z1_ = 0;
    // The tile the user was in at the last region update.
    TileKey userTile_{0, 0};
    // Made tiles whose heights came from the cache or the server; a tile
    // leaves it when it is released.
    std::set<TileKey> heightsKnown_;
    std::string cacheFolder_;
    BuildInputHandlerFactory buildInputFactory_;

    // Destroyed in reverse: the terrain (its tile bodies go through the
    // callbacks), then the callbacks, then the storage.
    std::unique_ptr<zkengine::terrain::FileTerrainStorage> storage_;
    std::unique_ptr<TerrainCallbacks> callbacks_;
    std::unique_ptr<zkengine::terrain::Terrain> terrain_;
};

} // namespace zkobjects
