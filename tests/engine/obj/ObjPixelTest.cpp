// An OBJ model with its MTL material drawn by the OpenGL 4 device on
// llvmpipe and read back: the texture's four quarters where they belong,
// then one group recoloured and another retextured. The camera is the test
// bed's: at the origin looking down -z, 90 degrees, 64 x 64 pixels, white
// ambient light only.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glm/ext/matrix_transform.hpp>

#include "engine/formats/MtlParser.h"
#include "engine/formats/ObjParser.h"
#include "engine/obj/OBJMesh.h"
#include "engine/obj/OBJRenderData.h"
#include "tests/render/gl4/Gl4Fixture.h"

namespace {

using gl4test::srgbByte;
using zkdeviceinterface::Device;

constexpr int kTolerance = 3;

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

// Two squares side by side at depth -2: "left" covers x -1..0, "right"
// 0..1, both y -1..1; texture (0, 0) at the top left of the whole.
const std::string kModel = "mtllib panel.mtl\r\n"
                           "v -1 -1 -2\r\nv 0 -1 -2\r\nv 1 -1 -2\r\nv -1 1 -2\r\nv 0 1 -2\r\nv 1 1 -2\r\n"
                           "vt 0 0\r\nvt 0.5 0\r\nvt 1 0\r\nvt 0 1\r\nvt 0.5 1\r\nvt 1 1\r\n"
                           "usemtl quarters\r\n"
                           "g left\r\nf 1/1 2/2 5/5 4/4\r\n"
                           "g right\r\nf 2/2 3/3 6/6 5/5\r\n";
const std::string kLibrary = "newmtl quarters\r\nKa 1 1 1\r\nKd 0 0 0\r\nmap_Kd -s 1 1 1 quarters.png\r\n";

class ObjPixelTest : public gl4test::Gl4Test {
protected:
    std::unique_ptr<zk::engine::OBJMesh> load()
    {
        zk::engine::OBJParser parser;
        std::istringstream obj(kModel);
        EXPECT_TRUE(parser.load(obj));
        EXPECT_EQ(parser.materialLibraries().at(0), "panel.mtl");
        zk::engine::MTLParser library;
        std::istringstream mtl(kLibrary);
        library.load(mtl);
        auto data = std::make_shared<zk::engine::OBJRenderData>(parser, library.materials(), device.get());
        return std::make_unique<zk::engine::OBJMesh>(
            data, [this](Device*, const std::string& name, bool) -> std::shared_ptr<zk::engine::Texture> {
                requested.push_back(name);
                return name == "quarters.png" ? quartersTexture : nullptr;
            });
    }

    void draw(zk::engine::OBJMesh& mesh)
    {
        gl4test::Handler handler;
        handler.opaque = [&](Device* d) {
            d->setWorldMatrix(glm::dmat4(1.0));
            mesh.render();
        };
        frame(handler);
    }

    static void expectPixel(int x, int y, int r, int g, int b)
    {
        const auto p = gl4test::readPixel(x, y);
        EXPECT_NEAR(p[0], r, kTolerance) << "at " << x << "," << y;
        EXPECT_NEAR(p[1], g, kTolerance) << "at " << x << "," << y;
        EXPECT_NEAR(p[2], b, kTolerance) << "at " << x << "," << y;
    }

    void TearDown() override
    {
        quartersTexture.reset();
        Gl4Test::TearDown();
    }

    std::shared_ptr<zk::engine::Texture> quartersTexture;
    std::vector<std::string> requested;
};

TEST_F(ObjPixelTest, TexturedModelShowsEachQuarterOfItsTexture)
{
    quartersTexture = std::make_shared<DeviceTexture>(*device, 16, 16, quarters());
    auto mesh = load();
    EXPECT_EQ(requested, std::vector<std::string>({"quarters.png", "quarters.png"}));
    draw(*mesh);
    // The model covers pixels 16 to 48 each way (bottom-left origin).
    expectPixel(24, 40, 255, 0, 0);
    expectPixel(40, 40, 0, 255, 0);
    expectPixel(24, 24, 0, 0, 255);
    expectPixel(40, 24, 255, 255, 255);
    expectPixel(8, 8, 0, 0, 0);
}

TEST_F(ObjPixelTest, GroupsAreRecolouredAndRetexturedOnTheirOwn)
{
    quartersTexture = std::make_shared<DeviceTexture>(*device, 16, 16, quarters());
    auto mesh = load();
    mesh->setColor(255, 128, 0, 255, false, false, "left"); // plain colour, texture gone
    auto white = std::make_shared<DeviceTexture>(*device, 1, 1, std::vector<uint8_t>{255, 255, 255, 255});
    mesh->setTexture(white, "right");
    mesh->setColor(0, 0, 255, 255, true, false, "right"); // tints the new texture
    draw(*mesh);
    expectPixel(24, 40, 255, srgbByte(128 / 255.0), 0);
    expectPixel(24, 24, 255, srgbByte(128 / 255.0), 0);
    expectPixel(40, 40, 0, 0, 255);
    expectPixel(40, 24, 0, 0, 255);
}

} // namespace
