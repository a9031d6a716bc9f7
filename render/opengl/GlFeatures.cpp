/*
 * Loads GLEW for the current context, then turns the driver's version string and extension names
 * into plain flags. Loading has to come first, since the version 3 path calls glGetStringi through
 * a pointer that GLEW fills in. Both steps read the GL error once when done, so that a failed
 * probe here is not blamed on a later call.
 */
#include "render/opengl/GlFeatures.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstring>
#include <set>

namespace zkopengl {

bool loadGlEntryPoints(std::string& error)
{
    // Has to be set before glewInit, which reads it while it resolves the entry points.
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    // Without a current context glGetString returns null, so the missing GLX display is excused
    // only when GL really answers.
    if (status == GLEW_OK || (status == GLEW_ERROR_NO_GLX_DISPLAY && glGetString(GL_VERSION) != nullptr)) {
        glGetError(); // GLEW may leave an error of its own probing behind
        return true;
    }
    error = reinterpret_cast<const char*>(glewGetErrorString(status));
    return false;
}

const char* glewVersionText()
{
    return reinterpret_cast<const char*>(glewGetString(GLEW_VERSION));
}

GlFeatures GlFeatures::read()
{
    GlFeatures f;
    // "4.6.0" gives 4 and 6. A null string, or one that does not begin with a number, leaves both
    // at 0, and then the atLeast tests below all fail.
    if (const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION)))
        std::sscanf(version, "%d.%d", &f.major, &f.minor);

    std::set<std::string> names;
    // Core profiles reject the single GL_EXTENSIONS string, so from version 3 on the names are
    // fetched by index.
    if (f.major >= 3) {
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i)
            if (const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i))))
                names.insert(name);
    } else if (const auto* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS))) {
        const char* p = list;
        while (*p) {
            // In "GL_A GL_B" the first length is 4; p then moves past the name and the blanks
            // after it. A leading blank gives length 0 and stores nothing.
            const size_t length = std::strcspn(p, " ");
            if (length)
                names.insert(std::string(p, length));
            p += length;
            p += std::strspn(p, " ");
        }
    }
    glGetError(); // a profile without one of the queries leaves an error
    // Whole names are compared, so a name that is merely the beginning of a longer one does not
    // match.
    const auto has = [&names](const char* name) { return names.count(name) != 0; };

    f.multitexture = has("GL_ARB_multitexture") || f.atLeast(1, 3);
    f.khrDebug = has("GL_KHR_debug");
    f.separateSpecular = has("GL_EXT_separate_specular_color");
    f.multisample = has("GL_ARB_multisample");
    f.textureLodBias = has("GL_EXT_texture_lod_bias");
    f.framebufferSrgbExt = has("GL_EXT_framebuffer_sRGB");
    f.framebufferSrgbArb = has("GL_ARB_framebuffer_sRGB");
    f.textureSrgb = has("GL_EXT_texture_sRGB");
    f.baseVertex = has("GL_ARB_draw_elements_base_vertex");
    f.vertexArrayObject = has("GL_ARB_vertex_array_object");
    f.vertexArrayObjectApple = has("GL_APPLE_vertex_array_object");
    f.mapBufferRange = has("GL_ARB_map_buffer_range");
    f.flushBufferRangeApple = has("GL_APPLE_flush_buffer_range");
    f.bgra = has("GL_EXT_bgra") || f.atLeast(1, 2);
    f.s3tc = has("GL_EXT_texture_compression_s3tc");
    f.npot = has("GL_ARB_texture_non_power_of_two") || f.atLeast(2, 0);
    f.generateMipmapSgis = has("GL_SGIS_generate_mipmap");
    f.framebufferObjectArb = has("GL_ARB_framebuffer_object");
    f.framebufferObjectExt = has("GL_EXT_framebuffer_object");
    f.anisotropic = has("GL_EXT_texture_filter_anisotropic") || has("GL_ARB_texture_filter_anisotropic");
    f.edgeClamp = has("GL_EXT_texture_edge_clamp") || has("GL_SGIS_texture_edge_clamp") || f.atLeast(1, 2);
    f.shaderObjects = has("GL_ARB_shader_objects") || f.atLeast(2, 0);
    f.vertexShader = has("GL_ARB_vertex_shader") || f.atLeast(2, 0);
    f.fragmentShader = has("GL_ARB_fragment_shader") || f.atLeast(2, 0);
    f.gpuShader4 = has("GL_EXT_gpu_shader4");
    f.depthClamp = has("GL_ARB_depth_clamp") || f.atLeast(3, 2);
    f.sync = has("GL_ARB_sync") || f.atLeast(3, 2);
    return f;
}

} // namespace zkopengl
