// Per-frame CPU cost of clustered lighting: building the boxes (when the
// projection changes) and choosing lights plus filling every cluster's
// list (every frame).

#include <benchmark/benchmark.h>

#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "render/device/ClusteredLights.h"

namespace {

using namespace zkdevicecommon;

// Shared by the box benchmark and the light scene, so both work on the same cluster grid.
glm::mat4 benchProjection()
{
    return glm::perspective(glm::radians(60.0f), 16.0f / 9.0f, 0.1f, 1000.0f);
}

// The cluster boxes for benchProjection() and lightsPerKind point lights plus
// as many spot lights spread through the first 40 units in front of the camera.
struct BenchScene {
    // The frustum is built from the projection member, so projection must stay declared before
    // frustum: members are initialised in declaration order.
    explicit BenchScene(int lightsPerKind)
        : projection(benchProjection()), boxes(kClusterCount), lights(2 * lightsPerKind), frustum(&projection[0][0])
    {
        // Scratch space, needed only until the boxes are built; static storage keeps the grids off
        // the stack, and each new scene overwrites them.
        static CornerGrid nearCorners;
        static CornerGrid farCorners;
        makeClusterCornerGrids(projection, nearCorners, farCorners);
        initializeClusterAABBs(boxes.data(), nearCorners, farCorners);
        for (int i = 0; i < 2 * lightsPerKind; ++i) {
            auto& light = lights[i];
            // The moduli 17, 5 and 40 spread the lights over x -8 to 8, y -2 to 2 and z -1 to -40,
            // as the camera looks down -z. Light 20, for example, lands at (-5, -2, -21).
            light.position = {float(i % 17) - 8.0f, float(i % 5) - 2.0f, -1.0f - float(i % 40)};
            light.color = {1.0f, 0.8f, 0.6f};
            light.direction = {0.0f, -1.0f, 0.0f};
            // Odd lights get a narrow cone and are the spot lights; even ones get a full circle (2
            // pi) and are the point lights, so the two kinds alternate.
            light.cutoff = i % 2 ? 0.6f : 6.2831853f;
            light.range = 1.0f + float(i % 3);
        }
        // The scene borrows the vector's storage, so lights must not be resized after this.
        scene.lights = lights.data();
        scene.lightCount = lights.size();
    }
    // A copy's scene.lights would still point into the source's vector, so copying is ruled out.
    BenchScene(const BenchScene&) = delete;
    BenchScene& operator=(const BenchScene&) = delete;

    glm::mat4 projection;
    std::vector<ClusterAABB> boxes;
    std::vector<zkdeviceinterface::PositionalLight> lights;
    zkdeviceinterface::SceneDescription scene;
    zkmath::Frustum frustum;
};

void BM_InitializeClusterBoxes(benchmark::State& state)
{
    const glm::mat4 projection = benchProjection();
    static CornerGrid nearCorners;
    static CornerGrid farCorners;
    std::vector<ClusterAABB> boxes(kClusterCount);
    // Both steps are timed together, since a projection change calls for new corner grids as well
    // as new boxes.
    for (auto _ : state) {
        makeClusterCornerGrids(projection, nearCorners, farCorners);
        initializeClusterAABBs(boxes.data(), nearCorners, farCorners);
        benchmark::DoNotOptimize(boxes.data());
    }
}
BENCHMARK(BM_InitializeClusterBoxes)->Unit(benchmark::kMillisecond);

// state.range(0) point lights and as many spot lights spread through the
// first 40 units in front of the camera.
void BM_FillAllClusterLists(benchmark::State& state)
{
    const BenchScene bench(static_cast<int>(state.range(0)));
    static ClusteredShadingPointLight points[kMaxClusterLights];
    static ClusteredShadingSpotLight spots[kMaxClusterLights];
    // Each cluster owns one fixed-size slice of lists and two neighbouring entries of counts:
    // cluster 3 starts at 3 * clusterListCapacity(4) and uses counts 6 and 7.
    std::vector<unsigned char> lists(size_t(kClusterCount) * clusterListCapacity(4));
    std::vector<unsigned short> counts(2 * size_t(kClusterCount));

    for (auto _ : state) {
        unsigned pointCount = 0, spotCount = 0;
        createLightLists(bench.scene, bench.frustum, points, spots, &pointCount, &spotCount);
        // Clearing the counts is inside the timed loop, so it is part of the reported figure.
        std::fill(counts.begin(), counts.end(), 0);
        for (int c = 0; c < kClusterCount; ++c)
            fillClusterLights(points, spots, int(pointCount), int(spotCount), bench.boxes[c],
                              lists.data() + size_t(c) * clusterListCapacity(4), &counts[2 * c], &counts[2 * c + 1], 4);
        benchmark::DoNotOptimize(lists.data());
    }
}
// The argument is lights per kind, so these runs hold 32, 128 and 512 lights in total.
BENCHMARK(BM_FillAllClusterLists)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

// The same work through fillAllClusterLights (slice and row narrowing).
void BM_FillAllClusterListsNarrowed(benchmark::State& state)
{
    const BenchScene bench(static_cast<int>(state.range(0)));
    static ClusteredShadingPointLight points[kMaxClusterLights];
    static ClusteredShadingSpotLight spots[kMaxClusterLights];
    const size_t stride = clusterListCapacity(4);
    std::vector<unsigned char> lists(size_t(kClusterCount) * stride);
    // Here the counts are two separate arrays with one entry per cluster, not interleaved pairs as
    // in BM_FillAllClusterLists.
    std::vector<unsigned short> pointCounts(kClusterCount), spotCounts(kClusterCount);
    for (auto _ : state) {
        unsigned pointCount = 0, spotCount = 0;
        createLightLists(bench.scene, bench.frustum, points, spots, &pointCount, &spotCount);
        fillAllClusterLights(points, spots, int(pointCount), int(spotCount), bench.boxes.data(), lists.data(), stride,
                             pointCounts.data(), spotCounts.data(), 4);
        benchmark::DoNotOptimize(lists.data());
    }
}
// Keep these arguments equal to those of BM_FillAllClusterLists, so that the two can be compared
// run by run.
BENCHMARK(BM_FillAllClusterListsNarrowed)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
