#pragma once
// Textures of the OpenGL 4 device: immutable textures with mip levels and
// dynamic textures rewritten while shown (web surfaces). Both are created
// and updated on a texture unit of their own, so the device's records of
// what units 0 to 3 hold stay true. Render thread.

#include <GL/glew.h>

#include "render/device/Device.h"
#include "render/gl4/GL4ObjectHost.h"
#include "render/glcommon/GlCommon.h"
#include "render/glcommon/GlDynamicTexture.h"
#include "render/glcommon/GlTextureName.h"

namespace zkgl4 {

// The unit textures are created and updated on; never used for drawing.
inline constexpr GLuint kUploadTextureUnit = 6;

// How a TEXTUREFORMAT is stored and uploaded.
struct TextureFormatDefinition {
    GLenum dataFormat;    // 0 for compressed formats
    GLenum storageFormat; // 0: refused
    GLenum dataType;
    int blockBytes;       // compressed formats: bytes per 4 x 4 block
    GLint swizzle[4];     // 0 where the channel is left as it is
    bool expandLumaAlpha; // two-byte luminance-alpha uploaded as RGBA (sRGB storage)
};

const TextureFormatDefinition& textureFormatDefinition(zkdeviceinterface::Device::TEXTUREFORMAT format);

// The back end's name in the messages of refused textures.
inline constexpr const char* kRendererName = "OpenGL 4";

using BaseTexture = zkglcommon::GlTextureName;
// The dynamic texture (web surfaces), shared with the other OpenGL back ends.
using DynamicTexture = zkglcommon::GlDynamicTexture<GL4ObjectHost>;

class OGL4Texture final : public BaseTexture,
                          public zkdeviceinterface::Texture,
                          public zkdeviceinterface::DeviceObjectOf<GL4ObjectHost> {
public:
    OGL4Texture(GL4ObjectHost& device, zkdeviceinterface::Device::TEXTUREFORMAT format);
    ~OGL4Texture() override;
    OGL4Texture(const OGL4Texture&) = delete;
    OGL4Texture& operator=(const OGL4Texture&) = delete;

    // False (with a line in the log) when the levels are refused or
    // GL could not store them; nothing is left allocated then.
    bool initialize(int levels, const zkdeviceinterface::Device::TextureLevel* data, GLint maxSize);
    void setLabel(const char* name);
    zkdeviceinterface::Device::TEXTUREFORMAT format() const { return format_; }

private:
    void deviceGone() override { deleteTexture(); }

    zkdeviceinterface::Device::TEXTUREFORMAT format_;
    const char* label_ = nullptr;
};

} // namespace zkgl4
