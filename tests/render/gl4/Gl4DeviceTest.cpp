// Set-up, shader loading and its failures, the uniform block layout against
// the driver, render modes, cameras and picking of the OpenGL 4 device.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>

#include "render/gl4/GL4Shader.h"
#include "render/gl4/UniformBlocks.h"
#include "tests/render/gl4/Gl4Fixture.h"

namespace gl4test {
namespace {

using namespace zkdeviceinterface;
using zkgl4::OpenGL4Device;
namespace fs = std::filesystem;

// Counts the lines that begin with the prefix. rfind with start position 0 can match at the first
// character and nowhere else, so it is a prefix test that stops early, and the bool adds 0 or 1.
// "Compile: " counts "Compile: sky.frag ..." but not a line that mentions it further on. An empty
// prefix would count every line.
int countStartingWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    int n = 0;
    for (const auto& line : lines)
        n += line.rfind(prefix, 0) == 0;
    return n;
}

// A copy of the installed shader folder to break on purpose.
std::string copyShaders()
{
    const std::string folder = makeScratchFolder();
    // The copy is flat: the iterator does not descend, and copy_file throws for a directory or for
    // a target that exists. So the shader folder must hold plain files, and the scratch folder
    // must not hold the same names yet.
    for (const auto& entry : fs::directory_iterator(shaderFolder()))
        fs::copy_file(entry.path(), fs::path(folder) / entry.path().filename());
    return folder;
}

// Asks GL itself instead of the device's bookkeeping, so a test sees what a draw would really use.
// It returns 0 when no program is bound. GL hands the name out as a GLint, hence the casts of the
// GLuint names at the callers.
GLint currentProgram()
{
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    return program;
}

TEST_F(Gl4Test, InitialisesWithTheInstalledShadersAndAnnouncesItsCapabilities)
{
    const DeviceCaps& caps = device->getDeviceCaps();
    EXPECT_EQ(caps.lightCount, 32);
    // Walks the whole enum, so a mode added later fails here until it is either supported or named
    // as an exception next to RM_TERRAIN_GRID.
    for (int mode = 0; mode < Device::RENDERMODE_COUNT; ++mode)
        EXPECT_EQ(caps.has(DeviceCaps::renderModeFlag(mode)), mode != Device::RM_TERRAIN_GRID) << mode;
    for (int format = 0; format < Device::TEXTUREFORMAT_COUNT; ++format)
        EXPECT_EQ(caps.has(DeviceCaps::textureFormatFlag(format)), format != Device::TF_UNSUPPORTED) << format;
    EXPECT_TRUE(caps.has(DeviceCaps::BASE_VERTEX_DRAWS));
    EXPECT_FALSE(caps.has(DeviceCaps::ANY_THREAD_TEXTURES));
    EXPECT_FALSE(caps.has(DeviceCaps::LOAD_TIME_VERTEX_BUFFERS));
    // Gamma and the sRGB switch go together: 2.2 with GL_FRAMEBUFFER_SRGB on here, 1.0 with it off
    // in the sRGB tests at the end.
    EXPECT_FLOAT_EQ(device->getGamma(), 2.2f);
    EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    // Every program but the matte ones, which wait for a material of theirs.
    for (int p = 0; p < zkgl4::kProgramCount; ++p)
        EXPECT_EQ(device->program(p).linked, p < zkgl4::kPlainProgramCount) << p;
    // The test has chosen no render mode, so the default program must already be bound by the
    // set-up.
    EXPECT_EQ(currentProgram(), GLint(device->program(zkgl4::PROGRAM_DEFAULT).program));
}

TEST_F(Gl4Test, SamplerUniformsNameTheirUnits)
{
    // The position in the array is the expected unit: "clusters" stands at index 4 and so must
    // read unit 4. Reordering the names changes what is tested.
    const char* names[] = {"colorTexture",       "maskTexture", "normalMapTexture",
                           "specularMapTexture", "clusters",    "lightIndices"};
    const GLuint program = device->program(zkgl4::PROGRAM_DEFAULT).program;
    for (int unit = 0; unit < 6; ++unit) {
        const GLint location = glGetUniformLocation(program, names[unit]);
        if (location < 0)
            continue; // not used by this program
        // Starts at -1, which is no unit, so a query that writes nothing cannot pass for a right
        // answer.
        GLint value = -1;
        glGetUniformiv(program, location, &value);
        EXPECT_EQ(value, unit) << names[unit];
    }
    const GLuint sky = device->program(zkgl4::PROGRAM_SKY).program;
    GLint value = -1;
    // Unit 1 tells a sampler that was set from one that was not, because GL starts sampler
    // uniforms at 0. If the sky program had no such uniform, the location would be -1, the query
    // would leave value at -1 and the check would fail.
    glGetUniformiv(sky, glGetUniformLocation(sky, "cloudsTexture2"), &value);
    EXPECT_EQ(value, 1);
}

// The C++ struct is copied to the GPU as bytes, so each member must sit where the linked program
// reads it. The test takes the offsets from the driver and compares them with offsetof, then
// checks that the buffer covers the whole block. A member added to the struct and the shader needs
// a row here too.
TEST_F(Gl4Test, SceneBlockLayoutMatchesTheDriver)
{
    using zkgl4::SceneUniformData;
    const GLuint program = device->program(zkgl4::PROGRAM_DEFAULT).program;
    struct Member {
        const char* name;
        size_t offset;
    };
    const Member members[] = {
        {"projection", offsetof(SceneUniformData, projection)},
        {"lightAmbient", offsetof(SceneUniformData, lightAmbient)},
        {"lightDiffuse", offsetof(SceneUniformData, lightDiffuse)},
        {"lightSpecular", offsetof(SceneUniformData, lightSpecular)},
        {"lightDirection", offsetof(SceneUniformData, lightDirection)},
        {"viewportSize", offsetof(SceneUniformData, viewportSize)},
        {"fogColor", offsetof(SceneUniformData, fogColor)},
        {"fogMode", offsetof(SceneUniformData, fogMode)},
        {"fogStart", offsetof(SceneUniformData, fogStart)},
        {"fogEnd", offsetof(SceneUniformData, fogEnd)},
        {"fogDensity", offsetof(SceneUniformData, fogDensity)},
    };
    for (const Member& member : members) {
        // glGetUniformIndices reports an unknown or inactive name as GL_INVALID_INDEX. The ASSERT
        // leaves the test at that point, so the offset query below does not run with an index that
        // names nothing.
        GLuint index = GL_INVALID_INDEX;
        glGetUniformIndices(program, 1, &member.name, &index);
        ASSERT_NE(index, GL_INVALID_INDEX) << member.name;
        GLint offset = -1;
        glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset);
        EXPECT_EQ(size_t(offset), member.offset) << member.name;
    }
    // The driver's block size may include padding after the last member, so matching offsets alone
    // do not prove that the buffer is large enough. Both the size the device states and the size
    // GL has allocated must reach it; larger is fine.
    const GLuint block = glGetUniformBlockIndex(program, "SceneUniforms");
    GLint size = 0;
    glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    EXPECT_GE(device->sceneUniformBufferBytes(), size_t(size));
    GLint64 bufferSize = 0;
    glBindBuffer(GL_UNIFORM_BUFFER, device->sceneUniformBuffer());
    glGetBufferParameteri64v(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &bufferSize);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    EXPECT_GE(bufferSize, GLint64(size));
}

// Does for the light arrays what the scene block test does for single members. With arrays the
// stride counts as well as the offsets, so the rows look at a second element and at the start of
// the spot lights, which lie behind the point lights.
TEST_F(Gl4Test, LightsBlockLayoutMatchesTheDriver)
{
    using zkgl4::LightsUniformData;
    const GLuint program = device->program(zkgl4::PROGRAM_DEFAULT).program;
    struct Member {
        const char* name;
        size_t offset;
    };
    // The 48 is the stride of one point light plus the offset of the colour inside it, so a change
    // of either shows. The spot rows add their offset inside the first element, 0 and 32, to the
    // start of the array. The two counts come after the arrays and would move if an array changed
    // its length.
    const Member members[] = {
        {"pointLights[0].positionRange", 0},
        {"pointLights[1].color", 48},
        {"spotLights[0].positionRange", offsetof(LightsUniformData, spots)},
        {"spotLights[0].directionCone", offsetof(LightsUniformData, spots) + 32},
        {"pointLightCount", offsetof(LightsUniformData, pointCount)},
        {"spotLightCount", offsetof(LightsUniformData, spotCount)},
    };
    for (const Member& member : members) {
        GLuint index = GL_INVALID_INDEX;
        glGetUniformIndices(program, 1, &member.name, &index);
        ASSERT_NE(index, GL_INVALID_INDEX) << member.name;
        GLint offset = -1;
        glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset);
        EXPECT_EQ(size_t(offset), member.offset) << member.name;
    }
    const GLuint block = glGetUniformBlockIndex(program, "LightsUniforms");
    GLint size = 0;
    glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    GLint64 bufferSize = 0;
    // The buffer is bound just to ask for its size; the binding is cleared again so that no later
    // call on GL_UNIFORM_BUFFER reaches it by accident.
    glBindBuffer(GL_UNIFORM_BUFFER, device->clusteredShading().lightsBuffer());
    glGetBufferParameteri64v(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &bufferSize);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    EXPECT_GE(bufferSize, GLint64(size));
}

TEST(Gl4Shaders, FolderWithAndWithoutSlashLoadTheSame)
{
    ASSERT_TRUE(bed().ok) << bed().error;
    // Each pass builds a device of its own, which is gone before the next one starts, so the
    // second folder spelling cannot profit from programs the first one loaded.
    for (const std::string& folder : {shaderFolder(), shaderFolder() + "/"}) {
        InitResult result;
        MapConfig config;
        config.values[zkgl4::kShaderPathKey] = folder;
        DevicePtr device = makeDevice(result, config);
        EXPECT_TRUE(result.errors().empty()) << folder << "\n" << joined(result.errors());
    }
}

TEST(Gl4Shaders, MissingFileIsOneCompileAndOneLinkError)
{
    ASSERT_TRUE(bed().ok) << bed().error;
    const std::string folder = copyShaders();
    // Removes one stage of one program. The vertex stage still compiles, so the expected report is
    // one compile line for the missing file and one link line for the program that needs it.
    fs::remove(fs::path(folder) / "default.frag");
    InitResult result;
    MapConfig config;
    config.values[zkgl4::kShaderPathKey] = folder;
    DevicePtr device = makeDevice(result, config);
    EXPECT_EQ(countStartingWith(result.errors(), "Compile: "), 1) << joined(result.errors());
    EXPECT_EQ(countStartingWith(result.errors(), "Link: "), 1) << joined(result.errors());
    EXPECT_NE(joined(result.errors()).find("default.frag"), std::string::npos);
    EXPECT_FALSE(device->program(zkgl4::PROGRAM_DEFAULT).linked);
    // The matte programs wait for a material that needs them.
    for (int p = 1; p < zkgl4::kProgramCount; ++p)
        EXPECT_EQ(device->program(p).linked, p < zkgl4::kPlainProgramCount) << p;
    // The device keeps running: a frame with the broken mode draws nothing
    // and does not fail.
    Handler handler;
    EXPECT_TRUE(device->renderFrame(basicScene(), &handler));
}

// A matte program that does not build leaves its materials to the plain
// program, which draws them the same.
TEST(Gl4Shaders, AMatteProgramThatDoesNotBuildLeavesThePlainOneDrawing)
{
    ASSERT_TRUE(bed().ok) << bed().error;
    const std::string folder = copyShaders();
    // Appends behind the working shader. The preprocessor drops these lines unless NO_SPECULAR is
    // defined, so the plain program still builds and the matte variant alone meets the text that
    // does not compile.
    std::ofstream(fs::path(folder) / "default.frag", std::ios::app) << "#ifdef NO_SPECULAR\nnot GLSL\n#endif\n";
    InitResult result;
    MapConfig config;
    config.values[zkgl4::kShaderPathKey] = folder;
    DevicePtr device = makeDevice(result, config);
    // No error is expected yet, because the matte programs are not built during set-up; the broken
    // one is first needed by the material below.
    EXPECT_TRUE(result.errors().empty()) << joined(result.errors());
    device->setRenderMode(Device::RM_DEFAULT);
    // The second pass asks for the matte program after its build has already failed once, so the
    // fallback must hold for repeated use and not just for the first attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The third argument is the specular strength: 0 makes the material matte and asks for the
        // matte program.
        device->setColorMaterial(1, 1, 0, 1, 5, glm::vec4(1));
        EXPECT_EQ(currentProgram(), GLint(device->program(zkgl4::PROGRAM_DEFAULT).program)) << attempt;
        EXPECT_FALSE(device->program(zkgl4::PROGRAM_DEFAULT_MATTE).linked) << attempt;
        // A specular strength of 0.5 leaves the matte case, so the next pass is a fresh change to
        // a matte material and not a repetition of the same state.
        device->setColorMaterial(1, 1, 0.5f, 1, 5, glm::vec4(1));
    }
}

TEST(Gl4Shaders, FailedCompileIsReportedAndTheSkyIsRefused)
{
    ASSERT_TRUE(bed().ok) << bed().error;
    const std::string folder = copyShaders();
    // Opened without the append flag, so the shader is replaced as a whole. Its file exists and
    // can be read, which makes this a compile failure and not a missing file.
    std::ofstream(fs::path(folder) / "sky.frag") << "void main() { this is not GLSL }\n";
    InitResult result;
    MapConfig config;
    config.values[zkgl4::kShaderPathKey] = folder;
    DevicePtr device = makeDevice(result, config);
    EXPECT_EQ(countStartingWith(result.errors(), "Compile: sky.frag"), 1) << joined(result.errors());
    EXPECT_EQ(countStartingWith(result.errors(), "Link: "), 1) << joined(result.errors());
    // A sky cannot be drawn without its program, so creation gives a null pointer that callers
    // have to check.
    EXPECT_EQ(device->createSky(), nullptr);
}

TEST(Gl4Shaders, MissingFolderReportsErrorsWithoutFailingFrames)
{
    ASSERT_TRUE(bed().ok) << bed().error;
    InitResult result;
    MapConfig config;
    config.values[zkgl4::kShaderPathKey] = makeScratchFolder() + "/nothing-here";
    DevicePtr device = makeDevice(result, config);
    EXPECT_TRUE(result.hasErrors());
    // Each plain program fails to link and reports it once. The matte programs add nothing to the
    // count, because no material has asked for them.
    EXPECT_EQ(countStartingWith(result.errors(), "Link: "), zkgl4::kPlainProgramCount);
    Handler handler;
    // Chooses a mode whose program did not link, so the frame runs through a mode change with no
    // usable program and must still return true.
    handler.opaque = [](Device* d) { d->setRenderMode(Device::RM_WHITE); };
    EXPECT_TRUE(device->renderFrame(basicScene(), &handler));
}

// A device whose initialisation stopped early (no GLEW, no GL 3.3) stays
// inert instead of calling entry points that were never loaded.
TEST(Gl4Uninitialised, CallsAreHarmless)
{
    // The constructor runs without initialize, so no GL state exists for this device. The setters
    // must do nothing, the create calls must give null and a frame must still return true.
    DevicePtr device(new zkgl4::OpenGL4Device());
    device->setRenderMode(Device::RM_WHITE);
    device->setTexture(nullptr, 0);
    device->setTextureClamp(true);
    device->setWorldMatrix(glm::dmat4(2.0));
    // The level is well formed, one RGBA texel with its four bytes, so the null result below comes
    // from the missing set-up and not from bad arguments.
    const uint8_t texel[4] = {};
    Device::TextureLevel level{1, 1, texel};
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 1, &level, nullptr), nullptr);
    EXPECT_EQ(device->createVertexBuffer(12, Device::VF_V3F, 0, nullptr), nullptr);
    EXPECT_EQ(device->createSky(), nullptr);
    Handler handler;
    EXPECT_TRUE(device->renderFrame(basicScene(), &handler));
}

// GL_SAMPLER_BINDING answers for the active unit, so that unit has to be selected first.
// Afterwards unit 0 is active, whatever was active before; callers must not count on another one
// surviving the call. The argument is the enum, such as GL_TEXTURE2, not the index 2.
GLuint samplerOnUnit(GLenum unit)
{
    glActiveTexture(unit);
    GLint sampler = 0;
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    glActiveTexture(GL_TEXTURE0);
    return GLuint(sampler);
}

// The GL objects a device owns (programs, buffers, white texture, samplers).
struct OwnedNames {
    // These are bare names, noted for comparison: the struct deletes nothing and keeps nothing
    // alive.
    std::vector<GLuint> programs, buffers, textures, samplers;

    // Takes a snapshot of the names at this moment. Programs and buffers come from the device's
    // accessors; the white texture and the samplers are found by making the device bind them and
    // reading the GL bindings back. This changes the device: afterwards unit 0 has no texture and
    // clamping is off.
    explicit OwnedNames(OpenGL4Device& device)
    {
        for (int p = 0; p < zkgl4::kProgramCount; ++p)
            programs.push_back(device.program(p).program);
        buffers = {device.sceneUniformBuffer(), device.clusteredShading().recordBuffer(),
                   device.clusteredShading().indexBuffer(), device.clusteredShading().lightsBuffer()};
        // With no texture given, the device binds its white one, whose name can then be read from
        // the binding. Unit 0 is made active before the query, because GL_TEXTURE_BINDING_2D also
        // answers for the active unit.
        device.setTexture(nullptr, 0);
        GLint white = 0;
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &white);
        textures = {GLuint(white)};
        samplers.push_back(samplerOnUnit(GL_TEXTURE0)); // the white texture's
        // The samplers of real textures, seen through one bound for a moment.
        const TexturePtr texture = makeSolidTexture(device, Device::TF_RGBA8, 1, 1, {1, 2, 3, 4});
        device.setTexture(texture.get(), 0);
        // Repeating and clamped textures use different samplers, so both settings are tried, each
        // with the real texture bound; with the white texture bound, its own sampler would be seen
        // both times.
        device.setTextureClamp(false);
        samplers.push_back(samplerOnUnit(GL_TEXTURE0));
        device.setTextureClamp(true);
        samplers.push_back(samplerOnUnit(GL_TEXTURE0));
        // The local texture goes away at the end of the constructor, so it is taken off the unit
        // first and the default wrapping is put back.
        device.setTexture(nullptr, 0);
        device.setTextureClamp(false);
    }

    // Names of this set still alive and not owned by `now`.
    std::vector<std::string> leakedAgainst(const OwnedNames* now) const
    {
        std::vector<std::string> leaked;
        const auto check = [&](const char* kind, const std::vector<GLuint>& names, const std::vector<GLuint>* current,
                               GLboolean (*alive)(GLuint)) {
            for (GLuint name : names) {
                // GL may hand out a freed name again. If the first set-up had buffer 5, released
                // it, and the second got 5 for a new buffer, glIsBuffer(5) is true without a leak;
                // names found in the current set are therefore left out.
                const bool reused = current && std::find(current->begin(), current->end(), name) != current->end();
                // Zero names no object in GL, so an entry that was not created is skipped before
                // GL is asked.
                if (name && !reused && alive(name))
                    leaked.push_back(std::string(kind) + " " + std::to_string(name));
            }
        };
        // The lambdas have no captures and so convert to the one plain function pointer type
        // `check` takes, whichever way GLEW provides each entry point.
        check("program", programs, now ? &now->programs : nullptr, [](GLuint n) { return glIsProgram(n); });
        check("buffer", buffers, now ? &now->buffers : nullptr, [](GLuint n) { return glIsBuffer(n); });
        check("texture", textures, now ? &now->textures : nullptr, [](GLuint n) { return glIsTexture(n); });
        check("sampler", samplers, now ? &now->samplers : nullptr, [](GLuint n) { return glIsSampler(n); });
        return leaked;
    }
};

// Follows one device through set-up, a second initialize without a release in between, and its
// destruction. The snapshots must be taken in this order: the first before the second initialize
// replaces the names, the second while the device still lives.
TEST(Gl4Lifetime, ReleaseAndASecondInitialiseLeaveNoGlObjectsBehind)
{
    ASSERT_TRUE(bed().ok) << bed().error;
    InitResult result;
    DevicePtr device = makeDevice(result);
    ASSERT_TRUE(result.errors().empty()) << joined(result.errors());
    const OwnedNames first(*device);
    // Proves that the snapshot holds living objects. Without this, a list of zeros or dead names
    // would pass the leak checks below without testing anything.
    for (GLuint name : first.buffers)
        ASSERT_TRUE(glIsBuffer(name));

    MapConfig config;
    config.values[zkgl4::kShaderPathKey] = shaderFolder();
    InitResult again;
    device->initialize(&config, &again);
    EXPECT_TRUE(again.errors().empty()) << joined(again.errors());
    const OwnedNames second(*device);
    EXPECT_EQ(first.leakedAgainst(&second), std::vector<std::string>{});

    // Destroying the device must end everything in the second snapshot. For programs, deletion is
    // not enough: GL keeps a deleted program alive while it is still current, so the device also
    // has to unbind it to pass.
    device.reset();
    EXPECT_EQ(second.leakedAgainst(nullptr), std::vector<std::string>{});
}

TEST_F(Gl4Test, ClampAndAnisotropyReachTheSamplersWhereTheDriverBoundsIt)
{
    const TexturePtr texture = makeSolidTexture(*device, Device::TF_RGBA8, 1, 1, {1, 2, 3, 4});
    // Fills each draw unit with a real texture, because a unit without one uses the white
    // texture's sampler, which follows neither the clamp setting nor the filtering ones.
    for (int unit = 0; unit < zkgl4::kDrawTextureUnits; ++unit)
        device->setTexture(texture.get(), unit);
    device->setTextureClamp(true);
    for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE3}) {
        GLint wrap = 0;
        glGetSamplerParameteriv(samplerOnUnit(unit), GL_TEXTURE_WRAP_S, &wrap);
        EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
    }
    device->setTextureClamp(false);
    GLint wrap = 0;
    glGetSamplerParameteriv(samplerOnUnit(GL_TEXTURE1), GL_TEXTURE_WRAP_T, &wrap);
    EXPECT_EQ(wrap, GL_REPEAT);
    // The anisotropy parameter exists with one of these extensions alone; without them the queries
    // would be GL errors and leave the values at 0.
    if (GLEW_ARB_texture_filter_anisotropic || GLEW_EXT_texture_filter_anisotropic) {
        MapConfig config;
        // The setting changes after set-up, so applySettings must reach samplers that already
        // exist and are bound.
        config.values[zkgl4::kAnisotropyKey] = "8";
        device->applySettings(&config);
        float anisotropy = 0;
        glGetSamplerParameterfv(samplerOnUnit(GL_TEXTURE2), GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
        // llvmpipe's anisotropic filter has no bound on its work: off there.
        EXPECT_FLOAT_EQ(anisotropy, zkglcommon::anisotropyUnbounded() ? 1.0f : 8.0f);
        // GL refuses an anisotropy below 1, so the device has to raise -3 to 1 itself. An ignored
        // value would leave the 8 from the step before, where the driver's filter is allowed.
        config.values[zkgl4::kAnisotropyKey] = "-3"; // at least 1
        device->applySettings(&config);
        glGetSamplerParameterfv(samplerOnUnit(GL_TEXTURE2), GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
        EXPECT_FLOAT_EQ(anisotropy, 1.0f);
    }
}

// Reads a parameter of whichever sampler is bound to the unit now, so each call sees the effect of
// the device call just before it. Like samplerOnUnit, it leaves unit 0 active.
GLint samplerParameter(GLenum unit, GLenum parameter)
{
    GLint value = 0;
    glGetSamplerParameteriv(samplerOnUnit(unit), parameter, &value);
    return value;
}

// A unit without a texture samples the one-texel white texture through a
// sampler that neither filters nor reads mipmaps (the same white, without
// the per-pixel level of detail); a texture bound there gets the filtering
// sampler of the clamp setting back, whatever the order of the calls.
TEST_F(Gl4Test, TheWhiteTextureIsSampledWithoutFilteringRealTexturesWithIt)
{
    const TexturePtr texture = makeSolidTexture(*device, Device::TF_RGBA8, 1, 1, {1, 2, 3, 4});
    // One device call and what a unit must show afterwards. The steps run in order on the same
    // device and build on each other, so a step cannot be moved or dropped without checking those
    // after it.
    struct Step {
        const char* name;
        std::function<void()> act;
        GLenum unit;
        GLint minFilter;
        GLint wrap;
    };
    // The clamp setting outlives the white texture. Unit 1 is clamped, then loses its texture and
    // shows GL_NEAREST with GL_REPEAT, then gets the texture back and must show GL_CLAMP_TO_EDGE
    // again although setTextureClamp was not called in between. The first and last rows change
    // nothing and look at units that no step touches.
    const Step steps[] = {
        {"white from the start", [] {}, GL_TEXTURE2, GL_NEAREST, GL_REPEAT},
        {"a texture", [&] { device->setTexture(texture.get(), 1); }, GL_TEXTURE1, GL_LINEAR_MIPMAP_LINEAR, GL_REPEAT},
        {"clamped", [&] { device->setTextureClamp(true); }, GL_TEXTURE1, GL_LINEAR_MIPMAP_LINEAR, GL_CLAMP_TO_EDGE},
        {"white while clamped", [&] { device->setTexture(nullptr, 1); }, GL_TEXTURE1, GL_NEAREST, GL_REPEAT},
        {"a texture again", [&] { device->setTexture(texture.get(), 1); }, GL_TEXTURE1, GL_LINEAR_MIPMAP_LINEAR,
         GL_CLAMP_TO_EDGE},
        {"repeating", [&] { device->setTextureClamp(false); }, GL_TEXTURE1, GL_LINEAR_MIPMAP_LINEAR, GL_REPEAT},
        {"the other units stay white", [] {}, GL_TEXTURE3, GL_NEAREST, GL_REPEAT},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(samplerParameter(step.unit, GL_TEXTURE_MIN_FILTER), step.minFilter) << step.name;
        EXPECT_EQ(samplerParameter(step.unit, GL_TEXTURE_WRAP_S), step.wrap) << step.name;
        // The minifying filter marks the white sampler in this table, so the magnifying one is
        // checked for those rows: neither direction may filter.
        if (step.minFilter == GL_NEAREST) {
            EXPECT_EQ(samplerParameter(step.unit, GL_TEXTURE_MAG_FILTER), GL_NEAREST) << step.name;
        }
    }
}

TEST(Gl4Debug, DebugOutputIsEnabledOnRequest)
{
    ASSERT_TRUE(bed().ok) << bed().error;
    InitResult result;
    MapConfig config;
    config.values[zkgl4::kDebugOutputKey] = "1";
    DevicePtr device = makeDevice(result, config);
    EXPECT_TRUE(result.errors().empty()) << joined(result.errors());
    // The two switches belong to KHR_debug. On a driver without it the request must still pass
    // without errors, but there is nothing to query.
    if (GLEW_KHR_debug) {
        EXPECT_TRUE(glIsEnabled(GL_DEBUG_OUTPUT));
        EXPECT_TRUE(glIsEnabled(GL_DEBUG_OUTPUT_SYNCHRONOUS));
    }
    // Debug output is state of the GL context, not of the device, so it would stay on for tests
    // that run later in the same context. The callback is cleared as well, so that no message is
    // delivered after this test.
    glDisable(GL_DEBUG_OUTPUT);
    glDisable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(nullptr, nullptr);
}

TEST_F(Gl4Test, ReloadShadersReplacesThePrograms)
{
    const GLuint before = device->program(zkgl4::PROGRAM_DEFAULT).program;
    // The generation is how holders of program data can notice a reload; the test asks just that
    // it differs, not by how much it grows.
    const unsigned generation = device->programGeneration();
    InitResult reload;
    device->reloadShaders(&reload);
    EXPECT_TRUE(reload.errors().empty()) << joined(reload.errors());
    EXPECT_NE(device->programGeneration(), generation);
    // The old default program was current before the reload. GL keeps a deleted program until it
    // is no longer current, so this passes once the device has both deleted it and bound another.
    EXPECT_FALSE(glIsProgram(before)) << "the replaced program leaked";
    EXPECT_EQ(currentProgram(), GLint(device->program(zkgl4::PROGRAM_DEFAULT).program));
}

// Pairs a mode with the index of the program it must select; the index is looked up in the
// device's table, it is not a GL name.
struct ModeCase {
    Device::RENDERMODE mode;
    int program;
};

TEST_F(Gl4Test, RenderModesSelectTheirPrograms)
{
    // The order carries meaning. RM_TERRAIN_GRID has no program of its own, so it stands right
    // after RM_WHITE and must leave that mode's program bound. RM_MATERIALCOLOR shares its program
    // with RM_WHITE, so RM_VERTEXCOLOR stands between them to make the switch visible. RM_DEFAULT
    // comes last because the device starts with its program.
    const ModeCase cases[] = {
        {Device::RM_NORMALMAP, zkgl4::PROGRAM_NORMALMAP},
        {Device::RM_NORMALMAP_SPECULARMAP, zkgl4::PROGRAM_NORMALMAP_SPECULARMAP},
        {Device::RM_BACKGROUND, zkgl4::PROGRAM_SKYBOX},
        {Device::RM_WHITE, zkgl4::PROGRAM_MATERIALCOLOR},
        {Device::RM_TERRAIN_GRID, zkgl4::PROGRAM_MATERIALCOLOR}, // keeps the program
        {Device::RM_VERTEXCOLOR, zkgl4::PROGRAM_VERTEXCOLOR},
        {Device::RM_MATERIALCOLOR, zkgl4::PROGRAM_MATERIALCOLOR},
        {Device::RM_PRELIGHT, zkgl4::PROGRAM_PRELIGHT},
        {Device::RM_NORMALMAP_PRELIGHT, zkgl4::PROGRAM_NORMALMAP_PRELIGHT},
        {Device::RM_NORMALMAP_PRELIGHT_SPECULARMAP, zkgl4::PROGRAM_NORMALMAP_PRELIGHT_SPECULARMAP},
        {Device::RM_DEFAULT, zkgl4::PROGRAM_DEFAULT},
    };
    for (const ModeCase& c : cases) {
        device->setRenderMode(c.mode);
        EXPECT_EQ(currentProgram(), GLint(device->program(c.program).program)) << c.mode;
    }
}

// A material with a black specular colour draws with the matte twin of
// its lit mode's program, through either material call; one with a
// specular colour, and every unlit mode, with the mode's own program.
TEST_F(Gl4Test, MaterialsWithoutSpecularColourSelectTheMattePrograms)
{
    struct Case {
        Device::RENDERMODE mode;
        int program; // with a specular colour
        int matte;   // without one
    };
    // The unlit modes at the end name the same program twice: they have no matte twin, and a black
    // specular colour must change nothing there.
    const Case cases[] = {
        {Device::RM_DEFAULT, zkgl4::PROGRAM_DEFAULT, zkgl4::PROGRAM_DEFAULT_MATTE},
        {Device::RM_NORMALMAP, zkgl4::PROGRAM_NORMALMAP, zkgl4::PROGRAM_NORMALMAP_MATTE},
        {Device::RM_NORMALMAP_SPECULARMAP, zkgl4::PROGRAM_NORMALMAP_SPECULARMAP,
         zkgl4::PROGRAM_NORMALMAP_SPECULARMAP_MATTE},
        {Device::RM_PRELIGHT, zkgl4::PROGRAM_PRELIGHT, zkgl4::PROGRAM_PRELIGHT_MATTE},
        {Device::RM_NORMALMAP_PRELIGHT, zkgl4::PROGRAM_NORMALMAP_PRELIGHT, zkgl4::PROGRAM_NORMALMAP_PRELIGHT_MATTE},
        {Device::RM_NORMALMAP_PRELIGHT_SPECULARMAP, zkgl4::PROGRAM_NORMALMAP_PRELIGHT_SPECULARMAP,
         zkgl4::PROGRAM_NORMALMAP_PRELIGHT_SPECULARMAP_MATTE},
        {Device::RM_VERTEXCOLOR, zkgl4::PROGRAM_VERTEXCOLOR, zkgl4::PROGRAM_VERTEXCOLOR},
        {Device::RM_MATERIALCOLOR, zkgl4::PROGRAM_MATERIALCOLOR, zkgl4::PROGRAM_MATERIALCOLOR},
    };
    EXPECT_FALSE(device->program(zkgl4::PROGRAM_NORMALMAP_PRELIGHT_MATTE).linked) << "built before any need";
    // Both materials have a specular alpha of 1 and differ in red, green and blue alone, so a test
    // of the whole vector against zero would not find the matte one.
    Material shiny;
    shiny.specular = glm::vec4(0.5f, 0.5f, 0.5f, 1.0f);
    Material matte;
    matte.specular = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    for (const Case& c : cases) {
        device->setRenderMode(c.mode);
        // Strength 0 in the third argument is the colour material's way to have no specular
        // colour; setMaterial below says the same with a black vector. Both must lead to the same
        // program.
        device->setColorMaterial(1, 1, 0, 1, 5, glm::vec4(1));
        EXPECT_EQ(currentProgram(), GLint(device->program(c.matte).program)) << c.mode << ": colour material";
        device->setColorMaterial(1, 1, 0.5f, 1, 5, glm::vec4(1));
        EXPECT_EQ(currentProgram(), GLint(device->program(c.program).program)) << c.mode << ": colour material";
        device->setMaterial(matte);
        EXPECT_EQ(currentProgram(), GLint(device->program(c.matte).program)) << c.mode << ": material";
        // The mode chosen again keeps the material's program.
        device->setRenderMode(Device::RM_WHITE);
        // RM_WHITE has moved the device to another program, so coming back is a real choice. It
        // must take the last material into account, which was matte, and not fall back to the
        // mode's plain program.
        device->setRenderMode(c.mode);
        EXPECT_EQ(currentProgram(), GLint(device->program(c.matte).program)) << c.mode << ": mode again";
        device->setMaterial(shiny);
        EXPECT_EQ(currentProgram(), GLint(device->program(c.program).program)) << c.mode << ": material";
    }
}

// Blended draws take the twin of their program that drops fragments whose
// alpha is 0 (built at the first blended draw that needs it); opaque draws
// keep the program without the discard. A change of blending alone
// switches, and the twin gets the material in force.
TEST_F(Gl4Test, BlendingSelectsTheTwinsThatDropTransparentFragments)
{
    const ModeCase cases[] = {
        {Device::RM_DEFAULT, zkgl4::PROGRAM_DEFAULT},
        {Device::RM_NORMALMAP, zkgl4::PROGRAM_NORMALMAP},
        {Device::RM_NORMALMAP_SPECULARMAP, zkgl4::PROGRAM_NORMALMAP_SPECULARMAP},
        {Device::RM_BACKGROUND, zkgl4::PROGRAM_SKYBOX},
        {Device::RM_VERTEXCOLOR, zkgl4::PROGRAM_VERTEXCOLOR},
        {Device::RM_MATERIALCOLOR, zkgl4::PROGRAM_MATERIALCOLOR},
        {Device::RM_PRELIGHT, zkgl4::PROGRAM_PRELIGHT},
        {Device::RM_NORMALMAP_PRELIGHT, zkgl4::PROGRAM_NORMALMAP_PRELIGHT},
        {Device::RM_NORMALMAP_PRELIGHT_SPECULARMAP, zkgl4::PROGRAM_NORMALMAP_PRELIGHT_SPECULARMAP},
    };
    // Nothing has been blended yet. The blended twins are built on demand, so an early one would
    // mean set-up time spent on programs that may not be used.
    for (int p = 0; p < zkgl4::kProgramCount; ++p)
        EXPECT_FALSE(device->blendedProgram(p).linked) << p << ": built before any blended draw";
    const glm::vec4 colour(0.2f, 0.3f, 0.4f, 0.5f);
    for (const ModeCase& c : cases) {
        device->setBlending(Device::BM_OPAQUE);
        device->setRenderMode(c.mode);
        // The specular strength of 0.5 keeps the device off the matte programs, so the table can
        // name the plain ones. The colour has four different components, so a mixed-up or missing
        // upload to the twin shows.
        device->setColorMaterial(1, 1, 0.5f, 1, 5, colour);
        EXPECT_EQ(currentProgram(), GLint(device->program(c.program).program)) << c.mode << ": opaque";
        device->setBlending(Device::BM_ALPHA);
        // Read after the change of blending, which is what builds the twin. No mode or material
        // call lies between, so the switch must come from setBlending itself.
        const auto& twin = device->blendedProgram(c.program);
        EXPECT_TRUE(twin.linked) << c.mode;
        EXPECT_NE(twin.program, device->program(c.program).program) << c.mode;
        EXPECT_EQ(currentProgram(), GLint(twin.program)) << c.mode << ": blended";
        // A location below 0 means the program has no such uniform, as GL reports it. Uniform
        // values belong to each program, so the colour set while the opaque one was bound has to
        // be sent again to the twin; floats come back unchanged, hence the exact comparison.
        if (twin.material >= 0) {
            glm::vec4 first(0.0f);
            glGetUniformfv(twin.program, twin.material, &first[0]);
            EXPECT_EQ(first, colour) << c.mode << ": the material reached the twin";
        }
        // Additive blending drops the same fragments, as alpha 0 adds nothing either, so both ways
        // share one twin.
        device->setBlending(Device::BM_ADDITIVE);
        EXPECT_EQ(currentProgram(), GLint(twin.program)) << c.mode << ": blended another way";
        device->setBlending(Device::BM_OPAQUE);
        EXPECT_EQ(currentProgram(), GLint(device->program(c.program).program)) << c.mode << ": opaque again";
    }
    EXPECT_FALSE(device->blendedProgram(zkgl4::PROGRAM_SKY).linked) << "the sky is always opaque";
}

TEST_F(Gl4Test, WhiteModeForcesTheFirstMaterialColourOnly)
{
    device->setRenderMode(Device::RM_MATERIALCOLOR);
    // Puts a colour other than white into the uniform first. RM_WHITE uses the same program as
    // RM_MATERIALCOLOR, so it has to overwrite this value; a mere change of program would leave
    // 0.2 there.
    device->setColorMaterial(1, 1, 0, 0, 5, glm::vec4(0.2f, 0.3f, 0.4f, 0.5f));
    device->setRenderMode(Device::RM_WHITE);
    const auto& info = device->program(zkgl4::PROGRAM_MATERIALCOLOR);
    float values[4] = {};
    glGetUniformfv(info.program, info.material, values);
    EXPECT_FLOAT_EQ(values[0], 1.0f);
    EXPECT_FLOAT_EQ(values[3], 1.0f);
    // A following material overrides it.
    device->setColorMaterial(1, 1, 0, 0, 5, glm::vec4(0.2f, 0.3f, 0.4f, 0.5f));
    // White holds until the next material and is no lasting override: the same colour set again
    // must reach the uniform although it equals the one set before the mode change.
    glGetUniformfv(info.program, info.material, values);
    EXPECT_FLOAT_EQ(values[0], 0.2f);
    EXPECT_FLOAT_EQ(values[3], 0.5f);
}

TEST_F(Gl4Test, WorldLightOffGivesTheDefaultDirectionAndKeepsAmbient)
{
    SceneDescription scene = basicScene();
    // The diffuse colour and direction set below are not the expected results, so they show that a
    // disabled light's values are replaced and not passed on. Ambient is the one value that must
    // come through.
    scene.worldLightEnabled = false;
    scene.ambient = glm::vec3(0.25f);
    scene.diffuse = glm::vec3(1.0f);
    scene.direction = glm::vec3(1, 0, 0);
    Handler handler;
    frame(handler, scene);
    const auto& data = device->sceneUniforms();
    EXPECT_EQ(data.lightDirection, glm::vec4(0, -1, 0, 0));
    EXPECT_EQ(data.lightDiffuse, glm::vec4(0.0f));
    EXPECT_EQ(data.lightSpecular, glm::vec4(0.0f));
    EXPECT_EQ(data.lightAmbient, glm::vec4(0.25f, 0.25f, 0.25f, 0.0f));

    scene.worldLightEnabled = true;
    // glm takes the columns in turn, so the world x axis becomes the first column, (0, 0, -1). The
    // light still points along (1, 0, 0), and its direction in view space must therefore have z =
    // -1.
    scene.camera.viewMatrix = glm::dmat4(glm::dvec4(0, 0, -1, 0), glm::dvec4(0, 1, 0, 0), glm::dvec4(1, 0, 0, 0),
                                         glm::dvec4(0, 0, 0, 1)); // a quarter turn about y
    frame(handler, scene);
    EXPECT_NEAR(device->sceneUniforms().lightDirection.z, -1.0f, 1e-6);
    // The w of 1 tells an enabled light from a disabled one, for which the whole vector was 0
    // above.
    EXPECT_EQ(device->sceneUniforms().lightSpecular, glm::vec4(0, 0, 0, 1));
}

TEST_F(Gl4Test, PickingAndProjectionWithIdentityMatrices)
{
    SceneDescription scene = basicScene();
    scene.camera.projection.kind = 2; // keep the (identity) projection
    Handler handler;
    frame(handler, scene);
    glm::dvec3 origin, direction;
    // The centre pixel is 0 in both clip axes. With identity matrices the ray starts on the near
    // plane at z = -1 and runs to the far plane at z = 1, so the direction is 1 - (-1) = 2 long:
    // it spans the depth range and is not normalised.
    device->getPickingRay(kSize / 2, kSize / 2, origin, direction);
    EXPECT_NEAR(origin.x, 0.0, 1e-9);
    EXPECT_NEAR(origin.z, -1.0, 1e-9);
    EXPECT_NEAR(direction.z, 2.0, 1e-9);
    // x maps from 0.5 to (0.5 + 1) / 2 = 0.75 of the width. Window y counts down from the top, so
    // the same 0.5 gives 1 - 0.75 = 0.25 of the height. z stays 0.25 and is not mapped to the
    // range from 0 to 1.
    const glm::dvec3 window = device->projectPoint(glm::dvec3(0.5, 0.5, 0.25));
    EXPECT_NEAR(window.x, kSize * 0.75, 1e-9);
    EXPECT_NEAR(window.y, kSize * 0.25, 1e-9);
    EXPECT_NEAR(window.z, 0.25, 1e-9);
}

TEST_F(Gl4Test, SrgbOffGivesGammaOneAndNoSrgbFormats)
{
    InitResult plain;
    MapConfig config;
    config.values[zkgl4::kSrgbKey] = "0";
    DevicePtr linear = makeDevice(plain, config, false);
    // sRGB was switched off by the setting, so nothing falls back and no warning is due; the next
    // test leaves the setting at its default and expects one.
    EXPECT_TRUE(plain.warnings().empty()) << joined(plain.warnings());
    EXPECT_FLOAT_EQ(linear->getGamma(), 1.0f);
    for (int format : {10, 11, 12, 13, 15, 16, 17, 20, 21})
        EXPECT_FALSE(linear->getDeviceCaps().has(DeviceCaps::textureFormatFlag(format))) << format;
    EXPECT_FALSE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    // Refused like any format the device does not announce.
    EXPECT_EQ(makeSolidTexture(*linear, Device::TF_SRGB_RGBA8, 1, 1, {1, 2, 3, 4}), nullptr);
    // Dynamic textures are created by another call, which must refuse the same family of formats.
    EXPECT_EQ(linear->createDynamicTexture(Device::TF_SRGB_BGRA8, 4, 4), nullptr);
}

TEST_F(Gl4Test, SrgbOnAPlainFramebufferFallsBackWithAWarning)
{
    InitResult plain;
    // The empty config leaves the sRGB setting at its default, on. A framebuffer that cannot do it
    // is no error: the device runs on, says so in one warning and reports gamma 1, so that callers
    // do not count on a conversion that does not take place.
    DevicePtr fallback = makeDevice(plain, {}, false);
    EXPECT_TRUE(plain.errors().empty());
    ASSERT_EQ(plain.warnings().size(), 1u);
    EXPECT_FALSE(fallback->srgbOutput());
    EXPECT_FLOAT_EQ(fallback->getGamma(), 1.0f);
}

} // namespace
} // namespace gl4test
