#pragma once
// The Vulkan renderer as the rest of the program sees it: one creation
// function, and no Vulkan or X11 header, so the front end and the world
// meet only the device interface. Main thread; the device then runs on the
// thread that drives the view.

#include "render/device/Device.h"

namespace zkvulkan {

// A new Vulkan device for the window (WINDOW_KIND_XLIB, or
// WINDOW_KIND_HEADLESS in tests), not yet initialised; any other kind makes
// a device whose initialize() reports the unsupported window type.
// release() frees it.
zkdeviceinterface::Device* createVulkanDevice(const zkdeviceinterface::WindowInfo& window);

} // namespace zkvulkan
