#pragma once
// Draws, on the renderer's own device and with its pipeline layout, a
// surface facing the camera at a given depth that adds up the clustered
// point and spot lights with the renderer's shader code (clusters.glsl),
// bound to the scene set a frame used; reads the sums back as floats.
// Uses the renderer's utility command buffers; waits for each draw. Goes
// before the renderer does.

#include <vector>

#include <glm/glm.hpp>
#include <vulkan/vulkan.h>

#include "render/vulkan/ImageHelpers.h"
#include "render/vulkan/VulkanHandles.h"
#include "render/vulkan/VulkanRenderer.h"

namespace vktest {

class ClusterLightProbe {
public:
    struct Sums {
        glm::vec3 diffuse;
        glm::vec3 specular;
    };

    // width x height must be the renderer's viewport (the clusters' grid).
    ClusterLightProbe(zkvulkan::VulkanRenderer& renderer, uint32_t width, uint32_t height, float planeDepth);
    ~ClusterLightProbe();
    ClusterLightProbe(const ClusterLightProbe&) = delete;
    ClusterLightProbe& operator=(const ClusterLightProbe&) = delete;

    bool ok() const { return ok_; }

    // Row by row from the top, one per pixel; empty on failure.
    std::vector<Sums> draw(VkDescriptorSet sceneSet);

private:
    void create(float planeDepth);

    zkvulkan::VulkanRenderer& renderer_;
    VkDevice device_;
    uint32_t width_;
    uint32_t height_;
    bool ok_ = false;
    zkvulkan::OwnedImage targets_[2];
    zkvulkan::UniqueImageView views_[2];
    zkvulkan::UniqueRenderPass renderPass_;
    zkvulkan::UniqueFramebuffer framebuffer_;
    zkvulkan::UniquePipeline pipeline_;
    zkvulkan::UniqueBuffer readback_;
    zkvulkan::UniqueMemory readbackMemory_;
};

} // namespace vktest
