#include "render/vulkan/CommandEncoder.h"

#include <cstdio>
#include <cstring>

#include <glm/gtc/type_ptr.hpp>

#include "render/vulkan/VulkanRenderer.h"

namespace zkvulkan {

namespace {

constexpr float kInitialShininess = 10.0f;

// One line per kind of dropped call, the first time only.
void reportNotYet(std::atomic<bool>& reported, const char* what)
{
    if (!reported.exchange(true))
        std::fprintf(stderr, "Vulkan renderer: %s is not yet implemented; the draw is dropped\n", what);
}

void store(float (&out)[4], const glm::vec4& value)
{
    std::memcpy(out, glm::value_ptr(value), sizeof(out));
}

std::atomic<bool> g_drawReported{false};
std::atomic<bool> g_indexedDrawReported{false};

} // namespace

CommandEncoder::CommandEncoder(VulkanRenderer* renderer, VkCommandBuffer commandBuffer,
                               TextureDescriptorLifetime* textureLifetime, UniformBufferLifetime* uniformLifetime,
                               VkDescriptorSet sceneSet3D, VkDescriptorSet sceneSet2D)
    : renderer_(renderer), textureLifetime_(textureLifetime), uniformLifetime_(uniformLifetime),
      sceneSet3D_(sceneSet3D), sceneSet2D_(sceneSet2D), sampler_(renderer->repeatSampler()),
      commandBuffer_(commandBuffer)
{
    views_.fill(renderer->defaultTextureView());
    const glm::mat4 identity(1.0f);
    std::memcpy(constants_.modelView, glm::value_ptr(identity), sizeof(constants_.modelView));
    std::memcpy(constants_.textureMatrix, glm::value_ptr(identity), sizeof(constants_.textureMatrix));
    store(constants_.ambient, glm::vec4(0, 0, 0, 1));
    store(constants_.diffuse, glm::vec4(0, 0, 0, 1));
    store(constants_.specular, glm::vec4(0, 0, 0, 1));
    store(constants_.color, glm::vec4(1, 1, 1, 1));
    constants_.shininess = kInitialShininess;
}

void CommandEncoder::updateModelView()
{
    const glm::mat4 modelView(view_ * world_);
    std::memcpy(constants_.modelView, glm::value_ptr(modelView), sizeof(constants_.modelView));
    constantsDirty_ = true;
}

void CommandEncoder::setViewMatrix(const glm::dmat4& view)
{
    view_ = view;
    updateModelView();
}

void CommandEncoder::setWorldMatrix(const glm::dmat4& world)
{
    world_ = world;
    updateModelView();
}

void CommandEncoder::setDepthMode(bool test, bool write)
{
    depthMode_ = (test ? 1 : 0) + (write ? 2 : 0);
    pipelineDirty_ = true;
}

void CommandEncoder::bindVertexBuffer(void* buffer, int)
{
    boundVertexBuffer_ = buffer;
    pipelineDirty_ = true;
}

void CommandEncoder::bindIndexBuffer(zkdeviceinterface::Buffer*) {}

void CommandEncoder::drawPrimitive(zkdeviceinterface::Device::PRIMITIVETYPE, int, int)
{
    reportNotYet(g_drawReported, "drawPrimitive");
}

void CommandEncoder::drawIndexedPrimitive(zkdeviceinterface::Device::PRIMITIVETYPE, int, int, int)
{
    reportNotYet(g_indexedDrawReported, "drawIndexedPrimitive");
}

void CommandEncoder::setMaterial(const zkdeviceinterface::Material& material)
{
    store(constants_.ambient, material.ambient);
    store(constants_.diffuse, material.diffuse);
    store(constants_.specular, material.specular);
    store(constants_.color, glm::vec4(1.0f));
    constants_.shininess = material.shininess;
    constantsDirty_ = true;
}

void CommandEncoder::setColorMaterial(float ambient, float diffuse, float specular, float specularAlpha,
                                      float shininess, const glm::vec4& color)
{
    store(constants_.ambient, glm::vec4(glm::vec3(color) * ambient, color.a));
    store(constants_.diffuse, glm::vec4(glm::vec3(color) * diffuse, color.a));
    store(constants_.specular, glm::vec4(specular, specular, specular, specularAlpha));
    store(constants_.color, color);
    constants_.shininess = shininess;
    constantsDirty_ = true;
}

void CommandEncoder::setTexture(VkImageView view, int unit)
{
    if (unit < 0 || unit >= kTextureUnits)
        return;
    views_[unit] = view ? view : renderer_->defaultTextureView();
    texturesDirty_ = true;
}

void CommandEncoder::setTextureMatrix(const glm::mat4& matrix)
{
    const glm::mat4 transposed = glm::transpose(matrix);
    std::memcpy(constants_.textureMatrix, glm::value_ptr(transposed), sizeof(constants_.textureMatrix));
    constantsDirty_ = true;
}

void CommandEncoder::setTextureClamp(bool clamp)
{
    sampler_ = clamp ? renderer_->clampSampler() : renderer_->repeatSampler();
    texturesDirty_ = true;
}

void CommandEncoder::setRenderMode(zkdeviceinterface::Device::RENDERMODE mode)
{
    renderMode_ = static_cast<uint8_t>(mode);
    pipelineDirty_ = true;
}

void CommandEncoder::setBlending(zkdeviceinterface::Device::BLENDMODE mode)
{
    blendMode_ = mode;
    pipelineDirty_ = true;
}

void CommandEncoder::set2DProjection()
{
    vkCmdBindDescriptorSets(commandBuffer_, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer_->pipelineLayout(), 0, 1,
                            &sceneSet2D_, 0, nullptr);
}

void CommandEncoder::set3DProjection()
{
    vkCmdBindDescriptorSets(commandBuffer_, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer_->pipelineLayout(), 0, 1,
                            &sceneSet3D_, 0, nullptr);
}

} // namespace zkvulkan
