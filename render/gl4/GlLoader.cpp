#include "render/gl4/GlLoader.h"

#include <GL/glew.h>

namespace zkgl4 {

bool loadGlEntryPoints(std::string& error)
{
    glewExperimental = GL_TRUE; // core contexts need it
    const GLenum status = glewInit();
    if (status == GLEW_OK)
        return true;
    // EGL context: GLEW has loaded everything before looking for GLX.
    if (status == GLEW_ERROR_NO_GLX_DISPLAY && glGetString(GL_VERSION) != nullptr)
        return true;
    error = reinterpret_cast<const char*>(glewGetErrorString(status));
    return false;
}

const char* glewVersionText()
{
    return reinterpret_cast<const char*>(glewGetString(GLEW_VERSION));
}

} // namespace zkgl4
