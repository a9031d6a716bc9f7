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

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>


#include "bench/render/device/StaticMeshScene.h"
#include "render/device/InitResult.h"
#include "render/gl4/OpenGL4Device.h"
#include "tests/support/gpu/GlCallCounter.h"
#include "tests/support/gpu/GlTestContext.h"

namespace {

using namespace zkdeviceinterface;

constexpr int kWidth = 256;
constexpr int kHeight = 256;

class Settings final : public IConfigSource {
public:
    bool stateCache = true;

    std::string getString(const std::string& key, const std::string& fallback) const override
    {
        if (key == zkgl4::kShaderPathKey) {
            const char* resources = std::getenv("QUELORA_RESOURCES");
            return std::string(resources ? resources : QUELORA_BENCH_RESOURCES) + "/shaders/gl4";
        }
        return fallback;
    }
    int getInteger(const std::string&, int fallback) const override { return fallback; }
    float getFloat(const std::string&, float fallback) const override { return fallback; }
    bool getBool(const std::string& key, bool fallback) const override
    {
        if (key == zkgl4::kStateCacheKey)
            return stateCache;
        return key == "srgb" ? false : fallback;
    }
    void setBool(const std::string&, bool) override {}
};

void BM_StaticMeshFrame(benchmark::State& state)
{
    zktest::GlTestContext context(zktest::GlTestContext::Profile::Core45, kWidth, kHeight);
    if (!context.ok()) {
        state.SkipWithError(context.error().c_str());
        return;
    }
    auto* device = new zkgl4::OpenGL4Device();
    Settings settings;
    InitResult result;
    device->initialize(&settings, &result);
    if (result.hasErrors()) {
        state.SkipWithError(result.errors().front().c_str());
        device->release();
        return;
    }
    device->resize(kWidth, kHeight);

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
    device->release();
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
    auto* device = new zkgl4::OpenGL4Device();
    Settings settings;
    settings.stateCache = state.range(0) != 0;
    InitResult result;
    device->initialize(&settings, &result);
    if (result.hasErrors()) {
        state.SkipWithError(result.errors().front().c_str());
        device->release();
        return;
    }
    device->resize(kWidth, kHeight);
    {
        const float corners[4][3] = {{-0.1f, -0.1f, -1.0f}, {0.1f, -0.1f, -1.0f}, {-0.1f, 0.1f, -1.0f},
                                     {0.1f, 0.1f, -1.0f}};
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
        state.counters["state_cache"] = double(settings.stateCache);
        state.counters["gl_state_calls_per_draw"] =
            scene.draws ? double(scene.stateCalls) / double(scene.draws) : 0.0;
        state.counters["draws_per_frame"] = scene.count;
    }
    device->release();
}
BENCHMARK(BM_RepeatedState)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
