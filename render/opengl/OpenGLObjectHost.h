#pragma once
// What the OpenGL devices' own objects (buffers, textures, the sky, MD5
// models) reach of their device beyond the device interface: the context's
// features and texture limits, the shared vertex buffer blocks, the upload
// unit, the vertex-array records, and the records to clear as an object
// goes. COpenGLDevice implements it; those objects see only this (and the
// per-pixel-lit device's programs through ShadedProgramHost). Render
// thread, with the context current.

#include <GL/glew.h>

#include "render/glcommon/GlCompatibilityDevice.h"
#include "render/opengl/GlFeatures.h"
#include "render/opengl/VertexBufferManager.h"

class OpenGLVertexBuffer;

class OpenGLObjectHost : public zkglcommon::GlCompatibilityDevice {
public:
    virtual const zkopengl::GlFeatures& features() const = 0;
    virtual int maxTextureSize() const = 0;
    virtual int maxTextureLevel() const = 0;
    virtual int maxAnisotropy() const = 0;
    virtual bool useGluMipmaps() const = 0;
    // The shared blocks static vertex buffers live in.
    virtual zkopengl::VertexBufferManager& vertexBufferManager() = 0;
    // Binds a texture name on the upload unit, where textures are made and
    // updated; the recorded units keep what they hold.
    virtual void bindForUpload(GLuint name) = 0;
    // Buffers and textures tell the device as they go, so that no record
    // names a deleted object.
    virtual void bufferDestroyed(const OpenGLVertexBuffer* buffer) = 0;
    virtual void textureDestroyed(const zkdeviceinterface::Texture* texture) = 0;
    // The vertex array of the current vertex buffer (0 for none).
    virtual GLuint currentVertexArray() const = 0;
    // The device's current-buffer records are cleared: the next draw binds
    // its buffer again (after someone else changed the vertex arrays).
    virtual void forgetBoundBuffers() = 0;
};
