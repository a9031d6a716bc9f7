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
    if (prepare)
        prepare(*device);
    MapConfig settings = config;
    device->initialize(&settings, &result);
    device->resize(kSize, kSize);
    EXPECT_TRUE(settings.written.empty()) << "the device rewrote the preferences";
    return device;
}

void FixedFunctionTest::SetUp()
{
    ASSERT_TRUE(bed(ContextKind::Compatibility).ok) << bed(ContextKind::Compatibility).error;
    device = makeFixedDevice(result);
    ASSERT_TRUE(result.errors().empty()) << joined(result.errors());
    ASSERT_TRUE(result.warnings().empty()) << joined(result.warnings());
}

void FixedFunctionTest::TearDown()
{
    if (device) {
        EXPECT_EQ(device->liveObjectCount(), 0u) << "device objects left live by the test";
        device.reset();
    }
    useFramebuffer(true);
}

void FixedFunctionTest::frame(Handler& handler, const SceneDescription& scene)
{
    device->renderFrame(scene, &handler);
    glFinish();
}

GLint integerState(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

bool enabled(GLenum capability)
{
    return glIsEnabled(capability) == GL_TRUE;
}

} // namespace opengltest
