#pragma once
// What a scene's owner draws in the scene renderer's passes besides the
// scene's layers: the world adds its ground, terrain, sky, avatars, build
// tools and 2D pieces here, so that the layers' order and culling live in
// the scene renderer alone. Each call is made inside the pass it names.
//
// Threads: the frame thread (inside Device::renderFrame).

#include "foundation/Frustum.h"
#include "render/device/Device.h"

namespace zk {

class ISceneAdditions {
public:
    // After opaque layer 1, with the frustum of this frame's updateScene.
    virtual void renderAfterOpaqueLayer(zkdeviceinterface::Device* device, const zkmath::Frustum& frustum) = 0;
    // Draws the owner's own background and returns true, or returns false
    // to leave the pass to the scene renderer's background mesh.
    virtual bool renderOwnBackground(zkdeviceinterface::Device* device) = 0;
    // With alpha blending on, before and after the transparent layers.
    virtual void renderBeforeTransparentLayers(zkdeviceinterface::Device* device, const zkmath::Frustum& frustum) = 0;
    virtual void renderAfterTransparentLayers(zkdeviceinterface::Device* device) = 0;
    // After the scene renderer's overlays.
    virtual void render2D(zkdeviceinterface::Device* device) = 0;

protected:
    ~ISceneAdditions() = default;
};

} // namespace zk
