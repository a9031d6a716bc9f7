#pragma once
// One texture on a rectangle in the units of the device's 2D projection
// (view pixels), from (0, 0) to (width, height); the web view draws its
// page with it. The size is fixed; a new size needs a new quad.
//
// Threads: made anywhere; drawn and destroyed on the render thread, where
// its buffer is made at the first draw.

#include <memory>

#include "engine/mesh/Mesh.h"
#include "render/device/Device.h"

namespace zk::engine {

class TexturedQuad2D final : public CMesh {
public:
    TexturedQuad2D(zkdeviceinterface::Device* device, std::shared_ptr<Texture> texture, float width, float height);
    ~TexturedQuad2D() override;

    // Expects the 2D projection and the world matrix set by the caller.
    void render() override;

    float width() const { return width_; }
    float height() const { return height_; }

private:
    std::shared_ptr<Texture> texture_;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> vertexBuffer_;
    float width_;
    float height_;
    zkdeviceinterface::Device* device_;
};

} // namespace zk::engine
