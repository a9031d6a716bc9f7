#pragma once
// The GPU side of the clustered point and spot lights: one storage buffer
// with a region of CLUSTER_REGION_SIZE bytes per swapchain image (cluster
// table, light arrays, light index list), bound at set 0, binding 2.
// The buffer is made (zeroed: no lights) at set-up; filling it per frame
// from the scene's lights is not built yet. Render thread.

#include <cstdint>

#include <glm/glm.hpp>
#include <vulkan/vulkan.h>

#include "render/device/Device.h"
#include "render/vulkan/memory/MemoryAllocator.h"

namespace zkvulkan {

class Allocator;

class ClusteredShading {
public:
    static constexpr VkDeviceSize CLUSTER_REGION_SIZE = 8540160;

    ClusteredShading() = default;
    ~ClusteredShading() { destroy(); }
    ClusteredShading(const ClusteredShading&) = delete;
    ClusteredShading& operator=(const ClusteredShading&) = delete;

    // One region per image; a host-visible buffer is written through its
    // own mapping, another one through a staging buffer of the same size.
    // False when a buffer cannot be made. Replaces earlier buffers.
    bool init(VkDevice device, Allocator& allocator, uint32_t imageCount);
    // Frees the buffers (the device must still exist).
    void destroy();

    // (buffer, offset, range) of image i's region.
    VkDescriptorBufferInfo getDescriptorBufferInfo(uint32_t imageIndex) const;
    uint32_t regionCount() const { return regionCount_; }
    bool hasStagingBuffer() const { return stagingBuffer_ != VK_NULL_HANDLE; }

    // Per frame: the light lists of the scene (not yet: nothing is listed).
    void update(const zkdeviceinterface::SceneDescription& scene, const glm::mat4& projection);
    // Per frame, before the render pass: the region of the image (not yet).
    void updateGpuBuffer(uint32_t imageIndex, VkCommandBuffer commandBuffer);

private:
    Allocator* allocator_ = nullptr;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    gpu::Allocation allocation_ = nullptr;
    VkBuffer stagingBuffer_ = VK_NULL_HANDLE;
    gpu::Allocation stagingAllocation_ = nullptr;
    void* mapped_ = nullptr;
    uint32_t regionCount_ = 0;
};

} // namespace zkvulkan
