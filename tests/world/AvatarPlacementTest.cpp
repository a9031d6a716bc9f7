// Where the avatar goes when it is put somewhere by hand: a teleport that
// names no altitude onto a hill lands on the hill, not inside it (the
// height it reads is 0); one that names an altitude above the hill is put
// there and lands; and a place inside the demo village's house puts it on
// the roof, from where it walks off. A real world over the loopback test
// server, its frames on a manual clock.

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include "foundation/Paths.h"
#include "objectpath/ObjectPath.h"
#include "objects/StandardObject.h"
#include "objects/physics/Physics.h"
#include "objects/terrain/TerrainObject.h"
#include "tests/objects/ObjectTestSupport.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/world/SessionTestSupport.h"
#include "tests/world/WorldTestSupport.h"
#include "tools/testserver/DemoRwx.h"
#include "tools/testserver/DemoWorld.h"
#include "tools/testserver/Fixture.h"
#include "world/Universe.h"
#include "world/WorldInput.h"

namespace {

namespace ts = quelora::testserver;

constexpr double kFrameSeconds = 0.1;
constexpr float kTolerance = 0.05f;
constexpr int kSettleFrames = 60; // 6 s: far down from any height here
// The To Coordinates window puts the feet this much above the typed height.
constexpr float kCoordinatesDrop = 0.2f;

class AvatarPlacementTest : public worldtest::LoopbackSessionTest {
protected:
    // One frame of the manual clock, with whatever the network brought and
    // the session's deferred teleport.
    void frame(Universe& u)
    {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        worldtest::ManualClock::seconds += kFrameSeconds;
        u.update();
        u.world()->render();
        u.world()->checkQueries(u.sdkInstance());
    }

    static glm::vec3 feet(Universe& u) { return u.world()->getPhysics()->getPositionInternal(); }

    // Frames for the settling time; the lowest the feet were meanwhile.
    float settle(Universe& u)
    {
        float lowest = feet(u).y;
        for (int i = 0; i < kSettleFrames; ++i) {
            frame(u);
            lowest = std::min(lowest, feet(u).y);
        }
        return lowest;
    }

    static std::shared_ptr<zkobjects::StandardObject> standard(World& w, int id)
    {
        return std::dynamic_pointer_cast<zkobjects::StandardObject>(w.findObject(id));
    }
};

// A hill 0.6 high mid-tile (cells of 1 unit, tiles of 32 cells), its heights
// answered long before: each way of naming a place without an altitude puts
// the avatar on the hill, or on the hut that stands on it; an altitude
// above the hill is where it is put, and it lands on the hill from there.
TEST_F(AvatarPlacementTest, APlaceWithoutAnAltitudeIsOnTheHillNotInIt)
{
    constexpr float kEntry = 4.5f; // flat ground in the hill's tile
    constexpr float kHillX = 16.5f;
    constexpr float kHillZ = 16.5f;
    constexpr float kHill = 0.6f;
    constexpr float kHutX = 20.5f; // a closed hut 0.3 high on the hill
    constexpr float kHutZ = 20.5f;
    constexpr float kHutHeight = 0.3f;
    constexpr int kHut = 89;
    constexpr int kFirstPad = 90;
    const float surface = kHill + zkobjects::TerrainObject::kDefaultHeightOffset;

    const std::string files = worldtest::prepareEnvironment() + "/placement-files";
    zk::paths::createFolders(files + "/world/models", 0700);
    ASSERT_TRUE(objects_test::writeZip(files + "/world/models/pad.zip", {{"pad.rwx", objects_test::kQuadRwx}}));
    ASSERT_TRUE(objects_test::writeZip(files + "/world/models/hut.zip",
                                       {{"hut.rwx", ts::demo::Rwx().material("").box(1.0, kHutHeight, 1.0).text()}}));
    quelora::test::HttpTestServer http(worldtest::servingFiles(files));
    ASSERT_TRUE(http.running());

    std::filesystem::remove_all(ObjectPath::getCachePath() + "terrain");
    ts::ServerOptions options = ts::test::defaultOptions();
    ts::WorldFixture* lobby = options.fixture.findWorld("Lobby");
    lobby->settings.emplace_back("terrain", "1");
    lobby->settings.emplace_back("objectpath", http.url("/files/world/"));
    lobby->settings.emplace_back("entry_point", std::to_string(kEntry) + " 0.5 " + std::to_string(kEntry) + " 0");
    lobby->objects.clear();
    lobby->terrain.clear();
    ts::TerrainNode hill;
    hill.height.fill(kHill);
    lobby->terrain[{0, 0, 2, 2}] = hill; // cells 16..23 in x and z
    ts::ObjectRecord hut;
    hut.id = kHut;
    hut.x = kHutX;
    hut.y = surface;
    hut.z = kHutZ;
    hut.model = "hut.rwx";
    lobby->objects.push_back(hut);
    // Teleport pads, activated by the rows.
    const std::string hillPlace = std::to_string(kHillZ) + "n " + std::to_string(kHillX) + "w";
    const std::vector<std::string> padActions = {
        "activate teleport " + hillPlace,
        "activate teleport Lobby " + hillPlace,
        "activate teleport " + hillPlace + " 0.9a",
        "activate teleport " + std::to_string(kHutZ) + "n " + std::to_string(kHutX) + "w",
    };
    for (std::size_t i = 0; i < padActions.size(); ++i) {
        ts::ObjectRecord pad;
        pad.id = kFirstPad + static_cast<int>(i);
        pad.x = 1.0 + static_cast<double>(i);
        pad.z = 1.0;
        pad.owner = 101;
        pad.model = "pad.rwx";
        pad.action = padActions[i];
        lobby->objects.push_back(pad);
    }
    server_ = ts::test::startServer(std::move(options));

    Universe* entered = enteredOnManualClock("alice", "wonderland");
    ASSERT_NE(entered, nullptr);
    Universe& u = *entered;
    World& w = *u.world();
    // Standing at the entry point: the tile's heights are in, the pads built.
    ASSERT_TRUE(pumpUntil([&] {
        frame(u);
        for (std::size_t i = 0; i < padActions.size(); ++i) {
            const auto pad = standard(w, kFirstPad + static_cast<int>(i));
            if (!pad || !pad->hasMesh())
                return false;
        }
        return std::abs(feet(u).x - kEntry) < 1e-3f && !w.getPhysics()->fallHeld();
    }));
    settle(u);
    ASSERT_NEAR(feet(u).y, zkobjects::TerrainObject::kDefaultHeightOffset, kTolerance) << "on the flat ground";

    const zkobjects::EventOrigin local(u.userId(), false);
    const auto activatePad = [&](int index) { standard(w, kFirstPad + index)->activated(glm::vec3(0.0f), local); };
    struct Row {
        const char* what;
        std::function<void()> teleport;
        float placed; // where the feet are right after it; NaN: anywhere
        glm::vec2 at; // x and z
        float ground; // where it ends
    };
    const float anywhere = std::nanf("");
    const glm::vec2 onHill(kHillX, kHillZ);
    const Row rows[] = {
        {"To Coordinates, the height field empty",
         [&] {
             w.warpAvatar({kHillX, kCoordinatesDrop, kHillZ}, zk::Altitude::Missing);
         },
         anywhere, onHill, surface},
        {"a teleport action without an altitude", [&] { activatePad(0); }, anywhere, onHill, surface},
        {"a teleport link to this world without an altitude", [&] { activatePad(1); }, anywhere, onHill, surface},
        {"a teleport action with an altitude above the hill", [&] { activatePad(2); }, 0.9f, onHill, surface},
        {"a teleport action without an altitude onto the hut",
         [&] { activatePad(3); },
         anywhere,
         {kHutX, kHutZ},
         surface + kHutHeight},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        w.warpAvatar({kEntry, 0.5f, kEntry});
        settle(u);
        row.teleport();
        if (!std::isnan(row.placed))
            EXPECT_NEAR(feet(u).y, row.placed, 1e-4f) << "put where the altitude says";
        ASSERT_TRUE(pumpUntil([&] {
            frame(u);
            return glm::distance(glm::vec2(feet(u).x, feet(u).z), row.at) < 1e-3f;
        })) << "at the place";
        const float lowest = settle(u);
        EXPECT_NEAR(feet(u).y, row.ground, kTolerance) << "on the ground there";
        EXPECT_GT(lowest, surface - kTolerance) << "never inside the hill";
    }
}

// To Coordinates into the middle of a house of the demo village with the
// height 0: the feet would be inside its wall block, the head under its
// roof; the avatar goes on the roof, and walking forward takes it off.
TEST_F(AvatarPlacementTest, PutInsideAVillageHouseItStandsOnTheRoofAndWalksOff)
{
    namespace demo = ts::demo;
    constexpr float kHouseX = 1.2f;
    constexpr float kHouseZ = -0.7f;
    // house2: a wall block 0.25 high, 0.45 deep, under a gabled roof whose
    // ridge is 0.45 x 0.45 above the block.
    constexpr float kRidge = 0.25f + 0.45f * 0.45f;
    constexpr float kHalfDepth = 0.45f / 2.0f;

    const std::string folder = worldtest::prepareEnvironment() + "/village-files";
    demo::StaticHttpServer objects(folder);
    demo::writeObjectPath(folder);
    ts::ServerOptions options = ts::test::defaultOptions();
    options.fixture = ts::parseFixture(demo::demoFixture(objects.url()));
    server_ = ts::test::startServer(std::move(options));

    Universe* entered = enteredOnManualClock(demo::kUserName, demo::kUserPassword, demo::kWorldName);
    ASSERT_NE(entered, nullptr);
    Universe& u = *entered;
    World& w = *u.world();
    // The house there, built.
    std::shared_ptr<zkobjects::StandardObject> house;
    ASSERT_TRUE(pumpUntil([&] {
        frame(u);
        std::vector<std::shared_ptr<zkobjects::BaseObject>> all;
        w.getAllObjects(all);
        for (const auto& object : all) {
            const auto candidate = std::dynamic_pointer_cast<zkobjects::StandardObject>(object);
            if (!candidate)
                continue;
            zkobjects::BaseObject::ObjectData data;
            candidate->getObjectData(&data);
            if (data.model == "house2.rwx" && std::abs(data.position.x - kHouseX) < 1e-3 &&
                std::abs(data.position.z - kHouseZ) < 1e-3)
                house = candidate;
        }
        return house && house->hasMesh() && !w.getPhysics()->fallHeld();
    })) << "the house is built";

    w.warpAvatar({kHouseX, 0.0f + kCoordinatesDrop, kHouseZ});
    settle(u);
    EXPECT_NEAR(feet(u).y, kRidge, kTolerance) << "on the roof";
    const glm::vec2 onRoof(feet(u).x, feet(u).z);

    w.keyDown(zk::WorldInput::KEY_FORWARD);
    for (int i = 0; i < kSettleFrames; ++i)
        frame(u);
    w.keyUp(zk::WorldInput::KEY_FORWARD);
    settle(u);
    EXPECT_GT(glm::distance(glm::vec2(feet(u).x, feet(u).z), onRoof), kHalfDepth) << "walked off the roof";
    EXPECT_LT(feet(u).y, kRidge - kTolerance) << "down from the roof";
}

} // namespace
