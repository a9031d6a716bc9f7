#pragma once
// A unit cube around the camera with one texture per face, drawn in the
// background pass when the world's settings name a skybox. Faces in the
// order front, side, back, other side, top, bottom.
//
// Threads: made anywhere; drawn and destroyed on the render thread, where
// its buffer is made at the first draw.

#include <array>
#include <memory>

#include "engine/mesh/Mesh.h"
#include "render/device/Device.h"

namespace zk::engine {

class SkyboxMesh final : public CMesh {
public:
    static constexpr int kFaceCount = 6;
    using Faces = std::array<std::shared_ptr<Texture>, kFaceCount>;

    // Textures may be null (the face draws white).
    SkyboxMesh(zkdeviceinterface::Device* device, Faces faces);
    ~SkyboxMesh() override;

    // Expects the view without translation (the device's background pass).
    void render() override;

private:
    zkdeviceinterface::Device* device_;
    Faces faces_;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> vertexBuffer_;
};

} // namespace zk::engine
