#include "render/vulkan/Pipelines.h"

#include "render/vulkan/VulkanCheck.h"

namespace zkvulkan {

namespace {

VkDescriptorSetLayoutBinding binding(uint32_t index, VkDescriptorType type, VkShaderStageFlags stages)
{
    VkDescriptorSetLayoutBinding record{};
    record.binding = index;
    record.descriptorType = type;
    record.descriptorCount = 1;
    record.stageFlags = stages;
    return record;
}

VkDescriptorSetLayout makeLayout(VkDevice device, const std::vector<VkDescriptorSetLayoutBinding>& bindings)
{
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    check(vkCreateDescriptorSetLayout(device, &info, nullptr, &layout), "vk::Device::createDescriptorSetLayout");
    return layout;
}

} // namespace

Pipelines::Pipelines(const ShaderModules& shaderModules, VkDevice device, VkRenderPass renderPass,
                     VkSampleCountFlagBits sampleCount)
    : shaderModules_(shaderModules), device_(device), renderPass_(renderPass), sampleCount_(sampleCount)
{
}

bool Pipelines::init()
{
    initLayouts();
    // The pipeline matrix comes with the drawing code; until then every
    // slot is empty and draws are refused by the command encoder.
    return true;
}

void Pipelines::initLayouts()
{
    constexpr VkShaderStageFlags kVertex = VK_SHADER_STAGE_VERTEX_BIT;
    constexpr VkShaderStageFlags kFragment = VK_SHADER_STAGE_FRAGMENT_BIT;
    sceneSetLayout_.reset(device_, makeLayout(device_, {
                                                           binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, kVertex),
                                                           binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, kFragment),
                                                           binding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kFragment),
                                                       }));
    objectSetLayout_.reset(device_,
                           makeLayout(device_, {binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
                                                        kVertex | kFragment)}));
    std::vector<VkDescriptorSetLayoutBinding> textures;
    for (uint32_t unit = 0; unit < kTextureUnits; ++unit)
        textures.push_back(binding(unit, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kFragment));
    textures.push_back(binding(kSamplerBinding, VK_DESCRIPTOR_TYPE_SAMPLER, kFragment));
    textureSetLayout_.reset(device_, makeLayout(device_, textures));

    const VkDescriptorSetLayout sets[] = {sceneSetLayout_.get(), objectSetLayout_.get(), textureSetLayout_.get()};
    VkPipelineLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    info.setLayoutCount = 3;
    info.pSetLayouts = sets;
    check(vkCreatePipelineLayout(device_, &info, nullptr, pipelineLayout_.replace(device_)),
          "vk::Device::createPipelineLayout");
}

VkPipeline Pipelines::pipeline(int block, int index) const
{
    if (block < 0 || block >= kProgramBlocks || index < 0 || index >= kPipelinesPerBlock)
        return VK_NULL_HANDLE;
    const size_t slot = size_t(block) * kPipelinesPerBlock + size_t(index);
    return slot < pipelineMatrix_.size() ? pipelineMatrix_[slot].get() : VK_NULL_HANDLE;
}

} // namespace zkvulkan
