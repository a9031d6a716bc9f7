#pragma once
// What the fixed-function and per-pixel-lit devices may use of the context
// current on the render thread: its version and the extensions its driver
// lists. Read from the driver's own extension list, not from GLEW's flags:
// with glewExperimental GLEW sets the flag of every extension whose entry
// points resolve, and a GLX dispatcher resolves nearly every name. Tests
// clear members to take the branches of older drivers.

#include <string>

namespace zkopengl {

// Loads the GL entry points for the current context (GLEW). The program
// draws into GLX contexts, where glewInit succeeds; the test bed uses EGL
// contexts, where Debian's GLX-only GLEW loads every entry point and then
// reports GLEW_ERROR_NO_GLX_DISPLAY, which counts as success here. False
// with GLEW's text in `error` otherwise.
bool loadGlEntryPoints(std::string& error);
const char* glewVersionText();

struct GlFeatures {
    int major = 0;
    int minor = 0;

    bool multitexture = false;           // GL_ARB_multitexture
    bool khrDebug = false;               // GL_KHR_debug
    bool separateSpecular = false;       // GL_EXT_separate_specular_color
    bool multisample = false;            // GL_ARB_multisample
    bool textureLodBias = false;         // GL_EXT_texture_lod_bias
    bool framebufferSrgbExt = false;     // GL_EXT_framebuffer_sRGB
    bool framebufferSrgbArb = false;     // GL_ARB_framebuffer_sRGB
    bool textureSrgb = false;            // GL_EXT_texture_sRGB
    bool baseVertex = false;             // GL_ARB_draw_elements_base_vertex
    bool vertexArrayObject = false;      // GL_ARB_vertex_array_object
    bool vertexArrayObjectApple = false; // GL_APPLE_vertex_array_object
    bool mapBufferRange = false;         // GL_ARB_map_buffer_range
    bool flushBufferRangeApple = false;  // GL_APPLE_flush_buffer_range
    bool bgra = false;                   // GL_EXT_bgra
    bool s3tc = false;                   // GL_EXT_texture_compression_s3tc
    bool npot = false;                   // GL_ARB_texture_non_power_of_two
    bool generateMipmapSgis = false;     // GL_SGIS_generate_mipmap
    bool framebufferObjectArb = false;   // GL_ARB_framebuffer_object
    bool framebufferObjectExt = false;   // GL_EXT_framebuffer_object
    bool anisotropic = false;            // GL_EXT_texture_filter_anisotropic
    bool edgeClamp = false;              // GL_EXT_ or GL_SGIS_texture_edge_clamp (core since 1.2)
    bool shaderObjects = false;          // GL_ARB_shader_objects
    bool vertexShader = false;           // GL_ARB_vertex_shader
    bool fragmentShader = false;         // GL_ARB_fragment_shader
    bool gpuShader4 = false;             // GL_EXT_gpu_shader4
    bool depthClamp = false;             // GL_ARB_depth_clamp (core since 3.2)
    bool sync = false;                   // GL_ARB_sync (core since 3.2)

    bool atLeast(int wantMajor, int wantMinor) const
    {
        return major > wantMajor || (major == wantMajor && minor >= wantMinor);
    }

    // Reads the current context (render thread, after loadGlEntryPoints).
    static GlFeatures read();
};

} // namespace zkopengl
