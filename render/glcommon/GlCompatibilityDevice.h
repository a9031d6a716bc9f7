#pragma once
// The GL side every OpenGL back end on the compatibility base (renderers
// 0/1 and 5) shares: whether the entry points are loaded, the viewport,
// depth mode, clearing and read-back. The back ends add their own state.
// Render thread, with the context current.

#include <GL/glew.h>

#include "render/device/CompatibilityDevice.h"

namespace zkglcommon {

class GlCompatibilityDevice : public zkdeviceinterface::CompatibilityDevice {
public:
    // Negative sides count as 0; the viewport follows once GL is ready.
    void resize(int width, int height) override;
    void setDepthMode(bool test, bool write) override;
    void present() override {}
    // RGBA bytes of the drawable, rows from the top; false when the size
    // exceeds the drawable or destination is null.
    bool copyPixels(void* destination, unsigned width, unsigned height) override;

protected:
    GlCompatibilityDevice() = default;
    ~GlCompatibilityDevice() = default;

    // Entry points are loaded: GL may be called.
    bool glReady() const { return glReady_; }
    void setGlReady() { glReady_ = true; }
    // Colour (the background grey) and depth, with depth and colour writes
    // turned on first, since the last pass may have left them off; `extra`
    // adds buffers of the back end's own (stencil).
    void clearFrame(GLbitfield extra = 0);

private:
    bool glReady_ = false;
};

} // namespace zkglcommon
