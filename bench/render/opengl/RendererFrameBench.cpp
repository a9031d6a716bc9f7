// The OpenGL 4 renderer's frame benchmark (bench/render/device/
// StaticMeshScene: many small static meshes, each its own buffer, world
// matrix, material and draw) run on every renderer in the same run:
// OpenGL 4 (4), fixed-function (0), per-pixel-lit (1) and ES 2 style (5),
// each on its own kind of llvmpipe context, and Vulkan (6) on lavapipe
// with no window, at 1,000 and 10,000 meshes. After the runs a table gives
// each renderer's real time per frame as a ratio to renderer 4's at the
// same mesh count. The frame is finished inside the timed loop (glFinish;
// for Vulkan a one-pixel read-back, which waits for the frame), so real
// time includes the software rasteriser's work; a few frames before the
// timed ones let the drivers build their shader variants and pipelines.

#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench/render/device/StaticMeshScene.h"
#include "render/device/InitResult.h"
#include "render/gl4/CreateOpenGL4Device.h"
#include "render/gles2/CreateGLES2Device.h"
#include "render/opengl/CreateOpenGLDevice.h"
#include "render/vulkan/CreateVulkanDevice.h"
#include "tests/support/gpu/GlTestContext.h"
#include "tests/support/gpu/VulkanTestContext.h"

namespace {

using namespace zkdeviceinterface;
using Profile = zktest::GlTestContext::Profile;

constexpr int kWidth = 256;
constexpr int kHeight = 256;
constexpr int kMeshCounts[] = {1000, 10000};
constexpr int kWarmUpFrames = 3;

struct Renderer {
    int value;
    const char* name;
    Profile context;
    Device* (*create)();
    const char* shaderKey;    // null: built-in programs
    const char* shaderFolder; // under the resource folder
    bool vulkan = false;      // draws on lavapipe, with no GL context
};

Device* createHeadlessVulkanDevice()
{
    WindowInfo window;
    window.kind = WINDOW_KIND_HEADLESS;
    return zkvulkan::createVulkanDevice(window);
}

const Renderer kRenderers[] = {
    {4, "OpenGL4", Profile::Core45, &zkgl4::createOpenGL4Device, "opengl4_shader_path", "gl4"},
    {0, "FixedFunction", Profile::Compatibility, &zkopengl::createFixedFunctionDevice, nullptr, nullptr},
    {1, "PixelShaded", Profile::Compatibility, &zkopengl::createPixelShadedDevice, "opengl_shader_path", "opengl"},
    {5, "GLES2", Profile::Es2, &zkgles2::createGLES2Device, nullptr, nullptr},
    {6, "Vulkan", Profile::Core45, &createHeadlessVulkanDevice, "vulkan_shader_path", "vulkan/", true},
};

// Waits until the device's last frame is drawn.
void finishFrame(Device& device, bool vulkan)
{
    if (!vulkan) {
        glFinish();
        return;
    }
    unsigned char pixel[4];
    device.copyPixels(pixel, 1, 1);
}

class Settings final : public IConfigSource {
public:
    explicit Settings(const Renderer& renderer) : renderer_(renderer) {}

    std::string getString(const std::string& key, const std::string& fallback) const override
    {
        if (renderer_.shaderKey && key == renderer_.shaderKey) {
            const char* resources = std::getenv("QUELORA_RESOURCES");
            return std::string(resources ? resources : QUELORA_BENCH_RESOURCES) + "/shaders/" +
                   renderer_.shaderFolder;
        }
        return fallback;
    }
    int getInteger(const std::string&, int fallback) const override { return fallback; }
    float getFloat(const std::string&, float fallback) const override { return fallback; }
    // Plain output everywhere, as the OpenGL 4 benchmark draws.
    bool getBool(const std::string& key, bool fallback) const override { return key == "srgb" ? false : fallback; }
    void setBool(const std::string&, bool) override {}

private:
    const Renderer& renderer_;
};

// Standard output goes nowhere while it lives.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

void staticMeshFrame(benchmark::State& state, const Renderer* renderer)
{
    std::unique_ptr<zktest::GlTestContext> context;
    if (renderer->vulkan) {
        // Points the loader at lavapipe.
        zktest::VulkanTestContext::Options options;
        options.validation = false;
        zktest::VulkanTestContext lavapipe(options);
    } else {
        context = std::make_unique<zktest::GlTestContext>(renderer->context, kWidth, kHeight);
        if (!context->ok()) {
            state.SkipWithError(context->error().c_str());
            return;
        }
    }
    DeviceUniquePtr<Device> device(renderer->create());
    Settings settings(*renderer);
    InitResult result;
    {
        QuietStdout quiet; // the devices' start-up lines would split the report
        device->initialize(&settings, &result);
    }
    if (result.hasErrors()) {
        state.SkipWithError(result.errors().front().c_str());
        return;
    }
    device->resize(kWidth, kHeight);
    const int count = int(state.range(0));
    {
        zkbench::StaticMeshScene scene(*device, count);
        if (scene.missing()) {
            state.SkipWithError("some meshes could not be made");
            return;
        }
        const SceneDescription description = scene.description(kWidth, kHeight);
        // The first frames build llvmpipe's shader variants for the state
        // in use; they are not what a frame costs.
        for (int frame = 0; frame < kWarmUpFrames; ++frame) {
            device->renderFrame(description, &scene);
            finishFrame(*device, renderer->vulkan);
        }
        for (auto _ : state) {
            device->renderFrame(description, &scene);
            finishFrame(*device, renderer->vulkan);
        }
        state.counters["meshes"] = count;
        state.counters["renderer"] = renderer->value;
    }
}

// The console report, then each renderer's time as a ratio to renderer 4's
// (the median of the repetitions where there are several).
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median)
                times_[run.run_name.str()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        table("Real time per frame (frame finished)", [](const Times& t) { return t.real; });
        table("CPU time per frame of the submitting thread", [](const Times& t) { return t.cpu; });
    }

private:
    struct Times {
        double real = 0;
        double cpu = 0;
    };

    static std::string name(const Renderer& renderer, int count)
    {
        return std::string("StaticMeshFrame/") + renderer.name + "/" + std::to_string(count) + "/real_time";
    }

    template <typename Pick>
    void table(const char* title, Pick pick) const
    {
        std::printf("\n%s as a ratio to renderer 4 (OpenGL 4):\n%-16s", title, "renderer");
        for (int count : kMeshCounts)
            std::printf("%14d meshes", count);
        std::printf("\n");
        for (const Renderer& renderer : kRenderers) {
            std::printf("%d %-14s", renderer.value, renderer.name);
            for (int count : kMeshCounts) {
                const auto base = times_.find(name(kRenderers[0], count));
                const auto own = times_.find(name(renderer, count));
                if (base == times_.end() || own == times_.end() || pick(base->second) <= 0)
                    std::printf("%21s", "-");
                else
                    std::printf("%21.2f", pick(own->second) / pick(base->second));
            }
            std::printf("\n");
        }
    }

    std::map<std::string, Times> times_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (const Renderer& renderer : kRenderers) {
        auto* bench = benchmark::RegisterBenchmark((std::string("StaticMeshFrame/") + renderer.name).c_str(),
                                                   staticMeshFrame, &renderer);
        for (int count : kMeshCounts)
            bench->Arg(count);
        bench->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
