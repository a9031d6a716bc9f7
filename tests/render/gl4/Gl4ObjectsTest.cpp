// Buffers, vertex formats, textures of every format, dynamic textures, the
// sky object, and the binding records that must never go stale.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "render/gl4/GL4Buffer.h"
#include "render/gl4/GL4Sky.h"
#include "render/gl4/GL4Texture.h"
#include "tests/render/gl4/Gl4Fixture.h"

namespace gl4test {
namespace {

using namespace zkdeviceinterface;

void expectPixel(int x, int y, std::array<int, 4> rgba, int tolerance = 2)
{
    const auto p = readPixel(x, y);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(p[c], rgba[c], tolerance) << "channel " << c << " at " << x << "," << y;
}

// --- vertex formats --------------------------------------------------------------

struct AttributeExpectation {
    GLuint location;
    GLint size;
    GLenum type;
    GLint normalized;
};

struct VertexFormatCase {
    Device::VERTEXFORMAT format;
    std::vector<AttributeExpectation> attributes;
};

// Writes a full-screen quad (strip order) in `format` with red vertex
// colours where the format has colours.
std::vector<uint8_t> quadVertices(Device::VERTEXFORMAT format)
{
    const VertexLayout layout = vertexLayout(format);
    std::vector<uint8_t> data(size_t(layout.stride) * 4, 0);
    const float corners[4][2] = {{-10, -10}, {10, -10}, {-10, 10}, {10, 10}};
    for (int v = 0; v < 4; ++v) {
        uint8_t* vertex = data.data() + size_t(v) * layout.stride;
        const float position[4] = {corners[v][0], corners[v][1], -5.0f, 1.0f};
        std::memcpy(vertex, position, sizeof(float) * size_t(layout.positionComponents));
        if (layout.normalOffset >= 0) {
            const float normal[3] = {0, 0, 1};
            std::memcpy(vertex + layout.normalOffset, normal, sizeof normal);
        }
        if (layout.colorOffset >= 0) {
            const uint8_t red[4] = {255, 0, 0, 255};
            std::memcpy(vertex + layout.colorOffset, red, sizeof red);
        }
        if (layout.tangentOffset >= 0) {
            const float tangent[4] = {1, 0, 0, 1};
            std::memcpy(vertex + layout.tangentOffset, tangent, sizeof tangent);
        }
    }
    return data;
}

class Gl4VertexFormatTest : public Gl4Test, public testing::WithParamInterface<VertexFormatCase> {};

TEST_P(Gl4VertexFormatTest, RecordsTheLayoutAndDraws)
{
    const VertexFormatCase& c = GetParam();
    const auto data = quadVertices(c.format);
    BufferPtr buffer(device->createVertexBuffer(data.size(), c.format, Device::USAGE_STATIC, data.data()));
    ASSERT_TRUE(buffer);
    ASSERT_FALSE(device->bindVertexBuffer(buffer.get(), c.format));
    const int stride = vertexStride(c.format);
    for (GLuint location = 0; location < 5; ++location) {
        const AttributeExpectation* expected = nullptr;
        for (const auto& a : c.attributes)
            if (a.location == location)
                expected = &a;
        GLint enabled = 0;
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        EXPECT_EQ(enabled != 0, expected != nullptr) << "location " << location;
        if (!expected)
            continue;
        GLint size = 0, type = 0, normalized = 0, actualStride = 0;
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalized);
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &actualStride);
        EXPECT_EQ(size, expected->size) << location;
        EXPECT_EQ(GLenum(type), expected->type) << location;
        EXPECT_EQ(normalized, expected->normalized) << location;
        EXPECT_EQ(actualStride, stride) << location;
    }
    const bool hasColour = vertexLayout(c.format).colorOffset >= 0;
    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_VERTEXCOLOR);
        d->setTexture(nullptr, 0);
        ASSERT_FALSE(d->bindVertexBuffer(buffer.get(), c.format));
        d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
    };
    frame(handler);
    // Formats without colours draw in the generic white.
    expectPixel(32, 32, hasColour ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{255, 255, 255, 255});
}

const AttributeExpectation kPos3{0, 3, GL_FLOAT, 0};
const AttributeExpectation kNormal{1, 3, GL_FLOAT, 0};
const AttributeExpectation kTex{2, 2, GL_FLOAT, 0};
const AttributeExpectation kTangent{3, 4, GL_FLOAT, 0};
const AttributeExpectation kColour{4, 4, GL_UNSIGNED_BYTE, 1};

INSTANTIATE_TEST_SUITE_P(
    Formats, Gl4VertexFormatTest,
    testing::Values(VertexFormatCase{Device::VF_V3F, {kPos3}},
                    VertexFormatCase{Device::VF_V3F_N3F_T2F, {kPos3, kNormal, kTex}},
                    VertexFormatCase{Device::VF_V4F_C4UB, {{0, 4, GL_FLOAT, 0}, kColour}},
                    VertexFormatCase{Device::VF_V3F_N3F_T2F_TANGENT4F, {kPos3, kNormal, kTex, kTangent}},
                    VertexFormatCase{Device::VF_V3F_C4UB_T2F, {kPos3, kColour, kTex}},
                    VertexFormatCase{Device::VF_V3F_N3F_T2F_C4UB, {kPos3, kNormal, kTex, kColour}},
                    VertexFormatCase{Device::VF_V3F_N3F_T2F_C4UB_TANGENT4F,
                                     {kPos3, kNormal, kTex, kColour, kTangent}}));

// --- texture formats ---------------------------------------------------------------

struct TextureFormatCase {
    const char* name;
    Device::TEXTUREFORMAT format;
    std::vector<uint8_t> texel; // one pixel, or one 4 x 4 block
    std::array<int, 4> expected; // read back from the sRGB framebuffer
};

// Solid-colour compressed blocks: red in RGB565 for both end points.
const std::vector<uint8_t> kDxt1Red = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
std::vector<uint8_t> withAlphaBlock(std::vector<uint8_t> alpha)
{
    alpha.insert(alpha.end(), kDxt1Red.begin(), kDxt1Red.end());
    return alpha;
}

class Gl4TextureFormatTest : public Gl4Test, public testing::WithParamInterface<TextureFormatCase> {};

TEST_P(Gl4TextureFormatTest, SamplesAsExpected)
{
    const TextureFormatCase& c = GetParam();
    TexturePtr texture = makeSolidTexture(*device, c.format, 4, 4, c.texel);
    ASSERT_TRUE(texture) << c.name;
    BufferPtr quad = makeQuad(*device, -10, -10, 10, 10, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_WHITE);
        d->setTexture(texture.get(), 0);
        drawQuad(*d, quad.get());
    };
    frame(handler);
    expectPixel(32, 32, c.expected);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Linear formats use 0 and 255 only (exact through the sRGB output); sRGB
// formats round-trip any byte. Alpha is never encoded.
INSTANTIATE_TEST_SUITE_P(
    Formats, Gl4TextureFormatTest,
    testing::Values(
        TextureFormatCase{"RGBA8", Device::TF_RGBA8, {255, 0, 255, 128}, {255, 0, 255, 128}},
        // The padding byte of the X formats is not alpha, even when it is 0.
        TextureFormatCase{"RGBX8", Device::TF_RGBX8, {0, 255, 0, 0}, {0, 255, 0, 255}},
        TextureFormatCase{"A8", Device::TF_A8, {64}, {255, 255, 255, 64}},
        TextureFormatCase{"RGB8", Device::TF_RGB8, {0, 0, 255}, {0, 0, 255, 255}},
        TextureFormatCase{"RGB565", Device::TF_RGB565, {0x1F, 0x00}, {0, 0, 255, 255}},
        TextureFormatCase{"BGRA8", Device::TF_BGRA8, {255, 0, 0, 200}, {0, 0, 255, 200}},
        TextureFormatCase{"BGRX8", Device::TF_BGRX8, {0, 255, 255, 0}, {255, 255, 0, 255}},
        TextureFormatCase{"DXT1", Device::TF_DXT1, kDxt1Red, {255, 0, 0, 255}},
        TextureFormatCase{"DXT3", Device::TF_DXT3, withAlphaBlock({0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88}),
                          {255, 0, 0, 136}},
        TextureFormatCase{"DXT5", Device::TF_DXT5, withAlphaBlock({255, 255, 0, 0, 0, 0, 0, 0}), {255, 0, 0, 255}},
        TextureFormatCase{"SrgbRGBA8", Device::TF_SRGB_RGBA8, {200, 100, 50, 77}, {200, 100, 50, 77}},
        TextureFormatCase{"SrgbRGBX8", Device::TF_SRGB_RGBX8, {200, 100, 50, 0}, {200, 100, 50, 255}},
        TextureFormatCase{"SrgbBGRA8", Device::TF_SRGB_BGRA8, {50, 100, 200, 99}, {200, 100, 50, 99}},
        TextureFormatCase{"SrgbBGRX8", Device::TF_SRGB_BGRX8, {50, 100, 200, 0}, {200, 100, 50, 255}},
        TextureFormatCase{"SrgbDXT1", Device::TF_SRGB_DXT1, kDxt1Red, {255, 0, 0, 255}},
        TextureFormatCase{"SrgbDXT3", Device::TF_SRGB_DXT3,
                          withAlphaBlock({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), {255, 0, 0, 255}},
        TextureFormatCase{"SrgbDXT5", Device::TF_SRGB_DXT5, withAlphaBlock({255, 255, 0, 0, 0, 0, 0, 0}),
                          {255, 0, 0, 255}},
        TextureFormatCase{"L8", Device::TF_L8, {255}, {255, 255, 255, 255}},
        TextureFormatCase{"LA8", Device::TF_LA8, {255, 90}, {255, 255, 255, 90}},
        TextureFormatCase{"SrgbL8", Device::TF_SRGB_L8, {128}, {128, 128, 128, 255}},
        // Decoded like every other sRGB texture, not stored as linear.
        TextureFormatCase{"SrgbLA8", Device::TF_SRGB_LA8, {128, 70}, {128, 128, 128, 70}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Gl4Test, RefusesBadTextures)
{
    const uint8_t texel[4] = {1, 2, 3, 4};
    Device::TextureLevel one{1, 1, texel};
    EXPECT_EQ(device->createTexture(Device::TF_UNSUPPORTED, 1, &one, nullptr), nullptr);
    EXPECT_EQ(device->createTexture(Device::TEXTUREFORMAT(99), 1, &one, nullptr), nullptr);
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 0, &one, nullptr), nullptr);
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 1, nullptr, nullptr), nullptr);
    Device::TextureLevel noData{1, 1, nullptr};
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 1, &noData, nullptr), nullptr);
    Device::TextureLevel zero{0, 4, texel};
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 1, &zero, nullptr), nullptr);
    Device::TextureLevel huge{1 << 20, 1, texel};
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 1, &huge, nullptr), nullptr);
    // A second level of the wrong size, and more levels than 1 x 1 allows.
    Device::TextureLevel levels[2] = {{2, 2, texel}, {2, 2, texel}};
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 2, levels, nullptr), nullptr);
    Device::TextureLevel tiny[2] = {{1, 1, texel}, {1, 1, texel}};
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 2, tiny, nullptr), nullptr);
    EXPECT_EQ(device->createDynamicTexture(Device::TF_RGBA8, 4, 4), nullptr);
    EXPECT_EQ(device->createDynamicTexture(Device::TF_BGRA8, 0, 4), nullptr);
}

TEST_F(Gl4Test, OneLevelGetsAFullChainAndBlocksDoNot)
{
    std::vector<uint8_t> pixels(256 * 64 * 4, 255);
    Device::TextureLevel level{256, 64, pixels.data()};
    TexturePtr rgba(device->createTexture(Device::TF_RGBA8, 1, &level, "chain"));
    ASSERT_TRUE(rgba);
    std::vector<uint8_t> blocks(64 * 16 * 8, 0);
    Device::TextureLevel dxt{256, 64, blocks.data()};
    TexturePtr compressed(device->createTexture(Device::TF_DXT1, 1, &dxt, "blocks"));
    ASSERT_TRUE(compressed);
    // A 5 x 3 DXT5 level: 2 x 1 blocks.
    std::vector<uint8_t> odd(32, 0);
    Device::TextureLevel small{5, 3, odd.data()};
    TexturePtr oddSize(device->createTexture(Device::TF_DXT5, 1, &small, "odd"));
    EXPECT_TRUE(oddSize);
    glActiveTexture(GL_TEXTURE7);
    GLint levels = 0;
    glBindTexture(GL_TEXTURE_2D, dynamic_cast<zkgl4::BaseTexture*>(rgba.get())->getTexture());
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    EXPECT_EQ(levels, 9);
    glBindTexture(GL_TEXTURE_2D, dynamic_cast<zkgl4::BaseTexture*>(compressed.get())->getTexture());
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    EXPECT_EQ(levels, 1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
}

// --- dynamic textures and binding records ---------------------------------------------

TEST_F(Gl4Test, DynamicTextureShowsItsLatestPixels)
{
    std::unique_ptr<Device::DynamicTexture, DeviceObjectDeleter<Device::DynamicTexture>> web(
        device->createDynamicTexture(Device::TF_SRGB_BGRA8, 4, 4));
    ASSERT_TRUE(web);
    // Rows of 4 + 3 pixels, of which 4 are used.
    const auto fill = [&](uint8_t b, uint8_t g, uint8_t r) {
        std::vector<uint8_t> pixels(7 * 4 * 4, 0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                uint8_t* p = &pixels[size_t(y * 7 + x) * 4];
                p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
            }
        web->copySubImage(pixels.data(), 0, 0, 4, 4, 7 * 4);
    };
    BufferPtr quad = makeQuad(*device, -10, -10, 10, 10, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_WHITE);
        d->setTexture(web.get(), 0);
        drawQuad(*d, quad.get());
    };
    fill(0, 0, 255);
    frame(handler);
    expectPixel(32, 32, {255, 0, 0, 255});
    fill(0, 255, 0); // between frames, as web pages repaint
    frame(handler);
    expectPixel(32, 32, {0, 255, 0, 255});
    web->resize(8, 8);
    fill(255, 0, 0); // the top left quarter of the new size
    frame(handler);
    expectPixel(16, 48, {0, 0, 255, 255});
}

TEST_F(Gl4Test, UpdatingOrCreatingTexturesNeverRedirectsADraw)
{
    TexturePtr blue = makeSolidTexture(*device, Device::TF_RGBA8, 2, 2, {0, 0, 255, 255});
    std::unique_ptr<Device::DynamicTexture, DeviceObjectDeleter<Device::DynamicTexture>> web(
        device->createDynamicTexture(Device::TF_BGRA8, 2, 2));
    BufferPtr quad = makeQuad(*device, -10, -10, 10, 10, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_WHITE);
        d->setTexture(blue.get(), 0); // skipped after the first frame: recorded
        drawQuad(*d, quad.get());
    };
    frame(handler);
    expectPixel(32, 32, {0, 0, 255, 255});
    // Between frames: a web page repaints and another texture is made.
    const uint8_t green[16] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    web->copySubImage(green, 0, 0, 2, 2, 8);
    TexturePtr red = makeSolidTexture(*device, Device::TF_RGBA8, 2, 2, {255, 0, 0, 255});
    frame(handler);
    expectPixel(32, 32, {0, 0, 255, 255});

    // Every unit the device records holds what its record says, the unit
    // textures are made on included.
    const auto boundOn = [](int unit) {
        GLint name = 0;
        glActiveTexture(GL_TEXTURE0 + GLenum(unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
        glActiveTexture(GL_TEXTURE0);
        return GLuint(name);
    };
    const GLuint blueName = dynamic_cast<zkgl4::BaseTexture*>(blue.get())->getTexture();
    for (int unit : {0, 1, 2, 3, 6, 7}) {
        device->setTexture(blue.get(), unit);
        TexturePtr other = makeSolidTexture(*device, Device::TF_RGBA8, 2, 2, {255, 0, 0, 255});
        web->copySubImage(green, 0, 0, 2, 2, 8);
        device->setTexture(blue.get(), unit);
        EXPECT_EQ(boundOn(unit), blueName) << "unit " << unit;
    }
}

TEST_F(Gl4Test, AReleasedTextureIsNotTakenForItsSuccessor)
{
    BufferPtr quad = makeQuad(*device, -10, -10, 10, 10, -5);
    zkdeviceinterface::Texture* current = nullptr;
    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_WHITE);
        d->setTexture(current, 0);
        drawQuad(*d, quad.get());
    };
    // Release and re-create many times: the allocator often hands out the
    // same address again, which must not skip the new texture's bind.
    for (int i = 0; i < 8; ++i) {
        const uint8_t value = i % 2 ? 255 : 0;
        TexturePtr texture = makeSolidTexture(*device, Device::TF_RGBA8, 1, 1, {value, 0, uint8_t(255 - value), 255});
        current = texture.get();
        frame(handler);
        expectPixel(32, 32, {value, 0, 255 - value, 255});
        current = nullptr;
        texture.reset();
        frame(handler); // null: the white texture
        expectPixel(32, 32, {255, 255, 255, 255});
        TexturePtr next = makeSolidTexture(*device, Device::TF_RGBA8, 1, 1, {0, 255, 0, 255});
        current = next.get();
        frame(handler);
        expectPixel(32, 32, {0, 255, 0, 255});
        current = nullptr;
    }
}

TEST_F(Gl4Test, CreatingBuffersBetweenBindAndDrawKeepsTheBoundMesh)
{
    BufferPtr quad = makeQuad(*device, -10, -10, 10, 10, -5);
    std::vector<BufferPtr> madeMidPass;
    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_WHITE);
        ASSERT_FALSE(d->bindVertexBuffer(quad.get(), Device::VF_V3F_N3F_T2F));
        // Made at first draw (vertex buffers are not made at load time here).
        madeMidPass.push_back(makeQuad(*d, 0, 0, 1, 1, -5));
        const uint16_t indices[3] = {0, 1, 2};
        madeMidPass.emplace_back(d->createIndexBuffer(sizeof indices, 0, indices));
        d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
    };
    frame(handler);
    expectPixel(2, 2, {255, 255, 255, 255});
    expectPixel(60, 60, {255, 255, 255, 255});
}

TEST_F(Gl4Test, ReleasingTheBoundBufferForgetsIt)
{
    BufferPtr quad = makeQuad(*device, -10, -10, 10, 10, -5);
    ASSERT_FALSE(device->bindVertexBuffer(quad.get(), Device::VF_V3F_N3F_T2F));
    EXPECT_EQ(device->boundVertexBuffer(), quad.get());
    quad.reset();
    EXPECT_EQ(device->boundVertexBuffer(), nullptr);
    EXPECT_EQ(device->boundVertexArray(), 0u);
    device->drawPrimitive(Device::PT_TRIANGLES, 0, 3); // nothing bound: nothing drawn, no crash
    BufferPtr index(device->createIndexBuffer(6, 0, nullptr));
    EXPECT_TRUE(device->internalBindVertexBuffer(index.get(), 0)) << "an index buffer has no layout";
    EXPECT_TRUE(device->internalBindVertexBuffer(nullptr, 0));
}

TEST_F(Gl4Test, BufferMapCopyAndBounds)
{
    BufferPtr buffer(device->createVertexBuffer(24, Device::VF_V3F, Device::USAGE_DYNAMIC, nullptr));
    ASSERT_TRUE(buffer);
    const float values[6] = {1, 2, 3, 4, 5, 6};
    buffer->copy(0, sizeof values, values);
    const float extra = 9;
    buffer->copy(24, 4, &extra); // past the end: refused
    buffer->copy(size_t(-4), 8, &extra);
    void* mapped = nullptr;
    ASSERT_FALSE(buffer->map(&mapped, Buffer::MAP_READ));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(std::memcmp(mapped, values, sizeof values), 0);
    buffer->unmap();
    ASSERT_FALSE(buffer->map(&mapped, Buffer::MAP_WRITE | Buffer::MAP_DISCARD));
    static_cast<float*>(mapped)[0] = 42;
    buffer->unmap();
    EXPECT_TRUE(buffer->map(&mapped, 0)) << "neither read nor write";
    EXPECT_EQ(mapped, nullptr);
    EXPECT_EQ(device->createVertexBuffer(0, Device::VF_V3F, 0, nullptr), nullptr);
    EXPECT_EQ(device->createVertexBuffer(12, Device::VERTEXFORMAT(9), 0, nullptr), nullptr);
    while (glGetError() != GL_NO_ERROR) {
    }
}

// --- sky -----------------------------------------------------------------------------

TEST_F(Gl4Test, SkyCloudsMoveAndWrapAndTheModeProgramComesBack)
{
    std::unique_ptr<zkgl4::Sky, DeviceObjectDeleter<ISky>> sky(static_cast<zkgl4::Sky*>(device->createSky()));
    ASSERT_TRUE(sky);
    SkySettings settings;
    settings.cloudVelocity[0][0] = 0.25f;
    settings.cloudVelocity[1][1] = -0.2f;
    sky->setSettings(settings);
    sky->update(1000.0);
    sky->update(1000.0);
    EXPECT_FLOAT_EQ(sky->cloudOffset(0)[0], 0.5f);
    sky->update(2000.0); // 1.0: wraps to 0
    EXPECT_FLOAT_EQ(sky->cloudOffset(0)[0], 0.0f);
    EXPECT_NEAR(sky->cloudOffset(1)[1], 0.2f, 1e-6); // -0.8 wraps to 0.2
    for (int i = 0; i < 100000; ++i)
        sky->update(1000.0);
    EXPECT_GE(sky->cloudOffset(1)[1], 0.0f);
    EXPECT_LT(sky->cloudOffset(1)[1], 1.0f);
    // A broken velocity (world settings) or elapsed time must not poison
    // the offsets for good: once the settings are sane the clouds move on.
    for (float broken : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        SkySettings bad = settings;
        bad.cloudVelocity[0][0] = broken;
        sky->setSettings(bad);
        sky->update(1000.0);
        sky->update(std::numeric_limits<double>::infinity());
        sky->setSettings(settings);
        sky->update(1000.0);
        for (int layer = 0; layer < 2; ++layer)
            for (int axis = 0; axis < 2; ++axis) {
                EXPECT_GE(sky->cloudOffset(layer)[axis], 0.0f) << layer << axis;
                EXPECT_LT(sky->cloudOffset(layer)[axis], 1.0f) << layer << axis;
            }
    }

    device->setRenderMode(Device::RM_VERTEXCOLOR);
    sky->render();
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, GLint(device->program(zkgl4::PROGRAM_VERTEXCOLOR).program));

    // After a reload the sky finds its uniforms in the new program.
    InitResult reload;
    device->reloadShaders(&reload);
    sky->render();
    const GLuint skyProgram = device->program(zkgl4::PROGRAM_SKY).program;
    float offset[2] = {-1, -1};
    glGetUniformfv(skyProgram, glGetUniformLocation(skyProgram, "cloudOffset[1]"), offset);
    EXPECT_NEAR(offset[1], sky->cloudOffset(1)[1], 1e-6);
}

} // namespace
} // namespace gl4test
