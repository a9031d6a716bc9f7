#pragma once
// Shared pieces of the rendering device tests: one llvmpipe context per test
// binary (core, compatibility or OpenGL ES) drawing into a framebuffer
// object (RGBA8 sRGB or plain, with depth and stencil), a settings map, a
// render handler made of lambdas and small geometry helpers. Used by the
// tests of every OpenGL device and by the renderer pixel table.

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render/device/Device.h"
#include "render/device/InitResult.h"
#include "tests/support/gpu/GlTestContext.h"

namespace devicetest {

inline constexpr int kSize = 64;

using ContextKind = zktest::GlTestContext::Profile;

// The context and the framebuffer objects every test draws into. Made on
// first use with the kind asked for, kept for the binary (every later call
// gets the same context, whatever kind it names).
struct GlBed {
    bool ok = false;
    std::string error;
    ContextKind kind = ContextKind::Core45;
    GLuint srgbFramebuffer = 0;
    GLuint linearFramebuffer = 0;
};
GlBed& bed(ContextKind kind);

// Binds the sRGB or plain framebuffer for drawing and reading.
void useFramebuffer(bool srgb = true);

std::array<uint8_t, 4> readPixel(int x, int y); // origin bottom left

// GL's integer state `name` (glGetIntegerv).
GLint integerState(GLenum name);

// Devices that draw somewhere other than the GL framebuffer (Vulkan) give
// their pixels through a reader of their own; null restores GL read-back.
using PixelReader = std::array<uint8_t, 4> (*)(int x, int y);
void setPixelReader(PixelReader reader);

class MapConfig final : public zkdeviceinterface::IConfigSource {
public:
    std::map<std::string, std::string> values;
    // Keys written through setBool (a device must write none).
    std::vector<std::string> written;

    std::string getString(const std::string& key, const std::string& fallback) const override;
    int getInteger(const std::string& key, int fallback) const override;
    float getFloat(const std::string& key, float fallback) const override;
    bool getBool(const std::string& key, bool fallback) const override;
    void setBool(const std::string& key, bool value) override;
};

// A scratch folder unique to the calling test.
std::string makeScratchFolder(const char* prefix);

// The installed shader folder of the build tree ("gl4", "opengl").
std::string shaderFolder(const char* renderer);

// Owns a device and frees it through release().
struct DeviceDeleter {
    void operator()(zkdeviceinterface::Device* device) const { device->release(); }
};
template <typename T>
using DevicePtrOf = std::unique_ptr<T, DeviceDeleter>;
using AnyDevicePtr = DevicePtrOf<zkdeviceinterface::Device>;

using BufferPtr = zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer>;
using TexturePtr = zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Texture>;

class Handler final : public zkdeviceinterface::IRenderHandler {
public:
    using Pass = std::function<void(zkdeviceinterface::Device*)>;
    Pass opaque, background, transparent, overlay;

    void updateScene(const zkmath::Frustum&) override {}
    void renderOpaqueDeferred(zkdeviceinterface::Device*) override {}
    void renderOpaqueForward(zkdeviceinterface::Device* d) override { run(opaque, d); }
    void renderBackground(zkdeviceinterface::Device* d) override { run(background, d); }
    void renderTransparencies(zkdeviceinterface::Device* d) override { run(transparent, d); }
    void render2D(zkdeviceinterface::Device* d) override { run(overlay, d); }

private:
    static void run(const Pass& pass, zkdeviceinterface::Device* d)
    {
        if (pass)
            pass(d);
    }
};

// A 90-degree perspective camera at the origin looking down -z, near 0.1,
// far 100, no lights, ambient white, no fog.
zkdeviceinterface::SceneDescription basicScene();

// A quad facing the camera at depth z (negative), from (x0, y0) to (x1, y1),
// in VF_V3F_N3F_T2F with texture coordinates 0..1 (v = 0 at the top).
BufferPtr makeQuad(zkdeviceinterface::Device& device, float x0, float y0, float x1, float y1, float z);

// A square of `cells` x `cells` quads facing the camera at depth z, centred
// on (0, 0) with the given half size, in VF_V3F_N3F_T2F, with its index
// buffer: fine enough for lighting computed per vertex.
struct Grid {
    BufferPtr vertices;
    BufferPtr indices;
    int indexCount = 0;
};
Grid makeGrid(zkdeviceinterface::Device& device, float halfSize, int cells, float z);
void drawGrid(zkdeviceinterface::Device& device, const Grid& grid);

// Draws a bound 4-vertex quad as two triangles (strip).
void drawQuad(zkdeviceinterface::Device& device, zkdeviceinterface::Buffer* quad,
              zkdeviceinterface::Device::VERTEXFORMAT format = zkdeviceinterface::Device::VF_V3F_N3F_T2F);

// Unlit drawing in one colour (RM_MATERIALCOLOR, no texture; the world
// light of basicScene is off and its ambient white).
void solidColour(zkdeviceinterface::Device* device, glm::vec4 colour);

// A one-level texture of w x h texels all equal to `texel` (its bytes; one
// block for the compressed formats).
TexturePtr makeSolidTexture(zkdeviceinterface::Device& device, zkdeviceinterface::Device::TEXTUREFORMAT format, int w,
                            int h, const std::vector<uint8_t>& texel);

// Draws (through `frame`) an untextured green quad over the left half of
// the view, then a black and white texture of two texels stretched over the
// right half, both lit by the ambient light, and expects the texture still
// filtered whatever the untextured draw left on its unit: the green stays,
// and half way between the texel centres is a blend, not one texel.
void expectTextureFilteredAfterUntexturedDraw(zkdeviceinterface::Device& device,
                                              const std::function<void(Handler&)>& frame);

// Linear 0..1 to an sRGB-encoded byte, and back.
int srgbByte(double linear);
double srgbToLinear(int byte);

std::string joined(const std::vector<std::string>& lines);

} // namespace devicetest
