/*
 * Creates single-level images with a memory allocation each, fills in the description of sampled
 * texture images, and makes views and records layout barriers for images that exist already.
 * createImage runs in a fixed order: the image first, because its memory requirements can only be
 * asked of a real handle, then findMemoryType, the allocation and the bind. The functions keep no
 * state between calls; results go into the caller's OwnedImage, a returned handle or the given
 * command buffer.
 */
#include "render/vulkan/ImageHelpers.h"

#include <stdexcept>

#include "render/vulkan/VulkanCheck.h"

namespace zkvulkan {

namespace {

// Returns the lowest index that is both allowed by typeBits and has at least the wanted flags;
// extra flags do not rule a type out. With typeBits 6 (binary 110), type 0 is skipped and types 1
// and 2 are tried in that order. UINT32_MAX means no match and must not reach an allocation.
uint32_t findMemoryType(VkPhysicalDevice physicalDevice, uint32_t typeBits, VkMemoryPropertyFlags properties)
{
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((typeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & properties) == properties)
            return i;
    return UINT32_MAX;
}

} // namespace

void createImage(VkPhysicalDevice physicalDevice, VkDevice device, uint32_t width, uint32_t height,
                 VkSampleCountFlagBits samples, VkFormat format, VkImageTiling tiling, VkImageUsageFlags usage,
                 VkMemoryPropertyFlags properties, OwnedImage& out)
{
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.format = format;
    info.tiling = tiling;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    info.usage = usage;
    info.samples = samples;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateImage(device, &info, nullptr, out.image.replace(device)) != VK_SUCCESS)
        throw std::runtime_error("failed to create image!");

    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, out.image.get(), &requirements);
    const uint32_t type = findMemoryType(physicalDevice, requirements.memoryTypeBits, properties);
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = type;
    // The UINT32_MAX test comes first so that vkAllocateMemory never sees an invalid type index.
    if (type == UINT32_MAX || vkAllocateMemory(device, &allocate, nullptr, out.memory.replace(device)) != VK_SUCCESS) {
        // Drops the image before throwing, so the caller's OwnedImage is not left holding an image
        // with no memory bound.
        out.image.reset();
        throw std::runtime_error("failed to allocate image memory!");
    }
    check(vkBindImageMemory(device, out.image.get(), out.memory.get(), 0), "vk::Device::bindImageMemory");
}

// Only fills in the description; creating the image and giving it memory is left to the caller.
VkImageCreateInfo sampledImageInfo(VkFormat format, uint32_t width, uint32_t height, uint32_t mipLevels)
{
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = mipLevels;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return info;
}

VkImageView createImageView(VkDevice device, VkImage image, VkFormat format, VkImageAspectFlags aspect)
{
    VkImageViewCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    info.image = image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = format;
    // Just level 0 is visible through the view, even when the image has more mip levels.
    info.subresourceRange = {aspect, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    if (vkCreateImageView(device, &info, nullptr, &view) != VK_SUCCESS)
        throw std::runtime_error("failed to create texture image view!");
    return view;
}

void recordImageBarrier(VkCommandBuffer commands, VkImage image, const ImageBarrier& barrier, uint32_t baseLevel,
                        uint32_t levelCount)
{
    VkImageMemoryBarrier record{};
    record.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    record.oldLayout = barrier.oldLayout;
    record.newLayout = barrier.newLayout;
    record.srcAccessMask = barrier.srcAccess;
    record.dstAccessMask = barrier.dstAccess;
    record.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    record.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    record.image = image;
    // The aspect is fixed to colour, so depth images cannot go through here. A baseLevel of 2 with
    // a levelCount of 3 covers levels 2, 3 and 4.
    record.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, baseLevel, levelCount, 0, 1};
    vkCmdPipelineBarrier(commands, barrier.srcStage, barrier.dstStage, 0, 0, nullptr, 0, nullptr, 1, &record);
}

} // namespace zkvulkan
