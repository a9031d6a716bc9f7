#pragma once
// Vertex and index buffers of the OpenGL 4 device. A vertex buffer carries
// its own vertex-array object with the layout of its format. Render thread.

#include <GL/glew.h>

#include <cstddef>

#include "render/device/Device.h"

namespace zkgl4 {

class GL4ObjectHost;

// Vertex-array layouts by format; value 7 is an index buffer (no layout).
inline constexpr int kIndexBufferFormat = 7;

class GL4Buffer final : public zkdeviceinterface::Buffer, public zkdeviceinterface::DeviceObjectOf<GL4ObjectHost> {
public:
    // Use create(); the device restores its own vertex-array binding after.
    ~GL4Buffer() override;
    GL4Buffer(const GL4Buffer&) = delete;
    GL4Buffer& operator=(const GL4Buffer&) = delete;

    // Null when the size or format is invalid or GL could not make the
    // storage. Leaves the vertex-array binding as the device had it.
    static GL4Buffer* create(GL4ObjectHost* device, size_t bytes, int format, unsigned usage, const void* data);

    bool map(void** out, unsigned flags) override;
    void unmap() override;
    void copy(size_t offset, size_t length, const void* data) override;
    void release() override;

    // Both 0 once the device has gone.
    GLuint buffer() const { return buffer_; }
    GLuint vertexArray() const { return vertexArray_; } // 0 for index buffers
    size_t size() const { return size_; }
    // Whole vertices the buffer holds in its format (0 for index buffers).
    size_t vertexCount() const { return vertexCount_; }

private:
    GL4Buffer(GL4ObjectHost& device, size_t size);
    void deviceGone() override;
    void deleteNames();

    size_t size_;
    GLuint buffer_ = 0;
    GLuint vertexArray_ = 0;
    size_t vertexCount_ = 0;
};

// Records a format's attribute layout in the bound vertex array against the
// buffer bound to GL_ARRAY_BUFFER. False for an unknown format.
bool setupVertexLayout(int format);

} // namespace zkgl4
