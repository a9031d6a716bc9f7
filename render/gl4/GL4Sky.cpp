#include "render/gl4/GL4Sky.h"

#include <cmath>

#include "render/gl4/GL4ObjectHost.h"
#include "render/gl4/GL4Shader.h"

namespace zkgl4 {

using zkdeviceinterface::Device;

Sky::Sky(GL4ObjectHost& device) : DeviceObjectOf(device, zkdeviceinterface::DeviceObjectKind::Sky) {}

Sky* Sky::create(GL4ObjectHost* device)
{
    std::unique_ptr<Sky> sky(new Sky(*device));
    sky->vertices_.reset(device->createVertexBuffer(sizeof(zkdeviceinterface::skySphereVertices), Device::VF_V3F,
                                                    Device::USAGE_STATIC, zkdeviceinterface::skySphereVertices));
    sky->indices_.reset(device->createIndexBuffer(sizeof(zkdeviceinterface::skySphereIndices), Device::USAGE_STATIC,
                                                  zkdeviceinterface::skySphereIndices));
    if (!sky->vertices_ || !sky->indices_)
        return nullptr;
    sky->lookUpUniforms(*device);
    return sky.release();
}

void Sky::deviceGone()
{
    // The dome's buffers go now, while their device can still forget them.
    vertices_.reset();
    indices_.reset();
}

void Sky::lookUpUniforms(GL4ObjectHost& device)
{
    // Programs are rebuilt by reloadShaders; their locations may move.
    const GLuint program = device.program(PROGRAM_SKY).program;
    skyColor_ = glGetUniformLocation(program, "skyColor");
    cloudColor_ = glGetUniformLocation(program, "cloudColor");
    cloudScale_ = glGetUniformLocation(program, "cloudScale");
    cloudOffset_ = glGetUniformLocation(program, "cloudOffset");
    modelView_ = glGetUniformLocation(program, "modelViewMatrix");
    generation_ = device.programGeneration();
}

void Sky::update(double elapsedMilliseconds)
{
    const double seconds = elapsedMilliseconds / 1000.0;
    for (int layer = 0; layer < 2; ++layer) {
        for (int axis = 0; axis < 2; ++axis) {
            const double moved = offsets_[layer][axis] + settings_.cloudVelocity[layer][axis] * seconds;
            if (!std::isfinite(moved))
                continue; // a broken velocity or time must not stick as NaN
            const double wrapped = moved - std::floor(moved);
            offsets_[layer][axis] = wrapped >= 1.0 ? 0.0f : float(wrapped);
        }
    }
}

void Sky::render()
{
    GL4ObjectHost* device = owner();
    if (!device)
        return;
    const GL4ObjectHost::ProgramInfo& sky = device->program(PROGRAM_SKY);
    if (!sky.linked)
        return;
    if (generation_ != device->programGeneration())
        lookUpUniforms(*device);
    glUseProgram(sky.program);
    // The view alone: in the background pass the camera's rotation.
    const glm::mat4 view(device->viewMatrix());
    glUniformMatrix4fv(modelView_, 1, GL_FALSE, &view[0][0]);
    glUniform3fv(skyColor_, 4, &settings_.skyColor[0][0]);
    glUniform4fv(cloudColor_, 2, &settings_.cloudColor[0][0]);
    glUniform2fv(cloudScale_, 2, &settings_.cloudScale[0][0]);
    glUniform2fv(cloudOffset_, 2, &offsets_[0][0]);
    if (!device->bindVertexBuffer(vertices_.get(), Device::VF_V3F)) {
        device->bindIndexBuffer(indices_.get());
        device->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, int(zkdeviceinterface::kSkySphereIndexCount));
    }
    device->updateRenderMode();
}

} // namespace zkgl4
