// Texture upload through the Vulkan renderer on lavapipe (no window, no
// validation layer): createTexture from pixels in memory to a sampled image,
// staging, copy and submit included, with the rest of the mip chain made on
// the device (one level given) or with every level given. Bytes are the
// given levels' bytes; the texture is released after each upload and its
// memory recycled by a frame outside the timing. Real time: the upload
// waits for lavapipe's own thread.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchDevice.h"
#include "foundation/ConfigFile.h"
#include "render/device/InitResult.h"
#include "render/vulkan/VulkanRenderer.h"
#include "tests/support/gpu/VulkanTestContext.h"

namespace {

using zkdeviceinterface::Device;

struct Bed {
    Bed()
    {
        // Points the loader at lavapipe.
        zktest::VulkanTestContext::Options options;
        options.validation = false;
        zktest::VulkanTestContext context(options);
        zkdeviceinterface::WindowInfo window;
        window.kind = zkdeviceinterface::WINDOW_KIND_HEADLESS;
        renderer.reset(new zkvulkan::VulkanRenderer(&window));
        renderer->resize(64, 64);
        ConfigFile config;
        config.setString(zkvulkan::kShaderPathKey, zkbench::resourcePath("shaders/vulkan/"));
        renderer->initialize(&config, &result);
    }
    ~Bed()
    {
        if (renderer)
            renderer.release()->release();
    }

    zkdeviceinterface::InitResult result;
    std::unique_ptr<zkvulkan::VulkanRenderer> renderer;
};

Bed& bed()
{
    static Bed instance;
    return instance;
}

void upload(benchmark::State& state, int format, int bytesPerTexel, bool wholeChain)
{
    Bed& b = bed();
    if (!b.renderer->ready()) {
        state.SkipWithError(b.result.errors().empty() ? "renderer not ready" : b.result.errors()[0].c_str());
        return;
    }
    const int size = int(state.range(0));
    std::vector<std::vector<uint8_t>> pixels;
    std::vector<Device::TextureLevel> levels;
    int64_t bytes = 0;
    for (int edge = size; edge >= 1; edge /= 2) {
        pixels.emplace_back(size_t(edge) * size_t(edge) * size_t(bytesPerTexel), uint8_t(edge));
        levels.push_back({edge, edge, pixels.back().data()});
        bytes += int64_t(pixels.back().size());
        if (!wholeChain)
            break;
    }
    const zkdeviceinterface::SceneDescription scene;
    for (auto _ : state) {
        zkdeviceinterface::Texture* texture = b.renderer->createTexture(Device::TEXTUREFORMAT(format),
                                                                        int(levels.size()), levels.data(), "bench");
        if (!texture) {
            state.SkipWithError("texture not made");
            break;
        }
        state.PauseTiming();
        texture->release();
        b.renderer->renderFrame(scene, nullptr); // runs the release
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_UploadRgba8MipsMadeOnDevice(benchmark::State& state)
{
    upload(state, Device::TF_RGBA8, 4, false);
}

void BM_UploadRgba8AllLevelsGiven(benchmark::State& state)
{
    upload(state, Device::TF_RGBA8, 4, true);
}

void BM_UploadRgb8Converted(benchmark::State& state)
{
    // Three-byte texels widened to four on the way (lavapipe has no R8G8B8_SRGB).
    upload(state, Device::TF_RGB8, 3, false);
}

BENCHMARK(BM_UploadRgba8MipsMadeOnDevice)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadRgba8AllLevelsGiven)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadRgb8Converted)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
