#pragma once
// Host memory standing in for a device's memory in the allocator's own
// tests: a memory table of the test's choosing, memory objects that are
// plain byte arrays, a capacity per heap, and allocations that can be made
// to fail. Counts every call so that tests see what reached the "driver".

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "render/vulkan/memory/MemoryBackend.h"

namespace vktest {

class FakeMemoryBackend final : public zkvulkan::gpu::MemoryBackend {
public:
    struct Type {
        VkMemoryPropertyFlags flags;
        uint32_t heap;
    };

    // Heaps of the given sizes; types as listed.
    FakeMemoryBackend(const std::vector<VkDeviceSize>& heaps, const std::vector<Type>& types)
    {
        properties_.memoryHeapCount = uint32_t(heaps.size());
        for (size_t i = 0; i < heaps.size(); ++i)
            properties_.memoryHeaps[i].size = heaps[i];
        properties_.memoryTypeCount = uint32_t(types.size());
        for (size_t i = 0; i < types.size(); ++i)
            properties_.memoryTypes[i] = {types[i].flags, types[i].heap};
    }

    // One heap, one type that is everything (like lavapipe).
    static std::unique_ptr<FakeMemoryBackend> unified(VkDeviceSize heap)
    {
        return std::make_unique<FakeMemoryBackend>(
            std::vector<VkDeviceSize>{heap},
            std::vector<Type>{{VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                   VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                               0}});
    }

    const VkPhysicalDeviceMemoryProperties& memoryProperties() const override { return properties_; }
    uint32_t maxAllocationCount() const override { return maxAllocations; }

    VkResult allocate(uint32_t memoryType, VkDeviceSize size, const zkvulkan::gpu::DedicatedTarget&,
                      VkDeviceMemory* memory) override
    {
        ++allocateCalls;
        if (failNextAllocations > 0) {
            --failNextAllocations;
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        if (size > refuseAbove)
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        const uint64_t handle = ++nextHandle_;
        Object object;
        object.type = memoryType;
        object.bytes.assign(size_t(size), 0);
        objects_[handle] = std::move(object);
        *memory = reinterpret_cast<VkDeviceMemory>(handle);
        return VK_SUCCESS;
    }

    void free(VkDeviceMemory memory) override
    {
        ++freeCalls;
        objects_.erase(reinterpret_cast<uint64_t>(memory));
    }

    VkResult map(VkDeviceMemory memory, void** data) override
    {
        ++mapCalls;
        Object& object = objects_.at(reinterpret_cast<uint64_t>(memory));
        if (object.mapped)
            return VK_ERROR_MEMORY_MAP_FAILED; // mapped twice: a fault of the allocator
        object.mapped = true;
        *data = object.bytes.data();
        return VK_SUCCESS;
    }

    void unmap(VkDeviceMemory memory) override
    {
        ++unmapCalls;
        objects_.at(reinterpret_cast<uint64_t>(memory)).mapped = false;
    }

    size_t liveObjects() const { return objects_.size(); }
    bool mapped(VkDeviceMemory memory) const { return objects_.at(reinterpret_cast<uint64_t>(memory)).mapped; }
    uint8_t* bytes(VkDeviceMemory memory) { return objects_.at(reinterpret_cast<uint64_t>(memory)).bytes.data(); }

    int allocateCalls = 0;
    int freeCalls = 0;
    int mapCalls = 0;
    int unmapCalls = 0;
    int failNextAllocations = 0;
    VkDeviceSize refuseAbove = ~VkDeviceSize(0);
    uint32_t maxAllocations = 4096;

private:
    struct Object {
        uint32_t type = 0;
        bool mapped = false;
        std::vector<uint8_t> bytes;
    };

    VkPhysicalDeviceMemoryProperties properties_{};
    std::map<uint64_t, Object> objects_;
    uint64_t nextHandle_ = 0x1000;
};

} // namespace vktest
