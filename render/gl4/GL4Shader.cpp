/*
 * Holds the tables that pair shader files into programs, and turns those files into compiled
 * shaders and linked programs. loadShader() reads a file and compiles it; an OGL4Program is then
 * linked, and its uniform blocks are bound by name. Failures are not thrown: they stay in the
 * object or come back as false, and log() gives the reason as text.
 */
#include "render/gl4/GL4Shader.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace zkgl4 {

// Index order of the files; programs refer to them by index.
const ShaderFile kShaderFiles[kShaderFileCount] = {
    {"default.vert", STAGE_VERTEX},
    {"default.frag", STAGE_FRAGMENT},
    {"normalmap.vert", STAGE_VERTEX},
    {"normalmap.frag", STAGE_FRAGMENT},
    {"normalmap_specularmap.frag", STAGE_FRAGMENT},
    {"no_lighting.vert", STAGE_VERTEX},
    {"no_lighting_materialcolor.frag", STAGE_FRAGMENT},
    {"no_lighting_vertexcolor.frag", STAGE_FRAGMENT},
    {"skybox.vert", STAGE_VERTEX},
    {"sky.vert", STAGE_VERTEX},
    {"sky.frag", STAGE_FRAGMENT},
    {"prelight.vert", STAGE_VERTEX},
    {"prelight.frag", STAGE_FRAGMENT},
    {"normalmap_prelight.vert", STAGE_VERTEX},
    {"normalmap_prelight.frag", STAGE_FRAGMENT},
    {"normalmap_specularmap_prelight.frag", STAGE_FRAGMENT},
};

// The numbers are positions in kShaderFiles, so inserting a file there shifts the pairs here: {2,
// 4} is normalmap.vert with normalmap_specularmap.frag. The last six entries repeat the pairs of
// entries 0, 1, 2, 7, 8 and 9 with the flag set.
const ProgramFiles kProgramFiles[kProgramCount] = {
    {0, 1},   {2, 3},   {2, 4},       {5, 6},       {5, 7},       {8, 7},         {9, 10},        {11, 12},
    {13, 14}, {13, 15}, {0, 1, true}, {2, 3, true}, {2, 4, true}, {11, 12, true}, {13, 14, true}, {13, 15, true},
};

// Gives -1 for a program that has no matte form, so test the result before using it as an index.
int matteProgram(int index)
{
    switch (index) {
    case PROGRAM_DEFAULT:
        return PROGRAM_DEFAULT_MATTE;
    case PROGRAM_NORMALMAP:
        return PROGRAM_NORMALMAP_MATTE;
    case PROGRAM_NORMALMAP_SPECULARMAP:
        return PROGRAM_NORMALMAP_SPECULARMAP_MATTE;
    case PROGRAM_PRELIGHT:
        return PROGRAM_PRELIGHT_MATTE;
    case PROGRAM_NORMALMAP_PRELIGHT:
        return PROGRAM_NORMALMAP_PRELIGHT_MATTE;
    case PROGRAM_NORMALMAP_PRELIGHT_SPECULARMAP:
        return PROGRAM_NORMALMAP_PRELIGHT_SPECULARMAP_MATTE;
    default:
        return -1;
    }
}

// The range check also covers the -1 that matteProgram() can return.
bool hasBlendedTwin(int index)
{
    return index >= 0 && index < kProgramCount && index != PROGRAM_SKY;
}

// On failure text keeps its old value. An empty file counts as read, because inserting no
// characters marks contents as failed, not file.
bool readTextFile(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream contents;
    contents << file.rdbuf();
    if (file.bad())
        return false;
    text = contents.str();
    return true;
}

// GL copies the source during glShaderSource, so the pointer need not outlive the call. A failed
// compile keeps the shader object, which log() needs for the message.
OGL4Shader::OGL4Shader(GLenum type, const std::string& source) : shader_(glCreateShader(type))
{
    const char* text = source.c_str();
    const GLint length = GLint(source.size());
    glShaderSource(shader_, 1, &text, &length);
    glCompileShader(shader_);
    GLint status = GL_FALSE;
    glGetShaderiv(shader_, GL_COMPILE_STATUS, &status);
    ok_ = status == GL_TRUE;
}

OGL4Shader::~OGL4Shader()
{
    if (shader_)
        glDeleteShader(shader_);
}

// Does not return null: an unreadable file gives an object that carries the error text. The prefix
// goes ahead of the file's text, and GLSL accepts only white space and comments before #version,
// so a prefix with code must bring that line itself.
std::unique_ptr<OGL4Shader> OGL4Shader::loadShader(GLenum type, const std::string& path, const std::string& prefix)
{
    std::string text;
    if (!readTextFile(path, text)) {
        std::unique_ptr<OGL4Shader> missing(new OGL4Shader());
        missing->readError_ = "could not read " + path;
        return missing;
    }
    return std::make_unique<OGL4Shader>(type, prefix + text);
}

std::string OGL4Shader::log() const
{
    // Comes first because a file that could not be read has no compiled shader to ask.
    if (!readError_.empty())
        return readError_;
    GLint length = 0;
    glGetShaderiv(shader_, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return {};
    // The extra zero byte ends the text even if GL writes nothing.
    std::vector<char> buffer(size_t(length) + 1, '\0');
    glGetShaderInfoLog(shader_, length, nullptr, buffer.data());
    return buffer.data();
}

// Call it after link(): block indices exist only in a linked program, and linking again resets the
// bindings. A name the program does not use is skipped, so one list of blocks can serve different
// programs.
void OGL4Program::bindUniformBlock(const char* name, GLuint binding)
{
    const GLuint index = glGetUniformBlockIndex(program_, name);
    if (index != GL_INVALID_INDEX)
        glUniformBlockBinding(program_, index, binding);
}

bool OGL4Program::link()
{
    glLinkProgram(program_);
    GLint status = GL_FALSE;
    glGetProgramiv(program_, GL_LINK_STATUS, &status);
    return status == GL_TRUE;
}

std::string OGL4Program::log() const
{
    GLint length = 0;
    glGetProgramiv(program_, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return {};
    std::vector<char> buffer(size_t(length) + 1, '\0');
    glGetProgramInfoLog(program_, length, nullptr, buffer.data());
    return buffer.data();
}

} // namespace zkgl4
