/*
 * Describes the two OpenGL devices as rows for the shared renderer tests and builds fixed-function
 * devices for the tests of their own. The context and the sRGB framebuffer are current before the
 * device is initialised, because initialize adapts to the framebuffer it finds.
 */
#include "tests/render/opengl/OpenGLTestSupport.h"

#include "render/opengl/CreateOpenGLDevice.h"

namespace opengltest {

using namespace zkdeviceinterface;

const RendererProfile kFixedFunctionProfile = {
    "FixedFunction",
    "Fixed-function OpenGL",
    ContextKind::Compatibility,
    &zkopengl::createFixedFunctionDevice,
    {},
    true,
    Output::SrgbFramebuffer,
    glm::vec4(0.5f, 0.5f, 0.5f, 1.0f),
    true,
    true,
    true,
    &compatibilityAttenuation,
    255, // the texture environment takes only alpha from an alpha texture
    true,
};

const RendererProfile kPixelShadedProfile = {
    "PixelShaded",
    "Per-pixel-lit OpenGL",
    ContextKind::Compatibility,
    &zkopengl::createPixelShadedDevice,
    {{"opengl_shader_path", shaderFolder("opengl")}},
    true,
    Output::SrgbFramebuffer,
    glm::vec4(0.5f, 0.5f, 0.5f, 1.0f),
    true,
    false,
    true,
    &compatibilityAttenuation,
    0, // the programs sample an alpha texture as black
    true,
};

FixedDevicePtr makeFixedDevice(InitResult& result, const MapConfig& config,
                               const std::function<void(COpenGLDevice&)>& prepare)
{
    bed(ContextKind::Compatibility);
    useFramebuffer(true);
    FixedDevicePtr device(new COpenGLDevice());
    // Overrides have to be in place before initialize runs; an empty function is skipped.
    if (prepare)
        prepare(*device);
    // The device gets its own copy, since initialize takes a config it may write to; the copy's
    // `written` then shows whether it did.
    MapConfig settings = config;
    device->initialize(&settings, &result);
    device->resize(kSize, kSize);
    EXPECT_TRUE(settings.written.empty()) << "the device rewrote the preferences";
    return device;
}

bool enabled(GLenum capability)
{
    return glIsEnabled(capability) == GL_TRUE;
}

} // namespace opengltest
