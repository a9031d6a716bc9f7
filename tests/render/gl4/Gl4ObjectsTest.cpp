// What only the OpenGL 4 device's objects show: the attribute layout of
// each vertex format's vertex array, immutable mip chains, the GL binding
// of every recorded unit and the sky's offsets and uniforms. Their pixels
// are in the renderer table (tests/render/devicetable).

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

// --- vertex formats --------------------------------------------------------------

struct AttributeExpectation {
    GLuint location;
    GLint size;
    GLenum type;
    // 1 where integer data is scaled to 0..1 on its way to the shader, as the colour bytes are:
    // 255 arrives as 1.0.
    GLint normalized;
};

// One format and the attributes its vertex array must enable; the test expects a location not
// listed to be disabled.
struct VertexFormatCase {
    Device::VERTEXFORMAT format;
    std::vector<AttributeExpectation> attributes;
};

// Writes a full-screen quad (strip order) in `format` with red vertex
// colours where the format has colours.
std::vector<uint8_t> quadVertices(Device::VERTEXFORMAT format)
{
    // A negative offset in the layout means that the format lacks that attribute. Texture
    // coordinates are not written and stay at the zeros of the fill.
    const VertexLayout layout = vertexLayout(format);
    std::vector<uint8_t> data(size_t(layout.stride) * 4, 0);
    const float corners[4][2] = {{-10, -10}, {10, -10}, {-10, 10}, {10, 10}};
    for (int v = 0; v < 4; ++v) {
        uint8_t* vertex = data.data() + size_t(v) * layout.stride;
        const float position[4] = {corners[v][0], corners[v][1], -5.0f, 1.0f};
        // Copies as many floats as the format's position has, so the 1.0 reaches the vertex as w
        // only where there are four.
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

// Binds a buffer through the device and then reads back, from the vertex array this leaves bound,
// what each attribute location was given.
TEST_P(Gl4VertexFormatTest, RecordsTheLayout)
{
    const VertexFormatCase& c = GetParam();
    const auto data = quadVertices(c.format);
    BufferPtr buffer(device->createVertexBuffer(data.size(), c.format, Device::USAGE_STATIC, data.data()));
    ASSERT_TRUE(buffer);
    // A true result means failure. The queries below read the vertex array bound at that moment,
    // so they mean nothing unless this call succeeded.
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
        // The attributes share one interleaved vertex, so each must carry the full vertex size,
        // even where a stride of 0 for tightly packed data would draw the same.
        EXPECT_EQ(actualStride, stride) << location;
    }
}

const AttributeExpectation kPos3{0, 3, GL_FLOAT, 0};
const AttributeExpectation kNormal{1, 3, GL_FLOAT, 0};
const AttributeExpectation kTex{2, 2, GL_FLOAT, 0};
const AttributeExpectation kTangent{3, 4, GL_FLOAT, 0};
const AttributeExpectation kColour{4, 4, GL_UNSIGNED_BYTE, 1};

// The test looks attributes up by location, so their order in a list is free. The four-component
// position is spelled out because the shared constant has three.
INSTANTIATE_TEST_SUITE_P(Formats, Gl4VertexFormatTest,
                         testing::Values(VertexFormatCase{Device::VF_V3F, {kPos3}},
                                         VertexFormatCase{Device::VF_V3F_N3F_T2F, {kPos3, kNormal, kTex}},
                                         VertexFormatCase{Device::VF_V4F_C4UB, {{0, 4, GL_FLOAT, 0}, kColour}},
                                         VertexFormatCase{Device::VF_V3F_N3F_T2F_TANGENT4F,
                                                          {kPos3, kNormal, kTex, kTangent}},
                                         VertexFormatCase{Device::VF_V3F_C4UB_T2F, {kPos3, kColour, kTex}},
                                         VertexFormatCase{Device::VF_V3F_N3F_T2F_C4UB, {kPos3, kNormal, kTex, kColour}},
                                         VertexFormatCase{Device::VF_V3F_N3F_T2F_C4UB_TANGENT4F,
                                                          {kPos3, kNormal, kTex, kColour, kTangent}}));

// --- textures ----------------------------------------------------------------------------

TEST_F(Gl4Test, OneLevelGetsAFullChainAndBlocksDoNot)
{
    std::vector<uint8_t> pixels(256 * 64 * 4, 255);
    Device::TextureLevel level{256, 64, pixels.data()};
    TexturePtr rgba(device->createTexture(Device::TF_RGBA8, 1, &level, "chain"));
    ASSERT_TRUE(rgba);
    // DXT1 packs 4 x 4 texels into 8 bytes: 256 x 64 texels make 64 x 16 blocks, 8192 bytes.
    std::vector<uint8_t> blocks(64 * 16 * 8, 0);
    Device::TextureLevel dxt{256, 64, blocks.data()};
    TexturePtr compressed(device->createTexture(Device::TF_DXT1, 1, &dxt, "blocks"));
    ASSERT_TRUE(compressed);
    // A 5 x 3 DXT5 level: 2 x 1 blocks.
    std::vector<uint8_t> odd(32, 0);
    // At 16 bytes a DXT5 block, two blocks need the 32 bytes; sides that are no multiple of 4
    // round up to whole blocks.
    Device::TextureLevel small{5, 3, odd.data()};
    TexturePtr oddSize(device->createTexture(Device::TF_DXT5, 1, &small, "odd"));
    EXPECT_TRUE(oddSize);
    // The queries go through raw binds on unit 7, which bypass setTexture; the unit is emptied and
    // unit 0 made active again at the end.
    glActiveTexture(GL_TEXTURE7);
    GLint levels = 0;
    glBindTexture(GL_TEXTURE_2D, dynamic_cast<zkgl4::BaseTexture*>(rgba.get())->getTexture());
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    // Halving the longer side down to 1 gives 256, 128, 64, 32, 16, 8, 4, 2, 1: nine levels.
    EXPECT_EQ(levels, 9);
    glBindTexture(GL_TEXTURE_2D, dynamic_cast<zkgl4::BaseTexture*>(compressed.get())->getTexture());
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    EXPECT_EQ(levels, 1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
}

// --- dynamic textures and binding records ---------------------------------------------

TEST_F(Gl4Test, EveryRecordedUnitHoldsWhatItsRecordSays)
{
    // The pixels of this are in the renderer table; here the GL binding of
    // every unit the device records, the unit textures are made on included.
    TexturePtr blue = makeSolidTexture(*device, Device::TF_RGBA8, 2, 2, {0, 0, 255, 255});
    std::unique_ptr<Device::DynamicTexture, DeviceObjectDeleter<Device::DynamicTexture>> web(
        device->createDynamicTexture(Device::TF_BGRA8, 2, 2));
    const uint8_t green[16] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    // Asks GL itself rather than the device's record, and puts unit 0 back as the active one for
    // the next call.
    const auto boundOn = [](int unit) {
        GLint name = 0;
        glActiveTexture(GL_TEXTURE0 + GLenum(unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
        glActiveTexture(GL_TEXTURE0);
        return GLuint(name);
    };
    const GLuint blueName = dynamic_cast<zkgl4::BaseTexture*>(blue.get())->getTexture();
    for (int unit : {0, 1, 2, 3, 6, 7}) {
        // The first set records blue for the unit. Making one texture and uploading to another may
        // bind other names in GL, so the second set must not be skipped on a stale record; the
        // bound name shows whether it took effect.
        device->setTexture(blue.get(), unit);
        TexturePtr other = makeSolidTexture(*device, Device::TF_RGBA8, 2, 2, {255, 0, 0, 255});
        web->copySubImage(green, 0, 0, 2, 2, 8);
        device->setTexture(blue.get(), unit);
        EXPECT_EQ(boundOn(unit), blueName) << "unit " << unit;
    }
}

TEST_F(Gl4Test, ReleasingTheBoundBufferForgetsItsVertexArray)
{
    BufferPtr quad = makeQuad(*device, -10, -10, 10, 10, -5);
    ASSERT_FALSE(device->bindVertexBuffer(quad.get(), Device::VF_V3F_N3F_T2F));
    EXPECT_NE(device->boundVertexArray(), 0u);
    // Releasing the buffer while its vertex array is bound must reset the device's record to 0, or
    // the record would name a vertex array whose buffer is gone.
    quad.reset();
    EXPECT_EQ(device->boundVertexArray(), 0u);
}

// --- sky -----------------------------------------------------------------------------

TEST_F(Gl4Test, SkyCloudsMoveAndWrapAndTheModeProgramComesBack)
{
    std::unique_ptr<zkgl4::Sky, DeviceObjectDeleter<ISky>> sky(static_cast<zkgl4::Sky*>(device->createSky()));
    ASSERT_TRUE(sky);
    SkySettings settings;
    // Indexed by layer, then axis, and counted per second, while update takes milliseconds: two
    // steps of 1000 move the first layer by 0.25 x 2 = 0.5.
    settings.cloudVelocity[0][0] = 0.25f;
    settings.cloudVelocity[1][1] = -0.2f;
    sky->setSettings(settings);
    sky->update(1000.0);
    sky->update(1000.0);
    EXPECT_FLOAT_EQ(sky->cloudOffset(0)[0], 0.5f);
    sky->update(2000.0); // 1.0: wraps to 0
    EXPECT_FLOAT_EQ(sky->cloudOffset(0)[0], 0.0f);
    EXPECT_NEAR(sky->cloudOffset(1)[1], 0.2f, 1e-6); // -0.8 wraps to 0.2
    // Many small steps test the half-open range from 0 up to but not including 1: adding 1 to a
    // tiny negative offset can round to exactly 1.0 in float.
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
                // A NaN offset fails both comparisons, so these two bounds also prove that the
                // offset is a number.
                EXPECT_GE(sky->cloudOffset(layer)[axis], 0.0f) << layer << axis;
                EXPECT_LT(sky->cloudOffset(layer)[axis], 1.0f) << layer << axis;
            }
    }

    device->setRenderMode(Device::RM_VERTEXCOLOR);
    // The sky draws with a program of its own and must put back the one of the current render
    // mode.
    sky->render();
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, GLint(device->program(zkgl4::PROGRAM_VERTEXCOLOR).program));

    // After a reload the sky finds its uniforms in the new program.
    InitResult reload;
    device->reloadShaders(&reload);
    sky->render();
    // Looked up after the reload, since the reload may replace the program object and its uniform
    // locations.
    const GLuint skyProgram = device->program(zkgl4::PROGRAM_SKY).program;
    // If the uniform is not found, the query leaves these values alone, and -1 lies outside the
    // offsets' range, so the comparison fails.
    float offset[2] = {-1, -1};
    glGetUniformfv(skyProgram, glGetUniformLocation(skyProgram, "cloudOffset[1]"), offset);
    EXPECT_NEAR(offset[1], sky->cloudOffset(1)[1], 1e-6);
}

} // namespace
} // namespace gl4test
