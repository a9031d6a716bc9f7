#pragma once
// The per-pixel-lit OpenGL device ("renderer" 1): the fixed-function device's
// buffers, textures, matrices, blending and frame order, shading with GLSL
// programs built from the shader files (shaders/opengl): per-pixel light
// from the world light and up to 31 point and spot lights, normal and
// specular maps, a terrain grid, GPU-skinned MD5 models and a sky. Each lit
// kind is one program for every light count (the count is a uniform); the
// default kind has a matte twin without the specular sums, which draws
// materials whose specular colour is black (most of a world) for less;
// uniform uploads are versioned so that a program switch sends only what
// changed since that program was last used.
// Render thread, with the compatibility context current.

#include <functional>
#include <string>
#include <vector>

#include "render/opengl/FramesInFlight.h"
#include "render/opengl/OpenGLDevice.h"
#include "render/opengl/ShadedProgramHost.h"

namespace zkopengl {

inline constexpr const char* kShaderPathKey = "opengl_shader_path";
inline constexpr const char* kTerrainGridKey = "shader_terrain_grid";
inline constexpr const char* kLocalLightsSpecularKey = "local_lights_specular";

} // namespace zkopengl

class COpenGLPixelShadedDevice : public COpenGLDevice, public ShadedProgramHost {
public:
    COpenGLPixelShadedDevice();
    ~COpenGLPixelShadedDevice() override;

    void initialize(zkdeviceinterface::IConfigSource* settings, zkdeviceinterface::IInitResult* result) override;
    void setMaterial(const zkdeviceinterface::Material& material) override;
    using Device::setMaterial;
    void setTexture(zkdeviceinterface::Texture* texture, int unit) override;
    void setRenderMode(RENDERMODE mode) override;
    zkdeviceinterface::IMD5RenderData*
    createMD5RenderData(const zkdeviceinterface::MD5DataDescription& description) override;
    zkdeviceinterface::ISky* createSky() override;
    void setLight(unsigned index, const zkdeviceinterface::LightData& light) override;
    void setLightCount(int count) override;
    void setFog(FogMode mode, float* rgba, float density, float start, float end) override;
    void setVertexFormat(int format, const void* pointer) override;
    // Ends the frame, waiting while too many earlier ones are unfinished.
    void present() override;

    // --- for the device's own objects (ShadedProgramHost) and tests -------------
    void setShader(Shader& shader) override;
    void updateRenderMode() override;
    Shader* currentShader() const override { return current_; }
    // A lit kind's program for the current material: the matte twin for a
    // default draw of a material without specular colour.
    Shader& program(ProgramGroup group) override;
    Shader& specularProgram(ProgramGroup group) { return lit_[group]; }
    Shader& matteProgram() { return matteDefault_; }
    Shader& unlitProgram() { return unlit_; }
    Shader& vertexColorProgram() { return vertexColor_; }
    Shader& materialColorProgram() { return materialColor_; }
    Shader& skyProgram() override { return sky_; }
    bool gpuSkinning() const { return gpuSkinning_; }
    bool srgbInShaders() const { return srgbInShaders_; }
    GLuint whiteTexture() const { return whiteTexture_; }
    size_t framesQueued() const { return framesInFlight_.queued(); }

    // Compiles one shader: the preamble ("#version 130" with GL 3.0, a
    // "#define" line per non-empty define, "#line 0") then the text. True
    // when it FAILED, with the log appended to `logs`.
    bool compileShader(GLuint& out, GLenum type, const std::string& source, const std::vector<std::string>& defines,
                       std::vector<std::string>& logs);
    // Links a program from two shaders with the attribute locations bound;
    // true on success (uniform locations looked up).
    bool setupShader(Shader& shader, GLuint vertexShader, GLuint fragmentShader);
    // The whole file into `text`; false (with a line in the log) when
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

    Shader lit_[LIT_GROUP_COUNT];
    Shader matteDefault_; // GROUP_DEFAULT built without the specular sums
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
        float coneScale = 1.0f;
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
    bool matteMaterial_ = true; // material_'s specular colour is black

    zkopengl::FramesInFlight framesInFlight_;
    int lightCount_ = 1; // active count, 1 to the capability count
    GLuint whiteTexture_ = 0;
    bool srgbInShaders_ = false;
    bool terrainGrid_ = true;
    bool localLightsSpecular_ = true;
    bool normalMaps_ = true;
    bool gpuSkinning_ = false;
};
