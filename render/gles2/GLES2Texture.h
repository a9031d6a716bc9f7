#pragma once
// Textures of the ES 2 style device: one GL texture from one or more mip
// levels, in the formats OpenGL ES 2 can store (8-bit colour, alpha and
// 5-6-5; sRGB where the driver has it). BGRA data and the opaque "X"
// formats are converted to RGBA with an opaque alpha on the way, which
// every ES driver takes. Made on texture unit 2, which the programs never
// read. Render thread.

#include <GL/glew.h>

#include "render/device/Device.h"
#include "render/gles2/GLES2Extensions.h"
#include "render/gles2/GLES2TextureHost.h"

// The holder of one GL texture name (0 until made and once the device has
// gone).
class GLES2BaseTexture : public zkdeviceinterface::Texture {
public:
    ~GLES2BaseTexture() override;
    GLuint name() const { return texture_; }

protected:
    void deleteTexture();

    GLuint texture_ = 0;
};

class GLES2Texture final : public GLES2BaseTexture, public zkdeviceinterface::DeviceObjectOf<GLES2TextureHost> {
public:
    GLES2Texture(GLES2TextureHost& device, zkdeviceinterface::Device::TEXTUREFORMAT format,
                 const GLES2Extensions& extensions);
    ~GLES2Texture() override;
    GLES2Texture(const GLES2Texture&) = delete;
    GLES2Texture& operator=(const GLES2Texture&) = delete;

    // False (with a line in the log) for a refused format, missing
    // or inconsistent levels, or an error GL reports while storing them.
    bool initialize(int levels, const zkdeviceinterface::Device::TextureLevel* data);

    // The format is one the device stores.
    static bool accepted(zkdeviceinterface::Device::TEXTUREFORMAT format);

private:
    void deviceGone() override { deleteTexture(); }
    bool refuse(const char* why);

    zkdeviceinterface::Device::TEXTUREFORMAT format_;
    const GLES2Extensions& extensions_;
};
