/*
 * Brings up a renderer for a test and observes what it does. A test fills a ConfigFile, describes
 * a window and hands both to makeRenderer, which readies the driver before it builds, sizes and
 * initialises the renderer. ValidationWatch compares the debug report's running message count with
 * the count at its own construction, so it has to be made before the work it watches.
 * RecordingHandler reads the renderer's state from inside the passes of a frame. solidChain owns
 * the pixel bytes that levelsOf only points into.
 */
#include "tests/render/vulkan/VulkanTestSupport.h"

#include <cstdlib>

#include "render/vulkan/CommandEncoder.h"
#include "render/vulkan/DebugReport.h"
#include "tests/support/gpu/VulkanTestContext.h"

#include <dlfcn.h>

namespace vktest {

// Both objects are function statics: the first call does the work, and later or concurrent calls
// find it done.
void useLavapipe()
{
    // The test bed's context points the loader at lavapipe's ICD (unless
    // the environment names one) and carries the sanitizer suppressions
    // for the validation layer.
    static const zktest::VulkanTestContext context(zktest::VulkanTestContext::Options{false, {}, {}});
    static void* const driver = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    (void)context;
    (void)driver;
}

std::string shaderFolder()
{
    const char* resources = std::getenv("QUELORA_RESOURCES");
    return std::string(resources ? resources : "resources") + "/shaders/vulkan/";
}

void fillSettings(ConfigFile& config, const Settings& extra)
{
    config.setString(zkvulkan::kVulkanDebugKey, "1");
    config.setString(zkvulkan::kShaderPathKey, shaderFolder());
    for (const auto& [key, value] : extra)
        config.setString(key, value);
}

zkdeviceinterface::WindowInfo headlessWindow()
{
    zkdeviceinterface::WindowInfo window;
    window.kind = zkdeviceinterface::WINDOW_KIND_HEADLESS;
    return window;
}

RendererPtr makeRenderer(const zkdeviceinterface::WindowInfo& window, ConfigFile& config,
                         zkdeviceinterface::InitResult& result, int width, int height)
{
    useLavapipe();
    RendererPtr renderer(new zkvulkan::VulkanRenderer(&window));
    // The size is set before initialize, so that what is created there can already have it.
    // Failure is not reported here: callers look at ready() and at the result's errors.
    renderer->resize(width, height);
    renderer->initialize(&config, &result);
    return renderer;
}

ValidationWatch::ValidationWatch() : start_(zkvulkan::debugreport::messageCount()) {}

uint64_t ValidationWatch::seen() const
{
    return zkvulkan::debugreport::messageCount() - start_;
}

void ValidationWatch::expectNone(const char* where) const
{
    if (seen() == 0)
        return;
    // A non-fatal failure, so a teardown that calls this still runs to its end.
    ADD_FAILURE() << seen() << " validation message(s) " << where << ":\n"
                  << joined(zkvulkan::debugreport::recentMessages());
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

void RecordingHandler::record(const char* name)
{
    Pass pass;
    pass.name = name;
    pass.view = renderer_.viewMatrix();
    // Without an encoder the pass is still recorded, with depth mode -1 and null views.
    const zkvulkan::CommandEncoder* encoder = renderer_.commandEncoder();
    pass.depthMode = encoder ? encoder->depthMode() : -1;
    for (int unit = 0; unit < 4; ++unit)
        pass.textureViews[size_t(unit)] = encoder ? encoder->textureView(unit) : VK_NULL_HANDLE;
    passes.push_back(pass);
    // Runs after the push, so state changed by the callback shows in the next pass's record and
    // not in this one.
    if (during)
        during(renderer_);
}

zkdeviceinterface::SceneDescription basicScene()
{
    zkdeviceinterface::SceneDescription scene;
    scene.camera.projection.kind = zkdeviceinterface::PROJECTION_PERSPECTIVE;
    scene.camera.projection.params[0] = 4.0f / 3.0f;
    scene.camera.projection.params[1] = 1.0f;
    scene.camera.projection.params[2] = 0.1f;
    scene.camera.projection.params[3] = 100.0f;
    scene.camera.viewMatrix = glm::dmat4(1.0);
    scene.camera.viewMatrix[3] = glm::dvec4(1.0, 2.0, 3.0, 1.0);
    scene.ambient = glm::vec3(0.25f, 0.5f, 0.75f);
    return scene;
}

std::vector<SolidLevel> solidChain(int width, int height, int levels, size_t bytesPerTexel,
                                   const std::vector<std::vector<uint8_t>>& texelPerLevel)
{
    std::vector<SolidLevel> chain;
    for (int i = 0; i < levels; ++i) {
        SolidLevel level;
        level.width = std::max(1, width >> i);
        level.height = std::max(1, height >> i);
        // Colours repeat when there are fewer than levels: with two, level 2 takes the first
        // again. The list must not be empty, and each texel needs at least bytesPerTexel bytes.
        const std::vector<uint8_t>& texel = texelPerLevel[size_t(i) % texelPerLevel.size()];
        for (size_t t = 0; t < size_t(level.width) * size_t(level.height); ++t)
            level.bytes.insert(level.bytes.end(), texel.begin(), texel.begin() + ptrdiff_t(bytesPerTexel));
        chain.push_back(std::move(level));
    }
    return chain;
}

// The result borrows the bytes, so the chain has to outlive it unchanged.
std::vector<Device::TextureLevel> levelsOf(const std::vector<SolidLevel>& chain)
{
    std::vector<Device::TextureLevel> levels;
    for (const SolidLevel& level : chain) {
        Device::TextureLevel made;
        made.width = level.width;
        made.height = level.height;
        made.data = level.bytes.data();
        levels.push_back(made);
    }
    return levels;
}

} // namespace vktest
