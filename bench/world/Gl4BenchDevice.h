// The OpenGL 4 device the world benchmarks draw on: made on the current
// context (Mesa's llvmpipe), its shaders from QUELORA_RESOURCES or the
// program's resource folder, sRGB off, sized to the view.
//
// Threads: the thread that owns the GL context.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/Paths.h"
#include "render/device/InitResult.h"
#include "render/gl4/CreateOpenGL4Device.h"
#include "tests/support/MapConfig.h"

namespace worldbench {

struct DeviceRelease {
    void operator()(zkdeviceinterface::Device* device) const { device->release(); }
};

using DevicePtr = std::unique_ptr<zkdeviceinterface::Device, DeviceRelease>;

// Null when the device reports errors while it initialises.
inline DevicePtr createGl4Device(int width, int height)
{
    DevicePtr device(zkgl4::createOpenGL4Device());
    zktest::MapConfig config;
    const char* resources = std::getenv("QUELORA_RESOURCES");
    config.values["opengl4_shader_path"] =
        std::string(resources ? resources : zk::paths::resourceFolder().c_str()) + "/shaders/gl4";
    config.values["srgb"] = "0";
    zkdeviceinterface::InitResult result;
    device->initialize(&config, &result);
    if (!result.errors().empty())
        return nullptr;
    device->resize(width, height);
    return device;
}

} // namespace worldbench
