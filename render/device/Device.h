#pragma once
// The abstract rendering device and everything that crosses it: device
// objects, frame records, capability record and the shared enumerations.
// Everything above the devices draws only through this header; no graphics
// API leaks through it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

#include "foundation/Frustum.h"
#include "foundation/IConfigSource.h"
#include "render/device/MD5RenderData.h"
#include "render/device/Sky.h"

namespace zkdeviceinterface {

class Buffer;
class Texture;

// ---------------------------------------------------------------------------
// Set-up messages and frame callbacks
// ---------------------------------------------------------------------------

// Collects initialisation errors and warnings; devices never throw for them.
// Never deleted through this interface.
class IInitResult {
public:
    virtual void addError(const char* text) = 0;
    virtual void addWarning(const char* text) = 0;
    virtual bool hasErrors() const = 0;

protected:
    ~IInitResult() = default;
};

class Device;

// The frame callbacks a device makes from renderFrame, in this order and
// only this order: updateScene, renderOpaqueDeferred, renderOpaqueForward,
// renderBackground, renderTransparencies, render2D. All run on the render
// thread.
class IRenderHandler {
public:
    virtual void updateScene(const zkmath::Frustum& frustum) = 0;
    virtual void renderOpaqueDeferred(Device* device) = 0;
    virtual void renderOpaqueForward(Device* device) = 0;
    // Called with the view translation removed, depth test on, depth writes off.
    virtual void renderBackground(Device* device) = 0;
    // Called with the full view matrix and depth writes on, far to near.
    virtual void renderTransparencies(Device* device) = 0;
    virtual void render2D(Device* device) = 0;

protected:
    ~IRenderHandler() = default;
};

// ---------------------------------------------------------------------------
// Frame records
// ---------------------------------------------------------------------------

enum FogMode : int {
    FOG_NONE = 0,
    FOG_EXP = 1,    // exponential, by density
    FOG_EXP2 = 2,   // squared exponential, by density
    FOG_LINEAR = 3, // between start and end distance
};

// Projection kinds; any other value keeps the projection already in force.
enum ProjectionKind : int {
    PROJECTION_PERSPECTIVE = 0,
    PROJECTION_ORTHOGRAPHIC = 1,
};

struct ProjectionDescription {
    int kind = PROJECTION_PERSPECTIVE;
    // Perspective: aspect (width / height), vertical field of view in
    // radians, near, far (the last two unused).
    // Orthographic: left, right, bottom, top, near, far.
    float params[6] = {0, 0, 0, 0, 0, 0};
};

struct CameraDescription {
    ProjectionDescription projection;
    glm::dmat4 viewMatrix{1.0}; // column-major, world to eye
};

// One point or spot light of the frame (world space).
struct PositionalLight {
    glm::vec3 position{0.0f};
    glm::vec3 color{0.0f};
    glm::vec3 direction{0.0f};
    float cutoff = 0.0f; // cone angle in radians; the world gives point lights 2 pi
    float range = 0.0f;
    float influence = 0.0f; // 2 x max(range, 2) x largest colour component; no device reads it
};

// What the world hands the device for one frame; read during renderFrame only.
struct SceneDescription {
    CameraDescription camera;
    bool worldLightEnabled = false;
    glm::vec3 ambient{0.0f};
    glm::vec3 direction{0.0f};
    glm::vec3 diffuse{0.0f};
    glm::vec3 specular{0.0f};
    size_t lightCount = 0;
    const PositionalLight* lights = nullptr; // nearest to the camera first
    int fogMode = FOG_NONE;
    glm::vec3 fogColor{0.0f};
    float fogStart = 0.0f;
    float fogEnd = 0.0f;
    float fogDensity = 0.0f;
};

enum LightType : int {
    LIGHT_POINT = 1,
    LIGHT_SPOT = 2,
    LIGHT_DIRECTIONAL = 3,
};

// The light record of CompatibilityDevice::setLight.
struct LightData {
    int type = LIGHT_POINT;
    glm::vec4 diffuse{0.0f};
    glm::vec4 specular{0.0f};
    glm::vec4 ambient{0.0f};
    glm::vec3 position{0.0f};
    glm::vec3 direction{0.0f};
    float range = 0.0f;
    float cutoff = 0.0f; // radians
};

struct Material {
    glm::vec4 ambient{0.0f};
    glm::vec4 diffuse{0.0f};
    glm::vec4 specular{0.0f};
    glm::vec4 emissive{0.0f};
    float shininess = 0.0f;
    uint32_t reserved[3] = {0, 0, 0};
};

// Whether a specular colour shows a highlight at all: the lit back ends draw
// materials without one with programs built without the specular sums.
inline bool hasSpecularColor(const glm::vec4& specular)
{
    return glm::vec3(specular) != glm::vec3(0.0f);
}

// Passed to the second setMaterial; no device acts on it.
struct DeviceMaterial {
    int kind = 0; // the mesh code passes 11 (matcap)
    Texture* colorTexture = nullptr;
    Texture* normalMap = nullptr;
    glm::vec3 color{0.0f};
    float opacity = 1.0f;
};

// ---------------------------------------------------------------------------
// Capability record
// ---------------------------------------------------------------------------

struct DeviceCaps {
    static constexpr int FLAG_COUNT = 45;
    // Index ranges and single flags of `flags`.
    static constexpr int RENDER_MODE_FIRST = 0;         // + RENDERMODE value (0-10)
    static constexpr int TEXTURE_FORMAT_FIRST = 11;     // + TEXTUREFORMAT value (0-21)
    static constexpr int VERTEX_FORMAT_FIRST = 33;      // + VERTEXFORMAT value (0-6)
    static constexpr int BGRA_VERTEX_COLORS = 40;       // callers swap red and blue bytes of vertex colours
    static constexpr int BASE_VERTEX_DRAWS = 41;        // drawIndexedPrimitive with a base vertex works
    static constexpr int ANY_THREAD_TEXTURES = 42;      // textures may be created/uploaded off the render thread
    static constexpr int LOAD_TIME_VERTEX_BUFFERS = 43; // vertex buffers may be made on loader threads
    static constexpr int PER_PIXEL_LIGHTING = 44;

    bool flags[FLAG_COUNT];
    int lightCount; // lights usable at once, the world light included

    DeviceCaps() : flags{}, lightCount(0) {}

    bool has(int index) const { return index >= 0 && index < FLAG_COUNT && flags[index]; }
    void set(int index, bool value = true)
    {
        if (index >= 0 && index < FLAG_COUNT)
            flags[index] = value;
    }
    static constexpr int renderModeFlag(int mode) { return RENDER_MODE_FIRST + mode; }
    static constexpr int textureFormatFlag(int format) { return TEXTURE_FORMAT_FIRST + format; }
    static constexpr int vertexFormatFlag(int format) { return VERTEX_FORMAT_FIRST + format; }
};

// ---------------------------------------------------------------------------
// Window description (devices that make their own surface)
// ---------------------------------------------------------------------------

enum WindowKind : int {
    WINDOW_KIND_METAL_LAYER = 6, // not available on Linux
    // Linux: `layer` points to an XlibWindow that outlives the device.
    WINDOW_KIND_XLIB = 100,
    // Linux: no window; the device draws off screen (tests). `layer` is null.
    WINDOW_KIND_HEADLESS = 101,
};

struct WindowInfo {
    int kind = 0;
    void* layer = nullptr;
};

// What WINDOW_KIND_XLIB's layer points to; a Display* and an X11 Window id,
// kept as plain types so that this header needs no X11 include.
struct XlibWindow {
    void* display = nullptr;
    unsigned long window = 0;
};

// ---------------------------------------------------------------------------
// Device objects
// ---------------------------------------------------------------------------

// The lifetime rule of device objects (buffers, textures, dynamic textures,
// skies, skinned-mesh data and instances), the same on every device:
//  1. An object is disposed of through its own release(), on the render
//     thread (or on a loader thread where capability flags 42 and 43 allow
//     making it there), normally before its device.
//  2. The device counts its live objects by kind (liveObjectCount). When it
//     is released with objects still live it names them by kind in one line
//     on standard error, so a leak shows at once; tests assert zero.
//  3. An object may outlive its device. As the device goes (with its
//     context still current) it frees what each live object holds of the
//     graphics API and cuts the object loose: the object stays a valid C++
//     object whose operations do nothing (map fails, copies and draws are
//     dropped) until its own release(), which is then safe.
// Back ends meet the rule by deriving their objects from DeviceObjectOf
// and calling detachLiveObjects() as their device goes.

enum class DeviceObjectKind : int {
    Buffer = 0, // vertex and index buffers
    Texture = 1,
    DynamicTexture = 2,
    Sky = 3,
    MD5RenderData = 4,
    MD5Instance = 5,
};
inline constexpr int kDeviceObjectKindCount = 6;

// "buffer", "texture", "dynamic texture", "sky", "MD5 render data", "MD5 instance".
const char* deviceObjectKindName(DeviceObjectKind kind);

class DeviceObjectRegistry; // a device's list of live objects (Device.cpp)

// The part of a device object that the device tracks (rules 2 and 3).
class TrackedDeviceObject {
public:
    TrackedDeviceObject(const TrackedDeviceObject&) = delete;
    TrackedDeviceObject& operator=(const TrackedDeviceObject&) = delete;

    DeviceObjectKind objectKind() const { return kind_; }

protected:
    // Counted as live on `device` from here on.
    TrackedDeviceObject(Device& device, DeviceObjectKind kind);
    // No longer counted (nothing to do when the device went first).
    virtual ~TrackedDeviceObject();

    // The device, or null once it has gone (rule 3).
    Device* owningDevice() const { return owner_.load(std::memory_order_acquire); }

    // The device is going and this object stays: free what it holds of the
    // graphics API now and make later operations do nothing. Called once,
    // on the render thread with the context current, after owningDevice()
    // has become null. Must not release the object itself.
    virtual void deviceGone() = 0;

private:
    friend class Device;
    friend class DeviceObjectRegistry;

    std::shared_ptr<DeviceObjectRegistry> registry_; // outlives the device while objects need it
    std::atomic<Device*> owner_;
    DeviceObjectKind kind_;
    TrackedDeviceObject* previous_ = nullptr; // the registry's list, under its lock
    TrackedDeviceObject* next_ = nullptr;
};

// A back end's object base: the tracked part with the owner's own type.
template <typename DeviceType>
class DeviceObjectOf : public TrackedDeviceObject {
protected:
    DeviceObjectOf(DeviceType& device, DeviceObjectKind kind) : TrackedDeviceObject(device, kind) {}
    // Null once the device has gone.
    DeviceType* owner() const { return static_cast<DeviceType*>(owningDevice()); }
};

// A vertex or index buffer. Belongs to its device; disposed of through
// release() (the lifetime rule above).
class Buffer {
public:
    enum MapFlags : unsigned {
        MAP_READ = 1,
        MAP_WRITE = 2,
        MAP_DISCARD = 4, // the old contents may be discarded
        MAP_NO_SYNC = 8, // no synchronisation with drawing in flight
    };

    virtual ~Buffer() = default;
    // Returns true when mapping FAILED; *out is valid only on false.
    virtual bool map(void** out, unsigned flags) = 0;
    virtual void unmap() = 0;
    // Writes length bytes of data at offset.
    virtual void copy(size_t offset, size_t length, const void* data) = 0;
    virtual void release() = 0;
};

class Texture {
public:
    virtual ~Texture() = default;
    // Callers never delete a texture; the deleter checks for null first.
    virtual void release() { delete this; }
};

// Releases a device object instead of deleting it; never called with null.
template <typename T>
struct DeviceObjectDeleter {
    void operator()(T* object) const
    {
        if (object)
            object->release();
    }
};

template <typename T>
using DeviceUniquePtr = std::unique_ptr<T, DeviceObjectDeleter<T>>;

// Shared pointer to a device object with the release() deleter.
template <typename T>
std::shared_ptr<T> makeDeviceShared(T* object)
{
    return std::shared_ptr<T>(object, DeviceObjectDeleter<T>());
}

// ---------------------------------------------------------------------------
// The device
// ---------------------------------------------------------------------------

// All operations run on the render thread, except texture creation (cap 42)
// and vertex buffer creation (cap 43) where the capabilities allow loader
// threads. The 38 virtual operations keep this slot order.
class Device {
public:
    enum VERTEXFORMAT : int {
        VF_V3F = 0,
        VF_V3F_N3F_T2F = 1,
        VF_V4F_C4UB = 2,
        VF_V3F_N3F_T2F_TANGENT4F = 3,
        VF_V3F_C4UB_T2F = 4,
        VF_V3F_N3F_T2F_C4UB = 5,
        VF_V3F_N3F_T2F_C4UB_TANGENT4F = 6,
    };
    static constexpr int VERTEXFORMAT_COUNT = 7;

    enum TEXTUREFORMAT : int {
        TF_RGBA8 = 0,
        TF_RGBX8 = 1,
        TF_A8 = 2,
        TF_RGB8 = 3,
        TF_RGB565 = 4,
        TF_BGRA8 = 5,
        TF_BGRX8 = 6,
        TF_DXT1 = 7,
        TF_DXT3 = 8,
        TF_DXT5 = 9,
        TF_SRGB_RGBA8 = 10,
        TF_SRGB_RGBX8 = 11,
        TF_SRGB_BGRA8 = 12,
        TF_SRGB_BGRX8 = 13,
        TF_UNSUPPORTED = 14,
        TF_SRGB_DXT1 = 15,
        TF_SRGB_DXT3 = 16,
        TF_SRGB_DXT5 = 17,
        TF_L8 = 18,
        TF_LA8 = 19,
        TF_SRGB_L8 = 20,
        TF_SRGB_LA8 = 21,
    };
    static constexpr int TEXTUREFORMAT_COUNT = 22;

    enum PRIMITIVETYPE : int {
        PT_POINTS = 1,
        PT_LINES = 2,
        PT_LINE_STRIP = 3,
        PT_TRIANGLES = 4,
        PT_TRIANGLE_STRIP = 5,
        PT_TRIANGLE_FAN = 6,
    };

    enum BLENDMODE : int {
        BM_OPAQUE = 0,
        BM_ALPHA = 1,
        BM_PREMULTIPLIED_ALPHA = 2,
        BM_ADDITIVE = 3,
    };

    enum RENDERMODE : int {
        RM_DEFAULT = 0,
        RM_NORMALMAP = 1,
        RM_NORMALMAP_SPECULARMAP = 2,
        RM_BACKGROUND = 3,
        RM_WHITE = 4,
        RM_TERRAIN_GRID = 5,
        RM_VERTEXCOLOR = 6,
        RM_MATERIALCOLOR = 7,
        RM_PRELIGHT = 8,
        RM_NORMALMAP_PRELIGHT = 9,
        RM_NORMALMAP_PRELIGHT_SPECULARMAP = 10,
    };
    static constexpr int RENDERMODE_COUNT = 11;

    // Texture units of setTexture.
    enum TextureUnit : int {
        UNIT_COLOR = 0,
        UNIT_MASK = 1,
        UNIT_NORMAL_MAP = 2,
        UNIT_SPECULAR_MAP = 3,
    };

    // Usage of createVertexBuffer / createIndexBuffer.
    enum BufferUsage : unsigned {
        USAGE_STATIC = 0,
        USAGE_DYNAMIC = 1, // rewritten often through map or copy
    };

    // One mip level for createTexture, largest first. Rows tightly packed;
    // compressed formats give their 4 x 4 blocks in row order.
    struct TextureLevel {
        int width = 0;
        int height = 0;
        const void* data = nullptr;
    };

    // A texture whose pixels are replaced while it is in use (web surfaces).
    // Pixels are 4 bytes each in the format it was made with.
    class DynamicTexture : public Texture {
    public:
        // Called by the creating device; true when the texture was made.
        virtual bool initialize() = 0;
        virtual void copySubImage(const void* pixels, int x, int y, int width, int height, int bytesPerRow) = 0;
        // New storage in the same format; contents undefined until the next copy.
        virtual void resize(int width, int height) = 0;
    };

    Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // --- life and settings -------------------------------------------------
    /* 0 */ virtual void initialize(IConfigSource* settings, IInitResult* result) = 0;
    /* 1 */ virtual void applySettings(IConfigSource* settings);
    /* 2 */ virtual void reloadShaders(IInitResult* result);
    // A device with a virtual destructor deletes itself; others do nothing.
    /* 3 */ virtual void release() = 0;
    /* 4 */ virtual const DeviceCaps& getDeviceCaps() const = 0;

    // --- matrices and camera -----------------------------------------------
    /* 5 */ virtual void setWorldMatrix(const glm::dmat4& matrix) = 0;
    /* 6 */ virtual glm::dmat4 getWorldMatrix() const = 0;
    /* 7 */ virtual void setDepthMode(bool test, bool write) = 0;
    /* 8 */ virtual zkmath::Frustum getFrustum() = 0;
    // Window point in pixels (top left origin, y down) to the world-space
    // point on the near plane and the (unnormalised) vector to the far plane.
    /* 9 */ virtual void getPickingRay(int x, int y, glm::dvec3& origin, glm::dvec3& direction) = 0;

    // --- geometry -----------------------------------------------------------
    // Null on failure; data may be null (contents undefined until written).
    /* 10 */ virtual Buffer* createVertexBuffer(size_t bytes, VERTEXFORMAT format, unsigned usage,
                                                const void* data) = 0;
    // Unsigned 16-bit indices.
    /* 11 */ virtual Buffer* createIndexBuffer(size_t bytes, unsigned usage, const void* data) = 0;
    // Returns true when binding FAILED. Callers go through bindVertexBuffer.
    /* 12 */ virtual bool internalBindVertexBuffer(void* buffer, int stride) = 0;
    /* 13 */ virtual void bindIndexBuffer(Buffer* buffer) = 0;
    /* 14 */ virtual void drawPrimitive(PRIMITIVETYPE type, int first, int count) = 0;
    /* 15 */ virtual void drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count) = 0;
    // Base body: draws through the form above when baseVertex is 0, else nothing.
    /* 16 */ virtual void drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count, int baseVertex);
    /* 17 */ virtual void resize(int width, int height) = 0;
    /* 18 */ virtual void setViewDistance(float distance);

    // --- materials and textures ---------------------------------------------
    /* 19 */ virtual void setMaterial(const Material& material) = 0;
    /* 20 */ virtual void setMaterial(const DeviceMaterial& material);
    /* 21 */ virtual void setColorMaterial(float ambient, float diffuse, float specular, float specularAlpha,
                                           float shininess, glm::vec4 color);
    // Null when the device refuses the format or the size; name may be null.
    /* 22 */ virtual Texture* createTexture(TEXTUREFORMAT format, int levelCount, TextureLevel* levels,
                                            const char* name) = 0;
    /* 23 */ virtual DynamicTexture* createDynamicTexture(TEXTUREFORMAT format, int width, int height) = 0;
    /* 24 */ virtual void setTexture(Texture* texture, int unit) = 0;
    /* 25 */ virtual void setTextureMatrix(const glm::mat4& matrix);
    // 2.2 when the device blends in linear light with sRGB output, else 1.0.
    /* 26 */ virtual float getGamma() const = 0;
    /* 27 */ virtual void setTextureClamp(bool clamp) = 0;
    /* 28 */ virtual void setRenderMode(RENDERMODE mode) = 0;
    /* 29 */ virtual void setBlending(BLENDMODE mode) = 0;
    // Window x, y (top left origin) and depth of a world point.
    /* 30 */ virtual glm::dvec3 projectPoint(const glm::dvec3& point) = 0;
    /* 31 */ virtual void set2DProjection();
    /* 32 */ virtual void set3DProjection();
    /* 33 */ virtual bool copyPixels(void* destination, unsigned width, unsigned height);

    // --- optional objects (null: the engine uses its own) -----------------
    /* 34 */ virtual IMD5RenderData* createMD5RenderData(const MD5DataDescription& description);
    /* 35 */ virtual ISky* createSky();

    // --- frame ---------------------------------------------------------------
    /* 36 */ virtual bool renderFrame(const SceneDescription& scene, IRenderHandler* handler) = 0;
    /* 37 */ virtual const char* getFrameDiagnosticsText();

    // The vertex buffer bound last (null after construction). Devices that
    // record bindings set it in internalBindVertexBuffer.
    Buffer* boundVertexBuffer() const { return m_currentVertexBuffer; }

    // Binds a vertex buffer unless it is the one bound last; true on failure
    // (the caller then skips its draws).
    bool bindVertexBuffer(Buffer* buffer, VERTEXFORMAT format);

    // A device's buffer calls this when it is released: a new buffer made
    // at the same address must not pass for the one still bound.
    void forgetVertexBuffer(const Buffer* buffer)
    {
        if (m_currentVertexBuffer == buffer)
            m_currentVertexBuffer = nullptr;
    }

    // --- lifetime of device objects (the rule above; not virtual) ------------
    // Objects made by this device and not yet released; any thread.
    size_t liveObjectCount(DeviceObjectKind kind) const;
    size_t liveObjectCount() const;
    // Names the live objects by kind in one line on standard error,
    // "<deviceName>: released with 3 live objects: 2 buffer, 1 texture";
    // nothing when there are none. Returns their number.
    size_t reportLiveObjects(const char* deviceName) const;

protected:
    // Disposed of through release(), never deleted through this class.
    // Cuts loose any object still live (rule 3).
    ~Device();

    // Frees and cuts loose every live object (rule 3); render thread, with
    // the context current. Back ends call it first in their destructor,
    // while the device is whole; objects may release their own objects
    // from deviceGone() meanwhile.
    void detachLiveObjects();

    Buffer* m_currentVertexBuffer = nullptr;

private:
    friend class TrackedDeviceObject;

    std::shared_ptr<DeviceObjectRegistry> objects_;
};

// ---------------------------------------------------------------------------
// Tables of the enumerations
// ---------------------------------------------------------------------------

// Byte offsets of a vertex format's attributes; -1 where it has none.
struct VertexLayout {
    int stride;
    int positionComponents; // 3, or 4 for VF_V4F_C4UB
    int normalOffset;
    int texCoordOffset;
    int colorOffset;   // four unsigned bytes red, green, blue, alpha
    int tangentOffset; // four floats
};

constexpr VertexLayout vertexLayout(Device::VERTEXFORMAT format)
{
    switch (format) {
    case Device::VF_V3F:
        return {12, 3, -1, -1, -1, -1};
    case Device::VF_V3F_N3F_T2F:
        return {32, 3, 12, 24, -1, -1};
    case Device::VF_V4F_C4UB:
        return {20, 4, -1, -1, 16, -1};
    case Device::VF_V3F_N3F_T2F_TANGENT4F:
        return {48, 3, 12, 24, -1, 32};
    case Device::VF_V3F_C4UB_T2F:
        return {24, 3, -1, 16, 12, -1};
    case Device::VF_V3F_N3F_T2F_C4UB:
        return {36, 3, 12, 24, 32, -1};
    case Device::VF_V3F_N3F_T2F_C4UB_TANGENT4F:
        return {52, 3, 12, 24, 32, 36};
    }
    return {0, 0, -1, -1, -1, -1};
}

// Stride in bytes; 0 for a value outside the enumeration.
constexpr int vertexStride(Device::VERTEXFORMAT format)
{
    return vertexLayout(format).stride;
}

struct TextureFormatInfo {
    int bytesPerPixel; // uncompressed formats; 0 for block formats and TF_UNSUPPORTED
    int bytesPerBlock; // block formats (4 x 4 pixels); 0 otherwise
    bool srgb;
    bool opaque; // the fourth byte, where there is one, is ignored
};

constexpr TextureFormatInfo textureFormatInfo(Device::TEXTUREFORMAT format)
{
    switch (format) {
    case Device::TF_RGBA8:
        return {4, 0, false, false};
    case Device::TF_RGBX8:
        return {4, 0, false, true};
    case Device::TF_A8:
        return {1, 0, false, false};
    case Device::TF_RGB8:
        return {3, 0, false, true};
    case Device::TF_RGB565:
        return {2, 0, false, true};
    case Device::TF_BGRA8:
        return {4, 0, false, false};
    case Device::TF_BGRX8:
        return {4, 0, false, true};
    case Device::TF_DXT1:
        return {0, 8, false, false};
    case Device::TF_DXT3:
        return {0, 16, false, false};
    case Device::TF_DXT5:
        return {0, 16, false, false};
    case Device::TF_SRGB_RGBA8:
        return {4, 0, true, false};
    case Device::TF_SRGB_RGBX8:
        return {4, 0, true, true};
    case Device::TF_SRGB_BGRA8:
        return {4, 0, true, false};
    case Device::TF_SRGB_BGRX8:
        return {4, 0, true, true};
    case Device::TF_UNSUPPORTED:
        return {0, 0, false, false};
    case Device::TF_SRGB_DXT1:
        return {0, 8, true, false};
    case Device::TF_SRGB_DXT3:
        return {0, 16, true, false};
    case Device::TF_SRGB_DXT5:
        return {0, 16, true, false};
    case Device::TF_L8:
        return {1, 0, false, true};
    case Device::TF_LA8:
        return {2, 0, false, false};
    case Device::TF_SRGB_L8:
        return {1, 0, true, true};
    case Device::TF_SRGB_LA8:
        return {2, 0, true, false};
    }
    return {0, 0, false, false};
}

constexpr bool isCompressedFormat(Device::TEXTUREFORMAT format)
{
    return textureFormatInfo(format).bytesPerBlock != 0;
}

// Bytes of one level of width x height pixels (whole 4 x 4 blocks for the
// compressed formats); 0 for TF_UNSUPPORTED, a value outside the
// enumeration or a negative size. Back ends use it to bound what they read
// from a caller's level pointer.
size_t textureLevelBytes(Device::TEXTUREFORMAT format, int width, int height);

// The camera's view matrix with its translation column set to (0, 0, 0, 1):
// the view of the background pass.
glm::dmat4 viewWithoutTranslation(const glm::dmat4& view);

// The message of the base reloadShaders and getFrameDiagnosticsText.
inline constexpr const char* kNoShaderReloadMessage = "Current renderer does not support reloading of shaders";
inline constexpr const char* kNoDiagnosticsText = "No diagnostic information available for this renderer.";

} // namespace zkdeviceinterface
