// The renderer table's rows (see RendererTable.h): each runs against every
// profile through the device interface, with the profile's differences
// turned into expected bytes.

#include "tests/render/devicetable/RendererTable.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace devicetest {

using namespace zkdeviceinterface;

namespace {

// Draws small scenes through a device's handler passes, reads pixels back and compares them with
// computed bytes. SetUp builds a device from the test's profile, frame() hands the callbacks to
// renderFrame, and expectPixel reads the result. Expected colours start as linear values and pass
// through shadedByte, framebufferByte or blendedByte, which apply the profile's output encoding.
// The hooks behind g_hooks, the selected framebuffer and the GL error flag are shared beyond a
// single test, so code that changes them puts them back or drains them. Objects a test makes on
// the fixture's device must be released before TearDown counts what is still live.
constexpr int kTolerance = 2;

// Pixel y counts from the bottom of the window, so (16, 48) lies in the upper left. Alpha is
// compared only when a is zero or more; the default of -1 leaves it out. The checks are EXPECTs,
// so one wrong channel still lets the others report. The default tolerance of two steps absorbs
// rounding; tests that must tell close encodings apart pass 1.
void expectPixel(int x, int y, int r, int g, int b, int a = -1, int tolerance = kTolerance)
{
    const auto p = readPixel(x, y);
    EXPECT_NEAR(p[0], r, tolerance) << "red at " << x << "," << y;
    EXPECT_NEAR(p[1], g, tolerance) << "green at " << x << "," << y;
    EXPECT_NEAR(p[2], b, tolerance) << "blue at " << x << "," << y;
    if (a >= 0) {
        EXPECT_NEAR(p[3], a, tolerance) << "alpha at " << x << "," << y;
    }
}

// Encodes as a shader does that applies a plain 2.2 power: 0.5 becomes 0.73, byte 186. The clamp
// comes first because pow of a negative base with a fractional exponent is not a number.
double shaderGamma(double linear)
{
    return std::pow(std::clamp(linear, 0.0, 1.0), 1.0 / 2.2);
}

// Rounds to nearest, with halves away from zero: 0.5 * 255 = 127.5 gives 128, the value the test
// with sRGB switched off expects.
int toByte(double value)
{
    return int(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

// Unlit textured drawing: RM_WHITE with a white material and no blending.
void whiteTextured(Device* d, Texture* texture)
{
    // Unit 1 is emptied so that a mask left by an earlier draw cannot tint the result. A test that
    // wants a mask has to set it after this call, as the clamp test does. The world matrix is left
    // alone here, unlike in litWhite.
    d->setRenderMode(Device::RM_WHITE);
    d->setBlending(Device::BM_OPAQUE);
    d->setTexture(texture, 0);
    d->setTexture(nullptr, 1);
    d->setColorMaterial(1, 1, 0, 0, 1, glm::vec4(1.0f));
}

// Lit white surface with no ambient part of its own beyond the scene's.
void litWhite(Device* d)
{
    // Sets the identity world matrix too, so vertex positions are world positions and the lighting
    // tests can work out distances straight from their quad coordinates.
    d->setRenderMode(Device::RM_DEFAULT);
    d->setBlending(Device::BM_OPAQUE);
    d->setTexture(nullptr, 0);
    d->setTexture(nullptr, 1);
    d->setColorMaterial(1, 1, 0, 0, 1, glm::vec4(1.0f));
    d->setWorldMatrix(glm::dmat4(1.0));
}

// The point of the plane at depth z that pixel (x, y) shows (basicScene).
glm::dvec3 planePoint(int x, int y, double z)
{
    // The +0.5 aims at the pixel's centre. For x = 23 at z = -5: 23.5 / 32 - 1 = -0.266, times 5
    // gives -1.33. Results are only right for the 90 degree camera at the origin looking down -z,
    // and z must be negative.
    const double half = -z; // 90 degrees: the view is as wide as it is deep
    return {((x + 0.5) / (kSize / 2.0) - 1.0) * half, ((y + 0.5) / (kSize / 2.0) - 1.0) * half, z};
}

// Stands in when no hooks are set, so g_hooks is never null and its users need to test only the
// individual callbacks.
const RendererHooks kNoHooks;
const RendererHooks* g_hooks = &kNoHooks;

} // namespace

// Keeps the pointer, not a copy: the hooks must stay alive until they are replaced or the last
// test has finished. Null goes back to the defaults.
void setRendererHooks(const RendererHooks* hooks)
{
    g_hooks = hooks ? hooks : &kNoHooks;
}

namespace {

// The live objects a test made, without the device's own.
size_t callerObjects(const Device& device)
{
    // The hooks say how many objects the device holds for itself, and those are taken off. The
    // result is unsigned, so a device holding fewer than that shows up as a huge count and fails
    // the comparisons with small numbers.
    return device.liveObjectCount() - g_hooks->ownObjects;
}

} // namespace

// Falls from 1 at the light itself; with range 0.5 and distance 0.5 it is 1 / (1 + 0.025 + 2) =
// 0.33. The range is a divisor and must not be zero. The light reaches past its range, since the
// curve has no cut-off there.
double compatibilityAttenuation(double distance, double range)
{
    return 1.0 / (1.0 + 0.1 * range * distance + 2.0 * distance * distance / (range * range));
}

// Returns the device even when initialisation reported errors; the caller has to look at result.
// The framebuffer chosen here stays selected afterwards, so a caller asking for another one than
// the fixture's must select the old one again. The profile's GL context has to be up before the
// call.
AnyDevicePtr makeRendererDevice(const RendererProfile& profile, InitResult& result,
                                const std::map<std::string, std::string>& extra, bool srgbFramebuffer)
{
    // Chosen before the device exists, so that initialisation already meets the framebuffer it
    // will draw to. The sRGB one is used only if both the caller and the profile want it.
    useFramebuffer(srgbFramebuffer && profile.srgbFramebuffer);
    MapConfig config;
    config.values = profile.settings;
    // Applied after the profile's settings, so an extra value such as srgb = 0 replaces the
    // profile's own.
    for (const auto& [key, value] : extra)
        config.values[key] = value;
    AnyDevicePtr device(profile.create());
    device->initialize(&config, &result);
    device->resize(kSize, kSize);
    // Checked after initialize and resize, so a write to the configuration from either of them
    // fails the test.
    EXPECT_TRUE(config.written.empty()) << "the device rewrote the preferences: " << joined(config.written);
    return device;
}

// googletest builds the test's full name from this, so profile names must be unique and made of
// letters, digits and underscores only.
std::string profileName(const testing::TestParamInfo<const RendererProfile*>& info)
{
    return info.param->name;
}

// The ASSERTs leave SetUp early. googletest then skips the test body but still runs TearDown,
// which therefore has to cope with a device that was never made.
void RendererTest::SetUp()
{
    ASSERT_TRUE(bed(profile().context).ok) << bed(profile().context).error;
    device = makeRendererDevice(profile(), result);
    ASSERT_TRUE(result.errors().empty()) << joined(result.errors());
    ASSERT_TRUE(result.warnings().empty()) << joined(result.warnings());
    // Called only after the checks above, so a hook is handed a device that came up without errors
    // or warnings.
    if (g_hooks->deviceMade)
        g_hooks->deviceMade(device.get());
}

// Runs after the test body has ended, when the body's own buffer and texture pointers have already
// released their objects; what is still counted here was leaked.
void RendererTest::TearDown()
{
    // The hook hears of the end while the device still exists, so it can drop its pointer before
    // that dangles. It also gets this null when SetUp failed before announcing a device.
    if (g_hooks->deviceMade)
        g_hooks->deviceMade(nullptr);
    // The count has to be read before the reset, since it is the device that keeps it.
    if (device) {
        EXPECT_EQ(callerObjects(*device), 0u) << "device objects left live by the test";
        device.reset();
    }
    // Selects the sRGB framebuffer again whatever the profile used, so the next test starts from
    // the same state.
    useFramebuffer(true);
    if (g_hooks->afterTest)
        g_hooks->afterTest();
}

// renderFrame calls back into the handler's passes, so what the callbacks capture by reference
// must live until this returns. glFinish waits for the drawing to complete before the caller reads
// pixels or checks errors.
void RendererTest::frame(Handler& handler, const SceneDescription& scene)
{
    device->renderFrame(scene, &handler);
    glFinish();
}

// Byte expected for a linear colour that a shader wrote. For 0.5 it is 188 with an sRGB
// framebuffer, 186 with gamma in the shader and 128 with linear output. The clamp before srgbByte
// keeps sums above 1 at white.
int RendererTest::shadedByte(double linear) const
{
    switch (profile().output) {
    case Output::SrgbFramebuffer:
        return srgbByte(std::clamp(linear, 0.0, 1.0));
    case Output::ShaderGamma:
        return toByte(shaderGamma(linear));
    case Output::Linear:
        break;
    }
    return toByte(linear);
}

// For values that reach the framebuffer without passing a shader, such as the clear colour. It
// differs from shadedByte only for shader gamma: a cleared 0.5 is stored as 128 there, not 186,
// because no shader ran to encode it.
int RendererTest::framebufferByte(double value) const
{
    return profile().output == Output::SrgbFramebuffer ? srgbByte(value) : toByte(value);
}

// The order of encoding and blending decides the result. Shader gamma encodes first and then
// blends the encoded values; an sRGB framebuffer blends in linear light and encodes the sum. Half
// of full red over black is therefore 128 with shader gamma but 188 with an sRGB framebuffer.
int RendererTest::blendedByte(double src, double srcFactor, double dst, double dstFactor) const
{
    if (profile().output == Output::ShaderGamma)
        return toByte(shaderGamma(src) * srcFactor + shaderGamma(dst) * dstFactor);
    return shadedByte(src * srcFactor + dst * dstFactor);
}

// --- clearing, textures, depth --------------------------------------------------------

TEST_P(RendererTest, ClearsToItsClearColour)
{
    // Fills the window with a different colour first, so a device that fails to clear is caught
    // instead of passing on what an earlier frame left.
    glClearColor(0.2f, 0.9f, 0.4f, 0.7f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The null handler means that no pass draws anything, so the pixel shows the clear alone.
    device->renderFrame(basicScene(), nullptr);
    const glm::vec4 c = profile().clearColour;
    // Alpha goes through toByte even with an sRGB framebuffer, because the sRGB encoding covers
    // only the colour channels.
    expectPixel(10, 10, framebufferByte(c.r), framebufferByte(c.g), framebufferByte(c.b), toByte(c.a), 1);
}

TEST_P(RendererTest, TexturedQuadShowsEachTexel)
{
    // Quarters, top row first: red, green / blue, white; 8 x 8 texels each
    // so that filtering at a quarter's centre sees only its colour.
    const uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    std::vector<uint8_t> texels;
    // (y / 8) * 2 + x / 8 picks the quarter: texel x = 3, y = 9 gives 2, blue. Rows are stored top
    // first.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            texels.insert(texels.end(), colours[(y / 8) * 2 + x / 8], colours[(y / 8) * 2 + x / 8] + 4);
    Device::TextureLevel level{16, 16, texels.data()};
    TexturePtr texture(device->createTexture(Device::TF_RGBA8, 1, &level, "quadrants"));
    ASSERT_TRUE(texture);
    BufferPtr quad = makeQuad(*device, -5, -5, 5, 5, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        whiteTextured(d, texture.get());
        drawQuad(*d, quad.get());
    };
    frame(handler);
    // The quad fills the view exactly, and window y grows upwards, so the texture's first rows are
    // looked for at y = 48. A vertically flipped upload would swap red with blue.
    expectPixel(16, 48, 255, 0, 0);
    expectPixel(48, 48, 0, 255, 0);
    expectPixel(16, 16, 0, 0, 255);
    expectPixel(48, 16, 255, 255, 255);
}

TEST_P(RendererTest, NearerSurfaceWinsWhicheverIsDrawnFirst)
{
    // At depth 4 the view is 4 units to each side, so this quad covers only its middle half and
    // leaves pixel (2, 2) to the far one. The far quad, 8 units at depth 8, fills the view.
    BufferPtr nearQuad = makeQuad(*device, -2, -2, 2, 2, -4);
    BufferPtr farQuad = makeQuad(*device, -8, -8, 8, 8, -8);
    // Both orders are needed: with depth testing off, drawing the near quad last would still look
    // right.
    for (bool nearFirst : {true, false}) {
        Handler handler;
        handler.opaque = [&](Device* d) {
            auto drawNear = [&] {
                solidColour(d, {1, 0, 0, 1});
                drawQuad(*d, nearQuad.get());
            };
            auto drawFar = [&] {
                solidColour(d, {0, 1, 0, 1});
                drawQuad(*d, farQuad.get());
            };
            if (nearFirst) {
                drawNear();
                drawFar();
            } else {
                drawFar();
                drawNear();
            }
        };
        frame(handler);
        expectPixel(32, 32, 255, 0, 0);
        expectPixel(2, 2, 0, 255, 0);
    }
}

TEST_P(RendererTest, DepthIsClearedEvenWhenTheLastPassLeftWritesOff)
{
    // Fills the whole view, so the first frame leaves a depth nearer than the far quad at all
    // pixels.
    BufferPtr nearQuad = makeQuad(*device, -10, -10, 10, 10, -4);
    BufferPtr farQuad = makeQuad(*device, -20, -20, 20, 20, -8);
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 0, 0, 1});
        drawQuad(*d, nearQuad.get());
    };
    // The last pass ends with depth writes off. glClear obeys the depth mask, so the device has to
    // turn writes on again before it clears; otherwise the old depth at -4 would hide the quad at
    // -8 in the second frame.
    handler.overlay = [&](Device* d) { d->setDepthMode(false, false); };
    frame(handler);
    handler.opaque = [&](Device* d) {
        solidColour(d, {0, 1, 0, 1});
        drawQuad(*d, farQuad.get());
    };
    frame(handler);
    expectPixel(32, 32, 0, 255, 0);
}

// --- overlays ------------------------------------------------------------------------

TEST_P(RendererTest, OverlayDrawsInWindowPixels)
{
    // Pixels 0..16 from the top left, wound counter-clockwise on screen.
    BufferPtr corner = makeQuad(*device, 0, 16, 16, 0, 0);
    Handler handler;
    handler.overlay = [&](Device* d) {
        d->set2DProjection();
        d->setDepthMode(false, false);
        d->setWorldMatrix(glm::dmat4(1.0));
        solidColour(d, {1, 1, 0, 1});
        drawQuad(*d, corner.get());
    };
    frame(handler);
    // Eight pixels below the top edge, inside the 16 pixel corner; x = 24 at the same height is
    // just outside it. Overlay y counts down from the top while readPixel counts up, hence kSize -
    // 8.
    expectPixel(8, kSize - 8, 255, 255, 0);
    expectPixel(24, kSize - 8, framebufferByte(profile().clearColour.r), framebufferByte(profile().clearColour.g),
                framebufferByte(profile().clearColour.b));
    // Between frames (mouse picking) the camera's projection is in force,
    // not the overlay's pixel projection.
    glm::dvec3 origin, direction;
    // The direction runs from the near plane to the far plane and is not normalised: with planes
    // at 0.1 and 100 its z is -100 + 0.1 = -99.9. A ray made with the pixel projection would give
    // quite different numbers.
    device->getPickingRay(kSize / 2, kSize / 2, origin, direction);
    EXPECT_NEAR(origin.z, -0.1, 1e-4);
    EXPECT_NEAR(direction.z, -99.9, 1e-2);
}

TEST_P(RendererTest, OverlayDepthPassesZThrough)
{
    // The pixel projection keeps z: with depth testing the overlay element
    // of smaller z covers the other, whichever is drawn first.
    BufferPtr lower = makeQuad(*device, 0, 32, 32, 0, -0.5f);
    BufferPtr upper = makeQuad(*device, 0, 32, 32, 0, 0.5f);
    // The quad at z = -0.5 must win in both orders. This is the reverse of the perspective view,
    // where the greater, less negative z is the nearer one.
    for (bool lowerFirst : {true, false}) {
        Handler handler;
        handler.overlay = [&](Device* d) {
            d->set2DProjection();
            d->setDepthMode(true, true);
            d->setWorldMatrix(glm::dmat4(1.0));
            auto drawLower = [&] {
                solidColour(d, {1, 0, 0, 1});
                drawQuad(*d, lower.get());
            };
            auto drawUpper = [&] {
                solidColour(d, {0, 1, 0, 1});
                drawQuad(*d, upper.get());
            };
            if (lowerFirst) {
                drawLower();
                drawUpper();
            } else {
                drawUpper();
                drawLower();
            }
        };
        frame(handler);
        expectPixel(8, kSize - 8, 255, 0, 0);
    }
}

// --- blending and fog ----------------------------------------------------------------

TEST_P(RendererTest, BlendModes)
{
    // The expected pixel is source * srcFactor + destination * dstFactor per channel.
    // Premultiplied alpha, for instance, gives red 1 * 1 + 0 = 1 and blue 0 + 1 * 0.5 = 0.5.
    struct Row {
        Device::BLENDMODE mode;
        double srcFactor, dstFactor; // source (1, 0, 0, 0.5) over opaque blue
    };
    const Row rows[] = {{Device::BM_OPAQUE, 1, 0},
                        {Device::BM_ALPHA, 0.5, 0.5},
                        {Device::BM_PREMULTIPLIED_ALPHA, 1, 0.5},
                        {Device::BM_ADDITIVE, 0.5, 1}};
    BufferPtr back = makeQuad(*device, -10, -10, 10, 10, -6);
    BufferPtr front = makeQuad(*device, -10, -10, 10, 10, -5);
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.mode));
        Handler handler;
        handler.opaque = [&](Device* d) {
            d->setBlending(Device::BM_OPAQUE);
            solidColour(d, {0, 0, 1, 1});
            drawQuad(*d, back.get());
        };
        // Drawn in the later pass and one unit nearer than the blue quad, so it passes the depth
        // test and the blend mode alone decides the colour.
        handler.transparent = [&](Device* d) {
            d->setBlending(row.mode);
            solidColour(d, {1, 0, 0, 0.5f});
            drawQuad(*d, front.get());
            d->setBlending(Device::BM_OPAQUE);
        };
        frame(handler);
        // Red has source 1 over 0 and blue has 0 over 1, so the two channels show the source and
        // destination factors separately. Green stays 0 in all rows.
        expectPixel(32, 32, blendedByte(1, row.srcFactor, 0, row.dstFactor), 0,
                    blendedByte(0, row.srcFactor, 1, row.dstFactor));
    }
}

TEST_P(RendererTest, FogByDistance)
{
    // Visibility is the share of the surface's own colour that is left; the rest is fog.
    struct Row {
        const char* name;
        int mode;
        float density, start, end;
        double visibility; // of a white surface 10 units away
    };
    // At distance 10: linear from 0 to 20 gives (20 - 10) / 20 = 0.5. Exp uses density ln 2 / 10,
    // so e^(-ln 2) = 0.5, and Exp2 squares density times distance, hence the square root. The last
    // row gives (8 - 10) / 6, which is negative and must clamp to 0.
    const Row rows[] = {{"None", FOG_NONE, 0, 0, 0, 1.0},
                        {"Linear", FOG_LINEAR, 0, 0, 20, 0.5},
                        {"Exp", FOG_EXP, float(std::log(2.0) / 10), 0, 0, 0.5},
                        {"Exp2", FOG_EXP2, float(std::sqrt(std::log(2.0)) / 10), 0, 0, 0.5},
                        {"LinearBeyondEnd", FOG_LINEAR, 0, 2, 8, 0.0}};
    BufferPtr quad = makeQuad(*device, -20, -20, 20, 20, -10);
    Handler handler;
    handler.opaque = [&](Device* d) {
        litWhite(d);
        drawQuad(*d, quad.get());
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SceneDescription scene = basicScene();
        scene.fogMode = row.mode;
        scene.fogColor = glm::vec3(0, 0, 1);
        scene.fogDensity = row.density;
        scene.fogStart = row.start;
        scene.fogEnd = row.end;
        frame(handler, scene);
        // Devices without fog draw the surface as it is.
        const double visibility = profile().fog ? row.visibility : 1.0;
        // White fading into blue fog keeps blue at 255 while red and green fall with the
        // visibility. The mix is taken in linear light and encoded afterwards, also for shader
        // gamma.
        expectPixel(32, 32, shadedByte(visibility), shadedByte(visibility), 255, -1, 3);
    }
}

// --- lights ----------------------------------------------------------------------------

TEST_P(RendererTest, WorldLightShadesByAngle)
{
    SceneDescription scene = basicScene();
    // With no ambient light, a surface turned away from the light has to come out completely
    // black.
    scene.ambient = glm::vec3(0.0f);
    scene.worldLightEnabled = true;
    scene.diffuse = glm::vec3(1.0f);
    scene.direction = glm::vec3(0.0f, 0.0f, -1.0f); // travels away from the camera
    BufferPtr plane = makeQuad(*device, -10, -10, 10, 10, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        litWhite(d);
        drawQuad(*d, plane.get());
    };
    frame(handler, scene);
    expectPixel(32, 32, 255, 255, 255);
    // The plane faces the camera, so the cosine is now -1. It must clamp to 0 and not count as
    // light on the back.
    scene.direction = glm::vec3(0.0f, 0.0f, 1.0f); // from behind the plane
    frame(handler, scene);
    expectPixel(32, 32, 0, 0, 0);
}

TEST_P(RendererTest, PointLightFallsOffByItsAttenuation)
{
    // A plane 5 units away, lit only by one white point light half a unit
    // in front of it (fine enough for lighting per vertex).
    PositionalLight light;
    light.position = glm::vec3(-1.25f, 0.0f, -4.5f);
    light.color = glm::vec3(1.0f);
    // A cutoff of a full circle makes this a point light without a cone; the spot light test uses
    // the same field with a narrow angle.
    light.cutoff = float(2 * M_PI);
    light.range = 0.5f;
    SceneDescription scene = basicScene();
    scene.ambient = glm::vec3(0.0f);
    scene.lights = &light;
    scene.lightCount = 1;
    Grid grid = makeGrid(*device, 5.0f, 40, -5.0f);
    Handler handler;
    handler.opaque = [&](Device* d) {
        litWhite(d);
        drawGrid(*d, grid);
    };
    frame(handler, scene);
    // Lighting per vertex is interpolated across each grid cell, which strays further from the
    // exact curve than lighting per pixel.
    const int tolerance = profile().perVertexLighting ? 12 : 4;
    for (int x : {23, 27, 35, 45}) {
        SCOPED_TRACE(x);
        // Rebuilds the surface point from the pixel, so the expected light is computed for exactly
        // the spot that is read. The four columns run from almost under the light at x = -1.25 to
        // more than 3 units away.
        const glm::dvec3 p = planePoint(x, 31, -5.0);
        const glm::dvec3 toLight = glm::dvec3(light.position) - p;
        const double d = glm::length(toLight);
        // The normal points along +z, so toLight.z / d is the cosine of the angle of incidence.
        // For x = 27: d = 0.745 and the cosine is 0.671; compatibilityAttenuation gives 0.183, so
        // the light is 0.12, byte 31 with linear output.
        const double lit = profile().pointAttenuation(d, light.range) * toLight.z / d;
        const int v = shadedByte(lit);
        expectPixel(x, 31, v, v, v, -1, tolerance);
    }
}

TEST_P(RendererTest, SpotLightLightsInsideItsCone)
{
    PositionalLight light;
    // Two units in front of the plane. The cutoff is the whole opening angle, so the half angle is
    // 22.5 degrees and the lit radius 2 * tan(22.5) = 0.83.
    light.position = glm::vec3(0.0f, 0.0f, -3.0f);
    light.direction = glm::vec3(0.0f, 0.0f, -1.0f);
    light.color = glm::vec3(1.0f);
    light.cutoff = float(M_PI / 4); // cone of 45 degrees: radius ~0.83 on the plane
    light.range = 2.0f;
    SceneDescription scene = basicScene();
    scene.ambient = glm::vec3(0.0f);
    scene.lights = &light;
    scene.lightCount = 1;
    Grid grid = makeGrid(*device, 5.0f, 40, -5.0f);
    Handler handler;
    handler.opaque = [&](Device* d) {
        litWhite(d);
        drawGrid(*d, grid);
    };
    frame(handler, scene);
    EXPECT_GT(readPixel(32, 32)[0], 100);
    const auto outside = readPixel(32 + 12, 32); // 1.9 units off the axis
    // Devices without cones treat the light as a point light, and the test pins that down as well,
    // so a change in either direction is noticed.
    if (profile().spotCones) {
        EXPECT_LE(outside[0], 2) << "outside the cone";
    } else {
        EXPECT_GT(outside[0], 20) << "lit as a point light";
    }
}

// --- background and sky ------------------------------------------------------------------

TEST_P(RendererTest, BackgroundStaysBehindTheWorld)
{
    // Drawn in the background pass in RM_BACKGROUND, as the engine's sky
    // and skybox are: on the far plane, behind the opaque quad and behind
    // what the transparent pass draws after it, whatever the near plane.
    struct Vertex {
        // Must match VF_V3F_C4UB_T2F byte for byte: 12 bytes of position, 4 of colour and 8 of
        // texture coordinates make 24 without padding.
        float position[3];
        uint8_t colour[4];
        float texCoord[2];
    };
    // The dome sits one unit from the camera, far nearer than the quads at 10 and 20. Only the
    // depth handling of RM_BACKGROUND can put it behind them.
    const Vertex dome[4] = {{{-5, -5, -1}, {0, 0, 255, 255}, {0, 0}},
                            {{5, -5, -1}, {0, 0, 255, 255}, {1, 0}},
                            {{-5, 5, -1}, {0, 0, 255, 255}, {0, 1}},
                            {{5, 5, -1}, {0, 0, 255, 255}, {1, 1}}};
    BufferPtr background(device->createVertexBuffer(sizeof dome, Device::VF_V3F_C4UB_T2F, 0, dome));
    ASSERT_TRUE(background);
    BufferPtr quad = makeQuad(*device, -2, -2, 2, 2, -10);
    BufferPtr behind = makeQuad(*device, -30, -30, 30, 30, -20);
    // With the transparent layer the corner must show green, so the background left no depth that
    // hides it. Without the layer the corner must show the background's blue, so it was really
    // drawn.
    for (bool transparentLayer : {true, false}) {
        for (float nearPlane : {0.1f, 2.0f}) {
            // With the near plane at 2 the dome at depth 1 lies in front of it and would normally
            // be clipped away. Profiles that cannot draw a background there skip this case.
            if (nearPlane > 1.0f && !profile().backgroundBeforeNearPlane)
                continue;
            SCOPED_TRACE(nearPlane);
            SceneDescription scene = basicScene();
            scene.camera.projection.params[2] = nearPlane;
            Handler handler;
            handler.opaque = [&](Device* d) {
                d->setBlending(Device::BM_OPAQUE);
                solidColour(d, {1, 0, 0, 1});
                drawQuad(*d, quad.get());
            };
            handler.background = [&](Device* d) {
                d->setWorldMatrix(glm::dmat4(1.0));
                d->setRenderMode(Device::RM_BACKGROUND);
                d->setTexture(nullptr, 0);
                d->setTexture(nullptr, 1);
                // bindVertexBuffer returns true on failure. The ASSERT leaves only this callback,
                // not the test, so the frame still ends and the pixel checks below still run.
                ASSERT_FALSE(d->bindVertexBuffer(background.get(), Device::VF_V3F_C4UB_T2F));
                d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
            };
            if (transparentLayer)
                handler.transparent = [&](Device* d) {
                    solidColour(d, {0, 1, 0, 1});
                    drawQuad(*d, behind.get());
                };
            frame(handler, scene);
            expectPixel(32, 32, 255, 0, 0);
            if (transparentLayer)
                expectPixel(2, 2, 0, 255, 0);
            else
                expectPixel(2, 2, 0, 0, 255);
        }
    }
}

TEST_P(RendererTest, SkyStaysBehindTheWorld)
{
    // Null when the device has no sky of its own. Being a local, the sky is destroyed with the
    // test body, while the device still exists.
    std::unique_ptr<ISky, DeviceObjectDeleter<ISky>> sky(device->createSky());
    if (!sky)
        GTEST_SKIP() << "no sky of its own: the engine's basic sky draws in RM_BACKGROUND";
    SkySettings settings;
    // All the sky's colours become pure blue, so the expected pixel does not depend on where in
    // the gradient it lies, and 0 and 255 encode alike in all outputs.
    for (auto& colour : settings.skyColor) {
        colour[0] = 0.0f;
        colour[1] = 0.0f;
        colour[2] = 1.0f;
    }
    sky->setSettings(settings);
    BufferPtr quad = makeQuad(*device, -2, -2, 2, 2, -10);
    BufferPtr behind = makeQuad(*device, -30, -30, 30, 30, -20);
    // Both start at the opposite of what is expected, so the checks also fail if the background
    // pass is never called.
    GLboolean depthTest = GL_FALSE, depthWrite = GL_TRUE;
    for (float nearPlane : {0.1f, 2.0f}) {
        SceneDescription scene = basicScene();
        scene.camera.projection.params[2] = nearPlane;
        Handler handler;
        handler.opaque = [&](Device* d) {
            solidColour(d, {1, 0, 0, 1});
            drawQuad(*d, quad.get());
        };
        handler.background = [&](Device* d) {
            // Read before the sky draws, so this tests the state the device prepares for the
            // background pass: depth testing on, depth writes off.
            depthTest = glIsEnabled(GL_DEPTH_TEST);
            glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
            d->setWorldMatrix(glm::dmat4(1.0));
            d->setTexture(nullptr, 0);
            d->setTexture(nullptr, 1);
            sky->render();
        };
        // Drawn after the sky, further away than the opaque quad: hidden
        // by it, and not by the sky.
        handler.transparent = [&](Device* d) {
            solidColour(d, {0, 1, 0, 1});
            drawQuad(*d, behind.get());
        };
        frame(handler, scene);
        EXPECT_TRUE(depthTest);
        EXPECT_FALSE(depthWrite);
        expectPixel(32, 32, 255, 0, 0);
        expectPixel(2, 2, 0, 255, 0);
    }
    // Without the transparent layer the sky fills what the world left.
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 0, 0, 1});
        drawQuad(*d, quad.get());
    };
    handler.background = [&](Device*) { sky->render(); };
    frame(handler);
    expectPixel(32, 32, 255, 0, 0);
    expectPixel(2, 2, 0, 0, 255);
    // Looks at a top corner besides the bottom one, so a sky that covers only the upper or lower
    // half of the view fails.
    expectPixel(2, 62, 0, 0, 255);
}

// --- output encoding ------------------------------------------------------------------------

TEST_P(RendererTest, SrgbOutputEncodesLinearColoursAndOffWritesThemAsTheyAre)
{
    BufferPtr quad = makeQuad(*device, -10, -10, 10, 10, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {0.5f, 0.5f, 0.5f, 1});
        drawQuad(*d, quad.get());
    };
    frame(handler);
    // Tolerance 1 matters here: sRGB encoding gives 188 and a 2.2 power 186, which the default of
    // 2 could not tell apart.
    expectPixel(32, 32, shadedByte(0.5), shadedByte(0.5), shadedByte(0.5), 255, 1);
    EXPECT_FLOAT_EQ(device->getGamma(), 2.2f);
    // Without a switchable sRGB setting there is nothing to compare, and the test ends after its
    // first half.
    if (!g_hooks->srgbSetting)
        return;

    InitResult plain;
    // A second device beside the fixture's, with the setting off. The last argument also selects a
    // framebuffer without sRGB encoding, so neither shader nor framebuffer should change the
    // values.
    AnyDevicePtr linear = makeRendererDevice(profile(), plain, {{"srgb", "0"}}, false);
    EXPECT_FALSE(plain.hasErrors()) << joined(plain.errors());
    EXPECT_FLOAT_EQ(linear->getGamma(), 1.0f);
    // With the setting off, none of these formats may still be announced.
    for (int format : {10, 11, 12, 13, 15, 16, 17, 20, 21}) {
        EXPECT_FALSE(linear->getDeviceCaps().has(DeviceCaps::textureFormatFlag(format))) << format;
    }
    BufferPtr quad2 = makeQuad(*linear, -10, -10, 10, 10, -5);
    handler.opaque = [&](Device* d) {
        solidColour(d, {0.5f, 0.5f, 0.5f, 1});
        drawQuad(*d, quad2.get());
    };
    // Called directly because frame() would draw with the fixture's device.
    linear->renderFrame(basicScene(), &handler);
    expectPixel(32, 32, 128, 128, 128, 255, 1);
    // The quad belongs to the second device and goes first, so that device ends with none of the
    // test's objects live. Then the profile's framebuffer is selected again for the fixture's
    // device.
    quad2.reset();
    linear.reset();
    useFramebuffer(profile().srgbFramebuffer);
}

// --- drawing ---------------------------------------------------------------------------------

TEST_P(RendererTest, BaseVertexDrawsTheSecondMesh)
{
    if (!device->getDeviceCaps().has(DeviceCaps::BASE_VERTEX_DRAWS))
        GTEST_SKIP() << "no base-vertex draws announced";
    // Two quads in one buffer (left and right); one index list for both.
    std::vector<float> vertices;
    // The left quad spans x from -5 to -1 and the right one from 1 to 5. Each adds four vertices
    // of eight floats (position, normal, texture coordinates), so the right quad starts at vertex
    // 4.
    for (float x0 : {-5.0f, 1.0f}) {
        const float x1 = x0 + 4.0f;
        const float quad[4][8] = {{x0, -2, -5, 0, 0, 1, 0, 0},
                                  {x1, -2, -5, 0, 0, 1, 1, 0},
                                  {x1, 2, -5, 0, 0, 1, 1, 1},
                                  {x0, 2, -5, 0, 0, 1, 0, 1}};
        vertices.insert(vertices.end(), &quad[0][0], &quad[0][0] + 32);
    }
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    BufferPtr vb(device->createVertexBuffer(vertices.size() * 4, Device::VF_V3F_N3F_T2F, 0, vertices.data()));
    BufferPtr ib(device->createIndexBuffer(sizeof(indices), 0, indices));
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 1, 1, 1});
        ASSERT_FALSE(d->bindVertexBuffer(vb.get(), Device::VF_V3F_N3F_T2F));
        d->bindIndexBuffer(ib.get());
        // The last argument is added to each index: 0 to 3 become vertices 4 to 7, the right quad.
        // The left half must keep the clear colour, which shows that the offset was not ignored.
        d->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, 6, 4);
    };
    frame(handler);
    expectPixel(48, 32, 255, 255, 255);
    expectPixel(16, 32, framebufferByte(profile().clearColour.r), framebufferByte(profile().clearColour.g),
                framebufferByte(profile().clearColour.b));
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 1, 1, 1});
        ASSERT_FALSE(d->bindVertexBuffer(vb.get(), Device::VF_V3F_N3F_T2F));
        d->bindIndexBuffer(ib.get());
        // The start counts indices, not triangles or bytes: from 3 the list reads 0, 2, 3. With no
        // base vertex given, the offset of the previous draw must not linger, or the right quad
        // would appear.
        d->drawIndexedPrimitive(Device::PT_TRIANGLES, 3, 3); // second triangle of the left quad
    };
    frame(handler);
    expectPixel(16, 40, 255, 255, 255); // upper left half of the left quad
    expectPixel(22, 26, framebufferByte(profile().clearColour.r), framebufferByte(profile().clearColour.g),
                framebufferByte(profile().clearColour.b));
}

TEST_P(RendererTest, IndexedStripsAndPointsAreDrawnAsSuch)
{
    // Four vertices of a quad in strip order: as a strip they fill it; as
    // triangles only the first three would be drawn.
    const uint16_t indices[] = {0, 1, 2, 3};
    BufferPtr ib(device->createIndexBuffer(sizeof indices, 0, indices));
    BufferPtr quad = makeQuad(*device, -5, -5, 5, 5, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 1, 1, 1});
        ASSERT_FALSE(d->bindVertexBuffer(quad.get(), Device::VF_V3F_N3F_T2F));
        d->bindIndexBuffer(ib.get());
        // The strip makes triangles 0-1-2 and 1-2-3. Pixel (24, 24) lies in the first and (40, 40)
        // in the second.
        d->drawIndexedPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
    };
    frame(handler);
    expectPixel(24, 24, 255, 255, 255); // first triangle
    expectPixel(40, 40, 255, 255, 255); // second: only a strip draws it
}

TEST_P(RendererTest, TheLastIndexBufferServesEveryVertexBufferBoundAfterIt)
{
    // The index buffer is the index source of the next indexed draws, not a
    // property of the vertex buffer bound at the time.
    const uint16_t indices[] = {0, 1, 2, 1, 3, 2}; // a strip-ordered quad as triangles
    BufferPtr ib(device->createIndexBuffer(sizeof(indices), 0, indices));
    BufferPtr left = makeQuad(*device, -5, -2, -1, 2, -5);
    BufferPtr right = makeQuad(*device, 1, -2, 5, 2, -5);
    // Declared outside the callback so that the buffer made during the pass lives on after the
    // frame.
    BufferPtr late;
    const glm::vec4 clear = profile().clearColour;
    const int cr = framebufferByte(clear.r), cg = framebufferByte(clear.g), cb = framebufferByte(clear.b);
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 1, 1, 1});
        ASSERT_FALSE(d->bindVertexBuffer(left.get(), Device::VF_V3F_N3F_T2F));
        d->bindIndexBuffer(ib.get());
        d->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, 6);
        // A buffer made after the index bind, then drawn without another one.
        late = makeQuad(*device, -2, 3, 2, 5, -5);
        // In GL the element array binding belongs to the vertex array object. A device that keeps
        // one such object per vertex buffer must attach the current index buffer again after each
        // switch, or these draws have no indices.
        for (Buffer* other : {right.get(), late.get()}) {
            ASSERT_FALSE(d->bindVertexBuffer(other, Device::VF_V3F_N3F_T2F));
            d->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, 6);
        }
        // Ranges past the end of the index buffer are not drawn.
        d->drawIndexedPrimitive(Device::PT_TRIANGLES, 3, 6);
        // The two values add up to 0xfffffffe, which is -2 in 32-bit signed arithmetic. A bounds
        // check on a wrapped sum would let this draw through.
        d->drawIndexedPrimitive(Device::PT_TRIANGLES, 0x7fffffff, 0x7fffffff);
    };
    frame(handler);
    expectPixel(16, 32, 255, 255, 255);
    expectPixel(48, 32, 255, 255, 255);
    expectPixel(32, 56, 255, 255, 255);
    expectPixel(32, 8, cr, cg, cb);
    // A released index buffer is no index source any more: nothing drawn,
    // no GL error.
    ib.reset();
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 1, 1, 1});
        ASSERT_FALSE(d->bindVertexBuffer(right.get(), Device::VF_V3F_N3F_T2F));
        d->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, 6);
    };
    // GL keeps errors until they are read, so older ones are drained first; the check after the
    // frame then speaks only for this draw.
    while (glGetError() != GL_NO_ERROR) {
    }
    frame(handler);
    expectPixel(48, 32, cr, cg, cb);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Likewise a vertex range past the end of the vertex buffer (4
    // vertices): the whole draw is refused, not drawn in part.
    struct RangeCase {
        int first, count;
        bool drawn;
    };
    // With four vertices, 2 + 3 = 5 is one too many although the first two of them exist. In the
    // last case the sum wraps to -32 as a signed 32-bit number, so it catches a check made on the
    // sum.
    for (const RangeCase& c : {RangeCase{0, 3, true}, RangeCase{0, 6, false}, RangeCase{2, 3, false},
                               RangeCase{0x7ffffff0, 0x7ffffff0, false}}) {
        handler.opaque = [&](Device* d) {
            solidColour(d, {1, 1, 1, 1});
            ASSERT_FALSE(d->bindVertexBuffer(right.get(), Device::VF_V3F_N3F_T2F));
            d->drawPrimitive(Device::PT_TRIANGLES, c.first, c.count);
        };
        frame(handler);
        if (c.drawn)
            expectPixel(42, 24, 255, 255, 255); // inside the first triangle (bottom left half)
        else
            expectPixel(42, 24, cr, cg, cb);
    }
}

TEST_P(RendererTest, CopyPixelsReadsTheFrameTopDown)
{
    // Covers only the upper half of the view, so a copy with its rows in the wrong order shows at
    // once.
    BufferPtr top = makeQuad(*device, -10, 0, 10, 10, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 0, 0, 1});
        drawQuad(*d, top.get());
    };
    frame(handler);
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
    ASSERT_TRUE(device->copyPixels(pixels.data(), kSize, kSize));
    EXPECT_EQ(pixels[0], 255); // first row: the top, red
    EXPECT_EQ(pixels[1], 0);
    // The first pixel of the last row, offset by one to its green byte. The red quad has no green,
    // so the clear colour's green identifies the bottom half.
    EXPECT_EQ(pixels[size_t(kSize - 1) * kSize * 4 + 1], framebufferByte(profile().clearColour.g)); // the bottom
    EXPECT_EQ(pixels[3], 255);
    // A request larger than the frame is refused as a whole, and so is a null destination; both
    // return false.
    EXPECT_FALSE(device->copyPixels(pixels.data(), kSize + 1, kSize));
    EXPECT_FALSE(device->copyPixels(nullptr, 1, 1));
}

// --- formats ------------------------------------------------------------------------------------

TEST_P(RendererTest, EveryAnnouncedVertexFormatDraws)
{
    int announced = 0;
    for (int f = 0; f < Device::VERTEXFORMAT_COUNT; ++f) {
        const auto format = Device::VERTEXFORMAT(f);
        if (!device->getDeviceCaps().has(DeviceCaps::vertexFormatFlag(f)))
            continue;
        // Counts the formats tried, so that a device announcing none cannot pass by skipping the
        // whole loop.
        ++announced;
        SCOPED_TRACE(f);
        // A full-screen quad (strip order) with red vertex colours where
        // the format has colours.
        const VertexLayout layout = vertexLayout(format);
        // Starts as zeros, so fields the test does not fill, such as texture coordinates, hold a
        // defined value.
        std::vector<uint8_t> data(size_t(layout.stride) * 4, 0);
        const float corners[4][2] = {{-10, -10}, {10, -10}, {-10, 10}, {10, 10}};
        for (int v = 0; v < 4; ++v) {
            uint8_t* vertex = data.data() + size_t(v) * size_t(layout.stride);
            const float position[4] = {corners[v][0], corners[v][1], -5.0f, 1.0f};
            // Copies as many floats as the format's position has; the fourth value, 1, is used
            // only by formats with four components. Optional fields are marked by a negative
            // offset and skipped.
            std::memcpy(vertex, position, sizeof(float) * size_t(layout.positionComponents));
            if (layout.normalOffset >= 0) {
                const float normal[3] = {0, 0, 1};
                std::memcpy(vertex + layout.normalOffset, normal, sizeof normal);
            }
            if (layout.colorOffset >= 0) {
                const uint8_t red[4] = {255, 0, 0, 255};
                std::memcpy(vertex + layout.colorOffset, red, sizeof red);
            }
            if (layout.tangentOffset >= 0) {
                const float tangent[4] = {1, 0, 0, 1};
                std::memcpy(vertex + layout.tangentOffset, tangent, sizeof tangent);
            }
        }
        // Runs both usages, because a device may store static and dynamic buffers by different
        // routes.
        for (unsigned usage : {Device::USAGE_STATIC, Device::USAGE_DYNAMIC}) {
            SCOPED_TRACE(usage);
            BufferPtr buffer(device->createVertexBuffer(data.size(), format, usage, data.data()));
            ASSERT_TRUE(buffer);
            Handler handler;
            handler.opaque = [&](Device* d) {
                d->setRenderMode(Device::RM_VERTEXCOLOR);
                d->setBlending(Device::BM_OPAQUE);
                d->setTexture(nullptr, 0);
                d->setTexture(nullptr, 1);
                d->setColorMaterial(1, 1, 0, 0, 1, glm::vec4(1.0f));
                ASSERT_FALSE(d->bindVertexBuffer(buffer.get(), format));
                d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
            };
            frame(handler);
            // Formats without colours draw in white.
            if (layout.colorOffset >= 0)
                expectPixel(32, 32, 255, 0, 0, 255);
            else
                expectPixel(32, 32, 255, 255, 255, 255);
        }
    }
    EXPECT_GT(announced, 0);
}

TEST_P(RendererTest, EveryAnnouncedTextureFormatSamples)
{
    struct Row {
        const char* name;
        Device::TEXTUREFORMAT format;
        std::vector<uint8_t> texel; // one pixel, or one 4 x 4 block
        glm::dvec4 linear;          // what sampling gives, linear; -1: the profile's A8 colour
    };
    // Solid-colour compressed blocks: red in RGB565 for both end points.
    const std::vector<uint8_t> dxt1Red = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    // Blocks with alpha hold their 8 alpha bytes before the 8 colour bytes, so the alpha goes in
    // front of the red block.
    const auto withAlpha = [&](std::vector<uint8_t> alpha) {
        alpha.insert(alpha.end(), dxt1Red.begin(), dxt1Red.end());
        return alpha;
    };
    const auto s = [](int byte) { return srgbToLinear(byte); };
    const double a8 = -1;
    // Linear formats use 0 and 255 in colour; sRGB formats any byte. Alpha
    // is never encoded. The padding byte of the X formats is not alpha,
    // even when it is 0.
    const Row rows[] = {
        {"RGBA8", Device::TF_RGBA8, {255, 0, 255, 128}, {1, 0, 1, 128 / 255.0}},
        {"RGBX8", Device::TF_RGBX8, {0, 255, 0, 0}, {0, 1, 0, 1}},
        {"A8", Device::TF_A8, {64}, {a8, a8, a8, 64 / 255.0}},
        {"RGB8", Device::TF_RGB8, {0, 0, 255}, {0, 0, 1, 1}},
        {"RGB565", Device::TF_RGB565, {0x1F, 0x00}, {0, 0, 1, 1}},
        {"BGRA8", Device::TF_BGRA8, {255, 0, 0, 200}, {0, 0, 1, 200 / 255.0}},
        {"BGRX8", Device::TF_BGRX8, {0, 255, 255, 0}, {1, 1, 0, 1}},
        {"DXT1", Device::TF_DXT1, dxt1Red, {1, 0, 0, 1}},
        {"DXT3", Device::TF_DXT3, withAlpha({0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88}), {1, 0, 0, 136 / 255.0}},
        {"DXT5", Device::TF_DXT5, withAlpha({255, 255, 0, 0, 0, 0, 0, 0}), {1, 0, 0, 1}},
        {"SrgbRGBA8", Device::TF_SRGB_RGBA8, {200, 100, 50, 77}, {s(200), s(100), s(50), 77 / 255.0}},
        {"SrgbRGBX8", Device::TF_SRGB_RGBX8, {200, 100, 50, 0}, {s(200), s(100), s(50), 1}},
        {"SrgbBGRA8", Device::TF_SRGB_BGRA8, {50, 100, 200, 99}, {s(200), s(100), s(50), 99 / 255.0}},
        {"SrgbBGRX8", Device::TF_SRGB_BGRX8, {50, 100, 200, 0}, {s(200), s(100), s(50), 1}},
        {"SrgbDXT1", Device::TF_SRGB_DXT1, dxt1Red, {1, 0, 0, 1}},
        {"SrgbDXT3", Device::TF_SRGB_DXT3, withAlpha({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), {1, 0, 0, 1}},
        {"SrgbDXT5", Device::TF_SRGB_DXT5, withAlpha({255, 255, 0, 0, 0, 0, 0, 0}), {1, 0, 0, 1}},
        {"L8", Device::TF_L8, {255}, {1, 1, 1, 1}},
        {"LA8", Device::TF_LA8, {255, 90}, {1, 1, 1, 90 / 255.0}},
        {"SrgbL8", Device::TF_SRGB_L8, {128}, {s(128), s(128), s(128), 1}},
        // Decoded like every other sRGB texture, not stored as linear.
        {"SrgbLA8", Device::TF_SRGB_LA8, {128, 70}, {s(128), s(128), s(128), 70 / 255.0}},
    };
    BufferPtr quad = makeQuad(*device, -10, -10, 10, 10, -5);
    int announced = 0;
    for (const Row& row : rows) {
        // Announcement and creation must agree: a format the device does not announce has to be
        // refused with null, not accepted in silence.
        if (!device->getDeviceCaps().has(DeviceCaps::textureFormatFlag(row.format))) {
            EXPECT_EQ(makeSolidTexture(*device, row.format, 4, 4, row.texel), nullptr) << row.name;
            continue;
        }
        ++announced;
        SCOPED_TRACE(row.name);
        TexturePtr texture = makeSolidTexture(*device, row.format, 4, 4, row.texel);
        ASSERT_TRUE(texture);
        Handler handler;
        handler.opaque = [&](Device* d) {
            whiteTextured(d, texture.get());
            drawQuad(*d, quad.get());
        };
        frame(handler);
        // A negative component marks the alpha-only format, whose colour differs between devices
        // and comes from the profile. The others are linear values and get the profile's encoding;
        // alpha below is scaled without any.
        int rgb[3];
        for (int c = 0; c < 3; ++c)
            rgb[c] = row.linear[c] < 0 ? profile().alphaTextureRgb : shadedByte(row.linear[c]);
        // sRGB texels through a gamma of 2.2 come back within a few steps.
        const bool approximate = profile().output == Output::ShaderGamma && row.linear.r > 0 && row.linear.r < 1;
        expectPixel(32, 32, rgb[0], rgb[1], rgb[2], toByte(row.linear.a), approximate ? 4 : kTolerance);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    EXPECT_GT(announced, 0);
    const uint8_t texel[4] = {1, 2, 3, 4};
    Device::TextureLevel one{1, 1, texel};
    EXPECT_EQ(device->createTexture(Device::TF_UNSUPPORTED, 1, &one, nullptr), nullptr);
}

TEST_P(RendererTest, RefusesBadTextures)
{
    // Refusals may write messages to stderr. They are captured and dropped, since this test is
    // about the return values.
    testing::internal::CaptureStderr();
    const uint8_t texel[16] = {1, 2, 3, 4}; // enough for every level below
    Device::TextureLevel one{1, 1, texel};
    EXPECT_EQ(device->createTexture(Device::TEXTUREFORMAT(99), 1, &one, nullptr), nullptr);
    EXPECT_EQ(device->createTexture(Device::TEXTUREFORMAT(-1), 1, &one, nullptr), nullptr);
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 0, &one, nullptr), nullptr);
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 1, nullptr, nullptr), nullptr);
    Device::TextureLevel noData{1, 1, nullptr};
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 1, &noData, nullptr), nullptr);
    Device::TextureLevel zero{0, 4, texel};
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 1, &zero, nullptr), nullptr);
    // Over a million texels wide while the data holds only 16 bytes, so the refusal has to come
    // before any texel is read.
    Device::TextureLevel huge{1 << 20, 1, texel};
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 1, &huge, nullptr), nullptr);
    // A second level of the wrong size, and more levels than 1 x 1 allows.
    Device::TextureLevel levels[2] = {{2, 2, texel}, {2, 2, texel}};
    // Below a 2 x 2 level only 1 x 1 is valid. The next case starts at 1 x 1, where the chain
    // already ends.
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 2, levels, nullptr), nullptr);
    Device::TextureLevel tiny[2] = {{1, 1, texel}, {1, 1, texel}};
    EXPECT_EQ(device->createTexture(Device::TF_RGBA8, 2, tiny, nullptr), nullptr);
    EXPECT_EQ(device->createDynamicTexture(Device::TF_RGBA8, 4, 4), nullptr);
    EXPECT_EQ(device->createDynamicTexture(Device::TF_BGRA8, 0, 4), nullptr);
    EXPECT_EQ(device->createVertexBuffer(0, Device::VF_V3F, 0, nullptr), nullptr);
    EXPECT_EQ(device->createVertexBuffer(12, Device::VERTEXFORMAT(9), 0, nullptr), nullptr);
    EXPECT_EQ(device->createVertexBuffer(12, Device::VERTEXFORMAT(-2), 0, nullptr), nullptr);
    EXPECT_EQ(device->createIndexBuffer(0, 0, nullptr), nullptr);
    testing::internal::GetCapturedStderr();
    // A refused creation must undo its count as well as return null, or the leak check in TearDown
    // would blame the test.
    EXPECT_EQ(callerObjects(*device), 0u) << "refused objects are not counted";
    // Refused calls may leave GL errors behind. Draining them keeps a later glGetError check from
    // seeing them.
    while (glGetError() != GL_NO_ERROR) {
    }
}

// --- dynamic textures and binding records -------------------------------------------------

TEST_P(RendererTest, DynamicTextureShowsItsLatestPixels)
{
    // Takes the sRGB format where it is announced. The pixels use only 0 and 255, which are the
    // same in both encodings, so the expected bytes need no distinction.
    const Device::TEXTUREFORMAT format = device->getDeviceCaps().has(
                                             DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRA8))
                                             ? Device::TF_SRGB_BGRA8
                                             : Device::TF_BGRA8;
    DeviceUniquePtr<Device::DynamicTexture> web(device->createDynamicTexture(format, 4, 4));
    if (!web)
        GTEST_SKIP() << "no dynamic textures";
    // Rows of 4 + 3 pixels, of which 4 are used.
    const auto fill = [&](uint8_t b, uint8_t g, uint8_t r) {
        // Each row takes 7 * 4 = 28 bytes, of which 16 are used. The rest stays 0, so a device
        // that ignored the row pitch would upload transparent black and shift the rows.
        std::vector<uint8_t> pixels(7 * 4 * 4, 0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                uint8_t* p = &pixels[size_t(y * 7 + x) * 4];
                p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
            }
        web->copySubImage(pixels.data(), 0, 0, 4, 4, 7 * 4);
    };
    BufferPtr quad = makeQuad(*device, -10, -10, 10, 10, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        whiteTextured(d, web.get());
        drawQuad(*d, quad.get());
    };
    fill(0, 0, 255);
    frame(handler);
    expectPixel(32, 32, 255, 0, 0, 255);
    fill(0, 255, 0); // between frames, as web pages repaint
    frame(handler);
    expectPixel(32, 32, 0, 255, 0, 255);
    web->resize(8, 8);
    fill(255, 0, 0); // the top left quarter of the new size
    frame(handler);
    // The quad is twice as wide as the view, so this pixel shows u = 0.38, which falls in column 3
    // of 8: still inside the 4 x 4 texels just written. The other texels were not filled after the
    // resize and are not looked at.
    expectPixel(16, 48, 0, 0, 255, 255);
    testing::internal::CaptureStderr();
    const uint8_t pixels[64] = {};             // as many rows as the calls say
    // 6 + 4 = 10 reaches past the 8 texels of the new size. The next call gives a pitch of 8 bytes
    // for rows that need 4 * 4 = 16. At least one of the two must leave a message.
    web->copySubImage(pixels, 6, 6, 4, 4, 16); // partly outside: refused or clipped
    web->copySubImage(pixels, 0, 0, 4, 1, 8);  // rows shorter than the width
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

TEST_P(RendererTest, UpdatingOrCreatingTexturesNeverRedirectsADraw)
{
    TexturePtr blue = makeSolidTexture(*device, Device::TF_RGBA8, 2, 2, {0, 0, 255, 255});
    DeviceUniquePtr<Device::DynamicTexture> web(device->createDynamicTexture(Device::TF_BGRA8, 2, 2));
    BufferPtr quad = makeQuad(*device, -10, -10, 10, 10, -5);
    Handler handler;
    handler.opaque = [&](Device* d) {
        whiteTextured(d, blue.get()); // skipped after the first frame: recorded
        drawQuad(*d, quad.get());
    };
    frame(handler);
    expectPixel(32, 32, 0, 0, 255, 255);
    // Between frames: a web page repaints and other textures are made.
    const uint8_t green[16] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    if (web)
        web->copySubImage(green, 0, 0, 2, 2, 8);
    // Making a texture has to bind it in GL. If the device did not restore the binding or correct
    // its record, the next setTexture(blue) would be skipped as already bound and the quad would
    // come out red or green.
    TexturePtr red = makeSolidTexture(*device, Device::TF_RGBA8, 2, 2, {255, 0, 0, 255});
    frame(handler);
    expectPixel(32, 32, 0, 0, 255, 255);
    // Mid-pass too, between the texture and the draw.
    handler.opaque = [&](Device* d) {
        whiteTextured(d, blue.get());
        // Released when the callback ends, after the draw, so only its creation can disturb the
        // bound texture and not its release.
        TexturePtr other = makeSolidTexture(*d, Device::TF_RGBA8, 2, 2, {255, 0, 0, 255});
        if (web)
            web->copySubImage(green, 0, 0, 2, 2, 8);
        drawQuad(*d, quad.get());
    };
    frame(handler);
    expectPixel(32, 32, 0, 0, 255, 255);
}

TEST_P(RendererTest, AReleasedTextureIsNotTakenForItsSuccessor)
{
    BufferPtr quad = makeQuad(*device, -10, -10, 10, 10, -5);
    TexturePtr white = makeSolidTexture(*device, Device::TF_RGBA8, 1, 1, {255, 255, 255, 255});
    // The callback captures this pointer by reference, so the loop chooses the texture of the next
    // frame by assigning it.
    Texture* current = nullptr;
    Handler handler;
    handler.opaque = [&](Device* d) {
        whiteTextured(d, current);
        drawQuad(*d, quad.get());
    };
    // Release and re-create many times: the allocator often hands out the
    // same address again, which must not skip the new texture's bind.
    for (int i = 0; i < 8; ++i) {
        // Even rounds draw blue and odd rounds red, so a texture mistaken for the one before it
        // shows the wrong colour.
        const uint8_t value = i % 2 ? 255 : 0;
        TexturePtr texture = makeSolidTexture(*device, Device::TF_RGBA8, 1, 1, {value, 0, uint8_t(255 - value), 255});
        current = texture.get();
        frame(handler);
        expectPixel(32, 32, value, 0, 255 - value, 255);
        // Switches to the white texture before the old one is released, so the following frame
        // never draws through a dangling pointer.
        current = white.get();
        texture.reset();
        frame(handler);
        expectPixel(32, 32, 255, 255, 255, 255);
        TexturePtr next = makeSolidTexture(*device, Device::TF_RGBA8, 1, 1, {0, 255, 0, 255});
        current = next.get();
        frame(handler);
        expectPixel(32, 32, 0, 255, 0, 255);
        // The texture is destroyed at the end of this round; clearing the pointer keeps it from
        // outliving it.
        current = nullptr;
    }
}

TEST_P(RendererTest, ClampActsOnTheColourTexture)
{
    // After a mesh's material the mask unit was set last; clamping is for
    // the colour texture all the same, and repeating comes back with false.
    std::vector<uint8_t> texels(4 * 4 * 4);
    // The left two columns are blue and the right two red.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = &texels[size_t(y * 4 + x) * 4];
            const bool right = x >= 2;
            p[0] = right ? 255 : 0, p[1] = 0, p[2] = right ? 0 : 255, p[3] = 255;
        }
    Device::TextureLevel level{4, 4, texels.data()};
    TexturePtr texture(device->createTexture(Device::TF_RGBA8, 1, &level, "halves"));
    TexturePtr mask = makeSolidTexture(*device, Device::TF_RGBA8, 1, 1, {255, 255, 255, 255});
    // Texture coordinates -1..2 across the screen: repeated, the left edge
    // shows the right half again; clamped, the edge texel (blue) continues.
    const float vertices[4][8] = {{-5, -5, -5, 0, 0, 1, -1, 0},
                                  {5, -5, -5, 0, 0, 1, 2, 0},
                                  {-5, 5, -5, 0, 0, 1, -1, 1},
                                  {5, 5, -5, 0, 0, 1, 2, 1}};
    BufferPtr quad(device->createVertexBuffer(sizeof vertices, Device::VF_V3F_N3F_T2F, 0, vertices));
    for (bool clamp : {true, false}) {
        Handler handler;
        handler.opaque = [&](Device* d) {
            whiteTextured(d, texture.get());
            // Setting the mask makes unit 1 the last one touched. A device that applied the clamp
            // to the most recent unit would clamp the mask and leave the colour texture repeating.
            d->setTexture(mask.get(), 1);
            d->setTextureClamp(clamp);
            drawQuad(*d, quad.get());
            // Back to repeating before the callback ends, so the clamp does not carry over to
            // later draws with this texture.
            d->setTextureClamp(false);
        };
        frame(handler);
        // Pixel 16 shows u = -0.23: the edge texel (blue) when clamped, the
        // right half (red, u = 0.77) when repeated.
        if (clamp)
            expectPixel(16, 32, 0, 0, 255);
        else
            expectPixel(16, 32, 255, 0, 0);
    }
}

// --- buffers --------------------------------------------------------------------------------

TEST_P(RendererTest, CreatingBuffersBetweenBindAndDrawKeepsTheBoundMesh)
{
    BufferPtr quad = makeQuad(*device, -10, -10, 10, 10, -5);
    // Keeps the new buffers alive until the test ends, so the draw is affected by their creation
    // only, not by a release.
    std::vector<BufferPtr> madeMidPass;
    Handler handler;
    handler.opaque = [&](Device* d) {
        solidColour(d, {1, 1, 1, 1});
        // Bound by hand instead of through drawQuad, so that buffers can be made between the bind
        // and the draw.
        ASSERT_FALSE(d->bindVertexBuffer(quad.get(), Device::VF_V3F_N3F_T2F));
        // Made at first draw (vertex buffers are not made at load time here).
        madeMidPass.push_back(makeQuad(*d, 0, 0, 1, 1, -5));
        const uint16_t indices[3] = {0, 1, 2};
        madeMidPass.emplace_back(d->createIndexBuffer(sizeof indices, 0, indices));
        // Must still draw the large quad. If a creation had left its own buffer bound, at most a
        // small square near the centre would appear, and the two corner pixels would keep the
        // clear colour.
        d->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
    };
    frame(handler);
    expectPixel(2, 2, 255, 255, 255, 255);
    expectPixel(60, 60, 255, 255, 255, 255);
}

TEST_P(RendererTest, ReleasingTheBoundBufferForgetsIt)
{
    BufferPtr quad = makeQuad(*device, -10, -10, 10, 10, -5);
    ASSERT_FALSE(device->bindVertexBuffer(quad.get(), Device::VF_V3F_N3F_T2F));
    EXPECT_EQ(device->boundVertexBuffer(), quad.get());
    // Releasing has to clear the device's record of the bound buffer; otherwise a new buffer at
    // the same address could pass for bound, and the draw below would use a freed one.
    quad.reset();
    EXPECT_EQ(device->boundVertexBuffer(), nullptr);
    device->drawPrimitive(Device::PT_TRIANGLES, 0, 3); // nothing bound: nothing drawn, no crash
    BufferPtr index(device->createIndexBuffer(6, 0, nullptr));
    // True means failure, as with bindVertexBuffer. An index buffer and a null pointer must both
    // be turned down without a crash.
    EXPECT_TRUE(device->internalBindVertexBuffer(index.get(), 0)) << "an index buffer has no layout";
    EXPECT_TRUE(device->internalBindVertexBuffer(nullptr, 0));
}

TEST_P(RendererTest, BufferMapCopyAndBounds)
{
    for (unsigned usage : {Device::USAGE_DYNAMIC, Device::USAGE_STATIC}) {
        SCOPED_TRACE(usage);
        const float initial[6] = {0, 0, 0, 0, 0, 0};
        // 24 bytes hold six floats, two vertices of this format.
        BufferPtr buffer(device->createVertexBuffer(24, Device::VF_V3F, usage, initial));
        ASSERT_TRUE(buffer);
        const float values[6] = {1, 2, 3, 4, 5, 6};
        buffer->copy(0, sizeof values, values);
        const float extra = 9;
        testing::internal::CaptureStderr();
        buffer->copy(24, 4, &extra); // past the end: refused
        // The offset wraps: size_t(-4) + 8 is 4, which a check on the plain sum would accept as
        // within 24 bytes.
        buffer->copy(size_t(-4), 8, &extra);
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
        void* mapped = nullptr;
        ASSERT_FALSE(buffer->map(&mapped, Buffer::MAP_READ));
        ASSERT_NE(mapped, nullptr);
        // Also proves that the refused copies changed nothing.
        EXPECT_EQ(std::memcmp(mapped, values, sizeof values), 0);
        buffer->unmap();
        // Discarding gives up the old contents, so after this only the one float written here has
        // a known value, and only that one is checked below.
        ASSERT_FALSE(buffer->map(&mapped, Buffer::MAP_WRITE | Buffer::MAP_DISCARD));
        static_cast<float*>(mapped)[0] = 42;
        buffer->unmap();
        ASSERT_FALSE(buffer->map(&mapped, Buffer::MAP_READ));
        EXPECT_EQ(static_cast<float*>(mapped)[0], 42.0f);
        buffer->unmap();
        // Starts from a pointer that is not null, so the check below proves that the failed map
        // cleared it.
        mapped = &mapped;
        EXPECT_TRUE(buffer->map(&mapped, 0)) << "neither read nor write";
        EXPECT_EQ(mapped, nullptr);
    }
    while (glGetError() != GL_NO_ERROR) {
    }
}

// --- device objects --------------------------------------------------------------------------

TEST_P(RendererTest, EveryKindOfObjectMayOutliveItsDevice)
{
    struct Row {
        const char* what;
        const char* kinds;                                  // the device's report
        std::function<std::function<void()>(Device&)> make; // returns: use after the device, then release
    };
    // The returned closure owns the buffer and releases it at its end, so it must be called
    // exactly once. Before that it tries map, copy and unmap, which must do no work once the
    // device is gone; map must fail and clear its pointer.
    const auto bufferUse = [](Buffer* buffer) {
        return [buffer] {
            void* mapped = &mapped;
            EXPECT_TRUE(buffer->map(&mapped, Buffer::MAP_WRITE)); // failure
            EXPECT_EQ(mapped, nullptr);
            const float data[3] = {1, 2, 3};
            buffer->copy(0, sizeof data, data);
            buffer->unmap();
            buffer->release();
        };
    };
    const Row rows[] = {
        {"dynamic vertex buffer", "1 buffer",
         [&](Device& d) {
             const float vertices[9] = {};
             return bufferUse(d.createVertexBuffer(sizeof vertices, Device::VF_V3F, Device::USAGE_DYNAMIC, vertices));
         }},
        {"static vertex buffer", "1 buffer",
         [&](Device& d) {
             const float vertices[9] = {};
             return bufferUse(d.createVertexBuffer(sizeof vertices, Device::VF_V3F, Device::USAGE_STATIC, vertices));
         }},
        {"index buffer", "1 buffer",
         [&](Device& d) {
             const uint16_t indices[3] = {0, 1, 2};
             return bufferUse(d.createIndexBuffer(sizeof indices, Device::USAGE_STATIC, indices));
         }},
        {"texture", "1 texture",
         [](Device& d) {
             // This release() is the smart pointer giving up ownership; the texture's own
             // release() runs later, in the closure.
             Texture* texture = makeSolidTexture(d, Device::TF_RGBA8, 4, 4, {1, 2, 3, 4}).release();
             return std::function<void()>([texture] { texture->release(); });
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        InitResult made;
        // A separate device, because it has to be destroyed before the object while the fixture's
        // stays in use.
        AnyDevicePtr owner = makeRendererDevice(profile(), made);
        std::function<void()> after = row.make(*owner);
        EXPECT_EQ(callerObjects(*owner), 1u);
        testing::internal::CaptureStderr();
        // Destroys the device while one object is still live. The message must match to the
        // letter, including the kind from the row and the line break.
        owner.reset();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(profile().reportName) + ": released with 1 live objects: " + row.kinds + "\n");
        testing::internal::CaptureStderr();
        // The messages of these late calls are captured and dropped; what counts is that nothing
        // crashes and that no GL error appears.
        after(); // does nothing to GL or the freed device
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    // Made, drawn with and released within a frame: nothing is left.
    BufferPtr quad = makeQuad(*device, -0.5f, -0.5f, 0.5f, 0.5f, -1.0f);
    TexturePtr texture = makeSolidTexture(*device, Device::TF_RGBA8, 2, 2, {255, 0, 0, 255});
    Handler handler;
    handler.opaque = [&](Device* d) {
        whiteTextured(d, texture.get());
        drawQuad(*d, quad.get());
        BufferPtr transient = makeQuad(*d, 0, 0, 1, 1, -2);
        // The quad outside and the transient one are both live here. The transient is released
        // when the callback returns, so after the frame only the outer quad and the texture
        // remain, again two.
        EXPECT_EQ(d->liveObjectCount(DeviceObjectKind::Buffer), 2u);
    };
    frame(handler);
    EXPECT_EQ(callerObjects(*device), 2u);
}

} // namespace devicetest
