/*
 * Creates the Vulkan renderer and hands it out as a plain device.
 */
#include "render/vulkan/CreateVulkanDevice.h"

#include "render/vulkan/VulkanRenderer.h"

namespace zkvulkan {

zkdeviceinterface::Device* createVulkanDevice(const zkdeviceinterface::WindowInfo& window)
{
    return new VulkanRenderer(&window);
}

} // namespace zkvulkan
