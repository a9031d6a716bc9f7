// OBJ render data and mesh through the recording device: vertex sharing by
// smoothing group, normals and tangents, the illumination-model table, the
// per-group setters and selectors, the draw sequence, buffers made once at
// the first draw, and models beyond 16-bit indices.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/formats/MtlParser.h"
#include "engine/formats/ObjParser.h"
#include "engine/obj/OBJMesh.h"
#include "engine/obj/OBJRenderData.h"
#include "tests/engine/mesh/MeshTestSupport.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using zk::engine::MTLMaterial;
using zk::engine::OBJMesh;
using zk::engine::OBJParser;
using zk::engine::OBJRenderData;
using zkdeviceinterface::Device;

// Corners at -1 and 1 on each axis and six four-cornered faces, which become 12 triangles or 36
// indices. It has no smoothing line, so a test can put "s off" in front to change the whole cube,
// or append further groups behind the final line end.
const std::string kCube = "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
                          "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 4 8 7 3\nf 1 5 8 4\nf 2 3 7 6\n";

// An empty text gives an empty map, which leaves the groups on the default material. The map is
// returned by value because the parser ends with this function.
std::map<std::string, MTLMaterial> materials(const std::string& mtl)
{
    zk::engine::MTLParser parser;
    std::istringstream in(mtl);
    parser.load(in);
    return parser.materials();
}

// Runs a text through the parser into render data. Tests that look just at vertices, indices and
// groups can leave the device null; those that draw pass one.
std::shared_ptr<OBJRenderData> build(const std::string& obj, Device* device = nullptr, const std::string& mtl = "")
{
    OBJParser parser;
    std::istringstream in(obj);
    parser.load(in);
    return std::make_shared<OBJRenderData>(parser, materials(mtl), device);
}

TEST(ObjRenderDataTest, SmoothCubeSharesEightVerticesWithAveragedNormals)
{
    const auto data = build(kCube);
    // The corners carry no normals or texture coordinates and share one smoothing group, so
    // position alone tells them apart.
    ASSERT_EQ(data->vertices().size(), 8u);
    EXPECT_EQ(data->indices().size(), 36u);
    // Each corner's normal sums its triangles' normals (one or two per
    // side): unit length and pointing out of the cube's corner.
    for (const auto& v : data->vertices()) {
        EXPECT_NEAR(glm::length(v.normal), 1.0f, 1e-5f);
        // A corner lies sqrt(3) from the origin, so the division gives the unit diagonal and the
        // dot product is a cosine. A side counts twice where both its triangles meet the corner: a
        // sum of (2, 1, 1) gives 4 / sqrt(18), about 0.94, hence the bound of 0.9 rather than 1.
        EXPECT_GT(glm::dot(v.normal, v.position / std::sqrt(3.0f)), 0.9f);
    }
    EXPECT_EQ(data->boundingBoxMin(), glm::vec3(-1));
    EXPECT_EQ(data->boundingBoxMax(), glm::vec3(1));
    EXPECT_NEAR(data->boundingRadius(), std::sqrt(3.0f), 1e-6f);
}

TEST(ObjRenderDataTest, CubeOutsideSmoothingGroupsIsFlat)
{
    const auto data = build("s off\n" + kCube);
    ASSERT_EQ(data->vertices().size(), 36u); // every repeated corner gets its own vertex
    // Three indices make a triangle, so a and b are two corners of the same one.
    for (std::size_t i = 0; i < data->indices().size(); i += 3) {
        const auto& a = data->vertices()[data->indices()[i]];
        const auto& b = data->vertices()[data->indices()[i + 1]];
        EXPECT_EQ(a.normal, b.normal);
        // For a unit normal the absolute components add up to 1 only along an axis; a tilted (0.6,
        // 0.8, 0) would give 1.4.
        EXPECT_NEAR(std::fabs(a.normal.x) + std::fabs(a.normal.y) + std::fabs(a.normal.z), 1.0f, 1e-6f);
    }
}

TEST(ObjRenderDataTest, FileNormalsStartTheSumAndTexCoordsGiveTangents)
{
    // Both faces use the same three positions, but the second names no texture coordinates or
    // normals, so nothing is shared and six vertices result.
    const auto data = build("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 1\nvt 1 1\nvt 0 0\nvn 0 0 1\n"
                            "f 1/1/1 2/2/1 3/3/1\nf 1 2 3\n");
    ASSERT_EQ(data->vertices().size(), 6u);
    const auto& v = data->vertices()[0];
    // The triangle's own normal is also +z, so adding it to the one from the file leaves the
    // direction as it was.
    EXPECT_EQ(v.normal, glm::vec3(0, 0, 1));
    EXPECT_EQ(v.texCoord, glm::vec2(0, 0)); // (u, 1 - v)
    // After the flip of v, the first two corners have u = 0 and u = 1 while x goes from 0 to 1, so
    // the tangent points along +x.
    EXPECT_NEAR(v.tangent.x, 1.0f, 1e-6f);
    EXPECT_EQ(v.tangentSign, 1.0f);
    // Without texture coordinates there is no tangent.
    EXPECT_EQ(data->vertices()[3].tangent, glm::vec3(0));
}

TEST(ObjRenderDataTest, GroupsTakeTheirMaterialOrTheDefault)
{
    // The second group names a material that the library lacks; it is kept and gets the default
    // diffuse of 0.8.
    const auto data = build("usemtl shiny\n" + kCube + "usemtl missing\nf 1 2 3\n", nullptr,
                            "newmtl shiny\nKd 1 0 0\nillum 2\nNs 1000\n");
    ASSERT_EQ(data->renderGroups().size(), 2u);
    EXPECT_EQ(data->renderGroups()[0].material.diffuse, glm::vec3(1, 0, 0));
    EXPECT_EQ(data->renderGroups()[0].indexCount, 36u);
    EXPECT_EQ(data->renderGroups()[1].material.diffuse, glm::vec3(0.8f));
    // Groups follow each other in one index list, so the second begins where the 36 indices of the
    // cube end.
    EXPECT_EQ(data->renderGroups()[1].firstIndex, 36u);
}

// Triangles each with three vertices of their own, past 65536 vertices:
// every triangle is kept, in chunks that 16-bit indices reach.
TEST(ObjRenderDataTest, LargeModelsAreCutIntoChunksOfSixteenBitReach)
{
    constexpr int kTriangles = 22000; // 66,000 vertices
    std::string text = "s off\n";
    // The points (0, 0), (1, 1) and (2, 0) span a real triangle. With smoothing off, faces that
    // repeat them still get vertices of their own.
    for (int i = 0; i < 3; ++i)
        text += "v " + std::to_string(i) + " " + std::to_string(i % 2) + " 0\n";
    text += "g first\n";
    // Each group holds 11,000 triangles, or 33,000 indices, so the cut at 65,535 falls inside the
    // second group and not between the two.
    for (int i = 0; i < kTriangles / 2; ++i)
        text += "f 1 2 3\n";
    text += "g second\n";
    for (int i = 0; i < kTriangles / 2; ++i)
        text += "f 1 2 3\n";
    zktest::RecordingDevice device;
    const auto data = build(text, &device);
    EXPECT_EQ(data->indices().size(), 3u * kTriangles);
    ASSERT_EQ(data->chunks().size(), 2u);
    const auto& chunks = data->chunks();
    EXPECT_EQ(chunks[0].vertexCount, 65535u); // 21,845 triangles; the next needs three more
    EXPECT_EQ(chunks[1].firstIndex, 3u * 21845);
    EXPECT_EQ(chunks[1].firstVertex, 65535u);
    EXPECT_EQ(chunks[1].vertexCount, 3u * (kTriangles - 21845));
    // Indices count from the firstVertex of their chunk, not from the start of the model, which
    // keeps them within 16 bits. ASSERT stops at the first bad index instead of reporting
    // thousands.
    for (const auto& chunk : chunks)
        for (std::uint32_t i = chunk.firstIndex; i < chunk.firstIndex + chunk.indexCount; ++i)
            ASSERT_LT(data->indices()[i], chunk.vertexCount);

    // The text names no material and so no map, which is why no loader is given.
    OBJMesh mesh(data, nullptr);
    device.log().clear();
    mesh.render();
    std::vector<std::string> draws;
    // Keeps the buffer creations, binds and draws; material and texture calls would bury the split
    // that is checked here.
    for (const auto& call : device.log().calls())
        if (call.name == "internalBindVertexBuffer" || call.name == "drawIndexedPrimitive" ||
            call.name == "createVertexBuffer")
            draws.push_back(call.text());
    // Both chunks get their buffer before anything is bound. The second group needs two draws,
    // 32,535 indices up to the cut and 465 after it, together its 33,000. Vertices take 48 bytes.
    EXPECT_EQ(draws, (std::vector<std::string>{
                         "createVertexBuffer(" + std::to_string(65535 * 48) + ", 3, 0, 1)",
                         "createVertexBuffer(" + std::to_string(465 * 48) + ", 3, 0, 1)",
                         "internalBindVertexBuffer(buffer#1, 48)",
                         "drawIndexedPrimitive(4, 0, 33000)",     // the first group, all in chunk 0
                         "drawIndexedPrimitive(4, 33000, 32535)", // the second, up to the cut
                         "internalBindVertexBuffer(buffer#2, 48)",
                         "drawIndexedPrimitive(4, 65535, 465)",
                     }));
    // Collision shapes get plain triangles.
    int stride = 0;
    // With two chunks the indices no longer refer to one vertex list, so the mesh gives out bare
    // positions of three floats, 12 bytes, one per triangle corner and without indices.
    ASSERT_NE(mesh.getVertices(stride), nullptr);
    EXPECT_EQ(stride, 12);
    EXPECT_EQ(mesh.getVertexCount(), 3u * kTriangles);
    EXPECT_EQ(mesh.getIndexCount(), 0u);
    EXPECT_EQ(mesh.getIndices(), nullptr);
}

TEST(ObjMeshTest, IlluminationModelTable)
{
    // Ambient, diffuse and specular differ from each other, so a mixed-up field shows in the
    // result.
    MTLMaterial m;
    m.ambient = glm::vec3(0.1f, 0.2f, 0.3f);
    m.diffuse = glm::vec3(0.4f, 0.5f, 0.6f);
    m.specular = glm::vec3(0.7f);
    m.opacity = 0.25f;
    m.shininess = 1000.0f;
    // Model 0 drops the ambient colour. Models 2, 5, 6 and 9 keep the specular colour and cap the
    // shininess of 1000 at 128; the other rows get black and 1. Opacity reaches the diffuse alpha
    // just for 6 and 9. Models 8, 10 and the unknown -1 give the same as 1.
    const struct {
        int model;
        glm::vec4 ambient, diffuse, specular;
        float shininess;
    } rows[] = {
        {0, {0, 0, 0, 1}, {0.4f, 0.5f, 0.6f, 1}, {0, 0, 0, 1}, 1},
        {1, {0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.5f, 0.6f, 1}, {0, 0, 0, 1}, 1},
        {2, {0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.5f, 0.6f, 1}, {0.7f, 0.7f, 0.7f, 1}, 128},
        {5, {0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.5f, 0.6f, 1}, {0.7f, 0.7f, 0.7f, 1}, 128},
        {6, {0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.5f, 0.6f, 0.25f}, {0.7f, 0.7f, 0.7f, 1}, 128},
        {9, {0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.5f, 0.6f, 0.25f}, {0.7f, 0.7f, 0.7f, 1}, 128},
        {8, {0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.5f, 0.6f, 1}, {0, 0, 0, 1}, 1},
        {10, {0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.5f, 0.6f, 1}, {0, 0, 0, 1}, 1},
        {-1, {0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.5f, 0.6f, 1}, {0, 0, 0, 1}, 1},
    };
    for (const auto& row : rows) {
        // Puts the model number into a failure message, since the rows share the same checks.
        SCOPED_TRACE(row.model);
        m.illuminationModel = row.model;
        const auto converted = OBJMesh::convertMaterial(m);
        EXPECT_EQ(converted.ambient, row.ambient);
        EXPECT_EQ(converted.diffuse, row.diffuse);
        EXPECT_EQ(converted.specular, row.specular);
        EXPECT_EQ(converted.emissive, glm::vec4(0, 0, 0, 1));
        EXPECT_FLOAT_EQ(converted.shininess, row.shininess);
    }
}

class ObjMeshDeviceTest : public testing::Test {
protected:
    // The texture loader already runs while the mesh is built, so a test must register its
    // textures before calling this.
    OBJMesh makeMesh(const std::string& obj, const std::string& mtl = "")
    {
        return OBJMesh(build(obj, &device, mtl), textures.loader());
    }

    // Meshes are locals of the test bodies, so they are gone before this device is destroyed with
    // the fixture.
    zktest::RecordingDevice device;
    meshtest::TextureLoaderLog textures;
};

TEST_F(ObjMeshDeviceTest, LoadsTheMapsOfEachGroupWithTheirColourSpace)
{
    auto mesh = makeMesh(
        "usemtl a\n" + kCube,
        "newmtl a\nmap_Kd -s 2 2 2 wood.png\nmap_d mask.png\nnorm n.png\nmap_Ks s.png\nmap_Ka x.png\n");
    // The options before wood.png are not part of the requested name. Colour and opacity maps are
    // asked for as sRGB, normal and specular maps as linear, and the ambient map is not requested.
    EXPECT_EQ(textures.requests,
              (std::vector<std::string>{"wood.png/srgb", "mask.png/srgb", "n.png/linear", "s.png/linear"}));
    EXPECT_TRUE(mesh.hasTransparentParts());                 // an opacity texture
    EXPECT_EQ(device.log().count("createVertexBuffer"), 0u); // nothing on the loader thread
}

TEST_F(ObjMeshDeviceTest, DrawsEveryGroupWithItsMaterialTexturesAndMode)
{
    auto red = std::make_shared<meshtest::StubTexture>();
    textures.textures["n.png"] = std::make_shared<meshtest::StubTexture>();
    // The extra triangle has the same positions and smoothing group as the cube, so it adds three
    // indices but no vertices: 8 vertices and 39 indices of two bytes.
    auto mesh = makeMesh("g plain\n" + kCube + "g mapped\nusemtl bumpy\nf 1 2 3\n", "newmtl bumpy\nnorm n.png\n");
    device.log().clear();
    mesh.render();
    // Buffers are made and bound once, ahead of both groups. Texture units without a map are set
    // to null so that a group does not inherit the textures of the one before. The normal map
    // switches the second group to mode 1 even while its device texture is still null.
    const std::vector<std::string> expected = {
        "createVertexBuffer(" + std::to_string(8 * 48) + ", 3, 0, 1)",
        "createIndexBuffer(" + std::to_string(39 * 2) + ", 0, 1)",
        "setRenderMode(0)",
        "internalBindVertexBuffer(buffer#1, 48)",
        "bindIndexBuffer(indexbuffer#2)",
        "setMaterial",
        "setTexture(null, 0)",
        "setTexture(null, 1)",
        "setRenderMode(0)",
        "setTexture(null, 2)",
        "setTexture(null, 3)",
        "drawIndexedPrimitive(4, 0, 36)",
        "setMaterial",
        "setTexture(null, 0)",
        "setTexture(null, 1)",
        "setRenderMode(1)",
        "setTexture(null, 2)", // the stub's device texture has not loaded
        "setTexture(null, 3)",
        "drawIndexedPrimitive(4, 36, 3)",
    };
    std::vector<std::string> calls;
    // Materials are reduced to the name of the call; IlluminationModelTable checks their values.
    for (const auto& call : device.log().calls())
        calls.push_back(call.name == "setMaterial" ? call.name : call.text());
    EXPECT_EQ(calls, expected);
    // The buffers are made once.
    mesh.render();
    EXPECT_EQ(device.log().count("createVertexBuffer"), 1u);
}

TEST_F(ObjMeshDeviceTest, RefusedBuffersDrawNothingAndAreTriedAgain)
{
    auto mesh = makeMesh(kCube);
    // Refusing after construction is early enough, because the buffers are first asked for in
    // render().
    device.setFailBufferCreation(true);
    mesh.render();
    EXPECT_EQ(device.log().count("drawIndexedPrimitive"), 0u);
    device.setFailBufferCreation(false);
    mesh.render();
    EXPECT_EQ(device.log().count("drawIndexedPrimitive"), 1u);
}

TEST_F(ObjMeshDeviceTest, SettersChangeTheSelectedGroups)
{
    auto mesh = makeMesh("g body\n" + kCube + "g 7\nf 1 2 3\n");
    ASSERT_EQ(mesh.groups().size(), 2u);
    // References into the mesh, so the checks below see what each setter changes without fetching
    // the groups again.
    const auto& body = mesh.groups()[0];
    const auto& seven = mesh.groups()[1];
    // The default material is split into a colour and a factor. Setters for the colour keep the
    // factor, and setters for the factor keep the colour.
    EXPECT_NEAR(body.diffuseFactor, 0.8f, 1e-6f);
    EXPECT_NEAR(body.ambientFactor, 0.2f, 1e-6f);

    mesh.setColor(255, 0, 0, 10, true, false, "body");
    // Full red times the diffuse factor of 0.8 gives 0.8, and times the ambient factor of 0.2
    // gives 0.2.
    EXPECT_NEAR(body.material.diffuse.r, 0.8f, 1e-6f);
    EXPECT_EQ(body.material.diffuse.g, 0.0f);
    EXPECT_NEAR(body.material.ambient.r, 0.2f, 1e-6f);
    EXPECT_EQ(body.material.diffuse.a, 1.0f); // the alpha byte is not used
    EXPECT_NEAR(seven.material.diffuse.g, 0.8f, 1e-6f);

    mesh.setDiffuse(0.5f, "7"); // digits name a group like any other
    EXPECT_EQ(seven.material.diffuse, glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
    // An empty selector takes both groups. The body stays red, so its new ambient factor shows in
    // the red component alone.
    mesh.setAmbient(0.5f, "");
    EXPECT_EQ(body.material.ambient, glm::vec4(0.5f, 0, 0, 1));
    mesh.setSpecular(0.25f, 40.0f, true, "Body"); // names are case-sensitive
    EXPECT_EQ(body.material.specular, glm::vec4(0, 0, 0, 1));
    mesh.setSpecular(0.25f, 40.0f, true, "body");
    // The specular factor also goes into the alpha component, unlike the diffuse and ambient ones,
    // where alpha stays 1.
    EXPECT_EQ(body.material.specular, glm::vec4(0.25f, 0.25f, 0.25f, 0.25f));
    EXPECT_EQ(body.material.shininess, 40.0f);

    EXPECT_FALSE(mesh.hasTransparentParts());
    // One group below full opacity is enough to make the whole mesh report transparent parts.
    mesh.setOpacity(0.5f, "7");
    EXPECT_TRUE(mesh.hasTransparentParts());

    auto texture = std::make_shared<meshtest::StubTexture>();
    mesh.setTexture(texture, "");
    EXPECT_EQ(body.colorTexture, texture);
    mesh.setColor(0, 0, 255, 255, false, false, "body"); // without tint the texture goes
    EXPECT_EQ(body.colorTexture, nullptr);
    EXPECT_EQ(seven.colorTexture, texture);
    mesh.setTexture(std::make_shared<meshtest::StubTexture>(nullptr, true), "body");
    // Brings both groups back to full opacity, so the result below can come from the texture
    // alone.
    mesh.setOpacity(1.0f, "");
    EXPECT_TRUE(mesh.hasTransparentParts()); // a texture with alpha
}

TEST_F(ObjMeshDeviceTest, GeometryForCollisionShapes)
{
    auto mesh = makeMesh(kCube);
    int stride = 0;
    ASSERT_NE(mesh.getVertices(stride), nullptr);
    // A model that fits one chunk gives out its render vertices directly, 48 bytes apart and with
    // indices, unlike the large model above.
    EXPECT_EQ(stride, 48);
    EXPECT_TRUE(mesh.isTriangleMesh());
    EXPECT_EQ(mesh.getVertexCount(), 8u);
    EXPECT_EQ(mesh.getIndexCount(), 36u);
    // Zero although the cube has a render group: this count is not the size of groups().
    EXPECT_EQ(mesh.getGroupCount(), 0u);
    EXPECT_NEAR(mesh.boundingRadius(), std::sqrt(3.0f), 1e-6f);
    EXPECT_EQ(mesh.boundingBox().maximum, glm::vec3(1));
}

} // namespace
