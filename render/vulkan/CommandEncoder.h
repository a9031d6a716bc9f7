#pragma once
// Records one frame's draws into the command buffer of the current
// swapchain image. Holds the drawing state the device interface exposes
// (matrices, depth mode, blending, render mode, material, textures and
// sampler); every texture unit starts on the renderer's 1 x 1 white
// default texture. State calls only store values and mark what changed;
// at a draw, and only for what changed, it binds a pipeline (made on first
// use; a lit render mode's matte twin while the specular colour is black),
// writes the object constants into a fresh uniform slice (set 1, dynamic
// offset) and takes the texture set of the four views and their samplers
// (set 2: the clamp or repeat sampler, the white texture's own where a
// unit holds the default texture). A draw it cannot make (no vertex buffer, a primitive
// type without a pipeline, a range past the end of a buffer) is dropped.
// Render thread only.

#include <array>
#include <atomic>

#include <glm/glm.hpp>
#include <vulkan/vulkan.h>

#include "render/device/Device.h"

namespace zkvulkan {

class VulkanObjectHost;
class VulkanVertexBuffer;
class TextureDescriptorLifetime;
class UniformBufferLifetime;

// Object constants of one draw (set 1), 196 bytes.
struct ObjectConstants {
    float modelView[16];
    float textureMatrix[16]; // stored transposed
    float ambient[4];
    float diffuse[4];
    float specular[4];
    float color[4];
    float shininess;
};
static_assert(sizeof(ObjectConstants) == 196);

class CommandEncoder {
public:
    static constexpr int kTextureUnits = 4;

    CommandEncoder(VulkanObjectHost* renderer, VkCommandBuffer commandBuffer,
                   TextureDescriptorLifetime* textureLifetime, UniformBufferLifetime* uniformLifetime,
                   VkDescriptorSet sceneSet3D, VkDescriptorSet sceneSet2D);
    CommandEncoder(const CommandEncoder&) = delete;
    CommandEncoder& operator=(const CommandEncoder&) = delete;

    void setViewMatrix(const glm::dmat4& view);
    void setWorldMatrix(const glm::dmat4& world);
    glm::dmat4 getWorldMatrix() const { return world_; }
    void setDepthMode(bool test, bool write);
    // True (failure) for anything but a vertex buffer of this renderer.
    bool bindVertexBuffer(void* buffer, int stride);
    void bindIndexBuffer(zkdeviceinterface::Buffer* buffer);
    void drawPrimitive(zkdeviceinterface::Device::PRIMITIVETYPE type, int first, int count);
    void drawIndexedPrimitive(zkdeviceinterface::Device::PRIMITIVETYPE type, int first, int count, int baseVertex);
    void setMaterial(const zkdeviceinterface::Material& material);
    void setColorMaterial(float ambient, float diffuse, float specular, float specularAlpha, float shininess,
                          const glm::vec4& color);
    // The view of `texture`, or the default texture's when null.
    void setTexture(VkImageView view, int unit);
    void setTextureMatrix(const glm::mat4& matrix);
    void setTextureClamp(bool clamp);
    void setRenderMode(zkdeviceinterface::Device::RENDERMODE mode);
    void setBlending(zkdeviceinterface::Device::BLENDMODE mode);
    void set2DProjection();
    void set3DProjection();
    // A buffer is going: it is bound no more.
    void forget(const VulkanVertexBuffer* buffer);

    // The program block of a render mode (RM_TERRAIN_GRID, which this
    // device does not announce, draws as the default).
    static int programBlock(int renderMode);
    // The block a draw uses: the render mode's, or its matte twin while
    // the material's specular colour is black.
    int drawBlock() const;

    // State, for the renderer and tests.
    int depthMode() const { return depthMode_; }
    VkImageView textureView(int unit) const
    {
        return unit >= 0 && unit < kTextureUnits ? views_[unit] : VK_NULL_HANDLE;
    }
    // The clamp or repeat sampler textures get.
    VkSampler sampler() const { return sampler_; }
    // The sampler a draw gives `unit`: the white texture's own for the
    // default texture, else sampler().
    VkSampler unitSampler(int unit) const;
    const ObjectConstants& objectConstants() const { return constants_; }
    int blendMode() const { return blendMode_; }
    int renderMode() const { return renderMode_; }
    VulkanVertexBuffer* boundVertexBuffer() const { return vertexBuffer_; }
    // What was recorded into the command buffer so far.
    struct Counters {
        int pipelineBinds = 0;
        int constantBinds = 0;
        int textureBinds = 0;
        int vertexBufferBinds = 0;
        int draws = 0;
        int droppedDraws = 0;
    };
    const Counters& counters() const { return counters_; }
    VkPipeline boundPipeline() const { return pipeline_; }
    TextureDescriptorLifetime* textureLifetime() const { return textureLifetime_; }
    UniformBufferLifetime* uniformLifetime() const { return uniformLifetime_; }
    // What has changed since the last draw (the draws will clear them).
    bool constantsDirty() const { return constantsDirty_; }
    bool pipelineDirty() const { return pipelineDirty_; }
    bool texturesDirty() const { return texturesDirty_; }

private:
    // The binds a draw of `type` needs; false when the draw cannot be made.
    bool prepareDraw(zkdeviceinterface::Device::PRIMITIVETYPE type);
    bool bindPipeline(zkdeviceinterface::Device::PRIMITIVETYPE type);
    void updateModelView();
    // Stores the material's specular colour; a change between black and
    // not switches the lit programs to or from their matte twins.
    void setSpecular(const glm::vec4& specular);

    VulkanObjectHost* renderer_;
    TextureDescriptorLifetime* textureLifetime_;
    UniformBufferLifetime* uniformLifetime_;
    VkDescriptorSet sceneSet3D_;
    VkDescriptorSet sceneSet2D_;
    glm::dmat4 view_{1.0};
    glm::dmat4 world_{1.0};
    int blendMode_ = 0;
    uint8_t renderMode_ = 0;
    int depthMode_ = 3;
    VkSampler sampler_;
    std::array<VkImageView, kTextureUnits> views_;
    VkCommandBuffer commandBuffer_;
    VulkanVertexBuffer* vertexBuffer_ = nullptr;
    VulkanVertexBuffer* indexBuffer_ = nullptr;
    VkBuffer recordedVertexBuffer_ = VK_NULL_HANDLE; // the version last bound
    VkBuffer recordedIndexBuffer_ = VK_NULL_HANDLE;
    int boundVertexFormat_ = -1;
    int boundPrimitive_ = -1;
    VkPipeline pipeline_ = VK_NULL_HANDLE;
    Counters counters_;
    bool constantsDirty_ = true;
    bool pipelineDirty_ = true;
    bool texturesDirty_ = true;
    bool matte_ = true; // the specular colour is black
    ObjectConstants constants_;
};

} // namespace zkvulkan
