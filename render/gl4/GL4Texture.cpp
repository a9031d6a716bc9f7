/*
 * Turns caller-supplied mip levels into immutable GL textures. A table translates the engine's
 * format into GL storage, transfer and swizzle values; initialize checks the levels against it and
 * against the size limits before it makes a GL name, then allocates, uploads and sets the
 * parameters on the upload unit. A refusal at any step takes one path that logs the reason,
 * deletes the name and reports false. While the device lives, a dying texture first has itself
 * forgotten by the device and then deletes its name.
 */
#include "render/gl4/GL4Texture.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/Log.h"
#include "render/gl4/GL4ObjectHost.h"
#include "render/glcommon/GlCommon.h"

namespace zkgl4 {

using zkglcommon::drainErrors;
using zkglcommon::fullChainLength;
using zkglcommon::kMaxTextureSide;

namespace {

using zkdeviceinterface::Device;

// The largest texture side accepted even when the driver allows more
// (world content is untrusted; 16,384 x 16,384 x 4 is already 1 GiB).

void selectUploadUnit(GLuint texture)
{
    // The upload unit is still active on return, so a caller has to select GL_TEXTURE0 again when
    // it is done, as initialize does.
    glActiveTexture(GL_TEXTURE0 + kUploadTextureUnit);
    glBindTexture(GL_TEXTURE_2D, texture);
}

} // namespace

// Indexes the table by the enum's value, so the rows must stand in enum order; the name before a
// row is only a comment, which the compiler cannot check.
const TextureFormatDefinition& textureFormatDefinition(Device::TEXTUREFORMAT format)
{
    // Zero is also GL_ZERO, and initialize tests only swizzle[0]: a row is sent whole or not at
    // all. A row that begins with a channel but has keep further on would turn that later channel
    // black instead of leaving it alone.
    constexpr GLint keep = 0;
    // Opaque "X" formats read their alpha as one: the padding byte is not
    // an alpha value, and producers often leave it 0.
    static const TextureFormatDefinition table[Device::TEXTUREFORMAT_COUNT] = {
        /* TF_RGBA8 */ {GL_RGBA, GL_RGBA8, GL_UNSIGNED_BYTE, 0, {keep, keep, keep, keep}, false},
        /* TF_RGBX8 */ {GL_RGBA, GL_RGBA8, GL_UNSIGNED_BYTE, 0, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, false},
        /* TF_A8 */ {GL_RED, GL_R8, GL_UNSIGNED_BYTE, 0, {GL_ONE, GL_ONE, GL_ONE, GL_RED}, false},
        /* TF_RGB8 */ {GL_RGB, GL_RGB8, GL_UNSIGNED_BYTE, 0, {keep, keep, keep, keep}, false},
        /* TF_RGB565 */ {GL_RGB, GL_RGB8, GL_UNSIGNED_SHORT_5_6_5, 0, {keep, keep, keep, keep}, false},
        /* TF_BGRA8 */ {GL_BGRA, GL_RGBA8, GL_UNSIGNED_BYTE, 0, {keep, keep, keep, keep}, false},
        /* TF_BGRX8 */ {GL_BGRA, GL_RGB8, GL_UNSIGNED_BYTE, 0, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, false},
        /* TF_DXT1 */ {0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 8, {keep, keep, keep, keep}, false},
        /* TF_DXT3 */ {0, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 16, {keep, keep, keep, keep}, false},
        /* TF_DXT5 */ {0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 16, {keep, keep, keep, keep}, false},
        /* TF_SRGB_RGBA8 */ {GL_RGBA, GL_SRGB8_ALPHA8, GL_UNSIGNED_BYTE, 0, {keep, keep, keep, keep}, false},
        /* TF_SRGB_RGBX8 */ {GL_RGBA, GL_SRGB8_ALPHA8, GL_UNSIGNED_BYTE, 0, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, false},
        /* TF_SRGB_BGRA8 */ {GL_BGRA, GL_SRGB8_ALPHA8, GL_UNSIGNED_BYTE, 0, {keep, keep, keep, keep}, false},
        /* TF_SRGB_BGRX8 */ {GL_BGRA, GL_SRGB8_ALPHA8, GL_UNSIGNED_BYTE, 0, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, false},
        /* TF_UNSUPPORTED */ {0, 0, 0, 0, {keep, keep, keep, keep}, false},
        /* TF_SRGB_DXT1 */ {0, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, 0, 8, {keep, keep, keep, keep}, false},
        /* TF_SRGB_DXT3 */ {0, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, 0, 16, {keep, keep, keep, keep}, false},
        /* TF_SRGB_DXT5 */ {0, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 0, 16, {keep, keep, keep, keep}, false},
        /* TF_L8 */ {GL_RED, GL_R8, GL_UNSIGNED_BYTE, 0, {GL_RED, GL_RED, GL_RED, GL_ONE}, false},
        /* TF_LA8 */ {GL_RG, GL_RG8, GL_UNSIGNED_BYTE, 0, {GL_RED, GL_RED, GL_RED, GL_GREEN}, false},
        /* TF_SRGB_L8 */ {GL_RED, GL_SRGB8, GL_UNSIGNED_BYTE, 0, {GL_RED, GL_RED, GL_RED, GL_ONE}, false},
        // Core GL has no two-channel sRGB format: stored as sRGB RGBA so the
        // luminance is decoded like every other sRGB texture.
        /* TF_SRGB_LA8 */ {GL_RGBA, GL_SRGB8_ALPHA8, GL_UNSIGNED_BYTE, 0, {keep, keep, keep, keep}, true},
    };
    static const TextureFormatDefinition refused{0, 0, 0, 0, {keep, keep, keep, keep}, false};
    // Values outside the enum get a row with storageFormat 0, which initialize refuses just like
    // TF_UNSUPPORTED.
    if (format < 0 || format >= Device::TEXTUREFORMAT_COUNT)
        return refused;
    return table[format];
}

void GL4ObjectHost::bindForUpload(GLuint texture)
{
    // This bind is not entered in units_; that is harmless because setTexture does not rely on the
    // record of the upload unit.
    selectUploadUnit(texture);
}

// --- OGL4Texture -------------------------------------------------------------

OGL4Texture::OGL4Texture(GL4ObjectHost& device, Device::TEXTUREFORMAT format)
    : DeviceObjectOf(device, zkdeviceinterface::DeviceObjectKind::Texture), format_(format)
{
}

OGL4Texture::~OGL4Texture()
{
    // Without an owner the device has gone: deviceGone has deleted the GL name already, and there
    // may be no context left to call into.
    if (GL4ObjectHost* device = owner()) {
        device->textureDestroyed(this);
        deleteTexture();
    }
}

// Keeps the pointer, not a copy, so the text must live until initialize returns. When called
// before initialize, as createTexture does, there is no GL name to label yet; initialize then uses
// the text in its warnings and sends it to GL at the end.
void OGL4Texture::setLabel(const char* name)
{
    label_ = name;
    if (texture_ && name && GLEW_KHR_debug)
        glObjectLabel(GL_TEXTURE, texture_, -1, name);
}

// Call it once per object, since texture_ is overwritten. The caller's data must hold as many
// bytes per level as the format and the level's size need; sizes and pointers are checked here,
// byte counts are not passed on for uncompressed levels.
bool OGL4Texture::initialize(int levels, const Device::TextureLevel* data, GLint maxSize)
{
    const TextureFormatDefinition& def = textureFormatDefinition(format_);
    const auto refuse = [this](const char* why) {
        LOG_WARNING("OpenGL 4: texture %s refused: %s\n", label_ ? label_ : "(unnamed)", why);
        deleteTexture();
        return false;
    };
    if (def.storageFormat == 0)
        return refuse("unsupported format");
    if (levels < 1 || !data)
        return refuse("no levels");
    const int width = data[0].width;
    const int height = data[0].height;
    // The driver's limit counts only when it is known (above 0) and lower than the built-in one.
    const int limit = maxSize > 0 && maxSize < kMaxTextureSide ? maxSize : kMaxTextureSide;
    if (width < 1 || height < 1 || width > limit || height > limit)
        return refuse("size out of range");
    // glTexStorage2D takes at most floor(log2(longer side)) + 1 levels, for example 9 for 256 x
    // 64. The test also keeps the shift counts in the next loop small.
    if (levels > fullChainLength(width, height))
        return refuse("more levels than the size allows");
    for (int i = 0; i < levels; ++i) {
        // Each side halves, rounds down and stops at 1: 8 x 2 is followed by 4 x 1, 2 x 1 and 1 x
        // 1.
        const int w = width >> i > 0 ? width >> i : 1;
        const int h = height >> i > 0 ? height >> i : 1;
        if (!data[i].data || data[i].width != w || data[i].height != h)
            return refuse("level missing or of the wrong size");
    }

    const bool compressed = def.blockBytes != 0;
    // Immutable storage cannot grow, so room for a generated chain has to be reserved now. A
    // compressed texture given with one level stays at that one level.
    const bool generateChain = levels == 1 && !compressed;
    const int storageLevels = generateChain ? fullChainLength(width, height) : levels;

    // Errors left by earlier calls would otherwise be blamed on this texture by the glGetError
    // check at the end.
    drainErrors();
    glGenTextures(1, &texture_);
    selectUploadUnit(texture_);
    glTexStorage2D(GL_TEXTURE_2D, storageLevels, def.storageFormat, width, height);
    // Rows arrive tightly packed. An RGB8 row 3 pixels wide has 9 bytes; with GL's default
    // alignment of 4 it would be read as 12 and the image would shear. The default is put back
    // after the loop.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    std::vector<uint8_t> expanded;
    for (int i = 0; i < levels; ++i) {
        const Device::TextureLevel& level = data[i];
        if (compressed) {
            const size_t bytes = zkdeviceinterface::textureLevelBytes(format_, level.width, level.height);
            glCompressedTexSubImage2D(GL_TEXTURE_2D, i, 0, 0, level.width, level.height, def.storageFormat,
                                      GLsizei(bytes), level.data);
        } else if (def.expandLumaAlpha) {
            // Each luminance-alpha pair becomes four bytes: 80 FF turns into 80 80 80 FF. The
            // buffer is shared by the levels, and as these shrink, the first one's allocation
            // serves them all.
            const size_t pixels = size_t(level.width) * size_t(level.height);
            const auto* in = static_cast<const uint8_t*>(level.data);
            expanded.resize(pixels * 4);
            for (size_t p = 0; p < pixels; ++p) {
                expanded[4 * p] = expanded[4 * p + 1] = expanded[4 * p + 2] = in[2 * p];
                expanded[4 * p + 3] = in[2 * p + 1];
            }
            glTexSubImage2D(GL_TEXTURE_2D, i, 0, 0, level.width, level.height, def.dataFormat, def.dataType,
                            expanded.data());
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, i, 0, 0, level.width, level.height, def.dataFormat, def.dataType,
                            level.data);
        }
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (generateChain)
        glGenerateMipmap(GL_TEXTURE_2D);
    else
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    if (def.swizzle[0] != 0)
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, def.swizzle);
    if (label_ && GLEW_KHR_debug)
        glObjectLabel(GL_TEXTURE, texture_, -1, label_);
    // Unit 0 is selected before the error check so that a refusal leaves it active too.
    glActiveTexture(GL_TEXTURE0);
    // A texture GL could not store must not pass for a good one.
    if (glGetError() != GL_NO_ERROR)
        return refuse("OpenGL could not store it");
    label_ = nullptr; // the caller's text is not kept beyond creation
    return true;
}

} // namespace zkgl4
