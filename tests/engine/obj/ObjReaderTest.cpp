// OBJ and MTL reading from inline texts: faces and their splitting, index
// forms and relative indices, texture coordinates, smoothing groups, group
// and material runs, libraries, errors with their lines, keyword case, CRLF
// against LF, and MTL keywords, defaults and map names with options.

#include <gtest/gtest.h>

#include <cmath>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/formats/MtlParser.h"
#include "engine/formats/ObjParser.h"

namespace {

using zk::engine::MTLMaterial;
using zk::engine::MTLParser;
using zk::engine::OBJParser;

const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
const std::string kSquare = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

// The result of load() is dropped on purpose: several texts here have bad faces or no faces, and
// the tests look at what was stored all the same.
OBJParser parse(const std::string& text)
{
    OBJParser parser;
    std::istringstream in(text);
    parser.load(in);
    return parser;
}

// Expects plain line feeds; a text that already had carriage returns would get them doubled.
std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// --- counts per input -----------------------------------------------------------

struct CountCase {
    // Becomes part of the test's name, so it must be unique in the list and made of letters and
    // digits.
    const char* name;
    std::string text;
    // Corners counts stored triangle corners, three per triangle, not the corners written in the
    // faces.
    std::size_t positions, normals, texCoords, corners, errors;
    // What load() returns. In the cases below it is true exactly where a triangle was stored:
    // positions alone do not count as loaded, even without an error.
    bool loaded;
};

class ObjCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(ObjCountTest, StoresWhatTheTextHolds)
{
    const CountCase& c = GetParam();
    OBJParser parser;
    std::istringstream in(c.text);
    // An EXPECT, so the stored counts are still compared when the result differs.
    EXPECT_EQ(parser.load(in), c.loaded);
    EXPECT_EQ(parser.vertices().size(), c.positions);
    EXPECT_EQ(parser.normals().size(), c.normals);
    EXPECT_EQ(parser.texCoords().size(), c.texCoords);
    EXPECT_EQ(parser.triangleIndices().size(), c.corners);
    EXPECT_EQ(parser.errors().size(), c.errors);
}

// A face of n corners gives n - 2 triangles, so a square stores 6 corners and a pentagon 9. A face
// with a bad index or too many corners is dropped whole with one error. A line with unreadable or
// too few numbers, or a face of two corners, is dropped without one. Indices start at 1, so 0 is
// invalid, and -4 reaches back too far with three positions.
INSTANTIATE_TEST_SUITE_P(
    Obj, ObjCountTest,
    testing::Values(
        CountCase{"Triangle", kTriangle + "f 1 2 3\n", 3, 0, 0, 3, 0, true},
        CountCase{"QuadBecomesTwoTriangles", kSquare + "f 1 2 3 4\n", 4, 0, 0, 6, 0, true},
        CountCase{"TwoCornersNothingNoError", kTriangle + "f 1 2\n", 3, 0, 0, 0, 0, false},
        CountCase{"ConcavePentagon", "v 0 0 0\nv 2 0 0\nv 2 2 0\nv 1 1 0\nv 0 2 0\nf 1 2 3 4 5\n", 5, 0, 0, 9, 0, true},
        CountCase{"PositionOutOfRange", kTriangle + "f 1 2 4\n", 3, 0, 0, 0, 1, false},
        CountCase{"PositionZero", kTriangle + "f 0 1 2\n", 3, 0, 0, 0, 1, false},
        CountCase{"CountBackTooFar", kTriangle + "f -4 1 2\n", 3, 0, 0, 0, 1, false},
        CountCase{"TextureOutOfRange", kTriangle + "vt 0 0\nf 1/2 2/1 3/1\n", 3, 0, 1, 0, 1, false},
        CountCase{"NormalOutOfRange", kTriangle + "f 1//1 2 3\n", 3, 0, 0, 0, 1, false},
        CountCase{"UnreadableNumbersSkipTheLine", "v 1 2\nv 1 x 3\nvn 1\nvt\n" + kTriangle, 3, 0, 0, 0, 0, false},
        CountCase{"VtWithOneNumberNotStored", "vt 0.5\nvt 0.25 0.75\nvt 1 1 1\n", 0, 0, 2, 0, 0, false},
        CountCase{"CapitalKeywords", "V 0 0 0\nV 1 0 0\nV 0 1 0\nVN 0 0 1\nF 1//1 2//1 3//1\n", 3, 1, 0, 3, 0, true},
        CountCase{"UnknownKeywordsIgnored", "o thing\nl 1 2\nvp 1 2\n" + kTriangle + "f 1 2 3\n", 3, 0, 0, 3, 0, true},
        CountCase{"CommentsCut", "# a model\nv 0 0 0 # first\nv 1 0 0\nv 0 1 0\nf 1 2 3 # 4\n", 3, 0, 0, 3, 0, true},
        CountCase{"Empty", "", 0, 0, 0, 0, 0, false},
        CountCase{"NoFinalLineEnd", kTriangle + "f 1 2 3", 3, 0, 0, 3, 0, true},
        CountCase{"HugeIndexIsInvalid", kTriangle + "f 1 2 99999999999999\n", 3, 0, 0, 0, 1, false},
        // A round face of 256 corners: 254 triangles.
        CountCase{"FaceOfMaximumCorners",
                  [] {
                      std::string text;
                      // The step is a full turn divided by 256, so the corners lie evenly on a
                      // unit circle and no two coincide.
                      for (int i = 0; i < 256; ++i)
                          text += "v " + std::to_string(std::cos(i * 0.0245436926)) + " " +
                                  std::to_string(std::sin(i * 0.0245436926)) + " 0\n";
                      text += "f";
                      // Face indices start at 1, hence 1 to 256 rather than 0 to 255.
                      for (int i = 1; i <= 256; ++i)
                          text += " " + std::to_string(i);
                      return text + "\n";
                  }(),
                  256, 0, 0, 254 * 3, 0, true},
        CountCase{"FaceBeyondMaximumCorners",
                  kTriangle + "f" +
                      [] {
                          std::string corners;
                          // The indices run 1, 2, 3, 1 and so on and are valid, so the error can
                          // only come from the 257th corner.
                          for (int i = 0; i < 257; ++i)
                              corners += " " + std::to_string(i % 3 + 1);
                          return corners;
                      }() +
                      "\n",
                  3, 0, 0, 0, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- values ------------------------------------------------------------------------

TEST(ObjReaderTest, CornerFormsAndRelativeIndices)
{
    // An index holds position, texture coordinate, normal and smoothing group, counted from 0 with
    // -1 for none. The corner -1/-1 takes the last position and the last texture coordinate,
    // giving 2 and 0. Without a smoothing line the group is 1.
    const auto p = parse(kTriangle + "vt 0.25 0.75\nvn 0 0 2\nf 1//1 2/1/1 -1/-1\nf 3/0/1 1 2\n");
    ASSERT_EQ(p.triangleIndices().size(), 6u);
    const auto& t = p.triangleIndices();
    EXPECT_EQ(t[0], (OBJParser::Index{0, -1, 0, 1}));
    EXPECT_EQ(t[1], (OBJParser::Index{1, 0, 0, 1}));
    EXPECT_EQ(t[2], (OBJParser::Index{2, 0, -1, 1}));
    EXPECT_EQ(t[3], (OBJParser::Index{2, -1, 0, 1})); // a texture index of 0 is none
    // The second coordinate is stored as 1 - v, so 0.75 becomes 0.25.
    EXPECT_EQ(p.texCoords()[0], glm::vec2(0.25f, 0.25f));
    // Normals are brought to unit length while reading, so (0, 0, 2) becomes (0, 0, 1).
    EXPECT_EQ(p.normals()[0], glm::vec3(0, 0, 1));
}

TEST(ObjReaderTest, RelativeIndexCountsFromTheListAsReadSoFar)
{
    const auto p = parse("v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\nv 5 5 5\nf -4 -3 -1\n");
    ASSERT_EQ(p.triangleIndices().size(), 6u);
    // The same -1 means index 2 while three positions are known and index 3 once the fourth has
    // been read. Resolving after the whole file would give 3 for both.
    EXPECT_EQ(p.triangleIndices()[2].position, 2);
    EXPECT_EQ(p.triangleIndices()[5].position, 3);
}

TEST(ObjReaderTest, ZeroNormalStaysZero)
{
    // A zero normal has no length to divide by and is kept as it is, while (3, 4, 0) is divided by
    // 5.
    const auto p = parse("vn 0 0 0\nvn 3 4 0\n");
    EXPECT_EQ(p.normals()[0], glm::vec3(0));
    EXPECT_NEAR(p.normals()[1].x, 0.6f, 1e-6f);
    EXPECT_NEAR(p.normals()[1].y, 0.8f, 1e-6f);
}

TEST(ObjReaderTest, SmoothingGroups)
{
    const auto p = parse(kTriangle + "f 1 2 3\ns 4\nf 1 2 3\ns off\nf 1 2 3\ns 0\nf 1 2 3\ns 2x\nf 1 2 3\n");
    // Faces before the first smoothing line are in group 1. Both "off" and 0 give group 0, and
    // "2x" is read up to its last digit as 2.
    const int expected[] = {1, 4, 0, 0, 2};
    // Each face is one triangle, so its first corner is at i * 3.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(p.triangleIndices()[i * 3].smoothingGroup, expected[i]) << i;
}

TEST(ObjReaderTest, ErrorsCarryTheirLine)
{
    // Each index is valid, so the length alone makes this face fail.
    std::string longFace = "f";
    for (int i = 0; i < 300; ++i)
        longFace += " 1";
    const auto p = parse(kTriangle + "f 1 2 3\nf 1 2 9\n\nf 7 8 9\n" + longFace + "\n");
    ASSERT_EQ(p.errors().size(), 3u);
    EXPECT_EQ(p.errors()[0].first, 5u);
    EXPECT_STREQ(p.errors()[0].second, "Invalid face");
    EXPECT_EQ(p.errors()[1].first, 7u);
    EXPECT_EQ(p.errors()[2].first, 8u);
    EXPECT_STREQ(p.errors()[2].second, "Face exceeds maximum corner count");
}

TEST(ObjReaderTest, GroupsAndMaterialsMakeRuns)
{
    // A run starts when the group or the material really changes. Repeating "g a" or "usemtl blue"
    // starts none, and a "g" without a name leaves the group at b. The last group has no faces and
    // still gets an empty run.
    const auto p = parse(kTriangle + "usemtl red\ng a\ng a\nf 1 2 3\nusemtl blue\nf 1 2 3\nf 1 2 3\ng b\ng\n"
                                     "usemtl blue\nf 1 2 3\ng c\n");
    const auto& g = p.renderGroups();
    ASSERT_EQ(g.size(), 4u);
    const struct {
        const char* name;
        const char* material;
        // The end is exclusive: the second run holds corners 3 to 8, the two triangles drawn in
        // blue under a.
        unsigned first, end;
    } expected[] = {{"a", "red", 0, 3}, {"a", "blue", 3, 9}, {"b", "blue", 9, 12}, {"c", "blue", 12, 12}};
    for (std::size_t i = 0; i < g.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g[i].name, expected[i].name);
        EXPECT_EQ(g[i].material, expected[i].material);
        EXPECT_EQ(g[i].firstCorner, expected[i].first);
        EXPECT_EQ(g[i].endCorner, expected[i].end);
    }
}

TEST(ObjReaderTest, MaterialLibrariesKeepBlanksButNoCarriageReturn)
{
    // Blanks before the name are dropped and those inside it kept. A line without a name still
    // adds an empty entry.
    const auto p = parse("mtllib  my library.mtl\nMTLLIB ./other.mtl\r\nmtllib\n");
    ASSERT_EQ(p.materialLibraries().size(), 3u);
    EXPECT_EQ(p.materialLibraries()[0], "my library.mtl");
    EXPECT_EQ(p.materialLibraries()[1], "./other.mtl");
    EXPECT_EQ(p.materialLibraries()[2], "");
}

TEST(ObjReaderTest, CrLfReadsLikeLf)
{
    const std::string text = "mtllib cube.mtl\n# cube\n" + kSquare +
                             "vt 0 0\nvt 1 1\nvn 0 0 1\ng side\nusemtl wood\ns off\nf 1/1/1 2/2/1 3/2/1 4/1/1\n"
                             "g top\nf 1 2 3\n";
    const auto a = parse(text);
    const auto b = parse(crlf(text));
    EXPECT_EQ(a.vertices(), b.vertices());
    EXPECT_EQ(a.texCoords(), b.texCoords());
    EXPECT_EQ(a.normals(), b.normals());
    EXPECT_EQ(a.triangleIndices(), b.triangleIndices());
    EXPECT_EQ(a.materialLibraries(), b.materialLibraries());
    // The loop indexes both lists by the size of the first, so a difference must stop the test
    // here.
    ASSERT_EQ(a.renderGroups().size(), b.renderGroups().size());
    for (std::size_t i = 0; i < a.renderGroups().size(); ++i) {
        EXPECT_EQ(a.renderGroups()[i].name, b.renderGroups()[i].name);
        EXPECT_EQ(a.renderGroups()[i].material, b.renderGroups()[i].material);
        EXPECT_EQ(a.renderGroups()[i].endCorner, b.renderGroups()[i].endCorner);
    }
    // The comparisons above would pass if both readings were wrong in the same way; this pins the
    // name itself, without a carriage return.
    EXPECT_EQ(b.materialLibraries()[0], "cube.mtl");
}

// --- MTL ----------------------------------------------------------------------------

MTLParser parseMtl(const std::string& text)
{
    MTLParser parser;
    std::istringstream in(text);
    // Unlike parse(), this helper counts a failed load as a test failure, so use it for texts that
    // must be accepted.
    EXPECT_TRUE(parser.load(in));
    return parser;
}

TEST(MtlLibrariesTest, TheFirstLibraryDefiningANameWins)
{
    // Both libraries define bark, in red and in blue, so its colour tells which one won.
    const std::map<std::string, std::string> files = {
        {"a.mtl", "newmtl bark\nkd 1 0 0\nnewmtl leaf\nkd 0 1 0\n"},
        {"b.mtl", "newmtl bark\nkd 0 0 1\nnewmtl stone\nkd 0.5 0.5 0.5\n"},
    };
    // Stands in for the file system: an unknown name gives a null stream. The names here have no
    // "./", so finding "./a.mtl" depends on collectMaterials removing that prefix.
    const auto open = [&files](const std::string& name) {
        const auto found = files.find(name);
        return found == files.end()
                   ? std::unique_ptr<std::istream>()
                   : std::unique_ptr<std::istream>(std::make_unique<std::istringstream>(found->second));
    };
    struct Case {
        std::vector<std::string> libraries;
        glm::vec3 bark;
        // Number of distinct materials: bark, leaf and stone make 3 for both libraries, and naming
        // a.mtl twice still gives its own 2.
        std::size_t count;
        const char* what;
    };
    const Case cases[] = {
        {{"./a.mtl", "b.mtl"}, {1, 0, 0}, 3, "a named first"},
        {{"b.mtl", "a.mtl"}, {0, 0, 1}, 3, "b named first"},
        {{"missing.mtl", "./b.mtl", "a.mtl"}, {0, 0, 1}, 3, "a missing library is passed over"},
        {{"a.mtl", "a.mtl"}, {1, 0, 0}, 2, "a library named twice"},
    };
    for (const Case& c : cases) {
        const std::map<std::string, MTLMaterial> materials = zk::engine::collectMaterials(c.libraries, open);
        EXPECT_EQ(materials.size(), c.count) << c.what;
        // Stops the test before at() would throw for a missing name.
        ASSERT_TRUE(materials.count("bark")) << c.what;
        EXPECT_EQ(materials.at("bark").diffuse, c.bark) << c.what;
    }
}

TEST(MtlReaderTest, DefaultsOfANewMaterial)
{
    // Taken as a copy, because the parser is a temporary that ends with this statement.
    const auto m = parseMtl("newmtl plain\n").materials().at("plain");
    EXPECT_EQ(m.ambient, glm::vec3(0.2f));
    EXPECT_EQ(m.diffuse, glm::vec3(0.8f));
    EXPECT_EQ(m.specular, glm::vec3(0.0f));
    EXPECT_EQ(m.opacity, 1.0f);
    EXPECT_EQ(m.shininess, 1.0f);
    EXPECT_EQ(m.illuminationModel, 1);
    EXPECT_TRUE(m.diffuseMap.empty());
}

TEST(MtlReaderTest, KeywordsInAnyCase)
{
    // Each map has a file name of its own, so one stored in the wrong field shows. The last line's
    // "bump" comes after "map_Bump" and must leave f.png in place.
    const auto p = parseMtl("Kd 0 0 0\nnewmtl a\nKd 1 0 0\nKA 0 1 0\nks 0 0 1\nNs 50\nILLUM 2\nTr 0.25\n"
                            "map_Kd a.png\nMAP_KA b.png\nmap_ks c.png\nmap_Ns d.png\nmap_D e.png\nmap_Bump f.png\n"
                            "NORM g.png\nmap_refl h.png\nbump i.png\n");
    ASSERT_EQ(p.materials().size(), 1u); // the line before newmtl changed nothing kept
    const auto& m = p.materials().at("a");
    EXPECT_EQ(m.diffuse, glm::vec3(1, 0, 0));
    EXPECT_EQ(m.ambient, glm::vec3(0, 1, 0));
    EXPECT_EQ(m.specular, glm::vec3(0, 0, 1));
    EXPECT_EQ(m.shininess, 50.0f);
    EXPECT_EQ(m.illuminationModel, 2);
    // Tr is transparency, the reverse of d: 1 - 0.25 gives 0.75.
    EXPECT_EQ(m.opacity, 0.75f);
    EXPECT_EQ(m.diffuseMap, "a.png");
    EXPECT_EQ(m.ambientMap, "b.png");
    EXPECT_EQ(m.specularMap, "c.png");
    EXPECT_EQ(m.shininessMap, "d.png");
    EXPECT_EQ(m.opacityMap, "e.png");
    EXPECT_EQ(m.bumpMap, "f.png");
    EXPECT_EQ(m.normalMap, "g.png");
}

TEST(MtlReaderTest, LaterValuesWinAndIncompleteOnesChangeNothing)
{
    // The later d replaces the opacity that tr had set. The other lines lack a number or have an
    // unreadable one; they are dropped whole, so even the readable 0.5 0.5 of kd leaves the
    // default diffuse.
    const auto m = parseMtl("newmtl a\ntr 0.25\nd 1\nkd 0.5 0.5\nks 1 x 1\nns abc\nillum two\n").materials().at("a");
    EXPECT_EQ(m.opacity, 1.0f);
    EXPECT_EQ(m.diffuse, glm::vec3(0.8f));
    EXPECT_EQ(m.specular, glm::vec3(0.0f));
    EXPECT_EQ(m.shininess, 1.0f);
    EXPECT_EQ(m.illuminationModel, 1);
}

TEST(MtlReaderTest, SecondNewmtlOfANameChangesTheFirst)
{
    // Naming a again continues the first material instead of resetting it, so the earlier diffuse
    // colour stays beside the new specular one.
    const auto p = parseMtl("newmtl a\nkd 1 0 0\nnewmtl b\nnewmtl a\nks 1 1 1\n");
    ASSERT_EQ(p.materials().size(), 2u);
    EXPECT_EQ(p.materials().at("a").diffuse, glm::vec3(1, 0, 0));
    EXPECT_EQ(p.materials().at("a").specular, glm::vec3(1));
}

TEST(MtlReaderTest, MapNamesLeaveOptionsAndCarriageReturnsOut)
{
    // Options may take a varying number of values: -o is followed by one number in one line and by
    // two in another, and the name starts after them. An unknown option takes no value. Blanks
    // inside a name and backslashes are kept, and a line without a name leaves the map empty.
    const struct {
        const char* line;
        const char* name;
    } cases[] = {
        {"map_Kd wood.png", "wood.png"},
        {"map_Kd  two  blanks.png", "two  blanks.png"},
        {"map_Kd wood.png\r", "wood.png"},
        {"map_Kd -s 1 1 1 wood.png", "wood.png"},
        {"map_Kd -o 0.5 wood.png", "wood.png"},
        {"map_Kd -o 0.5 0.5 -s 2 2 2 wood.png", "wood.png"},
        {"map_Kd -clamp on -blendu off wood.png\r", "wood.png"},
        {"map_Kd -mm 0 1 -bm 0.5 -imfchan l -texres 256 wood.png", "wood.png"},
        {"map_Kd -cc on -boost 2 -type sphere -t 1 wood.png", "wood.png"},
        {"map_Kd -unknown wood.png", "wood.png"},
        {"map_Kd .\\SpiderTex.jpg", ".\\SpiderTex.jpg"},
        {"map_Kd", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto p = parseMtl(std::string("newmtl a\n") + c.line + "\n");
        EXPECT_EQ(p.materials().at("a").diffuseMap, c.name);
    }
}

TEST(MtlReaderTest, CrLfReadsLikeLf)
{
    // The second material's name is followed by a comment, which must be cut together with the
    // blank before it, or the lookup of "stone" below would throw.
    const std::string text = "newmtl wood\nKa 0.1 0.2 0.3\nKd 0.4 0.5 0.6\nd 0.5\nillum 9\nmap_Kd wood.jpg\n"
                             "newmtl stone # grey\nmap_d stone mask.png\n";
    const auto a = parseMtl(text);
    const auto b = parseMtl(crlf(text));
    ASSERT_EQ(b.materials().size(), 2u);
    // Walks the materials of the LF reading and looks each up by name in the other, so a name that
    // kept its carriage return makes at() throw.
    for (const auto& [name, m] : a.materials()) {
        const auto& n = b.materials().at(name);
        EXPECT_EQ(m.ambient, n.ambient);
        EXPECT_EQ(m.diffuse, n.diffuse);
        EXPECT_EQ(m.opacity, n.opacity);
        EXPECT_EQ(m.illuminationModel, n.illuminationModel);
        EXPECT_EQ(m.diffuseMap, n.diffuseMap);
        EXPECT_EQ(m.opacityMap, n.opacityMap);
    }
    // Checks the value itself: the blank stays in the name and the carriage return does not.
    EXPECT_EQ(b.materials().at("stone").opacityMap, "stone mask.png");
}

} // namespace
