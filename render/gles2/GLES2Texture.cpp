/*
 * Checks the levels a caller hands over, then stores them as one GL texture with wrap and filter
 * modes that suit its size and the driver. The constructor only records the format; initialize
 * does the GL work, and nothing is created in GL before its checks have passed. When it returns
 * false no texture name is kept. The name is later deleted by the destructor while the device
 * lives, or by deviceGone when the device goes first.
 */
#include "render/gles2/GLES2Texture.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "foundation/Log.h"
#include "render/gles2/GLES2TextureHost.h"

using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceObjectKind;

namespace {

// The unit textures are made on (the programs read units 0 and 1 only).
constexpr GLenum kUploadUnit = GL_TEXTURE2;
// The largest side accepted whatever the driver allows (untrusted content).
constexpr int kMaxTextureSide = 16384;

// Clearing the lowest set bit leaves 0 only for a power of two: 64 & 63 is 0, but 96 & 95 is 64.
// Zero would pass that test, hence the first condition.
bool isPowerOfTwo(int value)
{
    return value > 0 && (value & (value - 1)) == 0;
}

// Halves rounding down and stops at 1, so a side of 5 gives 5, 2, 1, 1. The shift stays small:
// initialize limits sides to 16384, which reach 1 at level 14, and refuses a level after 1 x 1.
int levelSide(int side, int level)
{
    const int shifted = side >> level;
    return shifted > 0 ? shifted : 1;
}

// How one device format is uploaded. The first three fields go to glTexImage2D as they are;
// swapRedBlue or opaque asks for a converted copy of the pixels first.
struct Storage {
    GLenum internalFormat;
    GLenum dataFormat;
    GLenum type;
    int bytesPerPixel;
    bool swapRedBlue; // BGRA data
    bool opaque;      // the fourth byte is padding: alpha 255
    bool srgb;
};

// Leaves `out` untouched when it returns false.
bool storageOf(Device::TEXTUREFORMAT format, const GLES2Extensions& ext, Storage& out)
{
    if (!GLES2Texture::accepted(format))
        return false;
    // The unsized EXT_sRGB format must be named as both the internal and the data format, while
    // sized storage takes plain GL_RGBA data.
    const GLenum srgbInternal = ext.sizedSrgb() ? GLenum(GL_SRGB8_ALPHA8) : GLenum(GL_SRGB_ALPHA_EXT);
    const GLenum srgbData = ext.sizedSrgb() ? GLenum(GL_RGBA) : GLenum(GL_SRGB_ALPHA_EXT);
    switch (format) {
    case Device::TF_RGBA8:
        out = {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, false, false};
        return true;
    case Device::TF_RGBX8:
        out = {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, true, false};
        return true;
    case Device::TF_A8:
        // Sampled colour is black with this format; only alpha carries the data.
        out = {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, 1, false, false, false};
        return true;
    case Device::TF_RGB8:
        out = {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, 3, false, false, false};
        return true;
    case Device::TF_RGB565:
        out = {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, false, false, false};
        return true;
    case Device::TF_BGRA8:
        out = {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 4, true, false, false};
        return true;
    case Device::TF_BGRX8:
        out = {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 4, true, true, false};
        return true;
    case Device::TF_SRGB_RGBA8:
        out = {srgbInternal, srgbData, GL_UNSIGNED_BYTE, 4, false, false, true};
        return true;
    case Device::TF_SRGB_RGBX8:
        out = {srgbInternal, srgbData, GL_UNSIGNED_BYTE, 4, false, true, true};
        return true;
    case Device::TF_SRGB_BGRA8:
        out = {srgbInternal, srgbData, GL_UNSIGNED_BYTE, 4, true, false, true};
        return true;
    case Device::TF_SRGB_BGRX8:
        out = {srgbInternal, srgbData, GL_UNSIGNED_BYTE, 4, true, true, true};
        return true;
    default:
        return false; // compressed, luminance and the sRGB forms of those
    }
}

// RGBA bytes of a level given as BGRA and/or with a padding byte.
std::vector<uint8_t> converted(const uint8_t* pixels, size_t count, const Storage& storage)
{
    // Works on a copy, so the caller's pixels are not changed. Both flags are set only for
    // four-byte formats, which is why 4 is fixed here. BGRX bytes 10 20 30 0 become 30 20 10 255.
    std::vector<uint8_t> out(pixels, pixels + count * 4);
    for (size_t p = 0; p < count; ++p) {
        uint8_t* texel = &out[p * 4];
        if (storage.swapRedBlue)
            std::swap(texel[0], texel[2]);
        if (storage.opaque)
            texel[3] = 255;
    }
    return out;
}

} // namespace

GLES2BaseTexture::~GLES2BaseTexture() = default;

void GLES2BaseTexture::deleteTexture()
{
    if (texture_)
        glDeleteTextures(1, &texture_);
    // With the name at 0 a second call does nothing, as when deviceGone is followed by the
    // destructor.
    texture_ = 0;
}

GLES2Texture::GLES2Texture(GLES2TextureHost& device, Device::TEXTUREFORMAT format, const GLES2Extensions& extensions)
    : DeviceObjectOf(device, DeviceObjectKind::Texture), format_(format), extensions_(extensions)
{
}

GLES2Texture::~GLES2Texture()
{
    // Without an owner no GL call is made here. Otherwise the device clears its records first,
    // while the texture still has its name.
    if (GLES2TextureHost* device = owner()) {
        device->textureDestroyed(this);
        deleteTexture();
    }
}

// Must agree with the cases in storageOf: a format listed in only one of the two is refused.
bool GLES2Texture::accepted(Device::TEXTUREFORMAT format)
{
    switch (format) {
    case Device::TF_RGBA8:
    case Device::TF_RGBX8:
    case Device::TF_A8:
    case Device::TF_RGB8:
    case Device::TF_RGB565:
    case Device::TF_BGRA8:
    case Device::TF_BGRX8:
    case Device::TF_SRGB_RGBA8:
    case Device::TF_SRGB_RGBX8:
    case Device::TF_SRGB_BGRA8:
    case Device::TF_SRGB_BGRX8:
        return true;
    default:
        return false;
    }
}

// Returns false so that callers can write `return refuse(...)`.
bool GLES2Texture::refuse(const char* why)
{
    LOG_WARNING("OpenGL ES 2: texture of format %d refused: %s\n", int(format_), why);
    deleteTexture();
    return false;
}

bool GLES2Texture::initialize(int levels, const Device::TextureLevel* data)
{
    Storage storage{};
    if (!owner() || !storageOf(format_, extensions_, storage))
        return refuse("unsupported format");
    if (levels < 1 || !data)
        return refuse("no levels");
    const int width = data[0].width;
    const int height = data[0].height;
    GLint driverMax = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &driverMax);
    // A driver limit of 4096 is kept, 32768 is cut to 16384, and 0 from a failed query gives 16384
    // too.
    const int limit = driverMax > 0 && driverMax < kMaxTextureSide ? driverMax : kMaxTextureSide;
    if (width < 1 || height < 1 || width > limit || height > limit)
        return refuse("size out of range");
    // Every level given must halve the one before (a broken chain is broken
    // content), and no level may follow a 1 x 1 one.
    for (int i = 0; i < levels; ++i) {
        // Sides halve separately and stay at 1, so 8 x 2 must be followed by 4 x 1, 2 x 1 and 1 x
        // 1.
        if (!data[i].data || data[i].width != levelSide(width, i) || data[i].height != levelSide(height, i))
            return refuse("level missing or of the wrong size");
        if (i > 0 && data[i - 1].width == 1 && data[i - 1].height == 1)
            return refuse("more levels than the size allows");
    }
    // A chain is complete when its last level is 1 x 1; otherwise only
    // level 0 is used (a chain ending at 1 x k would sample black).
    const Device::TextureLevel& last = data[levels - 1];
    // An 8 x 8 texture given only with its 4 x 4 level is uploaded as one level; a lone 1 x 1
    // level does not count as a chain either.
    const bool completeChain = levels > 1 && last.width == 1 && last.height == 1;
    const int uploaded = completeChain ? levels : 1;

    // An error left by earlier, unrelated calls must not fail this texture.
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &texture_);
    glActiveTexture(kUploadUnit);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // Rows are packed without padding. Under GL's default alignment of 4, a row of three RGB
    // texels would be read as 12 bytes, not 9.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < uploaded; ++i) {
        const Device::TextureLevel& level = data[i];
        const void* pixels = level.data;
        // Declared outside the branch because `pixels` may point into it until glTexImage2D has
        // copied the data.
        std::vector<uint8_t> rgba;
        if (storage.swapRedBlue || storage.opaque) {
            rgba = converted(static_cast<const uint8_t*>(level.data), size_t(level.width) * size_t(level.height),
                             storage);
            pixels = rgba.data();
        }
        glTexImage2D(GL_TEXTURE_2D, i, GLint(storage.internalFormat), level.width, level.height, 0, storage.dataFormat,
                     storage.type, pixels);
    }
    // Puts GL's default back for uploads made elsewhere.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const bool powerOfTwo = isPowerOfTwo(width) && isPowerOfTwo(height);
    // OpenGL ES 2 without the extension samples a texture of other sizes as black unless it is
    // clamped and has no mipmaps. So 100 x 64 is then clamped and skips mipmap generation below.
    const bool repeatable = powerOfTwo || extensions_.oesNonPowerOfTwo();
    const GLint wrap = repeatable ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    GLint minification = GL_LINEAR;
    if (uploaded > 1) {
        minification = GL_LINEAR_MIPMAP_NEAREST;
    } else if (repeatable && extensions_.generateMipmap()) {
        glGenerateMipmap(GL_TEXTURE_2D);
        // Some drivers cannot generate sRGB chains; the texture then stays
        // one level, filtered linearly, rather than failing.
        if (glGetError() == GL_NO_ERROR)
            minification = GL_LINEAR_MIPMAP_NEAREST;
    }
    // Must be set even for one level: GL's default filter expects mipmaps, and without them the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minification);
    // Leaves unit 0 active, not the upload unit.
    glActiveTexture(GL_TEXTURE0);
    const GLenum error = glGetError();
    if (error == GL_OUT_OF_MEMORY) {
        LOG_ERROR("Out of memory loading texture\n");
        deleteTexture();
        return false;
    }
    if (error != GL_NO_ERROR) {
        LOG_ERROR("OpenGL Error after loading texture: %x\n", unsigned(error));
        deleteTexture();
        return false;
    }
    return true;
}
