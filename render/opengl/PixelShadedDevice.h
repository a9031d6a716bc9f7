#pragma once
// The per-pixel-lit OpenGL device ("renderer" 1): the fixed-function device's
// buffers, textures, matrices, blending and frame order, shading with GLSL
// programs built from the shader files (shaders/opengl): per-pixel light
// from the world light and up to 31 point and spot lights, normal and
// specular maps, a terrain grid, GPU-skinned MD5 models and a sky. Programs
// are built once per light count; uniform uploads are versioned so that a
// program switch sends only what changed since that program was last used.
// Render thread, with the compatibility context current.

#include <functional>
#include <string>
#include <vector>

#include "render/opengl/OpenGLDevice.h"

namespace zkopengl {

inline constexpr const char* kShaderPathKey = "opengl_shader_path";
inline constexpr const char* kTerrainGridKey = "shader_terrain_grid";
inline constexpr const char* kLocalLightsSpecularKey = "local_lights_specular";

// Lights of the lit programs: the world light and up to 31 positional ones.
inline constexpr int kMaxShaderLights = 32;
// Joints a GPU-skinned model may have (the programs' matrix array).
inline constexpr int kMaxSkinningJoints = 94;

// Generic attribute locations bound before every link.
enum AttributeLocation : GLuint {
    ATTRIBUTE_NORMAL = 1,
    ATTRIBUTE_TEXCOORD = 2,
    ATTRIBUTE_TANGENT = 3,
    ATTRIBUTE_COLOR = 4,   // also the skinning weights
    ATTRIBUTE_WEIGHTS = 4,
    ATTRIBUTE_JOINTS = 5,
};

} // namespace zkopengl

class COpenGLPixelShadedDevice : public COpenGLDevice {
public:
    struct LightUniformLocations {
        GLint position = -1, diffuse = -1, attenuation = -1, directionCutoff = -1;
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
        GLint skinningMatrices = -1;
        GLint fogMode = -1; // the shaders fog by the GL fog state, whose mode GLSL cannot read
        // Looks every location up in a linked program.
        void initialize(GLuint program);
    };
    struct Shader {
        GLuint program = 0; // 0 until linked
        UniformLocations uniforms;
        unsigned sceneVersion = 0;    // 0: never received
        unsigned materialVersion = 0;
        bool linked() const { return program != 0; }
    };
    // The program table by group; each lit group has one program per light
    // count (index = count - 1).
    enum ProgramGroup {
        GROUP_DEFAULT,
        GROUP_NORMALMAP,
        GROUP_NORMALMAP_SPECULARMAP,
        GROUP_TERRAIN_GRID,
        GROUP_SKINNED_DEFAULT,
        LIT_GROUP_COUNT,
    };

    COpenGLPixelShadedDevice();
    ~COpenGLPixelShadedDevice() override;

    void initialize(zkdeviceinterface::IConfigSource* settings, zkdeviceinterface::IInitResult* result) override;
    void setViewDistance(float) override {}
    void setMaterial(const zkdeviceinterface::Material& material) override;
    using Device::setMaterial;
    void setTexture(zkdeviceinterface::Texture* texture, int unit) override;
    void setRenderMode(RENDERMODE mode) override;
    zkdeviceinterface::IMD5RenderData* createMD5RenderData(
        const zkdeviceinterface::MD5DataDescription& description) override;
    zkdeviceinterface::ISky* createSky() override;
    void setLight(unsigned index, const zkdeviceinterface::LightData& light) override;
    void setLightCount(int count) override;
    void setFog(FogMode mode, float* rgba, float density, float start, float end) override;
    void setVertexFormat(int format, const void* pointer) override;

    // --- for the device's own objects and tests ----------------------------------
    // Makes a program current with the material and scene uploads it lacks.
    void setShader(Shader& shader);
    // Makes the current render mode's program current again.
    void updateRenderMode();
    Shader* currentShader() const { return current_; }
    // The active light count (which program of a lit group draws).
    int shaderLightCount() const { return lightCount_; }
    Shader& program(ProgramGroup group, int lightCount) { return lit_[group][lightCount - 1]; }
    Shader& unlitProgram() { return unlit_; }
    Shader& vertexColorProgram() { return vertexColor_; }
    Shader& materialColorProgram() { return materialColor_; }
    Shader& skyProgram() { return sky_; }
    bool gpuSkinning() const { return gpuSkinning_; }
    bool srgbInShaders() const { return srgbInShaders_; }
    GLuint whiteTexture() const { return whiteTexture_; }

    // Compiles one shader: the preamble ("#version 130" with GL 3.0, a
    // "#define" line per non-empty define, "#line 0") then the text. True
    // when it FAILED, with the log appended to `logs`.
    bool compileShader(GLuint& out, GLenum type, const std::string& source, const std::vector<std::string>& defines,
                       std::vector<std::string>& logs);
    // Links a program from two shaders with the attribute locations bound;
    // true on success (uniform locations looked up).
    bool setupShader(Shader& shader, GLuint vertexShader, GLuint fragmentShader);
    // The whole file into `text`; false (with a line on standard error) when
    // it cannot be read.
    static bool loadFile(const std::string& path, std::string& text);

private:
    void decideSrgb(zkdeviceinterface::IConfigSource* settings, zkdeviceinterface::IInitResult* result);
    bool buildPrograms(const std::string& folder, zkdeviceinterface::IInitResult* result);
    void setSamplers();
    void updateSceneUniforms();
    void uploadMaterial(Shader& shader);
    void deletePrograms();
    void forEachProgram(const std::function<void(Shader&)>& visit);

    Shader lit_[LIT_GROUP_COUNT][zkopengl::kMaxShaderLights];
    Shader unlit_;
    Shader vertexColor_;
    Shader materialColor_;
    Shader sky_;
    Shader* current_ = nullptr;

    // Scene uniforms: the world light and 31 positional lights, eye space.
    struct SceneLight {
        glm::vec4 diffuse{0.0f};
        glm::vec4 attenuation{1.0f, 0.0f, 0.0f, 0.0f};
        glm::vec4 position{0.0f};
        glm::vec4 directionCutoff{0.0f, 0.0f, -1.0f, -1.0f};
    };
    glm::vec4 worldPosition_{0.0f, 0.0f, -1.0f, 0.0f};
    glm::vec4 worldAmbient_{0.0f};
    glm::vec4 worldDiffuse_{0.0f};
    glm::vec4 worldSpecular_{0.0f};
    SceneLight sceneLights_[zkopengl::kMaxShaderLights - 1];
    int fogMode_ = FOG_NONE;
    unsigned sceneVersion_ = 1;

    zkdeviceinterface::Material material_;
    unsigned materialVersion_ = 1;

    int lightCount_ = 1; // active count, 1 to the capability count
    GLuint whiteTexture_ = 0;
    bool srgbInShaders_ = false;
    bool terrainGrid_ = true;
    bool localLightsSpecular_ = true;
    bool normalMaps_ = true;
    bool gpuSkinning_ = false;
};
