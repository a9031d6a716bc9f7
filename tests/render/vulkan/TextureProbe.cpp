/*
 * Reads one texel of a texture by drawing: a small target is rendered with the texture and sampler
 * bound, copied to a host-visible buffer and its first pixel returned. The constructor builds all
 * the Vulkan objects once through create(), and sample() reuses them for each call, rewriting the
 * single descriptor set and overwriting the target and buffer. Calls therefore must not overlap on
 * the GPU. If setup failed, ok_ stays false and sample() returns zeros without touching the
 * device.
 */
#include "tests/render/vulkan/TextureProbe.h"

#include <cstring>

#include "render/vulkan/VulkanCheck.h"
#include "tests/render/vulkan/ProbeSupport.h"

// SPIR-V of shaders/probe.vert and shaders/probe.frag, made at build time.
#include "probe_frag.h"
#include "probe_vert.h"

namespace vktest {

namespace {

// Width and height of the target in pixels; at four bytes a pixel the read-back buffer is 4 * 4 *
// 4 = 64 bytes.
constexpr uint32_t kSize = 4;
constexpr VkFormat kTargetFormat = VK_FORMAT_R8G8B8A8_UNORM;

// Push constant block, 12 bytes with u at offset 0, v at 4 and lod at 8. The fragment shader's
// block has to keep the same order and types.
struct Where {
    float u;
    float v;
    float lod;
};

constexpr const char* kProbe = "probe";

} // namespace

// Standard exceptions from setup end here and become ok_ == false, so a test asks ok() after
// construction instead of catching. The renderer is held by reference and its device is used
// throughout, so it must outlive the probe.
TextureProbe::TextureProbe(zkvulkan::VulkanRenderer& renderer) : renderer_(renderer), device_(renderer.device())
{
    try {
        create();
        ok_ = true;
    } catch (const std::exception&) {
        ok_ = false;
    }
}

TextureProbe::~TextureProbe() = default;

// The order follows the dependencies: target, view, render pass, framebuffer, layouts, pipeline,
// then descriptor set, buffer and sampler. A failing step throws and leaves the later members
// unset.
void TextureProbe::create()
{
    using zkvulkan::check;
    zkvulkan::createImage(renderer_.physicalDevice(), device_, kSize, kSize, VK_SAMPLE_COUNT_1_BIT, kTargetFormat,
                          VK_IMAGE_TILING_OPTIMAL,
                          VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                          VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, target_);
    targetView_.reset(
        device_, zkvulkan::createImageView(device_, target_.image.get(), kTargetFormat, VK_IMAGE_ASPECT_COLOR_BIT));

    VkAttachmentDescription attachment{};
    attachment.format = kTargetFormat;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Undefined lets each call start from whatever layout the previous one left, at the price of
    // the old contents, which the clear replaces anyway.
    attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The pass itself moves the target to the layout the copy in sample() names, so no image
    // barrier is recorded there.
    attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    const VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour;
    // Makes the colour writes and the final layout change finish before the copy reads the target.
    // The implicit dependency at the end of a pass would not cover the transfer stage.
    VkSubpassDependency after{};
    after.srcSubpass = 0;
    after.dstSubpass = VK_SUBPASS_EXTERNAL;
    after.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    after.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    after.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    after.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    VkRenderPassCreateInfo passInfo{};
    passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    passInfo.attachmentCount = 1;
    passInfo.pAttachments = &attachment;
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    passInfo.dependencyCount = 1;
    passInfo.pDependencies = &after;
    check(vkCreateRenderPass(device_, &passInfo, nullptr, renderPass_.replace(device_)), "probe render pass");

    VkImageView view = targetView_.get();
    VkFramebufferCreateInfo framebufferInfo{};
    framebufferInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    framebufferInfo.renderPass = renderPass_.get();
    framebufferInfo.attachmentCount = 1;
    framebufferInfo.pAttachments = &view;
    framebufferInfo.width = kSize;
    framebufferInfo.height = kSize;
    framebufferInfo.layers = 1;
    check(vkCreateFramebuffer(device_, &framebufferInfo, nullptr, framebuffer_.replace(device_)), "probe framebuffer");

    VkDescriptorSetLayoutBinding bindings[2]{};
    // Image and sampler are separate bindings, so any view can be paired with any sampler on each
    // call. The numbers must match the fragment shader and the writes in sample().
    bindings[0] = {0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    bindings[1] = {1, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo setInfo{};
    setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    setInfo.bindingCount = 2;
    setInfo.pBindings = bindings;
    check(vkCreateDescriptorSetLayout(device_, &setInfo, nullptr, setLayout_.replace(device_)), "probe set layout");
    const VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(Where)};
    VkDescriptorSetLayout layout = setLayout_.get();
    VkPipelineLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &layout;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &push;
    check(vkCreatePipelineLayout(device_, &layoutInfo, nullptr, pipelineLayout_.replace(device_)), "probe layout");

    // The modules are needed only while the pipeline is created, so they are locals and go when
    // create() returns.
    const zkvulkan::UniqueShaderModule vertex = probeShaderModule(device_, probeVert, sizeof(probeVert), kProbe);
    const zkvulkan::UniqueShaderModule fragment = probeShaderModule(device_, probeFrag, sizeof(probeFrag), kProbe);
    FullTargetPipeline wanted;
    wanted.vertex = vertex.get();
    wanted.fragment = fragment.get();
    wanted.layout = pipelineLayout_.get();
    wanted.renderPass = renderPass_.get();
    wanted.width = wanted.height = kSize;
    createFullTargetPipeline(device_, wanted, pipeline_, kProbe);

    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1}, {VK_DESCRIPTOR_TYPE_SAMPLER, 1}};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // One set is enough because sample() rewrites it instead of allocating; it is freed along with
    // the pool.
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 2;
    poolInfo.pPoolSizes = sizes;
    check(vkCreateDescriptorPool(device_, &poolInfo, nullptr, descriptorPool_.replace(device_)), "probe pool");
    VkDescriptorSetAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorPool = descriptorPool_.get();
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &layout;
    check(vkAllocateDescriptorSets(device_, &allocate, &set_), "probe set");

    createReadbackBuffer(renderer_.physicalDevice(), device_, kSize * kSize * 4, readback_, readbackMemory_, kProbe);

    VkSamplerCreateInfo samplerInfo{};
    samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    samplerInfo.magFilter = samplerInfo.minFilter = VK_FILTER_NEAREST;
    samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // A zeroed maxLod would clamp every lookup to level 0, so asking for lod 2 would silently read
    // the base level.
    samplerInfo.maxLod = VK_LOD_CLAMP_NONE;
    check(vkCreateSampler(device_, &samplerInfo, nullptr, nearest_.replace(device_)), "probe sampler");
}

// Returns the bytes in R, G, B, A order as the UNORM target stores them. Zeros also stand for a
// failed probe, a null view, no command buffer or a failed map, so a caller cannot tell these from
// a transparent black texel.
std::array<uint8_t, 4> TextureProbe::sample(VkImageView view, VkSampler sampler, float lod, float u, float v)
{
    std::array<uint8_t, 4> pixel{};
    if (!ok_ || !view)
        return pixel;
    // The texture must really be in this layout when the draw executes; no transition is recorded
    // for it here.
    VkDescriptorImageInfo image{VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkDescriptorImageInfo samplerInfo{sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    VkWriteDescriptorSet writes[2]{};
    writes[0].sType = writes[1].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[0].dstSet = writes[1].dstSet = set_;
    writes[0].dstBinding = 0;
    writes[0].descriptorCount = 1;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    writes[0].pImageInfo = &image;
    writes[1].dstBinding = 1;
    writes[1].descriptorCount = 1;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
    writes[1].pImageInfo = &samplerInfo;
    // Done before the set is bound, since updating a set after binding it would invalidate the
    // recorded commands. The previous call's commands must have completed, as they use the same
    // set.
    vkUpdateDescriptorSets(device_, 2, writes, 0, nullptr);

    auto commands = renderer_.beginUtilityCommandBuffer();
    if (!commands)
        return pixel;
    VkCommandBuffer buffer = commands->commandBuffer;
    VkClearValue clear{};
    VkRenderPassBeginInfo pass{};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = renderPass_.get();
    pass.framebuffer = framebuffer_.get();
    pass.renderArea = {{0, 0}, {kSize, kSize}};
    pass.clearValueCount = 1;
    pass.pClearValues = &clear;
    vkCmdBeginRenderPass(buffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_.get());
    vkCmdBindDescriptorSets(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout_.get(), 0, 1, &set_, 0, nullptr);
    const Where where{u, v, lod};
    vkCmdPushConstants(buffer, pipelineLayout_.get(), VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(where), &where);
    // Three vertices, one instance: the triangle that covers the target. Every fragment gets the
    // same push constants, so the lookup position comes from the caller.
    vkCmdDraw(buffer, 3, 1, 0, 0);
    vkCmdEndRenderPass(buffer);
    // Row length and image height stay 0, which means tightly packed: 16 bytes a row, with pixel
    // (0, 0) at the start of the buffer.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {kSize, kSize, 1};
    vkCmdCopyImageToBuffer(buffer, target_.image.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback_.get(), 1,
                           &region);
    recordReadbackBarrier(buffer, readback_.get());
    // No fence is waited on here, so the read below relies on this call returning only after the
    // GPU has finished.
    renderer_.submitUtilityCommandBuffer(std::move(commands));

    void* mapped = nullptr;
    if (vkMapMemory(device_, readbackMemory_.get(), 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS) {
        // Four bytes are one RGBA pixel, the one at (0, 0); the other 15 are copied to the buffer
        // but not looked at.
        std::memcpy(pixel.data(), mapped, 4);
        vkUnmapMemory(device_, readbackMemory_.get());
    }
    return pixel;
}

} // namespace vktest
