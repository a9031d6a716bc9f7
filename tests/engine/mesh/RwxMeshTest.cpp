// The RWX mesh through the recording device: groups made from the shared
// data, what a draw sends to the device, one buffer for many meshes, and
// the setters with their part selectors and locks.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include "engine/rwx/RWXMesh.h"
#include "foundation/Log.h"
#include "tests/engine/mesh/MeshTestSupport.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/support/recording_device/RecordingObjects.h"

namespace {

using meshtest::StubTexture;
using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;
using zktest::ObjectKind;
using zktest::RecordingDevice;

// Four groups after the reader's ordering:
//   0 "A": clump tagged 5, faces untagged, red, opacity 0.8 -> not first... see below
// The reader puts unmasked opaque groups first, so the file's masked group
// (D) ends last and the translucent one (A) before it:
//   0 B: untagged clump, faces tagged 5, green
//   1 C: untagged clump, faces tagged 100, blue, textured "sign"
//   2 A: clump tagged 5, untagged faces, red, opacity 0.8
//   3 D: clump tagged 7, textured "wood" with mask "woodm"
const char* const kFourGroups = "clumpbegin\n"
                                "tag 5\n"
                                "color 1 0 0\n"
                                "opacity 0.8\n"
                                "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                                "triangle 1 2 3\n"
                                "clumpend\n"
                                "clumpbegin\n"
                                "color 0 1 0\n"
                                "vertex 0 0 0 uv 0 0\nvertex 1 0 0 uv 1 0\nvertex 0 1 0 uv 0 1\nvertex 1 1 0 uv 1 1\n"
                                "triangle 1 2 3 tag 5\n"
                                "color 0 0 1\n"
                                "texture sign\n"
                                "triangle 2 4 3 tag 100\n"
                                "triangle 1 2 4 tag 100\n"
                                "clumpend\n"
                                "clumpbegin\n"
                                "tag 7\n"
                                "texture Wood mask woodm\n"
                                "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                                "triangle 1 2 3\n"
                                "clumpend\n";

// The letters follow the order in the file and the numbers the order after sorting, so A is 2
// although it is written first. The enum is unscoped so that its values work directly as group
// indices and inside vectors of int.
enum Part { B = 0, C = 1, A = 2, D = 3 };

// No colour, opacity, texture or mask is given, so this model makes one opaque group, needs no
// texture loader and costs one draw call.
const char* const kOneGroup = "clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\nclumpend\n";

// Tests share one data object and make their own meshes from it. Members are destroyed in reverse
// order, so the data lets go of its buffer while the device still exists; the device must stay
// declared before the data.
class RwxMeshTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The flag has to be set before the data is built, since the vertex layout follows it. For
        // this model without prelight it gives the 48-byte layout with tangents, which the draw
        // test's buffer size depends on.
        device.caps().set(DeviceCaps::renderModeFlag(Device::RM_NORMALMAP));
        data = meshtest::rwxData(kFourGroups, &device);
        ASSERT_EQ(data->groupCount(), 4u);
    }

    // Each call gives a mesh with fresh groups over the same data, so what a setter did to one
    // mesh does not show in the next.
    std::unique_ptr<CRWXMesh> makeMesh() { return std::make_unique<CRWXMesh>(data, textures.loader()); }

    RecordingDevice device;
    meshtest::TextureLoaderLog textures;
    std::shared_ptr<CRWXData> data;
};

TEST_F(RwxMeshTest, GroupsStartFromTheModel)
{
    device.setGamma(1.0f);
    auto mesh = makeMesh();
    EXPECT_EQ(mesh->getGroupCount(), 4u);
    // Four groups need storage outside the mesh object, while the single group in
    // ThreeGroupsStayInsideTheMesh does not.
    EXPECT_TRUE(mesh->groupsAllocated());
    EXPECT_FLOAT_EQ(mesh->boundingRadius(), data->boundingRadius());
    // Requests come in group order, C before D, with a group's texture before its mask. The suffix
    // records the colour space: pictures are asked for as sRGB, masks as linear data.
    EXPECT_EQ(textures.requests, (std::vector<std::string>{"sign/srgb", "wood/srgb", "woodm.zip/linear"}))
        << "texture names lower-cased by the reader, masks get .zip, empty names are not asked for";

    const CRWXGroup& a = mesh->group(A);
    EXPECT_EQ(a.dataGroup, A);
    EXPECT_EQ(a.firstVertex, data->group(A).firstVertex);
    EXPECT_EQ(a.vertexCount, 3);
    EXPECT_FLOAT_EQ(a.opacity, 0.8f);
    EXPECT_FLOAT_EQ(a.red, 1.0f);
    EXPECT_FALSE(a.colorOverride);
    // The model sets none of these, so they are the starting values. The tests further down pick
    // setter values that differ from them, such as a shininess of 20 against 10, to make a change
    // visible.
    EXPECT_FLOAT_EQ(a.ambient, 1.0f);
    EXPECT_FLOAT_EQ(a.shininess, 10.0f);
    EXPECT_FLOAT_EQ(a.texturedSpecular, 0.0f);
    EXPECT_EQ(mesh->group(C).vertexCount, 6);
    EXPECT_EQ(mesh->getTexture(C), textures.textures["sign"]);
    EXPECT_EQ(mesh->group(D).mask, textures.textures["woodm.zip"]);
    EXPECT_EQ(mesh->getTexture(9), nullptr) << "out of range";
    // Two groups would each be enough for this: A through its opacity of 0.8 and D through its
    // mask.
    EXPECT_TRUE(mesh->hasTransparentParts());
}

TEST(RwxMesh, NormalAndSpecularMapsLoadOnlyWhereTheDeviceDrawsThem)
{
    const char* model = "clumpbegin\ntexture brick normal BrickN specular brickS\n"
                        "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\nclumpend\n";
    for (bool maps : {false, true}) {
        RecordingDevice device;
        device.caps().set(DeviceCaps::renderModeFlag(Device::RM_NORMALMAP), maps);
        device.caps().set(DeviceCaps::renderModeFlag(Device::RM_NORMALMAP_SPECULARMAP), maps);
        meshtest::TextureLoaderLog textures;
        CRWXMesh mesh(meshtest::rwxData(model, &device), textures.loader());
        // The normal map is asked for as linear because it holds directions, the specular map as
        // sRGB because it holds colours. Their names keep the case used in the model. Without the
        // two modes just the base texture is requested, and the group stays in the default mode.
        const std::vector<std::string> expected = maps ? std::vector<std::string>{"brick/srgb", "BrickN/linear",
                                                                                  "brickS/srgb"}
                                                       : std::vector<std::string>{"brick/srgb"};
        EXPECT_EQ(textures.requests, expected);
        EXPECT_EQ(mesh.group(0).renderMode, maps ? Device::RM_NORMALMAP_SPECULARMAP : Device::RM_DEFAULT);
    }
}

TEST(RwxMesh, ThreeGroupsStayInsideTheMesh)
{
    RecordingDevice device;
    // A null loader will do here, as the model names no texture.
    CRWXMesh mesh(meshtest::rwxData(kOneGroup, &device), nullptr);
    EXPECT_EQ(mesh.getGroupCount(), 1u);
    EXPECT_FALSE(mesh.groupsAllocated());
    EXPECT_FALSE(mesh.hasTransparentParts());
}

TEST_F(RwxMeshTest, DrawSetsEachGroupsMaterialAndRange)
{
    zktest::RecordingTexture* sign = nullptr;
    Device::TextureLevel level{1, 1, "\xff\xff\xff\xff"};
    // The texture belongs to the test, and the stub is merely pointed at it. It is declared before
    // the mesh and so is destroyed after it.
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Texture> signTexture(
        device.createTexture(Device::TF_RGBA8, 1, &level, "sign"));
    sign = dynamic_cast<zktest::RecordingTexture*>(signTexture.get());
    ASSERT_NE(sign, nullptr);
    auto mesh = makeMesh();
    // The mesh must exist first, because building it is what makes the loader hand out the "sign"
    // stub. Filling the stub afterwards plays the part of a load that finishes late.
    textures.textures["sign"]->set(signTexture.get()); // "wood" stays unloaded
    // Clearing here drops the texture creation above from the log, so that the buffer creation can
    // be expected as the very first call.
    device.log().clear();
    mesh->render();

    std::vector<std::string> calls;
    for (const auto& call : device.log().calls())
        calls.push_back(call.text());
    // The groups hold 1 + 2 + 1 + 1 = 5 triangles, so the buffer has 15 vertices, and 15 x 48 =
    // 720 bytes. The list is a prefix: calls after it are not compared here.
    const std::string expected[] = {
        "createVertexBuffer(720, 3, 0, 1)", // made at the first draw, 6 triangles x 3 x 48 bytes
        "internalBindVertexBuffer(buffer#1, 48)",
        // B: plain green
        "setRenderMode(0)",
        "setTexture(null, 2)",
        "setTexture(null, 3)",
        "setTexture(null, 0)",
        "setTexture(null, 1)",
    };
    // ASSERT stops the test before the loop could index past the end of a shorter log.
    ASSERT_GE(calls.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(calls[i], expected[i]) << i;

    // One draw per group, in the data's order, over the group's range.
    std::vector<std::string> draws;
    for (const auto& call : device.log().calls())
        if (call.name == "drawPrimitive")
            draws.push_back(call.args);
    std::vector<std::string> ranges;
    // The expected ranges are read from the mesh's own groups, so this checks the order and
    // completeness of the draws; the ranges themselves are compared with the data in
    // GroupsStartFromTheModel.
    for (unsigned g = 0; g < 4; ++g)
        ranges.push_back("4, " + std::to_string(mesh->group(g).firstVertex) + ", " +
                         std::to_string(mesh->group(g).vertexCount));
    EXPECT_EQ(draws, ranges);

    // C is textured and loaded: white material with the textured specular,
    // texture and (no) mask bound. D's texture has not loaded: its plain
    // colour, no mask.
    EXPECT_EQ(device.log().count("setMaterial"), 4u);
    const auto& log = device.log().calls();
    size_t signBind = 0;
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].text() == "setTexture(" + sign->label() + ", 0)")
            signBind = i;
    // Zero stands both for "not found" and for a bind at the very start of the log. Either would
    // make the look at the previous entry below meaningless, so the test ends here.
    ASSERT_GT(signBind, 0u);
    EXPECT_EQ(log[signBind - 1].name, "setMaterial");
    // Ambient and diffuse white at full opacity, no specular until setSpecular, shininess 10.
    EXPECT_EQ(log[signBind - 1].args, "(1 1 1 1), (1 1 1 1), (0 0 0 0), (0 0 0 1), 10");
    EXPECT_EQ(log[signBind + 1].text(), "setTexture(null, 1)");
    EXPECT_EQ(device.log().count("setWorldMatrix"), 0u) << "the caller sets the world matrix";
    EXPECT_EQ(device.log().count("setBlending"), 0u);
}

TEST(RwxMesh, ManyObjectsShareOneBufferBoundOnce)
{
    RecordingDevice device;
    auto data = meshtest::rwxData(kOneGroup, &device);
    std::vector<std::unique_ptr<CRWXMesh>> meshes;
    for (int i = 0; i < 50; ++i)
        meshes.push_back(std::make_unique<CRWXMesh>(data, nullptr));
    // The first render makes the buffer and binds it. The other 49 find it made and still bound,
    // and add one draw call each.
    for (auto& mesh : meshes)
        mesh->render();
    EXPECT_EQ(device.created(ObjectKind::Buffer), 1);
    EXPECT_EQ(device.log().count("createVertexBuffer"), 1u);
    EXPECT_EQ(device.log().count("internalBindVertexBuffer"), 1u) << "bound only while another buffer is bound";
    EXPECT_EQ(device.log().count("drawPrimitive"), 50u);
    // The buffer belongs to the shared data, not to a mesh. The local pointer is the last owner
    // once the meshes are gone, so the buffer goes with the reset.
    meshes.clear();
    EXPECT_EQ(device.live(), 1) << "the data still holds the buffer";
    data.reset();
    EXPECT_EQ(device.live(), 0);
}

TEST(RwxMesh, RefusedBufferDrawsNothingAndIsTriedAgain)
{
    RecordingDevice device;
    device.setFailBufferCreation(true);
    CRWXMesh mesh(meshtest::rwxData(kOneGroup, &device), nullptr);
    // With no buffer the render ends before any draw and keeps no record of the failure. The
    // second render asks again, which gives two creation calls and one draw in total.
    mesh.render();
    EXPECT_EQ(device.log().count("drawPrimitive"), 0u);
    device.setFailBufferCreation(false);
    mesh.render();
    EXPECT_EQ(device.log().count("createVertexBuffer"), 2u);
    EXPECT_EQ(device.log().count("drawPrimitive"), 1u);
}

TEST(RwxMesh, FailedBindDrawsNothing)
{
    RecordingDevice device;
    device.setFailBinding(true);
    CRWXMesh mesh(meshtest::rwxData(kOneGroup, &device), nullptr);
    // The buffer is made and one bind is attempted. Drawing after a refused bind would read
    // whatever buffer was bound before, so the render has to stop there.
    mesh.render();
    EXPECT_EQ(device.log().count("internalBindVertexBuffer"), 1u);
    EXPECT_EQ(device.log().count("drawPrimitive"), 0u);
}

// --- selectors and locks ---------------------------------------------------------

// Applies one setter to a mesh; the probe tells whether a group changed.
struct Setter {
    const char* name;
    // Taking CMesh& makes the calls go through the base interface, the way callers that do not
    // know the mesh kind use it.
    std::function<void(CMesh&, const std::string&)> apply;
    // Compares a single field that the setter is sure to alter. The value passed by the setter
    // must differ from every group's starting value, or a selected group would look untouched.
    std::function<bool(const CRWXGroup&, const CRWXGroup&)> changed; // (before, after)
};

std::vector<Setter> setters(const std::shared_ptr<zk::engine::Texture>& texture)
{
    // The lambdas capture the texture pointer by value, so the list stays valid after the argument
    // is gone. The red of 10 decodes to something strictly between 0 and 1, and so differs from
    // the colours written in the model, and setSpecular is recognised by its shininess.
    return {
        {"setTexture", [=](CMesh& m, const std::string& s) { m.setTexture(texture, s); },
         [](const CRWXGroup& b, const CRWXGroup& a) { return a.texture != b.texture; }},
        {"setMaskTexture", [=](CMesh& m, const std::string& s) { m.setMaskTexture(texture, s); },
         [](const CRWXGroup& b, const CRWXGroup& a) { return a.mask != b.mask; }},
        {"setColor", [](CMesh& m, const std::string& s) { m.setColor(10, 20, 30, 255, true, false, s); },
         [](const CRWXGroup& b, const CRWXGroup& a) { return a.red != b.red; }},
        {"setAmbient", [](CMesh& m, const std::string& s) { m.setAmbient(0.125f, s); },
         [](const CRWXGroup& b, const CRWXGroup& a) { return a.ambient != b.ambient; }},
        {"setDiffuse", [](CMesh& m, const std::string& s) { m.setDiffuse(0.125f, s); },
         [](const CRWXGroup& b, const CRWXGroup& a) { return a.diffuse != b.diffuse; }},
        {"setSpecular", [](CMesh& m, const std::string& s) { m.setSpecular(0.5f, 20.0f, true, s); },
         [](const CRWXGroup& b, const CRWXGroup& a) { return a.shininess != b.shininess; }},
        {"setOpacity", [](CMesh& m, const std::string& s) { m.setOpacity(0.25f, s); },
         [](const CRWXGroup& b, const CRWXGroup& a) { return a.opacity != b.opacity; }},
        {"setNormalMap", [=](CMesh& m, const std::string& s) { m.setNormalMap(texture, s); },
         [](const CRWXGroup& b, const CRWXGroup& a) { return a.normalMap != b.normalMap; }},
        {"setSpecularMap", [=](CMesh& m, const std::string& s) { m.setSpecularMap(texture, s); },
         [](const CRWXGroup& b, const CRWXGroup& a) { return a.specularMap != b.specularMap; }},
        {"setMatCapMaterial", [=](CMesh& m, const std::string& s) { m.setMatCapMaterial(texture, texture, s); },
         [](const CRWXGroup& b, const CRWXGroup& a) { return a.materialMode != b.materialMode; }},
        {"setMaterialLocked", [](CMesh& m, const std::string& s) { m.setMaterialLocked(true, s); },
         [](const CRWXGroup& b, const CRWXGroup& a) { return a.locked != b.locked; }},
    };
}

std::vector<int> changedParts(const Setter& setter, const std::string& selector, CRWXMesh& mesh)
{
    // The groups are copied because the setter changes them in place; references would show the
    // new values on both sides of the comparison.
    std::vector<CRWXGroup> before;
    for (unsigned g = 0; g < mesh.getGroupCount(); ++g)
        before.push_back(mesh.group(g));
    setter.apply(mesh, selector);
    // Parts are collected in ascending order and vectors compare element by element, so expected
    // lists have to be written in group order: B, C, A, D.
    std::vector<int> parts;
    for (unsigned g = 0; g < mesh.getGroupCount(); ++g)
        if (setter.changed(before[g], mesh.group(g)))
            parts.push_back(int(g));
    return parts;
}

struct SelectorRow {
    const char* selector;
    std::vector<int> parts;
};

TEST_F(RwxMeshTest, SelectorsPickGroupsByOwnOrClumpTag)
{
    // A selector matches a group by its faces' tag or by its clump's tag, and an empty one matches
    // all. "0" also reaches all four, because B and C lie in untagged clumps while A and D have
    // untagged faces. Numbers compare by value, so "05" equals "5". A sign, a space, a letter or a
    // number too long for a signed 64-bit integer selects nothing.
    const SelectorRow rows[] = {
        {"", {B, C, A, D}}, {"5", {B, A}},                                  // B by its faces' tag, A by its clump's tag
        {"05", {B, A}},     {"100", {C}},  {"7", {D}}, {"0", {B, C, A, D}}, // untagged faces and untagged clumps
        {"5a", {}},         {"-5", {}},    {" 5", {}}, {"sign", {}},        {"12345678901234567890", {}},
    };
    auto texture = std::make_shared<StubTexture>();
    for (const Setter& setter : setters(texture)) {
        for (const SelectorRow& row : rows) {
            // Setters leave lasting changes, so each pair of setter and selector starts from a new
            // mesh; otherwise a repeated value would look like no change.
            auto mesh = makeMesh();
            EXPECT_EQ(changedParts(setter, row.selector, *mesh), row.parts)
                << setter.name << " with \"" << row.selector << '"';
        }
    }
}

TEST_F(RwxMeshTest, LockedGroupsIgnoreOnlyTextureMaskAndColour)
{
    auto texture = std::make_shared<StubTexture>();
    // Locking "5" holds B and A, so the first three setters reach just C and D. The names must
    // match those in setters() exactly, since a name that matches no setter is passed over without
    // a check.
    const std::vector<std::pair<const char*, std::vector<int>>> expected = {
        {"setTexture", {C, D}},
        {"setMaskTexture", {C, D}},
        {"setColor", {C, D}},
        {"setAmbient", {B, C, A, D}},
        {"setDiffuse", {B, C, A, D}},
        {"setSpecular", {B, C, A, D}},
        {"setOpacity", {B, C, A, D}},
        {"setNormalMap", {B, C, A, D}},
        {"setSpecularMap", {B, C, A, D}},
        {"setMatCapMaterial", {B, C, A, D}},
    };
    for (const auto& [name, parts] : expected) {
        for (const Setter& setter : setters(texture)) {
            if (std::string(setter.name) != name)
                continue;
            auto mesh = makeMesh();
            mesh->setMaterialLocked(true, "5");
            EXPECT_EQ(changedParts(setter, "", *mesh), parts) << name;
            // Unlocked again, the same setter reaches every group.
            auto unlocked = makeMesh();
            // A second mesh is needed because the first already took the new value on its unlocked
            // groups. Unlocking with an empty selector clears the locks on B and A without naming
            // their tag.
            unlocked->setMaterialLocked(true, "5");
            unlocked->setMaterialLocked(false, "");
            EXPECT_EQ(changedParts(setter, "", *unlocked), (std::vector<int>{B, C, A, D})) << name;
        }
    }
}

// --- individual setters ---------------------------------------------------------

TEST_F(RwxMeshTest, ColourWithoutTintDropsTheTextureAndAlphaScalesModelOpacity)
{
    device.setGamma(2.2f);
    auto mesh = makeMesh();
    // The false, true pair drops the texture and leaves colorOverride off; the true, false pair
    // further down keeps the texture and turns it on. Red is decoded with the device's gamma: (128
    // / 255) ^ 2.2 is about 0.22.
    mesh->setColor(128, 255, 0, 255, false, true, "100");
    const CRWXGroup& c = mesh->group(C);
    EXPECT_NEAR(c.red, std::pow(128.0f / 255.0f, 2.2f), 1e-6f);
    EXPECT_FLOAT_EQ(c.green, 1.0f);
    EXPECT_FALSE(c.colorOverride);
    EXPECT_EQ(c.texture, nullptr);
    EXPECT_FLOAT_EQ(c.opacity, 1.0f) << "alpha 255 keeps the opacity";

    mesh->setColor(0, 0, 255, 255, true, false, "7");
    EXPECT_TRUE(mesh->group(D).colorOverride);
    EXPECT_NE(mesh->group(D).texture, nullptr) << "tint keeps the texture";

    mesh->setOpacity(0.5f, "");
    // The alpha replaces the factor from the line above and does not multiply it: A ends at 0.8 x
    // 128 / 255, about 0.402, and not at half of that. C is not selected and keeps 1.0 x 0.5 =
    // 0.5.
    mesh->setColor(0, 0, 0, 128, true, false, "5");
    EXPECT_NEAR(mesh->group(A).opacity, 0.8f * 128.0f / 255.0f, 1e-6f) << "alpha scales the model's opacity";
    EXPECT_FLOAT_EQ(mesh->group(C).opacity, 0.5f) << "unselected group keeps its opacity";
}

TEST_F(RwxMeshTest, OpacityFactorAppliesToTheModelValue)
{
    auto mesh = makeMesh();
    mesh->setOpacity(0.5f, "");
    EXPECT_FLOAT_EQ(mesh->group(A).opacity, 0.4f);
    // The factor is applied to the opacity stored in the data, not to the current one. Going from
    // 0.5 back to 1.0 therefore restores 0.8, where a running product would have stayed at 0.4.
    mesh->setOpacity(1.0f, "");
    EXPECT_FLOAT_EQ(mesh->group(A).opacity, 0.8f);
    EXPECT_FLOAT_EQ(mesh->group(B).opacity, 1.0f);
}

TEST_F(RwxMeshTest, SpecularSetsBothStrengthsAndItsAlpha)
{
    auto mesh = makeMesh();
    // The boolean decides whether the strength also goes into the alpha: true gives 0.6, false
    // gives 0 and overwrites the value left by the earlier call.
    mesh->setSpecular(0.6f, 30.0f, true, "100");
    EXPECT_FLOAT_EQ(mesh->group(C).specular, 0.6f);
    EXPECT_FLOAT_EQ(mesh->group(C).texturedSpecular, 0.6f);
    EXPECT_FLOAT_EQ(mesh->group(C).specularAlpha, 0.6f);
    EXPECT_FLOAT_EQ(mesh->group(C).shininess, 30.0f);
    mesh->setSpecular(0.6f, 30.0f, false, "100");
    EXPECT_FLOAT_EQ(mesh->group(C).specularAlpha, 0.0f);
}

TEST(RwxMesh, MapsRecomputeTheRenderModeByTheSameRuleAsTheBuffer)
{
    // A prelit model on a device that draws every mode but 10: the specular
    // map may not ask for mode 10.
    const char* prelit =
        "clumpbegin\nvertex 0 0 0 prelight 1 1 1\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\nclumpend\n";
    RecordingDevice device;
    // Modes 8 and 9 together give the prelit model a buffer with both colours and tangents, so
    // what limits the modes below is the caps and not the vertex data.
    for (int mode : {0, 1, 2, 8, 9})
        device.caps().set(DeviceCaps::renderModeFlag(mode));
    CRWXMesh mesh(meshtest::rwxData(prelit, &device), nullptr);
    EXPECT_EQ(mesh.group(0).renderMode, Device::RM_PRELIGHT);
    auto map = std::make_shared<StubTexture>();
    mesh.setNormalMap(map, "");
    EXPECT_EQ(mesh.group(0).renderMode, Device::RM_NORMALMAP_PRELIGHT);
    // With both maps set, the prelit mode that reads both is not available, so the colours are
    // given up and the maps kept. Removing the normal map afterwards goes back to plain prelight,
    // since the specular map still set has no effect without a normal map.
    mesh.setSpecularMap(map, "");
    EXPECT_EQ(mesh.group(0).renderMode, Device::RM_NORMALMAP_SPECULARMAP);
    mesh.setNormalMap(nullptr, "");
    EXPECT_EQ(mesh.group(0).renderMode, Device::RM_PRELIGHT);
}

TEST_F(RwxMeshTest, TransparencyFollowsMasksOpacityAndAlphaTextures)
{
    auto mesh = makeMesh();
    EXPECT_TRUE(mesh->hasTransparentParts()); // A's opacity and D's mask
    // 0.8 x 1.25 = 1.0 makes A opaque. The selector also reaches B, which was opaque already. D's
    // mask has to go as well, because a single transparent group is enough to make the answer
    // true.
    mesh->setOpacity(1.25f, "5");
    mesh->setMaskTexture(nullptr, "7");
    EXPECT_FALSE(mesh->hasTransparentParts());
    // The stub holds no device texture, yet counts at once through its alpha flag, so the answer
    // does not wait for the texture to load.
    mesh->setTexture(std::make_shared<StubTexture>(nullptr, true), "100");
    EXPECT_TRUE(mesh->hasTransparentParts());
}

TEST_F(RwxMeshTest, DescriptionCommand)
{
    auto mesh = makeMesh();
    {
        // The description is info: a normal run's log leaves it out.
        const zk::log::ScopedThreshold warnings(zk::log::Level::Warning);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(mesh->meshCommand("rwxdescription", "anything"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    const zk::log::ScopedThreshold info(zk::log::Level::Info);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(mesh->meshCommand("rwxdescription", "anything"));
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("RWX Mesh "), std::string::npos);
    EXPECT_NE(text.find("   Groups(4)\n"), std::string::npos);
    // Group 1 is C, whose 6 vertices make 2 triangles.
    EXPECT_NE(text.find("    Group 1\n        Triangles 2\n        Texture   "), std::string::npos) << text;
    EXPECT_NE(text.find("        Ambient   1.000\n        Diffuse   1.000\n"), std::string::npos) << text;
    // Command names are matched with their case, and a name that this mesh does not know returns
    // false.
    EXPECT_FALSE(mesh->meshCommand("RWXDESCRIPTION", ""));
    EXPECT_FALSE(mesh->meshCommand("animation", "1 2"));
    // Puts std::cout back to its default number format, so that a format left behind cannot change
    // how later tests in the same process print floats.
    std::cout.unsetf(std::ios::floatfield);
    std::cout.precision(6);
}

TEST_F(RwxMeshTest, GeometryForCollision)
{
    auto mesh = makeMesh();
    int stride = 0;
    const float* vertices = mesh->getVertices(stride);
    EXPECT_TRUE(mesh->isTriangleMesh());
    // Collision reads the stored records, 52 bytes apart, and not the 48-byte vertices made for
    // the device. The pointer leads into the shared data without a copy, so it is good no longer
    // than that data. An index count of 0 goes with vertices that are already laid out three to a
    // triangle.
    EXPECT_EQ(stride, 52);
    EXPECT_EQ(vertices, &data->vertices()->position.x);
    EXPECT_EQ(mesh->getVertexCount(), data->vertexCount());
    EXPECT_EQ(mesh->getIndexCount(), 0u);
    EXPECT_FALSE(mesh->isFacer());
    EXPECT_EQ(mesh->boundingBox().maximum, data->boundingBoxMax());
}

TEST(RwxMesh, WithoutDataSettersAndQueriesAreHarmless)
{
    // Both the data and the loader are null, so there is no device to reach either. Counts come
    // back as 0 and pointers as null, but isFacer answers true, unlike for the model in the test
    // above.
    CRWXMesh mesh(nullptr, nullptr);
    mesh.setColor(1, 2, 3, 4, false, false, "");
    mesh.setOpacity(0.5f, "");
    mesh.render();
    int stride = 0;
    EXPECT_EQ(mesh.getVertices(stride), nullptr);
    EXPECT_EQ(mesh.getVertexCount(), 0u);
    EXPECT_TRUE(mesh.isFacer());
    EXPECT_EQ(mesh.getGroupCount(), 0u);
}

} // namespace
