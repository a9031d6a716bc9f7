#pragma once
// A rendering device for tests of the layers above the devices (engine,
// objects, world): no GPU, every call and its arguments recorded in order,
// device objects counted as they are created and released. It keeps the
// frame order of every device and real camera arithmetic (frustum,
// projectPoint, picking), so culling and picking behave as on a real device.
//
// Single-threaded like the devices themselves, except that object counts
// are atomic so that loader-thread creation (caps 42 and 43) may be tested.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "render/device/Device.h"

namespace zktest {

// One recorded call: the operation's name and its arguments as text, in
// the classic locale, separated by ", " (e.g. "drawPrimitive" "4, 0, 3").
struct RecordedCall {
    std::string name;
    std::string args;

    std::string text() const { return name + "(" + args + ")"; }
};

// The ordered log shared by a device and its handler. Adding is safe from
// several threads (loader-thread creation); read it once they are done.
class CallLog {
public:
    void add(std::string name, std::string args = {});
    void clear();
    const std::vector<RecordedCall>& calls() const { return calls_; }
    // Names only, in order; with a prefix, only the names that start with it.
    std::vector<std::string> names(const std::string& prefix = {}) const;
    // How often the named call was made.
    size_t count(const std::string& name) const;
    // The last call of that name (null when there is none).
    const RecordedCall* last(const std::string& name) const;

private:
    mutable std::mutex mutex_;
    std::vector<RecordedCall> calls_;
};

// Kinds of device objects counted by the recording device.
using ObjectKind = zkdeviceinterface::DeviceObjectKind;

// The label under which the log names a device object: "buffer#3",
// "texture#1", ... for objects of a recording device, "null" for null.
std::string objectLabel(const void* object);

class RecordingDevice final : public zkdeviceinterface::Device {
public:
    using Device::drawIndexedPrimitive;
    using Device::setMaterial;

    RecordingDevice();
    ~RecordingDevice();

    // --- what tests configure ---------------------------------------------
    // The capability record (all flags off and 8 lights until changed).
    zkdeviceinterface::DeviceCaps& caps() { return caps_; }
    void setGamma(float gamma) { gamma_ = gamma; }
    // Whether internalBindVertexBuffer records the buffer in the bound-buffer
    // member (as the OpenGL 4 device does) or leaves it null (as Vulkan).
    void setRecordsBindings(bool records) { recordsBindings_ = records; }
    void setFailBinding(bool fail) { failBinding_ = fail; }
    void setFailBufferCreation(bool fail) { failBuffers_ = fail; }
    void setFailTextureCreation(bool fail) { failTextures_ = fail; }
    // Whether createSky / createMD5RenderData return device objects (true)
    // or null like the base device (false, the default).
    void setProvidesSky(bool provides) { providesSky_ = provides; }
    void setProvidesMD5(bool provides) { providesMD5_ = provides; }

    // --- what tests read ---------------------------------------------------
    CallLog& log() { return log_; }
    const CallLog& log() const { return log_; }
    int created(ObjectKind kind) const;
    int released(ObjectKind kind) const;
    // Objects created and not yet released, all kinds (the device's
    // liveObjectCount()).
    int live() const;
    int width() const { return width_; }
    int height() const { return height_; }
    const glm::dmat4& projection() const { return projection_; }
    // The view matrix in force: the camera's, its rotation only during the
    // background pass, the identity after set2DProjection.
    const glm::dmat4& view() const { return view_; }
    bool depthTest() const { return depthTest_; }
    bool depthWrite() const { return depthWrite_; }
    int renderMode() const { return renderMode_; }
    int blending() const { return blending_; }
    const zkdeviceinterface::Material& material() const { return material_; }
    zkdeviceinterface::Texture* texture(int unit) const;
    zkdeviceinterface::Buffer* indexBuffer() const { return indexBuffer_; }
    int releaseCalls() const { return releaseCount_; } // calls of the device's own release()

    // --- the device ---------------------------------------------------------
    void initialize(zkdeviceinterface::IConfigSource* settings, zkdeviceinterface::IInitResult* result) override;
    void applySettings(zkdeviceinterface::IConfigSource* settings) override;
    // Logs the call and names live objects on standard error, as every
    // device does; the device itself lives on until destroyed, and then
    // cuts loose what is still live.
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
    void resize(int width, int height) override;
    void setViewDistance(float distance) override;
    void setMaterial(const zkdeviceinterface::Material& material) override;
    zkdeviceinterface::Texture* createTexture(TEXTUREFORMAT format, int levelCount, TextureLevel* levels,
                                              const char* name) override;
    DynamicTexture* createDynamicTexture(TEXTUREFORMAT format, int width, int height) override;
    void setTexture(zkdeviceinterface::Texture* texture, int unit) override;
    void setTextureMatrix(const glm::mat4& matrix) override;
    float getGamma() const override { return gamma_; }
    void setTextureClamp(bool clamp) override;
    void setRenderMode(RENDERMODE mode) override;
    void setBlending(BLENDMODE mode) override;
    glm::dvec3 projectPoint(const glm::dvec3& point) override;
    void set2DProjection() override;
    void set3DProjection() override;
    zkdeviceinterface::IMD5RenderData*
    createMD5RenderData(const zkdeviceinterface::MD5DataDescription& description) override;
    zkdeviceinterface::ISky* createSky() override;
    bool renderFrame(const zkdeviceinterface::SceneDescription& scene,
                     zkdeviceinterface::IRenderHandler* handler) override;

    // Used by the device's objects.
    int objectCreated(ObjectKind kind); // the serial number of the new object
    void objectReleased(ObjectKind kind);

private:
    void applyCamera(const zkdeviceinterface::CameraDescription& camera);

    CallLog log_;
    zkdeviceinterface::DeviceCaps caps_;
    float gamma_ = 1.0f;
    bool recordsBindings_ = true;
    bool failBinding_ = false;
    bool failBuffers_ = false;
    bool failTextures_ = false;
    bool providesSky_ = false;
    bool providesMD5_ = false;

    static constexpr int kKindCount = zkdeviceinterface::kDeviceObjectKindCount;
    std::atomic<int> createdCounts_[kKindCount] = {};
    std::atomic<int> releasedCounts_[kKindCount] = {};
    int releaseCount_ = 0;

    int width_ = 0;
    int height_ = 0;
    glm::dmat4 world_{1.0};
    glm::dmat4 projection_{1.0};
    glm::dmat4 view_{1.0};
    zkdeviceinterface::CameraDescription camera_;
    bool depthTest_ = true;
    bool depthWrite_ = true;
    int renderMode_ = RM_DEFAULT;
    int blending_ = BM_OPAQUE;
    zkdeviceinterface::Material material_;
    zkdeviceinterface::Texture* textures_[4] = {};
    zkdeviceinterface::Buffer* indexBuffer_ = nullptr;
};

// An IRenderHandler that writes its six callbacks into a log (normally the
// device's, so that device steps and callbacks interleave) as
// "handler.updateScene" ... "handler.render2D".
class RecordingRenderHandler final : public zkdeviceinterface::IRenderHandler {
public:
    explicit RecordingRenderHandler(CallLog& log) : log_(log) {}

    void updateScene(const zkmath::Frustum& frustum) override;
    void renderOpaqueDeferred(zkdeviceinterface::Device* device) override;
    void renderOpaqueForward(zkdeviceinterface::Device* device) override;
    void renderBackground(zkdeviceinterface::Device* device) override;
    void renderTransparencies(zkdeviceinterface::Device* device) override;
    void render2D(zkdeviceinterface::Device* device) override;

    // The frustum of the last updateScene.
    const zkmath::Frustum& frustum() const { return frustum_; }

private:
    CallLog& log_;
    zkmath::Frustum frustum_;
};

} // namespace zktest
