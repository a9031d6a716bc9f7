#include "render/opengl/PixelShadedDevice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "render/device/ClusteredLights.h"
#include "render/opengl/OGLMD5RenderData.h"
#include "render/opengl/OGLSky.h"

using namespace zkdeviceinterface;
using namespace zkopengl;

namespace {

// Generic attribute values of formats without the attribute: white
// vertices, a normal towards the viewer, a tangent along x.
constexpr GLfloat kDefaultColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr GLfloat kDefaultNormal[4] = {0.0f, 0.0f, 1.0f, 0.0f};
constexpr GLfloat kDefaultTangent[4] = {1.0f, 0.0f, 0.0f, 1.0f};
constexpr uint8_t kWhiteTexel[4] = {255, 255, 255, 255};
// The cone cosine of a point light: below every angle's, so that the
// programs' cone factor is 1 whichever way the light points.
constexpr float kPointLightCone = -2.0f;
// The soft edge of a cone: the light fades in over this fraction of the
// way from the cone's edge to its axis (in cosines).
constexpr float kConeSoftEdge = 0.1f;
constexpr float kNarrowestConeEdge = 1e-6f;

const void* offset(int bytes)
{
    return reinterpret_cast<const void*>(uintptr_t(bytes));
}

void floatAttribute(GLuint location, int components, int stride, int at)
{
    glEnableVertexAttribArray(location);
    glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, stride, offset(at));
}

} // namespace

COpenGLPixelShadedDevice::COpenGLPixelShadedDevice()
{
    material_.ambient = material_.diffuse = material_.specular = material_.emissive = glm::vec4(0, 0, 0, 1);
    material_.shininess = 1.0f;
}

COpenGLPixelShadedDevice::~COpenGLPixelShadedDevice()
{
    reportLiveObjects("Per-pixel-lit OpenGL");
    // Skies and skinned models lose their GL objects while the programs
    // and the context are still there.
    detachLiveObjects();
    if (glReady()) {
        framesInFlight_.release();
        deletePrograms();
        if (whiteTexture_)
            glDeleteTextures(1, &whiteTexture_);
    }
}

// --- initialisation ------------------------------------------------------------------

void COpenGLPixelShadedDevice::initialize(IConfigSource* settings, IInitResult* result)
{
    setInitResult(result);
    if (!loadEntryPoints()) {
        setInitResult(nullptr);
        return;
    }
    const GlFeatures& f = features();
    if (!f.shaderObjects)
        reportError("Required extension GL_ARB_shader_objects not supported");
    if (!f.vertexShader)
        reportError("Required extension GL_ARB_vertex_shader not supported");
    if (!f.fragmentShader)
        reportError("Required extension GL_ARB_fragment_shader not supported");
    decideSrgb(settings, result);
    framesInFlight_.enable(f.sync);
    terrainGrid_ = settings ? settings->getBool(kTerrainGridKey, true) : true;
    localLightsSpecular_ = settings ? settings->getBool(kLocalLightsSpecularKey, true) : true;
    setInitResult(nullptr);

    COpenGLDevice::initialize(settings, result);
    if (initErrors() || (result && result->hasErrors()))
        return;
    setInitResult(result);

    glGenTextures(1, &whiteTexture_);
    glBindTexture(GL_TEXTURE_2D, whiteTexture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, kWhiteTexel);
    // One texel: nearest filtering reads the same white, and llvmpipe then
    // leaves out the level of detail and the filter taps it would otherwise
    // work out per pixel of every untextured surface. Filtering is state of
    // the texture object, so real textures keep their own.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, whiteTexture_);
    glVertexAttrib4fv(ATTRIBUTE_COLOR, kDefaultColor);
    glVertexAttrib4fv(ATTRIBUTE_NORMAL, kDefaultNormal);
    glVertexAttrib4fv(ATTRIBUTE_TANGENT, kDefaultTangent);

    // An empty setting means the default folder, not the root folder.
    std::string folder = settings ? settings->getString(kShaderPathKey, std::string()) : std::string();
    if (folder.empty())
        folder = zkdevicecommon::getDefaultShaderPath() + "opengl/";
    if (folder.back() != '/')
        folder += '/';
    if (buildPrograms(folder, result)) {
        DeviceCaps& c = caps();
        for (int mode : {RM_NORMALMAP, RM_NORMALMAP_SPECULARMAP})
            c.set(DeviceCaps::renderModeFlag(mode), normalMaps_);
        c.set(DeviceCaps::renderModeFlag(RM_TERRAIN_GRID), terrainGrid_);
        // The vertex colours of prelit surfaces are not drawn as light
        // here: announcing the mode would have such models drawn with
        // whichever program was current. They fall back to RM_DEFAULT.
        c.set(DeviceCaps::renderModeFlag(RM_PRELIGHT), false);
        c.set(DeviceCaps::PER_PIXEL_LIGHTING);
        setSamplers();
        renderMode_ = RM_DEFAULT;
        setShader(program(GROUP_DEFAULT));
    }
    setInitResult(nullptr);
    while (glGetError() != GL_NO_ERROR) {
    }
}

void COpenGLPixelShadedDevice::decideSrgb(IConfigSource* settings, IInitResult*)
{
    const GlFeatures& f = features();
    bool srgb = settings ? settings->getBool(zkglcommon::kSrgbKey, true) : true;
    bool framebuffer = false;
    if (srgb) {
        if (f.framebufferSrgbExt) {
            GLint capable = 0;
            glGetIntegerv(GL_FRAMEBUFFER_SRGB_CAPABLE_EXT, &capable);
            while (glGetError() != GL_NO_ERROR) {
            }
            framebuffer = capable != 0;
            if (!framebuffer)
                reportWarning("sRGB framebuffer extension is available but the current framebuffer is not sRGB "
                              "capable, using shader based color space conversion.");
        } else if (f.framebufferSrgbArb) {
            framebuffer = true;
        } else if (!f.textureSrgb && !f.atLeast(2, 1)) {
            // The fallback holds for this run; the preference is not rewritten.
            reportWarning("sRGB rendering not supported. Disabling sRGB");
            srgb = false;
        }
    }
    srgbInShaders_ = srgb && !framebuffer;
    if (f.framebufferSrgbExt || f.framebufferSrgbArb) {
        if (framebuffer)
            glEnable(GL_FRAMEBUFFER_SRGB);
        else
            glDisable(GL_FRAMEBUFFER_SRGB);
    }
    setSrgbOutput(srgb);
}

void COpenGLPixelShadedDevice::setSamplers()
{
    const auto samplers = [](Shader& shader) {
        if (!shader.linked())
            return;
        glUseProgram(shader.program);
        const char* names[] = {"colorMap", "alphaMap", "normalMap", "specularMap"};
        for (GLint unit = 0; unit < 4; ++unit)
            glUniform1i(glGetUniformLocation(shader.program, names[unit]), unit);
    };
    for (Shader& shader : lit_)
        samplers(shader);
    samplers(matteDefault_);
    samplers(unlit_);
    samplers(vertexColor_);
    if (sky_.linked()) {
        glUseProgram(sky_.program);
        glUniform1i(glGetUniformLocation(sky_.program, "cloudsTexture1"), 0);
        glUniform1i(glGetUniformLocation(sky_.program, "cloudsTexture2"), 1);
    }
}

void COpenGLPixelShadedDevice::forEachProgram(const std::function<void(Shader&)>& visit)
{
    for (Shader& shader : lit_)
        visit(shader);
    for (Shader* shader : {&matteDefault_, &unlit_, &vertexColor_, &materialColor_, &sky_})
        visit(*shader);
}

void COpenGLPixelShadedDevice::deletePrograms()
{
    // A program still in use is only flagged for deletion and would live
    // on after the device.
    glUseProgram(0);
    forEachProgram([](Shader& shader) {
        if (shader.program)
            glDeleteProgram(shader.program);
        shader = Shader();
    });
    current_ = nullptr;
}

// --- programs and uniforms ------------------------------------------------------------

ShadedProgramHost::Shader& COpenGLPixelShadedDevice::program(ProgramGroup group)
{
    if (group == GROUP_DEFAULT && matteMaterial_ && matteDefault_.linked())
        return matteDefault_;
    return lit_[group];
}

void COpenGLPixelShadedDevice::setShader(Shader& shader)
{
    if (!glReady())
        return;
    current_ = &shader;
    glUseProgram(shader.program);
    if (!shader.linked())
        return;
    if (shader.materialVersion != materialVersion_)
        uploadMaterial(shader);
    if (shader.sceneVersion != sceneVersion_)
        updateSceneUniforms();
}

void COpenGLPixelShadedDevice::uploadMaterial(Shader& shader)
{
    const MaterialUniformLocations& m = shader.uniforms.material;
    glUniform4fv(m.ambient, 1, &material_.ambient[0]);
    glUniform4fv(m.diffuse, 1, &material_.diffuse[0]);
    glUniform4fv(m.specular, 1, &material_.specular[0]);
    glUniform1f(m.shininess, material_.shininess);
    shader.materialVersion = materialVersion_;
}

void COpenGLPixelShadedDevice::updateSceneUniforms()
{
    if (!current_ || !current_->linked())
        return;
    const UniformLocations& u = current_->uniforms;
    glUniform4fv(u.worldLight.position, 1, &worldPosition_[0]);
    glUniform4fv(u.worldLight.ambient, 1, &worldAmbient_[0]);
    glUniform4fv(u.worldLight.diffuse, 1, &worldDiffuse_[0]);
    glUniform4fv(u.worldLight.specular, 1, &worldSpecular_[0]);
    // Only the lights in use: the others are not read, and they reach a
    // program with the count that brings them in.
    const int localLights = lightCount_ - 1;
    glUniform1i(u.localLightCount, localLights);
    for (int i = 0; i < localLights; ++i) {
        const LightUniformLocations& l = u.lights[i];
        if (l.position < 0 && l.diffuse < 0)
            break; // a program with room for fewer lights declares no more
        glUniform4fv(l.diffuse, 1, &sceneLights_[i].diffuse[0]);
        glUniform4fv(l.attenuation, 1, &sceneLights_[i].attenuation[0]);
        glUniform4fv(l.position, 1, &sceneLights_[i].position[0]);
        glUniform4fv(l.directionCutoff, 1, &sceneLights_[i].directionCutoff[0]);
        glUniform1f(l.coneScale, sceneLights_[i].coneScale);
    }
    glUniform1i(u.fogMode, fogMode_);
    current_->sceneVersion = sceneVersion_;
}

void COpenGLPixelShadedDevice::setMaterial(const Material& material)
{
    material_ = material;
    ++materialVersion_;
    // A default draw follows the material to the matte program and back;
    // setShader uploads the material.
    const bool matte = !hasSpecularColor(material.specular);
    const bool drawsDefault = current_ && (current_ == &lit_[GROUP_DEFAULT] || current_ == &matteDefault_);
    if (matte != matteMaterial_) {
        matteMaterial_ = matte;
        if (drawsDefault) {
            setShader(program(GROUP_DEFAULT));
            return;
        }
    }
    if (glReady() && current_ && current_->linked())
        uploadMaterial(*current_);
}

void COpenGLPixelShadedDevice::setLight(unsigned index, const LightData& light)
{
    if (index >= unsigned(kMaxShaderLights))
        return;
    const glm::dmat4& view = viewMatrix();
    const glm::dmat3 rotation(view);
    if (index == 0) {
        if (light.type == LIGHT_DIRECTIONAL) {
            worldAmbient_ = light.ambient;
            worldDiffuse_ = light.diffuse;
            worldSpecular_ = light.specular;
            // The way the light travels, in eye space (not negated).
            worldPosition_ = glm::vec4(glm::vec3(rotation * glm::dvec3(light.direction)), 0.0f);
        }
    } else {
        SceneLight& l = sceneLights_[index - 1];
        l.diffuse = light.diffuse;
        l.attenuation = glm::vec4(lightAttenuation(light.range), light.diffuse.a);
        l.position = glm::vec4(glm::vec3(view * glm::dvec4(glm::dvec3(light.position), 1.0)), 1.0f);
        // The cone's half angle as its cosine, and the direction of unit
        // length, once per light rather than per pixel.
        float cone = kPointLightCone;
        if (light.type == LIGHT_SPOT && std::isfinite(light.cutoff)) {
            const float fraction = std::clamp(1.0f - light.cutoff / float(M_PI), 0.0f, 1.0f);
            cone = std::cos(float(M_PI) * (1.0f - fraction) * 0.5f);
        }
        const glm::vec3 direction(rotation * glm::dvec3(light.direction));
        const float length = glm::length(direction);
        l.directionCutoff = glm::vec4(length > 0.0f ? direction / length : glm::vec3(0.0f, 0.0f, 1.0f), cone);
        // A cone of no width still gets a finite edge.
        l.coneScale = 1.0f / std::max(kConeSoftEdge * (1.0f - cone), kNarrowestConeEdge);
    }
    ++sceneVersion_;
    if (glReady())
        updateSceneUniforms();
}

void COpenGLPixelShadedDevice::setLightCount(int count)
{
    lightCount_ = count >= 1 ? std::min(count, std::max(getDeviceCaps().lightCount, 1)) : 1;
    ++sceneVersion_;
    if (!glReady())
        return;
    updateSceneUniforms();
}

void COpenGLPixelShadedDevice::setFog(FogMode mode, float* rgba, float density, float start, float end)
{
    COpenGLDevice::setFog(mode, rgba, density, start, end);
    if (mode >= FOG_NONE && mode <= FOG_LINEAR)
        fogMode_ = mode;
    ++sceneVersion_;
    if (glReady())
        updateSceneUniforms();
}

// --- render modes and textures ----------------------------------------------------------

void COpenGLPixelShadedDevice::setRenderMode(RENDERMODE mode)
{
    if (mode == renderMode_ || !glReady())
        return;
    if (renderMode_ == RM_BACKGROUND)
        setBackgroundDepth(false);
    renderMode_ = mode;
    updateRenderMode();
}

void COpenGLPixelShadedDevice::updateRenderMode()
{
    if (!glReady())
        return;
    Shader* next = nullptr;
    switch (renderMode_) {
    case RM_DEFAULT:
    case RM_PRELIGHT:
        next = &program(GROUP_DEFAULT);
        break;
    case RM_NORMALMAP:
    case RM_NORMALMAP_PRELIGHT:
        next = &program(normalMaps_ ? GROUP_NORMALMAP : GROUP_DEFAULT);
        break;
    case RM_NORMALMAP_SPECULARMAP:
    case RM_NORMALMAP_PRELIGHT_SPECULARMAP:
        next = &program(normalMaps_ ? GROUP_NORMALMAP_SPECULARMAP : GROUP_DEFAULT);
        break;
    case RM_BACKGROUND:
        setBackgroundDepth(true);
        next = &vertexColor_;
        break;
    case RM_WHITE:
        next = &unlit_;
        break;
    case RM_TERRAIN_GRID:
        next = &program(terrainGrid_ ? GROUP_TERRAIN_GRID : GROUP_DEFAULT);
        break;
    case RM_VERTEXCOLOR:
        next = &vertexColor_;
        break;
    case RM_MATERIALCOLOR:
        next = &materialColor_;
        break;
    }
    if (next)
        setShader(*next);
    else if (current_)
        setShader(*current_);
}

void COpenGLPixelShadedDevice::setTexture(zkdeviceinterface::Texture* texture, int unit)
{
    if (!glReady() || !zkglcommon::TextureUnits::recorded(unit) || unit == kUploadTextureUnit ||
        textureUnits().holds(unit, texture))
        return;
    textureUnits().record(unit, texture);
    // The programs always sample: no texture is the white one.
    const GLuint name = textureName(texture);
    glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    glBindTexture(GL_TEXTURE_2D, name ? name : whiteTexture_);
}

void COpenGLPixelShadedDevice::setVertexFormat(int format, const void*)
{
    if (format < 0 || format >= VERTEXFORMAT_COUNT)
        return;
    const VertexLayout layout = vertexLayout(VERTEXFORMAT(format));
    glVertexPointer(3, GL_FLOAT, layout.stride, nullptr);
    glEnableClientState(GL_VERTEX_ARRAY);
    if (layout.normalOffset >= 0)
        floatAttribute(ATTRIBUTE_NORMAL, 3, layout.stride, layout.normalOffset);
    else
        glDisableVertexAttribArray(ATTRIBUTE_NORMAL);
    if (layout.texCoordOffset >= 0)
        floatAttribute(ATTRIBUTE_TEXCOORD, 2, layout.stride, layout.texCoordOffset);
    else
        glDisableVertexAttribArray(ATTRIBUTE_TEXCOORD);
    if (layout.tangentOffset >= 0)
        floatAttribute(ATTRIBUTE_TANGENT, 4, layout.stride, layout.tangentOffset);
    else
        glDisableVertexAttribArray(ATTRIBUTE_TANGENT);
    if (layout.colorOffset >= 0) {
        // Normalised for every format, so that the programs see 0..1.
        glEnableVertexAttribArray(ATTRIBUTE_COLOR);
        glVertexAttribPointer(ATTRIBUTE_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, layout.stride, offset(layout.colorOffset));
    } else {
        glDisableVertexAttribArray(ATTRIBUTE_COLOR);
    }
}

void COpenGLPixelShadedDevice::present()
{
    if (glReady())
        framesInFlight_.frameEnded();
}

// --- optional objects ---------------------------------------------------------------------

IMD5RenderData* COpenGLPixelShadedDevice::createMD5RenderData(const MD5DataDescription& description)
{
    // Groups are drawn from their base vertex; without base-vertex draws the
    // engine skins on the CPU.
    if (!gpuSkinning_ || !features().baseVertex || description.numJoints > kMaxSkinningJoints)
        return nullptr;
    return zk::engine::OGLMD5RenderData::create(*this, *this, description);
}

ISky* COpenGLPixelShadedDevice::createSky()
{
    if (!glReady() || !sky_.linked())
        return nullptr;
    return zk::engine::OGLSky::create(*this, *this);
}
