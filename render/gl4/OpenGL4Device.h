#pragma once
// The OpenGL 4 rendering device: GLSL programs on a 3.3 or newer core
// context, one directional world light plus clustered point and spot lights,
// fog, sRGB output and a sky of its own. Every operation runs on the thread
// that owns the GL context (the render thread), with the context current.

#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "render/device/Device.h"
#include "render/gl4/ClusteredShading.h"
#include "render/gl4/GL4ObjectHost.h"
#include "render/gl4/GL4Shader.h"
#include "render/gl4/GlStateCache.h"
#include "render/gl4/UniformBlocks.h"
#include "render/glcommon/DrawChecks.h"
#include "render/glcommon/GlCommon.h"
#include "render/glcommon/TextureUnits.h"

namespace zkgl4 {

// Preference keys of this device (and those all OpenGL devices read).
using zkglcommon::kAnisotropyKey;
using zkglcommon::kDebugOutputKey;
using zkglcommon::kSrgbKey;
inline constexpr const char* kShaderPathKey = "opengl4_shader_path";
// Debug switch: false sends every part of the blend, depth and cull state
// with every change instead of only what differs (default true).
inline constexpr const char* kStateCacheKey = "gl_state_cache";

// Texture units the device binds: 0 to 3 for setTexture, 4 and 5 for the
// cluster records and light indices.
inline constexpr int kDrawTextureUnits = 4;

// Prints GL debug messages (with "gl_debug_output").
void GLAPIENTRY debugCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                              const GLchar* message, const void* user);

class OpenGL4Device final : public GL4ObjectHost {
public:
    OpenGL4Device();
    virtual ~OpenGL4Device();

    void initialize(zkdeviceinterface::IConfigSource* settings, zkdeviceinterface::IInitResult* result) override;
    void applySettings(zkdeviceinterface::IConfigSource* settings) override;
    void reloadShaders(zkdeviceinterface::IInitResult* result) override;
    void release() override;
    const zkdeviceinterface::DeviceCaps& getDeviceCaps() const override { return caps_; }

    void setWorldMatrix(const glm::dmat4& matrix) override;
    glm::dmat4 getWorldMatrix() const override { return world_; }
    void setDepthMode(bool test, bool write) override;
    zkmath::Frustum getFrustum() override;
    void getPickingRay(int x, int y, glm::dvec3& origin, glm::dvec3& direction) override;

    zkdeviceinterface::Buffer* createVertexBuffer(size_t bytes, VERTEXFORMAT format, unsigned usage,
                                                  const void* data) override;
    zkdeviceinterface::Buffer* createIndexBuffer(size_t bytes, unsigned usage, const void* data) override;
    bool internalBindVertexBuffer(void* buffer, int stride) override;
    void bindIndexBuffer(zkdeviceinterface::Buffer* buffer) override;
    void drawPrimitive(PRIMITIVETYPE type, int first, int count) override;
    void drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count) override;
    void drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count, int baseVertex) override;
    void resize(int width, int height) override;

    void setMaterial(const zkdeviceinterface::Material& material) override;
    using Device::setMaterial;
    void setColorMaterial(float ambient, float diffuse, float specular, float specularAlpha, float shininess,
                          glm::vec4 color) override;
    zkdeviceinterface::Texture* createTexture(TEXTUREFORMAT format, int levelCount, TextureLevel* levels,
                                              const char* name) override;
    DynamicTexture* createDynamicTexture(TEXTUREFORMAT format, int width, int height) override;
    void setTexture(zkdeviceinterface::Texture* texture, int unit) override;
    void setTextureMatrix(const glm::mat4& matrix) override;
    float getGamma() const override { return srgb_ ? 2.2f : 1.0f; }
    void setTextureClamp(bool clamp) override;
    void setRenderMode(RENDERMODE mode) override;
    void setBlending(BLENDMODE mode) override;
    glm::dvec3 projectPoint(const glm::dvec3& point) override;
    void set2DProjection() override;
    void set3DProjection() override;
    // RGBA bytes of the drawable, rows from the top; false when the size
    // exceeds the drawable or destination is null.
    bool copyPixels(void* destination, unsigned width, unsigned height) override;
    zkdeviceinterface::ISky* createSky() override;
    bool renderFrame(const zkdeviceinterface::SceneDescription& scene,
                     zkdeviceinterface::IRenderHandler* handler) override;

    // Not virtual: the view matrix in use (the camera's, or a reduced one in
    // the background and 2D passes).
    void setViewMatrix(const glm::dmat4& matrix);
    const glm::dmat4& viewMatrix() const override { return view_; }

    // --- for the device's own objects (GL4ObjectHost) ---------------------
    const ProgramInfo& program(int index) const override { return programs_[index]; }
    // The twin of a program that blended and masked draws use (not linked
    // until such a draw first needs it, nor when it could not be built).
    const ProgramInfo& blendedProgram(int index) const { return blendedPrograms_[index]; }
    unsigned programGeneration() const override { return programGeneration_; }
    void useOwnProgram(GLuint program) override;
    void updateRenderMode() override;
    const glm::mat4& projection3D() const { return projection3D_; }
    GLuint boundVertexArray() const override { return boundVertexArray_; }
    void bufferDestroyed(const GL4Buffer* buffer) override;
    void textureDestroyed(const zkdeviceinterface::Texture* texture) override;

    // --- inspection (tests, diagnostics) ------------------------------------
    const ClusteredShading& clusteredShading() const { return clustered_; }
    GLuint sceneUniformBuffer() const { return sceneBuffer_; }
    size_t sceneUniformBufferBytes() const { return sceneBufferBytes_; }
    const SceneUniformData& sceneUniforms() const { return sceneData_; }
    bool srgbOutput() const { return srgb_; }
    // The blend, depth and cull state in force, and whether only its
    // changes reach GL.
    GlStateWord stateWord() const { return state_.word(); }
    bool stateCaching() const { return state_.caching(); }

private:
    void loadShaders(const std::string& folder, zkdeviceinterface::IInitResult* result);
    // The version line, the defines and the common file.
    std::string shaderPrefix(const std::string& defines) const;
    // A file of the shader folder compiled for its stage with the defines
    // given (kMatteDefine, kBlendedDefine) after the stage's own.
    std::unique_ptr<OGL4Shader> loadShaderFile(int file, const std::string& defines = {}) const;
    // Links program `index` of the two shaders into `info` and sets its
    // samplers and uniform locations; the error text, empty when it linked.
    std::string linkProgram(ProgramInfo& info, int index, const OGL4Shader& vertex, const OGL4Shader& fragment);
    // Builds a matte program at its first use; false when it cannot be
    // built (said in the log once), and the plain one draws.
    bool buildMatteProgram(int index);
    // Builds the blended twin of a program at its first use; false when it
    // cannot be built (said in the log once), and the program itself draws.
    bool buildBlendedProgram(int index);
    bool blending() const { return (state_.word() & glstate::kBlend) != 0; }
    // A mask is bound for the next draw (the mask unit holds more than the
    // white texture).
    bool masked() const { return unitTextures_[UNIT_MASK] != whiteTexture_; }
    // The next draw drops fragments whose alpha is 0: a blended one, and a
    // masked one whatever the blend state (its holes must not write depth).
    bool dropsTransparent() const { return blending() || masked(); }
    // Makes the program in use the one for the next draw's own state: the
    // choice between a program and its twin that drops transparent
    // fragments is made here, at every draw, so that it never rests on
    // what earlier draws left.
    void useDrawProgram();
    // Changes the state word; a change of blending changes the programs.
    void changeState(GlStateWord mask, GlStateWord bits);
    void deletePrograms();
    void releaseGlObjects();
    size_t queryBlockSize(const char* name, size_t minimum) const;
    void uploadSceneUniforms();
    void uploadModelView();
    void applyCamera(const zkdeviceinterface::CameraDescription& camera);
    void applyLights(const zkdeviceinterface::SceneDescription& scene);
    void bindTextureName(int unit, GLuint name);
    // Binds the sampler a draw unit's texture wants, unless already bound.
    void bindUnitSampler(int unit, GLuint name);
    GLuint textureName(const zkdeviceinterface::Texture* texture) const;
    void setSamplerAnisotropy(zkdeviceinterface::IConfigSource* settings);
    void readStateCaching(zkdeviceinterface::IConfigSource* settings);
    bool framebufferIsSrgb() const;
    // Switches a lit mode to its matte program or back.
    void useMatteProgram(bool matte);

    zkdeviceinterface::DeviceCaps caps_;
    bool initialized_ = false;
    GlStateCache state_;
    SceneUniformData sceneData_;
    GLuint sceneBuffer_ = 0;
    size_t sceneBufferBytes_ = 0;
    GLuint whiteTexture_ = 0;
    GLuint samplers_[3] = {0, 0, 0}; // repeat, clamp, the white texture's
    bool clamp_ = false;
    GLuint unitTextures_[kDrawTextureUnits] = {}; // last bound to units 0 to 3
    GLuint unitSamplers_[kDrawTextureUnits] = {};
    bool hasAnisotropy_ = false;

    zkglcommon::TextureUnits units_;
    GLuint boundVertexArray_ = 0;
    // The owner of boundVertexArray_, and the index source of the next
    // indexed draws (the last bindIndexBuffer).
    zkglcommon::BoundBuffers<const GL4Buffer> buffers_;

    ProgramInfo programs_[kProgramCount];
    ProgramInfo blendedPrograms_[kProgramCount];
    bool blendedTried_[kProgramCount] = {};
    ProgramInfo current_;
    // Whether current_ was chosen for a draw that drops transparent
    // fragments (it is the twin that does, when that could be built).
    bool programDrops_ = false;
    // An object's own program is current (useOwnProgram): draws keep it.
    bool ownProgram_ = false;
    // The last material, given to every program made current: programs
    // share no uniforms, and a draw may change blending (and so its
    // program) after its material.
    static constexpr int kMaterialVectors = 5;
    glm::vec4 material_[kMaterialVectors] = {};
    unsigned programGeneration_ = 0;
    RENDERMODE renderMode_ = RM_DEFAULT;
    // The last material's specular colour is black: lit modes draw with
    // their matte programs.
    bool matte_ = false;
    bool matteTried_[kProgramCount] = {};
    std::string shaderFolder_; // of the loaded programs, ending in '/'
    std::string commonSource_;
    ClusteredShading clustered_;

    glm::dmat4 world_{1.0};
    glm::dmat4 view_{1.0};
    glm::dmat4 cameraView_{1.0};
    glm::mat4 projection3D_{1.0f};
    glm::mat4 projection2D_{1.0f};
    glm::mat4 textureMatrix_{1.0f};
    int width_ = 0;
    int height_ = 0;
    bool srgb_ = false;
    std::string shaderPath_;
};

} // namespace zkgl4
