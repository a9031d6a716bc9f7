// Avatars through the real object path from the loopback HTTP server: the
// models, the SEQs of RWX avatars and the animations of MD5 avatars arrive
// on loader threads and play; meanwhile the avatar list is replaced from
// another thread, the main thread adds, moves, retypes, chats and removes
// avatars, and the frame thread draws, labels and picks them. At the end
// every device object has been freed on the frame thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "engine/md5/MD5Mesh.h"
#include "engine/mesh/PlaceHolderMesh.h"
#include "engine/rwxanim/RwxAnimatedMesh.h"
#include "foundation/ConfigFile.h"
#include "objectpath/ObjectPath.h"
#include "objects/avatars/AvatarList.h"
#include "objects/avatars/AvatarManager.h"
#include "objects/avatars/MD5AvatarObject.h"
#include "objects/avatars/RwxAvatarObject.h"
#include "objects/labels/LabelPlates.h"
#include "tests/engine/md5/ModelTestSupport.h"
#include "tests/objects/avatars/AvatarTestSupport.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using namespace std::chrono_literals;
using objects_test::writeZip;

// Walker is type 0 and Bob type 1, by order. The animation values are file names without endings,
// and each must match an archive written in SetUpTestSuite, except `missing`, which has none so
// that a failed download is covered.
const char* const kList = R"(avatars:
  - name: Walker
    model: walker.rwx
    implicitAnimations: {wait: stand, walk: stroll, run: dash, run2: missing}
  - name: Bob
    model: bob.md5mesh
    animations: {idle: bobidle, walk: bobwalk}
    material: {ambient: 0.8, texture: skin}
)";
// With just one definition, type 1 is known under kList but unknown here, so swapping the lists
// changes what the same number gives.
const char* const kOtherList = "avatars:\n  - {name: Cube, model: walker.rwx}\n";

class AvatarLoadingTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // curl takes proxies from these variables, and a proxy set on the machine could catch the
        // requests meant for the loopback server.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        files = avatars_test::makeFolder("files");
        const std::string world = files + "/world";
        // The empty first name creates the world folder itself. It has to come first, as mkdir
        // does not create parents.
        for (const std::string folder : {"", "/models", "/seqs", "/animations", "/avatars"})
            ::mkdir((world + folder).c_str(), 0755);
        ASSERT_TRUE(writeZip(world + "/models/walker.zip", {{"walker.rwx", objects_test::kQuadRwx}}));
        // The default avatar's model is ../avatars/cy.rwx, which leads out of the models folder,
        // so its archive lies in avatars.
        ASSERT_TRUE(writeZip(world + "/avatars/cy.zip", {{"cy.rwx", objects_test::kQuadRwx}}));
        ASSERT_TRUE(writeZip(world + "/models/bob.zip", {{"bob.md5mesh", modeltest::kOneJointModel}}));
        ASSERT_TRUE(writeZip(world + "/seqs/stand.zip", {{"stand.seq", avatars_test::seqText(10.0f)}}));
        ASSERT_TRUE(writeZip(world + "/seqs/stroll.zip", {{"stroll.seq", avatars_test::seqText(40.0f)}}));
        ASSERT_TRUE(writeZip(world + "/seqs/dash.zip", {{"dash.seq", avatars_test::seqText(70.0f)}}));
        ASSERT_TRUE(writeZip(world + "/animations/bobidle.zip", {{"bobidle.md5anim", avatars_test::kTurnAnim}}));
        ASSERT_TRUE(writeZip(world + "/animations/bobwalk.zip", {{"bobwalk.md5anim", avatars_test::kTurnAnim}}));
        quelora::test::HttpTestServer::Options options;
        // The server offers this folder under /files/, so files + "/world" is reached as
        // /files/world/, the object path set in SetUp.
        options.filesFolder = files;
        server = std::make_unique<quelora::test::HttpTestServer>(options);
    }
    static void TearDownTestSuite() { server.reset(); }

    AvatarLoadingTest() : world(&device) {}

    void SetUp() override
    {
        ASSERT_TRUE(server->running());
        // Keeps downloads out of the user's own cache. It is set before the object path starts, as
        // are the preferences below, so the loader threads begin with these settings.
        setenv("XDG_CACHE_HOME", avatars_test::makeFolder("cache").c_str(), 1);
        ConfigFile* preferences = ConfigFile::standardConfig();
        preferences->setString("downloader", "curl");
        preferences->setInteger("loaders", 3);
        preferences->setBool("custom_cache_location_enabled", false);
        objectPath.setObjectPath(server->url("/files/world/"));
        objectPath.start();
        world.setObjectPath(&objectPath);
        device.resize(320, 240);
    }
    void TearDown() override
    {
        // The order matters: loading stops first so that no outcome reaches a manager being
        // destroyed. Destroying the manager can leave device objects to be freed by render tasks,
        // so those run after it. A test that has already reset the manager passes through here
        // again, where the reset does nothing.
        objectPath.stop();
        manager.reset();
        world.runRenderTasks();
        CSimplePlaceHolderMesh::releaseInstance();
    }

    // Frames (frame thread = this one) until the condition holds.
    bool drawUntil(const std::function<bool()>& condition)
    {
        // Real time limits the wait, because downloads run on real threads; the animation clock in
        // frame() advances separately.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            // A frame comes before each check, since finished downloads may need the frame
            // thread's render tasks before the condition can hold.
            frame();
            if (condition())
                return true;
            std::this_thread::sleep_for(2ms);
        }
        // A last look, for a condition that came true during the final sleep.
        return condition();
    }
    void frame()
    {
        // A fixed step for each frame keeps animation time independent of the machine's speed: ten
        // frames advance the clock by 160.0.
        clock.step(16.0);
        manager->renderAll(zkmath::Frustum());
        manager->renderNames(zkmath::Frustum());
        // The bodies are thrown away; collecting them is what exercises picking while other
        // threads change the avatars.
        std::vector<btCollisionObject*> bodies;
        manager->getCollisionObjects(&bodies);
        // Runs last so that tasks queued by the calls above are done within the same frame.
        world.runRenderTasks();
    }

    static inline std::string files;
    static inline std::unique_ptr<quelora::test::HttpTestServer> server;
    modeltest::StepClock clock;
    zktest::RecordingDevice device;
    objects_test::FakeWorld world;
    ObjectPath objectPath;
    // Declared last on purpose: members are built in order, and world.services() needs the world,
    // which in turn needs the device. Destruction runs the other way, so the manager goes first.
    std::unique_ptr<zk::AvatarManager> manager = std::make_unique<zk::AvatarManager>(world.services());
};

TEST_F(AvatarLoadingTest, ModelsAndAnimationsArriveAndPlay)
{
    // The list has to be loaded before the avatars are added, so that types 0 and 1 find their
    // definitions and get the right object class.
    manager->loadAvatarList(zk::AvatarListReader::parse(kList).document);
    manager->avatarAdd(1, "Walker", 0, glm::vec3(0.0f), glm::vec3(0.0f), 11, "", "");
    manager->avatarAdd(2, "Bob", 1, glm::vec3(2.0f, 0.0f, 0.0f), glm::vec3(0.0f), 12, "", "");
    manager->avatarAdd(3, "Nobody", 7, glm::vec3(4.0f, 0.0f, 0.0f), glm::vec3(0.0f), 13, "", "");
    // The cast gives null when the type got another kind of object, which the assertions below
    // catch before the pointers are used.
    const auto walker = std::dynamic_pointer_cast<zkobjects::RwxAvatarObject>(manager->getAvatar(1)->object);
    const auto bob = std::dynamic_pointer_cast<zkobjects::MD5AvatarObject>(manager->getAvatar(2)->object);
    ASSERT_NE(walker, nullptr);
    ASSERT_NE(bob, nullptr);
    // Waits for the request for missing.zip as well as for the clips, so the empty slot checked
    // later was really asked for and not just still pending.
    ASSERT_TRUE(drawUntil([&] {
        return walker->hasAnimation(zk::avatars::kRestSlot) && walker->hasAnimation(zk::avatars::kWalkSlot) &&
               walker->hasAnimation(zk::avatars::kRunSlot) && bob->hasAnimation(zk::avatars::kRestSlot) &&
               bob->hasAnimation(zk::avatars::kWalkSlot) &&
               // Asked for at least once; a model arriving late may ask again.
               server->requestCount("/files/world/seqs/missing.zip") >= 1;
    })) << "models and animations arrive";
    {
        // Loader threads may replace the mesh, so it is fetched and examined under the object's
        // mutex; the braces release the lock before the next avatar is checked.
        ZKMutex::Lock lock(walker->mutex());
        EXPECT_NE(dynamic_cast<RwxAnimatedMesh*>(walker->meshLocked()), nullptr);
    }
    {
        ZKMutex::Lock lock(bob->mutex());
        const auto* mesh = dynamic_cast<zk::engine::MD5Mesh*>(bob->meshLocked());
        ASSERT_NE(mesh, nullptr);
        // Compares pointers: mesh and avatar must share one animator, or clips loaded for the
        // avatar would not move the mesh.
        EXPECT_EQ(mesh->animator(), bob->animator());
        EXPECT_EQ(mesh->material().ambient(), 0.8f);
    }
    EXPECT_FALSE(walker->hasAnimation(zk::avatars::kFastRunSlot)) << "a missing SEQ leaves its slot empty";
    // Bob names clips for idle and walk only. Asking for a slot with an empty name would show up
    // as a request for ".zip".
    EXPECT_EQ(server->requestCount("/files/world/animations/.zip"), 0) << "no requests for unnamed animations";
    EXPECT_EQ(manager->getAvatar(3)->object->model(), "walker.rwx") << "an unknown type takes the first";
    // The count must be exactly one: none means the material's texture was ignored, more means it
    // was requested repeatedly.
    const std::vector<std::string> textures = world.textureRequests();
    EXPECT_EQ(std::count(textures.begin(), textures.end(), "skin path srgb"), 1) << "the MD5 avatar's texture";
}

TEST_F(AvatarLoadingTest, ThreadsTogetherThenEverythingIsFreed)
{
    // Parsed before the threads start. The null node stands for a failed list, so every third load
    // empties the definitions while avatars are in use.
    const YAML::Node lists[] = {zk::AvatarListReader::parse(kList).document,
                                zk::AvatarListReader::parse(kOtherList).document, YAML::Node()};
    // Written by this thread and read by the two others without a lock, hence atomic.
    std::atomic<bool> stop{false};
    // The world's loader thread: the list is fetched again and again.
    std::thread loader([&] {
        for (int i = 0; !stop; ++i) {
            // Lists repeat every three rounds and the type below every two, so six rounds combine
            // each list with both types.
            manager->loadAvatarList(lists[i % 3]);
            (void)manager->createAvatarObject(0, "me", static_cast<unsigned>(i % 2));
            std::this_thread::sleep_for(3ms);
        }
    });
    // The main thread's network events.
    std::thread network([&] {
        for (int i = 0; !stop; ++i) {
            // Five sessions against six actions: as 5 and 6 share no factor, each action reaches
            // each session within 30 rounds. Adding, for example, happens at i = 0, 6, 12, 18 and
            // 24, for sessions 1 to 5.
            const int session = 1 + i % 5;
            const glm::vec3 at(float(i % 7), 0.0f, float(i % 3));
            switch (i % 6) {
            case 0:
                manager->avatarAdd(session, "s" + std::to_string(session), i % 3, at, glm::vec3(0.0f), 1, "", "");
                break;
            case 1:
                // i is odd in this case, so the type is 1, while case 4 sets it to 0. Avatars are
                // therefore retyped back and forth, and the turn changes too: 37 at i = 1, 259 at
                // i = 7.
                manager->avatarChange(session, i % 2, at, glm::vec3(0.0f, float(i * 37 % 360), 0.0f));
                break;
            case 2:
                // The flag alternates between chats: false at i = 2, true at 8, false at 14.
                manager->avatarChat(session, "line " + std::to_string(i), i % 4 == 0);
                break;
            case 3:
                (void)manager->getUserId(session);
                (void)manager->getAvatar(session);
                break;
            case 4:
                manager->avatarChange(session, 0, at, glm::vec3(0.0f));
                break;
            default:
                // Deletes on every second visit, at i = 5, 17, 29 but not 11 or 23. Adding is
                // twice as frequent, so the frame thread keeps having avatars to draw.
                if (i % 12 == 5)
                    manager->avatarDelete(session);
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end)
        frame();
    // Both threads see the flag after finishing their current round. They must be joined before
    // clear(), or one could add an avatar or load a list afterwards.
    stop = true;
    loader.join();
    network.join();

    manager->clear();
    objectPath.stop(); // outcomes still queued are dropped
    world.runRenderTasks();
    CSimplePlaceHolderMesh::releaseInstance();
    // The label plates belong to the world's services and not to an avatar, so exactly their
    // number may remain at this point.
    EXPECT_EQ(device.live(), zkobjects::LabelPlates::kDeviceObjects)
        << "every texture and buffer freed on the frame thread but the world's label plates";
    // The manager was built from the world's services, so it goes before they are destroyed. The
    // render tasks run once more afterwards, because the plates' device objects are freed there.
    manager.reset();
    world.destroyServices();
    world.runRenderTasks();
    EXPECT_EQ(device.live(), 0) << "the plates go with the world";
}

} // namespace
