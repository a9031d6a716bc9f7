// Clustered light lists: slice depths, cluster boxes from a real
// projection, choosing the frame's lights and filling one cluster's list,
// with lights on and across cluster borders.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "render/device/ClusteredLights.h"

namespace {

using namespace zkdevicecommon;
using zkdeviceinterface::PositionalLight;
using zkdeviceinterface::SceneDescription;

// Cutoffs in the light tests are measured against this value: kPi itself still makes a spot light,
// while 3.1416f, a hair above it, already makes a point light. 2 * kPi is the tests' usual way to
// ask for a point light.
constexpr float kPi = 3.14159265f;

TEST(ClusterSlices, BoundariesInSinglePrecision)
{
    // Depths of boundaries 1 to 16 for a near depth of -0.1. Up to the fifteenth, each is about
    // 1.2753 times the one before it. That ratio would put the sixteenth near -48.98, but the last
    // boundary is pinned to -50 exactly.
    const float expected[] = {-1.2753358f, -1.6264815f, -2.0743101f, -2.645442f,   -3.3738272f, -4.3027625f,
                              -5.4874678f, -6.9983635f, -8.9252644f, -11.3827095f, -14.516776f, -18.513765f,
                              -23.611271f, -30.112301f, -38.403286f, -50.0f};
    // Boundary 0 must return the near depth unchanged, hence the exact comparison. The others get
    // a tolerance relative to their depth, about 1e-4 at -50.
    EXPECT_EQ(sliceBoundary(0, -0.1f), -0.1f);
    for (int k = 1; k <= 16; ++k)
        EXPECT_NEAR(sliceBoundary(k, -0.1f), expected[k - 1], 2e-6f * std::fabs(expected[k - 1])) << k;
    EXPECT_EQ(clusterIndex(0, 0, 0), 0);
    // One step in slice skips a whole layer of 32 x 32 = 1024 tiles, and 16 layers give the 16384
    // clusters. The arguments run slice, row, column.
    EXPECT_EQ(clusterIndex(1, 0, 0), 1024);
    EXPECT_EQ(clusterIndex(15, 31, 31), kClusterCount - 1);
    EXPECT_EQ(kClusterCount, 16384);
}

// Boxes of a 90 degree, square perspective with near 0.1 and far 100.
class ClusterGrid : public testing::Test {
protected:
    void SetUp() override
    {
        // With a 90 degree square view the half width at any depth equals the depth, so the
        // expected x and y in these tests can be read straight off z.
        projection = glm::perspective(glm::radians(90.0f), 1.0f, 0.1f, 100.0f);
        // The corner grids have to be filled first, since the boxes are built from them. They stay
        // in the fixture because clusterOf() and the near plane test read the near depth back from
        // them.
        makeClusterCornerGrids(projection, nearCorners, farCorners);
        boxes.resize(kClusterCount);
        initializeClusterAABBs(boxes.data(), nearCorners, farCorners);
    }

    // The cluster a view-space point falls in (-1 beyond the grid).
    int clusterOf(const glm::vec3& p) const
    {
        // Finds the cluster from the projection, without looking at the boxes, so it can serve as
        // an independent check on them. Example: (0.05, 0.05, -3) has w = 3 and x = y = 0.0167,
        // which gives column int(16.27) = 16, row int(15.73) = 15 and slice 4.
        const glm::vec4 clip = projection * glm::vec4(p, 1.0f);
        const float x = clip.x / clip.w;
        const float y = clip.y / clip.w;
        // The min keeps a point exactly on the right edge, x = 1, in column 31 instead of 32.
        // Nothing here rejects points outside the view sideways, so callers must pass points
        // within the cone.
        const int column = std::min(int((x + 1.0f) / 2.0f * kClusterColumns), kClusterColumns - 1);
        // Rows count downward from the top of the view, so y is flipped: y = 1 is row 0 and y = -1
        // would be row 32 without the min.
        const int row = std::min(int((1.0f - y) / 2.0f * kClusterRows), kClusterRows - 1);
        const float z0 = nearCorners[0][0].z;
        // Both ends of a slice are inclusive and the search starts at the near plane, so a point
        // exactly on a boundary goes to the nearer slice. Depths in front of the near plane or
        // past -50 match no slice.
        for (int slice = 0; slice < kClusterSlices; ++slice)
            if (p.z <= sliceBoundary(slice, z0) && p.z >= sliceBoundary(slice + 1, z0))
                return clusterIndex(slice, row, column);
        return -1;
    }

    glm::mat4 projection;
    CornerGrid nearCorners;
    CornerGrid farCorners;
    std::vector<ClusterAABB> boxes;
};

TEST_F(ClusterGrid, FirstSliceStartsAtTheNearPlaneAndTheGridEndsAt50)
{
    EXPECT_NEAR(nearCorners[0][0].z, -0.1f, 1e-5f);
    // The top-left cluster of slice 0: x and y reach out to the near/far
    // depths at 45 degrees.
    const ClusterAABB& first = boxes[clusterIndex(0, 0, 0)];
    EXPECT_NEAR(first.max.z, -0.1f, 1e-5f);
    EXPECT_NEAR(first.min.z, -1.2753358f, 1e-5f);
    // The box encloses both the near and the far corners of its tile. The tile widens with depth,
    // so its outermost x and y come from the far side, at depth 1.2753358.
    EXPECT_NEAR(first.min.x, -1.2753358f, 1e-4f);
    EXPECT_NEAR(first.max.y, 1.2753358f, 1e-4f);
    const ClusterAABB& last = boxes[kClusterCount - 1];
    // The last cluster is bottom right in slice 15. It ends at -50 although the projection's far
    // plane is at 100, so the second half of the view depth has no clusters.
    EXPECT_NEAR(last.min.z, -50.0f, 1e-4f);
    EXPECT_NEAR(last.max.x, 50.0f, 1e-3f);
    EXPECT_EQ(last.pad0, 0.0f);
    EXPECT_EQ(last.pad1, 0.0f);
}

TEST_F(ClusterGrid, EveryPointLiesInTheBoxOfItsCluster)
{
    // A fixed seed repeats the same points on each run with the same standard library, so the
    // point number in a failure message can be traced again.
    std::mt19937 random(7);
    // Just under 1, and depths just inside -0.1 and -50, keep the points off the outer faces of
    // the grid, where rounding could make clusterOf() return -1.
    std::uniform_real_distribution<float> unit(-0.999f, 0.999f);
    std::uniform_real_distribution<float> depth(-49.9f, -0.11f);
    for (int i = 0; i < 2000; ++i) {
        const float z = depth(random);
        const glm::vec3 p(unit(random) * -z, unit(random) * -z, z); // inside the 90 degree cone
        const int cluster = clusterOf(p);
        // This must stop the test, not merely record a failure, because -1 would index in front of
        // the boxes below.
        ASSERT_GE(cluster, 0);
        const ClusterAABB& box = boxes[cluster];
        // The slack grows with distance, from 1e-4 near the camera to about 5e-3 at depth -50, as
        // float error in the corners does. Only containment is checked: the boxes are axis aligned
        // around slanted tiles, so neighbouring boxes overlap and a point may lie in several.
        const float eps = 1e-4f * std::max(1.0f, -z);
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_GE(p[axis], box.min[axis] - eps) << "point " << i << " axis " << axis;
            EXPECT_LE(p[axis], box.max[axis] + eps) << "point " << i << " axis " << axis;
        }
    }
}

// A light on a column border reaches both neighbours; a light across a
// slice border both slices; neither reaches a cluster far away.
TEST_F(ClusterGrid, LightsStraddlingClusterBordersAreListedOnBothSides)
{
    struct Row {
        const char* what;
        glm::vec3 position;
        float range;
        std::vector<int> listedIn;
        std::vector<int> notListedIn;
    };
    // At depth -10 the tiles are 20 / 32 = 0.625 wide; x = 0 is the border
    // between columns 15 and 16, y = 0 between rows 15 and 16.
    const float mid = -3.0f; // slice 4 spans -2.645442 .. -3.3738272
    // Reach is 3 x range, so 0.01 reaches 0.03, far less than a tile at these depths, and lists
    // stay limited to clusters touching the border. From depth -60 the grid's end is 10 away:
    // range 1 reaches 3 and misses, range 4 reaches 12 and gets in. Depth -10 lies in slice 9,
    // which spans -8.925 .. -11.383.
    const std::vector<Row> rows = {
        {"column border",
         {0.0f, 0.1f, -10.0f},
         0.01f,
         {clusterIndex(9, 15, 15), clusterIndex(9, 15, 16)},
         {clusterIndex(9, 15, 18)}},
        {"row and column corner",
         {0.0f, 0.0f, -10.0f},
         0.01f,
         {clusterIndex(9, 15, 15), clusterIndex(9, 15, 16), clusterIndex(9, 16, 15), clusterIndex(9, 16, 16)},
         {clusterIndex(9, 13, 15)}},
        {"slice border",
         {0.05f, 0.05f, -2.645442f},
         0.01f,
         {clusterIndex(3, 15, 16), clusterIndex(4, 15, 16)},
         {clusterIndex(5, 15, 16)}},
        {"inside one cluster",
         {0.05f, 0.05f, mid},
         0.005f,
         {clusterIndex(4, 15, 16)},
         {clusterIndex(4, 15, 15), clusterIndex(3, 15, 16)}},
        {"beyond the grid", {0.0f, 0.0f, -60.0f}, 1.0f, {}, {clusterIndex(15, 15, 15), clusterIndex(15, 16, 16)}},
        {"reaching into the grid from beyond", {0.0f, 0.0f, -60.0f}, 4.0f, {clusterIndex(15, 15, 15)}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The same light as a point and as a spot light: both kinds are
        // assigned by the sphere of 3 x range.
        ClusteredShadingPointLight light;
        light.position = row.position;
        light.range = row.range;
        light.color = glm::vec4(1.0f);
        ClusteredShadingSpotLight spot;
        spot.position = row.position;
        spot.range = row.range;
        spot.direction = glm::vec3(0.0f, 0.0f, -1.0f);
        spot.coneFactor = 0.75f;
        // Runs one cluster with one light of each kind. The check inside makes each row test both
        // kinds, so the result can be read from the point count alone.
        const auto listed = [&](int cluster) {
            unsigned char list[512];
            unsigned short points = 0, spots = 0;
            fillClusterLights(&light, &spot, 1, 1, boxes[cluster], list, &points, &spots, 4);
            EXPECT_EQ(points, spots) << "point and spot disagree in cluster " << cluster;
            return points == 1;
        };
        for (int cluster : row.listedIn)
            EXPECT_TRUE(listed(cluster)) << cluster;
        for (int cluster : row.notListedIn)
            EXPECT_FALSE(listed(cluster)) << cluster;
    }
    // Nothing at all lies beyond -50.
    ClusteredShadingPointLight far;
    far.position = {0.0f, 0.0f, -60.0f};
    far.range = 1.0f;
    // Counted over the entire grid, so a hit in any cluster shows, not just in those a row names.
    // The light's sphere ends at -57, 7 short of the last boundary.
    int hits = 0;
    for (const ClusterAABB& box : boxes) {
        unsigned char list[512];
        unsigned short points = 0, spots = 0;
        fillClusterLights(&far, nullptr, 1, 0, box, list, &points, &spots, 4);
        hits += points;
    }
    EXPECT_EQ(hits, 0);
}

// Filling all clusters at once gives the bytes of filling them one by one.
TEST_F(ClusterGrid, FillingAllClustersMatchesOneByOne)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Depths run from past the grid's end at -50 to 1 behind the camera. The factor 2 - z used for
    // x and y stays at least 1 even there, and spreads lights outside the view cone as well as
    // inside it.
    std::uniform_real_distribution<float> depth(-55.0f, 1.0f);
    std::uniform_real_distribution<float> range(0.0f, 3.0f);
    // The cases cover no lights, one kind alone, both kinds at the 256 limit, and alignments of 1
    // and 3, where 3 needs a stride of 514 instead of 512.
    for (const auto& [pointCount, spotCount, alignment] : std::vector<std::tuple<int, int, unsigned>>{
             {0, 0, 4}, {40, 0, 4}, {0, 30, 4}, {37, 21, 4}, {256, 256, 4}, {13, 7, 1}, {13, 7, 3}}) {
        SCOPED_TRACE(std::to_string(pointCount) + " points, " + std::to_string(spotCount) + " spots");
        std::vector<ClusteredShadingPointLight> points(pointCount);
        std::vector<ClusteredShadingSpotLight> spots(spotCount);
        for (auto& p : points) {
            const float z = depth(random);
            p.position = {unit(random) * (2.0f - z), unit(random) * (2.0f - z), z};
            p.range = range(random);
        }
        for (auto& s : spots) {
            const float z = depth(random);
            s.position = {unit(random) * (2.0f - z), unit(random) * (2.0f - z), z};
            s.range = range(random);
        }
        const size_t stride = clusterListCapacity(alignment);
        // Both buffers start with the same filler, so comparing them whole also covers bytes that
        // neither call should write. The counts start at 99 so that a cluster without lights must
        // have its zeros written.
        std::vector<unsigned char> all(stride * kClusterCount, 0xEE);
        std::vector<unsigned short> allPoints(kClusterCount, 99), allSpots(kClusterCount, 99);
        ASSERT_TRUE(fillAllClusterLights(points.data(), spots.data(), pointCount, spotCount, boxes.data(), all.data(),
                                         stride, allPoints.data(), allSpots.data(), alignment));
        std::vector<unsigned char> single(stride * kClusterCount, 0xEE);
        int mismatches = 0;
        for (int c = 0; c < kClusterCount; ++c) {
            unsigned short p = 0, s = 0;
            fillClusterLights(points.data(), spots.data(), pointCount, spotCount, boxes[c],
                              single.data() + size_t(c) * stride, &p, &s, alignment);
            mismatches += p != allPoints[c] || s != allSpots[c];
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_TRUE(all == single);
    }
    // A stride below the capacity is refused.
    std::vector<unsigned char> small(16);
    unsigned short counts[2];
    // 511 is one below the 512 that alignment 4 needs. The buffer has 16 bytes and the counts 2
    // entries for 16384 clusters, so the refusal must come before anything is written.
    EXPECT_FALSE(fillAllClusterLights(nullptr, nullptr, 0, 0, boxes.data(), small.data(), 511, counts, counts, 4));
}

// --- one cluster's list -------------------------------------------------------------

ClusterAABB unitBox()
{
    ClusterAABB box;
    box.min = glm::vec3(0.0f);
    box.max = glm::vec3(1.0f);
    return box;
}

// Lights of range 1 at the centre of unitBox(): every one reaches it.
template <typename Lights>
void placeInUnitBox(Lights& lights)
{
    // The lights sit inside the box, at distance 0, so the range hardly matters and list lengths
    // depend just on how many lights are passed. The template takes arrays and vectors of either
    // light kind.
    for (auto& light : lights) {
        light.position = glm::vec3(0.5f);
        light.range = 1.0f;
    }
}

TEST(ClusterList, ReachIsThreeTimesTheRangeInclusive)
{
    struct Row {
        glm::vec3 position;
        float range;
        bool listed;
    };
    // Distance is taken to the nearest point of the box, axis by axis: (-3, -4, 0.5) is 3 and 4
    // outside and level in z, hence 5. In the third, fourth and fifth rows distance equals reach
    // (6, 0 and 5), so a strict comparison would drop them.
    const Row rows[] = {
        {{11.0f, 0.5f, 0.5f}, 4.0f, true},         // 10 away, reach 12
        {{11.0f, 0.5f, 0.5f}, 3.0f, false},        // 10 away, reach 9
        {{7.0f, 0.5f, 0.5f}, 2.0f, true},          // exactly at the reach
        {{0.5f, 0.5f, 0.5f}, 0.0f, true},          // inside the box
        {{-3.0f, -4.0f, 0.5f}, 5.0f / 3.0f, true}, // corner distance 5, reach 5
        {{-3.0f, -4.0f, 0.5f}, 1.6f, false},
    };
    for (const auto& row : rows) {
        ClusteredShadingPointLight light;
        light.position = row.position;
        light.range = row.range;
        unsigned char list[512] = {};
        unsigned short points = 0, spots = 0;
        fillClusterLights(&light, nullptr, 1, 0, unitBox(), list, &points, &spots, 4);
        EXPECT_EQ(points, row.listed ? 1 : 0) << row.position.x << " " << row.range;
        EXPECT_EQ(spots, 0);
    }
}

TEST(ClusterList, SpotPartStartsAtTheAlignment)
{
    struct Row {
        int points;
        int spots;
        unsigned alignment;
        // The point count rounded up to the alignment: 5 points at alignment 4 put the first spot
        // at byte 8, and 3 points at 16 put it at byte 16. Alignment 0 behaves like 1.
        size_t firstSpotByte;
    };
    const Row rows[] = {
        {5, 2, 4, 8}, {4, 2, 4, 4}, {0, 3, 4, 0}, {1, 1, 4, 4}, {5, 1, 1, 5}, {5, 1, 0, 5}, {3, 1, 16, 16},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.points) + " points, alignment " + std::to_string(row.alignment));
        std::vector<ClusteredShadingPointLight> points(row.points);
        std::vector<ClusteredShadingSpotLight> spots(row.spots);
        placeInUnitBox(points);
        placeInUnitBox(spots);
        // The filler is not zero, so the padding check below proves that the gap was written and
        // did not merely happen to be zero.
        std::vector<unsigned char> list(clusterListCapacity(row.alignment), 0xEE);
        unsigned short pointCount = 0, spotCount = 0;
        fillClusterLights(points.data(), spots.data(), row.points, row.spots, unitBox(), list.data(), &pointCount,
                          &spotCount, row.alignment);
        EXPECT_EQ(pointCount, row.points);
        EXPECT_EQ(spotCount, row.spots);
        // Entries are one byte light indices. Spot indices start again at 0, so a reader needs the
        // point count and the alignment to tell the two parts apart.
        for (int i = 0; i < row.points; ++i)
            EXPECT_EQ(list[i], i);
        for (int j = 0; j < row.spots; ++j)
            EXPECT_EQ(list[row.firstSpotByte + j], j);
        for (size_t pad = row.points; pad < row.firstSpotByte; ++pad)
            EXPECT_EQ(list[pad], 0) << "padding byte " << pad;
    }
}

TEST(ClusterList, NoSpotLightsNoPadding)
{
    ClusteredShadingPointLight points[5];
    placeInUnitBox(points);
    unsigned char list[16];
    std::fill(std::begin(list), std::end(list), 0xEE);
    unsigned short pointCount = 0, spotCount = 0;
    fillClusterLights(points, nullptr, 5, 0, unitBox(), list, &pointCount, &spotCount, 4);
    EXPECT_EQ(pointCount, 5);
    // Byte 5 would be the first padding byte. It keeps its filler because padding exists only to
    // place a spot part, and here there is none.
    EXPECT_EQ(list[5], 0xEE);
}

TEST(ClusterList, FullestListFitsItsCapacity)
{
    EXPECT_EQ(clusterListCapacity(4), 512u);
    EXPECT_EQ(clusterListCapacity(1), 512u);
    // The capacity is 256 points rounded up to the alignment, plus 256 spots. For 3 that is 258 +
    // 256 = 514.
    EXPECT_EQ(clusterListCapacity(3), 514u);
    // 255 points need one padding byte before the spots and 256 need none, yet both end at byte
    // 512. 300 goes past what a one byte index can name, so the list must stop at 256.
    for (int pointCount : {255, 256, 300}) {
        std::vector<ClusteredShadingPointLight> points(pointCount);
        std::vector<ClusteredShadingSpotLight> spots(300);
        placeInUnitBox(points);
        placeInUnitBox(spots);
        // Guard bytes after the capacity must stay untouched.
        std::vector<unsigned char> list(clusterListCapacity(4) + 16, 0xEE);
        unsigned short pointHits = 0, spotHits = 0;
        fillClusterLights(points.data(), spots.data(), pointCount, 300, unitBox(), list.data(), &pointHits, &spotHits,
                          4);
        EXPECT_EQ(pointHits, std::min(pointCount, 256));
        EXPECT_EQ(spotHits, 256);
        for (size_t i = clusterListCapacity(4); i < list.size(); ++i)
            ASSERT_EQ(list[i], 0xEE) << pointCount;
    }
}

// --- choosing the frame's lights ------------------------------------------------------

struct LightListsFixture : testing::Test {
    LightListsFixture()
    {
        projection = glm::perspective(glm::radians(90.0f), 1.0f, 0.1f, 100.0f);
        // Built from the projection alone, so its planes are in view space. It is not rebuilt when
        // a test sets another view matrix.
        frustum = zkmath::Frustum(&projection[0][0]);
        scene.camera.viewMatrix = glm::dmat4(1.0);
    }

    PositionalLight light(glm::vec3 position, float cutoff, float range = 1.0f)
    {
        PositionalLight l;
        l.position = position;
        l.color = {0.2f, 0.4f, 0.6f};
        l.direction = {0.0f, 0.0f, -1.0f};
        l.cutoff = cutoff;
        l.range = range;
        return l;
    }

    void run(const std::vector<PositionalLight>& lights)
    {
        // The scene borrows the caller's vector, often a temporary, so the pointer is good only
        // during this call. A test that calls createLightLists() directly must set the lights
        // again first.
        scene.lights = lights.data();
        scene.lightCount = lights.size();
        createLightLists(scene, frustum, points, spots, &pointCount, &spotCount);
    }

    glm::mat4 projection;
    zkmath::Frustum frustum;
    SceneDescription scene;
    ClusteredShadingPointLight points[kMaxClusterLights];
    ClusteredShadingSpotLight spots[kMaxClusterLights];
    // Start values no result can have, as each kind stops at 256. They show that
    // createLightLists() sets the counts rather than adding to them.
    unsigned pointCount = 999;
    unsigned spotCount = 999;
};

TEST_F(LightListsFixture, KindAndConeFactorByCutoff)
{
    struct Row {
        float cutoff;
        bool point;
        float cone;
    };
    // The cone factor is 1 - cutoff / pi, so kPi / 4 gives 0.75 and a cutoff of 0 gives 1. A light
    // turns into a point light only above kPi, where the factor would fall below 0.
    const Row rows[] = {
        {2 * kPi, true, 0},      {3.1416f, true, 0},  {kPi, false, 0.0f}, {3.141f, false, 1.0f - 3.141f / kPi},
        {kPi / 4, false, 0.75f}, {0.0f, false, 1.0f},
    };
    for (const auto& row : rows) {
        run({light({0, 0, -5}, row.cutoff)});
        EXPECT_EQ(pointCount, row.point ? 1u : 0u) << row.cutoff;
        EXPECT_EQ(spotCount, row.point ? 0u : 1u) << row.cutoff;
        if (!row.point) {
            EXPECT_NEAR(spots[0].coneFactor, row.cone, 1e-6f) << row.cutoff;
        }
    }
}

TEST_F(LightListsFixture, AtMost256OfEachKindInSceneOrder)
{
    std::vector<PositionalLight> lights;
    for (int i = 0; i < 300; ++i)
        lights.push_back(light({0, 0, -1.0f - i * 0.1f}, 2 * kPi));
    for (int i = 0; i < 300; ++i)
        lights.push_back(light({0, 0, -2.0f}, 0.5f));
    run(lights);
    // The 300 points come first and overflow their limit, yet the spots after them still get 256
    // places: the limits are separate. Lights past the limit are dropped, not swapped in, so the
    // last point kept is number 255 at z = -26.5.
    EXPECT_EQ(pointCount, 256u);
    EXPECT_EQ(spotCount, 256u);
    EXPECT_FLOAT_EQ(points[255].position.z, -1.0f - 255 * 0.1f);
}

TEST_F(LightListsFixture, LightsOutsideTheFrustumDoNotTakeASlot)
{
    std::vector<PositionalLight> lights;
    for (int i = 0; i < 50; ++i)
        lights.push_back(light({0, 0, 20.0f}, 2 * kPi)); // behind the camera
    for (int i = 0; i < 300; ++i)
        lights.push_back(light({0, 0, -3.0f - i * 0.01f}, 2 * kPi));
    run(lights);
    // The 50 lights behind the camera are 20 away with a reach of 3. They are rejected before
    // being counted, so the first place goes to the 51st light of the scene.
    EXPECT_EQ(pointCount, 256u);
    EXPECT_FLOAT_EQ(points[0].position.z, -3.0f);

    // The test sphere is 3 x range: a light 2 units behind the near plane
    // with range 1 touches the volume.
    run({light({0, 0, 2.0f}, 2 * kPi, 1.0f), light({0, 0, 2.0f}, 2 * kPi, 0.5f)});
    // Both lights are 2.1 from the near plane at -0.1. Range 1 reaches 3 and is kept, range 0.5
    // reaches 1.5 and is not.
    EXPECT_EQ(pointCount, 1u);
}

TEST_F(LightListsFixture, MovesLightsIntoViewSpace)
{
    // The camera stands at (10, 0, 0) and looks down -z: view = translate(-10, 0, 0),
    // then turned a quarter about y so it looks down world -x.
    const glm::dmat4 turn = glm::rotate(glm::dmat4(1.0), glm::radians(-90.0), glm::dvec3(0, 1, 0));
    // The translation applies first: (5, 1, 0) becomes (-5, 1, 0), and the turn then makes it (0,
    // 1, -5).
    scene.camera.viewMatrix = turn * glm::translate(glm::dmat4(1.0), glm::dvec3(-10, 0, 0));
    PositionalLight spot = light({5, 1, 0}, 0.5f, 2.0f);
    spot.direction = {-1, 0, 0};
    run({spot, light({5, 0, 0}, 2 * kPi, 3.0f)});
    ASSERT_EQ(spotCount, 1u);
    ASSERT_EQ(pointCount, 1u);
    // World (5, 1, 0) is 5 units in front of the camera, 1 up.
    EXPECT_NEAR(spots[0].position.x, 0.0f, 1e-5f);
    EXPECT_NEAR(spots[0].position.y, 1.0f, 1e-5f);
    EXPECT_NEAR(spots[0].position.z, -5.0f, 1e-5f);
    // The direction turns but does not move.
    EXPECT_NEAR(spots[0].direction.x, 0.0f, 1e-6f);
    // Had the translation been applied to the direction too, z would come out as -11 instead of
    // -1.
    EXPECT_NEAR(spots[0].direction.z, -1.0f, 1e-6f);
    EXPECT_EQ(spots[0].range, 2.0f);
    EXPECT_EQ(spots[0].color, glm::vec4(0.2f, 0.4f, 0.6f, 1.0f));
    EXPECT_EQ(points[0].color.a, 1.0f);
    EXPECT_EQ(points[0].range, 3.0f);
}

TEST_F(LightListsFixture, NoLightsOrNoArray)
{
    run({});
    EXPECT_EQ(pointCount, 0u);
    EXPECT_EQ(spotCount, 0u);
    // A null array with a count of 5 must be taken as no lights. The counts are set to 7 first
    // because the run before left them at 0, which would hide a call that returns without writing
    // them.
    scene.lights = nullptr;
    scene.lightCount = 5;
    pointCount = spotCount = 7;
    createLightLists(scene, frustum, points, spots, &pointCount, &spotCount);
    EXPECT_EQ(pointCount, 0u);
    EXPECT_EQ(spotCount, 0u);
}

TEST(DefaultShaderPath, IsTheResourceFoldersShaders)
{
    const char* previous = std::getenv("QUELORA_RESOURCES");
    // Copied before setenv(), which may invalidate the text getenv() returned. Afterwards the old
    // pointer serves only as a flag, so a variable that was unset is removed again instead of
    // being left empty.
    const std::string saved = previous ? previous : "";
    setenv("QUELORA_RESOURCES", "/opt/quelora-test-resources", 1);
    EXPECT_EQ(getDefaultShaderPath(), "/opt/quelora-test-resources/shaders/");
    if (previous)
        setenv("QUELORA_RESOURCES", saved.c_str(), 1);
    else
        unsetenv("QUELORA_RESOURCES");
    // Asked again with the original environment restored, where the folder depends on the machine,
    // so just the ending is checked. 8 is the length of "shaders/", including the final slash.
    const std::string path = getDefaultShaderPath();
    EXPECT_EQ(path.substr(path.size() - 8), "shaders/");
}

} // namespace
