/*
 * Wraps GL calls whose state outlasts them: pixel-store settings go back to fixed values, not to
 * those found on entry. DynamicTextureStorage keeps the sizes and formats, while the caller passes
 * the texture name and the bind function to each call. create() has to run before resize(),
 * because it picks the internal format that allocate() uses again for the new size.
 */
#include "render/glcommon/GlCommon.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/Log.h"

namespace zkglcommon {

namespace {

constexpr int kBytesPerPixel = 4;

bool sidesOk(int width, int height)
{
    return width >= 1 && height >= 1 && width <= kMaxTextureSide && height <= kMaxTextureSide;
}

} // namespace

bool anisotropyUnbounded()
{
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"));
}

void drainErrors()
{
    while (glGetError() != GL_NO_ERROR) {
    }
}

int fullChainLength(int width, int height)
{
    int size = width > height ? width : height;
    int levels = 1;
    // Each halving adds a level: a 300 x 200 texture goes 300, 150, 75, 37, 18, 9, 4, 2, 1, which
    // makes 9.
    while (size > 1) {
        size >>= 1;
        ++levels;
    }
    return levels;
}

GLbitfield mapRangeAccess(unsigned flags, bool wholeBuffer)
{
    using zkdeviceinterface::Buffer;
    GLbitfield access = 0;
    if (flags & Buffer::MAP_READ)
        access |= GL_MAP_READ_BIT;
    if (flags & Buffer::MAP_WRITE)
        access |= GL_MAP_WRITE_BIT;
    if (flags & Buffer::MAP_DISCARD)
        access |= wholeBuffer ? GL_MAP_INVALIDATE_BUFFER_BIT : GL_MAP_INVALIDATE_RANGE_BIT;
    if (flags & Buffer::MAP_NO_SYNC)
        access |= GL_MAP_UNSYNCHRONIZED_BIT;
    return access;
}

bool readPixelsTopDown(void* destination, unsigned width, unsigned height, int drawableWidth, int drawableHeight)
{
    // Negative drawable sides are refused before the casts to unsigned, which would make them huge
    // and let oversized requests pass.
    if (!destination || width == 0 || height == 0 || drawableWidth < 0 || drawableHeight < 0 ||
        width > unsigned(drawableWidth) || height > unsigned(drawableHeight))
        return false;
    const size_t rowBytes = size_t(width) * kBytesPerPixel;
    std::vector<uint8_t> rows(rowBytes * height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL counts y from the bottom, so 100 rows of a drawable 600 high are read from y = 500, its
    // topmost rows.
    glReadPixels(0, drawableHeight - int(height), int(width), int(height), GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // GL rows run bottom up; callers get them top down.
    auto* out = static_cast<uint8_t*>(destination);
    for (unsigned row = 0; row < height; ++row)
        std::memcpy(out + size_t(row) * rowBytes, rows.data() + size_t(height - 1 - row) * rowBytes, rowBytes);
    return true;
}

bool DynamicTextureStorage::create(GLuint texture, Bind bind, void* context)
{
    if (format_ == zkdeviceinterface::Device::TF_BGRA8)
        internalFormat_ = GL_RGBA8;
    else if (format_ == zkdeviceinterface::Device::TF_SRGB_BGRA8)
        internalFormat_ = GL_SRGB8_ALPHA8;
    else
        return false;
    if (!texture || !sidesOk(width_, height_))
        return false;
    // An error left by an earlier call would make allocate() report failure for storage that was
    // made properly.
    drainErrors();
    bind(context, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    const bool ok = allocate();
    // bind may leave another texture unit active, so unit 0 is selected again, after a failed
    // allocation too.
    glActiveTexture(GL_TEXTURE0);
    return ok;
}

bool DynamicTextureStorage::allocate()
{
    // Null pixels reserve the storage and leave its contents undefined until copySubImage() fills
    // them.
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat_), width_, height_, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    return glGetError() == GL_NO_ERROR;
}

void DynamicTextureStorage::copySubImage(GLuint texture, Bind bind, void* context, const void* pixels, int x, int y,
                                         int width, int height, int bytesPerRow)
{
    // The right edge is tested as width_ - width because x + width could overflow: in a texture
    // 256 wide, a 64-wide rectangle may start at 192 at most. Rows must be whole pixels, since GL
    // takes the row length in pixels.
    if (!texture || !pixels || width < 1 || height < 1 || x < 0 || y < 0 || x > width_ - width ||
        y > height_ - height || bytesPerRow < kBytesPerPixel * width || bytesPerRow % kBytesPerPixel != 0) {
        LOG_WARNING("%s: dynamic texture update (%d, %d, %d x %d, %d bytes per row) refused\n", renderer_, x, y, width,
                    height, bytesPerRow);
        return;
    }
    bind(context, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, bytesPerRow / kBytesPerPixel);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    // The row length stays set in the context and would skew later uploads if it were not put back
    // to 0.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glActiveTexture(GL_TEXTURE0);
}

void DynamicTextureStorage::resize(GLuint texture, Bind bind, void* context, int width, int height)
{
    // A refused resize leaves the recorded size and the existing storage untouched.
    if (!texture || !sidesOk(width, height)) {
        LOG_WARNING("%s: dynamic texture resize to %d x %d refused\n", renderer_, width, height);
        return;
    }
    // allocate() reads these members, so they change first. The old pixels are lost and have to be
    // uploaded again.
    width_ = width;
    height_ = height;
    drainErrors();
    bind(context, texture);
    allocate();
    glActiveTexture(GL_TEXTURE0);
}

} // namespace zkglcommon
