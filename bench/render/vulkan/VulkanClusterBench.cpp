// CPU cost per frame of the Vulkan renderer's clustered lights: choosing
// the lights, filling every cluster's list and writing one swapchain
// image's region of the storage buffer (only the table, the lights and the
// list bytes in use), for 0 to 256 point and spot lights spread over the
// view. BM_WholeRegionCopy is the cost of copying a whole 8.1 MiB region
// every frame, which writing only the used bytes avoids.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "render/vulkan/ClusteredShading.h"

namespace {

using namespace zkdeviceinterface;

glm::mat4 projection()
{
    const float aspect = 16.0f / 9.0f, t = std::tan(0.5f), nearZ = 0.1f, farZ = 1000.0f;
    glm::mat4 m(0.0f);
    m[0][0] = 1.0f / (aspect * t);
    m[1][1] = -1.0f / t;
    m[2][2] = farZ / (nearZ - farZ);
    m[2][3] = -1.0f;
    m[3][2] = -(farZ * nearZ) / (farZ - nearZ);
    return m;
}

std::vector<PositionalLight> lights(int count)
{
    std::vector<PositionalLight> out;
    for (int i = 0; i < count; ++i) {
        PositionalLight light;
        const float a = float(i) * 2.39996f;
        const float depth = 2.0f + float(i % 40);
        light.position = glm::vec3(std::cos(a) * depth * 0.8f, std::sin(a) * depth * 0.4f, -depth);
        light.color = glm::vec3(1.0f);
        light.direction = glm::vec3(0.0f, -1.0f, 0.0f);
        light.cutoff = i % 4 == 0 ? 0.8f : 7.0f;
        light.range = 1.0f + float(i % 5) * 0.5f;
        out.push_back(light);
    }
    return out;
}

void BM_ClusterFrame(benchmark::State& state)
{
    const std::vector<PositionalLight> scene = lights(int(state.range(0)));
    SceneDescription description;
    description.lights = scene.data();
    description.lightCount = scene.size();
    auto lists = std::make_unique<zkvulkan::ClusterLightLists>();
    std::vector<uint8_t> region(zkvulkan::ClusteredShading::CLUSTER_REGION_SIZE);
    std::vector<VkBufferCopy> written;
    const glm::mat4 p = projection();
    size_t bytes = 0;
    for (auto _ : state) {
        lists->update(description, p);
        written.clear();
        lists->writeRegion(region.data(), &written);
        benchmark::DoNotOptimize(region.data());
        bytes = 0;
        for (const VkBufferCopy& copy : written)
            bytes += copy.size;
    }
    state.counters["bytes_written"] = double(bytes);
    state.counters["points"] = double(lists->pointLightCount());
    state.counters["spots"] = double(lists->spotLightCount());
}
BENCHMARK(BM_ClusterFrame)->Arg(0)->Arg(16)->Arg(64)->Arg(256)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_WholeRegionCopy(benchmark::State& state)
{
    std::vector<uint8_t> from(zkvulkan::ClusteredShading::CLUSTER_REGION_SIZE, 1);
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(from.size()));
}
BENCHMARK(BM_WholeRegionCopy)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
