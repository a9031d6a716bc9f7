// The model builder driven directly: material changes, stacks, blocks,
// prototypes, limits and polygon tessellation.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/formats/RwxLimits.h"
#include "engine/formats/RwxModelBuilder.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zkmodelio::RwxModelBuilder;

namespace {

// Calls RwxModelBuilder directly, without RWX text, and inspects the model tree and the messages
// it leaves. Fixture tests share a builder whose handler appends each error to a list, so a test
// can demand exact messages or none. Two parameterised tables use builders of their own: one
// checks how polygons split into triangles, the other that a block refused at a limit leaves no
// trace. Vertex numbers given to the builder count from 1 within the open clump, while the indices
// stored in the model count from 0.
class BuilderTest : public ::testing::Test {
protected:
    BuilderTest()
    {
        builder.setErrorHandler([this](const std::string& message) { errors.push_back(message); });
    }

    const zkmodelio::rwx::Model& model() const { return builder.model(); }
    const zkmodelio::rwx::Clump& root() const { return model().root; }

    // Adds to whichever clump is open, so the corners are numbers 1 to 4 only if that clump had no
    // vertices yet. They run counter-clockwise seen from +z.
    void square()
    {
        builder.addVertex(0, 0, 0, 0, 0);
        builder.addVertex(1, 0, 0, 1, 0);
        builder.addVertex(1, 1, 0, 1, 1);
        builder.addVertex(0, 1, 0, 0, 1);
    }

    // The default tag 0 equals that of the starting material, so an untagged triangle brings in no
    // new material unless a tagged face came before it.
    void triangle(int a, int b, int c, int tag = 0)
    {
        const int numbers[3] = {a, b, c};
        builder.addTriangle(numbers, tag);
    }

    RwxModelBuilder builder;
    std::vector<std::string> errors;
};

TEST_F(BuilderTest, StartsWithDefaultMaterialAndEmptyRoot)
{
    ASSERT_EQ(model().materials.size(), 1u);
    const auto& m = model().materials[0];
    EXPECT_EQ(m.red, 0.0f);
    EXPECT_EQ(m.opacity, 1.0f);
    EXPECT_EQ(m.ambient, 1.0f);
    EXPECT_EQ(m.diffuse, 1.0f);
    EXPECT_EQ(m.specular, 0.0f);
    EXPECT_EQ(m.tag, 0);
    EXPECT_EQ(m.lightSamplingVertex, 0);
    EXPECT_EQ(m.doubleSided, 0);
    EXPECT_TRUE(root().vertices.empty());
    EXPECT_EQ(root().transform, glm::mat4(1.0f));
}

TEST_F(BuilderTest, WithoutHandlerErrorsAreHarmless)
{
    // Both calls are errors at top level, so they go through the reporting path with no handler
    // set.
    RwxModelBuilder silent;
    EXPECT_NO_THROW(silent.endClump());
    EXPECT_NO_THROW(silent.endProto());
}

TEST_F(BuilderTest, WireframeDropsTrianglesButNotPolygons)
{
    square();
    builder.setGeometrySampling("wireframe");
    triangle(1, 2, 3);
    const int quad[4] = {1, 2, 3, 4};
    builder.addQuad(quad, 0);
    // The quad alone accounts for both triangles, which shows that the earlier triangle call was
    // dropped.
    EXPECT_EQ(root().triangles.size(), 2u);
    // An unrecognised spelling does more than get ignored: it ends wireframe mode, so the next
    // triangle is kept and the count goes from 2 to 3.
    builder.setGeometrySampling("WIREFRAME"); // case-sensitive: not wireframe
    triangle(1, 2, 3);
    EXPECT_EQ(root().triangles.size(), 3u);
}

TEST_F(BuilderTest, PrelightCarriesWithinClumpAndResetsInNewClump)
{
    // The colour is builder state that later vertices pick up, not a property of one vertex. The
    // second vertex still gets 255, while the new clump starts again from 0.
    builder.setPrelightColor(255, 0, 0);
    builder.addVertex(0, 0, 0, 0, 0);
    builder.addVertex(1, 0, 0, 0, 0);
    builder.beginClump();
    builder.addVertex(0, 0, 0, 0, 0);
    EXPECT_EQ(root().vertices[1].red, 255);
    EXPECT_EQ(root().children[0]->vertices[0].red, 0);
}

TEST_F(BuilderTest, VertexNumbersReferToCurrentClumpOnly)
{
    square();
    // Number 0 is below the first vertex and number 5 is past the fourth. In the child clump the
    // single vertex makes 2 and 3 invalid, although the parent has four.
    triangle(0, 1, 2);
    triangle(1, 2, 5);
    builder.beginClump();
    builder.addVertex(0, 0, 0, 0, 0);
    triangle(1, 2, 3); // the parent's vertices are not visible here
    EXPECT_THAT(errors, ElementsAre("vertex index out of range in triangle command",
                                    "vertex index out of range in triangle command",
                                    "vertex index out of range in triangle command"));
    EXPECT_TRUE(root().triangles.empty());
}

TEST_F(BuilderTest, AlternatingTagsMakeMaterialsAndRanges)
{
    square();
    triangle(1, 2, 3, 1);
    triangle(1, 3, 4, 0);
    triangle(1, 2, 4, 1);
    // One starting material plus one for each of the three tag changes. Returning to tag 1 does
    // not reuse the earlier material with that tag, and each run of faces gets a range of its own.
    EXPECT_EQ(model().materials.size(), 4u);
    ASSERT_EQ(root().materialRanges.size(), 3u);
    EXPECT_EQ(model().materials[static_cast<std::size_t>(root().materialRanges[2].material)].tag, 1);
}

TEST_F(BuilderTest, MaterialChangesOnlyBeyondEpsilon)
{
    // The size of the material list counts the changes: a call that alters the current material
    // beyond the tolerance appends one, and a repeat appends none. The first red makes 2, and the
    // blue step of 0.000005 is too small to count.
    builder.setColor(1, 0, 0);
    builder.setColor(1, 0, 0);
    EXPECT_EQ(model().materials.size(), 2u);
    builder.setColor(1, 0, 0.000005f);
    EXPECT_EQ(model().materials.size(), 2u);
    // Three values set by one call make a single new material, whereas the three separate calls
    // below make one each, going from 3 to 6.
    builder.setSurface(0.1f, 0.2f, 0.3f);
    EXPECT_EQ(model().materials.size(), 3u);
    builder.setAmbient(0.5f);
    builder.setDiffuse(0.5f);
    builder.setSpecular(0.5f);
    EXPECT_EQ(model().materials.size(), 6u);
    builder.setOpacity(1.0f); // unchanged
    // These three calls ask for what already holds: facet sampling and no double-sided mode. The
    // count must therefore stay at 6.
    builder.setLightSampling("facet");
    builder.setMaterialMode("none");
    builder.removeMaterialMode("double");
    EXPECT_EQ(model().materials.size(), 6u);
    // Double-sided mode makes the seventh material and vertex sampling the eighth. The unknown
    // mode "other" between them adds none.
    builder.addMaterialMode("double");
    builder.addMaterialMode("other");
    builder.setLightSampling("vertex");
    EXPECT_EQ(model().materials.size(), 8u);
    EXPECT_EQ(model().materials.back().doubleSided, 1);
    EXPECT_EQ(model().materials.back().lightSamplingVertex, 1);
}

TEST_F(BuilderTest, MaskNamesGetZipEnding)
{
    // A mask name without an ending gets ".zip", while "m1.bmp" has one and is kept. Empty normal
    // and specular names are accepted.
    builder.setTextures("t", "m1", "", "");
    EXPECT_EQ(model().materials.back().mask, "m1.zip");
    builder.setTextures("t", "m1.bmp", "n", "s");
    EXPECT_EQ(model().materials.back().mask, "m1.bmp");
    // Setting the same four names again must not add a material.
    const std::size_t before = model().materials.size();
    builder.setTextures("t", "m1.bmp", "n", "s");
    EXPECT_EQ(model().materials.size(), before);
}

TEST_F(BuilderTest, RotationAboutYAxis)
{
    // The angle is in radians. A positive quarter turn about +y carries +x to -z, and the vertex
    // is stored already turned.
    builder.rotate(0, 1, 0, static_cast<float>(M_PI / 2));
    builder.addVertex(1, 0, 0, 0, 0);
    const glm::vec3 p = root().vertices[0].position;
    EXPECT_NEAR(p.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.z, -1.0f, 1e-6f);
}

TEST_F(BuilderTest, RotationAboutZeroAxisDoesNothing)
{
    // An axis of length zero cannot be normalised, so the call has to leave the transform as it
    // was. The comparison is exact because no NaN or rounding may reach the vertex.
    builder.rotate(0, 0, 0, 1.0f);
    builder.addVertex(1, 2, 3, 0, 0);
    EXPECT_EQ(root().vertices[0].position, glm::vec3(1, 2, 3));
}

TEST_F(BuilderTest, ClumpTakesCurrentTransformAndRestoresMaterial)
{
    builder.translate(5, 0, 0);
    builder.setColor(1, 0, 0);
    // Index of the red material, the newest one at this point. It is compared at the end with what
    // the root uses after the clump is closed.
    const int outer = static_cast<int>(model().materials.size()) - 1;
    builder.beginClump();
    builder.setColor(0, 1, 0);
    builder.addVertex(1, 0, 0, 0, 0);
    builder.endClump();
    EXPECT_THAT(errors, IsEmpty());
    const auto& child = *root().children[0];
    // glm matrices are indexed by column first, so [3][0] is the x part of the translation.
    EXPECT_EQ(child.transform[3][0], 5.0f);
    EXPECT_EQ(child.vertices[0].position, glm::vec3(1, 0, 0)); // in the clump's own frame
    square();
    triangle(1, 2, 3);
    // The root's faces use the same material index as before the clump, so the end of a block
    // brings back the old material instead of appending a red copy.
    EXPECT_EQ(root().materialRanges.back().material, outer);
}

TEST_F(BuilderTest, ClumpEndWithOpenTransformStillReturnsToParent)
{
    // The clump is closed while a transform block inside it is still open. The mismatch is
    // reported, yet the clump must still close, or the next vertex would land in the child.
    builder.beginClump();
    builder.beginTransform();
    builder.endClump();
    EXPECT_THAT(errors, ElementsAre("mismatched begin/end blocks while popping transformation stack"));
    builder.addVertex(0, 0, 0, 0, 0);
    EXPECT_EQ(root().vertices.size(), 1u);
}

TEST_F(BuilderTest, ClumpEndAtTopLevelReportsThreeMessages)
{
    // One stray end touches the transform stack, the material stack and the clump nesting in turn,
    // and each of them reports its own failure in that order.
    builder.endClump();
    EXPECT_THAT(errors, ElementsAre("nothing left to pop from transformation stack",
                                    "nothing left to pop from material stack", "ClumpEnd without ClumpBegin"));
}

TEST_F(BuilderTest, InstancesOfUnknownPrototypesAreRecorded)
{
    builder.translate(1, 2, 3);
    // The name is not looked up here, so an instance may come before its prototype. What gets
    // stored is the name and the transform in force at the call, with y translation 2 in [3][1].
    builder.addProtoInstance("later");
    builder.beginProto("later");
    builder.endProto();
    ASSERT_EQ(root().protoInstances.size(), 1u);
    EXPECT_EQ(root().protoInstances[0].name, "later");
    EXPECT_EQ(root().protoInstances[0].transform[3][1], 2.0f);
}

TEST_F(BuilderTest, PrototypeStartsFromIdentityAndReturns)
{
    builder.translate(1, 0, 0);
    builder.beginClump();
    builder.beginProto("p");
    builder.setTag(7);
    // The prototype vertex keeps its coordinates even though the root is moved by 1, since a
    // prototype block starts from identity.
    builder.addVertex(1, 0, 0, 0, 0);
    builder.endProto();
    // After the prototype ends, vertices go to the clump that was open before it, not to the root,
    // and tag 7 has stayed with the prototype.
    builder.addVertex(1, 0, 0, 0, 0);
    builder.endClump();
    EXPECT_THAT(errors, IsEmpty());
    ASSERT_EQ(model().prototypes.size(), 1u);
    EXPECT_EQ(model().prototypes[0]->clump.tag, 7);
    EXPECT_EQ(model().prototypes[0]->clump.vertices[0].position, glm::vec3(1, 0, 0));
    EXPECT_EQ(root().children[0]->vertices.size(), 1u);
    EXPECT_EQ(root().children[0]->tag, 0);
}

TEST_F(BuilderTest, NestedPrototypeBlocksStayBalanced)
{
    // Prototypes are listed in the order they begin, so the outer one is first. It receives the
    // vertices before and after the inner block, two in all, and the inner one receives a single
    // vertex.
    builder.beginProto("outer");
    builder.addVertex(0, 0, 0, 0, 0);
    builder.beginProto("inner");
    builder.addVertex(1, 0, 0, 0, 0);
    builder.endProto();
    builder.addVertex(2, 0, 0, 0, 0);
    builder.endProto();
    builder.addVertex(3, 0, 0, 0, 0);
    builder.beginClump(); // allowed again: no prototype is open
    builder.endClump();
    EXPECT_THAT(errors, IsEmpty());
    ASSERT_EQ(model().prototypes.size(), 2u);
    EXPECT_EQ(model().prototypes[0]->clump.vertices.size(), 2u);
    EXPECT_EQ(model().prototypes[1]->clump.vertices.size(), 1u);
    EXPECT_EQ(root().vertices.size(), 1u);
    EXPECT_EQ(root().children.size(), 1u);
}

TEST_F(BuilderTest, PolygonCornerCountLimits)
{
    // One corner more than the builder accepts. The points lie on a circle, so the outline is
    // convex and its first 256 corners still are.
    std::vector<int> numbers(257);
    for (int i = 0; i < 257; ++i) {
        const double angle = 2.0 * M_PI * i / 257;
        builder.addVertex(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), 0, 0, 0);
        numbers[static_cast<std::size_t>(i)] = i + 1;
    }
    builder.addPolygon(257, numbers.data(), 0);
    EXPECT_THAT(errors, ElementsAre("polygon exceeds maximum index count"));
    // A convex outline of n corners splits into n - 2 triangles, hence 254. The refused polygon of
    // 257 added none, so that number comes from this call alone.
    builder.addPolygon(256, numbers.data(), 0);
    EXPECT_EQ(root().triangles.size(), 254u);
    // Zero and negative counts must be caught before the number array is read. Each call adds its
    // own message, which brings the list to three.
    builder.addPolygon(0, numbers.data(), 0);
    builder.addPolygon(-3, numbers.data(), 0);
    EXPECT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[2], "polygon with invalid index count");
}

// ---------------------------------------------------------------- tessellation

struct PolygonCase {
    const char* name;
    // Outline in drawing order. A case that checks winding must list the corners counter-clockwise
    // seen from +z.
    std::vector<glm::vec3> corners;
    std::size_t triangles; // expected count
    float area;            // expected total area; NaN: not checked
    bool reported;         // "polygon could not be split into triangles"
    // False where triangles may turn against the outline, as in the crossed bow tie. Outlines with
    // a corner off z = 0 skip the winding check in any case.
    bool keepsWinding = true;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a dump of its bytes.
void PrintTo(const PolygonCase& c, std::ostream* os)
{
    *os << c.name;
}

class PolygonTable : public ::testing::TestWithParam<PolygonCase> {};

TEST_P(PolygonTable, SplitsWithOwnCornersOnly)
{
    const PolygonCase& c = GetParam();
    RwxModelBuilder builder;
    std::vector<std::string> errors;
    builder.setErrorHandler([&](const std::string& m) { errors.push_back(m); });
    std::vector<int> numbers;
    for (const glm::vec3& p : c.corners) {
        builder.addVertex(p.x, p.y, p.z, 0, 0);
        // The size is read before the push, so the numbers come out as 1, 2, 3 and so on, matching
        // the order in which the vertices were added.
        numbers.push_back(static_cast<int>(numbers.size()) + 1);
    }
    // Tag 3 differs from the starting material's 0, so the last check can tell that the polygon's
    // tag reached its material.
    builder.addPolygon(static_cast<int>(numbers.size()), numbers.data(), 3);

    const auto& clump = builder.model().root;
    EXPECT_EQ(clump.vertices.size(), c.corners.size()) << "no vertex may be created";
    EXPECT_EQ(clump.triangles.size(), c.triangles);
    EXPECT_EQ(!errors.empty(), c.reported);
    bool inXyPlane = true;
    for (const glm::vec3& p : c.corners)
        inXyPlane = inXyPlane && p.z == 0.0f;
    float area = 0.0f;
    for (const auto& t : clump.triangles) {
        for (int index : t.indices) {
            ASSERT_TRUE(index >= 0 && index < static_cast<int>(c.corners.size()));
        }
        // Stored indices can be used on the case's own corner list because the vertices were added
        // in that order with no transform set.
        const glm::vec3 a = c.corners[static_cast<std::size_t>(t.indices[0])];
        const glm::vec3 b = c.corners[static_cast<std::size_t>(t.indices[1])];
        const glm::vec3 d = c.corners[static_cast<std::size_t>(t.indices[2])];
        const glm::vec3 n = glm::cross(b - a, d - a);
        // Half the length of the cross product is the triangle's area. Summed over the triangles
        // it exposes gaps and overlaps that a correct count would hide.
        area += 0.5f * glm::length(n);
        // Triangles keep the outline's winding (counter-clockwise seen from +z here).
        if (glm::length(n) > 0.0f && inXyPlane && c.keepsWinding) {
            EXPECT_GT(n.z, 0.0f);
        }
    }
    if (!std::isnan(c.area)) {
        EXPECT_NEAR(area, c.area, 1e-4f);
    }
    // With no triangles there may be no material range, so element 0 must not be touched.
    if (!clump.triangles.empty()) {
        EXPECT_EQ(builder.model().materials[static_cast<std::size_t>(clump.materialRanges[0].material)].tag, 3);
    }
}

// An outline without degenerate parts yields corners minus 2 triangles: ConcaveL has six corners,
// four triangles and area 4 - 1 = 3. Flat or repeated corners reduce the count without an error,
// but the pentagram and the infinite corner must be reported. For StronglyTwistedQuad, the split
// from corner 1 to corner 3 gives 2 + 7.0710678.
const PolygonCase kPolygonCases[] = {
    {"Triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1, 0.5f, false},
    {"ConvexQuad", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 2, 1.0f, false},
    {"ConcaveL", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}, 4, 3.0f, false},
    {"ConcaveArrow", {{0, 0, 0}, {2, 1, 0}, {0, 2, 0}, {0.5f, 1, 0}}, 2, 1.5f, false},
    {"QuadInXZPlane", {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, 2, 1.0f, false},
    {"CollinearCornersGiveNothing", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0, 0.0f, false},
    {"AllCornersEqualGiveNothing", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 0, 0.0f, false},
    {"RepeatedCorner", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 1, 0.5f, false},
    // A quad the tessellator refuses is still drawn as two triangles.
    {"SelfIntersectingBowTieQuad", {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}, 2, 1.0f, false, false},
    {"TwistedQuad",
     {{-0.623527348f, 3.10002828f, -0.230864987f},
      {-0.688193619f, 3.29415464f, 0.0309157223f},
      {-0.566991806f, 3.18827558f, 0.0840192735f},
      {-0.495513797f, 3.25670671f, -0.237568378f}},
     2,
     NAN,
     false},
    {"ConvexPentagon", {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 3, 0}, {-1, 1, 0}}, 3, 7.0f, false},
    {"ConcaveWithStraightCorner",
     {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}},
     5,
     3.0f,
     false},
    // Twisted far out of its plane: both halves stay (area of the 1-3 split).
    {"StronglyTwistedQuad", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 1, 5}}, 2, 9.0710678f, false, false},
    // The last corner sits straight above the second, so the tessellator
    // sees a triangle and splits nothing; the face must not vanish.
    {"QuadWithCornerAboveAnother",
     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 0.5f}},
     2,
     0.5f + 0.61237244f,
     false,
     false},
    {"PentagonWithCornerAboveAnother", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}}, 3, 1.5f, false, false},
    {"SelfIntersectingPentagram",
     {{1, 0, 0},
      {-0.809017f, 0.587785f, 0},
      {0.309017f, -0.951057f, 0},
      {0.309017f, 0.951057f, 0},
      {-0.809017f, -0.587785f, 0}},
     0,
     0.0f,
     true},
    {"InfiniteCorner", {{0, 0, 0}, {INFINITY, 0, 0}, {1, 1, 0}}, 0, 0.0f, true},
};

// The case name becomes part of the test name, so names must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Polygons, PolygonTable, ::testing::ValuesIn(kPolygonCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- limits

TEST_F(BuilderTest, VertexLimitReportedOnce)
{
    // Ten vertices beyond the limit are refused, yet one message is expected, so a huge model
    // cannot flood the handler.
    for (std::size_t i = 0; i < zkmodelio::rwx::limits::kMaxVertices + 10; ++i)
        builder.addVertex(0, 0, 0, 0, 0);
    EXPECT_THAT(errors, ElementsAre("too many vertices in model"));
    EXPECT_EQ(root().vertices.size(), zkmodelio::rwx::limits::kMaxVertices);
}

TEST_F(BuilderTest, MaterialLimitKeepsCurrentMaterial)
{
    // Alternating values make each call a real change. The first is 0.25 against the default 1.0,
    // so the limit is reached by material changes and not by repeats.
    for (std::size_t i = 0; i < zkmodelio::rwx::limits::kMaxMaterials + 10; ++i)
        builder.setOpacity((i % 2) ? 0.5f : 0.25f);
    EXPECT_THAT(errors, ElementsAre("too many materials in model"));
    EXPECT_EQ(model().materials.size(), zkmodelio::rwx::limits::kMaxMaterials);
}

TEST_F(BuilderTest, TransformBlockLimitKeepsPairs)
{
    const std::size_t opened = zkmodelio::rwx::limits::kMaxTransformBlocks + 20;
    for (std::size_t i = 0; i < opened; ++i)
        builder.beginTransform();
    // Each refused begin still needs its end to be matched. If the 20 extra ends popped real
    // blocks, the stack would run out early and add messages of its own.
    for (std::size_t i = 0; i < opened; ++i)
        builder.endTransform();
    EXPECT_THAT(errors, ElementsAre("transform blocks nested too deeply"));
    // The first end without a partner. The error it raises proves that the stack is exactly empty
    // after the balanced pairs.
    builder.endTransform();
    EXPECT_EQ(errors.back(), "nothing left to pop from transformation stack");
}

// A block refused at a limit numbers its vertices from 1 of its own, so
// nothing in it may reach the clump around it: not its faces (they would
// pick that clump's vertices), nor its vertices, materials, transforms, tags
// or instances. That clump goes on as if the block had not been there.
struct RefusedBlockCase {
    const char* name;
    // Brings the builder to the point where the next block is refused, without raising a message
    // itself.
    std::function<void(RwxModelBuilder&)> reachLimit;
    // Picks out the clump that is open when the refused block begins, which is where leaked
    // content would end up.
    std::function<const zkmodelio::rwx::Clump&(const zkmodelio::rwx::Model&)> enclosing;
    bool prototype; // the refused block is a prototype block
    const char* message;
};

void PrintTo(const RefusedBlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedBlockTable : public ::testing::TestWithParam<RefusedBlockCase> {};

// Follows the last child at each level. After openToDepthLimit this is the innermost open clump,
// and with no children it is the root.
const zkmodelio::rwx::Clump& deepest(const zkmodelio::rwx::Model& model)
{
    const zkmodelio::rwx::Clump* clump = &model.root;
    while (!clump->children.empty())
        clump = clump->children.back().get();
    return *clump;
}

TEST_P(RefusedBlockTable, DropsEverythingInside)
{
    const RefusedBlockCase& c = GetParam();
    RwxModelBuilder builder;
    std::vector<std::string> errors;
    builder.setErrorHandler([&](const std::string& m) { errors.push_back(m); });
    c.reachLimit(builder);
    // Corners in the order (0,0), (1,0), (0,1), (1,1), which is why the quad lists them as 1, 2,
    // 4, 3 to go round the outline. Outside the block z is 0 and inside it is 5, so a leaked
    // vertex stands out.
    for (int i = 0; i < 4; ++i)
        builder.addVertex(static_cast<float>(i % 2), static_cast<float>(i / 2), 0, 0, 0);
    builder.setColor(1, 0, 0);

    if (c.prototype)
        builder.beginProto("refused");
    else
        builder.beginClump();
    for (int i = 0; i < 4; ++i)
        builder.addVertex(static_cast<float>(i % 2), static_cast<float>(i / 2), 5, 0, 0);
    // Each call leaves a trace if it leaks: green instead of red, a vertex at z = 9, tag 7, two
    // extra triangles or an instance.
    builder.setColor(0, 1, 0);
    builder.translate(0, 0, 9);
    builder.setTag(7);
    const int corners[4] = {1, 2, 4, 3};
    builder.addQuad(corners, 0);
    builder.addProtoInstance("elsewhere");
    builder.beginClump(); // nested further: its end must not close the refused block
    builder.endClump();
    // The wrong kind of end changes nothing either.
    if (c.prototype) {
        builder.endClump();
        builder.endProto();
    } else {
        builder.endProto();
        builder.endClump();
    }

    // The same numbers must now mean the enclosing clump's four vertices, drawn in red. The vertex
    // added next would show a transform left over from the block.
    builder.addQuad(corners, 0);
    builder.addVertex(0, 0, 0, 0, 0);
    EXPECT_THAT(errors, ElementsAre(c.message));
    const zkmodelio::rwx::Clump& clump = c.enclosing(builder.model());
    // Four vertices from before the block and one after it. Likewise the two triangles belong to
    // the quad drawn after the block.
    ASSERT_EQ(clump.vertices.size(), 5u);
    for (const auto& vertex : clump.vertices)
        EXPECT_EQ(vertex.position.z, 0.0f);
    EXPECT_EQ(clump.triangles.size(), 2u);
    ASSERT_EQ(clump.materialRanges.size(), 1u);
    EXPECT_EQ(builder.model().materials[static_cast<std::size_t>(clump.materialRanges[0].material)].red, 1.0f);
    EXPECT_EQ(clump.tag, 0);
    EXPECT_TRUE(clump.protoInstances.empty());
    EXPECT_TRUE(builder.model().prototypes.empty());
}

// Leaves the blocks open on purpose, since this limit concerns nesting and not the number of
// clumps.
void openToDepthLimit(RwxModelBuilder& builder)
{
    for (std::size_t i = 0; i < zkmodelio::rwx::limits::kMaxBlockDepth; ++i)
        builder.beginClump();
}

// Counts from 1 because the root takes up one of the allowed clumps. Closing each clump at once
// keeps the nesting shallow, so the depth limit is not met first.
void useAllClumps(RwxModelBuilder& builder)
{
    for (std::size_t i = 1; i < zkmodelio::rwx::limits::kMaxClumps; ++i) {
        builder.beginClump();
        builder.endClump();
    }
}

// Gives the root the signature that the enclosing field expects. Inside BuilderTest tests the
// member root() hides this function.
const zkmodelio::rwx::Clump& root(const zkmodelio::rwx::Model& model)
{
    return model.root;
}

// Clump and prototype blocks share one depth limit, so opening clumps alone is enough to have a
// prototype refused, with the same message.
const RefusedBlockCase kRefusedBlockCases[] = {
    {"ClumpBeyondDepth", openToDepthLimit, deepest, false, "clump or prototype blocks nested too deeply"},
    {"PrototypeBeyondDepth", openToDepthLimit, deepest, true, "clump or prototype blocks nested too deeply"},
    {"ClumpBeyondCount", useAllClumps, root, false, "too many clumps in model"},
};

INSTANTIATE_TEST_SUITE_P(Limits, RefusedBlockTable, ::testing::ValuesIn(kRefusedBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BuilderTest, InstanceLimitReportedOnce)
{
    // No prototype "p" exists, which does not matter here: instances are counted when they are
    // recorded.
    for (std::size_t i = 0; i < zkmodelio::rwx::limits::kMaxProtoInstances + 5; ++i)
        builder.addProtoInstance("p");
    EXPECT_THAT(errors, ElementsAre("too many prototype instances in model"));
    EXPECT_EQ(root().protoInstances.size(), zkmodelio::rwx::limits::kMaxProtoInstances);
}

} // namespace
