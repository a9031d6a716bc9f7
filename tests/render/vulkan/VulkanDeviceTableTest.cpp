// The shared device pixel table run against the Vulkan renderer on
// lavapipe, with the validation layer on: every test of the table must
// also end without a single validation message.

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/vulkan/DebugReport.h"
#include "tests/render/devicetable/RendererTable.h"
#include "tests/render/vulkan/VulkanTestSupport.h"

namespace {

using namespace zkdeviceinterface;

zkdeviceinterface::Device* g_device = nullptr;

zkdeviceinterface::Device* createVulkanRenderer()
{
    vktest::useLavapipe();
    static const WindowInfo window = vktest::headlessWindow();
    return new zkvulkan::VulkanRenderer(&window);
}

// The frame as copyPixels gives it (rows top down), origin bottom left.
std::array<uint8_t, 4> readVulkanPixel(int x, int y)
{
    std::array<uint8_t, 4> pixel{};
    if (!g_device)
        return pixel;
    std::vector<uint8_t> frame(size_t(devicetest::kSize) * devicetest::kSize * 4);
    if (!g_device->copyPixels(frame.data(), devicetest::kSize, devicetest::kSize)) {
        ADD_FAILURE() << "copyPixels failed";
        return pixel;
    }
    const size_t row = size_t(devicetest::kSize - 1 - y);
    std::copy_n(frame.begin() + ptrdiff_t((row * devicetest::kSize + size_t(x)) * 4), 4, pixel.begin());
    return pixel;
}

void deviceMade(zkdeviceinterface::Device* device)
{
    g_device = device;
}

void expectNoValidationMessages()
{
    static uint64_t seen = 0;
    const uint64_t now = zkvulkan::debugreport::messageCount();
    if (now != seen) {
        ADD_FAILURE() << now - seen << " validation message(s):\n"
                      << vktest::joined(zkvulkan::debugreport::recentMessages());
    }
    seen = now;
}

// 1 at the light, falling to exactly 0 at 3 x range.
double clusteredAttenuation(double distance, double range)
{
    const double x = distance / range;
    const double edge = std::clamp(1.0 - std::pow(distance / (3.0 * range), 4.0), 0.0, 1.0);
    return edge * edge / (1.0 + x * x);
}

// The renderer keeps a 1 x 1 white texture for empty texture units.
const devicetest::RendererHooks kHooks{&deviceMade, &expectNoValidationMessages, false, 1};

const devicetest::RendererProfile kVulkanProfile = {
    "Vulkan",
    "Vulkan renderer",
    devicetest::ContextKind::Core45, // the table's GL bed; this device draws on its own
    &createVulkanRenderer,
    {{zkvulkan::kVulkanDebugKey, "1"}, {zkvulkan::kShaderPathKey, vktest::shaderFolder()}},
    true,
    devicetest::Output::SrgbFramebuffer,
    glm::vec4(0.0f, 0.0f, 0.0f, 1.0f),
    true,
    false,
    true,
    &clusteredAttenuation,
    0,
    true,
};

struct InstallHooks {
    InstallHooks()
    {
        devicetest::setRendererHooks(&kHooks);
        devicetest::setPixelReader(&readVulkanPixel);
    }
} const installHooks;

} // namespace

namespace devicetest {

INSTANTIATE_TEST_SUITE_P(Vulkan, RendererTest, testing::Values(&kVulkanProfile), profileName);

} // namespace devicetest
