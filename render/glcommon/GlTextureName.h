#pragma once
// The holder of one GL texture name, the base every OpenGL back end's
// textures share so that the device finds the name behind a Texture*.
//
// Threads: the render thread, with the back end's context current.

#include <GL/glew.h>

namespace zkglcommon {

class GlTextureName {
public:
    virtual ~GlTextureName() = default;
    // 0 until made and once the device has gone.
    GLuint getTexture() const { return texture_; }

protected:
    void deleteTexture()
    {
        if (texture_)
            glDeleteTextures(1, &texture_);
        texture_ = 0;
    }

    GLuint texture_ = 0;
};

} // namespace zkglcommon
