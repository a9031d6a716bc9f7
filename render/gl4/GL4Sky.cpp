#include "render/gl4/GL4Sky.h"

#include "render/gl4/GL4ObjectHost.h"
#include "render/gl4/GL4Shader.h"

namespace zkgl4 {

using zkdeviceinterface::Device;

Sky::Sky(GL4ObjectHost& device) : DeviceObjectOf(device, zkdeviceinterface::DeviceObjectKind::Sky) {}

Sky* Sky::create(GL4ObjectHost* device)
{
    std::unique_ptr<Sky> sky(new Sky(*device));
    if (!sky->dome_.createBuffers(*device))
        return nullptr;
    sky->lookUpUniforms(*device);
    return sky.release();
}

void Sky::deviceGone()
{
    // The dome's buffers go now, while their device can still forget them.
    dome_.releaseBuffers();
}

void Sky::lookUpUniforms(GL4ObjectHost& device)
{
    // Programs are rebuilt by reloadShaders; their locations may move.
    const GLuint program = device.program(PROGRAM_SKY).program;
    dome_.lookUpUniforms(program);
    modelView_ = glGetUniformLocation(program, "modelViewMatrix");
    generation_ = device.programGeneration();
}

void Sky::update(double elapsedMilliseconds)
{
    dome_.update(elapsedMilliseconds);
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
    device->useOwnProgram(sky.program);
    // The view alone: in the background pass the camera's rotation.
    const glm::mat4 view(device->viewMatrix());
    glUniformMatrix4fv(modelView_, 1, GL_FALSE, &view[0][0]);
    dome_.draw(*device);
    device->updateRenderMode();
}

} // namespace zkgl4
