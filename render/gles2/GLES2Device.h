#pragma once
// The OpenGL ES 2 style device ("renderer" 5): built-in GLSL ES programs,
// light per vertex from the world light and up to seven point lights,
// diffuse only, no fog, no normal maps, no dynamic textures and no sky of
// its own. It runs on an OpenGL ES 2 (or later) context, or on a desktop
// compatibility context. The compatibility base drives its frames. Render
// thread, with the context current.

#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "render/glcommon/DrawChecks.h"
#include "render/glcommon/TextureUnits.h"
#include "render/gles2/GLES2Extensions.h"
#include "render/gles2/GLES2TextureHost.h"

namespace zkgles2 {
// Lit programs: the world light and up to seven point lights.
inline constexpr int kMaxLights = 8;
// The unit textures are made on.
inline constexpr int kUploadTextureUnit = 2;
inline constexpr int kInitialWidth = 320;
inline constexpr int kInitialHeight = 430;

// Vertex inputs bound before every link.
enum AttributeLocation : GLuint {
    ATTRIBUTE_POSITION = 0,
    ATTRIBUTE_NORMAL = 1,
    ATTRIBUTE_TEXCOORD = 2,
    ATTRIBUTE_COLOR = 3,
};

// Loads the GL entry points (GLEW) for the current context. Under EGL
// Debian's GLX-only GLEW loads them and reports GLEW_ERROR_NO_GLX_DISPLAY,
// which counts as success. False with GLEW's text otherwise.
bool loadGlEntryPoints(std::string& error);

// Vertex set-up of formats 0 to 4 against the bound buffer; the argument
// is the byte offset of the first vertex.
using SetVertexTypeFunction = void (*)(uintptr_t first);
extern const SetVertexTypeFunction OpenGL_SetVertexType[5];
} // namespace zkgles2

class CGLES2Device final : public GLES2TextureHost {
public:
    class SVertexBuffer;

    struct UniformLocations {
        struct Light {
            GLint position = -1, attenuation = -1, diffuse = -1;
        };
        GLint projection = -1;
        GLint worldAmbient = -1;
        Light lights[zkgles2::kMaxLights];
        GLint modelView = -1;
        GLint material = -1;
        // Looks every location up and sets the two samplers (program current).
        void initialize(GLuint program);
    };
    struct Shader {
        GLuint vertexShader = 0;
        GLuint fragmentShader = 0;
        GLuint program = 0;
        bool linked = false;
        UniformLocations uniforms;
    };

    CGLES2Device();
    virtual ~CGLES2Device();
    CGLES2Device(const CGLES2Device&) = delete;
    CGLES2Device& operator=(const CGLES2Device&) = delete;

    // --- Device ------------------------------------------------------------------
    void initialize(zkdeviceinterface::IConfigSource* settings, zkdeviceinterface::IInitResult* result) override;
    // Frees the device (the renderer table holds devices through release()).
    void release() override { delete this; }
    const zkdeviceinterface::DeviceCaps& getDeviceCaps() const override { return caps_; }
    zkdeviceinterface::Buffer* createVertexBuffer(size_t bytes, VERTEXFORMAT format, unsigned usage,
                                                  const void* data) override;
    zkdeviceinterface::Buffer* createIndexBuffer(size_t bytes, unsigned usage, const void* data) override;
    bool internalBindVertexBuffer(void* buffer, int stride) override;
    void bindIndexBuffer(zkdeviceinterface::Buffer* buffer) override;
    void drawPrimitive(PRIMITIVETYPE type, int first, int count) override;
    void drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count) override;
    using Device::drawIndexedPrimitive;
    void setMaterial(const zkdeviceinterface::Material& material) override;
    using Device::setMaterial;
    zkdeviceinterface::Texture* createTexture(TEXTUREFORMAT format, int levelCount, TextureLevel* levels,
                                              const char* name) override;
    DynamicTexture* createDynamicTexture(TEXTUREFORMAT, int, int) override { return nullptr; }
    void setTexture(zkdeviceinterface::Texture* texture, int unit) override;
    float getGamma() const override { return srgb_ ? 2.2f : 1.0f; }
    void setTextureClamp(bool clamp) override;
    void setRenderMode(RENDERMODE mode) override;
    void setBlending(BLENDMODE mode) override;

    // --- CompatibilityDevice --------------------------------------------------------
    void clear() override;
    void setLight(unsigned index, const zkdeviceinterface::LightData& light) override;
    void setLightCount(int count) override;

    // --- for the device's own objects and tests ----------------------------------------
    const GLES2Extensions* extensions() const { return extensions_.get(); }
    GLES2Extensions* extensions() { return extensions_.get(); }
    bool srgbOutput() const { return srgb_; }
    // The programs of opaque draws, or of blended ones (which drop
    // fragments whose alpha is 0).
    const Shader& litProgram(int lights, bool blended) const { return programs_[blended].lit[lights - 1]; }
    const Shader& vertexColorProgram(bool blended) const { return programs_[blended].vertexColor; }
    const Shader& unlitProgram(bool blended) const { return programs_[blended].unlit; }
    const Shader* currentProgram() const { return current_; }
    int lightCount() const { return lightCount_; }
    GLuint whiteTexture() const { return whiteTexture_; }
    void bufferDestroyed(const SVertexBuffer* buffer);
    void textureDestroyed(const zkdeviceinterface::Texture* texture) override;
    // Builds one program: vertex and fragment text with the define lines
    // in front; false when a stage did not compile or the program did not
    // link (the reasons printed and, in `log`, kept).
    bool createShader(Shader& shader, const char* vertexText, const char* fragmentText,
                      const std::vector<std::string>& defines, std::string& log);
    // Reads a shader's compile status and prints its log ("Shader
    // compilation FAILED"). Returns whether it compiled.
    static bool compileErrors(GLuint shader, std::string* log = nullptr);

private:
    void buildPrograms(zkdeviceinterface::IInitResult* result);
    void deleteShader(Shader& shader);
    // Makes a program current and sends it every stored value.
    void useProgram(Shader& shader);
    void uploadMatrices();
    void projectionChanged() override;
    void viewChanged() override;
    void worldChanged() override;
    void uploadLight(int index);
    void uploadMaterial();
    // The program of the render mode for the next draw's own state.
    Shader& modeProgram();
    // The next draw drops fragments whose alpha is 0: a blended one, and a
    // masked one whatever the blend state (the mask unit holds a texture).
    bool dropsTransparent() const;
    // Makes modeProgram() current when it is not: chosen at every draw, so
    // that the choice never rests on what earlier draws left.
    void useDrawProgram();
    bool modeIsLit() const;
    void report(zkdeviceinterface::IInitResult* result, bool error, const std::string& text);
    // Makes a GL buffer on `target` holding `data` (may be null); null with a
    // line naming `what` when GL refuses. The index source of later draws
    // stays the one bound before.
    zkdeviceinterface::Buffer* makeBuffer(GLenum target, int format, size_t bytes, const void* data, unsigned usage,
                                          const char* what);

    zkdeviceinterface::DeviceCaps caps_;
    std::unique_ptr<GLES2Extensions> extensions_;
    bool srgb_ = false;
    GLuint vertexArray_ = 0;
    GLuint whiteTexture_ = 0;

    // Each program twice, by whether draws drop a fragment whose alpha is 0
    // (the fixed-function renderers' alpha test): blended and masked draws
    // do, since such a fragment would otherwise write depth and hide what
    // the scene draws behind it later; other draws keep programs without
    // the discard, and with it their early depth tests.
    struct ProgramSet {
        Shader lit[zkgles2::kMaxLights];
        Shader vertexColor;
        Shader unlit;
    };
    ProgramSet programs_[2]; // keeping transparent fragments, dropping them
    bool blended_ = false;   // GL_BLEND is on
    Shader* current_ = nullptr;
    RENDERMODE renderMode_ = RM_DEFAULT;
    int lightCount_ = 1;

    glm::vec4 worldAmbient_{0.0f};
    glm::vec4 lightPosition_[zkgles2::kMaxLights] = {};
    glm::vec4 lightAttenuation_[zkgles2::kMaxLights] = {};
    glm::vec4 lightDiffuse_[zkgles2::kMaxLights] = {};
    glm::vec4 material_[2] = {glm::vec4(0.0f), glm::vec4(0.0f)}; // ambient, diffuse

    zkglcommon::TextureUnits units_;
    zkglcommon::BoundBuffers<SVertexBuffer> buffers_;
};

class CGLES2Device::SVertexBuffer final : public zkdeviceinterface::Buffer,
                                          public zkdeviceinterface::DeviceObjectOf<CGLES2Device> {
public:
    SVertexBuffer(CGLES2Device& device, int format, size_t size);
    ~SVertexBuffer() override;
    SVertexBuffer(const SVertexBuffer&) = delete;
    SVertexBuffer& operator=(const SVertexBuffer&) = delete;

    bool map(void** out, unsigned flags) override;
    void unmap() override;
    void copy(size_t offset, size_t length, const void* data) override;
    void release() override { delete this; }

    // 0 once the device has gone.
    GLuint name() const { return name_; }
    int format() const { return format_; } // -1 for index buffers
    size_t size() const { return size_; }
    size_t vertexCount() const;
    void setName(GLuint name) { name_ = name; }

private:
    void deviceGone() override;
    void deleteName();

    int format_;
    size_t size_;
    GLuint name_ = 0;
    bool mapped_ = false;
};
