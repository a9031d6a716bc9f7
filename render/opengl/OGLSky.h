#pragma once
// The sky of the per-pixel-lit OpenGL device: four sky colours and two
// scrolling cloud layers drawn by the device's sky program over the shared
// dome. The program puts the dome on the far plane, so in the background
// pass (depth test on, writes off) it only fills what the world left
// empty. Render thread.

#include <GL/glew.h>

#include "render/device/Device.h"
#include "render/device/Sky.h"
#include "render/glcommon/GlSkyDome.h"
#include "render/opengl/OpenGLObjectHost.h"
#include "render/opengl/ShadedProgramHost.h"

namespace zk::engine {

class OGLSky final : public zkdeviceinterface::ISky, public zkdeviceinterface::DeviceObjectOf<OpenGLObjectHost> {
public:
    // Null when the dome's buffers cannot be made.
    static OGLSky* create(OpenGLObjectHost& device, ShadedProgramHost& programs);
    ~OGLSky() override = default;
    OGLSky(const OGLSky&) = delete;
    OGLSky& operator=(const OGLSky&) = delete;

    void release() override { delete this; }
    // Draws nothing once the device has gone.
    void render() override;
    // Moves the clouds (zkglcommon::GlSkyDome::update).
    void update(double elapsedMilliseconds) override { dome_.update(elapsedMilliseconds); }
    void setSettings(const zkdeviceinterface::SkySettings& settings) override { dome_.setSettings(settings); }

    const zkdeviceinterface::SkySettings& settings() const { return dome_.settings(); }
    const float* cloudOffset(int layer) const { return dome_.cloudOffset(layer); }

private:
    OGLSky(OpenGLObjectHost& device, ShadedProgramHost& programs);
    void deviceGone() override;

    ShadedProgramHost& programs_; // used only while owner() is not null
    zkglcommon::GlSkyDome dome_;
};

} // namespace zk::engine
