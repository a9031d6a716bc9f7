// Action commands end to end on the OpenGL 4 device over llvmpipe: a
// standard object gets an RWX model, its "create" text runs, the scene
// draws it, and the pixels are read back. One scene per family: a model
// retextured and recoloured, a sign, a moving object at two times, a
// texture animation over time and a hidden object. The camera is the test
// bed's: at the origin looking down -z, 90 degrees, 64 x 64 pixels, white
// ambient light only; a square of side 2 at depth 2 covers pixels 16 to 48.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>

#include "engine/rwx/RWXMesh.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneRenderer.h"
#include "foundation/FrameClock.h"
#include "objects/StandardObjectServices.h"
#include "tests/engine/mesh/MeshTestSupport.h"
#include "tests/objects/commands/CommandTestSupport.h"
#include "tests/render/gl4/Gl4Fixture.h"

namespace {

using commands_test::CommandWorld;
using gl4test::srgbByte;
using zkdeviceinterface::Device;

constexpr int kTolerance = 3;
constexpr int kOwner = 7;

std::atomic<double> gNowSeconds{100.0};
double testMonotonic()
{
    return gNowSeconds.load();
}
std::int64_t testUtc()
{
    return 0;
}

class DeviceTexture final : public zk::engine::Texture {
public:
    DeviceTexture(Device& device, int width, int height, const std::vector<uint8_t>& rgba)
    {
        Device::TextureLevel level{width, height, rgba.data()};
        texture_.reset(device.createTexture(Device::TF_RGBA8, 1, &level, "test"));
    }
    zkdeviceinterface::Texture* get() const override { return texture_.get(); }

private:
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Texture> texture_;
};

// The world's texture cache: the images the test made, by file name.
class PixelWorld final : public CommandWorld {
public:
    using CommandWorld::CommandWorld;
    std::shared_ptr<zk::engine::Texture> getTexture(const std::string& name, bool objectPathTexture, bool sRGB) override
    {
        auto found = images.find(name);
        return found != images.end() ? found->second : CommandWorld::getTexture(name, objectPathTexture, sRGB);
    }
    std::map<std::string, std::shared_ptr<zk::engine::Texture>> images;
};

// Quarters, top row first: red, green / blue, white.
std::vector<uint8_t> quarters()
{
    const uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    std::vector<uint8_t> texels;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            texels.insert(texels.end(), colours[(y / 8) * 2 + x / 8], colours[(y / 8) * 2 + x / 8] + 4);
    return texels;
}

// A square from (x0, y0) to (x1, y1) at z = 0 facing +z, with a tag.
std::string square(float x0, float y0, float x1, float y1, int tag)
{
    auto v = [](float x, float y, float u, float w) {
        return "vertex " + std::to_string(x) + " " + std::to_string(y) + " 0 uv " + std::to_string(u) + " " +
               std::to_string(w) + "\n";
    };
    return "clumpbegin\ntexture wood\n" + v(x0, y0, 0, 1) + v(x1, y0, 1, 1) + v(x1, y1, 1, 0) + v(x0, y1, 0, 0) +
           "quad 1 2 3 4 tag " + std::to_string(tag) + "\nclumpend\n";
}

class CommandsPixelTest : public gl4test::Gl4Test {
protected:
    void SetUp() override
    {
        gl4test::Gl4Test::SetUp();
        if (HasFatalFailure())
            return;
        gNowSeconds = 100.0;
        clock_ = std::make_unique<CTiming>(CTiming::Clocks{testMonotonic, testUtc});
        clock_->setActive();
        world_ = std::make_unique<PixelWorld>(device.get());
        world_->images["wood.jpg"] = solid(64, 64, 64);
    }

    void TearDown() override
    {
        // Everything that holds device objects goes before the device check;
        // the scene holds what it drew last.
        scene_.reset();
        objects_.clear();
        if (world_)
            world_->images.clear();
        world_.reset();
        clock_.reset();
        gl4test::Gl4Test::TearDown();
    }

    std::shared_ptr<zk::engine::Texture> solid(uint8_t r, uint8_t g, uint8_t b)
    {
        return std::make_shared<DeviceTexture>(*device, 1, 1, std::vector<uint8_t>{r, g, b, 255});
    }

    // An object at depth 2 whose model arrives now: its "create" text runs
    // as after a download.
    std::shared_ptr<zkobjects::StandardObject> place(const std::string& rwx, const std::string& action,
                                                     const std::string& description = "")
    {
        auto object = world_->makeStandardObject();
        zkobjects::BaseObject::ObjectData data;
        object->getObjectData(&data);
        data.owner = kOwner;
        data.position = glm::dvec3(0, 0, -2);
        data.action = action;
        data.description = description;
        object->setObjectData(data);
        object->setInWorld(true);
        object->addToScene(scene_.get());
        object->load(false);
        std::vector<std::string> errors;
        auto loader = meshtest::readRwx("modelbegin\n" + rwx + "modelend\n", &errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        auto data3d = std::make_shared<CRWXData>(loader.get(), device.get());
        object->setMesh(std::make_unique<CRWXMesh>(data3d, world_->services()->textureLoader()));
        object->handleActionTrigger("create", zkobjects::EventOrigin());
        objects_.push_back(object);
        return object;
    }

    void drawFrame()
    {
        world_->runRenderTasks(); // uploads and camera changes made for the frame
        zk::SceneRenderer renderer(*scene_);
        renderer.setCamera({0, 0, 0}, 100.0f);
        device->renderFrame(gl4test::basicScene(), &renderer);
        glFinish();
    }

    void advanceTo(double seconds)
    {
        gNowSeconds = 100.0 + seconds;
        clock_->update();
    }

    static void expectPixel(int x, int y, int r, int g, int b)
    {
        const auto p = gl4test::readPixel(x, y);
        EXPECT_NEAR(p[0], r, kTolerance) << "at " << x << "," << y;
        EXPECT_NEAR(p[1], g, kTolerance) << "at " << x << "," << y;
        EXPECT_NEAR(p[2], b, kTolerance) << "at " << x << "," << y;
    }

    std::unique_ptr<CTiming> clock_;
    std::unique_ptr<zk::Scene> scene_ = std::make_unique<zk::Scene>();
    std::unique_ptr<PixelWorld> world_;
    std::vector<std::shared_ptr<zkobjects::StandardObject>> objects_;
};

TEST_F(CommandsPixelTest, ModelIsRetexturedAndRecolouredPartByPart)
{
    world_->images["quarters.jpg"] = std::make_shared<DeviceTexture>(*device, 16, 16, quarters());
    // Left half tag 1, right half tag 2.
    const std::string model = square(-1, -1, 0, 1, 1) + square(0, -1, 1, 1, 2);
    place(model, "create texture quarters tag=1, color ff8000 tag=2");
    drawFrame();
    // The left half shows the left column of the quarters.
    expectPixel(20, 40, 255, 0, 0);
    expectPixel(20, 24, 0, 0, 255);
    // The right half is orange, its texture gone.
    // Model colours in bytes are decoded with the device's gamma.
    const int orange = srgbByte(std::pow(128 / 255.0, double(device->getGamma())));
    expectPixel(44, 40, 255, orange, 0);
    expectPixel(44, 24, 255, orange, 0);
    expectPixel(4, 4, 0, 0, 0);
}

TEST_F(CommandsPixelTest, TintKeepsTheTextureAndOpacityBlends)
{
    world_->images["white.jpg"] = solid(255, 255, 255);
    const std::string model = square(-1, -1, 0, 1, 1) + square(0, -1, 1, 1, 2);
    place(model, "create texture white, color tint 00ff00 tag=1, opacity 0.5 tag=2");
    drawFrame();
    expectPixel(20, 32, 0, 255, 0);
    // Half of the white texture over the black background.
    expectPixel(44, 32, srgbByte(0.5), srgbByte(0.5), srgbByte(0.5));
}

TEST_F(CommandsPixelTest, SignShowsItsTextOnItsBackground)
{
    // The sign face (tag 100) on the left, another part on the right.
    const std::string model = square(-1, -1, 0, 1, 100) + square(0, -1, 1, 1, 2);
    place(model, "create sign \"MMM\" color=000000 bcolor=00c000 hmargin=40 vmargin=40");
    drawFrame();
    // The margins are background all round; the right half keeps its wood.
    expectPixel(17, 47, 0, 192, 0);
    expectPixel(31, 17, 0, 192, 0);
    const int wood = srgbByte(64 / 255.0);
    expectPixel(44, 32, wood, wood, wood);
    // The black text, shrunk onto 16 pixels, darkens the middle of the face.
    int dark = 0;
    for (int y = 24; y < 40; ++y)
        for (int x = 16; x < 32; ++x)
            dark += gl4test::readPixel(x, y)[1] < 160 ? 1 : 0;
    EXPECT_GT(dark, 4);
}

TEST_F(CommandsPixelTest, SignWithoutTextShowsTheDescriptionInItsColours)
{
    const std::string model = square(-1, -1, 1, 1, 100);
    place(model, "create sign color=ff0000 bcolor=ff0000", "Welcome");
    drawFrame();
    // Text and background of one colour: the whole face is red.
    for (int y : {20, 32, 44})
        for (int x : {20, 32, 44})
            expectPixel(x, y, 255, 0, 0);
}

TEST_F(CommandsPixelTest, MovingObjectAtTwoTimes)
{
    // A small square at the centre moves 2 units right in 2 s: (20 tenths).
    const std::string model = square(-0.25f, -0.25f, 0.25f, 0.25f, 1);
    place(model, "create move 20 time=2, color ffffff");
    drawFrame();
    expectPixel(32, 32, 255, 255, 255);
    expectPixel(48, 32, 0, 0, 0);
    advanceTo(1.0); // 1 unit right: pixel 48 at depth 2
    drawFrame();
    expectPixel(32, 32, 0, 0, 0);
    expectPixel(48, 32, 255, 255, 255);
    advanceTo(2.0); // 2 units right: off the square's old place and beyond
    drawFrame();
    expectPixel(48, 32, 0, 0, 0);
    expectPixel(63, 32, 255, 255, 255);
}

TEST_F(CommandsPixelTest, TextureAnimationChangesFramesOverTime)
{
    world_->images["f1.jpg"] = solid(255, 0, 0);
    world_->images["f2.jpg"] = solid(0, 0, 255);
    place(square(-1, -1, 1, 1, 1), "create animate me f 2 2 500");
    drawFrame();
    expectPixel(32, 32, 255, 0, 0);
    advanceTo(0.6);
    drawFrame();
    expectPixel(32, 32, 0, 0, 255);
    advanceTo(1.1); // looping: the first frame again
    drawFrame();
    expectPixel(32, 32, 255, 0, 0);
}

TEST_F(CommandsPixelTest, HiddenObjectIsNotDrawn)
{
    auto shown = place(square(-1, -1, 1, 1, 1), "create color 00ff00, visible no");
    drawFrame();
    expectPixel(32, 32, 0, 0, 0);
    zkobjects::BaseObject::ObjectData data;
    shown->getObjectData(&data);
    data.action = "activate visible yes";
    shown->setObjectData(data);
    shown->handleActionTrigger("activate", zkobjects::EventOrigin(kOwner, false));
    drawFrame();
    expectPixel(32, 32, 0, 255, 0);
}

} // namespace

// Fontconfig and pango keep their caches for the life of the process.
extern "C" const char* quelora_program_leak_suppressions()
{
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\n";
}
