/*
 * Maps device texture formats to OpenGL upload parameters and builds mip-mapped 2D textures from
 * them. A texture is constructed with its table entry, then initialize checks the levels, creates
 * the GL name, uploads through GLU, the compressed path or the plain path, and sets sampling
 * state. Failures leave through refuse, which logs and deletes the name. The uploads change GL
 * state shared with the rest of the renderer, so unpack alignment and the active unit are set
 * again before the end.
 */
#include "render/opengl/OpenGLTexture.h"

#include <GL/glu.h>

#include <algorithm>
#include <cstdio>

#include "foundation/Log.h"

using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceObjectKind;

namespace {

using zkglcommon::drainErrors;
using zkglcommon::fullChainLength;
using zkglcommon::kMaxTextureSide;

// A power of two has one bit set, so clearing the lowest set bit leaves zero: 64 & 63 is 0, but 48
// & 47 is 32. Zero and negative values are rejected first.
bool isPowerOfTwo(int value)
{
    return value > 0 && (value & (value - 1)) == 0;
}

// Each side halves on its own and stops at 1: for an 8 x 2 texture, level 2 is 2 x 1, because 2 >>
// 2 gives 0.
int levelSide(int side, int level)
{
    const int shifted = side >> level;
    return shifted > 0 ? shifted : 1;
}

} // namespace

OpenGLTextureFormat openGLTextureFormat(Device::TEXTUREFORMAT format)
{
    switch (format) {
    case Device::TF_RGBA8:
        return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0};
    // The X formats still read four bytes per pixel, but the three-component internal format drops
    // the fourth.
    case Device::TF_RGBX8:
        return {GL_RGB8, GL_RGBA, GL_UNSIGNED_BYTE, 0};
    case Device::TF_A8:
        return {GL_ALPHA8, GL_ALPHA, GL_UNSIGNED_BYTE, 0};
    case Device::TF_RGB8:
        return {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, 0};
    case Device::TF_RGB565:
        return {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 0};
    case Device::TF_BGRA8:
        return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 0};
    case Device::TF_BGRX8:
        return {GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, 0};
    // Compressed entries have no pixel format or type, since glCompressedTexImage2D takes neither;
    // their nonzero block size is what compressed() tests.
    case Device::TF_DXT1:
        return {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8};
    case Device::TF_DXT3:
        return {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16};
    case Device::TF_DXT5:
        return {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16};
    case Device::TF_SRGB_RGBA8:
        return {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 0};
    case Device::TF_SRGB_RGBX8:
        return {GL_SRGB8, GL_RGBA, GL_UNSIGNED_BYTE, 0};
    case Device::TF_SRGB_BGRA8:
        return {GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE, 0};
    case Device::TF_SRGB_BGRX8:
        return {GL_SRGB8, GL_BGRA, GL_UNSIGNED_BYTE, 0};
    case Device::TF_UNSUPPORTED:
        return {};
    case Device::TF_SRGB_DXT1:
        return {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, 0, 0, 8};
    case Device::TF_SRGB_DXT3:
        return {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, 0, 0, 16};
    case Device::TF_SRGB_DXT5:
        return {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 0, 0, 16};
    case Device::TF_L8:
        return {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, 0};
    case Device::TF_LA8:
        return {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 0};
    case Device::TF_SRGB_L8:
        return {GL_SLUMINANCE_EXT, GL_LUMINANCE, GL_UNSIGNED_BYTE, 0};
    case Device::TF_SRGB_LA8:
        return {GL_SLUMINANCE_ALPHA_EXT, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 0};
    }
    // Reached only by a value outside the enumerators above; it yields the same empty entry as
    // TF_UNSUPPORTED.
    return {};
}

GLenum compressedReplacement(Device::TEXTUREFORMAT format, GLenum internalFormat, bool srgbOutput, bool s3tc)
{
    switch (format) {
    case Device::TF_RGBA8:
    case Device::TF_BGRA8:
        return GL_COMPRESSED_RGBA;
    case Device::TF_RGBX8:
    case Device::TF_RGB565:
    case Device::TF_BGRX8:
        return GL_COMPRESSED_RGB;
    case Device::TF_A8:
        return GL_COMPRESSED_ALPHA;
    case Device::TF_SRGB_RGBA8:
    case Device::TF_SRGB_BGRA8:
        // Both conditions must hold; otherwise the format passed in comes back unchanged.
        return srgbOutput && s3tc ? GLenum(GL_COMPRESSED_SRGB_ALPHA) : internalFormat;
    case Device::TF_SRGB_RGBX8:
    case Device::TF_SRGB_BGRX8:
        return srgbOutput && s3tc ? GLenum(GL_COMPRESSED_SRGB) : internalFormat;
    default:
        return internalFormat;
    }
}

// --- textures ----------------------------------------------------------------------

OpenGLTexture::OpenGLTexture(OpenGLObjectHost& device, Device::TEXTUREFORMAT format, const OpenGLTextureFormat& gl)
    : DeviceObjectOf(device, DeviceObjectKind::Texture), format_(format), gl_(gl),
      maxTextureSize_(device.maxTextureSize())
{
}

OpenGLTexture::~OpenGLTexture()
{
    // Without an owner there is nothing to do here: deviceGone has its own deletion of the name.
    // Otherwise the device's records are cleared before the name is deleted.
    if (OpenGLObjectHost* device = owner()) {
        device->textureDestroyed(this);
        deleteTexture();
    }
}

// Returns false so that initialize can return its result directly, both before a name exists and
// after a failed upload.
bool OpenGLTexture::refuse(const char* why)
{
    LOG_WARNING("OpenGL: texture of format %d refused: %s\n", int(format_), why);
    deleteTexture();
    return false;
}

bool OpenGLTexture::initialize(int levelCount, const Device::TextureLevel* levels)
{
    OpenGLObjectHost* device = owner();
    if (!device)
        return false;
    const zkopengl::GlFeatures& f = device->features();
    if (levelCount < 1 || !levels)
        return refuse("no levels");
    const int width = levels[0].width;
    const int height = levels[0].height;
    // The smaller of the device's limit and kMaxTextureSide; a device limit of zero or less counts
    // as unknown and leaves only the constant.
    const int limit = maxTextureSize_ > 0 && maxTextureSize_ < kMaxTextureSide ? maxTextureSize_ : kMaxTextureSide;
    if (width < 1 || height < 1 || width > limit || height > limit)
        return refuse("size out of range");

    if (levelCount > fullChainLength(width, height))
        return refuse("more levels than the size allows");
    const bool powerOfTwo = isPowerOfTwo(width) && isPowerOfTwo(height);
    const bool isCompressed = compressed();
    bool useGlu = !isCompressed && device->useGluMipmaps();
    if (!f.npot && !powerOfTwo) {
        if (isCompressed)
            return refuse("compressed and not a power of two");
        useGlu = true; // GLU scales it to powers of two
    }
    // GLU reads level 0 alone. Otherwise surplus levels are dropped: with a maximum level of 3 and
    // six levels supplied, n is 4, for levels 0 to 3. Only these n levels are checked below.
    const int n = useGlu ? 1 : std::min(levelCount, device->maxTextureLevel() + 1);
    for (int i = 0; i < n; ++i) {
        if (!levels[i].data || levels[i].width != levelSide(width, i) || levels[i].height != levelSide(height, i))
            return refuse("level missing or of the wrong size");
    }

    // Errors left by earlier calls would otherwise be blamed on this texture by the glGetError
    // check at the end.
    drainErrors();
    glGenTextures(1, &texture_);
    device->bindForUpload(texture_);
    // Rows are tightly packed. A three-pixel RGB8 row has 9 bytes, and an alignment of 4 would
    // make GL step 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    bool uploaded = true;
    if (useGlu) {
        // GLU returns 0 on success and reports its own error code otherwise, so the result is kept
        // for the final check.
        uploaded = gluBuild2DMipmaps(GL_TEXTURE_2D, GLint(gl_.internalFormat), width, height, gl_.pixelFormat,
                                     gl_.pixelType, levels[0].data) == 0;
    } else {
        // The SGIS parameter is the fallback when neither framebuffer-object extension can
        // generate mipmaps. It must be set before level 0 is uploaded, because that upload
        // triggers the generation.
        const bool sgisOnly = n == 1 && f.generateMipmapSgis && !isCompressed && !f.framebufferObjectArb &&
                              !f.framebufferObjectExt;
        if (sgisOnly) {
            glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
            glHint(GL_GENERATE_MIPMAP_HINT_SGIS, GL_NICEST);
        }
        for (int i = 0; i < n; ++i) {
            const Device::TextureLevel& level = levels[i];
            if (isCompressed) {
                const size_t bytes = zkdeviceinterface::textureLevelBytes(format_, level.width, level.height);
                glCompressedTexImage2D(GL_TEXTURE_2D, i, gl_.internalFormat, level.width, level.height, 0,
                                       GLsizei(bytes), level.data);
            } else {
                glTexImage2D(GL_TEXTURE_2D, i, GLint(gl_.internalFormat), level.width, level.height, 0, gl_.pixelFormat,
                             gl_.pixelType, level.data);
            }
        }
        if (n == 1 && !isCompressed) {
            // Set before generating, so that the generated chain stops at the device's maximum
            // level. With no way to generate, the limit drops to 0 and the single level counts as
            // complete.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, device->maxTextureLevel());
            if (f.framebufferObjectArb)
                glGenerateMipmap(GL_TEXTURE_2D);
            else if (f.framebufferObjectExt)
                glGenerateMipmapEXT(GL_TEXTURE_2D);
            else if (!sgisOnly)
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        } else {
            // GL's default maximum level is far higher than n - 1; a chain ending early would be
            // incomplete under the mipmapped minifying filter set below.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, n - 1);
        }
    }
    // Back to GL's default, which other uploads may rely on.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    // GL rejects an anisotropy below 1, and that error would make the check below refuse a good
    // texture.
    if (f.anisotropic)
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(std::max(1, device->maxAnisotropy())));
    // Leaves the upload unit before the check, so unit 0 is active whether the texture is kept or
    // refused.
    glActiveTexture(GL_TEXTURE0);
    // A texture GL could not store must not pass for a good one.
    if (!uploaded || glGetError() != GL_NO_ERROR)
        return refuse("OpenGL could not store it");
    return true;
}
