#pragma once
// The fixed-function OpenGL device ("renderer" 0): client vertex arrays over
// buffer objects, GL lights, GL fog and texture environment combiners on a
// compatibility (legacy) context. Also the base of the per-pixel-lit device,
// which keeps its buffers, textures, matrices, picking, blending and frame
// order. Every operation runs on the thread that has the GL context current
// (the render thread).

#include <GL/glew.h>

#include <cstdint>

#include <glm/glm.hpp>

#include "render/glcommon/DrawChecks.h"
#include "render/glcommon/GlCommon.h"
#include "render/glcommon/TextureUnits.h"
#include "render/opengl/GlFeatures.h"
#include "render/opengl/OpenGLObjectHost.h"
#include "render/opengl/OpenGLVertexFormats.h"
#include "render/opengl/VertexBufferManager.h"

// Preference keys of the OpenGL devices.
namespace zkopengl {
inline constexpr const char* kBlockSizeKey = "gl_buffer_allocator_block_size";
inline constexpr const char* kAlphaToCoverageKey = "alpha_to_coverage";
inline constexpr const char* kGluMipmapsKey = "use_glubuild2dmipmaps";
inline constexpr const char* kTextureCompressionKey = "texture_compression";
inline constexpr const char* kMaxTextureLevelKey = "max_texture_level";
inline constexpr const char* kLodBiasKey = "texture_lod_bias";
inline constexpr const char* kAlwaysBlendKey = "always_blend";
inline constexpr const char* kWireframeKey = "wireframe";
inline constexpr const char* kSixteenBitTexturesKey = "16bit_textures";

inline constexpr int kDefaultMaxTextureLevel = 1000;
// Lights of the fixed pipeline (GL_LIGHT0 to GL_LIGHT7).
inline constexpr int kFixedLightCount = 8;
// The unit textures are created and updated on. No draw samples it, so
// making or updating a texture never changes what a recorded unit holds.
inline constexpr int kUploadTextureUnit = 7;

// Reads glGetError; logs "OpenGL Error %d, %s" (code, GLU's text) as an
// error when there is one. Returns the code.
GLenum checkErrors();
} // namespace zkopengl

class OpenGLTexture;

class COpenGLDevice : public OpenGLObjectHost {
public:
    using SOpenGLVertexBuffer = OpenGLVertexBuffer;
    using Texture = OpenGLTexture;

    COpenGLDevice();
    // Releases what the device made of GL; the context must be current.
    virtual ~COpenGLDevice();
    COpenGLDevice(const COpenGLDevice&) = delete;
    COpenGLDevice& operator=(const COpenGLDevice&) = delete;

    // --- Device ---------------------------------------------------------------
    void initialize(zkdeviceinterface::IConfigSource* settings, zkdeviceinterface::IInitResult* result) override;
    // Frees the device (the renderer table holds devices through release()).
    void release() override;
    const zkdeviceinterface::DeviceCaps& getDeviceCaps() const override { return caps_; }
    zkdeviceinterface::Buffer* createVertexBuffer(size_t bytes, VERTEXFORMAT format, unsigned usage,
                                                  const void* data) override;
    zkdeviceinterface::Buffer* createIndexBuffer(size_t bytes, unsigned usage, const void* data) override;
    bool internalBindVertexBuffer(void* buffer, int stride) override;
    void bindIndexBuffer(zkdeviceinterface::Buffer* buffer) override;
    void drawPrimitive(PRIMITIVETYPE type, int first, int count) override;
    void drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count) override;
    void drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count, int baseVertex) override;
    void setMaterial(const zkdeviceinterface::Material& material) override;
    using Device::setMaterial;
    zkdeviceinterface::Texture* createTexture(TEXTUREFORMAT format, int levelCount, TextureLevel* levels,
                                              const char* name) override;
    DynamicTexture* createDynamicTexture(TEXTUREFORMAT format, int width, int height) override;
    void setTexture(zkdeviceinterface::Texture* texture, int unit) override;
    void setTextureMatrix(const glm::mat4& matrix) override;
    float getGamma() const override { return srgb_ ? 2.2f : 1.0f; }
    void setTextureClamp(bool clamp) override;
    void setRenderMode(RENDERMODE mode) override;
    void setBlending(BLENDMODE mode) override;

    // --- CompatibilityDevice ----------------------------------------------------
    void clear() override;
    void setLight(unsigned index, const zkdeviceinterface::LightData& light) override;
    void setLightCount(int count) override;
    void setFog(FogMode mode, float* rgba, float density, float start, float end) override;

    // --- own slot ---------------------------------------------------------------
    // Sets up the vertex arrays of a format against the bound buffer.
    virtual void setVertexFormat(int format, const void* pointer);

    // --- for the device's own objects and tests ----------------------------------
    const zkopengl::GlFeatures& features() const override { return features_; }
    // Tests only, before initialize: forces the features the device would
    // otherwise read from the context (to take an older driver's branches).
    void overrideFeatures(const zkopengl::GlFeatures& features);
    bool srgbOutput() const { return srgb_; }
    int maxTextureSize() const override { return maxTextureSize_; }
    int maxTextureLevel() const override { return maxTextureLevel_; }
    int maxAnisotropy() const override { return maxAnisotropy_; }
    bool useGluMipmaps() const override { return useGluMipmaps_; }
    bool textureCompression() const { return textureCompression_; }
    const zkopengl::VertexBufferManager& vertexBufferManager() const { return vertexBuffers_; }
    zkopengl::VertexBufferManager& vertexBufferManager() override { return vertexBuffers_; }
    RENDERMODE renderMode() const { return renderMode_; }
    int activeLightCount() const { return activeLights_; }
    SOpenGLVertexBuffer* currentVertexBuffer() const { return buffers_.vertex(); }
    // The vertex array of the current vertex buffer (0 for none).
    GLuint currentVertexArray() const override;
    // The device's current-buffer records are cleared: the next draw binds
    // its buffer again (after someone else changed the vertex arrays).
    void forgetBoundBuffers() override;
    // OpenGLObjectHost.
    void bufferDestroyed(const SOpenGLVertexBuffer* buffer) override;
    void textureDestroyed(const zkdeviceinterface::Texture* texture) override;
    void bindForUpload(GLuint name) override;

protected:
    // Loads the GL entry points and reads the context's features, once;
    // false (with the error reported) when GLEW fails.
    bool loadEntryPoints();
    // Where initialisation messages go while initialize runs.
    void setInitResult(zkdeviceinterface::IInitResult* result) { result_ = result; }
    // Reads "srgb" and decides the output before the base's step 12; the
    // per-pixel device decides its own first.
    void setSrgbOutput(bool on)
    {
        srgb_ = on;
        srgbDecided_ = true;
    }
    bool srgbDecided() const { return srgbDecided_; }
    zkdeviceinterface::DeviceCaps& caps() { return caps_; }
    const zkdeviceinterface::LightData& lightData(int index) const { return lights_[index]; }
    // Which texture each unit holds (the per-pixel device binds its own
    // white texture for null).
    zkglcommon::TextureUnits& textureUnits() { return units_; }
    // The device's own name for the texture (0 for null or a foreign one).
    static GLuint textureName(const zkdeviceinterface::Texture* texture);
    // Binds a vertex buffer's arrays; `setUp` sets a format's arrays when
    // the context has no vertex-array objects.
    bool bindBuffer(SOpenGLVertexBuffer* buffer);
    // The world matrix and view as GL's model-view matrix.
    void loadModelView();
    void projectionChanged() override;
    void viewChanged() override;
    void worldChanged() override;
    void reportError(const char* text);
    void reportWarning(const char* text);
    // Errors were reported during initialize (also without a result).
    bool initErrors() const { return initErrors_; }
    // Depth range (1, 1), and depth clamping where the driver has it so that
    // a background nearer than the near plane is not clipped away; or back.
    void setBackgroundDepth(bool background);

    RENDERMODE renderMode_ = RM_DEFAULT;

private:
    class GlBlockBackend final : public zkopengl::BlockBackend {
    public:
        explicit GlBlockBackend(COpenGLDevice& device) : device_(device) {}
        unsigned createBuffer(uint64_t capacity) override;
        void destroyBuffer(unsigned buffer, const unsigned (&vertexArrays)[zkopengl::kBlockVertexArraySlots]) override;

    private:
        COpenGLDevice& device_;
    };

    void readSettings(zkdeviceinterface::IConfigSource* settings);
    void decideSrgb(zkdeviceinterface::IConfigSource* settings);
    void fillCaps();
    void sendLightPositions();
    void enterRenderMode(RENDERMODE mode);
    void leaveRenderMode(RENDERMODE mode);
    GLuint buildVertexArray(int format);
    void releaseGlObjects();

    zkdeviceinterface::IInitResult* result_ = nullptr; // during initialize only
    bool initErrors_ = false;
    zkopengl::GlFeatures features_;
    bool featuresOverridden_ = false;
    zkdeviceinterface::DeviceCaps caps_;

    GlBlockBackend blockBackend_{*this};
    zkopengl::VertexBufferManager vertexBuffers_{blockBackend_};
    zkglcommon::BoundBuffers<SOpenGLVertexBuffer> buffers_;

    zkglcommon::TextureUnits units_;

    zkdeviceinterface::LightData lights_[zkopengl::kFixedLightCount];
    glm::vec4 lightPositions_[zkopengl::kFixedLightCount] = {};
    glm::vec4 spotDirections_[zkopengl::kFixedLightCount] = {};
    int activeLights_ = 1;
    // What GL holds: its default material, so the first setMaterial sends
    // whatever differs from it.
    glm::vec4 materialAmbient_{0.2f, 0.2f, 0.2f, 1.0f};
    glm::vec4 materialDiffuse_{0.8f, 0.8f, 0.8f, 1.0f};
    glm::vec4 materialSpecular_{0.0f, 0.0f, 0.0f, 1.0f};
    float materialShininess_ = 0.0f;

    bool alphaToCoverage_ = false;
    bool useGluMipmaps_ = false;
    bool textureCompression_ = false;
    bool alwaysBlend_ = false;
    bool wireframe_ = false;
    bool srgb_ = false;
    bool srgbDecided_ = false;
    int maxAnisotropy_ = zkglcommon::kDefaultAnisotropy;
    int maxTextureLevel_ = zkopengl::kDefaultMaxTextureLevel;
    int lodBias_ = 0;
    int maxTextureSize_ = 0;
};
