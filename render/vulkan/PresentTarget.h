#pragma once
// Where the renderer's frames go: the images it draws into, how the next
// one is acquired and how a finished one is shown. Two kinds:
//  - a swapchain on a window surface (Xlib window, or the headless surface
//    extension where the driver has it);
//  - images of our own when there is no surface at all (tests on Mesa's
//    lavapipe, which has no headless surface): acquiring cycles through
//    them, presenting only marks the image as the last shown.
// Made and rebuilt on the render thread by the renderer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace zkvulkan {

struct TargetRequest {
    VkExtent2D requestedSize{640, 480}; // used when the surface leaves the size open
    bool vsync = false;
    VkSurfaceFormatKHR surfaceFormat{};
};

class PresentTarget {
public:
    virtual ~PresentTarget() = default;

    // Builds the images anew (the previous swapchain is handed over and
    // destroyed). False with a message when it cannot; an extent of 0 (a
    // minimised window) succeeds with no images, and frames are skipped
    // until the next rebuild.
    virtual bool create(const TargetRequest& request, std::string& error) = 0;
    virtual VkExtent2D extent() const = 0;
    virtual const std::vector<VkImage>& images() const = 0;
    // Whether acquire and present go through semaphores (a swapchain) or
    // are plain host-side steps (our own images).
    virtual bool usesSemaphores() const = 0;
    // Whether the last presented image may still be copied from
    // (copyPixels): our own images only; a presented swapchain image
    // belongs to the window system.
    virtual bool readable() const = 0;
    // VK_SUCCESS, VK_SUBOPTIMAL_KHR, VK_ERROR_OUT_OF_DATE_KHR or an error.
    virtual VkResult acquire(VkSemaphore signal, uint32_t* index) = 0;
    virtual VkResult present(VkQueue queue, VkSemaphore wait, uint32_t index) = 0;
    // Destroys the images or the swapchain (device idle).
    virtual void destroy() = 0;
};

// A swapchain on `surface` (owned by the caller, outliving the target).
std::unique_ptr<PresentTarget> makeSwapchainTarget(VkPhysicalDevice physicalDevice, VkDevice device,
                                                   VkSurfaceKHR surface);
// Three images of our own with their own memory, B8G8R8A8_SRGB.
std::unique_ptr<PresentTarget> makeOffscreenTarget(VkPhysicalDevice physicalDevice, VkDevice device);

// The formats the surface offers (repeating the query while incomplete);
// with no surface, the one format of our own images.
std::vector<VkSurfaceFormatKHR> querySurfaceFormats(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface);

// The pure rules of the swapchain.
// B8G8R8A8_SRGB with SRGB_NONLINEAR when offered, else the first pair.
VkSurfaceFormatKHR chooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats);
// vsync: FIFO. Otherwise IMMEDIATE, else MAILBOX, else FIFO.
VkPresentModeKHR choosePresentMode(bool vsync, const std::vector<VkPresentModeKHR>& modes);
// The surface's current extent, or the requested size clamped to its
// limits when the surface leaves the extent to the swapchain.
VkExtent2D chooseSwapExtent(const VkSurfaceCapabilitiesKHR& capabilities, VkExtent2D requested);
// Three images, within what the surface allows.
uint32_t chooseImageCount(const VkSurfaceCapabilitiesKHR& capabilities);

} // namespace zkvulkan
