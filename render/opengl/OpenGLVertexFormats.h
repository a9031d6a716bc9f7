#pragma once
// The seven vertex formats of the OpenGL devices: their strides and their
// client-array set-up on the fixed pipeline. Render thread.

#include <GL/glew.h>

namespace zkopengl {

// Strides of VERTEXFORMAT 0 to 6.
extern const int OpenGL_VertexTypeSize[7];
// Client-array set-up of each vertex format; the argument is the byte
// offset (or client pointer) of the first vertex.
using SetVertexTypeFunction = void (*)(const void* first);
extern const SetVertexTypeFunction OpenGL_SetVertexType[7];

} // namespace zkopengl
