#include "tests/render/gles2/Gles2TestSupport.h"

#include "render/gles2/CreateGLES2Device.h"

namespace gles2test {

using namespace zkdeviceinterface;

namespace {

RendererProfile profileOn(ContextKind context, const char* name)
{
    return {
        name,
        "OpenGL ES 2",
        context,
        &zkgles2::createGLES2Device,
        {},
        false, // a plain framebuffer: the programs encode sRGB
        Output::ShaderGamma,
        glm::vec4(0.5f, 0.5f, 0.5f, 1.0f),
        false, // no fog
        true,
        false, // spot lights light as points
        &compatibilityAttenuation,
        0,     // the programs sample an alpha texture as black
        false, // no depth clamp in OpenGL ES: the near plane clips the background
    };
}

} // namespace

const RendererProfile kEsProfile = profileOn(ContextKind::Es2, "GLES2");
const RendererProfile kCompatibilityProfile = profileOn(ContextKind::Compatibility, "GLES2OnCompatibility");

Gles2DevicePtr makeGles2Device(InitResult& result, const MapConfig& config)
{
    bed(ContextKind::Es2);
    useFramebuffer(false);
    Gles2DevicePtr device(new CGLES2Device());
    MapConfig settings = config;
    testing::internal::CaptureStdout(); // program logs
    device->initialize(&settings, &result);
    testing::internal::GetCapturedStdout();
    device->resize(kSize, kSize);
    EXPECT_TRUE(settings.written.empty()) << "the device rewrote the preferences";
    return device;
}

} // namespace gles2test
