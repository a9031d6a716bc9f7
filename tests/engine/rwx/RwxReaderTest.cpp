// The RWX text reader end to end: commands, options, comments, errors with
// their line numbers, and the arrays handed to the drawing code.
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glm/geometric.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/formats/RwxLimits.h"
#include "tests/engine/rwx/RwxTestSupport.h"

using rwxtest::load;
using rwxtest::Loaded;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Loads RWX text through CRWXLoader and checks the vertex array, groups, clump records and bounds
// it fills, together with the errors and their line numbers. A table pairs short texts with
// expected errors and an optional check; separate tests cover threads, reloading, size limits and
// lines that cross read buffers. Triangles arrive as three consecutive vertices already placed in
// model space, and groups and clumps refer to them by position. Comparisons of computed
// coordinates allow for this tolerance, because rotations do not come out exact.
constexpr float kEps = 1e-5f;

// A unit square in the xy plane, as vertices 1-4.
const char* const kSquare = "vertex 0 0 0 uv 0 0\n"
                            "vertex 1 0 0 uv 1 0\n"
                            "vertex 1 1 0 uv 1 1\n"
                            "vertex 0 1 0 uv 0 1\n";

std::string square(const std::string& faceLine)
{
    return std::string(kSquare) + faceLine + "\n";
}

void expectPosition(const rwx_array_vertex& vertex, const glm::vec3& expected)
{
    EXPECT_NEAR(vertex.position.x, expected.x, kEps);
    EXPECT_NEAR(vertex.position.y, expected.y, kEps);
    EXPECT_NEAR(vertex.position.z, expected.z, kEps);
}

struct ReaderCase {
    const char* name;
    std::string text;
    // Complete list in the order of reporting, each entry as line number, colon and message. An
    // empty list demands that nothing is reported.
    std::vector<std::string> errors;
    // May be null, in which case the errors alone are compared.
    std::function<void(const CRWXLoader&)> check;
};

void PrintTo(const ReaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class RwxReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(RwxReaderTable, ReadsEachTextIntoItsArraysAndErrors)
{
    const ReaderCase& c = GetParam();
    const Loaded loaded = load(c.text);
    // Compares the whole list, so an additional message fails the case just as a missing one does.
    EXPECT_EQ(loaded.errors, c.errors);
    if (c.check)
        c.check(*loaded.loader);
}

// The reader case asks for 300 of 300 corners. The reader uses the first 255, which gives 255 - 2
// = 253 triangles, or 759 vertices.
std::string polygonOf(int corners, int listed)
{
    // A convex polygon of `corners` vertices on a circle; the face lists `listed` numbers.
    std::ostringstream text;
    for (int i = 0; i < corners; ++i) {
        const double angle = 2.0 * M_PI * i / corners;
        text << "vertex " << std::cos(angle) << " " << std::sin(angle) << " 0\n";
    }
    text << "polygon " << listed;
    // Numbers start at 1 and wrap round when more are listed than there are corners: with 4
    // corners, the fifth entry is 1 again.
    for (int i = 1; i <= listed; ++i)
        text << " " << ((i - 1) % corners + 1);
    text << "\n";
    return text.str();
}

// Each row is an independent load. Expected values are worked out from the row's text, so changing
// a text means reworking its line numbers and counts as well.
const ReaderCase kReaderCases[] = {
    {"EmptyFile",
     "",
     {},
     [](const CRWXLoader& l) {
         EXPECT_TRUE(l.vertices.empty());
         EXPECT_TRUE(l.groups.empty());
         // Even an empty text gives a record for the root clump, whose parent is -1. The bounds
         // must be zero, not the extreme values a minimum search would start from.
         ASSERT_EQ(l.clumpInfos.size(), 1u);
         EXPECT_EQ(l.clumpInfos[0].parent, -1);
         EXPECT_EQ(l.boundingRadius, 0.0f);
         EXPECT_EQ(l.boundingBoxMin, glm::vec3(0.0f));
         EXPECT_FALSE(l.facer);
     }},
    {"OnlyComments",
     "# a model\n   # indented\n\n#!\n",
     {},
     [](const CRWXLoader& l) { EXPECT_TRUE(l.vertices.empty()); }},
    {"MixedCaseKeywordsAndOptions",
     "ModelBegin\nClumpBegin\nVertex 0 0 0 UV 0.25 0.5\nVERTEXEXT 1 0 0 Uv 1 0\nvertex 0 1 0\n"
     "TRIANGLE 1 2 3\nClumpEnd\nModelEnd\n",
     {},
     [](const CRWXLoader& l) {
         ASSERT_EQ(l.vertices.size(), 3u);
         EXPECT_FLOAT_EQ(l.vertices[0].texCoord.x, 0.25f);
         EXPECT_FLOAT_EQ(l.vertices[0].texCoord.y, 0.5f);
         // The root record plus one for the ClumpBegin block.
         EXPECT_EQ(l.clumpInfos.size(), 2u);
     }},
    {"TextureNameLowerCasedMaskAsWritten",
     square("Texture Brick MASK Brick NORM Bump SPECULAR Shine\nquad 1 2 3 4"),
     {},
     [](const CRWXLoader& l) {
         ASSERT_EQ(l.groups.size(), 1u);
         EXPECT_EQ(l.groups[0].texture, "brick");
         EXPECT_EQ(l.groups[0].mask, "Brick.zip");
         EXPECT_EQ(l.groups[0].normalMap, "Bump");
         EXPECT_EQ(l.groups[0].specularMap, "Shine");
     }},
    {"TextureNullClearsEverything",
     square("texture wood mask m\ntexture NULL mask m2\nquad 1 2 3 4"),
     {},
     [](const CRWXLoader& l) {
         // The name NULL clears the mask as well, so neither the earlier m nor the m2 given on the
         // same line survives.
         ASSERT_EQ(l.groups.size(), 1u);
         EXPECT_EQ(l.groups[0].texture, "");
         EXPECT_EQ(l.groups[0].mask, "");
     }},
    {"SurfaceOneNumber",
     square("surface 0.3\nquad 1 2 3 4"),
     {},
     [](const CRWXLoader& l) {
         // A single number is used for all three values, whereas two numbers set ambient and
         // diffuse and leave specular at 0, as the next case shows.
         EXPECT_NEAR(l.groups[0].ambient, 0.3f, kEps);
         EXPECT_NEAR(l.groups[0].diffuse, 0.3f, kEps);
         EXPECT_NEAR(l.groups[0].specular, 0.3f, kEps);
     }},
    {"SurfaceTwoNumbers",
     square("surface 0.3 0.6\nquad 1 2 3 4"),
     {},
     [](const CRWXLoader& l) {
         EXPECT_NEAR(l.groups[0].ambient, 0.3f, kEps);
         EXPECT_NEAR(l.groups[0].diffuse, 0.6f, kEps);
         EXPECT_EQ(l.groups[0].specular, 0.0f);
     }},
    {"MaterialCommands",
     square("color 1 0.5 0.25\nopacity 0.5\nambient 0.1\ndiffuse 0.2\nspecular 0.7\nquad 1 2 3 4"),
     {},
     [](const CRWXLoader& l) {
         const rwx_group& g = l.groups[0];
         EXPECT_FLOAT_EQ(g.red, 1.0f);
         EXPECT_FLOAT_EQ(g.green, 0.5f);
         EXPECT_FLOAT_EQ(g.blue, 0.25f);
         EXPECT_FLOAT_EQ(g.opacity, 0.5f);
         EXPECT_FLOAT_EQ(g.ambient, 0.1f);
         EXPECT_FLOAT_EQ(g.diffuse, 0.2f);
         EXPECT_FLOAT_EQ(g.specular, 0.7f);
     }},
    {"CommentEndsQuadLine",
     square("quad 1 2 3 4 # tag 5"),
     {},
     [](const CRWXLoader& l) { EXPECT_EQ(l.groups[0].tag, 0); }},
    {"HashBangHidesNothing",
     square("quad 1 2 3 4 #! tag 5"),
     {},
     [](const CRWXLoader& l) { EXPECT_EQ(l.groups[0].tag, 5); }},
    {"FaceTags",
     square("triangle 1 2 3 TAG 100\nquad 1 2 3 4 tag 200"),
     {},
     [](const CRWXLoader& l) {
         // The same material settings with different tags must not be merged, because a group
         // carries a single tag.
         ASSERT_EQ(l.groups.size(), 2u);
         EXPECT_EQ(l.groups[0].tag, 100);
         EXPECT_EQ(l.groups[1].tag, 200);
     }},
    {"PolygonOver255UsesFirst255",
     polygonOf(300, 300),
     {},
     [](const CRWXLoader& l) { EXPECT_EQ(l.vertices.size(), 253u * 3); }},
    {"PolygonOfTwoIsReported",
     square("polygon 2 1 2"),
     {"5: polygon with invalid index count"},
     [](const CRWXLoader& l) { EXPECT_TRUE(l.vertices.empty()); }},
    {"PolygonWithMissingNumbersIsRejected",
     square("polygon 4 1 2 3"),
     {"5: vertex index out of range polygon"},
     nullptr},
    {"QuadWithMissingNumberIsRejected", square("quad 1 2 3"), {"5: vertex index out of range polygon"}, nullptr},
    {"TriangleWithMissingNumberIsRejected",
     square("triangle 1 2"),
     {"5: vertex index out of range in triangle command"},
     nullptr},
    {"PrelightCarriesOver",
     "vertex 0 0 0 prelight 1 0 0\nvertex 1 0 0\nvertex 0 1 0 prelight 0 0.5 1\ntriangle 1 2 3\n",
     {},
     [](const CRWXLoader& l) {
         ASSERT_EQ(l.vertices.size(), 3u);
         // The second vertex gives no prelight and takes the red of the first.
         EXPECT_EQ(l.vertices[1].color[0], 255);
         EXPECT_EQ(l.vertices[1].color[1], 0);
         // 0.5 * 255 is 127.5, and the fraction is cut off, not rounded up to 128.
         EXPECT_EQ(l.vertices[2].color[1], 127);
         EXPECT_EQ(l.vertices[2].color[2], 255);
         EXPECT_EQ(l.vertices[2].color[3], 255);
     }},
    {"PrelightWrapsModulo256",
     "vertex 0 0 0 prelight 2 -0.004 1e30\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\n",
     {},
     [](const CRWXLoader& l) {
         EXPECT_EQ(l.vertices[0].color[0], 254); // 510 mod 256
         EXPECT_EQ(l.vertices[0].color[1], 255); // -1 mod 256
         // 1e30 * 255 is far outside the integer range, where a plain conversion is undefined in
         // C++. The result is pinned to 0.
         EXPECT_EQ(l.vertices[0].color[2], 0);
     }},
    {"AxisAlignmentMakesFacer", "axisalignment zorienty\n", {}, [](const CRWXLoader& l) { EXPECT_TRUE(l.facer); }},
    {"AxisAlignmentNone", "AxisAlignment NONE\n", {}, [](const CRWXLoader& l) { EXPECT_FALSE(l.facer); }},
    {"TransformIgnoresSixteenthNumber",
     "transform 1 0 0 7  0 1 0 7  0 0 1 7  5 6 7 99\nvertex 1 1 1\nvertex 2 1 1\nvertex 1 2 1\n"
     "triangle 1 2 3\n",
     {},
     [](const CRWXLoader& l) {
         // The lowest corner, 1 1 1, moves by 5 6 7 to 6 7 8. The 7s in the fourth places and the
         // final 99 must not scale or shift it.
         EXPECT_NEAR(l.boundingBoxMin.x, 6.0f, kEps);
         EXPECT_NEAR(l.boundingBoxMin.y, 7.0f, kEps);
         EXPECT_NEAR(l.boundingBoxMin.z, 8.0f, kEps);
     }},
    {"TransformsApplyInnermostFirst",
     "translate 1 0 0\nscale 2 2 2\nvertex 1 0 0\nidentity\nrotate 0 1 0 90\nvertex 1 0 0\n"
     "vertex 0 1 0\ntriangle 1 2 3\n",
     {},
     [](const CRWXLoader& l) {
         ASSERT_EQ(l.vertices.size(), 3u);
         // The latest command acts on the vertex first: 1 is doubled and then moved by 1, giving
         // 3. The opposite order would give (1 + 1) * 2 = 4.
         EXPECT_NEAR(l.vertices[0].position.x, 3.0f, kEps);
         // Identity has dropped the earlier scale and move, so this vertex shows the quarter turn
         // alone, given in degrees in the text.
         EXPECT_NEAR(l.vertices[1].position.x, 0.0f, kEps);
         EXPECT_NEAR(l.vertices[1].position.z, -1.0f, kEps);
     }},
    // Hand-worked placements: the matrix given by "transform" is read column
    // by column, so its first column is where the x axis goes.
    {"TransformColumnsAreAxes",
     "transform 0 1 0 0  -1 0 0 0  0 0 1 0  0 0 0 1\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 0 1\n"
     "triangle 1 2 3\n",
     {},
     [](const CRWXLoader& l) {
         ASSERT_EQ(l.vertices.size(), 3u);
         expectPosition(l.vertices[0], {0, 1, 0});
         expectPosition(l.vertices[1], {-1, 0, 0});
         expectPosition(l.vertices[2], {0, 0, 1});
     }},
    {"RotateRightHandedAboutUnnormalisedAxis",
     "translate 1 0 0\nrotate 0 0 2 90\nvertex 1 0 0\nidentity\nrotate 1 0 0 90\n"
     "vertex 0 1 0\nidentity\nrotate 0 1 0 -90\nvertex 0 0 1\ntriangle 1 2 3\n",
     {},
     [](const CRWXLoader& l) {
         ASSERT_EQ(l.vertices.size(), 3u);
         expectPosition(l.vertices[0], {1, 1, 0});  // turned to +y first, then moved
         expectPosition(l.vertices[1], {0, 0, 1});  // y to z about +x
         expectPosition(l.vertices[2], {-1, 0, 0}); // a negative angle: z to -x
     }},
    {"ChildClumpInRotatedParentFrame",
     "rotate 0 1 0 90\nclumpbegin\ntranslate 1 0 0\nvertex 0 0 0\nvertex 0 1 0\nvertex 0 0 1\n"
     "triangle 1 2 3\nclumpend\n",
     {},
     [](const CRWXLoader& l) {
         ASSERT_EQ(l.vertices.size(), 3u);
         // The child's own move comes first, taking 0 0 0 to 1 0 0, and then the parent's turn
         // about y carries that to 0 0 -1.
         expectPosition(l.vertices[0], {0, 0, -1});
         expectPosition(l.vertices[1], {0, 1, -1});
         expectPosition(l.vertices[2], {1, 0, -1});
     }},
    {"InstancePlacedByClumpThenInstanceMatrix",
     "protobegin p\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 0 0\ntriangle 1 2 3\nprotoend\n"
     "translate 10 0 0\nclumpbegin\nrotate 0 0 1 90\nprotoinstance p\nclumpend\n",
     {},
     [](const CRWXLoader& l) {
         ASSERT_EQ(l.vertices.size(), 3u);
         // The instance's turn takes 1 0 0 to 0 1 0, and the clump's place then adds 10 in x.
         expectPosition(l.vertices[0], {10, 1, 0});
         expectPosition(l.vertices[1], {9, 0, 0});
         expectPosition(l.vertices[2], {10, 0, 0});
         ASSERT_EQ(l.clumpInfos.size(), 2u);
         // The clump record holds the transform from before clumpbegin, a move by 10. The rotation
         // inside the clump goes to the instance alone.
         EXPECT_NEAR(l.clumpInfos[1].transform[3][0], 10.0f, kEps);
         // Geometry from an instance belongs to the clump that contains the instance.
         EXPECT_EQ(l.groups[0].clump, 1);
     }},
    {"TransformBlockRestores",
     "transformbegin\ntranslate 5 0 0\ntransformend\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 0 1\n"
     "triangle 1 2 3\n",
     {},
     [](const CRWXLoader& l) { EXPECT_NEAR(l.boundingBoxMax.x, 1.0f, kEps); }},
    {"GroupsOpaqueUnmaskedFirst",
     square("texture a mask m\nquad 1 2 3 4\ntexture b\nquad 1 2 3 4\nopacity 0.5\nquad 1 2 3 4\n"
            "opacity 0.4\nquad 1 2 3 4"),
     {},
     [](const CRWXLoader& l) {
         ASSERT_EQ(l.groups.size(), 4u);
         // Written second but drawn first: b is opaque and has no mask. The masked group a follows
         // it, and the two translucent ones come last.
         EXPECT_EQ(l.groups[0].texture, "b");
         EXPECT_EQ(l.groups[1].texture, "a");
         EXPECT_FLOAT_EQ(l.groups[2].opacity, 0.5f);
         EXPECT_FLOAT_EQ(l.groups[3].opacity, 0.4f);
         // Sorting moves records, not triangles: the first group still starts at triangle 2.
         EXPECT_EQ(l.groups[0].firstTriangle, 2);
     }},
    {"ClumpNestingRecords",
     "tag 1\nclumpbegin\ntag 2\ntranslate 1 0 0\nclumpbegin\ntag 3\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
     "triangle 1 2 3\nclumpend\nclumpend\nclumpbegin\nclumpend\n",
     {},
     [](const CRWXLoader& l) {
         // Records run depth first, each clump before its children: the root, the first clump, its
         // child, and then the second clump under the root.
         ASSERT_EQ(l.clumpInfos.size(), 4u);
         EXPECT_EQ(l.clumpInfos[0].parent, -1);
         EXPECT_EQ(l.clumpInfos[0].tag, 1);
         EXPECT_EQ(l.clumpInfos[1].parent, 0);
         EXPECT_EQ(l.clumpInfos[1].tag, 2);
         EXPECT_EQ(l.clumpInfos[2].parent, 1);
         EXPECT_EQ(l.clumpInfos[2].tag, 3);
         EXPECT_EQ(l.clumpInfos[3].parent, 0);
         EXPECT_NEAR(l.clumpInfos[2].transform[3][0], 1.0f, kEps);
         // The range is half open and counts vertices: the one triangle takes 0 to 2, so the end
         // is 3.
         EXPECT_EQ(l.clumpInfos[2].firstIndex, 0);
         EXPECT_EQ(l.clumpInfos[2].endIndex, 3);
         EXPECT_NEAR(l.vertices[0].position.x, 1.0f, kEps);
         EXPECT_EQ(l.groups[0].clump, 2);
         // The clump's tag 3 stays on its record and is not passed to the faces, which keep their
         // own tag 0.
         EXPECT_EQ(l.groups[0].tag, 0);
     }},
    {"PrototypeInstances",
     "protobegin Leaf\ntag 7\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ncolor 0 1 0\ntriangle 1 2 3\nprotoend\n"
     "clumpbegin\ntranslate 10 0 0\nprotoinstance LEAF\ntranslate 10 0 0\nprotoinstancegeometry leaf\nprotoinstance "
     "nothing\nclumpend\n",
     {},
     [](const CRWXLoader& l) {
         // The three spellings Leaf, LEAF and leaf name the same prototype. The instance of
         // "nothing" adds no vertices and no error.
         ASSERT_EQ(l.vertices.size(), 6u);
         EXPECT_NEAR(l.vertices[0].position.x, 10.0f, kEps);
         // The second translate adds to the first within the clump, so this instance stands at 10
         // + 10.
         EXPECT_NEAR(l.vertices[3].position.x, 20.0f, kEps);
         ASSERT_EQ(l.groups.size(), 1u); // the second instance continues the group
         // A prototype's tag does reach its faces, unlike the tag of an ordinary clump.
         EXPECT_EQ(l.groups[0].tag, 7);
         EXPECT_EQ(l.groups[0].clump, 1);
         EXPECT_EQ(l.groups[0].triangleCount, 2);
         EXPECT_EQ(l.clumpInfos[1].endIndex, 6);
     }},
    {"NestedPrototypeKeepsRestOfModel",
     "protobegin a\nprotobegin b\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\n"
     "protoend\nvertex 0 0 0\nvertex 2 0 0\nvertex 0 2 0\ntriangle 1 2 3\nprotoend\nvertex 0 0 0\nvertex 3 0 0\nvertex "
     "0 3 0\n"
     "triangle 1 2 3\nprotoinstance a\nprotoinstance b\n",
     {},
     [](const CRWXLoader& l) {
         // The model's own triangle, then a's and b's.
         ASSERT_EQ(l.vertices.size(), 9u);
         // The second corner of each triangle identifies its owner: x is 3 for the model itself, 2
         // for a and 1 for b. Seeing 2 here proves that a went on collecting after b ended.
         EXPECT_NEAR(l.vertices[1].position.x, 3.0f, kEps);
         EXPECT_NEAR(l.vertices[4].position.x, 2.0f, kEps);
         EXPECT_NEAR(l.vertices[7].position.x, 1.0f, kEps);
     }},
    {"WireframeDropsOnlyTriangles",
     square("geometrysampling wireframe\ntriangle 1 2 3\nquad 1 2 3 4\n"
            "geometrysampling Wireframe\ntriangle 1 2 3"),
     {},
     [](const CRWXLoader& l) { EXPECT_EQ(l.vertices.size(), 9u); }},
    {"DoubleSidedDoublesTriangles",
     square("materialmode DOUBLE\nquad 1 2 3 4\nremovematerialmode double\nquad 1 2 3 4"),
     {},
     [](const CRWXLoader& l) {
         ASSERT_EQ(l.groups.size(), 2u);
         // Double-sided faces are stored twice, so the quad's two triangles become four. After the
         // mode is removed, the same quad gives two.
         EXPECT_EQ(l.groups[0].triangleCount, 4);
         EXPECT_EQ(l.groups[1].triangleCount, 2);
     }},
    {"UnknownKeywordsAndBadNumbersAreSilent",
     "modelbegin\nfrobnicate 1 2\ncolor x y z\ntranslate 1 abc 3\n" + square("quad 1 2 3 4"),
     {},
     [](const CRWXLoader& l) {
         // Unreadable colour numbers count as 0, which leaves black.
         EXPECT_EQ(l.groups[0].red, 0.0f);
         // After "abc" the line stays failed, so the 3 behind it is not read either. The square's
         // right edge moves from 1 to 2 while z stays at 0.
         EXPECT_NEAR(l.boundingBoxMax.x, 2.0f, kEps); // translate 1 0 0
         EXPECT_NEAR(l.boundingBoxMin.z, 0.0f, kEps);
     }},
    {"EveryBuilderMessageWithLine",
     "vertex 0 0 0\n"    // 1
     "triangle 1 2 3\n"  // 2
     "quad 1 1 1 9\n"    // 3
     "polygon 1 1\n"     // 4
     "transformend\n"    // 5
     "clumpend\n"        // 6: three messages
     "clumpbegin\n"      // 7
     "transformbegin\n"  // 8
     "clumpend\n"        // 9: transform mismatch, still back at root
     "protoend\n"        // 10
     "protobegin p\n"    // 11
     "clumpbegin\n"      // 12
     "clumpend\n"        // 13
     "protoinstance p\n" // 14
     "protoend\n",       // 15
     {"2: vertex index out of range in triangle command", "3: vertex index out of range polygon",
      "4: polygon with invalid index count", "5: nothing left to pop from transformation stack",
      "6: nothing left to pop from transformation stack", "6: nothing left to pop from material stack",
      "6: ClumpEnd without ClumpBegin", "9: mismatched begin/end blocks while popping transformation stack",
      "10: end proto while not inside proto block", "12: ClumpBegin not allowed inside prototype",
      "13: ClumpEnd not allowed inside prototype", "14: nested prototypes not supported"},
     nullptr},
    {"SelfIntersectingPolygonReported",
     "vertex 1 0 0\nvertex -0.809 0.588 0\nvertex 0.309 -0.951 0\nvertex 0.309 0.951 0\nvertex -0.809 -0.588 0\n"
     "polygon 5 1 2 3 4 5\n",
     {"6: polygon could not be split into triangles"},
     [](const CRWXLoader& l) { EXPECT_TRUE(l.vertices.empty()); }},
    {"SelfIntersectingQuadDrawnAsTwoTriangles",
     "vertex 0 0 0\nvertex 1 1 0\nvertex 1 0 0\nvertex 0 1 0\nquad 1 2 3 4\n",
     {},
     [](const CRWXLoader& l) { EXPECT_EQ(l.vertices.size(), 6u); }},
    {"OverlongLineReportedAndSkipped",
     std::string(kSquare) + "quad 1 2 3 4 " + std::string(zkmodelio::rwx::limits::kMaxLineLength, ' ') +
         "\nquad 1 2 3 4\n",
     {"5: line too long"},
     [](const CRWXLoader& l) { EXPECT_EQ(l.vertices.size(), 6u); }},
    {"OverlongNameReported",
     square("texture " + std::string(300, 'a') + "\nquad 1 2 3 4"),
     {"5: name too long"},
     [](const CRWXLoader& l) { EXPECT_EQ(l.groups[0].texture, ""); }},
    {"LastLineWithoutNewline",
     std::string(kSquare) + "quad 1 2 3 4",
     {},
     [](const CRWXLoader& l) { EXPECT_EQ(l.vertices.size(), 6u); }},
};

// As with the polygon table, the names turn into test names, so a new row needs a unique one
// without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, RwxReaderTable, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A model using every kind of command, for whole-model comparisons.
const char* const kRichModel =
    "modelbegin\n"
    "protobegin Post\n"
    "tag 7\n"
    "vertex 0 0 0 uv 0 0\nvertex 0.1 0 0 uv 1 0\nvertex 0.1 1 0 uv 1 1\nvertex 0 1 0 uv 0 1\n"
    "texture post mask postm\n"
    "quad 1 2 3 4\n"
    "protoend\n"
    "clumpbegin\n"
    "lightsampling vertex\n"
    "addmaterialmode double\n"
    "color 0.5 0.25 1\n"
    "rotate 0 1 0 45\n"
    "vertex 0 0 0 prelight 0.2 0.4 0.6\nvertex 1 0 0\nvertex 1 1 0 uv 1 1\nvertex 0 1 1\n"
    "polygon 4 1 2 3 4 tag 100\n"
    "clumpbegin\n"
    "tag 3\n"
    "translate 0 2 0\n"
    "protoinstance post\n"
    "clumpend\n"
    "clumpend\n"
    "modelend\n";

// Puts a carriage return before each newline, so the line count stays the same and error line
// numbers can be compared directly. The input must not contain carriage returns already.
std::string withCrlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

void expectSameModel(const CRWXLoader& a, const CRWXLoader& b)
{
    // Each size is asserted before its loop, since the loops index both models by the first one's
    // size.
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    // Comparing bytes demands identical results down to the last bit, which is fair here because
    // the same arithmetic runs on the same numbers.
    for (std::size_t i = 0; i < a.vertices.size(); ++i)
        EXPECT_EQ(0, std::memcmp(&a.vertices[i], &b.vertices[i], sizeof(rwx_array_vertex))) << "vertex " << i;
    ASSERT_EQ(a.groups.size(), b.groups.size());
    for (std::size_t i = 0; i < a.groups.size(); ++i) {
        EXPECT_EQ(a.groups[i].texture, b.groups[i].texture);
        EXPECT_EQ(a.groups[i].mask, b.groups[i].mask);
        EXPECT_EQ(a.groups[i].tag, b.groups[i].tag);
        EXPECT_EQ(a.groups[i].firstTriangle, b.groups[i].firstTriangle);
        EXPECT_EQ(a.groups[i].triangleCount, b.groups[i].triangleCount);
    }
    ASSERT_EQ(a.clumpInfos.size(), b.clumpInfos.size());
    for (std::size_t i = 0; i < a.clumpInfos.size(); ++i) {
        EXPECT_EQ(a.clumpInfos[i].parent, b.clumpInfos[i].parent);
        EXPECT_EQ(a.clumpInfos[i].tag, b.clumpInfos[i].tag);
    }
    EXPECT_EQ(a.boundingRadius, b.boundingRadius);
}

TEST(RwxReader, RichModelGroupsAndClumps)
{
    const Loaded loaded = load(kRichModel);
    EXPECT_THAT(loaded.errors, IsEmpty());
    const CRWXLoader& l = *loaded.loader;
    // The root, the clump with the polygon, and the clump inside it that holds the instance.
    ASSERT_EQ(l.clumpInfos.size(), 3u);
    EXPECT_EQ(l.clumpInfos[2].tag, 3);
    ASSERT_EQ(l.groups.size(), 2u);
    // The double-sided coloured quad (4 triangles with back faces) draws first;
    // the masked prototype group, tagged by its prototype, after it.
    EXPECT_EQ(l.groups[0].tag, 100);
    EXPECT_EQ(l.groups[0].triangleCount, 4);
    EXPECT_EQ(l.groups[1].mask, "postm.zip");
    EXPECT_EQ(l.groups[1].tag, 7);
    EXPECT_EQ(l.groups[1].clump, 2);
    // Four triangles from the double-sided polygon and two from the prototype's quad, which was
    // defined before double-sided mode was switched on.
    EXPECT_EQ(l.vertices.size(), 6u * 3);
    // The first vertex has prelight red 0.2, and 0.2 * 255 is 51.
    EXPECT_EQ(l.vertices[0].color[0], 51);
}

TEST(RwxReader, CrlfReadsLikeLf)
{
    const Loaded lf = load(kRichModel);
    const Loaded crlf = load(withCrlf(kRichModel));
    // The rich model reports nothing either way, so stray carriage returns must not turn into
    // errors of their own.
    EXPECT_EQ(lf.errors, crlf.errors);
    expectSameModel(*lf.loader, *crlf.loader);
    // Words at the end of a line keep no carriage return.
    const Loaded named = load(withCrlf(square("texture Brick mask m\nquad 1 2 3 4")));
    EXPECT_EQ(named->groups[0].texture, "brick");
    EXPECT_EQ(named->groups[0].mask, "m.zip");
}

// Each loader thread keeps its own flattening memory between models.
TEST(RwxReader, ThreadsReadAlike)
{
    // Loaded before the threads start and only read by them, so it needs no lock.
    const Loaded reference = load(kRichModel);
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    // One counter per thread, so no two threads write to the same element. The assertion is left
    // to the main thread.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop variable moves on while the
        // thread runs.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // A different model in between leaves other sizes behind.
                const Loaded other = load(square("quad 1 2 3 4"));
                const Loaded rich = load(kRichModel);
                // The sizes are tested first, so memcmp runs only when both arrays are equally
                // long.
                const bool same = other->vertices.size() == 6 && rich->vertices.size() == reference->vertices.size() &&
                                  std::memcmp(rich->vertices.data(), reference->vertices.data(),
                                              rich->vertices.size() * sizeof(rwx_array_vertex)) == 0;
                mismatches[static_cast<std::size_t>(t)] += same ? 0 : 1;
            }
        });
    }
    // Joining comes before the check: until then the counters may still change, and destroying a
    // joinable std::thread ends the program.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_THAT(mismatches, ::testing::Each(0));
}

TEST(RwxReader, ErrorsGoToStandardErrorByDefault)
{
    ::testing::internal::CaptureStderr();
    std::istringstream input("vertex 0 0 0\n\nclumpend\n");
    // The constructor reads the whole text at once, so the messages are written before the capture
    // ends.
    CRWXLoader loader(input);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "RWX error on line 3: nothing left to pop from transformation stack\n"
                       "RWX error on line 3: nothing left to pop from material stack\n"
                       "RWX error on line 3: ClumpEnd without ClumpBegin\n");
}

TEST(RwxReader, LoadReplacesEarlierResult)
{
    // The first text sets the facer flag and produces geometry, so anything the second load
    // forgets to clear would show.
    std::istringstream first(square("axisalignment zorientx\nquad 1 2 3 4"));
    CRWXLoader loader(first, [](int, const std::string&) {});
    std::istringstream second("# nothing\n");
    loader.Load(second);
    EXPECT_TRUE(loader.vertices.empty());
    EXPECT_TRUE(loader.groups.empty());
    EXPECT_FALSE(loader.facer);
    // One record for the new, empty root: neither an empty list nor a second root added to the
    // first.
    EXPECT_EQ(loader.clumpInfos.size(), 1u);
}

TEST(RwxReader, PrototypeCopiesBeyondTheLimitAreDroppedAndReported)
{
    // 1000 triangles placed 600 times would be 600,000 triangles.
    std::ostringstream text;
    text << "protobegin big\n";
    // A strip of 1002 vertices yields 1000 triangles made of i, i + 1 and i + 2. The y value
    // alternates between 0 and 1 so that none of them is flat.
    for (int i = 0; i < 1002; ++i)
        text << "vertex " << i << " " << (i % 2) << " 0\n";
    for (int i = 1; i <= 1000; ++i)
        text << "triangle " << i << " " << i + 1 << " " << i + 2 << "\n";
    text << "protoend\n";
    for (int i = 0; i < 600; ++i)
        text << "protoinstance big\n";
    // The report comes while the model is being flattened; a handler that
    // reads another model then must disturb neither.
    std::vector<std::string> errors;
    std::size_t innerTriangles = 0;
    std::istringstream input(text.str());
    // The handler loads another model while the outer load is still running on the same thread, so
    // memory kept per thread has to stand being used by both at once.
    const CRWXLoader loader(input, [&](int line, const std::string& message) {
        errors.push_back(std::to_string(line) + ": " + message);
        std::istringstream other(square("quad 1 2 3 4"));
        innerTriangles = CRWXLoader(other).vertices.size() / 3;
    });
    // The text has 1 + 1002 + 1000 + 1 + 600 = 2604 lines. The limit is met after reading, so the
    // last line is named, and one message stands for all dropped copies.
    EXPECT_THAT(errors, ElementsAre("2604: model too large, geometry dropped"));
    EXPECT_EQ(innerTriangles, 2u);
    EXPECT_LE(loader.vertices.size() / 3, zkmodelio::rwx::limits::kMaxFlattenedTriangles);
    // A whole number of copies remains: 524 of the 600 are placed, and no copy is cut off part way
    // to fill up the limit.
    EXPECT_EQ(loader.vertices.size() / 3, 524u * 1000);
}

// Lines are handed out in place from a read buffer of 64 KiB; those that
// cross from one filling of it to the next are gathered, an overlong one
// among them, and read like any other.
TEST(RwxReader, LinesAcrossReadBuffersReadAlike)
{
    constexpr std::size_t kBuffer = 64 * 1024;
    std::string text;
    int lines = 0;
    int overlongLine = 0;
    int vertices = 0;
    // Three buffers' worth of text ensures that lines cross a buffer end more than once.
    while (text.size() < 3 * kBuffer) {
        // Placed once, starting in the last 1000 bytes or so of the first buffer. The two
        // characters before the padding already push the line over the limit, and being a comment
        // does not exempt it.
        if (overlongLine == 0 && text.size() > kBuffer - 1000) {
            text += "# " + std::string(zkmodelio::rwx::limits::kMaxLineLength, 'x') + "\r\n";
            overlongLine = ++lines;
        }
        // The x value is the vertex's running number from 0, which the final loop relies on. The
        // middle vertex of each three has y = 1, so the triangle is not flat.
        text += "vertex " + std::to_string(vertices) + " " + std::to_string(vertices % 3 == 1) + " 0 # pad\r\n";
        ++lines;
        // The count has been raised before it is used, so it equals the 1-based number of the
        // newest vertex: after the third, the face is 1 2 3.
        if (++vertices % 3 == 0) {
            text += "triangle " + std::to_string(vertices - 2) + " " + std::to_string(vertices - 1) + " " +
                    std::to_string(vertices) + "\r\n";
            ++lines;
        }
    }
    const Loaded loaded = load(text);
    EXPECT_THAT(loaded.errors, ElementsAre(std::to_string(overlongLine) + ": line too long"));
    // The division rounds down to full triples, because up to two vertices at the end may have no
    // face.
    ASSERT_EQ(loaded->vertices.size(), static_cast<std::size_t>(vertices / 3 * 3));
    // Corner i must have x = i, so a line lost, repeated or badly joined at a buffer end shifts
    // the values after it. Whole numbers of this size are exact in a float.
    for (std::size_t i = 0; i < loaded->vertices.size(); ++i)
        ASSERT_EQ(loaded->vertices[i].position.x, static_cast<float>(i)) << "corner " << i;
}

TEST(RwxReader, DeepNestingIsCappedAndBalanced)
{
    std::ostringstream text;
    for (int i = 0; i < 300; ++i)
        text << "clumpbegin\n";
    // The 300 ends match the 300 begins, including those that were refused. A refused block has to
    // use up its own end, or the ends would run past the root and be reported.
    for (int i = 0; i < 300; ++i)
        text << "clumpend\n";
    text << square("quad 1 2 3 4");
    const Loaded loaded = load(text.str());
    ASSERT_EQ(loaded.errors.size(), 1u);
    EXPECT_EQ(loaded.errors[0], "129: clump or prototype blocks nested too deeply");
    // The accepted blocks plus the root, which does not count towards the depth.
    EXPECT_EQ(loaded->clumpInfos.size(), zkmodelio::rwx::limits::kMaxBlockDepth + 1);
    // The square after the blocks lands in the root again.
    ASSERT_EQ(loaded->groups.size(), 1u);
    EXPECT_EQ(loaded->groups[0].clump, 0);
}

} // namespace
