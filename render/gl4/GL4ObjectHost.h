#pragma once
// What the OpenGL 4 device's own objects (buffers, textures, the sky) reach
// of their device beyond the device interface: the sky's program and the
// camera it draws with, the vertex array to restore, and the records to
// clear as an object goes. OpenGL4Device implements it; the objects see
// only this. Render thread, with the context current.

#include <GL/glew.h>

#include <glm/mat4x4.hpp>

#include "render/device/Device.h"

namespace zkgl4 {

class GL4Buffer;

class GL4ObjectHost : public zkdeviceinterface::Device {
public:
    struct ProgramInfo {
        GLuint program = 0;
        GLint modelViewMatrix = -1;
        GLint material = -1;
        GLint textureMatrix = -1;
        bool linked = false;
    };

    // The view matrix in use (the camera's, or a reduced one in the
    // background and 2D passes).
    virtual const glm::dmat4& viewMatrix() const = 0;
    // A program by index and a counter that changes whenever programs are
    // rebuilt (the sky looks its uniforms up again).
    virtual const ProgramInfo& program(int index) const = 0;
    virtual unsigned programGeneration() const = 0;
    // Makes a program of the object's own current (the sky's): the draws
    // that follow keep it, whatever their blend state and mask, until
    // updateRenderMode.
    virtual void useOwnProgram(GLuint program) = 0;
    // Makes the current render mode's program current again with its
    // uploads, without changing the mode (after the sky drew).
    virtual void updateRenderMode() = 0;
    // The vertex array the device last bound (0 for none).
    virtual GLuint boundVertexArray() const = 0;
    // Called by buffers and textures as they go, so that no record names
    // a deleted object.
    virtual void bufferDestroyed(const GL4Buffer* buffer) = 0;
    virtual void textureDestroyed(const zkdeviceinterface::Texture* texture) = 0;
    // Binds a texture name on the upload unit, where textures are made and
    // updated (GL4Texture.cpp); the units used for drawing keep what they hold.
    void bindForUpload(GLuint texture);
};

} // namespace zkgl4
