// The labels over other people's avatars in a world entered over TLS from
// the loopback test server, drawn by the OpenGL 4 device on Mesa's llvmpipe
// and read back: people standing side by side and close behind one another,
// two of them named alike and one nameless, each say a line, and every
// line over an avatar stays in its own block, apart from every other name.
// The people are network sessions of their own in the same process; the
// viewer's world is the only one drawn on the device.

#include <GL/glew.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "objects/StandardObjectServices.h"
#include "objects/avatars/AvatarManager.h"
#include "objects/avatars/AvatarObject.h"
#include "objects/labels/LabelRasteriser.h"
#include "objects/labels/TextObject.h"
#include "objects/physics/Physics.h"
#include "render/device/InitResult.h"
#include "render/gl4/OpenGL4Device.h"
#include "tests/netsdk/testserver_support.h"
#include "tests/objects/avatars/LabelBlockReading.h"
#include "tests/support/MapConfig.h"
#include "tests/support/gpu/GlTestContext.h"
#include "tests/world/SessionTestSupport.h"
#include "tests/world/WorldTestSupport.h"
#include "world/Universe.h"

namespace {

namespace ts = quelora::testserver;

constexpr const char* kWorld = "Square";
constexpr const char* kPassword = "pw";
// The test GUI's view.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
// Text is white; the labels' plates, the black sky and the placeholders
// are darker.
constexpr int kTextLevel = 200;
// Sessions the server may hand out, looked through for the people.
constexpr int kMostSessions = 64;

struct Person {
    int userId;
    std::string name;
    glm::vec3 at;
    std::string says;
};

// The viewer stands at the origin's south, 6 m off, looking north (-z).
const glm::vec3 kViewer(0.0f, 1.0f, 6.0f);

class AvatarLabelBlocksTest : public worldtest::LoopbackSessionTest {
protected:
    void SetUp() override
    {
        LoopbackSessionTest::SetUp();
        ASSERT_TRUE(context().ok()) << context().error();
        const char* resources = std::getenv("QUELORA_RESOURCES");
        config_.values[zkgl4::kShaderPathKey] = std::string(resources ? resources : "resources") + "/shaders/gl4";
        config_.values[zkgl4::kSrgbKey] = "0";
        gl_.reset(new zkgl4::OpenGL4Device());
        zkdeviceinterface::InitResult result;
        gl_->initialize(&config_, &result);
        ASSERT_TRUE(result.errors().empty()) << result.errors().front();
        gl_->resize(kWidth, kHeight);
    }
    void TearDown() override
    {
        LoopbackSessionTest::TearDown(); // the sessions and their worlds go first
        gl_.reset();
    }

    static zktest::GlTestContext& context() { return zktest::sharedCoreContext(kWidth, kHeight); }

    // A server whose world holds nothing under a black sky, and the people.
    void startServer(const std::vector<Person>& people)
    {
        ts::ServerOptions options = ts::test::defaultOptions();
        const auto user = [&](int id, const std::string& name) {
            ts::User added;
            added.id = id;
            added.name = name;
            added.password = kPassword;
            options.fixture.users.push_back(added);
        };
        user(900, "viewer");
        for (const Person& person : people)
            user(person.userId, person.name);
        ts::WorldFixture world;
        world.name = kWorld;
        world.settings = {{"skycolor", "0 0 0"}, {"entry_point", "0 1 6 0"}};
        options.fixture.worlds.push_back(world);
        server_ = ts::test::startServer(std::move(options));
    }

    // The viewer's session: its world on the OpenGL 4 device, standing
    // still where it entered (no gravity: nothing stands under it).
    Universe* enterViewer()
    {
        Universe::Options options = worldtest::loopbackSessionOptions(*gl_, context_);
        sessions_.push_back(std::make_unique<Universe>(options));
        Universe& viewer = *sessions_.back();
        if (await([&](auto done) { viewer.connect("127.0.0.1", server_->universePort(), done); }) != 0 ||
            await([&](auto done) { viewer.login("viewer", kPassword, done); }) != 0 ||
            await([&](auto done) { viewer.enterWorldAtEntryPoint(kWorld, gl_.get(), done); }) != 0)
            return nullptr;
        viewer.world()->getPhysics()->setGravity(false);
        viewer.teleportToLocation(zk::TeleportLocation("", kViewer, glm::vec2(0.0f)));
        viewer.world()->setAvatarsVisible(true);
        return &viewer;
    }

    // The viewer's record of the person, once his avatar arrived.
    std::optional<zk::AvatarManager::AvatarState> seen(Universe& viewer, int userId) const
    {
        zk::AvatarManager* avatars = viewer.world()->remoteAvatarManager();
        for (int session = 1; avatars && session <= kMostSessions; ++session)
            if (const auto state = avatars->getAvatar(session); state && state->userId == userId && state->object)
                return state;
        return std::nullopt;
    }

    struct DeviceRelease {
        void operator()(zkgl4::OpenGL4Device* device) const { device->release(); }
    };
    std::unique_ptr<zkgl4::OpenGL4Device, DeviceRelease> gl_;
    zktest::MapConfig config_;
};

TEST_F(AvatarLabelBlocksTest, EveryLineOverAnAvatarStaysInItsOwnBlock)
{
    const std::vector<Person> people = {
        // Side by side, named alike (both numbered): the right one's words
        // level with the left one's name, just after it.
        {801, "guest", {-0.9f, 0.0f, 0.0f}, "hi"},
        {802, "Guest", {0.64f, 0.23f, 0.0f}, "hello, I am the real guest"},
        // Close behind one another.
        {803, "Emma", {-0.3f, -0.8f, 1.0f}, "I am Emma"},
        {804, "", {-0.2f, -0.8f, 0.5f}, "I am unnamed too"},
    };
    startServer(people);
    Universe* viewer = enterViewer();
    ASSERT_NE(viewer, nullptr);
    for (const Person& person : people) {
        Universe& u = loggedIn(person.name, kPassword, kWorld);
        ASSERT_NE(u.world(), nullptr);
        u.world()->getPhysics()->setGravity(false);
        u.teleportToLocation(zk::TeleportLocation("", person.at, glm::vec2(0.0f)));
        u.world()->render(); // the teleport takes the avatar there
        u.world()->updatePosition(u.sdkInstance());
    }
    ASSERT_TRUE(pumpUntil([&] {
        for (const Person& person : people)
            if (!seen(*viewer, person.userId))
                return false;
        return true;
    })) << "the people's avatars reach the viewer: "
        << [&] {
               std::string found;
               zk::AvatarManager* avatars = viewer->world()->remoteAvatarManager();
               for (int session = 1; avatars && session <= kMostSessions; ++session)
                   if (const auto state = avatars->getAvatar(session))
                       found += " " + std::to_string(session) + "/" + std::to_string(state->userId) + "/" + state->name;
               return found + " of " + std::to_string(avatars ? avatars->avatarCount() : 0);
           }();
    for (std::size_t i = 0; i < people.size(); ++i)
        EXPECT_EQ(sessions_[i + 1]->say(people[i].says), 0);

    // Frames until every line and name is drawn as it shows now.
    zkobjects::LabelRasteriser& rasteriser = *viewer->world()->services()->labelRasteriser();
    const auto shown = [&] {
        for (const Person& person : people) {
            const auto state = seen(*viewer, person.userId);
            const auto name = state ? state->object->nameLabel() : nullptr;
            const auto words = state ? state->object->chatBubble() : nullptr;
            if (!name || !words || !name->uploaded() || !words->uploaded() || words->text() != person.says ||
                name->text() != viewer->shownNames()->presentInWorld(state->sessionId))
                return false;
        }
        return viewer->shownNames()->settled();
    };
    // A frame asks for the labels' textures, drawn meanwhile; the next swaps
    // them in.
    ASSERT_TRUE(pumpUntil([&] {
        viewer->world()->render();
        rasteriser.waitIdle();
        viewer->world()->render();
        return shown();
    })) << "every label shows";

    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4);
    glFinish();
    ASSERT_TRUE(gl_->copyPixels(rgba.data(), kWidth, kHeight));
    std::vector<avatars_test::LabelBox> blocks;
    std::vector<std::string> whose;
    for (const Person& person : people) {
        const auto object = seen(*viewer, person.userId)->object;
        blocks.push_back(avatars_test::boxOf(*object->nameLabel()).with(avatars_test::boxOf(*object->chatBubble())));
        whose.push_back(viewer->shownNames()->presentInWorld(seen(*viewer, person.userId)->sessionId).value_or("?"));
    }
    const auto text = [&](int x, int y) {
        const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
        return p[0] >= kTextLevel && p[1] >= kTextLevel && p[2] >= kTextLevel;
    };
    for (const std::string& fault : avatars_test::labelBlockFaults(blocks, whose, kWidth, kHeight, text))
        ADD_FAILURE() << fault;
}

} // namespace
