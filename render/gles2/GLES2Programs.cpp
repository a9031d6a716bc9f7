// The ES 2 style device's built-in programs: one lit source pair compiled
// for 1 to 8 lights and one unlit pair, plain or with vertex colours, each
// once for opaque draws and once for blended or masked ones
// (DISCARD_TRANSPARENT), in the
// OpenGL ES 2 dialect (no version line; desktop drivers read it as GLSL
// 1.10). Light is computed per vertex: the world light as a direction,
// the others as points, diffuse only.

#include <cstdio>
#include <vector>

#include "foundation/Log.h"
#include "render/gles2/GLES2Device.h"

using namespace zkdeviceinterface;
using namespace zkgles2;

namespace {

// NUM_LIGHTS must be defined ahead of this text. The normal is transformed with w = 0 so that
// translation leaves it alone, and a zero normal becomes +z because normalize would divide by
// zero. The two max calls guard the divisions in the same way. Attenuation example: constant 1,
// linear 0, quadratic 0.01 at distance 10 gives 1 / (1 + 1) = 0.5. The uniform and attribute names
// here are looked up as strings in UniformLocations::initialize and createShader, so a rename must
// be made in both places.
const char* const kLitVertexSource = R"(
attribute vec3 a_position;
attribute vec3 a_normal;
attribute vec2 a_texcoord;

uniform mat4 projectionMatrix;
uniform mat4 modelViewMatrix;
uniform vec4 worldAmbient;
struct Light {
    vec4 position;    // light 0: the way it travels; the others: a point
    vec4 attenuation; // constant, linear, quadratic
    vec4 diffuse;
};
uniform Light lights[NUM_LIGHTS];
uniform vec4 material[2]; // ambient, diffuse

varying vec4 v_intensity;
varying vec2 v_texcoord;

void main()
{
    vec4 v = modelViewMatrix * vec4(a_position, 1.0);
    gl_Position = projectionMatrix * v;
    gl_PointSize = 1.0;
    vec3 n = (modelViewMatrix * vec4(a_normal, 0.0)).xyz;
    n = length(n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, 1.0);
    vec3 d = lights[0].diffuse.rgb * clamp(dot(n, -lights[0].position.xyz), 0.0, 1.0);
#if NUM_LIGHTS > 1
    for (int i = 1; i < NUM_LIGHTS; ++i) {
        vec3 l = lights[i].position.xyz - v.xyz;
        float distance = max(length(l), 0.000001);
        vec4 a = lights[i].attenuation;
        float attenuation = 1.0 / max(a.x + a.y * distance + a.z * distance * distance, 0.000001);
        d += clamp(dot(n, l) / distance * attenuation, 0.0, 1.0) * lights[i].diffuse.rgb;
    }
#endif
    v_intensity = vec4(clamp(d * material[1].rgb + worldAmbient.rgb * material[0].rgb, 0.0, 1.0), material[1].a);
    v_texcoord = a_texcoord;
}
)";

// Alpha is the product of the mask's alpha, the material's diffuse alpha and the texture's alpha,
// so a zero in one of them makes the pixel transparent. A discarded pixel writes neither colour
// nor depth. The SRGB branch encodes the lit colour for display (0.5 becomes about 0.73) and
// leaves alpha linear. The precision line is needed because OpenGL ES gives fragment shaders no
// default float precision.
const char* const kLitFragmentSource = R"(
#ifdef GL_ES
precision mediump float;
#endif
uniform sampler2D texture;
uniform sampler2D mask;

varying vec4 v_intensity;
varying vec2 v_texcoord;

void main()
{
    vec4 c = texture2D(texture, v_texcoord);
    float alpha = texture2D(mask, v_texcoord).a * v_intensity.a * c.a;
#ifdef DISCARD_TRANSPARENT
    if (!(alpha > 0.0))
        discard;
#endif
    vec3 rgb = c.rgb * v_intensity.rgb;
#ifdef SRGB
    rgb = pow(rgb, vec3(1.0 / 2.2));
#endif
    gl_FragColor = vec4(rgb, alpha);
}
)";

// VERTEXCOLOR must be set for both stages or for neither, since the fragment stage reads the
// v_color written here; createShader gives both the same defines. The point size is written
// because it is undefined for point draws otherwise.
const char* const kUnlitVertexSource = R"(
attribute vec3 a_position;
attribute vec2 a_texcoord;
#ifdef VERTEXCOLOR
attribute vec4 a_color;
varying vec4 v_color;
#endif

uniform mat4 projectionMatrix;
uniform mat4 modelViewMatrix;

varying vec2 v_texcoord;

void main()
{
    gl_Position = projectionMatrix * (modelViewMatrix * vec4(a_position, 1.0));
    gl_PointSize = 1.0;
    v_texcoord = a_texcoord;
#ifdef VERTEXCOLOR
    v_color = a_color;
#endif
}
)";

// The vertex colour is multiplied in before the discard test, so a vertex alpha of 0 discards the
// pixel even where the texture is opaque. The SRGB encoding comes last, after all blending of the
// two colours.
const char* const kUnlitFragmentSource = R"(
#ifdef GL_ES
precision mediump float;
#endif
uniform sampler2D texture;
#ifdef VERTEXCOLOR
varying vec4 v_color;
#endif

varying vec2 v_texcoord;

void main()
{
    vec4 c = texture2D(texture, v_texcoord);
#ifdef VERTEXCOLOR
    c *= v_color;
#endif
#ifdef DISCARD_TRANSPARENT
    if (!(c.a > 0.0))
        discard;
#endif
#ifdef SRGB
    c.rgb = pow(c.rgb, vec3(1.0 / 2.2));
#endif
    gl_FragColor = c;
}
)";

// Reading an error also clears it, so a logged code arose after the previous check, not
// necessarily in the call just before.
void printGlError()
{
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        LOG_ERROR("GL Error %X\n", unsigned(error));
}

std::string infoLog(GLuint object, bool program)
{
    GLint length = 0;
    if (program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // The length GL gives includes the terminating zero, so 1 means an empty log.
    if (length <= 1)
        return {};
    std::string log(size_t(length), '\0');
    if (program)
        glGetProgramInfoLog(object, length, nullptr, log.data());
    else
        glGetShaderInfoLog(object, length, nullptr, log.data());
    // Drops the terminator GL wrote: a length of 12 leaves 11 characters.
    log.resize(length - 1);
    return log;
}

} // namespace

// The program must be linked and current, because glUniform1i writes to the current program. A
// uniform the program lacks gives location -1, which later glUniform calls ignore silently; a
// program built for 3 lights has -1 from lights[3] on, and an unlit one for all its light fields.
void CGLES2Device::UniformLocations::initialize(GLuint program)
{
    projection = glGetUniformLocation(program, "projectionMatrix");
    worldAmbient = glGetUniformLocation(program, "worldAmbient");
    for (int i = 0; i < kMaxLights; ++i) {
        const std::string base = "lights[" + std::to_string(i) + "]";
        lights[i].position = glGetUniformLocation(program, (base + ".position").c_str());
        lights[i].attenuation = glGetUniformLocation(program, (base + ".attenuation").c_str());
        lights[i].diffuse = glGetUniformLocation(program, (base + ".diffuse").c_str());
    }
    modelView = glGetUniformLocation(program, "modelViewMatrix");
    material = glGetUniformLocation(program, "material");
    // Sampler values are kept in the program object, so setting them once after the link is
    // enough: colour texture on unit 0, mask on unit 1.
    glUniform1i(glGetUniformLocation(program, "texture"), 0);
    glUniform1i(glGetUniformLocation(program, "mask"), 1);
}

// Returns true when the shader compiled, despite the name.
bool CGLES2Device::compileErrors(GLuint shader, std::string* log)
{
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE)
        LOG_WARNING("%s\n", "Shader compilation FAILED");
    const std::string text = infoLog(shader, false);
    // A compiler's remarks on a shader that built are only of interest when
    // tracing; on one that did not they say why.
    if (!text.empty())
        QUELORA_LOG_AT(compiled == GL_TRUE ? zk::log::Level::Debug : zk::log::Level::Warning, "Shader Info Log:\n%s\n",
                       text.c_str());
    // The caller's log is touched only on failure, and then never left empty, so that its report
    // has something to say.
    if (log && compiled != GL_TRUE)
        *log = text.empty() ? std::string("a shader did not compile") : text;
    return compiled == GL_TRUE;
}

// Compiles both stages, links them and looks up the uniforms, stopping at the first failure. After
// a false return the GL objects made so far are still held in `shader`, and the caller must pass
// it to deleteShader, as buildPrograms does. After a true return the new program is left current.
bool CGLES2Device::createShader(Shader& shader, const char* vertexText, const char* fragmentText,
                                const std::vector<std::string>& defines, std::string& log)
{
    // Frees what an earlier build left, whose names would otherwise be overwritten and lost.
    deleteShader(shader);
    shader.vertexShader = glCreateShader(GL_VERTEX_SHADER);
    shader.fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
    LOG_DEBUG("vs: %d. ps: %d", int(shader.vertexShader), int(shader.fragmentShader));
    std::string defineLines;
    // Empty entries stand for switches that are off, such as srgb in buildPrograms; a bare
    // "#define" would not compile. "NUM_LIGHTS 3" becomes the line "#define NUM_LIGHTS 3".
    for (const std::string& define : defines)
        if (!define.empty())
            defineLines += "#define " + define + "\n";
    // GL joins the strings in order, so the defines precede the #if lines that test them.
    const char* vertexStrings[3] = {"", defineLines.c_str(), vertexText};
    const char* fragmentStrings[3] = {"", defineLines.c_str(), fragmentText};
    glShaderSource(shader.vertexShader, 3, vertexStrings, nullptr);
    glShaderSource(shader.fragmentShader, 3, fragmentStrings, nullptr);
    printGlError();
    glCompileShader(shader.vertexShader);
    printGlError();
    if (!compileErrors(shader.vertexShader, &log))
        return false;
    glCompileShader(shader.fragmentShader);
    printGlError();
    if (!compileErrors(shader.fragmentShader, &log))
        return false;
    shader.program = glCreateProgram();
    printGlError();
    glAttachShader(shader.program, shader.vertexShader);
    glAttachShader(shader.program, shader.fragmentShader);
    printGlError();
    // Locations bound here take effect only at the link, so this must come first. Binding a name
    // the program does not have is no error, which lets one list serve lit and unlit programs
    // alike, and fixed locations let them share one vertex layout.
    glBindAttribLocation(shader.program, ATTRIBUTE_POSITION, "a_position");
    glBindAttribLocation(shader.program, ATTRIBUTE_NORMAL, "a_normal");
    glBindAttribLocation(shader.program, ATTRIBUTE_TEXCOORD, "a_texcoord");
    glBindAttribLocation(shader.program, ATTRIBUTE_COLOR, "a_color");
    glLinkProgram(shader.program);
    GLint linked = GL_FALSE;
    glGetProgramiv(shader.program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        log = infoLog(shader.program, true);
        LOG_WARNING("%s\n", log.c_str());
        if (log.empty())
            log = "a program did not link";
        return false;
    }
    shader.linked = true;
    // Needed before initialize, which sets the sampler uniforms of the current program.
    glUseProgram(shader.program);
    shader.uniforms.initialize(shader.program);
    return true;
}

// The program goes first, since GL keeps a deleted shader alive for as long as it is attached to a
// program.
void CGLES2Device::deleteShader(Shader& shader)
{
    if (shader.program)
        glDeleteProgram(shader.program);
    if (shader.vertexShader)
        glDeleteShader(shader.vertexShader);
    if (shader.fragmentShader)
        glDeleteShader(shader.fragmentShader);
    // Forgets the old names, so a second call does not delete them again.
    shader = Shader();
}

void CGLES2Device::buildPrograms(IInitResult* result)
{
    // The programs' own failures reach the init result: a device with no
    // working program must not pass for a working one.
    const std::string srgb = srgb_ ? "SRGB" : "";
    // The second set is for blended and masked draws (see ProgramSet).
    const std::string kinds[2] = {"", "DISCARD_TRANSPARENT"};
    // The highest light count for which both kinds have built; counts from 1 up to it have no
    // gaps.
    int built = 0;
    for (int n = 1; n <= kMaxLights; ++n) {
        std::string log;
        bool ok = true;
        // The blended variant is tried only once the opaque one has built, so log holds the text
        // of the one that failed.
        for (int blended = 0; blended < 2 && ok; ++blended)
            ok = createShader(programs_[blended].lit[n - 1], kLitVertexSource, kLitFragmentSource,
                              {"NUM_LIGHTS " + std::to_string(n), srgb, kinds[blended]}, log);
        // One failure ends the search. If 6 lights fail, lit[5] is cleared in both sets, even
        // where the opaque one had built, and lightCount becomes 5.
        if (!ok) {
            report(result, false, "Lit program for " + std::to_string(n) + " lights: " + log);
            for (ProgramSet& set : programs_)
                deleteShader(set.lit[n - 1]);
            break;
        }
        built = n;
    }
    if (built == 0)
        report(result, true, "The lit programs could not be built");
    // Draws must not use more lights than this, as the lit entries beyond it hold no program.
    caps_.lightCount = built;
    for (int blended = 0; blended < 2; ++blended) {
        ProgramSet& set = programs_[blended];
        const struct {
            Shader* shader;
            std::vector<std::string> defines;
            const char* name;
        } unlit[] = {{&set.vertexColor, {"VERTEXCOLOR", srgb, kinds[blended]}, "vertex colour"},
                     {&set.unlit, {srgb, kinds[blended]}, "unlit"}};
        // Each unlit program is tried on its own, so one failing does not keep the others from
        // being built.
        for (const auto& program : unlit) {
            std::string log;
            if (!createShader(*program.shader, kUnlitVertexSource, kUnlitFragmentSource, program.defines, log)) {
                report(result, false, std::string("The ") + program.name + " program: " + log);
                report(result, true, std::string("The ") + program.name + " program could not be built");
                deleteShader(*program.shader);
            }
        }
    }
    // Each successful createShader left its program current; this leaves none.
    glUseProgram(0);
}
