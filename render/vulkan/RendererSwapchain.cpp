// Everything that depends on the size and images of the frames' target:
// the swapchain (or our own images), image views, framebuffers, the depth
// and multisample colour images, and their rebuilding on a resize, a
// "vsync" change or an out-of-date swapchain. Render thread.

#include <cstdio>

#include "foundation/Log.h"
#include "render/vulkan/ClusteredShading.h"
#include "render/vulkan/PresentTarget.h"
#include "render/vulkan/VulkanCheck.h"
#include "render/vulkan/VulkanRenderer.h"

namespace zkvulkan {

namespace {

// The depth image and its view both use this format, and the framebuffers attach that view, so the
// depth attachment of renderPass_ has to have the same format. It has no stencil part, which is
// why the view's aspect is depth alone.
constexpr VkFormat kSwapchainDepthFormat = VK_FORMAT_D32_SFLOAT;

// The rebuild path passes a null result, so a failure there leaves no text and only the return
// value tells of it.
void swapchainReport(zkdeviceinterface::IInitResult* result, const std::string& text)
{
    if (result)
        result->addError(text.c_str());
}

} // namespace

// The target is chosen once, by whether there is a surface, and then kept: recreateSwapChain calls
// create() on the same object again.
bool VulkanRenderer::initSwapChain(zkdeviceinterface::IInitResult* result, bool vsync)
{
    if (!target_) {
        target_ = surface_ ? makeSwapchainTarget(physicalDevice_, device_, surface_.get())
                           : makeOffscreenTarget(physicalDevice_, device_);
    }
    TargetRequest request;
    request.requestedSize = requestedSize_;
    request.vsync = vsync;
    request.surfaceFormat = surfaceFormat_;
    std::string error;
    const bool made = target_->create(request, error);
    // Read even when create() failed, so that the later steps size their images by what the target
    // has and not by what was requested.
    swapchainExtent_ = target_->extent();
    if (!made) {
        swapchainReport(result, error);
        return false;
    }
    return true;
}

// Needs swapchainExtent_ from the target. With a side of 0 it makes nothing and still reports
// success, since Vulkan allows no image of zero extent; depthImageView_ then stays empty.
bool VulkanRenderer::initDepthResources(zkdeviceinterface::IInitResult*, VkSampleCountFlagBits samples)
{
    if (swapchainExtent_.width == 0 || swapchainExtent_.height == 0)
        return true;
    createImage(physicalDevice_, device_, swapchainExtent_.width, swapchainExtent_.height, samples,
                kSwapchainDepthFormat, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, depthImage_);
    depthImageView_.reset(
        device_, createImageView(device_, depthImage_.image.get(), kSwapchainDepthFormat, VK_IMAGE_ASPECT_DEPTH_BIT));
    return true;
}

// With one sample per pixel the frame is drawn straight into the swapchain image, so no extra
// colour image is made. Otherwise this image has the swapchain's size and format but the given
// sample count.
bool VulkanRenderer::initColorResources(zkdeviceinterface::IInitResult*, VkSampleCountFlagBits samples)
{
    if (samples == VK_SAMPLE_COUNT_1_BIT || swapchainExtent_.width == 0 || swapchainExtent_.height == 0)
        return true;
    createImage(physicalDevice_, device_, swapchainExtent_.width, swapchainExtent_.height, samples,
                surfaceFormat_.format, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, colorImage_);
    colorImageView_.reset(
        device_, createImageView(device_, colorImage_.image.get(), surfaceFormat_.format, VK_IMAGE_ASPECT_COLOR_BIT));
    return true;
}

bool VulkanRenderer::initImageViews(zkdeviceinterface::IInitResult* result)
{
    const std::vector<VkImage>& images = target_->images();
    // Records that survive the resize keep their uniform buffer and scene sets; the loop
    // overwrites only the mark, the image and the view. That lets a rebuild with an unchanged
    // image count reuse the per-image resources.
    swapchainBuffers_.resize(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        SwapchainBuffer& record = swapchainBuffers_[i];
        record.submitted = false;
        record.image = images[i];
        VkImageViewCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        info.image = images[i];
        info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        info.format = surfaceFormat_.format;
        info.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B,
                           VK_COMPONENT_SWIZZLE_A};
        info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (vkCreateImageView(device_, &info, nullptr, record.imageView.replace(device_)) != VK_SUCCESS) {
            swapchainReport(result, "Failed to create image view");
            return false;
        }
    }
    return true;
}

// Needs the views of initImageViews, initDepthResources and, when multisampling,
// initColorResources, all of the current extent. The depth view and the multisample colour view
// are shared by the framebuffers of all images; only the swapchain view differs.
bool VulkanRenderer::initFramebuffers(zkdeviceinterface::IInitResult*)
{
    for (SwapchainBuffer& record : swapchainBuffers_) {
        std::vector<VkImageView> attachments;
        // The order is the attachment numbering of renderPass_ and must change together with it.
        // With one sample it is swapchain image 0, depth 1; with more it is multisample colour 0,
        // depth 1, swapchain image 2.
        if (sampleCount_ == VK_SAMPLE_COUNT_1_BIT)
            attachments = {record.imageView.get(), depthImageView_.get()};
        else
            attachments = {colorImageView_.get(), depthImageView_.get(), record.imageView.get()};
        VkFramebufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        info.renderPass = renderPass_.get();
        info.attachmentCount = uint32_t(attachments.size());
        info.pAttachments = attachments.data();
        info.width = swapchainExtent_.width;
        info.height = swapchainExtent_.height;
        info.layers = 1;
        check(vkCreateFramebuffer(device_, &info, nullptr, record.framebuffer.replace(device_)),
              "vk::Device::createFramebuffer");
    }
    return true;
}

// Takes things down in order of use: framebuffers before the views they name, views before their
// images. The device must be idle, as command buffers still pending may not be freed. The records
// themselves stay, with their uniform buffers and scene sets, for destroyPerImageResources to
// judge separately.
void VulkanRenderer::cleanupSwapChain()
{
    for (SwapchainBuffer& record : swapchainBuffers_)
        record.framebuffer.reset();
    depthImageView_.reset();
    depthImage_ = OwnedImage{};
    colorImageView_.reset();
    colorImage_ = OwnedImage{};
    if (commandPool_ && !commandBuffers_.empty())
        vkFreeCommandBuffers(device_, commandPool_.get(), uint32_t(commandBuffers_.size()), commandBuffers_.data());
    commandBuffers_.clear();
    for (SwapchainBuffer& record : swapchainBuffers_)
        record.imageView.reset();
}

void VulkanRenderer::destroyPerImageResources()
{
    {
        std::lock_guard<std::mutex> lock(allocator_.mutex());
        for (SwapchainBuffer& record : swapchainBuffers_) {
            if (allocator_.handle())
                allocator_.handle()->destroyBuffer(record.uniformBuffer, record.uniformAllocation);
            record.uniformBuffer = VK_NULL_HANDLE;
            record.uniformAllocation = nullptr;
            // The sets are only forgotten here; destroying the descriptor pool below frees them.
            record.sceneSet2D = record.sceneSet3D = VK_NULL_HANDLE;
        }
    }
    descriptorPool_.reset();
    clusteredShading_.destroy();
    // Zero marks the resources as missing, so recreateSwapChain sees a difference from any real
    // image count and builds them again.
    perImageResourceCount_ = 0;
}

// Expects destroyPerImageResources to have run and swapchainBuffers_ to have its new size. The
// pool comes first because sets are allocated from it. The count is stored only at the end, so a
// failure leaves it at 0.
bool VulkanRenderer::rebuildPerImageResources()
{
    if (!initDescriptorPool(nullptr) || !initUniformBuffers(nullptr) || !initClusteredShading(nullptr))
        return false;
    initSceneDescriptorSets(nullptr);
    perImageResourceCount_ = uint32_t(swapchainBuffers_.size());
    return true;
}

void VulkanRenderer::waitDeviceIdle()
{
    // Loader threads submit uploads on the same queue: the queue must be
    // ours while the device drains.
    std::lock_guard<std::mutex> lock(queueMutex_);
    check(vkDeviceWaitIdle(device_), "vk::Device::waitIdle");
}

// Drains the device, drops what hangs on the old images, asks the target for new ones and rebuilds
// upwards from them. Returns false when the target has no images, and throws when the per-image
// resources cannot be made.
bool VulkanRenderer::recreateSwapChain()
{
    waitDeviceIdle();
    for (SwapchainBuffer& record : swapchainBuffers_)
        record.submitted = false;
    runAllTasks();
    currentImage_ = 0;
    lastPresentedImage_ = -1;
    recreateAfterPresent_ = false;
    cleanupSwapChain();

    std::string error;
    TargetRequest request;
    request.requestedSize = requestedSize_;
    request.vsync = vsync_;
    request.surfaceFormat = surfaceFormat_;
    const bool made = target_->create(request, error);
    swapchainExtent_ = target_->extent();
    ++swapchainRecreations_;
    if (!made)
        LOG_WARNING("Vulkan renderer: %s; frames wait for the next resize\n", error.c_str());

    // Uniform buffers, scene sets and cluster regions are made per image:
    // a different number of images makes them anew.
    const size_t imageCount = target_->images().size();
    // Must come before initImageViews: that resizes swapchainBuffers_, and shrinking it would drop
    // records whose uniform buffers were not yet destroyed. Going from 3 images to 2, the count
    // falls to 0 here, the check further down finds 0 against 2, and the rebuild sets it to 2.
    if (imageCount != perImageResourceCount_)
        destroyPerImageResources();
    initImageViews(nullptr);
    if (imageCount == 0)
        return false;
    // Both come before the framebuffers, which take their views.
    initDepthResources(nullptr, sampleCount_);
    initColorResources(nullptr, sampleCount_);
    initFramebuffers(nullptr);
    if (perImageResourceCount_ != imageCount && !rebuildPerImageResources()) {
        LOG_ERROR("Vulkan renderer: the resources of %zu swapchain images could not be made\n", imageCount);
        throw std::runtime_error("swapchain images without resources");
    }
    // Semaphores start unsignalled: a present that failed may have left one signalled.
    initSemaphores(nullptr);
    return initCommandBuffers(nullptr);
}

void VulkanRenderer::resize(int width, int height)
{
    // A window without area keeps the last usable size, and nothing is rebuilt.
    if (width <= 0 || height <= 0)
        return;
    if (uint32_t(width) == requestedSize_.width && uint32_t(height) == requestedSize_.height)
        return;
    requestedSize_ = {uint32_t(width), uint32_t(height)};
    sceneConstants_.viewportWidth = float(width);
    sceneConstants_.viewportHeight = float(height);
    // Before set-up is done only the size is stored, and initSwapChain picks it up from
    // requestedSize_. Later a failed rebuild ends in stopFrames, so an exception from
    // recreateSwapChain does not reach the caller of resize.
    if (ready_ && !framesStopped_ && target_ && !swapchainBuffers_.empty()) {
        try {
            recreateSwapChain();
        } catch (const std::exception& e) {
            stopFrames(e.what());
        }
    }
}

} // namespace zkvulkan
