// What only the ES 2 style device shows: what it announces on an OpenGL ES
// context, the program of each light count and mode, its uniforms, static
// tangent data shrunk, its lighting formula against a CPU reference, sRGB
// in the programs, its textures' levels and filters. Its pixels in general
// are in the renderer table.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "render/gles2/GLES2Texture.h"
#include "tests/render/gles2/Gles2TestSupport.h"

namespace gles2test {
namespace {

using namespace zkdeviceinterface;

GLuint currentProgram()
{
    // Asks GL itself, so the tests compare the device's choice with the program that is really in
    // use.
    return GLuint(integerState(GL_CURRENT_PROGRAM));
}

std::vector<uint8_t> readBack(Buffer* buffer, size_t bytes)
{
    // A non-zero result from map means failure. The vector then keeps its zeros at full length, so
    // a comparison with real data fails instead of reading a null pointer. The caller must not ask
    // for more bytes than the buffer holds.
    void* mapped = nullptr;
    std::vector<uint8_t> out(bytes);
    if (!buffer->map(&mapped, Buffer::MAP_READ) && mapped) {
        std::memcpy(out.data(), mapped, bytes);
        buffer->unmap();
    }
    return out;
}

TEST_F(Gles2Test, AnnouncesWhatItDrawsOnOpenGlEs)
{
    ASSERT_TRUE(device->extensions());
    EXPECT_TRUE(device->extensions()->es());
    EXPECT_TRUE(device->extensions()->oesNonPowerOfTwo());
    EXPECT_EQ(GLES2Extensions::getProcAddress("glDrawArrays"), nullptr);
    EXPECT_TRUE(device->srgbOutput()) << "sRGB textures are core in OpenGL ES 3";
    EXPECT_FLOAT_EQ(device->getGamma(), 2.2f);
    const DeviceCaps& caps = device->getDeviceCaps();
    EXPECT_EQ(caps.lightCount, 8);
    // The loops walk the whole enumeration, so a mode or format announced by mistake fails as
    // surely as a missing one. The numbers are enumerator values: four render modes, the first
    // five vertex formats, and texture formats 0 to 6 and 10 to 13.
    for (int mode = 0; mode < Device::RENDERMODE_COUNT; ++mode)
        EXPECT_EQ(caps.has(DeviceCaps::renderModeFlag(mode)), mode == 0 || mode == 3 || mode == 4 || mode == 6) << mode;
    for (int format = 0; format < Device::VERTEXFORMAT_COUNT; ++format)
        EXPECT_EQ(caps.has(DeviceCaps::vertexFormatFlag(format)), format < 5) << format;
    for (int format = 0; format < Device::TEXTUREFORMAT_COUNT; ++format)
        EXPECT_EQ(caps.has(DeviceCaps::textureFormatFlag(format)), format <= 6 || (format >= 10 && format <= 13))
            << format;
    for (int flag : {40, 41, 42, 43, 44})
        EXPECT_FALSE(caps.has(flag)) << flag;
    // What the device does not offer comes back as null, so callers have to check these results.
    EXPECT_EQ(device->createDynamicTexture(Device::TF_BGRA8, 4, 4), nullptr);
    EXPECT_EQ(device->createSky(), nullptr);
    EXPECT_EQ(device->createMD5RenderData(MD5DataDescription()), nullptr);
    InitResult reload;
    device->reloadShaders(&reload);
    // Comparing the whole list also proves that the message is reported once and that nothing else
    // is reported with it.
    EXPECT_EQ(reload.errors(), std::vector<std::string>{kNoShaderReloadMessage});
}

// Each mode and light count has its program, twice: blended draws take the
// twin that drops fragments whose alpha is 0, opaque draws the one without.
TEST_F(Gles2Test, LightCountsModesAndBlendingSelectTheirPrograms)
{
    using Program = std::function<const CGLES2Device::Shader&(bool blended)>;
    // Binds the light count now and leaves the blended flag open, so one table row can name both
    // twins. The spelled-out reference return types are needed: a deduced type would return a
    // copy, and the std::function would then refer to a temporary that is already gone.
    const auto lit = [this](int lights) -> Program {
        return
            [this, lights](bool blended) -> const CGLES2Device::Shader& { return device->litProgram(lights, blended); };
    };
    const Program unlit = [this](bool blended) -> const CGLES2Device::Shader& { return device->unlitProgram(blended); };
    const Program vertexColor = [this](bool blended) -> const CGLES2Device::Shader& {
        return device->vertexColorProgram(blended);
    };
    struct Row {
        Device::RENDERMODE mode; // set first
        int count;
        Program program;
        // The expected near end of GL's depth range. The background expects 1, which puts its near
        // end at the far limit of depth, while the other modes expect 0.
        float depthNear;
    };
    // The first two rows show the light count being held to 1 to 8: a count of 0 picks the
    // one-light program and 12 picks the eight-light one.
    const Row rows[] = {
        {Device::RM_DEFAULT, 0, lit(1), 0},
        {Device::RM_DEFAULT, 12, lit(8), 0},
        {Device::RM_DEFAULT, 3, lit(3), 0},
        // Unlit modes keep their program whatever the count.
        {Device::RM_WHITE, 5, unlit, 0},
        {Device::RM_VERTEXCOLOR, 5, vertexColor, 0},
        {Device::RM_BACKGROUND, 2, vertexColor, 1},
        // Every other mode draws lit with the material.
        {Device::RM_MATERIALCOLOR, 2, lit(2), 0},
        {Device::RM_NORMALMAP, 4, lit(4), 0},
    };
    const struct {
        Device::BLENDMODE mode;
        bool blended;
    } blends[] = {{Device::BM_ALPHA, true},
                  {Device::BM_OPAQUE, false},
                  {Device::BM_ADDITIVE, true},
                  {Device::BM_PREMULTIPLIED_ALPHA, true}};
    for (const auto& blend : blends) {
        device->setBlending(blend.mode);
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << int(row.mode) << " with " << row.count << ", blend " << blend.mode);
            device->setRenderMode(row.mode);
            // Set after the mode, so the unlit rows prove that a later light count does not pull
            // the device back to a lit program.
            device->setLightCount(row.count);
            EXPECT_EQ(currentProgram(), row.program(blend.blended).program);
            // Without this check, a device that used one program for both twins would pass the
            // comparison above.
            EXPECT_NE(row.program(true).program, row.program(false).program);
            // Starts at values no row expects, so a query that writes nothing cannot pass as 0 or
            // 1.
            float range[2] = {-1, -1};
            glGetFloatv(GL_DEPTH_RANGE, range);
            EXPECT_EQ(range[0], row.depthNear);
        }
    }
    // Blending alone switches the program of the mode in force.
    device->setRenderMode(Device::RM_DEFAULT);
    device->setLightCount(2);
    // From here on neither the mode nor the light count is set again, so a changed program can
    // come from setBlending alone.
    device->setBlending(Device::BM_OPAQUE);
    EXPECT_EQ(currentProgram(), device->litProgram(2, false).program);
    device->setBlending(Device::BM_ALPHA);
    EXPECT_EQ(currentProgram(), device->litProgram(2, true).program);
}

TEST_F(Gles2Test, UniformsReachTheCurrentProgramAndEveryProgramItSwitchesTo)
{
    // Moves the world 10 units down the view axis, which makes view space differ from world space.
    // The point light at world z 3 must therefore reach the program at 3 - 10 = -7.
    device->setViewMatrix(glm::translate(glm::dmat4(1.0), glm::dvec3(0, 0, -10)));
    device->setLightCount(2);
    LightData point;
    point.type = LIGHT_POINT;
    point.diffuse = glm::vec4(1, 0.5f, 0.25f, 1);
    point.position = glm::vec3(1, 2, 3);
    point.range = 10;
    device->setLight(1, point);
    // A light of range 10 at distance 10: 1 / (1 + 10 + 2) = 1 / 13.
    const auto uniform = [](GLuint program, const char* name) {
        // A uniform the program lacks has location -1, and GL then leaves the value untouched.
        // Starting from -1 keeps such a miss from looking like a real zero.
        glm::vec4 value(-1.0f);
        glGetUniformfv(program, glGetUniformLocation(program, name), &value[0]);
        return value;
    };
    const glm::vec4 a = uniform(currentProgram(), "lights[1].attenuation");
    // Checks the falloff the three coefficients produce together at distance 10, where their terms
    // must add up to 13.
    EXPECT_NEAR(1.0f / (a.x + a.y * 10.0f + a.z * 100.0f), 1.0f / 13.0f, 1e-6f);
    EXPECT_EQ(uniform(currentProgram(), "lights[1].position"), glm::vec4(1, 2, -7, 0));
    LightData sun;
    sun.type = LIGHT_DIRECTIONAL;
    sun.direction = glm::vec3(0, -1, 0);
    sun.ambient = glm::vec4(0.2f);
    device->setLight(0, sun);
    // GL stores uniform values in each program object, so the six-light program knows nothing of
    // what the two-light one was given. Light 1 was set before the switch and must still arrive
    // with the same attenuation.
    device->setLightCount(6); // a program switch: everything is sent again
    EXPECT_EQ(currentProgram(), device->litProgram(6, true).program) << "blending, as the device starts";
    EXPECT_EQ(uniform(currentProgram(), "lights[1].attenuation"), a);
    // A directional light sends its direction in the position uniform. The view's translation must
    // not shift it, so y stays -1 and z stays 0, unlike the point light above.
    EXPECT_EQ(uniform(currentProgram(), "lights[0].position"), glm::vec4(0, -1, 0, 0));
    // The world ambient is taken from the ambient colour of light 0.
    EXPECT_EQ(uniform(currentProgram(), "worldAmbient"), glm::vec4(0.2f));
    LightData zero = point;
    zero.range = 0; // no division by zero
    device->setLight(2, zero);
    EXPECT_TRUE(std::isfinite(uniform(currentProgram(), "lights[2].attenuation").z));

    // An orthographic camera reaches the program at once.
    SceneDescription scene = basicScene();
    scene.camera.projection.kind = PROJECTION_ORTHOGRAPHIC;
    // The first two pairs span a width of 8 and a height of 4, so the matrix diagonal must begin
    // with 2 / 8 = 0.25 and 2 / 4 = 0.5.
    const float ortho[6] = {-4, 4, -2, 2, 1, 10};
    std::copy(ortho, ortho + 6, scene.camera.projection.params);
    // The handler gets no callbacks, so the projection has to reach the program without the test
    // drawing anything.
    Handler handler;
    device->renderFrame(scene, &handler);
    glm::mat4 projection(0.0f);
    glGetUniformfv(currentProgram(), glGetUniformLocation(currentProgram(), "projectionMatrix"), &projection[0][0]);
    EXPECT_FLOAT_EQ(projection[0][0], 2.0f / 8.0f);
    EXPECT_FLOAT_EQ(projection[1][1], 2.0f / 4.0f);
}

TEST_F(Gles2Test, StaticTangentDataLosesItsTangents)
{
    // Ten vertices of 12 floats: position 3, normal 3, texture coordinates 2 and tangent 4. That
    // is 48 bytes a vertex and 480 in all; without the tangent it is 32 and 320.
    std::vector<float> data(10 * 12);
    // Each float gets its own value, so data copied from the wrong offset shows up in the
    // comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = float(i);
    BufferPtr stripped(
        device->createVertexBuffer(480, Device::VF_V3F_N3F_T2F_TANGENT4F, Device::USAGE_STATIC, data.data()));
    // The same data with only the usage changed: a dynamic buffer must keep its format and size.
    BufferPtr dynamic(
        device->createVertexBuffer(480, Device::VF_V3F_N3F_T2F_TANGENT4F, Device::USAGE_DYNAMIC, data.data()));
    auto* s = dynamic_cast<CGLES2Device::SVertexBuffer*>(stripped.get());
    auto* d = dynamic_cast<CGLES2Device::SVertexBuffer*>(dynamic.get());
    ASSERT_TRUE(s && d);
    EXPECT_EQ(s->size(), 320u);
    EXPECT_EQ(s->format(), Device::VF_V3F_N3F_T2F);
    EXPECT_EQ(d->size(), 480u);
    EXPECT_EQ(d->format(), Device::VF_V3F_N3F_T2F_TANGENT4F);
    const auto bytes = readBack(stripped.get(), 320);
    // Source and copy have different strides. Vertex 1 starts at float 12 of the source but at
    // byte 32 of the copy, and its first 32 bytes must match.
    for (int v = 0; v < 10; ++v)
        EXPECT_EQ(std::memcmp(&bytes[size_t(v) * 32], &data[size_t(v) * 12], 32), 0) << "vertex " << v;
    // Formats 5 and 6 have no set-up here: binding them fails.
    const uint8_t vertex[52] = {};
    // One vertex each: 12 + 12 + 8 + 4 = 36 bytes with the colour, and 16 more for the tangent
    // make 52. Creating these buffers is not what is refused; a true result from the bind below is
    // the failure.
    BufferPtr coloured(device->createVertexBuffer(36, Device::VF_V3F_N3F_T2F_C4UB, 0, vertex));
    BufferPtr tangents(device->createVertexBuffer(52, Device::VF_V3F_N3F_T2F_C4UB_TANGENT4F, 0, vertex));
    EXPECT_TRUE(device->internalBindVertexBuffer(coloured.get(), 36));
    EXPECT_TRUE(device->internalBindVertexBuffer(tangents.get(), 52));
    EXPECT_EQ(device->createIndexBuffer(0, 0, nullptr), nullptr);
}

// The lit programs' formula on the CPU, for one vertex.
glm::vec3 litIntensity(const glm::vec3& n, const glm::vec3& v, const glm::vec4 positions[],
                       const glm::vec4 attenuations[], const glm::vec4 diffuse[], int lights,
                       const glm::vec3& worldAmbient, const glm::vec4& ambient, const glm::vec4& materialDiffuse)
{
    // Light 0 is the directional world light. Its position holds the direction the light travels,
    // hence the minus sign, and no attenuation applies to it.
    glm::vec3 d = glm::vec3(diffuse[0]) * glm::clamp(glm::dot(n, -glm::vec3(positions[0])), 0.0f, 1.0f);
    for (int i = 1; i < lights; ++i) {
        const glm::vec3 l = glm::vec3(positions[i]) - v;
        const float distance = glm::length(l);
        const glm::vec4 a = attenuations[i];
        const float att = 1.0f / (a.x + a.y * distance + a.z * distance * distance);
        // Dividing by the distance normalises l, so the dot product becomes the cosine of the
        // angle. The clamp is applied per light before the colour, so a light behind the surface
        // adds nothing rather than darkening the others.
        d += glm::clamp(glm::dot(n, l) / distance * att, 0.0f, 1.0f) * glm::vec3(diffuse[i]);
    }
    // The material scales the summed light, and the ambient part is added once. Clamping comes
    // last, so an over-bright sum saturates at 1 as it would in the framebuffer.
    return glm::clamp(d * glm::vec3(materialDiffuse) + worldAmbient * glm::vec3(ambient), 0.0f, 1.0f);
}

TEST_F(Gles2Test, LitQuadMatchesTheFormulaAndOneLightIgnoresTheOthers)
{
    // A small quad facing a tilted world light, with one point light in
    // front of its centre: its four vertices are lit alike, so its centre
    // shows the formula at a vertex.
    BufferPtr quad = makeQuad(*device, -0.2f, -0.2f, 0.2f, 0.2f, -2);
    SceneDescription scene = basicScene();
    scene.ambient = glm::vec3(0.1f, 0.2f, 0.3f);
    scene.worldLightEnabled = true;
    scene.diffuse = glm::vec3(0.6f, 0.5f, 0.4f);
    scene.direction = glm::normalize(glm::vec3(0.3f, 0.2f, -1.0f));
    PositionalLight light;
    light.position = glm::vec3(0, 0, -1);
    light.color = glm::vec3(0.5f, 0.25f, 0.5f);
    light.cutoff = float(2 * M_PI);
    light.range = 4;
    scene.lights = &light;
    scene.lightCount = 1;
    const glm::vec4 colour(1.0f, 0.8f, 0.6f, 1.0f);
    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_DEFAULT);
        d->setBlending(Device::BM_OPAQUE);
        d->setTexture(nullptr, 0);
        d->setColorMaterial(0.5f, 1, 0, 0, 1, colour);
    };
    // World coordinates go into the formula untransformed, so the comparison holds only while the
    // camera of basicScene leaves them unchanged.
    const glm::vec4 positions[2] = {glm::vec4(scene.direction, 0), glm::vec4(light.position, 0)};
    // Taken from the device's shared helper, so this test checks how the attenuation is applied,
    // not how it is derived from the range.
    const glm::vec3 attenuation = CompatibilityDevice::lightAttenuation(light.range);
    const glm::vec4 attenuations[2] = {glm::vec4(1, 0, 0, 0), glm::vec4(attenuation, 0)};
    const glm::vec4 diffuse[2] = {glm::vec4(scene.diffuse, 1), glm::vec4(light.color, 1)};
    // The scene holds the point light in both rounds. With a count of 1 the formula leaves it out,
    // so the pixel matches only if the program ignores it too.
    for (int lights : {1, 2}) {
        SCOPED_TRACE(lights);
        // One light: the device draws with its one-light program whatever
        // else was set.
        handler.opaque = [&, lights](Device* d) {
            d->setRenderMode(Device::RM_DEFAULT);
            d->setBlending(Device::BM_OPAQUE);
            d->setTexture(nullptr, 0);
            // The first two factors, 0.5 and 1, scale the ambient and diffuse parts of the colour.
            // The reference call below mirrors them with colour * 0.5f and colour.
            d->setColorMaterial(0.5f, 1, 0, 0, 1, colour);
            static_cast<CGLES2Device*>(d)->setLightCount(lights);
            drawQuad(*d, quad.get());
        };
        frame(handler, scene);
        // The light sits on the axis through the quad's centre, so the four corners are equally
        // far from it and this one can stand for them.
        const glm::vec3 expected = litIntensity(glm::vec3(0, 0, 1), glm::vec3(0.2f, 0.2f, -2), positions, attenuations,
                                                diffuse, lights, scene.ambient, colour * 0.5f, colour);
        const auto pixel = readPixel(32, 32);
        // Red with one light: 0.6 x 0.9407 from the world light plus 0.1 x 0.5 ambient is 0.614,
        // which encodes to 204. The tolerance of 3 leaves room for rounding and shader precision.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pixel[c], std::lround(std::pow(expected[c], 1 / 2.2) * 255), 3) << "channel " << c;
    }
}

TEST_F(Gles2Test, SrgbRaisesColourOnlyAndTheMaskKeepsAlpha)
{
    for (bool srgb : {true, false}) {
        SCOPED_TRACE(srgb);
        InitResult made;
        MapConfig config;
        config.values["srgb"] = srgb ? "1" : "0";
        Gles2DevicePtr d = makeGles2Device(made, config);
        // The textures and the quad are declared after the device, so they are released before it
        // at the end of each round.
        TexturePtr texel = makeSolidTexture(*d, Device::TF_RGBA8, 2, 2, {128, 64, 32, 100});
        // A white, opaque mask multiplies by 1, which leaves the texture and material alpha as the
        // factors that show.
        TexturePtr mask = makeSolidTexture(*d, Device::TF_RGBA8, 2, 2, {255, 255, 255, 255});
        BufferPtr q = makeQuad(*d, -10, -10, 10, 10, -5);
        Handler handler;
        handler.opaque = [&](Device* dev) {
            dev->setRenderMode(Device::RM_DEFAULT);
            dev->setBlending(Device::BM_OPAQUE);
            dev->setTexture(texel.get(), 0);
            dev->setTexture(mask.get(), 1);
            dev->setColorMaterial(1, 0, 0, 0, 1, glm::vec4(1, 1, 1, 0.5f));
            drawQuad(*dev, q.get());
        };
        d->renderFrame(basicScene(), &handler);
        const auto pixel = readPixel(32, 32);
        // The expected byte for one colour channel. With sRGB on, 128 becomes about 186; with it
        // off, 128 comes back unchanged.
        const auto encode = [srgb](int byte) {
            const double v = byte / 255.0;
            return int(std::lround((srgb ? std::pow(v, 1 / 2.2) : v) * 255));
        };
        EXPECT_NEAR(pixel[0], encode(128), 2);
        EXPECT_NEAR(pixel[1], encode(64), 2);
        EXPECT_NEAR(pixel[2], encode(32), 2);
        // Alpha: mask alpha x intensity alpha x texture alpha, never raised.
        EXPECT_NEAR(pixel[3], std::lround(100 * 0.5), 2);
    }
}

// --- textures -----------------------------------------------------------------------------

struct Filtering {
    GLint minification = 0;
    GLint wrap = 0;
    GLint level1Width = -1; // -1: no level 1
};

Filtering filteringOf(Texture* texture)
{
    Filtering f;
    // Works on unit 5 so that the query does not replace the texture bound to unit 0. Afterwards
    // unit 5 is left empty and unit 0 active, whichever unit was active before.
    glActiveTexture(GL_TEXTURE5);
    // The texture must be non-null and a GLES2BaseTexture, since the cast result is used
    // unchecked.
    glBindTexture(GL_TEXTURE_2D, dynamic_cast<GLES2BaseTexture*>(texture)->name());
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &f.minification);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &f.wrap);
    GLint width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &width);
    // GL reports width 0 for a level that was never defined, which is turned into the -1 the table
    // uses.
    f.level1Width = width > 0 ? width : -1;
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    return f;
}

TEST_F(Gles2Test, TextureLevelsFiltersAndWrap)
{
    struct Row {
        const char* name;
        int width, height, levels;
        // Forced onto the extensions object before each row, so both paths run whatever the
        // context supports.
        bool oesNpot;
        // When false, creation must return null and the last three values of the row are not
        // looked at.
        bool made;
        GLint minification, wrap, level1Width;
    };
    // A full chain halves down to 1 x 1: 64 takes seven levels, so three stop at 16. A 2 x 2
    // texture has just two levels, so a third is refused.
    const Row rows[] = {
        {"SevenLevelsDownToOnePixel", 64, 64, 7, true, true, GL_LINEAR_MIPMAP_NEAREST, GL_REPEAT, 32},
        {"ThreeLevelsGetAGeneratedChain", 64, 64, 3, true, true, GL_LINEAR_MIPMAP_NEAREST, GL_REPEAT, 32},
        {"OneLevel", 64, 64, 1, true, true, GL_LINEAR_MIPMAP_NEAREST, GL_REPEAT, 32},
        {"NonPowerOfTwoWithoutTheExtension", 100, 60, 1, false, true, GL_LINEAR, GL_CLAMP_TO_EDGE, -1},
        {"NonPowerOfTwoWithTheExtension", 100, 60, 1, true, true, GL_LINEAR_MIPMAP_NEAREST, GL_REPEAT, 50},
        // A chain ending at 2 x 1 is not complete: level 0 only, generated.
        {"ChainEndingAboveOnePixel", 4, 2, 2, true, true, GL_LINEAR_MIPMAP_NEAREST, GL_REPEAT, 2},
        {"MoreLevelsThanTheSizeAllows", 2, 2, 3, true, false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        device->extensions()->setOesNonPowerOfTwo(row.oesNpot);
        std::vector<std::vector<uint8_t>> pixels;
        std::vector<Device::TextureLevel> levels;
        for (int i = 0; i < row.levels; ++i) {
            // Shifting can reach 0, as in the third level of the 2 x 2 row; the floor of 1 still
            // gives that level real pixels to point at.
            const int w = std::max(1, row.width >> i);
            const int h = std::max(1, row.height >> i);
            pixels.emplace_back(size_t(w) * size_t(h) * 4, 200);
            // The level keeps a raw pointer into the inner vector. Growing the outer vector moves
            // the inner ones without moving their storage, so earlier pointers stay valid.
            levels.push_back({w, h, pixels.back().data()});
        }
        // An unrelated error left behind must not fail a good texture.
        glEnable(0xFFFF);
        // Swallows what creation prints about the planted error or the refused row; the text
        // itself is not checked.
        testing::internal::CaptureStderr();
        TexturePtr texture(device->createTexture(Device::TF_RGBA8, row.levels, levels.data(), nullptr));
        testing::internal::GetCapturedStderr();
        // Has to stop the test on a mismatch, because filteringOf dereferences the texture.
        ASSERT_EQ(bool(texture), row.made);
        if (!texture)
            continue;
        const Filtering f = filteringOf(texture.get());
        EXPECT_EQ(f.minification, row.minification);
        EXPECT_EQ(f.wrap, row.wrap);
        EXPECT_EQ(f.level1Width, row.level1Width);
    }
    device->extensions()->setOesNonPowerOfTwo(true);
    // GL may hold more than one error flag and hands back one per call, so the loop runs until
    // none is left and the planted errors do not reach later tests.
    while (glGetError() != GL_NO_ERROR) {
    }
}

TEST_F(Gles2Test, CompressedAndLuminanceFormatsAreRefused)
{
    for (auto format : {Device::TF_DXT1, Device::TF_DXT3, Device::TF_DXT5, Device::TF_L8, Device::TF_LA8,
                        Device::TF_SRGB_DXT1, Device::TF_SRGB_L8, Device::TF_SRGB_LA8, Device::TF_UNSUPPORTED}) {
        EXPECT_EQ(makeSolidTexture(*device, format, 4, 4, std::vector<uint8_t>(16, 0)), nullptr) << format;
        // Asks the format check directly as well, so that creation and the check have to agree on
        // each refused format.
        EXPECT_FALSE(GLES2Texture::accepted(format)) << format;
    }
}

} // namespace
} // namespace gles2test
