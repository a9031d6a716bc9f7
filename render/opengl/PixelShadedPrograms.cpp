// Building the per-pixel-lit device's programs from its shader files: one
// program of each lit kind, with room for the most lights the lit default
// program builds with (the device's light count), then the unlit ones and
// the sky. A feature whose program fails to build is switched off alone
// (normal maps, GPU skinning, the terrain grid, the sky); the lit default
// program (for the world light at least) and the unlit ones are required,
// and failing them is an initialisation error.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "foundation/Log.h"
#include "render/opengl/PixelShadedDevice.h"

using namespace zkdeviceinterface;
using namespace zkopengl;

namespace {

// Files in load order; the first one missing ends initialisation.
enum ShaderFile {
    FILE_DEFAULT_VS,
    FILE_UNLIT_VS,
    FILE_VERTEXCOLOR_VS,
    FILE_NORMALMAP_VS,
    FILE_SKINNING_VS,
    FILE_SKY_VS,
    FILE_DEFAULT_FS,
    FILE_UNLIT_FS,
    FILE_VERTEXCOLOR_FS,
    FILE_NORMALMAP_FS,
    FILE_MATERIALCOLOR_FS,
    FILE_SKY_FS,
    // Shared by every fragment shader: uniforms, lighting, fog and output.
    FILE_COMMON,
    FILE_COUNT,
};

constexpr const char* kFileNames[FILE_COUNT] = {
    "gl_default.vsh",
    "gl_no_lighting.vsh",
    "gl_no_lighting_vertexcolor.vsh",
    "gl_normalmap.vsh",
    "gl_vertexskinning.vsh",
    "gl_sky.vsh",
    "gl_default.fsh",
    "gl_no_lighting.fsh",
    "gl_no_lighting_vertexcolor.fsh",
    "gl_normalmap.fsh",
    "gl_no_lighting_materialcolor.fsh",
    "gl_sky.fsh",
    "gl_common.glsl",
};

// Shader objects of one build, deleted when it ends (linked programs keep
// what they need).
class ShaderObjects {
public:
    ShaderObjects() = default;
    ShaderObjects(const ShaderObjects&) = delete;
    ShaderObjects& operator=(const ShaderObjects&) = delete;
    ~ShaderObjects()
    {
        for (GLuint shader : shaders_)
            glDeleteShader(shader);
    }
    GLuint keep(GLuint shader)
    {
        if (shader)
            shaders_.push_back(shader);
        return shader;
    }

private:
    std::vector<GLuint> shaders_;
};

std::string lightCountDefine(int n)
{
    return "NUM_LIGHTS " + std::to_string(n);
}

} // namespace

bool COpenGLPixelShadedDevice::loadFile(const std::string& path, std::string& text)
{
    text.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        LOG_ERROR("Could not open file: %s\n", path.c_str());
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

void COpenGLPixelShadedDevice::UniformLocations::initialize(GLuint program)
{
    for (int i = 0; i < kMaxShaderLights; ++i) {
        const std::string base = "lights[" + std::to_string(i) + "]";
        lights[i].position = glGetUniformLocation(program, (base + ".position").c_str());
        lights[i].diffuse = glGetUniformLocation(program, (base + ".diffuse").c_str());
        lights[i].attenuation = glGetUniformLocation(program, (base + ".attenuation").c_str());
        lights[i].directionCutoff = glGetUniformLocation(program, (base + ".direction_cutoff").c_str());
        lights[i].coneScale = glGetUniformLocation(program, (base + ".cone_scale").c_str());
    }
    material.ambient = glGetUniformLocation(program, "material.ambient");
    material.diffuse = glGetUniformLocation(program, "material.diffuse");
    material.specular = glGetUniformLocation(program, "material.specular");
    material.shininess = glGetUniformLocation(program, "material.shininess");
    worldLight.position = glGetUniformLocation(program, "worldLight.position");
    worldLight.ambient = glGetUniformLocation(program, "worldLight.ambient");
    worldLight.diffuse = glGetUniformLocation(program, "worldLight.diffuse");
    worldLight.specular = glGetUniformLocation(program, "worldLight.specular");
    localLightCount = glGetUniformLocation(program, "localLightCount");
    skinningMatrices = glGetUniformLocation(program, "skinningMatrices");
    fogMode = glGetUniformLocation(program, "fogMode");
}

bool COpenGLPixelShadedDevice::compileShader(GLuint& out, GLenum type, const std::string& source,
                                             const std::vector<std::string>& defines, std::vector<std::string>& logs)
{
    out = 0;
    const GLuint shader = glCreateShader(type);
    std::string preamble = features().atLeast(3, 0) ? "#version 130\n" : "";
    for (const std::string& define : defines)
        if (!define.empty())
            preamble += "#define " + define + "\n";
    preamble += "#line 0\n";
    const char* strings[2] = {preamble.c_str(), source.c_str()};
    glShaderSource(shader, 2, strings, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    GLint logLength = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    std::string log;
    if (logLength > 1) {
        log.resize(size_t(logLength));
        glGetShaderInfoLog(shader, logLength, nullptr, log.data());
        log.resize(std::strlen(log.c_str()));
        // Remarks on a shader that built are only of interest when tracing.
        QUELORA_LOG_AT(compiled == GL_TRUE ? zk::log::Level::Debug : zk::log::Level::Warning, "%s", log.c_str());
    }
    if (compiled != GL_TRUE) {
        logs.push_back(log.empty() ? std::string("a shader did not compile") : log);
        glDeleteShader(shader);
        return true;
    }
    out = shader;
    return false;
}

bool COpenGLPixelShadedDevice::setupShader(Shader& shader, GLuint vertexShader, GLuint fragmentShader)
{
    shader = Shader();
    if (!vertexShader || !fragmentShader)
        return false;
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glBindAttribLocation(program, ATTRIBUTE_NORMAL, "a_normal");
    glBindAttribLocation(program, ATTRIBUTE_TEXCOORD, "a_texcoord");
    glBindAttribLocation(program, ATTRIBUTE_TANGENT, "a_tangent");
    glBindAttribLocation(program, ATTRIBUTE_COLOR, "a_color");
    glBindAttribLocation(program, ATTRIBUTE_WEIGHTS, "a_weights");
    glBindAttribLocation(program, ATTRIBUTE_JOINTS, "a_joints");
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    GLint logLength = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 1) {
        std::string log(size_t(logLength), '\0');
        glGetProgramInfoLog(program, logLength, nullptr, log.data());
        QUELORA_LOG_AT(linked == GL_TRUE ? zk::log::Level::Debug : zk::log::Level::Warning, "%s", log.c_str());
    }
    if (linked != GL_TRUE) {
        // A program that did not link must not pass for one that did.
        glDeleteProgram(program);
        return false;
    }
    checkErrors();
    shader.program = program;
    shader.uniforms.initialize(program);
    return true;
}

bool COpenGLPixelShadedDevice::buildPrograms(const std::string& folder, IInitResult* result)
{
    std::string text[FILE_COUNT];
    for (int file = 0; file < FILE_COUNT; ++file) {
        if (!loadFile(folder + kFileNames[file], text[file])) {
            reportError((std::string("Could not load ") + kFileNames[file]).c_str());
            return false;
        }
    }
    // Fragment shaders are their common part and their own text.
    const auto fragment = [&](int file) { return text[FILE_COMMON] + "\n#line 0\n" + text[file]; };
    const GlFeatures& f = features();
    const std::string gamma = srgbInShaders_ ? "GAMMA_CORRECTION" : "";
    const std::string localSpecular = localLightsSpecular_ ? "LOCAL_LIGHTS_SPECULAR" : "";
    std::vector<std::string> logs;
    ShaderObjects objects;
    const auto compile = [&](GLenum type, const std::string& source, const std::vector<std::string>& defines) {
        GLuint shader = 0;
        compileShader(shader, type, source, defines, logs);
        return objects.keep(shader);
    };

    const GLuint defaultVs = compile(GL_VERTEX_SHADER, text[FILE_DEFAULT_VS], {});
    const GLuint unlitVs = compile(GL_VERTEX_SHADER, text[FILE_UNLIT_VS], {});
    const GLuint vertexColorVs = compile(GL_VERTEX_SHADER, text[FILE_VERTEXCOLOR_VS], {});
    const GLuint normalMapVs = compile(GL_VERTEX_SHADER, text[FILE_NORMALMAP_VS], {});
    const GLuint skyVs = compile(GL_VERTEX_SHADER, text[FILE_SKY_VS], {});
    // Integer joint indices need GL 3.0 or EXT_gpu_shader4.
    const bool skinningSupported = f.atLeast(3, 0) || f.gpuShader4;
    const GLuint skinningVs = skinningSupported ? compile(GL_VERTEX_SHADER, text[FILE_SKINNING_VS], {}) : 0;
    gpuSkinning_ = skinningVs != 0;
    normalMaps_ = normalMapVs != 0;
    const auto dropGroup = [this](ProgramGroup group) {
        if (lit_[group].program)
            glDeleteProgram(lit_[group].program);
        lit_[group] = Shader();
    };

    // The most lights the lit default program takes: a driver may refuse
    // the full array (too many uniforms). Only the first refusal is logged;
    // the smaller tries fail the same way.
    int built = 0;
    ShaderObjects litShaders;
    GLuint defaultFs = 0;
    const size_t logsBeforeLights = logs.size();
    for (int n = kMaxShaderLights; n >= 1 && built == 0; --n) {
        if (!compileShader(defaultFs, GL_FRAGMENT_SHADER, fragment(FILE_DEFAULT_FS),
                           {gamma, lightCountDefine(n), localSpecular}, logs) &&
            setupShader(lit_[GROUP_DEFAULT], defaultVs, litShaders.keep(defaultFs)))
            built = n;
    }
    logs.resize(std::min(logs.size(), logsBeforeLights + 1));
    const std::vector<std::string> lighting = {gamma, lightCountDefine(built), localSpecular};
    // Optional features, with room for as many lights: a failure switches
    // off that feature only.
    const auto buildLit = [&](ProgramGroup group, GLuint vs, int fsFile, const std::vector<std::string>& defines) {
        GLuint fs = 0;
        if (!compileShader(fs, GL_FRAGMENT_SHADER, fragment(fsFile), defines, logs) &&
            setupShader(lit_[group], vs, litShaders.keep(fs)))
            return true;
        dropGroup(group);
        return false;
    };
    if (built == 0) {
        gpuSkinning_ = normalMaps_ = terrainGrid_ = false;
    } else {
        gpuSkinning_ = gpuSkinning_ && setupShader(lit_[GROUP_SKINNED_DEFAULT], skinningVs, defaultFs);
        // The matte twin is a saving only: without it matte materials draw
        // with the default program, to the same image.
        std::vector<std::string> matte = lighting;
        matte.push_back("NO_SPECULAR");
        GLuint matteFs = 0;
        if (!compileShader(matteFs, GL_FRAGMENT_SHADER, fragment(FILE_DEFAULT_FS), matte, logs))
            setupShader(matteDefault_, defaultVs, litShaders.keep(matteFs));
        if (normalMaps_) {
            std::vector<std::string> specular = lighting;
            specular.push_back("SPECULARMAP");
            normalMaps_ = buildLit(GROUP_NORMALMAP, normalMapVs, FILE_NORMALMAP_FS, lighting) &&
                          buildLit(GROUP_NORMALMAP_SPECULARMAP, normalMapVs, FILE_NORMALMAP_FS, specular);
            if (!normalMaps_)
                dropGroup(GROUP_NORMALMAP);
        }
        terrainGrid_ = terrainGrid_ && buildLit(GROUP_TERRAIN_GRID, defaultVs, FILE_DEFAULT_FS,
                                                {gamma, lightCountDefine(built), "GRID"});
    }
    caps().lightCount = built;

    const auto unlit = [&](Shader& shader, GLuint vs, int fsFile, const char* name, bool required) {
        GLuint fs = 0;
        if (!compileShader(fs, GL_FRAGMENT_SHADER, fragment(fsFile), {gamma}, logs))
            objects.keep(fs);
        if (setupShader(shader, vs, fs))
            return;
        const std::string text = std::string("The ") + name + " program could not be built";
        if (required)
            reportError(text.c_str());
        else
            reportWarning(text.c_str());
    };
    unlit(unlit_, unlitVs, FILE_UNLIT_FS, "unlit", true);
    unlit(vertexColor_, vertexColorVs, FILE_VERTEXCOLOR_FS, "unlit vertex colour", true);
    unlit(materialColor_, unlitVs, FILE_MATERIALCOLOR_FS, "unlit material colour", true);
    unlit(sky_, skyVs, FILE_SKY_FS, "sky", false);

    for (const std::string& log : logs)
        reportWarning(log.c_str());
    if (built == 0)
        reportError("The lit programs could not be built");
    if (skinningSupported && !gpuSkinning_)
        reportWarning("GPU skinning is off: its program could not be built");
    return built > 0 && !initErrors() && !(result && result->hasErrors());
}
