// The basic sky on the recording device: the gradient baked into the dome's
// vertex colours, the buffers, the draw, and rebuilds that fail.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/sky/BasicSky.h"
#include "render/device/Sky.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/support/recording_device/RecordingObjects.h"

namespace {

using zk::engine::BasicSky;
using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;
using zkdeviceinterface::SkySettings;
using zktest::RecordingDevice;

using SkyPtr = zkdeviceinterface::DeviceUniquePtr<BasicSky>;

// Checks the baked sky dome by drawing it on a recording device, then reading the call log and the
// bytes held by the bound vertex buffer. Four colours are packed into settings, setSettings
// rebuilds the dome from them, and drawnVertices renders once and decodes what the device holds.
// Where a test looks at the calls of one step, it clears the log just before that step, because
// the log keeps growing from init onwards. Other tests make buffer creation fail or leave out the
// device, and expect the old dome or no draw at all.
SkySettings skyColours(glm::vec3 c0, glm::vec3 c1, glm::vec3 c2, glm::vec3 c3)
{
    SkySettings settings;
    const glm::vec3 colours[4] = {c0, c1, c2, c3};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c)
            settings.skyColor[i][c] = colours[i][c];
    return settings;
}

// Draws once and returns the dome vertices the device holds.
std::vector<BasicSky::Vertex> drawnVertices(RecordingDevice& device, BasicSky& sky)
{
    // Rendering binds the dome's vertex buffer, so it has to come before the lookup. With nothing
    // bound the cast gives null and the result is empty.
    sky.render();
    auto* buffer = dynamic_cast<zktest::RecordingBuffer*>(device.boundVertexBuffer());
    if (!buffer)
        return {};
    // Byte size over vertex size gives the count: 3888 / 24 = 162 vertices.
    std::vector<BasicSky::Vertex> vertices(buffer->contents().size() / sizeof(BasicSky::Vertex));
    std::memcpy(vertices.data(), buffer->contents().data(), vertices.size() * sizeof(BasicSky::Vertex));
    return vertices;
}

// The y of the unit direction from the dome's centre: 1 at the zenith, 0 on the horizon, negative
// below it. It needs a position other than the origin, which has no direction to normalise.
float elevation(const BasicSky::Vertex& v)
{
    const glm::vec3 p(v.position[0], v.position[1], v.position[2]);
    return glm::normalize(p).y;
}

TEST(BasicSky, BuildsBothBuffersAndDrawsTheDome)
{
    RecordingDevice device;
    SkyPtr sky(new BasicSky);
    ASSERT_TRUE(sky->init(&device));
    // 3888 bytes are 162 vertices of 24 bytes, and 1920 bytes are 960 indices of two bytes each,
    // the same 960 that the draw call below passes.
    EXPECT_EQ(device.log().last("createVertexBuffer")->args, "3888, 4, 0, 1");
    EXPECT_EQ(device.log().last("createIndexBuffer")->args, "1920, 0, 1");

    device.log().clear();
    sky->render();
    EXPECT_EQ(device.log().names(), (std::vector<std::string>{"internalBindVertexBuffer", "bindIndexBuffer",
                                                              "setTexture", "setTexture", "setTexture", "setRenderMode",
                                                              "setMaterial", "setBlending", "drawIndexedPrimitive"}));
    // The first argument names the buffer and is cut off at the first comma, so only the stride of
    // 24 is compared.
    EXPECT_EQ(device.log().calls()[0].args.substr(device.log().calls()[0].args.find(", ")), ", 24");
    EXPECT_EQ(device.log().calls()[2].args, "null, 0");
    EXPECT_EQ(device.log().calls()[4].args, "null, 2");
    EXPECT_EQ(device.renderMode(), Device::RM_BACKGROUND);
    EXPECT_EQ(device.blending(), Device::BM_OPAQUE);
    EXPECT_EQ(device.material().ambient, glm::vec4(0, 0, 0, 1));
    EXPECT_EQ(device.material().emissive, glm::vec4(0, 0, 0, 1));
    EXPECT_EQ(device.material().shininess, 1.0f);
    EXPECT_EQ(device.log().last("drawIndexedPrimitive")->args, "4, 0, 960");

    // Bound already: the next frame does not bind the vertex buffer again.
    device.log().clear();
    sky->render();
    EXPECT_EQ(device.log().count("internalBindVertexBuffer"), 0u);

    auto* indices = dynamic_cast<zktest::RecordingBuffer*>(device.indexBuffer());
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(std::memcmp(indices->contents().data(), zkdeviceinterface::skySphereIndices, 1920), 0);
}

TEST(BasicSky, GradientFromZenithToHorizon)
{
    struct Row {
        const char* name;
        SkySettings settings;
        // When set, the device wants blue in byte 0, so pure blue is stored as 255, 0, 0 and pure
        // red as 0, 0, 255.
        bool blueFirst;
        unsigned char top[3];     // the zenith vertex
        unsigned char horizon[3]; // every vertex at or below the horizon
    };
    const glm::vec3 white(1), blue(0, 0, 1), red(1, 0, 0);
    const Row rows[] = {
        {"all white", skyColours(white, white, white, white), false, {255, 255, 255}, {255, 255, 255}},
        {"blue zenith", skyColours(blue, white, white, white), false, {0, 0, 255}, {255, 255, 255}},
        {"red horizon", skyColours(blue, blue, blue, red), false, {0, 0, 255}, {255, 0, 0}},
        {"blue first", skyColours(blue, white, white, red), true, {255, 0, 0}, {0, 0, 255}},
        {"out of range clamps",
         skyColours(glm::vec3(2, -1, 0.5f), white, white, glm::vec3(-3)),
         false,
         {255, 0, 127},
         {0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingDevice device;
        // Colours are baked into the vertices in the device's byte order, so the capability is set
        // before the sky sees the device.
        device.caps().set(DeviceCaps::BGRA_VERTEX_COLORS, row.blueFirst);
        SkyPtr sky(new BasicSky);
        ASSERT_TRUE(sky->init(&device));
        sky->setSettings(row.settings);
        const auto vertices = drawnVertices(device, *sky);
        ASSERT_EQ(vertices.size(), zkdeviceinterface::kSkySphereVertexCount);
        int zenith = 0, horizon = 0;
        for (const auto& v : vertices) {
            EXPECT_EQ(v.color[3], 255);
            // Vertices strictly between horizon and zenith only get the alpha check here; their
            // blend is covered by the cascade test. The 127 in the clamping row is 0.5 * 255 =
            // 127.5 with the fraction dropped.
            if (elevation(v) > 0.999f) {
                ++zenith;
                EXPECT_EQ(std::vector<int>(v.color, v.color + 3), std::vector<int>(row.top, row.top + 3));
            } else if (elevation(v) <= 0.0f) {
                ++horizon;
                EXPECT_EQ(std::vector<int>(v.color, v.color + 3), std::vector<int>(row.horizon, row.horizon + 3));
            }
        }
        // The counts prove that both branches ran; without them a dome lacking a zenith or horizon
        // vertex would pass unchecked.
        EXPECT_EQ(zenith, 1);
        EXPECT_GT(horizon, 50);
    }
}

TEST(BasicSky, MidwayVerticesFollowTheCascade)
{
    // Zenith black, the other three white: col = t, then t^4 and t^16
    // blend white in, so every vertex's grey is 1 - (1 - t)(1 - t^4)(1 - t^16).
    RecordingDevice device;
    SkyPtr sky(new BasicSky);
    ASSERT_TRUE(sky->init(&device));
    sky->setSettings(skyColours(glm::vec3(0), glm::vec3(1), glm::vec3(1), glm::vec3(1)));
    for (const auto& v : drawnVertices(device, *sky)) {
        // t is 0 at the zenith and 1 at the horizon, and the max holds it at 1 for everything
        // below. At elevation 0.5, t = 0.5 and grey = 1 - 0.5 * 0.9375 * 0.99998 = 0.5313, or
        // about 135 as a byte.
        const float t = 1.0f - std::max(0.0f, elevation(v));
        const float grey = 1.0f - (1.0f - t) * (1.0f - std::pow(t, 4.0f)) * (1.0f - std::pow(t, 16.0f));
        // One step of tolerance covers the fraction lost when the colour becomes a byte.
        EXPECT_NEAR(v.color[0], grey * 255.0f, 1.0f);
        const glm::vec3 d = glm::normalize(glm::vec3(v.position[0], v.position[1], v.position[2]));
        // Maps the direction's x and z from -1..1 to 0..1, so the zenith lands in the middle at
        // (0.5, 0.5).
        EXPECT_FLOAT_EQ(v.uv[0], d.x * 0.5f + 0.5f);
        EXPECT_FLOAT_EQ(v.uv[1], d.z * 0.5f + 0.5f);
    }
}

TEST(BasicSky, FailedRebuildKeepsTheDomeOnScreen)
{
    RecordingDevice device;
    SkyPtr sky(new BasicSky);
    ASSERT_TRUE(sky->init(&device));
    // This rebuild replaces the dome made by init, which accounts for the two buffers counted as
    // released further down.
    sky->setSettings(skyColours(glm::vec3(0, 0, 1), glm::vec3(1), glm::vec3(1), glm::vec3(1)));
    const auto before = drawnVertices(device, *sky);

    device.setFailBufferCreation(true);
    EXPECT_FALSE(sky->setupMesh());
    // A second failing rebuild, this time through the settings. New buffers must exist before the
    // old ones go, or the dome would be lost here.
    sky->setSettings(skyColours(glm::vec3(1, 0, 0), glm::vec3(1), glm::vec3(1), glm::vec3(1)));
    EXPECT_EQ(device.released(zktest::ObjectKind::Buffer), 2); // only the first, all-zero dome
    device.log().clear();
    const auto after = drawnVertices(device, *sky);
    EXPECT_EQ(device.log().count("drawIndexedPrimitive"), 1u);
    ASSERT_EQ(after.size(), before.size());
    // The bytes still show the blue zenith, not the red one that was asked for while creation
    // failed.
    EXPECT_EQ(std::memcmp(after.data(), before.data(), after.size() * sizeof(BasicSky::Vertex)), 0);

    device.setFailBufferCreation(false);
    EXPECT_TRUE(sky->setupMesh());
    // One vertex and one index buffer: the successful rebuild has let go of the dome it replaced.
    EXPECT_EQ(device.live(), 2);
}

TEST(BasicSky, WithoutBuffersNothingIsDrawn)
{
    RecordingDevice device;
    device.setFailBufferCreation(true);
    SkyPtr sky(new BasicSky);
    EXPECT_FALSE(sky->init(&device));
    // Drops the refused creation calls of init, so that the empty log speaks for render and update
    // alone.
    device.log().clear();
    sky->render();
    sky->update(16.0);
    EXPECT_TRUE(device.log().calls().empty());

    SkyPtr unbound(new BasicSky);
    EXPECT_FALSE(unbound->setupMesh());
    unbound->render(); // no device: nothing to do, nothing to crash
}

TEST(BasicSky, UpdateNeverChangesThePicture)
{
    RecordingDevice device;
    SkyPtr sky(new BasicSky);
    ASSERT_TRUE(sky->init(&device));
    sky->setSettings(skyColours(glm::vec3(0, 0, 1), glm::vec3(1), glm::vec3(1), glm::vec3(1)));
    const auto before = drawnVertices(device, *sky);
    // Clearing after the first draw leaves update as the only step that could record a call.
    device.log().clear();
    sky->update(1000.0);
    EXPECT_TRUE(device.log().calls().empty());
    const auto after = drawnVertices(device, *sky);
    EXPECT_EQ(std::memcmp(after.data(), before.data(), after.size() * sizeof(BasicSky::Vertex)), 0);
}

} // namespace
