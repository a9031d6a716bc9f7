#pragma once
// The sky dome of the OpenGL 4 device: four sky colours and two scrolling
// cloud layers computed by the sky program over the shared dome. The sky
// program puts the dome on the far plane, so with the background pass's
// depth test it only fills what the world left empty. Render thread.

#include <GL/glew.h>

#include "render/device/Device.h"
#include "render/device/Sky.h"
#include "render/glcommon/GlSkyDome.h"

namespace zkgl4 {

class GL4ObjectHost;

class Sky final : public zkdeviceinterface::ISky, public zkdeviceinterface::DeviceObjectOf<GL4ObjectHost> {
public:
    // Null when the dome's buffers cannot be made.
    static Sky* create(GL4ObjectHost* device);
    ~Sky() override = default;
    Sky(const Sky&) = delete;
    Sky& operator=(const Sky&) = delete;

    void release() override { delete this; }
    // Draws nothing once the device has gone.
    void render() override;
    void update(double elapsedMilliseconds) override;
    void setSettings(const zkdeviceinterface::SkySettings& settings) override { dome_.setSettings(settings); }

    // Layer k's texture offset, kept in [0, 1) (textures repeat) so that a
    // long session does not lose precision.
    const float* cloudOffset(int layer) const { return dome_.cloudOffset(layer); }

private:
    explicit Sky(GL4ObjectHost& device);
    void lookUpUniforms(GL4ObjectHost& device);
    void deviceGone() override;

    zkglcommon::GlSkyDome dome_;
    unsigned generation_ = ~0u;
    GLint modelView_ = -1;
};

} // namespace zkgl4
