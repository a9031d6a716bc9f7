/*
 * Turns an allocation request into a ranked list of memory type indices. The request's usage,
 * host-access flags and explicit property bits are first folded into one rule; the device's types
 * are then filtered by its required bits and sorted by a small integer cost. Nothing is kept
 * between calls, so equal arguments give equal lists. The host-access query reads the same request
 * on its own and takes no part in the ranking.
 */
#include "render/vulkan/memory/MemoryTypes.h"

#include <algorithm>
#include <bit>

namespace zkvulkan::gpu {

namespace {

constexpr VkMemoryPropertyFlags kHostUsable = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                              VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
// A type with one of these bits is dropped unless the rule requires that same bit, which only the
// caller's requiredFlags can bring about.
constexpr VkMemoryPropertyFlags kNeverOffered = VK_MEMORY_PROPERTY_PROTECTED_BIT |
                                                VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT;

int missing(VkMemoryPropertyFlags wanted, VkMemoryPropertyFlags have)
{
    return std::popcount(static_cast<uint32_t>(wanted & ~have));
}

} // namespace

bool wantsHostAccess(const AllocationCreateInfo& info)
{
    switch (info.usage) {
    case MemoryUsage::CpuOnly:
    case MemoryUsage::CpuToGpu:
    case MemoryUsage::GpuToCpu:
        return true;
    default:
        break;
    }
    // Usages that fix no host access by themselves are decided here. The transfer-instead flag
    // alone does not count, nor does a host-visible bit that is merely preferred.
    return (info.flags & (ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE | ALLOCATION_CREATE_HOST_ACCESS_RANDOM)) !=
               0 ||
           (info.requiredFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
}

MemoryTypeRule memoryTypeRule(const AllocationCreateInfo& info)
{
    MemoryTypeRule rule;
    const bool sequential = (info.flags & ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE) != 0;
    const bool random = (info.flags & ALLOCATION_CREATE_HOST_ACCESS_RANDOM) != 0;
    const bool transferInstead = (info.flags & ALLOCATION_CREATE_HOST_ACCESS_ALLOW_TRANSFER_INSTEAD) != 0;
    switch (info.usage) {
    case MemoryUsage::Unknown:
        break;
    case MemoryUsage::GpuOnly:
        rule.preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        rule.notPreferred = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        break;
    case MemoryUsage::CpuOnly:
        rule.required = kHostUsable;
        rule.notPreferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case MemoryUsage::CpuToGpu:
        rule.required = kHostUsable;
        rule.preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case MemoryUsage::GpuToCpu:
        rule.required = kHostUsable;
        rule.preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        break;
    case MemoryUsage::Auto:
        // Random access is tested first, so it wins when both host-access flags are set.
        if (random) {
            rule.required = kHostUsable;
            rule.preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        } else if (sequential && transferInstead) {
            // Nothing is required here, which keeps types the host cannot see in the running; the
            // cost in memoryTypeCandidates sets their order.
            rule.deviceLocalBeforeHostVisible = true;
        } else if (sequential) {
            // Staging: plain system memory where the device has it.
            rule.required = kHostUsable;
            rule.notPreferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        } else {
            rule.preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            rule.notPreferred = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        }
        break;
    }
    // Explicit flags add to the usage's bits and never remove any. GpuOnly with HOST_VISIBLE
    // preferred has that bit both preferred and unwanted, so it costs each type one point either
    // way and cancels out.
    rule.required |= info.requiredFlags;
    rule.preferred |= info.preferredFlags;
    // Must follow the merge, since requiredFlags alone may have brought in HOST_VISIBLE.
    if (rule.required & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)
        rule.required |= VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    return rule;
}

std::vector<uint32_t> memoryTypeCandidates(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                                           const AllocationCreateInfo& info)
{
    const MemoryTypeRule rule = memoryTypeRule(info);
    struct Candidate {
        int cost;
        uint32_t index;
    };
    std::vector<Candidate> candidates;
    // The bound of 32 keeps the shift below within the width of typeBits.
    for (uint32_t i = 0; i < properties.memoryTypeCount && i < 32; ++i) {
        if (!(typeBits & (1u << i)))
            continue;
        const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
        if ((flags & rule.required) != rule.required)
            continue;
        if ((flags & kNeverOffered) & ~rule.required)
            continue;
        // For plain GpuOnly, a type that is only device-local costs 0, one also host-visible costs
        // 1, and one host-visible but not device-local costs 2.
        int cost = missing(rule.preferred, flags) + std::popcount(static_cast<uint32_t>(rule.notPreferred & flags));
        if (rule.deviceLocalBeforeHostVisible) {
            const bool deviceLocal = flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            const bool hostUsable = (flags & kHostUsable) == kHostUsable;
            // Adds 0 for device-local and host-usable, 1 for device-local only, 2 for host-usable
            // only and 3 for neither.
            cost += (deviceLocal ? 0 : 2) + (hostUsable ? 0 : 1);
        }
        candidates.push_back({cost, i});
    }
    // Candidates were added by rising index, and the stable sort keeps that order among equal
    // costs.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });
    std::vector<uint32_t> order;
    order.reserve(candidates.size());
    for (const Candidate& candidate : candidates)
        order.push_back(candidate.index);
    // Empty when no type passes the filters.
    return order;
}

} // namespace zkvulkan::gpu
