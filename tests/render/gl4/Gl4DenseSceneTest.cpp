// A crowded scene seen from above on llvmpipe: many point lights reaching
// every cluster, stacks of overlapping opaque and transparent surfaces,
// surfaces that reach behind the eye and one with coordinates far beyond
// any world. Each frame must finish (the fragments' light loops stay within
// the lights of the frame) and the lights must show.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "tests/render/gl4/Gl4Fixture.h"

namespace gl4test {
namespace {

using namespace zkdeviceinterface;

constexpr int kLightCount = 18;
constexpr int kOpaqueLayers = 12;
constexpr int kTransparentLayers = 24;
constexpr float kLayerStep = 0.01f;
constexpr float kLightHeight = 0.5f;
constexpr float kTransparentBase = 1.0f;
constexpr float kEyeHeight = 3.0f;
constexpr float kReachBehindEye = 1000.0f; // the ground runs past the eye
constexpr float kBrokenCoordinate = 1e30f;

// A square facing up (+y) at height y with the given half size.
BufferPtr upwardSquare(Device& device, float y, float half, float offset = 0.0f)
{
    const float v[4][8] = {{offset - half, y, offset + half, 0, 1, 0, 0, 1},
                           {offset + half, y, offset + half, 0, 1, 0, 1, 1},
                           {offset - half, y, offset - half, 0, 1, 0, 0, 0},
                           {offset + half, y, offset - half, 0, 1, 0, 1, 0}};
    return BufferPtr(device.createVertexBuffer(sizeof(v), Device::VF_V3F_N3F_T2F, Device::USAGE_STATIC, v));
}

std::vector<PositionalLight> lampGrid()
{
    std::vector<PositionalLight> lights;
    for (int i = 0; i < kLightCount; ++i) {
        PositionalLight light;
        light.position = glm::vec3(float(i % 6) * 0.8f - 2.0f, kLightHeight, float(i / 6) - 1.0f);
        light.color = glm::vec3(1.0f, 0.2f, 0.2f);
        light.cutoff = float(2 * M_PI);
        light.range = 2.0f;
        lights.push_back(light);
    }
    return lights;
}

TEST_F(Gl4Test, ACrowdedSceneSeenFromAboveFinishesItsFramesWithItsLightsShowing)
{
    std::vector<BufferPtr> opaque;
    opaque.push_back(upwardSquare(*device, 0.0f, kReachBehindEye));
    for (int i = 1; i < kOpaqueLayers; ++i)
        opaque.push_back(upwardSquare(*device, kLayerStep * float(i), 3.0f));
    opaque.push_back(upwardSquare(*device, 0.05f, kBrokenCoordinate, kBrokenCoordinate)); // broken content
    std::vector<BufferPtr> transparent;
    for (int i = 0; i < kTransparentLayers; ++i)
        transparent.push_back(upwardSquare(*device, kTransparentBase + kLayerStep * float(i), i % 2 ? 4.0f : kReachBehindEye));

    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_DEFAULT);
        d->setTexture(nullptr, 0);
        d->setColorMaterial(1, 1, 0, 0, 1, glm::vec4(1));
        for (const BufferPtr& square : opaque)
            drawQuad(*d, square.get());
    };
    handler.transparent = [&](Device* d) {
        d->setRenderMode(Device::RM_DEFAULT);
        d->setBlending(Device::BM_ALPHA);
        d->setColorMaterial(1, 1, 0, 0, 1, glm::vec4(1, 1, 1, 0.05f));
        for (const BufferPtr& square : transparent)
            drawQuad(*d, square.get());
        d->setBlending(Device::BM_OPAQUE);
    };

    struct View {
        const char* name;
        double pitch; // radians below the horizon
    };
    const View views[] = {{"straight down", M_PI / 2}, {"down at a slant", M_PI / 4}};
    const std::vector<PositionalLight> lights = lampGrid();
    for (const View& view : views) {
        SCOPED_TRACE(view.name);
        SceneDescription scene = basicScene();
        scene.ambient = glm::vec3(0.1f);
        scene.camera.projection.params[2] = 0.01f;
        scene.camera.projection.params[3] = 80.0f;
        const glm::dvec3 eye(0.0, kEyeHeight, 0.0);
        const glm::dvec3 ahead(0.0, -std::sin(view.pitch), -std::cos(view.pitch));
        scene.camera.viewMatrix = glm::lookAt(eye, eye + ahead, glm::dvec3(0.0, 0.0, -1.0));

        frame(handler, scene);
        const int dark = readPixel(kSize / 2, kSize / 2)[0];
        scene.lights = lights.data();
        scene.lightCount = lights.size();
        frame(handler, scene);
        const auto lit = readPixel(kSize / 2, kSize / 2);
        EXPECT_EQ(device->clusteredShading().lists().lights().pointCount, unsigned(kLightCount));
        EXPECT_GT(int(lit[0]), dark + 40) << "the lamps light the surfaces below them";
        EXPECT_GT(lit[0], lit[1]) << "in their own red";
    }
}

} // namespace
} // namespace gl4test
