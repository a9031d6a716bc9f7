// The compatibility base: frame order, camera, lights and fog turned into
// the back end's lower-level calls.

#include <gtest/gtest.h>

#include <cmath>

#include "render/device/CompatibilityDevice.h"
#include "tests/support/recording_device/Format.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using zkdeviceinterface::CompatibilityDevice;
using zkdeviceinterface::LightData;
using zkdeviceinterface::PositionalLight;
using zkdeviceinterface::SceneDescription;
using zktest::CallLog;
using zktest::formatArgs;

constexpr float kPi = 3.14159265f;

// A back end that records the lower-level calls and keeps what they set.
class RecordingCompatibilityDevice final : public CompatibilityDevice {
public:
    using CompatibilityDevice::set2DProjection;

    // Only lightCount is set here. The light tests vary it to see how many positional lights a
    // frame hands to the back end, while the other tests use 8, which is more than their scenes
    // need.
    explicit RecordingCompatibilityDevice(int lights) { caps_.lightCount = lights; }
    ~RecordingCompatibilityDevice() = default;

    // Tests pass this same log to RecordingRenderHandler, so handler callbacks and device calls
    // land in one sequence and their relative order can be compared.
    CallLog log;
    // Index and a copy of the light for each setLight call, in call order. Nothing empties it, so
    // a second frame on the same device would append; the light tests build a fresh device per
    // case and can then treat the position in this vector as the light index.
    std::vector<std::pair<unsigned, LightData>> lights;
    glm::dmat4 view{1.0};
    // Every matrix passed to setViewMatrix, oldest first. view holds just the latest one, so the
    // matrix used for the background pass, replaced later in the same frame, can only be examined
    // here.
    std::vector<glm::dmat4> views;
    float fog[4] = {};

    // Device
    void initialize(zkdeviceinterface::IConfigSource*, zkdeviceinterface::IInitResult*) override {}
    void release() override {}
    const zkdeviceinterface::DeviceCaps& getDeviceCaps() const override { return caps_; }
    // The overrides that don't write to the log are silent stubs. If the base called one of them
    // during a frame, the order tests would not show it.
    void setWorldMatrix(const glm::dmat4&) override {}
    glm::dmat4 getWorldMatrix() const override { return glm::dmat4(1.0); }
    void setDepthMode(bool test, bool write) override { log.add("setDepthMode", formatArgs(test, write)); }
    // Logged so that its place in the frame can be checked: after the view matrix is set and
    // before the handler updates the scene. The frustum is built from an identity matrix, not from
    // the camera, so it tells nothing about what the camera sees.
    zkmath::Frustum getFrustum() override
    {
        log.add("getFrustum");
        const glm::mat4 identity(1.0f);
        return zkmath::Frustum(&identity[0][0]);
    }
    void getPickingRay(int, int, glm::dvec3&, glm::dvec3&) override {}
    zkdeviceinterface::Buffer* createVertexBuffer(size_t, VERTEXFORMAT, unsigned, const void*) override
    {
        return nullptr;
    }
    zkdeviceinterface::Buffer* createIndexBuffer(size_t, unsigned, const void*) override { return nullptr; }
    bool internalBindVertexBuffer(void*, int) override { return true; }
    void bindIndexBuffer(zkdeviceinterface::Buffer*) override {}
    void drawPrimitive(PRIMITIVETYPE, int, int) override {}
    void drawIndexedPrimitive(PRIMITIVETYPE, int, int) override {}
    void setMaterial(const zkdeviceinterface::Material&) override {}
    zkdeviceinterface::Texture* createTexture(TEXTUREFORMAT, int, TextureLevel*, const char*) override
    {
        return nullptr;
    }
    DynamicTexture* createDynamicTexture(TEXTUREFORMAT, int, int) override { return nullptr; }
    void setTexture(zkdeviceinterface::Texture*, int) override {}
    float getGamma() const override { return 1.0f; }
    void setTextureClamp(bool) override {}
    void setRenderMode(RENDERMODE) override {}
    void setBlending(BLENDMODE) override {}
    glm::dvec3 projectPoint(const glm::dvec3& p) override { return p; }

    // CompatibilityDevice
    void clear() override { log.add("clear"); }
    void beginScene() override { log.add("beginScene"); }
    void endScene() override { log.add("endScene"); }
    void present() override { log.add("present"); }
    void setPerspectiveProjection(float aspect, float fovY, float nearDistance, float farDistance) override
    {
        log.add("setPerspectiveProjection", formatArgs(aspect, fovY, nearDistance, farDistance));
    }
    void setOrthographicProjection(float l, float r, float b, float t, float n, float f) override
    {
        log.add("setOrthographicProjection", formatArgs(l, r, b, t, n, f));
    }
    // This overload hides the base's version without arguments, which is why the class has a
    // using-declaration for set2DProjection. Without it, device.set2DProjection() would not
    // compile on this type.
    void set2DProjection(int width, int height) override { log.add("set2DProjection", formatArgs(width, height)); }
    // The log entry carries no arguments; tests compare the matrices themselves through view and
    // views.
    void setViewMatrix(const glm::dmat4& matrix) override
    {
        view = matrix;
        views.push_back(matrix);
        log.add("setViewMatrix");
    }
    void setLight(unsigned index, const LightData& light) override
    {
        lights.emplace_back(index, light);
        log.add("setLight", formatArgs(index, light.type));
    }
    void setLightCount(int count) override { log.add("setLightCount", formatArgs(count)); }
    // rgba must point to at least four floats, the fourth being alpha. The colour is kept in fog
    // rather than in the log, and the mode is logged as its integer value, so FOG_LINEAR appears
    // as 3.
    void setFog(FogMode mode, float* rgba, float density, float start, float end) override
    {
        std::copy(rgba, rgba + 4, fog);
        log.add("setFog", formatArgs(static_cast<int>(mode), density, start, end));
    }

private:
    zkdeviceinterface::DeviceCaps caps_;
};

// A view matrix written out by hand: a quarter turn (x -> z, z -> -x) and
// then a move by (-1, -2, -3), column-major.
glm::dmat4 handView()
{
    // Each m[i] is a column, so a point maps to x*m[0] + y*m[1] + z*m[2] + m[3]. For (0, 0, 1)
    // that is (-1, 0, 0) + (-1, -2, -3) = (-2, -2, -3). The entries are small whole numbers, exact
    // in double, so tests can compare matrices with EXPECT_EQ.
    glm::dmat4 m(0.0);
    m[0] = glm::dvec4(0, 0, 1, 0);  // image of x
    m[1] = glm::dvec4(0, 1, 0, 0);  // image of y
    m[2] = glm::dvec4(-1, 0, 0, 0); // image of z
    m[3] = glm::dvec4(-1, -2, -3, 1);
    return m;
}

// The values differ within each group, so swapped arguments or mixed-up colours show in the
// results. No positional lights are added: a frame of this scene sends the world light alone.
SceneDescription baseScene()
{
    SceneDescription scene;
    scene.camera.projection.kind = 0;
    // A perspective reads the first four as aspect, vertical field of view, near and far. Kind 1
    // reads all six as left, right, bottom, top, near and far.
    scene.camera.projection.params[0] = 1.5f;
    scene.camera.projection.params[1] = 0.75f;
    scene.camera.projection.params[2] = 0.25f;
    scene.camera.projection.params[3] = 500.0f;
    scene.camera.projection.params[4] = 7.0f; // ignored for a perspective
    scene.camera.projection.params[5] = 8.0f;
    scene.camera.viewMatrix = handView();
    scene.worldLightEnabled = true;
    scene.ambient = {0.1f, 0.2f, 0.3f};
    scene.direction = {0.0f, -1.0f, 0.5f};
    scene.diffuse = {0.7f, 0.8f, 0.9f};
    scene.specular = {0.4f, 0.5f, 0.6f};
    scene.fogMode = zkdeviceinterface::FOG_LINEAR;
    scene.fogColor = {0.25f, 0.5f, 0.75f};
    scene.fogStart = 10.0f;
    scene.fogEnd = 100.0f;
    scene.fogDensity = 0.02f;
    return scene;
}

TEST(CompatibilityFrame, NullHandlerOnlyClearsAndPresents)
{
    RecordingCompatibilityDevice device(8);
    // Without a handler the camera, lights, fog and the beginScene/endScene pair are all skipped,
    // yet the frame still counts as a success.
    EXPECT_TRUE(device.renderFrame(baseScene(), nullptr));
    EXPECT_EQ(device.log.names(), (std::vector<std::string>{"clear", "present"}));
}

TEST(CompatibilityFrame, FullFrameOrder)
{
    RecordingCompatibilityDevice device(8);
    zktest::RecordingRenderHandler handler(device.log);
    EXPECT_TRUE(device.renderFrame(baseScene(), &handler));
    const std::vector<std::string> expected = {
        "clear",
        "setPerspectiveProjection",
        "setViewMatrix",
        "getFrustum",
        "handler.updateScene",
        "setLight",
        "setLightCount",
        "setFog",
        "beginScene",
        "handler.renderOpaqueDeferred",
        "handler.renderOpaqueForward",
        "setViewMatrix",
        "setDepthMode",
        "handler.renderBackground",
        "setDepthMode",
        "setViewMatrix",
        "handler.renderTransparencies",
        "handler.render2D",
        "endScene",
        "present",
    };
    EXPECT_EQ(device.log.names(), expected);
    // Call 12 is the setDepthMode before the background: depth test on, writes off. Call 14 turns
    // writes back on before the transparencies are drawn. Inserting a call earlier in the frame
    // shifts both indices.
    EXPECT_EQ(device.log.calls()[12].args, "1, 0");
    EXPECT_EQ(device.log.calls()[14].args, "1, 1");
}

TEST(CompatibilityFrame, BackgroundViewIsTheHandComputedRotation)
{
    RecordingCompatibilityDevice device(8);
    zktest::RecordingRenderHandler handler(device.log);
    device.renderFrame(baseScene(), &handler);
    // One matrix for the camera, one for the background and the camera's again. The assert stops
    // the test before the indexing below if any is missing.
    ASSERT_EQ(device.views.size(), 3u);
    glm::dmat4 rotation(0.0);
    rotation[0] = glm::dvec4(0, 0, 1, 0);
    rotation[1] = glm::dvec4(0, 1, 0, 0);
    rotation[2] = glm::dvec4(-1, 0, 0, 0);
    // The last column has no translation, so the background turns with the camera but does not
    // shift as it moves.
    rotation[3] = glm::dvec4(0, 0, 0, 1);
    EXPECT_EQ(device.views[0], handView());
    EXPECT_EQ(device.views[1], rotation);
    EXPECT_EQ(device.views[2], handView());
    // (1, 0, 0) turns to (0, 0, 1) and moves to (-1, -2, -2); without the
    // translation (0, 0, 1) turns to (-1, 0, 0).
    EXPECT_EQ(handView() * glm::dvec4(1, 0, 0, 1), glm::dvec4(-1, -2, -2, 1));
    EXPECT_EQ(rotation * glm::dvec4(0, 0, 1, 1), glm::dvec4(-1, 0, 0, 1));
}

TEST(CompatibilityCamera, ProjectionKinds)
{
    struct Row {
        int kind;
        const char* call; // null: no projection call
        const char* args;
    };
    const Row rows[] = {
        {0, "setPerspectiveProjection", "1.5, 0.75, 0.25, 500"},
        {1, "setOrthographicProjection", "1.5, 0.75, 0.25, 500, 7, 8"},
        {2, nullptr, nullptr},
        {-1, nullptr, nullptr},
    };
    for (const auto& row : rows) {
        RecordingCompatibilityDevice device(8);
        zktest::RecordingRenderHandler handler(device.log);
        SceneDescription scene = baseScene();
        scene.camera.projection.kind = row.kind;
        device.renderFrame(scene, &handler);
        // Keeps the names starting with "set", which drops clear and the handler's callbacks. The
        // projection call, if there is one, must therefore come first and the view matrix right
        // after it.
        const auto names = device.log.names("set");
        ASSERT_GE(names.size(), 2u);
        if (row.call) {
            EXPECT_EQ(names[0], row.call) << row.kind;
            EXPECT_EQ(device.log.last(row.call)->args, row.args);
            EXPECT_EQ(names[1], "setViewMatrix");
        } else {
            // The projection in force stays; the view matrix is still set.
            EXPECT_EQ(names[0], "setViewMatrix") << row.kind;
            EXPECT_EQ(device.log.count("setPerspectiveProjection") + device.log.count("setOrthographicProjection"), 0u);
        }
    }
}

TEST(CompatibilityCamera, TwoDimensionalAndBack)
{
    RecordingCompatibilityDevice device(8);
    device.set2DProjection(); // before any resize: 0 x 0
    EXPECT_EQ(device.log.last("set2DProjection")->args, "0, 0");
    EXPECT_EQ(device.view, glm::dmat4(1.0));

    device.resize(640, 480);
    EXPECT_EQ(device.width(), 640);
    EXPECT_EQ(device.height(), 480);
    device.set2DProjection();
    EXPECT_EQ(device.log.last("set2DProjection")->args, "640, 480");

    zktest::RecordingRenderHandler handler(device.log);
    // A frame has to run first so that set3DProjection has a camera to restore. The log is then
    // cleared, leaving just the calls made by the two switches: each sets its projection and then
    // a view matrix.
    device.renderFrame(baseScene(), &handler);
    device.log.clear();
    device.set2DProjection();
    device.set3DProjection();
    EXPECT_EQ(device.log.names(), (std::vector<std::string>{"set2DProjection", "setViewMatrix",
                                                            "setPerspectiveProjection", "setViewMatrix"}));
    EXPECT_EQ(device.log.last("setPerspectiveProjection")->args, "1.5, 0.75, 0.25, 500");
    EXPECT_EQ(device.view, handView());
}

TEST(CompatibilityFog, ColourGetsAlphaOneAndArgumentsKeepTheirOrder)
{
    RecordingCompatibilityDevice device(8);
    zktest::RecordingRenderHandler handler(device.log);
    device.renderFrame(baseScene(), &handler);
    // Logged as mode, density, start, end. The scene's fog colour has three components; the fourth
    // value checked below is the alpha added on the way.
    EXPECT_EQ(device.log.last("setFog")->args, "3, 0.02, 10, 100");
    EXPECT_EQ(device.fog[0], 0.25f);
    EXPECT_EQ(device.fog[1], 0.5f);
    EXPECT_EQ(device.fog[2], 0.75f);
    EXPECT_EQ(device.fog[3], 1.0f);
}

// --- lights -------------------------------------------------------------------------

std::vector<PositionalLight> makeLights(size_t count, float cutoff = 2 * kPi)
{
    std::vector<PositionalLight> lights(count);
    for (size_t i = 0; i < count; ++i) {
        // x equals the light's index in the array, so a test can tell from a recorded light which
        // scene light it came from.
        lights[i].position = {float(i), 1.0f, 2.0f};
        lights[i].color = {0.5f, 0.25f, float(i) / 100.0f};
        lights[i].direction = {0.0f, -1.0f, 0.0f};
        lights[i].cutoff = cutoff;
        lights[i].range = 5.0f + float(i);
    }
    return lights;
}

TEST(CompatibilityLights, TheDeviceLimitDropsTheFarthest)
{
    // The count is 1 for the world light plus the smaller of sceneLights and deviceLights - 1, the
    // latter not going below 0. With 8 and 12 that gives 1 + 7 = 8, with 8 and 3 it gives 4.
    // lastIndex is the count minus 1.
    struct Row {
        int deviceLights;
        size_t sceneLights;
        unsigned lastIndex;
        int count;
    };
    const Row rows[] = {
        {8, 12, 7, 8}, {8, 3, 3, 4},      {8, 0, 0, 1},
        {1, 5, 0, 1},  {33, 300, 32, 33}, {0, 5, 0, 1}, // no positional lights rather than a wrapped-around limit
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.deviceLights) + " lights, scene " + std::to_string(row.sceneLights));
        RecordingCompatibilityDevice device(row.deviceLights);
        zktest::RecordingRenderHandler handler(device.log);
        SceneDescription scene = baseScene();
        const auto lights = makeLights(row.sceneLights);
        // The scene holds a bare pointer into the vector, so lights must stay alive and unchanged
        // until renderFrame returns.
        scene.lights = lights.data();
        scene.lightCount = lights.size();
        device.renderFrame(scene, &handler);
        ASSERT_EQ(device.lights.size(), size_t(row.lastIndex) + 1);
        for (unsigned i = 0; i <= row.lastIndex; ++i)
            EXPECT_EQ(device.lights[i].first, i);
        EXPECT_EQ(device.log.last("setLightCount")->args, std::to_string(row.count));
        // Light i is the scene's light i - 1 (nearest first).
        if (row.lastIndex >= 1) {
            // For 8 device lights and 12 scene lights, device light 7 must have x = 6: scene
            // lights 0 to 6 are kept and 7 to 11 dropped.
            EXPECT_EQ(device.lights[row.lastIndex].second.position.x, float(row.lastIndex - 1));
        }
    }
}

TEST(CompatibilityLights, MissingLightArrayIsNoLights)
{
    RecordingCompatibilityDevice device(8);
    zktest::RecordingRenderHandler handler(device.log);
    SceneDescription scene = baseScene();
    scene.lightCount = 4; // but no array
    device.renderFrame(scene, &handler);
    EXPECT_EQ(device.lights.size(), 1u);
    // A null array overrides the count of 4, leaving the world light alone.
    EXPECT_EQ(device.log.last("setLightCount")->args, "1");
}

TEST(CompatibilityLights, WorldLightIsLightZero)
{
    // A disabled world light is still sent, with black diffuse and specular, because it carries
    // the scene's ambient. Index 0 stays taken, so positional lights start at 1 in both cases.
    for (bool enabled : {true, false}) {
        RecordingCompatibilityDevice device(8);
        zktest::RecordingRenderHandler handler(device.log);
        SceneDescription scene = baseScene();
        scene.worldLightEnabled = enabled;
        device.renderFrame(scene, &handler);
        ASSERT_FALSE(device.lights.empty());
        const LightData& world = device.lights[0].second;
        EXPECT_EQ(device.lights[0].first, 0u);
        EXPECT_EQ(world.type, zkdeviceinterface::LIGHT_DIRECTIONAL);
        EXPECT_EQ(world.ambient, glm::vec4(0.1f, 0.2f, 0.3f, 1.0f)) << "ambient stays either way";
        EXPECT_EQ(world.diffuse, enabled ? glm::vec4(0.7f, 0.8f, 0.9f, 1.0f) : glm::vec4(0, 0, 0, 1));
        EXPECT_EQ(world.specular, enabled ? glm::vec4(0.4f, 0.5f, 0.6f, 1.0f) : glm::vec4(0, 0, 0, 1));
        EXPECT_EQ(world.position, glm::vec3(0.0f));
        EXPECT_EQ(world.direction, glm::vec3(0.0f, -1.0f, 0.5f));
    }
}

TEST(CompatibilityLights, SpotOrPointByCutoff)
{
    // The rows pin the switch between 3.14, still a spot, and 3.1405928, already a point light.
    // That is about 0.001 below pi, so a cutoff slightly short of pi from rounding still counts as
    // a point light. Zero is a spot too.
    const std::pair<float, int> rows[] = {
        {2 * kPi, zkdeviceinterface::LIGHT_POINT},    {3.1406f, zkdeviceinterface::LIGHT_POINT},
        {kPi, zkdeviceinterface::LIGHT_POINT},        {3.141f, zkdeviceinterface::LIGHT_POINT},
        {3.1405928f, zkdeviceinterface::LIGHT_POINT}, {3.14f, zkdeviceinterface::LIGHT_SPOT},
        {kPi / 4, zkdeviceinterface::LIGHT_SPOT},     {0.0f, zkdeviceinterface::LIGHT_SPOT},
    };
    for (const auto& [cutoff, type] : rows) {
        RecordingCompatibilityDevice device(8);
        zktest::RecordingRenderHandler handler(device.log);
        SceneDescription scene = baseScene();
        const auto lights = makeLights(1, cutoff);
        scene.lights = lights.data();
        scene.lightCount = 1;
        device.renderFrame(scene, &handler);
        ASSERT_EQ(device.lights.size(), 2u);
        EXPECT_EQ(device.lights[1].second.type, type) << cutoff;
    }
}

TEST(CompatibilityLights, PositionalLightFieldsAreCopied)
{
    RecordingCompatibilityDevice device(8);
    zktest::RecordingRenderHandler handler(device.log);
    SceneDescription scene = baseScene();
    PositionalLight light;
    light.position = {1, 2, 3};
    light.color = {0.5f, 0.6f, 0.7f};
    light.direction = {0, 0, -1};
    light.cutoff = 0.5f;
    light.range = 12.0f;
    // Set far from range so that passing influence on as the range would fail the check for 12.
    light.influence = 99.0f;
    scene.lights = &light;
    scene.lightCount = 1;
    device.renderFrame(scene, &handler);
    ASSERT_EQ(device.lights.size(), 2u);
    const LightData& data = device.lights[1].second;
    EXPECT_EQ(data.diffuse, glm::vec4(0.5f, 0.6f, 0.7f, 1.0f));
    EXPECT_EQ(data.specular, data.diffuse);
    // Zero in all four components, alpha included, unlike the world light, whose ambient has alpha
    // 1. Positional lights add nothing to the ambient term.
    EXPECT_EQ(data.ambient, glm::vec4(0.0f));
    EXPECT_EQ(data.position, glm::vec3(1, 2, 3));
    EXPECT_EQ(data.direction, glm::vec3(0, 0, -1));
    EXPECT_EQ(data.range, 12.0f);
    EXPECT_EQ(data.cutoff, 0.5f);
}

} // namespace
