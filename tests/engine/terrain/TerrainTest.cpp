// The terrain engine on the recording device: tiles loaded by region, cells
// at negative coordinates, border heights and normals across tiles, triangle
// groups and diagonals, the grid, lazy rebuilds, device buffers and the
// thread they are made on, culling and height queries.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/terrain/Terrain.h"
#include "tests/engine/terrain/TerrainEngineSupport.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/support/recording_device/RecordingObjects.h"

namespace terraintest {
namespace {

using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;
using zktest::ObjectKind;
using zktest::RecordingDevice;

using Strings = std::vector<std::string>;

// A terrain on a recording device whose cells come from `source`.
struct Bed {
    // The terrain is built with the addresses of the four members above it, so they are declared
    // first. Members are destroyed in reverse order, and the terrain's destructor still reports to
    // the event log and releases device buffers.
    RecordingDevice device;
    FunctionSource source;
    EventLog events;
    TextureFactory textures;
    std::unique_ptr<Terrain> terrain;

    Bed() { terrain = std::make_unique<Terrain>(&device, &source, &textures, &events); }
    ~Bed() { terrain.reset(); }

    // Loads the tiles that cover cells (x0, z0) .. (x1, z1) and forgets the
    // events and calls so far.
    void load(int x0, int z0, int x1, int z1)
    {
        // The log and the event list are emptied after loading, so a test sees just what its own
        // calls cause. The lists of asked tiles and textures are left alone: the render group test
        // reads the texture requests made during this load.
        terrain->setActiveRegion(x0, z0, x1, z1);
        events.take();
        device.log().clear();
    }

    // Drawn height of vertex column j (along x) and row i (along z). A tile has 32 x 32 cells but
    // 33 x 33 vertices, so 32 is a valid index and names the border shared with the next tile. The
    // tile must be loaded, because getTile gives null otherwise.
    float vertexHeight(int tileX, int tileZ, int j, int i) const
    {
        return terrain->getTile(tileX, tileZ)->vertices()[i * 33 + j].position.y;
    }
};

TEST(Terrain, CellsMapToTilesForNegativeCoordinates)
{
    const struct {
        // Division must round down and the offset must stay in 0 .. 31. Cell -33 is in tile -2 at
        // offset 31, since -2 * 32 + 31 = -33; plain integer division would give tile -1.
        int cell, tile, offset;
    } rows[] = {{-1, -1, 31}, {-32, -1, 0}, {-33, -2, 31}, {32, 1, 0}, {0, 0, 0}, {31, 0, 31}};
    for (const auto& row : rows) {
        EXPECT_EQ(Terrain::getTileForCell(row.cell), row.tile) << row.cell;
        EXPECT_EQ(Terrain::getTileOffsetForCell(row.cell), row.offset) << row.cell;
    }

    Bed bed;
    bed.source.height = [](int x, int z) { return x * 100.0f + z; };
    // Cells -1 and 0 lie in different tiles on both axes, so this small region loads four whole
    // tiles, covering cells -32 .. 31 each way.
    bed.load(-1, -1, 0, 0);
    const struct {
        int x, z;
        bool loaded;
    } cells[] = {{-1, -1, true},  {-32, -32, true}, {31, 31, true}, {0, -1, true},
                 {-33, 0, false}, {32, 0, false},   {0, 32, false}};
    for (const auto& c : cells) {
        const TerrainCell cell = bed.terrain->getCell(c.x, c.z);
        // Reading a cell of an unloaded tile gives height 0 rather than an error. The loaded cells
        // in the table have non-zero heights, such as -3232 at (-32, -32), so the two cases can't
        // be confused.
        EXPECT_EQ(cell.height, c.loaded ? c.x * 100.0f + c.z : 0.0f) << c.x << "," << c.z;
    }
    EXPECT_EQ(bed.terrain->getTile(-1, -1)->getCell(31, 31).height, -101.0f);
}

TEST(Terrain, ActiveRegionLoadsMissingTilesOnce)
{
    Bed bed;
    // Cells -33 .. 5 give tile columns -2 .. 0 and cells -1 .. 40 give rows -1 .. 1. The source is
    // asked row by row, with x running fastest, and the events come in the same order.
    bed.terrain->setActiveRegion(-33, -1, 5, 40);
    EXPECT_EQ(bed.source.asked,
              (std::vector<TileKey>{{-2, -1}, {-1, -1}, {0, -1}, {-2, 0}, {-1, 0}, {0, 0}, {-2, 1}, {-1, 1}, {0, 1}}));
    EXPECT_EQ(bed.events.take(), (Strings{"create -2,-1", "create -1,-1", "create 0,-1", "create -2,0", "create -1,0",
                                          "create 0,0", "create -2,1", "create -1,1", "create 0,1"}));
    EXPECT_EQ(bed.terrain->tileCount(), 9u);

    bed.source.asked.clear();
    bed.terrain->setActiveRegion(-33, -1, 5, 40);
    // A smaller region inside the loaded one neither asks the source nor destroys the tiles
    // outside it. Dropping tiles is left to releaseTilesOutside.
    bed.terrain->setActiveRegion(0, 0, 0, 0);
    EXPECT_TRUE(bed.source.asked.empty());
    EXPECT_TRUE(bed.events.take().empty());

    // z1 below z0 loads nothing; x1 below x0 loads the column of x0.
    bed.terrain->setActiveRegion(100, 100, 200, 50);
    EXPECT_TRUE(bed.source.asked.empty());
    // Cell 100 is in tile 3 on both axes. The reversed x range shrinks to that one column, whereas
    // the reversed z range above loads no row.
    bed.terrain->setActiveRegion(100, 100, 50, 100);
    EXPECT_EQ(bed.source.asked, (std::vector<TileKey>{{3, 3}}));
}

TEST(Terrain, HugeRegionsAreCutAroundTheirMiddle)
{
    Bed bed;
    // The width of this range doesn't fit in an int, so the tile range has to be limited without
    // overflowing. With z fixed to one row, the tile count equals the limit for a single side.
    bed.terrain->setActiveRegion(INT_MIN, 0, INT_MAX, 0);
    EXPECT_EQ(bed.terrain->tileCount(), static_cast<size_t>(Terrain::kMaxActiveTilesPerSide));
    EXPECT_NE(bed.terrain->getTile(0, 0), nullptr);
    // The range kept is half-open around tile 0: -half is loaded, half - 1 is the last one loaded
    // and half is not.
    constexpr int half = Terrain::kMaxActiveTilesPerSide / 2;
    EXPECT_NE(bed.terrain->getTile(-half, 0), nullptr);
    EXPECT_NE(bed.terrain->getTile(half - 1, 0), nullptr);
    EXPECT_EQ(bed.terrain->getTile(half, 0), nullptr);
}

TEST(Terrain, ABudgetMakesTheNearestTilesFirstAndLaterCallsTheRest)
{
    Bed bed;
    // Tiles -2..2 on both axes, three a call.
    EXPECT_EQ(bed.terrain->setActiveRegion(-64, -64, 95, 95, 3), 22u);
    // The return value above is the number of tiles still missing: 5 x 5 = 25, less the three made
    // here, is 22. Tiles at the same ring distance from the middle keep row order, so (-1, -1)
    // comes before (0, -1).
    EXPECT_EQ(bed.events.take(), (Strings{"create 0,0", "create -1,-1", "create 0,-1"}))
        << "the middle first, then its ring in row order";
    std::size_t calls = 1;
    // The calls leave 19, 16, 13, 10, 7, 4, 1 and then 0 tiles missing. The one that returns 0
    // ends the loop without being counted, hence the + 1 below: nine calls for 25 tiles.
    while (bed.terrain->setActiveRegion(-64, -64, 95, 95, 3) > 0)
        ++calls;
    EXPECT_EQ(calls + 1, 9u);
    EXPECT_EQ(bed.terrain->tileCount(), 25u);
    EXPECT_EQ(bed.terrain->setActiveRegion(-64, -64, 95, 95, 0), 0u) << "nothing missing";
    // Cell 127 is in tile 3, so the region gains one column of five tiles. With a budget of 0 they
    // are counted as missing but not made.
    EXPECT_EQ(bed.terrain->setActiveRegion(-64, -64, 127, 95, 0), 5u) << "a budget of none makes none";
}

TEST(Terrain, TilesOutsideARectangleAreReleasedAndTheirNeighboursRebuilt)
{
    Bed bed;
    bed.load(-32, 0, 63, 0); // tiles -1, 0, 1 of row 0
    // Loading tile 1 after tile 0 leaves tile 0 dirty. Drawing first makes it clean, so the dirty
    // flag checked below can only come from the release.
    bed.terrain->render();
    bed.events.take();
    EXPECT_EQ(bed.terrain->releaseTilesOutside(0, 0, 0, 0), 2u);
    EXPECT_EQ(bed.events.take(), (Strings{"destroy -1,0", "destroy 1,0"}));
    EXPECT_EQ(bed.terrain->tileCount(), 1u);
    EXPECT_EQ(bed.terrain->getCell(-1, 0).height, 0.0f) << "a released tile's cells are gone";
    EXPECT_TRUE(bed.terrain->getTile(0, 0)->verticesDirty()) << "its borders read the released tiles";
    EXPECT_EQ(bed.terrain->releaseTilesOutside(0, 0, 0, 0), 0u);
    // The largest possible rectangle must contain the remaining tile; an overflow while turning
    // its corners into tiles would show up as a release.
    EXPECT_EQ(bed.terrain->releaseTilesOutside(INT_MIN, INT_MIN, INT_MAX, INT_MAX), 0u);
}

TEST(Terrain, TileWithoutSourceDataStartsFlat)
{
    Bed bed;
    bed.source.found = false;
    bed.source.height = [](int, int) { return 0.0f; };
    bed.load(0, 0, 0, 0);
    EXPECT_EQ(bed.terrain->getCell(5, 5).height, 0.0f);

    RecordingDevice device;
    // The source, the texture factory and the event listener may each be null. Loading and drawing
    // must both work without them, and the cells then read as 0.
    Terrain sourceless(&device, nullptr, nullptr, nullptr);
    sourceless.setActiveRegion(0, 0, 0, 0);
    EXPECT_EQ(sourceless.getCell(3, 3).height, 0.0f);
    sourceless.render();
}

TEST(Terrain, VerticesTakeBorderHeightsFromNeighbourTiles)
{
    Bed bed;
    // x goes into the whole part of the height and z into the thousandths, so a wrong row or
    // column shows in the number: cell (31, 4) is 1031.004.
    bed.source.height = [](int x, int z) { return 1000.0f + x + 0.001f * z; };
    bed.load(0, 0, 0, 0);
    // The +x and +z neighbours are not loaded: their border counts as 0.
    EXPECT_EQ(bed.vertexHeight(0, 0, 31, 4), 1031.004f);
    // Vertex column 32 takes its height from cell 32, which is the first column of tile 1. The
    // same holds for row 32 and the next tile along z.
    EXPECT_EQ(bed.vertexHeight(0, 0, 32, 4), 0.0f);
    EXPECT_EQ(bed.vertexHeight(0, 0, 4, 32), 0.0f);

    // Loading the neighbour marks the tile; the next draw rebuilds it.
    bed.terrain->setActiveRegion(32, 0, 32, 0);
    // Tile 0 was built while its neighbour was missing, so its vertices hold 0 along that border
    // until a draw rebuilds them.
    EXPECT_TRUE(bed.terrain->getTile(0, 0)->verticesDirty());
    bed.events.take();
    bed.terrain->render();
    EXPECT_EQ(bed.events.take(), (Strings{"change 0,0"})); // the new tile is built already
    EXPECT_FALSE(bed.terrain->getTile(0, 0)->verticesDirty());
    EXPECT_EQ(bed.vertexHeight(0, 0, 32, 4), 1032.004f);

    // Across the origin: tile -1's last column is tile 0's first.
    bed.terrain->setActiveRegion(-1, 0, -1, 0);
    bed.terrain->render();
    EXPECT_EQ(bed.vertexHeight(-1, 0, 32, 7), bed.vertexHeight(0, 0, 0, 7));
    EXPECT_EQ(bed.vertexHeight(-1, 0, 31, 7), 999.007f);
    // The corner vertex comes from the diagonal neighbour, not loaded here.
    EXPECT_EQ(bed.vertexHeight(0, 0, 32, 32), 0.0f);
}

TEST(Terrain, VertexPositionsTextureCoordinatesAndBox)
{
    Bed bed;
    bed.terrain->setScale(2.0f);
    // In C++ the remainder of a negative number is negative or zero. Adding 3 and taking the
    // remainder again keeps the result in 0 .. 2 for the negative x of this tile.
    bed.source.height = [](int x, int z) { return 1.0f + ((x + z) % 3 + 3) % 3; }; // 1 .. 3
    bed.load(-32, 64, -32, 64);
    const TerrainTile* tile = bed.terrain->getTile(-1, 2);
    ASSERT_NE(tile, nullptr);
    const auto& v = tile->vertices()[5 * 33 + 7];
    // Vertex positions are relative to the tile's corner and x and z are scaled: column 7 at scale
    // 2 is 14, row 5 is 10. The height is the cell's own value, not scaled.
    EXPECT_EQ(v.position, glm::vec3(14.0f, bed.terrain->getCell(-32 + 7, 64 + 5).height, 10.0f));
    // Texture coordinates count cells, so the texture repeats once per cell whatever the scale.
    EXPECT_EQ(v.uv, glm::vec2(7, 5));
    // The last row and column are 0 (no neighbours), so the box reaches 0.
    EXPECT_EQ(tile->boxCentre(), glm::vec3(-32.0f, 1.5f, 160.0f));
    // Unlike the vertices, the box is in world coordinates. Tile (-1, 2) at scale 2 spans x -64 ..
    // 0 and z 128 .. 192, with heights 0 .. 3, which gives the centre above and these half sizes.
    EXPECT_EQ(tile->boxHalfExtents(), glm::vec3(32.0f, 1.5f, 32.0f));
}

TEST(Terrain, NormalsFromTheFourNeighbours)
{
    struct Row {
        const char* name;
        float scale;
        float (*height)(int, int);
        int j, i;
        glm::vec3 normal;
    };
    // The expected normals are not unit length. Their x and z are half the height difference
    // between the two neighbours times the scale, and y is the scale squared. For the ramp at
    // scale 2 that is (-2, 4, 0), the slope of 1 unit up per 2 units along.
    const Row rows[] = {
        {"flat", 1.0f, [](int, int) { return 3.0f; }, 5, 5, {0, 1, 0}},
        {"ramp in x", 1.0f, [](int x, int) { return float(x); }, 5, 5, {-1, 1, 0}},
        {"ramp in x, scale 2", 2.0f, [](int x, int) { return float(x); }, 5, 5, {-2, 4, 0}},
        {"ramp in z", 1.0f, [](int, int z) { return 0.5f * z; }, 5, 5, {0, 1, -0.5f}},
        // At a tile's first column the left neighbour comes from tile -1.
        {"across the border", 1.0f, [](int x, int) { return float(x); }, 0, 5, {-1, 1, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bed bed;
        bed.terrain->setScale(row.scale);
        bed.source.height = row.height;
        // This loads the ring of tiles around tile 0, so the row that starts at column 0 reads
        // cell -1 from a real neighbour and not a missing one's 0.
        bed.load(-32, -32, 63, 63);
        const TerrainTile* tile = bed.terrain->getTile(0, 0);
        EXPECT_EQ(tile->getCellNormal(row.j, row.i), row.normal);
        EXPECT_EQ(tile->vertices()[row.i * 33 + row.j].normal, row.normal);
    }
}

TEST(Terrain, DiagonalsAlternateLikeAChessboard)
{
    struct Row {
        bool reversed;
        int x, z;
        std::vector<int> indices;
    };
    // Vertex (x, z) has index z * 33 + x. The two indices found in both triangles of a cell are
    // the ends of its diagonal: 33 and 1 for cell (0, 0), 35 and 1 for cell (1, 0). The direction
    // follows the parity of x + z, so cell (31, 31), with the even sum 62, is cut like cell (0,
    // 0).
    const Row rows[] = {
        // Not reversed: cell (0, 0) is cut from (1, 0) to (0, 1)...
        {false, 0, 0, {33, 1, 0, 33, 34, 1}},
        // ...and cell (1, 0) from (1, 0) to (2, 1).
        {false, 1, 0, {35, 2, 1, 34, 35, 1}},
        {true, 0, 0, {34, 1, 0, 33, 34, 0}},
        {true, 1, 0, {34, 2, 1, 34, 35, 2}},
        {false,
         31,
         31,
         {31 + 31 * 33 + 33, 31 + 31 * 33 + 1, 31 + 31 * 33, 31 + 31 * 33 + 33, 31 + 31 * 33 + 34, 31 + 31 * 33 + 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "cell " << row.x << "," << row.z << " reversed " << row.reversed);
        Bed bed;
        bed.terrain->setDiagonalsReversed(row.reversed);
        // Only the cell under test is visible.
        bed.source.flags = [&](int x, int z) {
            return std::uint16_t(x == row.x && z == row.z ? 0 : TerrainCell::kHiddenBit);
        };
        bed.load(0, 0, 0, 0);
        TerrainTile* tile = bed.terrain->getTile(0, 0);
        // With the other 1023 cells hidden, the index list starts with the six indices of the cell
        // under test. The count is asserted first because the next line reads six entries.
        ASSERT_EQ(tile->indexCount(), 6);
        EXPECT_EQ(std::vector<int>(tile->indices().begin(), tile->indices().begin() + 6), row.indices);
    }
}

TEST(Terrain, TrianglesFaceUp)
{
    Bed bed;
    bed.load(0, 0, 0, 0);
    const TerrainTile* tile = bed.terrain->getTile(0, 0);
    for (int t = 0; t < tile->indexCount(); t += 3) {
        const glm::vec3 a = tile->vertices()[tile->indices()[t]].position;
        const glm::vec3 b = tile->vertices()[tile->indices()[t + 1]].position;
        const glm::vec3 c = tile->vertices()[tile->indices()[t + 2]].position;
        // The y of the cross product gives the winding. For the flat triangle 33, 1, 0 of cell (0,
        // 0), the edges are (1, 0, -1) and (0, 0, -1) and y comes out as 1. With the order
        // reversed it would be negative.
        ASSERT_GT(glm::cross(b - a, c - a).y, 0.0f) << "triangle " << t / 3;
    }
}

TEST(Terrain, GroupsByFlagsWordHiddenCellsHaveNoTriangles)
{
    Bed bed;
    // The rotation is stored in the same flags word as the texture number, above it. Cells with
    // equal textures but different rotations therefore have different words and fall into separate
    // groups.
    const std::uint16_t rotated = 5 | (1 << TerrainCell::kRotationShift);
    // Row 0: texture 5; row 1: texture 5 turned a quarter; row 2 hidden;
    // the rest texture 2.
    bed.source.flags = [&](int, int z) {
        return std::uint16_t(z == 0 ? 5 : z == 1 ? rotated : z == 2 ? TerrainCell::kHiddenBit | 5 : 2);
    };
    bed.load(0, 0, 0, 0);
    TerrainTile* tile = bed.terrain->getTile(0, 0);
    const auto& groups = tile->renderGroups();
    ASSERT_EQ(groups.size(), 3u);
    // Groups are ordered by the value of the flags word, not by where the cells lie: texture 2
    // fills rows 3 .. 31 and still comes first. Its 29 rows of 32 cells take six indices each, and
    // each next group starts where the one before ends.
    EXPECT_EQ(groups[0].flags, 2);
    EXPECT_EQ(groups[0].firstIndex, 0);
    EXPECT_EQ(groups[0].indexCount, 29 * 32 * 6);
    EXPECT_EQ(groups[1].flags, 5);
    EXPECT_EQ(groups[1].firstIndex, 29 * 32 * 6);
    EXPECT_EQ(groups[1].indexCount, 32 * 6);
    EXPECT_EQ(groups[1].rotation, 0);
    EXPECT_EQ(groups[2].flags, rotated);
    EXPECT_EQ(groups[2].rotation, 1);
    EXPECT_EQ(groups[2].firstIndex, 30 * 32 * 6);
    // A texture is fetched once per group, so texture 5 is asked for twice, once for each
    // rotation.
    EXPECT_EQ(bed.textures.asked, (std::vector<int>{2, 5, 5})); // hidden cells fetch no texture

    void* vertices = nullptr;
    unsigned short* indices = nullptr;
    int indexCount = -1, vertexCount = -1, stride = -1;
    tile->getVertices(vertices, indices, indexCount, vertexCount, stride);
    // Only indices are left out for the hidden row, so 31 rows of cells remain. The vertex count
    // stays 33 * 33 = 1089, because neighbouring cells share those vertices.
    EXPECT_EQ(indexCount, 31 * 32 * 6);
    EXPECT_EQ(vertexCount, 1089);
    // Position, normal and texture coordinates make eight floats of four bytes.
    EXPECT_EQ(stride, 32);
    EXPECT_EQ(vertices, tile->vertices().data());

    // Everything hidden: no triangles, no groups.
    for (int z = 0; z < 32; ++z)
        for (int x = 0; x < 32; ++x)
            bed.terrain->setCell(x, z, 0.0f, TerrainCell::kHiddenBit, -1);
    // setCell only marks the tile; the index count and the groups change when the draw rebuilds
    // it.
    bed.terrain->render();
    EXPECT_EQ(tile->indexCount(), 0);
    EXPECT_TRUE(tile->renderGroups().empty());
    tile->getVertices(vertices, indices, indexCount, vertexCount, stride);
    EXPECT_EQ(indexCount, 0);
}

TEST(Terrain, DrawsEachGroupWithItsTextureAndRotation)
{
    Bed bed;
    bed.textures.make = [&](int) {
        Device::TextureLevel level{1, 1, "\xff\xff\xff\xff"};
        return bed.device.createTexture(Device::TF_RGBA8, 1, &level, "ground");
    };
    bed.source.flags = [](int x, int) {
        // x is negative here (-32 .. -1), so the offset inside the tile decides the half. Columns
        // 0 .. 15 are not turned and columns 16 .. 31 are turned twice, giving two groups of 16 *
        // 32 * 6 = 3072 indices.
        return std::uint16_t(tileOffsetForCell(x) < 16 ? 7 : 7 | (2 << TerrainCell::kRotationShift));
    };
    bed.terrain->setHeightOffset(-0.25f);
    bed.terrain->setScale(0.5f);
    bed.load(-32, 32, -32, 32);
    bed.terrain->render();
    const Strings names = bed.device.log().names();
    // The order matters as well as the calls: both buffers are bound before the draws, and each
    // group sets its texture, material and texture matrix before its own draw. The last call
    // undoes the texture matrix.
    ASSERT_EQ(names, (Strings{"createVertexBuffer", "createIndexBuffer", "internalBindVertexBuffer", "bindIndexBuffer",
                              "setWorldMatrix", "setRenderMode", "setTexture", "setTexture", "setMaterial",
                              "setTextureMatrix", "drawIndexedPrimitive", "setTexture", "setMaterial",
                              "setTextureMatrix", "drawIndexedPrimitive", "setTextureMatrix"}));
    const auto& calls = bed.device.log().calls();
    // The size is 1089 vertices of 32 bytes. The index buffer below is 32 * 32 * 6 indices of two
    // bytes, 12288.
    EXPECT_EQ(calls[0].args, "34848, 1, 0, 1");
    EXPECT_EQ(calls[1].args, "12288, 0, 1");
    // The first argument stands for the buffer itself, so only the text after it, the stride, is
    // compared.
    EXPECT_EQ(calls[2].args.substr(calls[2].args.find(", ")), ", 32");
    // Vertices are relative to the tile, so the world matrix moves them into place: x is -32 * 0.5
    // = -16, z is 32 * 0.5 = 16, and y is the height offset.
    EXPECT_EQ(calls[4].args, "1 0 0 0 0 1 0 0 0 0 1 0 -16 -0.25 16 1");
    EXPECT_EQ(calls[5].args, "0");
    EXPECT_EQ(calls[6].args, "null, 1");
    EXPECT_NE(calls[7].args, "null, 0");
    EXPECT_EQ(calls[8].args, "(0.5 0.5 0.5 1), (1 1 1 1), (0 0 0 1), (0 0 0 1), 1");
    EXPECT_EQ(calls[9].args, "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1");
    EXPECT_EQ(calls[10].args, "4, 0, 3072");
    EXPECT_EQ(calls[13].args.substr(0, 9), "-1 8.7422"); // single-precision cos 180
    EXPECT_EQ(calls[14].args, "4, 3072, 3072");
    // The second group left a half turn in the texture matrix. The identity is put back so that
    // whatever is drawn next is not turned too.
    EXPECT_EQ(calls[15].args, "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1");
}

TEST(Terrain, TextureMatricesTurnByQuarters)
{
    // The device applies the transpose of what it is given.
    const struct {
        int rotation;
        glm::vec2 image; // of (u, v) = (1, 2)
    } rows[] = {{0, {1, 2}}, {1, {-2, 1}}, {2, {-1, -2}}, {3, {2, -1}}};
    for (const auto& row : rows) {
        // The matrix is transposed here to act as the device would apply it. One quarter turn
        // takes (1, 2) to (-2, 1), and each further rotation repeats that step.
        const glm::vec4 out = glm::transpose(TerrainTile::textureMatrix(row.rotation)) * glm::vec4(1, 2, 0, 1);
        EXPECT_NEAR(out.x, row.image.x, 1e-6) << row.rotation;
        EXPECT_NEAR(out.y, row.image.y, 1e-6) << row.rotation;
    }
    // Single-precision pi / 2 is not exact, so its cosine is a tiny non-zero number. The two
    // checks pin that down: the matrix holds the computed value, not a rounded 0.
    EXPECT_NE(TerrainTile::textureMatrix(1)[0][0], 0.0f); // float cos 90 degrees
    EXPECT_LT(std::fabs(TerrainTile::textureMatrix(1)[0][0]), 1e-7f);
}

TEST(Terrain, GridDrawnByTheDeviceOrAsGreenLines)
{
    for (bool deviceGrid : {true, false}) {
        SCOPED_TRACE(deviceGrid ? "device draws the grid" : "lines");
        Bed bed;
        // The capability decides between two paths: the device draws the grid together with the
        // ground in one call, or the terrain adds a second call with lines.
        bed.device.caps().set(DeviceCaps::renderModeFlag(Device::RM_TERRAIN_GRID), deviceGrid);
        bed.terrain->setHeightOffset(1.0f);
        bed.load(0, 0, 0, 0);
        bed.terrain->setGridEnabled(true);
        bed.terrain->render();
        EXPECT_EQ(bed.device.log().count("drawIndexedPrimitive"), deviceGrid ? 1u : 2u);
        if (deviceGrid) {
            EXPECT_EQ(bed.device.log().last("setRenderMode")->args, "5");
            continue;
        }
        // There are 32 lines of 32 segments in each direction, with two indices a segment: 2 * 32
        // * 32 * 2 = 4096.
        EXPECT_EQ(bed.device.log().last("drawIndexedPrimitive")->args, "2, 0, 4096");
        // The lines are lifted 0.002 above the ground's height offset of 1, so they don't share
        // its depth and flicker.
        EXPECT_EQ(bed.device.log().last("setWorldMatrix")->args, "1 0 0 0 0 1 0 0 0 0 1 0 0 1.002 0 1");
        EXPECT_EQ(bed.device.log().last("setRenderMode")->args, "0");
        EXPECT_EQ(bed.device.material().diffuse, glm::vec4(0, 1, 0, 1));
        EXPECT_EQ(bed.device.material().ambient, glm::vec4(0, 1, 0, 1));
        EXPECT_EQ(bed.device.texture(0), nullptr);
        auto* grid = dynamic_cast<zktest::RecordingBuffer*>(bed.device.indexBuffer());
        ASSERT_NE(grid, nullptr);
        // 4096 indices of two bytes. The size is asserted because the copy below reads that many
        // bytes.
        ASSERT_EQ(grid->contents().size(), 8192u);
        std::vector<std::uint16_t> indices(4096);
        std::memcpy(indices.data(), grid->contents().data(), 8192);
        // Rows first: (33 z + k, 33 z + k + 1); then columns: (x + 33 k, x + 33 (k + 1)).
        EXPECT_EQ(indices[0], 0);
        EXPECT_EQ(indices[1], 1);
        // Row 3, segment 4 is entry 200 and starts at vertex 103. The columns begin at entry 2048:
        // column 5, segment 6 runs from vertex 203 to vertex 236.
        EXPECT_EQ(indices[2 * (32 * 3 + 4)], 33 * 3 + 4);
        EXPECT_EQ(indices[2048 + 2 * (32 * 5 + 6)], 5 + 33 * 6);
        EXPECT_EQ(indices[2048 + 2 * (32 * 5 + 6) + 1], 5 + 33 * 7);

        // Off again: no lines.
        bed.terrain->setGridEnabled(false);
        // The count covers the whole log, so the draws made with the grid on have to be dropped
        // first.
        bed.device.log().clear();
        bed.terrain->render();
        EXPECT_EQ(bed.device.log().count("drawIndexedPrimitive"), 1u);
    }
}

TEST(Terrain, EditsRebuildLazilyAndReport)
{
    Bed bed;
    bed.source.height = [](int, int) { return 2.0f; };
    bed.load(-32, -32, -1, -1);
    TerrainTile* tile = bed.terrain->getTile(-1, -1);
    bed.terrain->render(); // first draw makes the buffers
    bed.events.take();

    // The same height and flags: reported at once, the tile stays clean.
    bed.terrain->setCell(-1, -1, 2.0f, 0, -1);
    EXPECT_EQ(bed.events.take(), Strings{"change -1,-1"});
    EXPECT_FALSE(tile->verticesDirty());
    EXPECT_FALSE(tile->indicesDirty());
    bed.device.log().clear();
    bed.terrain->render();
    EXPECT_TRUE(bed.events.take().empty());
    // Still the vertex and index buffer of the first draw: a tile that is clean makes no new ones.
    EXPECT_EQ(bed.device.created(ObjectKind::Buffer), 2);

    // A new height: vertices dirty until the next draw rebuilds them.
    bed.terrain->setCell(-1, -1, 4.0f, 0, -1);
    EXPECT_TRUE(tile->verticesDirty());
    EXPECT_FALSE(tile->indicesDirty());
    EXPECT_EQ(tile->vertices()[31 * 33 + 31].position.y, 2.0f);
    // Events from setCell are dropped here, so the one expected after the draw is the rebuild's
    // own.
    bed.events.take();
    bed.terrain->render();
    EXPECT_EQ(bed.events.take(), Strings{"change -1,-1"});
    EXPECT_EQ(tile->vertices()[31 * 33 + 31].position.y, 4.0f);
    // The rebuild makes a new vertex buffer and releases the old one, while the index buffer is
    // kept. So three were created in total and two are alive.
    EXPECT_EQ(bed.device.created(ObjectKind::Buffer), 3);
    EXPECT_EQ(bed.device.live(), 2);

    // New flags: indices dirty.
    bed.terrain->setCell(-32, -32, 2.0f, 3, -1);
    EXPECT_TRUE(tile->indicesDirty());
    // The height passed is the one the cell already has, so only the triangles need rebuilding.
    // Heights and flags are tracked separately.
    EXPECT_FALSE(tile->verticesDirty());

    // Cells of tiles not loaded, and offsets outside a tile, change nothing.
    bed.events.take();
    bed.terrain->setCell(0, 0, 9.0f, 0, -1);
    EXPECT_TRUE(bed.events.take().empty());
    // These offsets go to the tile itself, not through the terrain, so they are not carried over
    // into a neighbour tile; the tile has to reject them.
    tile->setCell(32, 0, 9.0f, 0, -1);
    tile->setCell(0, -1, 9.0f, 0, -1);
    EXPECT_EQ(tile->getCell(0, 0).height, 2.0f);
}

TEST(Terrain, NodesInAndOut)
{
    Bed bed;
    bed.source.height = [](int x, int z) { return float(x * 100 + z); };
    bed.load(0, 0, 0, 0);
    TerrainTile* tile = bed.terrain->getTile(0, 0);
    NodeCells node;
    tile->getNode(1, 3, &node);
    // A node is a block of 8 x 8 cells, four to a side of the tile. Node (1, 3) starts at cell (8,
    // 24), and its last entry, 63, is cell (15, 31).
    EXPECT_EQ(node[0].height, 8 * 100.0f + 24);
    EXPECT_EQ(node[63].height, 15 * 100.0f + 31);
    node.fill(TerrainCell(9, -5.0f));
    tile->setNode(1, 3, node);
    EXPECT_TRUE(tile->verticesDirty());
    EXPECT_TRUE(tile->indicesDirty());
    EXPECT_EQ(tile->getCell(8, 24).flags, 9);
    EXPECT_EQ(tile->getCell(15, 31).height, -5.0f);
    // Cell 16 is the first column of the next node, so it shows that the write stopped at the
    // node's edge.
    EXPECT_EQ(tile->getCell(16, 31).height, 16 * 100.0f + 31);

    // Out-of-range nodes (the peer's numbers) touch nothing.
    NodeCells untouched;
    untouched.fill(TerrainCell(1, 1.0f));
    tile->getNode(4, 0, &untouched);
    EXPECT_EQ(untouched[0].height, 1.0f);
    tile->setNode(-1, 2, node);
    tile->setNode(0, 4, node);
    EXPECT_EQ(tile->getCell(0, 16).height, 16.0f);
}

TEST(Terrain, BuffersAreMadeOnlyWhereTheDeviceAllows)
{
    for (bool loadTime : {false, true}) {
        SCOPED_TRACE(loadTime ? "device makes buffers at load time" : "render thread only");
        Bed bed;
        // The capability is set before the region is loaded, because loading already builds the
        // tile and decides whether to make its buffers.
        bed.device.caps().set(DeviceCaps::LOAD_TIME_VERTEX_BUFFERS, loadTime);
        bed.terrain->setActiveRegion(0, 0, 0, 0);
        // Loading (network events, building tools) makes device buffers only
        // when the device says any thread may.
        EXPECT_EQ(bed.device.created(ObjectKind::Buffer), loadTime ? 3 : 0);
        bed.device.log().clear();
        bed.terrain->render();
        EXPECT_EQ(bed.device.log().count("createVertexBuffer"), loadTime ? 0u : 1u);
        EXPECT_EQ(bed.device.log().count("createIndexBuffer"), loadTime ? 0u : 1u);
        EXPECT_EQ(bed.device.log().count("drawIndexedPrimitive"), 1u);
        // Destroying the terrain must release the buffers whichever way they were made, at load
        // time or at the first draw.
        bed.terrain.reset();
        EXPECT_EQ(bed.device.live(), 0);
    }
}

TEST(Terrain, RefusedBuffersAreRetriedAtTheNextRebuild)
{
    Bed bed;
    bed.load(0, 0, 0, 0);
    // Set after loading, since on this device the buffers are first asked for by the draw. A
    // refused buffer leaves the tile undrawn and the draw call simply returns.
    bed.device.setFailBufferCreation(true);
    bed.terrain->render();
    EXPECT_EQ(bed.device.log().count("drawIndexedPrimitive"), 0u);
    bed.device.setFailBufferCreation(false);
    bed.device.log().clear();
    bed.terrain->render(); // nothing changed: still not drawn
    EXPECT_EQ(bed.device.log().count("drawIndexedPrimitive"), 0u);
    // An edit makes the tile dirty, so the next draw rebuilds it and asks the device for buffers
    // again.
    bed.terrain->setCell(1, 1, 0.5f, 0, -1);
    bed.terrain->render();
    EXPECT_EQ(bed.device.log().count("drawIndexedPrimitive"), 1u);

    // A failed bind skips the draw.
    bed.device.setFailBinding(true);
    // The buffer from the last draw is still bound. Forgetting it makes the next draw bind again,
    // which is where the failure takes effect.
    bed.device.forgetVertexBuffer(bed.device.boundVertexBuffer());
    bed.device.log().clear();
    bed.terrain->render();
    EXPECT_EQ(bed.device.log().count("drawIndexedPrimitive"), 0u);
}

TEST(Terrain, OnlyTilesInTheFrustumAreDrawnOrRebuilt)
{
    Bed bed;
    bed.terrain->setHeightOffset(-1.0f);
    bed.load(-32, -32, 63, 31);
    // A narrow view (about 14 degrees each way) along -z from (16, 5, 10):
    // tile (0, -1) lies ahead; the ground of tile (0, 0) is below the view
    // and tile (1, 0) beside it.
    glm::dmat4 perspective(0.0);
    // 4 is 1 / tan of the half angle, about 14 degrees. The bottom of the view falls 1 unit for
    // every 4 forward, so from y = 5 it meets ground at y = -1 after 24 units, at z = -14, inside
    // tile (0, -1). Over tile (0, 0) it is still at y = 2.5 or higher.
    perspective[0][0] = 4.0;
    perspective[1][1] = 4.0;
    perspective[2][2] = -1.002;
    perspective[2][3] = -1.0;
    perspective[3][2] = -0.2002;
    glm::dmat4 view(1.0);
    // The view matrix moves the world by the negated eye position; with no rotation the camera
    // looks along -z.
    view[3] = glm::dvec4(-16, -5, -10, 1);
    const glm::mat4 viewProjection(perspective * view);
    const zkmath::Frustum frustum(&viewProjection[0][0]);
    bed.terrain->setCell(40, 5, 1.0f, 0, -1); // tile (1, 0) dirty
    bed.events.take();
    bed.terrain->render(frustum);
    // Tile (0, -1) is dirty because neighbours were loaded after it. The edited tile (1, 0) is
    // dirty too, but lies outside the view and keeps its flag until it is seen.
    EXPECT_EQ(bed.events.take(), (Strings{"change 0,-1"})); // only the tile in view is rebuilt
    EXPECT_TRUE(bed.terrain->getTile(1, 0)->verticesDirty());
    EXPECT_EQ(bed.device.log().count("drawIndexedPrimitive"), 1u);
}

TEST(Terrain, DestructionReportsEveryTileAndReleasesItsBuffers)
{
    Bed bed;
    bed.terrain->setActiveRegion(-32, 0, 31, 31);
    bed.terrain->render();
    bed.events.take();
    // Only the terrain goes; the event log and the device in the bed live on, so both can still be
    // checked.
    bed.terrain.reset();
    EXPECT_EQ(bed.events.take(), (Strings{"destroy -1,0", "destroy 0,0"}));
    EXPECT_EQ(bed.device.live(), 0);
}

TEST(Terrain, BrokenHeightsAreDrawnFinite)
{
    Bed bed;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    bed.source.height = [&](int x, int) { return x == 3 ? nan : x == 4 ? 1e30f : x == 5 ? -INFINITY : 1.0f; };
    bed.load(0, 0, 0, 0);
    const TerrainTile* tile = bed.terrain->getTile(0, 0);
    for (const auto& v : tile->vertices()) {
        ASSERT_TRUE(std::isfinite(v.position.y));
        // A normal reads the heights of neighbouring cells, so a NaN in column 3 would also spoil
        // the normals of columns 2 and 4 if the raw heights were used.
        ASSERT_TRUE(std::isfinite(v.normal.x) && std::isfinite(v.normal.y) && std::isfinite(v.normal.z));
    }
    // In the first row the index is the column: NaN is drawn as 0, while 1e30 and minus infinity
    // are cut to the largest drawn height with their sign kept.
    EXPECT_EQ(tile->vertices()[3].position.y, 0.0f);
    EXPECT_EQ(tile->vertices()[4].position.y, Terrain::kMaxDrawnHeight);
    EXPECT_EQ(tile->vertices()[5].position.y, -Terrain::kMaxDrawnHeight);
    EXPECT_TRUE(std::isfinite(tile->boxCentre().y) && std::isfinite(tile->boxHalfExtents().y));
    EXPECT_TRUE(std::isnan(bed.terrain->getCell(3, 0).height)); // the cell keeps what it holds

    // A NaN height set again still counts as a change.
    bed.terrain->setCell(3, 0, nan, 0, -1);
    // NaN is unequal to itself, so comparing the old and new height reports a difference. The tile
    // was clean after loading, so the flag comes from this call.
    EXPECT_TRUE(bed.terrain->getTile(0, 0)->verticesDirty());
}

TEST(Terrain, HeightQueriesOnTheDrawnSurface)
{
    struct Row {
        const char* name;
        float scale;
        double x, z;
        float expected;
    };
    // A plane through every cell corner: h = 0.5 x + 0.25 z (cell units),
    // so every triangle interpolates it exactly; the offset is -0.02.
    const Row rows[] = {
        {"inside a cell", 1.0f, 3.25, 5.5, 0.5f * 3.25f + 0.25f * 5.5f},
        {"negative cell", 1.0f, -0.5, -0.25, 0.5f * -0.5f + 0.25f * -0.25f},
        {"tile border", 1.0f, -32.0, 5.25, 0.5f * -32.0f + 0.25f * 5.25f},
        {"just before a border", 1.0f, 31.999, 0.0, 0.5f * 31.999f},
        {"on a border going up", 1.0f, 32.0, -32.0, 0.5f * 32.0f + 0.25f * -32.0f},
        {"scaled", 2.0f, -7.0, 9.0, 0.5f * -3.5f + 0.25f * 4.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bed bed;
        // World x and z are divided by the scale to find the cell, but heights are not scaled. At
        // scale 2, (-7, 9) is cell position (-3.5, 4.5), with height -1.75 + 1.125 = -0.625 before
        // the offset.
        bed.terrain->setScale(row.scale);
        bed.terrain->setHeightOffset(-0.02f);
        bed.source.height = [](int x, int z) { return 0.5f * x + 0.25f * z; };
        // Tiles -2 .. 1 are loaded on both axes, so the cells queried have real neighbours and no
        // border drops to 0.
        bed.load(-64, -64, 63, 63);
        const auto h = bed.terrain->heightAt(row.x, row.z);
        ASSERT_TRUE(h.has_value());
        EXPECT_NEAR(*h, row.expected - 0.02f, 1e-4);
    }
}

TEST(Terrain, HeightQueriesFollowTheDiagonalAndTheLoadedTiles)
{
    for (bool reversed : {false, true}) {
        Bed bed;
        bed.terrain->setDiagonalsReversed(reversed);
        // Only corner (1, 1) of cell (0, 0) is raised.
        bed.source.height = [](int x, int z) { return x == 1 && z == 1 ? 1.0f : 0.0f; };
        bed.load(0, 0, 0, 0);
        // Reversed, cell (0, 0) is cut from (0, 0) to (1, 1), so its middle
        // lies on the raised edge; otherwise on the flat one.
        EXPECT_FLOAT_EQ(*bed.terrain->heightAt(0.5, 0.5), reversed ? 0.5f : 0.0f);
        // Not reversed, the point lies in the triangle (1, 0), (1, 1), (0, 1), where the height is
        // x + z - 1 = 0.5. Reversed, it lies on the diagonal that climbs from 0 to 1, so it is
        // 0.75.
        EXPECT_FLOAT_EQ(*bed.terrain->heightAt(0.75, 0.75), reversed ? 0.75f : 0.5f);
    }

    Bed bed;
    bed.source.height = [](int, int) { return 2.0f; };
    bed.source.flags = [](int x, int) { return std::uint16_t(x == 4 ? TerrainCell::kHiddenBit : 0); };
    bed.load(0, 0, 0, 0);
    EXPECT_FALSE(bed.terrain->heightAt(-0.5, 3.0).has_value()); // tile not loaded
    EXPECT_FALSE(bed.terrain->heightAt(4.5, 3.0).has_value());  // hidden cell
    // This is far beyond the range of int, so it has to be refused before it is converted to a
    // cell number; NaN below likewise.
    EXPECT_FALSE(bed.terrain->heightAt(1e300, 3.0).has_value());
    EXPECT_FALSE(bed.terrain->heightAt(std::nan(""), 3.0).has_value());
    // The last cell slopes down to the missing neighbour's 0.
    EXPECT_FLOAT_EQ(*bed.terrain->heightAt(31.5, 0.25), 1.0f);
    // With a scale of 0 a world position can't be divided into cells, so there is no answer even
    // though the tile is loaded.
    bed.terrain->setScale(0.0f);
    EXPECT_FALSE(bed.terrain->heightAt(1.0, 1.0).has_value());
}

} // namespace
} // namespace terraintest
