// The Vulkan renderer's cluster light lists on the CPU: the same clusters
// and the same lists as the OpenGL 4 device for the same camera and lights
// (only the order of the two words of a table entry differs), the region
// layout the shaders read, and the limits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "render/gl4/ClusteredShading.h"
#include "render/vulkan/ClusteredShading.h"

namespace {

using namespace zkdeviceinterface;
using zkdevicecommon::kClusterCount;
using zkdevicecommon::kClusterSlices;
using zkvulkan::ClusterLightLists;

// Two clusterings of one scene meet here: ClusterLightLists is filled through update with a y-down
// projection, zkgl4::ClusterLists through updateBoxes and fill with a y-up one, and
// expectSameAsOpenGl4 compares the results bit by bit. Light helpers build vectors, sceneWith
// wraps a vector without copying it, and the lists are then read back per cluster through entry
// and clusterList. A scene therefore depends on its vector staying alive until the update is done.
// The remaining tests look at the Vulkan side alone: empty entries, the direction of rows and
// columns, the light limits, when boxes are rebuilt, and the bytes of the region.
struct Camera {
    float aspect;
    float fov;
    float nearZ;
    float farZ;
};

// The renderer's own projection (depth 0..1, y down).
glm::mat4 vulkanProjection(const Camera& c)
{
    const float t = std::tan(c.fov / 2.0f);
    glm::mat4 m(0.0f);
    // Entries are m[column][row]. The focal lengths come from half the vertical angle; a wider
    // aspect narrows x alone.
    m[0][0] = 1.0f / (c.aspect * t);
    // The minus sign turns view-space up into negative clip y, which Vulkan shows at the top of
    // the target.
    m[1][1] = -1.0f / t;
    m[2][2] = c.farZ / (c.nearZ - c.farZ);
    m[2][3] = -1.0f;
    // Together with m[2][2] this gives depth 0 at the near plane and 1 at the far plane. For z =
    // -farZ the sum is farZ * (farZ - nearZ) / (farZ - nearZ) = farZ, and dividing by w = farZ
    // leaves 1; for z = -nearZ the two terms cancel.
    m[3][2] = -(c.farZ * c.nearZ) / (c.farZ - c.nearZ);
    return m;
}

glm::mat4 openGlProjection(const Camera& c)
{
    // glm takes the angle before the aspect, the reverse of the field order in Camera, and leaves
    // y pointing up.
    return glm::perspective(c.fov, c.aspect, c.nearZ, c.farZ);
}

PositionalLight pointLight(glm::vec3 position, float range)
{
    PositionalLight light;
    light.position = position;
    light.color = glm::vec3(1.0f, 0.5f, 0.25f);
    // A cutoff of a full turn means no cone. spotLight starts from this light and replaces just
    // the direction and this value, which is what separates the two kinds.
    light.cutoff = float(2 * M_PI);
    light.range = range;
    return light;
}

PositionalLight spotLight(glm::vec3 position, float range, glm::vec3 direction, float cutoff)
{
    PositionalLight light = pointLight(position, range);
    light.direction = direction;
    light.cutoff = cutoff;
    return light;
}

// The scene keeps a bare pointer into the vector, so the vector must outlive every use of the
// scene. With the default identity view, light positions are already in view space, with -z ahead
// of the camera.
SceneDescription sceneWith(const std::vector<PositionalLight>& lights, const glm::dmat4& view = glm::dmat4(1.0))
{
    SceneDescription scene;
    scene.camera.viewMatrix = view;
    scene.lights = lights.data();
    scene.lightCount = lights.size();
    return scene;
}

// Both devices' lists for the same scene, compared cluster by cluster.
void expectSameAsOpenGl4(const SceneDescription& scene, const Camera& camera, int* clustersWithLights = nullptr)
{
    auto vulkan = std::make_unique<ClusterLightLists>();
    vulkan->update(scene, vulkanProjection(camera));
    auto gl4 = std::make_unique<zkgl4::ClusterLists>();
    gl4->updateBoxes(openGlProjection(camera));
    gl4->fill(scene, openGlProjection(camera));

    // The counts must agree before the arrays are compared, because the byte lengths below are
    // taken from the Vulkan count for both sides.
    ASSERT_EQ(vulkan->pointLightCount(), gl4->lights().pointCount);
    ASSERT_EQ(vulkan->spotLightCount(), gl4->lights().spotCount);
    // A byte comparison has no tolerance: both devices must reach the same float bits.
    EXPECT_EQ(std::memcmp(vulkan->pointLights(), gl4->lights().points,
                          sizeof(zkdevicecommon::ClusteredShadingPointLight) * vulkan->pointLightCount()),
              0);
    EXPECT_EQ(std::memcmp(vulkan->spotLights(), gl4->lights().spots,
                          sizeof(zkdevicecommon::ClusteredShadingSpotLight) * vulkan->spotLightCount()),
              0);
    int lit = 0;
    int mismatches = 0;
    // The loop ends after five differing entries, so a broken layout doesn't print a message for
    // each cluster.
    for (int c = 0; c < kClusterCount && mismatches < 5; ++c) {
        const ClusterLightLists::Entry& entry = vulkan->entry(c);
        // The OpenGL 4 table has two words per cluster, the list's start and then the counts:
        // cluster 3 is at words 6 and 7.
        const uint32_t glFirst = gl4->records()[2 * c];
        const uint32_t glCounts = gl4->records()[2 * c + 1];
        if (entry.counts != glCounts || entry.first != glFirst) {
            ADD_FAILURE() << "cluster " << c << ": counts " << std::hex << entry.counts << " first " << std::dec
                          << entry.first << ", OpenGL 4 " << std::hex << glCounts << " first " << std::dec << glFirst;
            ++mismatches;
            // With a different start or length there are no matching lists to compare, so the
            // bytes are skipped.
            continue;
        }
        // The low half of counts is the number of point lights, the high half the spot lights, and
        // each light takes one byte in the list. Counts of 0x00020003 mean 3 + 2 = 5 bytes.
        const size_t length = (entry.counts & 0xFFFF) + (entry.counts >> 16);
        if (length != 0) {
            ++lit;
            EXPECT_EQ(std::memcmp(vulkan->clusterList(c), gl4->indexList() + glFirst, length), 0) << "cluster " << c;
        }
    }
    for (int s = 0; s < kClusterSlices; ++s)
        EXPECT_EQ(vulkan->sliceBytesUsed(s), gl4->sliceBytesUsed(s)) << "slice " << s;
    // Two empty results also compare equal, so callers use this number to demand that some
    // clusters were lit.
    if (clustersWithLights)
        *clustersWithLights = lit;
}

TEST(VulkanClusterLists, WithoutLightsEveryEntryIsEmptyAtItsSlicesRegion)
{
    auto lists = std::make_unique<ClusterLightLists>();
    lists->update(sceneWith({}), vulkanProjection({4.0f / 3.0f, 1.0f, 0.1f, 100.0f}));
    EXPECT_EQ(lists->pointLightCount(), 0u);
    EXPECT_EQ(lists->spotLightCount(), 0u);
    for (int c = 0; c < kClusterCount; ++c) {
        // A slice is 32 x 32 = 1024 clusters. Cluster 2050 is in slice 2, so even with no lights
        // its entry starts at 2 * kClusterSliceBytes.
        const int slice = c / 1024;
        ASSERT_EQ(lists->entry(c).counts, 0u) << c;
        ASSERT_EQ(lists->entry(c).first, uint32_t(slice) * zkvulkan::kClusterSliceBytes) << c;
    }
}

TEST(VulkanClusterLists, SameClustersAndListsAsTheOpenGl4Device)
{
    // The rotation applies to a point first and the translation after it, so world and view space
    // differ in both position and direction.
    const glm::dmat4 turned = glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(-2.0, 0.5, 1.0)), 0.4,
                                          glm::dvec3(0.0, 1.0, 0.0));
    struct Case {
        const char* name;
        Camera camera;
        std::vector<PositionalLight> lights;
        glm::dmat4 view;
        // This is a lower bound. The 0 for the light behind the camera demands nothing by itself;
        // that case rests on both devices agreeing.
        int minimumLitClusters;
    };
    std::vector<PositionalLight> ring;
    // Every third light is a spot light, 14 of the 40. Depths run from -3.1 to about -39.4, which
    // spreads the lights over many slices.
    for (int i = 0; i < 40; ++i) {
        const float a = float(i) * 0.37f;
        ring.push_back(i % 3 == 0
                           ? spotLight({std::cos(a) * 6.3f, std::sin(a * 1.7f) * 2.1f, -3.1f - float(i) * 0.93f},
                                       1.3f + float(i % 5) * 0.41f, glm::normalize(glm::vec3(0.2f, -1.0f, -0.3f)),
                                       0.6f + float(i % 4) * 0.2f)
                           : pointLight({std::cos(a) * 6.3f, std::sin(a * 1.7f) * 2.1f, -3.1f - float(i) * 0.93f},
                                        0.7f + float(i % 7) * 0.33f));
    }
    const std::vector<Case> cases = {
        {"one point light ahead",
         {4.0f / 3.0f, 1.0f, 0.1f, 100.0f},
         {pointLight({0.3f, 0.2f, -4.3f}, 0.9f)},
         glm::dmat4(1.0),
         1},
        {"a point light up and to the left",
         {1.0f, 1.2f, 0.2f, 500.0f},
         {pointLight({-2.9f, 1.7f, -5.1f}, 0.6f)},
         glm::dmat4(1.0),
         1},
        {"a spot light",
         {16.0f / 9.0f, 0.9f, 0.1f, 1000.0f},
         {spotLight({1.1f, -0.7f, -7.3f}, 2.2f, glm::vec3(0.0f, 0.0f, -1.0f), 0.8f)},
         glm::dmat4(1.0),
         1},
        {"behind the camera",
         {4.0f / 3.0f, 1.0f, 0.1f, 100.0f},
         {pointLight({0.0f, 0.0f, 9.0f}, 1.0f)},
         glm::dmat4(1.0),
         0},
        {"forty lights, turned camera", {4.0f / 3.0f, 1.1f, 0.1f, 200.0f}, ring, turned, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int lit = 0;
        expectSameAsOpenGl4(sceneWith(c.lights, c.view), c.camera, &lit);
        EXPECT_GE(lit, c.minimumLitClusters);
    }
}

TEST(VulkanClusterLists, RowZeroIsTheTopOfTheViewAndColumnZeroItsLeft)
{
    struct Case {
        glm::vec3 position;
        bool top;
        bool left;
    };
    const Case cases[] = {
        {{-2.0f, 1.5f, -5.0f}, true, true},
        {{2.0f, 1.5f, -5.0f}, true, false},
        {{-2.0f, -1.5f, -5.0f}, false, true},
        {{2.0f, -1.5f, -5.0f}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position.x << ", " << c.position.y);
        // A range of 0.3 keeps each light clear of the view's middle lines, 1.5 and 2 units away,
        // so it can't touch clusters of two halves.
        const std::vector<PositionalLight> lights = {pointLight(c.position, 0.3f)};
        auto lists = std::make_unique<ClusterLightLists>();
        lists->update(sceneWith(lights), vulkanProjection({1.0f, 1.2f, 0.1f, 100.0f}));
        int found = 0;
        for (int cluster = 0; cluster < kClusterCount; ++cluster) {
            if (lists->entry(cluster).counts == 0)
                continue;
            ++found;
            // A cluster number is slice * 1024 + row * 32 + column. Cluster 5189 = 5 * 1024 + 69
            // is row 2, column 5.
            const int row = cluster / 32 % 32;
            const int column = cluster % 32;
            EXPECT_EQ(row < 16, c.top) << "row " << row;
            EXPECT_EQ(column < 16, c.left) << "column " << column;
        }
        // Without this the test would pass when no cluster was lit, as the checks in the loop
        // would not run.
        EXPECT_GT(found, 0);
    }
}

TEST(VulkanClusterLists, AtMost256LightsOfEachKindInSceneOrder)
{
    std::vector<PositionalLight> lights;
    for (int i = 0; i < 300; ++i)
        lights.push_back(pointLight({float(i % 10) * 0.1f - 0.5f, 0.0f, -3.0f - float(i) * 0.01f}, 0.2f));
    // The spot lights come after the point limit has been passed and must still be taken, so the
    // two kinds are limited separately.
    for (int i = 0; i < 3; ++i)
        lights.push_back(spotLight({0.0f, 0.0f, -4.0f}, 0.5f, glm::vec3(0.0f, 0.0f, -1.0f), 0.5f));
    auto lists = std::make_unique<ClusterLightLists>();
    lists->update(sceneWith(lights), vulkanProjection({4.0f / 3.0f, 1.0f, 0.1f, 100.0f}));
    EXPECT_EQ(lists->pointLightCount(), 256u);
    EXPECT_EQ(lists->spotLightCount(), 3u);
    // Byte indices reach every one of the 256.
    bool sawLast = false;
    for (int c = 0; c < kClusterCount; ++c) {
        const uint32_t points = lists->entry(c).counts & 0xFFFF;
        // A full list has 256 point lights, one more than a byte can count, while the indices 0 to
        // 255 still fit in one byte each.
        EXPECT_LE(points, 256u);
        for (uint32_t i = 0; i < points; ++i)
            sawLast = sawLast || lists->clusterList(c)[i] == 255;
    }
    EXPECT_TRUE(sawLast);
    // Both devices must drop the same 44 point lights.
    expectSameAsOpenGl4(sceneWith(lights), {4.0f / 3.0f, 1.0f, 0.1f, 100.0f});
}

TEST(VulkanClusterLists, BoxesAreBuiltOnTheFirstFrameAndOnlyWhenTheProjectionChanges)
{
    auto lists = std::make_unique<ClusterLightLists>();
    const glm::mat4 projection = vulkanProjection({4.0f / 3.0f, 1.0f, 0.1f, 100.0f});
    // This call counts as the first build. The next update brings a new projection and makes the
    // second, and repeating that projection adds none.
    EXPECT_TRUE(lists->updateAabbs(glm::mat4(1.0f))) << "the identity is not taken for built boxes";
    lists->update(sceneWith({}), projection);
    lists->update(sceneWith({}), projection);
    EXPECT_EQ(lists->aabbBuilds(), 2);
    glm::mat4 wider = projection;
    // The smallest possible change to one float must rebuild the boxes, so projections are
    // compared exactly.
    wider[0][0] = std::nextafter(wider[0][0], 0.0f);
    lists->update(sceneWith({}), wider);
    EXPECT_EQ(lists->aabbBuilds(), 3);
}

TEST(VulkanClusterLists, TheRegionHoldsTheTableTheLightsAndThePackedLists)
{
    std::vector<PositionalLight> lights;
    for (int i = 0; i < 12; ++i)
        lights.push_back(i % 4 == 0 ? spotLight({float(i) - 6.0f, 0.5f, -5.0f}, 1.0f, glm::vec3(0, 0, -1), 0.9f)
                                    : pointLight({float(i) - 6.0f, -0.5f, -4.0f - float(i)}, 1.5f));
    auto lists = std::make_unique<ClusterLightLists>();
    lists->update(sceneWith(lights), vulkanProjection({4.0f / 3.0f, 1.0f, 0.1f, 100.0f}));
    // The filler makes bytes that writeRegion leaves untouched stand out from zeroed data.
    std::vector<uint8_t> region(zkvulkan::ClusteredShading::CLUSTER_REGION_SIZE, 0xCD);
    std::vector<VkBufferCopy> written;
    lists->writeRegion(region.data(), &written);

    EXPECT_EQ(std::memcmp(region.data(), lists->entries().data(), zkvulkan::kClusterTableBytes), 0);
    // The offsets follow from room for 256 lights of each kind: 131072 + 256 * 32 = 139264, and
    // 139264 + 256 * 48 = 151552, where the lists begin.
    EXPECT_EQ(std::memcmp(region.data() + 131072, lists->pointLights(), 32 * lists->pointLightCount()), 0);
    EXPECT_EQ(std::memcmp(region.data() + 139264, lists->spotLights(), 48 * lists->spotLightCount()), 0);
    size_t entries = 0;
    for (int c = 0; c < kClusterCount; ++c) {
        const ClusterLightLists::Entry& entry = lists->entry(c);
        const size_t length = (entry.counts & 0xFFFF) + (entry.counts >> 16);
        entries += length;
        // A list has to end inside its own slice's share, or it would run into the lists of the
        // next slice.
        ASSERT_LE(entry.first + length, size_t(c / 1024 + 1) * zkvulkan::kClusterSliceBytes) << "past its slice";
        // The start in an entry counts from the beginning of the list area, not of the region.
        EXPECT_EQ(std::memcmp(region.data() + 151552 + entry.first, lists->clusterList(c), length), 0) << c;
    }
    EXPECT_GT(entries, 0u);
    // The table and lights in one range, then each slice's used bytes.
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written[0].dstOffset, 0u);
    EXPECT_EQ(written[0].size, 151552u);
    size_t listBytes = 0;
    for (size_t i = 1; i < written.size(); ++i) {
        EXPECT_EQ((written[i].dstOffset - 151552) % zkvulkan::kClusterSliceBytes, 0u);
        listBytes += written[i].size;
    }
    // The copied bytes add up to the list lengths exactly, so lists within a slice are packed
    // without gaps and unused bytes are not copied.
    EXPECT_EQ(listBytes, entries);
}

} // namespace
