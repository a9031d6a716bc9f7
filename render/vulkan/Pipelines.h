#pragma once
// The descriptor-set layouts and the pipeline layout every draw uses, and
// the matrix of graphics pipelines the command encoder indexes per draw.
//   set 0: scene (projection, scene constants, light clusters)
//   set 1: per-draw object constants (dynamic uniform buffer)
//   set 2: four texture views and one sampler
// The pipeline matrix itself (nine programs x seven vertex formats x blend,
// depth and topology) is not built yet: every slot is empty and the command
// encoder draws nothing. Made once at set-up on the main thread; read by the
// render thread.

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

#include "render/vulkan/VulkanHandles.h"

namespace zkvulkan {

class ShaderModules;

class Pipelines {
public:
    static constexpr int kProgramBlocks = 9;
    static constexpr int kPipelinesPerBlock = 512;
    static constexpr uint32_t kTextureUnits = 4;
    static constexpr uint32_t kSamplerBinding = 4;

    Pipelines(const ShaderModules& shaderModules, VkDevice device, VkRenderPass renderPass,
              VkSampleCountFlagBits sampleCount);
    Pipelines(const Pipelines&) = delete;
    Pipelines& operator=(const Pipelines&) = delete;

    // The layouts, then the pipeline matrix (not yet: the slots stay
    // empty). True when done; Vulkan failures throw.
    bool init();
    void initLayouts();

    VkPipelineLayout pipelineLayout() const { return pipelineLayout_.get(); }
    VkDescriptorSetLayout sceneSetLayout() const { return sceneSetLayout_.get(); }
    VkDescriptorSetLayout objectSetLayout() const { return objectSetLayout_.get(); }
    VkDescriptorSetLayout textureSetLayout() const { return textureSetLayout_.get(); }
    // Null where no pipeline was built.
    VkPipeline pipeline(int block, int index) const;
    bool matrixBuilt() const { return false; }

    // What the matrix is built for.
    const ShaderModules& shaderModules() const { return shaderModules_; }
    VkRenderPass renderPass() const { return renderPass_; }
    VkSampleCountFlagBits sampleCount() const { return sampleCount_; }

private:
    std::vector<UniquePipeline> pipelineMatrix_; // block x 512 + index; empty until built
    UniquePipelineLayout pipelineLayout_;
    UniqueDescriptorSetLayout sceneSetLayout_;
    UniqueDescriptorSetLayout objectSetLayout_;
    UniqueDescriptorSetLayout textureSetLayout_;
    const ShaderModules& shaderModules_;
    VkDevice device_;
    VkRenderPass renderPass_;
    VkSampleCountFlagBits sampleCount_;
};

} // namespace zkvulkan
