// Pixels drawn by the OpenGL 4 device on llvmpipe: the renderer table that
// every OpenGL renderer passes (tests/render/devicetable), and what only
// this device has: clustered light lists and its overlay projection.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>

#include "tests/render/gl4/Gl4Fixture.h"

namespace devicetest {
INSTANTIATE_TEST_SUITE_P(OpenGL4, RendererTest, testing::Values(&gl4test::kOpenGL4Profile), profileName);
} // namespace devicetest

namespace gl4test {
namespace {

using namespace zkdeviceinterface;

void expectBlack(int x, int y)
{
    const auto p = readPixel(x, y);
    EXPECT_LE(p[0], 2) << "at " << x << "," << y;
    EXPECT_LE(p[1], 2) << "at " << x << "," << y;
    EXPECT_LE(p[2], 2) << "at " << x << "," << y;
}

// A scene without ambient light whose only lamp is `light`, made a white
// point lamp of the given place and range.
SceneDescription sceneLitBy(PositionalLight& light, glm::vec3 position, float range)
{
    light.position = position;
    light.color = glm::vec3(1.0f, 1.0f, 1.0f);
    light.cutoff = float(2 * M_PI);
    light.range = range;
    SceneDescription scene = basicScene();
    scene.ambient = glm::vec3(0.0f);
    scene.lights = &light;
    scene.lightCount = 1;
    return scene;
}

TEST_F(Gl4Test, OverlayProjectionPassesZThrough)
{
    Handler handler;
    handler.overlay = [&](Device* d) { d->set2DProjection(); };
    frame(handler);
    const glm::mat4& p = device->sceneUniforms().projection;
    EXPECT_FLOAT_EQ(p[2][2], 1.0f);
    EXPECT_EQ(p * glm::vec4(kSize, kSize, 0.25f, 1), glm::vec4(1, -1, 0.25f, 1));
}

TEST_F(Gl4Test, PointLightsAreListedOnlyWithinTheClusterGrid)
{
    PositionalLight light;
    const SceneDescription scene = sceneLitBy(light, glm::vec3(-1.0f, 0.0f, -4.5f), 0.5f);
    BufferPtr plane = makeQuad(*device, -10, -10, 10, 10, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_DEFAULT);
        d->setTexture(nullptr, 0);
        d->setColorMaterial(1, 1, 0, 0, 1, glm::vec4(1));
        drawQuad(*d, plane.get());
    };
    frame(handler, scene);
    EXPECT_GT(readPixel(25, 32)[0], 150) << "the light's own spot";
    EXPECT_EQ(device->clusteredShading().lists().lights().pointCount, 1u);

    // The same light beyond the 50-unit grid lights nothing.
    light.position = glm::vec3(-1.0f, 0.0f, -60.0f);
    light.range = 30.0f;
    frame(handler, scene);
    expectBlack(25, 32);
}

// The highlight of a lamp shows on a material with a specular colour and
// only there: the lamp's specular sum is left out for materials without one.
TEST_F(Gl4Test, LampHighlightsShowOnlyOnSpecularMaterials)
{
    PositionalLight light;
    const SceneDescription scene = sceneLitBy(light, glm::vec3(0.0f, 0.0f, -4.5f), 0.5f);
    BufferPtr plane = makeQuad(*device, -10, -10, 10, 10, -5);
    struct Row {
        const char* name;
        float specular;
        bool highlight;
    };
    const Row rows[] = {{"white specular", 1.0f, true}, {"no specular", 0.0f, false}};
    for (const Row& row : rows) {
        Handler handler;
        handler.opaque = [&](Device* d) {
            d->setRenderMode(Device::RM_DEFAULT);
            d->setTexture(nullptr, 0);
            // Blue diffuse: red comes from the white highlight alone.
            d->setColorMaterial(0, 1, row.specular, 1, 1, glm::vec4(0, 0, 1, 1));
            drawQuad(*d, plane.get());
        };
        frame(handler, scene);
        const auto middle = readPixel(kSize / 2, kSize / 2);
        EXPECT_GT(middle[2], 150) << row.name << ": the lamp's diffuse light";
        if (row.highlight)
            EXPECT_GT(middle[0], 100) << row.name;
        else
            EXPECT_LE(middle[0], 2) << row.name;
    }
}

// An untextured surface (drawn through the white texture's unfiltered
// sampler) leaves nothing behind for a texture drawn next on its unit: a
// black and white texture stretched over the view still blends between
// its texels. Untextured surfaces keep their plain colour.
TEST_F(Gl4Test, TexturesDrawnAfterUntexturedSurfacesAreStillFiltered)
{
    devicetest::expectTextureFilteredAfterUntexturedDraw(*device, [&](Handler& handler) { frame(handler); });
}

TEST_F(Gl4Test, SpotLightsGoToTheirOwnList)
{
    PositionalLight light;
    light.position = glm::vec3(0.0f, 0.0f, -3.0f);
    light.direction = glm::vec3(0.0f, 0.0f, -1.0f);
    light.color = glm::vec3(1.0f);
    light.cutoff = float(M_PI / 4);
    light.range = 2.0f;
    SceneDescription scene = basicScene();
    scene.lights = &light;
    scene.lightCount = 1;
    Handler handler;
    frame(handler, scene);
    EXPECT_EQ(device->clusteredShading().lists().lights().spotCount, 1u);
    EXPECT_EQ(device->clusteredShading().lists().lights().pointCount, 0u);
}

} // namespace
} // namespace gl4test
