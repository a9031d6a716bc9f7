// Client-array set-up of the seven vertex formats on the fixed pipeline.
// Two-unit formats give the texture coordinate to unit 1 (the mask) and
// unit 0 (the colour texture); unit 0 stays selected.

#include <cstdint>

#include "render/opengl/OpenGLVertexFormats.h"

namespace zkopengl {

namespace {

// `first` is usually a byte offset into the bound buffer, not a pointer.
const void* at(const void* first, int offset)
{
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(first) + uintptr_t(offset));
}

void texCoords(GLenum unit, int stride, const void* pointer)
{
    glActiveTexture(unit);
    glClientActiveTexture(unit);
    glTexCoordPointer(2, GL_FLOAT, stride, pointer);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}

void noTexCoords(GLenum unit)
{
    glClientActiveTexture(unit);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

// Coordinates on units 1 and 0; unit 0 stays active and client-active.
void twoUnitTexCoords(int stride, const void* pointer)
{
    texCoords(GL_TEXTURE1, stride, pointer);
    texCoords(GL_TEXTURE0, stride, pointer);
}

void setV3F(const void* first)
{
    glVertexPointer(3, GL_FLOAT, 12, first);
    glEnableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
}

void setNormalTextured(int stride, const void* first)
{
    glVertexPointer(3, GL_FLOAT, stride, first);
    glNormalPointer(GL_FLOAT, stride, at(first, 12));
    twoUnitTexCoords(stride, at(first, 24));
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
}

void setV3F_N3F_T2F(const void* first)
{
    setNormalTextured(32, first);
    glDisableClientState(GL_COLOR_ARRAY);
}

void setV4F_C4UB(const void* first)
{
    // Only three of the four position floats are used.
    glVertexPointer(3, GL_FLOAT, 20, first);
    glColorPointer(4, GL_UNSIGNED_BYTE, 20, at(first, 16));
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    noTexCoords(GL_TEXTURE1);
    noTexCoords(GL_TEXTURE0);
}

void setV3F_N3F_T2F_TANGENT4F(const void* first)
{
    setNormalTextured(48, first); // the tangent is not used
    glDisableClientState(GL_COLOR_ARRAY);
}

void setV3F_C4UB_T2F(const void* first)
{
    glClientActiveTexture(GL_TEXTURE0);
    glVertexPointer(3, GL_FLOAT, 24, first);
    glColorPointer(4, GL_UNSIGNED_BYTE, 24, at(first, 12));
    glTexCoordPointer(2, GL_FLOAT, 24, at(first, 16));
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
}

void setNormalTexturedColoured(int stride, const void* first)
{
    setNormalTextured(stride, first);
    glColorPointer(4, GL_UNSIGNED_BYTE, stride, at(first, 32));
    glEnableClientState(GL_COLOR_ARRAY);
}

void setV3F_N3F_T2F_C4UB(const void* first)
{
    setNormalTexturedColoured(36, first);
}

void setV3F_N3F_T2F_C4UB_TANGENT4F(const void* first)
{
    setNormalTexturedColoured(52, first);
}

} // namespace

const int OpenGL_VertexTypeSize[7] = {12, 32, 20, 48, 24, 36, 52};

const SetVertexTypeFunction OpenGL_SetVertexType[7] = {
    setV3F,
    setV3F_N3F_T2F,
    setV4F_C4UB,
    setV3F_N3F_T2F_TANGENT4F,
    setV3F_C4UB_T2F,
    setV3F_N3F_T2F_C4UB,
    setV3F_N3F_T2F_C4UB_TANGENT4F,
};

} // namespace zkopengl
