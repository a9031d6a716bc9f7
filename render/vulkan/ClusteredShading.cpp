#include "render/vulkan/ClusteredShading.h"

#include <cstring>
#include <mutex>

#include "render/vulkan/Allocator.h"

namespace zkvulkan {

bool ClusteredShading::init(VkDevice, Allocator& allocator, uint32_t imageCount)
{
    destroy();
    allocator_ = &allocator;
    const VkDeviceSize size = CLUSTER_REGION_SIZE * imageCount;

    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = size;
    bufferInfo.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    gpu::AllocationCreateInfo allocationInfo;
    allocationInfo.usage = gpu::MemoryUsage::Auto;
    allocationInfo.flags = gpu::ALLOCATION_CREATE_MAPPED | gpu::ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE |
                           gpu::ALLOCATION_CREATE_HOST_ACCESS_ALLOW_TRANSFER_INSTEAD;

    std::lock_guard<std::mutex> lock(allocator.mutex());
    gpu::MemoryAllocator& memory = *allocator.handle();
    gpu::AllocationInfo info;
    if (memory.createBuffer(bufferInfo, allocationInfo, &buffer_, &allocation_, &info) != VK_SUCCESS)
        return false;
    mapped_ = info.mappedData;
    if (!(memory.getAllocationMemoryProperties(allocation_) & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) {
        VkBufferCreateInfo stagingInfo = bufferInfo;
        stagingInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        gpu::AllocationCreateInfo stagingAllocationInfo;
        stagingAllocationInfo.usage = gpu::MemoryUsage::Auto;
        stagingAllocationInfo.flags = gpu::ALLOCATION_CREATE_MAPPED | gpu::ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE;
        if (memory.createBuffer(stagingInfo, stagingAllocationInfo, &stagingBuffer_, &stagingAllocation_, &info) !=
            VK_SUCCESS) {
            memory.destroyBuffer(buffer_, allocation_);
            buffer_ = VK_NULL_HANDLE;
            allocation_ = nullptr;
            return false;
        }
        mapped_ = info.mappedData;
    }
    // No lights until the per-frame lists are written.
    if (mapped_)
        std::memset(mapped_, 0, size);
    regionCount_ = imageCount;
    return true;
}

void ClusteredShading::destroy()
{
    if (!allocator_ || (!buffer_ && !stagingBuffer_))
        return;
    std::lock_guard<std::mutex> lock(allocator_->mutex());
    if (gpu::MemoryAllocator* memory = allocator_->handle()) {
        memory->destroyBuffer(stagingBuffer_, stagingAllocation_);
        memory->destroyBuffer(buffer_, allocation_);
    }
    buffer_ = stagingBuffer_ = VK_NULL_HANDLE;
    allocation_ = stagingAllocation_ = nullptr;
    mapped_ = nullptr;
    regionCount_ = 0;
}

VkDescriptorBufferInfo ClusteredShading::getDescriptorBufferInfo(uint32_t imageIndex) const
{
    return {buffer_, CLUSTER_REGION_SIZE * imageIndex, CLUSTER_REGION_SIZE};
}

void ClusteredShading::update(const zkdeviceinterface::SceneDescription&, const glm::mat4&)
{
    // The per-frame light lists come with the clustered lighting; until
    // then every cluster stays empty.
}

void ClusteredShading::updateGpuBuffer(uint32_t, VkCommandBuffer)
{
    // Nothing to upload while the lists stay empty.
}

} // namespace zkvulkan
