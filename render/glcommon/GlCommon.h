#pragma once
// GL helpers shared by the OpenGL back ends. Each runs on the render thread
// with the back end's context current and its entry points loaded.

#include <GL/glew.h>

#include "render/device/Device.h"

namespace zkglcommon {

// The largest texture side any back end accepts, whatever the driver says.
inline constexpr int kMaxTextureSide = 16384;

// Preference keys every OpenGL back end reads alike.
inline constexpr const char* kSrgbKey = "srgb";
inline constexpr const char* kDebugOutputKey = "gl_debug_output";
inline constexpr const char* kAnisotropyKey = "max_anisotropy";
inline constexpr int kDefaultAnisotropy = 4;

// Whether the current context's driver filters anisotropically by visiting
// every texel of a pixel's footprint, with no bound on the footprint's size
// (Mesa's llvmpipe and softpipe). There a surface seen at a slant whose
// texture coordinates change fast, or a sliver of a triangle seen edge on,
// keeps a rasteriser thread in that loop for minutes: such drivers get no
// anisotropic filtering.
bool anisotropyUnbounded();

// Forgets errors earlier calls left, so the next glGetError speaks of what follows.
void drainErrors();

// The glMapBufferRange access bits of a buffer's map flags. A discarded
// mapping gives up the whole buffer, or only the mapped range when the
// buffer shares its GL storage with others (`wholeBuffer` false).
GLbitfield mapRangeAccess(unsigned flags, bool wholeBuffer = true);

// Levels of a full mip chain for a width x height texture (1 for 1 x 1).
int fullChainLength(int width, int height);

// RGBA bytes of the bottom-left width x height of a drawable drawableHeight
// high, rows from the top; false when it does not fit the drawable
// (drawableWidth x drawableHeight) or destination is null.
bool readPixelsTopDown(void* destination, unsigned width, unsigned height, int drawableWidth, int drawableHeight);

// The GL side of a dynamic texture: one level of BGRA pixels, repeating and
// linearly filtered, updated by rectangles. The texture name belongs to the
// caller; `bind` makes it the texture of the upload unit. `renderer` names
// the back end in the messages of refused calls.
class DynamicTextureStorage {
public:
    using Bind = void (*)(void* context, GLuint texture);

    DynamicTextureStorage(const char* renderer, zkdeviceinterface::Device::TEXTUREFORMAT format, int width, int height)
        : renderer_(renderer), format_(format), width_(width), height_(height)
    {
    }

    // Makes the storage of the named texture; false for a format other than
    // (sRGB) BGRA8, a side outside 1..kMaxTextureSide or a GL error.
    bool create(GLuint texture, Bind bind, void* context);
    // Rectangles outside the texture or rows shorter than width pixels are
    // refused with a line in the log.
    void copySubImage(GLuint texture, Bind bind, void* context, const void* pixels, int x, int y, int width, int height,
                      int bytesPerRow);
    void resize(GLuint texture, Bind bind, void* context, int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

private:
    bool allocate();

    const char* renderer_;
    zkdeviceinterface::Device::TEXTUREFORMAT format_;
    int width_;
    int height_;
    GLenum internalFormat_ = 0;
};

} // namespace zkglcommon
