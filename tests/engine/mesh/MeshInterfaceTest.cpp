// The mesh interface's default bodies and the part selector's reading of
// its text.

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "engine/mesh/Mesh.h"
#include "engine/mesh/PartSelector.h"

namespace {

using zk::engine::PartSelector;

// Overrides nothing but render.
class RenderOnlyMesh final : public CMesh {
public:
    // Counting the calls lets the test tell whether a base-class default ended up here.
    void render() override { ++renders; }
    int renders = 0;
};

TEST(MeshInterface, AMeshThatOnlyDrawsReportsNothingElse)
{
    RenderOnlyMesh mesh;
    // Any value a default body is unlikely to write would do; starting from 0 would hide a body
    // that sets the stride to 0.
    int stride = 77;
    EXPECT_FALSE(mesh.isTriangleMesh());
    EXPECT_EQ(mesh.getVertexCount(), 0u);
    EXPECT_EQ(mesh.getVertices(stride), nullptr);
    EXPECT_EQ(stride, 77) << "stride untouched";
    EXPECT_EQ(mesh.getIndexCount(), 0u);
    EXPECT_EQ(mesh.getIndices(), nullptr);
    EXPECT_FALSE(mesh.isFacer());
    EXPECT_FALSE(mesh.hasTransparentParts());
    EXPECT_EQ(mesh.getGroupCount(), 0u);
    EXPECT_EQ(mesh.getTexture(0), nullptr);
    EXPECT_EQ(mesh.boundingRadius(), 0.0f);
    const CMesh::BoundingBox box = mesh.boundingBox();
    EXPECT_EQ(box.minimum, glm::vec3(0.0f));
    EXPECT_EQ(box.maximum, glm::vec3(0.0f));
    // False is the answer for a command the mesh does not handle, and the empty command gets the
    // same.
    for (const char* command : {"rwxdescription", "animation", "framerate", ""})
        EXPECT_FALSE(mesh.meshCommand(command, "1 2")) << command;

    // Setters are accepted and change nothing.
    mesh.setTexture(nullptr, "");
    mesh.setColor(1, 2, 3, 4, true, false, "1");
    // Half opacity is the setter most likely to turn a mesh transparent, so the check after it
    // shows that the default keeps no state.
    mesh.setOpacity(0.5f, "");
    EXPECT_FALSE(mesh.hasTransparentParts());

    mesh.renderDesignMode();
    // Exactly 1 also shows that none of the queries and setters above drew anything.
    EXPECT_EQ(mesh.renders, 1) << "design mode draws through render()";
}

// An empty tag means the text gives no number; since "" and "5a" both have one, `all` is what
// tells them apart.
struct SelectorRow {
    const char* text;
    bool all;
    std::optional<int> tag;
};

TEST(PartSelector, ReadsItsText)
{
    // The value decides, not the length: a long run of zeros before 7 still reads as 7, while the
    // ten digits of 2147483648 are one past INT_MAX and give no tag.
    const SelectorRow rows[] = {
        {"", true, std::nullopt},
        {"5", false, 5},
        {"05", false, 5},
        {"0", false, 0},
        {"0000000000000000000000007", false, 7}, // leading zeros never overflow
        {"2147483647", false, INT_MAX},
        {"2147483648", false, std::nullopt},           // beyond int
        {"12345678901234567890", false, std::nullopt}, // twenty digits
        {"5a", false, std::nullopt},
        {"-5", false, std::nullopt},
        {"+5", false, std::nullopt},
        {" 5", false, std::nullopt},
        {"5 ", false, std::nullopt},
        {"\xd9\xa5", false, std::nullopt}, // a digit outside ASCII
        {"sign", false, std::nullopt},
    };
    for (const SelectorRow& row : rows) {
        const PartSelector selector(row.text);
        EXPECT_EQ(selector.selectsAll(), row.all) << '"' << row.text << '"';
        // Compares optionals, so "0" must yield a tag holding 0, which differs from no tag.
        EXPECT_EQ(selector.tagNumber(), row.tag) << '"' << row.text << '"';
    }
}

TEST(PartSelector, NumberedAndNamedParts)
{
    EXPECT_TRUE(PartSelector("").selectsTag(42));
    EXPECT_TRUE(PartSelector("").selectsName("anything"));
    EXPECT_TRUE(PartSelector("100").selectsTag(100));
    EXPECT_FALSE(PartSelector("100").selectsTag(200));
    // Tag 0 is the telling case: a reader that turned unreadable text into 0 would match here.
    EXPECT_FALSE(PartSelector("sign").selectsTag(0)) << "text selects no numbered part";
    // Meshes with named parts read digits as a name like any other.
    EXPECT_TRUE(PartSelector("100").selectsName("100"));
    // As a number "05" is tag 5, but names compare character by character, so the leading zero
    // counts.
    EXPECT_FALSE(PartSelector("05").selectsName("5"));
    EXPECT_FALSE(PartSelector("Body").selectsName("body")) << "names are case-sensitive";
}

} // namespace
