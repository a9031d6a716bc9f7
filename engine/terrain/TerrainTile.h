#pragma once
// One tile of the terrain: 32 x 32 cells turned into 33 x 33 vertices, the
// visible cells' triangles grouped by flags word (one draw per texture and
// rotation), and the optional grid lines. Geometry is rebuilt lazily: edits
// and neighbour changes mark it dirty and the next draw rebuilds it (or the
// owner sooner, for the tile's collision: updateGeometry).
//
// Threads: a tile belongs to its Terrain and is called on the same thread.
// Device buffers are made only where the device allows: in the constructor
// when the device makes vertex buffers at load time (capability 43),
// otherwise at the first draw, which runs on the render thread. The tile is
// destroyed on the render thread (its buffers are released there).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "engine/terrain/TerrainEvents.h"
#include "engine/terrain/TerrainStorage.h"
#include "foundation/Frustum.h"
#include "render/device/Device.h"

namespace zkengine::terrain {

class TerrainTileOwner;

class TerrainTile {
public:
    static constexpr int kVerticesPerSide = kTileCells + 1;
    static constexpr int kVertexCount = kVerticesPerSide * kVerticesPerSide;
    static constexpr int kIndicesPerCell = 6;
    static constexpr int kMaxIndexCount = kTileCellCount * kIndicesPerCell;
    static constexpr int kGridIndexCount = 2 * 2 * kTileCells * kTileCells; // 2048 segments
    // The grid lines float this far above the ground when the device does
    // not draw the grid itself.
    static constexpr float kGridLift = 0.002f;

    // VF_V3F_N3F_T2F.
    struct Vertex {
        glm::vec3 position;
        glm::vec3 normal; // not normalised; the device normalises
        glm::vec2 uv;     // cell units: every cell shows its texture once
    };
    static_assert(sizeof(Vertex) == 32, "terrain vertices are VF_V3F_N3F_T2F");

    // The cells of one flags word: one draw with one texture and rotation.
    struct RenderGroup {
        std::shared_ptr<zk::engine::Texture> texture;
        std::uint16_t flags = 0;
        std::uint16_t firstIndex = 0;
        std::uint16_t indexCount = 0;
        std::uint8_t rotation = 0;
    };

    TerrainTile(TerrainTileOwner* terrain, zkdeviceinterface::Device* device, int tileX, int tileZ, float scale,
                bool diagonalsReversed, const TileCells& cells);
    ~TerrainTile();
    TerrainTile(const TerrainTile&) = delete;
    TerrainTile& operator=(const TerrainTile&) = delete;

    int tileX() const { return tileX_; }
    int tileZ() const { return tileZ_; }
    TileKey key() const { return {tileX_, tileZ_}; }
    float scale() const { return scale_; }
    bool diagonalsReversed() const { return diagonalsReversed_; }

    // Offsets 0-31; the caller keeps them in range.
    TerrainCell getCell(int x, int z) const { return cells_[x + z * kTileCells]; }
    // Nothing for offsets outside 0-31. A new height marks the vertices
    // dirty, a new flags word (its low 16 bits) the indices.
    void setCell(int x, int z, float height, int flags, int reserved);
    // Nodes outside 0..3 are ignored (the output is left alone).
    void getNode(int nx, int nz, NodeCells* out) const;
    void setNode(int nx, int nz, const NodeCells& cells);
    // Border heights and normals depend on the neighbours.
    void neighbourChanged() { verticesDirty_ = true; }
    void setGridEnabled(bool enabled) { gridEnabled_ = enabled; }
    bool gridEnabled() const { return gridEnabled_; }

    // The arrays of the geometry built last, for collision: 1089 vertices of
    // 32 bytes and the indices of the visible cells (the first indexCount).
    void getVertices(void*& vertices, unsigned short*& indices, int& indexCount, int& vertexCount, int& stride);

    void updateVertices();
    void updateIndices();
    void updateGridIndices();
    // Rebuilds the arrays that are dirty now, drawn or not (collision reads
    // them), and then reports tileChange; the device buffers follow at the
    // next draw. Whether anything was rebuilt.
    bool updateGeometry();
    // Each makes a new device buffer from its array and releases the old
    // one; a buffer the device refuses stays null and the tile is not drawn
    // until a later rebuild makes it.
    void uploadVertices();
    void uploadIndices();
    void uploadGridIndices();

    // The unnormalised normal of vertex (j, i), from the heights of its four
    // neighbours, those of neighbouring tiles included.
    glm::vec3 getCellNormal(int j, int i) const;

    // Rebuilds what is dirty (updateGeometry), uploads what was rebuilt
    // since the last draw, then draws.
    void render();
    // Draws (and rebuilds) only when the tile's box is in the frustum.
    void render(const zkmath::Frustum& frustum);

    bool verticesDirty() const { return verticesDirty_; }
    bool indicesDirty() const { return indicesDirty_; }
    // Arrays rebuilt since the device buffers were made (not drawn since).
    bool buffersBehind() const { return verticesUnsent_ || indicesUnsent_; }
    const std::vector<RenderGroup>& renderGroups() const { return renderGroups_; }
    int indexCount() const { return indexCount_; }
    const std::array<Vertex, kVertexCount>& vertices() const { return vertices_; }
    const std::array<std::uint16_t, kMaxIndexCount>& indices() const { return indices_; }
    // World box without the terrain's height offset.
    const glm::vec3& boxCentre() const { return boxCentre_; }
    const glm::vec3& boxHalfExtents() const { return boxHalfExtents_; }

    // The texture transform of each rotation (quarter turns about z: r = 1
    // takes (u, v) to (-v, u)), in the row order the device takes.
    static glm::mat4 textureMatrix(int rotation);

private:
    // Heights of vertices -1..33 a side: this tile's own cells and the
    // neighbours' border cells, as the geometry uses them.
    static constexpr int kHeightSide = kVerticesPerSide + 2;
    using HeightGrid = std::array<float, kHeightSide * kHeightSide>;
    HeightGrid heightGrid() const;
    static glm::vec3 normalAt(const HeightGrid& heights, int j, int i, float scale);
    glm::dmat4 worldMatrix(float lift) const;
    void drawGrid();

    TerrainTileOwner* terrain_;
    zkdeviceinterface::Device* device_;
    int tileX_;
    int tileZ_;
    float scale_;
    bool diagonalsReversed_;
    bool gridEnabled_ = false;

    glm::vec3 boxCentre_{0.0f};
    glm::vec3 boxHalfExtents_{0.0f};

    std::array<Vertex, kVertexCount> vertices_{};
    std::array<std::uint16_t, kMaxIndexCount> indices_{}; // the first indexCount_ are used
    int indexCount_ = 0;
    std::array<std::uint16_t, kGridIndexCount> gridIndices_{};
    std::vector<RenderGroup> renderGroups_;

    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> vertexBuffer_;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> indexBuffer_;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> gridIndexBuffer_;
    // Buffers not made yet because the device wants them on the render thread.
    bool buffersPending_ = false;

    TileCells cells_;
    bool verticesDirty_ = false;
    bool indicesDirty_ = false;
    // Arrays rebuilt since their buffers were last made.
    bool verticesUnsent_ = false;
    bool indicesUnsent_ = false;
};

} // namespace zkengine::terrain
