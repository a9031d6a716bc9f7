#pragma once
// What the ES 2 style device knows of its driver: the version (OpenGL ES or
// desktop) and the set of extension names, with the four flags its
// textures and buffers consult. Read once on the render thread with the
// context current; read-only afterwards.

#include <set>
#include <string>

class GLES2Extensions {
public:
    // Reads the current context's version and extension list (the
    // extension string where the context has one, the indexed list in a
    // core context, where the string is null).
    GLES2Extensions();

    bool sRGB() const { return sRGB_; }                // "GL_EXT_sRGB"
    bool imgNonPowerOfTwo() const { return imgNpot_; } // "GL_IMG_texture_npot"
    bool mapBuffer() const { return mapBuffer_; }      // "GL_OES_mapbuffer"
    bool oesNonPowerOfTwo() const { return oesNpot_; } // "GL_OES_texture_npot"
    bool has(const std::string& name) const { return names_.count(name) != 0; }
    const std::set<std::string>& names() const { return names_; }

    // An OpenGL ES context (else desktop OpenGL), and its version.
    bool es() const { return es_; }
    int major() const { return major_; }
    // Sized sRGB storage (GL_SRGB8_ALPHA8 from RGBA data): desktop GL and
    // OpenGL ES 3; OpenGL ES 2 has only EXT_sRGB's unsized format.
    bool sizedSrgb() const { return !es_ || major_ >= 3; }
    // Textures may be sRGB at all.
    bool srgbTextures() const { return has("GL_EXT_texture_sRGB") || sRGB_ || (es_ && major_ >= 3); }
    bool mapBufferRange() const;
    bool vertexArrayObject() const { return has("GL_ARB_vertex_array_object"); }
    bool generateMipmap() const { return es_ || major_ >= 3 || has("GL_ARB_framebuffer_object"); }

    // No entry point is looked up by name here.
    static void* getProcAddress(const char* name);

    // Tests: forces the OES non-power-of-two flag.
    void setOesNonPowerOfTwo(bool value) { oesNpot_ = value; }

private:
    std::set<std::string> names_;
    bool sRGB_ = false;
    bool imgNpot_ = false;
    bool mapBuffer_ = false;
    bool oesNpot_ = false;
    bool es_ = false;
    int major_ = 0;
};
