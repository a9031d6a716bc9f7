#pragma once
// The Vulkan renderer's updatable texture (web surfaces and other pictures
// that change at run time): a B8G8R8A8 sRGB image with one level and a
// persistently mapped staging buffer that always holds the whole picture.
// copySubImage writes a rectangle into the staging buffer and uploads it.
//
// The upload waits, on the GPU, for the fragment shaders of frames already
// submitted that sample the image, so a frame in flight never sees a half
// updated picture; frames recorded after the call see the new one.
//
// Render thread (creation, updates, resize, moves); release may come from
// any thread, the objects go once the frames that may use them have
// finished.

#include <cstdint>

#include <vulkan/vulkan.h>

#include "render/device/Device.h"
#include "render/vulkan/Allocator.h"
#include "render/vulkan/Texture.h"

namespace zkvulkan {

class VulkanObjectHost;

class DynamicTexture final : public zkdeviceinterface::Device::DynamicTexture,
                             public BaseTexture,
                             public zkdeviceinterface::DeviceObjectOf<VulkanObjectHost>,
                             public MovableResource {
public:
    static constexpr VkFormat kFormat = VK_FORMAT_B8G8R8A8_SRGB;
    static constexpr int kBytesPerTexel = 4;

    // Stores the size; nothing is made until initialize().
    DynamicTexture(VulkanObjectHost& renderer, Allocator& allocator, int width, int height);
    ~DynamicTexture() override;
    DynamicTexture(const DynamicTexture&) = delete;
    DynamicTexture& operator=(const DynamicTexture&) = delete;

    // Builds staging buffer, image and view at the current size, all opaque
    // white. False (with the reason in the log, nothing left
    // allocated) for a size of 0 or less or beyond the device's limit, or
    // memory that cannot be had.
    bool initialize() override;
    // Writes the rectangle (clipped to the texture) of B, G, R, A texels
    // whose rows start bytesPerRow apart, then uploads. Ignored, with no
    // upload, unless 0 <= x < width, 0 <= y < height, w and h >= 0, and
    // w x 4 <= bytesPerRow, or when pixels is null.
    void copySubImage(const void* pixels, int x, int y, int width, int height, int bytesPerRow) override;
    // Makes the texture anew (white) at the new size; the old objects go
    // after the frames that may use them. A size that cannot be made
    // leaves the texture exactly as it was.
    void resize(int width, int height) override;

    void moveToAllocation(VkCommandBuffer commands, gpu::MemoryAllocator& memory, gpu::Allocation destination,
                          RetiredObjects& retired) override;

    int width() const { return width_; }
    int height() const { return height_; }
    VkImage image() const { return objects_.image; }
    // The picture as the CPU holds it (width x height x 4 bytes); null
    // before initialize.
    const uint8_t* stagingPixels() const { return objects_.mapped; }
    // Uploads made so far (initialize's included).
    uint64_t uploadCount() const { return uploads_; }

private:
    // What initialize makes; swapped whole by resize.
    struct Objects {
        VkBuffer stagingBuffer = VK_NULL_HANDLE;
        gpu::Allocation stagingAllocation = nullptr;
        uint8_t* mapped = nullptr;
        VkImage image = VK_NULL_HANDLE;
        gpu::Allocation allocation = nullptr;
        VkImageView view = VK_NULL_HANDLE;
        VkImageCreateInfo imageCreateInfo{};
        VkImageViewCreateInfo viewCreateInfo{};
    };

    bool build(int width, int height, Objects& out);
    void upload(const Objects& objects, int width, int height, bool initial);
    void retire(const Objects& objects);
    void deviceGone() override;

    VkDevice device_;
    Allocator& allocator_;
    int width_;
    int height_;
    Objects objects_;
    AllocationUserData imageUserData_;
    uint64_t uploads_ = 0;
};

} // namespace zkvulkan
