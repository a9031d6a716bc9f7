/*
 * The functions keep no state: a probe hands in its device and its own handle wrappers, and they
 * fill them. Setup runs first, with modules feeding FullTargetPipeline, which
 * createFullTargetPipeline turns into a pipeline, and a buffer with its bound memory. The barrier
 * belongs to each recording, after the copy into that buffer. The string each setup function takes
 * goes in front of the failing step's name in the error text.
 */
#pragma once
// What the Vulkan tests' read-back probes build the same way: shader modules
// from SPIR-V compiled into headers, a pipeline that draws one triangle over
// the whole target without vertex input, a host-visible buffer the targets
// are copied into and the barrier that hands the copy to the host. Failures
// throw zkvulkan::VulkanError naming the probe. The probe's own thread.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <vulkan/vulkan.h>

#include "render/vulkan/VulkanCheck.h"
#include "render/vulkan/VulkanHandles.h"

namespace vktest {

// The SPIR-V length is given in bytes although the code pointer is to 32-bit words, so sizeof of
// the whole array is right and an element count would be four times too small. The caller owns the
// module and may drop it once the pipelines built from it exist.
inline zkvulkan::UniqueShaderModule probeShaderModule(VkDevice device, const uint32_t* code, size_t bytes,
                                                      const std::string& probe)
{
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = bytes;
    info.pCode = code;
    zkvulkan::UniqueShaderModule made;
    zkvulkan::check(vkCreateShaderModule(device, &info, nullptr, made.replace(device)), (probe + " shader").c_str());
    return made;
}

// Borrowed handles and the size for one pipeline; nothing here is owned, so all of them must stay
// valid until createFullTargetPipeline returns. The handles and the size have no usable defaults
// and must be filled in.
struct FullTargetPipeline {
    VkShaderModule vertex = VK_NULL_HANDLE;
    VkShaderModule fragment = VK_NULL_HANDLE;
    // Null leaves the vertex shader's specialization constants at the defaults compiled into it.
    const VkSpecializationInfo* vertexSpecialization = nullptr;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t colourAttachments = 1; // each written whole, without blending
};

// Viewport and scissor are baked in, since no dynamic state is declared, so the pipeline fits one
// target size. No depth-stencil state is given, so the render pass must have no depth attachment
// in subpass 0.
inline void createFullTargetPipeline(VkDevice device, const FullTargetPipeline& wanted, zkvulkan::UniquePipeline& out,
                                     const std::string& probe)
{
    constexpr uint32_t kMaxAttachments = 4;
    // Runs before any Vulkan call, so a refused count leaves the output as it was. The limit is
    // the size of the blend array below: 4 passes, 0 and 5 throw.
    if (wanted.colourAttachments == 0 || wanted.colourAttachments > kMaxAttachments)
        throw std::invalid_argument(probe + ": unsupported colour attachment count");
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = wanted.vertex;
    stages[0].pName = "main";
    stages[0].pSpecializationInfo = wanted.vertexSpecialization;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = wanted.fragment;
    stages[1].pName = "main";
    // Left empty because no vertex buffer is bound; the vertex shader has to produce the positions
    // by itself.
    VkPipelineVertexInputStateCreateInfo vertexInput{};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    const VkViewport viewport{0, 0, float(wanted.width), float(wanted.height), 0, 1};
    const VkRect2D scissor{{0, 0}, {wanted.width, wanted.height}};
    VkPipelineViewportStateCreateInfo viewportState{};
    viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;
    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // With culling off, the triangle's winding cannot make it vanish.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend[kMaxAttachments]{};
    // A zeroed mask would discard every channel, so it is set even though blending stays off. All
    // four entries are filled, but Vulkan reads just the first colourAttachments of them.
    for (auto& b : blend)
        b.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                           VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blendState{};
    blendState.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    // Must equal the number of colour attachments in the render pass's subpass.
    blendState.attachmentCount = wanted.colourAttachments;
    blendState.pAttachments = blend;
    VkGraphicsPipelineCreateInfo pipelineInfo{};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    pipelineInfo.stageCount = 2;
    pipelineInfo.pStages = stages;
    pipelineInfo.pVertexInputState = &vertexInput;
    pipelineInfo.pInputAssemblyState = &assembly;
    pipelineInfo.pViewportState = &viewportState;
    pipelineInfo.pRasterizationState = &raster;
    pipelineInfo.pMultisampleState = &multisample;
    pipelineInfo.pColorBlendState = &blendState;
    pipelineInfo.layout = wanted.layout;
    pipelineInfo.renderPass = wanted.renderPass;
    zkvulkan::check(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, out.replace(device)),
                    (probe + " pipeline").c_str());
}

// A buffer of `bytes` the transfer writes into, in host-visible, coherent
// memory of its own.
inline void createReadbackBuffer(VkPhysicalDevice physicalDevice, VkDevice device, VkDeviceSize bytes,
                                 zkvulkan::UniqueBuffer& buffer, zkvulkan::UniqueMemory& memory,
                                 const std::string& probe)
{
    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = bytes;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    zkvulkan::check(vkCreateBuffer(device, &bufferInfo, nullptr, buffer.replace(device)), (probe + " buffer").c_str());
    // The memory type can be chosen only once the buffer exists, because its requirements say
    // which types are allowed.
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, buffer.get(), &requirements);
    VkPhysicalDeviceMemoryProperties properties;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
    const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    uint32_t type = 0;
    // Takes the first type that the buffer allows and that has both properties. With
    // memoryTypeBits 0b1010, types 0 and 2 are skipped by the bit test; if type 1 is device-local
    // only, the loop stops at 3. Reaching memoryTypeCount means none fitted.
    while (type < properties.memoryTypeCount && !((requirements.memoryTypeBits & (1u << type)) &&
                                                  (properties.memoryTypes[type].propertyFlags & wanted) == wanted))
        ++type;
    if (type == properties.memoryTypeCount)
        throw std::runtime_error(probe + ": no host-visible memory for the read-back");
    VkMemoryAllocateInfo memoryInfo{};
    memoryInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The required size can be larger than the bytes asked for, so the allocation uses it and not
    // the buffer's size.
    memoryInfo.allocationSize = requirements.size;
    memoryInfo.memoryTypeIndex = type;
    zkvulkan::check(vkAllocateMemory(device, &memoryInfo, nullptr, memory.replace(device)),
                    (probe + " memory").c_str());
    zkvulkan::check(vkBindBufferMemory(device, buffer.get(), memory.get(), 0), (probe + " bind").c_str());
}

// Makes what the transfer copied into `buffer` visible to the host.
inline void recordReadbackBarrier(VkCommandBuffer commands, VkBuffer buffer)
{
    VkBufferMemoryBarrier toHost{};
    toHost.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    // No queue family ownership changes hands.
    toHost.srcQueueFamilyIndex = toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.buffer = buffer;
    toHost.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                         &toHost, 0, nullptr);
}

} // namespace vktest
