#pragma once
// GLSL shader and program wrappers of the OpenGL 4 device, and the table of
// its shader files and programs. Render thread.

#include <GL/glew.h>

#include <memory>
#include <string>

namespace zkgl4 {

// Put in front of every shader file: the version line and the stage define.
// common.glsl (blocks, uniforms, lighting and fog) follows, then the file.
inline constexpr const char* kShaderVersionLine = "#version 330 core\n";
inline constexpr const char* kCommonShaderFile = "common.glsl";

class OGL4Shader {
public:
    // Compiles source as a shader of type.
    OGL4Shader(GLenum type, const std::string& source);
    ~OGL4Shader();
    OGL4Shader(const OGL4Shader&) = delete;
    OGL4Shader& operator=(const OGL4Shader&) = delete;

    // Reads the file at path and compiles prefix + its text. A file that
    // cannot be read is not compiled: ok() is false and log() says so.
    static std::unique_ptr<OGL4Shader> loadShader(GLenum type, const std::string& path, const std::string& prefix = {});

    bool ok() const { return ok_; }
    GLuint getShader() const { return shader_; }
    std::string log() const;

private:
    OGL4Shader() = default;

    GLuint shader_ = 0;
    bool ok_ = false;
    std::string readError_;
};

// Holds a program name; the owner deletes the program (programs outlive
// their wrapper in the device's table).
class OGL4Program {
public:
    OGL4Program() : program_(glCreateProgram()) {}

    void attach(GLuint shader) { glAttachShader(program_, shader); }
    void bindAttribLocation(GLuint index, const char* name) { glBindAttribLocation(program_, index, name); }
    void bindFragDataLocation(GLuint color, const char* name) { glBindFragDataLocation(program_, color, name); }
    // A missing block is skipped silently.
    void bindUniformBlock(const char* name, GLuint binding);
    bool link();
    std::string log() const;
    GLuint program() const { return program_; }

private:
    GLuint program_;
};

// Reads a whole text file; false when it cannot be read.
bool readTextFile(const std::string& path, std::string& text);

enum ShaderStage { STAGE_VERTEX, STAGE_FRAGMENT };

struct ShaderFile {
    const char* name;
    ShaderStage stage;
};

inline constexpr int kShaderFileCount = 16;
extern const ShaderFile kShaderFiles[kShaderFileCount];

// Programs by index; the render modes choose among them.
enum ProgramIndex : int {
    PROGRAM_DEFAULT = 0,
    PROGRAM_NORMALMAP = 1,
    PROGRAM_NORMALMAP_SPECULARMAP = 2,
    PROGRAM_MATERIALCOLOR = 3,
    PROGRAM_VERTEXCOLOR = 4,
    PROGRAM_SKYBOX = 5,
    PROGRAM_SKY = 6,
    PROGRAM_PRELIGHT = 7,
    PROGRAM_NORMALMAP_PRELIGHT = 8,
    PROGRAM_NORMALMAP_PRELIGHT_SPECULARMAP = 9,
    // The lit programs again, built without the specular sums, for
    // materials whose specular colour is black: on llvmpipe every
    // instruction of a shader runs whatever its branches decide, so only
    // a program without them saves their cost (about a fifth of a lamp's).
    PROGRAM_DEFAULT_MATTE = 10,
    PROGRAM_NORMALMAP_MATTE = 11,
    PROGRAM_NORMALMAP_SPECULARMAP_MATTE = 12,
    PROGRAM_PRELIGHT_MATTE = 13,
    PROGRAM_NORMALMAP_PRELIGHT_MATTE = 14,
    PROGRAM_NORMALMAP_PRELIGHT_SPECULARMAP_MATTE = 15,
};
inline constexpr int kProgramCount = 16;
// The programs before the matte ones: those built when the shaders load.
inline constexpr int kPlainProgramCount = PROGRAM_DEFAULT_MATTE;

struct ProgramFiles {
    int vertexFile; // index into kShaderFiles
    int fragmentFile;
    bool matte = false; // the fragment file built with kMatteDefine
};

// Put in front of a matte program's fragment shader.
inline constexpr const char* kMatteDefine = "#define NO_SPECULAR\n";

// Put in front of the fragment shader of a program for blended and masked
// draws: it drops fragments whose alpha is 0 (common.glsl, writeColor).
inline constexpr const char* kBlendedDefine = "#define DISCARD_TRANSPARENT\n";

// The matte twin of a lit program, or -1 for a program without one.
int matteProgram(int index);
// Whether the program has a twin for blended and masked draws: every
// program but the sky's, whose colour is always opaque.
bool hasBlendedTwin(int index);
extern const ProgramFiles kProgramFiles[kProgramCount];

} // namespace zkgl4
