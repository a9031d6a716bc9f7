// CPU time per frame of the OpenGL 4 device on llvmpipe for scenes of many
// small static meshes (bench/render/device/StaticMeshScene): each mesh its
// own buffer, world matrix, material and draw, as the engine submits them.
// bench/render/opengl runs the same scene on every OpenGL renderer. The
// frame is finished (glFinish) inside the timed loop, so real time includes
// llvmpipe's rasterising; CPU time is the submitting thread's.
//
// BM_RepeatedState: GL state calls per draw when every mesh sets the same
// blend and depth state before its draw, as transparent meshes do, with the
// device's state cache on (1) and off (0, the "gl_state_cache" debug
// switch). GL calls are counted by interposing libGL's entry points.

#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/render/device/StaticMeshScene.h"
#include "bench/support/BenchDevice.h"
#include "render/gl4/OpenGL4Device.h"
#include "tests/support/gpu/GlCallCounter.h"
#include "tests/support/gpu/GlTestContext.h"

namespace {

using namespace zkdeviceinterface;

constexpr int kWidth = 256;
constexpr int kHeight = 256;

// The device on the current context, with the state cache on or off; null
// (the benchmark skipped with the reason) when it reports errors.
DeviceUniquePtr<Device> startGl4Device(benchmark::State& state, bool stateCache)
{
    zktest::MapConfig settings = zkbench::benchSettings(zkgl4::kShaderPathKey, "gl4");
    settings.values[zkgl4::kStateCacheKey] = stateCache ? "1" : "0";
    std::string error;
    DeviceUniquePtr<Device> device = zkbench::startDevice(new zkgl4::OpenGL4Device(), settings, kWidth, kHeight, error);
    if (!device)
        state.SkipWithError(error.c_str());
    return device;
}

void BM_StaticMeshFrame(benchmark::State& state)
{
    zktest::GlTestContext context(zktest::GlTestContext::Profile::Core45, kWidth, kHeight);
    if (!context.ok()) {
        state.SkipWithError(context.error().c_str());
        return;
    }
    DeviceUniquePtr<Device> device = startGl4Device(state, true);
    if (!device)
        return;

    const int count = int(state.range(0));
    {
        zkbench::StaticMeshScene scene(*device, count);
        const SceneDescription description = scene.description(kWidth, kHeight);
        for (auto _ : state) {
            device->renderFrame(description, &scene);
            glFinish();
        }
        state.counters["meshes"] = count;
    }
}
BENCHMARK(BM_StaticMeshFrame)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

struct TransparentQuads final : IRenderHandler {
    DeviceUniquePtr<Buffer> quad;
    int count = 0;
    unsigned long stateCalls = 0;
    unsigned long draws = 0;

    void updateScene(const zkmath::Frustum&) override {}
    void renderOpaqueDeferred(Device*) override {}
    void renderOpaqueForward(Device*) override {}
    void renderBackground(Device*) override {}
    void renderTransparencies(Device* d) override
    {
        zktest::resetGlCallCounts();
        d->setRenderMode(Device::RM_MATERIALCOLOR);
        for (int i = 0; i < count; ++i) {
            d->setBlending(Device::BM_ALPHA);
            d->setDepthMode(true, false);
            d->setColorMaterial(1.0f, 1.0f, 0.0f, 0.0f, 1.0f, glm::vec4(1.0f, 0.5f, 0.0f, 0.25f));
            if (!d->bindVertexBuffer(quad.get(), Device::VF_V3F))
                d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
        }
        d->setBlending(Device::BM_OPAQUE);
        d->setDepthMode(true, true);
        const zktest::GlCallCounts counts = zktest::glCallCounts();
        stateCalls += counts.state();
        draws += counts.draws();
    }
    void render2D(Device*) override {}
};

void BM_RepeatedState(benchmark::State& state)
{
    zktest::GlTestContext context(zktest::GlTestContext::Profile::Core45, kWidth, kHeight);
    if (!context.ok()) {
        state.SkipWithError(context.error().c_str());
        return;
    }
    const bool stateCache = state.range(0) != 0;
    DeviceUniquePtr<Device> device = startGl4Device(state, stateCache);
    if (!device)
        return;
    {
        const float corners[4][3] = {
            {-0.1f, -0.1f, -1.0f}, {0.1f, -0.1f, -1.0f}, {-0.1f, 0.1f, -1.0f}, {0.1f, 0.1f, -1.0f}};
        TransparentQuads scene;
        scene.count = 1000;
        scene.quad.reset(device->createVertexBuffer(sizeof corners, Device::VF_V3F, 0, corners));
        SceneDescription description;
        description.camera.projection.params[0] = float(kWidth) / kHeight;
        description.camera.projection.params[1] = 1.2f;
        description.camera.projection.params[2] = 0.1f;
        description.camera.projection.params[3] = 100.0f;
        for (auto _ : state) {
            device->renderFrame(description, &scene);
            glFinish();
        }
        state.counters["state_cache"] = double(stateCache);
        state.counters["gl_state_calls_per_draw"] = scene.draws ? double(scene.stateCalls) / double(scene.draws) : 0.0;
        state.counters["draws_per_frame"] = scene.count;
    }
}
BENCHMARK(BM_RepeatedState)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
