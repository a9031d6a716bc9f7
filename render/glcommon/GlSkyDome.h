#pragma once
// The part of a sky that both OpenGL sky programs share: the dome's
// buffers, the settings, the clouds' drift, and the uniforms that carry
// them. Each back end's sky picks its program and restores its own state
// around draw().
//
// Threads: the render thread, with the back end's context current.

#include <GL/glew.h>

#include "render/device/Device.h"
#include "render/device/Sky.h"

namespace zkglcommon {

class GlSkyDome {
public:
    // Makes the dome's vertex and index buffers on the device; false when
    // either cannot be made.
    bool createBuffers(zkdeviceinterface::Device& device);
    // Gives the buffers back (while their device can still forget them).
    void releaseBuffers();
    // Looks up the sky uniforms of a linked program.
    void lookUpUniforms(GLuint program);

    void setSettings(const zkdeviceinterface::SkySettings& settings) { settings_ = settings; }
    const zkdeviceinterface::SkySettings& settings() const { return settings_; }
    // Moves the clouds; the offsets stay in [0, 1) (textures repeat), so a
    // long session keeps its precision, and a broken velocity or time is
    // ignored rather than kept as infinity or NaN.
    void update(double elapsedMilliseconds);
    const float* cloudOffset(int layer) const { return offsets_[layer]; }

    // Sends the colours and cloud layers to the current program and draws
    // the dome's triangles.
    void draw(zkdeviceinterface::Device& device);

private:
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> vertices_;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> indices_;
    zkdeviceinterface::SkySettings settings_;
    float offsets_[2][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}};
    GLint skyColor_ = -1;
    GLint cloudColor_ = -1;
    GLint cloudScale_ = -1;
    GLint cloudOffset_ = -1;
};

} // namespace zkglcommon
