#pragma once
// The debug-report callback of the "vulkan_debug" setting: each validation
// warning or error goes to the log as its bare text on a line of its
// own. The messages are also counted (and the last few kept) so that tests
// can require none. Called by the validation layer on whatever thread made
// the Vulkan call.

#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace zkvulkan::debugreport {

// Report flags the renderer asks for: warnings, performance warnings and
// errors (no information or debug reports).
inline constexpr VkDebugReportFlagsEXT kReportFlags = VK_DEBUG_REPORT_WARNING_BIT_EXT |
                                                      VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT |
                                                      VK_DEBUG_REPORT_ERROR_BIT_EXT;

VKAPI_ATTR VkBool32 VKAPI_CALL callback(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT objectType,
                                        uint64_t object, size_t location, int32_t messageCode, const char* layerPrefix,
                                        const char* message, void* userData);

// Messages reported since the program started.
uint64_t messageCount();
// The most recent messages, oldest first (at most a few dozen).
std::vector<std::string> recentMessages();

} // namespace zkvulkan::debugreport
