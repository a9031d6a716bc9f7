// RWX models drawn through the scene by the OpenGL 4 device on llvmpipe,
// read back pixel by pixel: a textured model, a masked texture, a
// transparent part behind an opaque one, transparencies blended far to
// near, and a prelit model. The camera is the test bed's: at the origin,
// looking down -z, 90 degrees, 64 x 64 pixels, white ambient light only.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/ext/matrix_transform.hpp>

#include "engine/rwx/RWXMesh.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneRenderer.h"
#include "tests/engine/mesh/MeshTestSupport.h"
#include "tests/render/gl4/Gl4Fixture.h"

namespace {

using gl4test::kSize;
using gl4test::srgbByte;
using zkdeviceinterface::Device;

constexpr int kTolerance = 3;

// A world object as the scene sees it: a mesh at a place.
class MeshObject final : public zk::SceneObject {
public:
    MeshObject(Device* device, std::unique_ptr<CMesh> mesh, const glm::vec3& position)
        : device_(device), mesh_(std::move(mesh)), position_(position)
    {
    }
    glm::vec3 update() override { return position_; }
    void render() override
    {
        device_->setWorldMatrix(glm::translate(glm::dmat4(1.0), glm::dvec3(position_)));
        mesh_->render();
    }
    void renderDesignMode() override { render(); }

    zk::SceneObjectHandle handle;

private:
    Device* device_;
    std::unique_ptr<CMesh> mesh_;
    glm::vec3 position_;
};

// A texture of the device, held the way meshes hold object-path textures.
class DeviceTexture final : public zk::engine::Texture {
public:
    DeviceTexture(Device& device, int width, int height, const std::vector<uint8_t>& rgba)
    {
        Device::TextureLevel level{width, height, rgba.data()};
        texture_.reset(device.createTexture(Device::TF_RGBA8, 1, &level, "test"));
    }
    zkdeviceinterface::Texture* get() const override { return texture_.get(); }
    bool hasAlpha() const override { return false; }

private:
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Texture> texture_;
};

// A square of side 2 in the XY plane, facing +z, texture top left at (0, 0);
// `material` lines come before the face.
std::string square(const std::string& material, const std::string& prelight = "")
{
    return "clumpbegin\n" + material + "vertex -1 -1 0 uv 0 1 " + prelight +
           "\n"
           "vertex 1 -1 0 uv 1 1\n"
           "vertex 1 1 0 uv 1 0\n"
           "vertex -1 1 0 uv 0 0\n"
           "quad 1 2 3 4\n"
           "clumpend\n";
}

void expectPixel(int x, int y, int r, int g, int b)
{
    const auto p = gl4test::readPixel(x, y);
    EXPECT_NEAR(p[0], r, kTolerance) << "at " << x << "," << y;
    EXPECT_NEAR(p[1], g, kTolerance) << "at " << x << "," << y;
    EXPECT_NEAR(p[2], b, kTolerance) << "at " << x << "," << y;
}

class ScenePixelTest : public gl4test::Gl4Test {
protected:
    // Registers a model read from `text` in `layer` at `position`.
    std::shared_ptr<MeshObject> place(const std::string& text, zk::SceneLayer layer, const glm::vec3& position,
                                      float scale = 1.0f)
    {
        std::vector<std::string> errors;
        auto loader = meshtest::readRwx("scale " + std::to_string(scale) + " " + std::to_string(scale) + " 1\n" + text,
                                        &errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        auto data = std::make_shared<CRWXData>(loader.get(), device.get());
        auto mesh = std::make_unique<CRWXMesh>(data, textures_);
        auto object = std::make_shared<MeshObject>(device.get(), std::move(mesh), position);
        object->handle = zk::SceneObjectHandle(
            &scene, scene.add(layer, object, position, data->boundingRadius() * scale, 1e30f, false));
        objects_.push_back(object);
        return object;
    }

    void drawFrame()
    {
        zk::SceneRenderer renderer(scene);
        renderer.setCamera({0, 0, 0}, 100.0f);
        device->renderFrame(gl4test::basicScene(), &renderer);
        glFinish();
    }

    void TearDown() override
    {
        objects_.clear();
        textureMap_.clear();
    }

    CRWXMesh::TextureLoader textures_ = [this](Device*, const std::string& name, bool) {
        auto found = textureMap_.find(name);
        return found == textureMap_.end() ? nullptr : found->second;
    };
    std::map<std::string, std::shared_ptr<zk::engine::Texture>> textureMap_;
    zk::Scene scene;
    std::vector<std::shared_ptr<MeshObject>> objects_;
};

TEST_F(ScenePixelTest, TexturedModelShowsEachQuarterOfItsTexture)
{
    // Quarters, top row first: red, green / blue, white.
    const uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    std::vector<uint8_t> texels;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            texels.insert(texels.end(), colours[(y / 8) * 2 + x / 8], colours[(y / 8) * 2 + x / 8] + 4);
    textureMap_["quarters"] = std::make_shared<DeviceTexture>(*device, 16, 16, texels);
    place(square("texture quarters\n"), zk::SCENE_LAYER_OPAQUE_1, {0, 0, -2});
    drawFrame();
    // The square covers pixels 16 to 48 each way (bottom-left origin).
    expectPixel(24, 40, 255, 0, 0);
    expectPixel(40, 40, 0, 255, 0);
    expectPixel(24, 24, 0, 0, 255);
    expectPixel(40, 24, 255, 255, 255);
    expectPixel(8, 8, 0, 0, 0);
}

TEST_F(ScenePixelTest, MaskCutsTheTextureAndShowsWhatIsBehind)
{
    textureMap_["white"] = std::make_shared<DeviceTexture>(*device, 1, 1, std::vector<uint8_t>{255, 255, 255, 255});
    // The mask keeps the left half.
    std::vector<uint8_t> mask;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            mask.insert(mask.end(), {255, 255, 255, uint8_t(x < 8 ? 255 : 0)});
    textureMap_["half.zip"] = std::make_shared<DeviceTexture>(*device, 16, 16, mask);
    place(square("color 0 0 1\n"), zk::SCENE_LAYER_OPAQUE_1, {0, 0, -6}, 8.0f); // a blue wall behind, filling the view
    place(square("texture white mask half\n"), zk::SCENE_LAYER_TRANSPARENT_2, {0, 0, -2});
    drawFrame();
    expectPixel(24, 32, 255, 255, 255);
    expectPixel(40, 32, 0, 0, 255);
    expectPixel(4, 4, 0, 0, 255);
}

TEST_F(ScenePixelTest, TransparentPartBehindAnOpaqueOneIsHidden)
{
    // Pixels 8 to 56 green and translucent behind pixels 16 to 48 red and opaque.
    place(square("color 0 1 0\nopacity 0.5\n"), zk::SCENE_LAYER_TRANSPARENT_2, {0, 0, -4}, 3.0f);
    place(square("color 1 0 0\n"), zk::SCENE_LAYER_OPAQUE_1, {0, 0, -2});
    drawFrame();
    expectPixel(32, 32, 255, 0, 0);           // the opaque square hides it
    expectPixel(12, 32, 0, srgbByte(0.5), 0); // half green over black around it
    expectPixel(2, 2, 0, 0, 0);
}

TEST_F(ScenePixelTest, TransparenciesBlendFarToNear)
{
    // Registered near first: only sorting makes the far one draw first. The
    // near square covers pixels 21 to 43, the far one 13 to 51. Drawn in the
    // wrong order the far one would fail the depth test behind the near one.
    place(square("color 0 0 1\nopacity 0.5\n"), zk::SCENE_LAYER_TRANSPARENT_2, {0, 0, -3});
    place(square("color 0 1 0\nopacity 0.5\n"), zk::SCENE_LAYER_TRANSPARENT_2, {0, 0, -5}, 3.0f);
    drawFrame();
    expectPixel(32, 32, 0, srgbByte(0.25), srgbByte(0.5));
    expectPixel(16, 32, 0, srgbByte(0.5), 0);
}

TEST_F(ScenePixelTest, PrelitModelTakesItsLightFromTheVertexColours)
{
    place(square("color 1 1 1\n", "prelight 1 0.5 0"), zk::SCENE_LAYER_OPAQUE_1, {0, 0, -2});
    drawFrame();
    expectPixel(32, 32, 255, srgbByte(0.5 * 127.0 / 127.5), 0);
}

} // namespace
