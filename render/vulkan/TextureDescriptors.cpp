#include "render/vulkan/TextureDescriptors.h"

namespace zkvulkan {

TextureDescriptorManager::TextureDescriptorManager(VkDevice device, VkDescriptorSetLayout setLayout)
    : device_(device), setLayout_(setLayout)
{
}

std::unique_ptr<TextureDescriptorLifetime> TextureDescriptorManager::newLifetime()
{
    return std::make_unique<TextureDescriptorLifetime>();
}

} // namespace zkvulkan
