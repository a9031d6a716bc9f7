// The terrain object: tiles loaded around the user from the disk cache with
// a query to the server for each, nodes from the server shown, cached and
// stood and walked on by the character controller in a real physics world,
// hostile nodes held before they reach the height field, and the building
// tools' selection: cells picked, the width limit, local edits and the
// nodes sent with their neighbours marked. The server is the world seam's
// test double, which records what would be sent.

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/terrain/FileTerrainStorage.h"
#include "objects/physics/Physics.h"
#include "objects/terrain/TerrainBuildInputHandler.h"
#include "objects/terrain/TerrainObject.h"
#include "tests/objects/content/ContentTestSupport.h"
#include "tests/support/ObjectPropertiesDouble.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using namespace zkobjects;
using zkengine::terrain::NodeCells;
using zkengine::terrain::TerrainCell;

constexpr std::uint16_t kHidden = TerrainCell::kHiddenBit;
constexpr float kOffset = -0.02f;
constexpr float kTolerance = 0.01f;

NodeCells node(const std::function<TerrainCell(int x, int z)>& cell)
{
    NodeCells cells;
    for (int z = 0; z < 8; ++z)
        for (int x = 0; x < 8; ++x)
            cells[x + 8 * z] = cell(x, z);
    return cells;
}

NodeCells flat(float height, std::uint16_t flags = 0)
{
    return node([=](int, int) { return TerrainCell(flags, height); });
}

class TerrainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { content_test::isolateFromUser(); }

    void SetUp() override
    {
        physics.setGravity(true);
        world.physics = &physics;
        world.worldName = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        terrain = make();
    }
    void TearDown() override
    {
        terrain.reset();
        world.runRenderTasks();
    }

    std::shared_ptr<TerrainObject> make(float scale = 1.0f, int width = 10)
    {
        auto made = std::make_shared<TerrainObject>(world.services(), scale, kOffset, false, width);
        made->load(false);
        made->setFarPlane(8.0f);
        return made;
    }
    // A frame around the user at (x, z): tiles load, rebuilt tiles report.
    void frameAt(double x, double z)
    {
        world.viewPosition = glm::dvec3(x, 1.0, z);
        terrain->render();
    }
    glm::vec3 dropAt(float x, float z)
    {
        physics.warp({x, 1.0f, z});
        for (int i = 0; i < 180; ++i)
            physics.step(float(Physics::kFixedStep));
        return physics.getPositionInternal();
    }

    zktest::RecordingDevice device;
    Physics physics;
    content_test::ContentWorld world{&device};
    std::shared_ptr<TerrainObject> terrain;
};

TEST_F(TerrainTest, FirstVisitAsksForEveryNodeAndGivesEachTileABody)
{
    frameAt(5, 5); // cells -3..13: tiles -1 and 0 on both axes
    const auto queries = world.takeQueries();
    ASSERT_EQ(queries.size(), 4u);
    for (const auto& query : queries)
        EXPECT_EQ(query.revisions, (std::array<int, 16>{})) << "no cache yet: every revision 0";
    EXPECT_EQ(terrain->tileBodyCount(), 4u);
    std::vector<btCollisionObject*> bodies;
    terrain->getCollisionObjects(&bodies);
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[0]->getUserPointer(), static_cast<BaseObject*>(terrain.get())) << "picking yields the terrain";
    EXPECT_EQ(physics.collisionObjectCount(), 4 + 2) << "the tiles and the avatar's two ghosts";

    // The world's name becomes one folder under the cache's terrain folder.
    EXPECT_EQ(terrain->cacheFolder().rfind(ObjectPath::getCachePath() + "terrain/", 0), 0u) << terrain->cacheFolder();
    frameAt(5, 5);
    EXPECT_TRUE(world.takeQueries().empty()) << "tiles stay loaded";
    EXPECT_GE(terrain->getTexture(3) != nullptr, true);
    EXPECT_EQ(world.textureRequests().back(), "terrain3.jpg path srgb");
}

// The ground under a point is in once its tile is made near the user (its
// body made with it) and its heights came: from the server's answer, or
// from the cache. A tile made before either stands at height 0, which is
// not the ground there. Not before the first frame there, not far away.
TEST_F(TerrainTest, TheGroundUnderAPointIsInOnceItsTileIsMadeNearTheUserWithItsHeights)
{
    EXPECT_FALSE(terrain->groundInAt(5.0, 5.0)) << "no frame yet";
    frameAt(5, 5);
    EXPECT_FALSE(terrain->groundInAt(5.0, 5.0)) << "made, its heights not answered";
    EXPECT_FALSE(terrain->knownSurfaceAt(5.0, 5.0));
    terrain->tileAnswered(0, 0);
    terrain->tileAnswered(-1, -1);
    EXPECT_TRUE(terrain->groundInAt(5.0, 5.0));
    EXPECT_NEAR(terrain->knownSurfaceAt(5.0, 5.0).value_or(-1.0f), kOffset, kTolerance);
    EXPECT_TRUE(terrain->groundInAt(-3.0, -3.0)) << "the tile below and behind";
    EXPECT_FALSE(terrain->groundInAt(-3.0, 5.0)) << "its heights not answered";
    terrain->tileAnswered(500 / 32, 500 / 32);
    EXPECT_FALSE(terrain->groundInAt(500.0, 500.0)) << "a tile far from the user, not made: its answer not kept";
    // The user moves there: its tile comes with the frames, then its answer.
    for (int frame = 0; frame < 100 && !terrain->terrain()->getTile(500 / 32, 500 / 32); ++frame)
        frameAt(500, 500);
    EXPECT_FALSE(terrain->groundInAt(500.0, 500.0)) << "made, its heights not answered";
    terrain->tileAnswered(500 / 32, 500 / 32);
    EXPECT_TRUE(terrain->groundInAt(500.0, 500.0));
    EXPECT_NEAR(dropAt(500.5f, 500.5f).y, kOffset, kTolerance) << "and the avatar stands on it";

    // Heights the cache holds are known without an answer.
    const NodeCells raised = flat(0.3f);
    terrain->setNodeFromServer(500 / 32, 500 / 32, 0, 0, 1, raised.data());
    terrain = make();
    bool cached = false;
    for (int frame = 0; frame < 100 && !cached; ++frame) {
        frameAt(500, 500);
        cached = terrain->groundInAt(500.0, 500.0);
    }
    EXPECT_TRUE(cached) << "the cached tile";
}

// The surface of a cell on a tile's last row or column takes its far
// corners from the tiles beyond the border: it is known only once their
// heights are. A released tile's heights go with it: made again, it waits
// for them again.
TEST_F(TerrainTest, TheSurfaceIsKnownOnlyWithEveryTileThatShapesIt)
{
    terrain->setFarPlane(40.0f); // tiles -1..1 on both axes
    frameAt(16, 16);
    frameAt(16, 16);
    terrain->tileAnswered(0, 0);
    EXPECT_TRUE(terrain->surfaceKnownAt(30.5, 16.5)) << "within the tile";
    EXPECT_FALSE(terrain->surfaceKnownAt(31.5, 16.5)) << "its last column: tile (1, 0) holds its far corners";
    EXPECT_FALSE(terrain->surfaceKnownAt(16.5, 31.5)) << "its last row: tile (0, 1)";
    EXPECT_FALSE(terrain->groundInAt(31.5, 16.5));
    terrain->tileAnswered(1, 0);
    EXPECT_TRUE(terrain->surfaceKnownAt(31.5, 16.5));
    EXPECT_FALSE(terrain->surfaceKnownAt(31.5, 31.5)) << "the last corner cell: tiles (0, 1) and (1, 1) too";
    terrain->tileAnswered(0, 1);
    terrain->tileAnswered(1, 1);
    EXPECT_TRUE(terrain->surfaceKnownAt(31.5, 31.5));

    // Node (0, 0) of tile (0, 0) holds the far corners of the border cells
    // of tile (-1, 0), whose surface follows it.
    terrain->tileAnswered(-1, 0);
    terrain->setNodeFromServer(0, 0, 0, 0, 1, flat(1.0f).data());
    EXPECT_NEAR(terrain->knownSurfaceAt(-0.2, 4.5).value_or(-1.0f), 0.8f + kOffset, kTolerance);

    // The user goes far away: the tiles go, and their heights with them.
    for (int frame = 0; frame < 100 && terrain->terrain()->getTile(1, 0); ++frame)
        frameAt(5000, 5000);
    for (int frame = 0; frame < 100 && !terrain->terrain()->getTile(1, 0); ++frame)
        frameAt(16, 16);
    EXPECT_FALSE(terrain->surfaceKnownAt(40.5, 16.5)) << "made again, its heights not come again";
    EXPECT_TRUE(terrain->surfaceKnownAt(16.5, 16.5)) << "the cache holds tile (0, 0)'s";
}

// A tile's body follows its heights whether or not the tile is drawn: the
// ground out of view is where the heights say.
TEST_F(TerrainTest, TheBodyFollowsTheHeightsOutOfView)
{
    // A view straight up from high above: no tile in it.
    const glm::mat4 view = glm::lookAt(glm::vec3(5.0f, 100.0f, 5.0f), glm::vec3(5.0f, 200.0f, 5.0f),
                                       glm::vec3(0.0f, 0.0f, 1.0f));
    const glm::mat4 both = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 1000.0f) * view;
    const zkmath::Frustum upward(glm::value_ptr(both));
    const auto frameLookingUp = [&] {
        world.viewPosition = glm::dvec3(5.0, 1.0, 5.0);
        terrain->render(upward);
    };
    terrain->setFarPlane(40.0f); // cells -35..45: tiles -2..1 on both axes
    frameLookingUp();
    frameLookingUp();
    EXPECT_EQ(terrain->tileBodyCount(), 16u);
    EXPECT_NEAR(dropAt(11.5f, 19.5f).y, kOffset, kTolerance);
    // Node (1, 2) of tile (0, 0), and node (0, 0) of tile (0, 1), whose
    // heights shape tile (0, 0)'s last row.
    terrain->setNodeFromServer(0, 0, 1, 2, 1, flat(0.3f).data());
    terrain->setNodeFromServer(0, 1, 0, 0, 1, flat(0.5f).data());
    frameLookingUp();
    EXPECT_TRUE(terrain->terrain()->getTile(0, 0)->buffersBehind()) << "not drawn";
    EXPECT_NEAR(dropAt(11.5f, 19.5f).y, 0.3f + kOffset, kTolerance);
    EXPECT_NEAR(dropAt(4.5f, 31.5f).y, 0.25f + kOffset, kTolerance) << "half way up to tile (0, 1)'s heights";
}

TEST_F(TerrainTest, ServerNodesAreShownCachedAndStoodOn)
{
    frameAt(5, 5);
    EXPECT_NEAR(dropAt(3.5f, 3.5f).y, kOffset, kTolerance) << "a flat tile at height 0";

    // Node (1, 2) of tile (0, 0): cells x 8..15, z 16..23.
    const NodeCells raised = flat(0.3f);
    terrain->setNodeFromServer(0, 0, 1, 2, 7, raised.data());
    frameAt(5, 5); // the tile rebuilds and its body with it
    EXPECT_NEAR(dropAt(11.5f, 19.5f).y, 0.3f + kOffset, kTolerance);
    EXPECT_NEAR(dropAt(3.5f, 3.5f).y, kOffset, kTolerance);

    // Cached with its revision; a later visit asks from that revision on
    // and shows the cached ground at once.
    zkengine::terrain::FileTerrainStorage storage(terrain->cacheFolder().c_str());
    zkengine::terrain::TileCells cells{};
    zkengine::terrain::TileRevisions revisions{};
    ASSERT_TRUE(storage.getTile(0, 0, &cells, &revisions));
    EXPECT_EQ(revisions[9], 7) << "revision index 1 + 4 x 2";
    EXPECT_FLOAT_EQ(cells[8 + 16 * 32].height, 0.3f);

    terrain = make();
    world.takeQueries();
    frameAt(5, 5);
    bool found = false;
    for (const auto& query : world.takeQueries()) {
        if (query.tileX == 0 && query.tileZ == 0) {
            found = true;
            EXPECT_EQ(query.revisions[9], 7);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_FLOAT_EQ(terrain->terrain()->getCell(12, 20).height, 0.3f);
    EXPECT_NEAR(dropAt(11.5f, 19.5f).y, 0.3f + kOffset, kTolerance);
}

TEST_F(TerrainTest, TheAvatarWalksUpTheGround)
{
    frameAt(5, 5);
    // Node (0, 0) rises along x: 0.05 a cell; the rest of its tile is flat.
    terrain->setNodeFromServer(0, 0, 0, 0, 1, node([](int x, int) { return TerrainCell(0, 0.05f * x); }).data());
    terrain->setNodeFromServer(0, 0, 1, 0, 1, node([](int, int) { return TerrainCell(0, 0.4f); }).data());
    frameAt(5, 5);
    const glm::vec3 start = dropAt(0.5f, 4.0f);
    EXPECT_NEAR(start.y, 0.05f * 0.5f + kOffset, kTolerance);
    physics.setDirection({0.02f, 0.0f, 0.0f}); // 1.2 units a second
    for (int i = 0; i < 200; ++i)
        physics.step(float(Physics::kFixedStep));
    physics.setDirection({0.0f, 0.0f, 0.0f});
    const glm::vec3 end = physics.getPositionInternal();
    EXPECT_GT(end.x, 3.5f) << "walked, not stuck";
    EXPECT_LT(end.x, 7.0f);
    EXPECT_NEAR(end.y, 0.05f * end.x + kOffset, 2 * kTolerance) << "on the slope";
}

TEST_F(TerrainTest, HiddenCellsHaveNoGround)
{
    frameAt(5, 5);
    for (int nz = 0; nz < 4; ++nz)
        for (int nx = 0; nx < 4; ++nx)
            terrain->setNodeFromServer(0, 0, nx, nz, 1, flat(0.0f, kHidden).data());
    frameAt(5, 5);
    EXPECT_EQ(terrain->tileBodyCount(), 3u) << "a tile with every cell hidden has no body";
    EXPECT_LT(dropAt(5.0f, 5.0f).y, kOffset - 0.5f) << "falls through";
    EXPECT_NEAR(dropAt(-5.0f, 5.0f).y, kOffset, kTolerance) << "the next tile still holds";
}

TEST_F(TerrainTest, HostileNodesAreHeldBeforeTheHeightField)
{
    frameAt(5, 5);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    NodeCells wild = node([&](int x, int) {
        const float heights[] = {nan, inf, -inf, 1e30f, -1e30f, 2.0f, 0.0f, 1.0f};
        return TerrainCell(0, heights[x]);
    });
    wild[0].reserved = 0xffff;
    terrain->setNodeFromServer(0, 0, 0, 0, 3, wild.data());
    const auto height = [&](int x) { return terrain->terrain()->getCell(x, 0).height; };
    EXPECT_EQ(height(0), 0.0f);
    EXPECT_EQ(height(1), 0.0f);
    EXPECT_EQ(height(2), 0.0f);
    EXPECT_EQ(height(3), zkengine::terrain::Terrain::kMaxDrawnHeight);
    EXPECT_EQ(height(4), -zkengine::terrain::Terrain::kMaxDrawnHeight);
    EXPECT_EQ(height(5), 2.0f);
    EXPECT_EQ(terrain->terrain()->getCell(0, 0).reserved, 0);
    frameAt(5, 5);
    std::vector<btCollisionObject*> bodies;
    terrain->getCollisionObjects(&bodies);
    for (btCollisionObject* body : bodies) {
        btVector3 low, high;
        body->getCollisionShape()->getAabb(body->getWorldTransform(), low, high);
        EXPECT_TRUE(std::isfinite(low.y()) && std::isfinite(high.y()));
    }

    // Coordinates out of range change nothing; nodes of tiles not loaded
    // are neither shown nor stored.
    const NodeCells up = flat(5.0f);
    terrain->setNodeFromServer(0, 0, 4, 0, 9, up.data());
    terrain->setNodeFromServer(0, 0, 0, -1, 9, up.data());
    terrain->setNodeFromServer(1 << 27, 0, 0, 0, 9, up.data());
    terrain->setNodeFromServer(0, 0, 0, 0, 9, nullptr);
    terrain->setNodeFromServer(40, 40, 0, 0, 9, up.data());
    EXPECT_EQ(height(5), 2.0f);
    zkengine::terrain::FileTerrainStorage storage(terrain->cacheFolder().c_str());
    EXPECT_FALSE(std::filesystem::exists(storage.getTilePath(40, 40)));
    EXPECT_FALSE(std::filesystem::exists(storage.getTilePath(1 << 27, 0)));
}

TEST_F(TerrainTest, RefreshAsksAgainForLoadedTilesOnly)
{
    frameAt(5, 5);
    terrain->setNodeFromServer(0, -1, 2, 3, 12, flat(0.1f).data());
    world.takeQueries();
    terrain->refreshTile(0, -1);
    terrain->refreshTile(7, 7);
    const auto queries = world.takeQueries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].tileX, 0);
    EXPECT_EQ(queries[0].tileZ, -1);
    EXPECT_EQ(queries[0].revisions[2 + 4 * 3], 12) << "from the cache";
}

TEST_F(TerrainTest, SelectedCellsAndTheMarker)
{
    frameAt(5, 5);
    terrain->setNodeFromServer(-1, 0, 3, 0, 1, flat(0.5f).data());
    struct Case {
        float scale;
        float x, z;
        int cellX, cellZ;
    };
    const Case cases[] = {
        {1.0f, -0.3f, 2.7f, -1, 2},
        {1.0f, -1.0f, 0.0f, -1, 0}, // an exact negative multiple stays in its own cell
        {1.0f, -1.01f, -0.0f, -2, 0},
        {2.0f, 3.9f, -3.9f, 1, -2},
    };
    for (const Case& c : cases) {
        auto object = c.scale == 1.0f ? terrain : make(c.scale);
        object->selected({c.x, 0.0f, c.z});
        const auto corners = object->selection();
        EXPECT_EQ(corners[0], c.cellX) << c.x;
        EXPECT_EQ(corners[1], c.cellZ) << c.z;
        EXPECT_EQ(corners[2], c.cellX);
        EXPECT_EQ(corners[3], c.cellZ);
    }
    terrain->selected({-0.3f, 0.0f, 2.7f});
    const glm::dvec3 marker = terrain->position();
    EXPECT_DOUBLE_EQ(marker.x, -1.0);
    EXPECT_NEAR(marker.y, 0.5 + kOffset, 1e-6) << "on the cell's surface";
    EXPECT_DOUBLE_EQ(marker.z, 2.0);
    const auto box = terrain->boundingBox();
    EXPECT_FLOAT_EQ(box.minimum.x, 0.0f);
    EXPECT_FLOAT_EQ(box.maximum.x, 1.0f);
    EXPECT_FLOAT_EQ(box.maximum.z, 1.0f);
}

TEST_F(TerrainTest, SelectionWidthIsLimited)
{
    struct Case {
        int setting;
        int held;
    };
    for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{100, 32}, Case{10, 10}})
        EXPECT_EQ(make(1.0f, c.setting)->maxSelectionWidth(), c.held) << c.setting;

    frameAt(5, 5);
    terrain->selected({0.5f, 0.0f, 0.5f});
    for (int i = 0; i < 9; ++i)
        terrain->moveSelection(1, 0, true);
    EXPECT_EQ(terrain->selection(), (std::array<int, 4>{0, 0, 9, 0})) << "ten cells a side";
    world.takeSentNodes();
    terrain->moveSelection(1, 0, true);
    EXPECT_EQ(terrain->selection(), (std::array<int, 4>{0, 0, 9, 0})) << "eleven is refused";
    const auto sent = world.takeSentNodes();
    ASSERT_EQ(sent.size(), 2u) << "the old selection's nodes are sent all the same";
    EXPECT_EQ(sent[0].nodeX, 0);
    EXPECT_EQ(sent[1].nodeX, 1);
    terrain->moveSelection(-1, 0, false);
    EXPECT_EQ(terrain->selection(), (std::array<int, 4>{-1, 0, 8, 0})) << "both corners move";

    auto single = make(1.0f, 1);
    single->selected({0.5f, 0.0f, 0.5f});
    single->moveSelection(1, 0, true);
    EXPECT_EQ(single->selection(), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST_F(TerrainTest, EditsStayLocalUntilSavedAndSavingMarksNeighbours)
{
    terrain->setFarPlane(40.0f); // tiles -2..1 on both axes
    frameAt(5, 5);
    frameAt(5, 5);
    terrain->selected({0.5f, 0.0f, 0.5f});
    terrain->moveSelection(1, 1, true); // cells 0..1 x 0..1
    world.takeSentNodes();
    terrain->moveSelectionUp(0.25);
    terrain->setSelectionTexture(5000);
    terrain->setSelectionRotation(5);
    const TerrainCell cell = terrain->terrain()->getCell(1, 1);
    EXPECT_FLOAT_EQ(cell.height, 0.25f);
    EXPECT_EQ(cell.getTexture(), 5000u & TerrainCell::kTextureMask);
    EXPECT_EQ(cell.getRotation(), 1u);
    EXPECT_NEAR(terrain->position().y, 0.25 + kOffset, 1e-6) << "the marker rides the anchor cell";
    EXPECT_TRUE(world.takeSentNodes().empty()) << "nothing sent before the selection is saved";
    frameAt(5, 5); // every tile clean again

    EXPECT_NEAR(dropAt(1.0f, 1.0f).y, 0.25f + kOffset, kTolerance) << "the edit is stood on after the frame";

    terrain->deselected();
    const auto sent = world.takeSentNodes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tileX, 0);
    EXPECT_EQ(sent[0].nodeX, 0);
    EXPECT_FLOAT_EQ(sent[0].cells[1 + 8].height, 0.25f);
    const auto dirty = [&](int x, int z) {
        const zkengine::terrain::TerrainTile* tile = terrain->terrain()->getTile(x, z);
        EXPECT_NE(tile, nullptr) << x << " " << z;
        return tile && tile->verticesDirty();
    };
    EXPECT_TRUE(dirty(-1, 0));
    EXPECT_TRUE(dirty(0, -1));
    EXPECT_TRUE(dirty(-1, -1));
    EXPECT_FALSE(dirty(1, 0)) << "only the tiles that share the node's border";

    // A negative cell lies in the last node of its tile.
    terrain->selected({-0.5f, 0.0f, -0.5f});
    terrain->deselected();
    const auto negative = world.takeSentNodes();
    ASSERT_EQ(negative.size(), 1u);
    const std::array<int, 4> where{negative[0].tileX, negative[0].tileZ, negative[0].nodeX, negative[0].nodeZ};
    EXPECT_EQ(where, (std::array<int, 4>{-1, -1, 3, 3}));
}

class TerrainEditor : public zk::ITerrainObjectEditor {
public:
    double getHeight() const override { return height; }
    int getTexture() const override { return texture; }
    int getRotation() const override { return rotation; }
    bool getVisible() const override { return visible; }
    void set(double h, int t, int r, bool v) override
    {
        height = h;
        texture = t;
        rotation = r;
        visible = v;
    }
    void attach(std::shared_ptr<TerrainObject>& object) override { attached = object; }

    double height = 0;
    int texture = 0, rotation = 0;
    bool visible = true;
    std::shared_ptr<TerrainObject> attached;
};

class TerrainProperties : public zktest::ObjectPropertiesDouble {
public:
    TerrainProperties()
    {
        terrain = &editor;
        show(zk::OBJECT_EDITOR_TERRAIN);
    }
    TerrainEditor editor;
};

TEST_F(TerrainTest, PropertyEditorEditsOneCell)
{
    frameAt(5, 5);
    terrain->setNodeFromServer(0, 0, 0, 0, 1, flat(0.75f, 3).data());
    terrain->selected({2.5f, 0.0f, 2.5f});
    TerrainProperties properties;
    terrain->setupPropertyEditor(&properties);
    EXPECT_DOUBLE_EQ(properties.editor.height, 0.75);
    EXPECT_EQ(properties.editor.texture, 3);
    EXPECT_EQ(properties.editor.attached, terrain);
    EXPECT_FALSE(terrain->updateFromPropertyEditor(&properties)) << "nothing changed";
    properties.editor.height = 1.5;
    properties.editor.visible = false;
    EXPECT_TRUE(terrain->updateFromPropertyEditor(&properties));
    EXPECT_FLOAT_EQ(terrain->getSelectedCell().height, 1.5f);
    EXPECT_FALSE(terrain->getSelectedCell().getVisible());
    EXPECT_FALSE(terrain->updateFromPropertyEditor(nullptr));
    EXPECT_EQ(terrain->getSingleObjectEditorType(), zk::OBJECT_EDITOR_TERRAIN);
    const auto handler = terrain->createBuildInputHandler();
    const auto* own = dynamic_cast<zk::TerrainBuildInputHandler*>(handler.get());
    ASSERT_NE(own, nullptr) << "the terrain edits cell by cell";
    EXPECT_EQ(own->terrain(), terrain);
}

TEST_F(TerrainTest, SettingsAndPositionsFromOutsideAreHeld)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float scale : {0.0f, -2.0f, nan, std::numeric_limits<float>::infinity()}) {
        auto object = std::make_shared<TerrainObject>(world.services(), scale, nan, false, 10);
        EXPECT_EQ(object->scale(), TerrainObject::kDefaultScale) << scale;
        EXPECT_EQ(object->heightOffset(), TerrainObject::kDefaultHeightOffset);
    }
    // Places far beyond any cell: the region is held at the edge of the
    // cell range; a far plane that is no number reaches no further.
    terrain->setFarPlane(nan);
    frameAt(1e30, -1e30);
    EXPECT_EQ(terrain->terrain()->tileCount(), 1u);
    terrain->setFarPlane(2.0f);
    frameAt(std::numeric_limits<double>::quiet_NaN(), 0);
    EXPECT_EQ(terrain->terrain()->tileCount(), 4u) << "NaN counts as cell 0, and the tile at the edge is released";
}

} // namespace
