/*
 * Makes an X11 child window, usually with a GLX context, and reads its pixels back through X.
 * create() picks a frame buffer configuration, builds the window with that configuration's visual,
 * then makes the context and binds it; a failure on the way returns null, and the destructor
 * releases whatever the half-built surface already holds. A WindowOnly surface leaves context_
 * null, which turns makeCurrent(), swapBuffers() and setSwapInterval() into no-ops. The display
 * connection belongs to the caller and is not closed here.
 */
#include "frontend/gtk/internal/GlxSurface.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <GL/glx.h>
#include <GL/glxext.h>

#include <algorithm>
#include <cstring>

namespace zkfrontend {
namespace {

using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
using SwapIntervalExt = void (*)(Display*, GLXDrawable, int);
using SwapIntervalMesa = int (*)(unsigned);

// The failure text in create() spells this version out, so the two must change together.
constexpr int kCoreMajor = 4;
constexpr int kCoreMinor = 1;

bool hasExtension(Display* display, int screen, const char* name)
{
    const char* list = glXQueryExtensionsString(display, screen);
    if (!list)
        return false;
    const size_t length = std::strlen(name);
    // A plain substring search is not enough, as one extension name can begin another. In
    // "GLX_EXT_swap_control_tear GLX_EXT_swap_control" a search for the shorter name first hits
    // the longer one, is refused because '_' follows, and then accepts the second hit, which ends
    // at the terminator.
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name)) {
        // Comparing with the list start first keeps at[-1] from reading before the string.
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == ' ' || at[length] == '\0';
        if (starts && ends)
            return true;
    }
    return false;
}

// X errors of context creation are answered by a failed call, not by the
// default handler's exit.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

std::unique_ptr<GlxSurface> GlxSurface::create(void* displayHandle, unsigned long parent, int width, int height,
                                               Profile profile, int samples, std::string& error)
{
    Display* display = static_cast<Display*>(displayHandle);
    const int screen = DefaultScreen(display);
    if (profile == Profile::WindowOnly) {
        auto surface = std::make_unique<GlxSurface>();
        surface->display_ = display;
        // X refuses windows of zero width or height, so a view that has no size yet gets one
        // pixel.
        surface->width_ = std::max(1, width);
        surface->height_ = std::max(1, height);
        XSetWindowAttributes windowAttributes{};
        windowAttributes.background_pixmap = None;
        windowAttributes.event_mask = 0;
        surface->window_ = XCreateWindow(display, parent, 0, 0, static_cast<unsigned>(surface->width_),
                                         static_cast<unsigned>(surface->height_), 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWBackPixmap | CWEventMask, &windowAttributes);
        XMapWindow(display, surface->window_);
        // Waits until the server has handled the creation, so the window exists before its id is
        // handed to another user of it.
        XSync(display, False);
        return surface;
    }
    int major = 0;
    int minor = 0;
    // Frame buffer configurations, on which everything below depends, came with GLX 1.3.
    if (!glXQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 3)) {
        error = "GLX 1.3 or newer is needed";
        return nullptr;
    }

    // The nine fixed pairs take 18 entries, multisampling 4 more and the closing None one, 23 of
    // the 32. Check this sum when adding attributes.
    int attributes[32];
    int n = 0;
    for (int value :
         {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
          GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, 8, GLX_DOUBLEBUFFER, True})
        attributes[n++] = value;
    if (samples > 0) {
        attributes[n++] = GLX_SAMPLE_BUFFERS;
        attributes[n++] = 1;
        attributes[n++] = GLX_SAMPLES;
        attributes[n++] = samples;
    }
    attributes[n] = None;

    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &count);
    if ((!configs || count == 0) && samples > 0) {
        if (configs)
            XFree(configs);
        // The multisampling pairs must stay last for this to work: with n at 22, None lands on
        // entry 18, where GLX_SAMPLE_BUFFERS stood, and ends the list there.
        attributes[n - 4] = None; // without multisampling
        configs = glXChooseFBConfig(display, screen, attributes, &count);
    }
    if (!configs || count == 0) {
        if (configs)
            XFree(configs);
        error = "no GLX frame buffer configuration with 24-bit colour and depth";
        return nullptr;
    }
    // XFree releases only the array, so the chosen handle is copied out first and stays usable.
    const GLXFBConfig config = configs[0];
    XFree(configs);
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
    if (!visual) {
        error = "no X visual for the GLX configuration";
        return nullptr;
    }

    auto surface = std::make_unique<GlxSurface>();
    surface->display_ = display;
    surface->width_ = std::max(1, width);
    surface->height_ = std::max(1, height);
    // The chosen visual can differ from the parent's, and a window may only use a colormap made
    // for its own visual.
    surface->colormap_ = XCreateColormap(display, parent, visual->visual, AllocNone);
    XSetWindowAttributes windowAttributes{};
    windowAttributes.colormap = surface->colormap_;
    // Without an explicit border pixel the border would be copied from the parent, which X rejects
    // with BadMatch when the depths differ.
    windowAttributes.border_pixel = 0;
    // With no background the server does not paint over the area before the renderer draws, which
    // would show as flicker.
    windowAttributes.background_pixmap = None;
    // No events of its own: presses and motion go on to the view's window.
    windowAttributes.event_mask = 0;
    surface->window_ = XCreateWindow(display, parent, 0, 0, static_cast<unsigned>(surface->width_),
                                     static_cast<unsigned>(surface->height_), 0, visual->depth, InputOutput,
                                     visual->visual, CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask,
                                     &windowAttributes);
    XFree(visual);
    XMapWindow(display, surface->window_);

    const auto createContext = reinterpret_cast<CreateContextAttribs>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    // The handler is global to the process, so it is replaced only around context creation and put
    // back afterwards.
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(ignoreXError);
    GLXContext context = nullptr;
    // There is no fallback to another profile or version: a missing extension or entry point
    // leaves context null, which is reported below.
    if (profile == Profile::Core && createContext && hasExtension(display, screen, "GLX_ARB_create_context_profile")) {
        const int contextAttributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                                         kCoreMajor,
                                         GLX_CONTEXT_MINOR_VERSION_ARB,
                                         kCoreMinor,
                                         GLX_CONTEXT_PROFILE_MASK_ARB,
                                         GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
                                         None};
        context = createContext(display, config, nullptr, True, contextAttributes);
    } else if (profile == Profile::Es2 && createContext &&
               hasExtension(display, screen, "GLX_EXT_create_context_es2_profile")) {
        const int contextAttributes[] = {
            GLX_CONTEXT_MAJOR_VERSION_ARB,   2,   GLX_CONTEXT_MINOR_VERSION_ARB, 0, GLX_CONTEXT_PROFILE_MASK_ARB,
            GLX_CONTEXT_ES2_PROFILE_BIT_EXT, None};
        context = createContext(display, config, nullptr, True, contextAttributes);
    } else if (profile == Profile::Compatibility) {
        context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
    }
    // X errors arrive asynchronously. This forces any error from the calls above to come in while
    // ignoreXError is still installed; otherwise it would reach the previous handler.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!context) {
        error = profile == Profile::Core  ? "no OpenGL 4.1 core profile context"
                : profile == Profile::Es2 ? "no OpenGL ES 2 context"
                                          : "no OpenGL context";
        // Leaving here destroys surface, whose destructor removes the window and colormap already
        // made.
        return nullptr;
    }
    surface->context_ = context;
    if (!surface->makeCurrent()) {
        error = "the OpenGL context cannot be made current";
        return nullptr;
    }
    return surface;
}

GlxSurface::~GlxSurface()
{
    Display* display = static_cast<Display*>(display_);
    // The context is released from this thread before it is destroyed, as GLX puts off destroying
    // one that is still current. The window it draws to goes after it, and the colormap after the
    // window.
    if (context_) {
        if (glXGetCurrentContext() == static_cast<GLXContext>(context_))
            glXMakeCurrent(display, None, nullptr);
        glXDestroyContext(display, static_cast<GLXContext>(context_));
    }
    if (window_)
        XDestroyWindow(display, window_);
    if (colormap_)
        XFreeColormap(display, colormap_);
    // Xlib buffers requests; without the flush the window could stay on screen until some later
    // call sends them.
    XFlush(display);
}

bool GlxSurface::makeCurrent()
{
    // True rather than false, so that callers need not treat a WindowOnly surface as failed.
    if (!context_)
        return true; // nothing to make current
    return glXMakeCurrent(static_cast<Display*>(display_), window_, static_cast<GLXContext>(context_)) == True;
}

void GlxSurface::swapBuffers()
{
    if (context_)
        glXSwapBuffers(static_cast<Display*>(display_), window_);
}

void GlxSurface::resize(int width, int height)
{
    // These sizes also bound readPixel() and set the area of readWindow(), so they must follow the
    // real window.
    width_ = std::max(1, width);
    height_ = std::max(1, height);
    XResizeWindow(static_cast<Display*>(display_), window_, static_cast<unsigned>(width_),
                  static_cast<unsigned>(height_));
}

void GlxSurface::setSwapInterval(int interval)
{
    if (!context_)
        return;
    Display* display = static_cast<Display*>(display_);
    const int screen = DefaultScreen(display);
    // The EXT form is tried first because it names the window it acts on. The MESA form takes no
    // drawable and applies to the current context, so makeCurrent() must come before this call.
    if (hasExtension(display, screen, "GLX_EXT_swap_control")) {
        const auto swap = reinterpret_cast<SwapIntervalExt>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
        if (swap) {
            swap(display, window_, interval);
            return;
        }
    }
    if (hasExtension(display, screen, "GLX_MESA_swap_control")) {
        const auto swap = reinterpret_cast<SwapIntervalMesa>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")));
        if (swap)
            swap(static_cast<unsigned>(interval));
    }
}

namespace {

// The pixels of a window area as RGBA rows; empty when it cannot be read.
std::vector<unsigned char> readArea(Display* display, unsigned long window, int x, int y, int width, int height)
{
    XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image)
        return {};
    auto channel = [](unsigned long pixel, unsigned long mask) {
        // Shifts the masked bits down to bit 0: pixel 0x336699 with mask 0xff0000 gives 0x330000,
        // and a shift of 16 leaves 0x33. A zero mask is answered first because __builtin_ctzl is
        // undefined for 0.
        return mask == 0 ? 0 : static_cast<unsigned char>((pixel & mask) >> __builtin_ctzl(mask));
    };
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    unsigned char* out = rgba.data();
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            *out++ = channel(pixel, image->red_mask);
            *out++ = channel(pixel, image->green_mask);
            *out++ = channel(pixel, image->blue_mask);
            *out++ = 255;
        }
    // Frees the pixel data together with the image structure.
    XDestroyImage(image);
    return rgba;
}

} // namespace

bool GlxSurface::readPixel(int x, int y, unsigned char rgba[4])
{
    // The area must lie inside the window, since XGetImage raises an X error otherwise.
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return false;
    const std::vector<unsigned char> pixel = readArea(static_cast<Display*>(display_), window_, x, y, 1, 1);
    if (pixel.empty())
        return false;
    // A 1 by 1 area holds exactly four bytes, which fills the caller's array.
    std::copy(pixel.begin(), pixel.end(), rgba);
    return true;
}

std::vector<unsigned char> GlxSurface::readWindow()
{
    // A default-constructed surface has neither display nor window and reads as empty.
    if (!display_ || !window_)
        return {};
    return readArea(static_cast<Display*>(display_), window_, 0, 0, width_, height_);
}

} // namespace zkfrontend
