// The placeholder, the skybox and the 2D quad through the recording device.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/mesh/PlaceHolderMesh.h"
#include "engine/mesh/SkyboxMesh.h"
#include "engine/mesh/TexturedQuad2D.h"
#include "engine/rwx/RWXMesh.h"
#include "tests/engine/mesh/MeshTestSupport.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/support/recording_device/RecordingObjects.h"

namespace {

using meshtest::StubTexture;
using zkdeviceinterface::Device;
using zktest::ObjectKind;
using zktest::RecordingBuffer;
using zktest::RecordingDevice;

// Flattens the log to one text per call in call order, so comparing it with a list catches a
// missing, an extra and a misplaced call alike.
std::vector<std::string> callTexts(const RecordingDevice& device)
{
    std::vector<std::string> texts;
    for (const auto& call : device.log().calls())
        texts.push_back(call.text());
    return texts;
}

// Works because a draw leaves its vertex buffer bound. The cast gives null when nothing is bound,
// so call it after a render that got its buffer.
RecordingBuffer* lastBuffer(RecordingDevice& device)
{
    return dynamic_cast<RecordingBuffer*>(device.boundVertexBuffer());
}

class PlaceHolderTest : public testing::Test {
protected:
    // The instance outlives the test body and keeps the device it was made with. Without this
    // release the next test would be handed a placeholder tied to an earlier device. It runs after
    // a failed ASSERT too.
    void TearDown() override { CSimplePlaceHolderMesh::releaseInstance(); }
};

TEST_F(PlaceHolderTest, OneInstanceBoundToTheFirstDevice)
{
    RecordingDevice first;
    RecordingDevice second;
    CSimplePlaceHolderMesh* placeholder = CSimplePlaceHolderMesh::instance(&first);
    ASSERT_NE(placeholder, nullptr);
    // Once the instance exists the argument is ignored, a null one included.
    EXPECT_EQ(CSimplePlaceHolderMesh::instance(&second), placeholder);
    EXPECT_EQ(CSimplePlaceHolderMesh::instance(nullptr), placeholder);
    EXPECT_EQ(placeholder->device(), &first);
    EXPECT_EQ(second.log().count("createVertexBuffer"), 0u);

    // Released while the first device is still alive, so its live count can show that the buffer
    // went. The next instance() call then builds a new placeholder on the device it is given.
    CSimplePlaceHolderMesh::releaseInstance();
    EXPECT_EQ(first.live(), 0) << "its buffer goes with it";
    EXPECT_EQ(CSimplePlaceHolderMesh::instance(&second)->device(), &second);
}

TEST_F(PlaceHolderTest, NoInstanceWithoutADevice)
{
    EXPECT_EQ(CSimplePlaceHolderMesh::instance(nullptr), nullptr);
}

TEST_F(PlaceHolderTest, DrawsOneUnlitTriangle)
{
    RecordingDevice device;
    CSimplePlaceHolderMesh* placeholder = CSimplePlaceHolderMesh::instance(&device);
    // The buffer is made inside instance(), so clearing here drops that call and the expected list
    // starts at the first render.
    device.log().clear();
    placeholder->render();
    placeholder->render();
    // The state calls that both renders repeat. Just the buffer bind is left out of the second
    // one.
    const std::vector<std::string> once = {
        "setRenderMode(0)",
        "setMaterial((0 0 0 1), (0 0 0 1), (0 0 0 1), (0 0 0 1), 1)",
        "setTexture(null, 0)",
        "setTexture(null, 1)",
    };
    std::vector<std::string> expected = once;
    // The stride of 32 bytes is eight floats, so three vertices fill the 96 bytes checked below.
    expected.push_back("internalBindVertexBuffer(buffer#1, 32)");
    expected.push_back("drawPrimitive(4, 0, 3)");
    expected.insert(expected.end(), once.begin(), once.end());
    expected.push_back("drawPrimitive(4, 0, 3)"); // still bound
    EXPECT_EQ(callTexts(device), expected);

    RecordingBuffer* buffer = lastBuffer(device);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->contents().size(), 96u);
    EXPECT_EQ(buffer->format(), Device::VF_V3F_N3F_T2F);
    // Three vertices of eight floats: position at 0 to 2, normal at 3 to 5, texture coordinates at
    // 6 and 7. Index 1 is therefore y of the first vertex, 8 is x of the second and 16 is x of the
    // third.
    float vertices[24];
    std::memcpy(vertices, buffer->contents().data(), sizeof(vertices));
    EXPECT_FLOAT_EQ(vertices[1], 0.05f);
    EXPECT_FLOAT_EQ(vertices[8], -0.05f);
    EXPECT_FLOAT_EQ(vertices[16], 0.05f);
    for (int v = 0; v < 3; ++v)
        for (int n = 3; n < 6; ++n)
            EXPECT_EQ(vertices[v * 8 + n], 0.0f) << "normals are zero";
}

TEST_F(PlaceHolderTest, RefusedBufferIsReportedOnceAndNotRetried)
{
    RecordingDevice device;
    // Must come before instance(), which is where the buffer is asked for.
    device.setFailBufferCreation(true);
    // The capture spans both instance() calls and both renders, so the exact comparison also fails
    // if the message is written twice.
    testing::internal::CaptureStderr();
    CSimplePlaceHolderMesh* placeholder = CSimplePlaceHolderMesh::instance(&device);
    placeholder->render();
    CSimplePlaceHolderMesh::instance(&device)->render();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not create vertex buffer for placeholder mesh\n");
    // One attempt for two renders: the refusal is remembered, unlike in the skybox, which asks
    // again at its next draw.
    EXPECT_EQ(device.log().count("createVertexBuffer"), 1u);
    EXPECT_EQ(device.log().count("drawPrimitive"), 0u);
}

TEST(SkyboxMesh, DrawsSixClampedFacesInBackgroundMode)
{
    RecordingDevice device;
    zk::engine::SkyboxMesh skybox(&device, {});
    EXPECT_EQ(device.log().count("createVertexBuffer"), 0u) << "nothing made before the first draw";
    skybox.render();
    // 576 bytes are 24 vertices of 24 bytes, four vertices for each of the six faces.
    std::vector<std::string> expected = {
        "createVertexBuffer(576, 4, 0, 1)",
        "setRenderMode(3)",
        "internalBindVertexBuffer(buffer#1, 24)",
        "setTexture(null, 1)",
    };
    // Each face is a draw of four vertices from the shared buffer; face 5 starts at vertex 20. The
    // clamp is set again after each texture.
    for (int face = 0; face < 6; ++face) {
        expected.push_back("setTexture(null, 0)");
        expected.push_back("setTextureClamp(1)");
        expected.push_back("drawPrimitive(5, " + std::to_string(face * 4) + ", 4)");
    }
    // Clamping is switched off once, after the last face, so it does not carry over into whatever
    // is drawn next.
    expected.push_back("setTextureClamp(0)");
    EXPECT_EQ(callTexts(device), expected);

    RecordingBuffer* buffer = lastBuffer(device);
    ASSERT_NE(buffer, nullptr);
    // The colour takes bytes 12 to 15 of a vertex; for vertex 23 that is 564 to 567 of the 576.
    for (int v = 0; v < 24; ++v)
        for (int c = 12; c < 16; ++c)
            EXPECT_EQ(buffer->contents()[size_t(v * 24 + c)], 255) << "white vertex " << v;

    device.log().clear();
    skybox.render();
    EXPECT_EQ(device.log().count("createVertexBuffer"), 0u);
    EXPECT_EQ(device.log().count("internalBindVertexBuffer"), 0u) << "still bound";
}

TEST(SkyboxMesh, FaceTexturesInOrderAndRetryAfterRefusal)
{
    RecordingDevice device;
    // Set before the first render, since that is when the skybox asks for its buffer.
    device.setFailBufferCreation(true);
    // Holds the device textures that the stubs are given as raw pointers. Declared after the
    // device, so they are released before it goes.
    std::vector<zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Texture>> owned;
    zk::engine::SkyboxMesh::Faces faces;
    for (int face = 0; face < 6; ++face) {
        uint8_t texel[4] = {uint8_t(face), 0, 0, 255};
        Device::TextureLevel level{1, 1, texel};
        owned.emplace_back(device.createTexture(Device::TF_RGBA8, 1, &level, nullptr));
        faces[size_t(face)] = std::make_shared<StubTexture>(owned.back().get());
    }
    zk::engine::SkyboxMesh skybox(&device, faces);
    skybox.render();
    EXPECT_EQ(device.log().count("drawPrimitive"), 0u);
    device.setFailBufferCreation(false);
    // Drops the texture creations and the refused attempt, so the count of one below is the retry
    // alone.
    device.log().clear();
    skybox.render();
    EXPECT_EQ(device.log().count("createVertexBuffer"), 1u);
    std::vector<std::string> bound;
    for (const auto& call : device.log().calls())
        if (call.name == "setTexture" && call.args.substr(call.args.size() - 1) == "0")
            bound.push_back(call.args);
    ASSERT_EQ(bound.size(), 6u);
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(bound[size_t(face)], zktest::objectLabel(owned[size_t(face)].get()) + ", 0");
}

TEST(TexturedQuad2D, DrawsItsTextureOnOneStrip)
{
    RecordingDevice device;
    uint8_t texel[4] = {1, 2, 3, 4};
    Device::TextureLevel level{1, 1, texel};
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Texture> texture(
        device.createTexture(Device::TF_RGBA8, 1, &level, nullptr));
    zk::engine::TexturedQuad2D quad(&device, std::make_shared<StubTexture>(texture.get()), 200.0f, 100.0f);
    // Drops the texture creation; the quad itself asks for its buffer at the first render, so that
    // call still shows up.
    device.log().clear();
    quad.render();
    quad.render();
    const std::string label = zktest::objectLabel(texture.get());
    // 128 bytes are four vertices of 32. The second render repeats the mode and both textures but
    // neither creates nor binds the buffer, which is still bound.
    const std::vector<std::string> expected = {
        "createVertexBuffer(128, 1, 0, 1)",
        "setRenderMode(4)",
        "setTexture(" + label + ", 0)",
        "setTexture(null, 1)",
        "internalBindVertexBuffer(buffer#1, 32)",
        "drawPrimitive(5, 0, 4)",
        "setRenderMode(4)",
        "setTexture(" + label + ", 0)",
        "setTexture(null, 1)",
        "drawPrimitive(5, 0, 4)",
    };
    EXPECT_EQ(callTexts(device), expected);
    float vertices[32];
    std::memcpy(vertices, lastBuffer(device)->contents().data(), sizeof(vertices));
    // In buffer order, the edge at y = height comes first and the one at y = 0 second. The v
    // coordinate is 1 at y = 100 and 0 at y = 0, so it grows with y and is not flipped.
    const float corners[4][2] = {{0, 100}, {200, 100}, {0, 0}, {200, 0}};
    const float uvs[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(vertices[v * 8 + 0], corners[v][0]);
        EXPECT_EQ(vertices[v * 8 + 1], corners[v][1]);
        EXPECT_EQ(vertices[v * 8 + 5], 1.0f) << "normal +z";
        EXPECT_EQ(vertices[v * 8 + 6], uvs[v][0]);
        EXPECT_EQ(vertices[v * 8 + 7], uvs[v][1]);
    }
}

TEST(TexturedQuad2D, ZeroWidthStillMakesItsBufferOnce)
{
    RecordingDevice device;
    // Neither the missing texture nor the empty area stops the draw. The buffer of the first
    // render must be kept, not made anew for each one.
    zk::engine::TexturedQuad2D quad(&device, nullptr, 0.0f, 10.0f);
    quad.render();
    quad.render();
    EXPECT_EQ(device.log().count("createVertexBuffer"), 1u);
    EXPECT_EQ(device.log().count("drawPrimitive"), 2u);
}

// Every kind takes every selector form; the kinds without parts ignore the
// setters (their draws do not change), the RWX mesh applies its rule.
TEST_F(PlaceHolderTest, EveryKindTakesEverySelector)
{
    RecordingDevice device;
    // One triangle whose clump carries tag 3, the number the selectors below are matched against.
    auto data = meshtest::rwxData(
        "clumpbegin\ntag 3\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\nclumpend\n", &device);
    struct Kind {
        const char* name;
        // A factory rather than a mesh, because the setters change the mesh and each row needs an
        // untouched one.
        std::function<std::unique_ptr<CMesh>()> make;
    };
    const Kind kinds[] = {
        {"rwx", [&] { return std::make_unique<CRWXMesh>(data, nullptr); }},
        {"skybox", [&] { return std::make_unique<zk::engine::SkyboxMesh>(&device, zk::engine::SkyboxMesh::Faces{}); }},
        {"quad", [&] { return std::make_unique<zk::engine::TexturedQuad2D>(&device, nullptr, 4.0f, 4.0f); }},
    };
    struct Row {
        const char* selector;
        bool rwxChanges;
    };
    // An empty selector takes the whole mesh. "03" is read as the number 3 and matches the tag,
    // while "3 " with its trailing blank is refused, as are a wrong number and a word.
    const Row rows[] = {{"", true}, {"3", true}, {"03", true}, {"4", false}, {"body", false}, {"3 ", false}};
    for (const Kind& kind : kinds) {
        for (const Row& row : rows) {
            auto mesh = kind.make();
            // Gives the arguments of the last material set by a fresh render. The skybox and the
            // quad set no material, so they give an empty text both before and after the setters.
            auto drawnMaterial = [&] {
                device.log().clear();
                mesh->render();
                const zktest::RecordedCall* call = device.log().last("setMaterial");
                return call ? call->args : std::string();
            };
            const std::string before = drawnMaterial();
            // The alpha of 128 is what makes a selected RWX part transparent, so
            // hasTransparentParts() below follows the same condition as the material change.
            mesh->setColor(255, 0, 0, 128, false, false, row.selector);
            mesh->setAmbient(0.5f, row.selector);
            const bool changed = drawnMaterial() != before;
            EXPECT_EQ(changed, std::string(kind.name) == "rwx" && row.rwxChanges)
                << kind.name << " with \"" << row.selector << '"';
            EXPECT_EQ(mesh->hasTransparentParts(), std::string(kind.name) == "rwx" && row.rwxChanges)
                << kind.name << " with \"" << row.selector << '"';
        }
    }
    // The placeholder keeps its black material whatever it is told.
    CSimplePlaceHolderMesh* placeholder = CSimplePlaceHolderMesh::instance(&device);
    placeholder->setColor(255, 255, 255, 255, false, false, "");
    // Without this, last() could return a material set by an earlier mesh if the placeholder set
    // none.
    device.log().clear();
    placeholder->render();
    EXPECT_EQ(device.log().last("setMaterial")->args, "(0 0 0 1), (0 0 0 1), (0 0 0 1), (0 0 0 1), 1");
}

} // namespace
