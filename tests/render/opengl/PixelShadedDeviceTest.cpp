// What only the per-pixel-lit device shows: its programs built from the
// shader files (and what a broken file switches off), the uniforms its
// lights and materials reach, the program of each render mode, sRGB done
// in the shaders, its sky and GPU-skinned MD5 models against the engine's
// CPU skinning. Its pixels are in the renderer table.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/md5/SoftwareMD5RenderData.h"
#include "render/opengl/OGLMD5RenderData.h"
#include "render/opengl/OGLSky.h"
#include "render/opengl/OpenGLTexture.h"
#include "render/opengl/PixelShadedDevice.h"
#include "tests/render/opengl/OpenGLTestSupport.h"

namespace opengltest {
namespace {

using namespace zkdeviceinterface;
using Shader = COpenGLPixelShadedDevice::Shader;
using PixelDevicePtr = DevicePtrOf<COpenGLPixelShadedDevice>;

// Builds an initialised device of kSize by kSize. The config comes in by value, so the shader path
// filled in here stays out of the caller's map. A path the caller has already set is kept, which
// is how the broken-file rows load from their own folder. `prepare` sees the device before
// initialize does.
PixelDevicePtr makePixelDevice(InitResult& result, MapConfig config = {}, bool srgbFramebuffer = true,
                               const std::function<void(COpenGLDevice&)>& prepare = {})
{
    bed(ContextKind::Compatibility);
    // Bound before initialize, which looks at the current framebuffer to choose between sRGB in
    // the framebuffer and sRGB in the shaders.
    useFramebuffer(srgbFramebuffer);
    if (!config.values.count(zkopengl::kShaderPathKey))
        config.values[zkopengl::kShaderPathKey] = shaderFolder("opengl");
    PixelDevicePtr device(new COpenGLPixelShadedDevice());
    if (prepare)
        prepare(*device);
    testing::internal::CaptureStdout(); // the GLSL logs
    device->initialize(&config, &result);
    // The text is dropped. GoogleTest allows one stdout capture at a time, so this one has to end
    // before another can start.
    testing::internal::GetCapturedStdout();
    device->resize(kSize, kSize);
    EXPECT_TRUE(config.written.empty()) << "the device rewrote the preferences";
    return device;
}

GLint currentProgram()
{
    return integerState(GL_CURRENT_PROGRAM);
}

// Reads a vec4 uniform back from the named program, which need not be the current one. For a name
// the program does not have, GL records an error and leaves the value alone, so the -99 shows up
// in the failed comparison.
glm::vec4 uniform4(GLuint program, const char* name)
{
    glm::vec4 value(-99.0f);
    glGetUniformfv(program, glGetUniformLocation(program, name), &value[0]);
    return value;
}

// The count the lit shader loops to, without the world light. It starts at -1, which no test
// expects, so a uniform that is not there cannot pass for a count of 0.
GLint localLightCount(GLuint program)
{
    GLint count = -1;
    glGetUniformiv(program, glGetUniformLocation(program, "localLightCount"), &count);
    return count;
}

// Compares one component at a time, so that a failure says which one is off.
void expectNear(const glm::vec4& actual, const glm::vec4& expected, float tolerance = 1e-4f)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

class PixelShadedTest : public CompatibilityFixture<COpenGLPixelShadedDevice> {
protected:
    // The defaults give the installed shader folder and the sRGB framebuffer, so srgbInShaders()
    // is false in the tests of this fixture.
    PixelDevicePtr makeTestDevice(InitResult& result) override { return makePixelDevice(result); }
};

// --- programs ----------------------------------------------------------------------

TEST_F(PixelShadedTest, BuildsEveryProgramAndAnnouncesWhatItDraws)
{
    const DeviceCaps& caps = device->getDeviceCaps();
    // One world light and 31 positional ones: device light 0 goes to worldLight and device light n
    // to lights[n - 1]. This makes lights[30] the last element, and the loop below looks for it in
    // each lit kind.
    EXPECT_EQ(caps.lightCount, 32);
    for (int mode : {0, 1, 2, 3, 4, 5, 6})
        EXPECT_TRUE(caps.has(DeviceCaps::renderModeFlag(mode))) << mode;
    // Prelit vertex colours are not drawn as light here: not announced.
    for (int mode : {7, 8, 9, 10})
        EXPECT_FALSE(caps.has(DeviceCaps::renderModeFlag(mode))) << mode;
    EXPECT_TRUE(caps.has(DeviceCaps::PER_PIXEL_LIGHTING));
    EXPECT_TRUE(device->gpuSkinning());
    EXPECT_FALSE(device->srgbInShaders());
    // One program per lit kind, with room for every light.
    for (auto group : {COpenGLPixelShadedDevice::GROUP_DEFAULT, COpenGLPixelShadedDevice::GROUP_NORMALMAP,
                       COpenGLPixelShadedDevice::GROUP_NORMALMAP_SPECULARMAP,
                       COpenGLPixelShadedDevice::GROUP_TERRAIN_GRID, COpenGLPixelShadedDevice::GROUP_SKINNED_DEFAULT}) {
        const GLuint program = device->program(group).program;
        EXPECT_NE(program, 0u) << group;
        // A location of -1 would mean that the program was built with a shorter array or does not
        // use the element.
        EXPECT_NE(glGetUniformLocation(program, "lights[30].position"), -1) << group;
    }
    EXPECT_EQ(currentProgram(), GLint(device->program(COpenGLPixelShadedDevice::GROUP_DEFAULT).program));
    const GLuint lit = device->program(COpenGLPixelShadedDevice::GROUP_DEFAULT).program;
    // A sampler reads unit 0 after linking until it is told otherwise, so a 1 here proves that
    // initialize assigned the unit. The second query below reuses the variable for the sky
    // program's second cloud texture.
    GLint unit = -1;
    glGetUniformiv(lit, glGetUniformLocation(lit, "alphaMap"), &unit);
    EXPECT_EQ(unit, 1);
    glGetUniformiv(device->skyProgram().program, glGetUniformLocation(device->skyProgram().program, "cloudsTexture2"),
                   &unit);
    EXPECT_EQ(unit, 1);
}

TEST(PixelShadedInit, TakesReasonableTimeToBuildItsPrograms)
{
    ASSERT_TRUE(bed(ContextKind::Compatibility).ok);
    InitResult result;
    const auto start = std::chrono::steady_clock::now();
    PixelDevicePtr device = makePixelDevice(result);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A device that gave up early would meet the time bound easily, so errors are ruled out first.
    EXPECT_FALSE(result.hasErrors());
    // Nine programs on llvmpipe under the sanitizers: a generous bound that
    // still catches a build per frame or per draw.
    EXPECT_LT(seconds, 30.0);
    // Goes into the test report, where the time can be followed even while the bound holds.
    RecordProperty("initialise_seconds", std::to_string(seconds));
}

// A copy of the installed shader folder with one file changed or removed.
std::string shaderFixture(const std::string& file, const std::function<std::string(const std::string&)>& change)
{
    // The whole folder is copied, because the device looks for all its files under one path. The
    // caller removes the copy when it is done with it.
    const std::string folder = makeScratchFolder("opengl-shaders");
    for (const auto& entry : std::filesystem::directory_iterator(shaderFolder("opengl")))
        std::filesystem::copy_file(entry.path(), folder + "/" + entry.path().filename().string());
    const std::string path = folder + "/" + file;
    // An empty function stands for a missing file, as opposed to one that loads and then fails to
    // compile.
    if (!change) {
        std::filesystem::remove(path);
        return folder;
    }
    std::ifstream in(path);
    // The text is read in full before the same path is opened again below, as opening with trunc
    // empties the file.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(path, std::ios::trunc) << change(text);
    return folder;
}

// Puts a line in front that no GLSL compiler accepts and keeps the rest, so the file still loads
// and the failure comes from the compile step.
std::string broken(const std::string& text)
{
    return "this is not GLSL;\n" + text;
}

// Each row damages one shader file, initialises a device from that folder and checks three things:
// the errors reported, whether there were warnings, and what the device still offers. A feature
// that can be done without ends in a warning and a missing capability; a missing file or a broken
// lit or unlit program ends in an error.
TEST(PixelShadedInit, ABrokenFileSwitchesOffItsFeatureOrFailsInitialisation)
{
    ASSERT_TRUE(bed(ContextKind::Compatibility).ok);
    using Device1 = COpenGLPixelShadedDevice;
    struct Row {
        const char* name;
        const char* file;
        std::function<std::string(const std::string&)> change; // empty: the file is removed
        // Compared exactly and in order, so an empty list means that initialisation must succeed.
        // Warnings are checked for presence alone, since their text may carry the driver's compile
        // log.
        std::vector<std::string> errors;
        bool someWarnings;
        std::function<void(Device1&)> check;
    };
    const Row rows[] = {
        {"MissingSkyFile",
         "gl_sky.fsh",
         {},
         {"Could not load gl_sky.fsh"},
         false,
         [](Device1& d) {
             EXPECT_FALSE(d.program(Device1::GROUP_DEFAULT).linked()) << "no program is built";
             EXPECT_EQ(d.createSky(), nullptr);
         }},
        {"AtMostEightLights",
         "gl_default.fsh",
         [](const std::string& text) { return "#if NUM_LIGHTS > 8\n#error too many lights\n#endif\n" + text; },
         {},
         true,
         [](Device1& d) {
             // The added #error fires in any build with NUM_LIGHTS above 8, so the device has to
             // settle for 8. That is the world light and 7 positional ones, lights[0] to
             // lights[6].
             EXPECT_EQ(d.getDeviceCaps().lightCount, 8);
             // Every lit kind has room for the same lights.
             for (auto group : {Device1::GROUP_DEFAULT, Device1::GROUP_NORMALMAP}) {
                 const GLuint program = d.program(group).program;
                 EXPECT_NE(glGetUniformLocation(program, "lights[6].position"), -1) << group;
                 EXPECT_EQ(glGetUniformLocation(program, "lights[7].position"), -1) << group;
             }
             // More lights than the device has: 12 is cut to 8, and without the world light the
             // shader is told 7.
             d.setLightCount(12);
             const GLuint program = d.program(Device1::GROUP_DEFAULT).program;
             EXPECT_EQ(currentProgram(), GLint(program));
             EXPECT_EQ(localLightCount(program), 7);
         }},
        {"BrokenSkinning",
         "gl_vertexskinning.vsh",
         broken,
         {},
         true,
         [](Device1& d) {
             EXPECT_FALSE(d.gpuSkinning());
             EXPECT_EQ(d.getDeviceCaps().lightCount, 32) << "lighting is not affected";
             MD5DataDescription model;
             EXPECT_EQ(d.createMD5RenderData(model), nullptr);
         }},
        {"BrokenNormalMaps",
         "gl_normalmap.fsh",
         broken,
         {},
         true,
         [](Device1& d) {
             // The capability goes away with the program, so callers can tell before they ask for
             // the mode.
             EXPECT_FALSE(d.getDeviceCaps().has(DeviceCaps::renderModeFlag(Device::RM_NORMALMAP)));
             EXPECT_EQ(d.getDeviceCaps().lightCount, 32);
             d.setRenderMode(Device::RM_NORMALMAP);
             // Asking for the mode anyway falls back to the default lit program instead of leaving
             // program 0 or the previous one current.
             EXPECT_EQ(currentProgram(), GLint(d.program(Device1::GROUP_DEFAULT).program));
         }},
        {"BrokenSky", "gl_sky.fsh", broken, {}, true, [](Device1& d) { EXPECT_EQ(d.createSky(), nullptr); }},
        {"BrokenGrid",
         "gl_default.fsh",
         [](const std::string& text) { return "#ifdef GRID\n#error no grid\n#endif\n" + text; },
         {},
         true,
         [](Device1& d) {
             // The default and grid kinds share this source file and differ by the GRID define.
             // The #error sits inside the #ifdef, so the default program still builds and can
             // stand in for the grid.
             EXPECT_FALSE(d.getDeviceCaps().has(DeviceCaps::renderModeFlag(Device::RM_TERRAIN_GRID)));
             d.setRenderMode(Device::RM_TERRAIN_GRID);
             EXPECT_EQ(currentProgram(), GLint(d.program(Device1::GROUP_DEFAULT).program));
         }},
        {"BrokenUnlit", "gl_no_lighting.fsh", broken, {"The unlit program could not be built"}, true, [](Device1&) {}},
        {"BrokenLighting",
         "gl_default.fsh",
         broken,
         {"The lit programs could not be built"},
         true,
         [](Device1& d) { EXPECT_EQ(d.getDeviceCaps().lightCount, 0); }},
    };
    // Every row gets a fresh device and a folder of its own, so no damage carries over from one
    // row to the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InitResult result;
        MapConfig config;
        config.values[zkopengl::kShaderPathKey] = shaderFixture(row.file, row.change);
        // Separate from the stdout capture inside makePixelDevice; the two streams can be captured
        // at the same time.
        testing::internal::CaptureStderr();
        PixelDevicePtr device = makePixelDevice(result, config);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(result.errors(), row.errors);
        EXPECT_EQ(!result.warnings().empty(), row.someWarnings) << joined(result.warnings());
        // Runs before the draw below, which sets a render mode and so changes the current program
        // that some rows look at.
        row.check(*device);
        // Drawn with anyway, it must not fail.
        Handler handler;
        BufferPtr quad = makeQuad(*device, -1, -1, 1, 1, -3);
        handler.opaque = [&](Device* d) {
            d->setRenderMode(Device::RM_DEFAULT);
            drawQuad(*d, quad.get());
        };
        // Runs for the rows that failed to initialise as well: a caller that ignores the errors
        // must get through a frame without a crash.
        device->renderFrame(basicScene(), &handler);
        quad.reset();
        // makePixelDevice worked on a copy of the config, so this is still the path of the row's
        // scratch folder.
        std::filesystem::remove_all(config.values[zkopengl::kShaderPathKey]);
    }
    // GL keeps error flags until they are read, and each call returns and clears one of them.
    // Drained here, errors from the broken devices cannot reach a later test on this context that
    // expects GL_NO_ERROR.
    while (glGetError() != GL_NO_ERROR) {
    }
}

// --- uniforms and render modes ------------------------------------------------------

TEST_F(PixelShadedTest, LightsReachTheProgramInEyeSpace)
{
    // Moves the world 10 units away along z, so that eye-space and world-space positions differ in
    // the checks below.
    device->setViewMatrix(glm::translate(glm::dmat4(1.0), glm::dvec3(0, 0, -10)));
    device->setLightCount(4);
    const GLuint program = device->program(COpenGLPixelShadedDevice::GROUP_DEFAULT).program;
    ASSERT_EQ(currentProgram(), GLint(program));
    LightData spot;
    spot.type = LIGHT_SPOT;
    spot.diffuse = glm::vec4(1, 0.5f, 0.25f, 0.75f);
    spot.position = glm::vec3(1, 2, 3);
    spot.direction = glm::vec3(0, -2, 0); // made of unit length
    spot.range = 10;
    spot.cutoff = float(M_PI / 2);
    device->setLight(1, spot);
    // Device light 1 is the first positional one and lands in lights[0]. The view takes z from 3
    // to 3 - 10 = -7, and w is 1 because this is a position, which translation applies to.
    expectNear(uniform4(program, "lights[0].position"), {1, 2, -7, 1});
    expectNear(uniform4(program, "lights[0].attenuation"), {1, 1, 0.02f, 0.75f});
    // The cone as the cosine of its half angle: a quarter turn's cone is
    // 45 degrees each side.
    expectNear(uniform4(program, "lights[0].direction_cutoff"), {0, -1, 0, float(std::sqrt(0.5))});
    expectNear(uniform4(program, "lights[0].diffuse"), spot.diffuse);
    LightData point = spot;
    // The copy keeps the spot's cutoff and direction, so the point type has to override them.
    point.type = LIGHT_POINT;
    point.range = 0; // no division by zero
    device->setLight(2, point);
    const glm::vec4 attenuation = uniform4(program, "lights[1].attenuation");
    EXPECT_TRUE(std::isfinite(attenuation.z));
    // The cosine of an angle is never below -1, so with a limit under that no direction falls
    // outside the cone.
    EXPECT_LT(uniform4(program, "lights[1].direction_cutoff").w, -1.0f) << "a point light: below every cone";
    LightData sun;
    sun.type = LIGHT_DIRECTIONAL;
    sun.direction = glm::vec3(0, -1, 0);
    sun.ambient = glm::vec4(0.25f);
    device->setLight(0, sun);
    // A quarter turn about x takes (0, -1, 0) to (0, 0, -1).
    device->setViewMatrix(glm::rotate(glm::dmat4(1.0), M_PI / 2, glm::dvec3(1, 0, 0)));
    // The same light again, now under the new view. The earlier call, under a view that only
    // translated, gave (0, -1, 0), so a value kept from then would fail the check below. The w of
    // 0 marks a direction, which translation leaves alone.
    device->setLight(0, sun);
    // The way the light travels in eye space, not negated.
    expectNear(uniform4(program, "worldLight.position"), {0, 0, -1, 0});
    expectNear(uniform4(program, "worldLight.ambient"), glm::vec4(0.25f));
}

// One program serves every light count: a frame with fewer lights than the
// one before must not be lit by the lights that went, whose uniforms still
// hold their last values.
TEST_F(PixelShadedTest, OnlyTheFramesLightsShine)
{
    // Red, green and blue point lights half a unit before a plane 5 units
    // away, over pixels 16, 32 and 48 of the middle row.
    PositionalLight lights[3];
    for (int i = 0; i < 3; ++i) {
        // The x positions are -2.5, 0 and 2.5. At distance 5 a unit covers 6.4 pixels, so the
        // lights sit 16 pixels apart around the middle column, 32.
        lights[i].position = glm::vec3(-2.5f + 2.5f * float(i), 0.0f, -4.5f);
        lights[i].color = glm::vec3(0.0f);
        // Light i shines in colour channel i alone, which lets the channel read at its pixel tell
        // whether that light took part.
        lights[i].color[i] = 1.0f;
        // A full turn has a half angle of 180 degrees, so the cone shuts nothing out.
        lights[i].cutoff = float(2 * M_PI);
        lights[i].range = 0.5f;
    }
    SceneDescription scene = basicScene();
    // With no ambient light, a pixel whose lamp is off has to come out black.
    scene.ambient = glm::vec3(0.0f);
    scene.lights = lights;
    BufferPtr plane = makeQuad(*device, -10, -10, 10, 10, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_DEFAULT);
        d->setTexture(nullptr, 0);
        d->setTexture(nullptr, 1);
        d->setColorMaterial(1, 1, 0, 0, 1, glm::vec4(1.0f));
        drawQuad(*d, plane.get());
    };
    constexpr int kLitAbove = 100; // a light's own channel under it
    constexpr int kDarkAtMost = 2;
    // The falls from 3 to 1 and on to 0 would show lights left over from the frame before. The
    // rises to 2 and 3 show that lights come back after a frame that had none.
    for (size_t count : {3u, 1u, 0u, 2u, 3u}) {
        SCOPED_TRACE(count);
        scene.lightCount = count;
        frame(handler, scene);
        for (size_t i = 0; i < 3; ++i) {
            // Pixel columns 16, 32 and 48 for lights 0, 1 and 2, each read in that light's own
            // channel.
            const int channel = readPixel(16 + 16 * int(i), 32)[i];
            if (i < count)
                EXPECT_GT(channel, kLitAbove) << "light " << i;
            else
                EXPECT_LE(channel, kDarkAtMost) << "light " << i;
        }
    }
}

TEST_F(PixelShadedTest, EachRenderModeDrawsWithItsProgram)
{
    using Device1 = COpenGLPixelShadedDevice;
    device->setLightCount(3);
    struct Row {
        Device::RENDERMODE mode;
        GLuint program;
        float depthNear;
    };
    // The order matters, as each row starts from the state the previous one left. RM_BACKGROUND is
    // followed by a mode that needs the near depth back at 0, and a mode with an unlit program
    // comes before each prelit one, so a prelit mode that kept the current program would be
    // caught.
    const Row rows[] = {
        {Device::RM_NORMALMAP, device->program(Device1::GROUP_NORMALMAP).program, 0},
        {Device::RM_NORMALMAP_SPECULARMAP, device->program(Device1::GROUP_NORMALMAP_SPECULARMAP).program, 0},
        {Device::RM_BACKGROUND, device->vertexColorProgram().program, 1},
        {Device::RM_WHITE, device->unlitProgram().program, 0},
        {Device::RM_TERRAIN_GRID, device->program(Device1::GROUP_TERRAIN_GRID).program, 0},
        {Device::RM_VERTEXCOLOR, device->vertexColorProgram().program, 0},
        {Device::RM_MATERIALCOLOR, device->materialColorProgram().program, 0},
        // Prelit modes draw lit, never with whichever program was current.
        {Device::RM_PRELIGHT, device->program(Device1::GROUP_DEFAULT).program, 0},
        {Device::RM_VERTEXCOLOR, device->vertexColorProgram().program, 0},
        {Device::RM_NORMALMAP_PRELIGHT, device->program(Device1::GROUP_NORMALMAP).program, 0},
        {Device::RM_DEFAULT, device->program(Device1::GROUP_DEFAULT).program, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.mode));
        device->setRenderMode(row.mode);
        EXPECT_EQ(currentProgram(), GLint(row.program));
        // Starts at -1, which is no valid depth, so a query that wrote nothing cannot match a row.
        // A near value of 1 puts the background at the far end of the depth range, behind the rest
        // of the scene.
        float range[2] = {-1, -1};
        glGetFloatv(GL_DEPTH_RANGE, range);
        EXPECT_EQ(range[0], row.depthNear);
    }
    // The light count is the lit program's uniform, never another program.
    const GLuint lit = device->program(Device1::GROUP_DEFAULT).program;
    // The count asked for and the positional count expected. The request is held to 0 to 32 and
    // the world light is taken off, not going below 0: 40 becomes 32 and then 31, 19 gives 18, and
    // 0, 1 and -3 all give 0.
    const std::pair<int, int> counts[] = {{40, 31}, {0, 0}, {1, 0}, {19, 18}, {32, 31}, {-3, 0}};
    for (const auto& [count, positional] : counts) {
        device->setLightCount(count);
        EXPECT_EQ(currentProgram(), GLint(lit)) << count;
        EXPECT_EQ(localLightCount(lit), positional) << count;
    }
    // Materials reach the current program, and the next one at its switch.
    Material material;
    material.diffuse = glm::vec4(0.5f, 0.25f, 1, 1);
    device->setMaterial(material);
    expectNear(uniform4(GLuint(currentProgram()), "material.diffuse"), material.diffuse);
    // Uniforms belong to a program, so the material set while the lit program was current is not
    // in the unlit one yet. The switch has to upload it, without another setMaterial.
    device->setRenderMode(Device::RM_WHITE);
    expectNear(uniform4(device->unlitProgram().program, "material.diffuse"), material.diffuse);
}

// Frames drawn with no buffer swap to wait for them (off-screen, while a
// world loads) must not queue up in the driver, each holding its draws.
TEST_F(PixelShadedTest, FramesQueueAtMostTwoAheadOfTheDriver)
{
    BufferPtr quad = makeQuad(*device, -1, -1, 1, 1, -3);
    Handler handler;
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_DEFAULT);
        drawQuad(*d, quad.get());
    };
    for (size_t frames = 1; frames <= 5; ++frames) {
        device->renderFrame(basicScene(), &handler);
        // The queue grows by one with each frame until it holds kMaxFrames. From then on a new
        // frame has to let the oldest one go first, so the number stays there.
        EXPECT_EQ(device->framesQueued(), std::min(frames, zkopengl::FramesInFlight::kMaxFrames)) << frames;
    }
    // Without fences in the context nothing is held back or kept.
    zkopengl::FramesInFlight unfenced;
    unfenced.enable(false);
    for (int frame = 0; frame < 3; ++frame)
        unfenced.frameEnded();
    EXPECT_EQ(unfenced.queued(), 0u);
}

TEST_F(PixelShadedTest, NoTextureIsTheWhiteTexture)
{
    // A real texture is bound first, so the check after setTexture(nullptr) sees the binding
    // change and cannot pass on a state left from before.
    TexturePtr texture = makeSolidTexture(*device, Device::TF_RGBA8, 2, 2, {1, 2, 3, 255});
    device->setTexture(texture.get(), 0);
    EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D),
              GLint(dynamic_cast<OpenGLBaseTexture*>(texture.get())->getTexture()));
    device->setTexture(nullptr, 0);
    EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D), GLint(device->whiteTexture()));
}

// The white texture (one texel) is read unfiltered, which spares llvmpipe
// the level of detail and filter taps per pixel; real textures keep their
// filtering, whatever was drawn untextured before them.
TEST_F(PixelShadedTest, TheWhiteTextureIsUnfilteredAndRealTexturesStillFilter)
{
    // Binds the texture to read its parameters and leaves it bound. Filters are kept per texture
    // object, so these are the ones that draws with this texture use.
    const auto filters = [](GLuint texture) {
        glBindTexture(GL_TEXTURE_2D, texture);
        GLint minFilter = 0;
        GLint magFilter = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        return std::make_pair(minFilter, magFilter);
    };
    EXPECT_EQ(filters(device->whiteTexture()), std::make_pair(GLint(GL_NEAREST), GLint(GL_NEAREST)));

    TexturePtr texture = makeSolidTexture(*device, Device::TF_RGBA8, 2, 2, {1, 2, 3, 255});
    // Looks at the magnification filter alone; the minification filter is not part of this check.
    EXPECT_EQ(filters(dynamic_cast<OpenGLBaseTexture*>(texture.get())->getTexture()).second, GLint(GL_LINEAR));
    expectTextureFilteredAfterUntexturedDraw(*device, [&](Handler& handler) { frame(handler); });
}

// Materials without a specular colour draw with the matte twin of the
// default program, which leaves out the specular sums they multiply by 0:
// the same pixels as the default program, for less. A specular colour
// brings the default program back; other kinds keep their program.
TEST_F(PixelShadedTest, MatteMaterialsDrawWithTheMatteTwinToTheSamePixels)
{
    using Device1 = COpenGLPixelShadedDevice;
    const GLuint matte = device->matteProgram().program;
    const GLuint shiny = device->specularProgram(Device1::GROUP_DEFAULT).program;
    ASSERT_NE(matte, 0u);
    // If both names gave one program, the comparison of pixels further down would prove nothing.
    ASSERT_NE(matte, shiny);
    Material material;
    material.ambient = glm::vec4(0.2f, 0.2f, 0.2f, 1.0f);
    material.diffuse = glm::vec4(0.8f, 0.6f, 0.4f, 1.0f);
    material.shininess = 20.0f;
    struct Row {
        Device::RENDERMODE mode;
        glm::vec3 specular;
        GLuint program;
    };
    // A mode and a specular colour, with the program they must lead to. Blue alone is enough to
    // count as specular. RM_PRELIGHT draws with the default kind and so follows the same choice,
    // while normal maps keep one program either way. The zero rows that come back check that the
    // twin returns after a shiny material and after another mode.
    const Row rows[] = {
        {Device::RM_DEFAULT, glm::vec3(0.0f), matte},
        {Device::RM_DEFAULT, glm::vec3(0.0f, 0.0f, 0.5f), shiny},
        {Device::RM_DEFAULT, glm::vec3(0.0f), matte},
        {Device::RM_PRELIGHT, glm::vec3(1.0f), shiny},
        {Device::RM_NORMALMAP, glm::vec3(0.0f), device->program(Device1::GROUP_NORMALMAP).program},
        {Device::RM_NORMALMAP, glm::vec3(1.0f), device->program(Device1::GROUP_NORMALMAP).program},
        {Device::RM_DEFAULT, glm::vec3(1.0f), shiny},
        {Device::RM_WHITE, glm::vec3(0.0f), device->unlitProgram().program},
        {Device::RM_DEFAULT, glm::vec3(0.0f), matte},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(i);
        device->setRenderMode(row.mode);
        // Alpha is 1 in all rows, including those that expect the twin, so it must not count as a
        // specular colour.
        material.specular = glm::vec4(row.specular, 1.0f);
        // Green differs from row to row, 0.0, 0.1, 0.2 and so on, so a value left in a program by
        // an earlier row fails the check.
        material.diffuse.g = 0.1f * float(i); // each row's material reaches its program
        device->setMaterial(material);
        // Checked after setMaterial, because the program depends on the mode and the material
        // together.
        EXPECT_EQ(currentProgram(), GLint(row.program));
        expectNear(uniform4(row.program, "material.diffuse"), material.diffuse);
    }

    // A world light and two coloured lamps (one a spot) over a plane, a
    // matte material drawn once by its twin and once by the default
    // program: every pixel alike.
    PositionalLight lights[2];
    lights[0].position = glm::vec3(-1.0f, 0.5f, -3.0f);
    lights[0].color = glm::vec3(1.0f, 0.5f, 0.25f);
    lights[0].cutoff = float(2 * M_PI);
    lights[0].range = 2.0f;
    lights[1].position = glm::vec3(1.0f, -0.5f, -3.0f);
    lights[1].direction = glm::vec3(0.0f, 0.0f, -1.0f);
    lights[1].color = glm::vec3(0.25f, 0.5f, 1.0f);
    lights[1].cutoff = float(M_PI / 3);
    lights[1].range = 2.0f;
    SceneDescription scene = basicScene();
    scene.worldLightEnabled = true;
    scene.ambient = glm::vec3(0.1f);
    scene.diffuse = glm::vec3(0.5f);
    // The world light does carry specular light, so it is the material's zero that removes the
    // highlight and not a dark light.
    scene.specular = glm::vec3(1.0f);
    scene.direction = glm::vec3(0.3f, -0.3f, -1.0f);
    scene.lights = lights;
    scene.lightCount = 2;
    BufferPtr plane = makeQuad(*device, -5, -5, 5, 5, -4);
    material.specular = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    // Draws the scene with the expected program and returns the whole frame as RGBA bytes.
    const auto draw = [&](GLuint expected) {
        Handler handler;
        handler.opaque = [&](Device* d) {
            d->setRenderMode(Device::RM_DEFAULT);
            d->setTexture(nullptr, 0);
            d->setTexture(nullptr, 1);
            d->setMaterial(material);
            // Has to follow setMaterial, which picks the twin for this material. Setting the
            // shader by hand then puts the full program in its place for the one draw.
            if (expected == shiny)
                device->setShader(device->specularProgram(Device1::GROUP_DEFAULT));
            EXPECT_EQ(currentProgram(), GLint(expected));
            drawQuad(*d, plane.get());
        };
        frame(handler, scene);
        std::vector<uint8_t> pixels(size_t(kSize * kSize * 4));
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    const std::vector<uint8_t> byTwin = draw(matte);
    // Exact equality, with no tolerance: leaving out terms that are multiplied by 0 must not move
    // a single byte.
    EXPECT_EQ(byTwin, draw(shiny));
    EXPECT_GT(*std::max_element(byTwin.begin(), byTwin.end()), 60) << "the plane is lit";
}

// --- sRGB -----------------------------------------------------------------------------

TEST(PixelShadedSrgb, APlainFramebufferGetsSrgbFromTheShaders)
{
    ASSERT_TRUE(bed(ContextKind::Compatibility).ok);
    // Draws one flat colour over the middle of the view and reads it back. The quad belongs to the
    // device passed in and goes at the end of the call, before that device is reset.
    const auto draw = [](Device& d) {
        BufferPtr quad = makeQuad(d, -10, -10, 10, 10, -5);
        Handler handler;
        handler.opaque = [&](Device* device) {
            solidColour(device, {0.5f, 0.25f, 0.1f, 1});
            drawQuad(*device, quad.get());
        };
        d.renderFrame(basicScene(), &handler);
        return readPixel(32, 32);
    };
    InitResult shaderResult;
    PixelDevicePtr shader = makePixelDevice(shaderResult, {}, false);
    EXPECT_EQ(shaderResult.warnings(),
              std::vector<std::string>{"sRGB framebuffer extension is available but the current framebuffer is not "
                                       "sRGB capable, using shader based color space conversion."});
    EXPECT_TRUE(shader->srgbInShaders());
    EXPECT_FLOAT_EQ(shader->getGamma(), 2.2f);
    EXPECT_TRUE(shader->getDeviceCaps().has(DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRA8)));
    const auto emulated = draw(*shader);
    // The first device is gone before makePixelDevice binds the other framebuffer and builds the
    // second one on the same context.
    shader.reset();

    InitResult framebufferResult;
    PixelDevicePtr framebuffer = makePixelDevice(framebufferResult, {}, true);
    EXPECT_FALSE(framebuffer->srgbInShaders());
    const auto encoded = draw(*framebuffer);
    framebuffer.reset();
    // A gamma of 2.2 against the sRGB curve: within a few steps.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(emulated[c], encoded[c], 4) << c;
    // Ties the result to the curve itself, as two frames could be alike and both wrong. For 0.5
    // the sRGB curve gives about 187.5 of 255 and a gamma of 2.2 about 186, well within the 4
    // steps allowed above.
    EXPECT_NEAR(encoded[0], srgbByte(0.5), 1);
    useFramebuffer(true);
}

TEST(FixedFunctionSrgb, APlainFramebufferTurnsSrgbOffForTheRunOnly)
{
    ASSERT_TRUE(bed(ContextKind::Compatibility).ok);
    InitResult result;
    useFramebuffer(false);
    MapConfig config;
    config.values["srgb"] = "1";
    // Built by hand, because makeFixedDevice would bind the sRGB framebuffer, and this test needs
    // initialize to find the plain one.
    FixedDevicePtr device(new COpenGLDevice());
    testing::internal::CaptureStdout();
    device->initialize(&config, &result);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.warnings(), std::vector<std::string>{"sRGB rendering not supported. Disabling sRGB"});
    EXPECT_FLOAT_EQ(device->getGamma(), 1.0f);
    EXPECT_TRUE(config.written.empty());
    // The request for sRGB stays in the preferences, so a later run on a capable framebuffer can
    // still honour it.
    EXPECT_EQ(config.values["srgb"], "1");
    device.reset();
    // This test has no fixture whose TearDown would do it, and other tests count on finding the
    // sRGB framebuffer bound.
    useFramebuffer(true);
}

// --- sky -------------------------------------------------------------------------------

TEST_F(PixelShadedTest, SkyCloudsMoveAndWrapAndTheModeProgramComesBack)
{
    std::unique_ptr<zk::engine::OGLSky, DeviceObjectDeleter<ISky>> sky(
        static_cast<zk::engine::OGLSky*>(device->createSky()));
    ASSERT_TRUE(sky);
    // Both pointers are fetched once and read after later updates, so they must refer to the sky's
    // live offsets and stay valid as long as the sky does.
    const float* offset1 = sky->cloudOffset(0);
    const float* offset2 = sky->cloudOffset(1);
    EXPECT_EQ(offset1[0], 0.0f);
    SkySettings settings;
    EXPECT_EQ(sky->settings().skyColor[3][2], 0.0f) << "black until the first settings";
    settings.cloudVelocity[0][0] = 0.1f;
    settings.cloudVelocity[1][1] = -0.2f;
    sky->setSettings(settings);
    // Time is in milliseconds and velocity per second: half a second at 0.1 moves the first layer
    // by 0.05, and at -0.2 the second by -0.1.
    sky->update(500.0);
    EXPECT_FLOAT_EQ(offset1[0], 0.05f);
    EXPECT_NEAR(offset2[1], 0.9f, 1e-6) << "-0.1 wraps to 0.9";
    // 100000 seconds at 0.1 would add up to an offset of about 10000, where a float has little
    // precision left for smooth movement. Wrapping must keep it at 0 or more and below 1.
    for (int i = 0; i < 100000; ++i)
        sky->update(1000.0);
    EXPECT_GE(offset1[0], 0.0f);
    EXPECT_LT(offset1[0], 1.0f);
    // A NaN added to the offset would stay there for good, because every later sum would be NaN
    // too.
    settings.cloudVelocity[0][0] = std::nanf("");
    sky->setSettings(settings);
    sky->update(1000.0);
    EXPECT_TRUE(std::isfinite(offset1[0]));

    settings.skyColor[1][0] = 0.75f;
    settings.cloudScale[1][1] = 3.0f;
    sky->setSettings(settings);
    // A mode other than the default, so that the check after render() can tell the mode's own
    // program from a plain return to the default one.
    device->setRenderMode(Device::RM_VERTEXCOLOR);
    sky->render();
    EXPECT_EQ(currentProgram(), GLint(device->vertexColorProgram().program));
    const GLuint skyProgram = device->skyProgram().program;
    // The new settings are read back from the sky program after render(), where row 1, column 0 of
    // the colours arrives as the x of skyColor[1].
    EXPECT_EQ(uniform4(skyProgram, "skyColor[1]").x, 0.75f);
    float scale[2] = {0, 0};
    glGetUniformfv(skyProgram, glGetUniformLocation(skyProgram, "cloudScale[1]"), scale);
    EXPECT_EQ(scale[1], 3.0f);
    // Starts at -1, outside the wrapped range, so an offset that was never read cannot match.
    float offset[2] = {-1, -1};
    glGetUniformfv(skyProgram, glGetUniformLocation(skyProgram, "cloudOffset[1]"), offset);
    EXPECT_FLOAT_EQ(offset[1], offset2[1]);
}

// --- GPU-skinned MD5 models ----------------------------------------------------------------

// A column of two quads: the lower vertex row on joint 0, the upper on joint
// 1, the middle row shared half and half.
struct Md5Fixture {
    std::vector<MD5DataDescription::Vertex> vertices;
    std::vector<uint16_t> indices;
    std::vector<MD5DataDescription::Group> groups;
    std::vector<MD5DataDescription::Joint> joints;
    // Points into the vectors above. A copy of the fixture would still point at the original's
    // data, and a vector that grew after construction would leave its pointer dangling; changing
    // an element in place is fine and shows through.
    MD5DataDescription description;

    explicit Md5Fixture(int jointCount = 2)
    {
        // Three rows at y = -2, 0 and 2 with x = -1 and 1 in each. Vertices are stored row by row,
        // so vertex number = row * 2 + column: 0 and 1 at the bottom, 4 and 5 at the top.
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 2; ++column) {
                MD5DataDescription::Vertex v{};
                v.position[0] = float(column) * 2.0f - 1.0f;
                v.position[1] = float(row) * 2.0f - 2.0f;
                v.normal[2] = 1.0f;
                v.texCoord[0] = float(column);
                v.texCoord[1] = float(row) * 0.5f;
                // The share of joint 1: 0 at the bottom, 0.5 in the middle and 1 at the top. Joint
                // 0 gets the rest, so the two weights always add up to 1.
                const float upper = row == 0 ? 0.0f : row == 1 ? 0.5f : 1.0f;
                v.weights[0] = 1.0f - upper;
                v.weights[1] = upper;
                v.jointIndices[0] = 0;
                v.jointIndices[1] = 1;
                vertices.push_back(v);
            }
        // Two triangles for the lower quad (vertices 0 to 3) and two for the upper (2 to 5),
        // counterclockwise seen from +z, where the normals point. The group's triangle count of 4
        // has to match these 12 indices.
        indices = {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4};
        MD5DataDescription::Group group{};
        group.triangleCount = 4;
        copyMD5Name(group.material, "skin");
        groups.push_back(group);
        joints.resize(size_t(jointCount));
        for (auto& joint : joints) {
            // With an identity inverse bind pose the pose matrix acts directly on the model's
            // coordinates, which keeps the expected positions easy to work out by hand.
            joint.inverseBindPose = glm::mat4(1.0f);
            copyMD5Name(joint.name, "joint");
        }
        description.numGroups = int32_t(groups.size());
        description.numJoints = jointCount;
        description.numVertices = int32_t(vertices.size());
        description.numIndices = int32_t(indices.size());
        description.groups = groups.data();
        description.joints = joints.data();
        description.vertices = vertices.data();
        description.indices = indices.data();
        description.radius = 0.003f;
    }
};

// Holds null as well, since unique_ptr does not call its deleter then; createMD5RenderData may
// return null.
template <typename T>
using ObjectPtr = std::unique_ptr<T, DeviceObjectDeleter<T>>;

TEST_F(PixelShadedTest, SkinnedModelsUpTo94Joints)
{
    // A small model, the largest one accepted and the first one too large.
    for (int joints : {2, 94, 95}) {
        SCOPED_TRACE(joints);
        Md5Fixture model(joints);
        ObjectPtr<IMD5RenderData> data(device->createMD5RenderData(model.description));
        EXPECT_EQ(bool(data), joints <= 94);
        if (data) {
            EXPECT_EQ(data->numJoints(), uint64_t(joints));
            EXPECT_EQ(data->device(), device.get());
            EXPECT_STREQ(data->groups()[0].material, "skin");
        }
    }
    // A broken description, and one whose indices leave the model.
    Md5Fixture model;
    // Copies the description alone: the arrays are still the model's, and only the copy loses its
    // vertex pointer.
    MD5DataDescription broken = model.description;
    broken.vertices = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(device->createMD5RenderData(broken), nullptr);
    // Part of the second triangle, where 200 is far past the model's 6 vertices. The object is
    // still created, but its group 0 must count as not drawable, so that no draw reads outside the
    // vertex buffer.
    model.indices[4] = 200;
    ObjectPtr<IMD5RenderData> outside(device->createMD5RenderData(model.description));
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(outside);
    EXPECT_FALSE(static_cast<zk::engine::OGLMD5RenderData*>(outside.get())->drawable(0));
}

TEST_F(PixelShadedTest, InstancesShareTheModelAndKeepTheirPose)
{
    Md5Fixture model;
    ObjectPtr<IMD5RenderData> data(device->createMD5RenderData(model.description));
    ASSERT_TRUE(data);
    ObjectPtr<IMD5Instance> first(data->createInstance());
    ObjectPtr<IMD5Instance> second(data->createInstance());
    EXPECT_EQ(device->liveObjectCount(DeviceObjectKind::MD5Instance), 2u);
    // Poses before set-up touch no GL (loader threads).
    glm::mat4 pose[3] = {glm::mat4(2.0f), glm::mat4(3.0f), glm::mat4(4.0f)};
    // Three matrices for a model of two joints: 2.0 and 3.0 are kept, and the 4.0 must not be
    // written past the end of the pose.
    first->setPose(pose, 3);  // more than the joints: two are taken
    second->setPose(pose, 1); // fewer: the rest stay identity
    auto* a = static_cast<zk::engine::OGLMD5Instance*>(first.get());
    auto* b = static_cast<zk::engine::OGLMD5Instance*>(second.get());
    EXPECT_EQ(a->pose(1), glm::mat4(3.0f));
    // Asking for a joint the model does not have answers with the identity.
    EXPECT_EQ(a->pose(2), glm::mat4(1.0f));
    EXPECT_EQ(b->pose(0), glm::mat4(2.0f));
    EXPECT_EQ(b->pose(1), glm::mat4(1.0f));
    first->setup();
    auto* shared = static_cast<zk::engine::OGLMD5RenderData*>(data.get());
    const GLuint vertexArray = shared->vertexArray();
    // The vertex array belongs to the model and is made by the first setup; the second instance
    // has to find it and not build another.
    second->setup();
    EXPECT_NE(vertexArray, 0u);
    EXPECT_EQ(shared->vertexArray(), vertexArray);

    BufferPtr quad = makeQuad(*device, -1, -1, 1, 1, -3);
    // Gives the device a bound buffer of its own first. Without one, the null expected after
    // renderMesh could simply be the state from before.
    ASSERT_FALSE(device->bindVertexBuffer(quad.get(), Device::VF_V3F_N3F_T2F));
    device->setRenderMode(Device::RM_WHITE);
    first->renderMesh(0);
    EXPECT_EQ(currentProgram(), GLint(device->unlitProgram().program)) << "the previous program comes back";
    EXPECT_EQ(device->boundVertexBuffer(), nullptr) << "the next mesh binds its buffer again";
    first->renderMesh(7); // no such group: nothing
}

// Draws each pose twice on the same device, first skinned on the CPU and then on the GPU, and
// compares the frames. Material, light and world matrix are the same in both, which leaves the
// skinning as the difference.
TEST_F(PixelShadedTest, GpuSkinningDrawsWhatCpuSkinningDraws)
{
    Md5Fixture model;
    // Bends of 90 degrees both ways about the middle row (y = 0).
    for (float angle : {float(M_PI / 2), float(-M_PI / 2), 0.0f}) {
        SCOPED_TRACE(angle);
        // Joint 0 stays put and joint 1 turns about the z axis, so the upper quad swings to one
        // side in the plane of the screen. The angle of 0 covers the unbent column.
        glm::mat4 pose[2] = {glm::mat4(1.0f), glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0, 0, 1))};
        std::vector<uint8_t> frames[2];
        for (int gpu = 0; gpu < 2; ++gpu) {
            // The software version is constructed directly, because createMD5RenderData gives the
            // GPU one here. Either pointer goes straight into an owner below.
            IMD5RenderData* raw = gpu ? device->createMD5RenderData(model.description)
                                      : new zk::engine::SoftwareMD5RenderData(device.get(), model.description);
            ObjectPtr<IMD5RenderData> data(raw);
            ASSERT_TRUE(data);
            ObjectPtr<IMD5Instance> instance(data->createInstance());
            instance->setup();
            instance->setPose(pose, 2);
            Handler handler;
            handler.opaque = [&](Device* d) {
                d->setRenderMode(Device::RM_DEFAULT);
                d->setTexture(nullptr, 0);
                d->setColorMaterial(0.2f, 1, 0, 0, 1, glm::vec4(1, 0.5f, 0.25f, 1));
                // Set inside the handler, so it takes effect during the frame and just before the
                // mesh that uses it.
                d->setWorldMatrix(glm::translate(glm::dmat4(1.0), glm::dvec3(0.5, 0.3, -6)));
                instance->renderMesh(0);
            };
            SceneDescription scene = basicScene();
            scene.ambient = glm::vec3(0.3f);
            scene.worldLightEnabled = true;
            scene.diffuse = glm::vec3(0.7f);
            scene.direction = glm::normalize(glm::vec3(0.3f, -0.2f, -1.0f));
            frame(handler, scene);
            frames[gpu].resize(size_t(kSize) * kSize * 4);
            ASSERT_TRUE(device->copyPixels(frames[gpu].data(), kSize, kSize));
        }
        int covered = 0, differing = 0;
        const int background = srgbByte(0.5);
        // Steps one RGBA pixel at a time. A pixel counts as covered if either frame drew there,
        // judged by its red channel against the mid-grey background.
        for (size_t p = 0; p < frames[0].size(); p += 4) {
            if (frames[0][p] != background || frames[1][p] != background)
                ++covered;
            // A pixel counts once however many channels differ, and a channel may be off by up to
            // 3 steps for rounding.
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(frames[0][p + size_t(c)]) - int(frames[1][p + size_t(c)])) > 3) {
                    ++differing;
                    break;
                }
        }
        // Two empty frames would agree perfectly, so the model has to cover a fair number of
        // pixels before the comparison means anything.
        EXPECT_GT(covered, 100) << "the model is on screen";
        EXPECT_LE(differing, 12) << "only edge pixels may differ";
    }
}

TEST_F(PixelShadedTest, SkinnedPositionsMatchHandComputedOnes)
{
    // The upper end of the column bent by 90 degrees about z lies at x = -2
    // (left of the joint), not above it.
    Md5Fixture model;
    ObjectPtr<IMD5RenderData> data(device->createMD5RenderData(model.description));
    ObjectPtr<IMD5Instance> instance(data->createInstance());
    instance->setup();
    // A quarter turn about z takes (x, y) to (-y, x).
    glm::mat4 pose[2] = {glm::mat4(1.0f), glm::rotate(glm::mat4(1.0f), float(M_PI / 2), glm::vec3(0, 0, 1))};
    instance->setPose(pose, 2);
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 1, 1, 1});
        d->setWorldMatrix(glm::translate(glm::dmat4(1.0), glm::dvec3(0, 0, -5)));
        instance->renderMesh(0);
    };
    frame(handler);
    // Top vertices (-1, 2) and (1, 2) rotate to (-2, -1) and (-2, 1); the
    // middle row (half and half) to (-1, 0) + ... : the upper quad lies left.
    EXPECT_EQ(readPixel(32 - 11, 32)[0], 255) << "(-1.6, 0): the bent upper quad";
    // y counts upwards here, so adding 11 looks above the joint, where the column would stand
    // without the bend.
    EXPECT_NE(readPixel(32, 32 + 11)[0], 255) << "(0, 1.6): where the upper quad was";
    EXPECT_EQ(readPixel(32, 32 - 11)[0], 255) << "(0, -1.6): the lower quad stays";
}

// --- lifetime -----------------------------------------------------------------------------

TEST(PixelShadedLifetime, SkiesAndSkinnedModelsMayOutliveTheDevice)
{
    ASSERT_TRUE(bed(ContextKind::Compatibility).ok);
    InitResult result;
    PixelDevicePtr device = makePixelDevice(result);
    ISky* sky = device->createSky();
    Md5Fixture model;
    IMD5RenderData* data = device->createMD5RenderData(model.description);
    IMD5Instance* instance = data->createInstance();
    instance->setup();
    ASSERT_TRUE(sky && data && instance);
    testing::internal::CaptureStderr();
    // Releasing the device with objects still alive is allowed but reported. The test itself made
    // a sky, a model and an instance; the two buffers were created along with them, which brings
    // the count to 5.
    device.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Per-pixel-lit OpenGL: released with 5 live objects: 2 buffer, 1 sky, 1 MD5 render data, 1 MD5 "
              "instance\n");
    // The objects are used after their device is gone. Updating, drawing and posing must then do
    // no harm, although nothing can be drawn any more.
    sky->update(10);
    sky->render();
    glm::mat4 pose[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
    instance->setPose(pose, 2);
    instance->renderMesh(0);
    // The model must have dropped its pointer to the device, and without a device it can hand out
    // no new instances.
    EXPECT_EQ(data->device(), nullptr);
    EXPECT_EQ(data->createInstance(), nullptr);
    // The instance goes before the model it was made from, and all three releases have to work
    // with no device left to report to.
    instance->release();
    data->release();
    sky->release();
    // GL errors stay recorded until read, so this covers the calls made on the orphaned objects as
    // well as their release.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
} // namespace opengltest
