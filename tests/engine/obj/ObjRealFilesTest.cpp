// Smoke test on OBJ and MTL files that nobody here wrote: Debian's
// assimp-testmodels (including its deliberately broken files) and the
// glmark2 bunny. Each loads, its counts match what the file holds, and the
// render data and mesh build from it. Skipped when a package is absent.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "engine/formats/MtlParser.h"
#include "engine/formats/ObjParser.h"
#include "engine/obj/OBJMesh.h"
#include "engine/obj/OBJRenderData.h"

namespace {

namespace fs = std::filesystem;
using zk::engine::MTLParser;
using zk::engine::OBJParser;

const fs::path kAssimpObj = "/usr/share/assimp/models/OBJ";
const fs::path kAssimpInvalid = "/usr/share/assimp/models/invalid";
const fs::path kGlmarkModels = "/usr/share/glmark2/models";

struct RealFile {
    fs::path folder;
    const char* name;
    std::size_t positions, normals, texCoords, triangles, libraries, errors;
    // Faces that repeat corners lose the triangles of no area: at least
    // this many triangles then, at most `triangles`.
    std::size_t fewestTriangles = 0;
};

std::string nameOf(const testing::TestParamInfo<RealFile>& info)
{
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// Counts as the files hold them (v, vn and vt lines with their numbers,
// faces of n corners giving n - 2 triangles, faces with a bad index none).
const RealFile kFiles[] = {
    {kAssimpObj, "WusonOBJ.obj", 2117, 2076, 1, 3732, 0, 0},
    {kAssimpObj, "box.obj", 8, 0, 0, 12, 0, 0},
    {kAssimpObj, "box_UTF16BE.obj", 0, 0, 0, 0, 0, 0}, // UTF-16 text is not OBJ text
    // One face goes round the same quad 234 times: 936 corners, refused.
    {kAssimpObj, "box_longline.obj", 8, 0, 0, 10, 0, 1},
    {kAssimpObj, "box_mat_with_spaces.obj", 8, 0, 0, 12, 1, 0},
    {kAssimpObj, "box_without_lineending.obj", 8, 0, 0, 12, 0, 0},
    {kAssimpObj, "concave_polygon.obj", 64, 1, 0, 64, 1, 0},
    {kAssimpObj, "cube_mtllib_after_g.obj", 8, 6, 0, 12, 1, 0}, // CRLF
    {kAssimpObj, "cube_usemtl.obj", 8, 6, 0, 12, 1, 0},
    {kAssimpObj, "cube_with_vertexcolors.obj", 8, 6, 0, 12, 0, 0},
    {kAssimpObj, "cube_with_vertexcolors_uni.obj", 8, 6, 0, 12, 0, 0},
    {kAssimpObj, "empty_mat.obj", 130, 98, 0, 256, 1, 0},
    {kAssimpObj, "multiple_spaces.obj", 4, 0, 4, 1, 0, 0},
    {kAssimpObj, "number_formats.obj", 15, 0, 0, 1, 0, 0},
    {kAssimpObj, "point_cloud.obj", 3, 3, 0, 0, 0, 0},
    {kAssimpObj, "regr01.obj", 2108, 0, 688, 2710, 1, 0},
    {kAssimpObj, "regr_3429812.obj", 4, 0, 0, 4, 1, 0},
    {kAssimpObj, "space_in_material_name.obj", 64, 1, 0, 64, 1, 0},
    {kAssimpObj, "spider.obj", 762, 747, 302, 1368, 1, 0},
    {kAssimpObj, "testline.obj", 8, 0, 0, 0, 0, 0},
    {kAssimpObj, "testmixed.obj", 8, 0, 0, 12, 0, 0},
    {kAssimpObj, "testpoints.obj", 8, 0, 0, 0, 0, 0},
    {kAssimpInvalid, "empty.obj", 0, 0, 0, 0, 0, 0},
    // Faces with index 12 and 0 are refused, the one counting back (-1) is fine.
    // The face 5 8 8 1 repeats a corner: one triangle.
    {kAssimpInvalid, "malformed.obj", 8, 0, 0, 7, 0, 2},
    {kAssimpInvalid, "malformed2.obj", 8, 0, 0, 10, 0, 0},
    {kGlmarkModels, "bunny.obj", 34835, 0, 0, 69666, 0, 0},
};

class ObjRealFileTest : public testing::TestWithParam<RealFile> {};

TEST_P(ObjRealFileTest, LoadsWithTheCountsItHolds)
{
    const RealFile& file = GetParam();
    const fs::path path = file.folder / file.name;
    if (!fs::exists(path))
        GTEST_SKIP() << path << " is not installed";
    std::ifstream in(path, std::ios::binary);
    OBJParser parser;
    EXPECT_EQ(parser.load(in), file.triangles > 0);
    const std::size_t triangles = parser.triangleIndices().size() / 3;
    if (file.fewestTriangles) {
        EXPECT_GE(triangles, file.fewestTriangles);
        EXPECT_LE(triangles, file.triangles);
    } else {
        EXPECT_EQ(triangles, file.triangles);
    }
    EXPECT_EQ(parser.vertices().size(), file.positions);
    EXPECT_EQ(parser.normals().size(), file.normals);
    EXPECT_EQ(parser.texCoords().size(), file.texCoords);
    EXPECT_EQ(parser.materialLibraries().size(), file.libraries);
    EXPECT_EQ(parser.errors().size(), file.errors);
    for (const auto& library : parser.materialLibraries())
        EXPECT_EQ(library.find('\r'), std::string::npos) << library;

    // The libraries it names, as the model loading finds them beside it.
    std::map<std::string, zk::engine::MTLMaterial> materials;
    for (std::string library : parser.materialLibraries()) {
        if (library.rfind("./", 0) == 0)
            library.erase(0, 2);
        std::ifstream mtl(file.folder / library, std::ios::binary);
        MTLParser reader;
        reader.load(mtl);
        materials.insert(reader.materials().begin(), reader.materials().end());
    }
    auto data = std::make_shared<zk::engine::OBJRenderData>(parser, materials, nullptr);
    EXPECT_EQ(data->indices().size(), parser.triangleIndices().size());
    zk::engine::OBJMesh mesh(data, nullptr);
    EXPECT_EQ(mesh.getIndexCount(), data->indices().size());
    for (const auto& group : mesh.groups())
        EXPECT_LE(std::size_t(group.firstIndex + group.indexCount), data->indices().size());
}

INSTANTIATE_TEST_SUITE_P(Debian, ObjRealFileTest, testing::ValuesIn(kFiles), nameOf);

struct RealLibrary {
    const char* name;
    std::size_t materials;
};

class MtlRealFileTest : public testing::TestWithParam<RealLibrary> {};

TEST_P(MtlRealFileTest, HoldsEveryNamedMaterial)
{
    const fs::path path = kAssimpObj / GetParam().name;
    if (!fs::exists(path))
        GTEST_SKIP() << path << " is not installed";
    std::ifstream in(path, std::ios::binary);
    MTLParser parser;
    EXPECT_TRUE(parser.load(in));
    EXPECT_EQ(parser.materials().size(), GetParam().materials);
}

INSTANTIATE_TEST_SUITE_P(Debian, MtlRealFileTest,
                         testing::Values(RealLibrary{"box_spaces.mtl", 12}, RealLibrary{"concave_polygon.mtl", 1},
                                         RealLibrary{"cube_mtllib_after_g.mtl", 1}, RealLibrary{"cube_usemtl.mtl", 2},
                                         RealLibrary{"empty_mat.mtl", 1} /* named "" */, RealLibrary{"regr01.mtl", 12},
                                         RealLibrary{"regr_3429812.mtl", 1},
                                         RealLibrary{"space_in_material_name.mtl", 1}, RealLibrary{"spider.mtl", 5}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(MtlRealFileTest, SpiderTexturesAreNamedAsWritten)
{
    const fs::path path = kAssimpObj / "spider.mtl";
    if (!fs::exists(path))
        GTEST_SKIP() << path << " is not installed";
    std::ifstream in(path, std::ios::binary);
    MTLParser parser;
    parser.load(in);
    std::size_t textured = 0;
    for (const auto& [name, material] : parser.materials())
        textured += material.diffuseMap.rfind(".\\", 0) == 0 && material.diffuseMap.size() > 6;
    EXPECT_EQ(textured, 5u);
}

} // namespace
