// What only the fixed-function device shows through GL state: its
// initialisation against the driver's features (and an older driver's),
// block sub-allocation, lights, render modes, blending, the material
// cache, matrices and textures. Its pixels are in the renderer table.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "render/opengl/OpenGLBuffer.h"
#include "render/opengl/OpenGLTexture.h"
#include "tests/render/opengl/OpenGLTestSupport.h"

namespace opengltest {
namespace {

using namespace zkdeviceinterface;
using zkopengl::GlFeatures;

// The change is copied into the returned function, so the caller's temporary may go. The features
// are read only when that function runs, so a GL context must be current then; whatever the change
// leaves alone keeps the driver's real value.
std::function<void(COpenGLDevice&)> withFeatures(const std::function<void(GlFeatures&)>& change)
{
    return [change](COpenGLDevice& device) {
        GlFeatures features = GlFeatures::read();
        change(features);
        device.overrideFeatures(features);
    };
}

COpenGLDevice::SOpenGLVertexBuffer* glBuffer(Buffer* buffer)
{
    return dynamic_cast<COpenGLDevice::SOpenGLVertexBuffer*>(buffer);
}

// Reads through the copy binding point, which no draw uses, so the array buffer binding stays as
// the device left it. The range must lie inside the buffer, or GL raises an error and the bytes
// stay zero.
std::vector<uint8_t> bufferBytes(GLuint name, uint64_t offset, size_t size)
{
    std::vector<uint8_t> bytes(size);
    glBindBuffer(GL_COPY_READ_BUFFER, name);
    glGetBufferSubData(GL_COPY_READ_BUFFER, GLintptr(offset), GLsizeiptr(size), bytes.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return bytes;
}

// GL returns positions and spot directions in eye space. A spot direction has only three
// components, so its w stays at the 0 set here, and the tests compare against that.
glm::vec4 lightVector(GLenum light, GLenum name)
{
    glm::vec4 value(0.0f);
    glGetLightfv(light, name, &value[0]);
    return value;
}

// Only for names with a single value, such as cutoff or attenuation; a vector name would write
// past the one float.
float lightValue(GLenum light, GLenum name)
{
    float value = 0;
    glGetLightfv(light, name, &value);
    return value;
}

// Four vertices of eight floats: position, normal (0, 0, 1) and texture coordinate, 32 bytes in
// the layout of VF_V3F_N3F_T2F. The order is (x0, y0), (x1, y0), (x0, y1), (x1, y1), with v
// running from 1 at y0 to 0 at y1.
std::vector<float> quadData(float x0, float y0, float x1, float y1, float z)
{
    return {x0, y0, z, 0, 0, 1, 0, 1, x1, y0, z, 0, 0, 1, 1, 1, x0, y1, z, 0, 0, 1, 0, 0, x1, y1, z, 0, 0, 1, 1, 0};
}

// --- initialisation -----------------------------------------------------------------

TEST_F(FixedFunctionTest, AnnouncesItsCapabilitiesAndSetsItsFixedState)
{
    const DeviceCaps& caps = device->getDeviceCaps();
    for (int mode = 0; mode < Device::RENDERMODE_COUNT; ++mode) {
        // Only these five modes are announced. Others can still be set, as the render mode test
        // does with RM_MATERIALCOLOR and RM_NORMALMAP.
        const bool expected = mode == Device::RM_DEFAULT || mode == Device::RM_BACKGROUND || mode == Device::RM_WHITE ||
                              mode == Device::RM_VERTEXCOLOR || mode == Device::RM_PRELIGHT;
        EXPECT_EQ(caps.has(DeviceCaps::renderModeFlag(mode)), expected) << "mode " << mode;
    }
    // Holds only with a driver that offers BGRA and S3TC; the NoBgraNoS3tc row below shows which
    // formats go without them.
    for (int format = 0; format < Device::TEXTUREFORMAT_COUNT; ++format)
        EXPECT_EQ(caps.has(DeviceCaps::textureFormatFlag(format)), format != Device::TF_UNSUPPORTED) << format;
    for (int format = 0; format < Device::VERTEXFORMAT_COUNT; ++format)
        EXPECT_EQ(caps.has(DeviceCaps::vertexFormatFlag(format)), format != 3 && format != 6) << format;
    EXPECT_TRUE(caps.has(DeviceCaps::BASE_VERTEX_DRAWS));
    for (int flag : {DeviceCaps::BGRA_VERTEX_COLORS, DeviceCaps::ANY_THREAD_TEXTURES,
                     DeviceCaps::LOAD_TIME_VERTEX_BUFFERS, DeviceCaps::PER_PIXEL_LIGHTING})
        EXPECT_FALSE(caps.has(flag)) << flag;
    EXPECT_EQ(caps.lightCount, 8);
    EXPECT_FLOAT_EQ(device->getGamma(), 2.2f);

    EXPECT_EQ(integerState(GL_DEPTH_FUNC), GL_LEQUAL);
    for (GLenum on : {GL_DEPTH_TEST, GL_CULL_FACE, GL_LIGHTING, GL_LIGHT0, GL_ALPHA_TEST, GL_NORMALIZE, GL_BLEND,
                      GL_FRAMEBUFFER_SRGB})
        EXPECT_TRUE(enabled(on)) << std::hex << on;
    EXPECT_EQ(integerState(GL_BLEND_SRC_ALPHA), GL_SRC_ALPHA);
    EXPECT_EQ(integerState(GL_BLEND_DST_ALPHA), GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(integerState(GL_ALPHA_TEST_FUNC), GL_GREATER);
    // Must come before the active unit is changed, because it tests what initialisation left
    // behind. The texture environment queries below also read the active unit, so they describe
    // this one.
    EXPECT_EQ(integerState(GL_ACTIVE_TEXTURE), GL_TEXTURE1) << "the mask unit is left active";
    const auto texEnv = [](GLenum name) {
        GLint value = 0;
        glGetTexEnviv(GL_TEXTURE_ENV, name, &value);
        return value;
    };
    EXPECT_EQ(texEnv(GL_TEXTURE_ENV_MODE), GL_COMBINE);
    EXPECT_EQ(texEnv(GL_COMBINE_RGB), GL_REPLACE);
    // Replacing with the previous unit's colour hands it on unchanged, so the mask unit has no
    // effect on RGB.
    EXPECT_EQ(texEnv(GL_SRC0_RGB), GL_PREVIOUS);
    // Back to unit 0, the unit the other tests expect to be active.
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(integerState(GL_LIGHT_MODEL_COLOR_CONTROL), GL_SEPARATE_SPECULAR_COLOR);
    const glm::vec4 light0 = lightVector(GL_LIGHT0, GL_POSITION);
    // The length and the w of 0 together say that light 0 is directional, with a normalised
    // direction.
    EXPECT_NEAR(glm::length(glm::vec3(light0)), 1.0f, 1e-5f);
    EXPECT_EQ(light0.w, 0.0f);
    EXPECT_EQ(device->vertexBufferManager().blockSize(), zkopengl::kDefaultBlockSize);
}

// One driver or configuration to imitate: the features to take away, the settings, the exact
// messages in their order, and a check that runs while the device is alive.
struct DriverRow {
    const char* name;
    std::function<void(GlFeatures&)> change;
    std::map<std::string, std::string> settings;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::function<void(COpenGLDevice&)> check;
};

TEST(FixedFunctionInit, OlderDriversAndSettingsGiveTheirMessagesAndNeverRewriteThePreferences)
{
    ASSERT_TRUE(bed(ContextKind::Compatibility).ok);
    const std::string noBaseVertex =
        "ARB_draw_elements_base_vertex is not supported, this may result in incorrect rendering of some MD5 models";
    const DriverRow rows[] = {
        {"NoBaseVertex",
         [](GlFeatures& f) { f.baseVertex = false; },
         {},
         {noBaseVertex},
         {},
         [](COpenGLDevice& d) {
             // Indices count from a mesh's own first vertex, so a mesh inside a shared block can
             // only be drawn by adding a base vertex. Without that call each mesh needs a buffer
             // that starts at its vertex 0.
             EXPECT_FALSE(d.getDeviceCaps().has(DeviceCaps::BASE_VERTEX_DRAWS));
             // Without base vertices nothing is sub-allocated.
             const auto data = quadData(0, 0, 1, 1, -1);
             BufferPtr quad(d.createVertexBuffer(data.size() * 4, Device::VF_V3F_N3F_T2F, 0, data.data()));
             ASSERT_TRUE(quad);
             EXPECT_FALSE(glBuffer(quad.get())->subAllocated());
         }},
        {"NoFramebufferSrgb",
         [](GlFeatures& f) { f.framebufferSrgbExt = f.framebufferSrgbArb = false; },
         {},
         {"sRGB rendering not supported. Disabling sRGB"},
         {},
         [](COpenGLDevice& d) {
             // Losing sRGB output also changes the gamma from 2.2 to 1.0 and withdraws the sRGB
             // texture format, so all three are checked together.
             EXPECT_FALSE(d.srgbOutput());
             EXPECT_FLOAT_EQ(d.getGamma(), 1.0f);
             EXPECT_FALSE(d.getDeviceCaps().has(DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRA8)));
         }},
        {"SrgbWithSixteenBitTextures",
         [](GlFeatures&) {},
         {{"16bit_textures", "1"}},
         {"sRGB rendering does not work with 16-bit textures. Disabling 16-bit textures"},
         {},
         [](COpenGLDevice& d) { EXPECT_TRUE(d.srgbOutput()); }},
        {"NoBgraNoS3tc",
         [](GlFeatures& f) { f.bgra = f.s3tc = false; },
         {},
         {},
         {},
         [](COpenGLDevice& d) {
             // Both features are off at once, so the row does not tell which of the two a format
             // depends on. Plain RGBA8 needs neither.
             for (int format : {5, 6, 7, 8, 9, 12, 13, 15, 16, 17})
                 EXPECT_FALSE(d.getDeviceCaps().has(DeviceCaps::textureFormatFlag(format))) << format;
             EXPECT_TRUE(d.getDeviceCaps().has(DeviceCaps::textureFormatFlag(Device::TF_RGBA8)));
         }},
        {"NegativeBlockSize",
         [](GlFeatures&) {},
         {{"gl_buffer_allocator_block_size", "-5"}},
         {"gl_buffer_allocator_block_size is negative (-5); static meshes get buffers of their own"},
         {},
         [](COpenGLDevice& d) {
             // The setting of -5 ends up as 0 and not as a huge unsigned size. The row after this
             // one reaches the same block size with "0", but without a warning.
             EXPECT_EQ(d.vertexBufferManager().blockSize(), 0u);
             const auto data = quadData(0, 0, 1, 1, -1);
             BufferPtr quad(d.createVertexBuffer(data.size() * 4, Device::VF_V3F_N3F_T2F, 0, data.data()));
             ASSERT_TRUE(quad);
             EXPECT_FALSE(glBuffer(quad.get())->subAllocated());
             EXPECT_EQ(d.vertexBufferManager().blockCount(), 0u);
         }},
        {"ZeroBlockSize",
         [](GlFeatures&) {},
         {{"gl_buffer_allocator_block_size", "0"}},
         {},
         {},
         [](COpenGLDevice& d) { EXPECT_EQ(d.vertexBufferManager().blockSize(), 0u); }},
        {"NoMultitexture",
         [](GlFeatures& f) { f.multitexture = false; },
         {},
         {},
         {"Required extension GL_ARB_multitexture not available"},
         [](COpenGLDevice& d) { EXPECT_FALSE(d.getDeviceCaps().has(DeviceCaps::renderModeFlag(0))); }},
    };
    for (const DriverRow& row : rows) {
        SCOPED_TRACE(row.name);
        InitResult result;
        MapConfig config;
        config.values = row.settings;
        // The messages are expected here, so they are kept out of the test log; the captured text
        // is dropped and the InitResult is compared instead.
        testing::internal::CaptureStderr();
        FixedDevicePtr device = makeFixedDevice(result, config, withFeatures(row.change));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(result.warnings(), row.warnings);
        EXPECT_EQ(result.errors(), row.errors);
        // Runs even for the row whose initialisation reports an error, so a device must come back
        // there too.
        row.check(*device);
        // The buffers made by the checks are locals of those lambdas and gone by now, so a count
        // above 0 means an object was not released.
        EXPECT_EQ(device->liveObjectCount(), 0u);
    }
    // The rows with missing features may leave GL errors behind. glGetError hands out one at a
    // time, so the loop drains them before later tests on this context look.
    while (glGetError() != GL_NO_ERROR) {
    }
}

// The device is constructed but not initialised. State calls must return without a crash, creation
// must give null and a frame must still succeed, even with a null handler.
TEST(FixedFunctionInit, AnUninitialisedDeviceIsHarmless)
{
    ASSERT_TRUE(bed(ContextKind::Compatibility).ok);
    FixedDevicePtr device(new COpenGLDevice());
    device->resize(10, 10);
    device->setRenderMode(Device::RM_BACKGROUND);
    device->setBlending(Device::BM_ALPHA);
    device->setDepthMode(false, false);
    device->setTexture(nullptr, 0);
    device->setTextureClamp(true);
    device->setMaterial(Material());
    const float data[9] = {};
    EXPECT_EQ(device->createVertexBuffer(sizeof data, Device::VF_V3F, 0, data), nullptr);
    EXPECT_EQ(device->createIndexBuffer(6, 0, nullptr), nullptr);
    const uint8_t texel[4] = {};
    Device::TextureLevel level{1, 1, texel};
    // The level and its texel are valid, so the null can only come from the missing
    // initialisation.
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 1, &level, nullptr), nullptr);
    device->drawPrimitive(Device::PT_TRIANGLES, 0, 3);
    EXPECT_TRUE(device->renderFrame(basicScene(), nullptr));
    EXPECT_EQ(device->liveObjectCount(), 0u);
}

// --- buffers ------------------------------------------------------------------------------

TEST_F(FixedFunctionTest, StaticMeshesShareABlockAtStrideAlignedOffsets)
{
    const auto quad = quadData(-4, -2, -1, 2, -5); // 4 vertices of 32 bytes
    const uint8_t coloured[3][20] = {};            // 3 vertices of 20 bytes
    // The argument after the format separates static meshes (0), which share a block, from dynamic
    // ones (1), which get a buffer of their own. Mixing strides of 32 and 20 bytes makes alignment
    // matter.
    BufferPtr first(device->createVertexBuffer(quad.size() * 4, Device::VF_V3F_N3F_T2F, 0, quad.data()));
    BufferPtr second(device->createVertexBuffer(sizeof coloured, Device::VF_V4F_C4UB, 0, coloured));
    BufferPtr third(device->createVertexBuffer(quad.size() * 4, Device::VF_V3F_N3F_T2F, 0, quad.data()));
    BufferPtr dynamic(device->createVertexBuffer(quad.size() * 4, Device::VF_V3F_N3F_T2F, 1, quad.data()));
    ASSERT_TRUE(first && second && third && dynamic);
    ASSERT_EQ(device->vertexBufferManager().blockCount(), 1u);
    const zkopengl::VertexBufferBlock& block = device->vertexBufferManager().block(0);
    glBindBuffer(GL_COPY_READ_BUFFER, block.buffer());
    GLint64 blockBytes = 0;
    // Asks the driver for the real size of the buffer, so a capacity the block only believes it
    // has would show.
    glGetBufferParameteri64v(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &blockBytes);
    EXPECT_EQ(uint64_t(blockBytes), block.capacity());

    struct Row {
        Buffer* buffer;
        int stride;
        const void* data;
        size_t size;
    };
    for (const Row& row : {Row{first.get(), 32, quad.data(), quad.size() * 4}, Row{second.get(), 20, coloured, 60},
                           Row{third.get(), 32, quad.data(), quad.size() * 4}}) {
        auto* gl = glBuffer(row.buffer);
        ASSERT_TRUE(gl->subAllocated());
        EXPECT_EQ(gl->name(), block.buffer());
        // A base vertex counts whole vertices, so the offset must be a multiple of the mesh's
        // stride. Behind 128 used bytes the first such offset for 20-byte vertices is 140, which
        // is base vertex 7.
        EXPECT_EQ(gl->dataOffset() % uint64_t(row.stride), 0u);
        EXPECT_EQ(gl->baseVertex(), gl->dataOffset() / uint64_t(row.stride));
        // Compares the bytes at the recorded offset with the source, so a mesh written over by a
        // later one would be noticed.
        EXPECT_EQ(std::memcmp(bufferBytes(gl->name(), gl->dataOffset(), row.size).data(), row.data, row.size), 0);
    }
    // Meshes of one format in one block share its vertex array.
    EXPECT_EQ(glBuffer(first.get())->vertexArray(), glBuffer(third.get())->vertexArray());
    // A vertex array stores the attribute layout, so a format with another layout needs its own
    // even in the same buffer.
    EXPECT_NE(glBuffer(first.get())->vertexArray(), glBuffer(second.get())->vertexArray());
    // The 20-byte mesh ends at 128 + 60 + up to one stride; the third starts
    // at the next multiple of 32 after it.
    EXPECT_GT(glBuffer(third.get())->baseVertex(), 0u);
    auto* own = glBuffer(dynamic.get());
    EXPECT_FALSE(own->subAllocated());
    EXPECT_NE(own->name(), block.buffer());
    EXPECT_EQ(own->baseVertex(), 0u);
}

TEST_F(FixedFunctionTest, MeshesOfOneBlockDrawAtTheirPlaces)
{
    const auto left = quadData(-4, -2, -1, 2, -5);
    const auto right = quadData(1, -2, 4, 2, -5);
    BufferPtr a(device->createVertexBuffer(left.size() * 4, Device::VF_V3F_N3F_T2F, 0, left.data()));
    BufferPtr b(device->createVertexBuffer(right.size() * 4, Device::VF_V3F_N3F_T2F, 0, right.data()));
    // Both meshes use these same indices, so only the base vertex can tell them apart.
    const uint16_t indices[] = {0, 1, 2, 1, 3, 2};
    BufferPtr ib(device->createIndexBuffer(sizeof indices, 0, indices));
    // Guards the meaning of the test: with a base vertex of 0, a device that ignored base vertices
    // would pass too.
    ASSERT_TRUE(glBuffer(b.get())->baseVertex() > 0);
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 1, 1, 1});
        for (Buffer* mesh : {a.get(), b.get()}) {
            // The bind returns something true on failure. An ASSERT inside the lambda leaves only
            // the lambda, so after a failure the frame still finishes and the pixel checks still
            // run.
            ASSERT_FALSE(d->bindVertexBuffer(mesh, Device::VF_V3F_N3F_T2F));
            d->bindIndexBuffer(ib.get());
            d->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, 6);
        }
    };
    frame(handler);
    EXPECT_EQ(readPixel(16, 32)[0], 255);
    // The pixel that proves the point: if the base vertex were dropped, both draws would show the
    // same mesh and this place would keep the background.
    EXPECT_EQ(readPixel(48, 32)[0], 255);
    // The background is a linear 0.5 and the framebuffer stores it encoded, about 0.735 or a byte
    // near 188, not 128.
    EXPECT_EQ(readPixel(32, 32)[0], srgbByte(0.5)) << "nothing between them";
}

// Runs once with glMapBufferRange and once without, because the device must keep the neighbours on
// both paths. Each pass needs its own device, since the features are set while it is made.
TEST_F(FixedFunctionTest, DiscardMappingASubAllocatedBufferKeepsItsNeighbours)
{
    for (bool range : {true, false}) {
        SCOPED_TRACE(range ? "map range" : "map whole buffer");
        InitResult made;
        FixedDevicePtr d = makeFixedDevice(made, {},
                                           withFeatures([range](GlFeatures& f) { f.mapBufferRange = range; }));
        const auto before = quadData(-4, -2, -1, 2, -5);
        const auto neighbour = quadData(1, -2, 4, 2, -5);
        // The mesh to be mapped is created between two others, so damage on either side of it is
        // seen.
        BufferPtr a(d->createVertexBuffer(before.size() * 4, Device::VF_V3F_N3F_T2F, 0, before.data()));
        BufferPtr b(d->createVertexBuffer(neighbour.size() * 4, Device::VF_V3F_N3F_T2F, 0, neighbour.data()));
        BufferPtr c(d->createVertexBuffer(before.size() * 4, Device::VF_V3F_N3F_T2F, 0, before.data()));
        ASSERT_TRUE(glBuffer(b.get())->subAllocated());
        void* mapped = nullptr;
        // Discarding lets the driver drop the old contents. Applied to the whole GL buffer it
        // would also drop the neighbours, so it may reach only this mesh's range.
        ASSERT_FALSE(b->map(&mapped, Buffer::MAP_WRITE | Buffer::MAP_DISCARD));
        const auto replaced = quadData(0, 0, 2, 2, -5);
        // Fills the mesh completely, because after a discard any byte not written has no defined
        // value.
        std::memcpy(mapped, replaced.data(), replaced.size() * 4);
        // Must come before the bytes are read back, as GL refuses glGetBufferSubData on a mapped
        // buffer.
        b->unmap();
        for (const auto& [buffer, expected] :
             {std::pair{a.get(), &before}, std::pair{b.get(), &replaced}, std::pair{c.get(), &before}}) {
            auto* gl = glBuffer(buffer);
            const auto bytes = bufferBytes(gl->name(), gl->dataOffset(), expected->size() * 4);
            EXPECT_EQ(std::memcmp(bytes.data(), expected->data(), bytes.size()), 0);
        }
    }
    useFramebuffer(true);
}

TEST_F(FixedFunctionTest, UnknownPrimitiveTypesDrawTrianglesAndPointsDrawPoints)
{
    BufferPtr quad = makeQuad(*device, -5, -5, 5, 5, -5);
    const uint16_t indices[] = {0, 1, 2, 3};
    BufferPtr ib(device->createIndexBuffer(sizeof indices, 0, indices));
    struct Row {
        int type;
        bool indexed;
        bool firstTriangle; // the lower right triangle (0, 1, 2) drawn
    };
    // The values 0 and 7 stand for types the device does not know. Each goes through the plain and
    // the indexed draw, as both calls must fall back to triangles.
    for (const Row& row : {Row{0, false, true}, Row{7, false, true}, Row{0, true, true}, Row{7, true, true},
                           Row{Device::PT_POINTS, false, false}, Row{Device::PT_POINTS, true, false}}) {
        SCOPED_TRACE(testing::Message() << row.type << (row.indexed ? " indexed" : ""));
        Handler handler;
        handler.opaque = [&](Device* d) {
            solidColour(d, {1, 1, 1, 1});
            ASSERT_FALSE(d->bindVertexBuffer(quad.get(), Device::VF_V3F_N3F_T2F));
            d->bindIndexBuffer(ib.get());
            // The same three vertices are used either way: one filled triangle, or three separate
            // dots in point mode.
            if (row.indexed)
                d->drawIndexedPrimitive(Device::PRIMITIVETYPE(row.type), 0, 3);
            else
                d->drawPrimitive(Device::PRIMITIVETYPE(row.type), 0, 3);
        };
        frame(handler);
        // The pixel lies inside the triangle but away from its corners, so points leave it dark.
        // Comparing two booleans checks the lit and the unlit case in one line.
        EXPECT_EQ(readPixel(24, 24)[0] == 255, row.firstTriangle);
    }
}

// --- lights -------------------------------------------------------------------------------

TEST_F(FixedFunctionTest, LightsSetTheirGlConeAttenuationAndEyeSpacePosition)
{
    // With an identity view, eye space equals world space, so the positions read back can be
    // compared with the ones set.
    device->setViewMatrix(glm::dmat4(1.0));
    LightData spot;
    spot.type = LIGHT_SPOT;
    spot.diffuse = glm::vec4(1, 0.5f, 0.25f, 1);
    spot.position = glm::vec3(1, 2, 3);
    spot.direction = glm::vec3(0, -1, 0);
    spot.range = 10.0f;
    spot.cutoff = float(M_PI / 3);
    device->setLight(1, spot);
    // The light data holds the full cone angle in radians, while GL wants half of it in degrees:
    // pi / 3 is 60 degrees, so the cutoff is 30.
    EXPECT_NEAR(lightValue(GL_LIGHT1, GL_SPOT_CUTOFF), M_PI / 3 * 57.29577951308232 * 0.5, 1e-4);
    // The exponent is chosen so that the light falls to e^-0.3, about 74 percent, halfway to the
    // cone's edge. Here that is 15 degrees: -0.3 / ln(cos 15°) is about 8.65. Narrow cones would
    // exceed GL's limit of 128, hence the minimum.
    EXPECT_NEAR(lightValue(GL_LIGHT1, GL_SPOT_EXPONENT),
                std::min(128.0, -0.3 / std::log(std::cos(M_PI / 3 * 0.5 * 0.5))), 1e-3);
    EXPECT_FLOAT_EQ(lightValue(GL_LIGHT1, GL_CONSTANT_ATTENUATION), 1.0f);
    EXPECT_FLOAT_EQ(lightValue(GL_LIGHT1, GL_LINEAR_ATTENUATION), 1.0f);
    // With the range of 10, the divisor at that distance is 1 + 10 * 1 + 100 * 0.02 = 13, so the
    // light is down to a thirteenth there.
    EXPECT_FLOAT_EQ(lightValue(GL_LIGHT1, GL_QUADRATIC_ATTENUATION), 0.02f);
    EXPECT_EQ(lightVector(GL_LIGHT1, GL_POSITION), glm::vec4(1, 2, 3, 1));
    EXPECT_EQ(lightVector(GL_LIGHT1, GL_SPOT_DIRECTION), glm::vec4(0, -1, 0, 0));
    EXPECT_EQ(lightVector(GL_LIGHT1, GL_DIFFUSE), spot.diffuse);

    // A range of 0 (or a broken one) must not divide by zero.
    for (float range : {0.0f, -3.0f, std::nanf("")}) {
        LightData point = spot;
        // Only the type and range change; the cone and direction of the spot stay in the data, so
        // the checks below show that a point light ignores them.
        point.type = LIGHT_POINT;
        point.range = range;
        device->setLight(2, point);
        const float quadratic = lightValue(GL_LIGHT2, GL_QUADRATIC_ATTENUATION);
        EXPECT_TRUE(std::isfinite(quadratic)) << range;
        // A light without a usable range must fade almost at once, not shine without limit. NaN
        // needs care, because every ordered comparison with it is false.
        EXPECT_GT(quadratic, 1e5f) << range;
        // A cutoff of 180 is GL's value for no cone, and (0, 0, -1) below is its initial spot
        // direction.
        EXPECT_FLOAT_EQ(lightValue(GL_LIGHT2, GL_SPOT_CUTOFF), 180.0f);
        EXPECT_EQ(lightVector(GL_LIGHT2, GL_SPOT_DIRECTION), glm::vec4(0, 0, -1, 0));
    }
    LightData sun;
    sun.type = LIGHT_DIRECTIONAL;
    sun.direction = glm::vec3(0, -1, 0);
    device->setLight(0, sun);
    // GL wants the vector towards the light, so a sun shining down has its position up; w = 0 puts
    // it at infinity.
    EXPECT_EQ(lightVector(GL_LIGHT0, GL_POSITION), glm::vec4(0, 1, 0, 0));
    // Positions follow the view: a new view sends them again in eye space.
    device->setViewMatrix(glm::translate(glm::dmat4(1.0), glm::dvec3(0, 0, -10)));
    // Light 1 was not set again: its z of 3 moves by -10 to -7 through the new view alone.
    EXPECT_EQ(lightVector(GL_LIGHT1, GL_POSITION), glm::vec4(1, 2, -7, 1));

    struct CountRow {
        int count;
        int enabledLights;
    };
    // A count above the eight GL lights is cut to 8, and 0 turns all of them off. Going down from
    // 12 also shows that surplus lights are disabled again.
    for (const CountRow& row : {CountRow{12, 8}, CountRow{3, 3}, CountRow{1, 1}, CountRow{0, 0}}) {
        device->setLightCount(row.count);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(enabled(GL_LIGHT0 + GLenum(i)), i < row.enabledLights) << row.count << " light " << i;
    }
}

// --- render modes and blending -----------------------------------------------------------

TEST_F(FixedFunctionTest, RenderModesEnterAndLeaveTheirState)
{
    struct Row {
        Device::RENDERMODE mode;
        float depthNear;
        bool lighting;
        bool colourMaterial;
    };
    // The order matters, because each row is entered from the one before. RM_BACKGROUND is
    // followed by other modes twice, and comes right after RM_MATERIALCOLOR, so state that a mode
    // fails to undo shows up in the next row.
    const Row rows[] = {
        {Device::RM_BACKGROUND, 1, false, false},  {Device::RM_DEFAULT, 0, true, false},
        {Device::RM_WHITE, 0, false, false},       {Device::RM_PRELIGHT, 0, true, true},
        {Device::RM_VERTEXCOLOR, 0, false, false}, {Device::RM_MATERIALCOLOR, 0, true, false},
        {Device::RM_BACKGROUND, 1, false, false},  {Device::RM_NORMALMAP, 0, true, false},
    };
    LightData sun;
    sun.type = LIGHT_DIRECTIONAL;
    // Differs from the 1.0 that RM_MATERIALCOLOR puts there, so the check can tell whether the
    // sun's own ambient came back.
    sun.ambient = glm::vec4(0.25f, 0.25f, 0.25f, 1);
    device->setLight(0, sun);
    // Light 1 has to be on for its disabling in RM_MATERIALCOLOR to be visible.
    device->setLightCount(3);
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.mode));
        device->setRenderMode(row.mode);
        float range[2] = {-1, -1};
        glGetFloatv(GL_DEPTH_RANGE, range);
        // In background mode near and far are both 1, so its fragments land on the far depth and
        // anything nearer covers them. Depth clamping keeps geometry beyond the clip planes from
        // being cut away.
        EXPECT_EQ(range[0], row.depthNear);
        EXPECT_EQ(range[1], 1.0f);
        EXPECT_EQ(enabled(GL_DEPTH_CLAMP), row.mode == Device::RM_BACKGROUND);
        EXPECT_EQ(enabled(GL_LIGHTING), row.lighting);
        EXPECT_EQ(enabled(GL_COLOR_MATERIAL), row.colourMaterial);
        const bool materialColour = row.mode == Device::RM_MATERIALCOLOR;
        // Material colour mode leaves light 0 alone with full ambient, and the other light must be
        // back on as soon as the mode is left.
        EXPECT_EQ(enabled(GL_LIGHT1), !materialColour);
        EXPECT_EQ(lightVector(GL_LIGHT0, GL_AMBIENT).r, materialColour ? 1.0f : 0.25f);
        if (row.colourMaterial) {
            // The vertex colour feeds the emission, so baked light is added to what the lights
            // give instead of replacing the material's diffuse colour.
            EXPECT_EQ(integerState(GL_COLOR_MATERIAL_PARAMETER), GL_EMISSION);
        }
    }
}

TEST(FixedFunctionBlending, FollowsItsSettings)
{
    ASSERT_TRUE(bed(ContextKind::Compatibility).ok);
    struct Row {
        bool alwaysBlend;
        bool alphaToCoverage;
        Device::BLENDMODE mode;
        bool blend;
        GLenum source, destination;
    };
    // Rows with equal settings share one device and run in order. The opaque rows expect
    // GL_SRC_ALPHA and GL_ONE only because the additive row before them left those factors, so
    // moving a row changes what it must expect.
    const Row rows[] = {
        {false, false, Device::BM_ALPHA, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {false, false, Device::BM_PREMULTIPLIED_ALPHA, true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
        {false, false, Device::BM_ADDITIVE, true, GL_SRC_ALPHA, GL_ONE},
        {false, false, Device::BM_OPAQUE, false, GL_SRC_ALPHA, GL_ONE},
        // With "always_blend" opaque keeps the last blend in force.
        {true, false, Device::BM_ADDITIVE, true, GL_SRC_ALPHA, GL_ONE},
        {true, false, Device::BM_OPAQUE, true, GL_SRC_ALPHA, GL_ONE},
        // Under alpha to coverage, alpha blending is coverage's job.
        {false, true, Device::BM_ALPHA, false, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {false, true, Device::BM_ADDITIVE, true, GL_SRC_ALPHA, GL_ONE},
    };
    bool lastAlways = false, lastCoverage = false;
    InitResult result;
    FixedDevicePtr device;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.alwaysBlend << row.alphaToCoverage << int(row.mode));
        // Both settings are given when a device is made, so a change in either needs a new one;
        // otherwise the old one stays, with the blend state it has.
        if (!device || row.alwaysBlend != lastAlways || row.alphaToCoverage != lastCoverage) {
            MapConfig config;
            config.values["always_blend"] = row.alwaysBlend ? "1" : "0";
            config.values["alpha_to_coverage"] = row.alphaToCoverage ? "1" : "0";
            // The old device must go first. With a plain assignment it would be destroyed after
            // the new one had set its state in the same context.
            device.reset();
            device = makeFixedDevice(result, config);
            lastAlways = row.alwaysBlend;
            lastCoverage = row.alphaToCoverage;
        }
        device->setBlending(row.mode);
        EXPECT_EQ(enabled(GL_BLEND), row.blend);
        // The alpha test is expected to follow blending in every row, including those where
        // blending is off.
        EXPECT_EQ(enabled(GL_ALPHA_TEST), row.blend);
        EXPECT_EQ(GLenum(integerState(GL_BLEND_SRC_RGB)), row.source);
        EXPECT_EQ(GLenum(integerState(GL_BLEND_DST_RGB)), row.destination);
    }
    // The context outlives this test, and the last device had coverage switched on.
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
}

TEST_F(FixedFunctionTest, MaterialChangesBelowTheEpsilonAreNotSent)
{
    Material material;
    material.ambient = glm::vec4(0.5f, 0.5f, 0.5f, 1);
    material.diffuse = glm::vec4(0.25f, 0.5f, 0.75f, 1);
    material.specular = glm::vec4(0.1f, 0.1f, 0.1f, 1);
    material.shininess = 20;
    device->setMaterial(material);
    // Written to GL behind the device's back. If setMaterial sends anything, the sentinel is
    // overwritten; if it survives, the call was skipped.
    const glm::vec4 sentinel(0.9f, 0.8f, 0.7f, 1);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, &sentinel[0]);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, &sentinel[0]);
    // Half a thousandth stays under the threshold, while the step of 0.002 further down exceeds
    // it.
    material.diffuse.r += 0.0005f;
    material.specular.a = 0.5f; // specular alpha is not compared
    device->setMaterial(material);
    glm::vec4 diffuse, specular;
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, &diffuse[0]);
    glGetMaterialfv(GL_FRONT, GL_SPECULAR, &specular[0]);
    EXPECT_EQ(diffuse, sentinel);
    EXPECT_EQ(specular, sentinel);
    material.diffuse.r += 0.002f;
    device->setMaterial(material);
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, &diffuse[0]);
    // 0.25 + 0.0005 + 0.002: the small change that was held back arrives with the next one that is
    // sent.
    EXPECT_NEAR(diffuse.r, 0.2525f, 1e-6f);
}

TEST(FixedFunctionSettings, WireframeDrawsLines)
{
    ASSERT_TRUE(bed(ContextKind::Compatibility).ok);
    InitResult result;
    MapConfig config;
    config.values["wireframe"] = "1";
    FixedDevicePtr device = makeFixedDevice(result, config);
    // The query fills two values, for front and back faces, so it needs an array of two.
    GLint modes[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_EQ(modes[0], GL_LINE);
    EXPECT_EQ(modes[1], GL_LINE);
    float width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 2.0f);
    // Polygon mode and line width belong to the shared context; left as they are, later tests
    // would draw outlines.
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glLineWidth(1.0f);
}

// --- matrices --------------------------------------------------------------------------

TEST_F(FixedFunctionTest, MatricesPickingAndProjectedPoints)
{
    device->setPerspectiveProjection(2.0f, float(M_PI / 2), 1.0f, 101.0f);
    glm::mat4 projection;
    glGetFloatv(GL_PROJECTION_MATRIX, &projection[0][0]);
    const glm::mat4 expected = glm::perspective(float(M_PI / 2), 2.0f, 1.0f, 101.0f);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(projection[c][r], expected[c][r], 1e-5f) << c << r;
    // The projection call has to switch back, or the next matrix loaded would land on the
    // projection stack.
    EXPECT_EQ(integerState(GL_MATRIX_MODE), GL_MODELVIEW);

    device->setViewMatrix(glm::dmat4(1.0));
    device->setWorldMatrix(glm::translate(glm::dmat4(1.0), glm::dvec3(0, 0, -5)));
    glm::mat4 modelView;
    glGetFloatv(GL_MODELVIEW_MATRIX, &modelView[0][0]);
    EXPECT_EQ(modelView[3], glm::vec4(0, 0, -5, 1));

    // Picking: the window centre looks straight down -z from the near plane.
    device->resize(kSize, kSize);
    glm::dvec3 origin, direction;
    device->getPickingRay(kSize / 2, kSize / 2, origin, direction);
    EXPECT_NEAR(origin.z, -1.0, 1e-9);
    // The direction is not normalised: it spans from the near plane at -1 to the far plane at
    // -101, which is -100.
    EXPECT_NEAR(direction.z, -100.0, 1e-6);
    EXPECT_NEAR(origin.x, 0.0, 1e-9);
    // (0, 0, -5) in world coordinates is at (0, 0, -10) after the world
    // matrix: the window centre.
    const glm::dvec3 p = device->projectPoint(glm::dvec3(0, 0, -5));
    EXPECT_NEAR(p.x, kSize / 2.0, 1e-9);
    EXPECT_NEAR(p.y, kSize / 2.0, 1e-9);

    device->set2DProjection(64, 32);
    glGetFloatv(GL_PROJECTION_MATRIX, &projection[0][0]);
    // The 2D projection has its origin at the top left: (0, 0) maps to (-1, 1) and (64, 32) to (1,
    // -1), while z passes through unchanged.
    EXPECT_EQ(projection * glm::vec4(0, 0, 0.5f, 1), glm::vec4(-1, 1, 0.5f, 1));
    EXPECT_EQ(projection * glm::vec4(64, 32, 0, 1), glm::vec4(1, -1, 0, 1));

    glm::mat4 textureMatrix(1.0f);
    // glm indexes by column first, so this is column 0, row 3. GL keeps a translation in column 3,
    // so the device has to transpose, and the value is read back at [3][0].
    textureMatrix[0][3] = 0.5f; // a translation in row order
    // Another unit is made active on purpose, to show that setTextureMatrix selects the colour
    // unit itself.
    glActiveTexture(GL_TEXTURE3);
    device->setTextureMatrix(textureMatrix);
    glActiveTexture(GL_TEXTURE0);
    glm::mat4 loaded;
    glGetFloatv(GL_TEXTURE_MATRIX, &loaded[0][0]);
    EXPECT_EQ(loaded[3][0], 0.5f) << "transposed, on the colour unit";
    // Back to identity, as the texture matrix would otherwise shift the coordinates of later draws
    // on this context.
    device->setTextureMatrix(glm::mat4(1.0f));
}

// --- textures --------------------------------------------------------------------------

TEST_F(FixedFunctionTest, TextureFormatsBecomeTheirInternalFormats)
{
    struct Row {
        Device::TEXTUREFORMAT format;
        std::vector<uint8_t> texel;
        GLenum internal;
    };
    // BGRA and RGBA share an internal format because the byte order matters only for the upload.
    // The X formats drop their fourth byte and get a format without alpha.
    const Row rows[] = {
        {Device::TF_RGBA8, {1, 2, 3, 4}, GL_RGBA8},
        {Device::TF_RGBX8, {1, 2, 3, 4}, GL_RGB8},
        {Device::TF_A8, {9}, GL_ALPHA8},
        {Device::TF_RGB8, {1, 2, 3}, GL_RGB8},
        {Device::TF_BGRA8, {1, 2, 3, 4}, GL_RGBA8},
        {Device::TF_BGRX8, {1, 2, 3, 4}, GL_RGB8},
        {Device::TF_SRGB_RGBA8, {1, 2, 3, 4}, GL_SRGB8_ALPHA8},
        {Device::TF_SRGB_BGRX8, {1, 2, 3, 4}, GL_SRGB8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.format));
        TexturePtr texture = makeSolidTexture(*device, row.format, 2, 2, row.texel);
        ASSERT_TRUE(texture);
        auto* gl = dynamic_cast<COpenGLDevice::Texture*>(texture.get());
        ASSERT_TRUE(gl);
        // The device's own record is checked here and the driver's answer further down, so neither
        // can hide an error in the other.
        EXPECT_EQ(gl->internalFormat(), row.internal);
        // The texture is inspected on a unit apart from the colour and mask units, so their
        // bindings stay as the device recorded them.
        glActiveTexture(GL_TEXTURE6);
        glBindTexture(GL_TEXTURE_2D, gl->getTexture());
        GLint internal = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
        EXPECT_EQ(GLenum(internal), row.internal);
        EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D), GLint(gl->getTexture()));
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
    }
}

TEST(FixedFunctionTextures, MipLevelsSizesAndOlderDrivers)
{
    ASSERT_TRUE(bed(ContextKind::Compatibility).ok);
    const auto maxLevelOf = [](Texture* texture) {
        glActiveTexture(GL_TEXTURE6);
        glBindTexture(GL_TEXTURE_2D, dynamic_cast<OpenGLBaseTexture*>(texture)->getTexture());
        GLint maxLevel = -1, width = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        GLint generated = 0;
        // Level 3 shows whether a mip chain was generated: a 64 texel texture has 8 there, and a
        // level that does not exist reports 0.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH, &generated);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
        return std::array<GLint, 3>{maxLevel, width, generated};
    };
    struct Row {
        const char* name;
        std::map<std::string, std::string> settings;
        bool npot;
        Device::TEXTUREFORMAT format;
        int width, height;
        bool made;
        std::array<GLint, 3> state; // max level, level 0 width, level 3 width
    };
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // The 1000 is GL's default maximum level, so those rows show it was not lowered. Without the
    // non-power-of-two feature 300 is scaled to 256, giving 256 / 8 = 32 at level 3; with it the
    // width stays 300 and level 3 has 300 / 8 rounded down, 37.
    const Row rows[] = {
        {"FullChainGenerated", {}, true, Device::TF_RGBA8, 64, 64, true, {1000, 64, 8}},
        {"OneLevelKept", {{"max_texture_level", "0"}}, true, Device::TF_RGBA8, 64, 64, true, {0, 64, 0}},
        {"NonPowerOfTwoThroughGlu", {}, false, Device::TF_RGBA8, 300, 200, true, {1000, 256, 32}},
        {"CompressedNonPowerOfTwoRefused", {}, false, Device::TF_DXT1, 300, 200, false, {}},
        {"NonPowerOfTwoWithTheExtension", {}, true, Device::TF_RGBA8, 300, 200, true, {1000, 300, 37}},
        {"CompressionSetting", {{"texture_compression", "1"}}, true, Device::TF_RGBA8, 64, 64, true, {1000, 64, 8}},
        {"LargerThanTheDriverAllows", {}, true, Device::TF_A8, maxSize + 1, 1, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InitResult result;
        MapConfig config;
        config.values = row.settings;
        FixedDevicePtr device = makeFixedDevice(result, config,
                                                withFeatures([&](GlFeatures& f) { f.npot = row.npot; }));
        // At least 300 x 200 texels of four bytes, and wider for the oversized row, so no row's
        // upload can read past the end, whatever its format.
        std::vector<uint8_t> data(size_t(std::max(row.width, 300)) * size_t(std::max(row.height, 200)) * 4, 128);
        Device::TextureLevel level{row.width, row.height, data.data()};
        testing::internal::CaptureStderr();
        TexturePtr texture(device->createTexture(row.format, 1, &level, nullptr));
        testing::internal::GetCapturedStderr();
        // A refusal must give null, and the texture's state is looked at only when one was made.
        ASSERT_EQ(bool(texture), row.made);
        if (texture) {
            EXPECT_EQ(maxLevelOf(texture.get()), row.state);
        }
    }
}

TEST_F(FixedFunctionTest, SetTextureBindsOnlyWhenTheUnitChanges)
{
    TexturePtr texture = makeSolidTexture(*device, Device::TF_RGBA8, 2, 2, {1, 2, 3, 255});
    const GLuint name = dynamic_cast<OpenGLBaseTexture*>(texture.get())->getTexture();
    device->setTexture(texture.get(), 0);
    EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D), GLint(name));
    EXPECT_TRUE(enabled(GL_TEXTURE_2D));
    GLuint foreign = 0;
    glGenTextures(1, &foreign);
    // Bound behind the device's back, so its record still names the first texture while GL holds
    // another. That makes a skipped bind visible.
    glBindTexture(GL_TEXTURE_2D, foreign);
    device->setTexture(texture.get(), 0); // recorded: no GL call
    EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D), GLint(foreign));
    device->setTexture(nullptr, 0);
    // A null texture switches texturing off on the unit, so untextured draws do not sample an old
    // texture.
    EXPECT_FALSE(enabled(GL_TEXTURE_2D));
    glDeleteTextures(1, &foreign);
    // Textures are made on a unit no draw reads, leaving the units alone.
    device->setTexture(texture.get(), 0);
    // If creation bound its texture on unit 0, the device's record would no longer match GL, and
    // the next setTexture with the recorded texture would be skipped and draw the wrong one.
    TexturePtr another = makeSolidTexture(*device, Device::TF_RGBA8, 2, 2, {9, 9, 9, 255});
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D), GLint(name));
}

} // namespace
} // namespace opengltest
