// Pixels of the engine's own drawing on the OpenGL 4 device (Mesa llvmpipe):
// the basic sky's gradient, a lit and textured terrain tile with its texture
// rotations and grid, and debug text. The device draws into a plain (not
// sRGB) framebuffer, so bytes compare without gamma.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/camera/Camera.h"
#include "engine/debugtext/DebugFont.h"
#include "engine/debugtext/DebugTextRenderer.h"
#include "engine/sky/BasicSky.h"
#include "engine/terrain/Terrain.h"
#include "render/device/InitResult.h"
#include "render/gl4/OpenGL4Device.h"
#include "tests/engine/terrain/TerrainEngineSupport.h"
#include "tests/support/MapConfig.h"
#include "tests/support/gpu/GlTestContext.h"

namespace {

using namespace zkdeviceinterface;
using terraintest::FunctionSource;
using terraintest::TextureFactory;
using zkengine::terrain::Terrain;
using zkengine::terrain::TerrainCell;

constexpr int kSize = 64;

// One context for the whole binary, made on first use.
zktest::GlTestContext& context()
{
    return zktest::sharedCoreContext(kSize, kSize);
}

using zktest::MapConfig;

class Handler final : public IRenderHandler {
public:
    std::function<void(Device*)> opaque, background, overlay;
    void updateScene(const zkmath::Frustum&) override {}
    void renderOpaqueDeferred(Device* d) override
    {
        if (opaque)
            opaque(d);
    }
    void renderOpaqueForward(Device*) override {}
    void renderBackground(Device* d) override
    {
        if (background)
            background(d);
    }
    void renderTransparencies(Device*) override {}
    void render2D(Device* d) override
    {
        if (overlay)
            overlay(d);
    }
};

struct DeviceDeleter {
    void operator()(zkgl4::OpenGL4Device* device) const { device->release(); }
};

class EnginePixels : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(context().ok()) << context().error();
        const char* resources = std::getenv("QUELORA_RESOURCES");
        config.values[zkgl4::kShaderPathKey] = std::string(resources ? resources : "resources") + "/shaders/gl4";
        config.values[zkgl4::kSrgbKey] = "0";
        config.values[zkgl4::kAnisotropyKey] = "1";
        device.reset(new zkgl4::OpenGL4Device());
        device->initialize(&config, &result);
        ASSERT_TRUE(result.errors().empty()) << result.errors().front();
        device->resize(kSize, kSize);
    }

    // A scene seen by a first-person camera at `eye` with view rotation
    // `rotation`, a 90-degree view, lit by a white world light.
    static SceneDescription scene(const zk::engine::Camera& camera, glm::vec3 lightDirection)
    {
        SceneDescription s;
        s.camera = camera.description();
        s.worldLightEnabled = true;
        s.ambient = glm::vec3(0.2f);
        s.diffuse = glm::vec3(0.6f);
        s.direction = lightDirection;
        return s;
    }

    static std::array<uint8_t, 4> pixel(int x, int y) // origin bottom left
    {
        glFinish();
        return context().readPixel(x, y);
    }

    static void expectPixel(int x, int y, int r, int g, int b, int tolerance = 2)
    {
        const auto p = pixel(x, y);
        EXPECT_NEAR(p[0], r, tolerance) << "at " << x << "," << y;
        EXPECT_NEAR(p[1], g, tolerance) << "at " << x << "," << y;
        EXPECT_NEAR(p[2], b, tolerance) << "at " << x << "," << y;
    }

    MapConfig config;
    InitResult result;
    std::unique_ptr<zkgl4::OpenGL4Device, DeviceDeleter> device;
    zk::engine::PerspectiveProjection projection;
};

using SkyPtr = DeviceUniquePtr<zk::engine::BasicSky>;

SkySettings skyColours(glm::vec3 c0, glm::vec3 c1, glm::vec3 c2, glm::vec3 c3)
{
    SkySettings settings;
    const glm::vec3 colours[4] = {c0, c1, c2, c3};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c)
            settings.skyColor[i][c] = colours[i][c];
    return settings;
}

TEST_F(EnginePixels, SkyGradientFromZenithToHorizon)
{
    SkyPtr sky(new zk::engine::BasicSky);
    ASSERT_TRUE(sky->init(device.get()));
    sky->setSettings(skyColours({0, 0, 1}, {0, 0, 1}, {1, 1, 1}, {1, 0, 0}));
    Handler handler;
    handler.background = [&](Device* d) {
        d->setWorldMatrix(glm::dmat4(1.0));
        sky->render();
    };

    // Looking along the horizon: red below it, and above it a gradient that
    // turns from the horizon colour through white towards blue.
    zk::engine::FirstPersonCamera level(&projection);
    level.setTarget({100, 5, -40}, glm::quat(1, 0, 0, 0)); // the sky ignores where the camera is
    device->renderFrame(scene(level, {0, -1, 0}), &handler);
    expectPixel(32, 5, 255, 0, 0);
    expectPixel(10, 20, 255, 0, 0);
    int previousBlue = -1;
    int previousRed = 256;
    for (int row = 33; row < kSize; row += 3) {
        const auto p = pixel(32, row);
        EXPECT_GE(p[2], previousBlue) << "row " << row;
        EXPECT_EQ(p[3], 255);
        previousBlue = p[2];
        if (row > 45) {
            EXPECT_LE(p[0], previousRed) << "row " << row;
            previousRed = p[0];
        }
    }

    // Straight up: the zenith's blue.
    zk::engine::FirstPersonCamera up(&projection);
    up.setTarget({0, 0, 0}, glm::angleAxis(glm::radians(-90.0f), glm::vec3(1, 0, 0)));
    device->renderFrame(scene(up, {0, -1, 0}), &handler);
    expectPixel(32, 32, 0, 0, 255, 6);
    // All white: every pixel white.
    sky->setSettings(skyColours({1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}));
    device->renderFrame(scene(level, {0, -1, 0}), &handler);
    for (int y : {0, 20, 40, 63})
        for (int x : {0, 31, 63})
            expectPixel(x, y, 255, 255, 255, 0);
}

// The terrain bed: one 32 x 32 tile under a camera looking straight down.
struct TerrainBed {
    FunctionSource source;
    TextureFactory textures;
    std::unique_ptr<Terrain> terrain;

    void make(Device* device, float offset = 0.0f)
    {
        terrain = std::make_unique<Terrain>(device, &source, &textures, nullptr);
        terrain->setHeightOffset(offset);
        terrain->setActiveRegion(0, 0, 31, 31);
    }
};

// A camera at (16, height, 16) looking straight down: world (x, z) shows at
// column 32 + 32 (x - 16) / height and row (from the bottom) 32 - 32 (z - 16) / height.
std::unique_ptr<zk::engine::FirstPersonCamera> downward(zk::engine::PerspectiveProjection& projection, double height)
{
    auto camera = std::make_unique<zk::engine::FirstPersonCamera>(&projection);
    camera->setTarget({16, height, 16}, glm::angleAxis(glm::radians(90.0f), glm::vec3(1, 0, 0)));
    return camera;
}

TEST_F(EnginePixels, LitTerrainTileSlopes)
{
    TerrainBed bed;
    // A ridge along x = 16: the west slope (rising with x) faces -x, the
    // east slope +x. Seen from 30 above, the ridge fills columns 14 to 50.
    bed.source.height = [](int x, int) { return 16.0f - std::abs(x - 16); };
    bed.make(device.get());
    Handler handler;
    handler.opaque = [&](Device*) { bed.terrain->render(); };
    auto camera = downward(projection, 30.0);
    // Light travelling towards -x and down: the east slope faces it fully,
    // the west slope not at all. Ground colour = ambient 0.2 x 0.5 +
    // diffuse 0.6 x (n . l), the texture white.
    const glm::vec3 light = glm::normalize(glm::vec3(-1, -1, 0));
    device->renderFrame(scene(*camera, light), &handler);
    expectPixel(20, 32, 26, 26, 26, 3);    // 0.1 of 255
    expectPixel(44, 32, 179, 179, 179, 3); // 0.7 of 255
    expectPixel(5, 32, 0, 0, 0, 0);        // beyond the tile: nothing

    // Light from straight above: both slopes at 45 degrees, equally lit.
    device->renderFrame(scene(*camera, {0, -1, 0}), &handler);
    const int slope = static_cast<int>(255 * (0.1 + 0.6 * std::sqrt(0.5)));
    expectPixel(20, 32, slope, slope, slope, 3);
    expectPixel(44, 32, slope, slope, slope, 3);
}

TEST_F(EnginePixels, TerrainTexturesTurnWithTheCellRotation)
{
    // 8 x 8 texels in four flat quarters, v down the texture: red, green on
    // the first row of quarters, blue, white on the second.
    std::vector<uint8_t> texels;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const uint8_t quarters[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
            const uint8_t* c = quarters[(y / 4) * 2 + x / 4];
            texels.insert(texels.end(), c, c + 4);
        }
    }
    TerrainBed bed;
    bed.textures.make = [&](int) {
        Device::TextureLevel level{8, 8, texels.data()};
        return device->createTexture(Device::TF_RGBA8, 1, &level, "quarters");
    };
    // Cell (14, 14) unturned, (15, 14) a quarter turn, (14, 15) a half turn,
    // (15, 15) three quarters; texture 3 everywhere.
    bed.source.flags = [](int x, int z) {
        const int rotation = (x == 15 ? 1 : 0) + (z == 15 ? 2 : 0);
        return std::uint16_t(3 | rotation << TerrainCell::kRotationShift);
    };
    bed.make(device.get());
    Handler handler;
    handler.opaque = [&](Device*) { bed.terrain->render(); };
    const double height = 2.0;
    auto camera = downward(projection, height);
    device->renderFrame(scene(*camera, {0, -1, 0}), &handler);

    // The lit factor of flat ground under light from above is 0.7.
    const auto at = [&](double x, double z, int r, int g, int b) {
        const int column = static_cast<int>(32 + 32 * (x - 16) / height);
        const int row = static_cast<int>(32 - 32 * (z - 16) / height);
        SCOPED_TRACE(testing::Message() << "world " << x << "," << z);
        expectPixel(column, row, r, g, b, 4);
    };
    const int lit = 178;
    // Each cell's quarter at (0.25, 0.25) of the cell: texture (u, v) turned
    // by the rotation r: r = 1 takes (u, v) to (-v, u).
    at(14.25, 14.25, lit, 0, 0);     // (0.25, 0.25): red
    at(15.25, 14.25, 0, lit, 0);     // (-0.25, 0.25) = (0.75, 0.25): green
    at(14.25, 15.25, lit, lit, lit); // (-0.25, -0.25) = (0.75, 0.75): white
    at(15.25, 15.25, 0, 0, lit);     // (0.25, -0.25) = (0.25, 0.75): blue
    at(14.75, 14.25, 0, lit, 0);     // unturned (0.75, 0.25): green
}

TEST_F(EnginePixels, TerrainGridLinesAreGreen)
{
    TerrainBed bed;
    bed.source.height = [](int, int) { return 0.0f; };
    bed.make(device.get(), -0.02f);
    bed.terrain->setGridEnabled(true);
    Handler handler;
    handler.opaque = [&](Device*) { bed.terrain->render(); };
    const double height = 2.0;
    auto camera = downward(projection, height);
    device->renderFrame(scene(*camera, {0, -1, 0}), &handler);
    // The line along x = 16 is the middle column; ground elsewhere.
    int green = 0;
    for (int row = 4; row < 60; row += 8) {
        const auto p = pixel(32, row);
        const auto q = pixel(31, row);
        green += (p[1] > 200 && p[0] < 60) || (q[1] > 200 && q[0] < 60);
    }
    EXPECT_GE(green, 6);
    expectPixel(40, 40, 178, 178, 178, 3);
}

TEST_F(EnginePixels, DebugTextDrawsTheFontGlyphs)
{
    zkengine::DebugTextRenderer text(device.get());
    Handler handler;
    handler.overlay = [&](Device* d) {
        d->set2DProjection();
        d->setDepthMode(false, false);
        text.render(d, "Ag\n%");
    };
    zk::engine::FirstPersonCamera camera(&projection);
    device->renderFrame(scene(camera, {0, -1, 0}), &handler);
    // Each glyph's 8 x 8 block: white where the font has a bit, black where
    // not. (The fixture turns anisotropic filtering off: llvmpipe's
    // anisotropic sampling blurs even one-to-one textures.)
    const struct {
        unsigned char code;
        int left, top;
    } glyphs[] = {{'A', 0, 0}, {'g', 8, 0}, {'%', 0, 10}};
    for (const auto& glyph : glyphs) {
        int mismatches = 0;
        for (int y = 0; y < 8; ++y) {
            const unsigned char bits = zkengine::kDebugFont[((glyph.code / 16) * 8 + y) * 16 + glyph.code % 16];
            for (int x = 0; x < 8; ++x) {
                const bool set = bits & (0x80 >> x);
                const auto p = pixel(glyph.left + x, kSize - 1 - (glyph.top + y));
                mismatches += set ? p[0] < 250 : p[0] > 5;
            }
        }
        EXPECT_EQ(mismatches, 0) << "glyph " << glyph.code;
    }
    // Beside the text the frame is untouched (cleared to black).
    expectPixel(40, 40, 0, 0, 0, 0);
}

} // namespace
