// Pixels drawn by the OpenGL 4 device on llvmpipe: clearing, textures,
// depth order, blending, fog, clustered point lights, the sky, sRGB output,
// base-vertex draws and reading back.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/render/gl4/Gl4Fixture.h"

namespace gl4test {
namespace {

using namespace zkdeviceinterface;

constexpr int kTolerance = 2;

void expectPixel(int x, int y, int r, int g, int b, int a = -1, int tolerance = kTolerance)
{
    const auto p = readPixel(x, y);
    EXPECT_NEAR(p[0], r, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(p[1], g, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(p[2], b, tolerance) << "at " << x << "," << y;
    if (a >= 0) {
        EXPECT_NEAR(p[3], a, tolerance) << "at " << x << "," << y;
    }
}

// Unlit colour through the material-colour program.
TEST_F(Gl4Test, ClearsToTransparentBlack)
{
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    device->renderFrame(basicScene(), nullptr);
    expectPixel(10, 10, 0, 0, 0, 0, 0);
}

TEST_F(Gl4Test, TexturedQuadShowsEachTexel)
{
    // Quarters, top row first: red, green / blue, white; 8 x 8 texels each
    // so that filtering at a quarter's centre sees only its colour.
    const uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    std::vector<uint8_t> texels;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            texels.insert(texels.end(), colours[(y / 8) * 2 + x / 8], colours[(y / 8) * 2 + x / 8] + 4);
    Device::TextureLevel level{16, 16, texels.data()};
    TexturePtr texture(device->createTexture(Device::TF_RGBA8, 1, &level, "quadrants"));
    ASSERT_TRUE(texture);
    BufferPtr quad = makeQuad(*device, -5, -5, 5, 5, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_WHITE);
        d->setTexture(texture.get(), 0);
        drawQuad(*d, quad.get());
    };
    frame(handler);
    expectPixel(16, 48, 255, 0, 0);
    expectPixel(48, 48, 0, 255, 0);
    expectPixel(16, 16, 0, 0, 255);
    expectPixel(48, 16, 255, 255, 255);
}

TEST_F(Gl4Test, NearerSurfaceWinsWhicheverIsDrawnFirst)
{
    BufferPtr nearQuad = makeQuad(*device, -2, -2, 2, 2, -4);
    BufferPtr farQuad = makeQuad(*device, -8, -8, 8, 8, -8);
    for (bool nearFirst : {true, false}) {
        Handler handler;
        handler.opaque = [&](Device* d) {
            auto drawNear = [&] { solidColour(d, {1, 0, 0, 1}); drawQuad(*d, nearQuad.get()); };
            auto drawFar = [&] { solidColour(d, {0, 1, 0, 1}); drawQuad(*d, farQuad.get()); };
            if (nearFirst) { drawNear(); drawFar(); } else { drawFar(); drawNear(); }
        };
        frame(handler);
        expectPixel(32, 32, 255, 0, 0);
        expectPixel(2, 2, 0, 255, 0);
    }
}

TEST_F(Gl4Test, DepthIsClearedEvenWhenTheLastPassLeftWritesOff)
{
    BufferPtr nearQuad = makeQuad(*device, -10, -10, 10, 10, -4);
    BufferPtr farQuad = makeQuad(*device, -20, -20, 20, 20, -8);
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 0, 0, 1});
        drawQuad(*d, nearQuad.get());
    };
    handler.overlay = [&](Device* d) { d->setDepthMode(false, false); };
    frame(handler);
    handler.opaque = [&](Device* d) {
        solidColour(d, {0, 1, 0, 1});
        drawQuad(*d, farQuad.get());
    };
    frame(handler);
    expectPixel(32, 32, 0, 255, 0);
}

TEST_F(Gl4Test, OverlayDrawsInWindowPixels)
{
    // Pixels 0..16 from the top left, wound counter-clockwise on screen.
    BufferPtr corner = makeQuad(*device, 0, 16, 16, 0, 0);
    Handler handler;
    handler.overlay = [&](Device* d) {
        d->set2DProjection();
        d->setDepthMode(false, false);
        d->setWorldMatrix(glm::dmat4(1.0));
        solidColour(d, {1, 1, 0, 1});
        drawQuad(*d, corner.get());
    };
    frame(handler);
    expectPixel(8, kSize - 8, 255, 255, 0);
    expectPixel(24, kSize - 8, 0, 0, 0);
    expectPixel(8, 8, 0, 0, 0);
    // Between frames the 2D pass's identity view stays in force; picking
    // combines it with the camera's projection.
    glm::dvec3 origin, direction;
    device->getPickingRay(kSize / 2, kSize / 2, origin, direction);
    EXPECT_NEAR(origin.z, -0.1, 1e-4);
}

TEST_F(Gl4Test, OverlayDepthPassesZThrough)
{
    // The pixel projection keeps z (z' = z): with depth testing the overlay
    // element of smaller z covers the other, whichever is drawn first.
    BufferPtr lower = makeQuad(*device, 0, 32, 32, 0, -0.5f);
    BufferPtr upper = makeQuad(*device, 0, 32, 32, 0, 0.5f);
    for (bool lowerFirst : {true, false}) {
        Handler handler;
        handler.overlay = [&](Device* d) {
            d->set2DProjection();
            d->setDepthMode(true, true);
            d->setWorldMatrix(glm::dmat4(1.0));
            auto drawLower = [&] { solidColour(d, {1, 0, 0, 1}); drawQuad(*d, lower.get()); };
            auto drawUpper = [&] { solidColour(d, {0, 1, 0, 1}); drawQuad(*d, upper.get()); };
            if (lowerFirst) { drawLower(); drawUpper(); } else { drawUpper(); drawLower(); }
        };
        frame(handler);
        expectPixel(8, kSize - 8, 255, 0, 0);
    }
    const glm::mat4& p = device->sceneUniforms().projection;
    EXPECT_FLOAT_EQ(p[2][2], 1.0f);
    EXPECT_EQ(p * glm::vec4(kSize, kSize, 0.25f, 1), glm::vec4(1, -1, 0.25f, 1));
}

struct BlendCase {
    Device::BLENDMODE mode;
    double r, g, b; // linear result over opaque blue, source (1, 0, 0, 0.5)
};

class Gl4BlendTest : public Gl4Test, public testing::WithParamInterface<BlendCase> {};

TEST_P(Gl4BlendTest, BlendsInLinearLight)
{
    BufferPtr back = makeQuad(*device, -10, -10, 10, 10, -6);
    BufferPtr front = makeQuad(*device, -10, -10, 10, 10, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {0, 0, 1, 1});
        drawQuad(*d, back.get());
    };
    handler.transparent = [&](Device* d) {
        d->setBlending(GetParam().mode);
        solidColour(d, {1, 0, 0, 0.5f});
        drawQuad(*d, front.get());
        d->setBlending(Device::BM_OPAQUE);
    };
    frame(handler);
    const BlendCase& c = GetParam();
    expectPixel(32, 32, srgbByte(c.r), srgbByte(c.g), srgbByte(c.b));
}

INSTANTIATE_TEST_SUITE_P(Modes, Gl4BlendTest,
                         testing::Values(BlendCase{Device::BM_OPAQUE, 1, 0, 0},
                                         BlendCase{Device::BM_ALPHA, 0.5, 0, 0.5},
                                         BlendCase{Device::BM_PREMULTIPLIED_ALPHA, 1, 0, 0.5},
                                         BlendCase{Device::BM_ADDITIVE, 0.5, 0, 1}));

struct FogCase {
    const char* name;
    int mode;
    float density, start, end;
    double visibility; // of a white surface 10 units away
};

class Gl4FogTest : public Gl4Test, public testing::WithParamInterface<FogCase> {};

TEST_P(Gl4FogTest, FogsByDistance)
{
    const FogCase& c = GetParam();
    SceneDescription scene = basicScene();
    scene.fogMode = c.mode;
    scene.fogColor = glm::vec3(0, 0, 1);
    scene.fogDensity = c.density;
    scene.fogStart = c.start;
    scene.fogEnd = c.end;
    BufferPtr quad = makeQuad(*device, -20, -20, 20, 20, -10);
    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_DEFAULT);
        d->setTexture(nullptr, 0);
        d->setColorMaterial(1, 0, 0, 0, 1, glm::vec4(1));
        d->setWorldMatrix(glm::dmat4(1.0));
        drawQuad(*d, quad.get());
    };
    frame(handler, scene);
    // The centre pixel is half a pixel off the axis: distance ~10.004.
    expectPixel(32, 32, srgbByte(c.visibility), srgbByte(c.visibility), 255, -1, 3);
}

INSTANTIATE_TEST_SUITE_P(Modes, Gl4FogTest,
                         testing::Values(FogCase{"None", FOG_NONE, 0, 0, 0, 1.0},
                                         FogCase{"Linear", FOG_LINEAR, 0, 0, 20, 0.5},
                                         FogCase{"Exp", FOG_EXP, float(std::log(2.0) / 10), 0, 0, 0.5},
                                         FogCase{"Exp2", FOG_EXP2, float(std::sqrt(std::log(2.0)) / 10), 0, 0, 0.5},
                                         FogCase{"LinearBeyondEnd", FOG_LINEAR, 0, 2, 8, 0.0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Gl4Test, PointLightLightsOnlyWhatItReaches)
{
    // A dark plane 5 units away; one point light just in front of its left
    // half (reach 3 x 0.5 = 1.5 units).
    PositionalLight light;
    light.position = glm::vec3(-1.0f, 0.0f, -4.5f);
    light.color = glm::vec3(1.0f, 1.0f, 1.0f);
    light.cutoff = float(2 * M_PI);
    light.range = 0.5f;
    SceneDescription scene = basicScene();
    scene.ambient = glm::vec3(0.0f);
    scene.lights = &light;
    scene.lightCount = 1;
    BufferPtr plane = makeQuad(*device, -10, -10, 10, 10, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_DEFAULT);
        d->setTexture(nullptr, 0);
        d->setColorMaterial(1, 1, 0, 0, 1, glm::vec4(1));
        drawQuad(*d, plane.get());
    };
    frame(handler, scene);
    // (-1, 0, -5) lands at x = 32 x (1 - 1/5) = 25.6.
    const auto lit = readPixel(25, 32);
    EXPECT_GT(lit[0], 150) << "the light's own spot";
    expectPixel(45, 32, 0, 0, 0); // 2 units away: beyond its reach
    expectPixel(25, 60, 0, 0, 0);
    EXPECT_EQ(device->clusteredShading().lists().lights().pointCount, 1u);

    // The same light beyond the 50-unit grid lights nothing.
    light.position = glm::vec3(-1.0f, 0.0f, -60.0f);
    light.range = 30.0f;
    frame(handler, scene);
    expectPixel(25, 32, 0, 0, 0);
}

TEST_F(Gl4Test, SpotLightLightsInsideItsCone)
{
    PositionalLight light;
    light.position = glm::vec3(0.0f, 0.0f, -3.0f);
    light.direction = glm::vec3(0.0f, 0.0f, -1.0f);
    light.color = glm::vec3(1.0f);
    light.cutoff = float(M_PI / 4); // cone of 45 degrees: radius ~0.83 on the plane
    light.range = 2.0f;
    SceneDescription scene = basicScene();
    scene.ambient = glm::vec3(0.0f);
    scene.lights = &light;
    scene.lightCount = 1;
    BufferPtr plane = makeQuad(*device, -10, -10, 10, 10, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_DEFAULT);
        d->setColorMaterial(1, 1, 0, 0, 1, glm::vec4(1));
        drawQuad(*d, plane.get());
    };
    frame(handler, scene);
    EXPECT_EQ(device->clusteredShading().lists().lights().spotCount, 1u);
    EXPECT_GT(readPixel(32, 32)[0], 100);
    expectPixel(32 + 12, 32, 0, 0, 0); // 1.9 units off the axis: outside the cone
}

TEST_F(Gl4Test, WorldLightShadesByAngle)
{
    SceneDescription scene = basicScene();
    scene.ambient = glm::vec3(0.0f);
    scene.worldLightEnabled = true;
    scene.diffuse = glm::vec3(1.0f);
    scene.direction = glm::normalize(glm::vec3(0.0f, 0.0f, -1.0f)); // travels away from the camera
    BufferPtr plane = makeQuad(*device, -10, -10, 10, 10, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_DEFAULT);
        d->setColorMaterial(1, 1, 0, 0, 1, glm::vec4(1));
        drawQuad(*d, plane.get());
    };
    frame(handler, scene);
    expectPixel(32, 32, 255, 255, 255);
    scene.direction = glm::vec3(0.0f, 0.0f, 1.0f); // from behind the plane
    frame(handler, scene);
    expectPixel(32, 32, 0, 0, 0);
}

TEST_F(Gl4Test, SkyStaysBehindTheWorld)
{
    std::unique_ptr<ISky, DeviceObjectDeleter<ISky>> sky(device->createSky());
    ASSERT_TRUE(sky);
    SkySettings settings;
    for (auto& colour : settings.skyColor) {
        colour[0] = 0.0f;
        colour[1] = 0.0f;
        colour[2] = 1.0f;
    }
    sky->setSettings(settings);
    BufferPtr quad = makeQuad(*device, -2, -2, 2, 2, -10);
    BufferPtr behind = makeQuad(*device, -30, -30, 30, 30, -20);
    GLboolean depthTest = GL_FALSE, depthWrite = GL_TRUE;
    for (float nearPlane : {0.1f, 2.0f}) {
        SceneDescription scene = basicScene();
        scene.camera.projection.params[2] = nearPlane;
        Handler handler;
        handler.opaque = [&](Device* d) {
            solidColour(d, {1, 0, 0, 1});
            drawQuad(*d, quad.get());
        };
        handler.background = [&](Device* d) {
            depthTest = glIsEnabled(GL_DEPTH_TEST);
            glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
            d->setWorldMatrix(glm::dmat4(1.0));
            d->setTexture(nullptr, 0);
            d->setTexture(nullptr, 1);
            sky->render();
        };
        // Drawn after the sky, further away than the opaque quad: hidden
        // by it, and not by the sky.
        handler.transparent = [&](Device* d) {
            solidColour(d, {0, 1, 0, 1});
            drawQuad(*d, behind.get());
        };
        frame(handler, scene);
        EXPECT_TRUE(depthTest);
        EXPECT_FALSE(depthWrite);
        expectPixel(32, 32, 255, 0, 0);
        expectPixel(2, 2, 0, 255, 0);
    }
    // Without the transparent layer the sky fills what the world left.
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 0, 0, 1});
        drawQuad(*d, quad.get());
    };
    handler.background = [&](Device*) { sky->render(); };
    frame(handler);
    expectPixel(32, 32, 255, 0, 0);
    expectPixel(2, 2, 0, 0, 255);
    expectPixel(2, 62, 0, 0, 255);
}

TEST_F(Gl4Test, SrgbOutputEncodesLinearColours)
{
    BufferPtr quad = makeQuad(*device, -10, -10, 10, 10, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {0.5f, 0.5f, 0.5f, 1});
        drawQuad(*d, quad.get());
    };
    frame(handler);
    expectPixel(32, 32, 188, 188, 188, 255, 1);

    InitResult plain;
    MapConfig config;
    config.values[zkgl4::kSrgbKey] = "0";
    DevicePtr linear = makeDevice(plain, config, false);
    BufferPtr quad2 = makeQuad(*linear, -10, -10, 10, 10, -5);
    handler.opaque = [&](Device* d) {
        solidColour(d, {0.5f, 0.5f, 0.5f, 1});
        drawQuad(*d, quad2.get());
    };
    linear->renderFrame(basicScene(), &handler);
    expectPixel(32, 32, 128, 128, 128, 255, 1);
    quad2.reset();
    linear.reset();
    useFramebuffer(true);
}

TEST_F(Gl4Test, BaseVertexDrawsTheSecondMesh)
{
    // Two quads in one buffer (left and right); one index list for both.
    std::vector<float> vertices;
    for (float x0 : {-5.0f, 1.0f}) {
        const float x1 = x0 + 4.0f;
        const float quad[4][8] = {{x0, -2, -5, 0, 0, 1, 0, 0}, {x1, -2, -5, 0, 0, 1, 1, 0},
                                  {x1, 2, -5, 0, 0, 1, 1, 1}, {x0, 2, -5, 0, 0, 1, 0, 1}};
        vertices.insert(vertices.end(), &quad[0][0], &quad[0][0] + 32);
    }
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    BufferPtr vb(device->createVertexBuffer(vertices.size() * 4, Device::VF_V3F_N3F_T2F, 0, vertices.data()));
    BufferPtr ib(device->createIndexBuffer(sizeof(indices), 0, indices));
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 1, 1, 1});
        ASSERT_FALSE(d->bindVertexBuffer(vb.get(), Device::VF_V3F_N3F_T2F));
        d->bindIndexBuffer(ib.get());
        d->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, 6, 4);
    };
    frame(handler);
    expectPixel(48, 32, 255, 255, 255);
    expectPixel(16, 32, 0, 0, 0);
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 1, 1, 1});
        ASSERT_FALSE(d->bindVertexBuffer(vb.get(), Device::VF_V3F_N3F_T2F));
        d->bindIndexBuffer(ib.get());
        d->drawIndexedPrimitive(Device::PT_TRIANGLES, 3, 3); // second triangle of the left quad
    };
    frame(handler);
    expectPixel(16, 40, 255, 255, 255); // upper left half of the left quad
    expectPixel(22, 26, 0, 0, 0);
}

TEST_F(Gl4Test, TheLastIndexBufferServesEveryVertexBufferBoundAfterIt)
{
    // The index buffer is the index source of the next indexed draws, not a
    // property of the vertex buffer bound at the time.
    const uint16_t indices[] = {0, 1, 2, 1, 3, 2}; // a strip-ordered quad as triangles
    BufferPtr ib(device->createIndexBuffer(sizeof(indices), 0, indices));
    BufferPtr left = makeQuad(*device, -5, -2, -1, 2, -5);
    BufferPtr right = makeQuad(*device, 1, -2, 5, 2, -5);
    BufferPtr late;
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 1, 1, 1});
        ASSERT_FALSE(d->bindVertexBuffer(left.get(), Device::VF_V3F_N3F_T2F));
        d->bindIndexBuffer(ib.get());
        d->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, 6);
        // A buffer made after the index bind, then drawn without another one.
        late = makeQuad(*device, -2, 3, 2, 5, -5);
        for (Buffer* other : {right.get(), late.get()}) {
            ASSERT_FALSE(d->bindVertexBuffer(other, Device::VF_V3F_N3F_T2F));
            d->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, 6);
        }
        // Ranges past the end of the index buffer are not drawn.
        d->drawIndexedPrimitive(Device::PT_TRIANGLES, 3, 6);
        d->drawIndexedPrimitive(Device::PT_TRIANGLES, 0x7fffffff, 0x7fffffff);
    };
    frame(handler);
    expectPixel(16, 32, 255, 255, 255);
    expectPixel(48, 32, 255, 255, 255);
    expectPixel(32, 56, 255, 255, 255);
    expectPixel(32, 8, 0, 0, 0);
    // A released index buffer is no index source any more: nothing drawn,
    // no GL error.
    ib.reset();
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 1, 1, 1});
        ASSERT_FALSE(d->bindVertexBuffer(right.get(), Device::VF_V3F_N3F_T2F));
        d->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, 6);
    };
    while (glGetError() != GL_NO_ERROR) {
    }
    frame(handler);
    expectPixel(48, 32, 0, 0, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Likewise a vertex range past the end of the vertex buffer (4
    // vertices): the whole draw is refused, not drawn in part.
    struct RangeCase {
        int first, count;
        bool drawn;
    };
    for (const RangeCase& c : {RangeCase{0, 3, true}, RangeCase{0, 6, false}, RangeCase{2, 3, false},
                               RangeCase{0x7ffffff0, 0x7ffffff0, false}}) {
        handler.opaque = [&](Device* d) {
            solidColour(d, {1, 1, 1, 1});
            ASSERT_FALSE(d->bindVertexBuffer(right.get(), Device::VF_V3F_N3F_T2F));
            d->drawPrimitive(Device::PT_TRIANGLES, c.first, c.count);
        };
        frame(handler);
        const int v = c.drawn ? 255 : 0;
        expectPixel(42, 24, v, v, v); // inside the first triangle (bottom left half)
    }
}

TEST_F(Gl4Test, CopyPixelsReadsTheFrameTopDown)
{
    BufferPtr top = makeQuad(*device, -10, 0, 10, 10, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 0, 0, 1});
        drawQuad(*d, top.get());
    };
    frame(handler);
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
    ASSERT_TRUE(device->copyPixels(pixels.data(), kSize, kSize));
    EXPECT_EQ(pixels[0], 255);                                 // first row: the top, red
    EXPECT_EQ(pixels[size_t(kSize - 1) * kSize * 4], 0);       // last row: the bottom
    EXPECT_EQ(pixels[3], 255);
    EXPECT_FALSE(device->copyPixels(pixels.data(), kSize + 1, kSize));
    EXPECT_FALSE(device->copyPixels(nullptr, 1, 1));
}

} // namespace
} // namespace gl4test
