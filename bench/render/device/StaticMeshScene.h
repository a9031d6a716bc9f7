#pragma once
// The scene of the renderer frame benchmarks: many small static meshes
// (cubes), each with its own vertex buffer, world matrix, material and
// draw, as the engine submits them, under a world light and eight point
// lights. Device-neutral: every renderer draws it through the device
// interface. Render thread.

#include <vector>

#include "render/device/Device.h"

namespace zkbench {

class StaticMeshScene final : public zkdeviceinterface::IRenderHandler {
public:
    // Makes `count` cube buffers, their index buffer and a texture on the
    // device (initialised, context current).
    StaticMeshScene(zkdeviceinterface::Device& device, int count);

    // The frame's camera and lights for a drawable of this size.
    zkdeviceinterface::SceneDescription description(int width, int height) const;
    // Meshes whose buffer could not be made (0 when the scene is whole).
    int missing() const { return missing_; }

    void updateScene(const zkmath::Frustum&) override {}
    void renderOpaqueDeferred(zkdeviceinterface::Device*) override {}
    void renderOpaqueForward(zkdeviceinterface::Device* device) override;
    void renderBackground(zkdeviceinterface::Device*) override {}
    void renderTransparencies(zkdeviceinterface::Device*) override {}
    void render2D(zkdeviceinterface::Device*) override {}

private:
    std::vector<zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer>> meshes_;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> indices_;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Texture> texture_;
    std::vector<glm::dmat4> placements_;
    zkdeviceinterface::PositionalLight lights_[8];
    int missing_ = 0;
};

} // namespace zkbench
