/*
 * Turns a tile's cells into vertices, indices sorted into one draw group per flags word, and a
 * bounding box, then copies the arrays to device buffers and draws them. Edits only set dirty
 * flags; updateGeometry rebuilds the arrays and passes those flags on to the unsent flags, and
 * render uploads what is unsent before it draws. Collision reads the arrays in memory, which can
 * therefore be newer than the device buffers. Border heights and normals come from the owner, so a
 * tile's geometry also goes stale when a neighbour changes.
 */
#include "engine/terrain/TerrainTile.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "engine/terrain/TerrainTileOwner.h"

namespace zkengine::terrain {

using zkdeviceinterface::Buffer;
using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;

namespace {

constexpr std::uint16_t kHiddenBit = TerrainCell::kHiddenBit;
constexpr int kCellVertexStep = TerrainTile::kVerticesPerSide; // vertex index step along z

zkdeviceinterface::Material groundMaterial()
{
    zkdeviceinterface::Material m;
    m.ambient = glm::vec4(0.5f, 0.5f, 0.5f, 1.0f);
    m.diffuse = glm::vec4(1.0f);
    m.specular = m.emissive = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    m.shininess = 1.0f;
    return m;
}

zkdeviceinterface::Material gridMaterial()
{
    zkdeviceinterface::Material m;
    m.ambient = m.diffuse = glm::vec4(0.0f, 1.0f, 0.0f, 1.0f);
    m.specular = m.emissive = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    m.shininess = 1.0f;
    return m;
}

} // namespace

glm::mat4 TerrainTile::textureMatrix(int rotation)
{
    // Rotation 0 gives the exact identity. For rotation 1, c is about 0 and s is 1, so the columns
    // start (0, -1) and (1, 0); read as rows they take (u, v) to (-v, u).
    if (rotation == 0)
        return glm::mat4(1.0f);
    // Single precision on purpose: cos 90 degrees comes out a tiny non-zero
    // number, as every client computes it.
    const float angle = static_cast<float>(rotation) * (std::numbers::pi_v<float> / 2.0f);
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // Rows of the rotation (u, v) -> (c u - s v, s u + c v), stored as the
    // columns of the matrix: the device takes texture matrices row first.
    glm::mat4 m(1.0f);
    m[0] = glm::vec4(c, -s, 0.0f, 0.0f);
    m[1] = glm::vec4(s, c, 0.0f, 0.0f);
    return m;
}

TerrainTile::TerrainTile(TerrainTileOwner* terrain, Device* device, int tileX, int tileZ, float scale,
                         bool diagonalsReversed, const TileCells& cells)
    : terrain_(terrain), device_(device), tileX_(tileX), tileZ_(tileZ), scale_(scale),
      diagonalsReversed_(diagonalsReversed), cells_(cells)
{
    // The arrays are built whichever branch follows, so collision can read the tile before its
    // first draw. The dirty flags stay false because the arrays already match the cells.
    updateVertices();
    updateIndices();
    updateGridIndices();
    if (device_ && device_->getDeviceCaps().has(DeviceCaps::LOAD_TIME_VERTEX_BUFFERS)) {
        uploadVertices();
        uploadIndices();
        uploadGridIndices();
    } else {
        // A tile without a device also ends here; render then returns before it would clear the
        // flag.
        buffersPending_ = true;
    }
}

TerrainTile::~TerrainTile()
{
    gridIndexBuffer_.reset();
    indexBuffer_.reset();
    vertexBuffer_.reset();
    renderGroups_.clear();
}

void TerrainTile::setCell(int x, int z, float height, int flags, int)
{
    if (x < 0 || x >= kTileCells || z < 0 || z >= kTileCells)
        return;
    TerrainCell& cell = cells_[x + z * kTileCells];
    // A NaN on either side counts as a change, even NaN over NaN, so setting such a cell marks the
    // vertices dirty every time.
    if (cell.height != height || std::isnan(cell.height) || std::isnan(height)) {
        cell.height = height;
        verticesDirty_ = true;
    }
    // Cut to 16 bits before the compare, so that higher bits cannot force a rebuild: 0x10003 over
    // a stored 3 changes nothing.
    const auto word = static_cast<std::uint16_t>(flags);
    if (cell.flags != word) {
        cell.flags = word;
        indicesDirty_ = true;
    }
}

void TerrainTile::getNode(int nx, int nz, NodeCells* out) const
{
    if (isNodeIndex(nx) && isNodeIndex(nz))
        copyNodeFromTile(cells_, nx, nz, out);
}

void TerrainTile::setNode(int nx, int nz, const NodeCells& cells)
{
    if (!isNodeIndex(nx) || !isNodeIndex(nz))
        return;
    copyNodeToTile(cells, nx, nz, &cells_);
    // Nothing is compared here, so storing an identical node still costs a full rebuild and a
    // change report.
    verticesDirty_ = true;
    indicesDirty_ = true;
}

void TerrainTile::getVertices(void*& vertices, unsigned short*& indices, int& indexCount, int& vertexCount, int& stride)
{
    // The pointers lead into the tile's own arrays: they end with the tile, and a later rebuild
    // overwrites what they show. Edits appear only after updateGeometry has run.
    vertices = vertices_.data();
    indices = indices_.data();
    indexCount = indexCount_;
    vertexCount = kVertexCount;
    stride = sizeof(Vertex);
}

TerrainTile::HeightGrid TerrainTile::heightGrid() const
{
    // The grid is 35 x 35 with vertex (0, 0) at index 36. Row and column 32 are the far border
    // vertices, taken from the neighbours' first cells; -1 and 33 serve only the normals of the
    // border vertices.
    HeightGrid heights{};
    // Widened before the product, so that a large tile number times 32 cannot overflow an int.
    const std::int64_t originX = std::int64_t(tileX_) * kTileCells;
    const std::int64_t originZ = std::int64_t(tileZ_) * kTileCells;
    for (int i = -1; i <= kVerticesPerSide; ++i) {
        for (int j = -1; j <= kVerticesPerSide; ++j) {
            const bool own = j >= 0 && j < kTileCells && i >= 0 && i < kTileCells;
            // Own cells are read directly: the tile is not in the terrain's
            // map yet when it is first built.
            heights[(i + 1) * kHeightSide + (j + 1)] =
                own ? TerrainTileOwner::drawnHeight(cells_[j + i * kTileCells].height)
                    : (terrain_ ? terrain_->vertexHeight(originX + j, originZ + i) : 0.0f);
        }
    }
    return heights;
}

glm::vec3 TerrainTile::normalAt(const HeightGrid& heights, int j, int i, float scale)
{
    // The vector is (-dh/dx, 1, -dh/dz) times scale squared, which keeps the direction and needs
    // no division by scale. With scale 10, left 2 and right 6, x is -10 * 4 / 2 = -20 against y =
    // 100, a slope of 0.2. Both j and i must be in 0..32, as their neighbours are read too.
    const auto h = [&](int x, int z) { return heights[(z + 1) * kHeightSide + (x + 1)]; };
    const float left = h(j - 1, i);
    const float right = h(j + 1, i);
    const float down = h(j, i - 1);
    const float up = h(j, i + 1);
    return {-scale * (right - left) / 2.0f, scale * scale, -scale * (up - down) / 2.0f};
}

glm::vec3 TerrainTile::getCellNormal(int j, int i) const
{
    // The limit 32 is included because vertices, unlike cells, run from 0 to 32. Anything outside
    // gets a normal straight up.
    if (j < 0 || j > kTileCells || i < 0 || i > kTileCells)
        return glm::vec3(0.0f, scale_ * scale_, 0.0f);
    // Reads the current cells, not the built vertices, and fills the whole height grid for a
    // single normal.
    return normalAt(heightGrid(), j, i, scale_);
}

void TerrainTile::updateVertices()
{
    const HeightGrid heights = heightGrid();
    // Starts from vertex (0, 0) rather than from 0, so that a tile high above zero does not get a
    // box reaching down to it.
    float lowest = heights[kHeightSide + 1];
    float highest = lowest;
    for (int i = 0; i < kVerticesPerSide; ++i) {
        for (int j = 0; j < kVerticesPerSide; ++j) {
            const float height = heights[(i + 1) * kHeightSide + (j + 1)];
            Vertex& v = vertices_[i * kVerticesPerSide + j];
            // Positions start at the tile's own corner; worldMatrix moves them into the world.
            v.position = glm::vec3(scale_ * static_cast<float>(j), height, scale_ * static_cast<float>(i));
            v.normal = normalAt(heights, j, i, scale_);
            v.uv = glm::vec2(static_cast<float>(j), static_cast<float>(i));
            lowest = std::min(lowest, height);
            highest = std::max(highest, height);
        }
    }
    // The box, unlike the vertices, is in world coordinates. With scale 10, tile 2 has half = 160
    // and its centre at x = 2 * 32 * 10 + 160 = 800.
    const float half = kTileCells / 2.0f * scale_;
    boxCentre_ = glm::vec3(static_cast<float>(tileX_) * kTileCells * scale_ + half, (highest + lowest) / 2.0f,
                           static_cast<float>(tileZ_) * kTileCells * scale_ + half);
    boxHalfExtents_ = glm::vec3(half, (highest - lowest) / 2.0f, half);
}

void TerrainTile::updateIndices()
{
    // Cells by flags word read as a signed number (hidden cells, bit 15,
    // first), row by row within a word.
    std::array<std::pair<std::int16_t, std::uint16_t>, kTileCellCount> order;
    for (int c = 0; c < kTileCellCount; ++c)
        order[c] = {static_cast<std::int16_t>(cells_[c].flags), static_cast<std::uint16_t>(c)};
    // The cell index is the second half of the pair and breaks ties, so the order within a word is
    // fixed although std::sort is not stable.
    std::sort(order.begin(), order.end());

    renderGroups_.clear();
    indexCount_ = 0;
    const int d = diagonalsReversed_ ? 1 : 0;
    for (size_t start = 0; start < order.size();) {
        size_t end = start;
        while (end < order.size() && order[end].first == order[start].first)
            ++end;
        const auto flags = static_cast<std::uint16_t>(order[start].first);
        // Hidden cells get no indices, while their vertices stay in the array.
        if (!(flags & kHiddenBit)) {
            RenderGroup group;
            group.texture = terrain_ ? terrain_->getCellTexture(flags & TerrainCell::kTextureMask) : nullptr;
            group.flags = flags;
            // Fits 16 bits, as a full tile has 1024 * 6 = 6144 indices.
            group.firstIndex = static_cast<std::uint16_t>(indexCount_);
            group.rotation = static_cast<std::uint8_t>((flags & TerrainCell::kRotationMask) >>
                                                       TerrainCell::kRotationShift);
            for (size_t k = start; k < end; ++k) {
                const int x = order[k].second % kTileCells;
                const int z = order[k].second / kTileCells;
                const int m = x + z * kCellVertexStep;
                const int s = kCellVertexStep;
                // Odd: the diagonal runs from corner (x, z) to (x + 1, z + 1);
                // even: from (x + 1, z) to (x, z + 1). A chessboard across
                // tile borders, as tiles are an even number of cells wide.
                const int corners[2][6] = {{m + s, m + 1, m, m + s, m + s + 1, m + 1},
                                           {m + s + 1, m + 1, m, m + s, m + s + 1, m}};
                // All four triangles are wound the same way, so the choice turns only the
                // diagonal. Cell (2, 1) has m = 2 + 33 = 35; with d = 0 the sum 3 is odd, giving
                // 69, 36, 35 and 68, 69, 35, with the diagonal from 35 to 69.
                const int* cell = corners[(d + x + z) % 2];
                for (int n = 0; n < kIndicesPerCell; ++n)
                    indices_[indexCount_++] = static_cast<std::uint16_t>(cell[n]);
            }
            group.indexCount = static_cast<std::uint16_t>(indexCount_ - group.firstIndex);
            renderGroups_.push_back(std::move(group));
        }
        start = end;
    }
    // Clears what a longer earlier list left behind, since the whole array is uploaded.
    std::fill(indices_.begin() + indexCount_, indices_.end(), 0);
}

void TerrainTile::updateGridIndices()
{
    int n = 0;
    for (int z = 0; z < kTileCells; ++z) {
        for (int k = 0; k < kTileCells; ++k) {
            gridIndices_[n++] = static_cast<std::uint16_t>(kCellVertexStep * z + k);
            gridIndices_[n++] = static_cast<std::uint16_t>(kCellVertexStep * z + k + 1);
        }
    }
    for (int x = 0; x < kTileCells; ++x) {
        for (int k = 0; k < kTileCells; ++k) {
            gridIndices_[n++] = static_cast<std::uint16_t>(x + kCellVertexStep * k);
            gridIndices_[n++] = static_cast<std::uint16_t>(x + kCellVertexStep * (k + 1));
        }
    }
}

void TerrainTile::uploadVertices()
{
    // The new buffer is made before reset releases the old one, so both exist for a moment.
    vertexBuffer_.reset(device_ ? device_->createVertexBuffer(sizeof(vertices_), Device::VF_V3F_N3F_T2F,
                                                              Device::USAGE_STATIC, vertices_.data())
                                : nullptr);
}

void TerrainTile::uploadIndices()
{
    // Always the full array: the size stays the same whatever is hidden,
    // and a tile with every cell hidden never asks for an empty buffer.
    indexBuffer_.reset(device_ ? device_->createIndexBuffer(sizeof(indices_), Device::USAGE_STATIC, indices_.data())
                               : nullptr);
}

void TerrainTile::uploadGridIndices()
{
    gridIndexBuffer_.reset(
        device_ ? device_->createIndexBuffer(sizeof(gridIndices_), Device::USAGE_STATIC, gridIndices_.data())
                : nullptr);
}

glm::dmat4 TerrainTile::worldMatrix(float lift) const
{
    // Products in single precision, as the tile's own vertices are.
    const float offset = terrain_ ? terrain_->getHeightOffset() : 0.0f;
    glm::dmat4 m(1.0);
    m[3] = glm::dvec4(static_cast<float>(tileX_) * kTileCells * scale_, offset + lift,
                      static_cast<float>(tileZ_) * kTileCells * scale_, 1.0);
    return m;
}

bool TerrainTile::updateGeometry()
{
    const bool changed = verticesDirty_ || indicesDirty_;
    if (verticesDirty_)
        updateVertices();
    if (indicesDirty_)
        updateIndices();
    // Added to the old value, not assigned: updateGeometry can run several times between two
    // draws, and each rebuild must still reach the device.
    verticesUnsent_ = verticesUnsent_ || verticesDirty_;
    indicesUnsent_ = indicesUnsent_ || indicesDirty_;
    // Clean before the report: a handler that asks again finds nothing.
    verticesDirty_ = indicesDirty_ = false;
    if (changed && terrain_ && terrain_->eventHandler())
        terrain_->eventHandler()->tileChange(key(), this);
    return changed;
}

void TerrainTile::render()
{
    if (!device_)
        return;
    updateGeometry();
    // Covers rebuilds made by earlier updateGeometry calls too, not just the one above.
    const bool changed = verticesUnsent_ || indicesUnsent_;
    // A rebuild also retries a buffer the device refused before.
    if (verticesUnsent_ || buffersPending_ || (changed && !vertexBuffer_))
        uploadVertices();
    if (indicesUnsent_ || buffersPending_ || (changed && !indexBuffer_))
        uploadIndices();
    // Cleared even when the device refused a buffer, so a refusal is not retried on every frame.
    verticesUnsent_ = indicesUnsent_ = buffersPending_ = false;

    if (!vertexBuffer_ || !indexBuffer_)
        return;
    if (device_->bindVertexBuffer(vertexBuffer_.get(), Device::VF_V3F_N3F_T2F))
        return;
    device_->bindIndexBuffer(indexBuffer_.get());
    device_->setWorldMatrix(worldMatrix(0.0f));
    const bool deviceDrawsGrid = device_->getDeviceCaps().has(DeviceCaps::renderModeFlag(Device::RM_TERRAIN_GRID));
    device_->setRenderMode(gridEnabled_ && deviceDrawsGrid ? Device::RM_TERRAIN_GRID : Device::RM_DEFAULT);
    device_->setTexture(nullptr, Device::UNIT_MASK);
    const zkdeviceinterface::Material material = groundMaterial();
    for (const RenderGroup& group : renderGroups_) {
        device_->setTexture(group.texture ? group.texture->get() : nullptr, Device::UNIT_COLOR);
        device_->setMaterial(material);
        device_->setTextureMatrix(textureMatrix(group.rotation));
        device_->drawIndexedPrimitive(Device::PT_TRIANGLES, group.firstIndex, group.indexCount);
    }
    // Keeps the last group's rotation from carrying over into the grid or later draws.
    device_->setTextureMatrix(glm::mat4(1.0f));
    if (gridEnabled_ && !deviceDrawsGrid)
        drawGrid();
}

void TerrainTile::drawGrid()
{
    // Makes the buffer on first use if the constructor did not; after a refusal, each grid draw
    // asks again.
    if (!gridIndexBuffer_)
        uploadGridIndices();
    if (!gridIndexBuffer_)
        return;
    // Only the index buffer changes: the lines use the vertex buffer that render has just bound,
    // so this must run after that bind.
    device_->bindIndexBuffer(gridIndexBuffer_.get());
    device_->setWorldMatrix(worldMatrix(kGridLift));
    device_->setRenderMode(Device::RM_DEFAULT);
    device_->setTexture(nullptr, Device::UNIT_COLOR);
    device_->setTexture(nullptr, Device::UNIT_MASK);
    device_->setMaterial(gridMaterial());
    device_->drawIndexedPrimitive(Device::PT_LINES, 0, kGridIndexCount);
}

void TerrainTile::render(const zkmath::Frustum& frustum)
{
    // The stored box leaves out the offset, so a new offset takes effect here without a rebuild.
    const float offset = terrain_ ? terrain_->getHeightOffset() : 0.0f;
    if (frustum.isAabbInFrustum(boxCentre_ + glm::vec3(0.0f, offset, 0.0f), boxHalfExtents_))
        render();
}

} // namespace zkengine::terrain
