#pragma once
// The table of pixel and object tests every OpenGL renderer passes through
// the device interface alone: clearing, textured quads, depth order, blend
// modes, fog, lights, background and sky, overlays, base-vertex and index
// draws, read-back, every vertex and texture format the device announces,
// dynamic textures, binding records and device objects. Each renderer's
// test binary instantiates it with its profile, which lists how that
// renderer legitimately differs (its clear colour, how its output is
// encoded, whether it fogs, lights per vertex, has spot cones or a sky).
//
//   INSTANTIATE_TEST_SUITE_P(OpenGL4, RendererTest, testing::Values(&kProfile), profileName);

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/render/devicetable/DeviceTestBed.h"

namespace devicetest {

// How a linear colour the shading computed reaches the framebuffer.
enum class Output {
    SrgbFramebuffer, // the framebuffer encodes sRGB; blending happens in linear light
    ShaderGamma,     // the shaders raise colours to 1 / 2.2 into a plain framebuffer; blending on encoded values
    Linear,          // written as computed
};

struct RendererProfile {
    const char* name;       // test name suffix
    const char* reportName; // the device's name in its live-object report
    ContextKind context;
    zkdeviceinterface::Device* (*create)();      // a new, uninitialised device
    std::map<std::string, std::string> settings; // given to every device made
    bool srgbFramebuffer;                        // draws into the sRGB framebuffer object
    Output output;
    glm::vec4 clearColour;  // what the device clears to (before framebuffer encoding)
    bool fog;               // the scene's fog reaches lit surfaces
    bool perVertexLighting; // lights computed per vertex (surfaces are tessellated for them)
    bool spotCones;         // spot lights light only inside their cone (else as points)
    // Share of a white point light's colour that reaches a surface facing
    // it at `distance` (before the angle): the device's attenuation.
    double (*pointAttenuation)(double distance, double range);
    int alphaTextureRgb; // colour channels of a TF_A8 texel (0 or 255)
    // An RM_BACKGROUND surface nearer than the near plane is still drawn (on
    // the far plane) rather than clipped away.
    bool backgroundBeforeNearPlane;
};

// What a renderer that does not draw through OpenGL adds to the table; one
// per test binary, set before the tests run (none for the OpenGL devices).
struct RendererHooks {
    // Called with the test's device after SetUp and with null before it goes.
    void (*deviceMade)(zkdeviceinterface::Device* device) = nullptr;
    // Checks at the end of every test (validation messages, say).
    void (*afterTest)() = nullptr;
    // The "srgb" setting turns output encoding off.
    bool srgbSetting = true;
    // Device objects the device holds for itself while it lives (a default
    // texture, say); not the test's.
    size_t ownObjects = 0;
};
void setRendererHooks(const RendererHooks* hooks);

// The attenuation of the compatibility devices: 1 / (1 + 0.1 r d + 2 d^2 / r^2).
double compatibilityAttenuation(double distance, double range);

// A device of the profile, initialised on the bed's framebuffer and sized
// to it; `extra` settings override the profile's.
AnyDevicePtr makeRendererDevice(const RendererProfile& profile, zkdeviceinterface::InitResult& result,
                                const std::map<std::string, std::string>& extra = {}, bool srgbFramebuffer = true);

class RendererTest : public testing::TestWithParam<const RendererProfile*> {
protected:
    void SetUp() override;
    // Every test gives back what it made: no device object may be left.
    void TearDown() override;

    const RendererProfile& profile() const { return *GetParam(); }
    void frame(Handler& handler, const zkdeviceinterface::SceneDescription& scene = basicScene());

    // The byte a linear shaded colour becomes, and the byte a value the
    // framebuffer receives unshaded (clears) becomes.
    int shadedByte(double linear) const;
    int framebufferByte(double value) const;
    // The byte a blend of linear src over linear dst (factors given) gives.
    int blendedByte(double src, double srcFactor, double dst, double dstFactor) const;

    zkdeviceinterface::InitResult result;
    AnyDevicePtr device;
};

// Names the instantiation's rows after the profile.
std::string profileName(const testing::TestParamInfo<const RendererProfile*>& info);

} // namespace devicetest
