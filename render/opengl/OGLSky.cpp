#include "render/opengl/OGLSky.h"

#include <memory>

namespace zk::engine {

using zkdeviceinterface::Device;

OGLSky::OGLSky(OpenGLObjectHost& device, ShadedProgramHost& programs)
    : DeviceObjectOf(device, zkdeviceinterface::DeviceObjectKind::Sky), programs_(programs)
{
}

OGLSky* OGLSky::create(OpenGLObjectHost& device, ShadedProgramHost& programs)
{
    std::unique_ptr<OGLSky> sky(new OGLSky(device, programs));
    if (!sky->dome_.createBuffers(device))
        return nullptr;
    sky->dome_.lookUpUniforms(programs.skyProgram().program);
    return sky.release();
}

void OGLSky::deviceGone()
{
    // The dome's buffers go now, while their device can still forget them.
    dome_.releaseBuffers();
}

void OGLSky::render()
{
    OpenGLObjectHost* device = owner();
    if (!device || !programs_.skyProgram().linked())
        return;
    // Straight to the program, without the lit programs' uploads.
    glUseProgram(programs_.skyProgram().program);
    dome_.draw(*device);
    programs_.updateRenderMode();
}

} // namespace zk::engine
