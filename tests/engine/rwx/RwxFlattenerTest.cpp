// The flattener over small models: vertex sharing, normals, tangents,
// groups, clump records, bounds.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/formats/RwxFlattener.h"
#include "engine/formats/RwxLimits.h"
#include "engine/formats/RwxModelBuilder.h"

using zkmodelio::FlattenedRwxData;
using zkmodelio::RwxFlattener;
using zkmodelio::RwxModelBuilder;

namespace {

// Builds small models, mostly through RwxModelBuilder and in two cases straight as model
// structures, runs them through RwxFlattener and checks the arrays that come out. A test's path is
// builder calls, then export, then comparison of vertices, indices, groups, clump records and
// bounds. Expected counts follow from how many corners may share a vertex and how many
// neighbouring triangles may share a group. The order of builder calls matters, since colour, tag,
// shading and transform calls act on what is added after them. The tests share helper functions
// but no state, so each can run alone.
constexpr float kEps = 1e-5f;

// Uses a fresh flattener for every call, so nothing carries over from one export to the next. No
// error handler is installed here; a test that wants the messages has to drive RwxFlattener
// itself.
FlattenedRwxData flatten(const RwxModelBuilder& builder)
{
    FlattenedRwxData out;
    RwxFlattener flattener;
    flattener.exportModel(builder.model(), out);
    return out;
}

// The numbers are one-based and count the vertices of the clump being built, so 1, 2, 3 inside a
// nested clump means that clump's own first three. Models filled by hand further down use
// zero-based indices instead.
void triangle(RwxModelBuilder& b, int x, int y, int z, int tag = 0)
{
    const int numbers[3] = {x, y, z};
    b.addTriangle(numbers, tag);
}

// Compares each component with an absolute tolerance, which suits the unit vectors and small
// coordinates used here. A NaN component fails too, because no comparison with NaN holds.
void expectNear(const glm::vec3& actual, const glm::vec3& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f);
    EXPECT_NEAR(actual.y, expected.y, 1e-4f);
    EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}

// Two triangles sharing the edge 1-2 along the x axis: one in the xy
// plane, the other turned about the edge by `degrees`.
FlattenedRwxData hinge(float degrees, bool smooth)
{
    RwxModelBuilder b;
    // Without this call the builder's default applies, which the tests treat as flat shading:
    // corners share a vertex only when their faces agree in normal.
    if (smooth)
        b.setLightSampling("vertex");
    const float a = glm::radians(degrees);
    b.addVertex(0, 0, 0, 0, 0);
    b.addVertex(1, 0, 0, 0, 0);
    b.addVertex(0, 1, 0, 0, 0);
    // The face normals end up 180 - degrees apart. At 180 this vertex is (0, -1, 0) and the faces
    // are coplanar; at 90 it is (0, 0, -1) and they are perpendicular; at 50 the normals are 130
    // degrees apart.
    b.addVertex(0, std::cos(a), -std::sin(a), 0, 0);
    triangle(b, 1, 2, 3);
    // The shared edge is walked as 2-1 here and as 1-2 in the first triangle, which keeps the
    // winding consistent, so that at 180 degrees both normals point to +z.
    triangle(b, 2, 1, 4);
    return flatten(b);
}

TEST(RwxFlattener, EmptyModelGivesOneClumpRecord)
{
    RwxModelBuilder b;
    const FlattenedRwxData out = flatten(b);
    ASSERT_EQ(out.clumps.size(), 1u);
    EXPECT_EQ(out.clumps[0].parent, -1);
    EXPECT_EQ(out.clumps[0].tag, 0);
    EXPECT_EQ(out.clumps[0].firstIndex, 0);
    EXPECT_EQ(out.clumps[0].endIndex, 0);
    EXPECT_EQ(out.clumps[0].transform, glm::mat4(1.0f));
    EXPECT_EQ(out.clumps[0].inverseTransform, glm::mat4(1.0f));
    EXPECT_TRUE(out.groups.empty());
    EXPECT_TRUE(out.vertices.empty());
    EXPECT_EQ(out.boundsMin, glm::vec3(0.0f));
    EXPECT_EQ(out.boundsMax, glm::vec3(0.0f));
    EXPECT_EQ(out.radius, 0.0f);
}

// The vertex count tells whether the edge was shared: 4 means both edge vertices serve both faces,
// 6 means each triangle has three of its own.
struct HingeCase {
    const char* name;
    float degrees; // angle of the second face's plane against the first
    bool smooth;
    std::size_t vertices;
};

class HingeTable : public ::testing::TestWithParam<HingeCase> {};

TEST_P(HingeTable, SharesVerticesAsShadingSays)
{
    const HingeCase& c = GetParam();
    const FlattenedRwxData out = (hinge(c.degrees, c.smooth));
    EXPECT_EQ(out.vertices.size(), c.vertices);
    // Sharing changes only the vertex count; two triangles need six indices in every case.
    EXPECT_EQ(out.indices.size(), 6u);
    for (const rwx_array_vertex& v : out.vertices)
        EXPECT_NEAR(glm::length(v.normal), 1.0f, 1e-5f);
}

const HingeCase kHingeCases[] = {
    {"SmoothRightAngleShares", 90.0f, true, 4},       {"SmoothSteepAngleShares", 110.0f, true, 4},
    {"SmoothBeyond120DegreesSplits", 50.0f, true, 6}, // face normals 130 degrees apart
    {"FlatRightAngleSplits", 90.0f, false, 6},        {"FlatCoplanarShares", 180.0f, false, 4},
};

// The generator turns the name field into the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HingeTable, ::testing::ValuesIn(kHingeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RwxFlattener, SmoothSharedVertexAveragesFaceNormals)
{
    const FlattenedRwxData out = (hinge(90.0f, true));
    // Face 1 faces +z, face 2 faces -y; the edge vertices get their mean.
    const glm::vec3 mean = glm::normalize(glm::vec3(0, -1, 1));
    expectNear(out.vertices[static_cast<std::size_t>(out.indices[0])].normal, mean);
    // The third index is the corner off the shared edge. Only face 1 uses it, so it keeps that
    // face's normal unaveraged.
    expectNear(out.vertices[static_cast<std::size_t>(out.indices[2])].normal, glm::vec3(0, 0, 1));
}

TEST(RwxFlattener, FlatTexturedQuadSharesFourVertices)
{
    RwxModelBuilder b;
    b.addVertex(0, 0, 0, 0, 0);
    b.addVertex(1, 0, 0, 1, 0);
    b.addVertex(1, 1, 0, 1, 1);
    b.addVertex(0, 1, 0, 0, 1);
    const int quad[4] = {1, 2, 3, 4};
    b.addQuad(quad, 0);
    const FlattenedRwxData out = flatten(b);
    EXPECT_EQ(out.vertices.size(), 4u);
    EXPECT_EQ(out.indices.size(), 6u);
    for (const rwx_array_vertex& v : out.vertices) {
        expectNear(v.normal, glm::vec3(0, 0, 1));
        // The tangent points the way u grows, which is +x for this quad.
        expectNear(glm::vec3(v.tangent), glm::vec3(1, 0, 0));
        // v grows with y here, against the image rows: a mirrored frame.
        EXPECT_EQ(v.tangent.w, -1.0f);
        EXPECT_EQ(v.color[3], 255);
    }
}

TEST(RwxFlattener, ImageOrientedTextureGivesPositiveHandedness)
{
    // v grows downwards, as image rows do.
    RwxModelBuilder b;
    b.addVertex(0, 0, 0, 0, 1);
    b.addVertex(1, 0, 0, 1, 1);
    b.addVertex(0, 1, 0, 0, 0);
    triangle(b, 1, 2, 3);
    const FlattenedRwxData out = flatten(b);
    for (const rwx_array_vertex& v : out.vertices) {
        expectNear(glm::vec3(v.tangent), glm::vec3(1, 0, 0));
        EXPECT_EQ(v.tangent.w, 1.0f);
    }
}

TEST(RwxFlattener, CubeCornerFlatVertexSlots)
{
    // Vertex 1 is used by faces of three planes: one output vertex per slot
    // for the first two, a new one for the third plane's corner.
    RwxModelBuilder b;
    b.addVertex(0, 0, 0, 0, 0);
    b.addVertex(1, 0, 0, 0, 0);
    b.addVertex(0, 1, 0, 0, 0);
    b.addVertex(0, 0, 1, 0, 0);
    triangle(b, 1, 3, 2); // z = 0
    triangle(b, 1, 2, 4); // y = 0
    triangle(b, 1, 4, 3); // x = 0
    const FlattenedRwxData out = flatten(b);
    // Three triangles with three corners each give 9. The planes are perpendicular in pairs, so
    // under flat shading the vertices along the common edges cannot be shared either.
    EXPECT_EQ(out.vertices.size(), 9u);
}

TEST(RwxFlattener, SmoothDoubleSidedSquare)
{
    RwxModelBuilder b;
    b.setLightSampling("vertex");
    b.setMaterialMode("double");
    b.addVertex(0, 0, 0, 0, 0);
    b.addVertex(1, 0, 0, 1, 0);
    b.addVertex(1, 1, 0, 1, 1);
    b.addVertex(0, 1, 0, 0, 1);
    triangle(b, 1, 2, 3);
    triangle(b, 1, 3, 4);
    const FlattenedRwxData out = flatten(b);
    // Four vertices serve the front and four the back: the sides have opposite normals and cannot
    // share, while the diagonal 1-3 is shared within each side.
    ASSERT_EQ(out.vertices.size(), 8u);
    ASSERT_EQ(out.indices.size(), 12u);
    ASSERT_EQ(out.groups.size(), 1u);
    EXPECT_EQ(out.groups[0].triangleCount, 4);
    // Each back face follows its front face, with reversed winding and normal.
    for (int t = 0; t < 4; t += 2) {
        const auto& front = out.vertices[static_cast<std::size_t>(out.indices[static_cast<std::size_t>(t * 3)])];
        // Reversed winding puts the front face's first corner last in the back face, hence the
        // offset of 5. For t = 0 indices 0 and 5 are compared, for t = 2 indices 6 and 11.
        const auto& back = out.vertices[static_cast<std::size_t>(out.indices[static_cast<std::size_t>(t * 3 + 5)])];
        EXPECT_EQ(front.position, back.position);
        expectNear(front.normal, glm::vec3(0, 0, 1));
        expectNear(back.normal, glm::vec3(0, 0, -1));
    }
}

TEST(RwxFlattener, ChildrenStartNewGroupsWithSameMaterial)
{
    RwxModelBuilder b;
    b.addVertex(0, 0, 0, 0, 0);
    b.addVertex(1, 0, 0, 0, 0);
    b.addVertex(0, 1, 0, 0, 0);
    triangle(b, 1, 2, 3);
    // All three triangles have the same material and would fit one group, so only the change of
    // clump can separate them.
    for (int child = 0; child < 2; ++child) {
        b.beginClump();
        b.addVertex(0, 0, 0, 0, 0);
        b.addVertex(1, 0, 0, 0, 0);
        b.addVertex(0, 1, 0, 0, 0);
        triangle(b, 1, 2, 3);
        b.endClump();
    }
    const FlattenedRwxData out = flatten(b);
    ASSERT_EQ(out.groups.size(), 3u);
    EXPECT_EQ(out.groups[1].clump, 1);
    EXPECT_EQ(out.groups[2].clump, 2);
    EXPECT_EQ(out.groups[1].firstTriangle, 1);
    EXPECT_EQ(out.groups[2].firstTriangle, 2);
}

// Clump tag 5 holding an instance of prototype "p" (tag 7).
FlattenedRwxData tagged(bool sameMaterial)
{
    RwxModelBuilder b;
    b.beginProto("p");
    b.setTag(7);
    b.addVertex(0, 0, 0, 0, 0);
    b.addVertex(1, 0, 0, 0, 0);
    b.addVertex(0, 1, 0, 0, 0);
    // The red must end with the prototype. If it leaked past endProto, the clump's own triangle
    // would be red as well and both would fall into one group.
    if (!sameMaterial)
        b.setColor(1, 0, 0);
    triangle(b, 1, 2, 3);
    b.endProto();
    b.beginClump();
    b.setTag(5);
    b.addVertex(0, 0, 0, 0, 0);
    b.addVertex(1, 0, 0, 0, 0);
    b.addVertex(0, 1, 0, 0, 0);
    triangle(b, 1, 2, 3);
    b.addProtoInstance("p");
    b.addProtoInstance("missing");
    b.endClump();
    return flatten(b);
}

TEST(RwxFlattener, PrototypeTagWhenItsMaterialDiffers)
{
    const FlattenedRwxData out = (tagged(false));
    ASSERT_EQ(out.groups.size(), 2u);
    // The first group has the triangle's own tag, 0, not the enclosing clump's 5, which is found
    // only in the clump record.
    EXPECT_EQ(out.groups[0].tag, 0);
    EXPECT_EQ(out.groups[1].tag, 7);
    EXPECT_EQ(out.groups[1].clump, 1);
    EXPECT_EQ(out.clumps[1].tag, 5);
    EXPECT_EQ(out.clumps[1].firstIndex, 0);
    EXPECT_EQ(out.clumps[1].endIndex, 6); // the instance counts; the missing one adds nothing
}

TEST(RwxFlattener, PrototypeWithSameMaterialContinuesGroup)
{
    const FlattenedRwxData out = (tagged(true));
    ASSERT_EQ(out.groups.size(), 1u);
    // The group keeps the tag it was opened with, so the prototype's tag 7 does not appear when
    // its triangle joins an existing group.
    EXPECT_EQ(out.groups[0].tag, 0);
    EXPECT_EQ(out.groups[0].triangleCount, 2);
}

TEST(RwxFlattener, EqualTextureCoordinatesGiveZeroTangentAndStillShare)
{
    RwxModelBuilder b;
    b.addVertex(0, 0, 0, 0.5f, 0.5f);
    b.addVertex(1, 0, 0, 0.5f, 0.5f);
    b.addVertex(1, 1, 0, 0.5f, 0.5f);
    b.addVertex(0, 1, 0, 0.5f, 0.5f);
    triangle(b, 1, 2, 3);
    triangle(b, 1, 3, 4);
    const FlattenedRwxData out = flatten(b);
    EXPECT_EQ(out.vertices.size(), 4u);
    for (const rwx_array_vertex& v : out.vertices) {
        EXPECT_EQ(glm::vec3(v.tangent), glm::vec3(0.0f));
        // With no direction in which u grows the tangent is zero, but the handedness still has a
        // definite value. Equal tangents let the two triangles share the diagonal, giving 4
        // vertices.
        EXPECT_EQ(v.tangent.w, 1.0f);
    }
}

TEST(RwxFlattener, DegenerateTriangleHasFiniteZeroNormal)
{
    RwxModelBuilder b;
    b.addVertex(0, 0, 0, 0, 0);
    b.addVertex(1, 0, 0, 0, 0);
    // The three points lie on one line, so the cross product of the edges is zero. Dividing by its
    // length would give NaN, which the exact comparison below would reject.
    b.addVertex(2, 0, 0, 0, 0);
    triangle(b, 1, 2, 3);
    const FlattenedRwxData out = flatten(b);
    for (const rwx_array_vertex& v : out.vertices)
        EXPECT_EQ(v.normal, glm::vec3(0.0f));
}

TEST(RwxFlattener, BoundsRadiusAndClumpTransforms)
{
    RwxModelBuilder b;
    b.addVertex(-1, 0, 0, 0, 0);
    b.addVertex(1, 2, 0, 0, 0);
    b.addVertex(0, 0, -3, 0, 0);
    triangle(b, 1, 2, 3);
    // Moves only what comes later: the root's three vertices stay in place, as the minimum of -1
    // in x shows.
    b.translate(10, 0, 0);
    b.beginClump();
    b.scale(2, 2, 2);
    b.beginClump();
    b.addVertex(1, 0, 0, 0, 0);
    b.addVertex(0, 1, 0, 0, 0);
    b.addVertex(0, 0, 1, 0, 0);
    triangle(b, 1, 2, 3);
    b.endClump();
    b.endClump();
    const FlattenedRwxData out = flatten(b);
    // The inner vertices are scaled by 2, then moved by 10, giving (12, 0, 0), (10, 2, 0) and (10,
    // 0, 2). Together with the root's points they span these bounds.
    EXPECT_EQ(out.boundsMin, glm::vec3(-1, 0, -3));
    EXPECT_EQ(out.boundsMax, glm::vec3(12, 2, 2));
    // The radius is the distance from the origin to the farthest vertex, here (12, 0, 0), and not
    // to a corner of the box, which would be farther away.
    EXPECT_NEAR(out.radius, std::sqrt(144.0f), kEps);
    ASSERT_EQ(out.clumps.size(), 3u);
    // The inner clump's inverse takes model space back to its own frame.
    const glm::vec4 local = out.clumps[2].inverseTransform * glm::vec4(12, 0, 0, 1);
    expectNear(glm::vec3(local), glm::vec3(1, 0, 0));
    EXPECT_EQ(out.clumps[2].parent, 1);
    EXPECT_EQ(out.clumps[1].parent, 0);
}

TEST(RwxFlattener, ClumpScaledToNothingGetsIdentityInverse)
{
    RwxModelBuilder b;
    // A zero scale makes the child's matrix singular, so it has no inverse; the record must hold
    // the identity rather than infinities or NaN.
    b.scale(0, 0, 0);
    b.beginClump();
    b.addVertex(1, 0, 0, 0, 0);
    b.endClump();
    const FlattenedRwxData out = flatten(b);
    ASSERT_EQ(out.clumps.size(), 2u);
    EXPECT_EQ(out.clumps[1].inverseTransform, glm::mat4(1.0f));
}

TEST(RwxFlattener, InvalidHandBuiltRangesAreSkipped)
{
    zkmodelio::rwx::Model model;
    model.materials.emplace_back();
    model.root.vertices.resize(3);
    // Index 7 lies outside the three vertices, so this triangle must be dropped without taking the
    // valid one after it along.
    model.root.triangles.push_back({{0, 1, 7}});
    model.root.triangles.push_back({{0, 1, 2}});
    model.root.materialRanges.push_back({0, 2, 0});
    // Starts at a real triangle but runs past the list of two. The range is skipped whole;
    // clipping it would emit triangle 1 a second time and give six indices.
    model.root.materialRanges.push_back({1, 9, 0});
    model.root.materialRanges.push_back({0, 1, 4});
    FlattenedRwxData out;
    RwxFlattener().exportModel(model, out);
    EXPECT_EQ(out.indices.size(), 3u);
}

} // namespace

namespace {

TEST(RwxFlattener, GroupLimitDropsFurtherGeometryAndReportsOnce)
{
    RwxModelBuilder b;
    b.beginProto("p");
    b.addVertex(0, 0, 0, 0, 0);
    b.addVertex(1, 0, 0, 0, 0);
    b.addVertex(0, 1, 0, 0, 0);
    b.setColor(1, 0, 0);
    triangle(b, 1, 2, 3);
    b.setColor(0, 1, 0);
    triangle(b, 1, 2, 3);
    b.endProto();
    // Each instance adds a red and a green triangle. Neighbours in the sequence always differ in
    // colour, so no groups merge and every instance costs two; the extra 100 instances push the
    // total past the limit.
    const std::size_t instances = zkmodelio::rwx::limits::kMaxFlattenedGroups / 2 + 100;
    for (std::size_t i = 0; i < instances; ++i)
        b.addProtoInstance("p");
    std::vector<std::string> errors;
    RwxFlattener flattener;
    flattener.setErrorHandler([&errors](const std::string& message) { errors.push_back(message); });
    FlattenedRwxData out;
    flattener.exportModel(b.model(), out);
    EXPECT_THAT(errors, ::testing::ElementsAre("model too large, geometry dropped"));
    EXPECT_EQ(out.groups.size(), zkmodelio::rwx::limits::kMaxFlattenedGroups);
    // Every group that was kept holds exactly one triangle, hence three indices per group.
    EXPECT_EQ(out.indices.size(), zkmodelio::rwx::limits::kMaxFlattenedGroups * 3);
}

} // namespace

namespace {

TEST(RwxFlattener, InstanceCostFollowsItsTrianglesNotThePrototypesVertexCount)
{
    // A prototype with a huge vertex list and one triangle, placed very
    // often: each instance must cost its one triangle, not a pass over every
    // vertex of the prototype (that made such a file take minutes).
    constexpr std::size_t kVertices = 1u << 20;
    // A pass over all vertices per instance would be 2^18 times 2^20, about 275 billion steps,
    // against 262144 triangles of real work.
    constexpr std::size_t kInstances = 1u << 18;
    zkmodelio::rwx::Model model;
    model.materials.emplace_back();
    auto prototype = std::make_unique<zkmodelio::rwx::Prototype>();
    prototype->name = "p";
    prototype->clump.vertices.resize(kVertices);
    prototype->clump.vertices[kVertices - 2].position = glm::vec3(1, 0, 0);
    prototype->clump.vertices[kVertices - 1].position = glm::vec3(0, 1, 0);
    const int last = static_cast<int>(kVertices) - 1;
    // Uses the first vertex and the last two, so the used indices span the whole list and limiting
    // a pass to that span would save nothing.
    prototype->clump.triangles.push_back({{0, last - 1, last}});
    prototype->clump.materialRanges.push_back({0, 1, 0});
    model.prototypes.push_back(std::move(prototype));
    model.root.protoInstances.resize(kInstances, zkmodelio::rwx::ProtoInstance{"p", glm::mat4(1.0f)});
    // Column 3 of a glm matrix holds the translation, so this lifts only the last instance to z =
    // 5. That makes its vertices recognisable at the end of the output and in the bounds.
    model.root.protoInstances.back().transform[3][2] = 5.0f;

    FlattenedRwxData out;
    RwxFlattener().exportModel(model, out);
    ASSERT_EQ(out.indices.size(), 3 * kInstances);
    EXPECT_EQ(out.vertices.size(), 3 * kInstances);
    // The instances share one material and sit in the same clump, so all their triangles run on in
    // a single group.
    ASSERT_EQ(out.groups.size(), 1u);
    EXPECT_EQ(out.groups[0].triangleCount, static_cast<int>(kInstances));
    EXPECT_EQ(out.boundsMax, glm::vec3(1, 1, 5));
    // Every instance gets its own vertices, with the face's normal.
    expectNear(out.vertices.back().normal, glm::vec3(0, 0, 1));
    EXPECT_EQ(out.vertices.back().position, glm::vec3(0, 1, 5));
}

} // namespace
