#pragma once
// The descriptor-set layouts and the pipeline layout every draw uses, and
// the matrix of graphics pipelines the command encoder indexes per draw.
//   set 0: scene (projection, scene constants, light clusters)
//   set 1: per-draw object constants (dynamic uniform buffer)
//   set 2: four texture views and a sampler for each
// The pipeline matrix (fifteen programs x seven vertex formats x five blend
// slots x four depth modes x four topologies) is filled on demand: a
// pipeline is compiled the first time a draw needs it, through one
// pipeline cache, and kept for the renderer's life. Building all 8,400
// up front costs seconds on a software driver for combinations most worlds
// never draw. Every program reads only the vertex inputs it declares; an
// input the vertex format lacks comes from a one-vertex buffer of defaults
// (binding 1: normal and texture coordinate 0, tangent (0, 0, 0, 1), colour
// white), so that every format draws in every program. The six lit
// programs have matte twins (blocks 9 to 14), built without the specular
// sums, for materials whose specular colour is black: the same image at
// about two thirds of the fragment cost on lavapipe. The pipelines of the
// blend modes that blend drop fragments whose alpha is 0 (a specialisation
// constant of the fragment stage), as the fixed-function renderers' alpha
// test does, and so do those of the fifth blend slot, opaque draws with a
// mask; other opaque ones keep no discard and their early depth tests.
// Layouts made at set-up on the main thread; pipelines made and read on the
// render thread.

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

#include "render/device/Device.h"
#include "render/vulkan/VulkanHandles.h"

namespace zkvulkan {

class ShaderModules;

class Pipelines {
public:
    static constexpr int kProgramBlocks = 15;
    // The first matte twin; the blocks before it are the plain programs.
    static constexpr int kFirstMatteBlock = 9;
    static constexpr int kBlendModes = 4;
    // The blend slot of an opaque draw with a mask: not blended, but its
    // transparent fragments dropped all the same (they would write depth).
    static constexpr int kOpaqueMaskedSlot = kBlendModes;
    static constexpr int kBlendSlots = kBlendModes + 1;
    static constexpr int kPipelinesPerBlock = zkdeviceinterface::Device::VERTEXFORMAT_COUNT * kBlendSlots * 16;
    static constexpr uint32_t kTextureUnits = 4;
    static constexpr uint32_t kSamplerBinding = 4; // the first of four, one per unit
    static constexpr int kDepthModes = 4;
    static constexpr int kTopologies = 4; // line list, line strip, triangle list, triangle strip
    // The binding of the defaults buffer, and where in it each default sits.
    static constexpr uint32_t kDefaultsBinding = 1;
    static constexpr uint32_t kDefaultColourOffset = 16;
    static constexpr uint32_t kDefaultsBytes = 20;
    // The defaults buffer's contents: floats (0, 0, 0, 1), then white bytes.
    static const uint8_t* defaultsData();

    Pipelines(const ShaderModules& shaderModules, VkDevice device, VkRenderPass renderPass,
              VkSampleCountFlagBits sampleCount);
    ~Pipelines();
    Pipelines(const Pipelines&) = delete;
    Pipelines& operator=(const Pipelines&) = delete;

    // The layouts and an empty pipeline cache (seeded with `cacheData`
    // when given); no pipeline yet. True when done; Vulkan failures throw.
    bool init(const std::vector<uint8_t>& cacheData = {});
    void initLayouts();

    // The slot of a combination inside its program block; blendMode is a
    // blend slot (a blend mode or kOpaqueMaskedSlot).
    static int index(int vertexFormat, int blendMode, int depthMode, int topology)
    {
        return (vertexFormat * kBlendSlots + blendMode) * 16 + depthMode * 4 + topology;
    }
    // The blend slot of a draw in a blend mode, with a mask or without.
    static int blendSlot(int blendMode, bool masked)
    {
        return masked && blendMode == zkdeviceinterface::Device::BM_OPAQUE ? kOpaqueMaskedSlot : blendMode;
    }
    // The fragment shaders' specialisation constant DISCARD_TRANSPARENT.
    static constexpr uint32_t kDiscardTransparentConstant = 0;
    // Whether the pipelines of a blend slot drop fragments whose alpha is 0.
    static bool dropsTransparentFragments(int blendMode);
    // The matte twin of a program block, or -1 for one without (unlit
    // programs, and the twins themselves).
    static int matteBlock(int block);
    // The pipeline of the combination, compiled on first use. Null for a
    // combination out of range. Throws VulkanError when the driver refuses.
    VkPipeline get(int block, int vertexFormat, int blendMode, int depthMode, int topology);
    // Compiles every combination not made yet; their number.
    size_t buildAll();
    // Pipelines made so far.
    size_t builtCount() const { return builtCount_; }
    // The pipeline cache's contents, to seed a later renderer.
    std::vector<uint8_t> cacheData() const;

    VkPipelineLayout pipelineLayout() const { return pipelineLayout_.get(); }
    VkDescriptorSetLayout sceneSetLayout() const { return sceneSetLayout_.get(); }
    VkDescriptorSetLayout objectSetLayout() const { return objectSetLayout_.get(); }
    VkDescriptorSetLayout textureSetLayout() const { return textureSetLayout_.get(); }
    // Null where no pipeline was built (yet).
    VkPipeline pipeline(int block, int index) const;

    // What the matrix is built for.
    const ShaderModules& shaderModules() const { return shaderModules_; }
    VkRenderPass renderPass() const { return renderPass_; }
    VkSampleCountFlagBits sampleCount() const { return sampleCount_; }

private:
    VkPipeline create(int block, int vertexFormat, int blendMode, int depthMode, int topology);

    std::vector<UniquePipeline> pipelineMatrix_; // block x 512 + index; slots empty until used
    VkPipelineCache pipelineCache_ = VK_NULL_HANDLE;
    size_t builtCount_ = 0;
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
