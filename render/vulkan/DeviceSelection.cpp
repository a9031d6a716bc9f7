/*
 * Chooses extensions and queue families from lists the caller has already queried, without calling
 * Vulkan itself. Optional extensions are added only if offered, and a flag in the result tells the
 * caller which features it may then use.
 */
#include "render/vulkan/DeviceSelection.h"

#include <algorithm>

#include "render/vulkan/WindowSurface.h"

namespace zkvulkan {

namespace {

bool has(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

InstanceExtensionChoice chooseInstanceExtensions(int windowKind, const std::vector<std::string>& offered, bool debug)
{
    InstanceExtensionChoice choice;
    // Added without looking at `offered`: instance creation fails if the loader lacks one of them.
    choice.extensions = {VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME};
    for (const char* name : windowInstanceExtensions(windowKind, offered))
        choice.extensions.emplace_back(name);
    if (has(offered, kPortabilityEnumerationExtension)) {
        choice.extensions.emplace_back(kPortabilityEnumerationExtension);
        choice.portabilityEnumeration = true;
    }
    if (debug)
        choice.extensions.emplace_back(VK_EXT_DEBUG_REPORT_EXTENSION_NAME);
    return choice;
}

DeviceExtensionChoice chooseDeviceExtensions(const std::vector<std::string>& offered)
{
    DeviceExtensionChoice choice;
    choice.extensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    // The pair is taken together or not at all, so the flag means both are enabled.
    if (has(offered, VK_KHR_8BIT_STORAGE_EXTENSION_NAME) &&
        has(offered, VK_KHR_STORAGE_BUFFER_STORAGE_CLASS_EXTENSION_NAME)) {
        choice.extensions.emplace_back(VK_KHR_8BIT_STORAGE_EXTENSION_NAME);
        choice.extensions.emplace_back(VK_KHR_STORAGE_BUFFER_STORAGE_CLASS_EXTENSION_NAME);
        choice.eightBitStorage = true;
    }
    if (has(offered, VK_KHR_GET_MEMORY_REQUIREMENTS_2_EXTENSION_NAME) &&
        has(offered, VK_KHR_DEDICATED_ALLOCATION_EXTENSION_NAME)) {
        choice.extensions.emplace_back(VK_KHR_GET_MEMORY_REQUIREMENTS_2_EXTENSION_NAME);
        choice.extensions.emplace_back(VK_KHR_DEDICATED_ALLOCATION_EXTENSION_NAME);
        choice.dedicatedAllocation = true;
    }
    if (has(offered, kPortabilitySubsetExtension))
        choice.extensions.emplace_back(kPortabilitySubsetExtension);
    return choice;
}

QueueFamilyChoice chooseQueueFamilies(const std::vector<VkQueueFamilyProperties>& families,
                                      const std::vector<bool>& canPresent)
{
    QueueFamilyChoice choice;
    for (uint32_t i = 0; i < families.size(); ++i) {
        if (!(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT))
            continue;
        // Remembers the first graphics family as a fallback. If family 0 only draws and family 1
        // draws and presents, the next check replaces it and both results are 1.
        if (choice.graphics == 0xFFFFFFFFu)
            choice.graphics = i;
        // A family beyond the end of canPresent counts as unable to present.
        if (i < canPresent.size() && canPresent[i]) {
            choice.graphics = choice.present = i;
            return choice;
        }
    }
    // Reached only when no family does both. With family 0 drawing and family 1 presenting, the
    // result is 0 and 1; whatever is not found stays 0xFFFFFFFF.
    for (uint32_t i = 0; i < canPresent.size() && i < families.size(); ++i) {
        if (canPresent[i]) {
            choice.present = i;
            break;
        }
    }
    return choice;
}

} // namespace zkvulkan
