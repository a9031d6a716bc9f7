// CPU time per frame of the OpenGL 4 device on llvmpipe for scenes of many
// small static meshes: each mesh its own buffer, world matrix, material and
// draw, as the engine submits them. The frame is finished (glFinish) inside
// the timed loop, so real time includes llvmpipe's rasterising; CPU time is
// the submitting thread's.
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

#include <glm/gtc/matrix_transform.hpp>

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

struct Scene final : IRenderHandler {
    std::vector<DeviceUniquePtr<Buffer>> meshes;
    DeviceUniquePtr<Buffer> indices;
    std::vector<glm::dmat4> placements;
    Texture* texture = nullptr;

    void updateScene(const zkmath::Frustum&) override {}
    void renderOpaqueDeferred(Device*) override {}
    void renderOpaqueForward(Device* d) override
    {
        d->setRenderMode(Device::RM_DEFAULT);
        d->setTexture(texture, 0);
        for (size_t i = 0; i < meshes.size(); ++i) {
            d->setWorldMatrix(placements[i]);
            d->setColorMaterial(0.3f, 0.7f, 0.1f, 1.0f, 8.0f, glm::vec4(1.0f, 0.8f, 0.6f, 1.0f));
            if (d->bindVertexBuffer(meshes[i].get(), Device::VF_V3F_N3F_T2F))
                continue;
            d->bindIndexBuffer(indices.get());
            d->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, 36);
        }
    }
    void renderBackground(Device*) override {}
    void renderTransparencies(Device*) override {}
    void render2D(Device*) override {}
};

// A small cube (24 vertices, 36 indices).
std::vector<float> cubeVertices()
{
    std::vector<float> v;
    const glm::vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const glm::vec3& n : normals) {
        const glm::vec3 u = glm::abs(n.x) > 0.5f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
        const glm::vec3 w = glm::cross(n, u);
        const glm::vec2 corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const glm::vec2& c : corners) {
            const glm::vec3 p = 0.1f * (n + c.x * u + c.y * w);
            v.insert(v.end(), {p.x, p.y, p.z, n.x, n.y, n.z, 0.5f + 0.5f * c.x, 0.5f + 0.5f * c.y});
        }
    }
    return v;
}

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
    const std::vector<float> vertices = cubeVertices();
    std::vector<uint16_t> indices;
    for (uint16_t face = 0; face < 6; ++face)
        for (uint16_t k : {0, 1, 2, 0, 2, 3})
            indices.push_back(uint16_t(face * 4 + k));
    {
        Scene scene;
        scene.indices.reset(device->createIndexBuffer(indices.size() * 2, 0, indices.data()));
        for (int i = 0; i < count; ++i) {
            scene.meshes.emplace_back(device->createVertexBuffer(vertices.size() * 4, Device::VF_V3F_N3F_T2F, 0,
                                                                 vertices.data()));
            const int side = 100;
            scene.placements.push_back(glm::translate(
                glm::dmat4(1.0), glm::dvec3((i % side) * 0.4 - 20.0, ((i / side) % side) * 0.4 - 20.0,
                                            -30.0 - (i / (side * side)))));
        }
        const uint8_t texel[4] = {200, 180, 160, 255};
        Device::TextureLevel level{1, 1, texel};
        DeviceUniquePtr<Texture> texture(device->createTexture(Device::TF_RGBA8, 1, &level, "bench"));
        scene.texture = texture.get();

        SceneDescription description;
        description.camera.projection.params[0] = float(kWidth) / kHeight;
        description.camera.projection.params[1] = 1.2f;
        description.camera.projection.params[2] = 0.1f;
        description.camera.projection.params[3] = 1000.0f;
        description.worldLightEnabled = true;
        description.ambient = glm::vec3(0.3f);
        description.diffuse = glm::vec3(0.8f);
        description.direction = glm::normalize(glm::vec3(0.3f, -1.0f, -0.5f));
        PositionalLight lights[8];
        for (int l = 0; l < 8; ++l) {
            lights[l].position = glm::vec3(float(l) * 3.0f - 12.0f, 0.0f, -28.0f);
            lights[l].color = glm::vec3(1.0f, 0.9f, 0.7f);
            lights[l].cutoff = 6.2831853f;
            lights[l].range = 2.0f;
        }
        description.lights = lights;
        description.lightCount = 8;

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
