#include "render/opengl/OGLSky.h"

#include <cmath>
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
    sky->vertices_.reset(device.createVertexBuffer(sizeof(zkdeviceinterface::skySphereVertices), Device::VF_V3F,
                                                   Device::USAGE_STATIC, zkdeviceinterface::skySphereVertices));
    sky->indices_.reset(device.createIndexBuffer(sizeof(zkdeviceinterface::skySphereIndices), Device::USAGE_STATIC,
                                                 zkdeviceinterface::skySphereIndices));
    if (!sky->vertices_ || !sky->indices_)
        return nullptr;
    const GLuint program = programs.skyProgram().program;
    sky->skyColor_ = glGetUniformLocation(program, "skyColor");
    sky->cloudColor_ = glGetUniformLocation(program, "cloudColor");
    sky->cloudScale_ = glGetUniformLocation(program, "cloudScale");
    sky->cloudOffset_ = glGetUniformLocation(program, "cloudOffset");
    return sky.release();
}

void OGLSky::deviceGone()
{
    // The dome's buffers go now, while their device can still forget them.
    vertices_.reset();
    indices_.reset();
}

void OGLSky::update(double elapsedMilliseconds)
{
    const double seconds = elapsedMilliseconds / 1000.0;
    for (int layer = 0; layer < 2; ++layer) {
        for (int axis = 0; axis < 2; ++axis) {
            const double moved = offsets_[layer][axis] + double(settings_.cloudVelocity[layer][axis]) * seconds;
            if (!std::isfinite(moved))
                continue;
            const double wrapped = moved - std::floor(moved);
            offsets_[layer][axis] = wrapped >= 1.0 ? 0.0f : float(wrapped);
        }
    }
}

void OGLSky::render()
{
    OpenGLObjectHost* device = owner();
    if (!device || !programs_.skyProgram().linked())
        return;
    // Straight to the program, without the lit programs' uploads.
    glUseProgram(programs_.skyProgram().program);
    glUniform3fv(skyColor_, 4, &settings_.skyColor[0][0]);
    glUniform4fv(cloudColor_, 2, &settings_.cloudColor[0][0]);
    glUniform2fv(cloudScale_, 2, &settings_.cloudScale[0][0]);
    glUniform2fv(cloudOffset_, 2, &offsets_[0][0]);
    if (!device->bindVertexBuffer(vertices_.get(), Device::VF_V3F)) {
        device->bindIndexBuffer(indices_.get());
        device->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, int(zkdeviceinterface::kSkySphereIndexCount));
    }
    programs_.updateRenderMode();
}

} // namespace zk::engine
