#pragma once
// Draw calls as every OpenGL back end checks and issues them: the
// primitive modes, 16-bit index offsets, the buffers bound for drawing and
// the ranges they allow. A range past the end of a bound buffer (broken
// content) is never drawn: GL would read beyond the buffer. Render thread.

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "render/device/Device.h"

namespace zkglcommon {

// GL's mode for a primitive type; none for a value outside the enumeration
// (each back end decides what that draws).
std::optional<GLenum> primitiveMode(zkdeviceinterface::Device::PRIMITIVETYPE type);

// The offset GL takes for the first of 16-bit indices in the bound element buffer.
inline const void* indexOffset(int first)
{
    return reinterpret_cast<const void*>(uintptr_t(first) * sizeof(uint16_t));
}

// `count` vertices from `first` lie inside a buffer of `vertexCount` whole
// vertices (and are at least one).
bool vertexRangeFits(int first, int count, size_t vertexCount);
// `count` 16-bit indices from `first` lie inside `indexBytes` bytes.
bool indexRangeFits(int first, int count, size_t indexBytes);

// The vertex buffer bound for drawing and the index source of the next
// indexed draws, as a device records them. BufferT tells its whole
// vertices (vertexCount()) and its bytes (size()).
template <class BufferT>
class BoundBuffers {
public:
    BufferT* vertex() const { return vertex_; }
    BufferT* index() const { return index_; }
    void setVertex(BufferT* buffer) { vertex_ = buffer; }
    void setIndex(BufferT* buffer) { index_ = buffer; }
    // A buffer goes: no record may name it (a new one at its address must
    // not pass for it).
    void forget(const BufferT* buffer)
    {
        if (buffer == vertex_)
            vertex_ = nullptr;
        if (buffer == index_)
            index_ = nullptr;
    }
    void clear() { vertex_ = index_ = nullptr; }

    // Makes `buffer` the index source when it is one: a buffer with a GL
    // name (name()) in the device's index format (format()). Anything else
    // (null, foreign, cut loose, a vertex buffer) leaves the source as it was.
    void bindIndex(BufferT* buffer, int indexFormat)
    {
        if (!buffer || buffer->name() == 0 || buffer->format() != indexFormat)
            return;
        index_ = buffer;
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer->name());
    }
    // The GL name of the index source (0 for none).
    GLuint indexName() const { return index_ ? index_->name() : 0; }

    // Vertices of the bound vertex buffer.
    bool vertexRangeOk(int first, int count) const
    {
        return vertex_ && vertexRangeFits(first, count, vertex_->vertexCount());
    }
    // Indices of the index source, with a vertex buffer to read from.
    bool indexRangeOk(int first, int count) const
    {
        return vertex_ && index_ && indexRangeFits(first, count, index_->size());
    }

private:
    BufferT* vertex_ = nullptr;
    BufferT* index_ = nullptr;
};

} // namespace zkglcommon
