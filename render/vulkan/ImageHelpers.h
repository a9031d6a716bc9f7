#pragma once
// Small image helpers of the renderer: images with memory of their own
// (depth, multisample colour, off-screen targets), image views and layout
// barriers. Failures throw runtime errors with short lower-case texts.
// Any thread; the caller owns what is made.

#include <cstdint>

#include <vulkan/vulkan.h>

#include "render/vulkan/VulkanHandles.h"

namespace zkvulkan {

struct OwnedImage {
    UniqueImage image;
    UniqueMemory memory;
};

// A 2D image of one level and one layer with one allocation of its own
// from the first memory type that has `properties`.
void createImage(VkPhysicalDevice physicalDevice, VkDevice device, uint32_t width, uint32_t height,
                 VkSampleCountFlagBits samples, VkFormat format, VkImageTiling tiling, VkImageUsageFlags usage,
                 VkMemoryPropertyFlags properties, OwnedImage& out);

// A texture's 2D image of one layer in optimal tiling: sampled, filled by
// transfers and read by them (mip levels made by blits, defragmentation).
VkImageCreateInfo sampledImageInfo(VkFormat format, uint32_t width, uint32_t height, uint32_t mipLevels);

// A 2D view of level 0 and layer 0.
VkImageView createImageView(VkDevice device, VkImage image, VkFormat format, VkImageAspectFlags aspect);

struct ImageBarrier {
    VkImageLayout oldLayout;
    VkImageLayout newLayout;
    VkAccessFlags srcAccess;
    VkAccessFlags dstAccess;
    VkPipelineStageFlags srcStage;
    VkPipelineStageFlags dstStage;
};

// Records one colour-image barrier over levels [baseLevel, baseLevel + levelCount).
void recordImageBarrier(VkCommandBuffer commands, VkImage image, const ImageBarrier& barrier, uint32_t baseLevel,
                        uint32_t levelCount);

} // namespace zkvulkan
