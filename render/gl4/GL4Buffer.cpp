/*
 * Creates vertex and index buffers and gives access to their contents by mapping or copying.
 * create() checks the request, makes the storage and, for vertex formats, records the attribute
 * layout in a vertex array of its own. The GL names go either with the object or, if the device
 * goes first, in deviceGone(). From then on buffer_ is 0, and map(), unmap() and copy() use that
 * as the sign to leave GL alone.
 */
#include "render/gl4/GL4Buffer.h"
#include "foundation/Log.h"
#include "render/glcommon/GlCommon.h"

#include <cstdint>
#include <cstdio>
#include <limits>

#include "render/gl4/GL4ObjectHost.h"

namespace zkgl4 {

namespace {

// Attribute locations the shader files declare.
enum AttributeLocation : GLuint {
    ATTRIB_POSITION = 0,
    ATTRIB_NORMAL = 1,
    ATTRIB_TEXCOORD = 2,
    ATTRIB_TANGENT = 3,
    ATTRIB_COLOR = 4,
};

// The offset is in bytes from the start of the buffer bound to GL_ARRAY_BUFFER; GL takes it in the
// form of a pointer. The call also records that buffer in the vertex array, so it must be bound
// beforehand.
void floatAttribute(GLuint location, int components, int stride, int offset)
{
    glEnableVertexAttribArray(location);
    glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
}

void colorAttribute(int stride, int offset)
{
    // Normalised: a byte of 255 reaches the shader as 1.0 and 0 as 0.0.
    glEnableVertexAttribArray(ATTRIB_COLOR);
    glVertexAttribPointer(ATTRIB_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
}

using zkglcommon::drainErrors;

} // namespace

// A negative offset in the layout means the format lacks that attribute; its array is not enabled
// here, so the vertex array should be a fresh one.
bool setupVertexLayout(int format)
{
    if (format < 0 || format >= zkdeviceinterface::Device::VERTEXFORMAT_COUNT)
        return false;
    const auto layout = zkdeviceinterface::vertexLayout(static_cast<zkdeviceinterface::Device::VERTEXFORMAT>(format));
    floatAttribute(ATTRIB_POSITION, layout.positionComponents, layout.stride, 0);
    if (layout.normalOffset >= 0)
        floatAttribute(ATTRIB_NORMAL, 3, layout.stride, layout.normalOffset);
    if (layout.texCoordOffset >= 0)
        floatAttribute(ATTRIB_TEXCOORD, 2, layout.stride, layout.texCoordOffset);
    if (layout.tangentOffset >= 0)
        floatAttribute(ATTRIB_TANGENT, 4, layout.stride, layout.tangentOffset);
    if (layout.colorOffset >= 0)
        colorAttribute(layout.stride, layout.colorOffset);
    return true;
}

GL4Buffer* GL4Buffer::create(GL4ObjectHost* device, size_t bytes, int format, unsigned usage, const void* data)
{
    const bool isIndex = format == kIndexBufferFormat;
    // Refused before any GL call. The upper bound matters because a larger size would turn
    // negative in the GLsizeiptr cast.
    if (!device || bytes == 0 || bytes > size_t(std::numeric_limits<GLsizeiptr>::max()) ||
        (!isIndex && (format < 0 || format >= zkdeviceinterface::Device::VERTEXFORMAT_COUNT))) {
        LOG_WARNING("OpenGL 4: refused a buffer of %zu bytes in format %d\n", bytes, format);
        return nullptr;
    }
    GL4Buffer* result = new GL4Buffer(*device, bytes);
    // Clears older errors, which the check at the end would otherwise blame on this buffer.
    drainErrors();
    glGenBuffers(1, &result->buffer_);
    // Index buffers are filled through GL_ARRAY_BUFFER too: the GL_ELEMENT_ARRAY_BUFFER binding
    // belongs to the bound vertex array, and using it would change the one the device draws with.
    glBindBuffer(GL_ARRAY_BUFFER, result->buffer_);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data,
                 usage == zkdeviceinterface::Device::USAGE_DYNAMIC ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    // The count drops a partial last vertex: 100 bytes at a stride of 32 give 3.
    if (!isIndex) {
        // Recording the layout needs the new vertex array bound; the one the
        // device draws with comes back right after, so creating a buffer
        // between binding and drawing cannot redirect a draw.
        result->vertexCount_ = bytes / size_t(zkdeviceinterface::vertexStride(
                                           static_cast<zkdeviceinterface::Device::VERTEXFORMAT>(format)));
        glGenVertexArrays(1, &result->vertexArray_);
        glBindVertexArray(result->vertexArray_);
        setupVertexLayout(format);
        glBindVertexArray(device->boundVertexArray());
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (glGetError() != GL_NO_ERROR) {
        LOG_ERROR("OpenGL 4: could not create a buffer of %zu bytes\n", bytes);
        // The destructor deletes whatever names were made, so a failed creation leaves none
        // behind.
        delete result;
        return nullptr;
    }
    return result;
}

GL4Buffer::GL4Buffer(GL4ObjectHost& device, size_t size)
    : DeviceObjectOf(device, zkdeviceinterface::DeviceObjectKind::Buffer), size_(size)
{
}

// The device clears its records first, while the names still exist, because GL may give a deleted
// name to a new object. Without an owner there is nobody to tell, and the names are left to
// deviceGone().
GL4Buffer::~GL4Buffer()
{
    if (GL4ObjectHost* device = owner()) {
        device->bufferDestroyed(this);
        deleteNames();
    }
}

void GL4Buffer::deviceGone()
{
    deleteNames();
}

void GL4Buffer::deleteNames()
{
    if (vertexArray_)
        glDeleteVertexArrays(1, &vertexArray_);
    if (buffer_)
        glDeleteBuffers(1, &buffer_);
    // Zeroing makes a second call do nothing and turns the other methods off.
    vertexArray_ = 0;
    buffer_ = 0;
}

// Returns true on failure, not on success. When out is given, it is null after each failure.
bool GL4Buffer::map(void** out, unsigned flags)
{
    if (!out)
        return true;
    *out = nullptr;
    if (!buffer_)
        return true; // the device has gone
    const GLbitfield access = zkglcommon::mapRangeAccess(flags);
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    *out = glMapBufferRange(GL_ARRAY_BUFFER, 0, GLsizeiptr(size_), access);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return *out == nullptr;
}

void GL4Buffer::unmap()
{
    if (!buffer_)
        return;
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    glUnmapBuffer(GL_ARRAY_BUFFER);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void GL4Buffer::copy(size_t offset, size_t length, const void* data)
{
    if (!buffer_)
        return; // the device has gone
    // Written as a subtraction because offset + length could overflow; testing the offset first
    // keeps the subtraction from wrapping. For 100 bytes, 20 at 90 is refused (20 > 10), while 10
    // at 90 fits.
    if (!data || offset > size_ || length > size_ - offset) {
        LOG_ERROR("OpenGL 4: buffer copy of %zu bytes at %zu outside its %zu bytes\n", length, offset, size_);
        return;
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    glBufferSubData(GL_ARRAY_BUFFER, GLintptr(offset), GLsizeiptr(length), data);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The object frees itself, so the pointer is dead afterwards.
void GL4Buffer::release()
{
    delete this;
}

} // namespace zkgl4
