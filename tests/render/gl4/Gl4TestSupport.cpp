/*
 * Ties the shared device test bed to the OpenGL 4 device. The bed and folder helpers fix its core
 * context kind and "gl4" folder, makeDevice builds a device on them in the order GL needs, and the
 * profile hands the renderer table the device factory, the shader path and the expected light
 * falloff.
 */
#include "tests/render/gl4/Gl4TestSupport.h"

#include <algorithm>
#include <cmath>

#include "render/gl4/CreateOpenGL4Device.h"

namespace gl4test {

using namespace zkdeviceinterface;

namespace {

// 1 at the light, falling to exactly 0 at 3 x range (the shaders' own).
double clusteredAttenuation(double distance, double range)
{
    const double x = distance / range;
    // The clamp matters past 3 x range, where squaring a negative edge would make the light rise
    // again. At distance = range, x is 1 and edge is 80/81, giving about 0.488.
    const double edge = std::clamp(1.0 - std::pow(distance / (3.0 * range), 4.0), 0.0, 1.0);
    return edge * edge / (1.0 + x * x);
}

} // namespace

GlBed& bed()
{
    return devicetest::bed(devicetest::ContextKind::Core45);
}

std::string shaderFolder()
{
    return devicetest::shaderFolder("gl4");
}

std::string makeScratchFolder()
{
    return devicetest::makeScratchFolder("gl4");
}

DevicePtr makeDevice(InitResult& result, MapConfig config, bool srgbFramebuffer)
{
    bed();
    useFramebuffer(srgbFramebuffer);
    // A path the caller put in the config wins over the default.
    if (!config.values.count(zkgl4::kShaderPathKey))
        config.values[zkgl4::kShaderPathKey] = shaderFolder();
    DevicePtr device(new zkgl4::OpenGL4Device());
    device->initialize(&config, &result);
    device->resize(kSize, kSize);
    return device;
}

const devicetest::RendererProfile kOpenGL4Profile = {
    "OpenGL4",
    "OpenGL 4",
    devicetest::ContextKind::Core45,
    &zkgl4::createOpenGL4Device,
    {{zkgl4::kShaderPathKey, devicetest::shaderFolder("gl4")}},
    true,
    devicetest::Output::SrgbFramebuffer,
    glm::vec4(0.0f),
    true,
    false,
    true,
    &clusteredAttenuation,
    255,
    true,
};

} // namespace gl4test
