/*
 * Cuts fixed-size uniform slices out of large mapped buffers and recycles those buffers between
 * frames. allocate() moves an offset through the newest buffer and asks the manager for another
 * one when the next slice no longer fits; the manager takes one from its free list or makes a
 * buffer together with its descriptor set. A lifetime holds only indices into the manager's
 * records, and these stay valid because records are not removed before the manager is destroyed.
 * The GPU must have finished with the slices before returnBuffers() runs, since the next taker
 * overwrites them.
 */
#include "render/vulkan/UniformBuffers.h"

#include <algorithm>
#include <mutex>

#include "render/vulkan/Allocator.h"
#include "render/vulkan/VulkanCheck.h"

namespace zkvulkan {

// --- lifetime -------------------------------------------------------------------------------

UniformBufferLifetime::UniformBufferLifetime(UniformBufferManager& manager) : manager_(manager) {}

UniformBufferLifetime::~UniformBufferLifetime()
{
    returnBuffers();
}

UniformSlice UniformBufferLifetime::allocate(VkCommandBuffer)
{
    const uint32_t slice = manager_.sliceBytes();
    // The sum is made in 64 bits so it cannot wrap. With 256-byte slices a buffer holds 4096: at
    // offset 1048320 the sum is exactly 1048576 and still fits, and the slice after that takes a
    // new buffer.
    if (!haveCurrent_ || VkDeviceSize(offset_) + slice > UniformBufferManager::kBufferBytes) {
        // If this throws, the offset and the list stay as they were, so the lifetime can still be
        // returned normally.
        buffers_.push_back(manager_.acquireBuffer());
        haveCurrent_ = true;
        offset_ = 0;
    }
    // Looked up again on each call and not kept: making a buffer can grow the manager's vector and
    // move its records.
    const UniformBufferManager::Buffer& buffer = manager_.buffer(buffers_.back());
    UniformSlice result;
    result.data = static_cast<uint8_t*>(buffer.mapped) + offset_;
    result.offset = offset_;
    result.descriptorSet = buffer.descriptorSet;
    // Offsets are whole multiples of the slice size, so that size has to satisfy the device's
    // minUniformBufferOffsetAlignment.
    offset_ += slice;
    return result;
}

void UniformBufferLifetime::returnBuffers()
{
    for (size_t index : buffers_)
        manager_.returnBuffer(index);
    // Clearing the list makes a second call, such as the destructor's after an explicit one,
    // return nothing twice. The lifetime can be used again afterwards.
    buffers_.clear();
    haveCurrent_ = false;
    offset_ = 0;
}

// --- manager --------------------------------------------------------------------------------

UniformBufferManager::UniformBufferManager(VkDevice device, Allocator& allocator, VkDescriptorSetLayout objectSetLayout,
                                           uint32_t sliceBytes)
    : device_(device), allocator_(allocator), objectSetLayout_(objectSetLayout),
      sliceBytes_(std::clamp<uint32_t>(sliceBytes, 1, uint32_t(kBufferBytes)))
{
    // One dynamic descriptor for each possible set, so the pool's capacity matches the limit that
    // acquireBuffer() checks.
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, kMaxBuffers};
    VkDescriptorPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    info.maxSets = kMaxBuffers;
    info.poolSizeCount = 1;
    info.pPoolSizes = &size;
    check(vkCreateDescriptorPool(device_, &info, nullptr, descriptorPool_.replace(device_)),
          "vk::Device::createDescriptorPool");
}

UniformBufferManager::~UniformBufferManager()
{
    // The allocator may already have lost its handle; then there is nothing left to destroy here.
    std::lock_guard<std::mutex> lock(allocator_.mutex());
    if (gpu::MemoryAllocator* memory = allocator_.handle())
        for (Buffer& buffer : buffers_)
            memory->destroyBuffer(buffer.buffer, buffer.allocation);
    // The sets go with the pool.
}

std::unique_ptr<UniformBufferLifetime> UniformBufferManager::newLifetime()
{
    return std::make_unique<UniformBufferLifetime>(*this);
}

size_t UniformBufferManager::acquireBuffer()
{
    // A recycled buffer keeps its mapping and its written descriptor set, so nothing has to be set
    // up again. After 0, 1, 2 are returned in that order, 2 is taken first.
    if (!freeBuffers_.empty()) {
        const size_t index = freeBuffers_.back();
        freeBuffers_.pop_back();
        return index;
    }

    // The pool holds one set per buffer.
    if (buffers_.size() >= kMaxBuffers)
        throw VulkanError(VK_ERROR_OUT_OF_POOL_MEMORY, "vk::Device::allocateDescriptorSets");

    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = kBufferBytes;
    bufferInfo.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Host-visible and coherent, never device-only: writes need no upload.
    gpu::AllocationCreateInfo allocationInfo;
    allocationInfo.usage = gpu::MemoryUsage::Auto;
    allocationInfo.flags = gpu::ALLOCATION_CREATE_MAPPED | gpu::ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE;
    Buffer buffer;
    gpu::AllocationInfo mapped;
    VkResult result;
    {
        std::lock_guard<std::mutex> lock(allocator_.mutex());
        result = allocator_.handle()->createBuffer(bufferInfo, allocationInfo, &buffer.buffer, &buffer.allocation,
                                                   &mapped);
        // Slices are written straight through this pointer, so a buffer without a mapping counts
        // as a failure. It is destroyed here because no record owns it yet.
        if (result == VK_SUCCESS && !mapped.mappedData) {
            allocator_.handle()->destroyBuffer(buffer.buffer, buffer.allocation);
            result = VK_ERROR_MEMORY_MAP_FAILED;
        }
    }
    check(result, "vk::Device::createBuffer");
    buffer.mapped = mapped.mappedData;

    // Sets are never freed one by one: a set is taken only once its buffer exists.
    VkDescriptorSetAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorPool = descriptorPool_.get();
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &objectSetLayout_;
    VkDescriptorSet set = VK_NULL_HANDLE;
    const VkResult setResult = vkAllocateDescriptorSets(device_, &allocate, &set);
    // The buffer is not in buffers_ yet, so the destructor would not find it; it has to be freed
    // before the throw.
    if (setResult != VK_SUCCESS) {
        std::lock_guard<std::mutex> lock(allocator_.mutex());
        allocator_.handle()->destroyBuffer(buffer.buffer, buffer.allocation);
        throw VulkanError(setResult, "vk::Device::allocateDescriptorSets");
    }
    buffer.descriptorSet = set;

    // The descriptor covers one slice from offset 0, and the dynamic offset shifts that window at
    // bind time. With 256-byte slices, offset 512 shows the shader bytes 512 to 767, so the set is
    // written only once.
    VkDescriptorBufferInfo range{buffer.buffer, 0, sliceBytes_};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    write.pBufferInfo = &range;
    vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);

    buffers_.push_back(buffer);
    return buffers_.size() - 1;
}

void UniformBufferManager::returnBuffer(size_t index)
{
    // The index is not checked for duplicates: returning one twice would hand the same buffer to
    // two takers.
    freeBuffers_.push_back(index);
}

} // namespace zkvulkan
