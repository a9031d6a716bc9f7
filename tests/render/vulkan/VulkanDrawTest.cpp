// Draws of the Vulkan renderer on lavapipe with the validation layer on:
// pipelines made on first use and reused, what the command encoder records
// for state changes, the frame-time indicator's vertex format, and dynamic
// buffers written while frames in flight still read them; materials with a
// black specular colour drawn by the matte twins of the lit programs.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "render/vulkan/CommandEncoder.h"
#include "render/vulkan/Pipelines.h"
#include "render/vulkan/VertexBuffers.h"
#include "render/vulkan/VulkanRenderer.h"
#include "tests/render/vulkan/HeadlessRendererTest.h"
#include "tests/render/vulkan/VulkanTestSupport.h"

namespace {

using namespace vktest;
using zkdeviceinterface::Buffer;
using zkdeviceinterface::InitResult;
using zkvulkan::CommandEncoder;
using zkvulkan::VulkanRenderer;
using BufferPtr = zkdeviceinterface::DeviceUniquePtr<Buffer>;
using TexturePtr = zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Texture>;

constexpr int kSize = 32;

// A quad facing the camera in VF_V3F_N3F_T2F, strip order.
std::vector<float> quadVertices(float x0, float y0, float x1, float y1, float z)
{
    return {x0, y0, z, 0, 0, 1, 0, 1, x1, y0, z, 0, 0, 1, 1, 1, x0, y1, z, 0, 0, 1, 0, 0, x1, y1, z, 0, 0, 1, 1, 0};
}

class Handler final : public zkdeviceinterface::IRenderHandler {
public:
    std::function<void(Device*)> opaque, overlay;

    void updateScene(const zkmath::Frustum&) override {}
    void renderOpaqueDeferred(Device*) override {}
    void renderOpaqueForward(Device* d) override
    {
        if (opaque)
            opaque(d);
    }
    void renderBackground(Device*) override {}
    void renderTransparencies(Device*) override {}
    void render2D(Device* d) override
    {
        if (overlay)
            overlay(d);
    }
};

// A 90-degree camera at the origin looking down -z.
zkdeviceinterface::SceneDescription camera()
{
    zkdeviceinterface::SceneDescription scene;
    scene.camera.projection.kind = zkdeviceinterface::PROJECTION_PERSPECTIVE;
    scene.camera.projection.params[0] = 1.0f;
    scene.camera.projection.params[1] = 3.14159265f / 2.0f;
    scene.camera.projection.params[2] = 0.1f;
    scene.camera.projection.params[3] = 100.0f;
    scene.ambient = glm::vec3(1.0f);
    return scene;
}

void unlit(Device* d, glm::vec4 colour)
{
    d->setRenderMode(Device::RM_MATERIALCOLOR);
    d->setBlending(Device::BM_OPAQUE);
    d->setTexture(nullptr, 0);
    d->setColorMaterial(1, 1, 0, 0, 1, colour);
}

class DrawTest : public HeadlessRendererTest {
protected:
    DrawTest() : HeadlessRendererTest(kSize, kSize) {}

    // RGBA of the last frame at (x, y), origin top left.
    std::array<uint8_t, 4> pixel(int x, int y)
    {
        std::vector<uint8_t> frame(size_t(kSize) * kSize * 4);
        EXPECT_TRUE(renderer->copyPixels(frame.data(), kSize, kSize));
        std::array<uint8_t, 4> out{};
        std::memcpy(out.data(), frame.data() + (size_t(y) * kSize + size_t(x)) * 4, 4);
        return out;
    }

    bool red(int x, int y)
    {
        const auto p = pixel(x, y);
        return p[0] > 200 && p[1] < 50 && p[2] < 50;
    }

    BufferPtr quad(float x0, float y0, float x1, float y1, unsigned usage = Device::USAGE_STATIC)
    {
        const std::vector<float> vertices = quadVertices(x0, y0, x1, y1, -5.0f);
        return BufferPtr(renderer->createVertexBuffer(vertices.size() * sizeof(float), Device::VF_V3F_N3F_T2F, usage,
                                                      vertices.data()));
    }
};

TEST_F(DrawTest, PipelinesAreMadeOnFirstUseAndKeptForLaterFrames)
{
    EXPECT_EQ(renderer->pipelines().builtCount(), 0u) << "start-up builds no pipeline";
    BufferPtr mesh = quad(-5, -5, 5, 5);
    ASSERT_TRUE(mesh);
    CommandEncoder::Counters counters;
    Handler handler;
    handler.opaque = [&](Device* d) {
        unlit(d, {1, 0, 0, 1});
        ASSERT_FALSE(d->bindVertexBuffer(mesh.get(), Device::VF_V3F_N3F_T2F));
        d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
        d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
        counters = renderer->commandEncoder()->counters();
    };
    for (int frame = 0; frame < 3; ++frame) {
        renderer->renderFrame(camera(), &handler);
        EXPECT_EQ(renderer->pipelines().builtCount(), 1u);
        // The second draw changes nothing: no bind of any kind before it.
        EXPECT_EQ(counters.draws, 2);
        EXPECT_EQ(counters.pipelineBinds, 1);
        EXPECT_EQ(counters.constantBinds, 1);
        EXPECT_EQ(counters.textureBinds, 1);
    }
    EXPECT_TRUE(red(16, 16));
    const VkPipeline strip = renderer->pipelines().get(4, Device::VF_V3F_N3F_T2F, 0, 3, 3);

    // Another primitive type binds another pipeline and nothing else.
    handler.opaque = [&](Device* d) {
        unlit(d, {1, 0, 0, 1});
        ASSERT_FALSE(d->bindVertexBuffer(mesh.get(), Device::VF_V3F_N3F_T2F));
        d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
        d->drawPrimitive(Device::PT_TRIANGLES, 0, 3);
        counters = renderer->commandEncoder()->counters();
    };
    renderer->renderFrame(camera(), &handler);
    EXPECT_EQ(renderer->pipelines().builtCount(), 2u);
    EXPECT_EQ(counters.pipelineBinds, 2);
    EXPECT_EQ(counters.constantBinds, 1);
    EXPECT_EQ(counters.textureBinds, 1);
    EXPECT_EQ(renderer->pipelines().get(4, Device::VF_V3F_N3F_T2F, 0, 3, 3), strip) << "the same pipeline again";
}

TEST_F(DrawTest, EncoderStateRules)
{
    BufferPtr mesh = quad(-5, -5, 5, 5);
    ConfigFile otherConfig;
    fillSettings(otherConfig);
    InitResult otherResult;
    RendererPtr other = makeRenderer(headlessWindow(), otherConfig, otherResult, kSize, kSize);
    const std::vector<float> vertices = quadVertices(-5, -5, 5, 5, -5.0f);
    BufferPtr foreign(other->createVertexBuffer(vertices.size() * sizeof(float), Device::VF_V3F_N3F_T2F,
                                                Device::USAGE_STATIC, vertices.data()));
    ASSERT_TRUE(foreign);
    Handler handler;
    handler.opaque = [&](Device* d) {
        CommandEncoder& encoder = *renderer->commandEncoder();
        const struct {
            bool test, write;
            int mode;
        } depthRows[] = {{false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 3}};
        for (const auto& row : depthRows) {
            d->setDepthMode(row.test, row.write);
            EXPECT_EQ(encoder.depthMode(), row.mode);
        }
        d->setTexture(nullptr, 2);
        EXPECT_EQ(encoder.textureView(2), renderer->defaultTextureView());
        // A texture matrix's translation lands in the fourth row.
        glm::mat4 shift(1.0f);
        shift[3] = glm::vec4(0.25f, 0.5f, 0.0f, 1.0f);
        d->setTextureMatrix(shift);
        EXPECT_FLOAT_EQ(encoder.objectConstants().textureMatrix[3], 0.25f);
        EXPECT_FLOAT_EQ(encoder.objectConstants().textureMatrix[7], 0.5f);
        // RM_WHITE writes the white material when its pipeline is chosen:
        // a material set before the draw is overwritten, one after it stays.
        d->setRenderMode(Device::RM_WHITE);
        d->setColorMaterial(1, 1, 0, 0, 1, glm::vec4(1, 0, 0, 1));
        ASSERT_FALSE(d->bindVertexBuffer(mesh.get(), Device::VF_V3F_N3F_T2F));
        d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
        EXPECT_FLOAT_EQ(encoder.objectConstants().color[1], 1.0f);
        EXPECT_FLOAT_EQ(encoder.objectConstants().diffuse[0], 0.0f);
        d->setColorMaterial(1, 1, 0, 0, 1, glm::vec4(1, 0, 0, 1));
        d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
        EXPECT_FLOAT_EQ(encoder.objectConstants().color[1], 0.0f);
        // Another renderer's buffers are refused.
        EXPECT_TRUE(d->internalBindVertexBuffer(foreign.get(), 32));
        // Draws the device cannot make are dropped, not recorded.
        const int dropped = encoder.counters().droppedDraws;
        d->drawPrimitive(Device::PT_POINTS, 0, 4);
        d->drawPrimitive(Device::PT_TRIANGLE_FAN, 0, 4);
        d->drawPrimitive(Device::PT_TRIANGLES, 2, 3);        // past the fourth vertex
        d->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, 3); // no index buffer
        EXPECT_EQ(encoder.counters().droppedDraws, dropped + 4);
    };
    testing::internal::CaptureStderr();
    renderer->renderFrame(camera(), &handler);
    testing::internal::GetCapturedStderr();
    foreign.reset();
}

TEST_F(DrawTest, FrameTimeIndicatorLinesDrawInTheirVertexFormat)
{
    // The indicator's format: four position floats and four colour bytes,
    // drawn unlit as lines in window pixels.
    struct Vertex {
        float position[4];
        uint8_t colour[4];
    };
    static_assert(sizeof(Vertex) == 20);
    const Vertex lines[4] = {{{2.5f, 10.5f, 0, 1}, {255, 0, 0, 255}},
                             {{29.5f, 10.5f, 0, 1}, {255, 0, 0, 255}},
                             {{29.5f, 20.5f, 0, 1}, {255, 0, 0, 255}},
                             {{2.5f, 20.5f, 0, 1}, {255, 0, 0, 255}}};
    BufferPtr buffer(renderer->createVertexBuffer(sizeof lines, Device::VF_V4F_C4UB, Device::USAGE_DYNAMIC, lines));
    ASSERT_TRUE(buffer);
    for (Device::PRIMITIVETYPE type : {Device::PT_LINES, Device::PT_LINE_STRIP}) {
        SCOPED_TRACE(type);
        Handler handler;
        handler.overlay = [&](Device* d) {
            d->set2DProjection();
            d->setDepthMode(false, false);
            d->setWorldMatrix(glm::dmat4(1.0));
            d->setRenderMode(Device::RM_VERTEXCOLOR);
            d->setBlending(Device::BM_ALPHA);
            d->setTexture(nullptr, 0);
            ASSERT_FALSE(d->bindVertexBuffer(buffer.get(), Device::VF_V4F_C4UB));
            d->drawPrimitive(type, 0, 4);
        };
        renderer->renderFrame(camera(), &handler);
        EXPECT_TRUE(red(16, 10));
        EXPECT_TRUE(red(16, 20));
        EXPECT_FALSE(red(16, 15));
        // Only the strip joins the first line's end to the second's start.
        EXPECT_EQ(red(29, 15), type == Device::PT_LINE_STRIP);
    }
}

TEST_F(DrawTest, DynamicBufferWrittenWhileFramesReadItKeepsEachFramesContents)
{
    BufferPtr mesh = quad(-5, -5, 0, 5, Device::USAGE_DYNAMIC); // the left half
    ASSERT_TRUE(mesh);
    auto* buffer = dynamic_cast<zkvulkan::VulkanVertexBuffer*>(mesh.get());
    ASSERT_NE(buffer, nullptr);
    const std::vector<float> right = quadVertices(0, -5, 5, 5, -5.0f);
    const std::vector<float> left = quadVertices(-5, -5, 0, 5, -5.0f);

    // Within one frame: a draw, a write, a draw. Each draw shows what the
    // buffer held when it was made, as in OpenGL.
    Handler handler;
    handler.opaque = [&](Device* d) {
        unlit(d, {1, 0, 0, 1});
        ASSERT_FALSE(d->bindVertexBuffer(mesh.get(), Device::VF_V3F_N3F_T2F));
        d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
        mesh->copy(0, right.size() * sizeof(float), right.data());
        d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
    };
    renderer->renderFrame(camera(), &handler);
    EXPECT_EQ(buffer->versionCount(), 2u) << "the write went to a second version";
    EXPECT_TRUE(red(8, 16));
    EXPECT_TRUE(red(24, 16));

    // Across frames in flight: a write after each frame never lands in a
    // version a frame still reads, and the versions stop growing.
    handler.opaque = [&](Device* d) {
        unlit(d, {1, 0, 0, 1});
        ASSERT_FALSE(d->bindVertexBuffer(mesh.get(), Device::VF_V3F_N3F_T2F));
        d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
    };
    for (int frame = 0; frame < 12; ++frame) {
        const std::vector<float>& half = frame % 2 ? right : left;
        mesh->copy(0, half.size() * sizeof(float), half.data());
        renderer->renderFrame(camera(), &handler);
    }
    EXPECT_LE(buffer->versionCount(), renderer->swapchainImageCount() + 2);
    // The last frame drew the right half only.
    EXPECT_TRUE(red(24, 16));
    EXPECT_FALSE(red(8, 16));

    // A partial write keeps the rest of the contents.
    const float up[3] = {0, 5, -5};
    mesh->copy(3 * 8 * sizeof(float), sizeof up, up); // the last vertex moves to the top left corner
    void* mapped = nullptr;
    ASSERT_FALSE(mesh->map(&mapped, Buffer::MAP_READ));
    EXPECT_EQ(static_cast<const float*>(mapped)[8], 5.0f) << "the second vertex is kept";
    EXPECT_EQ(static_cast<const float*>(mapped)[24], 0.0f);
    EXPECT_EQ(static_cast<const float*>(mapped)[25], 5.0f);
    mesh->unmap();
}

TEST_F(DrawTest, EveryRenderModeDrawsEveryVertexFormat)
{
    // A full-view quad in each format: white vertex colours, a normal
    // towards the camera, a tangent along x, where the format has them.
    // Lit by the ambient light alone, every program shows it.
    for (int f = 0; f < Device::VERTEXFORMAT_COUNT; ++f) {
        const auto format = Device::VERTEXFORMAT(f);
        const zkdeviceinterface::VertexLayout layout = zkdeviceinterface::vertexLayout(format);
        std::vector<uint8_t> data(size_t(layout.stride) * 4, 0);
        const float corners[4][2] = {{-10, -10}, {10, -10}, {-10, 10}, {10, 10}};
        for (int v = 0; v < 4; ++v) {
            uint8_t* vertex = data.data() + size_t(v) * size_t(layout.stride);
            const float position[4] = {corners[v][0], corners[v][1], -5.0f, 1.0f};
            std::memcpy(vertex, position, sizeof(float) * size_t(layout.positionComponents));
            const float normal[3] = {0, 0, 1};
            const float tangent[4] = {1, 0, 0, 1};
            const uint8_t white[4] = {255, 255, 255, 255};
            if (layout.normalOffset >= 0)
                std::memcpy(vertex + layout.normalOffset, normal, sizeof normal);
            if (layout.tangentOffset >= 0)
                std::memcpy(vertex + layout.tangentOffset, tangent, sizeof tangent);
            if (layout.colorOffset >= 0)
                std::memcpy(vertex + layout.colorOffset, white, sizeof white);
        }
        BufferPtr buffer(renderer->createVertexBuffer(data.size(), format, Device::USAGE_STATIC, data.data()));
        ASSERT_TRUE(buffer);
        for (int mode = 0; mode < Device::RENDERMODE_COUNT; ++mode) {
            SCOPED_TRACE(testing::Message() << "format " << f << ", render mode " << mode);
            Handler handler;
            handler.opaque = [&](Device* d) {
                d->setRenderMode(Device::RENDERMODE(mode));
                d->setBlending(Device::BM_OPAQUE);
                d->setColorMaterial(1, 1, 0, 0, 1, glm::vec4(1.0f));
                ASSERT_FALSE(d->bindVertexBuffer(buffer.get(), format));
                d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
            };
            renderer->renderFrame(camera(), &handler);
            EXPECT_GT(pixel(16, 16)[0], 100);
        }
    }
}

// The camera of camera(), a dim ambient light, a world light shining
// straight at the view and a point light one unit in front of a quad at
// z = -5: at the view's middle both lights' highlights peak.
zkdeviceinterface::SceneDescription litScene(const zkdeviceinterface::PositionalLight& lamp)
{
    zkdeviceinterface::SceneDescription scene = camera();
    scene.ambient = glm::vec3(0.2f);
    scene.worldLightEnabled = true;
    scene.direction = glm::vec3(0.0f, 0.0f, -1.0f);
    scene.diffuse = glm::vec3(0.3f);
    scene.specular = glm::vec3(0.4f);
    scene.lights = &lamp;
    scene.lightCount = 1;
    return scene;
}

zkdeviceinterface::PositionalLight lampInFront()
{
    zkdeviceinterface::PositionalLight lamp;
    lamp.position = glm::vec3(0.0f, 0.0f, -4.0f);
    lamp.color = glm::vec3(1.0f, 0.8f, 0.6f);
    lamp.cutoff = 6.3f; // a point light
    lamp.range = 1.0f;
    return lamp;
}

TEST_F(DrawTest, ABlackSpecularColourDrawsWithTheMatteTwinAndTheSameImage)
{
    BufferPtr mesh = quad(-10, -10, 10, 10);
    ASSERT_TRUE(mesh);
    const zkdeviceinterface::PositionalLight lamp = lampInFront();
    const zkdeviceinterface::SceneDescription scene = litScene(lamp);
    struct Case {
        Device::RENDERMODE mode;
        bool hasTwin;
    };
    const Case cases[] = {
        {Device::RM_DEFAULT, true},
        {Device::RM_PRELIGHT, true},
        {Device::RM_NORMALMAP, true},
        {Device::RM_NORMALMAP_SPECULARMAP, true},
        {Device::RM_NORMALMAP_PRELIGHT, true},
        {Device::RM_NORMALMAP_PRELIGHT_SPECULARMAP, true},
        {Device::RM_MATERIALCOLOR, false},
        {Device::RM_VERTEXCOLOR, false},
    };
    // A frame of the quad in `mode` with the given specular colour: the
    // pixels, and the block and pipeline its draw used.
    struct Drawn {
        std::vector<uint8_t> pixels;
        int block = -1;
        VkPipeline pipeline = VK_NULL_HANDLE;
    };
    auto draw = [&](Device::RENDERMODE mode, float specular) {
        Drawn drawn;
        Handler handler;
        handler.opaque = [&](Device* d) {
            d->setRenderMode(mode);
            d->setBlending(Device::BM_OPAQUE);
            for (int unit = 0; unit < CommandEncoder::kTextureUnits; ++unit)
                d->setTexture(nullptr, unit);
            zkdeviceinterface::Material material;
            material.ambient = glm::vec4(0.5f, 0.5f, 0.5f, 1.0f);
            material.diffuse = glm::vec4(0.5f, 0.5f, 0.5f, 1.0f);
            material.specular = glm::vec4(glm::vec3(specular), 1.0f);
            material.shininess = 8.0f;
            d->setMaterial(material);
            ASSERT_FALSE(d->bindVertexBuffer(mesh.get(), Device::VF_V3F_N3F_T2F));
            d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
            drawn.block = renderer->commandEncoder()->drawBlock();
            drawn.pipeline = renderer->commandEncoder()->boundPipeline();
        };
        renderer->renderFrame(scene, &handler);
        drawn.pixels.resize(size_t(kSize) * kSize * 4);
        EXPECT_TRUE(renderer->copyPixels(drawn.pixels.data(), kSize, kSize));
        return drawn;
    };
    constexpr int kOpaqueDepth = 3;
    constexpr int kStrip = Device::PT_TRIANGLE_STRIP - Device::PT_LINES;
    const size_t middle = (size_t(kSize / 2) * kSize + kSize / 2) * 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "render mode " << c.mode);
        const int plain = CommandEncoder::programBlock(c.mode);
        const int twin = zkvulkan::Pipelines::matteBlock(plain);
        EXPECT_EQ(twin >= 0, c.hasTwin);
        const Drawn matte = draw(c.mode, 0.0f);
        // A specular colour too faint to show keeps the plain program.
        const Drawn faint = draw(c.mode, 1e-30f);
        const Drawn shiny = draw(c.mode, 1.0f);
        EXPECT_EQ(matte.block, c.hasTwin ? twin : plain);
        EXPECT_EQ(faint.block, plain);
        EXPECT_EQ(shiny.block, plain);
        EXPECT_EQ(matte.pipeline, renderer->pipelines().pipeline(
                                      matte.block, zkvulkan::Pipelines::index(Device::VF_V3F_N3F_T2F, Device::BM_OPAQUE,
                                                                              kOpaqueDepth, kStrip)));
        EXPECT_EQ(matte.pipeline == faint.pipeline, !c.hasTwin);
        // The twin leaves out only sums the black colour multiplies away.
        for (size_t i = 0; i < matte.pixels.size(); ++i)
            ASSERT_NEAR(matte.pixels[i], faint.pixels[i], 1) << "byte " << i;
        EXPECT_GT(matte.pixels[middle], 0) << "the lights reach the quad";
        if (c.hasTwin) {
            EXPECT_GT(shiny.pixels[middle], matte.pixels[middle] + 20) << "the plain program keeps the highlight";
        }
    }
}

TEST_F(DrawTest, AMaterialChangeBetweenMatteAndShinySwitchesPipelinesWithinAFrame)
{
    BufferPtr mesh = quad(-10, -10, 10, 10);
    ASSERT_TRUE(mesh);
    const zkdeviceinterface::PositionalLight lamp = lampInFront();
    std::vector<VkPipeline> bound;
    CommandEncoder::Counters counters;
    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_DEFAULT);
        d->setBlending(Device::BM_OPAQUE);
        ASSERT_FALSE(d->bindVertexBuffer(mesh.get(), Device::VF_V3F_N3F_T2F));
        // Colour materials choose too: specular 0, 0.5, 0.5 (the same
        // program again), 0 and the specular alpha alone, which no program reads.
        const float speculars[][2] = {{0, 1}, {0.5f, 1}, {0.5f, 1}, {0, 1}, {0, 0}};
        for (const auto& specular : speculars) {
            d->setColorMaterial(0.5f, 0.5f, specular[0], specular[1], 8.0f, glm::vec4(1.0f));
            d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
            bound.push_back(renderer->commandEncoder()->boundPipeline());
        }
        counters = renderer->commandEncoder()->counters();
    };
    renderer->renderFrame(litScene(lamp), &handler);
    ASSERT_EQ(bound.size(), 5u);
    EXPECT_NE(bound[0], bound[1]);
    EXPECT_EQ(bound[1], bound[2]);
    EXPECT_EQ(bound[3], bound[0]);
    EXPECT_EQ(bound[4], bound[0]);
    EXPECT_EQ(counters.pipelineBinds, 3);
    EXPECT_EQ(counters.draws, 5);
}

// A 2 x 1 texture, black then white: magnified, filtering shows as the
// greys between the two texels.
TexturePtr blackThenWhite(Device& device)
{
    static const uint8_t texels[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    Device::TextureLevel level;
    level.width = 2;
    level.height = 1;
    level.data = texels;
    return TexturePtr(device.createTexture(Device::TF_RGBA8, 1, &level, "black then white"));
}

TEST_F(DrawTest, UnitsHoldingTheWhiteTextureGetItsOwnSamplerAndTexturesTheClampOrRepeatOne)
{
    TexturePtr texture = blackThenWhite(*renderer);
    ASSERT_TRUE(texture);
    const VkSampler white = renderer->whiteSampler();
    const VkSampler repeat = renderer->repeatSampler();
    const VkSampler clamp = renderer->clampSampler();
    ASSERT_NE(white, VK_NULL_HANDLE);
    EXPECT_NE(white, repeat);
    EXPECT_NE(white, clamp);
    Handler handler;
    handler.opaque = [&](Device* d) {
        const CommandEncoder& encoder = *renderer->commandEncoder();
        d->setTexture(texture.get(), 0);
        d->setTexture(nullptr, 1);
        // Per clamp setting: the sampler of each unit, the textured unit 0
        // first; a unit past the last has none.
        const struct {
            bool clamp;
            VkSampler expected[CommandEncoder::kTextureUnits + 1];
        } rows[] = {
            {false, {repeat, white, white, white, VK_NULL_HANDLE}},
            {true, {clamp, white, white, white, VK_NULL_HANDLE}},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.clamp ? "clamped" : "repeated");
            d->setTextureClamp(row.clamp);
            for (int unit = 0; unit <= CommandEncoder::kTextureUnits; ++unit)
                EXPECT_EQ(encoder.unitSampler(unit), row.expected[unit]) << "unit " << unit;
        }
        // The unit given back to the white texture takes its sampler again.
        d->setTexture(nullptr, 0);
        EXPECT_EQ(encoder.unitSampler(0), white);
        d->setTextureClamp(false);
    };
    renderer->renderFrame(camera(), &handler);
}

TEST_F(DrawTest, ATextureDrawnAfterAnUntexturedDrawIsStillFiltered)
{
    TexturePtr texture = blackThenWhite(*renderer);
    BufferPtr corner = quad(-5, -5, -4.5f, -4.5f);
    BufferPtr middle = quad(-4, -4, 4, 4);
    ASSERT_TRUE(texture && corner && middle);
    Handler handler;
    handler.opaque = [&](Device* d) {
        unlit(d, glm::vec4(0, 1, 0, 1)); // untextured: the white sampler on every unit
        ASSERT_FALSE(d->bindVertexBuffer(corner.get(), Device::VF_V3F_N3F_T2F));
        d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
        d->setColorMaterial(1, 1, 0, 0, 1, glm::vec4(1.0f));
        d->setTexture(texture.get(), 0);
        ASSERT_FALSE(d->bindVertexBuffer(middle.get(), Device::VF_V3F_N3F_T2F));
        d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
        d->setTexture(nullptr, 0);
    };
    renderer->renderFrame(camera(), &handler);
    const auto green = pixel(0, kSize - 1);
    EXPECT_TRUE(green[0] < 5 && green[1] > 250 && green[2] < 5) << "the untextured draw reads pure white";
    // Halfway across the texture the two texels blend; unfiltered it would
    // be black or white.
    const auto grey = pixel(kSize / 2, kSize / 2);
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_GT(grey[size_t(channel)], 40) << "channel " << channel;
        EXPECT_LT(grey[size_t(channel)], 215) << "channel " << channel;
    }
}

TEST_F(DrawTest, DefragmentationMovesStaticBuffersAndTheyDrawFromTheirNewPlace)
{
    // 1 MiB buffers over two 64 MiB memory blocks; most of the first
    // block's are released, so the second block's can move into it. Each
    // buffer holds a quad over one quarter of the view at its start.
    constexpr size_t kBytes = 1u << 20;
    constexpr int kCount = 100;
    const float quarters[4][4] = {{-5, -5, 0, 0}, {0, -5, 5, 0}, {-5, 0, 0, 5}, {0, 0, 5, 5}};
    std::vector<BufferPtr> buffers;
    std::vector<uint8_t> contents(kBytes, 0);
    for (int i = 0; i < kCount; ++i) {
        const float* q = quarters[i % 4];
        const std::vector<float> vertices = quadVertices(q[0], q[1], q[2], q[3], -5.0f);
        std::memcpy(contents.data(), vertices.data(), vertices.size() * sizeof(float));
        buffers.emplace_back(renderer->createVertexBuffer(kBytes, Device::VF_V3F_N3F_T2F, 0, contents.data()));
        ASSERT_TRUE(buffers.back());
    }
    for (int i = 4; i < 60; ++i)
        buffers[size_t(i)].reset();
    std::vector<VkBuffer> before;
    for (const BufferPtr& buffer : buffers)
        before.push_back(buffer ? dynamic_cast<zkvulkan::VulkanVertexBuffer&>(*buffer).currentBuffer() : nullptr);
    // Every frame starts with a defragmentation run; the last kept buffers
    // (from the second block) draw the four quarters.
    Handler handler;
    handler.opaque = [&](Device* d) {
        unlit(d, {1, 0, 0, 1});
        for (int i = kCount - 4; i < kCount; ++i) {
            ASSERT_FALSE(d->bindVertexBuffer(buffers[size_t(i)].get(), Device::VF_V3F_N3F_T2F));
            d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
        }
    };
    for (int frame = 0; frame < 3; ++frame)
        renderer->renderFrame(camera(), &handler);
    int moved = 0;
    for (size_t i = 0; i < buffers.size(); ++i)
        if (buffers[i])
            moved += dynamic_cast<zkvulkan::VulkanVertexBuffer&>(*buffers[i]).currentBuffer() != before[i];
    EXPECT_GT(moved, 0) << "nothing moved";
    // Each quarter drawn from wherever its buffer is now.
    for (const auto& [x, y] : {std::pair{8, 8}, std::pair{24, 8}, std::pair{8, 24}, std::pair{24, 24}}) {
        EXPECT_TRUE(red(x, y)) << x << "," << y;
    }
}

TEST_F(DrawTest, LoaderThreadsMakeBuffersWhileFramesDraw)
{
    // Capability 43: meshes' buffers are made on loader threads while the
    // render thread draws (and defragments at each frame's start).
    BufferPtr mesh = quad(-5, -5, 5, 5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        unlit(d, {1, 0, 0, 1});
        ASSERT_FALSE(d->bindVertexBuffer(mesh.get(), Device::VF_V3F_N3F_T2F));
        d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
    };
    constexpr int kThreads = 3;
    constexpr int kBuffersEach = 20;
    std::vector<std::vector<Buffer*>> made(kThreads);
    std::atomic<int> running{kThreads};
    std::vector<std::thread> loaders;
    for (int t = 0; t < kThreads; ++t)
        loaders.emplace_back([&, t] {
            const std::vector<float> vertices = quadVertices(-1, -1, 1, 1, -5.0f);
            const uint16_t indices[4] = {0, 1, 2, 3};
            for (int i = 0; i < kBuffersEach; ++i) {
                made[size_t(t)].push_back(renderer->createVertexBuffer(
                    vertices.size() * sizeof(float), Device::VF_V3F_N3F_T2F, Device::USAGE_STATIC, vertices.data()));
                made[size_t(t)].push_back(renderer->createIndexBuffer(sizeof indices, Device::USAGE_STATIC, indices));
            }
            --running;
        });
    while (running > 0)
        renderer->renderFrame(camera(), &handler);
    for (std::thread& loader : loaders)
        loader.join();
    EXPECT_TRUE(red(16, 16));
    // Their contents arrived whole: each draws.
    for (const auto& list : made) {
        for (Buffer* buffer : list) {
            ASSERT_NE(buffer, nullptr);
        }
        handler.opaque = [&](Device* d) {
            unlit(d, {1, 0, 0, 1});
            ASSERT_FALSE(d->bindVertexBuffer(list[0], Device::VF_V3F_N3F_T2F));
            d->bindIndexBuffer(list[1]);
            d->drawIndexedPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
        };
        mesh.reset();
        renderer->renderFrame(camera(), &handler);
        EXPECT_TRUE(red(16, 16));
        EXPECT_FALSE(red(2, 2));
    }
    for (const auto& list : made)
        for (Buffer* buffer : list)
            buffer->release();
}

TEST_F(DrawTest, StaticBuffersMapThroughAHostCopy)
{
    BufferPtr mesh = quad(-5, -5, 5, 5);
    void* mapped = nullptr;
    ASSERT_FALSE(mesh->map(&mapped, Buffer::MAP_READ | Buffer::MAP_WRITE));
    auto* floats = static_cast<float*>(mapped);
    EXPECT_EQ(floats[0], -5.0f);
    for (int v = 0; v < 4; ++v)
        floats[v * 8] *= 0.2f; // narrower: x from -1 to 1
    mesh->unmap();
    Handler handler;
    handler.opaque = [&](Device* d) {
        unlit(d, {1, 0, 0, 1});
        ASSERT_FALSE(d->bindVertexBuffer(mesh.get(), Device::VF_V3F_N3F_T2F));
        d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
    };
    renderer->renderFrame(camera(), &handler);
    EXPECT_TRUE(red(16, 16));
    EXPECT_FALSE(red(4, 16));
}

} // namespace

// Lavapipe compiling a pipeline holds more locks at once than the race
// checker's deadlock detector can track (64), which then stops the process
// with an error of its own; data races are still reported.
extern "C" const char* __tsan_default_options()
{
    return "detect_deadlocks=0";
}
