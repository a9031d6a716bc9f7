#pragma once
// Fetches a Vulkan list the two-call way, asking again while the driver
// answers VK_INCOMPLETE; other failures throw VulkanError naming the call.
// Any thread.

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

#include "render/vulkan/VulkanCheck.h"

namespace zkvulkan {

template <typename T, typename Query>
std::vector<T> enumerateAll(Query query, const char* call)
{
    std::vector<T> items;
    VkResult result;
    do {
        uint32_t count = 0;
        check(query(&count, nullptr), call);
        items.resize(count);
        result = query(&count, items.data());
        if (result != VK_SUCCESS && result != VK_INCOMPLETE)
            check(result, call);
        items.resize(count);
    } while (result == VK_INCOMPLETE);
    return items;
}

} // namespace zkvulkan
