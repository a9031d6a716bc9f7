#include "render/vulkan/UniformBuffers.h"

namespace zkvulkan {

UniformBufferManager::UniformBufferManager(VkDevice device, Allocator& allocator,
                                           VkDescriptorSetLayout objectSetLayout, uint32_t sliceBytes)
    : device_(device), allocator_(allocator), objectSetLayout_(objectSetLayout), sliceBytes_(sliceBytes)
{
}

std::unique_ptr<UniformBufferLifetime> UniformBufferManager::newLifetime()
{
    return std::make_unique<UniformBufferLifetime>();
}

} // namespace zkvulkan
