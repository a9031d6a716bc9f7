/*
 * Drives an OpenGL 3.3 context as the engine's render device. initialize loads the entry points,
 * builds the programs and creates the shared uniform buffer, white texture and samplers; after
 * that renderFrame sets up camera and lights and leads the handler through the passes. Setters
 * store what they are given and send it to the current program where that program has the uniform,
 * and updateRenderMode sends it all again after a program change. Blend, depth and cull changes go
 * through one state word, texture binds through per-unit records, and draws through range checks
 * on the bound buffers.
 */
#include "render/gl4/OpenGL4Device.h"
#include "render/glcommon/GlCommon.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "render/device/CameraMath.h"
#include "render/gl4/GL4Buffer.h"
#include "render/gl4/GL4Sky.h"
#include "render/gl4/GL4Texture.h"
#include "render/gl4/GlLoader.h"

namespace zkgl4 {

using namespace zkdeviceinterface;

namespace {

// Pairs by position with kSamplerNames, and linkProgram walks both, so the two arrays must keep
// the same length and order. Units 4 and 5 belong to the clustered lights; setTexture refuses
// them.
constexpr GLint kSamplerUnits[] = {0, 1, 2, 3, 4, 5};
constexpr const char* kSamplerNames[] = {"colorTexture",       "maskTexture", "normalMapTexture",
                                         "specularMapTexture", "clusters",    "lightIndices"};
constexpr int kRepeatSampler = 0;
constexpr int kClampSampler = 1;
// The white texture (what a draw without a texture samples) is one texel:
// nearest filtering without mipmaps reads the same white, and llvmpipe
// then leaves out the level of detail and the filter taps it would
// otherwise compute per pixel for every untextured surface.
constexpr int kWhiteSampler = 2;

// Back faces culled and colours written throughout; depth off until the
// first frame, which turns it on (the clear needs depth writes).
constexpr GlStateWord kInitialState = glstate::kCullBack | glstate::kColorWrite;
constexpr GlStateWord kFrameStartState = kInitialState | glstate::kDepthTest | glstate::kDepthWrite;

// Generic attribute values for formats without the attribute: white
// vertices, a normal towards the viewer, tangent along x.
constexpr GLfloat kDefaultColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr GLfloat kDefaultNormal[4] = {0.0f, 0.0f, 1.0f, 0.0f};
constexpr GLfloat kDefaultTangent[4] = {1.0f, 0.0f, 0.0f, 1.0f};

// Names the plain program only; updateRenderMode then looks for its matte and blended twins.
// RM_WHITE shares the material colour program and gets its white from a uniform sent at the end of
// updateRenderMode.
int programForMode(Device::RENDERMODE mode)
{
    switch (mode) {
    case Device::RM_DEFAULT:
        return PROGRAM_DEFAULT;
    case Device::RM_NORMALMAP:
        return PROGRAM_NORMALMAP;
    case Device::RM_NORMALMAP_SPECULARMAP:
        return PROGRAM_NORMALMAP_SPECULARMAP;
    case Device::RM_BACKGROUND:
        return PROGRAM_SKYBOX;
    case Device::RM_WHITE:
        return PROGRAM_MATERIALCOLOR;
    case Device::RM_VERTEXCOLOR:
        return PROGRAM_VERTEXCOLOR;
    case Device::RM_MATERIALCOLOR:
        return PROGRAM_MATERIALCOLOR;
    case Device::RM_PRELIGHT:
        return PROGRAM_PRELIGHT;
    case Device::RM_NORMALMAP_PRELIGHT:
        return PROGRAM_NORMALMAP_PRELIGHT;
    case Device::RM_NORMALMAP_PRELIGHT_SPECULARMAP:
        return PROGRAM_NORMALMAP_PRELIGHT_SPECULARMAP;
    default:
        return -1; // RM_TERRAIN_GRID and unknown modes keep the program
    }
}

glm::mat4 toFloat(const glm::dmat4& m)
{
    return glm::mat4(m);
}

// Window pixels, origin top left, y down; depth passes through unchanged
// (z' = z), so overlays layer by z the same way on every OpenGL device.
glm::mat4 pixelProjection(int width, int height)
{
    // At 800 x 600, x = 0 maps to -1 and x = 800 to 1, while y = 0 maps to 1 and y = 600 to -1.
    // The floor of 1 avoids a division by zero, since resize allows an empty window.
    const float w = float(std::max(width, 1));
    const float h = float(std::max(height, 1));
    glm::mat4 m(1.0f);
    m[0][0] = 2.0f / w;
    m[1][1] = -2.0f / h;
    m[3][0] = -1.0f;
    m[3][1] = 1.0f;
    return m;
}

} // namespace

void GLAPIENTRY debugCallback(GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar* message, const void*)
{
    LOG_DEBUG("OpenGL debug message: %s\n", message);
}

// Runs without GL, so these capabilities are a first statement; initialize sets the sRGB texture
// formats again once it knows the framebuffer. The terrain grid mode is not offered because no
// program belongs to it.
OpenGL4Device::OpenGL4Device()
{
    for (int mode = 0; mode < RENDERMODE_COUNT; ++mode)
        caps_.set(DeviceCaps::renderModeFlag(mode), mode != RM_TERRAIN_GRID);
    for (int format = 0; format < TEXTUREFORMAT_COUNT; ++format)
        caps_.set(DeviceCaps::textureFormatFlag(format), format != TF_UNSUPPORTED);
    for (int format = 0; format < VERTEXFORMAT_COUNT; ++format)
        caps_.set(DeviceCaps::vertexFormatFlag(format));
    caps_.set(DeviceCaps::BASE_VERTEX_DRAWS);
    caps_.set(DeviceCaps::PER_PIXEL_LIGHTING);
    caps_.lightCount = 32;
}

OpenGL4Device::~OpenGL4Device()
{
    reportLiveObjects("OpenGL 4");
    // Objects that stay lose their GL names now, while the context is
    // current; their own release() later touches no GL.
    detachLiveObjects();
    releaseGlObjects();
}

// Does nothing unless initialize got as far as usable entry points. It sets the names back to 0
// and clears initialized_, so that both a second initialize and the destructor can call it.
void OpenGL4Device::releaseGlObjects()
{
    if (!initialized_)
        return;
    // A program still in use is only flagged for deletion and would live
    // on (with its shaders) after the device.
    glUseProgram(0);
    deletePrograms();
    if (sceneBuffer_)
        glDeleteBuffers(1, &sceneBuffer_);
    if (whiteTexture_)
        glDeleteTextures(1, &whiteTexture_);
    // The three samplers come from one glGenSamplers call and go together; GL ignores zero names
    // in the list.
    if (samplers_[kRepeatSampler] || samplers_[kClampSampler] || samplers_[kWhiteSampler])
        glDeleteSamplers(GLsizei(std::size(samplers_)), samplers_);
    sceneBuffer_ = 0;
    whiteTexture_ = 0;
    std::fill(std::begin(samplers_), std::end(samplers_), 0);
    std::fill(std::begin(unitSamplers_), std::end(unitSamplers_), 0);
    initialized_ = false;
}

void OpenGL4Device::release()
{
    delete this;
}

// --- initialisation ------------------------------------------------------------

void OpenGL4Device::initialize(IConfigSource* settings, IInitResult* result)
{
    releaseGlObjects(); // a second initialize starts afresh
    std::string glewError;
    if (!loadGlEntryPoints(glewError)) {
        LOG_ERROR("Error: %s\n", glewError.c_str());
        if (result)
            result->addError(("GLEW init error: " + glewError).c_str());
        return;
    }
    LOG_DEBUG("Status: Using GLEW %s", glewVersionText());
    if (!GLEW_VERSION_3_3) {
        if (result)
            result->addError("GL version 3.3 is required");
        return;
    }
    // Set as soon as GL can be called, not at the end: shader errors below are reported through
    // result but do not undo the initialisation, and releaseGlObjects needs the flag to free
    // whatever was made.
    initialized_ = true;

    if (GLEW_KHR_debug && settings && settings->getBool(kDebugOutputKey, false)) {
        glEnable(GL_DEBUG_OUTPUT);
        // Synchronous output makes GL call back on this thread, inside the call that caused the
        // message, so a breakpoint in debugCallback shows the culprit.
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        // Order matters: first every message is switched on, then three noisy types are switched
        // off again.
        glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
        for (GLenum type : {GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR, GL_DEBUG_TYPE_PERFORMANCE, GL_DEBUG_TYPE_OTHER})
            glDebugMessageControl(GL_DONT_CARE, type, GL_DONT_CARE, 0, nullptr, GL_FALSE);
        glDebugMessageCallback(debugCallback, this);
    }

    readStateCaching(settings);
    // An earlier initialize may have left a word on record that this context has not received, so
    // the first apply must send everything.
    state_.invalidate();
    state_.apply(kInitialState);

    shaderPath_ = settings ? settings->getString(kShaderPathKey, std::string()) : std::string();
    // Has to come before the block size queries below, which ask the linked programs.
    loadShaders(shaderPath_, result);

    // Sized by the driver's own view of the block (std140 rounds 172 up).
    sceneBufferBytes_ = queryBlockSize(kSceneUniformsName, sizeof(SceneUniformData));
    glGenBuffers(1, &sceneBuffer_);
    glBindBuffer(GL_UNIFORM_BUFFER, sceneBuffer_);
    glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(sceneBufferBytes_), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    // The indexed binding is what the programs read through. It is separate from the general
    // GL_UNIFORM_BUFFER binding, so binding 0 there later does not disturb it.
    glBindBufferBase(GL_UNIFORM_BUFFER, kSceneUniformsBinding, sceneBuffer_);

    const GLubyte white[4] = {255, 255, 255, 255};
    glGenTextures(1, &whiteTexture_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, whiteTexture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    // With the default maximum level, a mipmapping filter would find a one-level texture
    // incomplete and sample black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glGenSamplers(GLsizei(std::size(samplers_)), samplers_);
    for (int sampler : {kRepeatSampler, kClampSampler})
        glSamplerParameteri(samplers_[sampler], GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glSamplerParameteri(samplers_[kClampSampler], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(samplers_[kClampSampler], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(samplers_[kWhiteSampler], GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(samplers_[kWhiteSampler], GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    hasAnisotropy_ = (GLEW_ARB_texture_filter_anisotropic || GLEW_EXT_texture_filter_anisotropic) &&
                     !zkglcommon::anisotropyUnbounded();
    setSamplerAnisotropy(settings);
    // With the sampler records at 0, the binds below really bind a sampler on each drawing unit
    // instead of trusting a record from before.
    std::fill(std::begin(unitSamplers_), std::end(unitSamplers_), 0);
    std::fill(std::begin(unitTextures_), std::end(unitTextures_), 0);
    clamp_ = false;
    // Units 0 to 3 start with the white texture, which is what a null
    // record stands for.
    for (int unit = 0; unit < kDrawTextureUnits; ++unit) {
        bindTextureName(unit, whiteTexture_);
        units_.record(unit, nullptr);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // These values are context state, not part of a vertex array, so setting them once serves each
    // array that leaves the attribute disabled.
    glVertexAttrib4fv(4, kDefaultColor);
    glVertexAttrib4fv(1, kDefaultNormal);
    glVertexAttrib4fv(3, kDefaultTangent);

    srgb_ = settings ? settings->getBool(kSrgbKey, true) : true;
    if (srgb_ && !framebufferIsSrgb()) {
        // Linear colours into a plain framebuffer would come out too dark;
        // draw without sRGB instead, consistently (gamma 1, no sRGB formats).
        if (result)
            result->addWarning("sRGB output requested but the framebuffer is not sRGB capable; sRGB is off");
        srgb_ = false;
    }
    if (srgb_)
        glEnable(GL_FRAMEBUFFER_SRGB);
    else
        glDisable(GL_FRAMEBUFFER_SRGB);
    // The numbers are the sRGB rows of the texture format table: 10 to 13 the four-byte formats,
    // 15 to 17 the DXT ones, 20 and 21 luminance without and with alpha. createTexture tests these
    // flags, so with sRGB off it returns null for them.
    for (int format : {10, 11, 12, 13, 15, 16, 17, 20, 21})
        caps_.set(DeviceCaps::textureFormatFlag(format), srgb_);

    // Never changed afterwards; culling itself is part of the state word.
    glFrontFace(GL_CCW);
    // The cleared depth is 1 and the sky is drawn on the far plane, also at depth 1; GL_LESS would
    // reject it everywhere.
    glDepthFunc(GL_LEQUAL);

    clustered_.init(queryBlockSize(kLightsUniformsName, sizeof(LightsUniformData)), result);
    clustered_.bind();
}

// Asks GL how the colour buffer being drawn to is encoded. The window's framebuffer is queried by
// names such as GL_BACK_LEFT, not GL_BACK, whereas for a framebuffer object the draw buffer is
// already the attachment's name.
bool OpenGL4Device::framebufferIsSrgb() const
{
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    GLint drawBuffer = GL_BACK;
    glGetIntegerv(GL_DRAW_BUFFER0, &drawBuffer);
    if (drawBuffer == GL_NONE)
        return false;
    GLint encoding = GL_LINEAR;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER,
                                          framebuffer == 0 ? (drawBuffer == GL_FRONT ? GL_FRONT_LEFT : GL_BACK_LEFT)
                                                           : GLenum(drawBuffer),
                                          GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    // A failed query leaves encoding at GL_LINEAR, so it counts as not sRGB. Its error is removed
    // here so that no later check takes it for its own.
    while (glGetError() != GL_NO_ERROR) {
    }
    return encoding == GL_SRGB;
}

// GL rejects values below 1, so a setting of 0 or less means 1, no anisotropy. The white sampler
// is left out: one texel looks the same from any angle.
void OpenGL4Device::setSamplerAnisotropy(IConfigSource* settings)
{
    if (!hasAnisotropy_)
        return;
    const int value = settings ? settings->getInteger(kAnisotropyKey, zkglcommon::kDefaultAnisotropy)
                               : zkglcommon::kDefaultAnisotropy;
    const float anisotropy = float(std::max(1, value));
    for (int sampler : {kRepeatSampler, kClampSampler})
        glSamplerParameterf(samplers_[sampler], GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
}

void OpenGL4Device::readStateCaching(IConfigSource* settings)
{
    state_.setCaching(settings ? settings->getBool(kStateCacheKey, true) : true);
}

// Only anisotropy and state caching take effect on a running device. The shader folder, sRGB and
// debug output are read in initialize alone.
void OpenGL4Device::applySettings(IConfigSource* settings)
{
    if (!initialized_)
        return;
    setSamplerAnisotropy(settings);
    readStateCaching(settings);
}

// Reads the same folder as the last initialize. loadShaders leaves the default program in use
// without its matrices and material, so updateRenderMode has to follow to send them.
void OpenGL4Device::reloadShaders(IInitResult* result)
{
    if (!initialized_)
        return;
    loadShaders(shaderPath_, result);
    updateRenderMode();
}

// Also clears the tried flags, so a twin that failed to build gets another chance after a reload.
void OpenGL4Device::deletePrograms()
{
    for (ProgramInfo& info : programs_) {
        if (info.program)
            glDeleteProgram(info.program);
        info = ProgramInfo();
    }
    for (ProgramInfo& info : blendedPrograms_) {
        if (info.program)
            glDeleteProgram(info.program);
        info = ProgramInfo();
    }
    std::fill(std::begin(matteTried_), std::end(matteTried_), false);
    std::fill(std::begin(blendedTried_), std::end(blendedTried_), false);
    current_ = ProgramInfo();
}

// GLSL wants the version line before anything else, and the defines must precede the common source
// for it to see them. The newline protects against a common file without one at its end, and the
// line directive makes compile messages count from the first line of the shader's own file.
std::string OpenGL4Device::shaderPrefix(const std::string& defines) const
{
    return std::string(kShaderVersionLine) + defines + commonSource_ + "\n#line 1\n";
}

std::unique_ptr<OGL4Shader> OpenGL4Device::loadShaderFile(int file, const std::string& defines) const
{
    const ShaderFile& info = kShaderFiles[file];
    const bool vertex = info.stage == STAGE_VERTEX;
    const std::string stage = vertex ? "#define VERTEX_SHADER\n" : "#define FRAGMENT_SHADER\n";
    return OGL4Shader::loadShader(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, shaderFolder_ + info.name,
                                  shaderPrefix(stage + defines));
}

// Returns an empty string on success, otherwise the message to report. info takes the program name
// even when linking fails, so that deletePrograms can still delete it.
std::string OpenGL4Device::linkProgram(ProgramInfo& info, int index, const OGL4Shader& vertex,
                                       const OGL4Shader& fragment)
{
    OGL4Program program;
    const ProgramFiles& files = kProgramFiles[index];
    for (const OGL4Shader* shader : {&vertex, &fragment})
        if (shader->getShader())
            program.attach(shader->getShader());
    // An output's location takes effect at link time, so this has to come before link.
    program.bindFragDataLocation(0, "outputColor");
    info.program = program.program();
    // A program missing a stage would link and draw garbage.
    const bool complete = vertex.ok() && fragment.ok();
    info.linked = complete && program.link();
    if (!info.linked)
        return std::string("Link: ") + kShaderFiles[files.vertexFile].name + " + " +
               kShaderFiles[files.fragmentFile].name + ": " +
               (complete ? program.log() : std::string("a shader did not compile"));
    program.bindUniformBlock(kSceneUniformsName, kSceneUniformsBinding);
    program.bindUniformBlock(kLightsUniformsName, kLightsUniformsBinding);
    // glUniform1i acts on the program in use, hence the switch, and the caller must select the
    // drawing program again afterwards. Samplers a program lacks have location -1, which GL
    // ignores.
    glUseProgram(info.program);
    for (size_t s = 0; s < std::size(kSamplerNames); ++s)
        glUniform1i(glGetUniformLocation(info.program, kSamplerNames[s]), kSamplerUnits[s]);
    info.modelViewMatrix = glGetUniformLocation(info.program, "modelViewMatrix");
    info.material = glGetUniformLocation(info.program, "material");
    info.textureMatrix = glGetUniformLocation(info.program, "textureMatrix");
    return {};
}

// Takes the matte program's own index, not the plain one's. A failed build is remembered and not
// repeated until deletePrograms, because otherwise each material change could compile the files
// again.
bool OpenGL4Device::buildMatteProgram(int index)
{
    if (programs_[index].linked)
        return true;
    if (matteTried_[index])
        return false;
    matteTried_[index] = true;
    const ProgramFiles& files = kProgramFiles[index];
    // The temporary shader wrappers live until the end of this full expression, that is, until the
    // link is done.
    const std::string error = linkProgram(programs_[index], index, *loadShaderFile(files.vertexFile),
                                          *loadShaderFile(files.fragmentFile, kMatteDefine));
    if (!error.empty())
        LOG_WARNING("OpenGL 4: the matte program is left out, its plain one draws: %s\n", error.c_str());
    return error.empty();
}

// index may name a plain or a matte program, and the twin is kept under the same index. For
// PROGRAM_DEFAULT_MATTE (10) the fragment file is built with both NO_SPECULAR and
// DISCARD_TRANSPARENT. As with the matte programs, a failure is tried once and then remembered.
bool OpenGL4Device::buildBlendedProgram(int index)
{
    if (!hasBlendedTwin(index))
        return false;
    if (blendedPrograms_[index].linked)
        return true;
    if (blendedTried_[index])
        return false;
    blendedTried_[index] = true;
    const ProgramFiles& files = kProgramFiles[index];
    const std::string defines = std::string(files.matte ? kMatteDefine : "") + kBlendedDefine;
    const std::string error = linkProgram(blendedPrograms_[index], index, *loadShaderFile(files.vertexFile),
                                          *loadShaderFile(files.fragmentFile, defines));
    if (!error.empty())
        LOG_WARNING("OpenGL 4: a program for blended draws is left out, the opaque one draws: %s\n", error.c_str());
    return error.empty();
}

// Compiles each file once, replaces the old programs and links the plain ones from the shared
// shader objects. Errors are collected in result and do not stop the loading, so one broken file
// costs only the programs that use it.
void OpenGL4Device::loadShaders(const std::string& folderSetting, IInitResult* result)
{
    // An empty setting means the default folder, not the root folder.
    shaderFolder_ = folderSetting.empty() ? zkdevicecommon::getDefaultShaderPath() + "gl4/" : folderSetting;
    // Neither branch above can give an empty string, which back() requires.
    if (shaderFolder_.back() != '/' && shaderFolder_.back() != '\\')
        shaderFolder_ += '/';
    const auto error = [result](const std::string& text) {
        if (result)
            result->addError(text.c_str());
    };

    commonSource_.clear();
    if (!readTextFile(shaderFolder_ + kCommonShaderFile, commonSource_))
        error(std::string("Compile: could not read ") + shaderFolder_ + kCommonShaderFile);

    std::unique_ptr<OGL4Shader> shaders[kShaderFileCount];
    for (int i = 0; i < kShaderFileCount; ++i)
        shaders[i] = loadShaderFile(i);
    for (int i = 0; i < kShaderFileCount; ++i)
        if (!shaders[i]->ok())
            error(std::string("Compile: ") + kShaderFiles[i].name + ": " + shaders[i]->log());

    deletePrograms(); // a reload must not leak the programs it replaces
    // The matte programs are built when a material first needs one: a
    // world that never shows such a material keeps none.
    for (int p = 0; p < kProgramCount; ++p) {
        const ProgramFiles& files = kProgramFiles[p];
        if (files.matte)
            continue;
        const std::string failure = linkProgram(programs_[p], p, *shaders[files.vertexFile],
                                                *shaders[files.fragmentFile]);
        if (!failure.empty())
            error(failure);
    }
    // linkProgram does not know the cloud samplers' names, so their units are set here, while the
    // sky program is in use.
    if (programs_[PROGRAM_SKY].linked) {
        glUseProgram(programs_[PROGRAM_SKY].program);
        glUniform1i(glGetUniformLocation(programs_[PROGRAM_SKY].program, "cloudsTexture1"), 0);
        glUniform1i(glGetUniformLocation(programs_[PROGRAM_SKY].program, "cloudsTexture2"), 1);
    }
    // Objects that keep uniform locations compare this number; the sky looks its own up again when
    // it has changed.
    ++programGeneration_;
    // These records must agree with the program put in use below, or setRenderMode and
    // useDrawProgram would skip a change that is needed.
    renderMode_ = RM_DEFAULT;
    matte_ = false;
    current_ = programs_[PROGRAM_DEFAULT];
    programDrops_ = false;
    ownProgram_ = false;
    glUseProgram(current_.linked ? current_.program : 0);
    // The shader objects go with their wrappers; linked programs keep them.
}

// Takes the largest size that a linked program reports, since a program that does not use the
// block lacks it. The result is at least minimum, the size of the C++ struct, also when no program
// linked. For 172 bytes, std140 rounding to 16 gives 176; a buffer of 172 would be too short for
// the block.
size_t OpenGL4Device::queryBlockSize(const char* name, size_t minimum) const
{
    GLint size = 0;
    for (const ProgramInfo& info : programs_) {
        if (!info.linked)
            continue;
        const GLuint index = glGetUniformBlockIndex(info.program, name);
        if (index == GL_INVALID_INDEX)
            continue;
        GLint blockSize = 0;
        glGetActiveUniformBlockiv(info.program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &blockSize);
        size = std::max(size, blockSize);
    }
    return std::max(size_t(size), minimum);
}

// --- matrices ---------------------------------------------------------------------

void OpenGL4Device::uploadModelView()
{
    // The matrices are multiplied in double precision and only the product is rounded. An object
    // at 100000.25 seen from 100000 keeps its 0.25, whereas floats of that size are about 0.008
    // apart and the object would jitter.
    if (current_.modelViewMatrix >= 0) {
        const glm::mat4 modelView = toFloat(view_ * world_);
        glUniformMatrix4fv(current_.modelViewMatrix, 1, GL_FALSE, &modelView[0][0]);
    }
}

void OpenGL4Device::setWorldMatrix(const glm::dmat4& matrix)
{
    world_ = matrix;
    uploadModelView();
}

void OpenGL4Device::setViewMatrix(const glm::dmat4& matrix)
{
    view_ = matrix;
    uploadModelView();
}

void OpenGL4Device::setDepthMode(bool test, bool write)
{
    if (!initialized_)
        return; // no GL entry points
    changeState(glstate::kDepthMask, (test ? glstate::kDepthTest : 0) | (write ? glstate::kDepthWrite : 0));
}

// Combines the 3D projection with whatever view was set last. It gives the camera's frustum only
// while the camera's view is in force, as in renderFrame before the passes, and not after
// set2DProjection.
zkmath::Frustum OpenGL4Device::getFrustum()
{
    const glm::mat4 m = projection3D_ * toFloat(view_);
    return zkmath::Frustum(&m[0][0]);
}

void OpenGL4Device::getPickingRay(int x, int y, glm::dvec3& origin, glm::dvec3& direction)
{
    pickingRay(glm::dmat4(projection3D_) * view_, x, y, width_, height_, origin, direction);
}

glm::dvec3 OpenGL4Device::projectPoint(const glm::dvec3& point)
{
    // Includes the world matrix, so point is in the space of the object being drawn; getPickingRay
    // leaves it out and works in world space.
    return projectToWindow(glm::dmat4(projection3D_) * view_ * world_, point, width_, height_);
}

// Replaces the view as well as the projection, but keeps the world matrix. set3DProjection brings
// back the frame's camera view, not a view set by hand in between.
void OpenGL4Device::set2DProjection()
{
    sceneData_.projection = projection2D_;
    setViewMatrix(glm::dmat4(1.0));
    uploadSceneUniforms();
}

void OpenGL4Device::set3DProjection()
{
    sceneData_.projection = projection3D_;
    setViewMatrix(cameraView_);
    uploadSceneUniforms();
}

void OpenGL4Device::setTextureMatrix(const glm::mat4& matrix)
{
    // Callers give the matrix in row order.
    textureMatrix_ = glm::transpose(matrix);
    // The matrix is stored even if this program has no use for it; updateRenderMode sends it when
    // one that does comes into use.
    if (current_.textureMatrix >= 0)
        glUniformMatrix4fv(current_.textureMatrix, 1, GL_FALSE, &textureMatrix_[0][0]);
}

// The viewport changes at once, while the pixel projection and the viewport size in the scene
// uniforms follow with the next renderFrame.
void OpenGL4Device::resize(int width, int height)
{
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    glViewport(0, 0, width_, height_);
}

// --- state -------------------------------------------------------------------------

void OpenGL4Device::setBlending(BLENDMODE mode)
{
    if (!initialized_)
        return; // no GL entry points
    using namespace glstate;
    switch (mode) {
    case BM_ALPHA:
        changeState(kBlendMask, kBlend | kBlendSourceAlpha);
        break;
    case BM_PREMULTIPLIED_ALPHA:
        changeState(kBlendMask, kBlend | kBlendPremultiplied);
        break;
    case BM_ADDITIVE:
        changeState(kBlendMask, kBlend | kBlendAdditive);
        break;
    default:
        changeState(kBlend, 0);
        break; // the factors stay for the next blend
    }
}

// Turning blending on or off can call for the other twin of the program, so the choice is made
// again; a change of factors, depth or culling does not need that.
void OpenGL4Device::changeState(GlStateWord mask, GlStateWord bits)
{
    const bool blended = blending();
    state_.change(mask, bits);
    if (blending() != blended)
        updateRenderMode();
}

// Catches changes in dropsTransparent that did not pass through changeState, just before a draw.
// While an object draws with a program of its own, it must not be replaced.
void OpenGL4Device::useDrawProgram()
{
    if (!ownProgram_ && dropsTransparent() != programDrops_)
        updateRenderMode();
}

// Holds until the next updateRenderMode, so the caller must end with that call, as Sky::render
// does. current_ is left alone and still names the device's program.
void OpenGL4Device::useOwnProgram(GLuint program)
{
    ownProgram_ = true;
    glUseProgram(program);
}

// A program without a material uniform drops the material altogether, it is not even stored, so
// choose the render mode first and set the material after it.
void OpenGL4Device::setMaterial(const Material& material)
{
    if (current_.material < 0)
        return;
    // Must come before the upload: it may switch programs, and with them current_ and the uniform
    // location used below.
    useMatteProgram(!hasSpecularColor(material.specular));
    const glm::vec4 values[kMaterialVectors] = {material.ambient, material.diffuse, material.specular,
                                                material.emissive, glm::vec4(material.shininess, 1, 1, 1)};
    std::copy(std::begin(values), std::end(values), std::begin(material_));
    glUniform4fv(current_.material, kMaterialVectors, &material_[0][0]);
}

void OpenGL4Device::useMatteProgram(bool matte)
{
    if (matte == matte_)
        return;
    // Remembered in unlit modes too, so that the next lit mode starts with the right twin.
    matte_ = matte;
    // Only a lit mode has two programs to choose from.
    if (matteProgram(programForMode(renderMode_)) >= 0)
        updateRenderMode();
}

// Scales one colour by a factor per term: ambient 0.5 with colour (0.8, 0.4, 0.2) gives (0.4, 0.2,
// 0.1), with the colour's alpha unscaled. The last vector carries the unscaled colour after the
// shininess, where setMaterial puts ones.
void OpenGL4Device::setColorMaterial(float ambient, float diffuse, float specular, float specularAlpha, float shininess,
                                     glm::vec4 color)
{
    if (current_.material < 0)
        return;
    useMatteProgram(specular == 0.0f);
    const glm::vec3 rgb(color);
    const glm::vec4 values[kMaterialVectors] = {glm::vec4(rgb * ambient, color.a), glm::vec4(rgb * diffuse, color.a),
                                                glm::vec4(specular, specular, specular, specularAlpha),
                                                glm::vec4(1.0f, 1.0f, 1.0f, color.a), glm::vec4(shininess, rgb)};
    std::copy(std::begin(values), std::end(values), std::begin(material_));
    glUniform4fv(current_.material, kMaterialVectors, &material_[0][0]);
}

void OpenGL4Device::setRenderMode(RENDERMODE mode)
{
    // An object that used its own program must have called updateRenderMode, since asking for the
    // same mode again does not restore the device's program.
    if (mode == renderMode_)
        return;
    renderMode_ = mode;
    updateRenderMode();
}

// Chooses the program for the mode, material and blending, and puts it in use. The matte twin is
// looked for first, then the blended twin of that result: a black-specular material in
// RM_NORMALMAP ends at index 11, in blendedPrograms_ if transparent fragments are dropped. A twin
// that cannot be built falls back to the program it would have replaced.
void OpenGL4Device::updateRenderMode()
{
    if (!initialized_)
        return; // no GL entry points
    ownProgram_ = false;
    programDrops_ = dropsTransparent();
    int index = programForMode(renderMode_);
    if (matte_ && matteProgram(index) >= 0 && buildMatteProgram(matteProgram(index)))
        index = matteProgram(index);
    if (index >= 0) {
        current_ = dropsTransparent() && buildBlendedProgram(index) ? blendedPrograms_[index] : programs_[index];
        glUseProgram(current_.linked ? current_.program : 0);
    } else if (current_.program) {
        // The mode has no program of its own, so the current one is put back, which matters after
        // an object has drawn with its own.
        glUseProgram(current_.linked ? current_.program : 0);
    }
    // Uniform values belong to a program, not to the context, so the new one may hold old values;
    // they are sent again after glUseProgram has selected it.
    uploadModelView();
    if (current_.material >= 0)
        glUniform4fv(current_.material, kMaterialVectors, &material_[0][0]);
    if (current_.textureMatrix >= 0)
        glUniformMatrix4fv(current_.textureMatrix, 1, GL_FALSE, &textureMatrix_[0][0]);
    // Overwrites only the first vector in the program and leaves material_ alone, so leaving
    // RM_WHITE brings the last material back.
    if (renderMode_ == RM_WHITE && current_.material >= 0) {
        static const glm::vec4 material(1.0f, 1.0f, 1.0f, 1.0f);
        glUniform4fv(current_.material, 1, &material[0]);
    }
}

// --- textures --------------------------------------------------------------------

void OpenGL4Device::bindTextureName(int unit, GLuint name)
{
    // Multi-bind does not touch the active unit and takes the target from the texture itself. The
    // other path has to change the unit and returns to 0, which the rest of the device expects to
    // be active.
    if (GLEW_ARB_multi_bind) {
        glBindTextures(GLuint(unit), 1, &name);
    } else {
        glActiveTexture(GL_TEXTURE0 + GLenum(unit));
        glBindTexture(GL_TEXTURE_2D, name);
        glActiveTexture(GL_TEXTURE0);
    }
    bindUnitSampler(unit, name);
}

// A sampler object overrides the filter and wrap settings stored in the texture. The white texture
// gets its own sampler even while clamping is on. Units beyond the drawing units are ignored and
// have no record.
void OpenGL4Device::bindUnitSampler(int unit, GLuint name)
{
    if (unit < 0 || unit >= kDrawTextureUnits)
        return;
    unitTextures_[unit] = name;
    const GLuint sampler = samplers_[name == whiteTexture_ ? kWhiteSampler : clamp_ ? kClampSampler : kRepeatSampler];
    if (unitSamplers_[unit] == sampler)
        return;
    glBindSampler(GLuint(unit), sampler);
    unitSamplers_[unit] = sampler;
}

void OpenGL4Device::setTexture(Texture* texture, int unit)
{
    // Units 4 and 5 hold the light lists that clustered_ binds; a texture there would replace the
    // lists for the draws that follow.
    if (!initialized_ || !zkglcommon::TextureUnits::recorded(unit) || unit == int(kClusterRecordUnit) ||
        unit == int(kLightIndexUnit))
        return;
    // Textures are created and updated on the upload unit, so a record of
    // that unit never stays true: it always binds.
    if (unit != int(kUploadTextureUnit) && units_.holds(unit, texture))
        return;
    bindTextureName(unit, textureName(texture));
    units_.record(unit, texture);
}

// dynamic_cast gives null both for a null texture and for one of another kind, so both are drawn
// white.
GLuint OpenGL4Device::textureName(const Texture* texture) const
{
    if (const auto* base = dynamic_cast<const BaseTexture*>(texture))
        return base->getTexture();
    return whiteTexture_;
}

void OpenGL4Device::setTextureClamp(bool clamp)
{
    if (!initialized_)
        return;
    clamp_ = clamp;
    // Clamping applies to textures already bound, not just to later ones, so each unit's sampler
    // is chosen again from the name on record.
    for (int unit = 0; unit < kDrawTextureUnits; ++unit)
        bindUnitSampler(unit, unitTextures_[unit]);
}

// A new texture may be allocated at the address of the old one. Were the record kept, setTexture
// would believe it bound already and skip the bind.
void OpenGL4Device::textureDestroyed(const Texture* texture)
{
    units_.forget(texture);
}

Texture* OpenGL4Device::createTexture(TEXTUREFORMAT format, int levelCount, TextureLevel* levels, const char* name)
{
    if (!initialized_ || !caps_.has(DeviceCaps::textureFormatFlag(format)))
        return nullptr;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    auto* texture = new OGL4Texture(*this, format);
    // The label goes first so that a warning from initialize can name the texture.
    texture->setLabel(name);
    if (!texture->initialize(levelCount, levels, maxSize)) {
        texture->release();
        return nullptr;
    }
    return texture;
}

Device::DynamicTexture* OpenGL4Device::createDynamicTexture(TEXTUREFORMAT format, int width, int height)
{
    if (!initialized_ || !caps_.has(DeviceCaps::textureFormatFlag(format)))
        return nullptr;
    auto* texture = new zkgl4::DynamicTexture(*this, zkgl4::kRendererName, format, width, height);
    if (!texture->initialize()) {
        texture->release();
        return nullptr;
    }
    return texture;
}

// --- geometry ------------------------------------------------------------------

Buffer* OpenGL4Device::createVertexBuffer(size_t bytes, VERTEXFORMAT format, unsigned usage, const void* data)
{
    if (!initialized_)
        return nullptr;
    return GL4Buffer::create(this, bytes, format, usage, data);
}

Buffer* OpenGL4Device::createIndexBuffer(size_t bytes, unsigned usage, const void* data)
{
    if (!initialized_)
        return nullptr;
    return GL4Buffer::create(this, bytes, kIndexBufferFormat, usage, data);
}

// Returns true when nothing was bound and false on success. buffer must have been a Buffer pointer
// before it became void, because the cast back relies on that.
bool OpenGL4Device::internalBindVertexBuffer(void* buffer, int)
{
    auto* gl4 = dynamic_cast<GL4Buffer*>(static_cast<Buffer*>(buffer));
    if (!gl4 || gl4->vertexArray() == 0)
        return true; // null, foreign or an index buffer: nothing to draw from
    glBindVertexArray(gl4->vertexArray());
    boundVertexArray_ = gl4->vertexArray();
    buffers_.setVertex(gl4);
    // The index source is the device's, not the vertex array's: whatever
    // this vertex array held from earlier binds is replaced.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_.index() ? buffers_.index()->buffer() : 0);
    m_currentVertexBuffer = gl4;
    return false;
}

void OpenGL4Device::bindIndexBuffer(Buffer* buffer)
{
    auto* gl4 = dynamic_cast<GL4Buffer*>(buffer);
    // The bound vertex array already holds the recorded index buffer (every
    // vertex-array bind puts it there).
    if (!gl4 || gl4 == buffers_.index())
        return;
    // Recorded even when no vertex array is bound; the next vertex buffer bind then puts it into
    // its array. A null buffer was turned away above, so it does not unbind the earlier one.
    buffers_.setIndex(gl4);
    if (boundVertexArray_ != 0) // the element binding lives in a vertex array
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gl4->buffer());
}

// The buffer must still have its vertex array name here, as the comparison below needs it. Once
// both records are cleared, draws are refused until new buffers are bound.
void OpenGL4Device::bufferDestroyed(const GL4Buffer* buffer)
{
    forgetVertexBuffer(buffer);
    if (buffer == buffers_.index())
        buffers_.setIndex(nullptr); // GL also drops it from the bound vertex array
    if (buffer->vertexArray() != 0 && buffer->vertexArray() == boundVertexArray_) {
        boundVertexArray_ = 0; // GL falls back to no vertex array
        buffers_.setVertex(nullptr);
    }
}

void OpenGL4Device::drawPrimitive(PRIMITIVETYPE type, int first, int count)
{
    // An unknown primitive type is not drawn.
    const std::optional<GLenum> mode = zkglcommon::primitiveMode(type);
    // Such a draw is dropped without a message, and before a program is chosen, so it costs no GL
    // call.
    if (boundVertexArray_ == 0 || !mode || !buffers_.vertexRangeOk(first, count))
        return;
    useDrawProgram();
    glDrawArrays(*mode, first, count);
}

void OpenGL4Device::drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count)
{
    drawIndexedPrimitive(type, first, count, 0);
}

void OpenGL4Device::drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count, int baseVertex)
{
    const std::optional<GLenum> mode = zkglcommon::primitiveMode(type);
    // Without an element buffer GL would read the offset as a client
    // pointer; past its end it would read foreign memory.
    if (boundVertexArray_ == 0 || !mode || !buffers_.indexRangeOk(first, count))
        return;
    useDrawProgram();
    // Indices are 16 bits wide and first counts indices, while GL expects bytes: first = 6 starts
    // at byte 12.
    const void* offset = zkglcommon::indexOffset(first);
    if (baseVertex == 0)
        glDrawElements(*mode, count, GL_UNSIGNED_SHORT, offset);
    else
        glDrawElementsBaseVertex(*mode, count, GL_UNSIGNED_SHORT, offset, baseVertex);
}

// --- frame --------------------------------------------------------------------------

void OpenGL4Device::uploadSceneUniforms()
{
    if (!sceneBuffer_)
        return;
    glBindBuffer(GL_UNIFORM_BUFFER, sceneBuffer_);
    // Sends the whole struct, so its layout must match the std140 block byte for byte. The buffer
    // may be longer than the struct because it was sized by the driver.
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(SceneUniformData), &sceneData_);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

// Only fills sceneData_; the caller uploads it afterwards. The camera's view is kept apart in
// cameraView_ because the passes replace view_ and need to return to it.
void OpenGL4Device::applyCamera(const CameraDescription& camera)
{
    projection3D_ = glm::mat4(projectionMatrix(camera.projection, glm::dmat4(projection3D_)));
    projection2D_ = pixelProjection(width_, height_);
    sceneData_.projection = projection3D_;
    cameraView_ = camera.viewMatrix;
    setViewMatrix(cameraView_);
}

void OpenGL4Device::applyLights(const SceneDescription& scene)
{
    sceneData_.lightAmbient = glm::vec4(scene.ambient, 0.0f);
    if (scene.worldLightEnabled) {
        sceneData_.lightDiffuse = glm::vec4(scene.diffuse, 0.0f);
        sceneData_.lightSpecular = glm::vec4(scene.specular, 1.0f);
        // Needs this frame's cameraView_, so applyCamera must have run. With w = 0 the direction
        // is turned by the view but not moved by it.
        sceneData_.lightDirection = glm::vec4(cameraView_ * glm::dvec4(glm::dvec3(scene.direction), 0.0));
    } else {
        // Black colours switch the world light off; the direction still gets unit length instead
        // of zero.
        sceneData_.lightDiffuse = glm::vec4(0.0f);
        sceneData_.lightSpecular = glm::vec4(0.0f);
        sceneData_.lightDirection = glm::vec4(0.0f, -1.0f, 0.0f, 0.0f);
    }
    clustered_.update(scene, projection3D_);
    clustered_.bind();
}

// Clears, loads the scene's camera, lights and fog into the uniforms, and then calls the handler's
// passes in a fixed order: opaque, background, transparent, 2D. The result is true on each path,
// so it does not tell whether anything was drawn.
bool OpenGL4Device::renderFrame(const SceneDescription& scene, IRenderHandler* handler)
{
    if (!initialized_)
        return true;
    // The frame starts from a known state whatever drew into the context
    // since the last one, so its first word goes to GL whole. Depth writes
    // may be off from the last pass; the clear needs them.
    state_.invalidate();
    changeState(~GlStateWord(0), kFrameStartState);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    m_currentVertexBuffer = nullptr;
    // Must follow the state change above: the blend bits are 0 by now, so the choice of program is
    // made for opaque draws.
    setRenderMode(RM_DEFAULT);

    applyCamera(scene.camera);
    applyLights(scene);
    sceneData_.viewportSize = glm::vec2(float(width_), float(height_));
    sceneData_.fogMode = scene.fogMode;
    sceneData_.fogColor = scene.fogColor;
    sceneData_.fogStart = scene.fogStart;
    sceneData_.fogEnd = scene.fogEnd;
    sceneData_.fogDensity = scene.fogDensity;
    // The passes read these uniforms, so the upload has to come after the last field is set and
    // before the handler is called.
    uploadSceneUniforms();
    setTextureMatrix(glm::mat4(1.0f));

    if (!handler)
        return true;
    handler->updateScene(getFrustum());
    handler->renderOpaqueDeferred(this);
    handler->renderOpaqueForward(this);

    // The background pass tests depth but writes none, so the sky (drawn
    // at the far plane) stays behind the world and leaves depth for the
    // transparencies.
    setViewMatrix(viewWithoutTranslation(cameraView_));
    setDepthMode(true, false);
    handler->renderBackground(this);

    // Depth writes come back on together with the camera's full view, which the background pass
    // had without its translation.
    setDepthMode(true, true);
    setViewMatrix(cameraView_);
    handler->renderTransparencies(this);
    // The projection is not switched here; pixel drawing starts with a call to set2DProjection
    // from the handler's side.
    handler->render2D(this);
    return true;
}

bool OpenGL4Device::copyPixels(void* destination, unsigned width, unsigned height)
{
    return zkglcommon::readPixelsTopDown(destination, width, height, width_, height_);
}

ISky* OpenGL4Device::createSky()
{
    // Without a linked sky program there is nothing to draw with, so the caller gets null.
    // Sky::render tests the link again, since a reload can change it.
    if (!initialized_ || !programs_[PROGRAM_SKY].linked)
        return nullptr;
    return Sky::create(this);
}

} // namespace zkgl4
