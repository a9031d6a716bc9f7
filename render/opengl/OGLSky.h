#pragma once
// The sky of the per-pixel-lit OpenGL device: four sky colours and two
// scrolling cloud layers drawn by the device's sky program over the shared
// dome. The program puts the dome on the far plane, so in the background
// pass (depth test on, writes off) it only fills what the world left
// empty. Render thread.

#include <GL/glew.h>

#include "render/device/Device.h"
#include "render/device/Sky.h"
#include "render/opengl/OpenGLObjectHost.h"
#include "render/opengl/ShadedProgramHost.h"

namespace zk::engine {

class OGLSky final : public zkdeviceinterface::ISky,
                     public zkdeviceinterface::DeviceObjectOf<OpenGLObjectHost> {
public:
    // Null when the dome's buffers cannot be made.
    static OGLSky* create(OpenGLObjectHost& device, ShadedProgramHost& programs);
    ~OGLSky() override = default;
    OGLSky(const OGLSky&) = delete;
    OGLSky& operator=(const OGLSky&) = delete;

    void release() override { delete this; }
    // Draws nothing once the device has gone.
    void render() override;
    // Moves the clouds; the offsets stay in [0, 1) (textures repeat), so a
    // long session keeps its precision, and a broken velocity or time is
    // ignored rather than kept as infinity or NaN.
    void update(double elapsedMilliseconds) override;
    void setSettings(const zkdeviceinterface::SkySettings& settings) override { settings_ = settings; }

    const zkdeviceinterface::SkySettings& settings() const { return settings_; }
    const float* cloudOffset(int layer) const { return offsets_[layer]; }

private:
    OGLSky(OpenGLObjectHost& device, ShadedProgramHost& programs);
    void deviceGone() override;

    ShadedProgramHost& programs_; // used only while owner() is not null
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> vertices_;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> indices_;
    zkdeviceinterface::SkySettings settings_;
    float offsets_[2][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}};
    GLint skyColor_ = -1;
    GLint cloudColor_ = -1;
    GLint cloudScale_ = -1;
    GLint cloudOffset_ = -1;
};

} // namespace zk::engine
