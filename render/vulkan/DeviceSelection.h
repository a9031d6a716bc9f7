#pragma once
// The pure rules of the renderer's set-up: which instance and device
// extensions to ask for, which queue families to use. Main thread, at
// set-up.

#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace zkvulkan {

inline constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
inline constexpr const char* kPortabilitySubsetExtension = "VK_KHR_portability_subset";
inline constexpr const char* kPortabilityEnumerationExtension = "VK_KHR_portability_enumeration";

struct InstanceExtensionChoice {
    std::vector<std::string> extensions;
    bool portabilityEnumeration = false; // the loader offers it: pass the enumerate-portability flag
};

// "VK_KHR_surface", "VK_KHR_get_physical_device_properties2", the window
// kind's surface extension, the portability enumeration where the loader
// has it, and "VK_EXT_debug_report" with debug.
InstanceExtensionChoice chooseInstanceExtensions(int windowKind, const std::vector<std::string>& offered, bool debug);

struct DeviceExtensionChoice {
    std::vector<std::string> extensions;
    bool dedicatedAllocation = false; // VK_KHR_get_memory_requirements2 and VK_KHR_dedicated_allocation
    bool eightBitStorage = false;
};

// "VK_KHR_swapchain"; the 8-bit storage pair and the dedicated-allocation
// pair where the device offers them; "VK_KHR_portability_subset" exactly
// when the device offers it (the Vulkan rules require it then).
DeviceExtensionChoice chooseDeviceExtensions(const std::vector<std::string>& offered);

struct QueueFamilyChoice {
    uint32_t graphics = 0xFFFFFFFFu;
    uint32_t present = 0xFFFFFFFFu;
};

// A family that draws and presents wins over an earlier one that only
// draws; two families are used only when no family does both.
QueueFamilyChoice chooseQueueFamilies(const std::vector<VkQueueFamilyProperties>& families,
                                      const std::vector<bool>& canPresent);

} // namespace zkvulkan
