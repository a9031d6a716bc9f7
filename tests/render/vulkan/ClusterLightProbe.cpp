#include "tests/render/vulkan/ClusterLightProbe.h"

#include <cstring>

#include "render/vulkan/VulkanCheck.h"

// SPIR-V of shaders/cluster_probe.vert and .frag, made at build time.
#include "cluster_probe_frag.h"
#include "cluster_probe_vert.h"

namespace vktest {

namespace {

constexpr VkFormat kTargetFormat = VK_FORMAT_R32G32B32A32_SFLOAT;
constexpr VkDeviceSize kTexelBytes = 16;

VkShaderModule module(VkDevice device, const uint32_t* code, size_t bytes)
{
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = bytes;
    info.pCode = code;
    VkShaderModule made = VK_NULL_HANDLE;
    zkvulkan::check(vkCreateShaderModule(device, &info, nullptr, &made), "cluster probe shader");
    return made;
}

} // namespace

ClusterLightProbe::ClusterLightProbe(zkvulkan::VulkanRenderer& renderer, uint32_t width, uint32_t height,
                                     float planeDepth)
    : renderer_(renderer), device_(renderer.device()), width_(width), height_(height)
{
    try {
        create(planeDepth);
        ok_ = true;
    } catch (const std::exception&) {
        ok_ = false;
    }
}

ClusterLightProbe::~ClusterLightProbe() = default;

void ClusterLightProbe::create(float planeDepth)
{
    using zkvulkan::check;
    VkAttachmentDescription attachments[2]{};
    VkAttachmentReference references[2]{};
    for (int i = 0; i < 2; ++i) {
        zkvulkan::createImage(renderer_.physicalDevice(), device_, width_, height_, VK_SAMPLE_COUNT_1_BIT,
                              kTargetFormat, VK_IMAGE_TILING_OPTIMAL,
                              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                              VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, targets_[i]);
        views_[i].reset(device_, zkvulkan::createImageView(device_, targets_[i].image.get(), kTargetFormat,
                                                           VK_IMAGE_ASPECT_COLOR_BIT));
        attachments[i].format = kTargetFormat;
        attachments[i].samples = VK_SAMPLE_COUNT_1_BIT;
        attachments[i].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachments[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachments[i].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachments[i].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        attachments[i].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        attachments[i].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        references[i] = {uint32_t(i), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    }
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 2;
    subpass.pColorAttachments = references;
    VkSubpassDependency dependencies[2]{};
    // The frame that wrote the scene uniforms and clusters came before.
    dependencies[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    dependencies[0].dstSubpass = 0;
    dependencies[0].srcStageMask = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    dependencies[0].dstStageMask = VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    dependencies[0].srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    dependencies[0].dstAccessMask = VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_SHADER_READ_BIT;
    dependencies[1].srcSubpass = 0;
    dependencies[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    dependencies[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependencies[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    dependencies[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    dependencies[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    VkRenderPassCreateInfo passInfo{};
    passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    passInfo.attachmentCount = 2;
    passInfo.pAttachments = attachments;
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    passInfo.dependencyCount = 2;
    passInfo.pDependencies = dependencies;
    check(vkCreateRenderPass(device_, &passInfo, nullptr, renderPass_.replace(device_)), "cluster probe pass");

    const VkImageView views[2] = {views_[0].get(), views_[1].get()};
    VkFramebufferCreateInfo framebufferInfo{};
    framebufferInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    framebufferInfo.renderPass = renderPass_.get();
    framebufferInfo.attachmentCount = 2;
    framebufferInfo.pAttachments = views;
    framebufferInfo.width = width_;
    framebufferInfo.height = height_;
    framebufferInfo.layers = 1;
    check(vkCreateFramebuffer(device_, &framebufferInfo, nullptr, framebuffer_.replace(device_)),
          "cluster probe framebuffer");

    zkvulkan::UniqueShaderModule vertex(device_, module(device_, clusterProbeVert, sizeof(clusterProbeVert)));
    zkvulkan::UniqueShaderModule fragment(device_, module(device_, clusterProbeFrag, sizeof(clusterProbeFrag)));
    const VkSpecializationMapEntry depthEntry{0, 0, sizeof(float)};
    VkSpecializationInfo specialization{};
    specialization.mapEntryCount = 1;
    specialization.pMapEntries = &depthEntry;
    specialization.dataSize = sizeof(float);
    specialization.pData = &planeDepth;
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vertex.get();
    stages[0].pName = "main";
    stages[0].pSpecializationInfo = &specialization;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fragment.get();
    stages[1].pName = "main";
    VkPipelineVertexInputStateCreateInfo vertexInput{};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    const VkViewport viewport{0, 0, float(width_), float(height_), 0, 1};
    const VkRect2D scissor{{0, 0}, {width_, height_}};
    VkPipelineViewportStateCreateInfo viewportState{};
    viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;
    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend[2]{};
    for (auto& b : blend)
        b.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                           VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blendState{};
    blendState.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blendState.attachmentCount = 2;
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
    pipelineInfo.layout = renderer_.pipelineLayout();
    pipelineInfo.renderPass = renderPass_.get();
    check(vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, pipeline_.replace(device_)),
          "cluster probe pipeline");

    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = 2 * VkDeviceSize(width_) * height_ * kTexelBytes;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    check(vkCreateBuffer(device_, &bufferInfo, nullptr, readback_.replace(device_)), "cluster probe buffer");
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device_, readback_.get(), &requirements);
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(renderer_.physicalDevice(), &memory);
    const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    uint32_t type = 0;
    while (type < memory.memoryTypeCount &&
           !((requirements.memoryTypeBits & (1u << type)) && (memory.memoryTypes[type].propertyFlags & wanted) == wanted))
        ++type;
    VkMemoryAllocateInfo memoryInfo{};
    memoryInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    memoryInfo.allocationSize = requirements.size;
    memoryInfo.memoryTypeIndex = type;
    check(vkAllocateMemory(device_, &memoryInfo, nullptr, readbackMemory_.replace(device_)), "cluster probe memory");
    check(vkBindBufferMemory(device_, readback_.get(), readbackMemory_.get(), 0), "cluster probe bind");
}

std::vector<ClusterLightProbe::Sums> ClusterLightProbe::draw(VkDescriptorSet sceneSet)
{
    if (!ok_ || !sceneSet)
        return {};
    auto commands = renderer_.beginUtilityCommandBuffer();
    if (!commands)
        return {};
    VkCommandBuffer cb = commands->commandBuffer;
    VkClearValue clears[2]{};
    VkRenderPassBeginInfo pass{};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = renderPass_.get();
    pass.framebuffer = framebuffer_.get();
    pass.renderArea = {{0, 0}, {width_, height_}};
    pass.clearValueCount = 2;
    pass.pClearValues = clears;
    vkCmdBeginRenderPass(cb, &pass, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_.get());
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer_.pipelineLayout(), 0, 1, &sceneSet, 0,
                            nullptr);
    vkCmdDraw(cb, 3, 1, 0, 0);
    vkCmdEndRenderPass(cb);
    const VkDeviceSize imageBytes = VkDeviceSize(width_) * height_ * kTexelBytes;
    for (int i = 0; i < 2; ++i) {
        VkBufferImageCopy region{};
        region.bufferOffset = imageBytes * VkDeviceSize(i);
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {width_, height_, 1};
        vkCmdCopyImageToBuffer(cb, targets_[i].image.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback_.get(), 1,
                               &region);
    }
    VkBufferMemoryBarrier toHost{};
    toHost.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    toHost.srcQueueFamilyIndex = toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.buffer = readback_.get();
    toHost.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &toHost, 0,
                         nullptr);
    renderer_.submitUtilityCommandBuffer(std::move(commands));

    void* mapped = nullptr;
    if (vkMapMemory(device_, readbackMemory_.get(), 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
        return {};
    std::vector<Sums> sums(size_t(width_) * height_);
    const auto* floats = static_cast<const float*>(mapped);
    const size_t pixelCount = sums.size();
    for (size_t p = 0; p < pixelCount; ++p) {
        sums[p].diffuse = glm::vec3(floats[4 * p], floats[4 * p + 1], floats[4 * p + 2]);
        const size_t s = 4 * (pixelCount + p);
        sums[p].specular = glm::vec3(floats[s], floats[s + 1], floats[s + 2]);
    }
    vkUnmapMemory(device_, readbackMemory_.get());
    return sums;
}

} // namespace vktest
