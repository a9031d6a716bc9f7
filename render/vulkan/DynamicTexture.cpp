/*
 * Keeps a picture twice: in a mapped staging buffer the CPU edits, and in a sampled image that is
 * refilled from it. build makes such a pair, initialize and resize adopt it, and copySubImage
 * edits the first and uploads it to the second. Defragmentation reaches the object through the
 * allocation's user data, which is set once the image is finished and cleared before the image is
 * retired. Replaced objects are destroyed after the frames that may still sample them.
 */
#include "render/vulkan/DynamicTexture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/Log.h"
#include "render/vulkan/ImageHelpers.h"
#include "render/vulkan/StagingBuffer.h"
#include "render/vulkan/TextureDescriptors.h"
#include "render/vulkan/VulkanCheck.h"
#include "render/vulkan/VulkanObjectHost.h"

namespace zkvulkan {

namespace {

constexpr uint8_t kWhite = 0xFF;

// The old layout UNDEFINED lets the driver discard the contents, which suits an image with nothing
// in it yet, and there is no earlier work to wait for.
constexpr ImageBarrier kNewToTransferDst{
    VK_IMAGE_LAYOUT_UNDEFINED,    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
    VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,    VK_PIPELINE_STAGE_TRANSFER_BIT};
// Waits for the fragment shaders of the frames submitted before, which may
// still sample the old picture.
constexpr ImageBarrier kSampledToTransferDst{
    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,    VK_PIPELINE_STAGE_TRANSFER_BIT};
// Makes the copied texels visible to fragment shaders that run after the copy.
constexpr ImageBarrier kTransferDstToSampled{
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
    VK_ACCESS_TRANSFER_WRITE_BIT,         VK_ACCESS_SHADER_READ_BIT,
    VK_PIPELINE_STAGE_TRANSFER_BIT,       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
// The source access is 0 because shaders only read the image: there are no writes to make visible,
// only reads to wait for and a layout to change.
constexpr ImageBarrier kSampledToTransferSrc{
    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0, VK_ACCESS_TRANSFER_READ_BIT,
    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,    VK_PIPELINE_STAGE_TRANSFER_BIT};

} // namespace

// Makes no Vulkan objects yet; initialize does. The allocator is later given the address of
// imageUserData_, so the object must stay at one place in memory.
DynamicTexture::DynamicTexture(VulkanObjectHost& renderer, Allocator& allocator, int width, int height)
    : DeviceObjectOf<VulkanObjectHost>(renderer, zkdeviceinterface::DeviceObjectKind::DynamicTexture),
      device_(renderer.device()), allocator_(allocator), width_(width), height_(height)
{
    imageUserData_.kind = AllocationUserData::DYNAMIC_TEXTURE;
    imageUserData_.object = this;
}

DynamicTexture::~DynamicTexture()
{
    if (!objects_.allocation || !owner())
        return; // never made, or the device went first and freed everything
    {
        // The lock ends with this block, before retire, whose task takes the same mutex. Clearing
        // the user data first keeps defragmentation from finding an object that is being
        // destroyed.
        std::lock_guard<std::mutex> lock(allocator_.mutex());
        allocator_.handle()->setAllocationUserData(objects_.allocation, nullptr);
    }
    retire(objects_);
}

bool DynamicTexture::initialize()
{
    // A second call succeeds without making anything.
    if (objects_.allocation)
        return true;
    Objects made;
    if (!build(width_, height_, made))
        return false;
    objects_ = made;
    imageView_ = made.view;
    // Last: from here on the defragmentation may move the finished image.
    std::lock_guard<std::mutex> lock(allocator_.mutex());
    allocator_.handle()->setAllocationUserData(objects_.allocation, &imageUserData_);
    return true;
}

// Works on local objects and writes `out` only at the very end, so a failed build leaves the
// caller's current texture untouched. The new picture is white, whatever was shown before.
bool DynamicTexture::build(int width, int height, Objects& out)
{
    VulkanObjectHost* renderer = owner();
    if (!renderer)
        return false;
    // The sign is tested before the casts, which would turn a negative size into a huge one.
    if (width <= 0 || height <= 0 || uint32_t(width) > renderer->maxImageDimension() ||
        uint32_t(height) > renderer->maxImageDimension()) {
        LOG_WARNING("Vulkan renderer: dynamic texture of %d x %d texels refused\n", width, height);
        return false;
    }
    // Widened before multiplying: 65536 x 65536 texels alone already exceed 32 bits.
    const VkDeviceSize bytes = VkDeviceSize(width) * VkDeviceSize(height) * kBytesPerTexel;

    StagingBuffer staging(allocator_);
    if (!staging.create(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, gpu::MemoryUsage::Auto,
                        gpu::ALLOCATION_CREATE_HOST_ACCESS_RANDOM)) {
        LOG_ERROR("Vulkan renderer: no memory for a %d x %d dynamic texture\n", width, height);
        return false;
    }
    // This buffer stays mapped as the CPU's copy, so parts that copySubImage never touches remain
    // white in later uploads too.
    std::memset(staging.data, kWhite, size_t(bytes));

    const VkImageCreateInfo imageInfo = sampledImageInfo(kFormat, uint32_t(width), uint32_t(height), 1);
    gpu::AllocationCreateInfo imageAllocation;
    imageAllocation.usage = gpu::MemoryUsage::Auto;
    AllocatedImage image(allocator_);
    if (image.create(imageInfo, imageAllocation) != VK_SUCCESS) {
        LOG_ERROR("Vulkan renderer: no memory for a %d x %d dynamic texture\n", width, height);
        return false;
    }

    Objects made;
    made.stagingBuffer = staging.buffer.buffer;
    made.stagingAllocation = staging.buffer.allocation;
    made.mapped = staging.data;
    made.image = image.image;
    made.allocation = image.allocation;
    made.imageCreateInfo = imageInfo;
    upload(made, width, height, true);

    VkImageViewCreateInfo viewInfo{};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = image.image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = kFormat;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // The view is made while the helpers still hold buffer and image; they let go of them only
    // after this last step that can fail.
    check(vkCreateImageView(device_, &viewInfo, nullptr, &made.view), "vk::Device::createImageView");
    made.viewCreateInfo = viewInfo;

    staging.buffer.release();
    image.release();
    out = made;
    return true;
}

void DynamicTexture::upload(const Objects& objects, int width, int height, bool initial)
{
    VulkanObjectHost* renderer = owner();
    if (!renderer)
        return;
    auto commands = renderer->beginUtilityCommandBuffer();
    // Throws instead of returning false, so callers of build can meet an exception as well as a
    // false result.
    if (!commands)
        throw std::runtime_error("no command buffer for a dynamic texture upload");
    VkCommandBuffer commandBuffer = commands->commandBuffer;
    recordImageBarrier(commandBuffer, objects.image, initial ? kNewToTransferDst : kSampledToTransferDst, 0, 1);
    VkBufferImageCopy region{};
    region.bufferOffset = 0;
    // Counted in texels, not bytes. Rows in the staging buffer follow each other without padding.
    region.bufferRowLength = uint32_t(width);
    region.bufferImageHeight = 0;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {uint32_t(width), uint32_t(height), 1};
    vkCmdCopyBufferToImage(commandBuffer, objects.stagingBuffer, objects.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &region);
    recordImageBarrier(commandBuffer, objects.image, kTransferDstToSampled, 0, 1);
    renderer->submitUtilityCommandBuffer(std::move(commands));
    ++uploads_;
}

void DynamicTexture::copySubImage(const void* pixels, int x, int y, int width, int height, int bytesPerRow)
{
    // Before initialize, or once the device has gone, an update is ignored without a warning.
    if (!objects_.mapped || !owner())
        return;
    // The start must lie inside the texture, but the rectangle may reach past its edge and is
    // clipped below. A width or height of 0 is accepted. The row size is compared in 64 bits so
    // that a large width cannot overflow.
    if (!pixels || x < 0 || x >= width_ || y < 0 || y >= height_ || width < 0 || height < 0 ||
        int64_t(width) * kBytesPerTexel > int64_t(bytesPerRow)) {
        LOG_WARNING("Vulkan renderer: dynamic texture update (%d, %d, %d x %d, %d bytes a row) refused\n", x, y, width,
                    height, bytesPerRow);
        return;
    }
    // In a texture 64 wide, x = 60 with width 10 copies 4 columns. The source still advances by
    // the full bytesPerRow.
    const int columns = std::min(width, width_ - x);
    const int rows = std::min(height, height_ - y);
    const auto* in = static_cast<const uint8_t*>(pixels);
    // The target row length is the texture's width, not the rectangle's: at width 64, x = 2 and y
    // = 3 start at texel 3 * 64 + 2 = 194.
    for (int r = 0; r < rows; ++r)
        std::memcpy(objects_.mapped + (size_t(y + r) * size_t(width_) + size_t(x)) * kBytesPerTexel,
                    in + size_t(r) * size_t(bytesPerRow), size_t(columns) * kBytesPerTexel);
    // The whole picture, whatever the rectangle: one copy, and a rectangle
    // of no rows still refreshes the image from the CPU's copy.
    upload(objects_, width_, height_, false);
}

void DynamicTexture::resize(int width, int height)
{
    if (!owner())
        return;
    // The new pair is complete before the old one is touched.
    Objects made;
    if (!build(width, height, made))
        return; // the texture stays exactly as it was
    // Takes the old image out of reach of defragmentation before it is handed to retire.
    if (objects_.allocation) {
        std::lock_guard<std::mutex> lock(allocator_.mutex());
        allocator_.handle()->setAllocationUserData(objects_.allocation, nullptr);
    }
    if (objects_.allocation || objects_.stagingBuffer)
        retire(objects_);
    // Objects and size change together: copySubImage uses width_ as the row length of the mapped
    // buffer, so a mismatch would write to wrong places.
    objects_ = made;
    imageView_ = made.view;
    width_ = width;
    height_ = height;
    std::lock_guard<std::mutex> lock(allocator_.mutex());
    allocator_.handle()->setAllocationUserData(objects_.allocation, &imageUserData_);
}

// The task gets copies of the handles and no pointer to this texture, which may be deleted before
// it runs. The renderer and the allocator must still exist then.
void DynamicTexture::retire(const Objects& objects)
{
    VulkanObjectHost* renderer = owner();
    if (!renderer)
        return;
    // Frames in flight may still sample the image: it goes once they are done.
    renderer->addAfterFrameTask([renderer, device = device_, allocator = &allocator_, objects] {
        // Descriptor sets that name the view have to be dropped before the view itself is
        // destroyed.
        if (TextureDescriptorManager* descriptors = renderer->textureDescriptors())
            descriptors->forgetImageView(objects.view);
        if (objects.view)
            vkDestroyImageView(device, objects.view, nullptr);
        std::lock_guard<std::mutex> lock(allocator->mutex());
        allocator->handle()->destroyImage(objects.image, objects.allocation);
        allocator->handle()->destroyBuffer(objects.stagingBuffer, objects.stagingAllocation);
    });
}

void DynamicTexture::deviceGone()
{
    // Called as the device goes (owner() is already null).
    if (objects_.view)
        vkDestroyImageView(device_, objects_.view, nullptr);
    {
        std::lock_guard<std::mutex> lock(allocator_.mutex());
        // The allocator may already be gone, and then there is nothing left to free through it.
        if (gpu::MemoryAllocator* memory = allocator_.handle()) {
            memory->destroyImage(objects_.image, objects_.allocation);
            memory->destroyBuffer(objects_.stagingBuffer, objects_.stagingAllocation);
        }
    }
    // With everything empty, the destructor returns early and copySubImage does nothing.
    objects_ = Objects{};
    imageView_ = VK_NULL_HANDLE;
}

// Records a copy into a new image bound to `destination` and switches to it. The members change
// only after the last step that can fail. The staging buffer is not moved, so the mapped pointer
// stays valid.
void DynamicTexture::moveToAllocation(VkCommandBuffer commands, gpu::MemoryAllocator& memory,
                                      gpu::Allocation destination, RetiredObjects& retired)
{
    const VkImage oldImage = objects_.image;
    const VkImageView oldView = objects_.view;

    VkImage newImage = VK_NULL_HANDLE;
    // Created directly and not through the allocator, because the memory it is bound to already
    // exists.
    check(vkCreateImage(device_, &objects_.imageCreateInfo, nullptr, &newImage), "vk::Device::createImage");
    memory.bindImageMemory(destination, newImage);

    recordImageBarrier(commands, oldImage, kSampledToTransferSrc, 0, 1);
    recordImageBarrier(commands, newImage, kNewToTransferDst, 0, 1);
    VkImageCopy copy{};
    copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.dstSubresource = copy.srcSubresource;
    copy.extent = objects_.imageCreateInfo.extent;
    vkCmdCopyImage(commands, oldImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, newImage,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    recordImageBarrier(commands, newImage, kTransferDstToSampled, 0, 1);

    VkImageViewCreateInfo viewInfo = objects_.viewCreateInfo;
    viewInfo.image = newImage;
    VkImageView newView = VK_NULL_HANDLE;
    // The result is tested by hand so that the new image can be put into `retired` before the
    // exception leaves; otherwise nothing would own it.
    const VkResult result = vkCreateImageView(device_, &viewInfo, nullptr, &newView);
    if (result != VK_SUCCESS) {
        // Keep the old image: the copy into the new one is harmless.
        retired.images.push_back(newImage);
        throw VulkanError(result, "vk::Device::createImageView");
    }
    // Cached sets still name the old view; after this the next draw must obtain one for the new
    // view.
    if (VulkanObjectHost* renderer = owner())
        if (TextureDescriptorManager* descriptors = renderer->textureDescriptors())
            descriptors->forgetImageView(oldView);
    objects_.image = newImage;
    objects_.view = newView;
    objects_.viewCreateInfo = viewInfo;
    imageView_ = newView;
    // Handed over and not destroyed here: the commands just recorded still read the old image, and
    // earlier frames may sample it.
    retired.views.push_back(oldView);
    retired.images.push_back(oldImage);
}

} // namespace zkvulkan
