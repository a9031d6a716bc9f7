/*
 * Supplies the images the renderer draws into, either from a window-system swapchain or from
 * images allocated here, behind one interface. In both kinds create() must succeed before
 * acquire() can hand out an index into images(), and that index goes back through present(). An
 * empty image list is a valid state after a zero extent, and acquire() then answers
 * VK_ERROR_OUT_OF_DATE_KHR, so the caller has one path for rebuilding. The free functions at the
 * end hold the choices of format, present mode, extent and image count, and depend only on their
 * arguments, except for the format query, which asks the driver.
 */
#include "render/vulkan/PresentTarget.h"

#include <algorithm>

#include "render/vulkan/ImageHelpers.h"
#include "render/vulkan/VulkanCheck.h"
#include "render/vulkan/VulkanEnumerate.h"
#include "render/vulkan/VulkanHandles.h"

namespace zkvulkan {

namespace {

constexpr uint32_t kWantedImageCount = 3;
// The Vulkan value of currentExtent that means the surface takes its size from the swapchain.
constexpr uint32_t kExtentLeftOpen = 0xFFFFFFFFu;
constexpr VkFormat kOffscreenFormat = VK_FORMAT_B8G8R8A8_SRGB;

class SwapchainTarget final : public PresentTarget {
public:
    SwapchainTarget(VkPhysicalDevice physicalDevice, VkDevice device, VkSurfaceKHR surface)
        : physicalDevice_(physicalDevice), device_(device), surface_(surface)
    {
    }
    ~SwapchainTarget() override { destroy(); }

    // A failed capability or mode query returns before any member changes, so the swapchain and
    // images of the last successful build stay in place.
    bool create(const TargetRequest& request, std::string& error) override
    {
        VkSurfaceCapabilitiesKHR capabilities;
        std::vector<VkPresentModeKHR> modes;
        try {
            check(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physicalDevice_, surface_, &capabilities),
                  "vk::PhysicalDevice::getSurfaceCapabilitiesKHR");
            modes = enumerateAll<VkPresentModeKHR>(
                [&](uint32_t* count, VkPresentModeKHR* items) {
                    return vkGetPhysicalDeviceSurfacePresentModesKHR(physicalDevice_, surface_, count, items);
                },
                "vk::PhysicalDevice::getSurfacePresentModesKHR");
        } catch (const VulkanError& e) {
            error = e.what();
            return false;
        }
        extent_ = chooseSwapExtent(capabilities, request.requestedSize);
        // Cleared before the handles can go stale, since they belong to the swapchain that is
        // about to be replaced or dropped.
        images_.clear();
        // Vulkan forbids a swapchain with a zero extent, so none is made. This counts as success,
        // and acquire() reports out of date until a later create() finds a real size.
        if (extent_.width == 0 || extent_.height == 0) {
            swapchain_.reset();
            return true;
        }
        VkSwapchainCreateInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
        info.surface = surface_;
        info.minImageCount = chooseImageCount(capabilities);
        info.imageFormat = request.surfaceFormat.format;
        info.imageColorSpace = request.surfaceFormat.colorSpace;
        info.imageExtent = extent_;
        info.imageArrayLayers = 1;
        // Colour attachment is the only usage requested, so these images cannot be the source of a
        // copy, which agrees with readable() being false.
        info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
        // Passing the current transform through means the presentation engine applies no extra
        // rotation.
        info.preTransform = capabilities.currentTransform;
        info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
        if (!(capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR))
            info.compositeAlpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
        info.presentMode = choosePresentMode(request.vsync, modes);
        info.clipped = VK_TRUE;
        // Handing over the old swapchain lets the driver reuse its resources. It is a null handle
        // on the first build or after a zero extent.
        info.oldSwapchain = swapchain_.get();

        VkSwapchainKHR created = VK_NULL_HANDLE;
        if (vkCreateSwapchainKHR(device_, &info, nullptr, &created) != VK_SUCCESS) {
            // The old swapchain is retired by the attempt even when creation fails, so it can give
            // no more images and is dropped as well.
            swapchain_.reset();
            error = "Failed to create Vulkan swapchain";
            return false;
        }
        swapchain_.reset(device_, created); // destroys the old one
        images_ = enumerateAll<VkImage>(
            [&](uint32_t* count, VkImage* items) { return vkGetSwapchainImagesKHR(device_, created, count, items); },
            "vk::Device::getSwapchainImagesKHR");
        return true;
    }

    VkExtent2D extent() const override { return extent_; }
    const std::vector<VkImage>& images() const override { return images_; }
    bool usesSemaphores() const override { return true; }
    bool readable() const override { return false; }

    VkResult acquire(VkSemaphore signal, uint32_t* index) override
    {
        if (!swapchain_)
            return VK_ERROR_OUT_OF_DATE_KHR;
        // Waits without a time limit for an image. No fence is passed, so the semaphore alone
        // tells the GPU when the image may be written.
        return vkAcquireNextImageKHR(device_, swapchain_.get(), UINT64_MAX, signal, VK_NULL_HANDLE, index);
    }

    VkResult present(VkQueue queue, VkSemaphore wait, uint32_t index) override
    {
        VkSwapchainKHR swapchain = swapchain_.get();
        VkPresentInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        // With a null semaphore the count is 0 and Vulkan ignores the pointer beside it.
        info.waitSemaphoreCount = wait ? 1 : 0;
        info.pWaitSemaphores = &wait;
        info.swapchainCount = 1;
        info.pSwapchains = &swapchain;
        info.pImageIndices = &index;
        return vkQueuePresentKHR(queue, &info);
    }

    void destroy() override
    {
        images_.clear();
        swapchain_.reset();
    }

private:
    VkPhysicalDevice physicalDevice_;
    VkDevice device_;
    VkSurfaceKHR surface_;
    UniqueSwapchain swapchain_;
    VkExtent2D extent_{0, 0};
    std::vector<VkImage> images_;
};

// Owns its images and their memory. images_ repeats the raw handles held in owned_ so that
// images() can return a plain list, and the two must be filled and cleared together, in the same
// order.
class OffscreenTarget final : public PresentTarget {
public:
    OffscreenTarget(VkPhysicalDevice physicalDevice, VkDevice device) : physicalDevice_(physicalDevice), device_(device)
    {
    }
    ~OffscreenTarget() override { destroy(); }

    bool create(const TargetRequest& request, std::string& error) override
    {
        // Unlike the swapchain, nothing is handed over from old to new: the former images go
        // first, so the GPU must have finished with them.
        destroy();
        extent_ = request.requestedSize;
        if (extent_.width == 0 || extent_.height == 0)
            return true;
        try {
            for (uint32_t i = 0; i < kWantedImageCount; ++i) {
                OwnedImage image;
                // Colour attachment usage is for drawing and transfer source for reading the
                // pixels back.
                createImage(physicalDevice_, device_, extent_.width, extent_.height, VK_SAMPLE_COUNT_1_BIT,
                            request.surfaceFormat.format, VK_IMAGE_TILING_OPTIMAL,
                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                            VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, image);
                // The raw handle is copied out before the move, because the local object gives up
                // its ownership on the next line.
                images_.push_back(image.image.get());
                owned_.push_back(std::move(image));
            }
        } catch (const std::exception& e) {
            // If the second or third image fails, those already made are released too, so a
            // failure leaves an empty list and not a partial one.
            destroy();
            error = e.what();
            return false;
        }
        next_ = 0;
        return true;
    }

    VkExtent2D extent() const override { return extent_; }
    const std::vector<VkImage>& images() const override { return images_; }
    bool usesSemaphores() const override { return false; }
    bool readable() const override { return true; }

    VkResult acquire(VkSemaphore, uint32_t* index) override
    {
        if (images_.empty())
            return VK_ERROR_OUT_OF_DATE_KHR;
        *index = next_;
        // With three images the indices run 0, 1, 2, 0. No wait happens here, so the caller has to
        // wait for the frame that last used the image.
        next_ = (next_ + 1) % uint32_t(images_.size());
        return VK_SUCCESS;
    }

    VkResult present(VkQueue, VkSemaphore, uint32_t) override { return VK_SUCCESS; }

    void destroy() override
    {
        images_.clear();
        owned_.clear();
    }

private:
    VkPhysicalDevice physicalDevice_;
    VkDevice device_;
    VkExtent2D extent_{0, 0};
    std::vector<OwnedImage> owned_;
    std::vector<VkImage> images_;
    uint32_t next_ = 0;
};

} // namespace

std::unique_ptr<PresentTarget> makeSwapchainTarget(VkPhysicalDevice physicalDevice, VkDevice device,
                                                   VkSurfaceKHR surface)
{
    return std::make_unique<SwapchainTarget>(physicalDevice, device, surface);
}

std::unique_ptr<PresentTarget> makeOffscreenTarget(VkPhysicalDevice physicalDevice, VkDevice device)
{
    return std::make_unique<OffscreenTarget>(physicalDevice, device);
}

std::vector<VkSurfaceFormatKHR> querySurfaceFormats(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface)
{
    // The list has a single entry, so chooseSurfaceFormat() picks it without a special case for
    // drawing with no surface.
    if (!surface)
        return {{kOffscreenFormat, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    return enumerateAll<VkSurfaceFormatKHR>(
        [&](uint32_t* count, VkSurfaceFormatKHR* items) {
            return vkGetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, surface, count, items);
        },
        "vk::PhysicalDevice::getSurfaceFormatsKHR");
}

VkSurfaceFormatKHR chooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats)
{
    for (const VkSurfaceFormatKHR& format : formats)
        if (format.format == VK_FORMAT_B8G8R8A8_SRGB && format.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            return format;
    // An empty list gives a zeroed pair, whose format is VK_FORMAT_UNDEFINED.
    return formats.empty() ? VkSurfaceFormatKHR{} : formats.front();
}

VkPresentModeKHR choosePresentMode(bool vsync, const std::vector<VkPresentModeKHR>& modes)
{
    // FIFO needs no look-up, as Vulkan requires every surface that can present to support it. That
    // also makes it the last resort below.
    if (vsync)
        return VK_PRESENT_MODE_FIFO_KHR;
    for (VkPresentModeKHR wanted : {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR})
        if (std::find(modes.begin(), modes.end(), wanted) != modes.end())
            return wanted;
    return VK_PRESENT_MODE_FIFO_KHR;
}

VkExtent2D chooseSwapExtent(const VkSurfaceCapabilitiesKHR& capabilities, VkExtent2D requested)
{
    // Testing the width is enough, since Vulkan sets both dimensions to the special value
    // together. A minimised window that reports 0 x 0 passes through here, and create() handles
    // it.
    if (capabilities.currentExtent.width != kExtentLeftOpen)
        return capabilities.currentExtent;
    // Each side is clamped by itself: a request of 5000 x 300 with limits of 1 x 1 and 4096 x 4096
    // gives 4096 x 300.
    return {std::clamp(requested.width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width),
            std::clamp(requested.height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height)};
}

uint32_t chooseImageCount(const VkSurfaceCapabilitiesKHR& capabilities)
{
    // A minimum of 2 gives 3 and a minimum of 4 gives 4. A maximum of 0 means no upper limit, so
    // it must not reach the min() below; a maximum of 2 brings the 3 down to 2.
    uint32_t count = std::max(kWantedImageCount, capabilities.minImageCount);
    if (capabilities.maxImageCount != 0)
        count = std::min(count, capabilities.maxImageCount);
    return count;
}

} // namespace zkvulkan
