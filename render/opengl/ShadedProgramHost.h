#pragma once
// The GLSL programs of the per-pixel-lit OpenGL device as its own objects
// (the sky, GPU-skinned MD5 models) use them: the program table, the
// program in use and the switch between programs with their uploads.
// COpenGLPixelShadedDevice implements it; those objects see only this and
// OpenGLObjectHost. Render thread, with the compatibility context current.

#include <GL/glew.h>

namespace zkopengl {

// Lights of the lit programs: the world light and up to 31 positional ones.
inline constexpr int kMaxShaderLights = 32;
// Joints a GPU-skinned model may have (the programs' matrix array).
inline constexpr int kMaxSkinningJoints = 94;

// Generic attribute locations bound before every link.
enum AttributeLocation : GLuint {
    ATTRIBUTE_NORMAL = 1,
    ATTRIBUTE_TEXCOORD = 2,
    ATTRIBUTE_TANGENT = 3,
    ATTRIBUTE_COLOR = 4, // also the skinning weights
    ATTRIBUTE_WEIGHTS = 4,
    ATTRIBUTE_JOINTS = 5,
};

} // namespace zkopengl

class ShadedProgramHost {
public:
    struct LightUniformLocations {
        GLint position = -1, diffuse = -1, attenuation = -1, directionCutoff = -1, coneScale = -1;
    };
    struct MaterialUniformLocations {
        GLint ambient = -1, diffuse = -1, specular = -1, shininess = -1;
    };
    struct WorldLightUniformLocations {
        GLint position = -1, ambient = -1, diffuse = -1, specular = -1;
    };
    struct UniformLocations {
        LightUniformLocations lights[zkopengl::kMaxShaderLights];
        MaterialUniformLocations material;
        WorldLightUniformLocations worldLight;
        GLint localLightCount = -1; // how many of `lights` shine
        GLint skinningMatrices = -1;
        GLint fogMode = -1; // the shaders fog by the GL fog state, whose mode GLSL cannot read
        // Looks every location up in a linked program.
        void initialize(GLuint program);
    };
    struct Shader {
        GLuint program = 0; // 0 until linked
        UniformLocations uniforms;
        unsigned sceneVersion = 0; // 0: never received
        unsigned materialVersion = 0;
        bool linked() const { return program != 0; }
    };
    // The program table by group. A lit group is one program for every
    // light count up to the device's: the count is a uniform, so that a
    // change of count neither switches nor builds programs (each program is
    // native code on a software rasteriser, and a program per count and
    // group held hundreds of megabytes).
    enum ProgramGroup {
        GROUP_DEFAULT,
        GROUP_NORMALMAP,
        GROUP_NORMALMAP_SPECULARMAP,
        GROUP_TERRAIN_GRID,
        GROUP_SKINNED_DEFAULT,
        LIT_GROUP_COUNT,
    };

    // Makes a program current with the material and scene uploads it lacks.
    virtual void setShader(Shader& shader) = 0;
    // Makes the current render mode's program current again.
    virtual void updateRenderMode() = 0;
    virtual Shader* currentShader() const = 0;
    virtual Shader& program(ProgramGroup group) = 0;
    virtual Shader& skyProgram() = 0;

protected:
    ~ShadedProgramHost() = default;
};
