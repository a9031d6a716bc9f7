#pragma once
// Shared pieces of the OpenGL 4 device tests: one llvmpipe core context per
// test binary drawing into an sRGB framebuffer object, a settings map, a
// render handler made of lambdas and small geometry helpers.

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render/device/InitResult.h"
#include "render/gl4/OpenGL4Device.h"

namespace gl4test {

inline constexpr int kSize = 64;

// The context and the framebuffer object every test draws into (RGBA8 sRGB
// or plain, with depth and stencil). Made on first use, kept for the binary.
struct GlBed {
    bool ok = false;
    std::string error;
    GLuint srgbFramebuffer = 0;
    GLuint linearFramebuffer = 0;
};
GlBed& bed();

// Binds the sRGB (default) or plain framebuffer for drawing and reading.
void useFramebuffer(bool srgb = true);

std::array<uint8_t, 4> readPixel(int x, int y); // origin bottom left

class MapConfig final : public zkdeviceinterface::IConfigSource {
public:
    std::map<std::string, std::string> values;

    std::string getString(const std::string& key, const std::string& fallback) const override;
    int getInteger(const std::string& key, int fallback) const override;
    float getFloat(const std::string& key, float fallback) const override;
    bool getBool(const std::string& key, bool fallback) const override;
    void setBool(const std::string& key, bool value) override { values[key] = value ? "1" : "0"; }
};

// The installed shader folder of the build tree.
std::string shaderFolder();

// A scratch folder unique to the calling test.
std::string makeScratchFolder();

struct DeviceDeleter {
    void operator()(zkgl4::OpenGL4Device* device) const { device->release(); }
};
using DevicePtr = std::unique_ptr<zkgl4::OpenGL4Device, DeviceDeleter>;

// A device initialised on the bed's framebuffer and sized to it.
DevicePtr makeDevice(zkdeviceinterface::InitResult& result, MapConfig config = {}, bool srgbFramebuffer = true);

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

// Draws a bound 4-vertex quad as two triangles (strip).
void drawQuad(zkdeviceinterface::Device& device, zkdeviceinterface::Buffer* quad,
              zkdeviceinterface::Device::VERTEXFORMAT format = zkdeviceinterface::Device::VF_V3F_N3F_T2F);

// Unlit, untextured drawing in one colour (RM_MATERIALCOLOR).
void solidColour(zkdeviceinterface::Device* device, glm::vec4 colour);

// A one-level texture of w x h texels all equal to `texel` (its bytes).
TexturePtr makeSolidTexture(zkdeviceinterface::Device& device, zkdeviceinterface::Device::TEXTUREFORMAT format,
                            int w, int h, const std::vector<uint8_t>& texel);

// Linear 0..1 to an sRGB-encoded byte.
int srgbByte(double linear);

} // namespace gl4test
