#pragma once
// Vulkan results the renderer does not handle itself become a VulkanError
// that names the failing call the way the C++ binding names it
// ("vk::Device::createFence: ErrorOutOfDeviceMemory"). Low-level helpers
// throw plain runtime errors with short texts. The renderer catches both at
// its public boundary (set-up, frame, texture creation). Any thread.

#include <stdexcept>
#include <string>

#include <vulkan/vulkan.h>

namespace zkvulkan {

class VulkanError : public std::runtime_error {
public:
    VulkanError(VkResult result, const char* call);
    VkResult result() const { return result_; }

private:
    VkResult result_;
};

// "Success", "ErrorOutOfDeviceMemory", ... (the binding's spelling).
const char* resultText(VkResult result);

// Throws VulkanError(result, call) unless result is VK_SUCCESS.
inline void check(VkResult result, const char* call)
{
    if (result != VK_SUCCESS)
        throw VulkanError(result, call);
}

} // namespace zkvulkan
