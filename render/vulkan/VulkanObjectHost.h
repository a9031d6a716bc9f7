#pragma once
// What the Vulkan renderer's objects (textures, dynamic textures, vertex
// and index buffers) and its command encoder reach of the renderer beyond
// the device interface: the Vulkan device and allocator, one-shot upload
// command buffers, work deferred until frames in flight finish, texture
// descriptors and upload formats, and the samplers, pipelines and frame
// serials a recording uses. VulkanRenderer implements it; those files see
// only this. Threads as VulkanRenderer.h says for each operation.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <vulkan/vulkan.h>

#include "render/device/Device.h"
#include "render/vulkan/Allocator.h"
#include "render/vulkan/TextureDescriptors.h"
#include "render/vulkan/TextureFormats.h"
#include "render/vulkan/VulkanHandles.h"

namespace zkvulkan {

class Pipelines;
class VulkanVertexBuffer;

class VulkanObjectHost : public zkdeviceinterface::Device {
public:
    // A pooled one-shot command buffer for uploads and moves, with its own
    // pool and fence.
    struct UtilityCommandBufferData {
        UniqueCommandPool commandPool;
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        UniqueFence fence;
    };

    virtual VkDevice device() const = 0;
    virtual Allocator& allocator() = 0;
    virtual uint32_t maxImageDimension() const = 0;
    virtual const std::optional<TextureUploadFormat>& uploadFormat(int format) const = 0;
    // Null before the set-up made them and once the renderer goes.
    virtual TextureDescriptorManager* textureDescriptors() const = 0;

    // Any thread. Empty when no pool or command buffer can be had.
    virtual std::unique_ptr<UtilityCommandBufferData> beginUtilityCommandBuffer() = 0;
    // Ends, submits and waits; the record goes back to the idle list.
    virtual void submitUtilityCommandBuffer(std::unique_ptr<UtilityCommandBufferData> data) = 0;
    // Runs `task` once every frame that may use what it frees has finished.
    // Any thread. A task must not queue another.
    virtual void addAfterFrameTask(std::function<void()>&& task) = 0;

    // The serial of the frame being recorded (or the last one recorded).
    virtual uint64_t recordingSerial() const = 0;
    // Every frame up to this serial has finished on the GPU. Any thread.
    virtual uint64_t finishedFrameSerial() const = 0;
    // A buffer is going: nothing may draw from it any more. Render thread.
    virtual void bufferReleased(VulkanVertexBuffer* buffer) = 0;

    // What a recording binds.
    virtual VkPipelineLayout pipelineLayout() const = 0;
    virtual Pipelines& pipelines() const = 0;
    virtual VkSampler repeatSampler() const = 0;
    virtual VkSampler clampSampler() const = 0;
    // The sampler of a unit holding the default (white) texture: nearest,
    // without mipmaps.
    virtual VkSampler whiteSampler() const = 0;
    virtual VkImageView defaultTextureView() const = 0;
};

} // namespace zkvulkan
