#pragma once
// Vertex and index buffers of the OpenGL devices. A static vertex buffer
// with data lives in a shared block (drawn through a base vertex and the
// block's vertex array for its format); dynamic ones and index buffers have
// a GL buffer of their own. Render thread.

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>

#include "render/opengl/OpenGLObjectHost.h"

// Value of an index buffer's vertex format (it has none).
inline constexpr int kIndexBufferFormat = -1;

class OpenGLVertexBuffer final : public zkdeviceinterface::Buffer,
                                 public zkdeviceinterface::DeviceObjectOf<OpenGLObjectHost> {
public:
    OpenGLVertexBuffer(OpenGLObjectHost& device, int format, size_t size, GLenum usage);
    ~OpenGLVertexBuffer() override;
    OpenGLVertexBuffer(const OpenGLVertexBuffer&) = delete;
    OpenGLVertexBuffer& operator=(const OpenGLVertexBuffer&) = delete;

    bool map(void** out, unsigned flags) override;
    void unmap() override;
    void copy(size_t offset, size_t length, const void* data) override;
    void release() override { delete this; }

    // Both 0 once the device has gone.
    GLuint name() const { return name_; }
    GLuint vertexArray() const { return vertexArray_; }
    int format() const { return format_; }
    uint32_t baseVertex() const { return baseVertex_; }
    size_t size() const { return size_; }
    GLenum usage() const { return usage_; }
    // Whole vertices in the buffer (0 for index buffers).
    size_t vertexCount() const;
    bool subAllocated() const { return allocation_ != nullptr; }
    // Byte offset of the buffer's data inside its GL buffer.
    uint64_t dataOffset() const { return dataOffset_; }

    // Set up by the device while it makes the buffer.
    // `appleVertexArray`: the vertex array is an APPLE one (deleted as such).
    void setStorage(GLuint name, GLuint vertexArray, bool ownsNames, bool appleVertexArray = false);
    void setAllocation(zkopengl::AllocationPtr allocation, uint64_t dataOffset, uint32_t baseVertex);

private:
    void deviceGone() override;
    void freeStorage();

    int format_;
    size_t size_;
    GLenum usage_;
    GLuint name_ = 0;
    GLuint vertexArray_ = 0;
    bool ownsNames_ = false; // false: the block's buffer and vertex array
    bool appleVertexArray_ = false;
    zkopengl::AllocationPtr allocation_;
    uint64_t dataOffset_ = 0;
    uint32_t baseVertex_ = 0;
    bool mapped_ = false;
};
