/*
 * Drives OpenGL's fixed-function pipeline and records what the context holds, so that repeated
 * bindings, modes and materials can be skipped. initialize loads the entry points, sets a base
 * state that matches those records and fills the capability flags; until loading succeeds, the
 * draw calls and state setters make no GL calls. Static vertex data shares blocks and is drawn
 * through a base vertex, while other buffers have names of their own. Buffers and textures report
 * their destruction, because the records hold plain pointers to them. State changed outside these
 * methods makes the records wrong unless it is put back or forgotten.
 */
#include "render/opengl/OpenGLDevice.h"

#include <GL/glu.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "render/glcommon/GlCommon.h"
#include "render/opengl/OpenGLBuffer.h"
#include "render/opengl/OpenGLTexture.h"

using namespace zkdeviceinterface;
using namespace zkopengl;

namespace zkopengl {

// Reading the error also clears it, so the caller has to use the returned value; a second call
// would not report the same flag again.
GLenum checkErrors()
{
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        LOG_ERROR("OpenGL Error %d, %s\n", int(error), reinterpret_cast<const char*>(gluErrorString(error)));
    return error;
}

} // namespace zkopengl

namespace {

// The direction (2, 5, -4) normalised, at infinity: light 0 before any
// scene sets it.
constexpr GLfloat kInitialLight0Position[4] = {0.2981424f, 0.745356f, -0.5962848f, 0.0f};
constexpr GLfloat kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr double kDegreesPerRadian = 57.29577951308232;
// GL takes spot exponents from 0 to 128 and cutoffs from 0 to 90 or exactly 180. Another value
// raises an error and leaves the light as it was.
constexpr float kSpotExponentLimit = 128.0f;
constexpr float kSpotCutoffPoint = 180.0f; // GL's "not a spot light"
constexpr float kSpotCutoffMaximum = 90.0f;
// Changes smaller than this in a material component are not worth a GL call.
constexpr float kMaterialEpsilon = 0.001f;
constexpr float kWireframeLineWidth = 2.0f;

using zkglcommon::drainErrors;
using zkglcommon::indexOffset;
using zkglcommon::TextureUnits;

// Strips and points are drawn as what they are; anything outside the
// enumeration as triangles.
GLenum primitiveMode(Device::PRIMITIVETYPE type)
{
    return zkglcommon::primitiveMode(type).value_or(GL_TRIANGLES);
}

// Looks at the first `components` values only, which lets setMaterial leave the alpha of the
// specular colour out of the comparison.
bool differs(const glm::vec4& a, const glm::vec4& b, int components)
{
    for (int i = 0; i < components; ++i)
        if (std::fabs(a[i] - b[i]) >= kMaterialEpsilon)
            return true;
    return false;
}

// Narrows to float only on the way to GL. It leaves `mode` selected, so a caller that passes
// something other than GL_MODELVIEW has to switch back.
void loadMatrix(GLenum mode, const glm::dmat4& matrix)
{
    const glm::mat4 m(matrix);
    glMatrixMode(mode);
    glLoadMatrixf(&m[0][0]);
}

} // namespace

// --- life --------------------------------------------------------------------------

COpenGLDevice::COpenGLDevice()
{
    caps_.lightCount = kFixedLightCount;
}

COpenGLDevice::~COpenGLDevice()
{
    // A derived device reported and cut loose its objects already.
    reportLiveObjects("Fixed-function OpenGL");
    // Objects that stay lose their GL names now, while the context is
    // current; their own release() later touches no GL.
    detachLiveObjects();
    releaseGlObjects();
}

// The vertex array is unbound with the call of the extension that made it; the core extension wins
// when both are present, as in buildVertexArray. The records are dropped because their buffers may
// be freed from now on.
void COpenGLDevice::releaseGlObjects()
{
    // The blocks go with the manager; its vertex arrays must not stay bound.
    if (glReady() && (features_.vertexArrayObject || features_.vertexArrayObjectApple)) {
        if (features_.vertexArrayObject)
            glBindVertexArray(0);
        else
            glBindVertexArrayAPPLE(0);
    }
    buffers_.clear();
    m_currentVertexBuffer = nullptr;
}

void COpenGLDevice::release()
{
    delete this;
}

// The flag keeps loadEntryPoints from replacing these features with the driver's, so the call can
// come before initialize.
void COpenGLDevice::overrideFeatures(const GlFeatures& features)
{
    features_ = features;
    featuresOverridden_ = true;
}

// The flag outlives the message: initialize tests it and stops before the base state is set, even
// when the caller passed no result object.
void COpenGLDevice::reportError(const char* text)
{
    initErrors_ = true;
    LOG_ERROR("%s\n", text);
    if (result_)
        result_->addError(text);
}

// Reaches only the caller's result object and does not stop initialisation. Without a result
// object the text goes nowhere, which is why a caller that needs it in the log writes it there
// itself.
void COpenGLDevice::reportWarning(const char* text)
{
    if (result_)
        result_->addWarning(text);
}

// --- initialisation ------------------------------------------------------------

bool COpenGLDevice::loadEntryPoints()
{
    // Makes the call repeatable: initialize can run it again after an earlier load without reading
    // the features twice.
    if (glReady())
        return true;
    std::string glewError;
    if (!loadGlEntryPoints(glewError)) {
        // Every later call through GLEW's pointers would crash: stop here.
        reportError(("Failed to initialize GLEW: " + glewError).c_str());
        return false;
    }
    // From here on the other methods may call GL, so this must not move above the check of the
    // load.
    setGlReady();
    if (!featuresOverridden_)
        features_ = GlFeatures::read();
    LOG_DEBUG("Status: Using GLEW %s", glewVersionText());
    LOG_INFO("GL Version: %s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    LOG_INFO("GL Renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    LOG_INFO("GL Vendor: %s\n", reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
    return true;
}

// result_ points at the caller's object for the length of this call, and every way out clears it,
// so that a later report cannot reach an object that is gone.
void COpenGLDevice::initialize(IConfigSource* settings, IInitResult* result)
{
    result_ = result;
    if (!loadEntryPoints()) {
        result_ = nullptr;
        return;
    }

    if (!features_.multitexture)
        reportError("Required extension GL_ARB_multitexture not available");

    if (features_.khrDebug && settings && settings->getBool(zkglcommon::kDebugOutputKey, false)) {
        glEnable(GL_DEBUG_OUTPUT);
        // Messages then arrive inside the GL call that caused them, so a breakpoint in the
        // callback shows the caller on the stack.
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        // Later rules override earlier ones: everything is switched on first, then the three noisy
        // types are switched off.
        glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
        for (GLenum type : {GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR, GL_DEBUG_TYPE_PERFORMANCE, GL_DEBUG_TYPE_OTHER})
            glDebugMessageControl(GL_DONT_CARE, type, GL_DONT_CARE, 0, nullptr, GL_FALSE);
        glDebugMessageCallback([](GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar* message,
                                  const void*) { LOG_DEBUG("OpenGL debug message: %s\n", message); },
                               this);
    }

    // A negative size read as unsigned would ask for a block of nearly
    // 2^64 bytes; 0 or less turns sub-allocation off instead.
    const int blockSize = settings ? settings->getInteger(kBlockSizeKey, int(kDefaultBlockSize))
                                   : int(kDefaultBlockSize);
    if (blockSize < 0) {
        const std::string text = std::string(kBlockSizeKey) + " is negative (" + std::to_string(blockSize) +
                                 "); static meshes get buffers of their own";
        LOG_WARNING("%s\n", text.c_str());
        reportWarning(text.c_str());
    }
    vertexBuffers_.setBlockSize(blockSize > 0 ? uint64_t(blockSize) : 0);

    // Errors are gathered up to this point, so that the caller sees them together, and end
    // initialisation here. An error that was already in the caller's result counts too.
    if (initErrors_ || (result_ && result_->hasErrors())) {
        result_ = nullptr;
        return;
    }

    // Equal depths have to pass: the background mode draws at exactly 1.0, which is also GL's
    // default clear depth, so GL_LESS would reject it on an empty frame.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    // What the render-mode record (RM_DEFAULT) stands for, whatever drew
    // into the context before.
    setBackgroundDepth(false);
    // leaveRenderMode restores this switch and this pairing after RM_PRELIGHT, so the two places
    // have to agree.
    glDisable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_CULL_FACE);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // Highlights are worked out from the real direction between eye and vertex instead of one
    // fixed direction for the whole scene.
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
    const GLfloat black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    // The specular part is then added after texturing, so a dark texture does not darken the
    // highlight.
    if (features_.separateSpecular)
        glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
    glLightfv(GL_LIGHT0, GL_POSITION, kInitialLight0Position);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, kWhite);
    glLightfv(GL_LIGHT0, GL_AMBIENT, kWhite);
    // sendLightPositions sends these records again whenever the view changes. If they did not
    // match the values given to GL above, light 0 would jump at the first camera move.
    lightPositions_[0] = glm::vec4(kInitialLight0Position[0], kInitialLight0Position[1], kInitialLight0Position[2],
                                   kInitialLight0Position[3]);
    spotDirections_[0] = glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);

    alphaToCoverage_ = settings && settings->getBool(kAlphaToCoverageKey, false);
    // Coverage turns a fragment's alpha into a mask of samples, which takes the place of blending
    // here.
    if (alphaToCoverage_ && features_.multisample) {
        glDisable(GL_BLEND);
        glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    } else {
        glEnable(GL_BLEND);
    }
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Fragments with an alpha of 0 are thrown away, so fully transparent texels write no depth
    // either.
    glAlphaFunc(GL_GREATER, 0.0f);
    glEnable(GL_ALPHA_TEST);
    // A scale in the model-view matrix scales the normals too; GL has to bring them back to unit
    // length, or the lighting would change with the size of the object.
    glEnable(GL_NORMALIZE);
    // The material cache holds what GL holds from here on, whatever drew
    // into the context before.
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, &materialAmbient_[0]);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, &materialDiffuse_[0]);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, &materialSpecular_[0]);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, materialShininess_);
    // The material cache has no emission. RM_PRELIGHT is the mode that drives it, and leaving that
    // mode sets its colour back to zero.
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);

    // The mask unit passes the colour through and multiplies its alpha by
    // the mask's alpha (the default alpha combiner).
    glActiveTexture(GL_TEXTURE1);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PREVIOUS);

    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
    readSettings(settings);
    decideSrgb(settings);

    // A caller's preference is never rewritten: the fallback holds for this
    // run only, so a later run on an sRGB-capable surface still gets it.
    if (srgb_ && settings && settings->getBool(kSixteenBitTexturesKey, false))
        reportWarning("sRGB rendering does not work with 16-bit textures. Disabling 16-bit textures");

    if (!features_.baseVertex)
        reportWarning("ARB_draw_elements_base_vertex is not supported, this may result in incorrect rendering of "
                      "some MD5 models");
    // Has to follow decideSrgb, because the flags of the sRGB formats depend on srgb_.
    fillCaps();
    // Errors left by the set-up calls would otherwise be blamed on the first call that checks for
    // one.
    drainErrors();
    result_ = nullptr;
}

// Without a settings object each value falls back to its default: the switches are off and the
// numbers take their constants.
void COpenGLDevice::readSettings(IConfigSource* settings)
{
    useGluMipmaps_ = settings && settings->getBool(kGluMipmapsKey, false);
    textureCompression_ = settings && settings->getBool(kTextureCompressionKey, false);
    maxAnisotropy_ = settings ? settings->getInteger(zkglcommon::kAnisotropyKey, zkglcommon::kDefaultAnisotropy)
                              : zkglcommon::kDefaultAnisotropy;
    if (zkglcommon::anisotropyUnbounded())
        maxAnisotropy_ = 1; // off: such a driver's filter has no bound on its work per pixel
    maxTextureLevel_ = settings ? settings->getInteger(kMaxTextureLevelKey, kDefaultMaxTextureLevel)
                                : kDefaultMaxTextureLevel;
    // A negative level from the settings is treated as 0.
    maxTextureLevel_ = std::max(0, maxTextureLevel_);
    lodBias_ = settings ? settings->getInteger(kLodBiasKey, 0) : 0;
    alwaysBlend_ = settings && settings->getBool(kAlwaysBlendKey, false);
    wireframe_ = settings && settings->getBool(kWireframeKey, false);
    if (wireframe_) {
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        glLineWidth(kWireframeLineWidth);
    }
    if (features_.textureLodBias)
        glTexEnvf(GL_TEXTURE_FILTER_CONTROL, GL_TEXTURE_LOD_BIAS, float(lodBias_));
}

// Ends in one of three ways: sRGB not wanted, which is switched off without a warning; wanted and
// available, which is switched on; or wanted but missing, which is switched off with a warning.
// fillCaps and createTexture rely on the outcome.
void COpenGLDevice::decideSrgb(IConfigSource* settings)
{
    if (srgbDecided_)
        return; // the per-pixel device decided before this
    const bool wanted = settings ? settings->getBool(zkglcommon::kSrgbKey, true) : true;
    srgb_ = false;
    if (!wanted) {
        // GL knows this switch only through one of the two extensions; without them the call would
        // just raise an error.
        if (features_.framebufferSrgbExt || features_.framebufferSrgbArb)
            glDisable(GL_FRAMEBUFFER_SRGB);
        return;
    }
    if (features_.framebufferSrgbExt) {
        // Starts at 0, so a driver that rejects the query counts as not capable; the error it
        // leaves is drained right after.
        GLint capable = 0;
        glGetIntegerv(GL_FRAMEBUFFER_SRGB_CAPABLE_EXT, &capable);
        drainErrors();
        srgb_ = capable != 0;
    } else {
        // The ARB extension has no such query for the surface, so its presence has to be enough.
        srgb_ = features_.framebufferSrgbArb;
    }
    if (srgb_) {
        glEnable(GL_FRAMEBUFFER_SRGB);
    } else {
        if (features_.framebufferSrgbExt || features_.framebufferSrgbArb)
            glDisable(GL_FRAMEBUFFER_SRGB);
        reportWarning("sRGB rendering not supported. Disabling sRGB");
    }
}

// createTexture refuses a format whose flag is not set, so these lists decide what can be loaded
// as well as what is reported. Formats that combine two features need both: TF_SRGB_DXT1, for
// example, needs srgb_ and s3tc.
void COpenGLDevice::fillCaps()
{
    for (int mode : {RM_DEFAULT, RM_BACKGROUND, RM_WHITE, RM_VERTEXCOLOR, RM_PRELIGHT})
        caps_.set(DeviceCaps::renderModeFlag(mode));
    for (int format : {TF_RGBA8, TF_RGBX8, TF_A8, TF_RGB8, TF_RGB565, TF_L8, TF_LA8})
        caps_.set(DeviceCaps::textureFormatFlag(format));
    for (int format : {TF_BGRA8, TF_BGRX8})
        caps_.set(DeviceCaps::textureFormatFlag(format), features_.bgra);
    for (int format : {TF_DXT1, TF_DXT3, TF_DXT5})
        caps_.set(DeviceCaps::textureFormatFlag(format), features_.s3tc);
    for (int format : {TF_SRGB_RGBA8, TF_SRGB_RGBX8, TF_SRGB_L8, TF_SRGB_LA8})
        caps_.set(DeviceCaps::textureFormatFlag(format), srgb_);
    for (int format : {TF_SRGB_BGRA8, TF_SRGB_BGRX8})
        caps_.set(DeviceCaps::textureFormatFlag(format), srgb_ && features_.bgra);
    for (int format : {TF_SRGB_DXT1, TF_SRGB_DXT3, TF_SRGB_DXT5})
        caps_.set(DeviceCaps::textureFormatFlag(format), srgb_ && features_.s3tc);
    for (int format : {VF_V3F, VF_V3F_N3F_T2F, VF_V4F_C4UB, VF_V3F_C4UB_T2F, VF_V3F_N3F_T2F_C4UB})
        caps_.set(DeviceCaps::vertexFormatFlag(format));
    caps_.set(DeviceCaps::BASE_VERTEX_DRAWS, features_.baseVertex);
}

// --- frame and matrices ---------------------------------------------------------

void COpenGLDevice::clear()
{
    clearFrame(GL_STENCIL_BUFFER_BIT);
}

void COpenGLDevice::projectionChanged()
{
    if (!glReady())
        return;
    loadMatrix(GL_PROJECTION, projectionMatrix());
    // The other methods expect the model-view matrix to be selected, so the mode is put back after
    // the projection is loaded.
    glMatrixMode(GL_MODELVIEW);
}

// The world matrix stands on the right and so acts on a vertex first, followed by the view.
void COpenGLDevice::loadModelView()
{
    if (glReady())
        loadMatrix(GL_MODELVIEW, viewMatrix() * getWorldMatrix());
}

void COpenGLDevice::worldChanged()
{
    loadModelView();
}

// Leaves the bare view matrix loaded, so loadModelView has to run before anything is drawn. All
// light slots are sent, including those switched off, so that a light enabled later is already in
// place.
void COpenGLDevice::sendLightPositions()
{
    // GL carries positions into eye space with the model-view matrix in
    // force when they are sent: the view alone.
    loadMatrix(GL_MODELVIEW, viewMatrix());
    for (int i = 0; i < kFixedLightCount; ++i) {
        glLightfv(GL_LIGHT0 + GLenum(i), GL_POSITION, &lightPositions_[i][0]);
        glLightfv(GL_LIGHT0 + GLenum(i), GL_SPOT_DIRECTION, &spotDirections_[i][0]);
    }
}

// The order matters: the lights need the view alone, and loadModelView then puts the world matrix
// back for drawing.
void COpenGLDevice::viewChanged()
{
    if (!glReady())
        return;
    sendLightPositions();
    loadModelView();
}

// --- lights, fog, material ----------------------------------------------------------

void COpenGLDevice::setLight(unsigned index, const LightData& light)
{
    // An index outside the fixed lights is dropped, and so is a light set before GL is ready;
    // neither is recorded.
    if (index >= unsigned(kFixedLightCount) || !glReady())
        return;
    lights_[index] = light;
    const GLenum id = GL_LIGHT0 + index;
    glLightfv(id, GL_AMBIENT, &light.ambient[0]);
    glLightfv(id, GL_DIFFUSE, &light.diffuse[0]);
    glLightfv(id, GL_SPECULAR, &light.specular[0]);
    glm::vec4 spotDirection(0.0f, 0.0f, -1.0f, 0.0f);
    switch (light.type) {
    case LIGHT_POINT:
    case LIGHT_SPOT: {
        // A w of 1 makes this a place in the world, to which GL applies distance attenuation; a w
        // of 0, as for directional lights, makes it a direction.
        lightPositions_[index] = glm::vec4(light.position, 1.0f);
        const glm::vec3 attenuation = lightAttenuation(light.range);
        glLightf(id, GL_CONSTANT_ATTENUATION, attenuation.x);
        glLightf(id, GL_LINEAR_ATTENUATION, attenuation.y);
        glLightf(id, GL_QUADRATIC_ATTENUATION, attenuation.z);
        if (light.type == LIGHT_SPOT) {
            spotDirection = glm::vec4(light.direction, 0.0f);
            // GL takes 0 to 90 degrees; a broken angle must not make the
            // call fail and leave the previous cone in force.
            const double angle = std::isfinite(light.cutoff) ? std::max(0.0, double(light.cutoff)) : 0.0;
            // light.cutoff is the full cone in radians, and GL wants half of it in degrees: 1.0
            // gives 57.3 * 0.5, about 28.6. Cones wider than a half-sphere are held at 90.
            const float cutoff = float(std::min(angle * kDegreesPerRadian * 0.5, double(kSpotCutoffMaximum)));
            // GL dims a spot by the cosine of the angle off its axis, raised to this exponent. It
            // is chosen so that halfway to the edge, a quarter of the full angle, the factor is
            // e^-0.3, about 0.74. A cone of 1.0 gives -0.3 / ln(cos 0.25), about 9.5. The lower
            // bound keeps the cosine of a tiny cone from becoming 1, whose logarithm is 0; results
            // that are too large or not finite become 128.
            const double exponent = -0.3 / std::log(std::cos(std::max(angle * 0.5, 0.0001) * 0.5));
            glLightf(id, GL_SPOT_CUTOFF, cutoff);
            glLightf(id, GL_SPOT_EXPONENT,
                     std::isfinite(exponent) ? float(std::min(exponent, double(kSpotExponentLimit)))
                                             : kSpotExponentLimit);
        } else {
            glLightf(id, GL_SPOT_CUTOFF, kSpotCutoffPoint);
        }
        break;
    }
    case LIGHT_DIRECTIONAL:
        // Negated because GL wants the direction towards the light, while light.direction follows
        // its rays.
        lightPositions_[index] = glm::vec4(-light.direction, 0.0f);
        glLightf(id, GL_CONSTANT_ATTENUATION, 1.0f);
        glLightf(id, GL_LINEAR_ATTENUATION, 0.0f);
        glLightf(id, GL_QUADRATIC_ATTENUATION, 0.0f);
        glLightf(id, GL_SPOT_CUTOFF, kSpotCutoffPoint);
        break;
    default:
        lightPositions_[index] = glm::vec4(0.0f);
        break;
    }
    spotDirections_[index] = spotDirection;
    // Nothing above gives GL the new position or spot direction. That is the work of
    // sendLightPositions, which viewChanged runs with the view matrix in force.
    setViewMatrix(viewMatrix());
}

void COpenGLDevice::setLightCount(int count)
{
    // Recorded even before GL is ready. A negative count becomes 0, and one beyond the fixed
    // lights becomes their number.
    activeLights_ = std::clamp(count, 0, kFixedLightCount);
    if (!glReady())
        return;
    // Under the material-colour mode only light 0 is on; its undo enables
    // the new count.
    const int enabled = renderMode_ == RM_MATERIALCOLOR ? std::min(activeLights_, 1) : activeLights_;
    for (int i = 0; i < kFixedLightCount; ++i) {
        if (i < enabled)
            glEnable(GL_LIGHT0 + GLenum(i));
        else
            glDisable(GL_LIGHT0 + GLenum(i));
    }
}

// FOG_NONE only switches the fog off and leaves its parameters alone. Otherwise all parameters are
// sent whatever the mode: GL uses the density for the exponential modes and start and end for the
// linear one. A null colour keeps the previous one.
void COpenGLDevice::setFog(FogMode mode, float* rgba, float density, float start, float end)
{
    if (!glReady())
        return;
    if (mode == FOG_NONE) {
        glDisable(GL_FOG);
        return;
    }
    glEnable(GL_FOG);
    glFogf(GL_FOG_DENSITY, density);
    glFogf(GL_FOG_START, start);
    glFogf(GL_FOG_END, end);
    if (rgba)
        glFogfv(GL_FOG_COLOR, rgba);
    switch (mode) {
    case FOG_EXP:
        glFogi(GL_FOG_MODE, GL_EXP);
        break;
    case FOG_EXP2:
        glFogi(GL_FOG_MODE, GL_EXP2);
        break;
    case FOG_LINEAR:
        glFogi(GL_FOG_MODE, GL_LINEAR);
        break;
    default:
        break; // another value keeps the previous mode
    }
}

// Sends the parts that differ noticeably from the cached material, then caches the new one. The
// cache also serves as the source of the current colour for unlit drawing, here and when a vertex
// format without colours is bound.
void COpenGLDevice::setMaterial(const Material& material)
{
    if (!glReady())
        return;
    if (differs(material.ambient, materialAmbient_, 4))
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, &material.ambient[0]);
    if (differs(material.diffuse, materialDiffuse_, 4))
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, &material.diffuse[0]);
    if (differs(material.specular, materialSpecular_, 3))
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, &material.specular[0]);
    // GL accepts a shininess of 0 to 128, while the cache keeps the caller's value: a repeated 200
    // is compared with 200 and not sent again.
    if (std::fabs(material.shininess - materialShininess_) >= kMaterialEpsilon)
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::clamp(material.shininess, 0.0f, 128.0f));
    materialAmbient_ = material.ambient;
    materialDiffuse_ = material.diffuse;
    materialSpecular_ = material.specular;
    materialShininess_ = material.shininess;
    // Unlit modes draw in the current colour: the material's, so that
    // white and overlay surfaces are tinted by it. Under colour material
    // the current colour would become the emission instead.
    if (renderMode_ != RM_PRELIGHT)
        glColor4fv(&materialDiffuse_[0]);
}

// --- render modes and blending ----------------------------------------------------

void COpenGLDevice::leaveRenderMode(RENDERMODE mode)
{
    // Undoes what enterRenderMode does for the same mode, so a state added to one switch needs its
    // counterpart in the other.
    switch (mode) {
    case RM_BACKGROUND:
        setBackgroundDepth(false);
        glEnable(GL_LIGHTING);
        break;
    case RM_WHITE:
    case RM_VERTEXCOLOR:
        glEnable(GL_LIGHTING);
        break;
    case RM_MATERIALCOLOR:
        // Uses the present count, since setLightCount may have changed it while the mode kept the
        // lights after the first switched off.
        for (int i = 0; i < activeLights_; ++i)
            glEnable(GL_LIGHT0 + GLenum(i));
        glLightfv(GL_LIGHT0, GL_AMBIENT, &lights_[0].ambient[0]);
        break;
    case RM_PRELIGHT: {
        // Comes before the emission is reset: while colour material is on, the current colour
        // drives the emission and would replace the value set here.
        glDisable(GL_COLOR_MATERIAL);
        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
        const GLfloat none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, none);
        // setMaterial and the binding of a vertex buffer leave the current colour alone during
        // this mode, so the material's colour is put back for the unlit modes that may follow.
        glColor4fv(&materialDiffuse_[0]);
        break;
    }
    default:
        break;
    }
}

void COpenGLDevice::enterRenderMode(RENDERMODE mode)
{
    switch (mode) {
    case RM_BACKGROUND:
        setBackgroundDepth(true);
        glDisable(GL_LIGHTING);
        break;
    case RM_WHITE:
    case RM_VERTEXCOLOR:
        glDisable(GL_LIGHTING);
        break;
    case RM_MATERIALCOLOR:
        // Light 0 is left as it is and gets a white ambient part, so the material's ambient colour
        // comes through in full.
        for (int i = 1; i < kFixedLightCount; ++i)
            glDisable(GL_LIGHT0 + GLenum(i));
        glLightfv(GL_LIGHT0, GL_AMBIENT, kWhite);
        break;
    case RM_PRELIGHT:
        // Chosen before the switch goes on; the other way round, the current colour would first
        // overwrite the ambient and diffuse material that the cache describes.
        glColorMaterial(GL_FRONT_AND_BACK, GL_EMISSION); // the vertex colour is emitted
        glEnable(GL_COLOR_MATERIAL);
        break;
    default:
        break;
    }
}

void COpenGLDevice::setBackgroundDepth(bool background)
{
    // Everything on the far plane; a sky dome nearer than the near plane
    // is drawn there instead of being clipped away.
    glDepthRange(background ? 1.0 : 0.0, 1.0);
    if (features_.depthClamp) {
        if (background)
            glEnable(GL_DEPTH_CLAMP);
        else
            glDisable(GL_DEPTH_CLAMP);
    }
}

void COpenGLDevice::setRenderMode(RENDERMODE mode)
{
    if (mode == renderMode_ || !glReady())
        return;
    // Leaving has to come before entering. From RM_WHITE to RM_BACKGROUND, leaving turns lighting
    // on and entering turns it off; in the other order the background would be lit.
    leaveRenderMode(renderMode_);
    enterRenderMode(mode);
    renderMode_ = mode;
}

void COpenGLDevice::setBlending(BLENDMODE mode)
{
    if (!glReady())
        return;
    GLenum source = GL_SRC_ALPHA;
    GLenum destination = GL_ONE_MINUS_SRC_ALPHA;
    bool blend = true;
    // For a source of 0.8 with alpha 0.5 over 0.4, BM_ALPHA gives 0.8 * 0.5 + 0.4 * 0.5 = 0.6 and
    // BM_ADDITIVE gives 0.4 + 0.4 = 0.8. BM_PREMULTIPLIED_ALPHA expects the source to be stored as
    // 0.4 and reaches the same 0.6 as BM_ALPHA.
    switch (mode) {
    case BM_ADDITIVE:
        destination = GL_ONE;
        break;
    case BM_PREMULTIPLIED_ALPHA:
        source = GL_ONE;
        // Under alpha to coverage the two alpha modes do without blending; additive drawing still
        // needs it, as a sample mask cannot add colours.
        blend = !alphaToCoverage_;
        break;
    case BM_ALPHA:
        blend = !alphaToCoverage_;
        break;
    default:
        blend = false;
        break;
    }
    if (blend) {
        glEnable(GL_ALPHA_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(source, destination);
    } else if (!alwaysBlend_) {
        // Blending and the alpha test go together. With the always-blend setting this step is
        // skipped, and the last blend state stays in force.
        glDisable(GL_BLEND);
        glDisable(GL_ALPHA_TEST);
    }
}

// --- buffers -----------------------------------------------------------------------

unsigned COpenGLDevice::GlBlockBackend::createBuffer(uint64_t capacity)
{
    // A larger size would turn negative in the cast. A name of 0 tells the caller that no block
    // was made.
    if (capacity > uint64_t(std::numeric_limits<GLsizeiptr>::max()))
        return 0;
    // Clears older errors so that the check below speaks for this allocation alone.
    drainErrors();
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(capacity), nullptr, GL_STATIC_DRAW);
    // A block GL could not store grants nothing: uploads into it would
    // fail silently and every mesh in it would be invisible.
    if (glGetError() != GL_NO_ERROR) {
        glDeleteBuffers(1, &name);
        return 0;
    }
    return name;
}

// A slot of 0 is a format for which this block has no vertex array. The choice between the two
// delete calls follows the same preference as buildVertexArray, because the names have to go back
// to the extension that made them.
void COpenGLDevice::GlBlockBackend::destroyBuffer(unsigned buffer,
                                                  const unsigned (&vertexArrays)[kBlockVertexArraySlots])
{
    const GlFeatures& f = device_.features_;
    for (unsigned name : vertexArrays) {
        if (name == 0)
            continue;
        if (f.vertexArrayObject)
            glDeleteVertexArrays(1, &name);
        else if (f.vertexArrayObjectApple)
            glDeleteVertexArraysAPPLE(1, &name);
    }
    glDeleteBuffers(1, &buffer);
}

GLuint COpenGLDevice::currentVertexArray() const
{
    return buffers_.vertex() ? buffers_.vertex()->vertexArray() : 0;
}

// The format setter captures the buffer bound to GL_ARRAY_BUFFER, so the caller binds the data
// first. The pointers start at offset 0 of that buffer, which is why a mesh inside a block needs a
// base vertex. Returns 0 without vertex array support, and bindBuffer then sets the pointers
// itself.
GLuint COpenGLDevice::buildVertexArray(int format)
{
    GLuint name = 0;
    if (features_.vertexArrayObject) {
        glGenVertexArrays(1, &name);
        glBindVertexArray(name);
        setVertexFormat(format, nullptr);
        // The element binding lives in the vertex array: give it the index
        // source of the next draws, then restore the bound one.
        glBindVertexArray(currentVertexArray());
    } else if (features_.vertexArrayObjectApple) {
        glGenVertexArraysAPPLE(1, &name);
        glBindVertexArrayAPPLE(name);
        OpenGL_SetVertexType[format](nullptr);
        glBindVertexArrayAPPLE(currentVertexArray());
    }
    return name;
}

// Tries a range in a shared block first for static data, and falls back to a buffer of its own
// when no range is granted or the upload fails. Returns null for a refused size or format, or when
// GL cannot store the data; otherwise the caller owns the result.
Buffer* COpenGLDevice::createVertexBuffer(size_t bytes, VERTEXFORMAT format, unsigned usage, const void* data)
{
    // Half of GL's largest size leaves room for the extra stride that is added to the request
    // below.
    if (!glReady() || bytes == 0 || bytes > size_t(std::numeric_limits<GLsizeiptr>::max()) / 2 || format < 0 ||
        format >= VERTEXFORMAT_COUNT) {
        LOG_WARNING("OpenGL: refused a vertex buffer of %zu bytes in format %d\n", bytes, int(format));
        return nullptr;
    }
    const bool dynamic = usage == USAGE_DYNAMIC;
    auto buffer = std::make_unique<SOpenGLVertexBuffer>(*this, int(format), bytes,
                                                        dynamic ? GLenum(GL_DYNAMIC_DRAW) : GLenum(GL_STATIC_DRAW));
    const int stride = OpenGL_VertexTypeSize[format];
    // A mesh in the middle of a block can be reached only through a base vertex. Dynamic buffers
    // stay out because their storage is meant to be replaced, which a block shared with other
    // meshes does not allow.
    if (!dynamic && data && features_.baseVertex) {
        // One stride more than needed, so that the data still fits after its start has been moved
        // up to a whole vertex.
        if (AllocationPtr allocation = vertexBuffers_.allocate(bytes + size_t(stride))) {
            VertexBufferBlock& block = *allocation->block;
            // Rounds up to a multiple of the stride, because a base vertex counts whole vertices.
            // With a stride of 32 and an offset of 100 this gives 128, which is base vertex 4.
            const uint64_t aligned = (allocation->offset + uint64_t(stride) - 1) / uint64_t(stride) * uint64_t(stride);
            glBindBuffer(GL_ARRAY_BUFFER, block.buffer());
            drainErrors();
            glBufferSubData(GL_ARRAY_BUFFER, GLintptr(aligned), GLsizeiptr(bytes), data);
            if (glGetError() == GL_NO_ERROR) {
                // One vertex array per format serves all meshes of the block. It is built on first
                // use, while the block's buffer is still bound from the upload.
                if (block.vertexArray(format) == 0)
                    block.setVertexArray(format, buildVertexArray(format));
                buffer->setStorage(block.buffer(), block.vertexArray(format), false);
                buffer->setAllocation(std::move(allocation), aligned, uint32_t(aligned / uint64_t(stride)));
                return buffer.release();
            }
            // The range goes back to the manager before the fallback below makes a separate
            // buffer.
            vertexBuffers_.deallocate(std::move(allocation));
        }
    }
    drainErrors();
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, buffer->usage());
    if (glGetError() != GL_NO_ERROR) {
        LOG_ERROR("OpenGL: could not make a vertex buffer of %zu bytes\n", bytes);
        glDeleteBuffers(1, &name);
        return nullptr;
    }
    // Relies on the new buffer still being bound. The last argument is true when the vertex array
    // came from the APPLE call, so that it is deleted by its counterpart.
    buffer->setStorage(name, buildVertexArray(format), true,
                       !features_.vertexArrayObject && features_.vertexArrayObjectApple);
    return buffer.release();
}

// The usage argument is ignored: index buffers are made as static data. The format of -1 keeps
// such a buffer from being bound as a vertex source.
Buffer* COpenGLDevice::createIndexBuffer(size_t bytes, unsigned, const void* data)
{
    if (!glReady() || bytes == 0 || bytes > size_t(std::numeric_limits<GLsizeiptr>::max())) {
        LOG_WARNING("OpenGL: refused an index buffer of %zu bytes\n", bytes);
        return nullptr;
    }
    auto buffer = std::make_unique<SOpenGLVertexBuffer>(*this, kIndexBufferFormat, bytes, GL_STATIC_DRAW);
    drainErrors();
    GLuint name = 0;
    glGenBuffers(1, &name);
    // Filled through the vertex binding: the element binding belongs to the
    // vertex array in use.
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, GL_STATIC_DRAW);
    if (glGetError() != GL_NO_ERROR) {
        LOG_ERROR("OpenGL: could not make an index buffer of %zu bytes\n", bytes);
        glDeleteBuffers(1, &name);
        return nullptr;
    }
    buffer->setStorage(name, 0, true);
    return buffer.release();
}

void COpenGLDevice::setVertexFormat(int format, const void* pointer)
{
    if (format >= 0 && format < VERTEXFORMAT_COUNT)
        OpenGL_SetVertexType[format](pointer);
}

// Returns true when the buffer cannot be bound. With vertex arrays, one bind brings the whole
// layout along; without them the pointers are set again when the name or the format differs, since
// one block's buffer can hold meshes of several formats.
bool COpenGLDevice::bindBuffer(SOpenGLVertexBuffer* buffer)
{
    const bool vertexArrays = features_.vertexArrayObject || features_.vertexArrayObjectApple;
    const SOpenGLVertexBuffer* current = buffers_.vertex();
    if (vertexArrays) {
        if (buffer->vertexArray() == 0)
            return true;
        // Meshes of one format in one block share the vertex array.
        if (!current || current->vertexArray() != buffer->vertexArray()) {
            if (features_.vertexArrayObject)
                glBindVertexArray(buffer->vertexArray());
            else
                glBindVertexArrayAPPLE(buffer->vertexArray());
            // The index source is the device's, not the vertex array's.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_.indexName());
        }
    } else if (!current || current->name() != buffer->name() || current->format() != buffer->format()) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer->name());
        setVertexFormat(buffer->format(), nullptr);
    }
    return false;
}

bool COpenGLDevice::internalBindVertexBuffer(void* buffer, int)
{
    // The void pointer must have been made from a Buffer pointer, as the static_cast takes that on
    // trust; the dynamic_cast then sorts out null and other kinds of buffer.
    auto* gl = dynamic_cast<SOpenGLVertexBuffer*>(static_cast<Buffer*>(buffer));
    if (!glReady() || !gl || gl->name() == 0 || gl->format() == kIndexBufferFormat)
        return true; // null, foreign, an index buffer or cut loose: nothing to draw from
    if (bindBuffer(gl))
        return true;
    // Colourless formats draw in the current colour: the material's.
    if (vertexLayout(VERTEXFORMAT(gl->format())).colorOffset < 0 && renderMode_ != RM_PRELIGHT)
        glColor4fv(&materialDiffuse_[0]);
    // Updated only after a successful bind, because bindBuffer compares against the old record.
    // The draw calls take their ranges and base vertex from it.
    buffers_.setVertex(gl);
    m_currentVertexBuffer = gl;
    return false;
}

// Null, or a buffer of another class, reaches the record as null through the dynamic_cast.
void COpenGLDevice::bindIndexBuffer(Buffer* buffer)
{
    if (glReady())
        buffers_.bindIndex(dynamic_cast<SOpenGLVertexBuffer*>(buffer), kIndexBufferFormat);
}

// For code that has bound vertex arrays or buffers on its own: with no current buffer on record,
// the next bind goes through to GL. The index buffer on record is kept.
void COpenGLDevice::forgetBoundBuffers()
{
    buffers_.setVertex(nullptr);
    m_currentVertexBuffer = nullptr;
}

// Called from the buffer's destructor. bindBuffer and the draw calls read through the recorded
// pointers, which would otherwise point at freed memory.
void COpenGLDevice::bufferDestroyed(const SOpenGLVertexBuffer* buffer)
{
    forgetVertexBuffer(buffer);
    buffers_.forget(buffer);
}

void COpenGLDevice::drawPrimitive(PRIMITIVETYPE type, int first, int count)
{
    if (!glReady() || !buffers_.vertexRangeOk(first, count))
        return;
    // The caller counts from the start of its own mesh, so the mesh's place in the block is added:
    // first 6 on base vertex 4 draws from vertex 10.
    glDrawArrays(primitiveMode(type), first + GLint(buffers_.vertex()->baseVertex()), count);
}

void COpenGLDevice::drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count)
{
    if (!glReady() || !buffers_.indexRangeOk(first, count))
        return;
    const GLint base = GLint(buffers_.vertex()->baseVertex());
    // A base other than 0 comes from a shared block, and createVertexBuffer uses those only when
    // base-vertex drawing is supported, so the feature needs no test here.
    if (base != 0)
        glDrawElementsBaseVertex(primitiveMode(type), count, GL_UNSIGNED_SHORT, indexOffset(first), base);
    else
        glDrawElements(primitiveMode(type), count, GL_UNSIGNED_SHORT, indexOffset(first));
}

void COpenGLDevice::drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count, int baseVertex)
{
    if (!glReady() || !buffers_.indexRangeOk(first, count))
        return;
    // Added in 64 bits so that the sum cannot wrap. An offset of -4 on a mesh at base 10 gives 6
    // and is drawn; a sum below 0 or beyond GLint is not.
    const int64_t base = int64_t(baseVertex) + int64_t(buffers_.vertex()->baseVertex());
    if (base < 0 || base > std::numeric_limits<GLint>::max())
        return;
    // Without base-vertex support only a sum of 0 can be drawn correctly, so other draws are left
    // out.
    if (features_.baseVertex)
        glDrawElementsBaseVertex(primitiveMode(type), count, GL_UNSIGNED_SHORT, indexOffset(first), GLint(base));
    else if (base == 0)
        glDrawElements(primitiveMode(type), count, GL_UNSIGNED_SHORT, indexOffset(first));
}

// --- textures -----------------------------------------------------------------------

GLuint COpenGLDevice::textureName(const zkdeviceinterface::Texture* texture)
{
    // Null and textures of another class give 0, which the callers treat as no texture.
    const auto* base = dynamic_cast<const OpenGLBaseTexture*>(texture);
    return base ? base->getTexture() : 0;
}

void COpenGLDevice::textureDestroyed(const zkdeviceinterface::Texture* texture)
{
    // The units compare pointers. A new texture at the same address would otherwise pass for the
    // one already bound, and setTexture would skip it.
    units_.forget(texture);
}

void COpenGLDevice::bindForUpload(GLuint name)
{
    // Uploads have a unit to themselves, which setTexture refuses to use, so loading a texture
    // does not disturb the ones recorded for drawing.
    glActiveTexture(GL_TEXTURE0 + kUploadTextureUnit);
    glBindTexture(GL_TEXTURE_2D, name);
}

zkdeviceinterface::Texture* COpenGLDevice::createTexture(TEXTUREFORMAT format, int levelCount, TextureLevel* levels,
                                                         const char*)
{
    if (!glReady() || format < 0 || format >= TEXTUREFORMAT_COUNT || !caps_.has(DeviceCaps::textureFormatFlag(format)))
        return nullptr;
    OpenGLTextureFormat gl = openGLTextureFormat(format);
    if (gl.internalFormat == 0)
        return nullptr;
    // Changes only the format GL stores the texture in; the format of the caller's data stays the
    // same.
    if (textureCompression_)
        gl.internalFormat = compressedReplacement(format, gl.internalFormat, srgb_, features_.s3tc);
    auto texture = std::make_unique<Texture>(*this, format, gl);
    // On failure the unique_ptr frees the half-made texture, and the caller gets null.
    if (!texture->initialize(levelCount, levels))
        return nullptr;
    return texture.release();
}

Device::DynamicTexture* COpenGLDevice::createDynamicTexture(TEXTUREFORMAT format, int width, int height)
{
    if (!glReady() || (format == TF_SRGB_BGRA8 && !srgb_))
        return nullptr;
    auto texture = std::make_unique<OpenGLDynamicTexture>(*this, kOpenGLTextureRenderer, format, width, height);
    if (!texture->initialize())
        return nullptr;
    return texture.release();
}

void COpenGLDevice::setTexture(zkdeviceinterface::Texture* texture, int unit)
{
    // Units outside the record, the upload unit and a texture the unit already holds all end here.
    // The active unit is then not changed, so later code must select its own.
    if (!glReady() || !TextureUnits::recorded(unit) || unit == kUploadTextureUnit || units_.holds(unit, texture))
        return;
    units_.record(unit, texture);
    glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    const GLuint name = textureName(texture);
    // A unit without a usable texture is switched off, so that it passes the colour on unchanged
    // instead of drawing with the texture bound before.
    if (name == 0) {
        glDisable(GL_TEXTURE_2D);
    } else {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, name);
    }
}

void COpenGLDevice::setTextureMatrix(const glm::mat4& matrix)
{
    if (!glReady())
        return;
    // Callers pass the transform with rows and columns exchanged. It moves
    // the colour texture's coordinates: unit 0's matrix, whichever unit
    // was selected last.
    const glm::mat4 transposed = glm::transpose(matrix);
    glActiveTexture(GL_TEXTURE0);
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(&transposed[0][0]);
    glMatrixMode(GL_MODELVIEW);
}

void COpenGLDevice::setTextureClamp(bool clamp)
{
    if (!glReady())
        return;
    // The colour texture, whichever unit was selected last (a mesh's mask
    // unit after its material): wrap modes live in the texture object, so
    // clamping the wrong one would clamp it for all its users.
    const GLint wrap = clamp && features_.edgeClamp ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glActiveTexture(GL_TEXTURE0);
    // With no texture on unit 0 the calls below would change the wrap modes of GL's default
    // texture.
    if (textureName(units_.knownTexture(0)) == 0)
        return;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
}
