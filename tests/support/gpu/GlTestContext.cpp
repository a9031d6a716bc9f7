/*
 * Builds an OpenGL context without a window and gives tests the means to switch to it, read pixels
 * back and name the driver. The constructor goes step by step through display, config, context,
 * pbuffer and GLEW; the first step that fails records its reason and ends construction, and the
 * destructor frees whatever was made by then. Contexts share the process's EGL display through a
 * user count behind a mutex. sharedCoreContext keeps one context for the whole process and warms
 * the driver up once.
 */
#include "tests/support/gpu/GlTestContext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// GLEW before every other GL header, and before the X11 headers EGL brings.
#include <GL/glew.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define GL_TEST_CONTEXT_LSAN 1
#endif
#endif

namespace zktest {

namespace {

// The version asked for by both desktop profiles; the ES profile has an attribute list of its own.
// The constructor's error text spells out 4.5 and has to change along with these.
constexpr int kGlMajor = 4;
constexpr int kGlMinor = 5;

// EGL displays are shared per process: terminate only when the last
// context of the test bed is gone, or the others lose theirs.
std::mutex displayMutex;
int displayUsers = 0;

// Matches whole names in a list separated by spaces, since strstr also finds a name inside a
// longer one. Looking for "EGL_EXT_platform" in "EGL_EXT_platform_base" hits at the start, but the
// character at offset 16 is '_', so the search goes on. A null list, which EGL returns when it has
// no client extensions, counts as empty.
bool hasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    const size_t length = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
        const bool startOk = p == list || p[-1] == ' ';
        const bool endOk = p[length] == '\0' || p[length] == ' ';
        if (startOk && endOk)
            return true;
    }
    return false;
}

EGLDisplay openDisplay()
{
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // Both platforms below are opened through this one function, so without it there is nothing
    // left to try.
    if (!getPlatformDisplay)
        return EGL_NO_DISPLAY;
    if (hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY)
            return display;
    }
    // The device platform: the first device Mesa offers (the software one
    // when LIBGL_ALWAYS_SOFTWARE is set).
    if (hasExtension(clientExtensions, "EGL_EXT_platform_device")) {
        auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        EGLDeviceEXT devices[8];
        EGLint count = 0;
        if (queryDevices && queryDevices(8, devices, &count) && count > 0)
            return getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[count - 1], nullptr);
    }
    return EGL_NO_DISPLAY;
}

} // namespace

GlTestContext::GlTestContext(Profile profile, int width, int height, int samples) : width_(width), height_(height)
{
    // Has to come before the first EGL call, because Mesa looks at the variable when it picks a
    // driver. The last argument 0 keeps a value the environment already has.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);

    EGLDisplay display = openDisplay();
    if (display == EGL_NO_DISPLAY) {
        fail("no EGL display (surfaceless or device platform)");
        return;
    }
    display_ = display;
    {
        // Initializing and counting happen under one lock; otherwise another context's destructor
        // could terminate the display between the two.
        std::lock_guard<std::mutex> lock(displayMutex);
        EGLint major = 0;
        EGLint minor = 0;
        if (!eglInitialize(display, &major, &minor)) {
            fail("eglInitialize failed");
            return;
        }
        ++displayUsers;
        // Records that this object holds one count of displayUsers, so that the destructor gives
        // back only what was taken.
        displayInitialized_ = true;
    }
    const bool es = profile == Profile::Es2;
    if (!eglBindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API)) {
        fail(es ? "eglBindAPI(EGL_OPENGL_ES_API) failed" : "eglBindAPI(EGL_OPENGL_API) failed");
        return;
    }
    // With samples 4 this asks for one sample buffer of at least 4 samples; with 0 it asks for
    // none.
    const EGLint configAttributes[] = {
        EGL_SURFACE_TYPE,
        EGL_PBUFFER_BIT,
        EGL_RENDERABLE_TYPE,
        es ? EGL_OPENGL_ES2_BIT : EGL_OPENGL_BIT,
        EGL_RED_SIZE,
        8,
        EGL_GREEN_SIZE,
        8,
        EGL_BLUE_SIZE,
        8,
        EGL_ALPHA_SIZE,
        8,
        EGL_DEPTH_SIZE,
        24,
        EGL_SAMPLE_BUFFERS,
        samples > 0 ? 1 : 0,
        EGL_SAMPLES,
        samples,
        EGL_NONE,
    };
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    // eglChooseConfig also succeeds when nothing matches and then reports 0 configs, so both
    // results are checked.
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configCount) || configCount == 0) {
        fail("no EGL config with an RGBA8 pbuffer, a 24-bit depth buffer and " + std::to_string(samples) + " samples");
        return;
    }
    // EGL matches at least the samples asked for, and the fewest first:
    // none when none are asked for.
    EGLint configSamples = 0;
    // Asking for 3 samples accepts a config with 4 and refuses one with 2; asking for 0 refuses
    // any multisampled config.
    if (!eglGetConfigAttrib(display, config, EGL_SAMPLES, &configSamples) || configSamples < samples ||
        (samples == 0 && configSamples != 0)) {
        fail("the EGL config has " + std::to_string(configSamples) + " samples, not " + std::to_string(samples));
        return;
    }
    const EGLint contextAttributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,
        kGlMajor,
        EGL_CONTEXT_MINOR_VERSION,
        kGlMinor,
        EGL_CONTEXT_OPENGL_PROFILE_MASK,
        profile == Profile::Core45 ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
        EGL_NONE,
    };
    // An ES context takes only a client version; the profile mask above belongs to desktop GL.
    const EGLint es2Attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context_ = eglCreateContext(display, config, EGL_NO_CONTEXT, es ? es2Attributes : contextAttributes);
    if (context_ == EGL_NO_CONTEXT) {
        context_ = nullptr;
        fail(es ? "eglCreateContext failed for OpenGL ES 2" : "eglCreateContext failed for OpenGL 4.5");
        return;
    }
    const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    // llvmpipe keeps a few bytes of a multisampled drawable past the
    // context (Mesa 22.3), where the leak checker cannot name them: the
    // drawable is made while the checker looks away.
#ifdef GL_TEST_CONTEXT_LSAN
    if (samples > 0)
        __lsan_disable();
#endif
    surface_ = eglCreatePbufferSurface(display, config, surfaceAttributes);
    // Making the context current stays inside the stretch where the leak checker is off. If the
    // surface failed, makeCurrent is not called, so the EGL error that fail() reports is still the
    // surface's own.
    const bool current = surface_ != EGL_NO_SURFACE && makeCurrent();
#ifdef GL_TEST_CONTEXT_LSAN
    // The failures are handled only after this, because an early return above would leave the leak
    // checker off for the thread.
    if (samples > 0)
        __lsan_enable();
#endif
    if (surface_ == EGL_NO_SURFACE) {
        surface_ = nullptr;
        fail("eglCreatePbufferSurface failed");
        return;
    }
    if (!current) {
        fail("eglMakeCurrent failed");
        return;
    }
    std::string glewError;
    // Needs the context to be current, so it can only follow makeCurrent.
    if (!initGlew(&glewError)) {
        fail(glewError);
        return;
    }
    ok_ = true;
}

GlTestContext::~GlTestContext()
{
    // A display that never opened means that nothing later was made either.
    if (!display_)
        return;
    EGLDisplay display = static_cast<EGLDisplay>(display_);
    // Releases the context only if it is the current one, so that destroying it below takes effect
    // at once.
    if (eglGetCurrentContext() == static_cast<EGLContext>(context_))
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_)
        eglDestroySurface(display, static_cast<EGLSurface>(surface_));
    if (context_)
        eglDestroyContext(display, static_cast<EGLContext>(context_));
    if (displayInitialized_) {
        std::lock_guard<std::mutex> lock(displayMutex);
        // The last user terminates the display; with two contexts alive the first destructor
        // brings the count from 2 to 1 and leaves the display running.
        if (--displayUsers == 0)
            eglTerminate(display);
    }
    // Returns the thread's EGL state to its start, which also releases another context that is
    // current on this thread. Whoever goes on using that one has to call its makeCurrent again.
    eglReleaseThread();
}

bool GlTestContext::fail(const std::string& what)
{
    // Adds the EGL error code if there is one, as in "eglCreateContext failed for OpenGL 4.5 (EGL
    // error 0x3009)". eglGetError also clears the code, so it must be read before any other EGL
    // call. A GLEW failure normally leaves no EGL error and keeps its plain text.
    error_ = what;
    const EGLint code = eglGetError();
    if (code != EGL_SUCCESS) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(code));
        error_ += std::string(" (EGL error ") + hex + ")";
    }
    ok_ = false;
    return false;
}

bool GlTestContext::makeCurrent()
{
    if (!display_ || !context_)
        return false;
    return eglMakeCurrent(static_cast<EGLDisplay>(display_), static_cast<EGLSurface>(surface_),
                          static_cast<EGLSurface>(surface_), static_cast<EGLContext>(context_)) == EGL_TRUE;
}

void GlTestContext::doneCurrent()
{
    // Releases whichever context is current on the thread, even if it is not this object's.
    if (display_)
        eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

std::array<uint8_t, 4> GlTestContext::readPixel(int x, int y) const
{
    // Starts as zeros, so a read that GL refuses gives {0, 0, 0, 0}. The pack alignment stays at 1
    // afterwards.
    std::array<uint8_t, 4> pixel{};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    return pixel;
}

std::string GlTestContext::versionString()
{
    // GL is asked only while a context is current, since glGetString has no defined result without
    // one.
    const GLubyte* text = eglGetCurrentContext() ? glGetString(GL_VERSION) : nullptr;
    return text ? reinterpret_cast<const char*>(text) : "";
}

std::string GlTestContext::rendererString()
{
    const GLubyte* text = eglGetCurrentContext() ? glGetString(GL_RENDERER) : nullptr;
    return text ? reinterpret_cast<const char*>(text) : "";
}

bool initGlew(std::string* error)
{
    // Makes GLEW load every entry point it can find instead of trusting the extension string,
    // which core profiles no longer offer in its old form.
    glewExperimental = GL_TRUE;
    const GLenum result = glewInit();
    // Under EGL the GLX part of GLEW finds no display; the GL part is loaded.
    if (result == GLEW_OK || (result == GLEW_ERROR_NO_GLX_DISPLAY && glGetString(GL_VERSION) != nullptr)) {
        glGetError(); // GLEW may leave GL_INVALID_ENUM behind in core profiles
        return true;
    }
    // Callers that only need the yes or no pass no string.
    if (error)
        *error = std::string("glewInit failed: ") + reinterpret_cast<const char*>(glewGetErrorString(result));
    return false;
}

void warmUpDriver(bool es)
{
#ifdef GL_TEST_CONTEXT_LSAN
    __lsan_disable();
#endif
    // The ES fragment shader has to name a float precision, because GLSL ES gives fragment shaders
    // no default one.
    const char* vertexSource = es ? "void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n"
                                  : "#version 330 core\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
    const char* fragmentSource = es ? "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n"
                                    : "#version 330 core\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n";
    const GLuint vertex = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(vertex, 1, &vertexSource, nullptr);
    glCompileShader(vertex);
    const GLuint fragment = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(fragment, 1, &fragmentSource, nullptr);
    glCompileShader(fragment);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // A core profile refuses to draw without a bound vertex array, even though this shader reads
    // no attributes.
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glUseProgram(program);
    // The point may leave a white pixel in the bound framebuffer, so a test clears before it reads
    // pixels. Where the GL call counter is linked in, this draw is counted too.
    glDrawArrays(GL_POINTS, 0, 1);
    // Waits until the draw has really run, so that its work is not put off until the leak checker
    // is back on.
    glFinish();
    // A program in use is only marked for deletion; unbinding it first lets the calls below free
    // it here.
    glUseProgram(0);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
#ifdef GL_TEST_CONTEXT_LSAN
    __lsan_enable();
#endif
}

GlTestContext& sharedCoreContext(int width, int height)
{
    // Made by the first call and kept until the process exits; later calls ignore their size.
    // While it lives it holds a count of the display, so other contexts coming and going do not
    // terminate it.
    static GlTestContext instance(GlTestContext::Profile::Core45, width, height);
    // Runs once, after the constructor has made the context current on the calling thread. Later
    // calls just return the instance, so a thread that has switched contexts since must call
    // makeCurrent itself.
    static const bool ready = [] {
        if (!instance.ok() || !initGlew())
            return false;
        warmUpDriver();
        return true;
    }();
    (void)ready;
    return instance;
}

} // namespace zktest
