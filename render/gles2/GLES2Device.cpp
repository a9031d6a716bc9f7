/*
 * Draws through OpenGL with built-in shader programs, keeping its own copy of lights, material,
 * blending and bindings. The constructor makes no GL state; initialize() loads the entry points,
 * sets the GL state up and fills the capability flags that createTexture() later consults. Setters
 * store a value and send it to the current program, and useProgram() sends the whole stored set
 * again when programs change. A draw checks its range against the bound buffers, picks the program
 * for the render mode, light count and transparency, then issues the GL call. Buffer objects
 * report their end to the device, so its records drop them.
 */
#include "render/gles2/GLES2Device.h"
#include "foundation/Log.h"
#include "render/glcommon/GlCommon.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "render/gles2/GLES2Texture.h"

using namespace zkdeviceinterface;
using namespace zkgles2;

namespace zkgles2 {

bool loadGlEntryPoints(std::string& error)
{
    // Makes GLEW look up entry points even where the driver does not advertise the matching
    // extension.
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    // A version string can only come from a current context, so it tells a missing GLX display
    // from a missing context.
    if (status == GLEW_OK || (status == GLEW_ERROR_NO_GLX_DISPLAY && glGetString(GL_VERSION) != nullptr)) {
        glGetError(); // GLEW's own probing may leave an error behind
        return true;
    }
    error = reinterpret_cast<const char*>(glewGetErrorString(status));
    return false;
}

namespace {

// With a buffer bound to GL_ARRAY_BUFFER, GL reads the pointer argument as a byte offset into that
// buffer.
const void* at(uintptr_t first, int offset)
{
    return reinterpret_cast<const void*>(first + uintptr_t(offset));
}

// GL notes the buffer bound to GL_ARRAY_BUFFER at this call, so the vertex buffer must be bound
// before any of these set-up functions runs.
void floats(GLuint location, int components, int stride, uintptr_t first, int offset)
{
    glEnableVertexAttribArray(location);
    glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, stride, at(first, offset));
}

// GL_TRUE scales the four bytes to the range 0 to 1: 255 arrives in the shader as 1.0.
void colours(int stride, uintptr_t first, int offset)
{
    glEnableVertexAttribArray(ATTRIBUTE_COLOR);
    glVertexAttribPointer(ATTRIBUTE_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(first, offset));
}

// Enabled arrays stay enabled from one format to the next, so each set-up switches off the inputs
// it lacks. Otherwise a draw would go on reading them from an earlier buffer. A disabled input
// takes the generic value set in initialize().
void setV3F(uintptr_t first)
{
    floats(ATTRIBUTE_POSITION, 3, 12, first, 0);
    for (GLuint off : {ATTRIBUTE_NORMAL, ATTRIBUTE_TEXCOORD, ATTRIBUTE_COLOR})
        glDisableVertexAttribArray(off);
}

// Position at 0, normal at 12 and texture coordinates at 24 fill the first 32 bytes; the stride
// skips whatever follows them.
void setNormalTextured(int stride, uintptr_t first)
{
    floats(ATTRIBUTE_POSITION, 3, stride, first, 0);
    floats(ATTRIBUTE_NORMAL, 3, stride, first, 12);
    floats(ATTRIBUTE_TEXCOORD, 2, stride, first, 24);
    glDisableVertexAttribArray(ATTRIBUTE_COLOR);
}

void setV3F_N3F_T2F(uintptr_t first)
{
    setNormalTextured(32, first);
}

// Four position floats take 16 bytes and the colour 4, which gives the stride of 20.
void setV4F_C4UB(uintptr_t first)
{
    floats(ATTRIBUTE_POSITION, 4, 20, first, 0);
    colours(20, first, 16);
    glDisableVertexAttribArray(ATTRIBUTE_NORMAL);
    glDisableVertexAttribArray(ATTRIBUTE_TEXCOORD);
}

void setV3F_N3F_T2F_TANGENT4F(uintptr_t first)
{
    setNormalTextured(48, first); // the tangent is not read
}

// The colour sits between position and texture coordinates here: 12 + 4 + 8 bytes make 24.
void setV3F_C4UB_T2F(uintptr_t first)
{
    floats(ATTRIBUTE_POSITION, 3, 24, first, 0);
    colours(24, first, 12);
    floats(ATTRIBUTE_TEXCOORD, 2, 24, first, 16);
    glDisableVertexAttribArray(ATTRIBUTE_NORMAL);
}

} // namespace

// Indexed by the vertex format's number, so the order has to follow the enumeration.
// internalBindVertexBuffer() keeps formats of 5 and above away from it.
const SetVertexTypeFunction OpenGL_SetVertexType[5] = {
    setV3F, setV3F_N3F_T2F, setV4F_C4UB, setV3F_N3F_T2F_TANGENT4F, setV3F_C4UB_T2F,
};

} // namespace zkgles2

namespace {

constexpr uint8_t kWhiteTexel[4] = {255, 255, 255, 255};
// Generic values of formats without the input: a normal towards the
// viewer, white vertices.
constexpr GLfloat kDefaultNormal[4] = {0.0f, 0.0f, 1.0f, 0.0f};
constexpr GLfloat kDefaultColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
// Lies outside the vertex formats, so a test for a negative format keeps index buffers from being
// bound as vertices.
constexpr int kIndexBufferFormat = -1;
// The 32 bytes of position, normal and texture coordinates come first, then 16 bytes of tangent.
constexpr int kTangentStride = 48;
constexpr int kStrippedStride = 32;

// Anything outside the enumeration is drawn as triangles.
GLenum primitiveMode(Device::PRIMITIVETYPE type)
{
    return zkglcommon::primitiveMode(type).value_or(GL_TRIANGLES);
}

using zkglcommon::drainErrors;
using zkglcommon::TextureUnits;

} // namespace

// --- life ------------------------------------------------------------------------------

CGLES2Device::CGLES2Device()
{
    caps_.lightCount = kMaxLights;
    resize(kInitialWidth, kInitialHeight);
}

// Live objects are detached first, while the device's records still exist and before its own GL
// names go.
CGLES2Device::~CGLES2Device()
{
    reportLiveObjects("OpenGL ES 2");
    detachLiveObjects();
    // Without a successful initialize() there are no GL names to delete, and the entry points may
    // not be loaded.
    if (!glReady())
        return;
    // GL puts off deleting a program that is in use, so none is left current.
    glUseProgram(0);
    for (ProgramSet& set : programs_) {
        for (Shader& shader : set.lit)
            deleteShader(shader);
        deleteShader(set.vertexColor);
        deleteShader(set.unlit);
    }
    if (whiteTexture_)
        glDeleteTextures(1, &whiteTexture_);
    if (vertexArray_) {
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &vertexArray_);
    }
}

void CGLES2Device::report(IInitResult* result, bool error, const std::string& text)
{
    if (!result)
        return;
    if (error)
        result->addError(text.c_str());
    else
        result->addWarning(text.c_str());
}

// Needs a current GL context. If the entry points fail to load, the device stays not ready and the
// methods that test glReady() return early.
void CGLES2Device::initialize(IConfigSource* settings, IInitResult* result)
{
    std::string glewError;
    if (!loadGlEntryPoints(glewError)) {
        // Every later call through GLEW's pointers would crash: stop here.
        LOG_ERROR("Error: %s\n", glewError.c_str());
        report(result, true, "GLEW init error: " + glewError);
        return;
    }
    // Has to precede the useProgram() call below, which does nothing on a device that is not
    // ready.
    setGlReady();
    extensions_ = std::make_unique<GLES2Extensions>();
    // All vertex set-up goes into one vertex array where the context needs
    // one (a core context); OpenGL ES and compatibility contexts draw from
    // the default one.
    if (extensions_->vertexArrayObject()) {
        glGenVertexArrays(1, &vertexArray_);
        glBindVertexArray(vertexArray_);
    }
    // sRGB is on unless the settings turn it off, and a missing settings object counts as on; the
    // context must support it as well.
    srgb_ = (settings ? settings->getBool(zkglcommon::kSrgbKey, true) : true) && extensions_->srgbTextures();

    // Equal depth must pass: the background is drawn at depth 1.0, and a strict "less" would
    // reject it against a buffer cleared to 1.0.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    glDepthRangef(0.0f, 1.0f);
    glEnable(GL_CULL_FACE);

    glGenTextures(1, &whiteTexture_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, whiteTexture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, kWhiteTexel);
    // GL's default minifying filter expects mipmaps. With only level 0 the texture would count as
    // incomplete and not sample as white.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, whiteTexture_);
    glActiveTexture(GL_TEXTURE0);
    // Units 0 and 1 hold the white texture, which a null record stands for.
    units_.forgetAll();
    units_.record(0, nullptr);
    units_.record(1, nullptr);
    glVertexAttrib4fv(ATTRIBUTE_NORMAL, kDefaultNormal);
    glVertexAttrib4fv(ATTRIBUTE_COLOR, kDefaultColor);

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Must agree with GL_BLEND, because dropsTransparent() reads this flag and not the GL state.
    blended_ = true;

    buildPrograms(result);
    resize(kInitialWidth, kInitialHeight);

    // What its programs draw, announced so that the scene sends nothing
    // else: lit textured, background, white and vertex-coloured surfaces,
    // vertex formats 0 to 4, and the texture formats it accepts, the sRGB
    // ones only with sRGB output.
    for (int mode : {RM_DEFAULT, RM_BACKGROUND, RM_WHITE, RM_VERTEXCOLOR})
        caps_.set(DeviceCaps::renderModeFlag(mode));
    // The bound of 5 matches the size of OpenGL_SetVertexType.
    for (int format = 0; format < 5; ++format)
        caps_.set(DeviceCaps::vertexFormatFlag(format));
    for (int format = 0; format < TEXTUREFORMAT_COUNT; ++format) {
        const auto f = TEXTUREFORMAT(format);
        // An sRGB format gets its flag only when srgb_ is on; createTexture() refuses formats
        // whose flag is clear.
        if (GLES2Texture::accepted(f))
            caps_.set(DeviceCaps::textureFormatFlag(format), !textureFormatInfo(f).srgb || srgb_);
    }
    renderMode_ = RM_DEFAULT;
    // With blending on and one light, this selects lit[0] of the set that drops transparent
    // fragments.
    useProgram(modeProgram());
    drainErrors();
}

// --- programs and uniforms -------------------------------------------------------------

bool CGLES2Device::modeIsLit() const
{
    return renderMode_ != RM_WHITE && renderMode_ != RM_VERTEXCOLOR && renderMode_ != RM_BACKGROUND;
}

// The bool picks the set: 0 keeps transparent fragments, 1 drops them. Lit programs are stored by
// light count less one, so three lights use lit[2].
CGLES2Device::Shader& CGLES2Device::modeProgram()
{
    ProgramSet& set = programs_[dropsTransparent()];
    switch (renderMode_) {
    case RM_VERTEXCOLOR:
    case RM_BACKGROUND:
        return set.vertexColor;
    case RM_WHITE:
        return set.unlit;
    default:
        return set.lit[std::clamp(lightCount_, 1, kMaxLights) - 1];
    }
}

bool CGLES2Device::dropsTransparent() const
{
    return blended_ || units_.knownTexture(UNIT_MASK) != nullptr;
}

// Setting a mask texture does not switch programs by itself, so the choice is made again here.
// Comparing pointers is enough, since later changes were already sent to the current program.
void CGLES2Device::useDrawProgram()
{
    Shader& wanted = modeProgram();
    if (current_ != &wanted)
        useProgram(wanted);
}

// A program that did not link still becomes current_, with GL program 0 in use. The upload
// functions then skip it, and useDrawProgram() does not select it again at every draw.
void CGLES2Device::useProgram(Shader& shader)
{
    if (!glReady())
        return;
    current_ = &shader;
    glUseProgram(shader.linked ? shader.program : 0);
    if (!shader.linked)
        return;
    // Programs share no uniforms: the new one gets every stored value.
    glUniform4fv(shader.uniforms.worldAmbient, 1, &worldAmbient_[0]);
    // All eight lights go out whatever the program's count; GL ignores a uniform whose location is
    // -1.
    for (int i = 0; i < kMaxLights; ++i)
        uploadLight(i);
    uploadMaterial();
    uploadMatrices();
}

// View and world are multiplied before the result is narrowed to float, so large translations that
// cancel out lose little precision. glm stores columns first, as GL does, hence no transpose.
void CGLES2Device::uploadMatrices()
{
    if (!current_ || !current_->linked)
        return;
    const glm::mat4 projection(projectionMatrix());
    const glm::mat4 modelView(viewMatrix() * getWorldMatrix());
    glUniformMatrix4fv(current_->uniforms.projection, 1, GL_FALSE, &projection[0][0]);
    glUniformMatrix4fv(current_->uniforms.modelView, 1, GL_FALSE, &modelView[0][0]);
}

void CGLES2Device::uploadLight(int index)
{
    if (!current_ || !current_->linked)
        return;
    const UniformLocations::Light& l = current_->uniforms.lights[index];
    glUniform4fv(l.position, 1, &lightPosition_[index][0]);
    glUniform4fv(l.attenuation, 1, &lightAttenuation_[index][0]);
    glUniform4fv(l.diffuse, 1, &lightDiffuse_[index][0]);
}

// Sends both vectors in one call, ambient then diffuse, in the order setMaterial() stores them.
void CGLES2Device::uploadMaterial()
{
    if (current_ && current_->linked)
        glUniform4fv(current_->uniforms.material, 2, &material_[0][0]);
}

// Values are stored even when no program can take them yet; useProgram() sends them later.
// Positions are kept in view space, using the view matrix of this moment, and viewChanged() does
// not recompute them. Set the view first, then the lights.
void CGLES2Device::setLight(unsigned index, const LightData& light)
{
    if (index >= unsigned(kMaxLights))
        return;
    // Only light 0 supplies the ambient term; the ambient of other lights is not used.
    if (index == 0)
        worldAmbient_ = light.ambient;
    lightDiffuse_[index] = light.diffuse;
    lightAttenuation_[index] = glm::vec4(lightAttenuation(light.range), 0.0f);
    // The world light as the way it travels; the others as points (no
    // spot cones here).
    const glm::dmat4& view = viewMatrix();
    // The fourth component decides whether the view's translation counts. With a view that only
    // moves by (0, 0, -10), a direction (0, 0, -1) stays as it is, while a position at the origin
    // becomes (0, 0, -10).
    const glm::dvec4 p = light.type == LIGHT_DIRECTIONAL ? view * glm::dvec4(glm::dvec3(light.direction), 0.0)
                                                         : view * glm::dvec4(glm::dvec3(light.position), 1.0);
    lightPosition_[index] = glm::vec4(glm::vec3(p), 0.0f);
    if (!glReady() || !current_ || !current_->linked)
        return;
    if (index == 0)
        glUniform4fv(current_->uniforms.worldAmbient, 1, &worldAmbient_[0]);
    uploadLight(int(index));
}

void CGLES2Device::setLightCount(int count)
{
    // With eight lights supported, 0 becomes 1 and 12 becomes 8. The inner max keeps the upper
    // bound from falling below the lower one, which std::clamp does not allow.
    lightCount_ = std::clamp(count, 1, std::max(caps_.lightCount, 1));
    // A mode drawn without lights keeps its program (the background's too).
    if (modeIsLit())
        useProgram(modeProgram());
}

void CGLES2Device::setRenderMode(RENDERMODE mode)
{
    if (mode == renderMode_ || !glReady())
        return;
    // Leaving the background mode restores the full depth range; otherwise later surfaces would
    // all land on the far plane.
    if (renderMode_ == RM_BACKGROUND)
        glDepthRangef(0.0f, 1.0f);
    // Stored before modeProgram() runs, since that reads it to choose.
    renderMode_ = mode;
    if (mode == RM_BACKGROUND)
        glDepthRangef(1.0f, 1.0f); // the background on the far plane
    useProgram(modeProgram());
}

void CGLES2Device::setMaterial(const Material& material)
{
    material_[0] = material.ambient;
    material_[1] = material.diffuse;
    uploadMaterial();
}

// --- matrices --------------------------------------------------------------------------

void CGLES2Device::projectionChanged()
{
    // The model-view matrix goes out too, although only the projection differs; the view and world
    // hooks below share the same upload.
    uploadMatrices();
}

void CGLES2Device::viewChanged()
{
    uploadMatrices();
}

void CGLES2Device::worldChanged()
{
    uploadMatrices();
}

// --- frame state ------------------------------------------------------------------------

void CGLES2Device::clear()
{
    clearFrame();
}

// The program set depends only on whether blending is on, not on the blend factors. Going from
// alpha to additive therefore keeps the program, while going from alpha to opaque switches it.
// Modes without a case of their own turn blending off.
void CGLES2Device::setBlending(BLENDMODE mode)
{
    if (!glReady())
        return;
    const bool blended = blended_;
    blended_ = true;
    switch (mode) {
    case BM_ALPHA:
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case BM_PREMULTIPLIED_ALPHA:
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case BM_ADDITIVE:
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        break;
    default:
        glDisable(GL_BLEND);
        blended_ = false;
        break;
    }
    if (blended_ != blended)
        useProgram(modeProgram());
}

// --- textures ----------------------------------------------------------------------------

Texture* CGLES2Device::createTexture(TEXTUREFORMAT format, int levelCount, TextureLevel* levels, const char*)
{
    // The range test comes first, so that the flag is only looked up for a valid format.
    if (!glReady() || format < 0 || format >= TEXTUREFORMAT_COUNT || !caps_.has(DeviceCaps::textureFormatFlag(format)))
        return nullptr;
    auto texture = std::make_unique<GLES2Texture>(*this, format, *extensions_);
    const bool made = texture->initialize(levelCount, levels);
    // Made on the upload unit: its record no longer says what it holds.
    units_.forgetUnit(kUploadTextureUnit);
    // The caller takes over a finished texture; one that failed to initialise is freed here and
    // null returned.
    return made ? texture.release() : nullptr;
}

void CGLES2Device::textureDestroyed(const Texture* texture)
{
    units_.forget(texture);
}

void CGLES2Device::setTexture(Texture* texture, int unit)
{
    if (!glReady() || !TextureUnits::recorded(unit) || units_.holds(unit, texture))
        return;
    units_.record(unit, texture);
    const auto* gles = dynamic_cast<const GLES2BaseTexture*>(texture);
    // Null, a texture of another kind or one without a GL name binds the white texture, while the
    // record keeps the pointer that was passed. Repeating the same call then costs nothing.
    const GLuint name = gles && gles->name() ? gles->name() : whiteTexture_;
    glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    glBindTexture(GL_TEXTURE_2D, name);
}

void CGLES2Device::setTextureClamp(bool clamp)
{
    if (!glReady())
        return;
    // The colour texture's wrap, whichever unit was selected last; the
    // white texture stands for none and is left alone.
    glActiveTexture(GL_TEXTURE0);
    const auto* gles = dynamic_cast<const GLES2BaseTexture*>(units_.knownTexture(0));
    if (!gles || !gles->name())
        return;
    const GLint wrap = clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    // Wrap modes belong to the texture object and not to the unit, so the setting stays with this
    // texture when another is bound.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
}

// --- buffers ------------------------------------------------------------------------------

Buffer* CGLES2Device::createVertexBuffer(size_t bytes, VERTEXFORMAT format, unsigned usage, const void* data)
{
    // GL takes sizes as a signed type, so a larger value would turn negative in the cast.
    if (!glReady() || bytes == 0 || bytes > size_t(std::numeric_limits<GLsizeiptr>::max()) || format < 0 ||
        format >= VERTEXFORMAT_COUNT) {
        LOG_WARNING("OpenGL ES 2: refused a vertex buffer of %zu bytes in format %d\n", bytes, int(format));
        return nullptr;
    }
    // Static tangent data loses its tangents: the programs never read them.
    std::vector<uint8_t> stripped;
    int storedFormat = format;
    size_t storedBytes = bytes;
    const void* storedData = data;
    // Buffers that are dynamic or start without data keep the 48-byte layout, because later writes
    // through map() or copy() arrive in the caller's format.
    if (data && usage != USAGE_DYNAMIC && format == VF_V3F_N3F_T2F_TANGENT4F) {
        // An incomplete last vertex is dropped: 100 bytes hold 2 vertices, which are stored in 64
        // bytes.
        const size_t vertices = bytes / kTangentStride;
        stripped.resize(vertices * kStrippedStride);
        for (size_t v = 0; v < vertices; ++v)
            std::memcpy(&stripped[v * kStrippedStride], static_cast<const uint8_t*>(data) + v * kTangentStride,
                        kStrippedStride);
        storedFormat = VF_V3F_N3F_T2F;
        storedBytes = stripped.size();
        storedData = stripped.data();
        // Fewer than 48 bytes hold no whole vertex, so there is nothing left to store.
        if (storedBytes == 0)
            return nullptr;
    }
    return makeBuffer(GL_ARRAY_BUFFER, storedFormat, storedBytes, storedData, usage, "a vertex buffer");
}

Buffer* CGLES2Device::createIndexBuffer(size_t bytes, unsigned usage, const void* data)
{
    if (!glReady() || bytes == 0 || bytes > size_t(std::numeric_limits<GLsizeiptr>::max()))
        return nullptr;
    return makeBuffer(GL_ELEMENT_ARRAY_BUFFER, kIndexBufferFormat, bytes, data, usage, "an index buffer");
}

Buffer* CGLES2Device::makeBuffer(GLenum target, int format, size_t bytes, const void* data, unsigned usage,
                                 const char* what)
{
    auto buffer = std::make_unique<SVertexBuffer>(*this, format, bytes);
    // Clears older errors, so that the check further down reports only the calls made here.
    drainErrors();
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(target, name);
    // Null data reserves the storage and leaves its contents undefined until something writes
    // them. GL copies from a given pointer during the call, so the stripped vertices may go
    // afterwards.
    glBufferData(target, GLsizeiptr(bytes), data, usage == USAGE_DYNAMIC ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    // Named before the error check, so that on failure the wrapper's destructor also deletes the
    // GL buffer.
    buffer->setName(name);
    // The index source of the next draws stays the one bound last.
    if (target == GL_ELEMENT_ARRAY_BUFFER)
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_.indexName());
    if (glGetError() != GL_NO_ERROR) {
        LOG_ERROR("OpenGL ES 2: could not make %s of %zu bytes\n", what, bytes);
        return nullptr;
    }
    return buffer.release();
}

// Returns true on failure and leaves the earlier binding in place. The pointer must have started
// as a Buffer*, since it is cast back to that before its real type is tested. The stride argument
// is ignored because the format fixes it.
bool CGLES2Device::internalBindVertexBuffer(void* buffer, int)
{
    auto* es = dynamic_cast<SVertexBuffer*>(static_cast<Buffer*>(buffer));
    // Null, foreign, cut loose, an index buffer, or formats 5 and 6 (no
    // set-up here): nothing to draw from.
    if (!glReady() || !es || es->name() == 0 || es->format() < 0 || es->format() >= 5)
        return true;
    // The bind comes first, as the set-up function ties the vertex inputs to whichever buffer is
    // bound.
    glBindBuffer(GL_ARRAY_BUFFER, es->name());
    OpenGL_SetVertexType[es->format()](0);
    buffers_.setVertex(es);
    m_currentVertexBuffer = es;
    return false;
}

void CGLES2Device::bindIndexBuffer(Buffer* buffer)
{
    if (glReady())
        buffers_.bindIndex(dynamic_cast<SVertexBuffer*>(buffer), kIndexBufferFormat);
}

// Both records must let go of the buffer, or a later draw could reach a deleted object.
void CGLES2Device::bufferDestroyed(const SVertexBuffer* buffer)
{
    forgetVertexBuffer(buffer);
    buffers_.forget(buffer);
}

void CGLES2Device::drawPrimitive(PRIMITIVETYPE type, int first, int count)
{
    if (!glReady() || !buffers_.vertexRangeOk(first, count))
        return;
    useDrawProgram();
    glDrawArrays(primitiveMode(type), first, count);
}

void CGLES2Device::drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count)
{
    if (!glReady() || !buffers_.indexRangeOk(first, count))
        return;
    useDrawProgram();
    // Indices are 16-bit and GL wants a byte offset, so a first index of 6 starts at byte 12.
    glDrawElements(primitiveMode(type), count, GL_UNSIGNED_SHORT, zkglcommon::indexOffset(first));
}

// --- buffer objects -----------------------------------------------------------------------

CGLES2Device::SVertexBuffer::SVertexBuffer(CGLES2Device& device, int format, size_t size)
    : DeviceObjectOf(device, DeviceObjectKind::Buffer), format_(format), size_(size)
{
}

// A buffer that outlived its device has no owner and lost its GL name in deviceGone(), so no GL
// call is made then.
CGLES2Device::SVertexBuffer::~SVertexBuffer()
{
    if (CGLES2Device* device = owner()) {
        device->bufferDestroyed(this);
        deleteName();
    }
}

// Only the GL name goes; the object itself lives on until its holder releases it.
void CGLES2Device::SVertexBuffer::deviceGone()
{
    deleteName();
}

// Clearing the name makes a second call harmless. GL ends any mapping when the buffer is deleted,
// so the flag is cleared too.
void CGLES2Device::SVertexBuffer::deleteName()
{
    if (name_)
        glDeleteBuffers(1, &name_);
    name_ = 0;
    mapped_ = false;
}

// Index buffers count as 0 vertices, and a partial vertex at the end is not counted.
size_t CGLES2Device::SVertexBuffer::vertexCount() const
{
    if (format_ < 0 || format_ >= VERTEXFORMAT_COUNT)
        return 0;
    return size_ / size_t(vertexStride(VERTEXFORMAT(format_)));
}

// Returns true on failure, with *out set to null whenever out itself is given. A buffer can be
// mapped once at a time and needs a read or write flag.
bool CGLES2Device::SVertexBuffer::map(void** out, unsigned flags)
{
    if (!out)
        return true;
    *out = nullptr;
    CGLES2Device* device = owner();
    if (!device || !name_ || mapped_ || !(flags & (MAP_READ | MAP_WRITE)))
        return true;
    const GLES2Extensions& ext = *device->extensions();
    // Index buffers are mapped through this target as well, which leaves the index source of later
    // draws alone.
    glBindBuffer(GL_ARRAY_BUFFER, name_);
    if (ext.mapBufferRange()) {
        GLbitfield access = 0;
        if (flags & MAP_READ)
            access |= GL_MAP_READ_BIT;
        if (flags & MAP_WRITE)
            access |= GL_MAP_WRITE_BIT;
        // GL rejects the invalidate and unsynchronized bits together with reading, so both hints
        // are dropped for a mapping that reads.
        if ((flags & MAP_DISCARD) && !(flags & MAP_READ))
            access |= GL_MAP_INVALIDATE_BUFFER_BIT;
        if ((flags & MAP_NO_SYNC) && !(flags & MAP_READ))
            access |= GL_MAP_UNSYNCHRONIZED_BIT;
        *out = glMapBufferRange(GL_ARRAY_BUFFER, 0, GLsizeiptr(size_), access);
    } else {
        // glMapBuffer has no counterpart for the discard and no-sync flags, so they have no effect
        // on this path.
        GLenum access = GL_WRITE_ONLY;
        if ((flags & MAP_READ) && (flags & MAP_WRITE))
            access = GL_READ_WRITE;
        else if (flags & MAP_READ)
            access = GL_READ_ONLY;
        // OpenGL ES's mapbuffer extension maps for writing only.
        if (ext.es() && access != GL_WRITE_ONLY)
            return true;
        *out = glMapBuffer(GL_ARRAY_BUFFER, access);
    }
    mapped_ = *out != nullptr;
    return !mapped_;
}

void CGLES2Device::SVertexBuffer::unmap()
{
    if (!owner() || !name_ || !mapped_)
        return;
    // Another buffer may have been bound since map(), and unmapping acts on the bound one.
    glBindBuffer(GL_ARRAY_BUFFER, name_);
    glUnmapBuffer(GL_ARRAY_BUFFER);
    mapped_ = false;
}

void CGLES2Device::SVertexBuffer::copy(size_t offset, size_t length, const void* data)
{
    if (!owner() || !name_)
        return;
    // Subtracting after the offset test avoids overflow in offset + length. With 100 bytes, 20
    // bytes at offset 90 fail because only 10 remain. A mapped buffer is refused too, as GL does
    // not accept this update on one.
    if (!data || offset > size_ || length > size_ - offset || mapped_) {
        LOG_ERROR("OpenGL ES 2: buffer copy of %zu bytes at %zu outside its %zu bytes\n", length, offset, size_);
        return;
    }
    const GLenum target = format_ == kIndexBufferFormat ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
    glBindBuffer(target, name_);
    glBufferSubData(target, GLintptr(offset), GLsizeiptr(length), data);
    // Updating an index buffer replaced the index source, so the one chosen by bindIndexBuffer()
    // is put back. The vertex target needs no such step: the inputs remember their buffer.
    if (target == GL_ELEMENT_ARRAY_BUFFER) {
        CGLES2Device* device = owner();
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, device->buffers_.indexName());
    }
}
