// Where the avatar ends after it is put into a world still arriving: on top
// of a model that was on its way when it was placed, whatever cell the
// model is filed in and however long its download took; and a fall held
// for what never comes is let go within the bound, said once in the log.
// A real world over the loopback test server, the models from the HTTP
// test server, whose gate holds the files named "held..." back, and the
// world's frame clock a manual one.

#include <gtest/gtest.h>

#include <glib.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Paths.h"
#include "objectpath/ObjectPath.h"
#include "objects/StandardObject.h"
#include "objects/physics/Physics.h"
#include "objects/terrain/TerrainObject.h"
#include "tests/objects/ObjectTestSupport.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/world/SessionTestSupport.h"
#include "tests/world/WorldTestSupport.h"
#include "world/GroundWait.h"
#include "world/ObjectTerrain.h"
#include "world/Universe.h"

namespace {

namespace ts = quelora::testserver;

constexpr double kFrameSeconds = 0.1;
constexpr float kTolerance = 0.05f;
constexpr int kSettleFrames = 60; // 6 s: far down from any height here, unheld
constexpr const char* kHeldPath = "/gate-held/world/";

// A closed box of the model's own coordinates as an RWX model.
std::string boxRwx(float halfX, float halfZ, float bottom, float top)
{
    std::ostringstream rwx;
    rwx << "modelbegin\nclumpbegin\n";
    for (int corner = 0; corner < 8; ++corner)
        rwx << "vertex " << ((corner & 1) ? halfX : -halfX) << ' ' << ((corner & 2) ? top : bottom) << ' '
            << ((corner & 4) ? halfZ : -halfZ) << '\n';
    // Vertices count from 1: bit 0 x, bit 1 y, bit 2 z.
    rwx << "quad 3 4 8 7\n"  // top
        << "quad 1 5 6 2\n"  // bottom
        << "quad 1 2 4 3\n"  // z-
        << "quad 5 7 8 6\n"  // z+
        << "quad 1 3 7 5\n"  // x-
        << "quad 2 6 8 4\n"; // x+
    rwx << "clumpend\nmodelend\n";
    return rwx.str();
}

struct Model {
    std::string name;
    std::string rwx;
};

// A node of 8 x 8 cells at one height.
struct TerrainNodeAt {
    int tileX;
    int tileZ;
    int nodeX;
    int nodeZ;
    float height;
};

// Every node of a tile at one height.
std::vector<TerrainNodeAt> wholeTile(int tileX, int tileZ, float height)
{
    std::vector<TerrainNodeAt> nodes;
    for (int nodeZ = 0; nodeZ < 4; ++nodeZ)
        for (int nodeX = 0; nodeX < 4; ++nodeX)
            nodes.push_back({tileX, tileZ, nodeX, nodeZ, height});
    return nodes;
}

class AvatarLandingTest : public worldtest::LoopbackSessionTest {
protected:
    // world/models/<name>.zip for each model, in a folder of its own.
    static std::string modelFiles(const std::string& folder, const std::vector<Model>& models)
    {
        const std::string files = worldtest::prepareEnvironment() + "/" + folder;
        zk::paths::createFolders(files + "/world/models", 0700);
        for (const Model& model : models)
            EXPECT_TRUE(objects_test::writeZip(files + "/world/models/" + model.name + ".zip",
                                               {{model.name + ".rwx", model.rwx}}));
        return files;
    }

    static ts::ObjectRecord record(int id, const std::string& model, float x, float z)
    {
        ts::ObjectRecord object;
        object.id = id;
        object.x = x;
        object.z = z;
        object.model = model + ".rwx";
        return object;
    }

    // A row's server, none of the earlier row's sessions or requests left:
    // a Lobby holding only what the row puts there, its models fetched
    // from the HTTP server's held folder.
    void startHeldLobby(quelora::test::HttpTestServer& http, const std::function<void(ts::WorldFixture&)>& fill)
    {
        sessions_.clear();
        http.reset();
        ts::ServerOptions options = ts::test::defaultOptions();
        ts::WorldFixture& lobby = *options.fixture.findWorld("Lobby");
        lobby.settings.emplace_back("objectpath", http.url(kHeldPath));
        lobby.objects.clear();
        fill(lobby);
        server_ = ts::test::startServer(std::move(options));
    }

    // One frame of the manual clock, with whatever the network brought.
    void frame(Universe& u)
    {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        worldtest::ManualClock::seconds += kFrameSeconds;
        u.world()->render();
        u.world()->checkQueries(u.sdkInstance());
    }

    static bool built(World& w, int id)
    {
        const auto object = std::dynamic_pointer_cast<zkobjects::StandardObject>(w.findObject(id));
        return object && object->hasMesh();
    }

    // A Lobby with terrain on (cells of 1 unit, tiles of 32 cells), its
    // entry point there, the nodes given and nothing else; no heights from
    // an earlier row's cache.
    void startTerrainLobby(const glm::vec3& entry, const std::vector<TerrainNodeAt>& nodes, const ts::Faults& faults,
                           const std::function<void(ts::WorldFixture&)>& fill = {})
    {
        sessions_.clear();
        std::filesystem::remove_all(ObjectPath::getCachePath() + "terrain");
        ts::ServerOptions options = ts::test::defaultOptions();
        ts::WorldFixture& lobby = *options.fixture.findWorld("Lobby");
        lobby.settings.emplace_back("terrain", "1");
        lobby.settings.emplace_back("entry_point", std::to_string(entry.x) + " " + std::to_string(entry.y) + " " +
                                                       std::to_string(entry.z) + " 0");
        lobby.objects.clear();
        lobby.terrain.clear();
        for (const TerrainNodeAt& node : nodes)
            lobby.terrain[{node.tileX, node.tileZ, node.nodeX, node.nodeZ}] = flatNode(node.height);
        if (fill)
            fill(lobby);
        options.faults = faults;
        server_ = ts::test::startServer(std::move(options));
    }

    static ts::TerrainNode flatNode(float height)
    {
        ts::TerrainNode node;
        node.height.fill(height);
        return node;
    }

    // The terrain's surface at the point, where the client holds every
    // height that shapes it.
    static std::optional<float> knownSurface(World& w, float x, float z)
    {
        const zk::IWorldTerrain* terrain = w.getTerrainObject();
        return terrain ? terrain->knownSurfaceAt(x, z) : std::nullopt;
    }
};

// A model that lies under the placement point, its download held: the
// avatar ends on top of it, held there meanwhile or put back on top when it
// arrives. A plate of 20 x 20 filed 7 cells away (beyond the reach the hold
// looks at), held longer than the hold's bound; a block filed within reach,
// standing on a ground plane that is in at once, held within the bound and
// beyond it.
TEST_F(AvatarLandingTest, TheAvatarEndsOnTopOfAModelThatWasOnItsWay)
{
    constexpr float kEntry = 0.5f;
    constexpr int kGround = 80;
    constexpr int kHeld = 81;
    const std::string files = modelFiles("landing-files", {{"groundsq", boxRwx(20.0f, 20.0f, -0.1f, 0.0f)},
                                                           {"heldplate", boxRwx(10.0f, 10.0f, 2.9f, 3.0f)},
                                                           {"heldblock", boxRwx(1.5f, 1.5f, 0.0f, 1.5f)},
                                                           {"heldblock2", boxRwx(1.5f, 1.5f, 0.0f, 1.5f)}});
    quelora::test::HttpTestServer http(worldtest::servingFiles(files));
    ASSERT_TRUE(http.running());

    struct Row {
        const char* what;
        const char* model;
        float offsetX;   // of the model's origin from the entry point
        float placement; // the entry point's height
        float top;       // the model's top
        double heldSeconds;
        bool heldWithin; // the hold keeps the avatar up all along
    };
    const Row rows[] = {
        {"a plate filed 7 cells away, held 25 s", "heldplate", 7.0f, 3.5f, 3.0f, 25.0, false},
        {"a block on a ground plane filed within reach, held 10 s", "heldblock", 1.0f, 1.7f, 1.5f, 10.0, true},
        {"a block on a ground plane filed within reach, held 25 s", "heldblock2", 1.0f, 1.7f, 1.5f, 25.0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        startHeldLobby(http, [&](ts::WorldFixture& lobby) {
            lobby.settings.emplace_back("entry_point", std::to_string(kEntry) + " " + std::to_string(row.placement) +
                                                           " " + std::to_string(kEntry) + " 0");
            lobby.objects.push_back(record(kGround, "groundsq", kEntry, kEntry));
            lobby.objects.push_back(record(kHeld, row.model, kEntry + row.offsetX, kEntry));
        });

        Universe* entered = enteredOnManualClock("alice", "wonderland");
        ASSERT_NE(entered, nullptr);
        Universe& u = *entered;
        World& w = *u.world();
        Physics& physics = *w.getPhysics();
        const auto feet = [&] { return physics.getPositionInternal(); };
        // At the entry point, the held model asked for, the ground plane in.
        ASSERT_TRUE(pumpUntil([&] {
            frame(u);
            return std::abs(feet().x - kEntry) < 1e-3f &&
                   http.requestCount(std::string(kHeldPath) + "models/" + row.model + ".zip") > 0 && built(w, kGround);
        })) << "at "
            << feet().x << ", " << feet().y;
        const double start = worldtest::ManualClock::seconds;
        float lowest = feet().y;
        while (worldtest::ManualClock::seconds - start < row.heldSeconds) {
            frame(u);
            lowest = std::min(lowest, feet().y);
        }
        ASSERT_FALSE(built(w, kHeld)) << "held all along";
        if (row.heldWithin)
            EXPECT_GE(lowest, row.placement - kTolerance) << "held at the entry point while the model was on its way";
        else
            EXPECT_LT(lowest, row.top) << "let go once the bound passed";

        http.releaseGate();
        ASSERT_TRUE(pumpUntil([&] {
            frame(u);
            return built(w, kHeld);
        })) << "the held model arrives";
        for (int i = 0; i < kSettleFrames; ++i)
            frame(u);
        EXPECT_NEAR(feet().y, row.top, kTolerance) << "on top of the model";
        EXPECT_FALSE(physics.fallHeld());
    }
}

// What never comes holds the fall no longer than the bound, and the log
// says once why: a world that never sends its settings (its models cannot
// be asked for), a download under the feet that never arrives.
TEST_F(AvatarLandingTest, AFallHeldForWhatNeverComesIsLetGoWithinTheBound)
{
    constexpr float kEntry = 0.5f;
    constexpr float kPlacement = 2.0f;
    constexpr int kHeld = 82;
    const std::string files = modelFiles("bound-files", {{"heldfloor", boxRwx(2.0f, 2.0f, -0.1f, 0.0f)}});
    quelora::test::HttpTestServer http(worldtest::servingFiles(files));
    ASSERT_TRUE(http.running());
    const double bound = zk::GroundWait::kHoldBoundMs / 1000.0;

    struct Row {
        const char* what;
        bool settings;
        const char* reason;
    };
    const Row rows[] = {
        {"a world that never sends its settings", false, "the world's settings never came"},
        {"a download that never arrives", true, "a download near it is still on its way"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        startHeldLobby(http, [&](ts::WorldFixture& lobby) {
            lobby.noSettings = !row.settings;
            lobby.objects.push_back(record(kHeld, "heldfloor", kEntry, kEntry));
        });

        Universe* entered = enteredOnManualClock("alice", "wonderland");
        ASSERT_NE(entered, nullptr);
        Universe& u = *entered;
        World& w = *u.world();
        Physics& physics = *w.getPhysics();
        // The cells around the place answered: only the row's reason is left.
        ASSERT_TRUE(pumpUntil([&] {
            frame(u);
            const std::shared_ptr<zkobjects::BaseObject> held = w.findObject(kHeld);
            return held && held->loadUnderWay() &&
                   w.objectStore()->cellsAnsweredAround({kEntry, kPlacement, kEntry}, Physics::kRegionReach);
        }));
        testing::internal::CaptureStderr();
        w.warpAvatar({kEntry, kPlacement, kEntry});
        const double start = worldtest::ManualClock::seconds;
        while (worldtest::ManualClock::seconds - start < bound - 1.0)
            frame(u);
        EXPECT_TRUE(physics.fallHeld()) << "held while the download may still come";
        EXPECT_NEAR(physics.getPositionInternal().y, kPlacement, 1e-3f);
        while (worldtest::ManualClock::seconds - start < bound + 1.0)
            frame(u);
        EXPECT_FALSE(physics.fallHeld()) << "let go at the bound";
        for (int i = 0; i < kSettleFrames; ++i)
            frame(u);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_LT(physics.getPositionInternal().y, kPlacement - 1.0f) << "it fell";
        std::size_t lines = 0;
        for (std::size_t at = log.find("is let go after"); at != std::string::npos;
             at = log.find("is let go after", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << log;
        EXPECT_NE(log.find(row.reason), std::string::npos) << log;
    }
    http.releaseGate();
}

// Terrain whose heights come late: a tile made before them stands at
// height 0, which is not the ground. Within the bound the avatar waits at
// its entry point above the hill for them; beyond it, it is let go, lands
// on the flat tile under the hill's surface, and goes on top of the hill
// when the heights come.
TEST_F(AvatarLandingTest, TheAvatarEndsOnTheHillsSurfaceWhenItsHeightsComeLate)
{
    constexpr float kX = 11.5f; // in node (1, 0) of tile (0, 0): cells x 8..15, z 0..7
    constexpr float kZ = 3.5f;
    constexpr float kPlacement = 1.0f;
    constexpr float kHill = 0.5f;
    const float surface = kHill + zkobjects::TerrainObject::kDefaultHeightOffset;

    struct Row {
        const char* what;
        double lateSeconds;
        bool heldWithin;
    };
    const Row rows[] = {
        {"heights 8 s late", 8.0, true},
        {"heights 25 s late", 25.0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sessions_.clear();
        // No heights from an earlier row's cache.
        std::filesystem::remove_all(ObjectPath::getCachePath() + "terrain");
        ts::ServerOptions options = ts::test::defaultOptions();
        ts::WorldFixture* lobby = options.fixture.findWorld("Lobby");
        lobby->settings.emplace_back("terrain", "1");
        lobby->settings.emplace_back("entry_point", std::to_string(kX) + " " + std::to_string(kPlacement) + " " +
                                                        std::to_string(kZ) + " 0");
        lobby->objects.clear();
        ts::TerrainNode hill;
        hill.height.fill(kHill);
        lobby->terrain[{0, 0, 1, 0}] = hill;
        options.faults.holdTerrainReplies = true;
        ts::Faults released = options.faults;
        released.holdTerrainReplies = false;
        server_ = ts::test::startServer(std::move(options));

        Universe* entered = enteredOnManualClock("alice", "wonderland");
        ASSERT_NE(entered, nullptr);
        Universe& u = *entered;
        Physics& physics = *u.world()->getPhysics();
        const auto feet = [&] { return physics.getPositionInternal(); };
        ASSERT_TRUE(pumpUntil([&] {
            frame(u);
            return std::abs(feet().x - kX) < 1e-3f && std::abs(feet().z - kZ) < 1e-3f;
        }));
        const double start = worldtest::ManualClock::seconds;
        float lowest = feet().y;
        while (worldtest::ManualClock::seconds - start < row.lateSeconds) {
            frame(u);
            lowest = std::min(lowest, feet().y);
        }
        if (row.heldWithin)
            EXPECT_NEAR(lowest, kPlacement, kTolerance) << "held while the heights were on their way";
        else
            EXPECT_LT(lowest, surface - kTolerance) << "let go at the bound, under the hill's surface";

        server_->setFaults(released);
        EXPECT_TRUE(pumpUntil([&] {
            frame(u);
            return feet().y > surface - kTolerance && !physics.fallHeld();
        })) << "the heights arrive; at "
            << feet().y;
        for (int i = 0; i < kSettleFrames; ++i)
            frame(u);
        EXPECT_NEAR(feet().y, surface, kTolerance) << "on the hill's surface";
    }
}

// The terrain is ground whatever order its heights come in and whatever
// the view: the surface at the feet counts as known only once every tile
// that shapes it answered, its collision follows the heights held also
// where the view does not reach, an avatar standing on it moves with it,
// and one under it with nothing solid under its feet goes on it, never
// falling under the world. Each row's steps run at the world's time since
// entry, each then waiting for what it brings.
TEST_F(AvatarLandingTest, TheAvatarStandsOnTheTerrainWhateverOrderItsHeightsComeIn)
{
    constexpr float kOffset = zkobjects::TerrainObject::kDefaultHeightOffset;
    constexpr float kUnderTheWorld = -0.5f; // lower than any ground here
    // Straight up, as the look-up key held to its end: every tile around
    // lies behind the view's near plane, none is drawn.
    constexpr float kLookUp = -World::kMaxPitch;
    constexpr float kLookDown = 30.0f;

    struct Step {
        double at;
        std::function<void(Universe& u)> act;
        std::function<bool(Universe& u)> until; // what the step brings
    };
    struct Row {
        const char* what;
        glm::vec3 entry;
        std::vector<TerrainNodeAt> nodes;
        ts::Faults held;
        std::vector<Step> steps;
        float surface; // where the avatar ends
    };
    const auto holding = [](std::set<std::pair<int32_t, int32_t>> tiles) {
        ts::Faults faults;
        faults.holdTerrainTiles = std::move(tiles);
        return faults;
    };
    const auto holdingAll = [] {
        ts::Faults faults;
        faults.holdTerrainReplies = true;
        return faults;
    };
    const auto release = [this](std::set<std::pair<int32_t, int32_t>> stillHeld) {
        return [this, stillHeld](Universe&) {
            ts::Faults faults;
            faults.holdTerrainTiles = stillHeld;
            server_->setFaults(faults);
        };
    };
    const auto look = [](float pitch) { return [pitch](Universe& u) { u.world()->setViewRotation(pitch, 0.0f); }; };
    const auto surfaceKnown = [](float x, float z) {
        return [x, z](Universe& u) { return knownSurface(*u.world(), x, z).has_value(); };
    };
    const auto surfaceAt = [](float x, float z, float height) {
        return [x, z, height](Universe& u) {
            const std::optional<float> surface = knownSurface(*u.world(), x, z);
            return surface && std::abs(*surface - height) < 1e-3f;
        };
    };

    // A wall 1.0 high across the border of tile (0, 0) into tile (1, 0):
    // the last cell column of (0, 0) takes its far corners from (1, 0).
    const glm::vec3 border{31.8f, 1.2f, 16.5f};
    // A hill 0.6 high, cells 8..23 of tile (0, 0).
    const glm::vec3 hilltop{16.5f, 1.0f, 16.5f};
    const std::vector<TerrainNodeAt> hill = {
        {0, 0, 1, 1, 0.6f}, {0, 0, 2, 1, 0.6f}, {0, 0, 1, 2, 0.6f}, {0, 0, 2, 2, 0.6f}};
    const Row rows[] = {
        {"the neighbour tile's heights 25 s late",
         border,
         wholeTile(1, 0, 1.0f),
         holding({{0, 0}, {1, 0}}),
         {{6.0, release({{1, 0}}), {}}, {25.0, release({}), surfaceKnown(border.x, border.z)}},
         0.8f + kOffset},
        {"every answer 26 s late, looking up meanwhile, then down",
         hilltop,
         hill,
         holdingAll(),
         {{1.0, look(kLookUp), {}},
          {26.0, release({}), surfaceKnown(hilltop.x, hilltop.z)},
          {31.0, look(kLookDown), {}}},
         0.6f + kOffset},
        {"another user raises the node under an avatar standing on the terrain",
         hilltop,
         {},
         {},
         {{8.0, [this](Universe&) { server_->editTerrainNode("Lobby", 0, 0, 2, 2, flatNode(0.5f)); },
           surfaceAt(hilltop.x, hilltop.z, 0.5f + kOffset)}},
         0.5f + kOffset},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        startTerrainLobby(row.entry, row.nodes, row.held);
        Universe* entered = enteredOnManualClock("alice", "wonderland");
        ASSERT_NE(entered, nullptr);
        Universe& u = *entered;
        Physics& physics = *u.world()->getPhysics();
        const auto feet = [&] { return physics.getPositionInternal(); };
        float lowest = feet().y;
        const auto step = [&] {
            frame(u);
            lowest = std::min(lowest, feet().y);
        };
        ASSERT_TRUE(pumpUntil([&] {
            step();
            return std::abs(feet().x - row.entry.x) < 1e-3f && std::abs(feet().z - row.entry.z) < 1e-3f;
        }));
        const double start = worldtest::ManualClock::seconds;
        for (const Step& s : row.steps) {
            while (worldtest::ManualClock::seconds - start < s.at)
                step();
            s.act(u);
            if (s.until)
                ASSERT_TRUE(pumpUntil([&] {
                    step();
                    return s.until(u);
                })) << "at "
                    << s.at << " s";
        }
        for (int i = 0; i < kSettleFrames; ++i)
            step();
        EXPECT_NEAR(feet().y, row.surface, kTolerance) << "on the terrain's surface";
        EXPECT_GT(lowest, kUnderTheWorld) << "never under the world";
        EXPECT_FALSE(physics.fallHeld());
    }
}

// What stands under the terrain stays: a plate under a plateau, reached by
// a warp with its height (as a teleport with an altitude puts it), keeps
// the avatar through another user's edit of the plateau's tile and the
// answer that brings it.
TEST_F(AvatarLandingTest, AnAvatarOnAModelUnderTheTerrainStaysThroughItsEdits)
{
    constexpr float kPlateauHeight = 1.0f;
    constexpr float kPlateTop = 0.3f;
    constexpr int kPlate = 83;
    const glm::vec3 onPlate{16.5f, kPlateTop, 16.5f};
    const std::string files = modelFiles("cellar-files", {{"plate", boxRwx(2.0f, 2.0f, kPlateTop - 0.1f, kPlateTop)}});
    quelora::test::HttpTestServer http(worldtest::servingFiles(files));
    ASSERT_TRUE(http.running());
    startTerrainLobby({onPlate.x, 2.0f, onPlate.z}, wholeTile(0, 0, kPlateauHeight), {}, [&](ts::WorldFixture& lobby) {
        lobby.settings.emplace_back("objectpath", http.url("/files/world/"));
        lobby.objects.push_back(record(kPlate, "plate", onPlate.x, onPlate.z));
    });
    Universe* entered = enteredOnManualClock("alice", "wonderland");
    ASSERT_NE(entered, nullptr);
    Universe& u = *entered;
    World& w = *u.world();
    Physics& physics = *w.getPhysics();
    const auto feet = [&] { return physics.getPositionInternal(); };
    const float plateau = kPlateauHeight + zkobjects::TerrainObject::kDefaultHeightOffset;
    ASSERT_TRUE(pumpUntil([&] {
        frame(u);
        return built(w, kPlate) && knownSurface(w, onPlate.x, onPlate.z) && feet().y > plateau - kTolerance &&
               !physics.fallHeld();
    })) << "on the plateau first, at "
        << feet().y;

    w.warpAvatar(onPlate);
    for (int i = 0; i < kSettleFrames; ++i)
        frame(u);
    ASSERT_NEAR(feet().y, kPlateTop, kTolerance) << "on the plate, under the plateau";

    // The tile's far corner, edited by another user.
    constexpr float kEdited = 1.1f;
    server_->editTerrainNode("Lobby", 0, 0, 3, 3, flatNode(kEdited));
    ASSERT_TRUE(pumpUntil([&] {
        frame(u);
        const std::optional<float> corner = knownSurface(w, 28.5f, 28.5f);
        return corner && std::abs(*corner - (kEdited + zkobjects::TerrainObject::kDefaultHeightOffset)) < 1e-3f;
    })) << "the edit comes";
    for (int i = 0; i < kSettleFrames; ++i)
        frame(u);
    EXPECT_NEAR(feet().y, kPlateTop, kTolerance) << "still on the plate";
}

} // namespace
