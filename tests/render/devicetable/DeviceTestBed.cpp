/*
 * Keeps one OpenGL context for the whole test binary, with two off-screen framebuffers, and offers
 * what device tests draw and measure with. The first call of bed() makes the context and the
 * framebuffers, and later calls return the same record, including a failed start. Geometry,
 * textures and state are set up through the Device interface, while readPixel() takes results from
 * the bound framebuffer or from a reader set by setPixelReader(). A global test environment drops
 * the context after the last test.
 */
#include "tests/render/devicetable/DeviceTestBed.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace devicetest {

using namespace zkdeviceinterface;

namespace {

// Leaves the new framebuffer bound and returns 0 if it is incomplete, which bed() reports as an
// error.
GLuint makeFramebuffer(GLenum colorFormat)
{
    GLuint framebuffer = 0;
    GLuint color = 0;
    GLuint depth = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &color);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    glRenderbufferStorage(GL_RENDERBUFFER, colorFormat, kSize, kSize);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    // One packed buffer serves as both depth and stencil, so it is attached twice below.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kSize, kSize);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    return complete ? framebuffer : 0;
}

// Null until the first bed() call and again after the teardown; bed() uses it to tell whether the
// setup has run.
std::unique_ptr<zktest::GlTestContext> context;

// The context goes before the process exits, with every GL object of the
// tests already released.
class ContextEnvironment final : public testing::Environment {
public:
    void TearDown() override
    {
        // A binary whose tests did not call bed() has nothing to free, and calling bed() below
        // would make a context just to destroy it.
        if (!context)
            return;
        // The context exists at this point, so the kind named here has no effect.
        GlBed& b = bed(ContextKind::Core45);
        const GLuint framebuffers[2] = {b.srgbFramebuffer, b.linearFramebuffer};
        // The framebuffers are deleted while their context still exists, hence the reset comes
        // last.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(2, framebuffers);
        context.reset();
    }
};
// Registered while statics are initialised, before the tests run. GoogleTest takes ownership of
// the environment, so nothing here may delete it.
[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new ContextEnvironment);

} // namespace

GlBed& bed(ContextKind kind)
{
    static GlBed instance;
    // The context pointer is set even when the start fails, so a failure is not retried: later
    // calls return the record with ok false and the first error.
    if (!context) {
        instance.kind = kind;
        context = std::make_unique<zktest::GlTestContext>(kind, kSize, kSize);
        if (!context->ok()) {
            instance.error = context->error();
        } else if (!zktest::initGlew(&instance.error)) {
            instance.ok = false;
        } else {
            instance.srgbFramebuffer = makeFramebuffer(GL_SRGB8_ALPHA8);
            instance.linearFramebuffer = makeFramebuffer(GL_RGBA8);
            instance.ok = instance.srgbFramebuffer && instance.linearFramebuffer;
            // Calls bed() again, which returns at once because the context is already set. The
            // sRGB framebuffer is therefore what a test finds bound after the first call.
            useFramebuffer(true);
            zktest::warmUpDriver(kind == ContextKind::Es2);
            if (!instance.ok)
                instance.error = "framebuffer objects incomplete";
        }
    }
    return instance;
}

// Call bed() with the wanted kind first: if this came first, its own call would fix the whole
// binary to a Core45 context.
void useFramebuffer(bool srgb)
{
    const GlBed& b = bed(ContextKind::Core45);
    glBindFramebuffer(GL_FRAMEBUFFER, srgb ? b.srgbFramebuffer : b.linearFramebuffer);
    // The test uses the kind stored in the record, which is the real one, and not the kind passed
    // above.
    if (b.kind != ContextKind::Es2) // OpenGL ES draws into attachment 0 of a framebuffer object anyway
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
}

namespace {
// Applies to the whole binary and stays set from test to test until it is replaced or set to null.
PixelReader g_pixelReader = nullptr;
} // namespace

void setPixelReader(PixelReader reader)
{
    g_pixelReader = reader;
}

std::array<uint8_t, 4> readPixel(int x, int y)
{
    // With a reader set, no GL call is made here, so this path needs no context.
    if (g_pixelReader)
        return g_pixelReader(x, y);
    glFinish();
    std::array<uint8_t, 4> pixel{};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    return pixel;
}

std::string MapConfig::getString(const std::string& key, const std::string& fallback) const
{
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
}

// The fallback is for absent keys only. Text that is no number gives 0, and "12abc" gives 12.
int MapConfig::getInteger(const std::string& key, int fallback) const
{
    auto it = values.find(key);
    return it == values.end() ? fallback : std::atoi(it->second.c_str());
}

float MapConfig::getFloat(const std::string& key, float fallback) const
{
    auto it = values.find(key);
    return it == values.end() ? fallback : std::strtof(it->second.c_str(), nullptr);
}

// A key that is present with any other text, such as "yes" or "TRUE", is false whatever the
// fallback says.
bool MapConfig::getBool(const std::string& key, bool fallback) const
{
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second == "1" || it->second == "true";
}

void MapConfig::setBool(const std::string& key, bool value)
{
    values[key] = value ? "1" : "0";
    // Records each call, so a key set twice is listed twice.
    written.push_back(key);
}

// Returns an empty string if the folder cannot be made. The caller has to remove the folder.
std::string makeScratchFolder(const char* prefix)
{
    const char* base = std::getenv("QUELORA_TEST_TMP");
    std::filesystem::path root = base ? base : std::filesystem::temp_directory_path().string();
    std::filesystem::create_directories(root);
    std::string pattern = (root / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp overwrites the X characters in place, so it needs a writable copy that ends in a
    // zero byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    return made ? made : std::string();
}

// Without the environment variable the path is relative to the working directory. Nothing checks
// that the folder exists.
std::string shaderFolder(const char* renderer)
{
    const char* resources = std::getenv("QUELORA_RESOURCES");
    return std::string(resources ? resources : "resources") + "/shaders/" + renderer;
}

SceneDescription basicScene()
{
    SceneDescription scene;
    scene.camera.projection.kind = PROJECTION_PERSPECTIVE;
    scene.camera.projection.params[0] = 1.0f;
    // At 90 degrees the view at z = -1 spans -1 to 1, so a quad with those corners fills the whole
    // picture. The texture test below relies on this to find its pixels.
    scene.camera.projection.params[1] = float(M_PI / 2);
    scene.camera.projection.params[2] = 0.1f;
    scene.camera.projection.params[3] = 100.0f;
    scene.camera.viewMatrix = glm::dmat4(1.0);
    scene.ambient = glm::vec3(1.0f);
    return scene;
}

BufferPtr makeQuad(Device& device, float x0, float y0, float x1, float y1, float z)
{
    // Strip order: bottom left, bottom right, top left, top right (CCW).
    const float vertices[4][8] = {
        {x0, y0, z, 0, 0, 1, 0, 1},
        {x1, y0, z, 0, 0, 1, 1, 1},
        {x0, y1, z, 0, 0, 1, 0, 0},
        {x1, y1, z, 0, 0, 1, 1, 0},
    };
    // Four vertices of 8 floats (position, normal, texture coordinates) make 128 bytes. The layout
    // of the array must match the format named here.
    return BufferPtr(
        device.createVertexBuffer(sizeof(vertices), Device::VF_V3F_N3F_T2F, Device::USAGE_STATIC, vertices));
}

// Cells must be 1 to 255: 0 would divide by zero, and 256 would need 257 x 257 vertices, more than
// a 16-bit index can reach. With 2 cells there are 9 vertices and 24 indices.
Grid makeGrid(Device& device, float halfSize, int cells, float z)
{
    std::vector<float> vertices;
    const int side = cells + 1;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const float u = float(i) / float(cells);
            const float v = float(j) / float(cells);
            vertices.insert(vertices.end(),
                            {-halfSize + 2 * halfSize * u, -halfSize + 2 * halfSize * v, z, 0, 0, 1, u, 1 - v});
        }
    std::vector<uint16_t> indices;
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            // Vertices are stored row by row from the bottom, so with 2 cells a side is 3 and
            // at(1, 1) is 4.
            const auto at = [side](int x, int y) { return uint16_t(y * side + x); };
            // Two counter-clockwise triangles share the diagonal of the cell. The first cell of a
            // grid with 2 cells gives 0, 1, 4 and 0, 4, 3.
            indices.insert(indices.end(),
                           {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    Grid grid;
    grid.vertices.reset(device.createVertexBuffer(vertices.size() * sizeof(float), Device::VF_V3F_N3F_T2F,
                                                  Device::USAGE_STATIC, vertices.data()));
    grid.indices.reset(
        device.createIndexBuffer(indices.size() * sizeof(uint16_t), Device::USAGE_STATIC, indices.data()));
    grid.indexCount = int(indices.size());
    return grid;
}

void drawGrid(Device& device, const Grid& grid)
{
    // The bind returns something that tests false on success. On failure the assertion leaves only
    // this function; the caller carries on without the draw.
    ASSERT_FALSE(device.bindVertexBuffer(grid.vertices.get(), Device::VF_V3F_N3F_T2F));
    device.bindIndexBuffer(grid.indices.get());
    device.drawIndexedPrimitive(Device::PT_TRIANGLES, 0, grid.indexCount);
}

void drawQuad(Device& device, Buffer* quad, Device::VERTEXFORMAT format)
{
    ASSERT_FALSE(device.bindVertexBuffer(quad, format));
    device.drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
}

// The state stays on the device after the call, so a later draw that needs a texture or another
// mode must set it again.
void solidColour(Device* device, glm::vec4 colour)
{
    device->setRenderMode(Device::RM_MATERIALCOLOR);
    device->setTexture(nullptr, 0);
    device->setTexture(nullptr, 1);
    device->setColorMaterial(1, 1, 0, 0, 1, colour);
}

void expectTextureFilteredAfterUntexturedDraw(Device& device, const std::function<void(Handler&)>& frame)
{
    // Two RGBA texels side by side, black on the left and white on the right, both opaque.
    const uint8_t texels[] = {0, 0, 0, 255, 255, 255, 255, 255};
    Device::TextureLevel level{2, 1, texels};
    TexturePtr blackWhite(device.createTexture(Device::TF_RGBA8, 1, &level, "black and white"));
    ASSERT_TRUE(blackWhite);
    BufferPtr left = makeQuad(device, -1, -1, 0, 1, -1);
    BufferPtr right = makeQuad(device, 0, -1, 1, 1, -1);
    Handler handler;
    // The lambda refers to the local quads and texture, so the handler must run before this
    // function returns, which the call of frame() below does.
    handler.opaque = [&](Device* d) {
        d->setRenderMode(Device::RM_DEFAULT);
        d->setTexture(nullptr, 1);
        d->setColorMaterial(1, 0, 0, 0, 1, glm::vec4(0, 1, 0, 1));
        d->setTexture(nullptr, 0);
        drawQuad(*d, left.get());
        d->setColorMaterial(1, 0, 0, 0, 1, glm::vec4(1));
        d->setTexture(blackWhite.get(), 0);
        drawQuad(*d, right.get());
    };
    frame(handler);
    const auto untextured = readPixel(kSize / 4, kSize / 2);
    EXPECT_LE(untextured[0], 2);
    EXPECT_GE(untextured[1], 250) << "the untextured quad, drawn first, keeps its colour";
    // The right half covers pixels 32 to 63, so the texel centres lie at x = 40 and 56, and x = 48
    // is half way. Unfiltered sampling would give 0 or 255 there. An even blend reads about 128 in
    // a plain framebuffer and 188 in an sRGB one, and the limits admit both.
    const auto middle = readPixel(kSize * 3 / 4, kSize / 2);
    EXPECT_GT(middle[0], 40);
    EXPECT_LT(middle[0], 215);
    EXPECT_GT(readPixel(kSize - 6, kSize / 2)[0], middle[0]) << "brighter towards the white texel";
}

TexturePtr makeSolidTexture(Device& device, Device::TEXTUREFORMAT format, int w, int h,
                            const std::vector<uint8_t>& texel)
{
    std::vector<uint8_t> pixels;
    const bool compressed = isCompressedFormat(format);
    // Compressed formats store blocks of 4 x 4 texels, rounded up at the edges: 5 x 5 texels need
    // 2 x 2 = 4 blocks, and the given bytes are repeated once for each.
    const int units = compressed ? ((w + 3) / 4) * ((h + 3) / 4) : w * h;
    for (int i = 0; i < units; ++i)
        pixels.insert(pixels.end(), texel.begin(), texel.end());
    Device::TextureLevel level{w, h, pixels.data()};
    return TexturePtr(device.createTexture(format, 1, &level, "test"));
}

// The sRGB curve is linear near black and a power function above. For example 0.5 gives 0.7354,
// which rounds to 188. The input is not clamped, so values above 1 give more than 255.
int srgbByte(double linear)
{
    const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return int(std::lround(encoded * 255.0));
}

// The inverse, with bytes up to 10 on the linear part. Rounding to a byte loses precision: 188
// comes back as about 0.503, so compare with a tolerance.
double srgbToLinear(int byte)
{
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Only for state that consists of a single integer, because GL would write further values past the
// variable. A name that GL rejects leaves the result at 0.
GLint integerState(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Each entry ends with a line break, the last one included; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

} // namespace devicetest
