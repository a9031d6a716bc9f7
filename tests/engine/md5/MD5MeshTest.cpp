// The MD5 mesh over its render data: the description built from a model
// (four strongest weights, normals, index order, inverse bind poses, world
// scale), skinning on the CPU checked against hand-computed positions,
// every group drawn with and without base-vertex draws, the device's own
// render data, and the appearance setters.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/formats/MD5AnimationLoader.h"
#include "engine/formats/MD5MeshLoader.h"
#include "engine/md5/MD5Mesh.h"
#include "engine/md5/SoftwareMD5RenderData.h"
#include "engine/mesh/PlaceHolderMesh.h"
#include "tests/engine/md5/ModelTestSupport.h"
#include "tests/engine/mesh/MeshTestSupport.h"
#include "tests/support/recording_device/RecordingObjects.h"

namespace {

using zk::engine::MD5AnimationLoader;
using zk::engine::MD5Mesh;
using zk::engine::MD5MeshLoader;
using zk::engine::SoftwareMD5Instance;
using zk::engine::SoftwareMD5RenderData;
using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;
using zkdeviceinterface::IMD5RenderData;
using zktest::RecordingBuffer;
using zktest::RecordingDevice;

// Parses a model text and reports a failed load as a test failure; load() returns true when it
// fails. The caller owns the loader.
std::unique_ptr<MD5MeshLoader> loadModel(const std::string& text)
{
    auto loader = std::make_unique<MD5MeshLoader>();
    std::istringstream input(text);
    EXPECT_FALSE(loader->load(input));
    return loader;
}

// Runs the path from model text to render data. The loader is destroyed on return, so the render
// data must not point into it: tests read names, groups and vertices long after this call. A null
// device is allowed and gives skinning on the CPU.
std::shared_ptr<IMD5RenderData> renderData(const std::string& text, Device* device)
{
    auto loader = loadModel(text);
    return zkdeviceinterface::makeDeviceShared(MD5Mesh::createRenderData(device, loader.get()));
}

// Reaches the CPU version behind the interface, for its vertices, indices and joints. It suits
// only data made without a device version on offer. The reference points into the object, so
// `data` must stay alive while it is used.
const SoftwareMD5RenderData& software(const std::shared_ptr<IMD5RenderData>& data)
{
    const auto* result = dynamic_cast<const SoftwareMD5RenderData*>(data.get());
    EXPECT_NE(result, nullptr);
    return *result;
}

// Compares three neighbouring floats, such as a position or normal inside a vertex. The tolerance
// can be tightened for skinned normals, whose length is about 0.001: the default of 1e-5 would be
// a hundredth of that.
void expectVector(const float* actual, const glm::vec3& expected, const std::string& what, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual[0], expected.x, tolerance) << what;
    EXPECT_NEAR(actual[1], expected.y, tolerance) << what;
    EXPECT_NEAR(actual[2], expected.z, tolerance) << what;
}

// Floats of one 48-byte vertex of a recorded buffer.
const float* vertexOf(const RecordingBuffer& buffer, std::size_t index)
{
    // The position is in floats 0 to 2, the normal in 3 to 5, and the texture coordinates start at
    // float 6. The pointer goes into the recorded buffer, so it is good only while that buffer and
    // its contents stay in place.
    return reinterpret_cast<const float*>(buffer.contents().data() + index * SoftwareMD5Instance::kVertexBytes);
}

std::string fiveWeightModel(const char* biases[5])
{
    // Five root joints at the origin, with weight w on joint w at ( 10 0 0 ). Vertex 0 uses the
    // five weights and vertex 1 none. As the joints turn nothing, the x of vertex 0 is 10 times
    // the sum of the biases, which should be 1.
    std::string text = "numJoints 5\nnumMeshes 1\njoints {\n";
    for (int j = 0; j < 5; ++j)
        text += "\"j" + std::to_string(j) + "\" -1 ( 0 0 0 ) ( 0 0 0 )\n";
    text += "}\nmesh {\nnumverts 2\nvert 0 ( 0 0 ) 0 5\nvert 1 ( 0 0 ) 0 0\nnumweights 5\n";
    for (int w = 0; w < 5; ++w)
        text += "weight " + std::to_string(w) + " " + std::to_string(w) + " " + biases[w] + " ( 10 0 0 )\n";
    return text + "}\n";
}

// The model's points are (0, 0, 0), (100, 0, 0) and (0, 100, 0). Vertices stay in model units,
// while the radius and the box are in world units, 0.001 per model unit.
TEST(MD5MeshData, DescriptionOfTheOneJointModel)
{
    RecordingDevice device;
    auto data = renderData(modeltest::kOneJointModel, &device);
    // The device offers none: skinning on the CPU.
    EXPECT_EQ(device.log().last("createMD5RenderData")->args, "1, 1, 3, 3");
    const SoftwareMD5RenderData& model = software(data);
    ASSERT_EQ(model.numGroups(), 1u);
    EXPECT_STREQ(model.groups()[0].material, "skin");
    EXPECT_EQ(model.groups()[0].triangleCount, 1);
    // The triangle (0, 1, 2) is kept as (2, 1, 0).
    EXPECT_EQ(model.indices(), (std::vector<std::uint16_t>{2, 1, 0}));
    ASSERT_EQ(model.vertexCount(), 3u);
    EXPECT_EQ(model.skinVertices()[1].position, glm::vec3(100, 0, 0));
    // (Pb - Pc) x (Pa - Pc) of the file's triangle points down z.
    EXPECT_EQ(model.skinVertices()[0].normal, glm::vec3(0, 0, -1));
    EXPECT_EQ(model.skinVertices()[0].influences, 1u);
    // The farthest vertex is 100 units from the origin, and 100 x 0.001 = 0.1.
    EXPECT_FLOAT_EQ(model.radius(), 0.1f);
    EXPECT_EQ(model.boundingBoxMin(), glm::vec3(0, 0, 0));
    EXPECT_NEAR(model.boundingBoxMax().x, 0.1f, 1e-7f);
    EXPECT_NEAR(model.boundingBoxMax().y, 0.1f, 1e-7f);
    // The joint at the origin with w = -1 turns nothing: its inverse bind
    // pose is the identity.
    EXPECT_EQ(model.joints()[0].inverseBindPose, glm::mat4(1.0f));
    EXPECT_STREQ(model.joints()[0].name, "root");
}

TEST(MD5MeshData, FourStrongestWeightsRenormalised)
{
    // The biases add up to 1. Joint 0 has the smallest, 0.1, and drops out; the other four are
    // ordered by strength, joints 1, 3, 2, 4, and divided by their sum 0.9 so that they add up to
    // 1 again.
    const char* biases[5] = {"0.1", "0.3", "0.2", "0.25", "0.15"};
    auto data = renderData(fiveWeightModel(biases), nullptr);
    const SoftwareMD5RenderData::SkinVertex& vertex = software(data).skinVertices()[0];
    ASSERT_EQ(vertex.influences, 4u);
    const std::uint8_t joints[4] = {1, 3, 2, 4};
    const float weights[4] = {0.3f / 0.9f, 0.25f / 0.9f, 0.2f / 0.9f, 0.15f / 0.9f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(vertex.joints[k], joints[k]) << k;
        EXPECT_NEAR(vertex.weights[k], weights[k], 1e-6f) << k;
    }
    // The position sums all five weights.
    EXPECT_NEAR(vertex.position.x, 10.0f, 1e-5f);
}

TEST(MD5MeshData, EqualBiasesPreferTheLargerJoint)
{
    // With five equal biases the strength decides nothing, so the tie rule must: joints 4, 3, 2
    // and 1 stay and joint 0 goes. Each remaining weight is 0.2 / 0.8 = 0.25. A fixed rule keeps
    // the result from depending on how the sort treats equals.
    const char* biases[5] = {"0.2", "0.2", "0.2", "0.2", "0.2"};
    auto data = renderData(fiveWeightModel(biases), nullptr);
    const SoftwareMD5RenderData::SkinVertex& vertex = software(data).skinVertices()[0];
    ASSERT_EQ(vertex.influences, 4u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(vertex.joints[k], 4 - k);
        EXPECT_FLOAT_EQ(vertex.weights[k], 0.25f);
    }
}

TEST(MD5MeshData, VertexWithoutWeightsSitsAtTheOrigin)
{
    const char* biases[5] = {"0.1", "0.3", "0.2", "0.25", "0.15"};
    auto data = renderData(fiveWeightModel(biases), nullptr);
    // Vertex 1 has a weight count of 0. There is no sum to divide by, so the renormalising step
    // must leave it alone, or the weights would become NaN.
    const SoftwareMD5RenderData::SkinVertex& vertex = software(data).skinVertices()[1];
    EXPECT_EQ(vertex.position, glm::vec3(0.0f));
    EXPECT_EQ(vertex.influences, 0u);
}

TEST(MD5MeshData, DeviceRenderDataIsUsedWhenOffered)
{
    RecordingDevice device;
    // Must come before the render data is made, because that is when the device is asked for its
    // own version.
    device.setProvidesMD5(true);
    auto data = renderData(modeltest::kTwoJointModel, &device);
    EXPECT_NE(dynamic_cast<zktest::RecordingMD5RenderData*>(data.get()), nullptr);
    {
        // The mesh lives in its own block so that its instance is released before the render data
        // is dropped. Creating it already sends a pose of two matrices, one for each joint.
        MD5Mesh mesh(data);
        EXPECT_EQ(device.log().last("md5instance.setPose")->args, "md5instance#1, 2");
        mesh.render();
        // The first render only sets the instance up; the second draws, with one renderMesh call
        // for each of the two groups.
        EXPECT_EQ(device.log().count("md5instance.setup"), 1u);
        EXPECT_EQ(device.log().count("md5instance.renderMesh"), 0u); // the first render draws nothing
        mesh.render();
        EXPECT_EQ(device.log().count("md5instance.renderMesh"), 2u);
    }
    EXPECT_EQ(device.log().count("md5instance.release"), 1u);
    data.reset();
    // Both the instance and the render data are gone, so an object still alive would be a leaked
    // reference.
    EXPECT_EQ(device.live(), 0);
}

// Renders the two-joint model once to set it up and once more to draw.
struct TwoJointScene {
    // Only builds the mesh; tests call render() themselves, and the first call sets up without
    // drawing. The capability is set before anything is created from the device, so buffers are
    // laid out for it.
    explicit TwoJointScene(bool baseVertexDraws)
    {
        device.caps().set(DeviceCaps::BASE_VERTEX_DRAWS, baseVertexDraws);
        data = renderData(modeltest::kTwoJointModel, &device);
        mesh = std::make_unique<MD5Mesh>(data);
    }
    // Declared first and so destroyed last: the mesh and the render data release their device
    // objects while the device still exists.
    RecordingDevice device;
    std::shared_ptr<IMD5RenderData> data;
    std::unique_ptr<MD5Mesh> mesh;
};

TEST(MD5MeshDrawing, EveryGroupDrawnWithoutBaseVertexDraws)
{
    // Without base-vertex draws the device cannot shift the indices of the second group to its
    // place in a shared buffer, so each group needs a vertex buffer of its own.
    TwoJointScene scene(false);
    scene.mesh->render();
    EXPECT_TRUE(scene.mesh->ready());
    EXPECT_EQ(scene.device.log().count("drawIndexedPrimitive"), 0u);
    // A buffer per group, each drawn from its own vertex 0.
    EXPECT_EQ(scene.device.log().names("createVertexBuffer").size(), 2u);
    EXPECT_EQ(scene.device.log().calls()[0].name, "createMD5RenderData");
    // Drops the calls from set-up, so that only the drawing of the second render is counted below.
    scene.device.log().clear();
    scene.mesh->render();
    std::vector<std::string> draws;
    std::vector<std::string> binds;
    for (const auto& call : scene.device.log().calls()) {
        if (call.name == "drawIndexedPrimitive")
            draws.push_back(call.args);
        if (call.name == "internalBindVertexBuffer")
            binds.push_back(call.args);
    }
    // The last two numbers are the first index and the index count. Both groups share one index
    // buffer, so the second starts at index 3, behind the three indices of the first.
    EXPECT_EQ(draws, (std::vector<std::string>{"4, 0, 3", "4, 3, 3"}));
    EXPECT_EQ(binds.size(), 2u);
    EXPECT_NE(binds[0], binds[1]);
}

TEST(MD5MeshDrawing, OneBufferWithBaseVertexDraws)
{
    TwoJointScene scene(true);
    scene.mesh->render();
    EXPECT_EQ(scene.device.log().names("createVertexBuffer").size(), 1u);
    EXPECT_EQ(scene.device.log().last("createVertexBuffer")->args, "288, 3, 1, 0"); // 6 vertices x 48 bytes
    // 6 indices of 2 bytes each.
    EXPECT_EQ(scene.device.log().last("createIndexBuffer")->args, "12, 0, 1");
}

TEST(MD5MeshDrawing, BindPoseAtWorldScaleUntilAnimated)
{
    TwoJointScene scene(false);
    // Before an animation is loaded a matrix holds nothing but the scale from model to world
    // units, so a joint leaves its vertices in the bind pose.
    for (const glm::mat4& matrix : scene.mesh->poseMatrices())
        EXPECT_EQ(matrix, glm::scale(glm::mat4(1.0f), glm::vec3(0.001f)));
    scene.mesh->render(); // set-up skins the bind pose
    const auto* arm = dynamic_cast<const RecordingBuffer*>(scene.device.boundVertexBuffer());
    EXPECT_EQ(arm, nullptr); // nothing bound before the first draw
    scene.mesh->render();
    // Groups are drawn in order, so the buffer still bound after a render is that of the second
    // group, the arm.
    arm = dynamic_cast<const RecordingBuffer*>(scene.device.boundVertexBuffer());
    ASSERT_NE(arm, nullptr);
    expectVector(vertexOf(*arm, 0), glm::vec3(0.15f, 0, 0), "half on each joint");
    expectVector(vertexOf(*arm, 1), glm::vec3(0.2f, 0, 0), "on the arm");
    expectVector(vertexOf(*arm, 2), glm::vec3(0.1f, 0, 0.1f), "on the arm, off the axis");
}

// The arm turned 90 degrees about z at its joint (100, 0, 0): positions and
// normals worked out by hand, in world units.
TEST(MD5MeshDrawing, SkinnedPositionsMatchHandComputedValues)
{
    // The test moves time by hand, so the second render falls exactly on frame 1 and the expected
    // values need no blending between frames. The clock is created before the scene so that it is
    // in place when the mesh is built.
    modeltest::StepClock clock;
    TwoJointScene scene(false);
    MD5AnimationLoader animation;
    std::istringstream text(modeltest::kArmAnimation);
    ASSERT_FALSE(animation.load(text));
    scene.mesh->loadAnimation(animation);
    // Sets the mesh up before the clock is moved; the step of 100 ms then counts in full for the
    // render that draws.
    scene.mesh->render();
    clock.step(100.0); // one frame at 10 per second: frame 1
    scene.mesh->render();
    const auto* arm = dynamic_cast<const RecordingBuffer*>(scene.device.boundVertexBuffer());
    ASSERT_NE(arm, nullptr);
    // Half on the root at (150, 0, 0), half on the arm at (50, 0, 0) from
    // it: 0.5 (150, 0, 0) + 0.5 ((100, 0, 0) + (0, 50, 0)).
    expectVector(vertexOf(*arm, 0), glm::vec3(0.125f, 0.025f, 0), "split vertex");
    // (100, 0, 0) from the arm turns to (0, 100, 0).
    expectVector(vertexOf(*arm, 1), glm::vec3(0.1f, 0.1f, 0), "arm vertex");
    // (0, 0, 100) from the arm lies on the axis of the turn.
    expectVector(vertexOf(*arm, 2), glm::vec3(0.1f, 0, 0.1f), "vertex on the axis");
    // The bind normal (0, 1, 0) turns to (-1, 0, 0); matrices carry the
    // world scale and normals are not renormalised.
    expectVector(vertexOf(*arm, 1) + 3, glm::vec3(-0.001f, 0, 0), "arm normal", 1e-7f);
    // Half of the normal stays with the root at (0, 1, 0) and half turns with the arm to (-1, 0,
    // 0): (-0.5, 0.5, 0), times the scale 0.001.
    expectVector(vertexOf(*arm, 0) + 3, glm::vec3(-0.0005f, 0.0005f, 0), "split normal", 1e-7f);
    // Texture coordinates pass through.
    EXPECT_FLOAT_EQ(vertexOf(*arm, 1)[6], 1.0f);
}

TEST(MD5MeshDrawing, PoseBeforeSetupIsKeptAndCountMustMatch)
{
    RecordingDevice device;
    auto data = renderData(modeltest::kOneJointModel, &device);
    // createInstance() hands over a raw pointer that the caller must release, which the owning
    // pointer does. Declared after `data`, it goes first.
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::IMD5Instance> instance(data->createInstance());
    auto* skinning = dynamic_cast<SoftwareMD5Instance*>(instance.get());
    ASSERT_NE(skinning, nullptr);
    // A plain move without the world scale. The instance applies matrices as they come, so vertex
    // 1 at (100, 0, 0) ends at (101, 2, 3); the scale is the business of the mesh, which builds
    // the matrices.
    glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    skinning->setPose(&moved, 1);
    EXPECT_EQ(device.log().count("createVertexBuffer"), 0u); // stored only
    glm::mat4 two[2] = {glm::mat4(2.0f), glm::mat4(2.0f)};
    // The skeleton has one joint. The call is ignored as a whole, and the first matrix is not
    // taken over either, so the earlier pose is still complete.
    skinning->setPose(two, 2); // the wrong count changes nothing
    EXPECT_EQ(skinning->pose()[0], moved);
    skinning->setup();
    instance->renderMesh(0);
    const auto* buffer = dynamic_cast<const RecordingBuffer*>(device.boundVertexBuffer());
    ASSERT_NE(buffer, nullptr);
    expectVector(vertexOf(*buffer, 1), glm::vec3(101, 2, 3), "set-up skins the stored pose");
    EXPECT_EQ(device.log().last("buffer.map")->args, buffer->label() + ", 6"); // write, discard
}

// An animator whose pose is shorter than the skeleton (an avatar before its
// first animation) leaves the rest in the bind pose instead of freezing.
TEST(MD5MeshDrawing, ShortPoseKeepsTheRestInBindPose)
{
    // Gives one pose entry where the skeleton has two joints. The matrices must be built only as
    // far as the pose reaches, and the second joint must not read beyond its end.
    struct ShortAnimator : zk::engine::IMD5Animator {
        void update(double) override {}
        const zk::engine::MD5Pose& getPose() const override { return pose; }
        zk::engine::MD5Pose pose{{glm::vec3(1000, 0, 0), glm::quat(1, 0, 0, 0)}};
    };
    TwoJointScene scene(false);
    scene.mesh->setAnimator(std::make_shared<ShortAnimator>());
    scene.mesh->render();
    scene.mesh->render();
    ASSERT_NE(scene.device.log().last("buffer.map"), nullptr);
    const auto& matrices = scene.mesh->poseMatrices();
    ASSERT_EQ(matrices.size(), 2u);
    // Column 3 of a glm matrix holds the translation.
    EXPECT_NEAR(matrices[0][3].x, 1.0f, 1e-6f); // root moved 1000 units: 1 world unit
    EXPECT_EQ(matrices[1], glm::scale(glm::mat4(1.0f), glm::vec3(0.001f)));
    const auto* arm = dynamic_cast<const RecordingBuffer*>(scene.device.boundVertexBuffer());
    ASSERT_NE(arm, nullptr);
    // This vertex hangs on the arm alone. It does not follow the root's move, because pose entries
    // are taken as they are and not chained to the parent joint.
    expectVector(vertexOf(*arm, 1), glm::vec3(0.2f, 0, 0), "arm vertex in bind pose");
}

TEST(MD5MeshDrawing, RenderSequence)
{
    TwoJointScene scene(false);
    scene.mesh->render();
    scene.device.log().clear();
    scene.mesh->render();
    // Two groups are drawn, yet the state is set once: they have the same colour and no texture.
    // Groups with different colours get a setMaterial call each, as the next test shows.
    EXPECT_EQ(scene.device.log().names("set"),
              (std::vector<std::string>{"setRenderMode", "setMaterial", "setTexture", "setTexture", "setTexture"}));
    EXPECT_EQ(scene.device.log().calls()[0].args, "0");
    EXPECT_EQ(scene.device.log().last("setMaterial")->args,
              "(0.5 0.5 0.5 1), (0.5 0.5 0.5 1), (0 0 0 1), (0 0 0 1), 1");
}

TEST(MD5MeshAppearance, TexturesAndColoursByMaterialName)
{
    TwoJointScene scene(false);
    MD5Mesh& mesh = *scene.mesh;
    auto colour = std::make_shared<meshtest::StubTexture>();
    // A name that matches no group changes nothing and is no error. "arm" reaches only the second
    // group, and the empty name reaches both.
    mesh.setTexture(colour, "nothing");
    EXPECT_EQ(mesh.getTexture(0), nullptr);
    EXPECT_EQ(mesh.getTexture(1), nullptr);
    mesh.setTexture(colour, "arm");
    EXPECT_EQ(mesh.getTexture(0), nullptr);
    EXPECT_EQ(mesh.getTexture(1), colour);
    mesh.setTexture(colour, "");
    EXPECT_EQ(mesh.getTexture(0), colour);
    EXPECT_EQ(mesh.getGroupCount(), 2u);
    // An index beyond the last group gives null instead of reading past the list.
    EXPECT_EQ(mesh.getTexture(2), nullptr);

    // Tinted: the texture stays; otherwise it goes.
    mesh.setColor(255, 0, 0, 255, true, false, "body");
    EXPECT_EQ(mesh.getTexture(0), colour);
    // The fifth argument is false here, so the colour replaces the texture of the arm. The first
    // group has another name and keeps its own.
    mesh.setColor(0, 0, 255, 255, false, false, "arm");
    EXPECT_EQ(mesh.getTexture(1), nullptr);
    EXPECT_EQ(mesh.getTexture(0), colour);

    mesh.render();
    scene.device.log().clear();
    mesh.render();
    std::vector<std::string> materials;
    for (const auto& call : scene.device.log().calls())
        if (call.name == "setMaterial")
            materials.push_back(call.args);
    // The ambient and diffuse factors are 0.5, so full red, 255, arrives as 0.5 in the first group
    // and full blue likewise in the second.
    EXPECT_EQ(materials, (std::vector<std::string>{
                             "(0.5 0 0 1), (0.5 0 0 1), (0 0 0 1), (0 0 0 1), 1",
                             "(0 0 0.5 1), (0 0 0.5 1), (0 0 0 1), (0 0 0 1), 1",
                         }));
}

TEST(MD5MeshAppearance, MaterialSettersChangeTheWholeMesh)
{
    TwoJointScene scene(false);
    MD5Mesh& mesh = *scene.mesh;
    // There is one material for the mesh: the names "arm" and "body" do not narrow these calls,
    // and all three values are found in the same material below.
    mesh.setAmbient(0.2f, "arm");
    mesh.setDiffuse(0.7f, "");
    mesh.setSpecular(0.4f, 30.0f, true, "body");
    // White multiplies by 1, so the material shows the bare factors.
    const zkdeviceinterface::Material material = mesh.material().forColor(glm::vec3(1.0f));
    EXPECT_EQ(material.ambient, glm::vec4(0.2f, 0.2f, 0.2f, 1.0f));
    EXPECT_EQ(material.diffuse, glm::vec4(0.7f, 0.7f, 0.7f, 1.0f));
    EXPECT_EQ(material.specular, glm::vec4(0.4f, 0.4f, 0.4f, 1.0f));
    EXPECT_EQ(material.shininess, 30.0f);
    mesh.setSpecular(0.4f, 30.0f, false, "");
    // Switching the highlight off is told by the alpha of the specular colour, which becomes 0.
    EXPECT_EQ(mesh.material().forColor(glm::vec3(1.0f)).specular.a, 0.0f);

    EXPECT_FALSE(mesh.hasTransparentParts());
    mesh.setTexture(std::make_shared<meshtest::StubTexture>(nullptr, true), "arm");
    EXPECT_TRUE(mesh.hasTransparentParts());
    // Takes the transparent texture away again, so that the next check depends on the opacity
    // alone.
    mesh.setTexture(nullptr, "");
    mesh.setOpacity(0.5f, "");
    EXPECT_TRUE(mesh.hasTransparentParts());
    EXPECT_FALSE(mesh.meshCommand("animation", "1 2"));
}

TEST(MD5MeshAppearance, RadiusAndBoundingBoxInWorldUnits)
{
    TwoJointScene scene(false);
    // The farthest vertex is at x = 200 units, 0.2 in world units. The radius is measured to
    // vertices and not to the corner of the box, which with x = 0.2 and z = 0.1 lies farther out.
    EXPECT_FLOAT_EQ(scene.mesh->boundingRadius(), std::sqrt(0.2f * 0.2f));
    const CMesh::BoundingBox box = scene.mesh->boundingBox();
    EXPECT_EQ(box.minimum, glm::vec3(0.0f));
    EXPECT_NEAR(box.maximum.x, 0.2f, 1e-7f);
    EXPECT_NEAR(box.maximum.z, 0.1f, 1e-7f);
}

TEST(MD5MeshAppearance, DesignModeDrawsThePlaceholderFirst)
{
    TwoJointScene scene(false);
    // The placeholder is one shared instance. Releasing it first makes it start afresh on this
    // scene's device, and releasing it again at the end keeps it from outliving that device.
    CSimplePlaceHolderMesh::releaseInstance();
    scene.mesh->renderDesignMode();
    EXPECT_GE(scene.device.log().count("drawPrimitive"), 1u);
    CSimplePlaceHolderMesh::releaseInstance();
}

TEST(MD5MeshRealFiles, SimpleCubeLoadsAndDraws)
{
    const auto path = modeltest::assimpModels() / "MD5" / "SimpleCube.md5mesh";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "assimp-testmodels not installed";
    std::ifstream file(path, std::ios::binary);
    MD5MeshLoader loader;
    ASSERT_FALSE(loader.load(file));
    RecordingDevice device;
    auto data = zkdeviceinterface::makeDeviceShared(MD5Mesh::createRenderData(&device, &loader));
    // One group, 3 joints, 24 vertices and 36 indices, which are the file's 12 triangles times 3.
    EXPECT_EQ(device.log().last("createMD5RenderData")->args, "1, 3, 24, 36");
    MD5Mesh mesh(data);
    mesh.render();
    mesh.render();
    EXPECT_EQ(device.log().last("drawIndexedPrimitive")->args, "4, 0, 36");
    // A cube of 64 units a side (0.064 in world units) around its joints.
    const CMesh::BoundingBox box = mesh.boundingBox();
    // The sizes are compared and not the corners, so the check does not depend on where the joints
    // place the cube.
    EXPECT_NEAR(box.maximum.x - box.minimum.x, 0.064f, 1e-4f);
    EXPECT_NEAR(box.maximum.y - box.minimum.y, 0.064f, 1e-4f);
    EXPECT_NEAR(box.maximum.z - box.minimum.z, 0.064f, 1e-4f);
}

} // namespace
