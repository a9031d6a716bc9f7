/*
 * Creates sampled 2D images, fills them through a staging buffer and keeps them valid while the
 * allocator moves memory about. initialize checks the levels, records copy and mipmap commands,
 * and only at the end tags the allocation with the texture, which opens it to defragmentation;
 * moveToAllocation then swaps image and view for copies in new memory. Destruction first removes
 * that tag under the allocator's lock and leaves the freeing to an after-frame task, unless the
 * device itself is going, when everything is freed at once.
 */
#include "render/vulkan/Texture.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "foundation/Log.h"
#include "render/vulkan/ImageHelpers.h"
#include "render/vulkan/StagingBuffer.h"
#include "render/vulkan/TextureDescriptors.h"
#include "render/vulkan/VulkanCheck.h"
#include "render/vulkan/VulkanObjectHost.h"

namespace zkvulkan {

namespace {

using zkdeviceinterface::Device;

// The fields run old and new layout, source and destination access, source and destination stage.
// Starting from the undefined layout discards the old contents, which is fine for an image about
// to be filled.
constexpr ImageBarrier kUndefinedToTransferDst{
    VK_IMAGE_LAYOUT_UNDEFINED,    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
    VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT,           VK_PIPELINE_STAGE_TRANSFER_BIT};
constexpr ImageBarrier kTransferDstToShaderRead{
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
    VK_ACCESS_TRANSFER_WRITE_BIT,         VK_ACCESS_SHADER_READ_BIT,
    VK_PIPELINE_STAGE_TRANSFER_BIT,       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
constexpr ImageBarrier kTransferDstToTransferSrc{
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
    VK_ACCESS_TRANSFER_READ_BIT,          VK_PIPELINE_STAGE_TRANSFER_BIT,       VK_PIPELINE_STAGE_TRANSFER_BIT};
constexpr ImageBarrier kTransferSrcToShaderRead{
    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
    VK_ACCESS_TRANSFER_READ_BIT,          VK_ACCESS_SHADER_READ_BIT,
    VK_PIPELINE_STAGE_TRANSFER_BIT,       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
constexpr ImageBarrier kShaderReadToTransferSrc{VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                                VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                VK_ACCESS_SHADER_READ_BIT,
                                                VK_ACCESS_TRANSFER_READ_BIT,
                                                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                                VK_PIPELINE_STAGE_TRANSFER_BIT};
constexpr ImageBarrier kTextureNewToTransferDst{
    VK_IMAGE_LAYOUT_UNDEFINED,    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
    VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,    VK_PIPELINE_STAGE_TRANSFER_BIT};

// The size of a mip level: 300 halved twice is 75, and 5 halved three times would be 0 but stays
// 1. The shift is capped at 31 because shifting a 32-bit value by 32 or more is undefined.
uint32_t halved(uint32_t size, uint32_t times)
{
    return std::max(1u, size >> std::min(times, 31u));
}

} // namespace

Texture::Texture(VulkanObjectHost& renderer, Allocator& allocator, TextureFormat format)
    : DeviceObjectOf<VulkanObjectHost>(renderer, zkdeviceinterface::DeviceObjectKind::Texture),
      device_(renderer.device()), allocator_(allocator), format_(format)
{
    // userData_ leads from an allocation back to its texture, and the allocator is given a pointer
    // to this member. The texture must therefore stay at its address while the allocation carries
    // the tag.
    userData_.kind = AllocationUserData::TEXTURE;
    userData_.object = this;
}

// A texture whose initialize failed, or that destroyNow has emptied, has no allocation and nothing
// to free.
Texture::~Texture()
{
    if (!allocation_)
        return;
    VulkanObjectHost* renderer = owner();
    if (!renderer)
        return; // the device went first and freed everything (deviceGone)
    {
        // From now on the defragmentation leaves the image alone.
        std::lock_guard<std::mutex> lock(allocator_.mutex());
        allocator_.handle()->setAllocationUserData(allocation_, nullptr);
    }
    // Frames in flight may still sample the image: it goes once they are done.
    renderer->addAfterFrameTask([renderer, device = device_, view = imageView_, allocator = &allocator_, image = image_,
                                 allocation = allocation_] {
        // No cached descriptor set may name the view once it is gone.
        if (TextureDescriptorManager* descriptors = renderer->textureDescriptors())
            descriptors->forgetImageView(view);
        vkDestroyImageView(device, view, nullptr);
        std::lock_guard<std::mutex> lock(allocator->mutex());
        allocator->handle()->destroyImage(image, allocation);
    });
}

void Texture::deviceGone()
{
    destroyNow();
}

// Frees without waiting for frames. Clearing allocation_ makes a second call, and the destructor
// later, return at once.
void Texture::destroyNow()
{
    if (!allocation_)
        return;
    // Called as the device goes: owner() is already null.
    if (imageView_)
        vkDestroyImageView(device_, imageView_, nullptr);
    {
        std::lock_guard<std::mutex> lock(allocator_.mutex());
        if (allocator_.handle())
            allocator_.handle()->destroyImage(image_, allocation_);
    }
    imageView_ = VK_NULL_HANDLE;
    image_ = VK_NULL_HANDLE;
    allocation_ = nullptr;
}

// Returns an empty string when the levels can be uploaded, otherwise the reason for the log. The
// null and count checks come first because levels[0] is read next.
std::string Texture::checkLevels(int levelCount, const Device::TextureLevel* levels, uint32_t maxDimension)
{
    if (levelCount <= 0 || !levels)
        return "no levels given";
    if (levelCount > kMaxLevels)
        return "too many levels";
    const int width = levels[0].width;
    const int height = levels[0].height;
    if (width <= 0 || height <= 0)
        return "a level of no size";
    if (uint32_t(width) > maxDimension || uint32_t(height) > maxDimension)
        return "larger than the device allows";
    if (uint32_t(levelCount) > fullMipChainLength(uint32_t(width), uint32_t(height)))
        return "more levels than the size has";
    for (int i = 0; i < levelCount; ++i) {
        if (!levels[i].data)
            return "a level without pixels";
        // Each level must have the size Vulkan gives that mip level. For 256x64, level 6 is 4x1
        // and level 7 is 2x1: the shorter side stays at 1 while the longer goes on halving.
        if (uint32_t(levels[i].width) != halved(uint32_t(width), uint32_t(i)) ||
            uint32_t(levels[i].height) != halved(uint32_t(height), uint32_t(i)))
            return "levels that do not halve";
    }
    return {};
}

// Works on local holders until everything has been made, and only then fills the members. An early
// return thus frees the staging buffer and the image by itself and leaves the texture empty.
bool Texture::initialize(int levelCount, const Device::TextureLevel* levels)
{
    VulkanObjectHost* renderer = owner();
    if (!renderer)
        return false;
    const std::optional<TextureUploadFormat>& upload = renderer->uploadFormat(format_);
    if (!upload) {
        LOG_WARNING("Vulkan renderer: texture refused: format %d is not supported on this device\n", int(format_));
        return false;
    }
    const std::string problem = checkLevels(levelCount, levels, renderer->maxImageDimension());
    if (!problem.empty()) {
        LOG_WARNING("Vulkan renderer: texture refused: %s\n", problem.c_str());
        return false;
    }
    const VkDevice device = device_;
    const uint32_t width = uint32_t(levels[0].width);
    const uint32_t height = uint32_t(levels[0].height);

    // Staging: every given level, converted where the upload format says so.
    VkDeviceSize stagingSize = 0;
    // Must add up the same uploadLevelSize values as the offsets in the copy loop, or the last
    // levels would be written past the end of the buffer.
    for (int i = 0; i < levelCount; ++i)
        stagingSize += uploadLevelSize(*upload, levels[i].width, levels[i].height);
    StagingBuffer staging(allocator_);
    if (!staging.create(stagingSize, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, gpu::MemoryUsage::Auto,
                        gpu::ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE)) {
        LOG_ERROR("Vulkan renderer: texture refused: no memory for its staging buffer\n");
        return false;
    }

    // This may exceed levelCount; the levels not supplied are then made by generateMipmaps.
    const uint32_t mipLevels = imageMipLevels(*upload, levelCount, levels[0].width, levels[0].height);
    const VkImageCreateInfo imageInfo = sampledImageInfo(upload->format, width, height, mipLevels);
    gpu::AllocationCreateInfo imageAllocation;
    imageAllocation.usage = gpu::MemoryUsage::Auto;
    AllocatedImage image(allocator_);
    if (image.create(imageInfo, imageAllocation) != VK_SUCCESS) {
        LOG_ERROR("Vulkan renderer: texture refused: no memory for a %ux%u image\n", width, height);
        return false;
    }

    auto commands = renderer->beginUtilityCommandBuffer();
    if (!commands) {
        LOG_ERROR("Vulkan renderer: texture refused: no command buffer for its upload\n");
        return false;
    }
    VkCommandBuffer commandBuffer = commands->commandBuffer;
    // Covers all levels, also those without given pixels, because generateMipmaps expects each to
    // be in the transfer destination layout.
    recordImageBarrier(commandBuffer, image.image, kUndefinedToTransferDst, 0, mipLevels);
    std::vector<VkBufferImageCopy> regions;
    VkDeviceSize offset = 0;
    uint8_t* stagingBytes = staging.data;
    for (int i = 0; i < levelCount; ++i) {
        // The commands are only being recorded here; the device reads the staging bytes after the
        // submit, so filling them inside the loop is early enough.
        writeTexels(*upload, levels[i].data, levels[i].width, levels[i].height, stagingBytes + offset);
        VkBufferImageCopy region{};
        region.bufferOffset = offset;
        // The row length is in texels, rounded up to whole blocks. With a block edge of 4, a level
        // 10 wide gives (10 + 3) / 4 = 3 blocks, so 12 texels; with an edge of 1 it is the width
        // itself.
        region.bufferRowLength = uint32_t((levels[i].width + upload->blockEdge - 1) / upload->blockEdge) *
                                 uint32_t(upload->blockEdge);
        region.bufferImageHeight = 0;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, uint32_t(i), 0, 1};
        region.imageExtent = {uint32_t(levels[i].width), uint32_t(levels[i].height), 1};
        regions.push_back(region);
        offset += uploadLevelSize(*upload, levels[i].width, levels[i].height);
    }
    vkCmdCopyBufferToImage(commandBuffer, staging.buffer.buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           uint32_t(regions.size()), regions.data());
    image_ = image.image; // generateMipmaps records on image_
    // Either branch leaves every level in the shader-read layout, which moveToAllocation takes as
    // its starting point.
    if (mipLevels > uint32_t(levelCount))
        generateMipmaps(commandBuffer, mipLevels, int32_t(width), int32_t(height));
    else
        recordImageBarrier(commandBuffer, image.image, kTransferDstToShaderRead, 0, mipLevels);
    // The member was only lent to generateMipmaps; the local holder still owns the image.
    image_ = VK_NULL_HANDLE;
    renderer->submitUtilityCommandBuffer(std::move(commands));
    staging.buffer.reset();

    VkImageViewCreateInfo viewInfo{};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = image.image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = upload->format;
    viewInfo.components = upload->swizzle;
    // The view spans all levels, the generated ones included.
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, mipLevels, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    check(vkCreateImageView(device, &viewInfo, nullptr, &view), "vk::Device::createImageView");

    // Both descriptions are kept because moveToAllocation makes the replacement image and view
    // from them.
    imageCreateInfo_ = imageInfo;
    viewCreateInfo_ = viewInfo;
    imageView_ = view;
    image_ = image.image;
    allocation_ = image.allocation;
    // Ownership has passed to the members; without this the local holder would free the image on
    // return.
    image.release();
    // Last: from here on the defragmentation may move the finished image.
    std::lock_guard<std::mutex> lock(allocator_.mutex());
    allocator_.handle()->setAllocationUserData(allocation_, &userData_);
    return true;
}

// Expects all levels of image_ in the transfer destination layout with level 0 filled. Each round
// reads level i, writes level i + 1 at half the size, and hands level i to the shaders. From 5x2
// the blits give 2x1 and then 1x1.
void Texture::generateMipmaps(VkCommandBuffer commands, uint32_t mipLevels, int32_t width, int32_t height)
{
    for (uint32_t i = 0; i + 1 < mipLevels; ++i) {
        // The level was just written, by the buffer copy or by the previous blit; the barrier
        // makes the blit wait for that write before reading.
        recordImageBarrier(commands, image_, kTransferDstToTransferSrc, i, 1);
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
        blit.srcOffsets[1] = {width, height, 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i + 1, 0, 1};
        blit.dstOffsets[1] = {std::max(1, width / 2), std::max(1, height / 2), 1};
        vkCmdBlitImage(commands, image_, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image_,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
        recordImageBarrier(commands, image_, kTransferSrcToShaderRead, i, 1);
        if (width >= 2)
            width /= 2;
        if (height >= 2)
            height /= 2;
    }
    // The last level is written but never read by a blit, so it goes straight from destination to
    // shader read. With a single level the loop does not run and this is the only barrier.
    recordImageBarrier(commands, image_, kTransferDstToShaderRead, mipLevels - 1, 1);
}

// Records the copy of all levels into a new image bound to the destination memory, then switches
// the members to it. The old image and view go to `retired` instead of being destroyed, since the
// recorded copy still reads the old image.
void Texture::moveToAllocation(VkCommandBuffer commands, gpu::MemoryAllocator& memory, gpu::Allocation destination,
                               RetiredObjects& retired)
{
    const VkDevice device = device_;
    const VkImage oldImage = image_;
    const VkImageView oldView = imageView_;

    VkImage newImage = VK_NULL_HANDLE;
    check(vkCreateImage(device, &imageCreateInfo_, nullptr, &newImage), "vk::Device::createImage");
    memory.bindImageMemory(destination, newImage);

    const uint32_t levels = imageCreateInfo_.mipLevels;
    recordImageBarrier(commands, oldImage, kShaderReadToTransferSrc, 0, levels);
    recordImageBarrier(commands, newImage, kTextureNewToTransferDst, 0, levels);
    std::vector<VkImageCopy> copies;
    for (uint32_t level = 0; level < levels; ++level) {
        VkImageCopy copy{};
        copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
        copy.dstSubresource = copy.srcSubresource;
        // The extents have to follow the same halving as the image's own mip levels, down to 1.
        copy.extent = {halved(imageCreateInfo_.extent.width, level), halved(imageCreateInfo_.extent.height, level), 1};
        copies.push_back(copy);
    }
    vkCmdCopyImage(commands, oldImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, newImage,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(copies.size()), copies.data());
    recordImageBarrier(commands, newImage, kTransferDstToShaderRead, 0, levels);

    viewCreateInfo_.image = newImage;
    VkImageView newView = VK_NULL_HANDLE;
    const VkResult result = vkCreateImageView(device, &viewCreateInfo_, nullptr, &newView);
    if (result != VK_SUCCESS) {
        // Keep the old image: the copy into the new one is harmless.
        viewCreateInfo_.image = oldImage;
        retired.images.push_back(newImage);
        throw VulkanError(result, "vk::Device::createImageView");
    }
    // Cached descriptor sets naming the old view must go before that view is retired, or later
    // draws could still use it.
    if (VulkanObjectHost* renderer = owner())
        if (TextureDescriptorManager* descriptors = renderer->textureDescriptors())
            descriptors->forgetImageView(oldView);
    // Only handles change here; allocation_ and its tag stay as they are.
    image_ = newImage;
    imageView_ = newView;
    retired.views.push_back(oldView);
    retired.images.push_back(oldImage);
}

} // namespace zkvulkan
