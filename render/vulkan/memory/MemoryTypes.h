#pragma once
// How the allocator picks a memory type for a request: what the intended
// use requires, prefers and would rather avoid, and the candidate types in
// the order they are tried. Pure functions of the device's memory table.

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

namespace zkvulkan::gpu {

// Tiling class of what is bound to an allocation.
enum class ResourceClass : int {
    Linear = 0,  // buffers and linear-tiling images
    Optimal = 1, // optimal-tiling images
};

// Intended use of an allocation; the values follow the usual allocator
// vocabulary (GPU_ONLY, CPU_TO_GPU, ... and AUTO).
enum class MemoryUsage : int {
    Unknown = 0, // only the explicit flags count
    GpuOnly = 1,
    CpuOnly = 2,
    CpuToGpu = 3,
    GpuToCpu = 4,
    Auto = 7, // from the host-access flags
};

enum AllocationCreateFlagBits : uint32_t {
    // A memory object of its own, never shared or moved.
    ALLOCATION_CREATE_DEDICATED_MEMORY = 0x0001,
    // Mapped for its whole life (where the memory is host-visible);
    // AllocationInfo::mappedData holds the address.
    ALLOCATION_CREATE_MAPPED = 0x0004,
    // The host writes it in order (staging, uniforms) ...
    ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE = 0x0400,
    // ... or reads and writes it anywhere.
    ALLOCATION_CREATE_HOST_ACCESS_RANDOM = 0x0800,
    // With sequential writes: device-local memory the host cannot see is
    // acceptable too; the caller then uploads through a staging buffer.
    ALLOCATION_CREATE_HOST_ACCESS_ALLOW_TRANSFER_INSTEAD = 0x1000,
};

struct AllocationCreateInfo {
    uint32_t flags = 0;
    MemoryUsage usage = MemoryUsage::Unknown;
    VkMemoryPropertyFlags requiredFlags = 0;
    VkMemoryPropertyFlags preferredFlags = 0;
    void* userData = nullptr;
};

// What a request asks of a memory type. Host access always asks for
// HOST_COHERENT as well, so that no caller ever has to flush or invalidate.
struct MemoryTypeRule {
    VkMemoryPropertyFlags required = 0;
    VkMemoryPropertyFlags preferred = 0;
    VkMemoryPropertyFlags notPreferred = 0;
    // Device-local first, then host-visible (transfer-instead uniforms).
    bool deviceLocalBeforeHostVisible = false;
};

MemoryTypeRule memoryTypeRule(const AllocationCreateInfo& info);

// Whether the request wants host access at all (and so a host-visible type
// unless transfer-instead allows otherwise).
bool wantsHostAccess(const AllocationCreateInfo& info);

// The types allowed by typeBits that meet the rule, cheapest first (fewest
// preferred flags missing, fewest unwanted flags present, then by index).
// Protected and lazily allocated types are never offered.
std::vector<uint32_t> memoryTypeCandidates(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                                           const AllocationCreateInfo& info);

} // namespace zkvulkan::gpu
