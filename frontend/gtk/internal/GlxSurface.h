#pragma once
// A native X11 child window with a GLX context, made inside a parent X
// window (the graphics view's GDK window). The context's profile is what
// the device needs: compatibility for the legacy OpenGL devices, core for
// OpenGL 4, OpenGL ES 2 for the ES 2 style device. Main thread.

#include <memory>
#include <string>
#include <vector>

namespace zkfrontend {

class GlxSurface {
public:
    // WindowOnly: a plain child window with no context, for renderers that make
    // their own surface on it (Vulkan) and present by themselves.
    enum class Profile { Compatibility, Core, Es2, WindowOnly };

    // Null with `error` set when no window or context can be made.
    static std::unique_ptr<GlxSurface> create(void* display, unsigned long parent, int width, int height,
                                              Profile profile, int samples, std::string& error);
    GlxSurface() = default; // empty; create() makes a working one
    ~GlxSurface();
    GlxSurface(const GlxSurface&) = delete;
    GlxSurface& operator=(const GlxSurface&) = delete;

    bool makeCurrent();
    void swapBuffers();
    void resize(int width, int height);
    // 1 with vsync, 0 without; ignored when the driver offers no control.
    void setSwapInterval(int interval);
    // RGBA of the front buffer's pixel, origin top left.
    bool readPixel(int x, int y, unsigned char rgba[4]);
    // RGBA rows of the whole window as shown, origin top left; empty when
    // the window cannot be read.
    std::vector<unsigned char> readWindow();

    void* display() const { return display_; }
    unsigned long window() const { return window_; }

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
    unsigned long colormap_ = 0;
    void* context_ = nullptr;
    int width_ = 1;
    int height_ = 1;
};

} // namespace zkfrontend
