#pragma once
// A frame without a scene: the device clears and draws nothing, so that a
// view without a world never shows garbage.
//
// Threads: the frame thread.

#include "render/device/Device.h"

namespace zkdeviceinterface {

class EmptyRenderHandler final : public IRenderHandler {
public:
    void updateScene(const zkmath::Frustum&) override {}
    void renderOpaqueDeferred(Device*) override {}
    void renderOpaqueForward(Device*) override {}
    void renderBackground(Device*) override {}
    void renderTransparencies(Device*) override {}
    void render2D(Device*) override {}
};

inline void renderEmptyFrame(Device& device)
{
    EmptyRenderHandler handler;
    device.renderFrame(SceneDescription{}, &handler);
}

} // namespace zkdeviceinterface
