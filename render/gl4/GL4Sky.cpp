#include "render/gl4/GL4Sky.h"

#include <cmath>

#include "render/gl4/OpenGL4Device.h"

namespace zkgl4 {

using zkdeviceinterface::Device;

Sky* Sky::create(OpenGL4Device* device)
{
    std::unique_ptr<Sky> sky(new Sky(device));
    sky->vertices_.reset(device->createVertexBuffer(sizeof(zkdeviceinterface::skySphereVertices), Device::VF_V3F,
                                                    Device::USAGE_STATIC, zkdeviceinterface::skySphereVertices));
    sky->indices_.reset(device->createIndexBuffer(sizeof(zkdeviceinterface::skySphereIndices), Device::USAGE_STATIC,
                                                  zkdeviceinterface::skySphereIndices));
    if (!sky->vertices_ || !sky->indices_)
        return nullptr;
    sky->lookUpUniforms();
    return sky.release();
}

void Sky::lookUpUniforms()
{
    // Programs are rebuilt by reloadShaders; their locations may move.
    const GLuint program = device_->program(PROGRAM_SKY).program;
    skyColor_ = glGetUniformLocation(program, "skyColor");
    cloudColor_ = glGetUniformLocation(program, "cloudColor");
    cloudScale_ = glGetUniformLocation(program, "cloudScale");
    cloudOffset_ = glGetUniformLocation(program, "cloudOffset");
    modelView_ = glGetUniformLocation(program, "modelViewMatrix");
    generation_ = device_->programGeneration();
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
    const OpenGL4Device::ProgramInfo& sky = device_->program(PROGRAM_SKY);
    if (!sky.linked)
        return;
    if (generation_ != device_->programGeneration())
        lookUpUniforms();
    glUseProgram(sky.program);
    // The view alone: in the background pass the camera's rotation.
    const glm::mat4 view(device_->viewMatrix());
    glUniformMatrix4fv(modelView_, 1, GL_FALSE, &view[0][0]);
    glUniform3fv(skyColor_, 4, &settings_.skyColor[0][0]);
    glUniform4fv(cloudColor_, 2, &settings_.cloudColor[0][0]);
    glUniform2fv(cloudScale_, 2, &settings_.cloudScale[0][0]);
    glUniform2fv(cloudOffset_, 2, &offsets_[0][0]);
    if (!device_->bindVertexBuffer(vertices_.get(), Device::VF_V3F)) {
        device_->bindIndexBuffer(indices_.get());
        device_->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, int(zkdeviceinterface::kSkySphereIndexCount));
    }
    device_->updateRenderMode();
}

} // namespace zkgl4
