/*
 * Renders two floating-point images in one pass with a single triangle, copies them into one
 * buffer and unpacks that into a pair of light sums per pixel. The constructor builds everything
 * that stays the same between draws and turns an exception into a flag, which draw tests before it
 * does anything. Each draw records the pass and both copies into one of the renderer's utility
 * command buffers, submits it and then maps the readback memory. Image 0 holds diffuse and image 1
 * specular, and the attachments, the buffer halves and the unpacking all depend on that order.
 */
#include "tests/render/vulkan/ClusterLightProbe.h"

#include <cstring>

#include "render/vulkan/VulkanCheck.h"
#include "tests/render/vulkan/ProbeSupport.h"

// SPIR-V of shaders/cluster_probe.vert and .frag, made at build time.
#include "cluster_probe_frag.h"
#include "cluster_probe_vert.h"

namespace vktest {

namespace {

// Float channels keep sums above 1 unclamped and let them be read back without conversion.
constexpr VkFormat kTargetFormat = VK_FORMAT_R32G32B32A32_SFLOAT;
// Four channels of four bytes. This has to change together with kTargetFormat, and so does the
// step of four floats per pixel in draw.
constexpr VkDeviceSize kTexelBytes = 16;

constexpr const char* kProbe = "cluster probe";

} // namespace

ClusterLightProbe::ClusterLightProbe(zkvulkan::VulkanRenderer& renderer, uint32_t width, uint32_t height,
                                     float planeDepth)
    : renderer_(renderer), device_(renderer.device()), width_(width), height_(height)
{
    // Exceptions stop here, so callers have to ask ok(). The flag is set only once create has run
    // to its end.
    try {
        create(planeDepth);
        ok_ = true;
    } catch (const std::exception&) {
        ok_ = false;
    }
}

// Members are destroyed in reverse order of declaration, so the pipeline and framebuffer go before
// the render pass, and the views before their images.
ClusterLightProbe::~ClusterLightProbe() = default;

// The order follows the dependencies: images and views, the render pass, the framebuffer made from
// both, then the pipeline. The plane depth becomes fixed in the pipeline, so another depth needs
// another probe.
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
        // The old contents may be dropped because the attachment is cleared on load, which also
        // lets the same images serve repeated draws.
        attachments[i].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        // This is the layout the copies in draw name as their source, so the pass makes the
        // transition and no separate image barrier is needed.
        attachments[i].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        // The index is also the fragment shader's output location: location 0 lands in
        // targets_[0], location 1 in targets_[1].
        references[i] = {uint32_t(i), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    }
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 2;
    subpass.pColorAttachments = references;
    VkSubpassDependency dependencies[2]{};
    // The frame that wrote the scene uniforms and clusters came before.
    dependencies[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    // Makes earlier memory writes visible to uniform and storage reads in both shader stages of
    // this pass.
    dependencies[0].dstSubpass = 0;
    dependencies[0].srcStageMask = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    dependencies[0].dstStageMask = VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    dependencies[0].srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    dependencies[0].dstAccessMask = VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_SHADER_READ_BIT;
    // Makes the copies after the pass wait for the colour writes. The implicit dependency at the
    // end of a pass would not cover transfer reads.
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

    // The shader modules are needed only while the pipeline is being created, so they are locals
    // that go when create returns.
    const zkvulkan::UniqueShaderModule vertex = probeShaderModule(device_, clusterProbeVert, sizeof(clusterProbeVert),
                                                                  kProbe);
    const zkvulkan::UniqueShaderModule fragment = probeShaderModule(device_, clusterProbeFrag, sizeof(clusterProbeFrag),
                                                                    kProbe);
    // Constant id 0, at offset 0, is the plane depth. The data pointer below refers to the
    // parameter, which need only live until the pipeline has been created.
    const VkSpecializationMapEntry depthEntry{0, 0, sizeof(float)};
    VkSpecializationInfo specialization{};
    specialization.mapEntryCount = 1;
    specialization.pMapEntries = &depthEntry;
    specialization.dataSize = sizeof(float);
    specialization.pData = &planeDepth;
    FullTargetPipeline wanted;
    wanted.vertex = vertex.get();
    wanted.fragment = fragment.get();
    wanted.vertexSpecialization = &specialization;
    // Using the renderer's own layout keeps the pipeline compatible with a scene set that was
    // bound for one of its frames.
    wanted.layout = renderer_.pipelineLayout();
    wanted.renderPass = renderPass_.get();
    wanted.width = width_;
    wanted.height = height_;
    // Must equal the subpass's colour attachment count.
    wanted.colourAttachments = 2;
    createFullTargetPipeline(device_, wanted, pipeline_, kProbe);

    // Room for both images back to back: at 4 x 2 pixels that is 2 * 4 * 2 * 16 = 256 bytes. The
    // cast comes first so that the product is computed in 64 bits.
    createReadbackBuffer(renderer_.physicalDevice(), device_, 2 * VkDeviceSize(width_) * height_ * kTexelBytes,
                         readback_, readbackMemory_, kProbe);
}

std::vector<ClusterLightProbe::Sums> ClusterLightProbe::draw(VkDescriptorSet sceneSet)
{
    if (!ok_ || !sceneSet)
        return {};
    auto commands = renderer_.beginUtilityCommandBuffer();
    if (!commands)
        return {};
    VkCommandBuffer cb = commands->commandBuffer;
    // Zero in every channel, so a pixel the triangle did not reach would read as no light.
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
    // No vertex buffer is bound, so the vertex shader has to produce the three positions itself.
    vkCmdDraw(cb, 3, 1, 0, 0);
    vkCmdEndRenderPass(cb);
    const VkDeviceSize imageBytes = VkDeviceSize(width_) * height_ * kTexelBytes;
    for (int i = 0; i < 2; ++i) {
        VkBufferImageCopy region{};
        // The second image starts where the first ends, at byte 128 for 4 x 2 pixels. The region's
        // row length and image height stay 0, which means tightly packed rows; the unpacking below
        // relies on that.
        region.bufferOffset = imageBytes * VkDeviceSize(i);
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {width_, height_, 1};
        vkCmdCopyImageToBuffer(cb, targets_[i].image.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback_.get(), 1,
                               &region);
    }
    // Has to follow the copies, since it is their writes that the host reads.
    recordReadbackBarrier(cb, readback_.get());
    // There is no wait between this call and the mapping, so the read below relies on the work
    // being finished when it returns.
    renderer_.submitUtilityCommandBuffer(std::move(commands));

    void* mapped = nullptr;
    if (vkMapMemory(device_, readbackMemory_.get(), 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
        return {};
    std::vector<Sums> sums(size_t(width_) * height_);
    const auto* floats = static_cast<const float*>(mapped);
    const size_t pixelCount = sums.size();
    for (size_t p = 0; p < pixelCount; ++p) {
        sums[p].diffuse = glm::vec3(floats[4 * p], floats[4 * p + 1], floats[4 * p + 2]);
        // Skips the whole diffuse image. With 8 pixels, pixel 3 has its diffuse sum at floats 12
        // to 14 and its specular sum at 44 to 46, as 4 * (8 + 3) = 44. The fourth channel is left
        // unread in both.
        const size_t s = 4 * (pixelCount + p);
        sums[p].specular = glm::vec3(floats[s], floats[s + 1], floats[s + 2]);
    }
    vkUnmapMemory(device_, readbackMemory_.get());
    return sums;
}

} // namespace vktest
