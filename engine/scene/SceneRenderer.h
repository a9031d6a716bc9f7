#pragma once
// Feeds a scene to the device's frame: the render handler whose six
// callbacks the device makes in this order, each drawing its part:
//   updateScene           prepare the scene (cull, sort) with this frame's frustum
//   renderOpaqueDeferred  layer 0
//   renderOpaqueForward   layer 1
//   renderBackground      the background mesh (skybox), identity world matrix
//   renderTransparencies  alpha blending; layers 2, 3, 4, each far to near
//   render2D              window-pixel projection; the overlay meshes
// The world's frame goes through it too; the world adds its own pieces
// (ground, terrain, sky, avatars, 2D) through ISceneAdditions.
//
// Threads: the frame thread (inside Device::renderFrame); the setters too.

#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/mesh/Mesh.h"
#include "engine/scene/ISceneAdditions.h"
#include "engine/scene/Scene.h"
#include "foundation/Frustum.h"
#include "render/device/Device.h"

namespace zk {

class SceneRenderer final : public zkdeviceinterface::IRenderHandler {
public:
    // A mesh drawn in window pixels with its origin at `position`.
    struct Overlay {
        CMesh* mesh = nullptr; // not owned
        glm::vec2 position{0.0f};
    };

    explicit SceneRenderer(Scene& scene, ISceneAdditions* additions = nullptr) : scene_(scene), additions_(additions) {}

    void setCamera(const glm::vec3& position, float viewDistance)
    {
        camera_ = position;
        viewDistance_ = viewDistance;
    }
    void setBuildMode(bool buildMode) { buildMode_ = buildMode; }
    // The skybox or any background mesh (not owned); null for none.
    void setBackground(CMesh* background) { background_ = background; }
    std::vector<Overlay>& overlays() { return overlays_; }

    // The frustum of the last updateScene (picking uses it).
    const zkmath::Frustum& frustum() const { return frustum_; }

    void updateScene(const zkmath::Frustum& frustum) override;
    void renderOpaqueDeferred(zkdeviceinterface::Device* device) override;
    void renderOpaqueForward(zkdeviceinterface::Device* device) override;
    void renderBackground(zkdeviceinterface::Device* device) override;
    void renderTransparencies(zkdeviceinterface::Device* device) override;
    void render2D(zkdeviceinterface::Device* device) override;

private:
    Scene& scene_;
    ISceneAdditions* additions_; // not owned; null for none
    glm::vec3 camera_{0.0f};
    float viewDistance_ = 0.0f;
    bool buildMode_ = false;
    CMesh* background_ = nullptr;
    std::vector<Overlay> overlays_;
    zkmath::Frustum frustum_;
};

} // namespace zk
