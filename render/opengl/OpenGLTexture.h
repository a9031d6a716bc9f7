#pragma once
// Textures of the fixed-function and per-pixel-lit OpenGL devices: mip-mapped
// textures of every format the device announces, and dynamic textures whose
// pixels are replaced while shown (web surfaces). Both are made and updated
// on the device's upload unit, so the records of what the drawing units
// hold stay true; releasing one clears any record that names it. Render
// thread.

#include <GL/glew.h>

#include "render/glcommon/GlCommon.h"
#include "render/glcommon/GlDynamicTexture.h"
#include "render/glcommon/GlTextureName.h"
#include "render/opengl/OpenGLObjectHost.h"

// The holder of one GL texture name (0 until made and once the device has
// gone).
using OpenGLBaseTexture = zkglcommon::GlTextureName;
// The dynamic texture (web surfaces), shared with the other OpenGL back ends;
// made with kOpenGLTextureRenderer as its renderer's name.
inline constexpr const char* kOpenGLTextureRenderer = "OpenGL";
using OpenGLDynamicTexture = zkglcommon::GlDynamicTexture<OpenGLObjectHost>;

// How a TEXTUREFORMAT becomes a GL texture on these devices.
struct OpenGLTextureFormat {
    GLenum internalFormat = 0; // 0: refused
    GLenum pixelFormat = 0;    // 0 for the compressed formats
    GLenum pixelType = 0;
    int blockBytes = 0; // compressed formats: bytes per 4 x 4 block
};

// The table, before "texture_compression" replaces anything.
OpenGLTextureFormat openGLTextureFormat(zkdeviceinterface::Device::TEXTUREFORMAT format);
// With "texture_compression" on: the generic compressed format GL may
// choose for some formats (sRGB ones only when sRGB output is on and the
// driver has S3TC); others keep their internal format.
GLenum compressedReplacement(zkdeviceinterface::Device::TEXTUREFORMAT format, GLenum internalFormat, bool srgbOutput,
                             bool s3tc);

class OpenGLTexture final : public zkdeviceinterface::Texture,
                            public OpenGLBaseTexture,
                            public zkdeviceinterface::DeviceObjectOf<OpenGLObjectHost> {
public:
    OpenGLTexture(OpenGLObjectHost& device, zkdeviceinterface::Device::TEXTUREFORMAT format,
                  const OpenGLTextureFormat& gl);
    ~OpenGLTexture() override;
    OpenGLTexture(const OpenGLTexture&) = delete;
    OpenGLTexture& operator=(const OpenGLTexture&) = delete;

    // False (with a line in the log) when the levels are refused or
    // GL could not store them; the GL name is gone then.
    bool initialize(int levelCount, const zkdeviceinterface::Device::TextureLevel* levels);

    GLenum internalFormat() const { return gl_.internalFormat; }
    bool compressed() const { return gl_.blockBytes != 0; }

private:
    void deviceGone() override { deleteTexture(); }
    bool refuse(const char* why);

    zkdeviceinterface::Device::TEXTUREFORMAT format_;
    OpenGLTextureFormat gl_;
    int maxTextureSize_;
};
