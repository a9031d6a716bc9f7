/*
 * Draws a scene's frame in passes. updateScene culls and sorts with the camera, view distance and
 * build mode set beforehand, and the later callbacks draw the lists it leaves, so it has to run
 * first. An additions object, if given, draws its own pieces at fixed points between the layers.
 */
#include "engine/scene/SceneRenderer.h"

#include <glm/ext/matrix_transform.hpp>

#include "foundation/Timing.h"

using zkdeviceinterface::Device;

namespace zk {

void SceneRenderer::updateScene(const zkmath::Frustum& frustum)
{
    zktiming::TimedScope timed("Update scene");
    // Kept so that the additions get the same frustum the scene was culled with.
    frustum_ = frustum;
    scene_.prepare(camera_, viewDistance_, frustum_, buildMode_);
}

void SceneRenderer::renderOpaqueDeferred(Device* device)
{
    zktiming::TimedScope timed("Render layer opaque 1");
    scene_.renderLayer(SCENE_LAYER_OPAQUE_1, buildMode_);
    if (additions_)
        additions_->renderAfterOpaqueLayer(device, frustum_);
}

void SceneRenderer::renderOpaqueForward(Device*)
{
    zktiming::TimedScope timed("Render layer opaque 2");
    scene_.renderLayer(SCENE_LAYER_OPAQUE_2, buildMode_);
}

void SceneRenderer::renderBackground(Device* device)
{
    zktiming::TimedScope timed("Render layer background");
    // The mesh is only the fallback, drawn when the additions are absent or return false.
    if (additions_ && additions_->renderOwnBackground(device))
        return;
    if (!background_)
        return;
    // Clears whatever world matrix the earlier draws left set.
    device->setWorldMatrix(glm::dmat4(1.0));
    background_->render();
}

void SceneRenderer::renderTransparencies(Device* device)
{
    zktiming::TimedScope timed("Render layer transparencies");
    device->setBlending(Device::BM_ALPHA);
    if (additions_)
        additions_->renderBeforeTransparentLayers(device, frustum_);
    for (SceneLayer layer : {SCENE_LAYER_TRANSPARENT_1, SCENE_LAYER_TRANSPARENT_2, SCENE_LAYER_TRANSPARENT_3})
        scene_.renderLayer(layer, buildMode_);
    if (additions_)
        additions_->renderAfterTransparentLayers(device);
}

void SceneRenderer::render2D(Device* device)
{
    zktiming::TimedScope timed("Render layer 2D");
    if (!overlays_.empty()) {
        device->set2DProjection();
        device->setDepthMode(false, false);
        for (const Overlay& overlay : overlays_) {
            if (!overlay.mesh)
                continue;
            // An overlay at (10, 20) has its mesh origin moved to pixel (10, 20).
            device->setWorldMatrix(glm::translate(glm::dmat4(1.0), glm::dvec3(overlay.position, 0.0)));
            overlay.mesh->render();
        }
        // Ends the overlay state before the additions draw, so they do not inherit its projection
        // or depth mode.
        device->setDepthMode(true, true);
        device->set3DProjection();
    }
    if (additions_)
        additions_->render2D(device);
}

} // namespace zk
