// The clustered light lists of the OpenGL 4 device: the CPU packing into
// records and the per-slice index regions, and what reaches the GL buffers.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "render/gl4/ClusteredShading.h"
#include "tests/render/gl4/Gl4Fixture.h"

namespace gl4test {
namespace {

using namespace zkdeviceinterface;
using zkgl4::ClusterLists;
using zkgl4::kSliceRegionBytes;

// A 90 degree square view: at depth d it reaches d to each side, so a light on the -z axis lands
// in the middle of the tile grid.
const glm::mat4 kProjection = glm::perspective(float(M_PI / 2), 1.0f, 0.1f, 100.0f);

// The scene only points into `lights`, so the vector must outlive every use of the scene. A
// temporary such as `sceneWith({})` passed straight to `fill` lives until that call's full
// expression ends.
SceneDescription sceneWith(const std::vector<PositionalLight>& lights)
{
    SceneDescription scene;
    scene.lights = lights.data();
    scene.lightCount = lights.size();
    return scene;
}

// The full-circle cutoff makes this a point light; the test below lowers it to 1.0 to get a spot
// light from the same helper.
PositionalLight pointLight(glm::vec3 position, float range)
{
    PositionalLight light;
    light.position = position;
    light.color = glm::vec3(1.0f);
    light.cutoff = float(2 * M_PI);
    light.range = range;
    return light;
}

TEST(Gl4ClusterLists, WithoutLightsEverySliceStartsAtItsRegion)
{
    auto lists = std::make_unique<ClusterLists>();
    lists->updateBoxes(kProjection);
    lists->fill(sceneWith({}), kProjection);
    EXPECT_EQ(lists->lights().pointCount, 0u);
    EXPECT_EQ(lists->lights().spotCount, 0u);
    for (int s = 0; s < zkdevicecommon::kClusterSlices; ++s) {
        // First, an inner and last cluster of the slice. Each cluster has two record words, the
        // offset of its first index and its packed counts, and an empty cluster must still hold a
        // valid offset.
        for (int c : {0, 517, 1023}) {
            const size_t cluster = size_t(s) * 1024 + size_t(c);
            EXPECT_EQ(lists->records()[2 * cluster], uint32_t(s * kSliceRegionBytes));
            EXPECT_EQ(lists->records()[2 * cluster + 1], 0u);
        }
        EXPECT_EQ(lists->sliceBytesUsed(s), 0u);
    }
}

TEST(Gl4ClusterLists, BoxesAreRebuiltOnlyWhenTheProjectionChanges)
{
    auto lists = std::make_unique<ClusterLists>();
    EXPECT_TRUE(lists->updateBoxes(kProjection));
    EXPECT_FALSE(lists->updateBoxes(kProjection));
    EXPECT_EQ(lists->boxRebuilds(), 1);
    // Only the field of view differs here, 1 radian instead of pi / 2.
    EXPECT_TRUE(lists->updateBoxes(glm::perspective(1.0f, 1.0f, 0.1f, 100.0f)));
    EXPECT_EQ(lists->boxRebuilds(), 2);
}

TEST(Gl4ClusterLists, ManyLightsInOneClusterAndTheNextSliceStillStartsAtItsRegion)
{
    // 256 point lights all reaching the cluster straight ahead at 3 units,
    // plus two spot lights next to them.
    std::vector<PositionalLight> lights(256, pointLight({0.0f, 0.0f, -3.0f}, 0.2f));
    PositionalLight spot = pointLight({0.0f, 0.0f, -3.0f}, 0.2f);
    spot.cutoff = 1.0f;
    spot.direction = glm::vec3(0, 0, -1);
    lights.push_back(spot);
    lights.push_back(spot);
    lights.push_back(pointLight({0, 0, -3}, 0.2f)); // the 257th point light: dropped
    auto lists = std::make_unique<ClusterLists>();
    lists->updateBoxes(kProjection);
    lists->fill(sceneWith(lights), kProjection);
    // The extra point light comes after the spots in the input, yet neither count moves: the two
    // kinds are counted apart. Indices are single bytes, so 256 lights use exactly 0 to 255.
    EXPECT_EQ(lists->lights().pointCount, 256u);
    EXPECT_EQ(lists->lights().spotCount, 2u);

    // Depth 3 lies in slice floor(log2(3) x 2.85) = 4; the centre tiles.
    const int slice = 4;
    // 4 * 1024 + 528 = 4624, so its record is words 9248 and 9249.
    const size_t cluster = size_t(slice) * 1024 + 16 * 32 + 16;
    const uint32_t first = lists->records()[2 * cluster];
    const uint32_t counts = lists->records()[2 * cluster + 1];
    // Point count in the low 16 bits, spot count in the high 16: 256 and 2 pack to 0x00020100.
    EXPECT_EQ(counts & 0xFFFFu, 256u);
    EXPECT_EQ(counts >> 16, 2u);
    // Only a lower bound, because clusters earlier in the slice may already have entries. The
    // exact offsets are checked by the loop below.
    ASSERT_GE(first, uint32_t(slice * kSliceRegionBytes));
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(lists->indexList()[first + i], i);
    // Spot indices restart at 0, since they number the spot lights and not the combined list.
    EXPECT_EQ(lists->indexList()[first + 256], 0); // spots follow at once
    EXPECT_EQ(lists->indexList()[first + 257], 1);
    // Entries of a slice are contiguous: the next cluster starts where this
    // one ends, and the slice's bytes in use are the sum.
    size_t total = 0;
    for (size_t c = 0; c < 1024; ++c) {
        const size_t k = size_t(slice) * 1024 + c;
        // Empty clusters add nothing to `total`, so they share their offset with the cluster after
        // them.
        EXPECT_EQ(lists->records()[2 * k], uint32_t(slice * kSliceRegionBytes + total));
        const uint32_t n = lists->records()[2 * k + 1];
        total += (n & 0xFFFFu) + (n >> 16);
    }
    EXPECT_EQ(lists->sliceBytesUsed(slice), total);
    // The next slice does not continue from `total`; its start is fixed however full this slice
    // is.
    EXPECT_EQ(lists->records()[2 * (size_t(slice + 1) * 1024)], uint32_t((slice + 1) * kSliceRegionBytes));
}

TEST_F(Gl4Test, OnlyTheIndexBytesInUseAreUploaded)
{
    // At depths 4 and 8 the slice formula above gives floor(2 x 2.85) = 5 and floor(3 x 2.85) = 8,
    // so the used bytes lie in separate regions with gaps between them.
    std::vector<PositionalLight> lights = {pointLight({1.0f, 0.5f, -4.0f}, 0.3f),
                                           pointLight({-2.0f, 0.0f, -8.0f}, 0.5f)};
    SceneDescription scene = basicScene();
    scene.lights = lights.data();
    scene.lightCount = lights.size();
    Handler handler;
    frame(handler, scene);
    const auto& shading = device->clusteredShading();
    const auto& lists = shading.lists();
    size_t used = 0;
    for (int s = 0; s < zkdevicecommon::kClusterSlices; ++s)
        used += lists.sliceBytesUsed(s);
    EXPECT_GT(used, 0u);
    // The upload is the sum of the used parts, not whole regions nor the span from the first used
    // byte to the last.
    EXPECT_EQ(shading.lastIndexUploadBytes(), used);
    EXPECT_LT(used, size_t(4096)) << "two small lights touch few clusters";

    // The GL buffers hold what the CPU lists say.
    std::vector<uint32_t> records(size_t(zkdevicecommon::kClusterCount) * 2);
    glBindBuffer(GL_TEXTURE_BUFFER, shading.recordBuffer());
    glGetBufferSubData(GL_TEXTURE_BUFFER, 0, GLsizeiptr(records.size() * 4), records.data());
    EXPECT_EQ(std::vector<uint32_t>(lists.records(), lists.records() + records.size()), records);
    for (int s = 0; s < zkdevicecommon::kClusterSlices; ++s) {
        const size_t n = lists.sliceBytesUsed(s);
        if (n == 0)
            continue;
        std::vector<uint8_t> bytes(n);
        glBindBuffer(GL_TEXTURE_BUFFER, shading.indexBuffer());
        // Reads just the n used bytes at the start of the region; what lies beyond them was not
        // uploaded this frame and need not match the CPU list.
        glGetBufferSubData(GL_TEXTURE_BUFFER, GLintptr(s * kSliceRegionBytes), GLsizeiptr(n), bytes.data());
        const uint8_t* expected = lists.indexList() + size_t(s) * kSliceRegionBytes;
        EXPECT_EQ(std::vector<uint8_t>(expected, expected + n), bytes) << "slice " << s;
    }
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    uint32_t counts[2] = {};
    glBindBuffer(GL_UNIFORM_BUFFER, shading.lightsBuffer());
    // The point and spot counts are read as two 32-bit words at byte 20480 of the lights buffer,
    // so this offset must follow any change to that buffer's layout.
    glGetBufferSubData(GL_UNIFORM_BUFFER, 20480, 8, counts);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(counts[1], 0u);

    // Without lights nothing of the list is uploaded.
    frame(handler, basicScene());
    // `shading` is a reference to the device's own state, so it now reports the second frame; the
    // byte count is per frame and does not accumulate.
    EXPECT_EQ(shading.lastIndexUploadBytes(), 0u);
}

} // namespace
} // namespace gl4test
