// The md5mesh reader: the hand-written one- and two-joint models, the
// format's edge cases, every message it writes, and the faults a hostile
// file could provoke (counts that would reserve memory, weight ranges that
// overflow, records declared and never given).

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/formats/MD5MeshLoader.h"
#include "tests/engine/md5/ModelTestSupport.h"

namespace {

using zk::engine::MD5MeshLoader;

// The outcome of one load: `failed` is the return value of load(), where true means failure, and
// `errors` is the text written to the loader's error stream.
struct Reading {
    bool failed;
    std::string errors;
};

// For tests that inspect the loaded model: the caller owns the loader and can look into it
// afterwards. The messages go to whatever stream that loader was built with, so `errors` stays
// empty here and says nothing about them.
Reading read(const std::string& text, MD5MeshLoader& loader)
{
    std::istringstream input(text);
    return Reading{loader.load(input), ""};
}

// For tests that compare messages: the loader is local, so only the result and the captured text
// survive the call.
Reading read(const std::string& text)
{
    std::ostringstream errors;
    MD5MeshLoader loader(errors);
    std::istringstream input(text);
    const bool failed = loader.load(input);
    return Reading{failed, errors.str()};
}

// text with the first `from` replaced by `to`.
std::string edit(std::string text, const std::string& from, const std::string& to)
{
    // An edit whose pattern is absent is reported as a test failure and hands back the text
    // unchanged. Without that check, a change to the shared models could turn a case into a plain
    // load of the unedited file, and the accepted cases would still pass.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

const std::string kOne = modeltest::kOneJointModel;
const std::string kTwo = modeltest::kTwoJointModel;
// Used as a search pattern, so line breaks and tabs must match the shared one-joint model exactly;
// otherwise edit() reports it as not found.
const std::string kVertexLines = "vert 0 ( 0 0 ) 0 1\n\tvert 1 ( 1 0 ) 1 1\n\tvert 2 ( 0 1 ) 2 1";

TEST(MD5MeshReader, OneJointModel)
{
    std::ostringstream errors;
    MD5MeshLoader loader(errors);
    std::istringstream input(kOne);
    ASSERT_FALSE(loader.load(input)) << errors.str();
    EXPECT_EQ(errors.str(), "");
    ASSERT_EQ(loader.numJoints(), 1);
    ASSERT_EQ(loader.numMeshes(), 1);
    EXPECT_EQ(loader.meshesRead(), 1);
    const MD5MeshLoader::Joint& root = loader.joints()[0];
    EXPECT_EQ(root.name, "root");
    EXPECT_EQ(root.parent, -1);
    // w = -sqrt(1 - x² - y² - z²)
    EXPECT_FLOAT_EQ(root.orientation.w, -1.0f);
    const MD5MeshLoader::Mesh& mesh = loader.meshes()[0];
    EXPECT_EQ(mesh.shader, "skin");
    EXPECT_EQ(mesh.numverts, 3);
    EXPECT_EQ(mesh.numtris, 1);
    EXPECT_EQ(mesh.numweights, 3);
    ASSERT_EQ(mesh.verts.items().size(), 3u);
    EXPECT_FLOAT_EQ(mesh.verts.items()[1].u, 1.0f);
    // In this model vertex i uses the single weight i, so vertex 2 starts at weight 2.
    EXPECT_EQ(mesh.verts.items()[2].startWeight, 2);
    EXPECT_EQ(mesh.tris.items()[0].index[2], 2);
    EXPECT_FLOAT_EQ(mesh.weights.items()[1].position.x, 100.0f);
}

TEST(MD5MeshReader, TwoJointModel)
{
    std::ostringstream errors;
    MD5MeshLoader loader(errors);
    std::istringstream input(kTwo);
    ASSERT_FALSE(loader.load(input)) << errors.str();
    ASSERT_EQ(loader.numJoints(), 2);
    EXPECT_EQ(loader.joints()[1].name, "arm");
    EXPECT_EQ(loader.joints()[1].parent, 0);
    EXPECT_FLOAT_EQ(loader.joints()[1].position.x, 100.0f);
    ASSERT_EQ(loader.numMeshes(), 2);
    EXPECT_EQ(loader.meshes()[1].shader, "arm");
    // The first vertex of the arm mesh is shared by two weights, the first of them with bias 0.5;
    // the other model has only single-weight vertices.
    EXPECT_EQ(loader.meshes()[1].verts.items()[0].countWeight, 2);
    EXPECT_FLOAT_EQ(loader.meshes()[1].weights.items()[0].bias, 0.5f);
}

TEST(MD5MeshReader, JointOrientation)
{
    // The file stores only x, y and z of the unit quaternion. With x = 0.6 the rest is 1 - 0.36 =
    // 0.64, whose root 0.8 is taken with a negative sign.
    const std::string text = edit(kOne, "( 0 0 0 ) ( 0 0 0 )", "( 1 2 3 ) ( 0.6 0 0 )");
    MD5MeshLoader loader;
    ASSERT_FALSE(read(text, loader).failed);
    const MD5MeshLoader::Joint& joint = loader.joints()[0];
    EXPECT_FLOAT_EQ(joint.position.z, 3.0f);
    EXPECT_FLOAT_EQ(joint.orientation.x, 0.6f);
    EXPECT_FLOAT_EQ(joint.orientation.w, -0.8f);
    // A radicand below 0 gives w = 0.
    MD5MeshLoader wide;
    // Here the radicand is 1 - 1 - 1 = -1, and an unchecked square root would give NaN, which
    // would spread into whatever is computed from the joint.
    ASSERT_FALSE(read(edit(kOne, "( 0 0 0 ) ( 0 0 0 )", "( 0 0 0 ) ( 1 1 0 )"), wide).failed);
    EXPECT_EQ(wide.joints()[0].orientation.w, 0.0f);
}

// Inputs the format allows, read without any message.
struct AcceptedCase {
    const char* name;
    std::string text;
};

std::vector<AcceptedCase> acceptedCases()
{
    // The same model with "\r\n" line ends. The carriage return must count as white space, or it
    // would stick to the last word of a line.
    std::string crlf;
    for (char c : kOne) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    // Some rows mark the accepted side of a limit: 128 joints and 64 meshes pass here, while 129
    // and 65 are refused in messageCases(). Joints and meshes may be declared without being given,
    // unlike vertices, triangles and weights, whose gaps fail validation. A mesh may have 0
    // triangles but not 0 vertices. The last row writes the values of the original weight line, 0,
    // 1 and ( 100 0 0 ), in other spellings.
    return {
        {"no version line", edit(kOne, "MD5Version 10\n", "")},
        {"carriage returns", crlf},
        {"comments and blank lines", edit(kOne, "numverts 3", "// a comment\n\n\tnumverts 3 // three\n\n")},
        {"closing brace on the last joint line", edit(kOne, "( 0 0 0 )\t\t//\n}", "( 0 0 0 ) }")},
        {"brace on the next line", edit(kOne, "joints {", "joints\n\n{")},
        {"128 joints", edit(kOne, "numJoints 1", "numJoints 128")},
        {"64 meshes", edit(kOne, "numMeshes 1", "numMeshes 64")},
        {"no triangles", edit(edit(kOne, "numtris 1", "numtris 0"), "tri 0 0 1 2", "")},
        {"vertices in any order",
         edit(kOne, kVertexLines, "vert 2 ( 0 1 ) 2 1\n\tvert 1 ( 1 0 ) 1 1\n\tvert 0 ( 0 0 ) 0 1")},
        {"two meshes declared, one given", edit(kOne, "numMeshes 1", "numMeshes 2")},
        {"numbers with signs and exponents", edit(kOne, "weight 1 0 1 ( 100 0 0 )", "weight 1 +0 1e0 ( 1e2 -0 .0 )")},
    };
}

TEST(MD5MeshReader, AcceptedInputs)
{
    for (const AcceptedCase& row : acceptedCases()) {
        const Reading result = read(row.text);
        EXPECT_FALSE(result.failed) << row.name << ": " << result.errors;
        // Checked apart from the result, because a load can succeed and still write a message, as
        // it does for a record whose index is out of range.
        EXPECT_EQ(result.errors, "") << row.name;
    }
}

TEST(MD5MeshReader, EdgeCasesKeepTheirData)
{
    MD5MeshLoader twoDeclared;
    // The second mesh is announced and has no block. It still gets its place in the list, with
    // counts of 0, so code that loops up to numMeshes() finds an entry there.
    ASSERT_FALSE(read(edit(kOne, "numMeshes 1", "numMeshes 2"), twoDeclared).failed);
    EXPECT_EQ(twoDeclared.numMeshes(), 2);
    EXPECT_EQ(twoDeclared.meshes()[1].numverts, 0); // empty and valid

    MD5MeshLoader reordered;
    // Vertex 2 comes first in the text and has u = 7 to mark it. Finding 7 at position 2 shows
    // that records are stored by the index they name and not by the order of their lines.
    ASSERT_FALSE(
        read(edit(kOne, kVertexLines, "vert 2 ( 7 1 ) 2 1\n\tvert 1 ( 1 0 ) 1 1\n\tvert 0 ( 0 0 ) 0 1"), reordered)
            .failed);
    EXPECT_FLOAT_EQ(reordered.meshes()[0].verts.items()[2].u, 7.0f);

    // A later line for the same index wins.
    MD5MeshLoader repeated;
    // The repeated line must also not count as a fourth vertex: the mesh declares 3, and the load
    // still succeeds.
    ASSERT_FALSE(read(edit(kOne, "vert 2 ( 0 1 ) 2 1", "vert 2 ( 0 1 ) 2 1\nvert 2 ( 9 9 ) 2 1"), repeated).failed);
    EXPECT_FLOAT_EQ(repeated.meshes()[0].verts.items()[2].u, 9.0f);

    // A quoted name without its closing quote runs to the end of the line:
    // the joint line is incomplete and skipped, so joint 0 keeps its
    // defaults (a root at the origin).
    MD5MeshLoader unterminated;
    ASSERT_FALSE(
        read(edit(kOne, "\"root\"\t-1 ( 0 0 0 ) ( 0 0 0 )", "\"root -1 ( 5 0 0 ) ( 0 0 0 )"), unterminated).failed);
    EXPECT_EQ(unterminated.joints()[0].name, "");
    EXPECT_EQ(unterminated.joints()[0].parent, -1);
}

// Every message, with what the whole error stream holds and whether the
// load fails.
struct MessageCase {
    const char* name;
    std::string text;
    // Not implied by `errors` being non-empty: skipped records and unknown commands write a
    // message and let the load go on.
    bool fails;
    std::string errors;
};

// Joins `count` lines made from one format, numbered from 0. The format must take exactly one int,
// and a line must fit into 95 characters, since snprintf() cuts off what is longer. With "vert %d
// ( 0 0 ) 0 1\n" and a count of 2 it gives the lines for vertices 0 and 1.
std::string manyLines(const char* format, int count)
{
    std::string out;
    char line[96];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, format, i);
        out += line;
    }
    return out;
}

// The rows compare the whole stream, so they also fix the order of the messages: first what went
// wrong in a line or block, then either the block that was given up ("Error reading mesh") or the
// findings of the validation after reading, closed by "validation failed".
std::vector<MessageCase> messageCases()
{
    // Without its count line the model has room for 0 meshes, so the first mesh block is already
    // one too many. The message is therefore the same as for 65 meshes.
    const std::string noMeshes = edit(kOne, "numMeshes 1", "");
    // A record outside its declared count is skipped with a message, and that alone does not fail
    // the load; a gap it leaves does. In "weight before its count", weight 0 arrives while the
    // count is still 0 and is dropped, then weights 1 and 2 are stored, which makes 2 of 3. A
    // refused joint count leaves no joints, so "root" is out of range as well. In the last row 17
    // vertices refer to the same 65535 weights, 1,114,095 references from a fairly small file.
    return {
        {"version 11", edit(kOne, "MD5Version 10", "MD5Version 11"), true, "Invalid MD5 version\n"},
        {"unknown command", edit(kOne, "numMeshes 1", "numMeshes 1\nframes 3"), false, "Unknown command frames\n"},
        {"joints without brace", edit(kOne, "joints {", "joints\nx"), true, "Expected '{'\nError reading joints\n"},
        {"file ends inside the joints block", "numJoints 1\nnumMeshes 1\njoints {\n\"root\" -1 ( 0 0 0 ) ( 0 0 0 )\n",
         true, "Error reading joints\n"},
        {"file ends inside a mesh block", kOne.substr(0, kOne.rfind('}')), true, "Error reading mesh\n"},
        {"extra joint line", edit(kOne, "( 0 0 0 )\t\t//", "( 0 0 0 )\n\"spare\" 0 ( 0 0 0 ) ( 0 0 0 )"), false,
         "joint index out of range: spare\n"},
        {"129 joints", edit(kOne, "numJoints 1", "numJoints 129"), true,
         "joint index out of range: root\nmd5mesh doesn't contain any joints\nvalidation failed\n"},
        {"65 meshes", edit(kOne, "numMeshes 1", "numMeshes 65"), true, "too many meshes found\nError reading mesh\n"},
        {"mesh without brace", edit(kOne, "mesh {", "mesh"), true, "Expected '{'\nError reading mesh\n"},
        {"65536 vertices", edit(kOne, "numverts 3", "numverts 65536"), true,
         "unsupported vertex count\nError reading mesh\n"},
        {"no vertices", edit(kOne, "numverts 3", "numverts 0"), true, "unsupported vertex count\nError reading mesh\n"},
        {"vertex count twice", edit(kOne, "numverts 3", "numverts 3\nnumverts 3"), true,
         "unsupported vertex count\nError reading mesh\n"},
        {"65536 triangles", edit(kOne, "numtris 1", "numtris 65536"), true,
         "maximum triangle count exceeded\nError reading mesh\n"},
        {"triangle count twice", edit(kOne, "numtris 1", "numtris 1\nnumtris 1"), true,
         "triangle count already set for this mesh (duplicate numtris)\nError reading mesh\n"},
        {"negative triangle count", edit(kOne, "numtris 1", "numtris -1"), true,
         "numtris less than 0\nError reading mesh\n"},
        {"65536 weights", edit(kOne, "numweights 3", "numweights 65536"), true,
         "unsupported weight count\nError reading mesh\n"},
        {"broken vertex line", edit(kOne, "vert 1 ( 1 0 ) 1 1", "vert 1 1 0 ) 1 1"), true,
         "error reading vertex\nmissing vertices in mesh 0: 2 of 3 read\nvalidation failed\n"},
        {"vertex index beyond the count", edit(kOne, "vert 2 ( 0 1 ) 2 1", "vert 2 ( 0 1 ) 2 1\nvert 5 ( 0 0 ) 0 1"),
         false, "vertex index 5 out of range\n"},
        {"broken triangle line", edit(kOne, "tri 0 0 1 2", "tri 0 0 1"), true,
         "error reading triangle\nmissing triangles in mesh 0: 0 of 1 read\nvalidation failed\n"},
        {"triangle index beyond the count", edit(kOne, "tri 0 0 1 2", "tri 0 0 1 2\ntri 1 0 1 2"), false,
         "triangle index out of range\n"},
        {"broken weight line", edit(kOne, "weight 2 0 1 ( 0 100 0 )", "weight 2 0 1 ( 0 100 )"), true,
         "error reading weight\nmissing weights in mesh 0: 2 of 3 read\nvalidation failed\n"},
        {"weight index beyond the count",
         edit(kOne, "weight 2 0 1 ( 0 100 0 )", "weight 2 0 1 ( 0 100 0 )\nweight 3 0 1 ( 0 0 0 )"), false,
         "weight index out of range\n"},
        {"weight before its count",
         edit(edit(kOne, "numweights 3\n", ""), "weight 0 0 1 ( 0 0 0 )", "weight 0 0 1 ( 0 0 0 )\nnumweights 3"), true,
         "weight index out of range\nmissing weights in mesh 0: 2 of 3 read\nvalidation failed\n"},
        {"no meshes", noMeshes, true, "too many meshes found\nError reading mesh\n"},
        {"nothing at all", "MD5Version 10\n", true, "md5mesh doesn't contain any meshes\nvalidation failed\n"},
        {"no joints", edit(kOne, "numJoints 1", "numJoints 0"), true,
         "joint index out of range: root\nmd5mesh doesn't contain any joints\nvalidation failed\n"},
        {"parent beyond the joints", edit(kOne, "\"root\"\t-1", "\"root\"\t1"), true,
         "parent joint index out of range for joint root(0)\nvalidation failed\n"},
        {"parent below -1", edit(kOne, "\"root\"\t-1", "\"root\"\t-2"), true,
         "parent joint index out of range for joint root(0)\nvalidation failed\n"},
        // start + count would wrap to a negative 32-bit sum and pass.
        {"weight range that overflows", edit(kOne, "vert 0 ( 0 0 ) 0 1", "vert 0 ( 0 0 ) 2147483647 1"), true,
         "weight index out of range for vertex 0\nvalidation failed\n"},
        {"negative weight count", edit(kOne, "vert 1 ( 1 0 ) 1 1", "vert 1 ( 1 0 ) 2 -1"), true,
         "weight index out of range for vertex 1\nvalidation failed\n"},
        {"weight range past the weights", edit(kOne, "vert 2 ( 0 1 ) 2 1", "vert 2 ( 0 1 ) 2 2"), true,
         "weight index out of range for vertex 2\nvalidation failed\n"},
        {"weight on a missing joint", edit(kOne, "weight 1 0 1", "weight 1 1 1"), true,
         "joint index out of range for weight 1\nvalidation failed\n"},
        {"weight on a negative joint", edit(kOne, "weight 1 0 1", "weight 1 -1 1"), true,
         "joint index out of range for weight 1\nvalidation failed\n"},
        {"triangle past the vertices", edit(kOne, "tri 0 0 1 2", "tri 0 0 1 3"), true,
         "vertex index out of range for triangle 0\nvalidation failed\n"},
        {"too many weight references",
         "numJoints 1\nnumMeshes 1\njoints {\n\"root\" -1 ( 0 0 0 ) ( 0 0 0 )\n}\nmesh {\nnumverts 17\n" +
             manyLines("vert %d ( 0 0 ) 0 65535\n", 17) + "numweights 65535\n" +
             manyLines("weight %d 0 0 ( 0 0 0 )\n", 65535) + "}\n",
         true, "too many weight references in mesh 0\nvalidation failed\n"},
    };
}

TEST(MD5MeshReader, Messages)
{
    for (const MessageCase& row : messageCases()) {
        // A new loader for each row, so that counts and messages of one case cannot reach the
        // next.
        const Reading result = read(row.text);
        EXPECT_EQ(result.failed, row.fails) << row.name;
        EXPECT_EQ(result.errors, row.errors) << row.name;
    }
}

TEST(MD5MeshReader, LimitsAreInclusive)
{
    // 65535 is the highest vertex count accepted; 65536 is refused in messageCases(). The vertices
    // share one weight, which keeps the text short and the number of weight references at 65535.
    // No triangle count is given, which leaves the mesh with none.
    std::string text = "numJoints 1\nnumMeshes 1\njoints {\n\"root\" -1 ( 0 0 0 ) ( 0 0 0 )\n}\nmesh {\n"
                       "numverts 65535\n" +
                       manyLines("vert %d ( 0 0 ) 0 1\n", 65535) + "numweights 1\nweight 0 0 1 ( 0 0 0 )\n}\n";
    std::ostringstream errors;
    MD5MeshLoader loader(errors);
    std::istringstream input(text);
    EXPECT_FALSE(loader.load(input)) << errors.str();
    EXPECT_EQ(loader.meshes()[0].verts.items().size(), 65535u);
}

// Counts announce records; only the records given cost memory, and a file
// that announces more than it gives is refused.
TEST(MD5MeshReader, CountsReserveNothing)
{
    // The 64 meshes announce 65535 vertices, triangles and weights but give one record of each
    // kind, with the highest valid index, 65534. That index would force a full-size array if
    // records were stored directly at their position.
    std::string text = "numJoints 128\nnumMeshes 64\n";
    for (int m = 0; m < 64; ++m)
        text += "mesh {\nnumverts 65535\nnumtris 65535\nnumweights 65535\nvert 65534 ( 0 0 ) 0 1\n"
                "tri 65534 0 0 0\nweight 65534 0 1 ( 0 0 0 )\n}\n";
    std::ostringstream errors;
    MD5MeshLoader loader(errors);
    std::istringstream input(text);
    EXPECT_TRUE(loader.load(input));
    // Only mesh 0 is named although the other 63 are just as incomplete: validation stops at its
    // first finding.
    EXPECT_EQ(errors.str(), "missing vertices in mesh 0: 1 of 65535 read\nvalidation failed\n");
    for (const MD5MeshLoader::Mesh& mesh : loader.meshes()) {
        // items() is empty while filled() counts the one record that was read, so a reader of
        // items() must not expect the declared count to hold before a load has succeeded.
        EXPECT_EQ(mesh.verts.items().size(), 0u);
        EXPECT_EQ(mesh.verts.filled(), 1u);
    }
}

// The real files of Debian's assimp-testmodels that nobody here wrote.
TEST(MD5MeshReader, RealFiles)
{
    const auto folder = modeltest::assimpModels();
    // The models are an optional package, so their absence skips the test instead of failing it.
    if (!std::filesystem::exists(folder / "MD5"))
        GTEST_SKIP() << "assimp-testmodels not installed";
    {
        // Opened as binary so that the reader sees the line ends as they are stored in the file.
        std::ifstream file(folder / "MD5" / "SimpleCube.md5mesh", std::ios::binary);
        std::ostringstream errors;
        MD5MeshLoader loader(errors);
        ASSERT_FALSE(loader.load(file)) << errors.str();
        EXPECT_EQ(errors.str(), "");
        EXPECT_EQ(loader.numJoints(), 3);
        EXPECT_EQ(loader.joints()[2].name, "joint1");
        EXPECT_EQ(loader.joints()[2].parent, 1);
        ASSERT_EQ(loader.numMeshes(), 1);
        EXPECT_EQ(loader.meshes()[0].numverts, 24);
        EXPECT_EQ(loader.meshes()[0].numtris, 12);
        EXPECT_EQ(loader.meshes()[0].numweights, 16);
        EXPECT_EQ(loader.meshes()[0].shader, "");
    }
    {
        std::ifstream file(folder / "invalid" / "empty.md5mesh", std::ios::binary);
        std::ostringstream errors;
        MD5MeshLoader loader(errors);
        EXPECT_TRUE(loader.load(file));
        EXPECT_EQ(errors.str(), "md5mesh doesn't contain any meshes\nvalidation failed\n");
    }
}

} // namespace
