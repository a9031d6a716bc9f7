// A crowded scene seen from above on llvmpipe: many point lights reaching
// every cluster, stacks of overlapping opaque and transparent surfaces,
// surfaces that reach behind the eye and one with coordinates far beyond
// any world. Each frame must finish (the fragments' light loops stay within
// the lights of the frame) and the lights must show.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "tests/render/gl4/Gl4Fixture.h"
#include "tests/support/WaitLimit.h"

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
        transparent.push_back(
            upwardSquare(*device, kTransparentBase + kLayerStep * float(i), i % 2 ? 4.0f : kReachBehindEye));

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

// A copy of the installed shaders that counts, in a storage buffer at
// kCounterBinding, each fragment's iterations of the cluster light loops
// (the most of any fragment, and the fragments that reached the loops), and
// whose lit vertex program adds textureMatrix[3][3] - 1 to the view depth:
// a texture matrix ending in NaN or an infinity gives every fragment a depth
// that is not a finite number, which no drawable geometry reliably does.
constexpr GLuint kCounterBinding = 7;
struct LoopCounters {
    GLuint mostIterations;
    GLuint clusteredFragments;
};

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Puts `added` before (or after) the one place `anchor` stands in `text`.
void insertAt(std::string& text, const std::string& anchor, const std::string& added, bool after)
{
    const size_t at = text.find(anchor);
    ASSERT_NE(at, std::string::npos) << "the shaders no longer contain: " << anchor;
    text.insert(after ? at + anchor.size() : at, added);
}

std::string countingShaders()
{
    namespace fs = std::filesystem;
    const std::string folder = makeScratchFolder();
    for (const auto& entry : fs::directory_iterator(shaderFolder()))
        fs::copy_file(entry.path(), fs::path(folder) / entry.path().filename());
    std::string common = readFile(fs::path(folder) / "common.glsl");
    common = "#extension GL_ARB_shader_storage_buffer_object : require\n"
             "#extension GL_ARB_shading_language_420pack : require\n" +
             common;
    insertAt(common, "out vec4 outputColor;",
             "\nlayout(std430, binding = 7) buffer LoopCounters { uint mostIterations; uint clusteredFragments; };\n"
             "uint loopIterations;\n",
             true);
    insertAt(common, "    uvec2 record = texelFetch(clusters, cluster).rg;",
             "    loopIterations = 0u;\n    atomicAdd(clusteredFragments, 1u);\n", false);
    insertAt(common, "        PointLight light = pointLights[", "        ++loopIterations;\n", false);
    insertAt(common, "        SpotLight light = spotLights[", "        ++loopIterations;\n", false);
    // The loops end the function: count once they are done.
    const size_t next = common.find("Lighting worldLighting(");
    EXPECT_NE(next, std::string::npos);
    const size_t end = common.rfind('}', next);
    common.insert(end, "    atomicMax(mostIterations, loopIterations);\n");
    std::ofstream(fs::path(folder) / "common.glsl") << common;
    std::string vertex = readFile(fs::path(folder) / "default.vert");
    insertAt(vertex, "    viewPosition = p.xyz;", "\n    viewPosition.z += textureMatrix[3][3] - 1.0;", true);
    std::ofstream(fs::path(folder) / "default.vert") << vertex;
    return folder;
}

// Waits, at most the shared limit, until the GPU has finished the frame.
bool frameFinishes()
{
    const GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(zktest::kWaitLimit).count();
    const GLenum state = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(limit));
    glDeleteSync(fence);
    return state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED;
}

// A fragment's light loops run at most once per light of the frame,
// whatever its depth: one whose depth is not a number or infinite lies
// outside the cluster grid and gets no cluster lights, and the frame
// finishes with the lit pixels of the others as they were.
TEST(Gl4DenseScene, FragmentsOfEveryDepthRunTheLightLoopsAtMostOncePerLightOfTheFrame)
{
    InitResult result;
    MapConfig config;
    config.values[zkgl4::kShaderPathKey] = countingShaders();
    DevicePtr device = makeDevice(result, config);
    ASSERT_TRUE(result.errors().empty()) << joined(result.errors());
    GLuint counters = 0;
    glGenBuffers(1, &counters);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, counters);
    glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof(LoopCounters), nullptr, GL_DYNAMIC_READ);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kCounterBinding, counters);

    BufferPtr ground = upwardSquare(*device, 0.0f, kReachBehindEye);
    std::vector<PositionalLight> lights = lampGrid();
    constexpr int kSpots = 4;
    for (int i = 0; i < kSpots; ++i) {
        PositionalLight spot = lights[size_t(i)];
        spot.direction = glm::vec3(0.0f, -1.0f, 0.0f);
        spot.cutoff = 1.0f;
        lights.push_back(spot);
    }
    SceneDescription scene = basicScene();
    scene.ambient = glm::vec3(0.1f);
    scene.lights = lights.data();
    scene.lightCount = lights.size();
    const glm::dvec3 eye(0.0, kEyeHeight, 0.0);
    scene.camera.viewMatrix = glm::lookAt(eye, glm::dvec3(0.0), glm::dvec3(0.0, 0.0, -1.0));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float depthTerm; // textureMatrix[3][3]
        bool clustered;  // the fragments are inside the grid
    };
    const Case cases[] = {{"finite", 1.0f, true},
                          {"not a number", nan, false},
                          {"infinite", inf, false},
                          {"minus infinite", -inf, false},
                          {"finite again", 1.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handler handler;
        handler.opaque = [&](Device* d) {
            d->setRenderMode(Device::RM_DEFAULT);
            d->setTexture(nullptr, 0);
            d->setColorMaterial(1, 1, 0, 0, 1, glm::vec4(1));
            glm::mat4 matrix(1.0f);
            matrix[3][3] = c.depthTerm;
            d->setTextureMatrix(matrix);
            drawQuad(*d, ground.get());
        };
        const LoopCounters zero{};
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, counters);
        glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof zero, &zero);
        device->renderFrame(scene, &handler);
        ASSERT_TRUE(frameFinishes()) << "the frame did not finish";
        LoopCounters counted{};
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, counters);
        glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof counted, &counted);
        const auto& frameLights = device->clusteredShading().lists().lights();
        EXPECT_EQ(frameLights.pointCount + frameLights.spotCount, lights.size());
        EXPECT_LE(counted.mostIterations, frameLights.pointCount + frameLights.spotCount);
        EXPECT_EQ(counted.clusteredFragments > 0, c.clustered);
        if (c.clustered) {
            EXPECT_GT(counted.mostIterations, 0u) << "the lamps reach the ground";
        }
    }
    glDeleteBuffers(1, &counters);
}

// A ground whose texture repeats every few millimetres (texture
// coordinates a foreign model may well carry), seen at a slant: each
// pixel's footprint covers thousands of texels along the view. Where the
// driver filters anisotropically by walking the whole footprint (llvmpipe),
// one such frame takes minutes; the frame must finish within the shared
// wait limit and show the texture's colour as a plain one does.
TEST_F(Gl4Test, AFastRepeatingTextureSeenAtASlantFinishesItsFrame)
{
    constexpr float kFastRepeat = 1e5f; // texture repeats across the ground
    constexpr double kEyeAboveGround = 0.3;
    constexpr double kEyeBack = 1.5;
    constexpr int kColourTolerance = 3;
    TexturePtr texture = makeSolidTexture(*device, Device::TF_RGBA8, 256, 256, {200, 100, 50, 255});
    SceneDescription scene = basicScene();
    scene.camera.viewMatrix = glm::lookAt(glm::dvec3(0.0, kEyeAboveGround, kEyeBack), glm::dvec3(0.0),
                                          glm::dvec3(0.0, 1.0, 0.0));
    std::array<unsigned char, 4> plain{};
    for (float repeat : {1.0f, kFastRepeat}) {
        SCOPED_TRACE(repeat);
        const float v[4][8] = {{-1, 0, 1, 0, 1, 0, 0, repeat},
                               {1, 0, 1, 0, 1, 0, repeat, repeat},
                               {-1, 0, -1, 0, 1, 0, 0, 0},
                               {1, 0, -1, 0, 1, 0, repeat, 0}};
        BufferPtr ground(device->createVertexBuffer(sizeof(v), Device::VF_V3F_N3F_T2F, Device::USAGE_STATIC, v));
        Handler handler;
        handler.opaque = [&](Device* d) {
            d->setRenderMode(Device::RM_DEFAULT);
            d->setTexture(texture.get(), 0);
            d->setColorMaterial(1, 1, 0, 0, 1, glm::vec4(1));
            drawQuad(*d, ground.get());
        };
        device->renderFrame(scene, &handler);
        ASSERT_TRUE(frameFinishes()) << "the frame did not finish";
        const auto pixel = readPixel(kSize / 2, kSize / 2);
        if (repeat == 1.0f)
            plain = {pixel[0], pixel[1], pixel[2], pixel[3]};
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(int(pixel[size_t(channel)]), int(plain[size_t(channel)]), kColourTolerance) << channel;
        EXPECT_GT(int(plain[0]), int(plain[2])) << "the texture's own colour shows";
    }
}

} // namespace
} // namespace gl4test
