/*
 * Gives vertex and index buffers one interface over two kinds of storage: a range inside a shared
 * block, or a GL buffer of their own. The device makes the storage and hands it over through
 * setStorage and, for a range, setAllocation. From then on map and copy add the data offset, which
 * is 0 for an own buffer, so callers work with offsets relative to their own data. Once the
 * storage is freed the name is 0, and these calls do nothing.
 */
#include "render/opengl/OpenGLBuffer.h"

#include <cstdint>
#include <cstdio>

#include "foundation/Log.h"
#include "render/glcommon/GlCommon.h"
#include "render/opengl/OpenGLVertexFormats.h"

using zkdeviceinterface::DeviceObjectKind;

OpenGLVertexBuffer::OpenGLVertexBuffer(OpenGLObjectHost& device, int format, size_t size, GLenum usage)
    : DeviceObjectOf(device, DeviceObjectKind::Buffer), format_(format), size_(size), usage_(usage)
{
}

// The device drops its record of this buffer first, so that it does not keep a pointer to a buffer
// whose names are gone.
OpenGLVertexBuffer::~OpenGLVertexBuffer()
{
    if (OpenGLObjectHost* device = owner()) {
        device->bufferDestroyed(this);
        freeStorage();
    }
}

void OpenGLVertexBuffer::deviceGone()
{
    freeStorage();
}

// A shared range is handed back, through the device or, without one, straight to its block; own
// names are deleted. The names are cleared at the end, so a second call finds nothing left to
// free.
void OpenGLVertexBuffer::freeStorage()
{
    if (allocation_) {
        // The block keeps its buffer and vertex arrays for other meshes.
        if (OpenGLObjectHost* device = owner())
            device->vertexBufferManager().deallocate(std::move(allocation_));
        else if (allocation_->block)
            allocation_->block->deallocate(std::move(allocation_));
        allocation_.reset();
    } else if (ownsNames_) {
        if (mapped_) {
            glBindBuffer(GL_ARRAY_BUFFER, name_);
            glUnmapBuffer(GL_ARRAY_BUFFER);
        }
        if (vertexArray_) {
            if (appleVertexArray_)
                glDeleteVertexArraysAPPLE(1, &vertexArray_);
            else
                glDeleteVertexArrays(1, &vertexArray_);
        }
        if (name_)
            glDeleteBuffers(1, &name_);
    }
    name_ = 0;
    vertexArray_ = 0;
    mapped_ = false;
}

void OpenGLVertexBuffer::setStorage(GLuint name, GLuint vertexArray, bool ownsNames, bool appleVertexArray)
{
    name_ = name;
    vertexArray_ = vertexArray;
    ownsNames_ = ownsNames;
    appleVertexArray_ = appleVertexArray;
}

// The offset and the base vertex name the same spot, once in bytes and once in vertices of this
// buffer's format.
void OpenGLVertexBuffer::setAllocation(zkopengl::AllocationPtr allocation, uint64_t dataOffset, uint32_t baseVertex)
{
    allocation_ = std::move(allocation);
    dataOffset_ = dataOffset;
    baseVertex_ = baseVertex;
}

// A partial vertex at the end does not count: 100 bytes at a stride of 32 give 3.
size_t OpenGLVertexBuffer::vertexCount() const
{
    if (format_ < 0 || format_ >= zkdeviceinterface::Device::VERTEXFORMAT_COUNT)
        return 0;
    return size_ / size_t(zkopengl::OpenGL_VertexTypeSize[format_]);
}

// Returns true on failure and false on success. When it fails, *out is null, provided the caller
// gave an out pointer.
bool OpenGLVertexBuffer::map(void** out, unsigned flags)
{
    if (!out)
        return true;
    *out = nullptr;
    OpenGLObjectHost* device = owner();
    if (!device || !name_ || mapped_)
        return true; // cut loose from its device, or mapped already
    const zkopengl::GlFeatures& f = device->features();
    glBindBuffer(GL_ARRAY_BUFFER, name_);
    if (f.mapBufferRange) {
        // A shared block holds other meshes: only this buffer's own bytes
        // may be given up.
        const GLbitfield access = zkglcommon::mapRangeAccess(flags, !subAllocated());
        // GL rejects a mapping that asks for neither reading nor writing, so such flags leave *out
        // null and count as failure.
        if (access & (GL_MAP_READ_BIT | GL_MAP_WRITE_BIT))
            *out = glMapBufferRange(GL_ARRAY_BUFFER, GLintptr(dataOffset_), GLsizeiptr(size_), access);
    } else {
        GLenum access = 0;
        if ((flags & MAP_READ) && (flags & MAP_WRITE))
            access = GL_READ_WRITE;
        else if (flags & MAP_READ)
            access = GL_READ_ONLY;
        else if (flags & MAP_WRITE)
            access = GL_WRITE_ONLY;
        if (access == 0)
            return true;
        // Re-creating the storage drops the old contents; a shared block's
        // storage belongs to other meshes too.
        if ((flags & MAP_DISCARD) && !subAllocated())
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_), nullptr, usage_);
        // Switching off the wait for the GPU has to happen before the mapping and is undone after
        // it, since the setting stays with the buffer object.
        const bool unsynchronised = (flags & MAP_NO_SYNC) && f.flushBufferRangeApple;
        if (unsynchronised)
            glBufferParameteriAPPLE(GL_ARRAY_BUFFER, GL_BUFFER_SERIALIZED_MODIFY_APPLE, GL_FALSE);
        // glMapBuffer maps the whole GL buffer, so the pointer is moved on to this buffer's own
        // data inside a shared block.
        if (void* whole = glMapBuffer(GL_ARRAY_BUFFER, access))
            *out = static_cast<uint8_t*>(whole) + dataOffset_;
        if (unsynchronised)
            glBufferParameteriAPPLE(GL_ARRAY_BUFFER, GL_BUFFER_SERIALIZED_MODIFY_APPLE, GL_TRUE);
    }
    mapped_ = *out != nullptr;
    return !mapped_;
}

void OpenGLVertexBuffer::unmap()
{
    if (!owner() || !name_ || !mapped_)
        return;
    glBindBuffer(GL_ARRAY_BUFFER, name_);
    glUnmapBuffer(GL_ARRAY_BUFFER);
    mapped_ = false;
}

void OpenGLVertexBuffer::copy(size_t offset, size_t length, const void* data)
{
    if (!owner() || !name_)
        return; // the device has gone
    // Testing the offset first keeps the subtraction from wrapping: in 100 bytes, 20 bytes at 90
    // are refused because only 10 remain. A mapped buffer is refused as well, as GL does not
    // accept uploads into one.
    if (!data || offset > size_ || length > size_ - offset || mapped_) {
        LOG_ERROR("OpenGL: buffer copy of %zu bytes at %zu outside its %zu bytes\n", length, offset, size_);
        return;
    }
    glBindBuffer(GL_ARRAY_BUFFER, name_);
    glBufferSubData(GL_ARRAY_BUFFER, GLintptr(dataOffset_ + offset), GLsizeiptr(length), data);
}
