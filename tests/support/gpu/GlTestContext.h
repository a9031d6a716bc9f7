#pragma once
// Test-only OpenGL context on Mesa's llvmpipe without any display: EGL on
// the surfaceless platform (or, failing that, the device platform) with a
// small pbuffer as the default framebuffer. GL entry points come from GLEW.
//
// Debian's GLEW is a GLX build: under an EGL context glewInit loads every
// GL entry point and extension flag and then returns
// GLEW_ERROR_NO_GLX_DISPLAY because there is no GLX display. That code is
// success for GL purposes; initGlew() below treats it so, and devices that
// call glewInit themselves must do the same when glGetString(GL_VERSION)
// is not null.

#include <array>
#include <cstdint>
#include <string>

namespace zktest {

class GlTestContext {
public:
    enum class Profile {
        Core45,        // 4.5 core profile (the OpenGL 4 device)
        Compatibility, // 4.5 compatibility profile (legacy devices)
        // OpenGL ES 2 (the ES 2 style device). Mesa answers with the newest
        // ES version that keeps ES 2 working (3.2 on llvmpipe).
        Es2,
    };

    // Makes the context and makes it current on the calling thread. Check
    // ok(); error() says what failed. Sets LIBGL_ALWAYS_SOFTWARE=1 unless
    // the environment already sets it. With samples above 0 the pbuffer is
    // multisampled (as a window with anti-aliasing on); reading it back
    // resolves the samples.
    explicit GlTestContext(Profile profile, int width = 64, int height = 64, int samples = 0);
    ~GlTestContext();
    GlTestContext(const GlTestContext&) = delete;
    GlTestContext& operator=(const GlTestContext&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Makes this context current on the calling thread (true on success).
    bool makeCurrent();
    // Leaves no context current on the calling thread.
    void doneCurrent();

    // RGBA bytes of the pixel at (x, y) of the bound read framebuffer,
    // origin bottom left (glReadPixels convention).
    std::array<uint8_t, 4> readPixel(int x, int y) const;

    // GL_VERSION and GL_RENDERER of the context ("" when not current).
    static std::string versionString();
    static std::string rendererString();

private:
    bool fail(const std::string& what);

    bool ok_ = false;
    std::string error_;
    int width_ = 0;
    int height_ = 0;
    void* display_ = nullptr;
    void* context_ = nullptr;
    void* surface_ = nullptr;
    bool displayInitialized_ = false;
};

// Loads GL entry points through GLEW for the current context; true on
// success (GLEW_ERROR_NO_GLX_DISPLAY under EGL counts as success).
bool initGlew(std::string* error = nullptr);

// llvmpipe keeps a few bytes it allocates at its first draw where the leak
// checker cannot see them (Mesa 22.3). One draw on the current context while
// the checker looks away takes that allocation out of every test's report;
// anything the code under test leaks is still reported. `es` picks GLSL ES.
void warmUpDriver(bool es = false);

// The process's one core-profile context of the given size, made current,
// with GLEW loaded and the driver warmed up on first use; check ok(). The
// size is fixed by the first call.
GlTestContext& sharedCoreContext(int width, int height);

} // namespace zktest
