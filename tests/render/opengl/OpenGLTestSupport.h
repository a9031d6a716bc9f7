#pragma once
// Shared pieces of the fixed-function and per-pixel-lit device tests: the
// device test bed on a compatibility context, their renderer-table
// profiles and a fixture that makes a fresh device per test.

#include <gtest/gtest.h>

#include <GL/glew.h>

#include "render/opengl/OpenGLDevice.h"
#include "tests/render/devicetable/DeviceFixture.h"
#include "tests/render/devicetable/DeviceTestBed.h"
#include "tests/render/devicetable/RendererTable.h"

namespace opengltest {

using namespace devicetest;

extern const RendererProfile kFixedFunctionProfile;
extern const RendererProfile kPixelShadedProfile;

using FixedDevicePtr = DevicePtrOf<COpenGLDevice>;

// A fixed-function device initialised on the bed's sRGB framebuffer;
// `prepare` runs before initialize (feature overrides).
FixedDevicePtr makeFixedDevice(zkdeviceinterface::InitResult& result, const MapConfig& config = {},
                               const std::function<void(COpenGLDevice&)>& prepare = {});

// A fresh device of either OpenGL device per test on the compatibility
// context; the next test finds the sRGB framebuffer bound, whatever this
// one drew into.
template <class DeviceT>
class CompatibilityFixture : public DeviceFixture<DeviceT> {
protected:
    CompatibilityFixture() : DeviceFixture<DeviceT>(ContextKind::Compatibility) {}
    void TearDown() override
    {
        DeviceFixture<DeviceT>::TearDown();
        useFramebuffer(true);
    }
};

class FixedFunctionTest : public CompatibilityFixture<COpenGLDevice> {
protected:
    FixedDevicePtr makeTestDevice(zkdeviceinterface::InitResult& result) override { return makeFixedDevice(result); }
};

// Whether a GL capability is on.
bool enabled(GLenum capability);

} // namespace opengltest
