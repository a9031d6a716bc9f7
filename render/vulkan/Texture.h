#pragma once
// The Vulkan renderer's immutable textures: a sampled image with a view,
// uploaded through a staging buffer, with the rest of the mip chain made on
// the GPU when one level is given. Created on the render thread or a loader
// thread (capability flag 42); moved by the defragmentation and destroyed
// only once the frames that may still sample it have finished (render
// thread).

#include <string>

#include <vulkan/vulkan.h>

#include "render/device/Device.h"
#include "render/vulkan/Allocator.h"
#include "render/vulkan/TextureFormats.h"

namespace zkvulkan {

class VulkanObjectHost;

// The view the command encoder reads from any kind of texture.
class BaseTexture {
public:
    // Null until made and once the device has gone.
    VkImageView imageView() const { return imageView_; }

protected:
    BaseTexture() = default;
    ~BaseTexture() = default;

    VkImageView imageView_ = VK_NULL_HANDLE;
};

class Texture final : public BaseTexture,
                      public zkdeviceinterface::Texture,
                      public zkdeviceinterface::DeviceObjectOf<VulkanObjectHost>,
                      public MovableResource {
public:
    // Largest number of levels a caller may give (a 16384-texel edge has 15).
    static constexpr int kMaxLevels = 16;

    Texture(VulkanObjectHost& renderer, Allocator& allocator, TextureFormat format);
    ~Texture() override;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Builds the image from the given levels. False, with the reason in
    // the log and nothing left allocated, for a format the device
    // cannot sample, levels that are not a halving chain within the
    // device's limits, a missing level, or memory that cannot be had.
    // Vulkan failures of the upload throw.
    bool initialize(int levelCount, const zkdeviceinterface::Device::TextureLevel* levels);

    void moveToAllocation(VkCommandBuffer commands, gpu::MemoryAllocator& memory, gpu::Allocation destination,
                          RetiredObjects& retired) override;

    TextureFormat format() const { return format_; }
    VkImage image() const { return image_; }
    gpu::Allocation allocation() const { return allocation_; }
    uint32_t mipLevels() const { return imageCreateInfo_.mipLevels; }
    VkExtent3D extent() const { return imageCreateInfo_.extent; }
    VkFormat vulkanFormat() const { return imageCreateInfo_.format; }

    // Why levels would be refused; empty when they are fine.
    static std::string checkLevels(int levelCount, const zkdeviceinterface::Device::TextureLevel* levels,
                                   uint32_t maxDimension);

private:
    void generateMipmaps(VkCommandBuffer commands, uint32_t mipLevels, int32_t width, int32_t height);
    void deviceGone() override;
    void destroyNow();

    VkDevice device_;
    VkImage image_ = VK_NULL_HANDLE;
    gpu::Allocation allocation_ = nullptr;
    Allocator& allocator_;
    TextureFormat format_;
    AllocationUserData userData_;
    VkImageCreateInfo imageCreateInfo_{};
    VkImageViewCreateInfo viewCreateInfo_{};
};

} // namespace zkvulkan
