#pragma once
// The window systems the Vulkan renderer draws to on Linux: an Xlib
// window (VK_KHR_xlib_surface) in the program, and
// no window at all in tests (VK_EXT_headless_surface where the driver has
// it, else images of the renderer's own). The only file pair that knows
// about X11. Main thread, at set-up.

#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "render/device/Device.h"

namespace zkvulkan {

// The names of the supported kinds for the set-up's error message.
inline constexpr const char* kSupportedWindowKinds = "Xlib, headless";

bool windowKindSupported(int kind);

// The instance extensions the kind needs, given what the loader offers.
std::vector<const char*> windowInstanceExtensions(int kind, const std::vector<std::string>& offered);

// The surface of the window: VK_SUCCESS with a surface, or, for a headless
// window without the headless-surface extension, VK_SUCCESS with none (the
// renderer then draws into images of its own). A failure names what went
// wrong in `error`.
VkResult createWindowSurface(VkInstance instance, const zkdeviceinterface::WindowInfo& window,
                             const std::vector<std::string>& enabledExtensions, VkSurfaceKHR* surface,
                             std::string& error);

} // namespace zkvulkan
