// Building the per-pixel-lit device's programs from its shader files: one
// program of each lit kind per light count, then the unlit ones and the
// sky. A feature whose program fails to build is switched off alone (normal
// maps, GPU skinning, the terrain grid, the sky); the lit default program
// for one light and the unlit ones are required, and failing them is an
// initialisation error.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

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
    "gl_default.vsh",     "gl_no_lighting.vsh",    "gl_no_lighting_vertexcolor.vsh", "gl_normalmap.vsh",
    "gl_vertexskinning.vsh", "gl_sky.vsh",         "gl_default.fsh",                 "gl_no_lighting.fsh",
    "gl_no_lighting_vertexcolor.fsh", "gl_normalmap.fsh", "gl_no_lighting_materialcolor.fsh", "gl_sky.fsh",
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
        std::fprintf(stderr, "Could not open file: %s\n", path.c_str());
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
    }
    material.ambient = glGetUniformLocation(program, "material.ambient");
    material.diffuse = glGetUniformLocation(program, "material.diffuse");
    material.specular = glGetUniformLocation(program, "material.specular");
    material.shininess = glGetUniformLocation(program, "material.shininess");
    worldLight.position = glGetUniformLocation(program, "worldLight.position");
    worldLight.ambient = glGetUniformLocation(program, "worldLight.ambient");
    worldLight.diffuse = glGetUniformLocation(program, "worldLight.diffuse");
    worldLight.specular = glGetUniformLocation(program, "worldLight.specular");
    skinningMatrices = glGetUniformLocation(program, "skinningMatrices");
    fogMode = glGetUniformLocation(program, "fogMode");
}

bool COpenGLPixelShadedDevice::compileShader(GLuint& out, GLenum type, const std::string& source,
                                             const std::vector<std::string>& defines,
                                             std::vector<std::string>& logs)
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
        std::printf("%s\n", log.c_str());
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
        std::printf("%s\n", log.c_str());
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
        for (Shader& shader : lit_[group]) {
            if (shader.program)
                glDeleteProgram(shader.program);
            shader = Shader();
        }
    };

    int built = 0;
    for (int n = 1; n <= kMaxShaderLights; ++n) {
        const std::vector<std::string> lighting = {gamma, lightCountDefine(n), localSpecular};
        ShaderObjects perCount;
        GLuint defaultFs = 0;
        if (compileShader(defaultFs, GL_FRAGMENT_SHADER, fragment(FILE_DEFAULT_FS), lighting, logs))
            break;
        perCount.keep(defaultFs);
        if (!setupShader(lit_[GROUP_DEFAULT][n - 1], defaultVs, defaultFs))
            break;
        // Optional features: a failure switches off that feature only.
        if (gpuSkinning_ && !setupShader(lit_[GROUP_SKINNED_DEFAULT][n - 1], skinningVs, defaultFs)) {
            gpuSkinning_ = false;
            dropGroup(GROUP_SKINNED_DEFAULT);
        }
        if (normalMaps_) {
            std::vector<std::string> specular = lighting;
            specular.push_back("SPECULARMAP");
            GLuint normalFs = 0;
            GLuint specularFs = 0;
            const bool compiled =
                !compileShader(normalFs, GL_FRAGMENT_SHADER, fragment(FILE_NORMALMAP_FS), lighting, logs) &&
                !compileShader(specularFs, GL_FRAGMENT_SHADER, fragment(FILE_NORMALMAP_FS), specular, logs);
            perCount.keep(normalFs);
            perCount.keep(specularFs);
            if (!compiled || !setupShader(lit_[GROUP_NORMALMAP][n - 1], normalMapVs, normalFs) ||
                !setupShader(lit_[GROUP_NORMALMAP_SPECULARMAP][n - 1], normalMapVs, specularFs)) {
                normalMaps_ = false;
                dropGroup(GROUP_NORMALMAP);
                dropGroup(GROUP_NORMALMAP_SPECULARMAP);
            }
        }
        if (terrainGrid_) {
            GLuint gridFs = 0;
            const bool compiled = !compileShader(gridFs, GL_FRAGMENT_SHADER, fragment(FILE_DEFAULT_FS),
                                                 {gamma, lightCountDefine(n), "GRID"}, logs);
            perCount.keep(gridFs);
            if (!compiled || !setupShader(lit_[GROUP_TERRAIN_GRID][n - 1], defaultVs, gridFs)) {
                terrainGrid_ = false;
                dropGroup(GROUP_TERRAIN_GRID);
            }
        }
        built = n;
    }
    // Normal maps and the grid must cover every count the device announces.
    for (ProgramGroup group : {GROUP_NORMALMAP, GROUP_NORMALMAP_SPECULARMAP, GROUP_TERRAIN_GRID, GROUP_SKINNED_DEFAULT})
        for (int n = built + 1; n <= kMaxShaderLights; ++n)
            if (lit_[group][n - 1].program) {
                glDeleteProgram(lit_[group][n - 1].program);
                lit_[group][n - 1] = Shader();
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
