// End to end on the demo village: the real Universe and World log in to our
// test server over TLS, enter the village, stream its cells, download and
// build its models and textures from the loopback object path, and draw
// frames on the OpenGL 4 device (Mesa's llvmpipe). The frame read back
// shows the village. The time from entry to every object built is printed,
// once with an empty cache and once with the cache the first entry filled.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <glib.h>

#include <glm/gtc/quaternion.hpp>
#include <glm/trigonometric.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/mesh/PlaceHolderMesh.h"
#include "engine/rwxanim/RwxAnimatedMesh.h"
#include "objectpath/textures/ImageDecoderLinux.h"
#include "objects/StandardObject.h"
#include "objects/avatars/AvatarManager.h"
#include "objects/avatars/RwxAvatarObject.h"
#include "objects/physics/Physics.h"
#include "render/device/InitResult.h"
#include "render/gl4/CreateOpenGL4Device.h"
#include "render/gl4/OpenGL4Device.h"
#include "tests/netsdk/testserver_support.h"
#include "tests/support/MapConfig.h"
#include "tests/support/TextLibrarySanitizers.h"
#include "tests/support/gpu/GlTestContext.h"
#include "tests/world/LookAtCamera.h"
#include "tests/world/RgbaFrame.h"
#include "tests/world/VillageEntry.h"
#include "tests/world/WorldTestSupport.h"
#include "tools/testserver/DemoAvatars.h"
#include "tools/testserver/DemoWorld.h"
#include "world/Universe.h"

namespace {

using namespace std::chrono_literals;
namespace ts = quelora::testserver;

constexpr int kWidth = 200;
constexpr int kHeight = 150;
constexpr auto kLoadTimeout = 240s;
// A pixel shows something other than the sky when a channel differs from
// the sky's by more than this.
constexpr int kSkyTolerance = 24;

using zktest::MapConfig;

struct DeviceRelease {
    void operator()(zkdeviceinterface::Device* device) const { device->release(); }
};

using Frame = worldtest::RgbaFrame;

Frame readFrame()
{
    glFinish();
    std::vector<std::uint8_t> rows(static_cast<size_t>(kWidth) * kHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    Frame frame(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        std::copy_n(rows.data() + static_cast<size_t>(kHeight - 1 - y) * kWidth * 4, kWidth * 4,
                    frame.rgba.data() + static_cast<size_t>(y) * kWidth * 4);
    return frame;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DemoVillageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = worldtest::prepareEnvironment();
        installed_.gui.view = {kWidth, kHeight};
        village_ = std::make_unique<worldtest::VillageEntry>(home_ + "/demo-objects");
    }

    void TearDown() override
    {
        village_.reset();
        // The placeholder is process-wide; it must not outlive this device.
        CSimplePlaceHolderMesh::releaseInstance();
        device_.reset();
        gl_.reset();
    }

    // The OpenGL 4 device on Mesa's llvmpipe, drawing kWidth x kHeight
    // frames; null (with the failure added) when it cannot start.
    zkdeviceinterface::Device* startDevice()
    {
        gl_ = std::make_unique<zktest::GlTestContext>(zktest::GlTestContext::Profile::Core45, kWidth, kHeight);
        if (!gl_->ok() || !zktest::initGlew()) {
            ADD_FAILURE() << "no OpenGL 4.5 context: " << gl_->error();
            return nullptr;
        }
        zktest::warmUpDriver();
        MapConfig config;
        const char* resources = std::getenv("QUELORA_RESOURCES");
        config.values[zkgl4::kShaderPathKey] = std::string(resources ? resources : "resources") + "/shaders/gl4";
        config.values[zkgl4::kSrgbKey] = "0";
        device_.reset(zkgl4::createOpenGL4Device());
        zkdeviceinterface::InitResult result;
        device_->initialize(&config, &result);
        if (!result.errors().empty()) {
            ADD_FAILURE() << result.errors().front();
            return nullptr;
        }
        device_->resize(kWidth, kHeight);
        return device_.get();
    }

    // Logs in, enters the village and runs frames until every object of
    // the village is built; the time that took, or a negative one.
    double enterAndBuild(Universe& u, zkdeviceinterface::Device* device)
    {
        EXPECT_TRUE(village_->login(u));
        const worldtest::VillageEntry::Result result = village_->enter(u, device);
        if (result.seconds < 0)
            ADD_FAILURE() << "built " << result.built << " of " << ts::demo::demoObjectCount() << " objects; "
                          << (u.world() ? worldtest::VillageEntry::unbuiltObjects(*u.world()) : "no world");
        return result.seconds;
    }

    // Turns the loop until ready() holds, at most kLoadTimeout.
    bool turnUntil(Universe& u, const std::function<bool()>& ready)
    {
        const auto end = std::chrono::steady_clock::now() + kLoadTimeout;
        while (!ready()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            village_->turn(u);
        }
        return true;
    }

    std::string home_;
    worldtest::InstalledGui installed_;
    std::unique_ptr<zktest::GlTestContext> gl_;
    std::unique_ptr<zkdeviceinterface::Device, DeviceRelease> device_;
    std::unique_ptr<worldtest::VillageEntry> village_;
};

// Joint numbers of the figures' clumps, and how long the poses are watched:
// the frames drawn so far leave each animation at any moment of its loop,
// so the watch spans a whole loop of the longest (the idle, 3 s; the walk's
// stride lasts 1 s) in frames of 10 ms.
constexpr int kHeadJoint = 4;
constexpr int kRightHipJoint = 15;
constexpr double kStepMilliseconds = 10.0;
constexpr int kWatchedSteps = 310;
constexpr double kWalkingSpeed = 0.3;
// A head that looks about or a leg that swings turns by more than this; a
// joint at rest by less than the other.
constexpr float kSwingDegrees = 10.0f;
constexpr float kRestDegrees = 1.0f;

// How far a joint is turned from its rest, in degrees.
float turnDegrees(const RwxJointPose& pose)
{
    const float w = std::abs(glm::normalize(pose.rotation).w);
    return glm::degrees(2.0f * std::acos(std::min(w, 1.0f)));
}

// The largest turn of each joint, in degrees, while the own avatar moves at
// a speed for kWatchedSteps frames.
std::vector<float> largestTurns(zkobjects::RwxAvatarObject& avatar, double speed, const std::vector<int>& joints)
{
    ZKMutex::Lock lock(avatar.mutex());
    zkobjects::RwxAvatarObject::Animator& animator = *avatar.animator();
    // The speed filter's window follows how many frames the last frames
    // drew per speed sample, i.e. the machine's pace; here it is the
    // smallest, and it is filled at the speed before the watch, so that
    // every frame watched blends by that speed whatever the pace was.
    constexpr int kWindow = zk::avatars::SpeedFilter::kMinimumWindow;
    animator.filter().setWindowSize(kWindow);
    animator.setSpeed(glm::dvec3(speed, 0.0, 0.0));
    for (int i = 0; i < kWindow; ++i)
        animator.update(kStepMilliseconds);
    std::vector<float> largest(joints.size(), 0.0f);
    for (int i = 0; i < kWatchedSteps; ++i) {
        animator.update(kStepMilliseconds);
        for (size_t j = 0; j < joints.size(); ++j)
            largest[j] = std::max(largest[j], turnDegrees(animator.getPose()[joints[j] - 1]));
    }
    return largest;
}

TEST_F(DemoVillageTest, TheVillageIsStreamedBuiltAndDrawn)
{
    zkdeviceinterface::Device* const device = startDevice();
    ASSERT_NE(device, nullptr);

    double cold = -1.0;
    double warm = -1.0;
    Frame frame;
    {
        std::unique_ptr<Universe> u = village_->newSession(device);
        cold = enterAndBuild(*u, device);
        ASSERT_GT(cold, 0.0);
        EXPECT_EQ(u->world()->getName(), ts::demo::kWorldName);

        // The avatar list names the village's avatars; the own avatar is the
        // first, a jointed figure whose four animations all arrive: standing
        // it looks about with its legs still, walking it swings its legs.
        zk::AvatarManager* avatars = u->world()->remoteAvatarManager();
        ASSERT_NE(avatars, nullptr);
        EXPECT_TRUE(turnUntil(*u, [&] { return avatars->getAvatarList() == ts::demo::demoAvatarNames(); }));
        std::shared_ptr<zkobjects::RwxAvatarObject> own;
        EXPECT_TRUE(turnUntil(*u, [&] {
            const auto avatar = u->world()->getOwnAvatar();
            own = std::dynamic_pointer_cast<zkobjects::RwxAvatarObject>(avatar ? avatar->object() : nullptr);
            bool all = own && own->hasMesh();
            for (int slot = 0; all && slot < zk::avatars::kSlotCount; ++slot)
                all = own->hasAnimation(slot);
            return all;
        })) << "the own avatar's model and its animations";
        ASSERT_TRUE(own);
        const std::vector<float> standing = largestTurns(*own, 0.0, {kHeadJoint, kRightHipJoint});
        {
            // Posed joints move the clumps that carry their tags.
            ZKMutex::Lock lock(own->mutex());
            auto* mesh = dynamic_cast<RwxAnimatedMesh*>(own->meshLocked());
            ASSERT_NE(mesh, nullptr) << "the figure is drawn animated";
            mesh->update();
            const auto& matrices = mesh->clumpMatrices();
            EXPECT_TRUE(std::any_of(matrices.begin(), matrices.end(), [](const glm::mat4& m) {
                return m != glm::mat4(1.0f);
            })) << "the clumps follow the joints";
        }
        EXPECT_GT(standing[0], kSwingDegrees) << "the head turns while standing";
        EXPECT_LT(standing[1], kRestDegrees) << "the legs rest while standing";
        const std::vector<float> walking = largestTurns(*own, kWalkingSpeed, {kRightHipJoint});
        EXPECT_GT(walking[0], kSwingDegrees) << "the legs swing while walking";
        // The village's settings (its entry point among them) follow the
        // entry; stand at the entry point they name and look at the village.
        u->world()->teleportToEntryPoint();
        for (int i = 0; i < 5; ++i)
            village_->turn(*u);
        // Every model is built, but their textures and the ground's may still
        // be on their way: the frame is read once the world's frames show
        // everything asked for (nothing on its way in, every upload run).
        World& world = *u->world();
        EXPECT_TRUE(turnUntil(*u, [&] { return world.contentSettled(); }))
            << "the village's files all loaded: " << world.getObjectPath()->requestsInProgress() << " under way";
        frame = readFrame();
        const int requestsBefore = village_->objects().requests();
        u.reset();
        // The second visit finds the models and textures in the cache.
        std::unique_ptr<Universe> again = village_->newSession(device);
        warm = enterAndBuild(*again, device);
        EXPECT_GT(warm, 0.0);
        EXPECT_LE(village_->objects().requests() - requestsBefore, requestsBefore)
            << "the cache served the second visit";
    }
    EXPECT_EQ(village_->objects().notFound(), std::vector<std::string>{}) << "everything asked for is served";
    std::printf("demo village, %d objects: built %.2f s after entry with an empty cache, %.2f s with a warm one\n",
                ts::demo::demoObjectCount(), cold, warm);

    // The sky at the top edge, the village below it: ground, walls, roofs
    // and trees in the frame.
    const std::uint8_t* sky = frame.at(kWidth / 2, 0);
    int notSky = 0;
    int green = 0;
    int warmTones = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::uint8_t* p = frame.at(x, y);
            const int r = p[0], g = p[1], b = p[2];
            if (std::abs(r - sky[0]) > kSkyTolerance || std::abs(g - sky[1]) > kSkyTolerance ||
                std::abs(b - sky[2]) > kSkyTolerance)
                ++notSky;
            if (g > r + 15 && g > b + 15)
                ++green;
            if (r > b + 40)
                ++warmTones;
        }
    const int pixels = kWidth * kHeight;
    EXPECT_GT(notSky, pixels / 4) << "objects cover the lower part of the view";
    EXPECT_GT(green, pixels / 20) << "grass and trees";
    EXPECT_GT(warmTones, pixels / 200) << "walls, roofs and the sign";
    // The frame is kept for a look by eye.
    keepFrame(frame, home_ + "/demo_village.ppm");
}

// Nothing is drawn just above a tree's crown: over every column of the big
// oak on the square, seen against the sky, the rows just above the highest
// point where picking finds the oak (its surface, as a click meets it) show
// only the sky. (A crown cut out of a card with a mask that reached its
// image's bottom edge once drew a thin line along the card's top edge, as
// the sampler repeats.)
TEST_F(DemoVillageTest, NothingShowsAboveATreeCrown)
{
    // The band checked: this many pixel rows above the oak's top, leaving
    // out the row just above it (picking meets pixel corners, a pixel is
    // drawn by its centre).
    constexpr int kRowsAbove = 3;
    // How far left of the crown the sky it is compared with is read.
    constexpr int kSkyColumnsAside = 8;
    // Beside the well, a little below the oak's top, and a narrow view: the
    // crown spans about fifty columns, as trees do in the main window.
    const glm::dvec3 kEye{1.0, 0.3, 0.9};
    constexpr double kFovDegrees = 30.0;

    zkdeviceinterface::Device* const device = startDevice();
    ASSERT_NE(device, nullptr);
    std::unique_ptr<worldtest::LookAtCamera> camera; // outlives the world that borrows it
    std::unique_ptr<Universe> u = village_->newSession(device);
    ASSERT_GT(enterAndBuild(*u, device), 0.0);
    World& world = *u->world();
    std::vector<std::shared_ptr<zkobjects::BaseObject>> objects;
    world.getAllObjects(objects);
    const auto oak = std::find_if(objects.begin(), objects.end(), [](const auto& object) {
        return object->action().find("birds") != std::string::npos;
    });
    ASSERT_NE(oak, objects.end()) << "the oak with the birds";
    const glm::dmat4 toWorld = oak->get()->getWorldMatrix();
    const zkobjects::BaseObject::BoundingBox box = oak->get()->boundingBox();
    // Aimed a fifth of the oak's height below its top, at its crown.
    const glm::dvec3 crown = glm::dvec3(toWorld * glm::dvec4(0.0, box.maximum.y * 0.8, 0.0, 1.0));

    world.getCustomProjection()->setFov(glm::radians(kFovDegrees));
    camera = std::make_unique<worldtest::LookAtCamera>(world.getCustomProjection(), kEye, crown);
    world.setCustomCamera(camera.get(), false);
    // A frame from the new eye, then the files it asked for.
    village_->turn(*u);
    ASSERT_TRUE(turnUntil(*u, [&] { return world.contentSettled(); })) << "the view's files all loaded";
    const Frame frame = readFrame();
    const glm::dmat4 toWindow = world.getCustomProjection()->matrix() * camera->description().viewMatrix;

    // The columns the oak's box spans, and the rows from its top to the
    // point aimed at.
    int left = kWidth, right = -1, top = kHeight;
    for (const double x : {box.minimum.x, box.maximum.x})
        for (const double y : {box.minimum.y, box.maximum.y})
            for (const double z : {box.minimum.z, box.maximum.z}) {
                const glm::dvec4 clip = toWindow * (toWorld * glm::dvec4(x, y, z, 1.0));
                const int column = int(std::floor((clip.x / clip.w + 1.0) / 2.0 * kWidth));
                left = std::min(left, column);
                right = std::max(right, column);
                top = std::min(top, int(std::floor((1.0 - clip.y / clip.w) / 2.0 * kHeight)));
            }
    const int aimedRow = kHeight / 2;
    ASSERT_TRUE(left - kSkyColumnsAside >= 0 && right < kWidth && top >= kRowsAbove + 1 && top < aimedRow)
        << "the oak's crown in view: columns " << left << " to " << right << " from row " << top;
    // Per pixel corner column, the highest row whose corner picking finds
    // the oak at.
    std::map<int, int> oakTop;
    for (int x = left; x <= right + 1; ++x)
        for (int y = top; y <= aimedRow; ++y) {
            std::vector<Physics::PickingResult> hits;
            world.pick(x, y, hits);
            if (std::any_of(hits.begin(), hits.end(), [&](const auto& hit) { return hit.object == oak->get(); })) {
                oakTop[x] = y;
                break;
            }
        }
    ASSERT_GT(oakTop.size(), 10u) << "the crown spans some columns";

    // The sky darkens upwards: each row is compared with the same row a
    // little left of the crown, where nothing stands.
    const int skyColumn = left - kSkyColumnsAside;
    int shown = 0;
    std::string where;
    for (int x = left; x <= right; ++x) {
        // The highest the oak reaches across the pixel's width.
        int highest = kHeight;
        for (const int corner : {x, x + 1})
            if (const auto found = oakTop.find(corner); found != oakTop.end())
                highest = std::min(highest, found->second);
        if (highest == kHeight)
            continue;
        for (int y = highest - 1 - kRowsAbove; y <= highest - 2; ++y) {
            std::vector<Physics::PickingResult> hits;
            world.pick(x, y, hits);
            ASSERT_TRUE(hits.empty()) << "something in front of the sky over the oak at " << x << "," << y;
            world.pick(skyColumn, y, hits);
            ASSERT_TRUE(hits.empty()) << "something beside the oak at " << skyColumn << "," << y;
            const std::uint8_t* sky = frame.at(skyColumn, y);
            const std::uint8_t* p = frame.at(x, y);
            if (std::abs(p[0] - sky[0]) > kSkyTolerance || std::abs(p[1] - sky[1]) > kSkyTolerance ||
                std::abs(p[2] - sky[2]) > kSkyTolerance) {
                ++shown;
                where += " " + std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    EXPECT_EQ(shown, 0) << "pixels other than the sky just above the crown:" << where;
    if (HasFailure())
        keepFrame(frame, home_ + "/tree_crown.ppm");
}

// Nothing in the village is cut out of a texture: no texture is a mask and
// every image is opaque, so every surface is whole. (Its trees were once
// crossed cards with a masked crown: a card seen nearly edge-on samples the
// mask's coarsest mip levels, whose alpha lies between 0 and 1 all over the
// card, so the card passes the alpha test as a pale line, writes depth and
// hides the other card behind it.)
TEST(DemoVillageTextures, NothingIsCutOutOfATexture)
{
    namespace fs = std::filesystem;
    const std::string folder = worldtest::prepareEnvironment() + "/demo-textures";
    fs::remove_all(folder);
    ts::demo::writeObjectPath(folder);
    int images = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder + "/textures")) {
        const std::string name = entry.path().filename().string();
        // Masks are zipped bitmaps.
        EXPECT_NE(entry.path().extension(), ".zip") << name << " is a mask";
        if (entry.path().extension() == ".zip")
            continue;
        const std::string bytes = readAll(entry.path().string());
        zk::imagedecoder::DecodedImage image;
        std::string error;
        ASSERT_TRUE(zk::imagedecoder::decodeImage(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                                  "file://" + name, image, error))
            << name << ": " << error;
        ++images;
        if (image.format != zkdeviceinterface::Device::TF_RGBA8)
            continue; // no alpha
        int seeThrough = 0;
        for (std::size_t i = 3; i < image.pixels.size(); i += 4)
            seeThrough += image.pixels[i] != 255;
        EXPECT_EQ(seeThrough, 0) << name << " has pixels that are not opaque";
    }
    EXPECT_GT(images, 5) << "the village's textures";
    fs::remove_all(folder);
}

} // namespace

// Fontconfig and Pango (the welcome sign's text) keep their caches for the
// life of the process.
extern "C" const char* quelora_program_leak_suppressions()
{
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\n";
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Mesa's llvmpipe and the text libraries behind the sign (fontconfig, Pango,
// cairo, FreeType, HarfBuzz, GLib) are not built with ThreadSanitizer; their
// own threads synchronise in ways it cannot see. Reports stay about ours.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:swrast_dri.so\n"
           "mutex:swrast_dri.so\n"
           "deadlock:swrast_dri.so\n" QUELORA_TEXT_LIBRARY_RACES;
}
#endif
#endif
