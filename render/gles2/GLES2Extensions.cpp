/*
 * Asks the current GL context once, in the constructor, and keeps the answers, so later questions
 * are set lookups or integer compares, not GL calls. The name set is filled before the four flags
 * are derived from it.
 */
#include "render/gles2/GLES2Extensions.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstring>
#include <sstream>

GLES2Extensions::GLES2Extensions()
{
    if (const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION))) {
        const char* numbers = version;
        constexpr const char* kEsPrefix = "OpenGL ES ";
        if (std::strncmp(version, kEsPrefix, std::strlen(kEsPrefix)) == 0) {
            es_ = true;
            numbers += std::strlen(kEsPrefix);
        }
        // Reading stops at the first character that is no digit: "OpenGL ES 3.2" gives 3 and
        // "4.6.0" gives 4. With no leading number major_ stays 0.
        std::sscanf(numbers, "%d", &major_);
    }
    if (const auto* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS))) {
        std::istringstream words(list);
        std::string name;
        while (words >> name)
            names_.insert(name);
    } else {
        // A core context has no extension string.
        glGetError();
        // Starts at 0 so that a failed query leaves the loop nothing to do.
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i)
            if (const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i))))
                names_.insert(name);
    }
    sRGB_ = has("GL_EXT_sRGB");
    imgNpot_ = has("GL_IMG_texture_npot");
    mapBuffer_ = has("GL_OES_mapbuffer");
    oesNpot_ = has("GL_OES_texture_npot");
}

bool GLES2Extensions::mapBufferRange() const
{
    return major_ >= 3 || has("GL_ARB_map_buffer_range") || has("GL_EXT_map_buffer_range");
}

void* GLES2Extensions::getProcAddress(const char*)
{
    return nullptr;
}
