// One whole frame of a world on the OpenGL 4 device over Mesa's llvmpipe:
// objects announced by the server and loaded through the object path from a
// loopback HTTP server (coloured boxes, a textured panel, a half-transparent
// pane), a sky dome with a cloud layer, terrain with hills and two textures,
// the default world light; read back and compared with the reference image
// tests/world/data/world_frame.png.
//
// The reference is made deliberately: run this test with
// QUELORA_UPDATE_REFERENCE_IMAGES=1 and look at the new picture before
// committing it.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/mesh/PlaceHolderMesh.h"
#include "engine/terrain/Terrain.h"
#include "foundation/ConfigFile.h"
#include "objectpath/textures/FileTextureManager.h"
#include "objects/StandardObject.h"
#include "render/device/InitResult.h"
#include "render/gl4/CreateOpenGL4Device.h"
#include "render/gl4/OpenGL4Device.h"
#include "tests/engine/terrain/TerrainEngineSupport.h"
#include "tests/objects/ObjectTestSupport.h"
#include "tests/support/MapConfig.h"
#include "tests/support/gpu/GlTestContext.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/world/PngImage.h"
#include "tests/world/WorldTestSupport.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
// A pixel differs when a channel is off by more than this; the frame
// matches when at most kMaxDifferingShare of its pixels differ and the mean
// channel difference stays below kMaxMeanDifference.
constexpr int kChannelTolerance = 16;
// Of 160 x 120 = 19200 pixels, 96 may differ.
constexpr double kMaxDifferingShare = 0.005;
constexpr double kMaxMeanDifference = 1.5;

// The path lies in the source tree, so an update run overwrites the picture there directly.
std::string referencePath()
{
    return std::string(QUELORA_SOURCE_DIR) + "/tests/world/data/world_frame.png";
}

// One context for the whole binary, made and warmed up on first use.
zktest::GlTestContext& glContext()
{
    return zktest::sharedCoreContext(kWidth, kHeight);
}

using zktest::MapConfig;

// The world's terrain on the engine's terrain: rolling hills, two
// textures in a checker of 4 x 4 cells.
class EngineTerrain final : public zk::IWorldTerrain {
public:
    EngineTerrain(zkdeviceinterface::Device* device, const zk::TerrainParameters& parameters)
    {
        // The heights stay between -0.9 and 0.3, the sum of both waves lowered by 0.3.
        source_.height = [](int x, int z) { return 0.35f * std::sin(x * 0.35f) + 0.25f * std::cos(z * 0.45f) - 0.3f; };
        // The shift divides by 4 and rounds down, for negative cells too, so the checker runs on
        // evenly across zero. Cell (3, 0) gives 0, (4, 0) gives 1 and (4, 4) gives 0 again.
        source_.flags = [](int x, int z) { return std::uint16_t(((x >> 2) + (z >> 2)) & 1); };
        textures_.make = [device](int number) {
            const unsigned char colours[2][4] = {{70, 140, 60, 255}, {170, 150, 100, 255}};
            std::vector<unsigned char> pixels(4 * 4 * 4);
            // The index modulo 4 is the colour channel, so each texture is one plain colour,
            // chosen by whether its number is even or odd.
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = colours[number & 1][i % 4];
            // The level points into the local pixel vector, which lives until createTexture has
            // returned.
            zkdeviceinterface::Device::TextureLevel level{4, 4, pixels.data()};
            return device->createTexture(zkdeviceinterface::Device::TF_RGBA8, 1, &level, "terrain");
        };
        terrain_ = std::make_unique<zkengine::terrain::Terrain>(device, &source_, &textures_, nullptr);
        terrain_->setScale(parameters.scale);
        terrain_->setHeightOffset(parameters.offset);
        terrain_->setDiagonalsReversed(parameters.reverseDiagonals);
    }
    void load() override { terrain_->setActiveRegion(-40, -48, 39, 15); }
    // Ignored, as this terrain draws what the frustum passed to render lets through.
    void setFarPlane(float) override {}
    void render(const zkmath::Frustum& frustum) override { terrain_->render(frustum); }
    // The heights come from the functions set in the constructor, so cells from the server change
    // nothing in the picture.
    void setNodeFromServer(int, int, int, int, int, const zk_terrain_cell_t*) override {}

private:
    // The terrain keeps working with the addresses of this source and of the textures. Members are
    // destroyed in reverse order, so both have to be declared before terrain_ to outlive it.
    terraintest::FunctionSource source_;
    terraintest::TextureFactory textures_;
    std::unique_ptr<zkengine::terrain::Terrain> terrain_;
};

// An RWX box of a colour: width w, height h, its base centred on the origin.
std::string boxRwx(float w, float h, const char* colour, const char* extra = "")
{
    const float s = w / 2.0f;
    std::ostringstream out;
    // The extra lines go inside the clump and before its geometry, which is where the glass box
    // puts its opacity.
    out << "modelbegin\nclumpbegin\ncolor " << colour << "\nsurface 0.4 0.6 0\n" << extra;
    const float v[8][3] = {{-s, 0, -s}, {s, 0, -s}, {s, h, -s}, {-s, h, -s},
                           {-s, 0, s},  {s, 0, s},  {s, h, s},  {-s, h, s}};
    for (const auto& p : v)
        out << "vertex " << p[0] << " " << p[1] << " " << p[2] << "\n";
    // RWX counts vertices from 1, so "quad 5 6 7 8" means v[4] to v[7], the side facing +z. The
    // corners of each quad run counter-clockwise as seen from outside the box; reversing one turns
    // that side inwards.
    out << "quad 5 6 7 8\nquad 2 1 4 3\nquad 6 2 3 7\nquad 1 5 8 4\nquad 8 7 3 4\nquad 1 2 6 5\n";
    out << "clumpend\nmodelend\n";
    return out.str();
}

// A textured panel 1.2 wide and 0.9 high facing +z.
const char* kPanelRwx = R"(modelbegin
clumpbegin
color 1 1 1
surface 0.5 0.5 0
texture stripes.png
vertex -0.6 0 0 uv 0 1
vertex 0.6 0 0 uv 1 1
vertex 0.6 0.9 0 uv 1 0
vertex -0.6 0.9 0 uv 0 0
quad 1 2 3 4
clumpend
modelend
)";

// Fills a square RGBA image row by row from the top. The colour argument is a plain function
// pointer, so only a lambda without captures can be passed. With size 32, the pixel x = 1, y = 2
// starts at byte (2 * 32 + 1) * 4 = 260.
worldtest::RgbaImage pattern(int size, std::uint8_t (*colour)(int x, int y, int channel))
{
    worldtest::RgbaImage image;
    image.width = size;
    image.height = size;
    image.pixels.resize(static_cast<size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            for (int c = 0; c < 4; ++c)
                image.pixels[(static_cast<size_t>(y) * size + x) * 4 + c] = colour(x, y, c);
    return image;
}

// Devices are given back through release() and not deleted. As a deleter this also runs when an
// ASSERT leaves the test early.
struct DeviceRelease {
    void operator()(zkdeviceinterface::Device* device) const { device->release(); }
};

zk::ObjectData objectRecord(int id, const std::string& model, glm::dvec3 position, float yawDegrees = 0.0f)
{
    zk::ObjectData record;
    record.id = id;
    record.type = 0;
    record.owner = 1;
    record.model = model;
    record.position = position;
    record.rotationAxis = glm::vec3(0.0f, 1.0f, 0.0f);
    // Degrees become radians, so 45 is stored as about 0.785, turning about the vertical axis set
    // above.
    record.rotationAngle = yawDegrees * 3.14159265f / 180.0f;
    return record;
}

// Builds the files, serves them, renders until the world has loaded them, reads the picture, takes
// the world down and only then compares, so that a failed comparison leaves no device objects
// behind.
TEST(WorldGl4FrameTest, OneFullFrameMatchesTheReference)
{
    const std::string home = worldtest::prepareEnvironment();
    zktest::GlTestContext& context = glContext();
    ASSERT_TRUE(context.ok()) << context.error();

    // The world's files on a loopback object path.
    const std::string files = home + "/gl4-frame";
    zk::paths::createFolders(files + "/world/models", 0700);
    zk::paths::createFolders(files + "/world/textures", 0700);
    const std::pair<const char*, std::string> models[] = {
        {"red.zip", boxRwx(0.8f, 0.8f, "0.85 0.15 0.1")},
        {"blue.zip", boxRwx(0.6f, 1.4f, "0.1 0.3 0.9")},
        {"yellow.zip", boxRwx(1.0f, 0.4f, "0.95 0.85 0.1")},
        {"white.zip", boxRwx(0.5f, 0.5f, "0.9 0.9 0.9")},
        {"glass.zip", boxRwx(0.9f, 1.0f, "0.2 0.9 0.9", "opacity 0.5\n")},
        {"panel.zip", kPanelRwx},
    };
    for (const auto& [name, rwx] : models) {
        // Cutting the four characters of ".zip" gives the name inside the archive: red.zip holds
        // red.rwx, and the object records ask for "red.rwx".
        const std::string base = std::string(name).substr(0, std::string(name).size() - 4);
        ASSERT_TRUE(objects_test::writeZip(files + "/world/models/" + name, {{base + ".rwx", rwx}}));
    }
    {
        // The stream is a temporary that closes at the end of its statement, so the file is
        // complete before the server starts.
        std::ofstream(files + "/world/textures/stripes.png", std::ios::binary)
            << worldtest::encodePng(pattern(32, [](int x, int, int c) -> std::uint8_t {
                   // Stripes four pixels wide: columns 0 to 3 are dark red (120, 20, 20), columns
                   // 4 to 7 yellow (230, 230, 40), and so on.
                   const bool dark = (x / 4) % 2 == 0;
                   return c == 3 ? 255 : (dark ? (c == 0 ? 120 : 20) : (c == 2 ? 40 : 230));
               }));
        std::ofstream(files + "/world/textures/clouds.png", std::ios::binary)
            << worldtest::encodePng(pattern(64, [](int x, int y, int c) -> std::uint8_t {
                   // The clouds are white throughout and vary only in alpha. Column 0 has v = 0.5
                   // and therefore an alpha of 127.
                   const double v = 0.5 + 0.5 * std::sin(x * 0.3) * std::cos(y * 0.21);
                   return c == 3 ? static_cast<std::uint8_t>(255 * v) : 255;
               }));
    }
    quelora::test::HttpTestServer::Options serverOptions;
    serverOptions.filesFolder = files;
    // Declared before the device and the world, so it is destroyed after them and can answer for
    // as long as the world may ask.
    quelora::test::HttpTestServer server(serverOptions);
    ASSERT_TRUE(server.running());

    MapConfig config;
    // Without the variable the shaders are looked for relative to the working directory.
    const char* resources = std::getenv("QUELORA_RESOURCES");
    config.values[zkgl4::kShaderPathKey] = std::string(resources ? resources : "resources") + "/shaders/gl4";
    // Colour conversion and texture filtering both change pixels, so they are set here explicitly
    // instead of being left to defaults.
    config.values[zkgl4::kSrgbKey] = "0";
    config.values[zkgl4::kAnisotropyKey] = "1";
    // The order of the declarations matters: device, gui, world. The world uses the other two and
    // is destroyed first even when an ASSERT ends the test early.
    std::unique_ptr<zkdeviceinterface::Device, DeviceRelease> device(zkgl4::createOpenGL4Device());
    zkdeviceinterface::InitResult result;
    device->initialize(&config, &result);
    ASSERT_TRUE(result.errors().empty()) << result.errors().front();
    device->resize(kWidth, kHeight);

    worldtest::InstalledGui installed;
    installed.gui.view = {kWidth, kHeight};
    World::Options options;
    // The object path keeps its default here, unlike in the graph test below, because the models
    // and textures have to come through it.
    options.clocks = worldtest::ManualClock::clocks();
    auto world = std::make_unique<World>(&installed.gui, device.get(), options);
    World& w = *world;
    w.setLocalUser(1, "Pixel");
    zkdeviceinterface::Device* rawDevice = device.get();
    // The factory holds a plain device pointer, which stays valid because the device outlives the
    // world that owns the factory.
    w.setTerrainFactory([rawDevice](const zk::TerrainParameters& parameters) {
        return std::make_shared<EngineTerrain>(rawDevice, parameters);
    });
    w.reset();
    // The object path points at the loopback server. The view distance is given in tenths of a
    // unit, so 150 stands for 15.
    w.setWorldSettings({
        {"objectpath", server.url("/files/world/")},
        {"sky", "1"},
        {"sky_color1", "0.15 0.3 0.75"},
        {"sky_color2", "0.35 0.55 0.9"},
        {"sky_color3", "0.7 0.8 0.95"},
        {"sky_color4", "0.95 0.9 0.8"},
        {"sky_clouds1", "clouds.png"},
        {"sky_clouds1_color", "1 1 1 0.6"},
        {"sky_clouds1_scale", "2 2"},
        {"terrain", "1"},
        {"terrainoffset", "0"},
        {"farplane", "60"},
        {"fov", "60"},
        {"entry_point", "0 0.55 5 10"},
        {"worldlight_position", "0.5 1 0.6"},
        {"worldlight_ambient", "0.45 0.45 0.45"},
        {"worldlight_diffuse", "0.8 0.8 0.75"},
        {"worldlight_srgb_colors", "0"},
        {"welcome", "Pixels"},
        {"override_visibility", "150"},
    });
    w.reloadWorldSettings();
    // The entry point is one of the settings above, so the jump comes after they have been
    // applied.
    w.teleportToEntryPoint();
    const std::vector<zk::ObjectData> cell = {
        objectRecord(1, "red.rwx", {-1.6, 0.0, 1.0}, 20.0f), objectRecord(2, "blue.rwx", {0.2, 0.0, -0.5}, 45.0f),
        objectRecord(3, "yellow.rwx", {1.7, 0.1, 1.5}),      objectRecord(4, "white.rwx", {-0.5, 0.0, 2.6}, 30.0f),
        objectRecord(5, "panel.rwx", {-0.3, 0.2, 0.3}),      objectRecord(6, "glass.rwx", {1.0, 0.0, 2.4}, 15.0f),
    };
    // Hands over the six records as the server's announcement of a cell would; from here on the
    // world fetches the models by itself.
    w.eventCellEnd(cell, 0, 0, 0, 1);

    // Frames until every model and texture arrived (at most 60 s).
    const auto loaded = [&w, &cell] {
        // An object that isn't there yet, is of another type or has no mesh so far means another
        // round.
        for (const zk::ObjectData& record : cell) {
            auto object = std::dynamic_pointer_cast<zkobjects::StandardObject>(w.findObject(record.id));
            if (!object || !object->hasMesh())
                return false;
        }
        const std::vector<FileTextureInfo> textures = w.getTextureManager()->getTextureInfos();
        // The stripes and the clouds make two. Without this check a list that is still empty would
        // pass the loop below and count as loaded.
        if (textures.size() < 2)
            return false;
        for (const FileTextureInfo& texture : textures)
            if (texture.width == 0)
                return false;
        return true;
    };
    bool ready = false;
    // The world clock advances by the same 20 ms that the thread sleeps, and 3000 such rounds make
    // the 60 seconds. The sleep gives the server and the loading time to work between frames.
    for (int frame = 0; frame < 3000 && !ready; ++frame) {
        worldtest::ManualClock::seconds += 0.02;
        w.render();
        ready = loaded();
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(ready) << "the world's files did not all arrive";
    // Uploads queued by the last loads run in the next frames.
    for (int frame = 0; frame < 3; ++frame)
        w.render();
    glFinish();

    worldtest::RgbaImage actual;
    actual.width = kWidth;
    actual.height = kHeight;
    actual.pixels.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    std::vector<std::uint8_t> rows(actual.pixels.size());
    // Rows are packed without padding, so the copy below can step by exactly width times four
    // bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    // The top row of the image, y = 0, is taken from row 119 of the buffer.
    for (int y = 0; y < kHeight; ++y) // GL rows run bottom to top
        std::copy_n(rows.data() + static_cast<size_t>(kHeight - 1 - y) * kWidth * 4, kWidth * 4,
                    actual.pixels.data() + static_cast<size_t>(y) * kWidth * 4);

    // The pixels are already copied, so the world can go. The placeholder mesh is shared by the
    // process and is released separately, since a buffer left in it would count as a live object
    // and outlast the device.
    world.reset();
    CSimplePlaceHolderMesh::releaseInstance();
    EXPECT_EQ(device->liveObjectCount(), 0u) << "the world released every device object it made";

    const char* update = std::getenv("QUELORA_UPDATE_REFERENCE_IMAGES");
    // Only the exact value "1" writes a new reference. The test then ends as skipped, because
    // comparing a picture with itself would prove nothing.
    if (update && std::string(update) == "1") {
        ASSERT_TRUE(worldtest::writePng(referencePath(), actual));
        GTEST_SKIP() << "reference written to " << referencePath();
    }
    worldtest::RgbaImage reference;
    ASSERT_TRUE(worldtest::readPng(referencePath(), &reference))
        << "no reference image; make one with QUELORA_UPDATE_REFERENCE_IMAGES=1";
    // The loops below use the fixed size for both images, so a reference of another size has to
    // stop the test here.
    ASSERT_EQ(reference.width, kWidth);
    ASSERT_EQ(reference.height, kHeight);
    int differing = 0;
    double total = 0.0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            int worst = 0;
            // Alpha is left out. Channels off by 20, 3 and 0 count as one differing pixel, because
            // the worst exceeds 16, and add 23 to the total.
            for (int c = 0; c < 3; ++c) {
                const int difference = std::abs(int(actual.at(x, y)[c]) - int(reference.at(x, y)[c]));
                worst = std::max(worst, difference);
                total += difference;
            }
            if (worst > kChannelTolerance)
                ++differing;
        }
    }
    const double share = double(differing) / (kWidth * kHeight);
    const double mean = total / (kWidth * kHeight * 3.0);
    // The two limits catch different changes. A shift of 2 in each channel leaves no pixel over
    // the tolerance but gives a mean of 2, above 1.5; a small misplaced object hardly moves the
    // mean but goes over the share.
    const bool matches = share <= kMaxDifferingShare && mean <= kMaxMeanDifference;
    if (!matches) {
        const char* tmp = std::getenv("QUELORA_TEST_TMP");
        // An empty variable is treated like a missing one, so the path never starts at the root by
        // accident.
        const std::string out = std::string(tmp && *tmp ? tmp : "/tmp") + "/world_frame_actual.png";
        worldtest::writePng(out, actual);
        ADD_FAILURE() << "the frame differs from the reference: " << differing << " pixels (" << share * 100.0
                      << "%), mean difference " << mean << "; this frame is in " << out;
    }
}

// The frame-time graph on a device that reads all four position floats:
// bars stand where the frames put them, green and blue.
TEST(WorldGl4FrameTest, TheFrameTimeGraphDrawsItsBars)
{
    worldtest::prepareEnvironment();
    zktest::GlTestContext& context = glContext();
    ASSERT_TRUE(context.ok()) << context.error();
    MapConfig config;
    const char* resources = std::getenv("QUELORA_RESOURCES");
    config.values[zkgl4::kShaderPathKey] = std::string(resources ? resources : "resources") + "/shaders/gl4";
    config.values[zkgl4::kSrgbKey] = "0";
    std::unique_ptr<zkdeviceinterface::Device, DeviceRelease> device(zkgl4::createOpenGL4Device());
    zkdeviceinterface::InitResult result;
    device->initialize(&config, &result);
    ASSERT_TRUE(result.errors().empty()) << result.errors().front();
    device->resize(kWidth, kHeight);

    ConfigFile* preferences = ConfigFile::standardConfig();
    // On only while the world is being made, which is when it is read; the shared configuration is
    // put back right after.
    preferences->setBool("show_performance_indicators", true);
    worldtest::InstalledGui installed;
    installed.gui.view = {kWidth, kHeight};
    World::Options options;
    // The graph needs no files, so this world runs without an object path.
    options.startObjectPath = false;
    options.clocks = worldtest::ManualClock::clocks();
    auto world = std::make_unique<World>(&installed.gui, device.get(), options);
    preferences->setBool("show_performance_indicators", false);
    world->reset();
    // Bars 0-9 of 10 ms (green, 50 units), bars 10-19 of 20 ms (blue, 100).
    for (int frame = 0; frame < 20; ++frame) {
        // Each frame fills one bar with the time since the frame before, which makes 20 bars with
        // the colour changing at bar 10.
        worldtest::ManualClock::seconds += frame < 10 ? 0.010 : 0.020;
        world->render();
    }
    glFinish();
    // A line on a pixel boundary may land on either side of it.
    const auto columnHas = [&context](int bar, int r, int g, int b) {
        // Looks one column to either side, from column 0 up, and accepts a single pixel within 2
        // of the colour in each channel. A neighbouring bar can therefore answer for the one asked
        // about, so this checks runs of colour and not single bars.
        for (int x = std::max(0, bar - 1); x <= bar + 1; ++x)
            for (int y = 0; y < kHeight; ++y) {
                const auto p = context.readPixel(x, y);
                if (std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2)
                    return true;
            }
        return false;
    };
    // Bar 0 holds the first frame (from the clock's making), bars 1-9 green.
    for (int x : {2, 5, 9})
        EXPECT_TRUE(columnHas(x, 0, 160, 0)) << "green bar " << x;
    for (int x : {11, 15, 19})
        EXPECT_TRUE(columnHas(x, 0, 0, 160)) << "blue bar " << x;
    // Twenty frames reach bar 19, so the columns around 100 must not show the bar colour.
    EXPECT_FALSE(columnHas(100, 0, 0, 160)) << "no bar yet";
    // World first, then the shared placeholder, then the count: what is left on the device at that
    // point would belong to the graph or the world.
    world.reset();
    CSimplePlaceHolderMesh::releaseInstance();
    EXPECT_EQ(device->liveObjectCount(), 0u);
}

} // namespace
