// The building tools' input handlers and picking against our loopback
// universe and world server over TLS: terrain cells edited through the
// terrain's handler are sent when the cell selection steps on, kept by the
// server for users who come later (and refused without the right), and a
// left click on another user's avatar, picked through the custom camera,
// reaches that user with the hit point.

#include <gtest/gtest.h>

#include <glib.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/camera/Camera.h"
#include "engine/mesh/Mesh.h"
#include "foundation/ConfigFile.h"
#include "objects/BuildInputHandler.h"
#include "objects/avatars/AvatarManager.h"
#include "objects/terrain/TerrainObject.h"
#include "tests/netsdk/testserver_support.h"
#include "tests/world/WorldTestSupport.h"
#include "world/ObjectTerrain.h"
#include "world/Universe.h"

namespace {

using namespace std::chrono_literals;
namespace ts = quelora::testserver;

constexpr int kPending = -1000;
constexpr int kTerrainSetMessage = 27; // the world server's message type of a node upload
constexpr float kFixtureHeight = 1.5f; // node (0, 0) of tile (0, 0) in the default fixture

// A closed box model for avatars: 8 corners (8-float vertices), 12 triangles.
class BoxMesh final : public CMesh {
public:
    explicit BoxMesh(float half)
    {
        for (int i = 0; i < 8; ++i) {
            const float corner[8] = {(i & 1) ? half : -half, (i & 2) ? half : -half, (i & 4) ? half : -half, 0, 0, 0, 0,
                                     0};
            vertices_.insert(vertices_.end(), corner, corner + 8);
        }
        boundingRadius_ = half * std::sqrt(3.0f);
    }
    void render() override {}
    bool isTriangleMesh() const override { return true; }
    unsigned int getVertexCount() const override { return 8; }
    const float* getVertices(int& stride) const override
    {
        stride = 8 * sizeof(float);
        return vertices_.data();
    }
    unsigned int getIndexCount() const override { return static_cast<unsigned int>(kIndices.size()); }
    const std::uint16_t* getIndices() const override { return kIndices.data(); }

private:
    static constexpr std::array<std::uint16_t, 36> kIndices{0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                                             2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    std::vector<float> vertices_;
};

class BuildInputSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        worldtest::prepareEnvironment();
        ConfigFile::standardConfig()->setBool(Universe::kAllowInsecureWorldsKey, false);
        context_ = g_main_context_new();
        ts::ServerOptions options = ts::test::defaultOptions();
        // The Lobby with its fixture terrain switched on.
        options.fixture.findWorld("Lobby")->settings.emplace_back("terrain", "1");
        server_ = ts::test::startServer(options);
    }

    void TearDown() override
    {
        sessions_.clear();
        server_.reset();
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
    }

    Universe& newSession()
    {
        Universe::Options options;
        options.mainContext = context_;
        options.universeCaPem = ts::test::testPki().caPem;
        options.worldCaPem = ts::test::testPki().caPem;
        options.worldFactory = [this](zkgui::IGui* gui, zkdeviceinterface::Device*) {
            World::Options world;
            world.startObjectPath = false;
            return std::make_unique<World>(gui, &device_, world);
        };
        sessions_.push_back(std::make_unique<Universe>(options));
        return *sessions_.back();
    }

    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (!g_main_context_iteration(context_, FALSE))
                std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    int await(const std::function<void(Universe::Completion)>& operation)
    {
        int result = kPending;
        operation([&result](int r) { result = r; });
        EXPECT_TRUE(pumpUntil([&] { return result != kPending; })) << "no completion";
        return result;
    }

    Universe& loggedIn(const std::string& name, const std::string& password)
    {
        Universe& u = newSession();
        EXPECT_EQ(await([&](auto done) { u.connect("127.0.0.1", server_->universePort(), done); }), 0);
        EXPECT_EQ(await([&](auto done) { u.login(name, password, done); }), 0);
        EXPECT_EQ(await([&](auto done) { u.enterWorldAtEntryPoint("Lobby", &device_, done); }), 0);
        return u;
    }

    static std::shared_ptr<zkobjects::TerrainObject> terrainOf(Universe& u)
    {
        const auto* terrain = dynamic_cast<const zk::ObjectTerrain*>(u.world()->getTerrainObject());
        return terrain ? terrain->object() : nullptr;
    }
    // Frames until the terrain shows cell (x, z) at the height.
    bool cellReaches(Universe& u, int x, int z, float height)
    {
        return pumpUntil([&] {
            u.world()->render();
            const auto terrain = terrainOf(u);
            return terrain && terrain->terrain() && terrain->terrain()->getCell(x, z).height == height;
        });
    }
    int terrainUploads() const
    {
        const ts::ServerStats stats = server_->stats();
        const auto it = stats.worldReceived.find(kTerrainSetMessage);
        return it == stats.worldReceived.end() ? 0 : it->second;
    }

    // The session number of the other user's avatar as the GUI saw it arrive.
    int sessionOf(const std::string& name)
    {
        for (const std::string& line : installed_.gui.lines("avatarAdd "))
            if (line.ends_with(" " + name))
                return std::stoi(line.substr(10));
        return 0;
    }

    GMainContext* context_ = nullptr;
    std::unique_ptr<ts::TestServer> server_;
    zktest::RecordingDevice device_;
    worldtest::InstalledGui installed_;
    std::vector<std::unique_ptr<Universe>> sessions_;
};

TEST_F(BuildInputSessionTest, TerrainEditsLeaveWithTheSelectionAndReachOtherUsers)
{
    Universe& alice = loggedIn("alice", "wonderland"); // admin: may change the terrain
    Universe& bob = loggedIn("bob", "builder");        // may build, not change the terrain
    ASSERT_TRUE(cellReaches(alice, 0, 0, kFixtureHeight)) << "the fixture's node reaches alice";
    ASSERT_TRUE(cellReaches(bob, 0, 0, kFixtureHeight)) << "and bob";

    const auto terrain = terrainOf(alice);
    terrain->selected({0.5f, 0.0f, 0.5f});
    std::unique_ptr<zk::BuildInputHandler> handler = terrain->createBuildInputHandler();
    ASSERT_NE(handler, nullptr);
    const unsigned rotation = terrain->getSelectedCell().getRotation();
    handler->moveSelectionUp(0.25);
    handler->rotateSelection(0.0f, 1.0f, 0.0f, 90.0f);
    EXPECT_EQ(terrainUploads(), 0);

    // Stepping on (view yaw 100, forward: +x) sends the cell left behind.
    bool keys[20] = {};
    ASSERT_TRUE(handler->handleKeyPress(0, keys, 100.0f));
    EXPECT_EQ(terrain->selection(), (std::array<int, 4>{1, 0, 1, 0}));
    EXPECT_TRUE(pumpUntil([&] { return terrainUploads() == 1; })) << "one node sent";
    // Bob's own edit of the same cell is refused by the server.
    const auto bobs = terrainOf(bob);
    bobs->selected({0.5f, 0.0f, 0.5f});
    std::unique_ptr<zk::BuildInputHandler> bobsHandler = bobs->createBuildInputHandler();
    bobsHandler->moveSelectionUp(1.0);
    ASSERT_TRUE(bobsHandler->handleKeyPress(1, keys, 100.0f));
    EXPECT_TRUE(pumpUntil([&] { return terrainUploads() == 2; }));

    // Carol, arriving later, is sent alice's edit and not bob's.
    Universe& carol = loggedIn("carol", "singer");
    ASSERT_TRUE(cellReaches(carol, 0, 0, kFixtureHeight + 0.25f)) << "the server keeps alice's edit";
    EXPECT_EQ(terrainOf(carol)->terrain()->getCell(0, 0).getRotation(), (rotation + 1) % 4);
    EXPECT_EQ(terrainOf(carol)->terrain()->getCell(1, 0).height, kFixtureHeight) << "only the cell edited";
}

// The avatar clicks the clicked user's network session reports.
struct ReceivedClick {
    int count = 0;
    glm::vec3 hit{0.0f};
};
ReceivedClick receivedClick;

void recordAvatarClick(zk_instance* sdk)
{
    ++receivedClick.count;
    receivedClick.hit = {zk_float(sdk, ZK_CLICK_HIT_X), zk_float(sdk, ZK_CLICK_HIT_Y), zk_float(sdk, ZK_CLICK_HIT_Z)};
}

TEST_F(BuildInputSessionTest, ALeftClickOnAnotherUsersAvatarReachesThatUser)
{
    Universe& alice = loggedIn("alice", "wonderland");
    Universe& bob = loggedIn("bob", "builder");
    bob.world()->updatePosition(bob.sdkInstance());
    ASSERT_TRUE(pumpUntil([&] { return sessionOf("bob") != 0; }));
    const int session = sessionOf("bob");
    // Away from the fixture's objects at the entry point.
    bob.teleportToLocation(zk::TeleportLocation("", glm::vec3(12.0f, 0.5f, 13.0f), glm::vec2(0.0f, 90.0f)));
    bob.world()->render();
    bob.world()->updatePosition(bob.sdkInstance());
    zk::AvatarManager* avatars = alice.world()->remoteAvatarManager();
    ASSERT_NE(avatars, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return avatars->getAvatar(session).has_value(); }));

    // Bob's avatar gets a box model and settles where he stands (the
    // world's avatar list may remake the object meanwhile).
    std::shared_ptr<zkobjects::AvatarObject> avatar;
    glm::dvec3 at(0.0);
    ASSERT_TRUE(pumpUntil([&] {
        alice.world()->render();
        bob.world()->render();
        const std::optional<zk::AvatarManager::AvatarState> state = avatars->getAvatar(session);
        if (!state || !state->object)
            return false;
        if (state->object != avatar) {
            avatar = state->object;
            avatar->setMesh(std::make_unique<BoxMesh>(0.5f));
        }
        const glm::dvec3 now = avatar->position();
        const bool settled = glm::length(now - at) < 1e-6;
        at = now;
        return settled && now.x > 6.0 && avatar->getCollisionObject();
    })) << at.x << " " << at.z;

    // Alice looks at it from 3 units in front (+z), through her own camera.
    zk::engine::FirstPersonCamera camera(alice.world()->getCustomProjection());
    camera.setTarget(at + glm::dvec3(0.0, 0.0, 3.0), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    alice.world()->setCustomCamera(&camera, false);
    alice.world()->viewResized(100, 100);
    std::vector<Physics::PickingResult> hits;
    alice.world()->pick(50, 50, hits);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().object, avatar.get());

    receivedClick = {};
    ASSERT_EQ(zk_event_set(bob.sdkInstance(), ZK_EVENT_AVATAR_CLICK, recordAvatarClick), 0);
    EXPECT_FALSE(alice.world()->mouseUp(0, 50, 50, 1));
    ASSERT_TRUE(pumpUntil([&] { return receivedClick.count == 1; })) << "the click reaches bob";
    EXPECT_NEAR(receivedClick.hit.x, at.x, 1e-3);
    EXPECT_NEAR(receivedClick.hit.y, at.y, 1e-3);
    EXPECT_NEAR(receivedClick.hit.z, at.z + 0.5, 1e-3) << "on the box's front face";

    // A click beside the avatar reaches nobody.
    alice.world()->mouseUp(0, 2, 50, 1);
    pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(receivedClick.count, 1);
    alice.world()->setCustomCamera(nullptr, false);
}

} // namespace
