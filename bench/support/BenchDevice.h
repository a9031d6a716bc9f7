#pragma once
// Devices as the benchmarks draw with them: shader files from the build's
// resource folder (or the folder QUELORA_RESOURCES names), plain (not sRGB)
// output, and the devices' start-up lines kept out of the report. A target
// that includes this defines QUELORA_BENCH_RESOURCES, the build's resource
// folder. Render thread, with the device's context (if any) current.

#include <cstdlib>
#include <string>

#include "bench/support/QuietStdout.h"
#include "foundation/HeapPolicy.h"
#include "render/device/Device.h"
#include "render/device/InitResult.h"
#include "tests/support/MapConfig.h"

namespace zkbench {

// A path under the resource folder ("shaders/gl4").
inline std::string resourcePath(const std::string& relative)
{
    const char* resources = std::getenv("QUELORA_RESOURCES");
    return std::string(resources ? resources : QUELORA_BENCH_RESOURCES) + "/" + relative;
}

// sRGB off and, under `shaderKey` (none when null), the renderer's shader
// folder (`shaderFolder` under the resources' shaders).
inline zktest::MapConfig benchSettings(const char* shaderKey, const char* shaderFolder)
{
    zktest::MapConfig settings;
    if (shaderKey)
        settings.values[shaderKey] = resourcePath(std::string("shaders/") + shaderFolder);
    settings.values["srgb"] = "0";
    // Texture filtering to compare (the devices' default when unset).
    if (const char* anisotropy = std::getenv("QUELORA_BENCH_ANISOTROPY"))
        settings.values["max_anisotropy"] = anisotropy;
    return settings;
}

// Initialises `device`, owned from here, and sizes it; null, with the first
// error in `error`, when it reports errors while it initialises.
inline zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Device>
startDevice(zkdeviceinterface::Device* device, zkdeviceinterface::IConfigSource& settings, int width, int height,
            std::string& error)
{
    zk::keepFreedHeapForReuse(); // as the client's main does
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Device> owned(device);
    zkdeviceinterface::InitResult result;
    {
        QuietStdout quiet; // the devices' start-up lines would split the report
        owned->initialize(&settings, &result);
    }
    if (result.hasErrors()) {
        error = result.errors().front();
        return nullptr;
    }
    owned->resize(width, height);
    return owned;
}

} // namespace zkbench
