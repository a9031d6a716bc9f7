/*
 * Turns a window description first into the instance extensions it needs and then into a surface.
 * The calls have an order: windowInstanceExtensions picks names before the instance exists, and
 * createWindowSurface later reads the names that were really enabled to decide whether a headless
 * window gets a surface. Both branch on the same window kind, so a new kind has to be added in
 * each of them and in windowKindSupported.
 */
#include "render/vulkan/WindowSurface.h"

#include <algorithm>

#include <X11/Xlib.h>

#include <vulkan/vulkan_xlib.h>

namespace zkvulkan {

namespace {

using zkdeviceinterface::WindowInfo;
using zkdeviceinterface::XlibWindow;

bool surfaceHas(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

bool windowKindSupported(int kind)
{
    return kind == zkdeviceinterface::WINDOW_KIND_XLIB || kind == zkdeviceinterface::WINDOW_KIND_HEADLESS;
}

// The Xlib name is listed without consulting offered, while the headless one is dropped when not
// offered, because a headless window can do without a surface. VK_KHR_surface, which both
// extensions depend on, is not in the list, so the caller has to enable it itself.
std::vector<const char*> windowInstanceExtensions(int kind, const std::vector<std::string>& offered)
{
    std::vector<const char*> extensions;
    if (kind == zkdeviceinterface::WINDOW_KIND_XLIB)
        extensions.push_back(VK_KHR_XLIB_SURFACE_EXTENSION_NAME);
    else if (kind == zkdeviceinterface::WINDOW_KIND_HEADLESS &&
             surfaceHas(offered, VK_EXT_HEADLESS_SURFACE_EXTENSION_NAME))
        extensions.push_back(VK_EXT_HEADLESS_SURFACE_EXTENSION_NAME);
    return extensions;
}

VkResult createWindowSurface(VkInstance instance, const WindowInfo& window,
                             const std::vector<std::string>& enabledExtensions, VkSurfaceKHR* surface,
                             std::string& error)
{
    *surface = VK_NULL_HANDLE;
    if (window.kind == zkdeviceinterface::WINDOW_KIND_XLIB) {
        const auto* xlib = static_cast<const XlibWindow*>(window.layer);
        // Window id 0 is None in X11, so it counts as no window, just like a null display.
        if (!xlib || !xlib->display || !xlib->window) {
            error = "Could not create Vulkan Xlib surface: no window given";
            return VK_ERROR_INITIALIZATION_FAILED;
        }
        VkXlibSurfaceCreateInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
        info.dpy = static_cast<Display*>(xlib->display);
        info.window = static_cast<Window>(xlib->window);
        const VkResult result = vkCreateXlibSurfaceKHR(instance, &info, nullptr, surface);
        if (result != VK_SUCCESS)
            error = "Could not create Vulkan Xlib surface";
        return result;
    }
    if (window.kind == zkdeviceinterface::WINDOW_KIND_HEADLESS) {
        // This asks what was enabled, not what was offered: an extension's function may be called
        // only on an instance created with it.
        if (!surfaceHas(enabledExtensions, VK_EXT_HEADLESS_SURFACE_EXTENSION_NAME))
            return VK_SUCCESS;
        // The loader need not export extension functions, so the address is fetched at run time; a
        // null one becomes an error below.
        auto create = reinterpret_cast<PFN_vkCreateHeadlessSurfaceEXT>(
            vkGetInstanceProcAddr(instance, "vkCreateHeadlessSurfaceEXT"));
        VkHeadlessSurfaceCreateInfoEXT info{};
        info.sType = VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT;
        const VkResult result = create ? create(instance, &info, nullptr, surface) : VK_ERROR_EXTENSION_NOT_PRESENT;
        if (result != VK_SUCCESS)
            error = "Could not create Vulkan headless surface";
        return result;
    }
    error = "Could not create Vulkan window surface: This platform is not (yet) supported by ZK's Vulkan renderer.";
    return VK_ERROR_INITIALIZATION_FAILED;
}

} // namespace zkvulkan
