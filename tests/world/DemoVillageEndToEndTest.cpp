// End to end on the demo village: the real Universe and World log in to our
// test server over TLS, enter the village, stream its cells, download and
// build its models and textures from the loopback object path, and draw
// frames on the OpenGL 4 device (Mesa's llvmpipe). The frame read back
// shows the village. The time from entry to every object built is printed,
// once with an empty cache and once with the cache the first entry filled.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/mesh/PlaceHolderMesh.h"
#include "objects/StandardObject.h"
#include "render/device/InitResult.h"
#include "render/gl4/CreateOpenGL4Device.h"
#include "render/gl4/OpenGL4Device.h"
#include "tests/netsdk/testserver_support.h"
#include "tests/support/MapConfig.h"
#include "tests/support/gpu/GlTestContext.h"
#include "tests/world/WorldTestSupport.h"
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

struct Frame {
    std::vector<std::uint8_t> rgba; // top row first
    const std::uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * kWidth + x) * 4]; }
};

Frame readFrame()
{
    glFinish();
    std::vector<std::uint8_t> rows(static_cast<size_t>(kWidth) * kHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    Frame frame;
    frame.rgba.resize(rows.size());
    for (int y = 0; y < kHeight; ++y)
        std::copy_n(rows.data() + static_cast<size_t>(kHeight - 1 - y) * kWidth * 4, kWidth * 4,
                    frame.rgba.data() + static_cast<size_t>(y) * kWidth * 4);
    return frame;
}

class DemoVillageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = worldtest::prepareEnvironment();
        installed_.gui.view = {kWidth, kHeight};
        context_ = g_main_context_new();
        objects_ = std::make_unique<ts::demo::StaticHttpServer>(home_ + "/demo-objects");
        ts::demo::writeObjectPath(home_ + "/demo-objects");
        ts::ServerOptions options = ts::test::defaultOptions();
        options.fixture = ts::parseFixture(ts::demo::demoFixture(objects_->url()));
        options.idleTimeout = 300s;
        options.maxLifetime = 600s;
        server_ = ts::test::startServer(std::move(options));
    }

    void TearDown() override
    {
        server_.reset();
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
    }

    std::unique_ptr<Universe> newSession(zkdeviceinterface::Device* device)
    {
        Universe::Options options;
        options.mainContext = context_;
        options.universeCaPem = ts::test::testPki().caPem;
        options.worldCaPem = ts::test::testPki().caPem;
        options.worldFactory = [device](zkgui::IGui* gui, zkdeviceinterface::Device*) {
            return std::make_unique<World>(gui, device);
        };
        return std::make_unique<Universe>(options);
    }

    // One turn of the client's loop: the network, the update timer's
    // cell queries, a frame.
    void turn(Universe& u)
    {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        u.update();
        if (World* w = u.world()) {
            w->checkQueries(u.sdkInstance());
            w->render();
        }
    }

    int await(Universe&, const std::function<void(Universe::Completion)>& operation)
    {
        int result = -1000;
        operation([&result](int r) { result = r; });
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (result == -1000 && std::chrono::steady_clock::now() < end) {
            if (!g_main_context_iteration(context_, FALSE))
                std::this_thread::sleep_for(1ms);
        }
        return result;
    }

    static size_t builtObjects(World& w)
    {
        std::vector<std::shared_ptr<zkobjects::BaseObject>> all;
        w.getAllObjects(all);
        size_t built = 0;
        for (const auto& object : all)
            if (const auto standard = std::dynamic_pointer_cast<zkobjects::StandardObject>(object))
                built += standard->hasMesh() ? 1 : 0;
        return built;
    }

    // Logs in, enters the village and runs frames until every object of
    // the village is built; the time that took, or a negative one.
    double enterAndBuild(Universe& u, zkdeviceinterface::Device* device)
    {
        EXPECT_EQ(await(u, [&](auto done) { u.connect("127.0.0.1", server_->universePort(), done); }), 0);
        EXPECT_EQ(await(u, [&](auto done) { u.login(ts::demo::kUserName, ts::demo::kUserPassword, done); }), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(await(u, [&](auto done) { u.enterWorldAtEntryPoint(ts::demo::kWorldName, device, done); }), 0);
        const size_t all = static_cast<size_t>(ts::demo::demoObjectCount());
        while (std::chrono::steady_clock::now() - start < kLoadTimeout) {
            turn(u);
            if (u.world() && builtObjects(*u.world()) >= all) {
                // The uploads of the last loads run in the next frames.
                for (int i = 0; i < 3; ++i)
                    turn(u);
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "built " << (u.world() ? builtObjects(*u.world()) : 0) << " of " << all << " objects";
        return -1.0;
    }

    std::string home_;
    worldtest::InstalledGui installed_;
    GMainContext* context_ = nullptr;
    std::unique_ptr<ts::demo::StaticHttpServer> objects_;
    std::unique_ptr<ts::TestServer> server_;
};

TEST_F(DemoVillageTest, TheVillageIsStreamedBuiltAndDrawn)
{
    zktest::GlTestContext gl(zktest::GlTestContext::Profile::Core45, kWidth, kHeight);
    ASSERT_TRUE(gl.ok()) << gl.error();
    ASSERT_TRUE(zktest::initGlew());
    zktest::warmUpDriver();

    MapConfig config;
    const char* resources = std::getenv("QUELORA_RESOURCES");
    config.values[zkgl4::kShaderPathKey] = std::string(resources ? resources : "resources") + "/shaders/gl4";
    config.values[zkgl4::kSrgbKey] = "0";
    std::unique_ptr<zkdeviceinterface::Device, DeviceRelease> device(zkgl4::createOpenGL4Device());
    zkdeviceinterface::InitResult result;
    device->initialize(&config, &result);
    ASSERT_TRUE(result.errors().empty()) << result.errors().front();
    device->resize(kWidth, kHeight);

    double cold = -1.0;
    double warm = -1.0;
    Frame frame;
    {
        std::unique_ptr<Universe> u = newSession(device.get());
        cold = enterAndBuild(*u, device.get());
        ASSERT_GT(cold, 0.0);
        EXPECT_EQ(u->world()->getName(), ts::demo::kWorldName);
        // The village's settings (its entry point among them) follow the
        // entry; stand at the entry point they name and look at the village.
        u->world()->teleportToEntryPoint();
        for (int i = 0; i < 5; ++i)
            turn(*u);
        frame = readFrame();
        const int requestsBefore = objects_->requests();
        u.reset();
        // The second visit finds the models and textures in the cache.
        std::unique_ptr<Universe> again = newSession(device.get());
        warm = enterAndBuild(*again, device.get());
        EXPECT_GT(warm, 0.0);
        EXPECT_LE(objects_->requests() - requestsBefore, requestsBefore) << "the cache served the second visit";
    }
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
    const std::string out = home_ + "/demo_village.ppm";
    if (FILE* f = std::fopen(out.c_str(), "wb")) {
        std::fprintf(f, "P6 %d %d 255\n", kWidth, kHeight);
        for (size_t i = 0; i < frame.rgba.size(); i += 4)
            std::fwrite(&frame.rgba[i], 1, 3, f);
        std::fclose(f);
        std::printf("frame in %s\n", out.c_str());
    }
    CSimplePlaceHolderMesh::releaseInstance();
}

} // namespace

// Fontconfig and Pango (the welcome sign's text) keep their caches for the
// life of the process.
extern "C" const char* __lsan_default_suppressions()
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
           "deadlock:swrast_dri.so\n"
           "race:libfontconfig.so\n"
           "race:libglib-2.0.so\n"
           "race:libpango-1.0.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libpangocairo-1.0.so\n"
           "race:libharfbuzz.so\n"
           "race:libfreetype.so\n"
           "race:libpixman-1.so\n"
           "race:libcairo.so\n";
}
#endif
#endif
