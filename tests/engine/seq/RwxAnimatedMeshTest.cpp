// The RWX animated mesh through the recording device: clump matrices from
// the clump tree and joint poses, untagged and out-of-range tags, one world
// matrix per group restored afterwards, one advance per draw by the frame
// clock, the copied appearance and the animator's ownership.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/rwxanim/RwxAnimatedMesh.h"
#include "foundation/FrameClock.h"
#include "tests/engine/mesh/MeshTestSupport.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

// Poses set by the test; counts updates and keeps the last elapsed time.
class FixedAnimator final : public RwxAnimator {
public:
    explicit FixedAnimator(bool* destroyed = nullptr) : destroyed_(destroyed) {}
    ~FixedAnimator() override
    {
        if (destroyed_)
            *destroyed_ = true;
    }
    void update(double elapsed) override
    {
        ++updates;
        lastElapsed = elapsed;
    }
    const RwxJointPose* getPose() const override { return poses.data(); }

    std::array<RwxJointPose, kJointCount> poses{};
    int updates = 0;
    double lastElapsed = 0;

private:
    bool* destroyed_;
};

std::string triangleAt(float x)
{
    const std::string a = std::to_string(x);
    const std::string b = std::to_string(x + 1);
    return "vertex " + a + " 0 0\nvertex " + b + " 0 0\nvertex " + a + " 1 0\ntriangle 1 2 3\n";
}

// A pelvis clump (tag `pelvisTag`) at the origin holding a child clump
// (tag 2) placed 2 along x; each with one triangle of its own colour.
std::string skeleton(int pelvisTag)
{
    return "clumpbegin\ntag " + std::to_string(pelvisTag) + "\ncolor 1 0 0\n" + triangleAt(0) +
           "translate 2 0 0\nclumpbegin\ntag 2\ncolor 0 1 0\n" + triangleAt(0) + "clumpend\nclumpend\n";
}

glm::vec3 apply(const glm::mat4& m, const glm::vec3& p)
{
    return glm::vec3(m * glm::vec4(p, 1.0f));
}

void expectNear(const glm::vec3& a, const glm::vec3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

class RwxAnimatedMeshTest : public testing::Test {
protected:
    CRWXMesh plain(const std::string& rwx) { return CRWXMesh(meshtest::rwxData(rwx, &device), textures.loader()); }

    // The clump index of the group drawn with the given red.
    static std::size_t clumpOf(const RwxAnimatedMesh& mesh, float red)
    {
        for (unsigned int i = 0; i < mesh.getGroupCount(); ++i)
            if (mesh.group(i).red == red)
                return static_cast<std::size_t>(mesh.groupClump(i));
        ADD_FAILURE() << "no group of red " << red;
        return 0;
    }

    zktest::RecordingDevice device;
    meshtest::TextureLoaderLog textures;
};

TEST_F(RwxAnimatedMeshTest, IdentityPosesDrawTheModelAsItIs)
{
    const CRWXMesh source = plain(skeleton(1));
    FixedAnimator animator;
    RwxAnimatedMesh mesh(source, &animator);
    mesh.update();
    for (const glm::mat4& m : mesh.clumpMatrices())
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                EXPECT_NEAR(m[c][r], c == r ? 1.0f : 0.0f, 1e-6f);
}

TEST_F(RwxAnimatedMeshTest, PelvisTurnCarriesTheChildAboutThePelvisOrigin)
{
    const CRWXMesh source = plain(skeleton(1));
    FixedAnimator animator;
    animator.poses[0].rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    RwxAnimatedMesh mesh(source, &animator);
    mesh.update();
    ASSERT_GE(mesh.clumpMatrices().size(), 3u);
    // The child's triangle starts at model-space x = 2; turned 90 degrees
    // about y around the pelvis origin it lies at z = -2.
    const std::size_t childClump = clumpOf(mesh, 0.0f);
    const std::size_t pelvisClump = clumpOf(mesh, 1.0f);
    expectNear(apply(mesh.clumpMatrices()[childClump], {2, 0, 0}), {0, 0, -2});
    expectNear(apply(mesh.clumpMatrices()[pelvisClump], {1, 0, 0}), {0, 0, -1});
}

TEST_F(RwxAnimatedMeshTest, PoseTranslationMovesInTheParentsFrame)
{
    const CRWXMesh source = plain(skeleton(1));
    FixedAnimator animator;
    animator.poses[0].rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    animator.poses[1].translation = glm::vec3(0, 0, 1); // the child, in the pelvis frame
    RwxAnimatedMesh mesh(source, &animator);
    mesh.update();
    const std::size_t childClump = clumpOf(mesh, 0.0f);
    // (2,0,0) moved by (0,0,1) in the pelvis frame, then the pelvis turns.
    expectNear(apply(mesh.clumpMatrices()[childClump], {2, 0, 0}), {1, 0, -2});
}

TEST_F(RwxAnimatedMeshTest, TagsOutsideTheJointsTakeTheIdentityButChildrenStillMove)
{
    for (int tag : {82, -1, 0}) {
        SCOPED_TRACE(tag);
        const CRWXMesh source = plain(skeleton(tag));
        FixedAnimator animator;
        for (auto& pose : animator.poses)
            pose.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
        RwxAnimatedMesh mesh(source, &animator);
        mesh.update();
        const std::size_t pelvisClump = clumpOf(mesh, 1.0f);
        const std::size_t childClump = clumpOf(mesh, 0.0f);
        expectNear(apply(mesh.clumpMatrices()[pelvisClump], {1, 0, 0}), {1, 0, 0});
        // The child (tag 2) turns about its own origin at x = 2.
        expectNear(apply(mesh.clumpMatrices()[childClump], {3, 0, 0}), {2, 0, -1});
    }
}

TEST_F(RwxAnimatedMeshTest, DrawsEachGroupWithItsClumpMatrixAndRestoresTheWorld)
{
    const CRWXMesh source = plain(skeleton(1));
    FixedAnimator animator;
    animator.poses[0].translation = glm::vec3(0, 5, 0);
    RwxAnimatedMesh mesh(source, &animator);
    const glm::dmat4 world = glm::translate(glm::dmat4(1.0), glm::dvec3(10, 0, 0));
    device.setWorldMatrix(world);
    device.log().clear();
    mesh.render();
    EXPECT_EQ(device.log().count("drawPrimitive"), mesh.getGroupCount());
    EXPECT_EQ(device.log().count("setWorldMatrix"), mesh.getGroupCount() + 1);
    EXPECT_EQ(device.getWorldMatrix(), world);
    // Each draw came after its own matrix: world x clump.
    std::vector<std::string> order;
    for (const auto& call : device.log().calls())
        if (call.name == "setWorldMatrix" || call.name == "drawPrimitive")
            order.push_back(call.name);
    EXPECT_EQ(order, (std::vector<std::string>{"setWorldMatrix", "drawPrimitive", "setWorldMatrix", "drawPrimitive",
                                               "setWorldMatrix"}));
}

double fakeSeconds = 1.0;

TEST_F(RwxAnimatedMeshTest, EveryDrawAdvancesByTheFrameTime)
{
    CTiming clock(CTiming::Clocks{[] { return fakeSeconds; }, [] { return std::int64_t(0); }});
    fakeSeconds += 0.040;
    clock.update();
    const CRWXMesh source = plain(skeleton(1));
    FixedAnimator animator;
    RwxAnimatedMesh mesh(source, &animator);
    mesh.render();
    mesh.render(); // drawn twice in one frame: advanced twice
    EXPECT_EQ(animator.updates, 2);
    EXPECT_NEAR(animator.lastElapsed, 40.0, 1e-6);
}

TEST_F(RwxAnimatedMeshTest, CopyKeepsTheAppearanceAndOnlyTheNewAnimator)
{
    CRWXMesh source = plain(skeleton(1));
    source.setColor(0, 0, 255, 255, false, false, "2");
    auto texture = std::make_shared<meshtest::StubTexture>();
    source.setTexture(texture, "1");
    source.setMaterialLocked(true, "1");
    FixedAnimator first;
    RwxAnimatedMesh animated(source, &first);
    FixedAnimator second;
    RwxAnimatedMesh again(animated, &second);
    ASSERT_EQ(again.getGroupCount(), source.getGroupCount());
    for (unsigned int i = 0; i < source.getGroupCount(); ++i) {
        EXPECT_EQ(again.group(i).blue, source.group(i).blue);
        EXPECT_EQ(again.group(i).texture, source.group(i).texture);
        EXPECT_EQ(again.group(i).locked, source.group(i).locked);
    }
    EXPECT_EQ(again.animator(), &second);
    again.update();
    EXPECT_EQ(second.updates, 1);
    EXPECT_EQ(first.updates, 0);
}

TEST_F(RwxAnimatedMeshTest, OwnsOnlyTheAnimatorItWasGiven)
{
    const CRWXMesh source = plain(skeleton(1));
    bool borrowedGone = false;
    bool ownedGone = false;
    FixedAnimator borrowed(&borrowedGone);
    {
        RwxAnimatedMesh mesh(source, &borrowed);
    }
    EXPECT_FALSE(borrowedGone);
    {
        RwxAnimatedMesh mesh(source, std::make_unique<FixedAnimator>(&ownedGone));
        EXPECT_FALSE(ownedGone);
    }
    EXPECT_TRUE(ownedGone);
}

} // namespace
