#pragma once
// Shared pieces of the fixed-function and per-pixel-lit device tests: the
// device test bed on a compatibility context, their renderer-table
// profiles and a fixture that makes a fresh device per test.

#include <gtest/gtest.h>

#include <GL/glew.h>

#include "render/opengl/OpenGLDevice.h"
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

class FixedFunctionTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void frame(Handler& handler, const zkdeviceinterface::SceneDescription& scene = basicScene());

    zkdeviceinterface::InitResult result;
    FixedDevicePtr device;
};

// GL state readers.
GLint integerState(GLenum name);
bool enabled(GLenum capability);

} // namespace opengltest
